#pragma once
// siltingupclass: silting-up of the soil surface driven by user expressions
// ("[SiltingUpModel]").  In this build the module is always off: it refuses
// a section that switches it on (17) and answers every operation at once.

#include "framework/teilmodellklasse.h"

class siltingupclass : public teilmodellklasse {
public:
    // Module name "SiltingUpModel"; a missing section leaves it off.
    explicit siltingupclass(const SubModelSettings& settings);

    virtual void linkInputGrids(bool interceptionFirst);
    virtual void computeStep(int minute, int hour, int day, int month, int year);
    virtual void flushStatistics();
    virtual void releaseTracers();
    void releaseModule() override;
};
