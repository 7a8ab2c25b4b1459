#pragma once
// schneemodellklasse: snow accumulation and melt, layered snow, lateral
// redistribution, permafrost and glaciers ("[snow_model]").  In this build
// the module is always off: it refuses a section that switches it on (17)
// and answers every operation at once.

#include <string>
#include <string_view>

#include "config/soil_table.h"
#include "framework/runoff_arrays.h"
#include "framework/teilmodellklasse.h"

class schneemodellklasse : public teilmodellklasse {
public:
    // Module name "snow_model"; the section is required.
    explicit schneemodellklasse(const SubModelSettings& settings);

    virtual void computeStep(int minute, int hour, int day, int month, int year);
    virtual void finishStep(int minute, int hour, int day, int month, int year);
    // Wiring during initialisation.
    virtual void setRadiationCorrectionGrid(double** grid);
    virtual double** getSolidSnowStorageGrid() const;
    virtual int getMethod() const;
    virtual void linkInputGrids(bool interceptionFirst);
    virtual void initLakes(std::string_view section);
    virtual void setHeatTransferActive(bool active);
    virtual void linkLayeredSnowStacks(bool layeredSnow, const SoilTypeEntry* snowTypes, double freshSnowOffset);
    virtual void setDumpOptions(bool dumpMode, bool closeAfterDump, bool repairAfterDump, int maxDumpFiles);
    virtual void setTotalRunoffArray(RunoffArray* totalRunoff);
    virtual void readStorageContent(const std::string& fileName, int readCode);
    virtual void flushStatistics();
    virtual void releaseTracers();
    void releaseModule() override;

    // Width of the rain-snow transition and the threshold temperature.
    double transzone = 0.0;
    double T0R = 0.0;
};
