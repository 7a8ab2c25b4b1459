#pragma once
// Special output: the values of chosen grid cells written every time step to
// tab-separated text files ("[special_output]").
//
//     [special_output]
//     1        on/off
//     60       time step
//     numfiles = 1;
//     {
//       filename = wells.txt;
//       header = GW_Level;
//       entity { ID = groundwater_recharge; Symbol = R; Xcoords = 1500, 2500; Ycoords = 500, 500; }
//       entity { ID = soil_layers; Symbol = T; Xcoords = 1500; Ycoords = 1500; Level = 2; }
//     }
//
// A file (SpecialOutputFile) holds entities (SpecialOutputEntity); an entity
// names one registry grid and lists points by their map coordinates, with a
// stack level per point or none.  Each entity's keys are read from its own
// braced block only, the file's keys from the file block outside them.
//
// A file has three header lines (points by column and row, the header text,
// points by coordinates) and one row per time step; rows are buffered
// (2,097,152 bytes per file) and appended block by block.  Flux grids (a
// grid name containing one of the flux names below) are summed over the
// sub-steps of a step when the run has more than one; all other grids give
// their value at the end of the step.
//
// Errors (FATAL entry, then the int):
//   1006 X and Y coordinate counts differ
//   1007 level count differs from the point count, or the file cannot be created
//   1008 a point outside the model grid
//   65   the file cannot be opened for appending at a flush
//   18   a header or row block cannot be written completely, or the file not closed
//   104  anything else while reading the section (a missing key among them)

#include <cstdio>
#include <istream>
#include <memory>
#include <string>
#include <vector>

#include "framework/grid_registry.h"
#include "framework/replaced_file.h"
#include "framework/time_series_table.h"

class Logger;
class modelobject;

// What every file and entity of the section shares: the model grid, the
// registry, this process's cells and where the files go.
struct SpecialOutputSetting {
    // Reports write errors (18) and owns the run's logger.
    const modelobject* owner = nullptr;
    Logger* log = nullptr;
    GridRegistry* registry = nullptr;
    double xllcorner = 0.0;
    double yllcorner = 0.0;
    double cellsize = 1.0;
    int ncols = 0;
    int nrows = 0;
    // "MPIRegions" (may be null: every cell is this process's), the process
    // rank and the process's rows.
    double** regions = nullptr;
    int rank = 0;
    int firstRow = 1;
    int lastRow = 0;
    std::string outputDirectory;
    // Sub-steps per step of the run.
    int subStepCount = 1;
};

// Nodata of the output.
inline constexpr double specialOutputNodata = -9999.0;
// Bytes of row values one file buffers.
inline constexpr int specialOutputBufferBytes = 2097152;

// True when the values of grid gridName are summed over the sub-steps of a
// step in a run of subStepCount sub-steps.
bool isAccumulatedGrid(const std::string& gridName, int subStepCount);

class SpecialOutputEntity {
public:
    // Reads ID, Symbol, Xcoords, Ycoords and the optional Level from the
    // entity's own block text and places its points on the model grid.
    SpecialOutputEntity(const std::string& block, const SpecialOutputSetting& setting);

    int getPointCount() const { return pointCount_; }
    const std::string& getID() const { return id_; }
    std::string getSymbol() const { return symbol_; }
    std::vector<double> getXcoords() const { return xcoords_; }
    std::vector<double> getYcoords() const { return ycoords_; }
    std::vector<int> getColumns() const { return columns_; }
    std::vector<int> getRows() const { return rows_; }
    std::vector<int> getLevels() const { return levels_; }
    bool accumulates() const { return accumulate_; }
    int getRegistryIndex() const { return registryIndex_; }

    // Writes the point values into row.values from column on and returns
    // the column after them.  accumulate: a sub-step call (subStep 1..n),
    // otherwise the end-of-step call.
    int collectValues(DatedRow& row, int column, bool accumulate, int subStep) const;

private:
    double pointValue(int point) const;

    const SpecialOutputSetting* setting_;
    int pointCount_ = 0;
    int registryIndex_ = 0;
    std::string id_;
    std::string symbol_;
    std::vector<double> xcoords_;
    std::vector<double> ycoords_;
    std::vector<int> levels_;
    std::vector<int> columns_;
    std::vector<int> rows_;
    bool accumulate_ = false;
};

class SpecialOutputFile {
public:
    // Reads the file block (its keys and entities), sizes the row buffer and
    // creates the file with its three header lines.  setting must outlive the file.
    SpecialOutputFile(const std::string& block, const SpecialOutputSetting& setting);
    ~SpecialOutputFile();
    SpecialOutputFile(const SpecialOutputFile&) = delete;
    SpecialOutputFile& operator=(const SpecialOutputFile&) = delete;

    // One call of the time loop: sub-steps with accumulate set and subStep
    // 1..n, then the end-of-step call with neither, which closes the row and
    // appends the buffer when it is full.
    void writeStep(int minute, int hour, int day, int month, int year, bool accumulate, int subStep);
    // Appends the buffered rows to the file.
    void flush();

    int getPointCount() const { return pointCount_; }
    int getCapacity() const { return capacity_; }
    int getRowsUsed() const { return rowsUsed_; }
    const std::string& getFileName() const { return fileName_; }
    const std::string& getHeader() const { return header_; }
    const std::vector<std::unique_ptr<SpecialOutputEntity>>& getEntities() const { return entities_; }

private:
    void writeHeaderLines();
    void writeChecked(std::FILE* file, const std::string& text) const;

    const SpecialOutputSetting* setting_;
    int pointCount_ = 0;
    std::vector<DatedRow> rows_;  // positions 1..rowsUsed_ hold the rows
    int capacity_ = 1;
    int rowsUsed_ = 0;
    std::string header_;
    std::string fileName_;
    // The file under its temporary name until the run ends (see ReplacedFile).
    ReplacedFile output_;
    std::vector<std::unique_ptr<SpecialOutputEntity>> entities_;
    bool newRow_ = true;
};

// The entity blocks of a file block: the text inside the braces after each
// word "entity" that a "{" follows.  rest receives the file block without
// them.
std::vector<std::string> splitEntityBlocks(const std::string& fileBlock, std::string& rest);

// Collects one file block from the control file: the next line and the
// following ones until the text holds a "}" and the brace depth (1 after the
// first line, +1 for a further line with "{" but no "}", -1 for one with "}"
// but no "{") is 0 or less.  Lines count in pieces of at most 2399
// characters.  The end of the file before that: 104.
std::string collectFileBlock(std::istream& in, Logger* log);

// Reads the section's rest from in (standing after the time-step line):
// the "numfiles" line and the file blocks.  numfiles receives the count.
std::vector<std::unique_ptr<SpecialOutputFile>> readSpecialOutputFiles(std::istream& in,
                                                                       const SpecialOutputSetting& setting,
                                                                       int& numfiles);
