/*
 * Builds new grids as weighted sums of registry grids, with weights that differ by region. The
 * constructor reads one text block per entity from the control file, and each entity parses its
 * block, links its input grids, registers an output grid and opens a statistics table. In each
 * step computeStep fills the output grids and stores the date; writeOutput has to follow it,
 * because it writes those grids and dates the table with what was stored. The entities take
 * geometry, zones, region ranks and the registry from the module that owns them, so they have to
 * be released before it.
 */
#include "meteo/regional_superposition.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <sstream>

#include "framework/control_file_lines.h"
#include "framework/keyed_values.h"
#include "framework/module_section.h"
#include "framework/parallel_loops.h"
#include "framework/whole_numbers.h"
#include "shell/log/logger.h"

namespace {

// The line break is among the delimiters, so a list of regions or weights may run over several
// lines of the block.
const char* const listDelimiters = "\n\t ;,";

// The first word of text; empty when there is none.
std::string firstWord(const std::string& text) {
    std::istringstream in(text);
    std::string word;
    in >> word;
    return word;
}

// True for a line that opens another section ("[name]").
bool isSectionHeader(const std::string& line) {
    // Leading blanks are allowed, and the bracket has to be the first other character: "  [soil]"
    // is a header, "weights = [1]" is not.
    const std::size_t first = line.find_first_not_of(" \t\r");
    return first != std::string::npos && line[first] == '[' && line.find(']', first) != std::string::npos;
}

}  // namespace

// ---- the module -------------------------------------------------------------------

RegionalSuperposition::RegionalSuperposition(const SubModelSettings& s, const RegionTable* regions)
    : teilmodellklasse(s, SubModelSection{"RegionalSuperposition", 1, false}) {
    // Routing-only runs have no meteorological grids to combine.
    switchOffInRoutingOnlyMode();
    // With the switch at 0 no entity is made, and the other methods test the same switch before
    // they touch the entities.
    if (active == 0) return;
    useStatisticsDescriptors(s.statisticsDescriptors, s.statisticsDescriptorCount, descriptors, descriptorCount,
                             ownDescriptors);
    // regionIndex points into the caller's table, which must therefore outlive this module.
    // Without a table it stays null and the entities work with 0 regions.
    if (regions) {
        regionCount = regions->count;
        maxRegionCode = regions->largestCode;
        regionIndex = &regions->positionByCode;
    }
    // releaseEntities is passed along for a failed read: a constructor that throws never runs the
    // destructor of its class, and the entities built up to then hold registry entries.
    guardInitialisation([this] { readEntities(); }, [this] { releaseEntities(); });
    controlFile.close();
}

void RegionalSuperposition::readEntities() {
    std::string line;
    // Exactly one line is read here, so the keyword has to stand on the next line of the stream;
    // blank or comment lines in between are not skipped.
    if (!std::getline(controlFile, line) || line.find("NumberOfEntities") == std::string::npos) {
        *logger << "FATAL: could not read \"NumberOfEntities\" keyword in section [" << name << "]\n\n"
                << "[end-entry]";
        throw 133;
    }
    // The count is the text between "=" and the first ";" of the line: "NumberOfEntities = 2; two"
    // gives " 2", trimmed below to "2". A missing ";" or one in front of the "=" takes the rest of
    // the line, and a missing "=" leaves the text empty.
    const std::size_t equals = line.find('=');
    const std::size_t semicolon = line.find(';');
    std::string count;
    if (equals != std::string::npos)
        count = line.substr(equals + 1, semicolon == std::string::npos || semicolon < equals ? std::string::npos
                                                                                             : semicolon - equals - 1);
    int entityCount = 0;
    if (const std::size_t first = count.find_first_not_of(" \t\r"); first != std::string::npos)
        count = count.substr(first, count.find_last_not_of(" \t\r") - first + 1);
    if (!parseLoneWholeInt(count, entityCount) || entityCount < 0) {
        *logger << "FATAL: error in control file " << controlFileName << ", line " << lineOfPosition(controlFile)
                << ", section [" << name << "]: NumberOfEntities = \"" << count
                << "\" is no whole number of entities (0 or more)"
                << originalLineNote(controlFileName, lineOfPosition(controlFile)) << "[end-entry]";
        throw 133;
    }
    // Every entity takes at least one line of the section.
    checkCountFitsSection(controlFile, "[" + name + "]", "NumberOfEntities", entityCount, 1, false);

    for (int e = 1; e <= entityCount; ++e) {
        std::string block;
        bool complete = false;
        long blockLine = 0;
        // Lines are gathered until a "}" has been seen. A header of another section ends the
        // search with an error, so that an unclosed block cannot swallow the sections behind it.
        while (!complete) {
            if (!std::getline(controlFile, line) || isSectionHeader(line)) {
                *logger << "FATAL: error in control file " << controlFileName << ", section [" << name
                        << "]: the section ends before the block of entity " << e << " of " << entityCount
                        << " is closed with \"}\"" << "[end-entry]";
                throw 17;
            }
            // Taken once, after the first line of the block; 0 means not yet taken. The entity
            // counts from here to name a line in its messages.
            if (blockLine == 0) blockLine = lineOfPosition(controlFile);
            // getline drops the line break. It is put back because lineOfLastValue counts line
            // breaks to find the line of a value.
            block += line + "\n";
            // Reading stops with the line that holds the "}", and the next entity begins with the
            // line after it.
            complete = block.find('}') != std::string::npos;
        }
        // The entity keeps a reference to this module. An entity that fails while being built
        // cleans up after itself; the ones already in the list are left to releaseEntities.
        entities.push_back(std::make_unique<cSuperposition>(*this, block, blockLine));
    }
}

void RegionalSuperposition::writeOutput() {
    if (active == 0) return;
    for (auto& e : entities) e->writeOutput();
}

void RegionalSuperposition::flushStatistics() {
    if (active == 0) return;
    for (auto& e : entities) e->flushStatistics();
}

void RegionalSuperposition::computeStep(int minute, int hour, int day, int month, int year) {
    // The by-code writers date the output files by this date.
    stepMinute = minute;
    stepHour = hour;
    stepDay = day;
    stepMonth = month;
    stepYear = year;
    if (active == 0) return;
    // The entities run in the order of the section, so the output grids of earlier entities are
    // already filled when a later one is computed.
    for (auto& e : entities) e->compute(minute, hour, day, month, year);
}

void RegionalSuperposition::releaseTracers() { teilmodellklasse::releaseTracers(); }

void RegionalSuperposition::releaseEntities() {
    // A failure of one entity must not keep the others from being released: if the second of three
    // throws, the third is still freed and the second's exception is passed on at the end. Later
    // failures are dropped.
    std::exception_ptr firstFailure;
    for (auto& e : entities) {
        try {
            e->release();
        } catch (...) {
            if (!firstFailure) firstFailure = std::current_exception();
        }
    }
    // The list is emptied before the exception is passed on, so a further call finds nothing to
    // release twice.
    entities.clear();
    if (firstFailure) std::rethrow_exception(firstFailure);
}

void RegionalSuperposition::releaseModule() {
    if (active != 0) {
        // The base class has to free its part even when an entity fails, hence its call in the
        // handler before the exception goes on.
        try {
            releaseEntities();
        } catch (...) {
            modelobject::releaseModule();
            throw;
        }
    }
    modelobject::releaseModule();
}

// ---- one entity ---------------------------------------------------------------------

cSuperposition::cSuperposition(RegionalSuperposition& o, const std::string& text, long line)
    : owner(o), blockText(text), firstLine(line) {
    try {
        build();
    } catch (...) {
        // What was registered before the failure goes with the entity.
        release();
        throw;
    }
}

// Turns the block text into a working entity. The inputs are read first because the output keys
// are searched behind them, and the grid and the table follow once all values are known to be
// valid.
void cSuperposition::build() {
    regionCount = owner.regionIndex ? owner.regionCount : 0;
    const std::size_t open = blockText.find('{');
    entityName = firstWord(blockText.substr(0, open));
    owner.processCells = ProcessRegionReader(owner.gridRegistry, owner.processRank);
    if (open == std::string::npos || entityName.empty()) {
        *owner.logger << "FATAL: error in control file " << owner.controlFileName << ", section [" << owner.name
                      << "]: an entity needs a name in front of its \"{\"" << "[end-entry]";
        throw 17;
    }
    const std::size_t close = blockText.find('}', open);
    const std::string block = blockText.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
    // Converts a position within the braces into one within blockText: with "rain {" the brace
    // stands at 5, so the offset is 6. lineOfLastValue needs positions in the whole text.
    blockOffset = open + 1;

    // readInput moves position behind the keys it has taken or throws, so the loop ends, and
    // position then stands behind the last input.
    std::size_t position = 0;
    while (block.find("entityinputgrid", position) != std::string::npos) readInput(block, position);

    // The output: each key looked for in the text after the last input.
    std::size_t at = position;
    // cutValue moves the position it is given. Setting it back before each key lets the four
    // output keys stand in any order.
    outputFileName = firstWord(cutValue(block, at, "outputgrid", 1));
    at = position;
    writeCode = wholeIntValue(cutValue(block, at, "writecode", 1), "writecode", 17, true);
    at = position;
    statisticsFileName = firstWord(cutValue(block, at, "outputtable", 1));
    at = position;
    statisticsCode = wholeIntValue(cutValue(block, at, "statcode", 1), "statcode", 17, true);

    outputIndex = owner.freeRegistryEntry();
    if (outputIndex >= GridRegistry::refusedEntry) {
        *owner.logger << "no free grid anymore, allowed number of grids is " << GridRegistry::refusedEntry << "!"
                      << "[end-entry]";
        throw 12;
    }
    const int first = owner.firstRow;
    const int last = owner.lastRow;
    const int ncols = owner.ncols;
    outputGrid = owner.makeGrid(first, last, 1, ncols);
    // The registry receives bare row pointers while outputGrid keeps the memory, so the entry is
    // usable only as long as the entity holds its grid.
    owner.registerGrid(outputIndex, outputFileName, outputGrid.rows(), nullptr, 0, entityName, writeCode, first, last);
    // Cells outside the model area receive nodata once, here. compute skips them in every step, so
    // they keep it.
    const double* const* zone = owner.domainGrid;
    for (int r = first; r <= last; ++r)
        for (int c = 1; c <= ncols; ++c)
            outputGrid[r][c] = zone && zone[r][c] == owner.nodata_value ? owner.nodata_value : 0.0;

    // The statistics table over the owner's zones.
    zoneSums.assign(static_cast<std::size_t>(std::max(owner.zoneCount, 0)) + 1, ZoneRecord{});
    // Only code and relative area are taken over; the other fields start at their initial values.
    // Both sizes bound the loop because the owner's table may be shorter than zoneCount + 1.
    if (owner.zoneTable)
        for (std::size_t z = 0; z < zoneSums.size() && z < owner.zoneTable->size(); ++z) {
            zoneSums[z][ZoneRecord::code] = (*owner.zoneTable)[z][ZoneRecord::code];
            zoneSums[z][ZoneRecord::relativeArea] = (*owner.zoneTable)[z][ZoneRecord::relativeArea];
        }
    // Element 0 of the list holds the number of listed zones, so an empty list must not be read
    // and counts as 0.
    const std::vector<int>* listed = owner.listedZones;
    const int listedCount = listed && !listed->empty() ? (*listed)[0] : 0;
    int status = 0;
    // The table works on the memory of zoneSums, which therefore must not be resized or cleared
    // while the table exists.
    statistics = std::make_unique<zonalstatistic>(status, *owner.logger, owner.relCellArea, owner.nrows, ncols,
                                                  zoneSums.data(), owner.zoneCount, statisticsCode, 4,
                                                  statisticsFileName, owner.outputDirectory, listedCount,
                                                  listed && !listed->empty() ? listed->data() : nullptr,
                                                  owner.timeStep < 60.0);
    if (status != 0) throw status;
    statistics->writeHeader(entityName, owner.name, *owner.descriptors, owner.descriptorCount);

    // The region layers the configuration made for the number of regions.
    if (regionCount > 0 && owner.gridRegistry) {
        // A cell can belong to up to three regions, each with a share. With 2 regions only the
        // first two layers are looked up, and the third reader stays empty.
        const char* regionNames[3] = {"regression_regions", "regression_regions2", "regression_regions3"};
        const char* weightNames[3] = {"regression_weights1", "regression_weights2", "regression_weights3"};
        for (int layer = 0; layer < 3 && layer < regionCount; ++layer) {
            regionLayers[layer] = owner.gridRegistry->reader(regionNames[layer]);
            weightLayers[layer] = owner.gridRegistry->reader(weightNames[layer]);
        }
    }
}

// Returns the text between the "=" after key and the next ";". For "writecode = 20;" with skipped
// = 1 the search for "=" starts at 9 + 1 = 10, finds it there and returns " 20". A step that finds
// nothing passes npos on, so one test covers a missing key, "=" or ";".
std::string cSuperposition::cutValue(const std::string& block, std::size_t& position, const std::string& key,
                                     std::size_t skipped) {
    const std::size_t found = block.find(key, position);
    const std::size_t cut = found == std::string::npos ? found : std::min(block.size(), found + key.size() + skipped);
    const std::size_t equals = cut == std::string::npos ? cut : block.find('=', cut);
    const std::size_t semicolon = equals == std::string::npos ? equals : block.find(';', equals + 1);
    if (semicolon == std::string::npos) {
        *owner.logger << "FATAL: error in control file " << owner.controlFileName << ", section [" << owner.name
                      << "], entity " << entityName << ": no value \"" << key << " = ...;\" found"
                      << "[end-entry]";
        throw 17;
    }
    // The position moves just behind the key, not behind the value. The next key is searched from
    // there, which makes the order of successive calls on one position binding.
    position = cut;
    lastValueOffset = blockOffset + equals;
    return block.substr(equals + 1, semicolon - equals - 1);
}

long cSuperposition::lineOfLastValue() const {
    if (firstLine <= 0) return 0;
    const std::size_t end = std::min(lastValueOffset, blockText.size());
    const auto last = blockText.begin() + static_cast<std::ptrdiff_t>(end);
    return firstLine + static_cast<long>(std::count(blockText.begin(), last, '\n'));
}

// Returns the number or throws the code its caller chose, 17 for the output keys and 134 for
// region codes. The line it reports is that of the latest cutValue call, so the text has to come
// from that call.
int cSuperposition::wholeIntValue(const std::string& text, const std::string& key, int code, bool alone) {
    int value = 0;
    if (alone ? parseLoneWholeInt(text, value) : parseWholeInt(text, value)) return value;
    *owner.logger << "FATAL: error in control file " << owner.controlFileName;
    if (const long line = lineOfLastValue(); line > 0) *owner.logger << ", line " << line;
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    const std::size_t last = text.find_last_not_of(" \t\r\n");
    const std::string shown = first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
    *owner.logger << ", section [" << owner.name << "], entity " << entityName << ": " << key << " = \"" << shown
                  << "\" is no whole number" << originalLineNote(owner.controlFileName, lineOfLastValue())
                  << "[end-entry]";
    throw code;
}

// Always throws, so its callers need no return after it.
void cSuperposition::regionListError(const std::string& input, const std::string& detail) {
    *owner.logger << "\nerror reading regions in " << owner.name << " entity: " << entityName << ", inputgrid "
                  << input << detail << "[end-entry]";
    throw 134;
}

// One position runs through all three keys, so an input has to give its grid, its regions and its
// weights in this order.
void cSuperposition::readInput(const std::string& block, std::size_t& position) {
    SuperpositionInput in;
    in.gridName = firstWord(cutValue(block, position, "entityinputgrid", 0));
    in.registryIndex = owner.requireGrid(in.gridName);
    // The row pointer is kept for all steps, so the input grid has to be registered before this
    // module is built and must stay in place while it runs.
    in.grid = (*owner.gridRegistry)[in.registryIndex].grid;

    std::vector<std::string> pieces;
    splitQuoted(cutValue(block, position, "regions", 1), listDelimiters, pieces);
    // Every region has to be listed, also one whose weight is 0, because weights are later found
    // by the rank of the region and not by its code.
    const int count = static_cast<int>(pieces.size());
    if (count != regionCount)
        regionListError(in.gridName, "\nThe number of regions here (" + std::to_string(count) +
                                         ") does not equal the number of" + "\nregions in the regiongrid (" +
                                         std::to_string(regionCount) + ")\n");
    const std::vector<int>* index = owner.regionIndex;
    auto rankOf = [&](int code) {
        return index && code >= 0 && code <= owner.maxRegionCode && code < static_cast<int>(index->size())
                   ? (*index)[static_cast<std::size_t>(code)]
                   : 0;
    };
    for (int p = 1; p <= count; ++p) {
        // A code is a whole number ("0.5" where the weights were taken for
        // the codes is refused as such); a code of no region is refused by
        // the rank check below with the position it stands at.
        const int code =
            wholeIntValue(pieces[static_cast<std::size_t>(p - 1)], "regions of inputgrid " + in.gridName, 134);
        // The code at position p must have rank p. With region codes 3, 7 and 12 the list "3 7 12"
        // passes, while "7 3 12" fails at position 1, since 7 has rank 2. Codes of no region have
        // rank 0 and fail at any position.
        if (rankOf(code) != p) {
            const int r = rankOf(p);
            std::string detail = "\nregion on position " + std::to_string(p);
            if (r != 0)
                detail += " in the region list should have value " + std::to_string(r) + "\nbut was read as " +
                          std::to_string(code) + "\nAll regions must be listet in ascending order here\n";
            else
                detail += " was read as " + std::to_string(code) +
                          "\nThere is now region with this code in the region grid\n" +
                          "\nOnly the region codes from the region grid must be listet in ascending order here\n";
            regionListError(in.gridName, detail + "regardless of their actual weight for this superposition instance\n");
        }
        in.regionCodes.push_back(code);
    }

    pieces.clear();
    splitQuoted(cutValue(block, position, "weights", 1), listDelimiters, pieces);
    // Equal lengths guarantee that compute can index the weights with any valid rank less 1.
    if (pieces.size() != in.regionCodes.size()) {
        *owner.logger << "\nerror reading weights for regions in " << owner.name << " entity: " << entityName
                      << ", inputgrid " << in.gridName << "\nThe number of regions (" << in.regionCodes.size()
                      << ") does not equal the number of weights (" << pieces.size() << ")\n" << "[end-entry]";
        throw 135;
    }
    for (const std::string& piece : pieces) {
        double weight = 0.0;
        if (!parseFiniteNumber(piece, weight)) {
            *owner.logger << "FATAL: error in control file " << owner.controlFileName;
            if (const long line = lineOfLastValue(); line > 0) *owner.logger << ", line " << line;
            *owner.logger << ", section [" << owner.name << "], entity " << entityName << ": weights of inputgrid "
                          << in.gridName << ": \"" << piece << "\" is no finite number"
                          << originalLineNote(owner.controlFileName, lineOfLastValue()) << "[end-entry]";
            throw 135;
        }
        in.weights.push_back(weight);
    }
    // An input joins the list only after all its checks, so compute never meets one with missing
    // weights.
    inputs.push_back(std::move(in));
}

void cSuperposition::compute(int mi, int h, int d, int mo, int y) {
    minute = mi;
    hour = h;
    day = d;
    month = mo;
    year = y;
    // The table is reset here and filled in writeOutput, so the values of the previous step do not
    // mix with the new ones.
    if (statistics) statistics->resetStep();

    const double* const* zone = owner.domainGrid;
    const ProcessRegionReader regions = owner.processCells;
    const double nodata = owner.nodata_value;
    const RowColumnRange* ranges = owner.rowColumnRange;
    const std::vector<int>* index = owner.regionIndex;
    const int largest = owner.maxRegionCode;
    const int first = owner.firstRow;
    const int last = owner.lastRow;
    const int ncols = owner.ncols;
    // The rank of the code among the region codes; 0 when it is no region.
    auto position = [&](int code) {
        if (!index || code < 0 || code > largest || code >= static_cast<int>(index->size())) return 0;
        return (*index)[static_cast<std::size_t>(code)];
    };
    // Each thread sets its own copy, and the copies are combined by "or" after the loop. The
    // warning can thus be logged once, outside the parallel part.
    int unknownRegion = 0;
#pragma omp parallel for schedule(dynamic, 1) reduction(| : unknownRegion) if (countedFork(parallelPays(cellCount(first, last, ncols))))
    for (int r = first; r <= last; ++r) {
        const bool haveRange = ranges && r < static_cast<int>(ranges->size());
        const int from = haveRange ? (*ranges)[static_cast<std::size_t>(r)].first : 1;
        const int to = haveRange ? (*ranges)[static_cast<std::size_t>(r)].last : ncols;
        for (int c = from; c <= to; ++c) {
            if (zone && zone[r][c] == nodata) continue;
            if (!regions.contains(r, c)) continue;
            // A cell without any usable region layer ends with 0, not with nodata.
            double out = 0.0;
            for (int layer = 0; layer < 3 && layer < regionCount; ++layer) {
                if (!regionLayers[layer] || !weightLayers[layer]) continue;
                const int code = static_cast<int>(regionLayers[layer](r, c));
                // Layers 2 and 3 hold 0 or less where a cell has no further region.
                if (layer > 0 && code <= 0) continue;
                const int p = position(code);
                // An unknown code is reported for the first layer only. The layer contributes
                // nothing, and the remaining layers of the cell are still added.
                if (p == 0) {
                    if (layer == 0) unknownRegion |= 1;
                    continue;
                }
                const double layerWeight = weightLayers[layer](r, c);
                // With inputs of 10 and 20, region weights 0.7 and 0.3 and a layer weight of 0.6,
                // this layer adds (7 + 6) * 0.6 = 7.8. A second layer with weights 0.5 and 0.5 and
                // a share of 0.4 adds 15 * 0.4 = 6, so the cell gets 13.8.
                for (const SuperpositionInput& in : inputs)
                    out += in.weights[static_cast<std::size_t>(p - 1)] * in.grid[r][c] * layerWeight;
            }
            outputGrid[r][c] = out;
        }
    }
    // The flag stays set for the life of the entity, so the warning appears once and not in every
    // step.
    if (unknownRegion != 0 && !unknownRegionReported) {
        unknownRegionReported = true;
        *owner.logger << "WARNING: " << owner.name << " entity " << entityName
                      << ": cells whose code in \"regression_regions\" is no region of the region grid get nothing "
                         "from their first region layer"
                      << "[end-entry]";
    }
}

void cSuperposition::writeOutput() {
    // The grid is written even when there is no table; only the statistics below depend on one.
    owner.writeGridByCode(outputIndex, true, false);
    if (!statistics) return;
    const double* const* zone = owner.domainGrid;
    const ProcessRegionReader& regions = owner.processCells;
    const std::vector<int>* positions = owner.zonePositionByCode;
    const RowColumnRange* ranges = owner.rowColumnRange;
    for (int r = owner.firstRow; r <= owner.lastRow; ++r) {
        const bool haveRange = ranges && r < static_cast<int>(ranges->size());
        const int from = haveRange ? (*ranges)[static_cast<std::size_t>(r)].first : 1;
        const int to = haveRange ? (*ranges)[static_cast<std::size_t>(r)].last : owner.ncols;
        for (int c = from; c <= to; ++c) {
            // Without a zone grid no cell enters the table, whereas compute then treats every cell
            // as part of the area.
            if (!zone || zone[r][c] == owner.nodata_value) continue;
            if (!regions.contains(r, c)) continue;
            const int code = static_cast<int>(zone[r][c]);
            // The zone code is translated into its position in the table; a code outside the list,
            // or a missing list, leads to position 0.
            const int z = positions && code >= 0 && code < static_cast<int>(positions->size())
                              ? (*positions)[static_cast<std::size_t>(code)]
                              : 0;
            statistics->addValue(r, c, z, outputGrid[r][c], 1.0);
        }
    }
    // Closes the step with the date stored by compute, after all cells have been added.
    statistics->finishStep(year, month, day, hour, minute);
}

void cSuperposition::flushStatistics() {
    if (statistics) statistics->flush();
}

// Serves both a failed build and the normal end. A second call finds index 0 and no table, and so
// releases neither again.
void cSuperposition::release() {
    outputGrid.reset();
    if (outputIndex > 0) owner.releaseGrid(outputIndex);
    outputIndex = 0;
    if (statistics) {
        // The table leaves the member before it is released. Should its release throw, the member
        // is already empty and the table is still destroyed.
        std::unique_ptr<zonalstatistic> table = std::move(statistics);
        table->release();
    }
    // Cleared last, because the table was given a pointer to these records.
    zoneSums.clear();
}
