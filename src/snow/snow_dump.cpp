/*
 * Finds the first inconsistent layer of a snow stack, builds a dump name from it and counts
 * detections under a mutex. The 0 that a layer scan returns for no break drops that part from the
 * name.
 */
#include "snow/snow_dump.h"

#include <cstdio>

int solidLayerBreak(const double* solid, int layers) {
    // Layers count from 1, and stopping at layers - 1 keeps solid[k + 1] within the stack.
    for (int k = 1; k < layers; ++k)
        if (solid[k] > 0.0 && solid[k + 1] <= 0.0) return k;
    return 0;
}

int liquidLayerBreak(const double* solid, const double* liquid, int layers) {
    for (int k = 1; k < layers; ++k)
        if (liquid[k] > 0.0 && solid[k] <= 0.0) return k;
    return 0;
}

std::string snowDumpFileName(int process, int solidBreak, int liquidBreak, int row, int col, int year, int month,
                             int day, int hour) {
    std::string name = "MPI_" + std::to_string(process) + "_";
    if (solidBreak > 0) name += "swes(" + std::to_string(solidBreak) + ")_";
    if (liquidBreak > 0) name += "swel(" + std::to_string(liquidBreak) + ")_";
    char date[64];
    std::snprintf(date, sizeof date, "%d%02d%02d%02d", year, month, day, hour);
    return name + "dump_row_" + std::to_string(row) + "_col_" + std::to_string(col) + "_" + date + ".dmp";
}

SnowDumpCounter::SnowDumpCounter(bool closeAfterDump, bool repairAfterDump, int maxDumpFiles)
    : closeAfterDump(closeAfterDump), repairAfterDump(repairAfterDump), maxDumpFiles(maxDumpFiles) {}

SnowDumpDecision SnowDumpCounter::detect() { return detect(nullptr); }

SnowDumpDecision SnowDumpCounter::detect(const std::function<void(const SnowDumpDecision&)>& whileLocked) {
    const std::lock_guard<std::mutex> guard(lock);
    SnowDumpDecision d;
    // Tested before the increment, so a maximum of 3 lets detections 1 to 3 write; 0 sets no
    // limit.
    d.writeFile = maxDumpFiles == 0 || count < maxDumpFiles;
    ++count;
    // Here count includes this detection: with repair on and a maximum of 3, detections 1 and 2
    // set repairEntry, 3 sets maximumEntry.
    if (closeAfterDump)
        d.closeAfterDump = true;
    else if (repairAfterDump && maxDumpFiles > 0 && count < maxDumpFiles)
        d.repairEntry = true;
    else if (count == maxDumpFiles)
        d.maximumEntry = true;
    // The callback must not call this counter again, since the mutex is not recursive.
    if (whileLocked) whileLocked(d);
    return d;
}

int SnowDumpCounter::detections() const {
    const std::lock_guard<std::mutex> guard(lock);
    return count;
}
