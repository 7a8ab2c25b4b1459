// The snow layers on the soil column: [LayeredSnowModel] and the snow types
// of [LayeredSnowProperties], and the snow stacks that hold the pack of every
// cell, read from the stored state or built empty for a cold start.

#include <string>

#include "config/soil_table.h"
#include "framework/value_range.h"
#include "shell/log/logger.h"
#include "soil/configuration/layered_snow_configuration.h"
#include "soil/unsatzone/unsatzonmodellklasse.h"

namespace {

// What a stored snow stack must hold in a valid cell to fit the run.
struct StoredSnowCheck {
    // The members are references and bare pointers to data of the caller, so the object must not
    // outlive the readSnowStacks call that builds it.
    Logger* log;
    const ColumnStateInput& in;
    const SoilTypeEntry& type;      // the snow type the layers are computed with
    double*** soilHeights;          // level 0: the soil surface of this run
    int S;

    // Refuses a value (code 13 of the stack reader) naming file, cell, level and value.
    void require(const std::string& file, LayeredSnowFile which, int r, int c, int k, const std::string& key,
                 double value, const ValueRange& range) const {
        requireInRange(log, {file, std::string("stored ") + layeredSnowGridNames[which], storedCellText(r, c, k), 0},
                       key, value, range, 13);
    }

    // Water equivalents are amounts (a negative rounding of zero is 0); the
    // geometry is the one the snow type gives on this run's soil surface;
    // water contents lie within the snow type's [theta_r, theta_s]; layers
    // without snow hold nodata in their water content, thickness, density
    // and temperature, layers with snow a thickness and density above 0.
    void check(const std::string& file, LayeredSnowFile which, double*** stack) const {
        // A stored -1e-12 is set to 0 in the stack itself, so the run continues with the corrected
        // amount; -1e-6 is beyond the tolerance and is refused.
        constexpr double roundingOfZero = 1e-9;
        const auto& thickness = type.getLayerThickness();
        for (int r = in.firstRow; r <= in.lastRow; ++r)
            for (int c = 1; c <= in.ncols; ++c) {
                if (!isValidCell(in, r, c)) continue;
                double* v = stack[r][c];
                // Built up from the soil surface while k runs from S to 0, so the direction of the
                // loop matters. With a surface at 100.0 and three layers of 0.1, levels 3, 2, 1
                // and 0 are expected at 100.0, 100.1, 100.2 and 100.3, the same heights
                // buildSnowStacks makes.
                double expected = soilHeights[r][c][0];
                for (int k = S; k >= 0; --k) {
                    // Compared exactly, since nodata is a marker and not a measured number.
                    // Thickness, density, temperature and the water content of layers 1 to S may
                    // hold it; water equivalents may not, because a layer without snow has an
                    // amount of 0.
                    const bool noValue = v[k] == in.nodata;
                    switch (which) {
                    case snowFileSolid:
                    case snowFileLiquid:
                        if (v[k] < 0.0 && v[k] > -roundingOfZero) v[k] = 0.0;
                        require(file, which, r, c, k,
                                which == snowFileSolid ? "solid water equivalent" : "liquid water equivalent",
                                v[k], ValueRange::atLeast(0.0));
                        break;
                    case snowFileGeodeticHeights:
                        if (k < S) expected += thickness[static_cast<std::size_t>(k + 1)];
                        // A stored height that does not fit means that the snow type or the soil
                        // surface has changed since the state was written. The expected height
                        // goes into the message so that the user can see which of the two sides
                        // differs.
                        require(file, which, r, c, k,
                                "geodetic height (the snow type and soil surface of this run give " +
                                    std::to_string(expected) + ")",
                                v[k],
                                ValueRange::between(expected - storedHeightRounding(expected),
                                                    expected + storedHeightRounding(expected)));
                        break;
                    case snowFileHydraulicHeads:
                        require(file, which, r, c, k, "hydraulic head", v[k], ValueRange::finite());
                        break;
                    // Level 0 is the top boundary and belongs to no layer, so the snow type has no
                    // water content limits for it and only a finite number is asked for.
                    case snowFileTheta:
                        if (k == 0)
                            require(file, which, r, c, k, "theta", v[k], ValueRange::finite());
                        else if (!noValue)
                            require(file, which, r, c, k, "theta", v[k],
                                    ValueRange::between(type.getThetaRes(k) - storedThetaRounding,
                                                        type.getThetaSat(k) + storedThetaRounding));
                        break;
                    case snowFileThickness:
                    case snowFileDensity:
                        if (!noValue)
                            require(file, which, r, c, k, which == snowFileThickness ? "thickness" : "density",
                                    v[k], ValueRange::above(0.0));
                        break;
                    case snowFileTemperature:
                        if (!noValue) require(file, which, r, c, k, "temperature", v[k], ValueRange::finite());
                        break;
                    default:
                        break;
                    }
                }
            }
    }
};

}  // namespace

// The settings are reset first, so a control file without the section leaves the defaults and not
// the values of an earlier read. The returned switch tells the caller whether the snow model is
// wanted; the section reader is also told whether the heat transfer is on.
int unsatzonmodellklasse::readLayeredSnowModel() {
    layeredSnow = LayeredSnowSettings{};
    reopenControlFile();
    if (findSection("[LayeredSnowModel]", false))
        readLayeredSnowSection(*this, logger, controlFile, heat.heatSwitch > 0, layeredSnow);
    closeControlFile();
    return layeredSnow.switchValue;
}

// completeSnowTypes takes values from the heat settings, so these must have been read before. The
// types are used from index 1 on, and both ways of creating the snow stacks rely on snowTypes[1].
void unsatzonmodellklasse::readLayeredSnowProperties() {
    reopenControlFile();
    findSection("[LayeredSnowProperties]", true);
    snowTypes = readSnowTypes(*this, *logger, controlFile);
    closeControlFile();
    completeSnowTypes(snowTypes, heat);
}

// Links the inputs from other modules, then sets up the pack. The linked grids are optional and
// may be null. The snow types must have been read already, because the layer geometry comes from
// them.
void unsatzonmodellklasse::createLayeredSnowGrids() {
    LayeredSnowGrids& g = snowGrids;
    g.surfaceTemperature = linkOptional("surftemp");
    g.surfaceTemperatureOnGlacier = linkOptional("surftemp_onGlacier");
    g.energyBalance = linkOptional("EnergyBalance");
    g.energyBalanceOnGlacier = linkOptional("EnergyBalance_onGlacier");
    g.rainFraction = linkOptional("rain_fraction");
    g.storageSolid = linkOptional("snowstorage_solid");
    g.storageLiquid = linkOptional("snowstorage_liquid");
    g.storageTotal = linkOptional("snow_storage_total");
    g.meltFromSnowcover = linkOptional("melt_from_snowcover");

    const int S = getSnowLayerCount();
    // The same read codes as in makeHeatState, so the soil temperatures and the snow pack are
    // either both taken from the stored state or both started new.
    if (config.readCode == 1 || config.readCode == 3)
        readSnowStacks(S);
    else
        buildSnowStacks(S);

    // The water flux through the snow levels starts at 0 in every case.
    double*** flux = ownStack(S);
    for (int r = firstRow; r <= lastRow; ++r)
        for (int c = 0; c <= ncols; ++c) {
            // Column 0 exists in the storage but is no model cell; testing c >= 1 first keeps it
            // away from isValidCell and gives it nodata.
            const bool valid = c >= 1 && isValidCell(columnInput(), r, c);
            for (int k = 0; k <= S; ++k) flux[r][c][k] = valid ? 0.0 : nodata_value;
        }
    g.stacks[snowFileFlux] = flux;
    const NamedOutput& file = layeredSnow.files[snowFileFlux];
    // Not marked as stored state, unlike the other stacks, because the flux is set anew at each
    // start and never read back.
    registerOwn(file.name, ownGrid(), flux, layeredSnowGridNames[snowFileFlux], file.code, S);
}

void unsatzonmodellklasse::readSnowStacks(int S) {
    // The surface heights are needed before the checks, as level 0 of each soil column is the base
    // on which the stored snow geometry is tested.
    holdGeodeticHeads();
    const auto& files = layeredSnow.files;
    const ColumnStateInput in = columnInput();
    const StoredSnowCheck stored{logger, in, snowTypes[1], geodeticHeads, S};
    // True only for the first stack, so that checkSnowStackLevels can tell it from the ones that
    // follow.
    bool first = true;
    // Reads one stack, checks its level count before copying, then its values, and only then
    // publishes it in snowGrids and the registry. A refused stack therefore never becomes part of
    // the state.
    const auto readSnowStack = [&](LayeredSnowFile which) {
        const NamedOutput& file = files[which];
        OwnedStack read;
        const int levels = readStack(file.name, read);
        checkSnowStackLevels(logger, file.name, levels, S, first);
        first = false;
        double*** stack = ownStack(S);
        for (int r = firstRow; r <= lastRow; ++r)
            for (int c = 1; c <= ncols; ++c)
                for (int k = 0; k <= S; ++k) stack[r][c][k] = read[r][c][k];
        stored.check(file.name, which, stack);
        snowGrids.stacks[which] = stack;
        markStoredState(registerOwn(file.name, ownGrid(), stack, layeredSnowGridNames[which], file.code, S));
    };
    for (LayeredSnowFile which : {snowFileTheta, snowFileGeodeticHeights, snowFileHydraulicHeads, snowFileSolid,
                                  snowFileLiquid, snowFileThickness, snowFileDensity})
        readSnowStack(which);

    const NamedOutput& upper = files[snowFileUpperIndex];
    OwnedGrid read;
    readGrid(upper.name, read, 1, true, static_cast<double>(S), false);
    double** grid = ownGrid();
    for (int r = firstRow; r <= lastRow; ++r)
        for (int c = 1; c <= ncols; ++c) {
            grid[r][c] = read[r][c];
            // The uppermost layer with snow, S + 1 for none.
            if (isValidCell(in, r, c))
                requireInRange(logger,
                               {upper.name, "stored upperIndexSnow",
                                "cell row " + std::to_string(r) + " column " + std::to_string(c), 0},
                               "upper snow layer", grid[r][c], ValueRange::count(S + 1), 13);
        }
    snowGrids.upperIndex = grid;
    markStoredState(registerOwn(upper.name, grid, nullptr, layeredSnowGridNames[snowFileUpperIndex], upper.code, 0));

    // Without heat transfer the snow temperature is neither read nor expected, and its pointer
    // stays unset; users of the stacks must allow for that.
    if (heat.heatSwitch > 0) readSnowStack(snowFileTemperature);
}

// Builds a pack without snow that still has full geometry, water contents and heads, so that
// layers can fill later without being set up first. The values follow the same rules that
// StoredSnowCheck applies, so a state written from them can be read again.
void unsatzonmodellklasse::buildSnowStacks(int S) {
    holdGeodeticHeads();
    const SoilTypeEntry& type = snowTypes[1];
    const auto& thickness = type.getLayerThickness();
    const auto layer = [](int k) { return static_cast<std::size_t>(k); };
    auto& stacks = snowGrids.stacks;
    for (LayeredSnowFile which : {snowFileTheta, snowFileGeodeticHeights, snowFileHydraulicHeads, snowFileSolid,
                                  snowFileLiquid, snowFileThickness, snowFileDensity})
        stacks[which] = ownStack(S);
    // Left unallocated without heat transfer, which is why the loops below test the pointer before
    // they write nodata.
    if (heat.heatSwitch > 0) stacks[snowFileTemperature] = ownStack(S);
    double** upper = ownGrid(static_cast<double>(S));

    const ColumnStateInput in = columnInput();
    for (int r = firstRow; r <= lastRow; ++r) {
        for (int c = 0; c <= ncols; ++c) {
            const bool valid = c >= 1 && isValidCell(in, r, c);
            // No snow in the cell yet: no thickness, density or temperature.
            for (LayeredSnowFile which : {snowFileThickness, snowFileDensity, snowFileTemperature})
                if (stacks[which])
                    for (int k = 0; k <= S; ++k) stacks[which][r][c][k] = nodata_value;
            // All levels of an invalid cell and of column 0 get nodata, so no uninitialised
            // numbers reach the output.
            if (!valid) {
                for (LayeredSnowFile which :
                     {snowFileTheta, snowFileGeodeticHeights, snowFileHydraulicHeads, snowFileSolid, snowFileLiquid})
                    for (int k = 0; k <= S; ++k) stacks[which][r][c][k] = nodata_value;
                continue;
            }
            // Snow layer k lies between levels k - 1 and k with thickness k;
            // level S is the soil surface.
            double* z = stacks[snowFileGeodeticHeights][r][c];
            // Heights grow from the soil surface upwards and must be complete before the heads,
            // which are taken from the layer centres.
            z[S] = geodeticHeads[r][c][0];
            for (int i = S - 1; i >= 0; --i) z[i] = z[i + 1] + thickness[layer(i + 1)];
            double* theta = stacks[snowFileTheta][r][c];
            theta[0] = 0.0;
            // An empty layer starts at its residual water content, the lower end of the range
            // allowed when a stored state is read. Level 0 is no layer and holds 0.
            for (int k = 1; k <= S; ++k) theta[k] = type.getThetaRes(k);
            double* h = stacks[snowFileHydraulicHeads][r][c];
            // The head is the height of the layer centre less the suction at the water content
            // just set. A layer between 100.2 and 100.1 with a suction of 2.0 gets 100.15 - 2.0 =
            // 98.15.
            for (int k = S; k >= 1; --k) h[k] = (z[k - 1] + z[k]) / 2.0 - type.getSuctionForTheta(k, theta[k]);
            // Half a layer higher than the first centre with the same suction, so with a layer 0.1
            // thick and h[1] = 98.25 the top level gets 98.30.
            h[0] = h[1] + thickness[layer(1)] / 2.0;
            for (int k = 0; k <= S; ++k) {
                stacks[snowFileSolid][r][c][k] = 0.0;
                stacks[snowFileLiquid][r][c][k] = 0.0;
            }
        }
    }

    const auto& files = layeredSnow.files;
    // Registers under the same file names that readSnowStacks reads and marks each stack as stored
    // state, which links a cold start to a later continued run.
    const auto registerStack = [&](LayeredSnowFile which) {
        markStoredState(registerOwn(files[which].name, ownGrid(), stacks[which], layeredSnowGridNames[which],
                                    files[which].code, S));
    };
    for (LayeredSnowFile which : {snowFileTheta, snowFileGeodeticHeights, snowFileHydraulicHeads, snowFileSolid,
                                  snowFileLiquid, snowFileThickness, snowFileDensity})
        registerStack(which);
    snowGrids.upperIndex = upper;
    markStoredState(registerOwn(files[snowFileUpperIndex].name, upper, nullptr,
                                layeredSnowGridNames[snowFileUpperIndex], files[snowFileUpperIndex].code, 0));
    if (stacks[snowFileTemperature]) registerStack(snowFileTemperature);
}

// The snow type is a pointer into snowTypes and becomes invalid if the types are read again. It is
// null unless entry 1 exists, since entry 0 is not used as a type.
SnowLayerParameters unsatzonmodellklasse::snowLayerParameters() const {
    SnowLayerParameters p;
    p.snowType = snowTypes.size() > 1 ? &snowTypes[1] : nullptr;
    p.layerCount = getSnowLayerCount();
    p.waterHoldingCapacity = layeredSnow.dWaterHoldingCapacity;
    p.waterHeatCapacity = heat.dTModCWater;
    p.iceHeatCapacity = heat.dTModCIce0;
    p.retentionFactor = heat.dTModFactor;
    return p;
}

ColumnSnowSettings unsatzonmodellklasse::columnSnowSettings() const {
    ColumnSnowSettings s;
    // Both conditions are needed: the switch alone does not guarantee a type, and the density copy
    // below reads snowTypes[1].
    s.on = isLayeredSnowActive() && snowTypes.size() > 1;
    s.layerCount = getSnowLayerCount();
    s.restructuring = snowLayerParameters();
    s.heat = heat.heatSwitch > 0;
    s.drainageDensity = layeredSnow.dDrainageDensitiySnow;
    s.iceEffectiveness = layeredSnow.dSEeffectiveness;
    s.iceEffectivenessSoil = layeredSnow.dSEeffectivenessSoil;
    // The compaction density of every snow level from the first snow type.
    if (s.on) {
        const std::vector<double>& dry = snowTypes[1].getDryDensityArray();
        // One element per level from 0 to layerCount. If the type's array is shorter, the
        // remaining levels keep 0; if it is longer, the surplus is ignored.
        s.dryDensity.assign(static_cast<std::size_t>(s.layerCount) + 1, 0.0);
        for (std::size_t j = 0; j < s.dryDensity.size() && j < dry.size(); ++j) s.dryDensity[j] = dry[j];
    }
    return s;
}

// Passes on pointers to the live state and the linked inputs; those that were not linked or
// created are null. waterInput is the soil model's own grid, not one of the snow grids.
ColumnSnowGrids unsatzonmodellklasse::columnSnowGrids() const {
    ColumnSnowGrids g;
    const auto& stacks = snowGrids.stacks;
    g.solid = stacks[snowFileSolid];
    g.liquid = stacks[snowFileLiquid];
    g.theta = stacks[snowFileTheta];
    g.hydraulicHeads = stacks[snowFileHydraulicHeads];
    g.geodeticHeights = stacks[snowFileGeodeticHeights];
    g.flux = stacks[snowFileFlux];
    g.thickness = stacks[snowFileThickness];
    g.density = stacks[snowFileDensity];
    g.temperature = heat.heatSwitch > 0 ? stacks[snowFileTemperature] : nullptr;
    g.upperIndex = snowGrids.upperIndex;
    g.rainFraction = snowGrids.rainFraction;
    g.storageSolid = snowGrids.storageSolid;
    g.storageLiquid = snowGrids.storageLiquid;
    g.storageTotal = snowGrids.storageTotal;
    g.meltFromSnowcover = snowGrids.meltFromSnowcover;
    g.waterInput = waterInput;
    g.energyBalance = snowGrids.energyBalance;
    g.surfaceTemperature = snowGrids.surfaceTemperature;
    return g;
}

bool unsatzonmodellklasse::isLayeredSnowActive() const { return active != 0 && layeredSnow.switchValue > 0; }
// Points to entry 0 of the table, so callers index the types from 1 as in the soil table. Null
// means that the snow model is off or has no types.
const SoilTypeEntry* unsatzonmodellklasse::getLayeredSnowSettings() const {
    return isLayeredSnowActive() && !snowTypes.empty() ? snowTypes.data() : nullptr;
}
double unsatzonmodellklasse::getLayeredSnowValue() const { return layeredSnow.dTOffsetFreshSnow; }

// Copies every existing stack over levels 0 to S, flux and geodetic heights included, together
// with the upper index, so that the parts of the pack in cell (r, c) stay consistent with each
// other. Copying only some would leave an index that does not match the layers.
void unsatzonmodellklasse::copySnowLayersOfMaster(int r, int c, int mr, int mc) {
    const int S = getSnowLayerCount();
    for (double*** stack : snowGrids.stacks)
        if (stack)
            for (int j = 0; j <= S; ++j) stack[r][c][j] = stack[mr][mc][j];
    if (snowGrids.upperIndex) snowGrids.upperIndex[r][c] = snowGrids.upperIndex[mr][mc];
}
