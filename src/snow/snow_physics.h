#pragma once
// The equations of the snow module as plain functions: the day's value of a
// monthly table, the seasonal sine of the melt and radiation factors, the
// rain-snow split, the melt formulas of the temperature-index methods, the
// refreezing of liquid water, the release of water the pack cannot hold,
// snow albedo, snow days and age, the permafrost counters, the elevation
// order of the cells and the slides with their deposition.
//
// Amounts of water in mm per cell area, air temperatures in degrees Celsius,
// pressures in hPa, times in days.

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "snow/snow_energy_balance.h"

namespace snow {

// Monthly tables hold 14 entries: index 0 December of the year before,
// 1..12 January..December, 13 January of the next year.
using MonthlyTable = std::array<double, 14>;

// A monthly row of the control file: up to twelve numbers from the start of
// the line (its first 2399 characters), taken until the first text that is
// no number.  Twelve numbers are January to December, with December repeated
// before and January after; one to eleven give the first number for every
// entry; without a number the table holds 0 everywhere.  Returns how many
// numbers were taken (0 to 12).
int readMonthlyRow(const std::string& line, MonthlyTable& table);

// Length of a month, February always 28 days.
int monthLength(int month);

// The day's value of a monthly table: up to the 15th between the middle of
// the month before (-15) and the month's own value (15); from the 16th on
// between the month's value (16) and the next month's (length + 16).
double monthlyValueOfDay(const MonthlyTable& table, int day, int month);

// Day index of the seasonal sine: the day in January, else
// day + (month - 1) * length of the current month.
int seasonalDayIndex(int day, int month);
// (min + max) / 2 + (max - min) / 2 * sin((dayIndex - 80) * 0.017214206).
double seasonalValue(double minimum, double maximum, int day, int month);

// 6.1078 exp(21.874 T / (T + 265.5)), hPa.
double saturationVapourPressureIce(double temperature);

// Solid part of the precipitation: 0 above T0R + transzone, 1 at or below
// T0R - transzone, linear in between.
double snowFraction(double temperature, double T0R, double transzone);

// Degree-day melt per call before the step weight: (T - T0) ddf / stepsPerDay.
double degreeDayMelt(double temperature, double T0, double ddf, double stepsPerDay);
// (windSlope u + windConst) (T - T0) / stepsPerDay.
double windMelt(double temperature, double T0, double windConst, double windSlope, double windSpeed,
                double stepsPerDay);
// Rain on snow (P above 2.4 mm per day): the combination of the
// vapour-pressure, the convective and the rain terms; otherwise the seasonal
// factor corrected by the radiation: (c + 1) / 2 RMF (T - T0) / stepsPerDay,
// c the radiation correction (1 without one).
struct CombinationInput {
    double temperature = 0.0;
    double T0 = 0.0;
    double precipitation = 0.0;
    double windConst = 0.0;
    double windSlope = 0.0;
    double windSpeed = 0.0;
    double vapourPressure = 0.0;
    double seasonalMeltFactor = 0.0;
    bool hasRadiationCorrection = false;
    double radiationCorrection = 0.0;
    double stepsPerDay = 1.0;
};
double combinationMelt(const CombinationInput& in);

// Refreezing of the liquid water below T0 (combination methods):
// fr = |RMF CRFR (T - T0) / stepsPerDay| w; all of L freezes when L < fr.
void refreeze(double& solid, double& liquid, double temperature, double T0, double seasonalMeltFactor,
              double CRFR, double stepsPerDay, double weight);

// The temperature-index methods of the snow model: 1-4 and 8-14.
bool isTemperatureIndexMethod(int method);
bool methodHasSlides(int method);
bool methodHasDepositionIndex(int method);

// The energy-balance methods of the snow model: 5, 6, 7 and 11.
bool isEnergyBalanceMethod(int method);

// The layered snow stacks of a cell: they take every change of the solid
// storage (weight times mass, mm; the air temperature of the call) and
// collect the melt water of the step.
class LayerSink {
public:
    virtual void change(double weight, double mass, double temperature) = 0;
    virtual void melted(double amount) = 0;

protected:
    ~LayerSink() = default;
};

// The energy balance of one cell over the calls of its step: the inputs of
// the cell (temperature, weight, snowfall and rainfall are set per call),
// the pack and surface temperatures, the sum of the losses the calls applied
// (the cell's snow evaporation), the balance of the last call and the number
// of residual evaluations.
struct EnergyCell {
    EnergyParameters parameters;
    EnergyInput input;
    EnergyState state;
    double evaporation = 0.0;
    double energyBalance = 0.0;
    int residuals = 0;
};

// Parameters of one kernel call shared by all cells of the step.
struct KernelParameters {
    int method = 1;
    double T0R = 0.0;
    double T0 = 0.0;
    double transzone = 0.0;
    double CRFR = 0.0;
    double ddf = 0.0;
    double windConst = 0.0;
    double windSlope = 0.0;
    double seasonalMeltFactor = 0.0;
    double stepsPerDay = 1.0;
};
// The cell's inputs of one call.
struct KernelInput {
    double temperature = 0.0;
    double weight = 1.0;
    double precipitation = 0.0;  // the step's precipitation before any deposition
    double depositionIndex = 0.0;
    double extraSolid = 0.0;
    bool rainOnly = false;  // a lake with ponded water
    double windSpeed = 0.0;
    double vapourPressure = 0.0;
    bool hasRadiationCorrection = false;
    double radiationCorrection = 0.0;
    EnergyCell* energy = nullptr;  // the energy-balance methods
    LayerSink* layers = nullptr;   // with layered snow
    // The glacier part of a cell: the split of the cell's ordinary call
    // stands (its snowfall and rainfall, mm), no deposition, no extra snow.
    bool keepSplit = false;
    double keptSnowfall = 0.0;
    double keptRainfall = 0.0;
};
struct KernelResult {
    double fraction = 0.0;        // solid fraction f
    double snowfall = 0.0;        // "snow_fraction": f P (1 + index) + extraSolid
    double rainfall = 0.0;        // "rain_fraction": (1 - f) P
    double depositionGain = 0.0;  // f P index, unweighted
    double meltPotential = 0.0;   // w * melt
};
// One call of the kernel on the storages S and L: split, accumulation with
// the weight, refreezing (methods 3 and 4) or the melt potential.
KernelResult cellSnowCall(const KernelParameters& p, const KernelInput& in, double& solid, double& liquid);

// Melt application: m = min(S, M) moves from S to L; water above CWH S
// leaves the pack as outflow, counted as melt outflow when m > 0.
struct MeltRelease {
    double outflow = 0.0;
    double meltOutflow = 0.0;
};
MeltRelease applyMelt(double& solid, double& liquid, double meltPotential, double CWH);

// One cell through one step: the kernel once, or for steps over 720 minutes
// twice (the night with its temperature and weight, then the day), the melt
// of both calls applied together, then snow days, snow age and the total.
// Both calls split the step's own precipitation; the deposition gain of the
// calls, weighted, raises the precipitation once.
struct CellStepInput {
    double precipitation = 0.0;  // the step's precipitation as it stands before the snow step
    double temperature = 0.0;    // the step's, with two calls the day's
    bool twoCalls = false;
    double nightTemperature = 0.0;
    double nightFraction = 0.0;
    double dayFraction = 1.0;
    double depositionIndex = 0.0;
    double extraSolid = 0.0;
    bool rainOnly = false;
    double windSpeed = 0.0;
    double vapourPressure = 0.0;
    bool hasRadiationCorrection = false;
    double radiationCorrection = 0.0;
    EnergyCell* energy = nullptr;
    LayerSink* layers = nullptr;
};
struct CellSnowState {
    double solid = 0.0;
    double liquid = 0.0;
    double age = 0.0;
};
struct CellStepResult {
    double snowfall = 0.0;       // "snow_fraction" of the last call
    double rainfall = 0.0;       // "rain_fraction" of the last call
    double precipitation = 0.0;  // the precipitation with the step's deposition gain
    double outflow = 0.0;        // "snowcover_outflow"
    double meltOutflow = 0.0;    // "melt_from_snowcover"
    double snowDays = 0.0;       // "days_snow"
    double total = 0.0;          // "snow_storage_total"
};
CellStepResult snowCellStep(const KernelParameters& p, double CWH, const CellStepInput& in, CellSnowState& state);

// ALBsnow_min + (ALBsnow_max - ALBsnow_min) exp(k age), k = -0.12 at or
// below 0 degrees, else -0.05.
double snowAlbedo(double minimum, double maximum, double snowAge, double temperature);

// Snow days of the step and the new snow age.
double snowDays(double total, double stepsPerDay);
double nextSnowAge(double age, double temperature, double T0R, double transzone, double precipitation,
                   double total, double stepsPerDay);

// Permafrost counters of a cell in days and the thaw depth.
struct PermafrostState {
    double snowCoverDays = 0.0;
    double snowFreeDays = 0.0;
    double thawDepth = 0.0;
};
void updatePermafrost(PermafrostState& state, double total, double maxSweSnowFree, double minSnowAgeRefreeze,
                      double thawCoefficient, double stepsPerDay);

// The grids below are the module's grids: rows 1..nrows from north to south,
// columns 1..ncols. A cell belongs to the domain when its zone grid value is
// not nodata.

// The domain cells from the highest to the lowest, as (row, col); of equal
// elevations the later one in row-major order comes first.
std::vector<std::pair<int, int>> elevationOrder(int nrows, int ncols, double** elevation, double** zone,
                                                double nodata);

// (1 - slope / maxSlope) maxFactor, at least 0; 0 at or above maxSlope.
double maxDeposition(double slope, double maxDepositionSlope, double maxDepositionFactor);

struct SlideGrids {
    int nrows = 0;
    int ncols = 0;
    double nodata = -9999.0;
    double** zone = nullptr;
    double** slope = nullptr;
    std::array<double**, 4> fraction{};  // north, west, east, south
    double** maxDeposition = nullptr;
    double** solid = nullptr;
    double** liquid = nullptr;
    double** inputMass = nullptr;   // out
    double** mobileMass = nullptr;  // out
    double** deposition = nullptr;  // out
    // With glaciers: the glacier share and the snow on the glacier part
    // (per glacier area); both parts release and receive snow.
    double** glacierShare = nullptr;
    double** solidOnGlacier = nullptr;
    double** liquidOnGlacier = nullptr;
    double** totalOnGlacier = nullptr;
    // Tracer loads (mm x concentration) of the snow of the part without
    // glacier, one grid per tracer, in and out: the snow released carries
    // its pack's load, the load of snow deposited or left mobile joins the
    // cell that receives it.
    std::vector<double**> tracerLoads;
    // The same for the snow of the glacier part (per glacier area), one grid
    // per tracer of tracerLoads, or none: snow arriving on a cell brings its
    // load per unit of area to both parts, as its water.
    std::vector<double**> glacierTracerLoads;
};
// Releases snow on steep cells, moves it downhill in the given order within
// its zone and deposits it into the storages.  On a cell with glacier share
// g the part without glacier releases (1 - g) and the glacier part g of
// their snow's slide fraction; deposition reaches both parts alike.
void slideAndDeposit(const SlideGrids& grids, const std::vector<std::pair<int, int>>& order, double minSlideSlope,
                     double slideMassFrac);

}  // namespace snow
