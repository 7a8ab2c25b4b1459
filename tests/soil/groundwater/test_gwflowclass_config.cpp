// The settings of the groundwater flow model read from text.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>

#include "framework/modelobject.h"
#include "shell/log/logger.h"
#include "soil/groundwater/gwflowclass_config.h"
#include "support/test_support.h"

namespace {

using testsupport::CapturedLog;
using testsupport::throwsCode;

// Feeds short control texts through string streams to the readers of the groundwater section, its
// tuning key and the lake settings, then compares the filled settings, or the thrown code and the
// logged message, with the expected ones. The section texts are joined from this nine-line head,
// an optional pond line and one block per layer, so their order and line count decide what is read
// and which line a message names. Cases that look for a message create their own log, so text from
// an earlier case cannot satisfy them.
const std::string kHead =
    "1 method in \n200 maxiter in \n0.001 maxerror_allowed in \n0.5 alpha in \n0 sor-parameter in \n"
    "0 grid read parameter in \n2 number of layers in \n3 4 control_row/column for control point fluxes in \n"
    "gw_flux.txt name of the control point file  \n";

// Gives one layer's block of eight lines: four names, each followed by its code. The codes 1 to 4
// all differ, so a reader that swapped two fields would show up in the checks on flowYCode (3) and
// balanceCode (4).
std::string layerLines(int layer) {
    const std::string n = std::to_string(layer);
    return "heads" + n + ".asc\n1\nqx" + n + ".asc\n2\nqy" + n + ".asc\n3\nbal" + n + "\n4\n";
}

// The 10 and 12 are the grid's rows and columns, which return as the upper bounds in the control
// cell messages. The directory is expected in front of the control point file name.
GroundwaterReadContext context(bool pond) { return {"groundwater_flow", "/out/", 10, 12, pond}; }

TEST(GroundwaterConfig, ReadsTheSectionWithEveryFormOfThePondLine) {
    struct Case {
        std::string pondLine;
        bool pondGrid;
        int usePond, pondUsed;
        std::string info;
    };
    // pondGridUsed becomes 1 only when the flag is 1 and the grid was found, while usePondFlag
    // keeps the flag as read. Flag 1 without a grid therefore gives 1 and 0, and a grid with flag
    // 0 gives 0 and 0.
    const Case cases[] = {
        {"1 Use-Pond-Flag\n", true, 1, 1, "Use-Pond-Flag is 1\n POND-Grid was found --> PONDs will be used in GW-Model"},
        {"1\n", false, 1, 0, "Use-Pond-Flag is 1\n POND-Grid was not found --> no PONDs will be used in GW-Model"},
        {"0 no ponds\n", true, 0, 0, "Use-Pond-Flag is 0; --> no PONDs will be used in GW-Model"},
        // A line starting otherwise is the first layer's heads name.
        {"", true, 0, 0, "no POND-Grid will be used because Use-Pond-Flag is not present"},
    };
    for (const Case& c : cases) {
        CapturedLog log;
        modelobject reader(log.get(), "c.ini", false, false, false, "", "");
        // With an empty pondLine the text goes straight from the control file name to heads1.asc.
        // The reader must then keep that line for layer 1; if it were used up as a flag, the names
        // and codes checked below would shift by one line.
        std::istringstream in(kHead + c.pondLine + layerLines(1) + layerLines(2));
        GroundwaterConfiguration config;
        readGroundwaterSection(reader, log.get(), in, context(c.pondGrid), config);
        EXPECT_EQ(config.usePondFlag, c.usePond) << c.pondLine;
        EXPECT_EQ(config.pondGridUsed, c.pondUsed) << c.pondLine;
        EXPECT_NE(log.text().find("in modul groundwater_flow: " + c.info), std::string::npos) << c.pondLine << log.text();
        EXPECT_EQ(config.method, 1);
        EXPECT_EQ(config.maxiter, 200);
        EXPECT_DOUBLE_EQ(config.alpha, 0.5);
        // The head gives 0 as sor-parameter, which selects the adaptive factor.
        EXPECT_EQ(config.adaptiveSor, 1);
        EXPECT_EQ(config.layerCount, 2);
        EXPECT_EQ(config.controlRow, 3);
        EXPECT_EQ(config.controlColumn, 4);
        EXPECT_EQ(config.controlPointFileName, "/out/gw_flux.txt");
        // Layers are indexed from 1, so two layers need three elements and layers[2] is the last
        // one.
        ASSERT_EQ(config.layers.size(), 3u);
        EXPECT_EQ(config.layers[2].heads, "heads2.asc");
        EXPECT_EQ(config.layers[2].headsOld, "heads2_old.asc");
        EXPECT_EQ(config.layers[2].balance, "bal2");
        EXPECT_EQ(config.layers[1].flowYCode, 3);
        EXPECT_EQ(config.layers[1].balanceCode, 4);
    }
}

// The over-relaxation factor: 0 or less adapts to every sweep, a fixed
// factor lies in (0, 2).
TEST(GroundwaterConfig, OverRelaxationFactorIsAdaptiveOrBelowTwo) {
    struct Case {
        std::string sor;
        int code;  // 0: read, with the adaptive flag below
        int adaptive;
    };
    // The bounds are exclusive: 2 is refused with code 17 while 1.999 is read. A tiny positive
    // value such as 1e-9 still counts as a fixed factor, so the adaptive flag stays 0.
    const Case cases[] = {{"0", 0, 1},     {"-3", 0, 1},        {"1e-9", 0, 0}, {"1.999", 0, 0},
                          {"2", 17, 0},    {"5", 17, 0},        {"1e300", 17, 0}};
    for (const Case& c : cases) {
        CapturedLog log;
        modelobject reader(log.get(), "c.ini", false, false, false, "", "");
        std::string text = kHead + layerLines(1) + layerLines(2);
        // Replaces just the digit in front of the label, so the value stays on the fifth line, the
        // one the refusal must name.
        text.replace(text.find("0 sor-parameter"), 1, c.sor);
        std::istringstream in(text);
        GroundwaterConfiguration config;
        if (c.code == 0) {
            readGroundwaterSection(reader, log.get(), in, context(false), config);
            EXPECT_EQ(config.adaptiveSor, c.adaptive) << c.sor;
            continue;
        }
        EXPECT_TRUE(throwsCode([&] { readGroundwaterSection(reader, log.get(), in, context(false), config); }, 17))
            << c.sor;
        // Compares only the first character of the value, which leaves open how the message writes
        // a number such as 1e300.
        EXPECT_NE(log.text().find("c.ini, line 5, [groundwater_flow]: sor-parameter = " + c.sor.substr(0, 1)),
                  std::string::npos)
            << log.text();
        EXPECT_NE(log.text().find("is out of range; allowed: (0, 2)"), std::string::npos) << log.text();
    }
}

// The suffix goes in front of the last dot, so h.1.asc becomes h.1_old.asc, and a name without a
// dot gets it at the end.
TEST(GroundwaterConfig, PreviousHeadsName) {
    EXPECT_EQ(previousHeadsName("heads.asc"), "heads_old.asc");
    EXPECT_EQ(previousHeadsName("out/h.1.asc"), "out/h.1_old.asc");
    EXPECT_EQ(previousHeadsName("heads"), "heads_old");
}

TEST(GroundwaterConfig, RefusesAControlCellOutsideTheGridAndMissingValues) {
    struct Case {
        std::string cell;
        std::string tail;
        int code;
        std::string message;
    };
    // A complete remainder after the control cell: file name, pond flag 0 and both layer blocks.
    // The two cases using it can thus fail only because of the cell, whose row and column faults
    // have separate codes, 8 and 9.
    const std::string full = "f.txt\n0\n" + layerLines(1) + layerLines(2);
    const Case cases[] = {
        {"11 4", full, 8,
         "in modul groundwater_flow:\nrow index (11) for output-cell must be between 1 and 10 (Input as row "
         "col) or 0 0 "},
        {"3 13", full, 9,
         "in modul groundwater_flow:\ncolumn index (13) for output-cell must be between 1 and 12 (Input as "
         "row col) "},
        // The second layer cut short: the count is refused before the
        // layers are sized by it.
        {"0 0", "f.txt\n0\n" + layerLines(1) + "h2.asc\n", 17,
         "c.ini, line 10: section [groundwater_flow] gives number of layers 2, but holds only 9 line(s) for them"},
        {"0 0", "f.txt\n0\n" + layerLines(1) + "h2\n1\nx\n2\ny\n3\nb\n", 17,
         "section [groundwater_flow] gives number of layers 2, but holds only 15 line(s)"},
    };
    // Cuts the head before its control cell line and keeps the seven lines up to the number of
    // layers, so that each case can supply its own cell and remainder.
    const std::string start = kHead.substr(0, kHead.find("3 4"));
    for (const Case& c : cases) {
        CapturedLog log;
        modelobject reader(log.get(), "c.ini", false, false, false, "", "");
        std::istringstream in(start + c.cell + " control\n" + c.tail);
        GroundwaterConfiguration config;
        EXPECT_TRUE(throwsCode([&] { readGroundwaterSection(reader, log.get(), in, context(false), config); }, c.code))
            << c.cell;
        EXPECT_NE(log.text().find(c.message), std::string::npos) << c.cell << "\n" << log.text();
    }
}

TEST(GroundwaterConfig, TuningReadsTheScalingUpToTheFirstEmptyLine) {
    struct Case {
        std::string text;
        double expected;
    };
    // Blanks or a tab before the key and missing blanks around the equals sign make no difference,
    // and other keys are passed over. Without a value before the first empty line the scaling
    // keeps its default of 1.
    const Case cases[] = {
        {"  frozenDepthScaling = 0.25\nother = 3\n", 0.25},
        {"other = 3\n\tfrozenDepthScaling=2\n", 2.0},
        {"other = 3\n\nfrozenDepthScaling = 5\n", 1.0},  // after the empty line
        {"", 1.0},
    };
    for (const Case& c : cases) {
        std::istringstream in(c.text);
        GroundwaterConfiguration config;
        readGroundwaterTuning(in, config);
        EXPECT_DOUBLE_EQ(config.frozenDepthScaling, c.expected) << c.text;
    }
    // Another key is named at its line; the scaling is read whole.
    CapturedLog log;
    GroundwaterConfiguration config;
    std::istringstream in("frozenDepthScalling = 2\n");
    readGroundwaterTuning(in, config, log.get(), "c.intern");
    EXPECT_DOUBLE_EQ(config.frozenDepthScaling, 1.0);
    EXPECT_NE(log.text().find("unknown key frozenDepthScalling in line 2 of control file c.intern, section "
                              "[groundwater_tuning]: the line is not used; did you mean frozenDepthScaling?"),
              std::string::npos)
        << log.text();
    // A number followed by other characters is refused as a whole instead of being cut to 0 or 2.
    // The allowed range includes 0 but not infinity.
    const std::pair<const char*, const char*> refusals[] = {
        {"0,5", "is not a number"}, {"2abc", "is not a number"}, {"nan", "is not a finite number"}, {"-1", "is out of range"}};
    for (const auto& [value, fault] : refusals) {
        CapturedLog refusedLog;
        std::istringstream refused(std::string("frozenDepthScaling = ") + value + "\n");
        EXPECT_TRUE(throwsCode([&] { readGroundwaterTuning(refused, config, refusedLog.get(), "c.intern"); }, 17));
        EXPECT_NE(refusedLog.text().find(std::string("c.intern, line 2, [groundwater_tuning]: frozenDepthScaling = ") +
                                         value + " " + fault + "; allowed: [0, inf)"),
                  std::string::npos)
            << refusedLog.text();
    }
}


TEST(GroundwaterConfig, LakesNeedPondsAndAValidInitialization) {
    struct Case {
        std::string text;
        int usePond;
        bool pondGrid, spinUp;
        int code;  // 0: read without fault
        std::string message;
        int lakeSwitch;
    };
    // The pond conditions matter only once the lake flag is 1: the first case has neither pond
    // flag nor grid and still passes. Code 214 stands for both a missing pond flag and an invalid
    // method, so the message is needed to tell them apart.
    const Case cases[] = {
        {"0\n", 0, false, false, 0, "", 0},
        {"1\n2\n", 1, true, true, 0, "", 0},  // spin-up: lakes off, nothing more read
        {"1\n2\n", 1, true, false, 0, "", 1},
        {"1\n2\n", 0, true, false, 214,
         "\n=======================================\n!!!! ERROR !!!! \n\nError in initialization method for "
         "[lake_model].\npond_use must be set in groundwater_flow\nfor using the [lake_model]\n\n"
         "=======================================\n",
         0},
        {"1\n2\n", 1, false, false, 28,
         "!!!! ERROR !!!! \n\n\nLAKE-grid was found, but no POND-Grid. For using lakes,\nboth grids must be "
         "present.\n\n=======================================\n",
         0},
        {"1\n3\n", 1, true, false, 214, "Lake initialization method (3) not valid.\n", 0},
        {"1\n", 1, true, false, 17, "initialization method for ", 0},
    };
    for (const Case& c : cases) {
        CapturedLog log;
        modelobject reader(log.get(), "c.ini", false, false, false, "", "");
        std::istringstream in(c.text);
        GroundwaterLakeSettings lakes;
        // Stores the result in the outer variable, so the same call serves the cases that return
        // settings and those that must throw.
        auto read = [&] {
            lakes = readGroundwaterLakeSettings(reader, log.get(), in, "[lake_model]", "groundwater_flow", c.usePond,
                                                c.pondGrid, c.spinUp);
        };
        if (c.code == 0) {
            read();
            EXPECT_EQ(lakes.lakeSwitch, c.lakeSwitch) << c.text;
            // The initialization method is compared only with lakes switched on, because the
            // spin-up case stops before reading it.
            if (c.lakeSwitch != 0) {
                EXPECT_EQ(lakes.lakeInitMethod, 2);
            }
        } else {
            EXPECT_TRUE(throwsCode(read, c.code)) << c.text;
            EXPECT_NE(log.text().find(c.message), std::string::npos) << c.text << "\n" << log.text();
        }
    }
}

}  // namespace
