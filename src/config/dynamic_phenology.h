#pragma once
// Dynamic phenology: land uses of the methods DynamicPhenology_1 to _4 start
// their season in every cell when enough warmth has accumulated after a
// dormancy; some also count the cold of the winter before (chilling) or move
// the leaf fall.  The configuration runs one day of these rules at the end of
// every day of the run (defaultini::updateDynamicPhenology) and then refreshes
// the land-use parameter grids from the day curves.
//
// The per-cell rules are the functions below: each reads the cell's day-mean
// temperature and changes only the cell's own grid values, so the cell loop
// runs over rows in parallel.

#include <vector>

#include "config/land_use_table.h"
#include "framework/modelobject.h"

// What the configuration keeps of the daily phenology between steps.
struct DynamicPhenologyState {
    // Registry grids "temperature" and "MeanThetaInRootZone" (null when that
    // one is not registered), looked up on the first step.
    double** temperature = nullptr;
    double** meanThetaInRootZone = nullptr;
    bool gridsLookedUp = false;
    // Completed days in the seven-day mean, at most 7.
    int dayCounter = 0;
    // Date of the last end of a day.
    int lastHour = 0, lastDay = 0, lastMonth = 0, lastYear = 0;
};

namespace phenology {

// Water stress from the mean water content of the root zone:
// (m - HReduDry) / (150 - HReduDry) from HReduDry on, else 0; 0 without m.
double waterStress(const double* meanTheta, double hReduDry);
// What an increment r adds to the forcing sum: (stressFactor x stress + 1) r
// when the stress factor is above 0, else r.
double forcingIncrement(double r, double stressFactor, double stress);
// Logistic forcing rate 28.4 / (1 + exp(-0.185 (T - Tb - 18.4))) above the
// base temperature Tb, 0 at or below it.
double logisticForcingRate(double temperature, double baseTemperature);
// Chilling units of a day: a triangle over T rising from offset1 to 1 at the
// base temperature and falling to 0 at offset2.
double chillingUnits(double temperature, double offset1, double baseTemperature, double offset2);
// Index of the cell's fix point for day x in its list q (levels 0..topLevel):
// from 1, advancing while the fix point is set and the next level holds one,
// and stopping at the first reached on or after x.
int findCellFixPoint(const double* q, int topLevel, double x, double nodata);

// One cell of one layer.
struct CellState {
    double temperature = 0.0;  // the day's mean temperature
    double stress = 0.0;       // water stress
    double* forcingSum = nullptr;
    double* phenoStart = nullptr;
    double* chillingSum = nullptr;
    double* fStar = nullptr;
    // The cell's fix-point list (levels 0..topLevel), null without lists.
    double* fixPoints = nullptr;
    int topLevel = 0;
    // "StartDayOfLeaveFall", null without that grid.
    double* leafFallStart = nullptr;
    // Level 0 of the seven-day mean's stack (cold days) and the mean itself.
    double* coldDays = nullptr;
    double movingMean = 0.0;
    double nodata = -9999.0;
};

// The day's rule of each method for one cell (d the day of the year).
void advanceDynamicPhenology1(const LandUseEntry& u, int d, CellState& c);
void advanceDynamicPhenology2(const LandUseEntry& u, int d, CellState& c);
void advanceDynamicPhenology3(const LandUseEntry& u, int d, CellState& c);
void advanceDynamicPhenology4(const LandUseEntry& u, int d, CellState& c);
// The rule of the land use's method (DynamicPhenology_1 while UseDP1Start is 1).
void advanceCell(const LandUseEntry& u, int d, CellState& c);
// On the first dormancy day of DynamicPhenology_2 and _4 the land use leaves
// the DynamicPhenology_1 rule for good.
void switchFromFirstSeasonRule(std::vector<LandUseEntry>& table, int d);

// The grids one day of phenology works on.
struct PhenologyGrids {
    int nrows = 0;
    int ncols = 0;
    const RowColumnRange* ranges = nullptr;
    double nodata = -9999.0;
    double** zone = nullptr;
    double** temperatureMean = nullptr;   // "TemperatureAVG"
    double** leafFallStart = nullptr;     // "StartDayOfLeaveFall" (may be null)
    double** movingMean = nullptr;        // "TemperatureMOVAVG7"
    double*** movingMeanStack = nullptr;
    double** meanTheta = nullptr;         // "MeanThetaInRootZone" (may be null)
    // Per layer 1..n: land-use table positions and the phenology grids.
    const std::vector<double**>* landUse = nullptr;
    const std::vector<double**>* forcingSum = nullptr;
    const std::vector<double**>* phenoStart = nullptr;
    const std::vector<double**>* chillingSum = nullptr;
    const std::vector<double**>* fStar = nullptr;
    // Per layer the fix-point stacks; null or empty without them.
    const std::vector<double***>* fixPoints = nullptr;
    int fixPointTopLevel = 0;
};

}  // namespace phenology

// One day of the phenology rules for every domain cell and layer 1..layerCount.
void computePhenologyUnits(int dayOfYear, int layerCount, std::vector<LandUseEntry>& table,
                           const phenology::PhenologyGrids& grids);
