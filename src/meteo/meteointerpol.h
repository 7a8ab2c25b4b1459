#pragma once
// meteointerpol: the interpolator of one meteorological variable.  It reads
// the section named after its variable, steps through its input record by
// record, interpolates each record onto the model grid and registers the
// result under the variable's name.
//
// In this build no interpolation method is available: the interpolator makes
// no grid, its input is at its end from the start and its record date is
// -9999 in every field, so a run without interpolation makes exactly one
// step.  Its construction logs a WARNING naming the variable.

#include <string>

#include "config/region_weights.h"
#include "framework/modelobject.h"
#include "framework/teilmodellklasse.h"

// What the application hands every interpolator.
struct InterpolatorSettings {
    // Geometry, tables, dates of the end of the run, directories.
    SubModelSettings common;
    std::string variableName;
    // Registry entry where the interpolator registers its result grid.
    int registryIndex = 0;
    // "timestep" of "[output_interval]", minutes.
    int timestep = 0;
    int startMinute = 0, startHour = 0, startDay = 0, startMonth = 0, startYear = 0;
    const RegionTable* regions = nullptr;
};

class meteointerpol : public modelobject {
public:
    explicit meteointerpol(const InterpolatorSettings& settings);

    void releaseModule() override;
    virtual void setNoStationWarning(int warn);
    virtual void setDataTimeShift(double hours);
    // Date of the current input record (minute, hour, day, month, year).
    virtual void getRecordDate(int& minute, int& hour, int& day, int& month, int& year) const;
    virtual void interpolate(int minute, int hour, int day, int month, int year);
    virtual void readNextRecord();
    virtual bool isEndOfData() const;
    virtual void setEndToCurrentRecord();
    virtual void flushStatistics();
    virtual void rewindInput();
    virtual void computeElevationRegression(int mode);
    virtual void writeResultGrid();
    // Interpolation method 1..12; 0 without one.
    virtual int getMethod() const { return method; }

protected:
    int method = 0;
    int noStationWarning = 1;
};
