#pragma once
// The builder of the modules of one run.  ModellApplication::init asks it for
// every module in the fixed order of construction; the run then owns what it
// returns.  The default builds the model's own classes; a derived factory may
// hand out derived objects (for example to watch a run's calls).

#include <memory>
#include <string>
#include <vector>

#include "application/data_assimilation.h"
#include "application/temperature_prespinup.h"
#include "config/defaultini.h"
#include "config/spin_up.h"
#include "config/tracer_table.h"
#include "evapotranspiration/interzeptionsmodellklasse.h"
#include "evapotranspiration/verdunstungsmodellklasse.h"
#include "framework/special_output.h"
#include "meteo/expokorrklasse.h"
#include "meteo/meteointerpol.h"
#include "meteo/precicorrclass.h"
#include "meteo/regional_superposition.h"
#include "routing/abflussmodellklasse.h"
#include "snow/schneemodellklasse.h"
#include "soil/groundwater/gwflowclass.h"
#include "soil/irrigation/irrigationclass.h"
#include "soil/unsatzone/unsatzonmodellklasse.h"
#include "surface/siltingupclass.h"
#include "surface/surfaceroutingclass.h"

// The settings of "[SpinUp]".
struct SpinUpSettings {
    int spinUpSwitch = 0;
    int doTemperaturePreSpinUp = 0;
    int repeatCnt = 0;
};

class ModuleFactory {
public:
    virtual ~ModuleFactory() = default;

    // "[SpinUp]" of the configuration and the hydrologic response units made
    // from it; hruList receives the units (position 0 a placeholder).
    virtual SpinUpSettings readSpinUp(defaultini& defaults, std::vector<HRUDefinition>& hruList);

    virtual std::unique_ptr<meteointerpol> makeInterpolator(const InterpolatorSettings& settings);
    virtual std::unique_ptr<RegionalSuperposition> makeRegionalSuperposition(const SubModelSettings& settings,
                                                                             const RegionTable* regions);
    virtual std::unique_ptr<precicorrclass> makePrecipitationCorrection(
        const SubModelSettings& settings, std::vector<std::unique_ptr<meteointerpol>>* interpolators,
        const std::vector<std::string>& variableNames, int regionCount);
    virtual std::unique_ptr<expokorrklasse> makeRadiationCorrection(const SubModelSettings& settings);
    virtual std::unique_ptr<verdunstungsmodellklasse> makeEvapotranspiration(const SubModelSettings& settings);
    virtual std::unique_ptr<schneemodellklasse> makeSnowModel(const SubModelSettings& settings);
    virtual std::unique_ptr<interzeptionsmodellklasse> makeInterceptionModel(const SubModelSettings& settings);
    virtual std::unique_ptr<siltingupclass> makeSiltingUpModel(const SubModelSettings& settings);
    virtual std::unique_ptr<unsatzonmodellklasse> makeUnsaturatedZone(const SubModelSettings& settings,
                                                                      const IrrigationTable* irrigationTable,
                                                                      const ProcessRegions* riverLinks,
                                                                      int subStepCount);
    virtual std::unique_ptr<surfaceroutingclass> makeSurfaceRouting(const SubModelSettings& settings,
                                                                     int subStepCount);
    virtual std::unique_ptr<irrigationclass> makeIrrigation(const SubModelSettings& settings,
                                                            const IrrigationTable* irrigationTable);
    virtual std::unique_ptr<gwflowclass> makeGroundwater(const SubModelSettings& settings,
                                                         const IrrigationTable* irrigationTable, int subStepCount);
    // storageReadCode: the soil model's read code for stored states (0 when
    // the soil model is off, as in routing-only mode).
    virtual std::unique_ptr<abflussmodellklasse> makeRouting(const SubModelSettings& settings, const ModelDate& start,
                                                             int tracerCount, const TracerDescription* tracers,
                                                             int storageReadCode);
    virtual std::unique_ptr<SpecialOutputClass> makeSpecialOutput(const SubModelSettings& settings,
                                                                  int subStepCount);
    virtual std::unique_ptr<data_assimilation> makeDataAssimilation(const SubModelSettings& settings,
                                                                    const ModelDate& start,
                                                                    ReservoirList& reservoirs,
                                                                    const std::vector<int>* lakeCellsPerRank,
                                                                    int subStepCount);
    // The hand-over of the temperature pre-spin-up to the unsaturated zone.
    virtual std::unique_ptr<PreSpinUpSoilTemperatures> makePreSpinUpSoilTemperatures(
        Logger& logger, unsatzonmodellklasse& unsaturatedZone, GridRegistry& registry,
        const SubModelSettings& settings);
};
