// The exchange with the coupled program: grids read at a synchronisation
// point, sums and means between two outputs, and the grids and statistics
// files written for the other program.

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

#include "config/defaultini.h"
#include "config/external_coupling.h"
#include "framework/file_errors.h"
#include "framework/replaced_file.h"
#include "shell/log/logger.h"
#include "shell/signals/signals.h"

// Carries the data across the coupling: it reads the other program's grids and clears their files
// away, sums grids and statistics over the steps between two outputs, and writes the results. A
// step without output goes through accumulateCouplingStatistics, a step with output through
// writeCouplingStatistics, which adds the step itself; calling both for one step would count it
// twice. They share the sum grids, the work arrays of the statistics and the step counter that
// turns sums into means. The names in the settings must have been resolved to grids and
// descriptors beforehand.
bool couplingCodeSums(std::string_view writeCode) {
    return writeCode == "Mean" || writeCode == "Sum" || writeCode.starts_with("SumTotal");
}

// The "SumTotal" codes are left out on purpose of their sums: those run on across outputs, while
// "Mean" and "Sum" start again from 0.
bool couplingCodeResets(std::string_view writeCode) { return writeCode == "Mean" || writeCode == "Sum"; }

// The date text goes between folder and base name so that the file stays in the same folder:
// "out/sum.grd" for the day 2020-3-7 becomes "out/SumTotal_EndOf_Day_2020_03_07_sum.grd".
std::string couplingEndOfPeriodFileName(std::string_view fileName, CouplingPeriod period, int year, int month,
                                        int day) {
    const std::size_t cut = fileName.find_last_of("/\\");
    const std::string folder(cut == std::string_view::npos ? std::string_view{} : fileName.substr(0, cut + 1));
    const std::string base(cut == std::string_view::npos ? fileName : fileName.substr(cut + 1));
    char date[64];
    switch (period) {
        case CouplingPeriod::day:
            std::snprintf(date, sizeof date, "SumTotal_EndOf_Day_%.04d_%.02d_%.02d_", year, month, day);
            break;
        case CouplingPeriod::month:
            std::snprintf(date, sizeof date, "SumTotal_EndOf_Month_%.04d_%.02d_", year, month);
            break;
        case CouplingPeriod::year:
            std::snprintf(date, sizeof date, "SumTotal_EndOf_Year_%.04d_", year);
            break;
    }
    return folder + date + base;
}

// The letters behind "SumTotal_" choose the periods, and each test also needs its own change flag.
// With all three flags set, "SumTotal_DMY" gives day, month and year, "SumTotal_MY" gives month
// and year, and plain "SumTotal" gives none.
std::vector<CouplingPeriod> couplingEndOfPeriods(std::string_view code, bool dayChanged, bool monthChanged,
                                                 bool yearChanged) {
    std::vector<CouplingPeriod> periods;
    if (dayChanged && code.starts_with("SumTotal_D")) periods.push_back(CouplingPeriod::day);
    if (monthChanged && (code.starts_with("SumTotal_M") || code.starts_with("SumTotal_DM")))
        periods.push_back(CouplingPeriod::month);
    if (yearChanged && (code == "SumTotal_Y" || code == "SumTotal_MY" || code.starts_with("SumTotal_DMY")))
        periods.push_back(CouplingPeriod::year);
    return periods;
}

// Builds the text and advances the running sums in one pass, so it may be called only once per
// output. stepCount must include the present step and must not be 0, since "Mean" divides by it.
std::string formatCouplingStatistic(StatisticsDescriptor& descriptor, std::string_view code, int stepCount,
                                    int zoneCount, int hour, int day, int month, int year) {
    std::ostringstream out;
    out << "date: " << std::setfill('0') << std::setw(4) << year << "-" << std::setw(2) << month << "-"
        << std::setw(2) << day << "\n";
    // setw holds for one value only but the fill character stays, so the hour is still padded with
    // zeros: 7 gives "07h".
    out << "hour: " << std::setw(2) << hour << "h\n";
    out << std::setfill(' ');
    // A descriptor without columns works on this empty local set, which the helper below grows
    // with zeros as needed.
    StatisticsColumns empty;
    StatisticsColumns& columns = descriptor.columns ? *descriptor.columns : empty;
    const std::string& description = columns.description;
    out << (description.size() > 150 ? description.substr(0, 150) + "..." : description) << "; " << zoneCount
        << " zones\n";

    const bool sum = code == "Sum";
    const bool mean = code == "Mean";
    const bool total = code.starts_with("SumTotal");
    // Clamped before the cast, because a negative value would wrap to a huge unsigned number.
    // Columns count from 1, so a columnCount of 0 or 1 writes no zone line.
    const std::size_t last = static_cast<std::size_t>(std::max(descriptor.columnCount - 1, 0));
    auto at = [](std::vector<double>& v, std::size_t l) -> double& {
        if (v.size() <= l) v.resize(l + 1, 0.0);
        return v[l];
    };
    double average = 0.0;
    for (std::size_t l = 1; l <= last; ++l) {
        const double value = at(columns.values, l);
        const double area = at(columns.relativeAreas, l);
        const int zone = l < columns.zoneCodes.size() ? columns.zoneCodes[l] : 0;
        double shown = value;
        if (sum || mean || total) {
            double& work = at(columns.work, l);
            work += value;
            // For "Mean", a sum of 6 from two earlier steps plus the value 3 gives 9 / 3 steps =
            // 3. Codes that do not sum show the present value and leave the work array alone.
            shown = mean ? work / stepCount : work;
            if (sum || mean) work = 0.0;
        }
        // Nothing is divided by the total area, so the result is a mean only if the relative areas
        // add up to 1: areas 0.25 and 0.75 with values 4 and 8 give 1 + 6 = 7.
        average += area * shown;
        out << zone << "\t" << shown << "\n";
    }
    out << "average" << "\t" << average << "\n";
    return out.str();
}

// "gw.grd" at 2021-5-3, hour 7, with 12345 ticks becomes "gw.grd_2021_05_03_07_12345". Longer
// numbers are not cut.
std::string couplingRenamedFileName(std::string_view fileName, int year, int month, int day, int hour, long ticks) {
    // "%.Nld": at least N digits, zero-filled, the sign in front.
    const auto digits = [](long value, std::size_t width) {
        std::string text = std::to_string(value < 0 ? -static_cast<long long>(value) : static_cast<long long>(value));
        if (text.size() < width) text.insert(0, width - text.size(), '0');
        return value < 0 ? "-" + text : text;
    };
    std::string name(fileName);
    name.append("_").append(digits(year, 4)).append("_").append(digits(month, 2)).append("_");
    name.append(digits(day, 2)).append("_").append(digits(hour, 2)).append("_").append(std::to_string(ticks));
    return name;
}

// Lets the file system decide whether a name is free instead of testing first, so a file that
// appears in between is not overwritten. If "a" and "a_1" exist, the third attempt returns "a_2".
std::string renameWithoutReplacing(const std::string& from, const std::string& to) {
    for (int attempt = 0; attempt < 100000; ++attempt) {
        const std::string candidate = attempt == 0 ? to : to + "_" + std::to_string(attempt);
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, candidate.c_str(), RENAME_NOREPLACE) == 0) return candidate;
        // Only a taken name moves on to the next suffix; other errors would recur with every
        // candidate.
        if (errno == EEXIST) continue;
        if (errno != EINVAL && errno != ENOSYS) return {};
        // A file system without the no-replace rename: a hard link cannot
        // replace a file either.
        if (::link(from.c_str(), candidate.c_str()) == 0) {
            if (::unlink(from.c_str()) == 0) return candidate;
            // The old name could not be removed, so the new link is withdrawn to avoid leaving the
            // file under two names. errno is saved because that unlink can overwrite the error the
            // caller reports.
            const int saved = errno;
            ::unlink(candidate.c_str());
            errno = saved;
            return {};
        }
        if (errno != EEXIST) return {};
    }
    errno = EEXIST;
    return {};
}

// ---- defaultini ---------------------------------------------------------------------

void defaultini::exchangeExternalGrids(int year, int month, int day, int hour) {
    // Every process reads each grid, but only process 0 renames or deletes the file. The semaphore
    // file goes last, after all grids are read, and a failure with a grid leaves it in place.
    for (CouplingGridToRead& g : coupling.gridsToRead) {
        try {
            readGrid(g.fileName, g.grid, g.fillCode, false, true, 0.0, true, true, true);
        } catch (int) {
            *logger << "FATAL: error reading external grid " << g.fileName << "[end-entry]";
            throw 1001;
        }
        installCtrlCHandler();
        if (processRank != 0) continue;
        // The file as it was read: input directory in front, a netCDF name
        // without its variable part.
        std::string path = g.fileName.substr(0, g.fileName.find('<'));
        prefixRelativePath(inputDirectory, path);
        if (g.renameCode == 1) {
            const std::string newName =
                couplingRenamedFileName(path, year, month, day, hour, static_cast<long>(std::clock()));
            if (renameWithoutReplacing(path, newName).empty()) {
                // Copied at once, because composing the log message can change errno.
                const int error = errno;
                *logger << "FATAL: error renaming external grid " << path << " nach " << newName
                        << openFailureReason(path, error) << "[end-entry]";
                throw 1002;
            }
        } else if (g.renameCode == 0) {
            errno = 0;
            if (std::remove(path.c_str()) != 0) {
                const int error = errno;
                *logger << "FATAL: error deleting external grid " << path << openFailureReason(path, error)
                        << "[end-entry]";
                throw 1002;
            }
        }
    }
    if (processRank != 0) return;
    // One more try follows after 100 ms, so a short-lived obstacle does not end the run; a second
    // failure does.
    if (std::remove(coupling.semaphoreFileName.c_str()) != 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        errno = 0;
        if (std::remove(coupling.semaphoreFileName.c_str()) != 0) {
            const int error = errno;
            *logger << "FATAL: error deleting semaphore file " << coupling.semaphoreFileName
                    << openFailureReason(coupling.semaphoreFileName, error) << "[end-entry]";
            throw 1001;
        }
    }
}

// Calls f(r, c, counts) for the cells of the column ranges. Cells outside the domain or this
// process's region are passed too, with counts false, so that f can set them to nodata.
template <typename F>
void defaultini::forEachCouplingCell(const CouplingGridToWrite& g, F&& f) {
    // Built on first use and kept; reading the settings anew resets the flag along with everything
    // else in coupling.
    if (!coupling.mpiRegionsLooked) {
        coupling.regions = ProcessRegionReader(gridRegistry, processRank);
        coupling.mpiRegionsLooked = true;
    }
    const GridRegistryEntry& entry = (*gridRegistry)[g.registryIndex];
    int first = entry.firstRow, last = entry.lastRow;
    // An entry without a usable row range, such as 0 to 0, falls back to the rows of this process.
    if (last < first || last <= 0) {
        first = firstRow;
        last = lastRow;
    }
    first = std::max(first, 1);
    last = std::min(last, nrows);
    for (int r = first; r <= last; ++r) {
        if (static_cast<std::size_t>(r) >= columnRanges.size()) break;
        for (int c = columnRanges[static_cast<std::size_t>(r)].first; c <= columnRanges[static_cast<std::size_t>(r)].last;
             ++c) {
            const bool counts = zoneGrid != nullptr && zoneGrid[r][c] != nodata_value &&
                                coupling.regions.contains(r, c);
            f(r, c, counts);
        }
    }
}

// Cells that do not count are set to nodata instead of being added to, so nodata never builds up
// as a number.
void defaultini::addIntoCouplingSum(CouplingGridToWrite& g) {
    forEachCouplingCell(g, [&](int r, int c, bool counts) {
        g.sumGrid[r][c] = counts ? g.sumGrid[r][c] + g.grid[r][c] : nodata_value;
    });
}

void defaultini::accumulateCouplingStatistics() {
    for (CouplingGridToWrite& g : coupling.gridsToWrite)
        if (couplingCodeSums(g.writeCode) && g.sumGrid && g.grid) addIntoCouplingSum(g);
    for (CouplingStatistic& st : coupling.statistics) {
        if (!couplingCodeSums(st.writeCode) || !st.descriptor.columns) continue;
        StatisticsColumns& columns = *st.descriptor.columns;
        const std::size_t last = static_cast<std::size_t>(std::max(st.descriptor.columnCount - 1, 0));
        // The work array may still be shorter than the column count; new places start at 0 and
        // index 0 stays unused.
        if (columns.work.size() <= last) columns.work.resize(last + 1, 0.0);
        for (std::size_t l = 1; l <= last && l < columns.values.size(); ++l) columns.work[l] += columns.values[l];
    }
    ++coupling.stepsSinceOutput;
}

void defaultini::writeCouplingStatistics(int hour, int day, int month, int year, bool /*hourChanged*/,
                                         bool dayChanged, bool monthChanged, bool yearChanged) {
    // The other program reads these files as soon as it is told: each is
    // complete under its final name before then, and none waits for the end
    // of the run.
    const RunOutputs::CommitAtOnce exchangeFiles;
    // Counts the present step before dividing: two accumulated steps and this one make 3.
    ++coupling.stepsSinceOutput;
    const int steps = coupling.stepsSinceOutput;
    for (CouplingGridToWrite& g : coupling.gridsToWrite) {
        if (!g.grid) continue;
        if (!couplingCodeSums(g.writeCode) || !g.sumGrid) {
            if (processRank == 0) writeGrid(g.fileName, g.grid, writeAsciiGrids, writeDoubleGrids, writeNetcdfGrids);
            continue;
        }
        addIntoCouplingSum(g);
        // Dividing in place destroys the sum, which is harmless only because "Mean" is reset after
        // writing.
        if (g.writeCode == "Mean")
            forEachCouplingCell(g, [&](int r, int c, bool counts) {
                if (counts) g.sumGrid[r][c] /= steps;
            });
        if (processRank == 0) {
            writeGrid(g.fileName, g.sumGrid.rows(), writeAsciiGrids, writeDoubleGrids, writeNetcdfGrids);
            // These files hold the same running total as the regular one; the sum is not restarted
            // at the end of a period.
            for (CouplingPeriod period : couplingEndOfPeriods(g.writeCode, dayChanged, monthChanged, yearChanged))
                writeGrid(couplingEndOfPeriodFileName(g.fileName, period, year, month, day), g.sumGrid.rows(),
                          writeAsciiGrids, writeDoubleGrids, writeNetcdfGrids);
        }
        // Must stay behind the writes above, which still need the sums.
        if (couplingCodeResets(g.writeCode))
            forEachCouplingCell(g, [&](int r, int c, bool counts) { g.sumGrid[r][c] = counts ? 0.0 : nodata_value; });
    }
    if (processRank == 0) {
        for (CouplingStatistic& st : coupling.statistics) {
            if (!st.descriptor.columns) continue;
            // Formatting already resets the work of "Sum" and "Mean", so if the file then fails,
            // the next one still covers only its own interval.
            const std::string text =
                formatCouplingStatistic(st.descriptor, st.writeCode, steps, zoneCount, hour, day, month, year);
            SigintIgnoredWhileWriting guard;
            // Written whole beside its name, then renamed: the other program
            // never reads half a file.
            ReplacedFile output(st.fileName);
            errno = 0;
            std::ofstream file(output.writeName(), std::ios::binary | std::ios::trunc);
            if (!file) {
                const int error = errno;
                *logger << "ERROR: coupling statistics file " << st.fileName << " cannot be opened"
                        << openFailureReason(st.fileName, error) << "[end-entry]";
                continue;
            }
            file << text;
            // Closed before the check, because buffered text may fail only when it is flushed.
            // Only a complete file is committed, and a failure is logged without stopping the run.
            file.close();
            int error = file ? 0 : EIO;
            if (error == 0) error = output.commit();
            if (error != 0)
                *logger << "ERROR: coupling statistics file " << st.fileName << " could not be written"
                        << openFailureReason(st.fileName, error) << "[end-entry]";
        }
    }
    // Reset on every process, and only after grids and statistics have used the count, so that the
    // next means divide by their own steps.
    coupling.stepsSinceOutput = 0;
}
