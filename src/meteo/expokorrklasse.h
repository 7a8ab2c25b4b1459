#pragma once
// expokorrklasse: correction of radiation and temperature by exposition and
// shading ("[radiation_correction]").  In this build the module is always
// off: it refuses a section that switches it on (17) and answers every
// operation at once.

#include "framework/teilmodellklasse.h"

class expokorrklasse : public teilmodellklasse {
public:
    // Module name "radiation_correction"; the section is required.
    explicit expokorrklasse(const SubModelSettings& settings);

    virtual void computeStep(int minute, int hour, int day, int month, int year);
    // The grid "radiation_correction"; none while the module is off.
    virtual double** getRadiationCorrectionGrid() const;
    void releaseModule() override;
};
