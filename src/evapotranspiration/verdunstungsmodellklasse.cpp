#include "evapotranspiration/verdunstungsmodellklasse.h"

#include <exception>

#include "framework/switched_off_module.h"

verdunstungsmodellklasse::verdunstungsmodellklasse(const SubModelSettings& settings)
    : teilmodellklasse(settings, SubModelSection{"evapotranspiration", 1, true}) {
    try {
        // Routing-only runs compute no evapotranspiration.
        switchOffInRoutingOnlyMode();
        if (active == 0 || !gridRegistry) return;
        readSection();
        findOptionalInputs();
        linkRequiredGrids();
        // The per-step computation is not part of this build: a checked
        // section that switches the module on still cannot be honoured.
        refuseSwitchedOnModule(logger, name, "[evapotranspiration]");
    } catch (int) {
        throw;
    } catch (const std::exception&) {
        throw 103;
    }
}

int verdunstungsmodellklasse::solveQuadratic(double a, double b, double& x1, double& x2) const {
    return evapotranspiration::solveQuadratic(a, b, x1, x2);
}

double verdunstungsmodellklasse::saturationVapourPressure(double temperature) const {
    return evapotranspiration::saturationVapourPressure(temperature);
}

void verdunstungsmodellklasse::computePotentialEvapotranspiration(int, int, int, int, int) {}
void verdunstungsmodellklasse::computeSnowEvaporation(int, int, int, int, int) {}
void verdunstungsmodellklasse::beginRealEvapotranspiration(int, int, int, int, int) {}
void verdunstungsmodellklasse::computeSubStep(int, int, int, int, int) {}
void verdunstungsmodellklasse::finishRealEvapotranspiration(int, int, int, int, int) {}
void verdunstungsmodellklasse::setRadiationCorrectionGrid(double** grid) {
    if (active != 0) radiationCorrection = grid;
}
void verdunstungsmodellklasse::setSolidSnowStorageGrid(double** grid) {
    if (active != 0) solidSnowStorage = grid;
}
void verdunstungsmodellklasse::setSnowMethod(int value) { snowMethod = value; }
void verdunstungsmodellklasse::initLakes(std::string_view) {}
void verdunstungsmodellklasse::flushStatistics() {}
void verdunstungsmodellklasse::releaseModule() { modelobject::releaseModule(); }
