// Day curves of the land uses: the value of a vegetation parameter for one day
// and one cell.  Nothing here writes shared state or allocates; the logger is
// used only on the way to an error.

#include "config/day_curves.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "config/land_use_table.h"
#include "shell/log/logger.h"

namespace daycurve {

// Evaluates a land use's yearly parameter curves for one cell and day. A date is first turned into
// a day of the year, except for monthly curves, which take day and month directly. Other curves go
// through cellPath when the cell has its own fix point list, otherwise through standardPath, which
// corrects the table's fix points for elevation and start day, finds the interval and interpolates
// in it. The n-factor and the vegetation period reuse the same search-and-wrap pattern. Failures
// are thrown as int codes, and the checks made inside LandUseEntry log a FATAL entry first.
int computeJulianDay(int day, int month, int year) {
    // A month above 12 counts the first eleven months, one below 1 none.
    const std::int64_t result = calendar::dayOfYear(year, std::clamp(month, 1, 12), day);
    // The check runs on the 64-bit value, before the cast, so an extreme day cannot wrap into the
    // valid range.
    if (result > 366 || result < 0) throw 150;
    return static_cast<int>(result);
}

// Day 60 passes January (31) and February (28), leaving before = 59, and becomes 1 March. Day 366
// is reduced to 1 and becomes 1 January.
void dayOfYearToDate(int dayOfYear, int& day, int& month) {
    // A day of the year carries no year: it is read on a common year.
    if (dayOfYear > 365) dayOfYear %= 365;
    int m = 1;
    int before = 0;
    // The strict comparison keeps the last day of a month in that month: day 31 stays in January.
    // Stopping at month 12 leaves whatever remains to December.
    while (m < 12 && before + calendar::daysInCommonYearMonth(m) < dayOfYear) {
        before += calendar::daysInCommonYearMonth(m);
        ++m;
    }
    int rest = dayOfYear - before;
    // A rest of 0 arises from day 0 or from a multiple of 365 above 365, such as 730. Both end as
    // 1 January.
    if (rest == 0) rest = 1;
    if (rest < 0) throw 153;
    day = rest;
    month = m;
}

// The two weights add up to 1. On 20 April L is 30 and t is 20, so the result is 25/30 of curve[4]
// plus 5/30 of curve[5]. The array needs all 14 elements, because early January reads curve[0] and
// late December reads curve[13].
double monthlyValue(const double* curve, int day, int month, bool leapYear) {
    if (month < 1 || month > 12) throw 154;
    int k = month;
    int t = day;
    if (day < 15) {
        k = month - 1;
        // Counts the day on from the start of the previous month, so t stays at 15 or above: 10
        // January gives k = 0 and t = 9 + 31 = 40.
        t = day - 1 + monthLength(month - 1, leapYear);
    }
    if (k > 12) throw 155;
    const double length = monthLength(month, leapYear);
    if (length == 0.0) return curve[k];
    return curve[k] * (length + 15.0 - t) / length + curve[k + 1] * (t - 15.0) / length;
}

// Converting a double outside the range of int is undefined in C++, so the limits are applied
// before the cast.
int clampDay(double value) {
    constexpr double limit = 1.0e9;
    // Written as a negated comparison because every comparison with NaN is false; a plain value <=
    // -limit would let NaN through to the cast.
    if (!(value > -limit)) return static_cast<int>(-limit);  // NaN included
    if (value > limit) return static_cast<int>(limit);
    return static_cast<int>(std::trunc(value));
}

// With 0.025 days per metre, 500 m gives 2.5 and shifts by 2 days, while 300 m gives -2.5 and
// shifts by -2.
int altitudeShift(double elevation, double daysPerMetre) { return clampDay((elevation - 400.0) * daysPerMetre); }

}  // namespace daycurve

namespace {

std::size_t at(int i) { return static_cast<std::size_t>(i); }

// Method 3 is left out, so startDayOfCell gives -1 for it and its fix points are corrected by
// altitude alone.
bool isDynamicWithStart(int method) {
    return method == LandUseEntry::methodDynamicPhenology1 || method == LandUseEntry::methodDynamicPhenology2 ||
           method == LandUseEntry::methodDynamicPhenology4;
}

}  // namespace

// ---- corrected fix points --------------------------------------------------------------

int LandUseEntry::CorrectedFixPoints::operator[](int i) const {
    // Each read computes its value afresh from the entry's table, so no corrected array has to be
    // stored per cell.
    const LandUseEntry& e = *entry_;
    // Element 0 is returned without any correction, and correctFixPoints does not range-check it:
    // lying one year back, it may be negative.
    if (i == 0) return e.JulDays[0];
    if (isDynamicWithStart(e.method) && e.DynamicFixPoint >= 1) {
        if (i == e.DynamicFixPoint) return startDay_;
        // For these methods the element after the dynamic fix point is a number of days after the
        // start, not a day of the year: start day 100 and an entry of 30 give day 130. The sum is
        // formed in double so that it cannot overflow an int.
        if (i == e.DynamicFixPoint + 1) return daycurve::clampDay(static_cast<double>(startDay_) + e.JulDays[at(i)]);
    }
    return daycurve::clampDay(static_cast<double>(e.JulDays[at(i)]) + daycurve::altitudeShift(elevation_, e.AltDep[at(i)]));
}

// Checks fix points 1..count for this elevation and start day before anyone interpolates with
// them. Values down to -1 pass, because -1 marks a start day that is not set yet.
LandUseEntry::CorrectedFixPoints LandUseEntry::correctFixPoints(Logger& log, double elevation, int startDay) const {
    CorrectedFixPoints corrected(*this, elevation, startDay);
    for (int i = 1; i <= count; ++i) {
        const int value = corrected[i];
        if (value < -1 || value > 366) {
            log << "FATAL: \n---ERROR--\naltitude correction resulted in a Julian day of " << value << " for fix point "
                << i << " (JD should be between 1 and 366)" << "[end-entry]";
            throw 152;
        }
    }
    return corrected;
}

// Returns the first fix point on or after the day, or count + 1 when the day lies behind them all.
// With fix points 50, 120 and 300, day 120 gives 2 and day 320 gives 4. A negative fix point also
// ends the search, so the result can name an unset one and callers must check for that.
int LandUseEntry::findFixPoint(Logger& log, int julianDay, double elevation, int startDay,
                               CorrectedFixPoints* corrected) const {
    const CorrectedFixPoints list = correctFixPoints(log, elevation, startDay);
    // Hands over the list that was checked, so the caller interpolates with the same start day the
    // search used.
    if (corrected) *corrected = list;
    int i = 1;
    while (i <= count && !(list[i] >= julianDay || list[i] < 0)) ++i;
    if (i < 1 || i > count + 1) {
        log << "FATAL: Julian-day-fixpoint at " << i << " is outside of the allowed range of " << 1 << " to " << count + 1
            << "[end-entry]";
        throw 151;
    }
    return i;
}

// ---- per-cell data ------------------------------------------------------------------------

bool LandUseEntry::usesCellFixPoints() const {
    // Without cell lists, methods 3 and 4 fall back to the table's fix points, so both parts of
    // the condition are needed.
    return (method == methodDynamicPhenology3 || method == methodDynamicPhenology4) && cellFixPoints != nullptr;
}

// Returns -1, the mark for an unset start, when the method has no start day or no start grids are
// linked.
int LandUseEntry::startDayOfCell(int layer, int row, int col) const {
    if (!isDynamicWithStart(method) || phenoStartGrids == nullptr) return -1;
    return daycurve::clampDay((*phenoStartGrids)[at(layer)][row][col]);
}

// Dereferences cellFixPoints without a check, so callers must have asked usesCellFixPoints first.
// Within the list, q[k] is the day of fix point k.
const double* LandUseEntry::cellList(int layer, int row, int col) const {
    return (*cellFixPoints)[at(layer)][row][col];
}

// Returns the index of the fix point that closes the interval holding x. With q[1] = 90, q[2] =
// 150 and q[3] = 0 (count 3), day 120 gives 2 and day 160 gives 3, the unset one. Unlike
// findFixPoint, a day equal to a fix point belongs to the interval after it: day 90 gives 2.
int LandUseEntry::cellInterval(const double* q, double x) const {
    int k = 1;
    if (x >= q[1]) {
        // A fix point of 0 or less is not reached yet, so the search does not step past it.
        while (k < count && q[k] > 0.0) {
            ++k;
            if (q[k] > x) break;
        }
    }
    return k;
}

// ---- curve values ---------------------------------------------------------------------------

const std::vector<double>& LandUseEntry::curveOf(Curve curve) const {
    switch (curve) {
        case Curve::Rsc: return rsc;
        case Curve::RsInterception: return rs_interception;
        case Curve::RsEvaporation: return rs_evaporation;
        case Curve::Z0: return Z0;
        case Curve::LAI: return LAI;
        case Curve::VCF: return VCF;
        case Curve::RootDepth: return RootDepth;
        case Curve::Albedo: return Albedo;
        case Curve::StemDiameter: return SR_StemDiameter;
        case Curve::ResidueCoverage: return SR_ResidCovrg;
    }
    // Reached only by a value that matches none of the cases; a new Curve needs its own case
    // above, or it silently reads the albedo.
    return Albedo;
}

// Tells which curves keep the previous value up to the dynamic fix point instead of sliding
// towards it. Under method 4, Rsc is the exception and is interpolated.
bool LandUseEntry::holdsAtDynamicFixPoint(Curve curve) const {
    if (method == methodDynamicPhenology1 || method == methodDynamicPhenology2) return true;
    return method == methodDynamicPhenology4 && curve != Curve::Rsc;
}

// Finds the interval that ends at fix point i and interpolates between the values i - 1 and i.
double LandUseEntry::standardPath(Logger& log, Curve curve, int julianDay, double elevation, int layer, int row,
                                  int col) const {
    const std::vector<double>& values = curveOf(curve);
    // The start day -1 is a placeholder; findFixPoint overwrites the whole list with the one it
    // checked.
    CorrectedFixPoints corrected(*this, elevation, -1);
    int i = findFixPoint(log, julianDay, elevation, startDayOfCell(layer, row, col), &corrected);
    int d = julianDay;
    // Behind the last fix point the day is moved one year back into the interval from element 0 to
    // fix point 1. Day 320 becomes -46; with element 0 at -66 and fix point 1 at 50, that is
    // 20/116 of the way.
    if (i == count + 1) {
        i = 1;
        d -= 366;
    }
    if (holdsAtDynamicFixPoint(curve) && i == DynamicFixPoint) return values[at(i - 1)];
    const int b = corrected[i];
    // A fix point still unset (the -1 marker) holds the value before it.
    if (b < 0) return values[at(i - 1)];
    return daycurve::interpolateFixPoints(values[at(i - 1)], values[at(i)], corrected[i - 1], b, d);
}

double LandUseEntry::cellPath(Curve curve, int julianDay, int layer, int row, int col) const {
    const std::vector<double>& values = curveOf(curve);
    const double* q = cellList(layer, row, col);
    const double x = julianDay;
    const int k = cellInterval(q, x);
    // Here progress follows the cell's forcing sum instead of the calendar: with q[0] = 20, a
    // threshold of 100 and a sum of 60, the value is halfway. This must come before the test for
    // an unset fix point, as the next day is typically still unset while the sum grows.
    if (method == methodDynamicPhenology3 && ForcingThreshold[at(k)] > 0.0 && forcingSumGrids != nullptr) {
        const double g = q[0];
        const double f = ForcingThreshold[at(k)];
        const double h = (*forcingSumGrids)[at(layer)][row][col];
        return daycurve::interpolateFixPoints(values[at(k - 1)], values[at(k)], g, f, h);
    }
    // The next fix point not yet set: hold the value before it.
    if (q[k] <= 0.0) return values[at(k - 1)];
    return daycurve::interpolateFixPoints(values[at(k - 1)], values[at(k)], q[k - 1], q[k], x);
}

double LandUseEntry::curveForDay(Logger& log, Curve curve, int julianDay, double elevation, int layer, int row,
                                 int col) const {
    // Only these three curves have a monthly form; under the monthly method the others still go
    // through the fix points.
    const bool monthlyCurve = curve == Curve::Rsc || curve == Curve::RsInterception || curve == Curve::RsEvaporation;
    if (method == methodMonthly && monthlyCurve) {
        int day = 0;
        int month = 0;
        daycurve::dayOfYearToDate(julianDay, day, month);
        // A day number carries no year, so the month lengths are those of a common year, matching
        // dayOfYearToDate.
        return daycurve::monthlyValue(curveOf(curve).data(), day, month, false);
    }
    if (usesCellFixPoints()) return cellPath(curve, julianDay, layer, row, col);
    return standardPath(log, curve, julianDay, elevation, layer, row, col);
}

double LandUseEntry::curveForDate(Logger& log, Curve curve, int day, int month, int year, double elevation, int layer,
                                  int row, int col) const {
    const bool monthlyCurve = curve == Curve::Rsc || curve == Curve::RsInterception || curve == Curve::RsEvaporation;
    // Monthly curves skip the day number, which would lose the leap year. On 29 February L and t
    // are both 29, giving 15/29 of February's value and 14/29 of March's.
    if (method == methodMonthly && monthlyCurve)
        return daycurve::monthlyValue(curveOf(curve).data(), day, month, calendar::isLeapYear(year));
    return curveForDay(log, curve, computeJulianDay(day, month, year), elevation, layer, row, col);
}

// Generates the ForDay and ForDate pair of a curve. Root depth and stem diameter are written out
// below because the first adds error logging and the second takes no layer.
#define LANDUSE_CURVE_OPERATIONS(Name, CurveId)                                                                        \
    double LandUseEntry::get##Name##ForDay(Logger& log, int julianDay, double elevation, int layer, int row, int col)  \
        const {                                                                                                        \
        return curveForDay(log, CurveId, julianDay, elevation, layer, row, col);                                       \
    }                                                                                                                  \
    double LandUseEntry::get##Name##ForDate(Logger& log, int day, int month, int year, double elevation, int layer,    \
                                            int row, int col) const {                                                  \
        return curveForDate(log, CurveId, day, month, year, elevation, layer, row, col);                               \
    }

LANDUSE_CURVE_OPERATIONS(Rsc, Curve::Rsc)
LANDUSE_CURVE_OPERATIONS(RsInterception, Curve::RsInterception)
LANDUSE_CURVE_OPERATIONS(RsEvaporation, Curve::RsEvaporation)
LANDUSE_CURVE_OPERATIONS(Z0, Curve::Z0)
LANDUSE_CURVE_OPERATIONS(LAI, Curve::LAI)
LANDUSE_CURVE_OPERATIONS(VCF, Curve::VCF)
LANDUSE_CURVE_OPERATIONS(Albedo, Curve::Albedo)
LANDUSE_CURVE_OPERATIONS(ResidueCoverage, Curve::ResidueCoverage)
#undef LANDUSE_CURVE_OPERATIONS

double LandUseEntry::getRootDepthForDay(Logger& log, int julianDay, double elevation, int layer, int row,
                                        int col) const {
    // Adds the cell, layer and land use to the log, which the inner checks do not know, then
    // passes the same code on.
    try {
        return curveForDay(log, Curve::RootDepth, julianDay, elevation, layer, row, col);
    } catch (int error) {
        log << "FATAL: Coordinates: i=" << row << ", j=" << col << "\nLayer=" << layer << "\nAltitude=" << elevation
            << "m\nJulday=" << julianDay << "\nLanduse Code=" << code << "\nTStart=" << TStart << "[end-entry]";
        throw error;
    }
}

double LandUseEntry::getRootDepthForDate(Logger& log, int day, int month, int year, double elevation, int layer,
                                         int row, int col) const {
    // The date is converted before the try block is entered, so a bad date throws 150 without the
    // coordinates entry.
    return getRootDepthForDay(log, computeJulianDay(day, month, year), elevation, layer, row, col);
}

double LandUseEntry::getStemDiameterForDay(Logger& log, int julianDay, double elevation, int row, int col) const {
    // Stem diameter has no layer argument; layer 1 is used for the start day and the cell list.
    return curveForDay(log, Curve::StemDiameter, julianDay, elevation, 1, row, col);
}

double LandUseEntry::getStemDiameterForDate(Logger& log, int day, int month, int year, double elevation, int row,
                                            int col) const {
    return getStemDiameterForDay(log, computeJulianDay(day, month, year), elevation, row, col);
}

// ---- n-factor ------------------------------------------------------------------------------------

double LandUseEntry::getNFactorForDay(Logger& log, int julianDay) const {
    // Searches the table's own days, without altitude or start-day correction, so the n-factor is
    // the same for every cell of a land use.
    int i = 1;
    while (i <= count && !(JulDays[at(i)] >= julianDay || JulDays[at(i)] < 0)) ++i;
    if (i < 1 || i > count + 1) {
        log << "FATAL: Julian-day-fixpoint for n-factor at " << i << " is outside of the allowed range of " << 1
            << " to " << count + 1 << "[end-entry]";
        throw 151;
    }
    int d = julianDay;
    // The same step back by one year as in standardPath: day 350 becomes -16 and is interpolated
    // from element 0 towards fix point 1.
    if (i == count + 1) {
        i = 1;
        d -= 366;
    }
    return daycurve::interpolateFixPoints(n_factor[at(i - 1)], n_factor[at(i)], JulDays[at(i - 1)], JulDays[at(i)], d);
}

double LandUseEntry::getNFactorForDate(Logger& log, int day, int month, int year) const {
    return getNFactorForDay(log, computeJulianDay(day, month, year));
}

// ---- vegetation period ------------------------------------------------------------------------------

double LandUseEntry::getVegetationStartForDay(Logger& log, int julianDay, double elevation, int layer, int row,
                                              int col) const {
    // Returns 0 when no start fix point is configured, -1 when the conditions are not met, and
    // otherwise the day itself.
    const int v = StartVegetationPeriodForBalance;
    const int w = StopVegetationPeriodForBalance;
    if (v == 0) return 0.0;
    if (usesCellFixPoints()) {
        const double* q = cellList(layer, row, col);
        const double x = julianDay;
        const int k = cellInterval(q, x);
        // Interval k begins at fix point k - 1, so k > v means the start has been reached and k <=
        // w that the stop has not been passed. With v = 2 and w = 4, intervals 3 and 4 count. When
        // w < v the upper limit is dropped.
        return k > v && (k <= w || w < v) && x >= q[k - 1] ? x : -1.0;
    }
    CorrectedFixPoints corrected(*this, elevation, -1);
    int i = findFixPoint(log, julianDay, elevation, startDayOfCell(layer, row, col), &corrected);
    int d = julianDay;
    if (i == count + 1) {
        i = 1;
        d -= 366;
    }
    // The search stops at the first fix point not before the day, so d >= corrected[i] is met on
    // the fix point's own day: with one at 120, day 120 can pass and day 121 cannot. The test for
    // a positive fix point rejects the -1 mark, which d would otherwise exceed.
    return i >= v && (i < w || w < v) && d >= corrected[i] && corrected[i] > 0 ? d : -1.0;
}

double LandUseEntry::getVegetationStopForDay(Logger& log, int julianDay, double elevation, int layer, int row,
                                             int col) const {
    const int w = StopVegetationPeriodForBalance;
    if (w == 0) return 0.0;
    if (usesCellFixPoints()) {
        const double* q = cellList(layer, row, col);
        const double x = julianDay;
        const int k = cellInterval(q, x);
        // On the day of fix point w, cellInterval has already moved on to w + 1, so q[k - 1] is
        // q[w]. With q[2] = 150, q[3] = 280 and w = 2, day 150 gives k = 3 and is returned.
        return k == w + 1 && x == q[k - 1] ? x : -1.0;
    }
    CorrectedFixPoints corrected(*this, elevation, -1);
    int i = findFixPoint(log, julianDay, elevation, startDayOfCell(layer, row, col), &corrected);
    int d = julianDay;
    if (i == count + 1) {
        i = 1;
        d -= 366;
    }
    // Here findFixPoint stops on the matching fix point itself, so the index is compared with w
    // and not with w + 1 as for the cell lists.
    return i == w && d == corrected[i] ? d : -1.0;
}

double LandUseEntry::getVegetationStartForDate(Logger& log, int day, int month, int year, double elevation, int layer,
                                               int row, int col) const {
    return getVegetationStartForDay(log, computeJulianDay(day, month, year), elevation, layer, row, col);
}

double LandUseEntry::getVegetationStopForDate(Logger& log, int day, int month, int year, double elevation, int layer,
                                              int row, int col) const {
    return getVegetationStopForDay(log, computeJulianDay(day, month, year), elevation, layer, row, col);
}

// ---- start state --------------------------------------------------------------------------------------

void LandUseEntry::initStartState(int day, int month, int year) {
    // Other methods keep their start state untouched.
    if (!isDynamicWithStart(method)) return;
    UseDP1Start = 1;
    // For a run starting after the latest allowed day, TStart is set back by the offset that
    // CorrectedFixPoints adds again: a limit of 150 and an offset of 30 give 120. The test of
    // DynamicFixPoint comes first, as without a dynamic fix point there is no offset to read.
    if (DynamicFixPoint >= 1 && computeJulianDay(day, month, year) > maxStartJDforDP1)
        TStart = daycurve::clampDay(static_cast<double>(maxStartJDforDP1) - JulDays[at(DynamicFixPoint + 1)]);
}
