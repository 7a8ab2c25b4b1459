// The zone grid's header sizes the model grid: a header that declares more
// cells than its file holds values is refused before the grid is made, in
// each of the three header forms, and a file that cannot be opened names the
// system's reason.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "config/derived_grids.h"
#include "support/test_support.h"

using testsupport::CapturedLog;
using testsupport::throwsCode;

namespace {

// Twelve header values (ncols, nrows, corner, cell size, nodata, zeros)
// followed by count values, as doubles or floats.
std::string binaryZoneGrid(bool single, double ncols, double nrows, int count) {
    std::vector<double> v = {ncols, nrows, 3400000, 5200000, 100, -9999, 0, 0, 0, 0, 0, 0};
    for (int k = 0; k < count; ++k) v.push_back(k + 1);
    std::string bytes;
    for (const double x : v) {
        if (single) {
            const float f = static_cast<float>(x);
            bytes.append(reinterpret_cast<const char*>(&f), sizeof f);
        } else {
            bytes.append(reinterpret_cast<const char*>(&x), sizeof x);
        }
    }
    return bytes;
}

const std::string textHeader3x2 =
    "ncols 3\nnrows 2\nxllcorner 3400000\nyllcorner 5200000\ncellsize 100\nNODATA_value -9999\n";

}  // namespace

TEST(ZoneGridHeader, DeclaredCellsMustFitTheFile) {
    struct Case {
        const char* label;
        std::string bytes;
        const char* declared;  // columns and rows as the refusal names them; empty: accepted
    } cases[] = {
        // A file of a few lines that once asked for 80 GB.
        {"text header of 100000 x 100000", "ncols 100000\nnrows 100000\nxllcorner 3400000\nyllcorner 5200000\n"
                                           "cellsize 100\nNODATA_value -9999\n1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 "
                                           "1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1",
         "100000 columns and 100000 rows"},
        {"text grid one value short", textHeader3x2 + "1 2 3\n4 5", "3 columns and 2 rows"},
        {"text grid of single digits", textHeader3x2 + "1 2 3\n4 5 6", ""},
        {"double header without values", binaryZoneGrid(false, 1000, 1000, 0), "1000 columns and 1000 rows"},
        {"double grid one value short", binaryZoneGrid(false, 3, 2, 5), "3 columns and 2 rows"},
        {"double grid complete", binaryZoneGrid(false, 3, 2, 6), ""},
        {"float grid one value short", binaryZoneGrid(true, 3, 2, 5), "3 columns and 2 rows"},
        {"float grid complete", binaryZoneGrid(true, 3, 2, 6), ""},
    };
    for (const Case& k : cases) {
        CapturedLog log;
        const auto file = log.dir.write("zones.grd", k.bytes).string();
        if (std::string(k.declared).empty()) {
            const GridHeader h = readZoneGridFileHeader(*log.get(), file);
            EXPECT_EQ(h.ncols, 3) << k.label;
            EXPECT_EQ(h.nrows, 2) << k.label;
            EXPECT_EQ(h.cellsize, 100.0) << k.label;
            continue;
        }
        EXPECT_TRUE(throwsCode([&] { readZoneGridFileHeader(*log.get(), file); }, 22)) << k.label;
        const std::string want = "error reading " + file + " (its header declares " + k.declared +
                                 ", more cells than the " + std::to_string(k.bytes.size()) + " bytes of the file hold)";
        EXPECT_NE(log.text().find(want), std::string::npos) << k.label << "\n" << log.text();
    }
}

TEST(ZoneGridHeader, AMissingZoneGridNamesTheSystemsReason) {
    CapturedLog log;
    const std::string file = (log.dir.path() / "no_zones.asc").string();
    EXPECT_TRUE(throwsCode([&] { readZoneGridFileHeader(*log.get(), file); }, 21));
    EXPECT_NE(log.text().find("error opening " + file + " (No such file or directory: " + file + ")"),
              std::string::npos)
        << log.text();
}
