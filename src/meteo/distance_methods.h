#pragma once
// Station kernels that work by distance alone: inverse distance weighting
// (isotropic and anisotropic), the nearest station (Thiessen polygons) and the
// nearest station moved to the cell's elevation with a lapse rate, and the
// rotation into the frame of the anisotropy ellipse.
//
// A station value is usable when it is not below -N (N the interpolator's
// nodata bound); every kernel returns -N - 1 when it finds no usable station.
// The kernels only read their inputs and write the caller's work array, so
// the threads of a cell loop may call them at the same time.

#include <utility>

class Logger;

// The stations of one station file at the current record; arrays 1..count.
struct StationPoints {
    int count = 0;
    const double* values = nullptr;
    const double* x = nullptr;
    const double* y = nullptr;
    const double* elevation = nullptr;
    double nodataBound = 0.0;
    double noValue() const { return -nodataBound - 1.0; }
};

// floor(weight * 1000): 2000 selects the inverse squared distance, 1000 the
// inverse distance, any other value the general power.
int idwModeFor(double idwWeight);

struct IdwParameters {
    int mode = 2000;
    double weight = 2.0;
    // The largest distance taken into account; squared when mode is 2000.
    double maxDistance = 0.0;
};

// Rotation about the grid origin (xOrigin, yOrigin) by -slope (radians): the
// frame of the anisotropy ellipse.
struct AnisotropyFrame {
    double xOrigin = 0.0;
    double yOrigin = 0.0;
    double slope = 0.0;
};
std::pair<double, double> rotatePoint(const AnisotropyFrame& frame, double x, double y);

// Refuses a slope outside +-90 degrees (radians given) or a ratio b/a
// outside (0, 1] with their FATAL entries and int 54.
void checkAnisotropy(Logger& log, double slope, double ratio);

// Weighted mean of the usable stations within the maximum distance.  A
// station exactly on the point weighs as a station at distance 1.
// work[1..count] receives the weights.
double idwValue(const StationPoints& stations, const IdwParameters& p, double x, double y, double* work);
// The same in the rotated frame (stations' x and y rotated, point rotated),
// with the x difference scaled by the ratio b/a.
double idwValueAnisotropic(const StationPoints& rotatedStations, const IdwParameters& p, double ratio, double x,
                           double y, double* work);
// Value of the nearest usable station (the later of equally distant ones);
// no maximum distance.  work[1..count] receives the squared distances.
double nearestStationValue(const StationPoints& stations, double x, double y, double* work);
// Value of the nearest usable station (the first of equally distant ones)
// moved from the station's elevation to z by lapseRate, or with an
// inversion at inversionHeight (above -9998) by upperLapseRate above it.
// With pType a station value of exactly 0 stays 0.
double nearestStationWithLapseRate(const StationPoints& stations, double x, double y, double z, double lapseRate,
                                   double inversionHeight, double upperLapseRate, bool pType);
