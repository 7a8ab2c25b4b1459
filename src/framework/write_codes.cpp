/*
 * Turns an entry's write code into files and accumulators, once per step. writeGridByCode first
 * feeds the sums, extremes and vegetation-period grids of an entry, then asks stepMoments which
 * periods the step closes, and from these moments and the code's digits decides what to write. The
 * name builders derive each file name from the registered one, and a GridOutput does the writing.
 * Accumulators, step counter, repeat counter and last dated date live in the registry entry, so
 * they carry over from one call to the next. Domain decides which cells take part and may spread
 * the rows over threads.
 */
#include "framework/write_codes.h"

#include <cstdio>
#include <optional>
#include <string>

#include "framework/calendar.h"
#include "framework/parallel_loops.h"
#include "framework/replaced_file.h"

namespace {

// printf-style formatting into a string of any length.
template <typename... Args>
std::string format(const char* pattern, Args... args) {
    // The first call writes nothing and just returns the length needed. A negative result, an
    // encoding failure, ends as an empty string.
    const int n = std::snprintf(nullptr, 0, pattern, args...);
    std::string text(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    // The size passed counts the terminating zero, which lands on the string's own terminator.
    if (n > 0) std::snprintf(text.data(), text.size() + 1, pattern, args...);
    return text;
}

// A value the accumulators treat as missing.
bool isMissing(double value, double nodata) { return !(value > nodata); }

// The cells of the model domain an entry's output covers.
class Domain {
public:
    // Entry 1 of the registry supplies the zone grid that marks the domain. The request to
    // restrict takes effect only when a region grid is there; otherwise the whole domain is used.
    // The scope is held by reference and must outlive this object.
    Domain(const WriteCodeScope& scope, bool restrictToRegion)
        : s_(scope),
          zone_(scope.registry ? (*scope.registry)[1].grid : nullptr),
          restrict_(restrictToRegion && scope.regions) {}

    // Columns of row r that may belong to the domain.
    ColumnRange columns(int r) const {
        if (!s_.ranges) return {1, s_.ncols};
        // The ranges are indexed by row number itself, so a row without an entry gets a default
        // range instead of a read past the end.
        if (r < 0 || r >= static_cast<int>(s_.ranges->size())) return {};
        return (*s_.ranges)[static_cast<std::size_t>(r)];
    }
    bool contains(int r, int c) const {
        // Without a zone grid, or without this row of it, no cell belongs to the domain. A NaN
        // zone value fails the comparison as well and counts as outside.
        if (!zone_ || !zone_[r] || !(zone_[r][c] > s_.nodata)) return false;
        return !restrict_ || s_.regions[r][c] == s_.processRank;
    }
    // Each visit changes only its own cell, so the rows may go to the threads.
    bool parallel() const { return parallelPays(cellCount(s_.firstRow, s_.lastRow, s_.ncols)); }
    // Visits may run on several threads and in any row order, so visit must not change anything
    // that other cells use, such as a common total.
    template <typename F>
    void forEachCell(F&& visit) const {
#pragma omp parallel for schedule(dynamic, 1) if (countedFork(parallel()))
        for (int r = s_.firstRow; r <= s_.lastRow; ++r) {
            const ColumnRange range = columns(r);
            for (int c = range.first; c <= range.last; ++c)
                if (contains(r, c)) visit(r, c);
        }
    }
    // Domain cells get inside(r, c), every other cell of rows first..last
    // (columns 1..ncols) the nodata value.
    template <typename F>
    void forEachCellElseNodata(double** grid, F&& inside) const {
#pragma omp parallel for schedule(dynamic, 1) if (countedFork(parallel()))
        for (int r = s_.firstRow; r <= s_.lastRow; ++r) {
            // A row the grid does not hold is skipped, so grids with null rows may be passed.
            if (!grid[r]) continue;
            for (int c = 1; c <= s_.ncols; ++c) {
                // The column range is tested here because the loop runs over the full width: a
                // cell with a valid zone but outside its row's range gets nodata, just as
                // forEachCell would pass it by.
                if (contains(r, c) && c >= columns(r).first && c <= columns(r).last)
                    inside(r, c);
                else
                    grid[r][c] = s_.nodata;
            }
        }
    }

private:
    const WriteCodeScope& s_;
    double** zone_;
    bool restrict_;
};

// The name of this step's dated file; a second write of the same date gets
// the repeat counter.  The step date becomes the entry's last dated date.
// Stack names show no minute, so for them two steps of one hour count as the
// same date (else the second would overwrite the first).
template <typename NameFn>
std::string nextDatedName(GridRegistryEntry& e, const StepDate& date, NameFn name, bool compareMinute = true) {
    // With compareMinute false the stored minute is replaced by the current one, so it cannot make
    // the dates differ. Stack writes at 13:00 and 13:30 of one day then compare equal, and the
    // second gets repeat counter 1 and the ending "_001".
    const StepDate last{e.lastYear, e.lastMonth, e.lastDay, e.lastHour, compareMinute ? e.lastMinute : date.minute};
    if (last == date)
        ++e.repeatCounter;
    else
        e.repeatCounter = 0;
    // The date is stored only after the comparison above; earlier, each date would match itself
    // and the counter would rise with every write.
    e.lastYear = date.year;
    e.lastMonth = date.month;
    e.lastDay = date.day;
    e.lastHour = date.hour;
    e.lastMinute = date.minute;
    return name(e.fileName, date, e.repeatCounter);
}

// The layer a vegetation-period entry belongs to: "1", or the text between
// "_Layer_" and the next "." of the entry's base file name.
std::string vegetationLayer(const GridRegistryEntry& e) {
    const std::string& base = e.baseFileName ? *e.baseFileName : e.fileName;
    const std::size_t at = base.find("_Layer_");
    if (at == std::string::npos) return "1";
    // 7 is the length of "_Layer_". For "theta_Layer_2.grd" the text from there to the next point
    // is "2"; without a later point the rest of the name is taken.
    const std::size_t begin = at + 7;
    const std::size_t end = base.find('.', begin);
    return base.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

// The component's lookup gives a registry index, which is turned into the grid's row pointers
// here.
double** requiredGrid(const WriteCodeScope& scope, const std::string& name) {
    return (*scope.registry)[scope.component->requireGrid(name)].grid;
}

// Sums (1 to 4) and means (5 to 8) share their periods pairwise. For 9 no period ever ends, so
// such an entry goes on accumulating and is neither written nor reset.
bool tensPeriodEnds(int tens, const StepMoments& m) {
    switch (tens) {
        case 1:
        case 5:
            return m.runEnd;
        case 2:
        case 6:
            return m.yearEnd;
        case 3:
        case 7:
            return m.monthEnd;
        case 4:
        case 8:
            return m.dayEnd;
        default:
            return false;
    }
}

}  // namespace

StepMoments stepMoments(const StepDate& d, double dataTimeShiftMinutes, std::int32_t endMinuteIndex) {
    StepMoments m;
    // Hour 24, minute 0 without a shift gives 1440, and so does hour 23, minute 0 with a shift of
    // 60. The cast drops fractions of a minute, and the comparison is exact: 1439 or 1441 ends no
    // day.
    m.dayEnd = d.hour * 60 + static_cast<long>(d.minute + dataTimeShiftMinutes) == 1440;
    // The day compared is the step's own, before any shift is applied, so the last step of a month
    // must still carry that month's last day.
    m.monthEnd = m.dayEnd && d.day == calendar::daysInMonth(d.year, d.month);
    m.yearEnd = m.dayEnd && d.month == 12 && d.day == 31;
    // At or past the end counts, so the run also ends for a step that jumps over the exact end
    // minute.
    m.runEnd = MinuteIndex(d.year, d.month, d.day, d.hour, d.minute) >= endMinuteIndex;
    return m;
}

OutputName splitOutputName(std::string_view fileName) {
    const std::size_t slash = fileName.find_last_of("\\/");
    OutputName n;
    std::string_view leaf = fileName;
    if (slash != std::string_view::npos) {
        // The separator stays with the directory, so the derived names can be joined without
        // adding one.
        n.directory.assign(fileName.substr(0, slash + 1));
        leaf = fileName.substr(slash + 1);
    }
    // Searching only the last part of the path keeps points in directory names out of it:
    // "run.1/theta.a.grd" gives the directory "run.1/" and the stem "theta". A name without a
    // point is its own stem.
    n.stem.assign(leaf.substr(0, leaf.find('.')));
    return n;
}

std::string datedGridName(std::string_view fileName, const StepDate& d, int repeat) {
    const OutputName n = splitOutputName(fileName);
    // For "theta.grd" on 5 March 2024 at 06:00 this gives "theta_20240305.0600"; repeat 2 adds
    // "_002".
    std::string name = n.directory + n.stem + format("_%04d%02d%02d.%02d%02d", d.year, d.month, d.day, d.hour, d.minute);
    if (repeat > 0) name += format("_%.03d", repeat);
    return name;
}

std::string datedStackName(std::string_view fileName, const StepDate& d, int repeat) {
    const OutputName n = splitOutputName(fileName);
    // The hour has three digits and the minute is left out: "theta.grd" on 5 March 2024 at hour 6
    // becomes "thet_20240305.006".
    std::string name = n.directory + n.stem.substr(0, 4) + format("_%04d%02d%02d.%03d", d.year, d.month, d.day, d.hour);
    if (repeat > 0) name += format("_%.03d", repeat);
    return name;
}

// The ending tells the period. On 5 March 2024 digit 2 gives "_2400.sum", digit 3 "_202403.sum",
// digit 4 "_2403.05s" and digit 8 "_2403.05m". Digits 1 and 5 carry no date. Any digit outside 1
// to 8 leaves the bare stem.
std::string sumFileNameFor(std::string_view fileName, int tens, const StepDate& d) {
    const OutputName n = splitOutputName(fileName);
    const bool mean = tens >= 5;
    std::string ending;
    switch (tens) {
        case 1:
        case 5:
            ending = mean ? ".mit" : ".sum";
            break;
        case 2:
        case 6:
            ending = format("_%02d00", d.year % 100) + (mean ? ".mit" : ".sum");
            break;
        case 3:
        case 7:
            ending = format("_%04d%02d", d.year, d.month) + (mean ? ".mit" : ".sum");
            break;
        case 4:
        case 8:
            ending = format("_%02d%02d.%02d", d.year % 100, d.month, d.day) + (mean ? "m" : "s");
            break;
        default:
            break;
    }
    return n.directory + n.stem + ending;
}

std::string extremeFileName(std::string_view fileName, bool maximum) {
    const OutputName n = splitOutputName(fileName);
    return n.directory + n.stem + (maximum ? ".max" : ".min");
}

std::string vegetationPeriodFileName(std::string_view fileName, bool mean, int year) {
    const OutputName n = splitOutputName(fileName);
    return n.directory + n.stem + format("_%04d_vegper", year % 100) + (mean ? ".mit" : ".sum");
}

// Unlike the other endings this one follows the whole name, extension included: "theta.grd"
// becomes "theta.grd.filled".
std::string filledFileName(std::string_view fileName) { return std::string(fileName) + ".filled"; }

// Accumulation comes first, then the grid itself, then the accumulator files, so that a period's
// last step is part of what is written for it. Call it once per step and entry, because each call
// adds the current grid to the sums and raises the step counter.
void writeGridByCode(const WriteCodeScope& scope, GridOutput& output, int index, bool restrictToRegion,
                     bool suppressAccumulatorFiles) {
    if (!scope.registry || index < 1 || index > GridRegistry::refusedEntry) return;
    GridRegistryEntry& e = (*scope.registry)[index];
    if ((e.unitsDigit == 0 && e.tensDigit == 0 && e.minimumFlag == 0 && e.maximumFlag == 0 &&
         e.thousandsDigit == 0) ||
        !e.grid)
        return;

    const Domain domain(scope, restrictToRegion);
    const double nodata = scope.nodata;
    double** grid = e.grid;
    // Counts the calls since the last reset of the sums and is the divisor of the means, so it
    // must rise in the same call that adds to the sum.
    e.stepCounter += 1.0;

    // A digit alone is not enough: the accumulator grid must exist too. Later blocks rely on these
    // flags before they touch the rows.
    const bool hasSum = e.tensDigit != 0 && e.sumGrid;
    const bool hasMin = e.minimumFlag != 0 && e.minimumGrid;
    const bool hasMax = e.maximumFlag != 0 && e.maximumGrid;

    // A stack stands for its grid through level 1.
    if (e.stack && e.stackToGridFlag == 0 && (hasSum || hasMin || hasMax))
        domain.forEachCell([&](int r, int c) { grid[r][c] = e.stack[r][c][1]; });

    // Sums: a missing value keeps the cell missing until the period's reset.
    if (hasSum) {
        double** sum = e.sumGrid.rows();
        domain.forEachCellElseNodata(sum, [&](int r, int c) {
            // The test includes the sum itself, so one missing step marks the cell until the
            // period's end sets it to 0 again. A NaN counts as missing, too.
            if (isMissing(sum[r][c], nodata) || isMissing(grid[r][c], nodata))
                sum[r][c] = nodata;
            else
                sum[r][c] += grid[r][c];
        });
    }

    // Extremes over the run: missing values are passed over.
    if (hasMin || hasMax) {
        double** minimum = hasMin ? e.minimumGrid.rows() : nullptr;
        double** maximum = hasMax ? e.maximumGrid.rows() : nullptr;
        // The first call copies the grid, missing values included, instead of comparing with
        // whatever the accumulators held. One flag serves both extremes, so they start in the same
        // step.
        if (!e.accumulatorsStarted) {
            for (double** g : {minimum, maximum})
                if (g) domain.forEachCellElseNodata(g, [&](int r, int c) { g[r][c] = grid[r][c]; });
            e.accumulatorsStarted = 1;
        } else {
            domain.forEachCell([&](int r, int c) {
                const double v = grid[r][c];
                if (isMissing(v, nodata)) return;
                // A cell that started as missing takes the first valid value. With nodata -9999
                // and a first valid 3.5, the plain comparison 3.5 < -9999 would never let a
                // minimum in.
                if (minimum && (isMissing(minimum[r][c], nodata) || v < minimum[r][c])) minimum[r][c] = v;
                if (maximum && (isMissing(maximum[r][c], nodata) || v > maximum[r][c])) maximum[r][c] = v;
            });
        }
    }

    // Vegetation-period sums and means.
    if (e.thousandsDigit != 0 && e.vegetationGrid) {
        // The three grids are looked up once and kept in the entry, so later steps skip the search
        // by name.
        if (!e.vegetationStart || !e.vegetationStop || !e.vegetationDuration) {
            const std::string layer = vegetationLayer(e);
            e.vegetationStart = requiredGrid(scope, "VegetationStart" + layer);
            e.vegetationStop = requiredGrid(scope, "VegetationStop" + layer);
            e.vegetationDuration = requiredGrid(scope, "VegetationDuration" + layer);
        }
        double** veg = e.vegetationGrid.rows();
        domain.forEachCell([&](int r, int c) {
            // A missing value is left out here and does not spoil the cell's sum, unlike in the
            // sums of the tens digit.
            if (e.vegetationStart[r][c] >= 0.0 && e.vegetationStop[r][c] <= 0.0 && !isMissing(grid[r][c], nodata))
                veg[r][c] += grid[r][c];
        });
        if (e.vegetationWriteFlag == 1) {
            // The flag is cleared as it is served, so one request gives one file. Writing stands
            // before the reset below: when both flags are set in one step, the finished values
            // reach the file before they are zeroed.
            e.vegetationWriteFlag = 0;
            const bool mean = e.thousandsDigit == 2;
            if (mean)
                domain.forEachCell([&](int r, int c) {
                    const double duration = e.vegetationDuration[r][c];
                    // The division happens in place, and a cell whose duration is not above 0 has
                    // no mean and becomes nodata.
                    veg[r][c] = duration > 0.0 ? veg[r][c] / duration : nodata;
                });
            output.writeMaskedGrid(vegetationPeriodFileName(e.vegetationFileName, mean, scope.date.year), veg);
        }
        if (e.vegetationResetFlag == 1) {
            domain.forEachCellElseNodata(veg, [&](int r, int c) { veg[r][c] = 0.0; });
            e.vegetationResetFlag = 0;
        }
    }

    // The grid itself; a stored state with the digits that read back to it.
    const auto writeItself = [&](const std::string& name) {
        // Under its own name it is a file of the stored state that a later
        // run reads back; under a dated name an output like any other.
        std::optional<RunOutputs::StoredStateFiles> stateFile;
        // The optional limits the state-file object to this case and keeps it alive until
        // writeGrid has returned.
        if (e.storedState && name == e.fileName) stateFile.emplace();
        output.writeGrid(name, grid, e.storedState);
    };
    const StepMoments moments = stepMoments(scope.date, scope.dataTimeShiftMinutes, scope.endMinuteIndex);
    // Only rank 0 writes, while the accumulation above runs on every rank that calls.
    if (scope.processRank == 0) {
        switch (e.unitsDigit) {
            case 1:
                writeItself(e.fileName);
                break;
            case 2:
                // The name is made only when a file is really written, since making it moves the
                // repeat counter and the last dated date.
                writeItself(nextDatedName(e, scope.date, datedGridName));
                break;
            case 3:
                if (moments.runEnd) writeItself(e.fileName);
                break;
            case 4:
                if (moments.dayEnd) writeItself(e.fileName);
                break;
            case 5:
                if (moments.dayEnd) writeItself(nextDatedName(e, scope.date, datedGridName));
                break;
            case 6:
                if (moments.monthEnd) writeItself(nextDatedName(e, scope.date, datedGridName));
                break;
            case 7:
                if (moments.yearEnd) writeItself(nextDatedName(e, scope.date, datedGridName));
                break;
            case 8:
                writeItself(filledFileName(e.fileName));
                break;
            default:
                break;
        }
        // These digits may have no file of the run's last state under the plain name. With digit 6
        // and a run that ends on 15 June, no month ends, and this is the only write of that step.
        const bool datedOrFilled = e.unitsDigit == 2 || (e.unitsDigit >= 5 && e.unitsDigit <= 8);
        if (datedOrFilled && moments.runEnd) writeItself(e.fileName);
    }

    // Leaving here also skips the reset, so sums and step counter go on together and a later call
    // can still form a correct mean.
    if (suppressAccumulatorFiles) return;

    if (moments.runEnd && scope.processRank == 0) {
        if (hasMin) output.writeMaskedGrid(extremeFileName(e.minimumFileName, false), e.minimumGrid.rows());
        if (hasMax) output.writeMaskedGrid(extremeFileName(e.maximumFileName, true), e.maximumGrid.rows());
    }

    if (hasSum && tensPeriodEnds(e.tensDigit, moments)) {
        double** sum = e.sumGrid.rows();
        if (e.tensDigit >= 5 && e.tensDigit <= 8) {
            const double steps = e.stepCounter;
            // With 24 hourly steps and a sum of 48 the daily mean is 2. Missing cells are passed
            // over, as dividing the nodata value would turn it into an ordinary-looking number.
            domain.forEachCell([&](int r, int c) {
                if (!isMissing(sum[r][c], nodata)) sum[r][c] /= steps;
            });
        }
        if (scope.processRank == 0)
            output.writeMaskedGrid(sumFileNameFor(e.sumFileName, e.tensDigit, scope.date), sum);
        // Every rank resets, not just the one that writes, so the accumulators of all processes
        // begin the next period together. This also frees cells that a missing value had blocked;
        // cells outside the domain keep nodata.
        domain.forEachCell([&](int r, int c) { sum[r][c] = 0.0; });
        e.stepCounter = 0.0;
    }
}

// Writes on rank 0 only and leaves the accumulators and the step counter alone; those belong to
// writeGridByCode.
void writeStackByCode(const WriteCodeScope& scope, GridOutput& output, int index) {
    if (!scope.registry || index < 1 || index > GridRegistry::refusedEntry) return;
    GridRegistryEntry& e = (*scope.registry)[index];
    if (!e.stack || scope.processRank != 0) return;
    const StepMoments moments = stepMoments(scope.date, scope.dataTimeShiftMinutes, scope.endMinuteIndex);
    // Under its own name a stack of the stored state is a file a later run
    // reads back; under a dated name an output like any other.
    const auto writeOwnName = [&] {
        std::optional<RunOutputs::StoredStateFiles> stateFile;
        if (e.storedState) stateFile.emplace();
        output.writeStack(e.fileName, e.stack, e.levelCount, e.storedState);
    };
    switch (e.unitsDigit) {
        case 1:
            writeOwnName();
            break;
        case 2:
            // The minute is kept out of the comparison because the stack name shows only the hour.
            output.writeStack(nextDatedName(e, scope.date, datedStackName, false), e.stack, e.levelCount,
                              e.storedState);
            break;
        case 3:
            if (moments.runEnd) writeOwnName();
            break;
        case 4:
            if (moments.dayEnd) writeOwnName();
            break;
        case 5:
            if (moments.dayEnd)
                output.writeStack(nextDatedName(e, scope.date, datedStackName, false), e.stack, e.levelCount,
                                  e.storedState);
            break;
        default:
            return;
    }
    // The dated digits leave the last state under the plain name as well, whether or not the run
    // ends with a day.
    if ((e.unitsDigit == 2 || e.unitsDigit == 5) && moments.runEnd) writeOwnName();
}

// Gives digit 8 its first file before any step has run. It neither accumulates nor counts a step.
void writeGridAtRegistration(const WriteCodeScope& scope, GridOutput& output, int index) {
    if (!scope.registry || index < 1 || index > GridRegistry::refusedEntry) return;
    GridRegistryEntry& e = (*scope.registry)[index];
    if (e.unitsDigit == 8 && e.grid && scope.processRank == 0)
        output.writeGrid(filledFileName(e.fileName), e.grid, e.storedState);
}

void ComponentGridOutput::writeGrid(const std::string& fileName, double** grid, bool roundTripDigits) {
    component_.writeGrid(fileName, grid, ascii_, double_, netcdf_, roundTripDigits);
}

// There is no digits argument here: the round-trip form is offered for stored grids and stacks,
// not for accumulators.
void ComponentGridOutput::writeMaskedGrid(const std::string& fileName, double** grid) {
    component_.writeMaskedGrid(fileName, grid, ascii_, double_, netcdf_);
}

void ComponentGridOutput::writeStack(const std::string& fileName, double*** stack, int topLevel, bool roundTripDigits) {
    component_.writeStack(fileName, stack, topLevel, ascii_, double_, netcdf_, roundTripDigits);
}
