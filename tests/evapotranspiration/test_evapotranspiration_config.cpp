// The "[evapotranspiration]" section read through control files: the rows in
// their order, the checks with their codes and texts, the inputs it needs.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "config/multilayer_land_use.h"
#include "evapotranspiration/verdunstungsmodellklasse.h"
#include "meteo/radiation_test_support.h"

namespace {

using meteotest::SmallModel;

// Builds a complete control section as text, lets a test change one row of it, and constructs the
// module from that text on a tiny grid model. The outcome is judged by the thrown int together
// with the log text, because one code can stand for several faults. The model holds the grids, the
// registry, the log and the settings, so grids and control text have to be in place before the
// module is constructed, and the module is released while its model still exists. The last test
// edits a stored state text in the same way and reads it into a finished module.
struct Section {
    int on = 1;
    int step = 1440;
    // Kept as text and not as numbers so that a test can spoil a row: too short, with a word in
    // it, or with text behind the last value.
    std::string method = "1";
    std::string pec = "1 1 1 1 1 1 1 1 1 1 1 1";
    std::string fh = "0.2 0.2 0.2 0.3 0.3 0.3 0.3 0.3 0.3 0.2 0.2 0.2";
    std::string cg = "0.25 0.75 0 0";
    std::string cs = "0.072 -0.808 1.749 -0.239";
    std::string fractions = "0.6 0.0";
    // Stands directly before the next section heading, so an empty tail shows what the reader does
    // when the optional rows are gone.
    std::string tail = "cloud.stat 0\nHamonCorrectionOpenWater = 1.2\n";
    // The reader takes the values by position, so a row added or moved here shifts what the later
    // reads get. The fixed 1.0 behind the fh row, for instance, is what the fk read takes.
    std::string text() const {
        std::ostringstream s;
        s << "[evapotranspiration]\n" << on << "\n" << step << "\n" << method << "\n" << pec << "\n" << fh << "\n"
          << "1.0\n"
          << "etp.asc\n0\netp.stat 0\netr.asc\n0\netr.stat 0\nevap.asc\n0\nevap.stat 0\n"
          << "evar.asc\n0\nevar.stat 0\nevs.asc\n0\nevs.stat 0\neip.asc\n0\neip.stat 0\nrgex.stat 0\n"
          << cg << "\n" << cs << "\n0.7 0.1\n1000\n5 6 7 8 9 10 10 9 8 7 6 5\n" << fractions << "\n" << tail
          << "[lake_model]\n0\n";
        return s.str();
    }
};

// A 2 x 2 model with every grid a one-layer Penman-Monteith run reads.
void addInputs(SmallModel& m, int layers = 1, bool withLeafArea = true) {
    // These grids are needed once, whatever the number of layers. All cells hold 1, since the
    // tests look at which grids are found and not at what they contain.
    for (const char* name : {"temperature", "temperature_night", "[elevation_model]", "wind_speed",
                             "SurfaceEvaporationResistance", "albedo", "global_radiation", "vapor_pressure"})
        m.add(name, [](int, int) { return 1.0; });
    // The plain landuse grid belongs to layered runs only; a one-layer model is built with
    // landuse1 alone.
    if (layers > 1) m.add("landuse", [](int, int) { return 1.0; });
    for (int l = 1; l <= layers; ++l) {
        const std::string n = std::to_string(l);
        for (const char* base : {"landuse", "leaf_area_index", "root_depth", "vegetation_coverage_degree",
                                 "SurfaceCanopyResistance", "SurfaceIntercepResistance", "RoughnessLength"}) {
            if (!withLeafArea && std::string(base) == "leaf_area_index") continue;
            m.add(base + n, [](int, int) { return 1.0; });
        }
    }
}

// The int the constructor threw, -1 for a module that was built active.
constexpr int builtActive = -1;
// Folds three outcomes into one int: -1 for an active module, 0 for one that switched itself off,
// otherwise the thrown code. The codes expected in these tests are positive, so they cannot be
// confused with the first two. A throwing constructor leaves no module behind, which is why the
// release sits inside the try.
int construct(SmallModel& m, const std::string& text) {
    m.control(text);
    try {
        verdunstungsmodellklasse module(m.settings);
        const int result = module.isActive() ? builtActive : 0;
        module.releaseModule();
        return result;
    } catch (int code) {
        return code;
    }
}

// The model has no grids at all here. In the routing-only run the method row is not a number,
// which ends with code 17 when it is read, so getting past the constructor shows that the reader
// stopped before that row.
TEST(EvapotranspirationSection, OffOrRoutingOnlyReadsNothingFurther) {
    for (const bool routingOnly : {false, true}) {
        SmallModel m(2, 2, 100.0);
        m.settings.routingOnly = routingOnly;
        m.control(routingOnly ? "[evapotranspiration]\n1\n1440\nnot a method\n" : "[evapotranspiration]\n0\n1440\n");
        verdunstungsmodellklasse module(m.settings);
        EXPECT_EQ(module.isActive(), 0);
        module.computePotentialEvapotranspiration(0, 24, 1, 1, 2001);
        EXPECT_EQ(m.log.text().find("FATAL"), std::string::npos) << m.log.text();
    }
}

// The text is needed beside the code because codes repeat: 45 covers the PEC and the fh row, 17
// covers fk, CS and the method, and 10 covers two different CS faults.
TEST(EvapotranspirationSection, ChecksInTheirOrderWithTheirTexts) {
    struct Case {
        const char* what;
        Section section;
        int code;
        std::vector<std::string> texts;
    };
    auto with = [](auto change) {
        Section s;
        change(s);
        return s;
    };
    // Surplus text is not skipped but blamed on the next read: with a word behind twelve good PEC
    // values the PEC row passes and the fh row fails. The linear CS cases turn on the root: 0.5 +
    // u is zero at -0.5, outside 0 to 1, while 0 + u is zero at 0, which still counts as inside.
    const Case cases[] = {
        {"complete section", Section{}, builtActive, {"file etpetr, compiled at"}},
        {"PEC row short of 12 numbers", with([](Section& s) { s.pec = "1 1 1 x"; }), 45,
         {"12 (monthly) values for the PEC-parameter for \nHAMON-evaporation in the control file."}},
        {"text behind the PEC values meets the fh read", with([](Section& s) { s.pec += " PEC"; }), 45,
         {"12 (monthly) values for the fh-parameter for \nHAUDE-evaporation in the control file."}},
        {"text behind the fh values meets the fk read", with([](Section& s) { s.fh += " fh"; }), 17,
         {"[evapotranspiration]: fk = fh is not a number; allowed: [0, inf)"}},
        {"day fraction of the amplitude above 1", with([](Section& s) { s.fractions = "1.5 0"; }), 132,
         {"read: amplitude_fraction_day: 1.5"}},
        {"one number in the fraction row", with([](Section& s) { s.fractions = "0.5"; s.tail = "x\n"; }), 112,
         {"error reading fraction for temperature amplitude for day/night\nor the annual variability"}},
        {"diffuse fraction too small", with([](Section& s) { s.cg = "0.04 0.96 0 0"; }), 113,
         {"fraction of diffuse radiation is too small: 0.04 (should be 0.05 ... 0.5)"}},
        {"diffuse fraction too large", with([](Section& s) { s.cg = "0.6 0.4 0 0"; }), 114,
         {"fraction of diffuse radiation is too large: 0.6"}},
        {"CG sum not 1", with([](Section& s) { s.cg = "0.2 0.7 0 0"; }), 115,
         {"muessen in ihrer Summe 1 ergeben\n derzeitige Summe: 0.2 + 0.7 + 0 + 0 = 0.9"}},
        {"CS without a slope", with([](Section& s) { s.cs = "0.5 0 0 0"; }), 10,
         {"There must be at minimum a linear relationship\nbetween radiation and sunshine duration\nCS[0]=0.5"}},
        {"CS line with its root outside 0..1", with([](Section& s) { s.cs = "0.5 1 0 0"; }), 10,
         {"No null point (root) was found between 0 and 1!\nCS[0]=0.5, CS[1]=1, CS[2]=0, CS[3]=0",
          "use e.g.: CS[0]=0.072"}},
        {"CS row with a word", with([](Section& s) { s.cs = "0.5 x 0 0"; }), 17, {"coefficients CS"}},
        {"CS (0, 1, 0, 0) is accepted", with([](Section& s) { s.cs = "0 1 0 0"; }), builtActive, {}},
        {"method 5 is none of the four", with([](Section& s) { s.method = "5"; }), 46,
         {"[evapotranspiration]: method = 5 is out of range; allowed: one of 1, 2, 3, 4"}},
        {"method 2 on an hourly step warns and goes on", with([](Section& s) { s.method = "2"; s.step = 60; }), builtActive,
         {"\n---------------------- error in evapotranspiration model ------------------- \n\nModelling "
          "evapotranspiration after HAMON, WENDLING or HAUDE should only be used",
          "actual parameters: method: 2, timestep: 60 minutes"}},
        {"method label", with([](Section& s) { s.method = "x"; }), 17, {"Methode fuer "}},
    };
    for (const Case& k : cases) {
        // A new model for each case keeps its log free of texts from earlier cases, which the
        // searches below would otherwise find.
        SmallModel m(2, 2, 100.0);
        addInputs(m);
        EXPECT_EQ(construct(m, k.section.text()), k.code) << k.what;
        for (const std::string& t : k.texts) EXPECT_NE(m.log.text().find(t), std::string::npos) << k.what << "\n" << m.log.text();
    }
}

TEST(EvapotranspirationSection, InputsAndLayers) {
    // Penman-Monteith without humidity.
    {
        SmallModel m(2, 2, 100.0);
        for (const char* name : {"temperature", "[elevation_model]", "global_radiation"})
            m.add(name, [](int, int) { return 1.0; });
        // An invalid method gives 46 as well, so only the log text shows that the humidity input
        // was the reason.
        EXPECT_EQ(construct(m, Section{}.text()), 46);
        EXPECT_NE(m.log.text().find("vapor pressure (e, in mbar) or relative air humidity (RLF, in 1/1)."),
                  std::string::npos);
    }
    // A missing layer grid.
    {
        SmallModel m(2, 2, 100.0);
        addInputs(m, 1, false);
        EXPECT_EQ(construct(m, Section{}.text()), 33);
        EXPECT_NE(m.log.text().find("leaf_area_index1"), std::string::npos) << m.log.text();
    }
    // Two layers from the multilayer table.
    std::vector<MultiLayerLandUseEntry> table(2);
    testsupport::CapturedLog tableLog;
    // Two values behind Landuse_Layers make two layers. The block is read into entry 1; entry 0
    // stays as constructed.
    table[1].readFromBlock(*tableLog.get(), "12 forest { Landuse_Layers = 3, 5; k_extinct = 0.4; LAI_scale = 8; }");
    ASSERT_EQ(table[1].getLayerCount(), 2);
    {
        SmallModel m(2, 2, 100.0);
        // The settings get a bare pointer, so the table has to outlive the models and modules that
        // use it.
        m.settings.multiLayerLandUseTable = table.data();
        addInputs(m, 2);
        Section s;
        s.method = "3";
        EXPECT_EQ(construct(m, s.text()), 44);
        EXPECT_NE(m.log.text().find("for unlayered Vegetation. Actual parameters: method: 3, number of layers: 2"),
                  std::string::npos)
            << m.log.text();
    }
    {
        SmallModel m(2, 2, 100.0);
        m.settings.multiLayerLandUseTable = table.data();
        addInputs(m, 1);  // layer 2 and the layer positions are missing
        EXPECT_EQ(construct(m, Section{}.text()), 33);
        EXPECT_NE(m.log.text().find("landuse"), std::string::npos);
        // The same table and section, now with the plain landuse grid and the grids of layer 2.
        // That this builds shows the refusal before came from the missing grids.
        SmallModel full(2, 2, 100.0);
        full.settings.multiLayerLandUseTable = table.data();
        addInputs(full, 2);
        EXPECT_EQ(construct(full, Section{}.text()), builtActive);
    }
}

// The last two rows may be missing or malformed without stopping the constructor; what remains is
// the name cloudiness, the code 0 and the factor 1.0. In the second case the empty line takes the
// place of the file row, so the factor behind it is still read as 0.8.
TEST(EvapotranspirationSection, OptionalRowsAndTheSunshineThreshold) {
    struct Case {
        const char* what;
        std::string tail;
        std::string cloudName;
        int cloudCode;
        double hamonCorrection;
    };
    const Case cases[] = {
        {"both rows", "cloud.stat 1001\nHamonCorrectionOpenWater = 1.2\n", "cloud.stat", 1001, 1.2},
        {"an empty line, then the factor", "\nHamonCorrectionOpenWater = 0.8\n", "cloudiness", 0, 0.8},
        {"neither row: the next section is no file name", "", "cloudiness", 0, 1.0},
        {"a name without a code", "cloud.stat\nHamonCorrectionOpenWater 0.8\n", "cloudiness", 0, 1.0},
    };
    for (const Case& k : cases) {
        SmallModel m(2, 2, 100.0);
        addInputs(m);
        Section s;
        s.tail = k.tail;
        m.control(s.text());
        verdunstungsmodellklasse module(m.settings);
        EXPECT_EQ(module.getCloudinessStatisticsName(), k.cloudName) << k.what;
        EXPECT_EQ(module.getCloudinessStatisticsCode(), k.cloudCode) << k.what;
        EXPECT_DOUBLE_EQ(module.getHamonCorrectionOpenWater(), k.hamonCorrection) << k.what;
        // The threshold follows from the CS row, which no case changes, so it has to be the same
        // whatever the tail holds.
        EXPECT_NEAR(module.getSunshineThreshold(), 0.243, 0.0005) << k.what;
        module.releaseModule();
    }
}

// Layer 0 keeps the name unchanged. Other layers get their suffix before the last dot: the third
// name has a dot in its directory too, and splitting there would change the path. A name without a
// dot gets the suffix at its end.
TEST(EvapotranspirationSection, LayerFileNames) {
    EXPECT_EQ(verdunstungsmodellklasse::layerFileName("etp.grd", 0), "etp.grd");
    EXPECT_EQ(verdunstungsmodellklasse::layerFileName("etp.grd", 2), "etp_Layer_2.grd");
    EXPECT_EQ(verdunstungsmodellklasse::layerFileName("out/run.1/etp.asc", 3), "out/run.1/etp_Layer_3.asc");
    EXPECT_EQ(verdunstungsmodellklasse::layerFileName("etp", 1), "etp_Layer_1");
}

// Each stopping point has its own message, so the text tells which registration ran out of
// entries. With six free, layers 0 and 1 use up 2 x 3 entries and the next request fails.
TEST(EvapotranspirationSection, FullRegistryNamesTheGridItStopsAt) {
    // Free entries left: none stops at the potential transpiration, one at
    // the real transpiration, two at the interception of layer 0, six at the
    // first single grid (one layer: six per-layer grids).
    struct Case {
        int freeEntries;
        const char* text;
    };
    const Case cases[] = {
        {0, "no free grid left1000"},
        {1, "no free grid left of 1000!\n"},
        {2, "no free ghrid left of 1000!\n"},
        {6, "no free grid in memory,(max. 1000)!"},
    };
    for (const Case& k : cases) {
        SmallModel m(2, 2, 100.0);
        // The inputs need registry entries of their own, so they go in before the registry is
        // filled.
        addInputs(m);
        m.fillRegistry();
        for (int i = 0; i < k.freeEntries; ++i) m.registry.release(GridRegistry::refusedEntry - 1 - i);
        EXPECT_EQ(construct(m, Section{}.text()), 12) << k.freeEntries;
        EXPECT_NE(m.log.text().find(k.text), std::string::npos) << k.freeEntries << "\n" << m.log.text();
        // What was registered before the stop is released again.
        EXPECT_EQ(m.registry.find("pot_transpiration0", true), 0) << k.freeEntries;
    }
}

// Covers what layers add: a file name of its own for each layer's grids, and a registry order that
// runs through layers 0 to 3 before the single grids begin.
TEST(EvapotranspirationSection, ThreeLayersNameTheirFiles) {
    std::vector<MultiLayerLandUseEntry> table(2);
    testsupport::CapturedLog tableLog;
    table[1].readFromBlock(*tableLog.get(), "1 forest { Landuse_Layers = 2, 2, 1; k_extinct = 0.4; LAI_scale = 8; }");
    SmallModel m(2, 2, 100.0);
    m.settings.multiLayerLandUseTable = table.data();
    addInputs(m, 3);
    m.control(Section{}.text());
    verdunstungsmodellklasse module(m.settings);
    EXPECT_EQ(module.getLayerCount(), 3);
    // Looks up the entry without making its grid, which the null check further down depends on.
    auto fileOf = [&](const std::string& grid) { return m.registry[m.registry.findWithoutMaking(grid)].fileName; };
    EXPECT_EQ(fileOf("pot_transpiration0"), "etp.asc");
    for (int l = 1; l <= 3; ++l) {
        const std::string n = std::to_string(l);
        EXPECT_EQ(fileOf("pot_transpiration" + n), "etp_Layer_" + n + ".asc");
        EXPECT_EQ(fileOf("real_transpiration" + n), "etr_Layer_" + n + ".asc");
        EXPECT_EQ(fileOf("potential_InterceptionEvap" + n), "eip_Layer_" + n + ".asc");
        EXPECT_EQ(module.getTranspirationStatisticsFileName(l), "etp_Layer_" + n + ".stat");
    }
    EXPECT_EQ(fileOf("AspectCorrectedGlobalRadiation"), "correctedradiation");
    EXPECT_EQ(m.grid("SSDTemp")[1][1], 0.5);
    // The potential interception evaporation without write code or table is
    // made only for a module that asks for it.
    EXPECT_EQ(m.registry[m.registry.findWithoutMaking("potential_InterceptionEvap0")].grid, nullptr);
    // The registration order: per layer the three grids, then the singles.
    EXPECT_EQ(m.registry.findWithoutMaking("real_transpiration0"), m.registry.findWithoutMaking("pot_transpiration0") + 1);
    // With three grids per layer, layer 1 begins three places after layer 0, and by the same step
    // layer 2 begins six places after it.
    EXPECT_EQ(m.registry.findWithoutMaking("pot_transpiration1"), m.registry.findWithoutMaking("potential_InterceptionEvap0") + 1);
    EXPECT_EQ(m.registry.findWithoutMaking("potential_evaporation"),
              m.registry.findWithoutMaking("potential_InterceptionEvap3") + 1);
    EXPECT_EQ(m.registry.findWithoutMaking("SSDTemp"), m.registry.findWithoutMaking("potential_evaporation") + 5);
    module.releaseModule();
    EXPECT_EQ(m.registry.find("pot_transpiration2", true), 0);
}

// The sunshine bookkeeping a run stored is read back as written: every value
// within its meaning, every fault of the section's shape named with the
// file, the line and what is wrong (int 71); a file without the section
// leaves the start values with a warning.
TEST(EvapotranspirationState, StoredSunshineIsReadAsWrittenAndItsFaultsNamed) {
    // Lines 4 to 8 hold the section; cell (1, 1) lies outside the domain.
    const std::string stored = "[routing_model]\n1 (x)\n\n[evapotranspiration]\n"
                               "0 5 (in-day flag and day steps of the sunshine mean)\n"
                               "1 2 3 (rows and columns of SSDTemp)\n"
                               "-9999 0.25 0.5 (SSDTemp row 1)\n"
                               "0 1 0.75 (SSDTemp row 2)\n\n[snow_model]\n";
    // Edits are pairs of a text to find and its replacement. The in-day flag decides what an
    // SSDTemp value means: with 0 it is a mean between 0 and 1, with 1 a sum that may reach the
    // number of day steps. So 5 passes with 5 steps, 4.5 fails with 4 steps, and 7.5 fails as a
    // mean.
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> edits;
        int code;  // 0: read
        std::string message;
    } cases[] = {
        {"as written", {}, 0, ""},
        {"in a day the day's sum up to its steps", {{"0 5 (", "1 5 ("}, {"0 1 0.75", "0 5 0.75"}}, 0, ""},
        {"in-day flag nan", {{"0 5 (", "nan 5 ("}}, 71,
         "state.txt, line 5, [evapotranspiration]: in-day flag = nan is not a finite number; allowed: one of 0, 1"},
        {"in-day flag 2", {{"0 5 (", "2 5 ("}}, 71, "in-day flag = 2 is out of range"},
        {"day steps 2e9", {{"0 5 (", "0 2e9 ("}}, 71,
         "line 5, [evapotranspiration]: day steps = 2000000000 is out of range; allowed: whole number in [0, 527040]"},
        {"day steps 2.5", {{"0 5 (", "0 2.5 ("}}, 71, "day steps = 2.5 is not a whole number; allowed: whole number in [0, 527040]"},
        {"day steps missing", {{"0 5 (", "0 ("}}, 71, "line 5, [evapotranspiration]: the day steps are missing"},
        {"night mean 7.5", {{"0 1 0.75", "0 7.5 0.75"}}, 71,
         "state.txt, line 8, [evapotranspiration] row 2, column 2: SSDTemp = 7.5 is out of range; allowed: [0, 1]"},
        {"day's sum above its steps", {{"0 5 (", "1 4 ("}, {"0 1 0.75", "0 4.5 0.75"}}, 71,
         "row 2, column 2: SSDTemp = 4.5 is out of range; allowed: [0, 4]"},
        {"mean -3", {{"0 1 0.75", "0 -3 0.75"}}, 71, "row 2, column 2: SSDTemp = -3 is out of range"},
        {"mean nan", {{"-9999 0.25", "-9999 nan"}}, 71, "line 7, [evapotranspiration] row 1, column 2: SSDTemp = nan"},
        {"mean with a decimal comma", {{"0 1 0.75", "0 0,5 0.75"}}, 71,
         "row 2, column 2: SSDTemp = \"0,5\" is no number; allowed: [0, 1]"},
        {"a value missing in row 2", {{"0 1 0.75", "0 1"}}, 71,
         "line 8, [evapotranspiration]: SSDTemp row 2 holds 2 of its 3 values"},
        {"row 2 cut", {{"0 1 0.75 (SSDTemp row 2)\n", ""}}, 71,
         "line 8, [evapotranspiration]: SSDTemp row 2 is missing"},
        {"the file ends in the section", {{"0 1 0.75 (SSDTemp row 2)\n\n[snow_model]\n", ""}}, 71,
         "line 7, [evapotranspiration]: the section ends here, before SSDTemp row 2"},
        {"rows out of place", {{"(SSDTemp row 2)", "(SSDTemp row 3)"}}, 71,
         "line 8, [evapotranspiration]: this line holds SSDTemp row 3, but SSDTemp row 2 belongs here"},
        {"columns of another grid", {{"1 2 3 (rows", "1 2 4 (rows"}}, 71,
         "line 6, [evapotranspiration]: error in storage file content reading number of columns:\n"
         "value in actual control is:   3\nbut value in storage file is: 4"},
        {"the section twice", {{"\n[snow_model]", "\n[evapotranspiration]\n0 5 (x)\n[snow_model]"}}, 71,
         "line 10, [evapotranspiration]: the section is given twice (first in line 4)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Cell (1, 1) is left out of the domain, so its stored -9999 has to pass although it is
        // outside 0 to 1.
        SmallModel m(2, 3, 100.0, [](int r, int col) { return r != 1 || col != 1; });
        addInputs(m);
        m.control(Section{}.text());
        // Built outside the try, so that a throw from the constructor cannot be taken for a
        // refused state.
        verdunstungsmodellklasse module(m.settings);
        std::string text = stored;
        for (const auto& [from, to] : c.edits) {
            const auto at = text.find(from);
            // Guards the case itself: without a match the state would be read unedited and the
            // case would test nothing.
            ASSERT_NE(at, std::string::npos) << from;
            text.replace(at, from.size(), to);
        }
        m.dir.write("state.txt", text);
        int code = 0;
        try {
            module.readStorageContent("state.txt", 1);
        } catch (int thrown) {
            code = thrown;
        }
        EXPECT_EQ(code, c.code) << m.log.text();
        if (c.code == 0) {
            EXPECT_EQ(m.grid("SSDTemp")[1][1], -9999.0);
            EXPECT_EQ(m.grid("SSDTemp")[1][2], 0.25);
            EXPECT_EQ(m.grid("SSDTemp")[2][2], c.edits.empty() ? 1.0 : 5.0);
            EXPECT_EQ(m.log.text().find("FATAL"), std::string::npos) << m.log.text();
        } else {
            EXPECT_NE(m.log.text().find(c.message), std::string::npos) << m.log.text();
            // A refused section leaves the start values.
            EXPECT_EQ(m.grid("SSDTemp")[2][2], 0.5);
        }
        module.releaseModule();
    }
    // A state stored before the section existed: a warning, the start values.
    SmallModel m(2, 3, 100.0);
    addInputs(m);
    m.control(Section{}.text());
    verdunstungsmodellklasse module(m.settings);
    m.dir.write("state.txt", "[routing_model]\n1 (x)\n\n[snow_model]\n");
    // No try here: a state without the section has to be readable, and a throw would fail the
    // test.
    module.readStorageContent("state.txt", 1);
    EXPECT_NE(m.log.file().find("<line level=\"2\" description= \"in evapotranspiration: [evapotranspiration] not "
                                "found in storage content file"),
              std::string::npos)
        << m.log.file();
    EXPECT_EQ(m.grid("SSDTemp")[2][2], 0.5);
    module.releaseModule();
}

}  // namespace
