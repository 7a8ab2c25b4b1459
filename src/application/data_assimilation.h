#pragma once
// data_assimilation: overwrites registry grids and reservoir states from
// observed lists at the start of a step ("[data_assimilation]").  The rules
// of its section are read once; each keeps its dated list open and reads it
// forward only, also across spin-up passes.  A grid rule replaces a registry
// grid by the grid file of a record (and may split a new total snow storage
// into its liquid and solid parts); a reservoir rule sets a reservoir's water
// level and volume from an observed level (data_assimilation_rules.h).

#include <memory>
#include <string>
#include <vector>

#include "config/process_regions.h"
#include "framework/runoff_arrays.h"
#include "framework/teilmodellklasse.h"

class data_assimilation_entity;

// Where a rule may change cells: the rows of this process, their column
// ranges, the model domain (registry grid 1) and, when the run has process
// regions, the region grid and this process's number.
struct AssimilationRegion {
    const RowColumnRange* ranges = nullptr;
    double** domain = nullptr;
    ProcessRegionReader regions;  // this process's cells; empty: every domain cell
    int firstRow = 0;
    int lastRow = 0;
    int ncols = 0;
    double nodata = -9999.0;
};

class data_assimilation : public teilmodellklasse {
public:
    // Module name "data_assimilation"; a missing section leaves it off.
    // reservoirs is the application's list (kept by reference);
    // lakeCellsPerRank may be null.  A failure ends the construction with
    // its int code.
    data_assimilation(const SubModelSettings& settings, int startMinute, int startHour, int startDay,
                      int startMonth, int startYear, ReservoirList& reservoirs,
                      const std::vector<int>* lakeCellsPerRank, int subStepCount);
    ~data_assimilation() override;

    // When on: the progress line, then every grid rule, then every reservoir
    // rule, each in the order of the section.
    virtual void assimilate(int minute, int hour, int day, int month, int year);
    // The module keeps no statistics tables.
    virtual void flushStatistics();
    virtual void releaseTracers();
    // Destroys every rule (closing its list) when on.
    void releaseModule() override;

    int getRuleCount() const { return ruleCount; }
    const AssimilationRegion& getRegion() const { return region; }
    double getNodata() const { return nodata_value; }
    // The control-file line on which the block of the rule being built begins.
    long getBlockLine() const { return blockLine; }

protected:
    ReservoirList& reservoirs;
    const std::vector<int>* lakeCellsPerMPIRank = nullptr;
    int ruleCount = 0;
    std::vector<std::unique_ptr<data_assimilation_entity>> rules;
    AssimilationRegion region;
    double minToIntEnd = 0.0;
    long blockLine = 0;

private:
    void readRules();
    // The block of rule number from the control file (its lines, line ends
    // kept): complete when it holds a "}" and every "{" read, those of its
    // first line included, is closed.
    std::string gatherBlock(int number);
};
