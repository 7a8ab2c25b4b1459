// Snow held in the canopy: its section rows, the meteorological grids it
// reads, the grids and tables it publishes, the temperature window, the
// per-cell canopy snow model with its energy balance, and the end of step.

#include <algorithm>
#include <cmath>
#include <limits>

#include "config/tracer_table.h"
#include "evapotranspiration/interzeptionsmodellklasse.h"
#include "framework/module_section.h"
#include "shell/log/logger.h"

namespace {
// Offset between degrees Celsius and the canopy record's Kelvin.
constexpr double kelvinOffset = 273.16;
// Registry entries from here on are kept for other modules.
constexpr int lastCanopyEntry = 985;
}  // namespace

// Sizes canopy to the whole enum first, so that each CanopyGrid value is a valid index. Entries
// whose rows are not read keep an index of 0, by which finishCanopyStep and releaseCanopyOutputs
// later pass over them.
void interzeptionsmodellklasse::readCanopySection() {
    canopy.clear();
    canopy.resize(canopyGridCount);
    const auto readOutput = [&](CanopyGrid g, std::string_view nameLabel, std::string_view codeLabel,
                                std::string_view statLabel) {
        CanopyOutput& o = canopy[static_cast<std::size_t>(g)];
        readOutputRows(*this, controlFile, o.gridFile, o.writeCode, o.statFile, o.statCode,
                       {nameLabel, codeLabel, statLabel});
    };
    readOutput(canopyTemperature, "name sub-canopy temperature grid for ",
               "write code sub-canopy temperature grid for ", "name sub-canopy stemperature statistics file for ");
    readOutput(canopyHumidity, "name sub-canopy relative humidity grid for ",
               "write code sub-canopy relative humidity grid for ",
               "name sub-canopy relative humidity statistics file for ");
    readOutput(canopyRadiation, "name sub-canopy shortwave radiation grid for ",
               "write code sub-canopy shortwave radiation grid for ",
               "name sub-canopy shortwave radiation statistics file for ");
    readOutput(canopyWind, "name sub-canopy windspeed grid for ", "write code sub-canopy windspeed grid for ",
               "name sub-canopy windspeed statistics file for ");
    // These four groups carry identical labels, so nothing but this order tells them apart. It
    // puts age before albedo, unlike the enum, and must not be sorted to match it.
    for (CanopyGrid g : {canopyLoad, canopyAge, canopyAlbedo, canopySublimation})
        readOutput(g, "name snow canopy load grid for ", "write code snow canopy load grid for ",
                   "name snow canopy load statistics file for ");
    readOutput(canopyUnloadSolid, "name snow canopy unload (snow) grid for ",
               "write code snow canopy unload (snow) grid for ", "name snow canopy unload (snow) statistics file for ");
    readOutput(canopyUnloadLiquid, "name snow canopy liquid water output grid for ",
               "write code snow canopy liquid water output grid for ",
               "name snow canopy liquid water output statistics file for ");
    // The two thresholds compare with a leaf area and a roughness: any finite
    // number.  The scale must leave a leaf area on which crowns can hold snow
    // (the catch divides by it, the canopy closure takes its logarithm).
    readInRange(controlFile, minCanopySnowLAI,
                "minimum LAI value above which the snow canopy model will be started for", "[interception_model]",
                "minCanopySnowLAI", ValueRange::finite());
    readInRange(controlFile, minCanopySnowZ0,
                "minimum z0 value above which the snow canopy model will be started for", "[interception_model]",
                "minCanopySnowZ0", ValueRange::finite());
    readInRange(controlFile, canopySnowLAIScale, "LAI scaling factor for the snow canopy model for",
                "[interception_model]", "canopySnowLAIScale", ValueRange::above(0.0));
    // The long-wave grid has no rows in the section: its name is fixed here and its write code
    // stays 0.
    canopy[canopyLongwave].gridFile = "SCN_IR";
    if (!hasCanopyEnergyBalance) return;
    // Again one set of labels serves four groups, and their order here assigns them.
    for (CanopyGrid g : {energyBalance, energyCanopyTemperature, energyCanopyTemperatureOld, energyCanopyDifference})
        readOutput(g, "name canopy energy balance grid for ", "write code canopy energy balance grid for ",
                   "name canopy energy balance output statistics file for ");
}

// Keeps pointers into the registry for the grids the cell computation reads and creates the
// temperature window. A missing snow model or energy balance input is logged and thrown as int
// 1160, so the setup ends before a step could read a null grid.
void interzeptionsmodellklasse::linkCanopyInputs() {
    airTemperature = (*gridRegistry)[requireOneOfThreeGrids("corr_temperature", "temperature", "temperature_14")].grid;
    globalRadiation = require("AspectCorrectedGlobalRadiation");
    windSpeed = require("wind_speed");
    airHumidity = require("air_humidity");
    cloudiness = require("cloudiness");
    // One grid per clock hour over the last day of steps.
    temperatureWindow = std::make_unique<GridStack>(timeStep >= 1.0 ? static_cast<int>(1440.0 / timeStep) : 1440);
    // Without the energy balance the total snow storage is only tested for presence. Its pointer
    // is not kept, because computeCanopyCell reads it only with the balance.
    if (!hasCanopyEnergyBalance) {
        // The snow the crowns let fall goes to the snow model alone: without
        // one (it registers the total snow storage) that water would vanish.
        if (!optional("snow_storage_total")) {
            *logger << "FATAL: no snow model for the snow held in the canopy: interception method " << method
                    << " in [interception_model] of " << controlFileName
                    << " lets snow fall from the canopy, which only a snow model takes (switch the snow model on, "
                       "or use interception method 11 or 12)"
                    << "[end-entry]";
            throw 1160;
        }
        return;
    }
    // computeCanopyCell reads this grid and the two below without a null test, so all three must
    // exist before the first step.
    groundAlbedo = optional("albedo");
    if (!groundAlbedo) {
        *logger << "FATAL: Albedo not available in advanced snow interception model with canopy energy balance "
                   "(should be available when an extended snow model is used)"
                << "[end-entry]";
        throw 1160;
    }
    snowStorageTotal = optional("snow_storage_total");
    if (!snowStorageTotal) {
        *logger << "FATAL: total snow storage not available in advanced snow interception model with canopy energy "
                   "balance (use any snow model to have this grid been created for you)"
                << "[end-entry]";
        throw 1160;
    }
    surfaceTemperature = optional("surftemp");
    if (!surfaceTemperature) {
        *logger << "FATAL: snow surface temperatur not available in advanced snow interception model with canopy "
                   "energy balance (in snow model, an energy balance approach should be used)"
                << "[end-entry]";
        throw 1160;
    }
}

// Creates, fills and registers each grid, then makes the tables. A grid must have its memory
// before registerGrid receives its rows, and the entry number is kept in index because writing and
// releasing go by it.
void interzeptionsmodellklasse::makeCanopyOutputs() {
    if (freeRegistryEntry() > lastCanopyEntry) {
        *logger << "FATAL: no free grid left" << GridRegistry::refusedEntry << "[end-entry]";
        throw 12;
    }
    // Same order as CanopyGrid, since the loop below uses one number for both. A grid added to the
    // enum needs its name at the same place here.
    static const char* const gridNames[canopyGridCount] = {"Snow_canopy_load",
                                                           "Snow_canopy_albedo",
                                                           "Snow_canopy_age",
                                                           "Snow_canopy_sublim",
                                                           "Snow_canopy_unload_solid",
                                                           "Snow_canopy_unload_liquid",
                                                           "Snow_canopy_temperature",
                                                           "Snow_canopy_rh",
                                                           "Snow_canopy_rad",
                                                           "Snow_canopy_wind",
                                                           "Snow_canopy_IR_radiation",
                                                           "Canopy_Energy_balance",
                                                           "CEB_Canopy_Temperature",
                                                           "CEB_Canopy_Temperature_Old",
                                                           "CEB_DUMMY"};
    // The energy balance grids close the enum, so ending the loop earlier leaves them out: 11
    // grids without the balance, 15 with it.
    const int last = hasCanopyEnergyBalance ? energyCanopyDifference : canopyLongwave;
    for (int g = 0; g <= last; ++g) {
        CanopyOutput& o = canopy[static_cast<std::size_t>(g)];
        // Only what one step hands to the next is read from files: load, albedo, age and the old
        // canopy temperature. The other grids are set anew whenever a cell is computed.
        const bool read = readInitialGrids == 1 &&
                          (g == canopyLoad || g == canopyAlbedo || g == canopyAge || g == energyCanopyTemperatureOld);
        o.index = freeRegistryEntry();
        if (read) {
            readGrid(o.gridFile, o.grid, 1, false, 0.0, true);
        } else {
            // 0.2 is also the albedo setOpenAirValues gives to crowns without snow.
            const double initial = g == canopyAlbedo ? 0.2 : 0.0;
            o.grid = OwnedGrid(logger, firstRow, lastRow, 1, ncols);
            for (int r = firstRow; r <= lastRow; ++r)
                for (int c = 0; c <= ncols; ++c)
                    o.grid[r][c] = c >= 1 && domainGrid && domainGrid[r][c] == nodata_value ? nodata_value : initial;
        }
        registerGrid(o.index, o.gridFile, o.grid.rows(), nullptr, 0, gridNames[g], o.writeCode, o.grid.firstRow(),
                     o.grid.lastRow());
        // The canopy snow load, albedo, age and old temperature are read back.
        if (g == canopyLoad || g == canopyAlbedo || g == canopyAge || g == energyCanopyTemperatureOld)
            markStoredState(o.index);
    }
    struct TableOf {
        CanopyGrid grid;
        const char* description;
    };
    // The energy balance tables must stay last, because the loop below stops at the first grid
    // beyond last. The long-wave radiation has no table.
    static const TableOf tables[] = {
        {canopyLoad, "SCN_LOAD_in_mm"},
        {canopyAge, "SCN_AGE_Number_of_time_steps_per_day"},
        {canopyAlbedo, "SCN_ALBEDO_Dimensionless"},
        {canopySublimation, "SCN_SUBLIMATION_mm_per_time_step"},
        {canopyUnloadSolid, "SCN_SNOW_Throughfall_mm_per_time_step"},
        {canopyUnloadLiquid, "SCN_Output_rain_mm_per_time_step"},
        {canopyTemperature, "SCN_sub-canopy_temperature"},
        {canopyHumidity, "SCN_sub-canopy_relative_humidity"},
        {canopyRadiation, "SCN_sub-canopy_shortwave_radiation"},
        {canopyWind, "SCN_sub-canopy_windspeed"},
        {energyBalance, "CEB_canopy_energy_balance"},
        {energyCanopyTemperature, "CEB_canopy_temperature"},
        {energyCanopyTemperatureOld, "CEB_canopy_temperature_old"},
        {energyCanopyDifference, "CEB_dummy"},
    };
    for (const TableOf& t : tables) {
        if (t.grid > last) break;
        CanopyOutput& o = canopy[static_cast<std::size_t>(t.grid)];
        o.table = makeTable(o.statFile, o.statCode, t.description);
    }
}

// Releases every table even when one of them fails, and only then the grids. The first failure
// code is kept for the caller; a code that failure already holds on entry is not replaced.
void interzeptionsmodellklasse::releaseCanopyOutputs(int& failure) {
    temperatureWindow.reset();
    for (CanopyOutput& o : canopy) {
        if (!o.table) continue;
        // Moved out first, so that a table whose release throws is already gone from canopy and a
        // second call does not try it again.
        std::unique_ptr<zonalstatistic> table = std::move(o.table);
        try {
            table->release();
        } catch (int code) {
            if (failure == 0) failure = code;
        }
    }
    for (CanopyOutput& o : canopy) {
        // The registry entry goes before the memory it points to. Setting the index to 0
        // afterwards keeps a repeated call from releasing an entry that may by then belong to
        // another grid.
        if (o.index > 0) releaseGrid(o.index);
        o.index = 0;
        o.grid.reset();
    }
}

// A new window grid once per clock hour (the first step always), then the
// step of the canopy tables starts.
void interzeptionsmodellklasse::startCanopyStep(int hour, int day, int month, int year) {
    // The values compared are those finishCanopyStep stored, so that method has to close each
    // step. With 10-minute steps only the first step of an hour adds a grid, and its temperature
    // stands for the whole hour in the mean.
    if (hour != lastHour || day != lastDay || month != lastMonth || year != lastYear) {
        OwnedGrid grid(logger, firstRow, lastRow, 1, ncols);
        for (int r = firstRow; r <= lastRow; ++r) {
            // Cells outside this process's region stay 0, so the window's mean has a meaning only
            // for the cells the region reader accepts.
            std::fill(grid[r], grid[r] + ncols + 1, 0.0);
            const ColumnRange range = columnsOf(r);
            for (int c = range.first; c <= range.last; ++c)
                if (regionReader.contains(r, c)) grid[r][c] = airTemperature[r][c];
        }
        // The window takes over the grid. This must come before the cells are computed, because
        // computeCanopyCell takes its mean temperature from the window, with the current hour
        // included.
        temperatureWindow->push(std::move(grid));
    }
    for (CanopyOutput& o : canopy)
        if (o.table) o.table->resetStep();
}

// Open air below a canopy that holds no snow: the input passes as water, a
// load still held (leaf area fallen below the threshold, a cell turned
// fully glacierised) reaches the ground as unloaded snow.
void interzeptionsmodellklasse::makeCanopySnowTracers(const std::vector<TracerStorageSettings>& tracers) {
    // Dropping earlier grids first lets this method run again without leaving old entries in the
    // registry.
    releaseCanopySnowTracers();
    // Returns with an empty list, which the cell methods take as the sign that there are no
    // tracers to move.
    if (!hasCanopySnow || tracerCount <= 0) return;
    // One entry more than there are tracers: index 0 stays unused, so that i matches tracerStorage
    // and the numbers in the grid names, while the settings in tracers start at 0.
    canopySnowTracers.resize(static_cast<std::size_t>(tracerCount) + 1);
    for (int i = 1; i <= tracerCount; ++i) {
        const TracerStorageSettings& tracer = tracers[static_cast<std::size_t>(i - 1)];
        CanopySnowTracerGrids& t = canopySnowTracers[static_cast<std::size_t>(i)];
        // Serves both for reading and for registering, so a run continues from the file that an
        // earlier run wrote under this name.
        const std::string heldFile = tracerFileName(tracer, "canopy_snow", tracer.gridext);
        for (OwnedGrid* g : {&t.held, &t.liquid, &t.solid}) {
            // The held load continues from where a run stored it, as the
            // canopy's snow does.
            if (g == &t.held && readInitialGrids == 1) {
                readGrid(heldFile, t.held, 1, false, 0.0, true);
                continue;
            }
            *g = OwnedGrid(logger, firstRow, lastRow, 1, ncols);
            // Computed cells start without any tracer; column 0 and the remaining cells get
            // nodata.
            for (int r = firstRow; r <= lastRow; ++r)
                for (int c = 0; c <= ncols; ++c)
                    (*g)[r][c] = c >= 1 && isComputedCell(r, c) ? 0.0 : nodata_value;
        }
        const std::string name = "concflux_tracer_" + std::to_string(i) + "_canopy_snow";
        // Write code 0, as this grid is there for the snow model to read. The liquid grid gets no
        // registry entry at all, being private to the module.
        t.solidIndex = registerGridInFreeEntry(name, t.solid.rows(), nullptr, 0, name, 0, firstRow, lastRow);
        // Unlike the solid concentration, the held load gets the tracer's own write code, by which
        // finishCanopyStep writes it.
        t.heldIndex = registerGridInFreeEntry(heldFile, t.held.rows(), nullptr, 0,
                                              "concstor_tracer_" + std::to_string(i) + "_canopy_snow", tracer.gridcode,
                                              t.held.firstRow(), t.held.lastRow());
        markStoredState(t.heldIndex);
    }
}

void interzeptionsmodellklasse::releaseCanopySnowTracers() {
    // Entries are released before clear frees the grids, so the registry is not left pointing at
    // freed rows. An index of 0 was never registered and is skipped.
    for (CanopySnowTracerGrids& t : canopySnowTracers)
        for (int index : {t.solidIndex, t.heldIndex})
            if (index > 0 && gridRegistry) releaseGrid(index);
    canopySnowTracers.clear();
}

// The tracers of the snow held in the crowns of one cell and step.
void interzeptionsmodellklasse::moveCanopySnowTracers(int r, int c, const interception::CanopySnowWater& water) {
    // For each tracer the held value first decays by one step and then moves with the water: 10
    // held with a factor of 0.9 enter as 9. The water amounts of the cell must be final before
    // this is called.
    for (int i = 1; i < static_cast<int>(canopySnowTracers.size()); ++i) {
        CanopySnowTracerGrids& t = canopySnowTracers[static_cast<std::size_t>(i)];
        const TracerStorage& storage = tracerStorage[static_cast<std::size_t>(i)];
        // Without a tracer table a tracer counts as not evaporating, and the concentration of its
        // melt has no effective limit.
        const bool evaporating = tracerTable && tracerTable[i].evaporating != 0;
        const double maxConcentration = tracerTable ? tracerTable[i].max_conc : std::numeric_limits<double>::max();
        const double in = storage.inputFlux ? storage.inputFlux[r][c] : 0.0;
        // 1 for a tracer that does not decay.
        const double held = t.held[r][c] * storage.decayFactorPerStep;
        const interception::CanopySnowTracer moved =
            interception::passCanopySnowTracer(evaporating, maxConcentration, held, in, water);
        // Mass or concentration, as the evaporating flag says. The next step starts from this
        // value, so a cell may be moved only once per step.
        t.held[r][c] = moved.stored;
        t.liquid[r][c] = moved.liquidConcentration;
        t.solid[r][c] = moved.solidConcentration;
    }
}

// Stands in for the canopy model in cells where it does not run. Each canopy grid in use gets a
// value, with the climate above the crowns passed on unchanged, so no result of an earlier step
// remains.
void interzeptionsmodellklasse::setOpenAirValues(int r, int c, double input) {
    const auto at = [&](CanopyGrid g) -> double& { return canopy[static_cast<std::size_t>(g)].grid[r][c]; };
    // The input passes; what the crowns held falls as snow with its tracer.
    if (!canopySnowTracers.empty()) {
        // snowfallIn and heldAfter stay 0, so passCanopySnowTracer finds a catch of minus the held
        // load and releases everything: 3 mm held give a catch of 0 - 3 = -3 and a released share
        // of 3 / 3.
        interception::CanopySnowWater water;
        water.held = std::max(at(canopyLoad), 0.0);
        water.rainIn = input;
        water.rainOut = input;
        water.snowfallOut = water.held;
        moveCanopySnowTracers(r, c, water);
    }
    at(canopyUnloadLiquid) = input;
    // Has to read the load before it is set to 0 further down, or the held snow would vanish from
    // the water balance. The maximum keeps a negative load from becoming negative snowfall.
    at(canopyUnloadSolid) = std::max(at(canopyLoad), 0.0);
    at(canopyTemperature) = airTemperature[r][c];
    at(canopyHumidity) = airHumidity[r][c];
    at(canopyRadiation) = globalRadiation[r][c];
    at(canopyWind) = windSpeed[r][c];
    at(canopyLongwave) = 0.0;
    at(canopyAlbedo) = 0.2;
    at(canopyLoad) = 0.0;
    at(canopyAge) = 0.0;
    at(canopySublimation) = 0.0;
    // Without the energy balance the remaining grids were not allocated and must not be written.
    if (!hasCanopyEnergyBalance) return;
    at(energyBalance) = 0.0;
    at(energyCanopyTemperature) = at(energyCanopyTemperatureOld) = airTemperature[r][c] + 273.15;
    at(energyCanopyDifference) = 0.0;
}

// Fills a CanopySnowState from the grids, lets it compute the snow interception and, if
// configured, the canopy temperature, and writes the results back. The glacierised share g does
// not scale any amount here; it only sends a fully glacierised cell to the open-air values.
double interzeptionsmodellklasse::computeCanopyCell(int r, int c, double g, double input) {
    if (g >= 1.0) {
        setOpenAirValues(r, c, input);
        return input;
    }
    // Leaf area adds up over the layers, while the roughness is that of the roughest layer, so a
    // single rough layer is enough to pass the z0 threshold.
    double laiSum = 0.0, z0Max = 0.0;
    for (int l = 1; l <= layerCount; ++l) {
        const LayerInputs& in = layerInputs[static_cast<std::size_t>(l)];
        laiSum += in.leafAreaIndex[r][c];
        z0Max = std::max(z0Max, in.roughness[r][c]);
    }
    // Without leaf area (a threshold below 0 lets such cells through) the
    // crowns can hold no snow either.
    const double lai = laiSum * canopySnowLAIScale;
    // Both thresholds must be exceeded; a value equal to one counts as open air. The first test
    // uses the unscaled sum: layers of 3 and 1 with a scale of 0.5 are tested as 4, but the model
    // gets 2. The negated comparison also catches a leaf area that is not a number.
    if (laiSum <= minCanopySnowLAI || z0Max <= minCanopySnowZ0 || !(lai > 0.0)) {
        setOpenAirValues(r, c, input);
        return input;
    }
    const auto at = [&](CanopyGrid grid) -> double& { return canopy[static_cast<std::size_t>(grid)].grid[r][c]; };
    CanopySnowState s;
    s.precipitation = input;
    const double air = airTemperature[r][c];
    s.airTemperature = air + kelvinOffset;
    s.dailyMeanTemperature = temperatureWindow->mean(r, c) + kelvinOffset;
    // A third of the mean temperature in degrees Celsius, limited to -2..2: a mean of 4.5 gives
    // 1.5, a mean of 9 gives 2 and one of -12 gives -2.
    s.temperatureOffset = std::clamp((s.dailyMeanTemperature - kelvinOffset) / 3.0, -2.0, 2.0);
    // The grid holds a fraction and the state a percentage: 0.8 becomes 80. The write-back at the
    // end divides by 100 again.
    s.relativeHumidity = airHumidity[r][c] * 100.0;
    s.shortwave = globalRadiation[r][c];
    s.windSpeed = windSpeed[r][c];
    s.cloudiness = cloudiness[r][c];
    s.stepSeconds = timeStep * 60.0;
    s.lai = lai;
    // Albedo, load and age come from the previous step. The write-back replaces them in the same
    // grids, so computing a cell twice in a step would advance its snow twice.
    s.snowAlbedo = at(canopyAlbedo);
    s.previousSnowLoad = at(canopyLoad);
    s.snowAge = at(canopyAge);
    // With 5 mm input and f = 0.4, 2 mm are snow and 3 mm are rain. Both come from the same f, so
    // together they make up the input.
    const double f = canopySnowFraction(air, snowThresholdTemperature, snowTransitionZone);
    s.snowfall = input * f;
    s.rain = (1.0 - f) * input;
    // Copied beforehand, because computeSnowInterception leaves the values after the step in the
    // state's albedo, rain and snowfall, while the energy balance and the tracers need those from
    // before.
    const double albedoBefore = s.snowAlbedo;
    const double rainIn = s.rain, snowfallIn = s.snowfall;
    s.computeSnowInterception();
    // The braces fill CanopySnowWater by position, so the values must follow the order of its
    // fields. By now the state's rain and snowfall are what leaves the crowns, and snowLoad is
    // what they still hold.
    if (!canopySnowTracers.empty())
        moveCanopySnowTracers(r, c,
                              interception::CanopySnowWater{s.previousSnowLoad, rainIn, snowfallIn, s.rain, s.snowfall,
                                                            s.meltLiquid, s.meltUnloaded, s.snowLoad});

    if (hasCanopyEnergyBalance) {
        s.canopySnowAlbedo = albedoBefore;
        s.groundAlbedo = groundAlbedo[r][c];
        s.surfaceTemperature = surfaceTemperature[r][c];
        s.shortwaveAbove = globalRadiation[r][c];
        const double old = at(energyCanopyTemperatureOld);
        // 0 marks a cell without an earlier canopy temperature, which is what a newly made grid
        // holds. The previous value is then taken as half a degree above the air.
        s.previousCanopyTemperature = old != 0.0 ? old : s.airTemperature + 0.5;
        // With no snow on the ground the balance is not solved: it is set to 0 and the canopy
        // takes the air temperature. The old temperature is set too, so the next step does not
        // start from an outdated one.
        if (snowStorageTotal[r][c] <= 0.0) {
            at(energyBalance) = 0.0;
            at(energyCanopyTemperature) = at(energyCanopyTemperatureOld) = s.airTemperature;
        } else {
            s.solveCanopyTemperature();
            at(energyBalance) = s.energyResidual;
            // The old temperature is the grid that the next step reads and that is kept between
            // runs, so it has to follow each solution.
            at(energyCanopyTemperature) = at(energyCanopyTemperatureOld) = s.canopyTemperature;
        }
        at(energyCanopyDifference) = s.canopyAirDifference;
    }
    // The grids are written only after the energy balance, from the final state. Temperature and
    // humidity go back to the units of the input grids, degrees Celsius and a fraction.
    at(canopyUnloadLiquid) = s.rain;
    at(canopyUnloadSolid) = s.snowfall;
    at(canopyTemperature) = s.airTemperature - kelvinOffset;
    at(canopyHumidity) = s.relativeHumidity / 100.0;
    at(canopyRadiation) = s.shortwave;
    at(canopyWind) = s.windSpeed;
    at(canopyLongwave) = s.longwave;
    at(canopyAlbedo) = s.snowAlbedo;
    at(canopyLoad) = s.snowLoad;
    at(canopyAge) = s.snowAge;
    at(canopySublimation) = s.sublimation;
    // The same amount as the liquid output grid: rain that passed the crowns and liquid melt. Snow
    // that passed or was unloaded is not in it and goes to the snow model through its own grid.
    return s.rain;
}

// The tables see the cells where the canopy model runs, with weight 1 - g.
void interzeptionsmodellklasse::addCanopyStatistics(bool parallel) {
    for (CanopyOutput& o : canopy) {
        if (!o.table || !o.table->isOn()) continue;
        o.table->addRows(firstRow, lastRow, parallel, [&](int r, auto&& add) {
            const ColumnRange range = columnsOf(r);
            for (int c = range.first; c <= range.last; ++c) {
                if (!isComputedCell(r, c)) continue;
                const double g = glacierShare(r, c);
                // A cell with a glacierised share of 0.25 counts with weight 0.75. Fully
                // glacierised cells, which carry only open-air values, are left out rather than
                // added with weight 0.
                if (g < 1.0) add(c, zoneOf(r, c), o.grid[r][c], 1.0 - g);
            }
        });
    }
}

// Closes the step after all cells are computed and their statistics added: writes the grids and
// the held tracer loads, finishes the tables and remembers the time.
void interzeptionsmodellklasse::finishCanopyStep(int minute, int hour, int day, int month, int year) {
    // The sub-canopy long-wave radiation is never written to a file.
    for (CanopyGrid g : {canopyTemperature, canopyHumidity, canopyRadiation, canopyWind, canopyAge, canopyAlbedo,
                         canopyLoad, canopySublimation, canopyUnloadSolid, canopyUnloadLiquid, energyBalance,
                         energyCanopyTemperature, energyCanopyTemperatureOld, energyCanopyDifference})
        if (canopy[static_cast<std::size_t>(g)].index > 0)
            writeGridByCode(canopy[static_cast<std::size_t>(g)].index, true, false);
    // Starts at 1, the first entry in use; without tracers the list is empty and nothing is
    // written.
    for (std::size_t i = 1; i < canopySnowTracers.size(); ++i)
        writeGridByCode(canopySnowTracers[i].heldIndex, true, false);
    for (CanopyGrid g : {canopyLoad, canopyAge, canopyAlbedo, canopySublimation, canopyUnloadSolid, canopyUnloadLiquid,
                         canopyTemperature, canopyHumidity, canopyRadiation, canopyWind, energyBalance,
                         energyCanopyTemperature, energyCanopyTemperatureOld, energyCanopyDifference})
        if (CanopyOutput& o = canopy[static_cast<std::size_t>(g)]; o.table)
            o.table->finishStep(year, month, day, hour, minute);
    lastMinute = minute;
    // The next startCanopyStep compares hour, day, month and year with these to see whether a new
    // clock hour has begun. Setting them any earlier in the step would hide the change.
    lastHour = hour;
    lastDay = day;
    lastMonth = month;
    lastYear = year;
}
