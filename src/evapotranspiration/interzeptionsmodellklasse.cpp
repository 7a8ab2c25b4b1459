#include "evapotranspiration/interzeptionsmodellklasse.h"

#include "framework/switched_off_module.h"

interzeptionsmodellklasse::interzeptionsmodellklasse(const SubModelSettings& settings)
    : teilmodellklasse(settings, SubModelSection{"interception_model", 1, false}) {
    if (active != 0) refuseSwitchedOnModule(logger, name, "[interception_model]");
}

void interzeptionsmodellklasse::computeStep(int, int, int, int, int) {}
int interzeptionsmodellklasse::getMethod() const { return 0; }
void interzeptionsmodellklasse::flushStatistics() {}
void interzeptionsmodellklasse::releaseTracers() { teilmodellklasse::releaseTracers(); }
void interzeptionsmodellklasse::releaseModule() { modelobject::releaseModule(); }
