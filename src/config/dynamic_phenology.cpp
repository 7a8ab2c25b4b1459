// Dynamic phenology and the daily refresh of the land-use parameter grids.

#include "config/dynamic_phenology.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "config/day_curves.h"
#include "config/defaultini.h"
#include "framework/parallel_loops.h"
#include "framework/write_codes.h"
#include "shell/log/logger.h"

namespace phenology {

// Advances the phenological state of the cells day by day and refreshes the land-use parameter
// grids from the day curves. updateDynamicPhenology runs per model step: it gathers the daily mean
// temperature, and at the end of a day it updates the moving mean, calls computePhenologyUnits,
// then refreshLandUseParameterGrids, and only then clears the mean. computePhenologyUnits points a
// CellState at the grid values of one cell and layer, and advanceCell picks the rule that changes
// them in place. Forcing sum, chilling sum, threshold and start day therefore persist in the grids
// between days, with -1 as the mark of a start that is still to come.
double waterStress(const double* meanTheta, double hReduDry) {
    // Without a root-zone grid, or below hReduDry, there is no stress. Above it the stress rises
    // linearly and reaches 1 at 150: with hReduDry 50 a value of 100 gives 50 / 100 = 0.5. There
    // is no upper limit, so values beyond 150 give more than 1.
    if (!meanTheta || *meanTheta < hReduDry) return 0.0;
    return (*meanTheta - hReduDry) / (150.0 - hReduDry);
}

// Stress speeds the forcing up: factor 0.5, stress 0.4 and rate 10 give (0.2 + 1) * 10 = 12. A
// factor of 0 or less switches the effect off and returns the plain rate.
double forcingIncrement(double r, double stressFactor, double stress) {
    return stressFactor > 0.0 ? (stressFactor * stress + 1.0) * r : r;
}

double logisticForcingRate(double temperature, double baseTemperature) {
    // The negated comparison also returns 0 for a NaN temperature, which would otherwise stay in
    // the forcing sum for good.
    if (!(temperature > baseTemperature)) return 0.0;
    // S-shaped curve with the upper limit 28.4. At 18.4 degrees above the base temperature the
    // exponent is 0 and the rate is half the limit, 14.2.
    return 28.4 / (1.0 + std::exp(-0.185 * (temperature - baseTemperature - 18.4)));
}

// Triangle over the temperature: 0 up to offset1, rising to 1 at baseTemperature, falling back to
// 0 at offset2. With -5, 5 and 10, a temperature of 0 gives 5 / 10 = 0.5 and 7.5 gives -2.5 / -5 =
// 0.5.
double chillingUnits(double t, double offset1, double baseTemperature, double offset2) {
    if (t <= offset1) return 0.0;
    if (t <= baseTemperature && t < offset2) return (t - offset1) / (baseTemperature - offset1);
    if (t > baseTemperature && t < offset2) return (t - offset2) / (baseTemperature - offset2);
    return 0.0;
}

// Returns the first fix point on or after day x, or an earlier one that is still pending (not
// above 0), or else the last one before nodata or topLevel. With days 1, 100, -1, 300 and x = 120
// the walk passes 100 and stops at the pending point 3. The result is at least 1, even for an
// empty list.
int findCellFixPoint(const double* q, int topLevel, double x, double nodata) {
    int j = 1;
    if (topLevel < 1 || !(x > q[1])) return j;
    // nodata + 1 rather than 0 is the limit for the next entry, so that a pending -1 can still be
    // stepped onto while unused levels end the walk.
    while (j + 1 <= topLevel && q[j] > 0.0 && q[j + 1] > nodata + 1.0) {
        ++j;
        if (q[j] >= x) break;
    }
    return j;
}

namespace {

void addForcing(const LandUseEntry& u, CellState& c, double r) {
    *c.forcingSum += forcingIncrement(r, u.getStressFactorDynPhen(), c.stress);
}

// Fix point j of the land use (0..count), the one a cell list may be told of.
bool isFixPointIndex(const LandUseEntry& u, int j) { return j >= 0 && j <= u.getFixPointCount(); }

}  // namespace

// Besides method 1 this also serves the other dynamic methods while their getUseDP1Start is 1,
// which is why it looks at the method before touching a fix-point list. The start test comes
// before the reset, so a start found on the reset day itself is undone.
void advanceDynamicPhenology1(const LandUseEntry& u, int d, CellState& c) {
    const int method = u.getMethod();
    // Only methods 3 and 4 keep their own days in the cell's list, so the start day is written
    // there for these two alone.
    const bool tellsList = c.fixPoints && (method == LandUseEntry::methodDynamicPhenology3 ||
                                           method == LandUseEntry::methodDynamicPhenology4);
    if (*c.phenoStart < 0.0 && d >= u.getDP1_t1_dorm()) {
        addForcing(u, c, logisticForcingRate(c.temperature, u.getDP1_T_Bf()));
        if (*c.forcingSum > u.getFStar()) {
            *c.phenoStart = d;
            if (tellsList) {
                const int j = findCellFixPoint(c.fixPoints, c.topLevel, d, c.nodata);
                // The list can have more levels than this land use has fix points, so the index is
                // checked against both before two neighbouring entries are written.
                if (isFixPointIndex(u, j) && j + 1 <= c.topLevel) {
                    c.fixPoints[j] = d;
                    // The land use's day of the next point is used here as a distance from the
                    // start: a start on day 110 and a value of 30 put the next point on day 140.
                    c.fixPoints[j + 1] = d + u.getJulDay(j + 1);
                }
            }
        }
    }
    if (d == u.getJDReset_TStart()) {
        *c.forcingSum = 0.0;
        *c.phenoStart = -1.0;
        // A value of 0 or less reopens the once-per-season leaf-fall test of
        // advanceDynamicPhenology4.
        if (c.leafFallStart) *c.leafFallStart = 0.0;
        // Rebuilds the list for the new season. Under method 3, points with a threshold of 0 or
        // more whose day is still ahead become pending (-1); the others take their day from the
        // land use.
        if (c.fixPoints)
            for (int k = 1; k <= u.getFixPointCount() && k <= c.topLevel; ++k)
                c.fixPoints[k] = method == LandUseEntry::methodDynamicPhenology3 && u.getForcingThreshold(k) >= 0.0 &&
                                         d < u.getJulDay(k)
                                     ? -1.0
                                     : u.getJulDay(k);
    }
}

// The forcing needed for the start depends on the chilling before it. The start is tested against
// the threshold stored on an earlier day, and the sums are changed afterwards, so the order of the
// blocks decides which day counts for which sum.
void advanceDynamicPhenology2(const LandUseEntry& u, int d, CellState& c) {
    if (*c.phenoStart < 0.0 && d >= u.getDP2_t1_dorm()) {
        addForcing(u, c, logisticForcingRate(c.temperature, u.getDP2_T_Bf()));
        if (*c.forcingSum > *c.fStar) *c.phenoStart = d;
    }
    // The chilling period runs across the turn of the year, hence the "or": with t0 = 305 and t1 =
    // 60 it covers day 305 to the year's end and days 1 to 59.
    if (d >= u.getDP2_t0_dorm() || d < u.getDP2_t1_dorm())
        *c.chillingSum += chillingUnits(c.temperature, u.getDP2_Offset_1(), u.getDP2_T_Bc(), u.getDP2_Offset_2());
    if (d == u.getJDReset_TStart()) {
        *c.forcingSum = 0.0;
        *c.phenoStart = -1.0;
    }
    // Cleared after the addition above, so the sum begins at 0 on day t0.
    if (d == u.getDP2_t0_dorm() - 1) *c.chillingSum = 0.0;
    // Day t1 - 1 is the last day of chilling and is already in the sum; the threshold is thus
    // ready when forcing begins on day t1.
    if (d == u.getDP2_t1_dorm() - 1) *c.fStar = u.getDP2_Par_a() * std::exp(u.getDP2_Par_b() * *c.chillingSum);
}

// Here each fix point has its own forcing threshold, and the land use's day serves as the latest
// date for it. The point is looked up once per call, so at most one is settled per day. Without a
// list nothing is accumulated at all.
void advanceDynamicPhenology3(const LandUseEntry& u, int d, CellState& c) {
    double* q = c.fixPoints;
    if (!q) return;
    const int j = findCellFixPoint(q, c.topLevel, d, c.nodata);
    const bool listed = isFixPointIndex(u, j);
    // The latest day has come: the point gets the land use's day whatever the forcing sum is.
    // Level 0 of the list keeps the threshold of the point settled last.
    if (u.getJulDay(j) <= d && u.getForcingThreshold(j) > 0.0 && listed) {
        q[j] = u.getJulDay(j);
        q[0] = u.getForcingThreshold(j);
    }
    // Plain degree-days above the base temperature; colder days add 0 and do not reduce the sum.
    addForcing(u, c, std::max(c.temperature - u.getDP1_T_Bf(), 0.0));
    // A point settled by date just above is no longer negative, so this applies only to points
    // reached by warmth before their latest day.
    if (listed && q[j] < 0.0 && *c.forcingSum >= u.getForcingThreshold(j)) {
        q[j] = d;
        q[0] = u.getForcingThreshold(j);
    }
    // The year starts afresh after the day's own work, so the forcing of day 1 is discarded too.
    // Points with a negative threshold are plain calendar days and are never set to pending here.
    if (d == 1) {
        *c.forcingSum = 0.0;
        q[0] = 0.0;
        for (int k = 1; k <= u.getFixPointCount() && k <= c.topLevel; ++k)
            q[k] = u.getForcingThreshold(k) >= 0.0 && u.getJulDay(k) > 1 ? -1.0 : u.getJulDay(k);
    }
}

// Counts cold days as chilling and lowers or raises the forcing threshold with them, then looks
// for leaf fall once the season has started. The start is tested against the threshold of the
// previous day, as that is recomputed further down.
void advanceDynamicPhenology4(const LandUseEntry& u, int d, CellState& c) {
    double* q = c.fixPoints;
    if (*c.phenoStart < 0.0 && d >= u.getDP4_t1_dorm()) {
        const int j = q ? findCellFixPoint(q, c.topLevel, d, c.nodata) : -1;
        addForcing(u, c, std::max(c.temperature - u.getDP4_T1(), 0.0));
        if (*c.forcingSum > *c.fStar) {
            *c.phenoStart = d;
            if (q && isFixPointIndex(u, j) && j + 1 <= c.topLevel) {
                q[j] = d;
                q[j + 1] = u.getJulDay(j + 1) + d;
            }
        }
    }
    // Unlike method 2, chilling goes on past day t1 until the start has happened, and a day counts
    // as a whole unit or not at all.
    if ((d >= u.getDP4_t0_dorm() || *c.phenoStart < 0.0) && c.temperature <= u.getDP4_T0()) *c.chillingSum += 1.0;
    if (d == u.getJDReset_TStart()) {
        *c.forcingSum = 0.0;
        *c.phenoStart = -1.0;
        if (c.leafFallStart) *c.leafFallStart = 0.0;
        if (q)
            for (int k = 1; k <= u.getFixPointCount() && k <= c.topLevel; ++k) q[k] = u.getJulDay(k);
    }
    if (d == u.getDP4_t0_dorm() - 1) *c.chillingSum = 0.0;
    // The threshold follows the growing chilling sum daily until the start. The logarithm of 0 is
    // minus infinity, so a sum of 0 uses Par_a alone, the same value that a sum of 1 gives.
    if (d >= u.getDP4_t1_dorm() - 1 && *c.phenoStart < 0.0)
        *c.fStar = *c.chillingSum > 0.0 ? u.getDP4_Par_a() + u.getDP4_Par_b() * std::log(*c.chillingSum)
                                        : u.getDP4_Par_a();
    // Leaf fall, once per season.
    if (c.leafFallStart && d >= u.getDP4_t_xs1() && *c.leafFallStart <= 0.0 && *c.phenoStart > 0.0) {
        // Counts consecutive days only: one day with a moving mean at or above the limit sets the
        // count back to 0.
        if (c.coldDays) *c.coldDays = u.getDP4_T_xylstop() > c.movingMean ? *c.coldDays + 1.0 : 0.0;
        const int s = u.getDP4_SPSLF();
        // Five cold days in a row bring leaf fall forward; otherwise it comes at the latest on the
        // land use's day of point s. Without a counter only that day decides.
        if ((c.coldDays && *c.coldDays >= 5.0) || d >= u.getJulDay(s)) {
            if (q && isFixPointIndex(u, s) && s + 1 <= c.topLevel) {
                // Must come before q[s] is overwritten, as it keeps the distance between the two
                // points: with days 290 and 310, leaf fall on day 280 gives 280 and 300.
                q[s + 1] = d + q[s + 1] - q[s];
                q[s] = d;
                // Earlier points that are still pending, lie after the leaf fall or fall behind
                // their predecessor move to the day before it: with leaf fall on day 280, a point
                // on day 285 becomes 279.
                for (int l = 1; l <= s - 1; ++l)
                    if (q[l] > d || q[l] < 0.0 || q[l] < q[l - 1]) q[l] = d - 1;
            }
            *c.leafFallStart = d;
        }
    }
}

void advanceCell(const LandUseEntry& u, int d, CellState& c) {
    const int method = u.getMethod();
    // Relies on the constants of the four dynamic methods being consecutive. Land uses with other
    // methods keep their state unchanged.
    if (method < LandUseEntry::methodDynamicPhenology1 || method > LandUseEntry::methodDynamicPhenology4) return;
    // The flag takes precedence over the method, so methods 2 to 4 follow the rule of method 1
    // until it is cleared.
    if (method == LandUseEntry::methodDynamicPhenology1 || u.getUseDP1Start() == 1)
        advanceDynamicPhenology1(u, d, c);
    else if (method == LandUseEntry::methodDynamicPhenology2)
        advanceDynamicPhenology2(u, d, c);
    else if (method == LandUseEntry::methodDynamicPhenology3)
        advanceDynamicPhenology3(u, d, c);
    else
        advanceDynamicPhenology4(u, d, c);
}

// Ends the use of the first rule for methods 2 and 4 on the day their chilling period begins.
// Entry 0 is not a land use and is left out.
void switchFromFirstSeasonRule(std::vector<LandUseEntry>& table, int d) {
    for (std::size_t i = 1; i < table.size(); ++i) {
        LandUseEntry& u = table[i];
        if ((u.getMethod() == LandUseEntry::methodDynamicPhenology2 && d == u.getDP2_t0_dorm()) ||
            (u.getMethod() == LandUseEntry::methodDynamicPhenology4 && d == u.getDP4_t0_dorm()))
            u.setUseDP1Start(0);
    }
}

}  // namespace phenology

void computePhenologyUnits(int dayOfYear, int layerCount, std::vector<LandUseEntry>& table,
                           const phenology::PhenologyGrids& g) {
    using namespace phenology;
    // Done before the loop for two reasons: the switch already applies to this day, and the
    // threads afterwards only read the table.
    switchFromFirstSeasonRule(table, dayOfYear);
    const int landUseCount = static_cast<int>(table.size()) - 1;
    const bool lists = g.fixPoints && !g.fixPoints->empty();
    // Each cell changes only its own values; rows go to the threads one at a time.
#pragma omp parallel for schedule(dynamic, 1) if (countedFork(parallelPays(cellCount(1, g.nrows, g.ncols), layerCount)))
    for (int r = 1; r <= g.nrows; ++r) {
        const ColumnRange range = (*g.ranges)[static_cast<std::size_t>(r)];
        for (int c = range.first; c <= range.last; ++c) {
            if (!(g.zone[r][c] > g.nodata)) continue;
            for (int k = 1; k <= layerCount; ++k) {
                const auto layer = static_cast<std::size_t>(k);
                const double position = (*g.landUse)[layer][r][c];
                if (!(position > g.nodata)) continue;
                // Positions are stored as doubles, so they are rounded to the nearest integer:
                // 2.9999 gives 3, where truncation would give 2.
                const int p = static_cast<int>(std::floor(position + 0.5));
                // Unknown positions are passed over silently here; refreshLandUseParameterGrids
                // reports them with error 31.
                if (p < 1 || p > landUseCount) continue;
                const LandUseEntry& u = table[static_cast<std::size_t>(p)];
                CellState cell;
                cell.temperature = g.temperatureMean[r][c];
                cell.stress = waterStress(g.meanTheta ? &g.meanTheta[r][c] : nullptr, u.getHReduDry());
                cell.forcingSum = &(*g.forcingSum)[layer][r][c];
                cell.phenoStart = &(*g.phenoStart)[layer][r][c];
                cell.chillingSum = &(*g.chillingSum)[layer][r][c];
                cell.fStar = &(*g.fStar)[layer][r][c];
                if (lists && (*g.fixPoints)[layer]) {
                    cell.fixPoints = (*g.fixPoints)[layer][r][c];
                    cell.topLevel = g.fixPointTopLevel;
                }
                cell.leafFallStart = g.leafFallStart ? &g.leafFallStart[r][c] : nullptr;
                // Level 0 of the stack holds the count of cold days; levels 1 to 7 hold the daily
                // mean temperatures.
                if (g.movingMeanStack) cell.coldDays = &g.movingMeanStack[r][c][0];
                cell.movingMean = g.movingMean ? g.movingMean[r][c] : 0.0;
                cell.nodata = g.nodata;
                advanceCell(u, dayOfYear, cell);
            }
        }
    }
}

// The reset comes first, so on the reset day the cleared values are looked up again in the same
// call. Later calls ask again only while the start is 0 or less or the stop is negative; a found
// day is kept until the next reset. The steps themselves are counted in updateDynamicPhenology.
void advanceVegetationPeriodDay(const LandUseEntry& u, Logger& log, int vegetationJd, int day, int month, int year,
                                double elevation, int layer, int row, int column, double& start, double& stop,
                                double& duration) {
    if (u.getJDVegetationResetForBalance() == vegetationJd) {
        start = -1.0;
        stop = -1.0;
        duration = 0.0;
    }
    if (start <= 0.0) start = u.getVegetationStartForDate(log, day, month, year, elevation, layer, row, column);
    if (stop < 0.0) stop = u.getVegetationStopForDate(log, day, month, year, elevation, layer, row, column);
}

// ---- the configuration's daily update ------------------------------------------------

void defaultini::refreshLandUseParameterGrids(int vegetationDay, int vegetationMonth, int vegetationYear,
                                              bool vegetationPeriods, bool forFollowingDay) {
    // The grids serve the day that starts: at the end of a day that is the
    // next one, so a run passing through a day takes the values a run
    // starting on it takes.
    int day = vegetationDay, month = vegetationMonth, year = vegetationYear;
    if (forFollowingDay) daycurve::followingDay(day, month, year);
    LandUseParameterGrids& g = landUseParameterGrids;
    const int n = landUseLayerCount;
    // Layers are numbered from 1, so n layers need vectors of at least n + 1 entries.
    if (n < 1 || static_cast<int>(landUseLayerGrids.size()) <= n) return;
    if (static_cast<int>(g[LandUseLayerGrid::RootDepth].size()) <= n) return;
    // Two days are in use: the parameters take the day that starts, the vegetation periods the day
    // passed in. At the end of 31 December jd is 1 while vegetationJd is still the last day of the
    // year.
    const int jd = daycurve::computeJulianDay(day, month, year);
    const int vegetationJd = daycurve::computeJulianDay(vegetationDay, vegetationMonth, vegetationYear);
    const int landUseCount = static_cast<int>(landUseTable.size()) - 1;
    if (vegetationPeriods && g.vegetationPeriodsPending)
        g.vegetationPeriodEvents.push_back({true, vegetationDay, vegetationMonth, vegetationYear});
    // Every cell evaluates its land uses' day curves into its own grid values.
    const bool parallel = parallelPays(cellCount(firstRow, lastRow, ncols), n);
    forEachRowReportingFirstFailure(firstRow, lastRow, parallel, *logger, [&](int r, Logger& log) {
        const ColumnRange range = columnRanges[static_cast<std::size_t>(r)];
        for (int c = range.first; c <= range.last; ++c) {
            if (!(zoneGrid[r][c] > nodata_value) || (mpiRegions && mpiRegions[r][c] != processRank)) continue;
            const double z = elevationModel[r][c];
            for (int k = 1; k <= n; ++k) {
                const auto layer = static_cast<std::size_t>(k);
                const auto at = [&](LandUseLayerGrid kind) -> double& { return g[kind][layer][r][c]; };
                // Vegetation-period grids not made (no output asks for them) are passed over.
                const bool periods = vegetationPeriods && g[LandUseLayerGrid::VegetationStart][layer] != nullptr;
                const double position = landUseLayerGrids[layer][r][c];
                if (!(position > nodata_value)) {
                    // Albedo and evaporation resistance exist once per cell, not per layer, so
                    // only the first layer sets them.
                    if (k == 1) {
                        if (g.albedo) g.albedo[r][c] = nodata_value;
                        if (g.evaporationResistance) g.evaporationResistance[r][c] = nodata_value;
                    }
                    for (LandUseLayerGrid kind :
                         {LandUseLayerGrid::RootDepth, LandUseLayerGrid::LeafAreaIndex, LandUseLayerGrid::VegetationCover,
                          LandUseLayerGrid::InterceptionResistance, LandUseLayerGrid::CanopyResistance,
                          LandUseLayerGrid::RoughnessLength})
                        at(kind) = nodata_value;
                    if (periods) {
                        at(LandUseLayerGrid::VegetationStart) = nodata_value;
                        at(LandUseLayerGrid::VegetationStop) = nodata_value;
                    }
                    continue;
                }
                const int p = static_cast<int>(std::floor(position + 0.5));
                if (p < 1 || p > landUseCount) {
                    log << "FATAL: land use position " << position << " of layer " << k << " at row " << r
                        << ", column " << c << " is not present in the land use table in the control file"
                        << "[end-entry]";
                    throw 31;
                }
                const LandUseEntry& u = landUseTable[static_cast<std::size_t>(p)];
                if (k == 1) {
                    if (u.testUseInternalParameters(1) && g.albedo)
                        g.albedo[r][c] = u.getAlbedoForDay(log, jd, z, 1, r, c);
                    if (u.testUseInternalParameters(2) && g.evaporationResistance)
                        g.evaporationResistance[r][c] = u.getRsEvaporationForDate(log, day, month, year, z, 1, r, c);
                }
                // Each parameter has its own bit. Where it is not set, the value already in the
                // grid stays and only passes through the limits below.
                if (u.testUseInternalParameters(64))
                    at(LandUseLayerGrid::RootDepth) = u.getRootDepthForDay(log, jd, z, k, r, c);
                if (u.testUseInternalParameters(16))
                    at(LandUseLayerGrid::LeafAreaIndex) = u.getLAIForDay(log, jd, z, k, r, c);
                if (u.testUseInternalParameters(32))
                    at(LandUseLayerGrid::VegetationCover) = u.getVCFForDay(log, jd, z, k, r, c);
                if (u.testUseInternalParameters(4))
                    at(LandUseLayerGrid::CanopyResistance) = u.getRscForDate(log, day, month, year, z, k, r, c);
                if (u.testUseInternalParameters(8))
                    at(LandUseLayerGrid::InterceptionResistance) =
                        u.getRsInterceptionForDate(log, day, month, year, z, k, r, c);
                if (u.testUseInternalParameters(128))
                    at(LandUseLayerGrid::RoughnessLength) = u.getZ0ForDay(log, jd, z, k, r, c);
                if (periods)
                    advanceVegetationPeriodDay(u, log, vegetationJd, vegetationDay, vegetationMonth, vegetationYear, z,
                                               k, r, c, at(LandUseLayerGrid::VegetationStart),
                                               at(LandUseLayerGrid::VegetationStop),
                                               at(LandUseLayerGrid::VegetationDuration));
                // The limits also apply to values not computed above. They differ in kind: a root
                // depth of 0.005 is raised to 0.01, whereas a roughness length of 0.005 stays and
                // only 0 or less becomes 0.01.
                double& rootDepth = at(LandUseLayerGrid::RootDepth);
                rootDepth = std::max(rootDepth, 0.01);
                double& cover = at(LandUseLayerGrid::VegetationCover);
                cover = std::clamp(cover, 0.0, 1.0);
                double& lai = at(LandUseLayerGrid::LeafAreaIndex);
                lai = std::max(lai, 0.0);
                double& interception = at(LandUseLayerGrid::InterceptionResistance);
                interception = std::max(interception, 0.0);
                double& roughness = at(LandUseLayerGrid::RoughnessLength);
                if (roughness <= 0.0) roughness = 0.01;
            }
        }
    });
}

void defaultini::updateDynamicPhenology(int minute, int hour, int day, int month, int year, int stepLength) {
    LandUseParameterGrids& g = landUseParameterGrids;
    DynamicPhenologyState& s = phenologyState;
    const bool dynamic = g.dynamicPhenology;
    const auto inRegion = [&](int r, int c) { return !mpiRegions || mpiRegions[r][c] == processRank; };

    if (dynamic) {
        // Looked up on the first call and kept, so both grids must stay at their address for the
        // rest of the run.
        if (!s.gridsLookedUp) {
            const int t = findGrid("temperature", false);
            if (t < 1 || t > GridRegistry::lastUsableEntry) {
                *logger << "FATAL: could not find grid with label \"" << "temperature" << "\". \nThis grid must be "
                        << "present (either by interpolating " << "or by reading or as standard grid) for using "
                        << "dynamic phenology" << "[end-entry]";
                throw 33;
            }
            s.temperature = (*gridRegistry)[t].grid;
            // This grid is optional: without it the pointer is null and waterStress gives 0.
            const int theta = findGrid("MeanThetaInRootZone", false);
            s.meanThetaInRootZone = theta > 0 ? (*gridRegistry)[theta].grid : nullptr;
            s.gridsLookedUp = true;
        }
        double** mean = g.temperatureMean;
        double** temperature = s.temperature;
        // Share of the step in a day, with the step in minutes: 60 gives 1/24. The weighted sum
        // becomes the daily mean once the steps add up to 1440 minutes, provided it started from
        // 0.
        const double weight = static_cast<double>(stepLength) / 1440.0;
#pragma omp parallel for schedule(dynamic, 1) if (countedFork(parallelPays(cellCount(firstRow, lastRow, ncols))))
        for (int r = firstRow; r <= lastRow; ++r) {
            const ColumnRange range = columnRanges[static_cast<std::size_t>(r)];
            for (int c = range.first; c <= range.last; ++c)
                if (zoneGrid[r][c] > nodata_value) mean[r][c] += weight * temperature[r][c];
        }
    }

    // The day ends on the shifted clock: without a shift at 24:00, with a shift of one hour at
    // 23:00, as 60 + 23 * 60 = 1440.
    const bool dayEnd = static_cast<int>(dataTimeShiftHours * 60.0 + minute) + hour * 60 == 1440;
    const bool landUseGrids = landUseLayerCount >= 1 && static_cast<int>(landUseLayerGrids.size()) > landUseLayerCount;
    if (dayEnd) {
        const int interval = getOutputInterval() * 60;
        // The message appears only for output intervals that divide the day evenly: 6 hours do, 5
        // hours leave a remainder of 240 minutes.
        if (interval > 0 && 1440 % interval == 0 && hour != 0) {
            char text[160];
            if (general.timeStep >= 1 && general.timeStep <= 59)
                std::snprintf(text, sizeof text, "INFO: %20s %d.%d.%d %d:%d h (time of meteo data)",
                              "actual parameters", day, month, year, hour, minute);
            else
                std::snprintf(text, sizeof text, "INFO: %20s %d.%d.%d %d. h (time of meteo data)",
                              "actual parameters", day, month, year, hour);
            *logger << text << "[end-entry]";
        }

        if (dynamic) {
            // Until seven days have passed, the sum is divided by the days seen so far: means of
            // 6, 9 and 12 give 27 / 3 = 9. This needs the unfilled levels to be 0.
            s.dayCounter = std::min(s.dayCounter + 1, 7);
            double** mean = g.temperatureMean;
            double** moving = g.temperatureMovingMean;
            double*** stack = g.temperatureMovingMeanStack;
            const double days = s.dayCounter;
#pragma omp parallel for schedule(dynamic, 1) if (countedFork(parallelPays(cellCount(firstRow, lastRow, ncols))))
            for (int r = firstRow; r <= lastRow; ++r) {
                const ColumnRange range = columnRanges[static_cast<std::size_t>(r)];
                for (int c = range.first; c <= range.last; ++c) {
                    if (!(zoneGrid[r][c] > nodata_value) || !inRegion(r, c)) continue;
                    double* levels = stack[r][c];
                    // Runs from the oldest level downwards, as the other direction would copy one
                    // value into every level. It stops at 2 so that the cold-day count in level 0
                    // is left alone.
                    for (int k = 7; k >= 2; --k) levels[k] = levels[k - 1];
                    levels[1] = mean[r][c];
                    double sum = 0.0;
                    for (int k = 1; k <= 7; ++k) sum += levels[k];
                    moving[r][c] = sum / days;
                }
            }
            WriteCodeScope scope{this, gridRegistry, firstRow, lastRow, ncols, nodata_value, &columnRanges,
                                 StepDate{year, month, day, hour, minute}, dataTimeShiftMinutes, endMinuteIndex,
                                 processRank, mpiRegions};
            ComponentGridOutput output(*this, writeAsciiGrids, writeDoubleGrids, writeNetcdfGrids);
            if (g.temperatureMovingMeanPosition > 0)
                writeGridByCode(scope, output, g.temperatureMovingMeanPosition, true, false);
        }

        const int dayOfYear = daycurve::computeJulianDay(day, month, year);
        if (landUseGrids) {
            s.lastHour = hour;
            s.lastDay = day;
            s.lastMonth = month;
            s.lastYear = year;
            if (dynamic) {
                phenology::PhenologyGrids pg;
                pg.nrows = nrows;
                pg.ncols = ncols;
                pg.ranges = &columnRanges;
                pg.nodata = nodata_value;
                pg.zone = zoneGrid;
                pg.temperatureMean = g.temperatureMean;
                pg.leafFallStart = g.leafFallStart;
                pg.movingMean = g.temperatureMovingMean;
                pg.movingMeanStack = g.temperatureMovingMeanStack;
                pg.meanTheta = s.meanThetaInRootZone;
                pg.landUse = &landUseLayerGrids;
                pg.forcingSum = &g[LandUseLayerGrid::SumOfForcingUnits];
                pg.phenoStart = &g[LandUseLayerGrid::PhenoStart];
                pg.chillingSum = &g[LandUseLayerGrid::SumOfChillingUnits];
                pg.fStar = &g[LandUseLayerGrid::FStarForcingThreshold];
                pg.fixPoints = g.cellFixPoints ? &g.multipleStartTimes : nullptr;
                // One level more than the fix points, as the start rules also write the entry
                // after the one found.
                pg.fixPointTopLevel = g.cellFixPointCount + 1;
                computePhenologyUnits(dayOfYear, landUseLayerCount, landUseTable, pg);
            }
            refreshLandUseParameterGrids(day, month, year, true, true);
        }
        if (dynamic) {
            // The mean may be cleared only now, after the moving mean and computePhenologyUnits
            // have read it; the next step then adds to 0.
            double** mean = g.temperatureMean;
#pragma omp parallel for schedule(dynamic, 1) if (countedFork(parallelPays(cellCount(firstRow, lastRow, ncols))))
            for (int r = firstRow; r <= lastRow; ++r) {
                const ColumnRange range = columnRanges[static_cast<std::size_t>(r)];
                for (int c = range.first; c <= range.last; ++c)
                    if (zoneGrid[r][c] > nodata_value) mean[r][c] = 0.0;
            }
        }
        if (!landUseTable.empty()) {
            // Entry 0 carries the balance days that apply to the registered grids as a whole; the
            // flags are only raised here.
            const LandUseEntry& summary = landUseTable[0];
            const int firstFree = freeRegistryEntry();
            if (summary.getJDVegetationResetForBalance() == dayOfYear)
                for (int p = 1; p < firstFree; ++p) (*gridRegistry)[p].vegetationResetFlag = 1;
            if (summary.getJDVegetationWriteForBalance() == dayOfYear)
                for (int p = 1; p < firstFree; ++p) (*gridRegistry)[p].vegetationWriteFlag = 1;
        }
    }

    // Runs in every step, not only at the end of a day, and after the daily update, so that the
    // day's last step is counted with the refreshed start and stop.
    if (landUseGrids && static_cast<int>(g[LandUseLayerGrid::VegetationDuration].size()) > landUseLayerCount) {
        // An event with default members marks a counted step. Together with the dated events of
        // refreshLandUseParameterGrids the list keeps the order of updates and steps.
        if (g.vegetationPeriodsPending) g.vegetationPeriodEvents.push_back({});
#pragma omp parallel for schedule(dynamic, 1) \
    if (countedFork(parallelPays(cellCount(firstRow, lastRow, ncols), landUseLayerCount)))
        for (int r = firstRow; r <= lastRow; ++r) {
            const ColumnRange range = columnRanges[static_cast<std::size_t>(r)];
            for (int c = range.first; c <= range.last; ++c) {
                if (!inRegion(r, c)) continue;
                const bool domain = zoneGrid[r][c] > nodata_value;
                for (int k = 1; k <= landUseLayerCount; ++k) {
                    const auto layer = static_cast<std::size_t>(k);
                    if (!g[LandUseLayerGrid::VegetationDuration][layer]) continue;
                    double& duration = g[LandUseLayerGrid::VegetationDuration][layer][r][c];
                    if (!domain) {
                        duration = nodata_value;
                        continue;
                    }
                    countVegetationPeriodStep(g[LandUseLayerGrid::VegetationStart][layer][r][c],
                                              g[LandUseLayerGrid::VegetationStop][layer][r][c], duration);
                }
            }
        }
    }
}
