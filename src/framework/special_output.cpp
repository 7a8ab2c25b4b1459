#include "framework/special_output.h"

#include "framework/switched_off_module.h"

SpecialOutputClass::SpecialOutputClass(const SubModelSettings& settings, int subStepCount)
    : teilmodellklasse(settings, SubModelSection{"special_output", subStepCount, false}) {
    if (active != 0) refuseSwitchedOnModule(logger, name, "[special_output]");
}

void SpecialOutputClass::writeStep(int, int, int, int, int, bool, int) {}

void SpecialOutputClass::flushFiles() {}

void SpecialOutputClass::releaseModule() { modelobject::releaseModule(); }
