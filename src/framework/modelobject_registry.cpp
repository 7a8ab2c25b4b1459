// Registration, release and lookup of grids in the shared grid registry.

#include <array>

#include "framework/modelobject.h"
#include "shell/log/logger.h"

namespace {

// Fills numbered entries of the shared grid registry and finds them again by grid name. A
// registration takes an entry, given by the caller or picked as free, overwrites its description
// and creates the accumulator grids its write code asks for; the entry's index then serves for
// marking or releasing it. Lookups give an index above 0 for a hit, and the require variants turn
// a miss into a logged fatal error and a thrown 33. These methods work on the same registry
// pointer and test it for null before using it.
constexpr std::size_t gridNameLimit = 100;

// "a, b or c"
std::string listOfNames(std::span<const std::string_view> names) {
    // With three names, i = 1 puts ", " before the second and i = 2 puts " or " before the last; a
    // single name stands alone and an empty span gives an empty text.
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) text += (i + 1 == names.size()) ? " or " : ", ";
        text += names[i];
    }
    return text;
}

}  // namespace

// Throws 12 before touching an entry if there is no registry or the index is outside 1 to
// lastUsableEntry. Otherwise the entry is overwritten in place, so registering on a used index
// replaces what it described.
void modelobject::registerGrid(int index, std::string_view fileName, double** grid, double*** stack, int levelCount,
                               std::string_view gridName, int writeCode, int first, int last) {
    if (!gridRegistry || index < 1 || index > GridRegistry::lastUsableEntry) {
        if (logger) *logger << "FATAL: no free grid in memory,(max. " << GridRegistry::refusedEntry << ")!" << "[end-entry]";
        throw 12;
    }
    GridRegistryEntry& e = (*gridRegistry)[index];
    e.fileName.assign(fileName);
    // Unlike fileName, a base name already held by the entry is kept; ownership is set only when
    // the name is stored here.
    if (!e.baseFileName) {
        e.baseFileName = std::string(fileName);
        e.ownsBaseFileName = true;
    }
    // A longer name is cut to its first 100 characters, not refused.
    e.gridName.assign(gridName.substr(0, gridNameLimit));
    e.grid = grid;
    // An entry may be reused, so lookup, uniform and stored-state settings of its former grid are
    // cleared along with the new values.
    e.makeOnLookup = nullptr;
    e.madeOnlyBeforeSteps = false;
    e.stack = stack;
    e.levelCount = levelCount;
    e.uniform.reset();
    // The write code is taken apart by decimal digit: 1314 gives units 4, tens 1, hundreds 3 and
    // thousands 1. Digits above the thousands are ignored.
    e.unitsDigit = writeCode % 10;
    e.storedState = false;
    e.tensDigit = (writeCode % 100) / 10;
    const int hundreds = (writeCode % 1000) / 100;
    e.thousandsDigit = (writeCode % 10000) / 1000;
    // The hundreds digit combines two choices: 1 asks for the minimum, 2 for the maximum, 3 for
    // both; other digits ask for neither.
    e.minimumFlag = (hundreds == 1 || hundreds == 3) ? 1 : 0;
    e.maximumFlag = (hundreds == 2 || hundreds == 3) ? 1 : 0;
    e.firstRow = first;
    e.lastRow = last;
    e.stepCounter = 0.0;
    e.accumulatorsStarted = 0;
    // Accumulators of an earlier registration of this entry go first.
    e.sumGrid.reset();
    // The blocks below only create grids, so without these resets one that the new code doesn't
    // ask for would stay in the entry.
    e.minimumGrid.reset();
    e.maximumGrid.reset();
    e.vegetationGrid.reset();
    if (e.tensDigit != 0) {
        // Accumulators span rows first to last and columns 1 to ncols, so ncols must be set before
        // registering.
        e.sumGrid = makeGrid(first, last, 1, ncols);
        e.sumFileName.assign(fileName);
    }
    if (e.minimumFlag) {
        e.minimumGrid = makeGrid(first, last, 1, ncols);
        e.minimumFileName.assign(fileName);
    }
    if (e.maximumFlag) {
        e.maximumGrid = makeGrid(first, last, 1, ncols);
        e.maximumFileName.assign(fileName);
    }
    if (e.thousandsDigit != 0) {
        e.vegetationGrid = makeGrid(first, last, 1, ncols);
        e.vegetationFileName.assign(fileName);
    }
    gridRegistry->markUsed(index);
    // A units digit of 8 asks for the grid to be written at once; the by-code
    // writer does that when it registers through its own entry point.
}

// The index is returned only if registration succeeded; without a registry, registerGrid throws
// 12.
int modelobject::registerGridInFreeEntry(std::string_view fileName, double** grid, double*** stack, int levelCount,
                                         std::string_view gridName, int writeCode, int first, int last) {
    const int index = freeRegistryEntry();
    registerGrid(index, fileName, grid, stack, levelCount, gridName, writeCode, first, last);
    return index;
}

// Call this after registerGrid, which sets the flag back to false. An index out of range is
// ignored silently.
void modelobject::markStoredState(int index) {
    if (!gridRegistry || index < 1 || index >= GridRegistry::refusedEntry) return;
    (*gridRegistry)[index].storedState = true;
}

void modelobject::releaseGrid(int index) {
    if (!gridRegistry || index < 0 || index >= GridRegistry::entryCount) return;
    gridRegistry->release(index);
}

int modelobject::freeRegistryEntry() const {
    return gridRegistry ? gridRegistry->freeEntry() : GridRegistry::refusedEntry;
}

// Returns 0 without a registry. A lookup that comes too late is logged with the asking object's
// name and ends in a thrown 33, not in a 0 that would look like a missing grid.
int modelobject::findGrid(std::string_view gridName, bool includeWithoutGrid) const {
    if (!gridRegistry) return 0;
    try {
        return gridRegistry->lookup(gridName, includeWithoutGrid);
    } catch (const GridRegistry::LateLookup&) {
        if (logger)
            *logger << "FATAL: " << name << " asks for the grid " << std::string(gridName)
                    << " after the first step; that grid is made only when it is asked for while the run is set up"
                    << "[end-entry]";
        throw 33;
    }
}

int modelobject::requireGrid(std::string_view gridName) const {
    const int index = findGrid(gridName, true);
    if (index > 0) return index;
    const std::string n(gridName);
    if (logger)
        *logger << "FATAL: \n---------------- !!! ERROR !!!  --------------------------\n" << n
                << " not found in memory,\nThese data are needed within " << name
                << " \nif they are interpolated data, please specify an interpolator for\n" << n
                << " in the control file or read it in as a standardfile,\n"
                   "-----------------------------------------------------------\n"
                << "[end-entry]";
    throw 33;
}

// The names are tried in order and the first hit wins, so the preferred grid goes first. A late
// lookup of one name throws at once, leaving the rest untried.
int modelobject::requireOneOfThreeGrids(std::string_view name1, std::string_view name2, std::string_view name3) const {
    const std::array<std::string_view, 3> names{name1, name2, name3};
    for (const auto n : names)
        if (const int index = findGrid(n, true); index > 0) return index;
    missingGrids(names);
}

int modelobject::requireOneOfFourGrids(std::string_view name1, std::string_view name2, std::string_view name3,
                                       std::string_view name4) const {
    const std::array<std::string_view, 4> names{name1, name2, name3, name4};
    for (const auto n : names)
        if (const int index = findGrid(n, true); index > 0) return index;
    missingGrids(names);
}

// Always throws, with or without a logger; the callers rely on this, as they have no return after
// the call.
void modelobject::missingGrids(std::span<const std::string_view> names) const {
    const std::string list = listOfNames(names);
    if (logger)
        *logger << "FATAL: \n---------------- !!! ERROR !!!  ------------------------------------\n"
                << "Wether " << list << " \nwhere found in memory,\n"
                << "One of these data sets has to be present within " << name << " \n"
                << "If the data are to be interpolated, please specify an interpolatior for\n"
                << list << " in the control file,\n"
                << "or read it as a standard grid \n"
                << "-----------------------------------------------------------------------\n"
                << "[end-entry]";
    throw 33;
}
