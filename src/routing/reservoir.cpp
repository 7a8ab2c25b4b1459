// A reservoir: its lake (level/volume table, spreading and summing the water
// of its cells), its water balance per routing step and its balance table.

#include "routing/reservoir.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fstream>

#include "config/tracer_table.h"
#include "framework/calendar.h"
#include "framework/file_errors.h"
#include "framework/tracer_storage.h"
#include "routing/abstraction.h"
#include "shell/log/logger.h"
#include "shell/signals/signals.h"

namespace {

// Bytes of balance rows kept in memory before they are appended to the file.
constexpr std::size_t rowBufferBytes = 2097152;

// The header names three columns for each entry in this order, while addOutputRow writes the
// balance array by index; the two orders must agree or the columns carry wrong names.
const char* const balanceNames[] = {"Qin", "Qout", "Irrig", "QGW", "ETR", "PREC", "dV", "Abstr", "Err"};

}  // namespace

// Weights count by their absolute value, so a negative volume cannot push the mean outside a and
// b; two zero weights give 0. With a = 2, b = 8, wa = 300, wb = 100 the result is (600 + 800) /
// 400 = 3.5.
double reservoirWeightedMean(double a, double b, double wa, double wb) {
    const double w = std::fabs(wa) + std::fabs(wb);
    return w == 0.0 ? 0.0 : (a * std::fabs(wa) + b * std::fabs(wb)) / w;
}

// Linear interpolation in a table whose x falls from first to last entry. Fewer than two points or
// unequal sizes give 0. For x = {10, 5, 0}, y = {100, 40, 0}, v = 7 the first segment applies: (3
// * 40 + 2 * 100) / 5 = 64. A v above x[0] is extrapolated along the first segment.
double interpolateFallingTable(const std::vector<double>& x, const std::vector<double>& y, double v) {
    const std::size_t m = x.size();
    if (m < 2 || y.size() != m) return 0.0;
    std::size_t i = 0;
    if (!(v >= x[1])) {
        i = 1;
        while (i < m - 2 && !(v >= x[i + 1])) ++i;
    }
    const double d = x[i] - x[i + 1];
    // Two equal neighbours in x would divide by zero; the upper point's y stands for both.
    if (d == 0.0) return y[i];
    return ((x[i] - v) * y[i + 1] + (v - x[i + 1]) * y[i]) / d;
}

// The levels fall from top to bottom, densest near the top: 1 cm steps over the first 4 m, 2 cm
// over the next 10 m, 5 cm below that. A lake 20 m deep gets 400 + 500 + 120 levels plus the
// bottom, 1021 in total.
std::vector<double> lakeTableLevels(double top, double bottom) {
    const double depth = top - bottom;
    const double e = std::min(4.0, depth);
    const double g = std::min(10.0, depth - e);
    const double r = depth - e - g;
    int k1 = static_cast<int>(e / 0.01);
    // A lake shallower than 1 cm would otherwise have the bottom as its single level, and the
    // interpolation needs two points.
    if (k1 == 0) k1 = 1;
    const int k2 = static_cast<int>(g / 0.02);
    // Rounded up, unlike the two counts above, so a remainder below 5 cm still gets a level of its
    // own before the bottom.
    const int k3 = static_cast<int>(std::ceil(r / 0.05));
    std::vector<double> levels;
    levels.reserve(static_cast<std::size_t>(k1 + k2 + k3 + 1));
    for (int i = 0; i < k1; ++i) levels.push_back(top - i * 0.01);
    for (int i = 0; i < k2; ++i) levels.push_back(top - e - i * 0.02);
    for (int i = 0; i < k3; ++i) levels.push_back(top - e - g - i * 0.05);
    levels.push_back(bottom);
    return levels;
}

int weekdayOf(int year, int month, int day) { return calendar::dayOfWeek(year, month, day); }

// The shift is cut to whole hours and subtracted; crossing midnight moves the weekday within 1 to
// 7. Hour 1 with a shift of 3 becomes hour 22 of the day before, so weekday 1 turns into 7.
int shiftedWeekday(int year, int month, int day, int hour, double shift) {
    int h = hour - static_cast<int>(shift);
    int w = weekdayOf(year, month, day);
    while (h < 0) {
        h += 24;
        w = w == 1 ? 7 : w - 1;
    }
    while (h >= 24) {
        h -= 24;
        w = w == 7 ? 1 : w + 1;
    }
    return w;
}

// Both ends belong to the window. When start is greater than stop it runs over midnight: 22 to 5
// contains 23 and 3 but not 12.
bool hourInWindow(int hour, int start, int stop) {
    if (start <= stop) return start <= hour && hour <= stop;
    return hour >= start || hour <= stop;
}

int dayOfYear28(int month, int day) {
    // The columns of a rule table are days of a 365-day year: 29 February
    // shares its column number with 1 March.
    int d = day;
    // Adds the full months before this one at their common-year lengths: 29 February gives 31 + 29
    // = 60 and 1 March gives 31 + 28 + 1 = 60.
    for (int m = 1; m < month && m <= 12; ++m) d += calendar::daysInCommonYearMonth(m);
    return d;
}

// Manning-Strickler flow through a rectangular section of width W and depth d, with hydraulic
// radius W * d / (2 * d + W) and slope s. The root takes the slope's absolute value and the sign
// is put back afterwards, so a negative slope yields a negative flow. With c = 30, W = 10, d = 1,
// s = 0.0001 the result is about 2.66.
double connectionFlow(double c, double W, double d, double s) {
    if (!(d > 0.0) || s == 0.0) return 0.0;
    const double q = c * W * d * std::pow((W * d) / (2.0 * d + W), 2.0 / 3.0) * std::sqrt(std::fabs(s));
    return s < 0.0 ? -q : q;
}

SP_class::SP_class() = default;

SP_class::~SP_class() = default;

void SP_class::initialize(const ReservoirSettings& s) {
    logger = s.logger;
    tracerTable = s.tracers;
    tracers = std::max(0, s.tracerCount);
    subbasin = s.subbasin;
    codeToPosition = s.codeToPosition;
    columnRanges = s.columnRanges;
    columns = s.columns;
    rows = s.rows;
    cellSize = s.cellSize;
    nodata = s.nodata;
    lakeModelOn = s.lakeModelOn;
    outputDirectory = s.outputDirectory;
    dataTimeShift = s.dataTimeShift;
    stepMinutes = s.stepMinutes;
    // Slot 0 holds the water volume in m3, slots 1 to tracers the concentrations, hence one entry
    // more than there are tracers.
    const auto n = static_cast<std::size_t>(tracers) + 1;
    volume.assign(n, 0.0);
    previousVolume.assign(n, 0.0);
    cellStorage.assign(n, 0.0);
    // The concentration grids are reset to null here, so they have to be linked after this call;
    // the lake methods skip a tracer whose grid is null.
    lake.concentration.assign(n, nullptr);
    minuteColumn = stepMinutes > 0 && stepMinutes < 60;
}

void SP_class::makePath(const std::string& directory, std::string& name) const { prefixRelativePath(directory, name); }

// ---- the lake ---------------------------------------------------------------------

void SP_class::initLake() {
    if (lakeModelOn == 0) return;
    // Maps a zone code to its routing position; a code outside the table yields -1 instead of an
    // out-of-range read.
    const auto position = [&](double zone) {
        const auto z = static_cast<long>(zone);
        if (!codeToPosition || z < 0 || static_cast<std::size_t>(z) >= codeToPosition->size()) return -1;
        return (*codeToPosition)[static_cast<std::size_t>(z)];
    };
    const int ownPosition = position(subbasin);
    bool found = false;
    double spill = 0.0;
    // The bounding box starts inverted, so the first lake cell found sets all four limits. Later
    // loops run over this box instead of the whole grid.
    firstRow = rows + 1;
    lastRow = 0;
    firstColumn = columns + 1;
    lastColumn = 0;
    for (int r = 1; r <= rows; ++r) {
        int c0 = 1;
        int c1 = columns;
        if (columnRanges && static_cast<std::size_t>(r) < columnRanges->size()) {
            c0 = (*columnRanges)[static_cast<std::size_t>(r)].first;
            c1 = (*columnRanges)[static_cast<std::size_t>(r)].last;
        }
        for (int c = std::max(c0, 1); c <= std::min(c1, columns); ++c) {
            if (lake.zone[r][c] == nodata) continue;
            if (lake.lakeCodes[r][c] != code) continue;
            // Ponding storage is in mm, elevation in m: a cell at 420.50 m with 1500 mm and one at
            // 421.20 m with 800 mm both spill at 422.00 m. The first cell sets the reference, and
            // the others may differ from it by at most 0.01 m.
            const double level = lake.maxPonding[r][c] / 1000.0 + lake.elevation[r][c];
            if (!found) {
                spill = level;
                found = true;
            } else if (std::fabs(spill - level) > 0.01) {
                *logger << "FATAL: \n============== ERROR ====================\n"
                        << "Error in initialization for lake " << code << "."
                        << "All Cells for a lake must have the same Altitude value for DEM + MAXPOND\n"
                        << "Value at row " << r << ", col " << c << " is " << lake.elevation[r][c] << "\n"
                        << "but first value of dhm for this lake was " << spill << "\n"
                        << "\n\n=======================================\n"
                        << "[end-entry]";
                throw 213;
            }
            if (position(lake.zone[r][c]) != ownPosition) {
                *logger << "FATAL:  error in routing description or LAKE grid:\n"
                        << " Lake " << code << " must be located completely within subbasin " << subbasin << "."
                        << "[end-entry]";
                throw 224;
            }
            firstRow = std::min(firstRow, r);
            lastRow = std::max(lastRow, r);
            firstColumn = std::min(firstColumn, c);
            lastColumn = std::max(lastColumn, c);
        }
    }
    if (!found) {
        *logger << "FATAL: reservoir " << code << ": no cell of lake_codes holds this code"
                << "[end-entry]";
        throw 226;
    }
    double top = 0.0;
    double bottom = 0.0;
    bool first = true;
    for (int r = firstRow; r <= lastRow; ++r)
        for (int c = firstColumn; c <= lastColumn; ++c) {
            // The box is a rectangle and may enclose land or cells of another lake, so the code is
            // tested again in each loop over it.
            if (lake.lakeCodes[r][c] != code) continue;
            const double t = lake.elevation[r][c] + lake.maxPonding[r][c] / 1000.0;
            top = first ? t : std::max(top, t);
            bottom = first ? lake.elevation[r][c] : std::min(bottom, lake.elevation[r][c]);
            first = false;
        }
    // Without a height difference the level table would have no range to interpolate in.
    if (!(top > bottom)) {
        *logger << "FATAL: lake of reservoir " << code << " is flat: its top level " << top
                << " m equals its bottom; the lake cells need a maximum ponding storage above 0"
                << "[end-entry]";
        throw 213;
    }
    levelTable = lakeTableLevels(top, bottom);
    volumeTable.assign(levelTable.size(), 0.0);
    const double a = cellSize * cellSize;
    // The last level is the bottom, where the volume stays at the 0 already assigned. For the
    // others, each cell lying below the level adds its area times its water depth: two 100 m cells
    // at 10 m and 11 m hold 10000 * (2 + 1) = 30000 m3 at level 12 m.
    for (std::size_t i = 0; i + 1 < levelTable.size(); ++i) {
        const double L = levelTable[i];
        double v = 0.0;
        for (int r = firstRow; r <= lastRow; ++r)
            for (int c = firstColumn; c <= lastColumn; ++c)
                if (lake.lakeCodes[r][c] == code && lake.elevation[r][c] < L) v += a * (L - lake.elevation[r][c]);
        volumeTable[i] = v;
    }
    char name[64];
    std::snprintf(name, sizeof name, "W_V_Table_%02d.dat", code);
    // Written under a temporary name that takes the table's name with the
    // other files of the run.
    ReplacedFile table{std::string(name)};
    std::ofstream out(table.writeName(), std::ios::trunc);
    auto fail = [&](int error) {
        *logger << "FATAL: error opening " << name << " for writing the waterlevel-volume-relation to disk."
                << openFailureReason(name, error) << "[end-entry]";
        throw 225;
    };
    if (!out) fail(errno);
    out << "waterlevel-volume-table lake " << code << "\n";
    out << "Level[m a.s.l.]\tVolume[m^3]\n";
    for (std::size_t i = 0; i < levelTable.size(); ++i) out << levelTable[i] << "\t" << volumeTable[i] << "\n";
    // Closed explicitly because buffered output may fail only at this point; the check must come
    // before the table takes its final name.
    out.close();
    if (!out) fail(errno != 0 ? errno : EIO);
    if (const int error = table.holdOrCommit(); error != 0) fail(error);
}

// Volumes fall along with the levels, so the same interpolation serves both directions with the
// two tables swapped.
double SP_class::volumeToLevel(double v) const {
    if (lakeModelOn == 0) return 0.0;
    return interpolateFallingTable(volumeTable, levelTable, v);
}

double SP_class::levelToVolume(double level) const {
    if (lakeModelOn == 0) return 0.0;
    return interpolateFallingTable(levelTable, volumeTable, level);
}

// Spreads volume v over the lake as one horizontal water surface and returns the number of wet
// cells. It writes ponding (mm) and the tracer concentrations that the member volume holds at the
// time of the call; volume[0] itself is not changed.
double SP_class::setVolume(double v) {
    if (lakeModelOn == 0) return 0.0;
    waterLevel = volumeToLevel(v);
    int count = 0;
    for (int r = firstRow; r <= lastRow; ++r)
        for (int c = firstColumn; c <= lastColumn; ++c) {
            if (lake.lakeCodes[r][c] != code) continue;
            const bool wet = waterLevel > lake.elevation[r][c];
            lake.ponding[r][c] = wet ? (waterLevel - lake.elevation[r][c]) * 1000.0 : 0.0;
            for (int k = 1; k <= tracers; ++k)
                if (lake.concentration[static_cast<std::size_t>(k)])
                    lake.concentration[static_cast<std::size_t>(k)][0][r][c] =
                        wet ? volume[static_cast<std::size_t>(k)] : 0.0;
            if (wet) ++count;
        }
    return count;
}

// The reverse of setVolume: out[0] becomes the water of the wet cells in m3, out[k] their
// volume-weighted mean concentration. The return value is the number of wet cells, not the volume.
// Without the lake model out is left untouched.
double SP_class::sumLakeStorage(std::vector<double>& out) const {
    if (lakeModelOn == 0) return 0.0;
    out.assign(static_cast<std::size_t>(tracers) + 1, 0.0);
    const double a = cellSize * cellSize;
    int count = 0;
    for (int r = firstRow; r <= lastRow; ++r)
        for (int c = firstColumn; c <= lastColumn; ++c) {
            if (lake.lakeCodes[r][c] != code || !(lake.ponding[r][c] > 0.0)) continue;
            const double w = lake.ponding[r][c] / 1000.0 * a;
            out[0] += w;
            for (int k = 1; k <= tracers; ++k)
                if (lake.concentration[static_cast<std::size_t>(k)])
                    out[static_cast<std::size_t>(k)] += w * lake.concentration[static_cast<std::size_t>(k)][0][r][c];
            ++count;
        }
    // Until here out[k] is a sum of volume times concentration. 100 m3 at 2 and 300 m3 at 6 give
    // 2000 / 400 = 5; a dry lake gets 0.
    for (std::size_t k = 1; k < out.size(); ++k) out[k] = out[0] > 0.0 ? out[k] / out[0] : 0.0;
    return count;
}

// Overwrites the water volume and the concentrations with what the cells hold; without the lake
// model the stored values stay.
void SP_class::computeVolumeFromCells() {
    if (lakeModelOn == 0) return;
    sumLakeStorage(volume);
}

// ---- the step ----------------------------------------------------------------------

void SP_class::computeBalance(double minutes, double irrigation, double abstraction, const RunoffArray* routingInput,
                              double inflow, int year, int month, int day, int hour, int minute) {
    const double dt = minutes * 60.0;
    // 1.
    area = 0.0;
    // Cleared in each step because several entries are accumulated below. The inflow arrives as a
    // rate and is multiplied by dt, whereas irrigation and abstraction arrive as m3.
    balance.fill(BalanceTriple{});
    balance[balanceQin].m3 = dt * inflow;
    balance[balanceQin].m3s = inflow;
    balance[balanceIrrig].m3 = irrigation;
    balance[balanceAbstr].m3 = abstraction;
    // 2. The lake cells: what the other sub-models did to them during the step.
    if (lakeModelOn != 0) {
        const double a = cellSize * cellSize;
        for (int r = firstRow; r <= lastRow; ++r)
            for (int c = firstColumn; c <= lastColumn; ++c) {
                if (lake.lakeCodes[r][c] != code || !(lake.ponding[r][c] > 0.0)) continue;
                // Turns mm on one cell into m3: 5 mm on a 100 m cell is 50 m3. Cells without
                // ponding are left out of these sums.
                if (lake.transpiration) balance[balanceETR].m3 += a * lake.transpiration[r][c] / 1000.0;
                if (lake.precipitation) balance[balancePREC].m3 += a * lake.precipitation[r][c] / 1000.0;
                if (lake.qDownExt && lake.baseflow) {
                    // An external exchange flux above the threshold takes precedence over the
                    // cell's baseflow, so the two are not both counted. The baseflow enters with
                    // reversed sign.
                    if (std::fabs(lake.qDownExt[r][c]) > 1e-10)
                        balance[balanceQGW].m3 += a * lake.qDownExt[r][c] * dt;
                    else
                        balance[balanceQGW].m3 -= a * lake.baseflow[r][c] * dt;
                }
            }
        // The cells are summed and then levelled to one water surface. The wet area is taken after
        // that, since levelling can wet or dry cells at the shore.
        sumLakeStorage(cellStorage);
        setVolume(cellStorage[0]);
        for (int r = firstRow; r <= lastRow; ++r)
            for (int c = firstColumn; c <= lastColumn; ++c)
                if (lake.lakeCodes[r][c] == code && lake.ponding[r][c] > 0.0) area += a;
        // Keeps the content from before the cells were read, which the balance error in step 11 is
        // measured against.
        previousVolume = volume;
        volume = cellStorage;
    }
    // 3.
    volume[0] -= balance[balanceIrrig].m3;
    volume[0] -= balance[balanceAbstr].m3;
    if (volume[0] < 0.0) volume[0] = 0.0;
    // 4.
    date[0] = year;
    date[1] = month;
    date[2] = day;
    date[3] = hour;
    date[4] = minute;
    // 5. Decay, then mixing with the inflow.
    const double Vin = balance[balanceQin].m3;
    // With a year of 0 or less, tracers, reservoir abstractions, inflow and the withdrawal of the
    // outflow are skipped; the outflow rate and the balance are still computed.
    if (year > 0) {
        const int p = codeToPosition && static_cast<std::size_t>(subbasin) < codeToPosition->size()
                          ? (*codeToPosition)[static_cast<std::size_t>(subbasin)]
                          : 0;
        for (int k = 1; k <= tracers; ++k) {
            const auto K = static_cast<std::size_t>(k);
            // Over the step in days as minutes / 1440; a half-life of 0 days
            // leaves nothing of the tracer after the step.
            if (tracerTable && tracerTable[k].radioactive == 1)
                volume[K] *= decayFactorOverDays(minutes / 1440.0, tracerTable[k].half_time);
            // A tracer or position absent from the routing input counts as concentration 0, so the
            // inflow then dilutes the reservoir.
            double cin = 0.0;
            if (routingInput && K < routingInput->size() && static_cast<std::size_t>(p) < (*routingInput)[K].size())
                cin = (*routingInput)[K][static_cast<std::size_t>(p)];
            // volume[0] must still exclude the inflow here, as Vin is its separate weight; it is
            // added further down. 300 m3 at 2 mixed with 100 m3 at 8 gives 3.5.
            volume[K] = weightedMean(volume[K], cin, volume[0], Vin);
        }
    }
    // 6. to 8.
    outflow = computeOutflow(inflow, minutes, dataTimeShift, year, month, day, hour, minute);
    // 7. What the abstractions from the reservoir took.
    if (year > 0)
        for (AL_class* a : reservoirAbstractions) {
            // values[0] is a rate in m3/s: 0.5 over 60 minutes takes 1800 m3. This is added to the
            // abstraction passed in by the caller.
            const double taken = minutes * 60.0 * (a->values.empty() ? 0.0 : a->values[0]);
            balance[balanceAbstr].m3 += taken;
            volume[0] -= taken;
        }
    if (year > 0) volume[0] += Vin;
    // 9., 10.
    if (volume[0] < outflow * dt) outflow = volume[0] / dt;
    if (year > 0) {
        volume[0] -= outflow * dt;
        setVolume(volume[0]);
    }
    // 11.
    if (lakeModelOn != 0) {
        // dV is the change expected from the fluxes, using the outflow after its limit. Err is the
        // actual change minus this: from 1000 to 1100 m3 with dV = 95 leaves 5 m3.
        balance[balancedV].m3 = balance[balanceQGW].m3 + balance[balanceQin].m3 + balance[balancePREC].m3 -
                                balance[balanceETR].m3 - balance[balanceIrrig].m3 - balance[balanceAbstr].m3 -
                                outflow * dt;
        balance[balanceErr].m3 = volume[0] - previousVolume[0] - balance[balancedV].m3;
    }
    // 12.
    balance[balanceQout].m3s = outflow;
    balance[balanceQout].m3 = outflow * dt;
    for (int q = 0; q < balanceQuantities; ++q) {
        BalanceTriple& b = balance[static_cast<std::size_t>(q)];
        // Depth over the wet area: 500 m3 on 10000 m2 is 50 mm. Without the lake model the area
        // stays 0 and so do the mm values.
        b.mm = area > 0.0 ? b.m3 / area * 1000.0 : 0.0;
        // The rates of Qin and Qout are already set directly; the others follow from their m3.
        if (q != balanceQin && q != balanceQout) b.m3s = b.m3 / dt;
    }
}

// ---- the balance table ---------------------------------------------------------------

void SP_class::openOutputFile() {
    // The column order here must match the order in which addOutputRow fills a row and flushOutput
    // prints it.
    std::string header = "YY\tMM\tDD\tHH";
    if (minuteColumn) header += "\tmm";
    header += "\tW[m]\tA[m2]\tV[m3]";
    for (const char* q : balanceNames) {
        header += std::string("\t") + q + "[m3]";
        header += std::string("\t") + q + "[mm]";
        header += std::string("\t") + q + "[m3s]";
    }
    for (int k = 1; k <= tracers; ++k) header += "\t" + (tracerTable ? tracerTable[k].name : std::string());
    int error = 0;
    outputFile = ReplacedFile(fileName);
    FileHandle file = openFileHandle(outputFile.writeName(), "w", error);
    auto fail = [&] {
        *logger << "FATAL: error opening " << fileName << " for reservoir " << code
                << openFailureReason(fileName, error) << "[end-entry]";
        throw 37;
    };
    if (!file) fail();
    std::fprintf(file.get(), "%s\nreservoir_%d\n%s\n", header.c_str(), code, header.c_str());
    // Cleared so that a failing close without an error code of its own is reported as EIO, not as
    // an older error.
    errno = 0;
    if (!closeFile(file)) error = errno != 0 ? errno : EIO;
    if (error == 0) error = outputFile.holdOrCommit();
    if (error != 0) fail();
}

void SP_class::addOutputRow(int year, int month, int day, int hour, int minute) {
    // A full buffer is written out first, which resets rowsUsed and keeps the index below
    // rowCapacity.
    if (rowsUsed >= rowCapacity) flushOutput(1);
    std::vector<double>& row = rowBuffer[rowsUsed];
    row.clear();
    // The minute is stored even when it is not printed, so the data columns start at index 5 in
    // both layouts; flushOutput relies on that.
    for (const int v : {year, month, day, hour, minute}) row.push_back(v);
    row.push_back(volumeToLevel(volume[0]));
    row.push_back(area);
    row.push_back(volume[0]);
    for (const BalanceTriple& b : balance) {
        row.push_back(b.m3);
        row.push_back(b.mm);
        row.push_back(b.m3s);
    }
    for (int k = 1; k <= tracers; ++k) row.push_back(volume[static_cast<std::size_t>(k)]);
    ++rowsUsed;
}

void SP_class::flushOutput(int flag) {
    if (flag <= 0 || rowsUsed == 0) return;
    SigintIgnoredWhileWriting sigint;
    *logger << "flushing to disk: " << fileName << " (" << static_cast<int>(rowBufferBytes) << " buffersize)"
            << "[end-entry]";
    int error = 0;
    // Appends, so the header and earlier rows remain. Rows go to the temporary name as long as
    // there is one, otherwise to the final file.
    FileHandle file = openFileHandle(outputFile.writeName().empty() ? fileName : outputFile.writeName(), "a+", error);
    if (!file) {
        *logger << "FATAL: error opening reservoir file " << fileName << openFailureReason(fileName, error)
                << "[end-entry]";
        throw 65;
    }
    for (std::size_t i = 0; i < rowsUsed; ++i) {
        const std::vector<double>& row = rowBuffer[i];
        if (minuteColumn)
            std::fprintf(file.get(), "%2.0lf\t%2.0lf\t%2.0lf\t%2.0lf\t%2.0lf", row[0], row[1], row[2], row[3], row[4]);
        else
            std::fprintf(file.get(), "%2.0lf\t%2.0lf\t%2.0lf\t%2.0lf", row[0], row[1], row[2], row[3]);
        for (std::size_t v = 5; v < row.size(); ++v) std::fprintf(file.get(), "\t%lg", row[v]);
        std::fprintf(file.get(), "\n");
    }
    // Reset after the rows are written; when the file cannot be opened, the exception leaves them
    // in the buffer.
    rowsUsed = 0;
}
