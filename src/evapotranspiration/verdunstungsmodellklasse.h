#pragma once
// verdunstungsmodellklasse: potential and real evapotranspiration per
// vegetation layer ("[evapotranspiration]").  In this build the module is
// always off: it refuses a section that switches it on (17) and answers
// every operation at once.

#include <string_view>

#include "framework/teilmodellklasse.h"

class verdunstungsmodellklasse : public teilmodellklasse {
public:
    // Module name "evapotranspiration"; the section is required.
    explicit verdunstungsmodellklasse(const SubModelSettings& settings);

    virtual void computePotentialEvapotranspiration(int minute, int hour, int day, int month, int year);
    virtual void computeSnowEvaporation(int minute, int hour, int day, int month, int year);
    virtual void beginRealEvapotranspiration(int minute, int hour, int day, int month, int year);
    virtual void computeSubStep(int minute, int hour, int day, int month, int year);
    virtual void finishRealEvapotranspiration(int minute, int hour, int day, int month, int year);
    // Wiring during initialisation.
    virtual void setRadiationCorrectionGrid(double** grid);
    virtual void setSolidSnowStorageGrid(double** grid);
    virtual void setSnowMethod(int method);
    virtual void initLakes(std::string_view section);
    virtual void flushStatistics();
    void releaseModule() override;
};
