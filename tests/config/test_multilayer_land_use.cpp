/*
 * Tests for the reader of the multi-layer land-use table, from section text to finished entries or
 * to an error code with its message. The section text starts with the number of entries, and the
 * table read from it holds a summary entry at index 0 followed by the land uses in order. The
 * fixture turns text into a table or into the thrown code, and its inherited logger supplies the
 * console text that the error rows search.
 */
#include "config/multilayer_land_use.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "config_test_support.h"

namespace {

class MultiLayerLandUseTest : public configtest::ScratchTest {
protected:
    // The text begins at the count line, as if the section header had already been consumed.
    // Errors leave as a thrown int, so a test expecting one goes through errorOf.
    std::vector<MultiLayerLandUseEntry> read(const std::string& section) {
        std::istringstream in(section);
        return readMultiLayerLandUseTable(in, *log);
    }
    int errorOf(const std::string& section) {
        try {
            read(section);
        } catch (int code) {
            return code;
        }
        // Reached when reading succeeded, so 0 stands for no error. An exception of another type
        // is not caught here and fails the test.
        return 0;
    }
};

TEST_F(MultiLayerLandUseTest, Entries) {
    struct Case {
        const char* what;
        std::string entry;
        int code;
        std::string name;
        std::vector<int> layers;
        double kExtinct, laiScale;
    };
    // The second and third rows separate two kinds of emptiness: nothing after a last comma adds
    // no layer, while a written -9999 counts as one. Keys that are left out take 0.3 for k_extinct
    // and 10.0 for LAI_scale.
    const Case cases[] = {
        {"one line, defaults", "12 forest_grass { Landuse_Layers = 3, 5; }", 12, "forest_grass", {3, 5}, 0.3, 10.0},
        {"an empty piece after the last comma", "4 a { Landuse_Layers = 3, 5,; }", 4, "a", {3, 5}, 0.3, 10.0},
        {"empty layer and keys on further lines",
         "9 mixed { Landuse_Layers = 2, -9999;\n k_extinct = 0.45;\n LAI_scale = 7.5;\n}", 9, "mixed", {2, -9999}, 0.45,
         7.5},
    };
    for (const Case& c : cases) {
        const auto table = read("1 entry\n" + c.entry + "\n");
        // One entry gives a table of two because of the summary in front, whose code is the number
        // of entries. The ASSERT stops the test here, since table[1] would otherwise be read out
        // of bounds.
        ASSERT_EQ(table.size(), 2u) << c.what;
        EXPECT_EQ(table[0].getCode(), 1) << c.what;
        const MultiLayerLandUseEntry& e = table[1];
        EXPECT_EQ(e.getCode(), c.code) << c.what;
        EXPECT_EQ(e.getCodeAsRead(), c.code) << c.what;
        EXPECT_EQ(e.getName(), c.name) << c.what;
        const int n = static_cast<int>(c.layers.size());
        EXPECT_EQ(e.getLayerCount(), n) << c.what;
        // Layers are numbered from 1, whereas the expected vector starts at 0. Directly after
        // reading, the current code and the code as read are the same.
        for (int k = 1; k <= n; ++k) {
            EXPECT_EQ(e.getLayerLandUse(k), c.layers[static_cast<std::size_t>(k - 1)]) << c.what;
            EXPECT_EQ(e.getLayerLandUseAsRead(k), c.layers[static_cast<std::size_t>(k - 1)]) << c.what;
        }
        // Both neighbours of the valid range answer -9999 instead of failing. A stored empty layer
        // gives the same answer, so only getLayerCount tells the two apart.
        EXPECT_EQ(e.getLayerLandUse(0), -9999) << c.what;
        EXPECT_EQ(e.getLayerLandUse(n + 1), -9999) << c.what;
        EXPECT_DOUBLE_EQ(e.getK_extinct(), c.kExtinct) << c.what;
        EXPECT_DOUBLE_EQ(e.getLAI_scale(), c.laiScale) << c.what;
    }
}

TEST_F(MultiLayerLandUseTest, PositionsReplaceLayerCodesOnlyInsideTheLayers) {
    auto table = read("2\n7 a { Landuse_Layers = 30, 10; }\n8 b { Landuse_Layers = 10, 20; }\n");
    MultiLayerLandUseEntry& e = table[1];
    // Only the current value changes: layer 1 goes from 30 to 3, while the code as read remains 30
    // for later lookups.
    e.setLayerLandUse(1, 3);
    e.setLayerLandUse(3, 99);  // outside the layers: ignored
    EXPECT_EQ(e.getLayerLandUse(1), 3);
    EXPECT_EQ(e.getLayerLandUseAsRead(1), 30);
    EXPECT_EQ(e.getLayerLandUse(3), -9999);
    // The other entry also lists land use 10 and 20, and must keep its own values when its
    // neighbour is changed.
    EXPECT_EQ(table[2].getLayerLandUse(2), 20);
    // The summary entry has no layers.
    EXPECT_EQ(table[0].getCode(), 2);
    EXPECT_EQ(table[0].getLayerLandUse(1), -9999);
    EXPECT_EQ(table[0].getLayerLandUseAsRead(1), -9999);
}

TEST_F(MultiLayerLandUseTest, Errors) {
    struct Case {
        const char* what;
        std::string section;
        int code;
        std::string message;
    };
    // Code 112 means the layers key is missing from the entry's first line, even if it follows on
    // the next; 111 means entries differ in their number of layers; the other rows give 110. The
    // count is checked against the lines that follow: 2000000000 with one line left allows only
    // [1, 1]. A count of 2 with two lines left passes that check and fails later, after 1 of 2
    // entries. An entry code with a trailing word, such as 5x, is not taken as 5.
    const Case cases[] = {
        {"first line without the layers key", "1\n7 a {\n Landuse_Layers = 1; }\n", 112,
         "multiple landuse table: parameter Landuse_Layers not found 7 a {"},
        {"no layer in the list", "1\n7 a { Landuse_Layers = x; }\n", 110,
         "multilayer_landuse_table code 7: some parameters could not be read\n7 a { Landuse_Layers = x; }"},
        {"no code at the start", "1\nmixed { Landuse_Layers = 1; }\n", 110,
         "multilayer_landuse_table code 1: some parameters could not be read\nmixed {"},
        {"unequal layer counts", "2\n7 a { Landuse_Layers = 3, 4; }\n8 b { Landuse_Layers = 3, 4, 5; }\n", 111,
         "The numbers of landuse layers has to be equal for all multilayer-landuse types\n(here: multilayer-landuse type "
         "8: 3 layers, but multilayer-landuse type 7: 2 layers)\n\n"},
        {"count 0", "0\n", 110, "multilayer_landuse_table: the number of entries must be 1 or more, not 0"},
        {"no count", "\n", 110, "multilayer_landuse_table: no number of entries after [multilayer_landuse]"},
        {"fewer entries than the count", "2\n7 a { Landuse_Layers = 3;\n}\n", 110,
         "multilayer_landuse_table: the section ends after 1 of 2 entries"},
        // Values written whole and in their range.
        {"an extinction coefficient that is no number", "1\n5 b { Landuse_Layers = 1; k_extinct = none; }\n", 110,
         "[multilayer_landuse] land use 5: k_extinct = none is not a number; allowed: [0, inf)"},
        {"an extinction coefficient nan", "1\n5 b { Landuse_Layers = 1; k_extinct = nan; }\n", 110,
         "k_extinct = nan is not a finite number"},
        {"a leaf-area scale of 0", "1\n5 b { Landuse_Layers = 1; LAI_scale = 0; }\n", 110,
         "LAI_scale = 0 is out of range; allowed: (0, inf)"},
        {"a count of 2e9", "2e9\n7 a { Landuse_Layers = 3; }\n", 110,
         "[multilayer_landuse]: number of entries = 2e9 is not a whole number"},
        {"a count beyond the lines after it", "2000000000\n7 a { Landuse_Layers = 3; }\n", 110,
         "number of entries = 2000000000 is out of range; allowed: whole number in [1, 1]"},
        {"no closing brace", "1\n7 a { Landuse_Layers = 3;\n k_extinct = 1;\n", 110,
         "multilayer_landuse_table: the entry 1 ends without \"}\""},
        // Every layer's code written whole: no piece skipped, no first number taken.
        {"a layer code that is no number", "1\n5 b { Landuse_Layers = 3, x, 5; }\n", 110,
         "[multilayer_landuse] land use 5: Landuse_Layers = x is not a number\n"},
        {"layer codes separated by blanks only", "1\n5 b { Landuse_Layers = 3 5; }\n", 110,
         "Landuse_Layers = 3 5 is not a number\n"},
        {"a layer code with a fraction", "1\n5 b { Landuse_Layers = 3.5; }\n", 110,
         "Landuse_Layers = 3.5 is not a whole number\n"},
        {"a code of the entry with a trailing word", "1\n5x b { Landuse_Layers = 3; }\n", 110,
         "multilayer_landuse_table code 1: some parameters could not be read\n5x b"},
    };
    for (const Case& c : cases) {
        // This result is dropped on purpose, so that output taken here cannot satisfy the search
        // for this row's message.
        takeConsole();
        EXPECT_EQ(errorOf(c.section), c.code) << c.what;
        const std::string console = takeConsole();
        // The message is looked for as a part of the output, so other console text around it does
        // not matter. A newline at the end of an expected message pins where its line stops.
        EXPECT_NE(console.find(c.message), std::string::npos) << c.what << "\n" << console;
    }
    // The entry reader alone refuses a text without the key.
    MultiLayerLandUseEntry entry;
    int code = 0;
    try {
        // Called directly on a default-built entry, without the table reader around it, so the 112
        // has to come from the entry itself.
        entry.readFromBlock(*log, "3 x { k_extinct = 1; }");
    } catch (int thrown) {
        code = thrown;
    }
    EXPECT_EQ(code, 112);
}

}  // namespace
