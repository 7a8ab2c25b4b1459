// The check of a cell's layered snow stack at the end of its step and the
// dump of the cell's state when the stack is broken.

#include <cstdint>
#include <cstdio>
#include <vector>

#include "framework/replaced_file.h"
#include "shell/log/logger.h"
#include "snow/glacier_physics.h"
#include "snow/schneemodellklasse.h"

namespace {

// The bytes of a dump file: native doubles and 4-byte ints without header.
class DumpBytes {
public:
    void put(double value) { append(&value, sizeof value); }
    // Writes levels + 1 doubles for cell (r, c), because level 0 goes out too: 3 levels give 4
    // values. A null stack gives the same number of zeros, so the values behind it keep their
    // position in a file that has no header to find them by.
    void putLevels(double* const* const* stack, int r, int c, int levels) {
        for (int k = 0; k <= levels; ++k) put(stack ? stack[r][c][k] : 0.0);
    }
    void putInt(std::int32_t value) { append(&value, sizeof value); }
    // A file that cannot be written is not reported: the dump is an aid.
    // The dump takes its name once complete, at once: it tells why the run
    // may end, so it is kept whatever the end of the run.
    void write(const std::string& fileName) const {
        ReplacedFile output(fileName);
        std::FILE* file = std::fopen(output.writeName().c_str(), "wb");
        if (!file) return;
        const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
        // The close is tested first, so the file is closed even after a short write. Buffered
        // bytes may reach the disk only at the close, which is why its result counts as much as
        // that of fwrite.
        if (std::fclose(file) == 0 && written) output.commit();
    }

private:
    void append(const void* value, std::size_t size) {
        const auto* p = static_cast<const unsigned char*>(value);
        bytes.insert(bytes.end(), p, p + size);
    }
    std::vector<unsigned char> bytes;
};

}  // namespace

// Returns 0 when there is nothing to check or both stacks hold. On a break dumpCounter decides on
// the log entry, the file and the end of the run. The 199 for closeAfterDump is only handed back:
// this method does not stop the run itself.
int schneemodellklasse::SnowDumpCheck(int r, int c, double T) {
    // layerSolid and layerLiquid are indexed right below and must exist. The thickness and density
    // stacks are not tested, since putLevels() accepts a null stack.
    if (!dumpOptions.dumpMode || !layeredSnowActive || !layerSolid || !layerLiquid || !dumpCounter) return 0;
    const double* solidLevels = layerSolid[r][c];
    const double* liquidLevels = layerLiquid[r][c];
    const int solidBreak = solidLayerBreak(solidLevels, layeredLevels);
    // Both checks run even when the first has found a break, because both results become part of
    // the file name.
    const int liquidBreak = liquidLayerBreak(solidLevels, liquidLevels, layeredLevels);
    if (solidBreak == 0 && liquidBreak == 0) return 0;

    // The entries go out while the count is held: the logger has no lock.
    const SnowDumpDecision d = dumpCounter->detect([&](const SnowDumpDecision& decision) {
        if (decision.closeAfterDump) {
            *logger << "FATAL: \n\n -------- Snowm odel: command line option -closeAfterDump active! "
                       "---------------------------------------------\n\n"
                    << " a dumpfile has been written and Brimo aborts now.\n"
                    << "-------------------------------------------------------------\n\n" << "[end-entry]";
        } else if (decision.repairEntry) {
            *logger << "DEBUG: \n ---- Snow model: command line option -repairAfterDump active! --------\n"
                    << "nothing to here" << "[end-entry]";
        } else if (decision.maximumEntry) {
            *logger << "DEBUG: \n ---- Snow model: command line option -dumpmode:<maxDumpFiles> with maxDumpFiles="
                    << dumpOptions.maxDumpFiles << " active! --------\n" << "\n " << dumpOptions.maxDumpFiles
                    << " has now be written. Continuing from now on without writing dump files for this instance "
                       "and MPI-rank..."
                    << "[end-entry]";
        }
    });
    if (d.writeFile) {
        DumpBytes out;
        out.putLevels(layerSolid, r, c, layeredLevels);
        out.putLevels(layerLiquid, r, c, layeredLevels);
        out.putLevels(layerThickness, r, c, layeredLevels);
        out.putLevels(layerDensity, r, c, layeredLevels);
        // From here the order of the calls is the file format. A grid written as 0.0 when it is
        // absent keeps its place, while one written only under an if shifts all that follows, so a
        // reader has to know the run's configuration.
        out.put(upperIndexSnow ? upperIndexSnow[r][c] : 0.0);
        out.put(snowEvaporation ? snowEvaporation[r][c] : 0.0);
        const double S = solid.grid[r][c];
        const double L = liquid.grid[r][c];
        out.put(S);
        out.put(L);
        out.put(S + L);
        out.put(T);
        out.put(albedo[r][c]);
        for (int l = 1; l <= layerCount; ++l) out.put(landUse[static_cast<std::size_t>(l)](r, c));
        out.put(elevation[r][c]);
        out.put(precipitation[r][c]);
        if (glacierGrid) out.put(glacierGrid[r][c]);
        if (solidOnGlacier.grid) {
            out.put(solidOnGlacier.grid[r][c]);
            out.put(liquidOnGlacier.grid[r][c]);
            out.put(snowEvapOnGlacier.grid[r][c]);
            for (double** g : {snowTempOnGlacier.grid, surfTempOnGlacier.grid, energyOnGlacier.grid})
                if (g) out.put(g[r][c]);
        }
        // makeEnergyBalanceGrids() sets the snow temperature, surface temperature and energy
        // balance grids together, so one test covers the three. The input grids below are tested
        // one by one.
        if (snowTemp.grid) {
            out.put(snowTemp.grid[r][c]);
            out.put(surfTemp.grid[r][c]);
            out.put(energyBalance.grid[r][c]);
            for (double** g : {airHumidity, cloudiness, radiation}) out.put(g ? g[r][c] : 0.0);
        }
        // The firn stack also exists for static glacier methods, filled with nodata, but is
        // written only for dynamic ones: firn_levels + 1 doubles, level 0 being the sum.
        if (glacierGrid && snow::isDynamicGlacierMethod(glacierMethod))
            for (int k = 0; k <= firn_levels; ++k) out.put(firnStack[r][c][k]);
        if (lakeSwitch != 0) {
            out.put(lakeCodes ? lakeCodes[r][c] : 0.0);
            out.put(ponding ? ponding[r][c] : 0.0);
        }
        if (method != 1 && method != 8 && method != 9 && method != 10) out.put(windSpeed ? windSpeed[r][c] : 0.0);
        if (radiationCorrection) out.put(radiationCorrection[r][c]);
        // The step's time closes the file as five 4-byte ints, 20 bytes after the last double.
        for (int v : {stepMinute, stepHour, stepDay, stepMonth, stepYear}) out.putInt(v);
        out.write(snowDumpFileName(processRank, solidBreak, liquidBreak, r, c, stepYear, stepMonth, stepDay, stepHour));
    }
    return d.closeAfterDump ? 199 : 0;
}
