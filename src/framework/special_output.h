#pragma once
// SpecialOutputClass: the values of chosen grid cells written every time step
// to special output files ("[special_output]", special_output_entities.h).
// Built after every other module but data assimilation, so each grid it
// names is already registered.  Without its section, or switched off, it
// holds no files and every operation returns at once.

#include <memory>
#include <vector>

#include "framework/special_output_entities.h"
#include "framework/teilmodellklasse.h"

class SpecialOutputClass : public teilmodellklasse {
public:
    // Module name "special_output"; a missing section leaves it off.
    // runSubStepCount: the sub-steps per step of the run, over which flux
    // grids are summed.  Errors are thrown as int codes (1006, 1007, 1008,
    // 18, 104 for anything else while reading the section; see
    // special_output_entities.h).
    SpecialOutputClass(const SubModelSettings& settings, int runSubStepCount);

    // accumulate true: sub-step subStep (1..n) of the step; false with 0:
    // the end of the step, which finishes the row of every file.
    virtual void writeStep(int minute, int hour, int day, int month, int year, bool accumulate, int subStep);
    // Appends the buffered rows of every file (65, 18).
    virtual void flushFiles();
    // Appends what is buffered and frees every file, then the base.
    void releaseModule() override;

    int getFileCount() const { return numfiles; }
    const std::vector<std::unique_ptr<SpecialOutputFile>>& getFiles() const { return files; }

private:
    std::vector<std::unique_ptr<SpecialOutputFile>> files;
    int numfiles = 0;
    int runSubStepCount = 1;
    // Shared by the files and entities; lives as long as the module.
    SpecialOutputSetting setting;
};
