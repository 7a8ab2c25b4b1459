// Grid rules of the data assimilation: a dated list of grid files replaces a
// registry grid at the records' steps; a new total snow storage may be split
// into its liquid and solid parts, and the snow storages on glaciers follow
// the glacierised fraction of the cell.

#include <cerrno>
#include <exception>
#include <string>

#include "application/data_assimilation.h"
#include "application/data_assimilation_rules.h"
#include "framework/file_errors.h"
#include "framework/grid_registry.h"
#include "framework/keyed_values.h"
#include "framework/modelobject.h"
#include "framework/parallel_loops.h"
#include "framework/value_range.h"
#include "framework/whole_numbers.h"
#include "shell/log/logger.h"

namespace {

// Replaces a registry grid with grid files named in a dated list while the model runs. The
// constructor parses the rule's text, looks up the registry grids it needs, opens the list and
// reads ahead to the first record at or after the model start. From then on one record is held in
// advance: update waits for the step with that record's date, reads its file into the target grid,
// checks the values, optionally splits the new total by the liquid and solid storages left from
// before, and then fetches the following record. Failures are thrown as int codes.
const char* const frameTop = "FATAL: \n---------------------- error in data assimilation model ------------------- \n";
const char* const frameBottom = "-----------------------------------------------------------------------\n";

}  // namespace

// Liquid 2, solid 8 and a new total of 20 give the ratio 0.2, so 4 liquid and 16 solid. With solid
// 0 and a default of 10 percent the same total gives 2 and 18, whatever liquid was stored before.
// Either way the parts add up to the new total, apart from rounding.
SnowSplit splitSnowStorage(double newTotal, double liquid, double solid, double defaultLiquidPercentage) {
    // With liquid not negative, this test also keeps the divisor above zero; a cell without snow
    // takes the default share.
    if (solid > 0.0) {
        const double ratio = liquid / (liquid + solid);
        return {ratio * newTotal, (1.0 - ratio) * newTotal};
    }
    return {defaultLiquidPercentage / 100.0 * newTotal, (100.0 - defaultLiquidPercentage) / 100.0 * newTotal};
}

data_assimilation_grid_entity::data_assimilation_grid_entity(data_assimilation& o, Logger* log, std::string text,
                                                             const ModelDate& s, double minToIntEndMinutes,
                                                             int step)
    : data_assimilation_entity(o, log, std::move(text), "grid", s, minToIntEndMinutes, step) {
    try {
        readKeyString(ruleText, "grid-ID", targetName);
        // An index below 1 means that no grid of this name is registered.
        if (owner.findGrid(targetName, false) < 1) {
            *logger << frameTop << "entity " << targetName << " not available as grid in the actual model configuration\n"
                    << frameBottom << "[end-entry]";
            throw 1210;
        }
        targetIndex = owner.requireGrid(targetName);
        target = (*owner.getGridRegistry())[targetIndex].grid;
        readKeyString(ruleText, "listfilename", listFileName);
        // Option keys are looked up from the word "options" to the end of the rule's text, so one
        // written before that word is not seen.
        if (const std::size_t at = ruleText.find("options"); at != std::string::npos) {
            const std::string options = ruleText.substr(at);
            std::string split = "false", weigh = "false";
            readKeyString(options, "split-into-liquid-and-solid", split);
            readKeyString(options, "weighing-by-glacierized-fraction", weigh);
            // The comparison is exact: "True" or "1" leaves the option off.
            splitLiquidSolid = split == "true";
            weighGlacierFraction = weigh == "true";
            // The percentage and the two storages are demanded only with the split, so a rule that
            // merely replaces a grid runs without them.
            if (splitLiquidSolid) {
                defaultLiquidPercentage = finiteKeyNumber(options, "default-liquid-percentage");
                const ValueSource where{owner.getControlFileName(), "[data_assimilation]", "grid " + targetName,
                                        ruleLine};
                requireInRange(logger, where,
                               "default-liquid-percentage", defaultLiquidPercentage, ValueRange::between(0.0, 100.0),
                               1299);
                requireSnowGrid("snowstorage_liquid", 1211, false, liquid);
                requireSnowGrid("snowstorage_solid", 1212, false, solid);
            }
            if (weighGlacierFraction) {
                requireSnowGrid("TotalSnowStorage_onGlacier", 1214, true, glacierTotal);
                requireSnowGrid("SolidSnowStorage_onGlacier", 1215, true, glacierSolid);
                requireSnowGrid("LiquidSnowStorage_onGlacier", 1216, true, glacierLiquid);
                requireSnowGrid("GlacierizedCells", 1214, true, glacierized);
            }
        }
        list.open(listFileName);
        if (!list.is_open()) {
            *logger << frameTop << "error opening input list file " << listFileName
                    << " for grid-type data assimilation in entity " << targetName << "\n"
                    << frameBottom << openFailureReason(listFileName, errno) << "[end-entry]";
            throw 1200;
        }
        // Goes through the same hour shift as the record times; otherwise the comparison below
        // would be off by L hours.
        startTime = timeOf(start.year, start.month, start.day, start.hour);
        std::string line;
        std::getline(list, line);
        std::string word;
        for (int group = 0; group < 3; ++group) {
            for (int k = 0; k < 4; ++k) list >> word;
            list >> headerNumbers[group];
        }
        // Five words are read into the same string, so headerName ends up holding the fifth.
        for (int k = 0; k < 5; ++k) list >> headerName;
        // One test is enough for the whole header, because a failed extraction leaves the stream
        // failed and the later ones fail too.
        if (!list) {
            *logger << "FATAL: data assimilation: the header of the grid list " << listFileName
                    << " (line 1, then three groups of four words and a number and five words) cannot be read"
                    << "[end-entry]";
            throw 1299;
        }
        // Records before the model start are dropped without a warning, unlike those stepMatches
        // skips during the run. If none is left, recordWaiting stays false and the rule never
        // changes its grid.
        recordWaiting = readRecord();
        while (recordWaiting && recordTime() < startTime) recordWaiting = readRecord();
        if (recordWaiting) nextRecordTime = recordTime();
    } catch (int) {
        // An int code passes on unchanged; standard exceptions, such as the one for a missing key,
        // become 1299 below.
        throw;
    } catch (const std::exception& e) {
        *logger << "FATAL: data assimilation: grid rule of " << owner.getControlFileName()
                << " cannot be read (missing key: " << e.what() << "):\n" << ruleText << "[end-entry]";
        throw 1299;
    }
}

// Hands the grid's cells back through the reference parameter. The caller picks the code to throw,
// so that the failure tells which storage is absent, and glacier adds the hint about the option to
// turn off.
int data_assimilation_grid_entity::requireSnowGrid(const std::string& name, int code, bool glacier, double**& grid) {
    const int index = owner.findGrid(name, false);
    if (index < 1) {
        *logger << frameTop << "entity " << name << " not available as grid in the actual model configuration\n";
        if (glacier) *logger << "set \"weighing-by-glacierized-fraction\" to false when glacier model is inactive \n";
        *logger << frameBottom << "[end-entry]";
        throw code;
    }
    grid = (*owner.getGridRegistry())[index].grid;
    return index;
}

// Returns false at the end of the list, also when the last record has fewer than five words. A
// malformed date does not end the list quietly but throws 1299. As the words are separated by
// white space, a file name cannot contain any.
bool data_assimilation_grid_entity::readRecord() {
    // Year, month, day and hour, each a whole number ("12.5" is no hour),
    // then the grid file's name.
    std::string words[5];
    for (std::string& w : words)
        if (!(list >> w)) return false;
    int* const dates[4] = {&recordYear, &recordMonth, &recordDay, &recordHour};
    const char* const names[4] = {"year", "month", "day", "hour"};
    for (int k = 0; k < 4; ++k)
        if (!parseWholeInt(words[k], *dates[k]))
            listRecordError(modelobject::lineOfPosition(list),
                            std::string("the ") + names[k] + " \"" + words[k] + "\" is no whole number", 1299);
    requireRecordDate(modelobject::lineOfPosition(list), 1299);
    recordFile = words[4];
    return true;
}

// Minutes play no part in the match. A second record with the same date is not applied: it is
// fetched after the first, lies before the next later step and is skipped there with a warning.
void data_assimilation_grid_entity::update(int, int hour, int day, int month, int year) {
    if (!stepMatches(hour, day, month, year, [this] { return readRecord(); })) return;
    // New total and the storages before it: the split needs the old ones.
    GridRegistryEntry& entry = (*owner.getGridRegistry())[targetIndex];
    // The pointer is taken from the registry again for each record rather than kept from
    // construction.
    target = entry.grid;
    std::string fileName = recordFile;
    if (fileName.size() > 1023) fileName.resize(1023);
    owner.readGrid(fileName, target, entry.fillMode, false, true, entry.fillValue, false, true, false);
    // Must come before the split, or an impossible total would be spread over the liquid and solid
    // storages as well.
    refuseImpossibleValues(fileName);
    if (splitLiquidSolid) splitNewTotal();
    // The record is used up now. When the list has ended, recordWaiting turns false and later
    // calls return at once.
    recordWaiting = readRecord();
    if (recordWaiting) nextRecordTime = recordTime();
}

namespace {

// What the grids that observations replace can hold: an albedo is a share
// of the light, a snow storage an amount.
bool boundedGrid(const std::string& name, ValueRange& range) {
    // The names must match exactly; for a grid not listed here the result is false and its values
    // go unchecked.
    if (name == "albedo") {
        range = ValueRange::between(0.0, 1.0);
        return true;
    }
    for (const char* storage : {"snow_storage_total", "snowstorage_solid", "snowstorage_liquid",
                                "TotalSnowStorage_onGlacier", "SolidSnowStorage_onGlacier",
                                "LiquidSnowStorage_onGlacier"})
        if (name == storage) {
            range = ValueRange::atLeast(0.0);
            return true;
        }
    return false;
}

}  // namespace

void data_assimilation_grid_entity::refuseImpossibleValues(const std::string& fileName) const {
    ValueRange range = ValueRange::finite();
    if (!boundedGrid(targetName, range)) return;
    const AssimilationRegion& r = owner.getRegion();
    // Without column ranges or a domain grid there are no cells to walk, so the check is left out.
    if (r.ranges == nullptr || r.domain == nullptr) return;
    for (int row = r.firstRow; row <= r.lastRow; ++row) {
        const ColumnRange& columns = (*r.ranges)[static_cast<std::size_t>(row)];
        for (int c = columns.first; c <= columns.last; ++c) {
            // Cells outside the domain and gaps in the file carry the nodata value, which would
            // otherwise fail the range test.
            if (r.domain[row][c] == r.nodata || target[row][c] == r.nodata) continue;
            // Throws at the first bad cell. The loop is serial, and has to stay so as long as this
            // can throw, since an exception must not leave an OpenMP loop.
            requireInRange(logger,
                           {fileName, "data assimilation of " + targetName,
                            "cell row " + std::to_string(row) + " column " + std::to_string(c), 0},
                           targetName, target[row][c], range, 1299);
        }
    }
}

// Relies on liquid and solid still holding the values from before the record, as these supply the
// ratio for the new total.
void data_assimilation_grid_entity::splitNewTotal() {
    const AssimilationRegion& r = owner.getRegion();
    if (r.ranges == nullptr || r.domain == nullptr) return;
    const double p = defaultLiquidPercentage;
    const bool weigh = weighGlacierFraction;
    // Each cell reads and writes only its own values.
    const auto splitRow = [&](int row) {
        const ColumnRange& columns = (*r.ranges)[static_cast<std::size_t>(row)];
        for (int c = columns.first; c <= columns.last; ++c) {
            if (r.domain[row][c] == r.nodata) continue;
            // When the run has process regions, cells of other processes are left as they are.
            if (!r.regions.contains(row, c)) continue;
            const double total = target[row][c];
            // Both old parts go into the call before either is overwritten below; storing one
            // first would distort the ratio.
            const SnowSplit outside = splitSnowStorage(total, liquid[row][c], solid[row][c], p);
            liquid[row][c] = outside.liquid;
            solid[row][c] = outside.solid;
            if (!weigh) continue;
            // The glacier storages receive the same total but are divided by their own old ratio,
            // so the two liquid shares of a cell may differ.
            const SnowSplit onGlacier = splitSnowStorage(total, glacierLiquid[row][c], glacierSolid[row][c], p);
            glacierLiquid[row][c] = onGlacier.liquid;
            glacierSolid[row][c] = onGlacier.solid;
            glacierTotal[row][c] = total;
            const double g = glacierized[row][c];
            // A fully glacierised cell keeps only the glacier storages, an ice-free one only the
            // others. In between, say at 0.4, both sets stay and each adds up to the full total;
            // the fraction does not scale them.
            if (g >= 1.0) {
                liquid[row][c] = 0.0;
                solid[row][c] = 0.0;
            } else if (g <= 0.0) {
                glacierLiquid[row][c] = 0.0;
                glacierSolid[row][c] = 0.0;
                glacierTotal[row][c] = 0.0;
            }
        }
    };
#pragma omp parallel for schedule(dynamic, 1) if (countedFork(parallelPays(cellCount(r.firstRow, r.lastRow, r.ncols))))
    // lastRow is included. Rows share no cells, so their order and the number of threads do not
    // affect the result.
    for (int row = r.firstRow; row <= r.lastRow; ++row) splitRow(row);
}
