#pragma once
// External coupling: the settings of "[ExternalCoupling]" and the pieces of
// the exchange with the coupled program that need no configuration object.
//
// A second program can drive a run step by step.  At each synchronisation
// point the model waits for the other program's semaphore (command) file,
// reads the grids the other program wrote into registry grids and clears them
// away; after the step it writes grids and statistics for the other program
// and a reply file.  The configuration object reads the section, resolves
// the named grids and statistics once every module is built, and carries out
// the exchange (external_coupling.cpp, external_coupling_exchange.cpp); the
// application decides when (run_commands.cpp).

#include <string>
#include <string_view>
#include <vector>

#include "config/process_regions.h"
#include "framework/memory_handling.h"
#include "framework/zonal_statistic.h"

// A grid the other program writes and this model reads.
struct CouplingGridToRead {
    std::string fileName;      // as written in the control file
    std::string internalName;  // registry name, case-sensitive
    double** grid = nullptr;   // the registry grid's matrix (resolveCouplingGrids)
    // 1 rename after reading, 0 delete after reading, other values keep the file.
    int renameCode = 0;
    // Fill mode handed to the grid reader.
    int fillCode = 0;
};

// A grid this model writes for the other program.
struct CouplingGridToWrite {
    std::string fileName;
    std::string internalName;
    double** grid = nullptr;  // the registry grid's matrix (resolveCouplingGrids)
    int registryIndex = 0;
    // The running sum of the codes "Mean", "Sum" and "SumTotal...".
    OwnedGrid sumGrid;
    std::string writeCode;
};

// A statistics table whose latest row this model writes for the other program.
struct CouplingStatistic {
    std::string fileName;
    std::string internalName;
    // A copy of the table's entry in the run's list; it shares the table's
    // columns, so it sees every new row (resolveCouplingGrids).
    StatisticsDescriptor descriptor;
    std::string writeCode;
};

struct ExternalCouplingSettings {
    // Steps since the statistics were last written.
    int stepsSinceOutput = 0;
    // 1 switches the coupling on; 0 or a missing section leave it off.
    int mode = 0;
    std::string semaphoreFileName;
    long waitInterval = 0;  // ms between two looks for the semaphore file
    // 'I' every step, 'H', 'D', 'M', 'Y' at each change of hour, day, month, year.
    char interval = 'I';
    int externalTimeStep = 0;  // minutes
    std::vector<CouplingGridToRead> gridsToRead;
    std::vector<CouplingGridToWrite> gridsToWrite;
    std::vector<CouplingStatistic> statistics;
    // Entries of the application's statistics list.
    int descriptorCount = 0;
    std::string replyFileName;
    std::string replyContent;
    // The cells of this process by the grid "MPIRegions", read from the first
    // use (no grid: every domain cell counts).
    ProcessRegionReader regions;
    bool mpiRegionsLooked = false;
};

// Write codes that keep a running sum: exactly "Mean" or "Sum", or beginning with "SumTotal".
bool couplingCodeSums(std::string_view writeCode);
// Write codes whose sum grid is reset after each output: exactly "Mean" or "Sum".
bool couplingCodeResets(std::string_view writeCode);

// Names of the end-of-period files of the "SumTotal" codes.  The file name
// splits at its last "/" or "\" into a folder (separator included, empty
// without one) and a base name.
enum class CouplingPeriod { day, month, year };
std::string couplingEndOfPeriodFileName(std::string_view fileName, CouplingPeriod period, int year, int month,
                                        int day);
// The periods whose end-of-period file a code writes when the day, month or
// year changed.
std::vector<CouplingPeriod> couplingEndOfPeriods(std::string_view writeCode, bool dayChanged, bool monthChanged,
                                                 bool yearChanged);

// The text of one coupling statistics file: date and hour of the coming
// step, the table's description (cut to 150 characters and "..."), the zone
// count, one line of zone code and value per column and the area-weighted
// average.  Updates the descriptor's work array by the write code ("Sum" and
// "Mean" reset it, "SumTotal..." keeps it, other codes leave it).
std::string formatCouplingStatistic(StatisticsDescriptor& descriptor, std::string_view writeCode, int stepCount,
                                    int zoneCount, int hour, int day, int month, int year);

// The name under which an exchanged grid is kept after reading:
// "<name>_<yyyy>_<mm>_<dd>_<hh>_<clock ticks>".
std::string couplingRenamedFileName(std::string_view fileName, int year, int month, int day, int hour, long ticks);

// Renames from to a free name: to itself when no file of that name exists,
// otherwise to + "_1", "_2", ...; an existing file is never replaced.
// Returns the name used, or an empty text when the rename failed (errno set).
std::string renameWithoutReplacing(const std::string& from, const std::string& to);
