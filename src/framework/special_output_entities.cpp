// The points of special output: entities read from their own blocks, placed
// on the model grid, and their values per step.

#include <cctype>
#include <cmath>
#include <stdexcept>

#include "framework/keyed_values.h"
#include "framework/special_output_entities.h"
#include "shell/log/logger.h"

namespace {

// Grid names of fluxes: their values are summed over the sub-steps.
constexpr const char* accumulatedNames[] = {
    "baseflow",           "irrigation_amounts", "macropore_infiltration", "groundwater_recharge",
    "Capillar_Uprise",    "Percolation",        "DirectRunoffSiltingUp",  "directflow",
    "interflow",          "infiltration_excess", "total_infiltration",    "drainage_flow",
    "river_infiltration", "river_exfiltration", "q_down",                 "SurfaceRoutingFluxes",
    "SurfaceRoutingHead", "SurfaceRoutingQIn",  "SurfaceRoutingQOut",     "gw_flow_x_",
    "gw_flow_y_",         "gw_leakage_"};

// Characters that can belong to a key or a name. One of them directly before a match means that
// the match is the tail of a longer word.
bool isKeyCharacter(char ch) {
    return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_' || ch == '-';
}

// True when key stands in text as a whole key followed by "=": an optional
// key is read only then, so a symbol such as "GW_Level" is never taken for it.
bool holdsWholeKey(const std::string& text, const std::string& key) {
    // A rejected hit does not end the search: in "Symbol = GW_Level; Level = 2" the first "Level"
    // follows an underscore and is skipped, the second is accepted.
    for (std::size_t p = text.find(key); p != std::string::npos; p = text.find(key, p + 1)) {
        if (p > 0 && isKeyCharacter(text[p - 1])) continue;
        std::size_t q = p + key.size();
        while (q < text.size() && (text[q] == ' ' || text[q] == '\t')) ++q;
        if (q < text.size() && text[q] == '=') return true;
    }
    return false;
}

[[noreturn]] void sectionError(Logger* log, const std::string& text, int code) {
    if (log) *log << "FATAL: Error in section [special_output]: " << text << "[end-entry]";
    throw code;
}

}  // namespace

bool isAccumulatedGrid(const std::string& gridName, int subStepCount) {
    // With one sub-step there is nothing to sum, so even a flux grid is read as a state at the end
    // of the step.
    if (subStepCount <= 1) return false;
    // Matches parts of names, so entries ending in an underscore cover a family of grids, such as
    // gw_flow_x_1 and gw_flow_x_2. A new grid whose name contains an entry is summed as well.
    for (const char* flux : accumulatedNames)
        if (gridName.find(flux) != std::string::npos) return true;
    return false;
}

// Checks and reads the keys, compares the list lengths and only then turns coordinates into cells.
// The address of setting is kept, so setting must outlive the entity.
SpecialOutputEntity::SpecialOutputEntity(const std::string& block, const SpecialOutputSetting& setting)
    : setting_(&setting) {
    Logger* log = setting.log;
    for (const char* key : {"ID", "Symbol"}) {
        if (!holdsWholeKey(block, key))
            sectionError(log, std::string("key ") + key + " missing in entity {" + block, 104);
    }
    readKeyString(block, "ID", id_, log);
    readKeyString(block, "Symbol", symbol_, log);
    if (holdsWholeKey(block, "Xcoords")) readKeyDoubleList(block, "Xcoords", xcoords_, log);
    if (holdsWholeKey(block, "Ycoords")) readKeyDoubleList(block, "Ycoords", ycoords_, log);
    if (holdsWholeKey(block, "Level")) readKeyIntList(block, "Level", levels_, log);

    // From here on one point number indexes the coordinates, the cells and, if given, the levels;
    // pointValue relies on these equal lengths.
    if (xcoords_.size() != ycoords_.size())
        sectionError(log, "count of X coordinates dos not match the number of Y coordinates for entity " + id_, 1006);
    if (!levels_.empty() && levels_.size() != xcoords_.size())
        sectionError(log,
                     "number of levels dos not match the number of X and Y coordinates for entity " + id_ +
                         ". EIther each point has a level or none has.",
                     1007);

    // Columns from the west edge, rows from the north edge, both from 1.
    for (std::size_t i = 0; i < xcoords_.size(); ++i) {
        // With a west edge of 0 and cells of 1000, x = 1500 gives ceil(1.5) = 2. A point on a
        // border between columns belongs to the western cell, and one exactly on the west edge
        // gives 0 and is refused.
        const double column = std::ceil((xcoords_[i] - setting.xllcorner) / setting.cellsize);
        // Written as a negated range so that NaN is refused too, and tested before the conversion
        // to int, which is undefined for values out of range. The point number in the message
        // counts from 0.
        if (!(column >= 1.0 && column <= setting.ncols)) {
            if (log)
                *log << "FATAL: Error in section [special_output]: x-coordinate " << xcoords_[i]
                     << ", defined as point " << static_cast<int>(i) << " for entity " << id_
                     << ", is located outside the actual grid." << "[end-entry]";
            throw 1008;
        }
        columns_.push_back(static_cast<int>(column));
    }
    for (std::size_t i = 0; i < ycoords_.size(); ++i) {
        // With 3 rows of 1000 from a south edge of 0, y = 500 gives 3 - 0 = 3, the bottom row. A
        // point on a border between rows belongs to the northern cell, and one exactly on the
        // north edge gives 0 and is refused.
        const double row = setting.nrows - std::floor((ycoords_[i] - setting.yllcorner) / setting.cellsize);
        if (!(row >= 1.0 && row <= setting.nrows)) {
            if (log)
                *log << "FATAL: Error in section [special_output]: y-coordinate " << ycoords_[i]
                     << ", defined as point " << static_cast<int>(i) << " for entity " << id_
                     << ", is located outside the actual grid." << "[end-entry]";
            throw 1008;
        }
        rows_.push_back(static_cast<int>(row));
    }
    pointCount_ = static_cast<int>(columns_.size());
    registryIndex_ = setting.registry ? setting.registry->lookup(id_, true) : 0;
    accumulate_ = isAccumulatedGrid(id_, setting.subStepCount);
}

double SpecialOutputEntity::pointValue(int point) const {
    const SpecialOutputSetting& s = *setting_;
    const int row = rows_[static_cast<std::size_t>(point)];
    const int column = columns_[static_cast<std::size_t>(point)];
    // Index 0 stands for no grid: the entity keeps its columns in the table and fills them with
    // nodata.
    if (registryIndex_ == 0 || !s.registry) return specialOutputNodata;
    if (row < s.firstRow || row > s.lastRow || row < 1 || row > s.nrows) return specialOutputNodata;
    if (column < 1 || column > s.ncols) return specialOutputNodata;
    // Must follow the row and column tests, which keep this access inside the grid. Cells of other
    // processes give nodata here.
    if (s.regions && static_cast<int>(s.regions[row][column]) != s.rank) return specialOutputNodata;
    // Fetched anew for each value, so the pointers used are those the registry holds at that
    // moment.
    const GridRegistryEntry& entry = (*s.registry)[registryIndex_];
    // Levels count only for a stack. If the entry has none, the level is ignored and the plain
    // grid is read below.
    if (!levels_.empty() && entry.stack) {
        const int level = levels_[static_cast<std::size_t>(point)];
        if (level < 0 || level > entry.levelCount) return specialOutputNodata;
        return entry.stack[row][column][level];
    }
    if (!entry.grid) return specialOutputNodata;
    return entry.grid[row][column];
}

// row.values must already reach column + pointCount_ - 1, since nothing is resized here.
int SpecialOutputEntity::collectValues(DatedRow& row, int column, bool accumulate, int subStep) const {
    // A state is taken at the end of the step only.
    if (accumulate && !accumulate_) return column + pointCount_;
    for (int p = 0; p < pointCount_; ++p) {
        double& target = row.values[static_cast<std::size_t>(column + p)];
        const double value = pointValue(p);
        if (!accumulate_) {
            // Reached only by the closing call, because sub-step calls for a state have returned
            // above. For a flux the closing call matches neither branch and leaves the finished
            // sum as it is.
            target = value;
        } else if (accumulate) {
            // A sum with a missing sub-step value is missing, not a multiple of nodata.
            if (subStep <= 1)
                target = value;
            else if (target == specialOutputNodata || value == specialOutputNodata)
                target = specialOutputNodata;
            else
                target += value;
        }
    }
    // The same column is returned whether or not values were written, so the next entity keeps its
    // place in the row.
    return column + pointCount_;
}

std::vector<std::string> splitEntityBlocks(const std::string& fileBlock, std::string& rest) {
    std::vector<std::string> blocks;
    // rest must not be the same string as fileBlock, or the text would be emptied before it is
    // searched.
    rest.clear();
    static const std::string word = "entity";
    std::size_t copied = 0;
    for (std::size_t p = fileBlock.find(word); p != std::string::npos; p = fileBlock.find(word, p + 1)) {
        if (p < copied) continue;
        // Skips a word that merely ends in "entity". A longer word that begins with it fails the
        // brace test below.
        if (p > 0 && isKeyCharacter(fileBlock[p - 1])) continue;
        std::size_t open = p + word.size();
        while (open < fileBlock.size() && std::isspace(static_cast<unsigned char>(fileBlock[open]))) ++open;
        if (open >= fileBlock.size() || fileBlock[open] != '{') continue;
        // The first closing brace ends the block, so blocks cannot be nested. Without one, the
        // block runs to the end of the text and nothing after it reaches rest.
        const std::size_t close = fileBlock.find('}', open + 1);
        const std::size_t end = close == std::string::npos ? fileBlock.size() : close;
        blocks.push_back(fileBlock.substr(open + 1, end - open - 1));
        // Copies the text between the previous block and this one. "a = 1; entity { b } c = 2;"
        // yields the block " b " and leaves "a = 1;  c = 2;" in rest.
        rest.append(fileBlock, copied, p - copied);
        copied = close == std::string::npos ? fileBlock.size() : close + 1;
        // The loop goes on at p + 1, which is the first character after the block, so the word
        // inside a block does not start another.
        p = copied > 0 ? copied - 1 : 0;
    }
    if (copied < fileBlock.size()) rest.append(fileBlock, copied, std::string::npos);
    return blocks;
}
