#pragma once
// data_assimilation: overwrites registry grids and reservoir states from
// observed lists at the start of a step ("[data_assimilation]").  In this
// build the module is always off: it refuses a section that switches it on
// (17) and answers every operation at once.

#include "framework/runoff_arrays.h"
#include "framework/teilmodellklasse.h"

class data_assimilation : public teilmodellklasse {
public:
    // Module name "data_assimilation"; a missing section leaves it off.
    // reservoirs is the application's list (kept by reference);
    // lakeCellsPerRank may be null.
    data_assimilation(const SubModelSettings& settings, int startMinute, int startHour, int startDay,
                      int startMonth, int startYear, ReservoirList& reservoirs,
                      const std::vector<int>* lakeCellsPerRank, int subStepCount);

    virtual void assimilate(int minute, int hour, int day, int month, int year);
    virtual void flushStatistics();
    virtual void releaseTracers();
    void releaseModule() override;

protected:
    ReservoirList& reservoirs;
};
