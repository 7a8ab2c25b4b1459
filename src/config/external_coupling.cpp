// "[ExternalCoupling]": the settings of the coupling with another program,
// their getters and the lookup of the exchanged grids and statistics tables.

#include "config/external_coupling.h"

#include <algorithm>
#include <istream>
#include <string>

#include "config/defaultini.h"
#include "shell/log/logger.h"

namespace {

// Reads the coupling section of the control file into the configuration object and later ties the
// names found there to the run's grids and statistics tables. GetCouplingParameters comes first
// and fills the shared coupling settings. resolveCouplingGrids must follow once the grids are
// registered and the statistics list is filled, because it turns names into the matrix pointers
// and descriptor copies that the exchange works on. Bad input ends in a logged FATAL line and a
// thrown integer, while a missing section or mode 0 leaves the coupling off.
constexpr const char* possibleReason =
    "\npossible reason: parameter missing or a linefeed \nbefore the end of the parameter block";

// Skips what is left of the current line.
void skipRestOfLine(std::istream& in) {
    std::string rest;
    std::getline(in, rest);
    // Reading a last line that has no line end sets the end-of-file state; clearing it keeps the
    // stream usable for the reads and checks that follow.
    in.clear();
}

}  // namespace

// Resets the settings before anything can fail and parses into a local copy that replaces them
// only at the very end. An early return or a throw therefore leaves the default settings with mode
// 0, not a half-read section. The values are read strictly in file order, so a new entry must be
// added at the same place here and in the control file.
void defaultini::GetCouplingParameters() {
    coupling = ExternalCouplingSettings{};
    if (!openControlFile()) {
        *logger << "FATAL: error opening " << controlFileName << controlFileOpenFailure() << "[end-entry]";
        throw 14;
    }
    if (!findSection("[ExternalCoupling]", false)) {
        closeControlFile();
        return;
    }
    ExternalCouplingSettings s;
    readValue(controlFile, s.mode, "Coupling mode ");
    if (s.mode == 0) {
        closeControlFile();
        return;
    }
    readValue(controlFile, s.semaphoreFileName, "name of the semaphore file ");
    readValue(controlFile, s.waitInterval, "wait interval for scanning for external grids ");

    // The letter is the very first character of its line.
    const int letter = controlFile.get();
    // get() does not skip blanks, so an indented letter is rejected below, as is a lower-case one.
    if (letter == std::char_traits<char>::eof())
        controlFileError("Coupling mode for external grids (I, H, D, M or Y) ", name);
    if (letter != 'D' && letter != 'H' && letter != 'I' && letter != 'M' && letter != 'Y') {
        *logger << "FATAL: -----------------error------------\nerror reading Coupling Mode (I, H, D, M or Y) for "
                   "external gw table grid "
                << name << possibleReason << "[end-entry]";
        throw 10;
    }
    s.interval = static_cast<char>(letter);
    skipRestOfLine(controlFile);

    readValue(controlFile, s.externalTimeStep, "the external model's timestep in minutes ");

    int count = 0;
    readValue(controlFile, count, "number external grids (to read)");
    // A count of 0 or less reads no entries and is not an error.
    for (int i = 0; i < count; ++i) {
        CouplingGridToRead g;
        if (!(controlFile >> g.fileName >> g.internalName >> g.fillCode >> g.renameCode)) {
            *logger << "FATAL: -----------------error------------\nerror reading external (read) grid "
                       "name/entity/fill code/rename code "
                    << name << possibleReason << "[end-entry]";
            throw 10;
        }
        s.gridsToRead.push_back(std::move(g));
    }
    // The >> reads stop right behind the last entry's final field, so the remainder of that line
    // has to go before the next readValue. With no entries nothing was extracted here, and a skip
    // would eat input that belongs to the next value.
    if (count > 0) skipRestOfLine(controlFile);

    readValue(controlFile, count, "number external grids (to write)");
    for (int i = 0; i < count; ++i) {
        CouplingGridToWrite g;
        if (!(controlFile >> g.fileName >> g.internalName >> g.writeCode)) {
            *logger << "FATAL: -----------------error------------\nerror reading external (write) grid "
                       "name/entity/Writecode"
                    << name << possibleReason << "[end-entry]";
            throw 10;
        }
        s.gridsToWrite.push_back(std::move(g));
    }
    if (count > 0) skipRestOfLine(controlFile);

    readValue(controlFile, count, "number external Stats (to write)");
    for (int i = 0; i < count; ++i) {
        CouplingStatistic st;
        if (!(controlFile >> st.fileName >> st.internalName >> st.writeCode)) {
            *logger << "FATAL: -----------------error------------\nerror reading external (write) Statfile "
                       "name/entity/writecode"
                    << name << possibleReason << "[end-entry]";
            throw 10;
        }
        s.statistics.push_back(std::move(st));
    }
    if (count > 0) skipRestOfLine(controlFile);

    readValue(controlFile, s.replyFileName, "semaphore file name for informing the external model ");
    readValue(controlFile, s.replyContent, "semaphore Content for informing the external model ");
    closeControlFile();

    // Sum grids of the codes that sum: 0 on the model domain, nodata elsewhere.
    for (CouplingGridToWrite& g : s.gridsToWrite) {
        // Codes without a sum keep an empty sumGrid, which the exchange tests before it adds or
        // writes.
        if (!couplingCodeSums(g.writeCode)) continue;
        g.sumGrid = OwnedGrid(logger, 1, nrows, 1, ncols);
        for (int r = 1; r <= nrows; ++r)
            for (int c = 1; c <= ncols; ++c) {
                // Rows of other processes get nodata even inside the domain: with firstRow 4 and
                // lastRow 6, a domain cell in row 3 starts as nodata and one in row 5 as 0.
                // Without a zone grid the whole sum grid is nodata, so the zone grid and the row
                // range must be set before this runs.
                const bool own = r >= firstRow && r <= lastRow;
                const bool domain = zoneGrid != nullptr && zoneGrid[r][c] != nodata_value;
                g.sumGrid[r][c] = own && domain ? 0.0 : nodata_value;
            }
    }
    coupling = std::move(s);
}

// Only mode 1 counts as active; any other nonzero mode is still parsed in full but leaves the
// coupling off.
bool defaultini::isCouplingActive() const { return coupling.mode == 1; }
const std::string& defaultini::getSemaphoreFileName() const { return coupling.semaphoreFileName; }
int defaultini::getWaitInterval() const { return static_cast<int>(coupling.waitInterval); }
char defaultini::getCouplingInterval() const { return coupling.interval; }
int defaultini::getExternalTimeStep() const { return coupling.externalTimeStep; }
const std::string& defaultini::getReplySemaphoreFileName() const { return coupling.replyFileName; }
const std::string& defaultini::getReplySemaphoreContent() const { return coupling.replyContent; }

bool defaultini::readsGWTableExtern() const {
    for (const CouplingGridToRead& g : coupling.gridsToRead)
        if (g.internalName == "GWTableExtern") return true;
    return false;
}

// Replaces the names from the control file by what they refer to. The matrix pointers are borrowed
// from the registry, so they hold only as long as the registry keeps those matrices. An unknown
// name throws 1003 for a grid to read, 1004 for a grid to write and 1005 for a statistic.
void defaultini::resolveCouplingGrids(std::vector<StatisticsDescriptor>& list, int entries) {
    coupling.descriptorCount = entries;
    for (CouplingGridToRead& g : coupling.gridsToRead) {
        const int index = findGrid(g.internalName, false);
        if (index <= 0) {
            *logger << "FATAL: -----------------error------------\nerror looking for internal grid to read from "
                    << g.fileName << ", with internal name \"" << g.internalName
                    << "\"\npossible reason: internal name of the grid is wrong (case sensitive!)" << "[end-entry]";
            throw 1003;
        }
        g.grid = (*gridRegistry)[index].grid;
    }
    for (CouplingGridToWrite& g : coupling.gridsToWrite) {
        const int index = findGrid(g.internalName, false);
        if (index <= 0) {
            *logger << "FATAL: -----------------error------------\nerror looking for internal grid to write to "
                    << g.fileName << " with internal name \"" << g.internalName
                    << "\"\npossible reason: internal name of the grid is wrong (case sensitive!)" << "[end-entry]";
            throw 1004;
        }
        g.grid = (*gridRegistry)[index].grid;
        // The index is kept besides the pointer because the cell loop of the exchange takes the
        // grid's row range from the registry entry.
        g.registryIndex = index;
    }
    // Only process 0 writes statistics files, so the other processes leave their descriptors
    // unresolved.
    if (processRank != 0) return;
    const int limit = std::min(entries, static_cast<int>(list.size()));
    for (CouplingStatistic& st : coupling.statistics) {
        bool found = false;
        // The search ends at the first unused entry; a table placed behind a gap would not be
        // found.
        for (int i = 0; i < limit && list[static_cast<std::size_t>(i)].isUsed(); ++i) {
            const StatisticsDescriptor& d = list[static_cast<std::size_t>(i)];
            std::string description = d.columns->description;
            // Names in the control file are read with >> and cannot contain blanks, so the
            // description is compared with underscores instead. The name may be any part of it:
            // "mean air temperature" becomes "mean_air_temperature" and matches "air_temp". The
            // first match wins, so a name that fits several tables takes the earliest.
            for (char& ch : description)
                if (ch == ' ') ch = '_';
            if (description.find(st.internalName) != std::string::npos) {
                st.descriptor = d;
                found = true;
                break;
            }
        }
        if (!found) {
            *logger << "FATAL: -----------------error------------\nerror looking for zonal statistic with internal "
                       "name \""
                    << st.internalName
                    << "\"\npossible reason: name of the statistic entity is wrong (case sensitive!)" << "[end-entry]";
            throw 1005;
        }
    }
}
