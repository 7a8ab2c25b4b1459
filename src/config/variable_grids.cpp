// "[variable_grids]": further grids read or filled once in initialisation
// step 8 and registered like standard grids.

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>

#include "config/defaultini.h"
#include "framework/file_errors.h"
#include "shell/log/logger.h"

// Each grid takes three lines of the section. The method reserves a consecutive run of registry
// positions, starting at the first free one, then reads or fills, registers and stores one grid
// per pass. registeredGridCount grows only at the end, once the whole run is registered.
void defaultini::readVariableGrids() {
    // Successful library calls do not reset errno, so without this a stale value could be reported
    // as the reason for a failed open.
    errno = 0;
    if (!openControlFile()) {
        const int reason = errno;
        *logger << "FATAL: error opening " << controlFileName << openFailureReason(controlFileName, reason)
                << "[end-entry]";
        throw 28;
    }
    findSection("[variable_grids]", true);
    int count = 0;
    readValue(controlFile, count, " number of variable grids ");
    // Three lines per grid: file name, identifier, fill code and default
    // value; the write code; the read code.
    checkCountFitsSection(controlFile, "[variable_grids]", "a count of variable grids of", count, 3, false);
    variableGridCount = std::max(count, 0);
    // Entry 0 stays unused, so the codes share the 1-based index j of the loop below.
    variableReadCodes.assign(static_cast<std::size_t>(variableGridCount) + 1, 0);
    if (variableGridCount > 0) {
        // Only the start of the run is looked up here; whether the positions behind it are free is
        // checked one by one in the loop.
        firstVariableGridPosition = freeRegistryEntry();
        if (firstVariableGridPosition >= GridRegistry::refusedEntry) {
            *logger << "FATAL: no free grid found in memory (an Position " << GridRegistry::refusedEntry << ")\n"
                    << "[end-entry]";
            closeControlFile();
            throw 12;
        }
    }
    for (int j = 1; j <= variableGridCount; ++j) {
        std::string fileName, identifier;
        int fillCode = 0;
        double defaultValue = 0.0;
        if (!(controlFile >> fileName >> identifier >> fillCode >> defaultValue)) {
            controlFile.clear();
            char label[200];
            std::snprintf(label, sizeof label,
                          "\nfile for vargrid %d or the identifier or the fillcode or the defaultvalue (which is new "
                          "in version 7.7) in ",
                          j);
            controlFileError(label, name);
        }
        // The extraction above stops before the line end. Dropping the rest of the line lets the
        // write code be read from the next one.
        std::string rest;
        std::getline(controlFile, rest);
        int writeCode = 0;
        int readCode = 0;
        readValue(controlFile, writeCode, "Writegrid for a variable grid ");
        readValue(controlFile, readCode, "Readgrid for a variable grid ");
        variableReadCodes[static_cast<std::size_t>(j)] = readCode;

        // With a first position of 40, grid 3 goes to 42. That position may be taken or lie past
        // the last usable entry even though 40 was free.
        const int position = firstVariableGridPosition + j - 1;
        if (position > GridRegistry::lastUsableEntry || (*gridRegistry)[position].isUsed()) {
            *logger << "FATAL: no free grid found in memory (an Position " << GridRegistry::refusedEntry << ")\n"
                    << "[end-entry]";
            closeControlFile();
            throw 12;
        }
        OwnedGrid grid;
        if (readCode == 1) {
            readGrid(fileName, grid, fillCode, true, 0.0, true);
        } else {
            grid = makeGrid(1, nrows, 1, ncols, nrows);
            // Without a file, the default value goes only to cells with a valid zone; the others
            // get nodata, so the grid has the same outline as the zone grid.
            for (int r = 1; r <= nrows; ++r)
                for (int c = 1; c <= ncols; ++c)
                    grid[r][c] = zoneGrid[r][c] > nodata_value ? defaultValue : nodata_value;
        }
        registerGrid(position, fileName, grid.rows(), nullptr, 0, identifier, writeCode, 1, nrows);
        // The registry was given the rows of a local grid. Moving it into ownedGrids keeps the
        // grid from being destroyed at the end of this pass.
        ownedGrids.push_back(std::move(grid));
    }
    closeControlFile();
    registeredGridCount += variableGridCount;
}
