#pragma once
// The elevation profile of the regression methods: three elevation zones,
// each a line in elevation, optionally shifted by a plane in x and y that
// takes the place of the lowest zone's intercept.  The profile either comes
// from a prepared regression file or is fitted to the station values of the
// step by computeElevationRegression.
//
// Values use the station convention: a value is missing when it is below -N
// (N the interpolator's nodata bound) and is then written as -N - 1.

#include "meteo/distance_methods.h"
#include "meteo/station_data.h"

// Settings of the fit: the lower and upper inversion heights, the tolerance
// of the crossing test, the overlap switch, the cluster range and the fixed
// gradient above the profile (not used when at or below -9998).
struct RegressionSettings {
    double lowerInversion = 0.0;
    double upperInversion = 0.0;
    double tolerance = 0.0;
    int overlap = 0;
    double clusterRange = 0.0;
    double lapseRate = -9999.0;
};

// Determinant of the 3x3 matrix whose rows hold their entries at 1..3.
double determinant3(const double r1[], const double r2[], const double r3[]);

// The profile at elevation z without the plane: C_k + S_k z of the zone.
double profileValue(const RegressionCoefficients& c, double z);

// The profile at (x, y, z): -N - 1 when C1 is missing; with a usable plane
// (a not missing, x and y not the grid nodata) the plane replaces C1 and the
// other zones keep their offset to C1.
double regressionValue(const RegressionCoefficients& c, double nodataBound, double gridNodata, double x, double y,
                       double z);

// Fits the profile and the plane of its residuals to the usable station
// values (above -N) of stations.
RegressionCoefficients computeElevationRegression(const StationPoints& stations, const RegressionSettings& s);
