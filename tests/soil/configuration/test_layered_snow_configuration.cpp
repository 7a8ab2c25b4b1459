// The configuration of the snow layers on the soil column read from text:
// [LayeredSnowModel] and the snow types of [LayeredSnowProperties].

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "framework/modelobject.h"
#include "shell/log/logger.h"
#include "soil/configuration/layered_snow_configuration.h"
#include "support/test_support.h"

namespace {

using testsupport::CapturedLog;
using testsupport::throwsCode;

// Feeds short configuration texts through string streams to the readers of the layered snow
// settings and snow types, then checks the parsed values, the codes thrown and the log text. The
// helper here builds a complete section with its switch on: nine numbers in fixed order, then ten
// file names, each followed by a code counting up from 1. Tests append to that text, or swap one
// value in it, so a failure can be pinned to a single entry. Snow types take a second path: they
// are read as soil table blocks first and completed from the heat transfer settings afterwards.
// The level check of stored stacks needs no stream, just the two counts.
std::string layeredSnowValues() {
    std::string text = "1   # switch\n2   # method\n450\n550\n1.5   # dTOffsetFreshSnow\n0.02\n0.08\n0.6\n0.9\n";
    const char* names[] = {"swes", "swel", "temper", "theta", "hhyd", "hgeo", "qu", "thick", "dens", "upper"};
    int code = 1;
    for (const char* n : names) text += std::string(n) + ".asc\n" + std::to_string(code++) + "\n";
    return text;
}

TEST(LayeredSnowSection, ReadsItsValuesAndFilesInOrderWhenOnWithHeatTransfer) {
    CapturedLog log;
    modelobject reader(log.get(), "c.ini", false, false, false, "", "");
    LayeredSnowSettings s;
    // The extra word after the section is a sentinel: if the reader took one token too many or too
    // few, the extraction at the end of this part would not give "next".
    std::istringstream in(layeredSnowValues() + "next\n");
    // The return value is the switch as read, so 1 here, and 0 or -1 in the test of the off
    // switches.
    EXPECT_EQ(readLayeredSnowSection(reader, log.get(), in, true, s), 1);
    EXPECT_EQ(s.method, 2);
    EXPECT_DOUBLE_EQ(s.maxDensity[0], 450.0);
    EXPECT_DOUBLE_EQ(s.maxDensity[1], 550.0);
    EXPECT_DOUBLE_EQ(s.dTOffsetFreshSnow, 1.5);
    EXPECT_DOUBLE_EQ(s.dDrainageDensitiySnow, 0.02);
    EXPECT_DOUBLE_EQ(s.dWaterHoldingCapacity, 0.08);
    EXPECT_DOUBLE_EQ(s.dSEeffectiveness, 0.6);
    EXPECT_DOUBLE_EQ(s.dSEeffectivenessSoil, 0.9);
    EXPECT_EQ(s.files[snowFileSolid].name, "swes.asc");
    // Codes follow the order of the names in the text: swes.asc is the first pair and has 1,
    // upper.asc the tenth and has 10. A shift by one token would break both ends.
    EXPECT_EQ(s.files[snowFileSolid].code, 1);
    EXPECT_EQ(s.files[snowFileTemperature].name, "temper.asc");
    EXPECT_EQ(s.files[snowFileUpperIndex].name, "upper.asc");
    EXPECT_EQ(s.files[snowFileUpperIndex].code, 10);
    std::string rest;
    in >> rest;
    EXPECT_EQ(rest, "next");

    // A missing value names its label.
    LayeredSnowSettings cut;
    // Five values are present: switch, method, two densities and the fresh snow offset. The sixth,
    // dDrainageDensitiySnow, is the first one missing, so the error has to carry that label.
    std::istringstream shortSection("1\n2\n450\n550\n1.5\n");
    EXPECT_TRUE(throwsCode([&] { readLayeredSnowSection(reader, log.get(), shortSection, true, cut); }, 17));
    EXPECT_NE(log.text().find("dDrainageDensitiySnow"), std::string::npos) << log.text();

    // A value outside what its meaning allows is refused with 17 naming the key.
    const struct {
        // The text to replace. Where it is a bare number it includes the newlines on both sides,
        // so that it matches a whole line and not part of another value.
        const char* from;
        const char* to;
        const char* message;
    } refused[] = {
        {"1.5   # dTOffsetFreshSnow", "nan", "[LayeredSnowModel]: dTOffsetFreshSnow = nan is not a finite number"},
        {"\n0.02\n", "\n-0.02\n", "[LayeredSnowModel]: dDrainageDensitiySnow = -0.02 is out of range; allowed: [0, inf)"},
        {"\n0.6\n", "\n1.6\n", "[LayeredSnowModel]: dSEeffectiveness = 1.6 is out of range; allowed: [0, 1]"},
        {"\n0.9\n", "\ninf\n", "[LayeredSnowModel]: dSEeffectivenessSoil = inf is not a finite number"},
    };
    for (const auto& r : refused) {
        // A new log for each case, so that a message found below cannot come from the case before.
        CapturedLog fresh;
        modelobject freshReader(fresh.get(), "c.ini", false, false, false, "", "");
        std::string text = layeredSnowValues();
        // The search text must occur in the section: if find gave npos, replace would throw
        // std::out_of_range and the case would end before the reader is called.
        text.replace(text.find(r.from), std::string(r.from).size(), r.to);
        std::istringstream broken(text);
        LayeredSnowSettings b;
        EXPECT_TRUE(throwsCode([&] { readLayeredSnowSection(freshReader, fresh.get(), broken, true, b); }, 17))
            << r.to;
        EXPECT_NE(fresh.text().find(r.message), std::string::npos) << fresh.text();
    }
}

TEST(LayeredSnowSection, OffSwitchesKeepTheDefaultsAndOnWithoutHeatTransferIs1041) {
    CapturedLog log;
    modelobject reader(log.get(), "c.ini", false, false, false, "", "");
    {
        // 0: off without a word.
        LayeredSnowSettings s;
        std::istringstream in("0\n1\n");
        EXPECT_EQ(readLayeredSnowSection(reader, log.get(), in, true, s), 0);
        EXPECT_EQ(log.text(), "");
    }
    {
        // Below 0: off with one WARNING naming the value; nothing else is read.
        LayeredSnowSettings s;
        std::istringstream in("-1\n7\n");
        EXPECT_EQ(readLayeredSnowSection(reader, log.get(), in, true, s), -1);
        EXPECT_NE(log.text().find("the switch of [LayeredSnowModel] is -1"), std::string::npos)
            << log.text();
        // These are defaults and differ from the values in layeredSnowValues (0.08, 0.6 and 0.9),
        // so they show that nothing was assigned.
        EXPECT_DOUBLE_EQ(s.dWaterHoldingCapacity, 0.1);
        EXPECT_DOUBLE_EQ(s.dSEeffectiveness, 0.0);
        EXPECT_DOUBLE_EQ(s.dSEeffectivenessSoil, 1.0);
        int next = 0;
        in >> next;
        // The 7 is still in the stream, so a negative switch consumes its own token and no more.
        EXPECT_EQ(next, 7);
    }
    {
        // On without heat transfer: 1041 before any further value is read
        // (the section holds nothing more).
        CapturedLog fresh;
        LayeredSnowSettings s;
        std::istringstream in("1\n");
        // The false says that heat transfer is off. The message is expected in the log passed to
        // the call, not in the one the reader object was built with. A reader that went on to the
        // next value would end with 17 instead of 1041.
        EXPECT_TRUE(throwsCode([&] { readLayeredSnowSection(reader, fresh.get(), in, false, s); }, 1041));
        EXPECT_NE(fresh.text().find("ERROR:\n-----------------\n Error in model configuration: when using "
                                    "[LayeredSnowModel], [heat_transfer] must be used as well.\nIt is currently not "
                                    "implemented to rout water through the snow without accounting\nfor the "
                                    "temperature of the snow pack. So you need to either switch heat_transfer on or "
                                    "LayeredSnowModel off\n-----------------\n"),
                  std::string::npos)
            << fresh.text();
    }
}

// Builds one block in MultipleHorizons syntax. The optional text goes in before the closing brace,
// so it must hold complete "key = value;" entries.
std::string snowType(int code, int layers, const std::string& more = "") {
    return std::to_string(code) + " snow" + std::to_string(code) + " { MultipleHorizons; layers = " +
           std::to_string(layers) + ";\n thickness = 0.05; ksat = 1e-4; theta_sat = 0.9; theta_res = 0.02;\n"
           " alpha = 3; Par_n = 2.5; " + more + "}\n";
}

TEST(SnowTypes, AreReadAsBlocksOfOneLayerCountWithTheDryDefaultsOfHeatTransfer) {
    CapturedLog log;
    modelobject reader(log.get(), "c.ini", false, false, false, "", "");
    // Type 7 brings its own dry density and frozen soil minimum, type 8 neither. The pair shows
    // both the kept and the filled-in values after completion.
    std::istringstream in("2   # snow types\n" + snowType(7, 3, "DryDensity = 250; KMinFrozenSoil = 1e-8; ") +
                          snowType(8, 3) + "[next]\n");
    SoilTable types = readSnowTypes(reader, *log.get(), in);
    // Two types give three entries: entry 0 carries the number of types as its code and the common
    // layer count, and the types themselves start at 1.
    ASSERT_EQ(types.size(), 3u);
    EXPECT_EQ(types[0].code, 2);
    EXPECT_EQ(types[0].getLayerCount(), 3);
    EXPECT_EQ(types[1].code, 1);  // the position, not the code written
    EXPECT_EQ(types[2].code, 2);
    HeatTransferSettings heat;
    // Values unlike those written in type 7, so each check below tells which source a number came
    // from.
    heat.dTModRhoDrySoil = 1400.0;
    heat.dTModCDrySoil = 850.0;
    heat.dTModLamDrySoil = 0.6;
    heat.dTModKmin = 2e-10;
    // Completion fills gaps and overwrites nothing: type 1 keeps its 250 and 1e-8 but takes the
    // heat capacity 850, while type 2 takes 1400, 0.6 and 2e-10.
    completeSnowTypes(types, heat);
    // Layers count from 1. The single DryDensity in the block must hold for all three of them.
    for (int k = 1; k <= 3; ++k) {
        EXPECT_DOUBLE_EQ(types[1].getDryDensity(k), 250.0);
        EXPECT_DOUBLE_EQ(types[2].getDryDensity(k), 1400.0);
        EXPECT_DOUBLE_EQ(types[1].getDryHeatCapacity(k), 850.0);
        EXPECT_DOUBLE_EQ(types[2].getDryThermalConduct(k), 0.6);
    }
    EXPECT_DOUBLE_EQ(types[1].getKMinFrozenSoil(), 1e-8);
    EXPECT_DOUBLE_EQ(types[2].getKMinFrozenSoil(), 2e-10);
    std::string rest;
    in >> rest;
    EXPECT_EQ(rest, "[next]");
}

TEST(SnowTypes, OtherSyntaxesAndDifferentLayerCountsAreRefused) {
    struct Case {
        const char* what;
        std::string text;
        // The code tells the kinds of failure apart: 30 for entries that are complete but not
        // allowed, 29 for a block that never closes, 17 for a missing count.
        int code;
        // Looked up as a part of the log, so other text around it does not matter.
        const char* message;
    };
    const Case cases[] = {
        {"3 and 4 layers", "2\n" + snowType(1, 3) + snowType(2, 4), 30,
         "the numbers of snow layers has to be equal for all snow types\n(here: snow type 2: 4 layers, but "
         "snow type 1: 3 layers)\n\n"},
        {"old-style entry", "1\n1 snow 25 35 1e-5 300 1 0.9 0.02 3 2.5 3 0.05 1000 0\n", 30,
         "entries in [LayeredSnowProperties] must use the MultipleHorizons syntax, i.e. no very-old-style "
         "soil table entries are allowed here\n\n"},
        {"block without end", "1\n1 snow { MultipleHorizons; layers = 3;\n", 29,
         "[LayeredSnowProperties] ends before snow type 1 of 1 is complete"},
        {"count missing", "\n", 17, "number of snow types in [LayeredSnowProperties]"},
    };
    for (const Case& c : cases) {
        CapturedLog log;
        modelobject reader(log.get(), "c.ini", false, false, false, "", "");
        std::istringstream in(c.text);
        EXPECT_TRUE(throwsCode([&] { readSnowTypes(reader, *log.get(), in); }, c.code)) << c.what;
        EXPECT_NE(log.text().find(c.message), std::string::npos) << c.what << "\n" << log.text();
    }
}

TEST(SnowStacks, StoredStacksOfAnotherLevelCountAreRefused) {
    CapturedLog log;
    // The arguments are the levels found, then the levels required. Equal counts pass without
    // throwing.
    EXPECT_NO_THROW(checkSnowStackLevels(log.get(), "theta_snow.asc", 3, 3, true));
    EXPECT_TRUE(throwsCode([&] { checkSnowStackLevels(log.get(), "theta_snow.asc", 2, 3, true); }, 13));
    EXPECT_NE(log.text().find("wrong number of snow levels in stack theta_snow.asc (there are 2 level, it must be 3"),
              std::string::npos)
        << log.text();
    // Too many levels are refused just like too few. The last argument selects the wording: "snow
    // levels" when true, plain "levels" when false.
    EXPECT_TRUE(throwsCode([&] { checkSnowStackLevels(log.get(), "dens.asc", 4, 3, false); }, 13));
    EXPECT_NE(log.text().find("wrong number of levels in stack dens.asc (there are 4 level, it must be 3"),
              std::string::npos)
        << log.text();
}

}  // namespace
