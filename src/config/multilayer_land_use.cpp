// Reading of the multi-layer land-use table "[multilayer_landuse]".

#include "config/multilayer_land_use.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>

#include "framework/keyed_values.h"
#include "framework/modelobject.h"
#include "framework/value_range.h"
#include "framework/whole_numbers.h"
#include "shell/log/logger.h"

namespace {

// These codes are thrown as plain ints, so callers have to catch int. entryError covers a bad
// count as well as a bad or incomplete entry.
constexpr int entryError = 110;
constexpr int unequalLayersError = 111;
constexpr int noLayersKeyError = 112;
constexpr std::size_t maximumNameLength = 199;

// "\r" counts as white space so that an empty line of a file with CRLF line ends is blank too.
bool blankLine(const std::string& line) { return line.find_first_not_of(" \t\r\n") == std::string::npos; }

// The lines from the stream's position on, after the count's line, that hold
// more than white space: every entry takes one at least (entries are read
// line by line, across section headers).  Position and state of the stream
// are kept.
long linesAfterCount(std::istream& in) {
    const std::ios::iostate state = in.rdstate();
    // tellg returns -1 on a stream in the fail state, so the state is saved above and cleared
    // first.
    in.clear();
    const std::streampos position = in.tellg();
    long lines = 0;
    std::string line;
    std::getline(in, line);  // the count's line
    while (std::getline(in, line))
        if (!blankLine(line)) ++lines;
    // The loop ends by failing at the end of the stream; without this clear, seekg would have no
    // effect.
    in.clear();
    if (position >= 0) in.seekg(position);
    // setstate adds flags to those present, so the saved state comes back exactly only because of
    // the clear before.
    in.setstate(state);
    return lines;
}

}  // namespace

// Element 0 of layers holds the number of codes and the codes follow from 1: the pieces 3, 5 and 7
// give {3, 3, 5, 7} and return 3. Pieces that are no whole number are skipped here without a
// message, which is why readFromBlock checks them before.
int MultiLayerLandUseEntry::readLayerCodes(const std::string& text, const std::string& key, std::vector<int>& layers,
                                           int& layerCountOut) {
    std::vector<std::string> pieces;
    splitQuoted(keyedValueText(text, key), ",;", pieces);
    // Drops earlier contents and reserves element 0 for the count, which is known only after the
    // loop.
    layers.assign(1, 0);
    for (const std::string& piece : pieces) {
        int value = 0;
        if (parseLoneWholeInt(piece, value)) layers.push_back(value);
    }
    layerCountOut = static_cast<int>(layers.size()) - 1;
    layers[0] = layerCountOut;
    return layerCountOut;
}

// Takes the text of one entry: code and name as the first two words, then the layers, then two
// numbers with defaults. Fields are assigned as they are read, so an entry that throws is left
// partly filled.
void MultiLayerLandUseEntry::readFromBlock(Logger& log, const std::string& text, const std::string& fileName,
                                           long line) {
    if (text.find("Landuse_Layers") == std::string::npos) {
        log << "FATAL: multiple landuse table: parameter Landuse_Layers not found " << text << "[end-entry]";
        throw noLayersKeyError;
    }
    // Logs the code held at that moment; if the first two words are at fault, that is still the
    // code from before the call.
    auto fail = [&]() {
        log << "FATAL: multilayer_landuse_table code " << code << ": some parameters could not be read\n" << text
            << "[end-entry]";
        throw entryError;
    };
    std::istringstream head(text);
    std::string codeWord;
    int newCode = 0;
    std::string newName;
    // The code must be a whole number by itself, and the name is a single word that ends at the
    // first white space.
    if (!(head >> codeWord >> newName) || !parseLoneWholeInt(codeWord, newCode)) fail();
    code = newCode;
    codeAsRead = newCode;
    if (newName.size() > maximumNameLength) fail();
    name = newName;
    const ValueSource where{fileName, "[multilayer_landuse]", "land use " + std::to_string(code), line};
    try {
        // Every layer's code is written whole (an empty layer at or below
        // the nodata value); a piece that is none is refused, not skipped.
        std::vector<std::string> pieces;
        splitQuoted(keyedValueText(text, "Landuse_Layers"), ",;", pieces);
        // Blank pieces are passed over, so a stray separator is no error; a piece with other
        // content must be a whole number.
        for (const std::string& piece : pieces)
            if (piece.find_first_not_of(" \t\r\n") != std::string::npos)
                wholeNumberInRange(&log, where, "Landuse_Layers", piece,
                                   ValueRange::anyInt(),
                                   entryError);
        readLayerCodes(text, "Landuse_Layers", layerLandUse, layerCount);
    } catch (const std::out_of_range&) {
        fail();
    } catch (int) {
        // An int from the number check is replaced by fail, which adds the whole entry to the log.
        // Its throw is not caught by the other handler of this try.
        fail();
    }
    // Reached with 0 layers when the key is there but its pieces were all blank.
    if (layerCount < 1) fail();
    layerLandUseAsRead = layerLandUse;
    // Defaults go in before the reads below, so a value that can't be looked up leaves them
    // standing.
    k_extinct = 0.3;
    LAI_scale = 10.0;
    // The light extinction of the canopy (>= 0) and the scale of its leaf
    // area (> 0), each written whole.
    const auto number = [&](const char* key, double& field, const ValueRange& range) {
        // Only std::out_of_range is swallowed, which keeps the default. An int thrown for a
        // refused number passes through and ends the reading.
        try {
            field = numberInRange(&log, where, key, keyedValueText(text, key, &log), range, entryError);
        } catch (const std::out_of_range&) {
        }
    };
    number("k_extinct", k_extinct, ValueRange::atLeast(0.0));
    number("LAI_scale", LAI_scale, ValueRange::above(0.0));
}

// Returns count + 1 elements: the first carries the number of entries as its code, and the entries
// follow from index 1 in file order.
std::vector<MultiLayerLandUseEntry> readMultiLayerLandUseTable(std::istream& in, Logger& log,
                                                               const std::string& fileName) {
    std::string line;
    int count = 0;
    {
        // Must run before the count's line is read, because linesAfterCount skips that line
        // itself.
        const long linesHeld = linesAfterCount(in);
        const bool haveLine = static_cast<bool>(std::getline(in, line));
        std::istringstream number(line);
        std::string word;
        if (!haveLine || !(number >> word)) {
            log << "FATAL: multilayer_landuse_table: no number of entries after [multilayer_landuse]" << "[end-entry]";
            throw entryError;
        }
        // The count is written whole and names no more entries than the
        // lines after it can hold.
        const ValueSource where{fileName, "[multilayer_landuse]", "", modelobject::lineOfPosition(in)};
        const long written =
            wholeNumberInRange(&log, where, "number of entries", word, ValueRange::anyInt(), entryError);
        // Counts below 1 are left to the check further down, which has its own message. The upper
        // limit is at least 1, so a count of 1 with nothing after it passes here and fails in the
        // loop as "0 of 1 entries".
        if (written >= 1)
            requireInRange(&log, where, "number of entries", static_cast<double>(written),
                           ValueRange::count(std::max(linesHeld, 1L)), entryError);
        count = static_cast<int>(written);
    }
    if (count < 1) {
        log << "FATAL: multilayer_landuse_table: the number of entries must be 1 or more, not " << count
            << " (leave the section out for a model with one layer)" << "[end-entry]";
        throw entryError;
    }
    // Entries are added as they are read, so a count far beyond the section's
    // entries fails at the section's end rather than by its allocation.
    std::vector<MultiLayerLandUseEntry> table(1);
    table[0].setCode(count);
    for (int i = 1; i <= count; ++i) {
        // The reference holds until the next emplace_back may move the elements, so it must not be
        // kept beyond this pass.
        MultiLayerLandUseEntry& entry = table.emplace_back(i);
        bool haveLine = false;
        while ((haveLine = static_cast<bool>(std::getline(in, line))) && blankLine(line)) {
        }
        if (!haveLine) {
            log << "FATAL: multilayer_landuse_table: the section ends after " << i - 1 << " of " << count << " entries"
                << "[end-entry]";
            throw entryError;
        }
        // The key has to stand on the first line of the entry, although readFromBlock would find
        // it anywhere in the text.
        if (line.find("Landuse_Layers") == std::string::npos) {
            log << "FATAL: multiple landuse table: parameter Landuse_Layers not found " << line << "[end-entry]";
            throw noLayersKeyError;
        }
        // Taken before the loop below reads on, so messages name the entry's first line, not its
        // last.
        const long entryLine = modelobject::lineOfPosition(in);
        std::string text = line + "\n";
        // The entry runs through the first line that holds "}"; if its first line does, no more is
        // read.
        while (text.find('}') == std::string::npos) {
            if (!std::getline(in, line)) {
                log << "FATAL: multilayer_landuse_table: the entry " << i << " ends without \"}\"\n" << text
                    << "[end-entry]";
                throw entryError;
            }
            text += line + "\n";
        }
        entry.readFromBlock(log, text, fileName, entryLine);
        const MultiLayerLandUseEntry& previous = table[static_cast<std::size_t>(i - 1)];
        // Comparing neighbours is enough to make all entries equal. The first entry is skipped
        // because the element before it holds only the count.
        if (i >= 2 && entry.getLayerCount() != previous.getLayerCount()) {
            log << "FATAL: \nThe numbers of landuse layers has to be equal for all multilayer-landuse types\n"
                   "(here: multilayer-landuse type "
                << entry.getCode() << ": " << entry.getLayerCount() << " layers, but multilayer-landuse type "
                << previous.getCode() << ": " << previous.getLayerCount() << " layers)\n\n" << "[end-entry]";
            throw unequalLayersError;
        }
    }
    return table;
}
