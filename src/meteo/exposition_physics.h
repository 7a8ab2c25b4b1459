#pragma once
// The equations of the radiation and temperature correction by exposition
// and shading as plain functions: the daylight share of one sub-step, the
// clear-sky radiation, the contribution of one sub-step to one inclined cell,
// the temperature correction and the terrain shading walk.
//
// Angles in radians unless a name says degrees; times in hours of local
// standard time; radiation in Wh/m2.

namespace exposition {

// The model's value of pi, shared with the solar geometry.
inline constexpr double modelPi = 3.141592653;
// Below this elevation of the sun (radians) a sub-step gets no radiation.
inline constexpr double lowestSunElevation = 0.017;
// The solar constant in W/m2 and the clear-sky transmissivity.
inline constexpr double solarConstant = 1367.0;
inline constexpr double clearSkyTransmissivity = 0.86;
// An inclined cell gets at most this many times the horizontal radiation.
inline constexpr double inclinedRadiationCap = 5.0;
// A cell whose sunshine duration lies below this counts as overcast.
inline constexpr double overcastSunshine = 0.1;
// Correction factors above this use the logarithm; ln(5) for the others.
inline constexpr double lowestLogarithmicFactor = 0.2;
inline constexpr double lowFactorTemperatureTerm = 1.6094;

// The daylight share of the sub-step from a to b (length s).
struct SubStepDaylight {
    double darkBeforeSunrise = 0.0;  // hours
    double darkAfterSunset = 0.0;    // hours
    double nightFraction = 0.0;
    double dayFraction = 0.0;
    bool isNight = false;
};
// sunrise and sunset are taken modulo 24 (after adding 24).
SubStepDaylight subStepDaylight(double a, double b, double s, double sunrise, double sunset);

// Clear-sky radiation of one sub-step of s hours on a horizontal-normal
// surface: 1367 * 0.86^(0.9 / cz) * dayFraction * s when the sun stands
// higher than 0.017 radians, else 0.
double clearSkyRadiation(double elevation, double cz, double dayFraction, double s);

// What one sub-step adds to the inclined radiation of one cell: with
// c = sin(slope) sin(zenith) cos(azimuth - aspect) + cos(slope) cos(zenith)
// (0 at night or in the shadow; at or below 0 it stays 0; overcast cells,
// sunshine below 0.1, take c = cz), I * 5 cz when c exceeds 5 cz, else I c.
// sunshine counts only with hasSunshine (a sunshine grid exists).
double inclinedContribution(bool night, bool shaded, double aspectDeg, double slopeDeg, double azimuth,
                            double zenith, double cz, double radiation, double sunshine, bool hasSunshine);

// The corrected temperature for the correction factor k: above 0.2
// T + ln(k) scale f, else T - 1.6094 scale f; with no horizontal radiation
// in the step (sunlit is false) the low branch leaves T unchanged.
double correctedTemperature(double temperature, double k, double scale, double f, bool sunlit);

// Terrain shading for a sun at azimuth (from north, clockwise) and
// elevation: rays start at the grid edges nearest the sun and walk away from
// it as integer lines, the ray height falling by the cell distance times
// tan(elevation); a domain cell below the ray height is in shadow (1), any
// other domain cell reached is lit (0) and lifts the ray to its elevation.
// Grids are indexed [1..nrows][1..ncols]; a cell belongs to the domain when
// its value in domain differs from nodata.  Where rays cross, the ray walked
// last decides the cell; large grids walk their rays in parallel, each cell
// written only by the ray that decides it.
void shadeTerrain(const double* const* elevation, double** shadow, const double* const* domain, double nodata,
                  int nrows, int ncols, double cellsize, double azimuth, double sunElevation);
// The same into a mask of one byte per cell (1 shadow, 0 lit).
void shadeTerrain(const double* const* elevation, unsigned char** shadow, const double* const* domain, double nodata,
                  int nrows, int ncols, double cellsize, double azimuth, double sunElevation);

// The rays of the shading walk for one sun position, numbered 0..count()-1
// in the order of the walk: first those from the edge column nearest the
// sun, from the far row on, then those from the near row.
class ShadingRays {
public:
    ShadingRays(const double* const* elevation, const double* const* domain, double nodata, int nrows, int ncols,
                double cellsize, double azimuth, double sunElevation);
    int count() const { return count_; }
    // Walks ray i and writes every domain cell it reaches (the serial walk).
    // Shadow is double** or unsigned char** (the same 1 and 0).
    template <typename Shadow>
    void walkWritingAll(int i, Shadow shadow) const;
    // Walks ray i and writes only the cells no later ray reaches: every
    // reached cell is written by exactly one ray, whatever the order of the
    // rays, and gets what the serial walk gives it.
    template <typename Shadow>
    void walkWritingDecided(int i, Shadow shadow) const;

private:
    template <typename Found>
    void walk(int i, Found&& found) const;

    const double* const* elevation_;
    const double* const* domain_;
    double nodata_;
    int nrows_;
    int ncols_;
    int dx_ = 0;
    int dy_ = 0;
    bool alongRows_ = false;
    double drop_ = 0.0;
    int span_ = 0;
    int increment_ = 0;
    int nearRow_ = 0;
    int farRow_ = 0;
    int edgeColumn_ = 0;
    int edgeRays_ = 0;
    int count_ = 0;
};

}  // namespace exposition
