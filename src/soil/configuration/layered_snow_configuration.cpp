/*
 * Turns the control file's layered snow input into settings and a table of snow types, and rejects
 * input that doesn't fit together. The section reader decides from the switch whether the
 * remaining values are read at all. The snow types are read next to each other into one table
 * whose entry 0 carries the count and the common layer count S. Their gaps can be filled only once
 * that table and the heat transfer settings have both been read. Failures throw an int code, after
 * a log entry where a log is given.
 */
#include "soil/configuration/layered_snow_configuration.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>

#include "framework/modelobject.h"
#include "framework/module_section.h"
#include "shell/log/logger.h"

namespace {

// One row per file, in the order of LayeredSnowFile, because the same index picks the label pair
// and the slot in settings.files. The first label goes with the name, the second with the write
// code.
constexpr const char* fileLabels[layeredSnowFileCount][2] = {
    {"name of the SWES-stack in ", "Writecode swes-stack in "},
    {"name of the SWEL-stack in ", "Writecode swel-stack in "},
    {"name of the temperSnow-stack in ", "Writecode temperSnow-stack in "},
    {"name of the thetaSnow-stack in ", "Writecode thetaSnow-stack in "},
    {"name of the hhydSnow-stack in ", "Writecode hhydSnow-stack in "},
    {"name of the hgeoSnow-stack in ", "Writecode hgeoSnow-stack in "},
    {"name of the quSnow-stack in ", "Writecode quSnow-stack in "},
    {"name of the thickSnow-stack in ", "Writecode thickSnow-stack in "},
    {"name of the densSnow-stack in ", "Writecode densSnow-stack in "},
    {"name of the upperIndexSnow_grid in ", "Writecode upperIndexSnow_writegrid in "}};

// One of the three marks anywhere in the line is enough; an empty line has none and so doesn't
// count as a start.
bool isBlockStart(const std::string& line) {
    return line.find("MultipleHorizons") != std::string::npos || line.find("method") != std::string::npos ||
           line.find('{') != std::string::npos;
}

}  // namespace

// Reading is by position, so the order of the calls is the order of the lines in the section. On a
// switch of 0 or below the stream stays right behind the switch, and the other settings keep the
// values they came in with.
int readLayeredSnowSection(modelobject& reader, Logger* log, std::istream& in, bool heatTransferOn,
                           LayeredSnowSettings& settings) {
    LayeredSnowSettings& s = settings;
    reader.readValue(in, s.switchValue, "");
    if (s.switchValue < 0) {
        if (log)
            *log << "WARNING: the switch of [LayeredSnowModel] is " << s.switchValue
                 << " (below 0): layered snow stays off, [LayeredSnowProperties] and the snow stacks are neither "
                    "read nor made"
                 << "[end-entry]";
        return s.switchValue;
    }
    // Returning before the heat transfer check lets a section that is switched off stand in a run
    // without heat transfer.
    if (s.switchValue == 0) return 0;
    if (!heatTransferOn) {
        if (log)
            *log << "ERROR:\n-----------------\n Error in model configuration: when using [LayeredSnowModel], "
                    "[heat_transfer] must be used as well.\n"
                 << "It is currently not implemented to rout water through the snow without accounting\n"
                 << "for the temperature of the snow pack. So you need to either switch heat_transfer on or "
                    "LayeredSnowModel off\n-----------------\n"
                 << "[end-entry]";
        throw 1041;
    }
    reader.readValue(in, s.method, " method of layered snow model ");
    // The densities are kept only; the offset is a temperature; the drainage
    // density and the holding capacity scale flows and storages; the two
    // weights of the liquid fraction keep the ice factor within [0, 1].
    const char* const section = "[LayeredSnowModel]";
    // Both densities are read under the same label and key, so only their order tells them apart.
    reader.readInRange(in, s.maxDensity[0], " dLayeredSnowMaxDensity", section, "dLayeredSnowMaxDensity",
                       ValueRange::finite());
    reader.readInRange(in, s.maxDensity[1], " dLayeredSnowMaxDensity", section, "dLayeredSnowMaxDensity",
                       ValueRange::finite());
    reader.readInRange(in, s.dTOffsetFreshSnow, " dTOffsetFreshSnow", section, "dTOffsetFreshSnow",
                       ValueRange::finite());
    reader.readInRange(in, s.dDrainageDensitiySnow, " dDrainageDensitiySnow", section, "dDrainageDensitiySnow",
                       ValueRange::atLeast(0.0));
    reader.readInRange(in, s.dWaterHoldingCapacity, " dWaterHoldingCapacity", section, "dWaterHoldingCapacity",
                       ValueRange::between(0.0, 1.0));
    reader.readInRange(in, s.dSEeffectiveness, " dSEeffectiveness", section, "dSEeffectiveness",
                       ValueRange::between(0.0, 1.0));
    reader.readInRange(in, s.dSEeffectivenessSoil, " dSEeffectivenessSoil", section, "dSEeffectivenessSoil",
                       ValueRange::between(0.0, 1.0));
    for (int i = 0; i < layeredSnowFileCount; ++i) {
        readGridFileRows(reader, in, s.files[static_cast<std::size_t>(i)].name,
                         s.files[static_cast<std::size_t>(i)].code, fileLabels[i][0], fileLabels[i][1]);
    }
    return s.switchValue;
}

SoilTable readSnowTypes(modelobject& reader, Logger& log, std::istream& in) {
    int count = 0;
    std::string rest;
    reader.readValue(in, count, "number of snow types in [LayeredSnowProperties]", rest);
    if (count < 0) {
        log << "FATAL: the number of snow types in [LayeredSnowProperties] must not be negative (here " << count
            << ")" << "[end-entry]";
        throw 29;
    }
    SoilTable types;
    // The count comes from the input, so the memory reserved up front is capped: 5 types reserve 6
    // entries, 5000 reserve 1001 and the table grows as blocks are really read.
    types.reserve(static_cast<std::size_t>(std::min(count, 1000)) + 1);
    // Entry 0 is a header, which puts snow type i at index i.
    types.emplace_back();
    types[0].code = count;
    for (int i = 1; i <= count; ++i) {
        std::string text;
        bool complete = static_cast<bool>(std::getline(in, text));
        // A failed read is let through here, so that a section that has ended gives 29 below and
        // not 30. A blank line between two types is read as a line and gives 30.
        if (complete && !isBlockStart(text)) {
            log << "FATAL: entries in [LayeredSnowProperties] must use the MultipleHorizons syntax, i.e. no "
                   "very-old-style soil table entries are allowed here\n\n"
                << "[end-entry]";
            throw 30;
        }
        std::string line;
        // Collects lines up to the first one with a closing brace; a block written on one line
        // skips the loop. The line breaks are put back because getline drops them.
        while (complete && text.find('}') == std::string::npos) {
            complete = static_cast<bool>(std::getline(in, line));
            text += "\n" + line;
        }
        if (!complete) {
            log << "FATAL: [LayeredSnowProperties] ends before snow type " << i << " of " << count
                << " is complete (a snow type missing, or a block without \"}\")" << "[end-entry]";
            throw 29;
        }
        // This reference holds only until the next emplace_back, which may move the entries.
        SoilTypeEntry& entry = types.emplace_back();
        entry.readFromBlock(log, text);
        // Set after the block is read, so the position in the section decides the code.
        entry.code = i;
        // Comparing each type with the one before it is enough to make all counts equal: 3, 3, 4
        // stops at type 3.
        if (i >= 2 && entry.layerCount != types[static_cast<std::size_t>(i) - 1].layerCount) {
            const SoilTypeEntry& previous = types[static_cast<std::size_t>(i) - 1];
            log << "FATAL: the numbers of snow layers has to be equal for all snow types\n(here: snow type "
                << entry.code << ": " << entry.layerCount << " layers, but snow type " << previous.code << ": "
                << previous.layerCount << " layers)\n\n" << "[end-entry]";
            throw 30;
        }
    }
    // The counts are equal by now, so the maximum is simply S; with a count of 0 the loop doesn't
    // run.
    for (int i = 1; i <= count; ++i)
        types[0].layerCount = std::max(types[0].layerCount, types[static_cast<std::size_t>(i)].layerCount);
    return types;
}

// Changes the table in place and starts at 1, since entry 0 is no snow type.
void completeSnowTypes(SoilTable& types, const HeatTransferSettings& heat) {
    for (std::size_t i = 1; i < types.size(); ++i) {
        SoilTypeEntry& type = types[i];
        // The upper bound is included: a layer count of 3 visits layers 0, 1, 2 and 3.
        for (int k = 0; k <= type.layerCount; ++k) {
            // Only a negative value counts as not given; an explicit 0 is kept.
            if (type.getDryDensity(k) < 0.0) type.setDryDensity(k, heat.dTModRhoDrySoil);
            if (type.getDryHeatCapacity(k) < 0.0) type.setDryHeatCapacity(k, heat.dTModCDrySoil);
            if (type.getDryThermalConduct(k) < 0.0) type.setDryThermalConduct(k, heat.dTModLamDrySoil);
        }
        if (type.getKMinFrozenSoil() < 0.0) {
            type.setKMinFrozenSoil(heat.dTModKmin);
            // The logarithm is stored beside the value and must change with it. The fixed number
            // stands in when the default isn't above 0, where std::log would give minus infinity
            // or NaN.
            type.logKMinFrozenSoil = heat.dTModKmin > 0.0 ? std::log(heat.dTModKmin) : -27.631;
        }
        for (int k = 0; k <= type.layerCount; ++k) type.tabulateRetentionCurve(k, heat.dTModFactor);
    }
}

// The level argument is the highest level index, not the number of grids: levels 0 to 3 match S =
// 3. The flag for the first stack changes only the wording, and a mismatch throws even without a
// log.
void checkSnowStackLevels(Logger* log, const std::string& fileName, int levels, int S, bool firstStack) {
    if (levels == S) return;
    if (log)
        *log << (firstStack ? "FATAL: wrong number of snow levels in stack "
                            : "FATAL: wrong number of levels in stack ")
             << fileName << " (there are " << levels << " level, it must be " << S << "[end-entry]";
    throw 13;
}
