#pragma once
// expokorrklasse: correction of radiation and temperature by exposition and
// shading ("[radiation_correction]").
//
// The module follows the sun through each computing step in sub-steps,
// shades the terrain (methods 1 and 2), sums the clear-sky radiation on every
// inclined cell surface and on a horizontal surface and publishes their ratio
// as "radiation_correction", the shading of the last sub-step as "Shadow",
// the inclined sum as "Ieff_max" and, for methods 2 and 4, the temperature
// corrected with the same factor as "corr_temperature".  For steps over 720
// minutes it keeps a copy of the temperature as "temperature_night", also
// while it is switched off.  Files: expokorrklasse.cpp (construction and
// release), expokorrklasse_step.cpp (the step and its cell loops),
// exposition_physics.h (the equations).

#include <string>
#include <vector>

#include "config/process_regions.h"
#include "framework/teilmodellklasse.h"

class expokorrklasse : public teilmodellklasse {
public:
    // Module name "radiation_correction"; the section is required.  Reads the
    // ten values of the section when the module is on (off in routing-only
    // mode) and registers its grids.  Failures are thrown as int codes: 17 a
    // value missing or fewer than one splitting, 11 the control file cannot be
    // closed, 33 an input grid missing, 12 no free registry entry.
    explicit expokorrklasse(const SubModelSettings& settings);

    virtual void computeStep(int minute, int hour, int day, int month, int year);
    // The grid "radiation_correction"; none while the module is off.
    virtual double** getRadiationCorrectionGrid() const;
    void releaseModule() override;

    int getCorrectionMethod() const { return correctionMethod; }

protected:
    // The sun of one sub-step as the cell loop reads it.
    struct SubStepSun {
        bool night = true;
        double azimuth = 0.0;  // radians from north
        double elevation = 0.0;  // radians
        double zenith = 0.0;   // radians
        double cz = 1.0;       // cos(zenith)
        double radiation = 0.0;  // clear-sky radiation of the sub-step, Wh/m2
    };

    void readSection();
    void registerGrids();
    // A grid of rows first..last, 0 in the domain and nodata outside,
    // registered in the first free entry; returns the entry.
    int registerOwnGrid(OwnedGrid& grid, int first, int last, const std::string& fileName,
                        const std::string& gridName, int writeCode);
    // The same entry with write code 0 whose grid is made only when a module
    // looks it up while the run is set up; until then grid stays empty.
    int registerOwnGridOnLookup(OwnedGrid& grid, int first, int last, const std::string& fileName,
                                const std::string& gridName);
    int freeEntryOrFail() const;
    void makeOwnGrid(OwnedGrid& grid, int first, int last);
    // A cell the module computes: domain, this process's region and, with
    // hydrologic response units, a master cell.
    bool isComputedCell(int r, int c) const;
    ColumnRange columnsOf(int r) const;
    bool correctsTemperature() const;
    void copyTemperatureNight();
    // "Shadow" to 0 in the domain cells of its rows (not the cells skipped
    // with hydrologic response units).
    void resetShadow();
    // Calls use with the shading of the sub-step: the grid "Shadow" when it
    // is made, else the module's own mask of one byte per cell.
    template <typename Use>
    void withShadow(Use&& use);
    void computeCorrection(int minute, int hour, int day, int month, int year);
    // Adds one sub-step's inclined radiation to every cell (parallel over rows).
    void accumulateInclinedRadiation(const SubStepSun& sun);
    // Turns the sums into the correction factor and corrects the temperature.
    void normaliseAndCorrectTemperature();
    // "corr_temperature" from the current temperature and the kept factor.
    void refreshCorrectedTemperature();

    // The section's values.
    int correctionMethod = 2;
    std::string temperatureGridFile;
    int temperatureWriteCode = 0;
    double temperatureScaling = 0.0;
    std::string radiationGridFile;
    int radiationWriteCode = 0;
    std::string shadowGridFile;
    int shadowWriteCode = 0;
    int recomputeInterval = 1;
    int splittingCount = 1;

    // Own grids and their registry entries.
    OwnedGrid radiationCorrection;
    // Made when written or asked for; otherwise the shading lives in the
    // mask (rows shadowFirstRow..shadowLastRow, columns 0..ncols).
    OwnedGrid shadow;
    std::vector<unsigned char> shadowMaskCells;
    std::vector<unsigned char*> shadowMaskRows;
    OwnedGrid inclinedRadiation;  // made only when looked up
    OwnedGrid correctedTemperature;
    OwnedGrid temperatureNightCopy;
    double** temperatureNight = nullptr;  // the copy, or the temperature itself
    int radiationIndex = 0;
    int shadowIndex = 0;
    int inclinedIndex = 0;
    int correctedTemperatureIndex = 0;
    int temperatureNightIndex = 0;
    int shadowFirstRow = 0;
    int shadowLastRow = -1;

    // Input grids of the registry (not owned).
    double** elevation = nullptr;
    double** slopeAspect = nullptr;
    double** slopeAngle = nullptr;
    double** sunshine = nullptr;
    double** temperature = nullptr;
    double** hruGrid = nullptr;
    double** masterHruGrid = nullptr;
    bool responseUnitMode = false;
    ProcessRegionReader regionReader;  // this process's cells

    // State between steps.
    int stepCounter = 0;
    double horizontalRadiationSum = 0.0;  // Wh/m2
    double clearSkyRadiation = 0.0;       // Wh/m2 of the current sub-step
    double subStepHours = 0.0;
    double subStepMiddle = 0.0;
    double stepEnd = 0.0;
};
