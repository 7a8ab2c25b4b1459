#pragma once
// Snow held in the forest canopy and the climate below the crowns, as plain
// functions and one record per cell and step.  The canopy catches snow up to
// a load that grows with the leaf area, sublimates it (a single ice sphere of
// 0.5 mm radius stands for the held snow), melts and unloads it, and gives
// the sub-canopy air temperature, humidity, shortwave, long-wave radiation
// and wind.  With the canopy energy balance the long-wave radiation below
// the crowns comes from a canopy temperature solved by bisection.
//
// Temperatures of the record are in K, water amounts in mm per step,
// radiation in W/m2.

#include <deque>

#include "framework/memory_handling.h"

// A moving window of air-temperature grids: the latest `depth` grids, oldest
// first.  The window owns them; pushing beyond the depth frees the oldest.
class GridStack {
public:
    // A depth below 1 is raised to 1: the window always holds the latest grid.
    explicit GridStack(int depth);
    // Takes the grid and appends it; returns true.
    bool push(OwnedGrid grid);
    // Mean over the held grids at the cell; 0 while the window is empty.
    double mean(int row, int column) const;
    int count() const { return static_cast<int>(grids.size()); }
    int getDepth() const { return depth; }

private:
    std::deque<OwnedGrid> grids;
    int depth;
};

// Vapour pressure in hPa at temperature (K) and relative humidity (%): over
// water at and above 273.15 K, over ice below.
double canopyVapourPressure(double temperature, double relativeHumidity);
// Incoming long-wave radiation from the sky (W/m2) at air temperature (K),
// relative humidity (%), precipitation (any non-zero value counts as a wet
// sky) and cloudiness (0..1).
double canopyIncomingLongwave(double temperature, double relativeHumidity, double precipitation, double cloudiness);
// Snow share of the water input at air temperature (degrees Celsius):
// all snow at or below threshold - halfWidth, all rain above threshold +
// halfWidth, linear between.
double canopySnowFraction(double temperature, double threshold, double halfWidth);

// One cell and step of the canopy snow model.
struct CanopySnowState {
    double airTemperature = 273.16;        // replaced by the sub-canopy temperature
    double airDensity = 1.257;             // kg/m3
    double airHeatCapacity = 1005.0;       // J/(kg K)
    double dailyMeanTemperature = 273.16;  // mean of the temperature window
    double temperatureOffset = 0.0;        // cooling of the sub-canopy air
    double relativeHumidity = 90.0;        // %, raised below the canopy
    double precipitation = 0.0;            // water input
    double snowfall = 0.0;                 // on return the snow reaching the ground
    double rain = 0.0;                     // on return the liquid water leaving the canopy
    double shortwave = 0.0;                // on return the sub-canopy value
    double windSpeed = 0.0;                // on return the sub-canopy value
    double longwave = 316.0;               // on return the sub-canopy long-wave radiation
    double cloudiness = 0.0;
    double stepSeconds = 3600.0;
    double minAlbedo = 0.1;
    double freshSnowAlbedoGain = 0.7;
    double albedoDecayWarm = 0.3;  // 1/day, at or above 273.16 K
    double albedoDecayCold = 0.1;  // 1/day, below 273.16 K
    double lai = 4.0;
    double vegetationHeight = 10.0;        // m
    double temperatureMeltFactor = 0.025;  // mm/(K h)
    double radiationMeltFactor = 0.005;    // mm/(W/m2 h)
    double snowAlbedo = 0.2;
    double snowLoad = 0.0;          // held after the step
    double previousSnowLoad = 0.0;  // held at the start of the step
    double meltLiquid = 0.0;
    double meltUnloaded = 0.0;
    double sublimation = 0.0;
    double snowAge = 0.0;  // days
    // Energy balance of the canopy.
    double canopySnowAlbedo = 0.1;
    double groundAlbedo = 0.75;
    double surfaceTemperature = 273.16;
    double canopyTemperature = 273.16;
    double previousCanopyTemperature = 273.15;
    double shortwaveAbove = 0.0;
    double airTemperatureAbove = 272.16;
    double humidityAbove = 0.0;
    double windAbove = 0.0;
    double energyResidual = -2000.0;
    double canopyAirDifference = 0.0;

    // One step of canopy snow: catch, sublimation, melt, unloading and the
    // sub-canopy climate.  snowfall and rain hold the split input on entry.
    void computeSnowInterception();
    // Canopy temperature by bisection on [240, 350] K; the sub-canopy air
    // temperature and residual 666 when the balance has no root there.  Sets
    // the final sub-canopy long-wave radiation.
    void solveCanopyTemperature();
    // Residual of the canopy energy balance (W/m2) at canopyTemperature;
    // stores the long-wave radiation from the sky in longwave.
    double canopyEnergyResidual();
};
