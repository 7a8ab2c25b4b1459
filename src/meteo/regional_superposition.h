#pragma once
// RegionalSuperposition: new grids as region-weighted sums of registry grids
// ("[RegionalSuperposition]").
//
// Each entity (cSuperposition) of the section names input grids and, per
// input, one weight per region of "regression_regions".  Every step its
// output grid is, per cell, the sum over the inputs of the input value times
// the weight of the cell's region, blended over up to three region layers
// with the layer weight grids "regression_weights1".."3".  The output grid is
// registered under the entity's name, written by its write code and
// summarised in a zonal statistics table.
//
// An entity is one brace-delimited block:
//   name { entityinputgrid = temperature; regions = 1, 2; weights = 1, 0.5;
//          entityinputgrid = ...; regions = ...; weights = ...;
//          outputgrid = name.asc; writecode = 2; outputtable = name.txt; statcode = 1001; }
// A value is the text between the "=" and the ";" that follow its key; after
// "regions", "weights", "outputgrid", "writecode", "outputtable" and
// "statcode" one character is skipped before the "=" is looked for, so a
// blank must stand between such a key and its "=".

#include <memory>
#include <string>
#include <vector>

#include "config/process_regions.h"
#include "config/region_weights.h"
#include "framework/teilmodellklasse.h"

class RegionalSuperposition;

// One input grid of an entity.
struct SuperpositionInput {
    std::string gridName;
    std::vector<int> regionCodes;  // ascending: the codes of the region grid
    std::vector<double> weights;   // one per region code, same order
    double** grid = nullptr;       // the registry's grid, not owned
    int registryIndex = 0;
};

class cSuperposition {
public:
    // Parses the block, registers the output grid and creates the statistics
    // table.  Errors are thrown as int codes: 17 a key or its value missing,
    // 33 an input grid missing, 134 region codes, 135 weights, 12 no free
    // registry entry, or the statistics table's code.  A write or statistics
    // code that is not a whole number is 17, a region code 134 and a weight
    // 135, each naming the control file and its line.  firstLine is the line
    // of the control file on which the block begins (0 when unknown).
    cSuperposition(RegionalSuperposition& owner, const std::string& blockText, long firstLine = 0);
    virtual ~cSuperposition() = default;
    cSuperposition(const cSuperposition&) = delete;
    cSuperposition& operator=(const cSuperposition&) = delete;

    // Writes the output grid by its write code and a row of the table.
    virtual void writeOutput();
    virtual void flushStatistics();
    // Stores the date and computes the output grid.
    virtual void compute(int minute, int hour, int day, int month, int year);
    // Frees the output grid, its registry entry and the statistics table.
    virtual void release();

    const std::string& getName() const { return entityName; }
    const std::vector<SuperpositionInput>& getInputs() const { return inputs; }
    int getOutputIndex() const { return outputIndex; }

private:
    void build();
    // The value of key in block from position on (see the class comment);
    // position moves to the cut after the key.  17 when the key or its "="
    // and ";" are missing.
    std::string cutValue(const std::string& block, std::size_t& position, const std::string& key,
                         std::size_t skipped);
    void readInput(const std::string& block, std::size_t& position);
    [[noreturn]] void regionListError(const std::string& input, const std::string& detail);
    // The value text of the last cutValue as a whole int; else the FATAL
    // entry naming the control file, the line, the entity and key, and code.
    // A value that stands alone (a write or statistics code) may carry a
    // fraction of zeros ("3.0" is 3); a code inside a list may not.
    int wholeIntValue(const std::string& text, const std::string& key, int code, bool alone = false);
    // The control-file line of the last value cut.
    long lineOfLastValue() const;

    RegionalSuperposition& owner;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0;
    std::string entityName;
    std::string blockText;
    long firstLine = 0;
    // Offset in blockText of the "=" of the last value cut.
    std::size_t lastValueOffset = 0;
    // Offset in blockText of the text the keys are looked for in.
    std::size_t blockOffset = 0;
    std::vector<SuperpositionInput> inputs;
    int regionCount = 0;
    // Region and weight layers 1..3 (index 0..2), read at the domain's cells
    // only: a layer of one value stays that value; empty where absent.
    RegisteredGridReader regionLayers[3];
    RegisteredGridReader weightLayers[3];
    int outputIndex = 0;
    int writeCode = 0;
    std::string outputFileName;
    OwnedGrid outputGrid;
    std::vector<ZoneRecord> zoneSums;
    std::unique_ptr<zonalstatistic> statistics;
    int statisticsCode = 0;
    std::string statisticsFileName;
    // A layer-1 region code without a region has been reported.
    bool unknownRegionReported = false;
};

class RegionalSuperposition : public teilmodellklasse {
public:
    // Module name "RegionalSuperposition"; a missing section leaves it off,
    // and so does routing-only mode.  Reads "NumberOfEntities" and the
    // entities' blocks when it is on.
    // Failures are thrown as int codes (133 no "NumberOfEntities", 17 the
    // section ends early, and those of the entities).
    RegionalSuperposition(const SubModelSettings& settings, const RegionTable* regions);

    virtual void writeOutput();
    virtual void flushStatistics();
    virtual void computeStep(int minute, int hour, int day, int month, int year);
    virtual void releaseTracers();
    void releaseModule() override;

    const std::vector<std::unique_ptr<cSuperposition>>& getEntities() const { return entities; }

private:
    friend class cSuperposition;
    void readEntities();
    void releaseEntities();

    std::vector<std::unique_ptr<cSuperposition>> entities;
    int regionCount = 0;
    int maxRegionCode = 0;
    const std::vector<int>* regionIndex = nullptr;
    ProcessRegionReader processCells;  // this process's cells
    StatisticsDescriptorList* descriptors = nullptr;
    int descriptorCount = 0;
    // Used when the run hands no list of statistics tables.
    StatisticsDescriptorList ownDescriptors;
};
