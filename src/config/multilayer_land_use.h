#pragma once
// The multi-layer land-use table "[multilayer_landuse]".
//
// A multi-layer land use stacks land uses of the land-use table as the
// vegetation layers of one cell.  Each entry is written as
//     12 forest_grass { Landuse_Layers = 3, 5; k_extinct = 0.4; LAI_scale = 8; }
// (the lines of an entry run up to its "}").  Every entry has the same number
// of layers, which is the model's number of vegetation layers.
//
// Table layout: element i (1..count) is the i-th entry of the section; element
// 0's code is the count.  Without the section there is no table.

#include <istream>
#include <string>
#include <vector>

class Logger;

class MultiLayerLandUseEntry {
public:
    MultiLayerLandUseEntry() = default;
    explicit MultiLayerLandUseEntry(int code) : code(code), codeAsRead(code) {}

    // Fills the entry from its text.  No "Landuse_Layers": "FATAL: multiple
    // landuse table: parameter Landuse_Layers not found <text>", int 112.  Any
    // other failure (no code or name at the start, no layer at all):
    // "FATAL: multilayer_landuse_table code <code>: some parameters could not
    // be read\n<text>", int 110.  k_extinct (>= 0) and LAI_scale (> 0) are
    // written whole: otherwise the range message naming file, line, the land
    // use and the key, int 110.
    void readFromBlock(Logger& log, const std::string& text, const std::string& fileName = "", long line = 0);
    // The integers of key's value, split at commas and semicolons; a piece
    // whose start is no integer is skipped, a piece with several numbers gives
    // its first.  layers gets n + 1 elements (element 0 = n); returns n.
    static int readLayerCodes(const std::string& text, const std::string& key, std::vector<int>& layers, int& layerCount);

    const std::string& getName() const { return name; }
    int getCode() const { return code; }
    void setCode(int value) { code = value; }
    int getCodeAsRead() const { return codeAsRead; }
    int getLayerCount() const { return layerCount; }
    // The land use of a layer; -9999 outside 1..layerCount.
    // (An entry not read from the control file, such as the summary, has
    // no layer list: every layer gives -9999.)
    int getLayerLandUse(int layer) const { return hasLayer(layer) ? layerLandUse[static_cast<std::size_t>(layer)] : -9999; }
    // Stores only for a layer in 1..layerCount.
    void setLayerLandUse(int layer, int landUse) {
        if (hasLayer(layer)) layerLandUse[static_cast<std::size_t>(layer)] = landUse;
    }
    int getLayerLandUseAsRead(int layer) const {
        return hasLayer(layer) ? layerLandUseAsRead[static_cast<std::size_t>(layer)] : -9999;
    }
    double getK_extinct() const { return k_extinct; }
    double getLAI_scale() const { return LAI_scale; }

private:
    bool hasLayer(int layer) const {
        return layer >= 1 && layer <= layerCount && static_cast<std::size_t>(layer) < layerLandUse.size();
    }

    std::string name;
    int code = 0;
    std::vector<int> layerLandUse;
    int layerCount = 1;
    std::vector<int> layerLandUseAsRead;
    int codeAsRead = 0;
    double k_extinct = 0.3;
    double LAI_scale = 10.0;
};

// Reads the entries of "[multilayer_landuse]" from the stream, which stands
// at the line after the section header: a line whose first number is the
// count, then count entries, each beginning on a line with "Landuse_Layers".
// Returns count + 1 records (element 0's code the count).  A first line
// without "Landuse_Layers" is 112; a count line without a word is 110; a
// count that is no whole number, or above the lines after it that hold more
// than white space (an entry takes one at least), is the range message naming
// fileName, the line and the allowed count, 110; a count below 1, a section
// that ends early and an entry whose "}" never comes are 110; two
// consecutive entries with different layer counts are 111.
std::vector<MultiLayerLandUseEntry> readMultiLayerLandUseTable(std::istream& in, Logger& log,
                                                               const std::string& fileName = "");
