#pragma once
// SpecialOutputClass: values of chosen grid points written per step into
// special output files ("[special_output]").  In this build the module is
// always off: it reads its on/off flag, refuses a section that switches it
// on (17) and answers every operation at once.

#include "framework/teilmodellklasse.h"

class SpecialOutputClass : public teilmodellklasse {
public:
    // Module name "special_output"; a missing section leaves it off.
    SpecialOutputClass(const SubModelSettings& settings, int subStepCount);

    // accumulate true: adds the values of sub-step subStep to the row's sums;
    // false with 0: finishes the row of the step.
    virtual void writeStep(int minute, int hour, int day, int month, int year, bool accumulate, int subStep);
    // Writes the buffered rows of every special output file.
    virtual void flushFiles();
    void releaseModule() override;
};
