// The data assimilation module: its section, the gathering of its rule
// blocks and the order in which the rules are applied at each step.

#include "application/data_assimilation.h"

#include <algorithm>
#include <exception>
#include <string>

#include "application/data_assimilation_rules.h"
#include "framework/grid_registry.h"
#include "shell/log/logger.h"

// Builds the rules in the order of their blocks, reading on through the one open control file.
// When the module is switched off it returns before reading, and the rule list stays empty.
data_assimilation::data_assimilation(const SubModelSettings& settings, int startMinute, int startHour,
                                     int startDay, int startMonth, int startYear, ReservoirList& reservoirList,
                                     const std::vector<int>* lakeCellsPerRank, int subStepCount)
    : teilmodellklasse(settings, SubModelSection{"data_assimilation", subStepCount, false}),
      reservoirs(reservoirList),
      lakeCellsPerMPIRank(lakeCellsPerRank),
      minToIntEnd(settings.minToIntEnd) {
    switchOffInRoutingOnlyMode();
    if (active == 0) return;
    *logger << "file " << "dataassim" << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
    region.ranges = rowColumnRange;
    region.domain = gridRegistry != nullptr && (*gridRegistry)[1].isUsed() ? (*gridRegistry)[1].grid : nullptr;
    region.regions = ProcessRegionReader(gridRegistry, processRank);
    region.firstRow = firstRow;
    region.lastRow = lastRow;
    region.ncols = ncols;
    region.nodata = nodata_value;
    const ModelDate start{startMinute, startHour, startDay, startMonth, startYear};
    try {
        findSection("[data_assimilation]", true);
        int onOff = 0;
        double step = 0.0;
        readValue(controlFile, onOff, "on/off switch of data assimilation ");
        readValue(controlFile, step, "time step of data assimilation ");
        readValue(controlFile, ruleCount, "number of data-assimilation rules ");
        bool lakeGridsChecked = false;
        for (int number = 1; number <= ruleCount; ++number) {
            const std::string block = gatherBlock(number);
            // Matches only at the very start of the block, so the same word further inside does
            // not choose the rule type.
            if (block.rfind("grid", 0) == 0) {
                rules.push_back(std::make_unique<data_assimilation_grid_entity>(*this, logger, block, start,
                                                                                minToIntEnd, getTimeStep()));
            } else if (block.rfind("reservoir", 0) == 0) {
                // Stands outside the rank test below, so each process that meets a reservoir block
                // makes the check, once for all such blocks.
                if (!lakeGridsChecked) {
                    requireGrid("ponding_storage");
                    requireGrid("lake_codes");
                    lakeGridsChecked = true;
                }
                // Only rank 0 holds reservoir rules; on other ranks the list can therefore be
                // shorter than ruleCount.
                if (processRank == 0)
                    rules.push_back(std::make_unique<data_assimilation_reservoir_entity>(
                        *this, logger, block, start, minToIntEnd, getTimeStep(), reservoirs));
            }
        }
        controlFile.close();
    } catch (int) {
        // Int error codes pass on unchanged; a standard exception is logged and becomes code 103.
        throw;
    } catch (const std::exception& e) {
        *logger << "FATAL: data assimilation: the section [data_assimilation] of " << controlFileName
                << " cannot be read (" << e.what() << ")" << "[end-entry]";
        throw 103;
    }
    setInitialised(1);
}

data_assimilation::~data_assimilation() = default;

// Reads whole lines from the current file position until the braces balance, leaving the file at
// the line after the block, where the next call starts. Text behind the last brace on its line
// stays in the block.
std::string data_assimilation::gatherBlock(int number) {
    const auto readLine = [&](std::string& line) {
        if (!std::getline(controlFile, line)) {
            *logger << "FATAL: data assimilation: the control file " << controlFileName
                    << " ends before the block of rule " << number << " of " << ruleCount
                    << " is complete (a rule is a block in braces \"{\" ... \"}\")" << "[end-entry]";
            throw 103;
        }
        // The line end stays part of the block.
        if (!controlFile.eof()) line += '\n';
        // The cut comes before the braces are counted, so the level always describes the text that
        // is kept. The line end counts towards the limit: a line of 2399 characters loses it.
        if (line.size() > 2399) line.resize(2399);
    };
    std::string block;
    std::string line;
    readLine(line);
    blockLine = lineOfPosition(controlFile);
    block = line;
    // Every brace counts, also those of the first line, so a rule written on
    // one line is complete after it.
    long level = 0;
    const auto count = [&](const std::string& text) {
        level += std::count(text.begin(), text.end(), '{') - std::count(text.begin(), text.end(), '}');
    };
    count(line);
    // Both conditions are needed. A first line "grid" without braces has level 0 but no closing
    // brace, so reading goes on; with "{", "a {1}" and "}" after it the level runs 1, 1, 0, and
    // the inner closing brace does not end the block.
    while (block.find('}') == std::string::npos || level > 0) {
        readLine(line);
        count(line);
        block += line;
    }
    return block;
}

// Two passes put the grid rules before the reservoir rules whatever their order in the control
// file; within each kind the file order holds.
void data_assimilation::assimilate(int minute, int hour, int day, int month, int year) {
    if (active == 0) return;
    setMeteoTime(minute, hour, day, month, year, nullptr, nullptr);
    for (const auto& rule : rules)
        if (rule->getRuleType() == "grid") rule->update(minute, hour, day, month, year);
    // Nothing is skipped here, as the constructor gives the other ranks no reservoir rules.
    if (processRank != 0) return;
    for (const auto& rule : rules)
        if (rule->getRuleType() == "reservoir") rule->update(minute, hour, day, month, year);
}

void data_assimilation::flushStatistics() {}

void data_assimilation::releaseTracers() {
    if (active != 0) teilmodellklasse::releaseTracers();
}

void data_assimilation::releaseModule() {
    // The rules were built with a reference to this module, so they are destroyed before the base
    // class releases its part.
    if (active != 0) rules.clear();
    modelobject::releaseModule();
}
