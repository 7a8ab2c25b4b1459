#pragma once
// interzeptionsmodellklasse: interception storage and throughfall, with the
// snow held in the canopy for methods 11 and higher ("[interception_model]").
// In this build the module is always off: it refuses a section that switches
// it on (17) and answers every operation at once; its method is 0.

#include "framework/teilmodellklasse.h"

class interzeptionsmodellklasse : public teilmodellklasse {
public:
    // Module name "interception_model"; a missing section leaves it off.
    explicit interzeptionsmodellklasse(const SubModelSettings& settings);

    virtual void computeStep(int minute, int hour, int day, int month, int year);
    // The interception method; 0 while the module is off.
    virtual int getMethod() const;
    virtual void flushStatistics();
    virtual void releaseTracers();
    void releaseModule() override;

    // Copied from the snow model when interception runs before snow.
    double snowTransitionZone = 0.0;
    double snowThresholdTemperature = 0.0;
};
