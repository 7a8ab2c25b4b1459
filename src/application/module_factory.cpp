/*
 * Turns settings and tables into the modules of a run: each make function forwards its arguments
 * to one constructor and returns the new object as a unique_ptr. The factory keeps no state and
 * checks no argument, so a null table pointer or an odd count reaches the constructor as it is.
 * What ties the calls together is their input: the precipitation correction takes the list of
 * interpolators, and the soil temperature hand-over takes a finished unsaturated zone model.
 */
#include "application/module_factory.h"

// The result comes back in two ways: the three settings by value, the units through the caller's
// hruList. A setting the reader does not assign stays at the 0 given by SpinUpSettings.
SpinUpSettings ModuleFactory::readSpinUp(defaultini& defaults, std::vector<HRUDefinition>& hruList) {
    SpinUpSettings s;
    defaults.readSpinUpAndCreateHRUs(s.spinUpSwitch, s.doTemperaturePreSpinUp, s.repeatCnt, hruList);
    return s;
}

// Builds a single interpolator per call. The run keeps its interpolators from position 1 to
// variableCount, which is how the teardown walks them.
std::unique_ptr<meteointerpol> ModuleFactory::makeInterpolator(const InterpolatorSettings& s) {
    return std::make_unique<meteointerpol>(s);
}

std::unique_ptr<RegionalSuperposition> ModuleFactory::makeRegionalSuperposition(const SubModelSettings& s,
                                                                                const RegionTable* regions) {
    return std::make_unique<RegionalSuperposition>(s, regions);
}

// The list stays the property of the caller; only its address is passed on. The teardown empties
// the run's interpolators before it deletes this module, so the module's destructor must not reach
// for them.
std::unique_ptr<precicorrclass> ModuleFactory::makePrecipitationCorrection(
    const SubModelSettings& s, std::vector<std::unique_ptr<meteointerpol>>* interpolators,
    const std::vector<std::string>& variableNames, int regionCount) {
    return std::make_unique<precicorrclass>(s, interpolators, variableNames, regionCount);
}

std::unique_ptr<expokorrklasse> ModuleFactory::makeRadiationCorrection(const SubModelSettings& s) {
    return std::make_unique<expokorrklasse>(s);
}

std::unique_ptr<verdunstungsmodellklasse> ModuleFactory::makeEvapotranspiration(const SubModelSettings& s) {
    return std::make_unique<verdunstungsmodellklasse>(s);
}

std::unique_ptr<schneemodellklasse> ModuleFactory::makeSnowModel(const SubModelSettings& s) {
    return std::make_unique<schneemodellklasse>(s);
}

std::unique_ptr<interzeptionsmodellklasse> ModuleFactory::makeInterceptionModel(const SubModelSettings& s) {
    return std::make_unique<interzeptionsmodellklasse>(s);
}

std::unique_ptr<siltingupclass> ModuleFactory::makeSiltingUpModel(const SubModelSettings& s) {
    return std::make_unique<siltingupclass>(s);
}

// Both tables are passed as plain pointers without a transfer of ownership.
std::unique_ptr<unsatzonmodellklasse> ModuleFactory::makeUnsaturatedZone(const SubModelSettings& s,
                                                                         const IrrigationTable* irrigationTable,
                                                                         const ProcessRegions* riverLinks,
                                                                         int subStepCount) {
    return std::make_unique<unsatzonmodellklasse>(s, irrigationTable, riverLinks, subStepCount);
}

std::unique_ptr<surfaceroutingclass> ModuleFactory::makeSurfaceRouting(const SubModelSettings& s, int subStepCount) {
    return std::make_unique<surfaceroutingclass>(s, subStepCount);
}

std::unique_ptr<irrigationclass> ModuleFactory::makeIrrigation(const SubModelSettings& s,
                                                               const IrrigationTable* irrigationTable) {
    return std::make_unique<irrigationclass>(s, irrigationTable);
}

std::unique_ptr<gwflowclass> ModuleFactory::makeGroundwater(const SubModelSettings& s,
                                                            const IrrigationTable* irrigationTable,
                                                            int subStepCount) {
    return std::make_unique<gwflowclass>(s, irrigationTable, subStepCount);
}

// The start date is split into single values, smallest unit first: 14 March 2001, 06:30 goes in as
// 30, 6, 14, 3, 2001. Keep this order when editing. The tracers pointer carries no length, so
// tracerCount has to match it.
std::unique_ptr<abflussmodellklasse> ModuleFactory::makeRouting(const SubModelSettings& s, const ModelDate& start,
                                                                int tracerCount, const TracerDescription* tracers,
                                                                int storageReadCode) {
    return std::make_unique<abflussmodellklasse>(s, start.minute, start.hour, start.day, start.month, start.year,
                                                 tracerCount, tracers, storageReadCode);
}

std::unique_ptr<SpecialOutputClass> ModuleFactory::makeSpecialOutput(const SubModelSettings& s, int subStepCount) {
    return std::make_unique<SpecialOutputClass>(s, subStepCount);
}

// The date is split as in makeRouting. The reservoirs are forwarded by non-const reference, not
// copied on the way.
std::unique_ptr<data_assimilation> ModuleFactory::makeDataAssimilation(const SubModelSettings& s,
                                                                       const ModelDate& start,
                                                                       ReservoirList& reservoirs,
                                                                       const std::vector<int>* lakeCellsPerRank,
                                                                       int subStepCount) {
    return std::make_unique<data_assimilation>(s, start.minute, start.hour, start.day, start.month, start.year,
                                               reservoirs, lakeCellsPerRank, subStepCount);
}

// The heat transfer switch is read at this call, so the unsaturated zone must already have it
// settled. From the settings only the grid range, the size and the nodata value are handed over.
std::unique_ptr<PreSpinUpSoilTemperatures> ModuleFactory::makePreSpinUpSoilTemperatures(
    Logger& logger, unsatzonmodellklasse& unsaturatedZone, GridRegistry& registry, const SubModelSettings& s) {
    return std::make_unique<PreSpinUpSoilTemperatures>(&logger, unsaturatedZone.isHeatTransferActive(), &registry,
                                                       s.rowColumnRange, s.firstRow, s.lastRow, s.ncols, s.nodata);
}
