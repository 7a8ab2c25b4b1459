// Reading "[soil_table]": blocks of horizons, one-line entries, the ksat
// recession and every refusal with its code and text.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <tuple>

#include "config/defaultini.h"
#include "config/soil_table.h"
#include "config_test_support.h"
#include "framework/modelobject.h"
#include "framework/zonal_statistic.h"

namespace {

// Parses a soil section from a string, without a control file on disk. The base fixture supplies
// the log, the scratch directory and the captured console.
class SoilTableTest : public configtest::ScratchTest {
protected:
    // The text starts with the count of soil types; the section header is not part of it. A
    // refused section leaves through an exception of type int.
    SoilTable read(const std::string& section) {
        modelobject reader(log.get(), "control.ini", false, false, false, "", "");
        std::istringstream in(section);
        return readSoilTableEntries(reader, in, *log);
    }
    // The int thrown while reading, 0 when none.
    int failure(const std::string& section) {
        try {
            read(section);
        } catch (int code) {
            return code;
        }
        return 0;
    }
};

// Starts with a blank and ends with a semicolon, so it can be spliced between other keys of a
// block. It leaves out Par_m and Par_tau, so soils using it alone get the defaults for both.
const std::string hydraulics = " theta_sat = 0.45; theta_res = 0.05; alpha = 2.5; Par_n = 1.4;";

TEST_F(SoilTableTest, EmptyTableHoldsOnlyEntryZero) {
    const SoilTable t = read("0 soil types\n");
    ASSERT_EQ(t.size(), 1u);
    // Entry 0 is no soil: its code holds the number of soil types, and the soils themselves start
    // at index 1.
    EXPECT_EQ(t[0].code, 0);
}

TEST_F(SoilTableTest, HorizonsSpreadTheirValuesOverTheirLayers) {
    const SoilTable t = read(
        "3\n"
        "11 loam { MultipleHorizons; layers = 2 3; ksat = 4e-6;" + hydraulics + " thickness = 0.1 0.2; }\n"
        "12 sand {\n"
        "  MultipleHorizons;\n"
        "  layers =   2   3  ;\n"
        "  ksat_topmodel = 9; ksat = 1e-5 2e-6 7e-7;\n"
        "  theta_sat = 0.4 0.3; theta_res = 0.02; alpha = 3; Par_n = 2;\n"
        "  thickness = 0.1 0.3; Par_m = 0.4 0.6; Par_tau = 0.7;\n"
        "}\n"
        "13 clay method { MultipleHorizons; layers = 5; ksat = 1e-7;" + hydraulics + " thickness = 0.2; }\n");
    ASSERT_EQ(t.size(), 4u);
    EXPECT_EQ(t[0].code, 3);
    const SoilTypeEntry& loam = t[1];
    EXPECT_EQ(loam.code, 11);
    EXPECT_EQ(loam.name, "loam");
    EXPECT_EQ(loam.horizonCount, 2);
    EXPECT_EQ(loam.layerCount, 5);
    // Index 0 carries the total, 2 + 3 = 5, and the horizons follow from index 1.
    EXPECT_EQ(loam.layersPerHorizon, (std::vector<int>{5, 2, 3}));
    for (int l = 0; l <= 5; ++l) EXPECT_EQ(loam.ksat[l], 4e-6) << l;
    // Index 0 repeats the first horizon's value, layers 1 and 2 take 0.1 and layers 3 to 5 take
    // 0.2.
    EXPECT_EQ(loam.thickness, (std::vector<double>{0.1, 0.1, 0.1, 0.2, 0.2, 0.2}));
    // 2 * 0.1 + 3 * 0.2 = 0.8; the repeated value at index 0 is not part of the sum.
    EXPECT_DOUBLE_EQ(loam.totalDepth, 0.8);
    // Without a key of its own the evaporation depth is the thickness of the first layer.
    EXPECT_EQ(loam.EvapMaxDepth, 0.1);
    // Par_m is derived from Par_n when the block does not give it: 1 - 1 / 1.4, about 0.286.
    EXPECT_DOUBLE_EQ(loam.Par_m[3], 1.0 - 1.0 / 1.4);
    EXPECT_EQ(loam.Par_tau[0], 0.5);
    EXPECT_EQ(loam.k_recession[5], 1.0);
    EXPECT_EQ(loam.DryHeatCapacity[0], -1.0);
    EXPECT_EQ(loam.DryThermalConduct[5], -1.0);
    EXPECT_EQ(loam.KMinFrozenSoil, -1.0);
    EXPECT_EQ(loam.logKMinFrozenSoil, -20.0);
    // The default of 1000 goes through the same division by 3600000 as a value from the file,
    // which turns millimetres per hour into metres per second.
    EXPECT_DOUBLE_EQ(loam.PMacroThresh, 1000.0 / 3600000.0);
    EXPECT_EQ(loam.MacroCapacity, 0.0);
    EXPECT_EQ(loam.MacroDepth, 1.0);
    EXPECT_EQ(loam.maxratio, 1000.0);
    EXPECT_EQ(loam.FCap, 25.0);
    EXPECT_EQ(loam.mSB, 35.0);
    // Both operands are percentages, so the stored difference is (35 - 25) / 100.
    EXPECT_DOUBLE_EQ(loam.mSBMinusFCap, 0.1);
    EXPECT_EQ(loam.ksat_topmodel, 1e-5);
    EXPECT_EQ(loam.suction, 300.0);
    EXPECT_EQ(loam.MaxInterflowDepth, 2.0);
    EXPECT_EQ(loam.GrainSizeDist[2], 0.3334);
    EXPECT_EQ(loam.retentionTableSize, 30);
    EXPECT_EQ(loam.hydraulics.size(), 6u);
    // 1000 steps need 1001 entries, as both ends are stored.
    EXPECT_EQ(loam.hydraulics[5].saturationTable.size(), 1001u);
    EXPECT_EQ(loam.getThetaForSuction(5, 0.0), 0.45);
    EXPECT_EQ(loam.getThetaForSuction(2, 150.0), 0.05);

    const SoilTypeEntry& sand = t[2];
    EXPECT_EQ(sand.horizonCount, 2);  // runs of blanks make no empty horizon
    // ksat, not ksat_topmodel; the third value has no horizon.
    EXPECT_EQ(sand.ksat, (std::vector<double>{1e-5, 1e-5, 1e-5, 2e-6, 2e-6, 2e-6}));
    EXPECT_EQ(sand.ksat_topmodel, 9.0);
    // Layer 2 is the last of horizon 1 and layer 3 the first of horizon 2, so these two lines
    // catch a boundary that is off by one.
    EXPECT_EQ(sand.theta_sat[2], 0.4);
    EXPECT_EQ(sand.theta_sat[3], 0.3);
    // A single value in a block of several horizons holds for all of them, down to the last layer.
    EXPECT_EQ(sand.theta_res[5], 0.02);
    EXPECT_EQ(sand.Par_m, (std::vector<double>{0.4, 0.4, 0.4, 0.6, 0.6, 0.6}));
    EXPECT_EQ(sand.Par_tau[4], 0.7);
    // The tables of each layer follow its own parameters.
    EXPECT_DOUBLE_EQ(sand.hydraulics[4].retentionThetas[22], 0.02 + 0.28 * std::pow(1 + std::pow(3 * 3.45, 2.0), -0.6));

    // This entry has a further word between the name and the brace, yet it is still read as a
    // block.
    EXPECT_EQ(t[3].code, 13);
    EXPECT_EQ(t[3].layerCount, 5);
    EXPECT_EQ(t[3].horizonCount, 1);
    EXPECT_EQ(takeConsole().find("FATAL"), std::string::npos);
}

TEST_F(SoilTableTest, OptionalKeysAndTheirStoredForms) {
    const SoilTable t = read(
        "1\n"
        "5 peat { MultipleHorizons; layers = 1 1; ksat = 1e-5;" + hydraulics +
        " thickness = 0.1 0.3; EvapMaxDepth = 0.4; PMacroThresh = 7200; MacroCapacity = 36;"
        " CapacityRedu = 0.5; MacroDepth = 0.7; DryHeatCapacity = 800 900; DryDensity = 1500;"
        " DryThermalConduct = 0.3; KMinFrozenSoil = 1e-9; maxratio = 12; FCap = 20; mSB = 40;"
        " suction = 250; SU_PAR00 = 1.5; SU_PAR10 = -2; GrainSizeDist = 0.5 0.3 0.2 0 0 0 0; }\n");
    const SoilTypeEntry& e = t[1];
    // A given depth wins over the first thickness of 0.1.
    EXPECT_EQ(e.EvapMaxDepth, 0.4);
    // 7200 / 3600000 = 0.002, and 36 / 3600000 = 0.00001 for the capacity on the next line.
    EXPECT_DOUBLE_EQ(e.PMacroThresh, 0.002);
    EXPECT_DOUBLE_EQ(e.MacroCapacity, 1e-5);
    EXPECT_EQ(e.CapacityRedu, 0.5);
    EXPECT_EQ(e.MacroDepth, 0.7);
    EXPECT_EQ(e.DryHeatCapacity, (std::vector<double>{800, 800, 900}));
    EXPECT_EQ(e.DryDensity[2], 1500);
    EXPECT_EQ(e.DryThermalConduct[0], 0.3);
    EXPECT_DOUBLE_EQ(e.logKMinFrozenSoil, std::log(1e-9));
    EXPECT_EQ(e.maxratio, 12);
    // (40 - 20) / 100 = 0.2, from the given values and not from the defaults.
    EXPECT_DOUBLE_EQ(e.mSBMinusFCap, 0.2);
    EXPECT_EQ(e.suction, 250);
    EXPECT_EQ(e.SU_PAR[0], 1.5);
    // The two digits of the key are the index into the array; entries whose key is absent stay 0.
    EXPECT_EQ(e.SU_PAR[5], 0.0);
    EXPECT_EQ(e.SU_PAR[10], -2);
    EXPECT_EQ(e.GrainSizeDist[0], 0.5);
    EXPECT_EQ(e.GrainSizeDist[2], 0.2);

    const SoilTable zero = read("1\n5 peat { MultipleHorizons; layers = 1; ksat = 1e-5;" + hydraulics +
                                " thickness = 0.1; KMinFrozenSoil = 0; }\n");
    // The logarithm of 0 is minus infinity, so a fixed finite value is stored for it. It differs
    // from the -20 that goes with the default of -1.
    EXPECT_EQ(zero[1].logKMinFrozenSoil, -27.631);
    EXPECT_EQ(zero[1].KMinFrozenSoil, 0.0);
}

TEST_F(SoilTableTest, ThicknessScaling) {
    // The block is left open here; each round appends its scaling key, the recession and the
    // closing brace.
    const std::string start = "1\n5 peat { MultipleHorizons; layers = 2; ksat = 1e-5;" + hydraulics + " thickness = 0.25;";
    // Each entry holds the key as written, the factor it should give and whether a message is due.
    // A missing key and an explicit 1.0 must behave alike and stay silent.
    for (const auto& [scaling, factor, logged] :
         {std::tuple{"", 1.0, false}, std::tuple{" ThicknessScaling = 1.0;", 1.0, false},
          std::tuple{" ThicknessScaling = 2;", 2.0, true}}) {
        SCOPED_TRACE(scaling);
        const SoilTable t = read(start + scaling + " k_recession = 0.5; }\n");
        const SoilTypeEntry& e = t[1];
        EXPECT_EQ(e.ThicknessScaling, factor);
        // With factor 2 the layers grow from 0.25 to 0.5 and the soil from 0.5 to 1.0.
        EXPECT_EQ(e.thickness[2], 0.25 * factor);
        EXPECT_EQ(e.totalDepth, 0.5 * factor);
        EXPECT_EQ(e.EvapMaxDepth, 0.25);  // taken before scaling
        // The recession uses the scaled depths: midpoints 0.125 f and 0.375 f.
        EXPECT_DOUBLE_EQ(e.ksat[1], 1e-5 * std::pow(0.5, 0.125 * factor));
        // With factor 2 the midpoint of layer 2 lies at 0.75, so the exponent doubles along with
        // the thickness.
        EXPECT_DOUBLE_EQ(e.ksat[2], 1e-5 * std::pow(0.5, 0.375 * factor));
        const std::string console = takeConsole();
        // Comparing the search result with the flag checks both directions: the message appears
        // for factor 2 and is absent otherwise.
        EXPECT_EQ(console.find("Soil layers for soil type 5 will be scaled by a factor of 2") != std::string::npos,
                  logged);
    }
}

TEST_F(SoilTableTest, KsatRecessionStopsBelowMaxInterflowDepth) {
    // Layers 1 to 4 fill the first horizon down to 2 m, exactly the interflow limit, so the second
    // horizon lies wholly below it.
    const SoilTable t = read("1\n9 deep { MultipleHorizons; layers = 4 6; ksat = 1e-5 3e-6;" + hydraulics +
                             " thickness = 0.5; k_recession = 0.5 0.25; MaxInterflowDepth = 2; }\n");
    const SoilTypeEntry& e = t[1];
    // Horizon 1: layers 1-4, midpoints 0.25 .. 1.75 m below its top.
    for (int l = 1; l <= 4; ++l) EXPECT_DOUBLE_EQ(e.ksat[l], 1e-5 * std::pow(0.5, 0.5 * l - 0.25)) << l;
    // Layer 5's midpoint lies at 2.25 m: it and all below keep what was read.
    for (int l = 5; l <= 10; ++l) EXPECT_EQ(e.ksat[l], 3e-6) << l;
    // The repeated value at index 0 is not reduced; it keeps the conductivity as read.
    EXPECT_EQ(e.ksat[0], 1e-5);

    // Within a second horizon the depth counts from that horizon's top.
    const SoilTable two = read("1\n9 deep { MultipleHorizons; layers = 1 2; ksat = 1e-5 3e-6;" + hydraulics +
                               " thickness = 0.2 0.4; k_recession = 0.5 0.25; }\n");
    EXPECT_DOUBLE_EQ(two[1].ksat[1], 1e-5 * std::pow(0.5, 0.1));
    // Layer 2 is 0.4 thick and its midpoint lies 0.2 below the top of its own horizon. Counted
    // from the surface it would be 0.4 and the result smaller.
    EXPECT_DOUBLE_EQ(two[1].ksat[2], 3e-6 * std::pow(0.25, 0.2));
    EXPECT_DOUBLE_EQ(two[1].ksat[3], 3e-6 * std::pow(0.25, 0.6));
}

TEST_F(SoilTableTest, OneLineEntries) {
    // code name FCap mSB ksat_topmodel suction method theta_sat theta_res alpha n layers d maxratio kReduction
    const SoilTable t = read("2\n"
                             "3 silt 20 30 2e-5 100 1 0.42 0.04 1.5 1.6 25 0.1 500 0.3\n"
                             "4 silt2 20 30 2e-5 100 1 0.42 0.04 1.5 1.6 25 0.25 500 0.3\n");
    const SoilTypeEntry& e = t[1];
    EXPECT_EQ(e.code, 3);
    EXPECT_EQ(e.method, 1);
    EXPECT_EQ(e.layerCount, 25);
    EXPECT_DOUBLE_EQ(e.mSBMinusFCap, 0.1);
    // Index 0 keeps the thickness as written. Layer 1 is a fixed 0.05, layer 2 takes the rest, 0.1
    // - 0.05, and from layer 3 on the full value applies, so layers 1 and 2 together are as thick
    // as one other layer.
    EXPECT_EQ(e.thickness[0], 0.1);
    EXPECT_EQ(e.thickness[1], 0.05);
    EXPECT_DOUBLE_EQ(e.thickness[2], 0.05);
    EXPECT_EQ(e.thickness[3], 0.1);
    EXPECT_EQ(e.Par_tau[25], 0.5);
    EXPECT_DOUBLE_EQ(e.Par_m[7], 1.0 - 1.0 / 1.6);
    EXPECT_EQ(e.EvapMaxDepth, 0.1);
    // The one-line form has its own defaults: 1.0 here and a macropore depth of 0, where a block
    // without these keys gets 1000 / 3600000 and 1.
    EXPECT_EQ(e.PMacroThresh, 1.0);
    EXPECT_EQ(e.MacroDepth, 0.0);
    EXPECT_EQ(e.maxratio, 500);
    EXPECT_EQ(e.kReduction, 0.3);
    const double K = 2e-5, r = 0.3;
    // The exponent is the depth of the layer's midpoint, 0.025 for the top layer of 0.05.
    EXPECT_DOUBLE_EQ(e.ksat[1], std::pow(r, 0.025) * K);
    EXPECT_DOUBLE_EQ(e.ksat[2], std::pow(r, 0.05) * K);  // (0.05 - 0.05) * 0.5 + 0.05
    // From layer 3 on the midpoint is (l - 1.5) times the thickness: 1.5 * 0.1 = 0.15 here and
    // 19.5 * 0.1 = 1.95 for layer 21.
    EXPECT_DOUBLE_EQ(e.ksat[3], std::pow(r, 0.15) * K);
    EXPECT_DOUBLE_EQ(e.ksat[21], std::pow(r, 1.95) * K);  // z = 19.5 * 0.1
    EXPECT_EQ(e.ksat[22], e.ksat[21]);                     // z = 2.05: kept from above
    EXPECT_EQ(e.ksat[25], e.ksat[21]);
    const SoilTypeEntry& f = t[2];
    // The second layer is again the remainder beside the fixed top layer: 0.25 - 0.05.
    EXPECT_DOUBLE_EQ(f.thickness[2], 0.2);
    EXPECT_DOUBLE_EQ(f.ksat[2], std::pow(r, 0.125) * K);  // (0.2 - 0.05) * 0.5 + 0.05
    EXPECT_DOUBLE_EQ(f.ksat[9], std::pow(r, 1.875) * K);  // z = 7.5 * 0.25
    // The midpoint of layer 10 would be 8.5 * 0.25 = 2.125, below 2 m, so it repeats the value of
    // layer 9.
    EXPECT_EQ(f.ksat[10], f.ksat[9]);
}

// One section that must be refused: the int it has to throw and the pieces of text the console
// must show, in no particular order.
struct Refusal {
    const char* what;
    std::string section;
    int code;
    std::vector<std::string> texts;
};

TEST_F(SoilTableTest, RefusalsWithTheirCodesAndTexts) {
    // All that follows the code and the name in a one-line entry, here with 10 layers. The
    // accepted block below has 2, and the case of differing layer counts relies on that mismatch.
    const std::string line = " 20 30 2e-5 100 1 0.42 0.04 1.5 1.6 10 0.1 500 0.3\n";
    const std::string okBlock = "{ MultipleHorizons; layers = 2; ksat = 1e-5;" + hydraulics + " thickness = 0.2; }\n";
    // Left without a closing brace, so that each grain size case can add its own fractions and
    // finish the block.
    const std::string grain = "7 g { MultipleHorizons; layers = 2; ksat = 1e-5;" + hydraulics + " thickness = 0.2;";
    // An unreadable count gives 17, faults around blocks and missing soil types give 29, and
    // faults in one-line entries give 30. Round brackets in a range exclude the limit and square
    // ones include it, so theta_sat = 0.3 fails against (0.3, 1]. Limits apply to the final
    // values: 0.2 scaled by 0.001 is refused as 0.0002, and Par_n = 1 fails through the derived
    // Par_m = 1 - 1 / 1 = 0. In the one-line form 0.09 leaves 0.09 - 0.05 = 0.04 for layer 2,
    // thinner than the top layer.
    const std::vector<Refusal> cases = {
        {"count unreadable", "x\n", 17, {"FATAL: error in control file, number of soil types in [soil_table]"}},
        {"block without MultipleHorizons", "1\n7 g method { layers = 2; }\n", 29,
         {"FATAL: soil table definition method unknown 7 g method { layers = 2; }"}},
        {"required key missing", "1\n7 g { MultipleHorizons; layers = 2; ksat = 1e-5; thickness = 0.2; }\n", 29,
         {"[soil_table] soil 7: the key \"theta_sat\" is missing"}},
        {"code unreadable keeps the position", "1\nx g { MultipleHorizons; }\n", 29,
         {"[soil_table] soil 1: the value of \"code\" cannot be read (\"x g\")"}},
        {"layers without numbers", "1\n7 g { MultipleHorizons; layers = ; ksat = 1; }\n", 29,
         {"[soil_table] soil 7: the value of \"layers\" cannot be read (\"\")"}},
        {"layers of zero", "1\n7 g { MultipleHorizons; layers = 2 0; ksat = 1; }\n", 29,
         {"[soil_table] soil 7: the value of \"layers\" cannot be read (\"2 0\")"}},
        {"sand fraction 0", "1\n" + grain + " GrainSizeDist = 0 0.5 0.5 0 0 0 0; }\n", 29,
         {"FATAL: Grainsize distribution: fraction of sand must be > 0 \nsoil type: 7\n{",
          "FATAL: Soil table code 7: some values could not be read"}},
        {"negative fraction", "1\n" + grain + " GrainSizeDist = 0.6 0.5 -0.1 0 0 0 0; }\n", 29,
         {"FATAL: Grainsize distribution: all grain size fractions must be >= 0 (sand must be >0)\nsoil type: 7\n{"}},
        {"fractions not summing to 1", "1\n" + grain + " GrainSizeDist = 0.5 0.3 0.2 0.1 0 0 0; }\n", 29,
         {"FATAL: Grainsize distribution: sum of all fractions (sand, silt, clay, stones1..4) must be 1.0\n soil "
          "type: 7\n{"}},
        {"theta_sat not above theta_res",
         "1\n7 g { MultipleHorizons; layers = 2; ksat = 1; theta_sat = 0.3; theta_res = 0.3; alpha = 1; Par_n = 2;"
         " thickness = 0.2; }\n",
         29, {"[soil_table] soil 7, layer 1: theta_sat = 0.3 is out of range; allowed: (0.3, 1]"}},
        {"Par_n of 0",
         "1\n7 g { MultipleHorizons; layers = 1 1; ksat = 1; theta_sat = 0.4; theta_res = 0.1; alpha = 1;"
         " Par_n = 2 0; thickness = 0.2; }\n",
         29, {"[soil_table] soil 7, layer 2: Par_n = 0 is out of range; allowed: (0, inf)"}},
        {"Par_n of 1 with Par_m derived",
         "1\n7 g { MultipleHorizons; layers = 1; ksat = 1; theta_sat = 0.4; theta_res = 0.1; alpha = 1;"
         " Par_n = 1; thickness = 0.2; }\n",
         29, {"[soil_table] soil 7, layer 1: Par_m = 0 is out of range; allowed: (0, inf)"}},
        {"alpha of 0",
         "1\n7 g { MultipleHorizons; layers = 1; ksat = 1; theta_sat = 0.4; theta_res = 0.1; alpha = 0;"
         " Par_n = 2; thickness = 0.2; }\n",
         29, {"[soil_table] soil 7, layer 1: alpha = 0 is out of range; allowed: (0, inf)"}},
        {"block without closing brace", "2\n7 g " + okBlock + "8 h { MultipleHorizons; layers = 2;\n", 29,
         {"[soil_table] soil 8: the block has no closing \"}\" (the section ends first)"}},
        {"soil type missing", "2\n7 g " + okBlock, 29, {"FATAL: [soil_table] ends before soil type 2 of 2"}},
        {"horizon of thickness 0",
         "1\n7 g { MultipleHorizons; layers = 1 2; ksat = 1e-5;" + hydraulics + " thickness = 0 0.2; }\n", 29,
         {"[soil_table] soil 7, layer 1: thickness = 0 is out of range; allowed: [0.001, inf)"}},
        {"layer of 1e-300 m",
         "1\n7 g { MultipleHorizons; layers = 2; ksat = 1e-5;" + hydraulics + " thickness = 1e-300; }\n", 29,
         {"[soil_table] soil 7, layer 1: thickness = 1e-300 is out of range; allowed: [0.001, inf)"}},
        {"layer just under a millimetre",
         "1\n7 g { MultipleHorizons; layers = 1 1; ksat = 1e-5;" + hydraulics + " thickness = 0.2 0.0009; }\n", 29,
         {"[soil_table] soil 7, layer 2: thickness = 0.0009 is out of range; allowed: [0.001, inf)"}},
        {"scaling to layers under a millimetre",
         "1\n7 g { MultipleHorizons; layers = 2; ksat = 1e-5;" + hydraulics +
             " thickness = 0.2; ThicknessScaling = 0.001; }\n",
         29, {"[soil_table] soil 7, layer 1: thickness = 0.0002 is out of range; allowed: [0.001, inf)"}},
        {"thickness beyond the numbers",
         "1\n7 g { MultipleHorizons; layers = 2; ksat = 1e-5;" + hydraulics + " thickness = 1e400; }\n", 29,
         {"[soil_table] soil 7, layer 1: thickness = inf is not a finite number; allowed: [0.001, inf)"}},
        {"thickness in hex", "1\n7 g { MultipleHorizons; layers = 2; ksat = 1e-5;" + hydraulics + " thickness = 0x1; }\n",
         29, {"[soil_table] soil 7: the value of \"thickness\" cannot be read (\"0x1\")"}},
        {"thickness with a decimal comma",
         "1\n7 g { MultipleHorizons; layers = 2; ksat = 1e-5;" + hydraulics + " thickness = 0,2; }\n", 29,
         {"[soil_table] soil 7: the value of \"thickness\" cannot be read (\"0,2\")"}},
        {"one-line thickness in hex", "1\n3 silt 20 30 2e-5 100 1 0.42 0.04 1.5 1.6 10 0x1 500 0.3\n", 30,
         {"FATAL: error reading layer thickness for soiltype 3"}},
        {"conductivity of nan",
         "1\n7 g { MultipleHorizons; layers = 2; ksat = nan;" + hydraulics + " thickness = 0.2; }\n", 29, {"[soil_table] soil 7, layer 1: ksat = nan is not a finite number; allowed: (0, inf)"}},
        {"water contents above 1",
         "1\n7 g { MultipleHorizons; layers = 2; ksat = 1; theta_sat = 1.2; theta_res = 0.1; alpha = 1; Par_n = 2;"
         " thickness = 0.2; }\n",
         29, {"[soil_table] soil 7, layer 1: theta_sat = 1.2 is out of range; allowed: (0.1, 1]"}},
        {"a block without its brace, the next soil after it",
         "2\n7 g { MultipleHorizons; layers = 2; ksat = 1e-5;" + hydraulics + " thickness = 0.2;\n8 h " + okBlock, 29,
         {"[soil_table] soil 7: the block has no closing \"}\" before the next block (line "}},
        {"one-line conductivity of 0", "1\n3 silt 20 30 0 100 1 0.42 0.04 1.5 1.6 10 0.1 500 0.3\n", 30,
         {"[soil_table] soil 3: ksat_topmodel = 0 is out of range; allowed: (0, inf)"}},
        {"layer counts differ", "2\n7 g " + okBlock + "8 h" + line, 30,
         {"FATAL: the numbers of soil layers has to be equal for all soil types\n(here: soil type 8: 10 layers, "
          "but soil type 7: 2 layers)\n\n"}},
        {"one-line method 2", "1\n3 silt 20 30 2e-5 100 2 0.42 0.04 1.5 1.6 10 0.1 500 0.3\n", 30,
         {"FATAL: error reading soil parameters for soil type 3: only old method 1 (van-Genuchten Parameter) is "
          "supported in Brimo newer than 6.4.\nUse the new soil type table format instead.",
          "FATAL: soil table code 3: some values could not be read\n3 silt 20 30"}},
        {"one-line layers too thin", "1\n3 silt 20 30 2e-5 100 1 0.42 0.04 1.5 1.6 10 0.09 500 0.3\n", 30,
         {"FATAL: \nerror soil type 3:\nthickness of single layers (here 0.09 m)\nhas to be at minimum twice as "
          "thick as the\nthickness of the top layer (here 0.05 m)"}},
        {"one-line thickness unreadable", "1\n3 silt 20 30 2e-5 100 1 0.42 0.04 1.5 1.6 10 x\n", 30,
         {"FATAL: error reading layer thickness for soiltype 3", "FATAL: soil table code 3: some values"}},
        {"one-line maxratio missing", "1\n3 silt 20 30 2e-5 100 1 0.42 0.04 1.5 1.6 10 0.1\n", 30,
         {"FATAL: error reading maxratio for soil type 3"}},
        {"one-line k reduction missing", "1\n3 silt 20 30 2e-5 100 1 0.42 0.04 1.5 1.6 10 0.1 500\n", 30,
         {"FATAL: error reading k reduction for soil type 3"}},
        {"one-line value not a number", "1\n3 silt 20 30 2e-5 100 1 0.42 abc 1.5 1.6 10 0.1 500 0.3\n", 30,
         {"[soil_table] soil 3: the value of \"theta_res\" cannot be read (\"abc\")"}},
        {"one-line theta_res above theta_sat", "1\n3 silt 20 30 2e-5 100 1 0.2 0.3 1.5 1.6 10 0.1 500 0.3\n", 30,
         {"[soil_table] soil 3, layer 1: theta_sat = 0.2 is out of range; allowed: (0.3, 1]"}},
        {"one-line alpha negative", "1\n3 silt 20 30 2e-5 100 1 0.4 0.1 -1 1.6 10 0.1 500 0.3\n", 30,
         {"[soil_table] soil 3, layer 1: alpha = -1 is out of range; allowed: (0, inf)"}},
        {"one-line no layers", "1\n3 silt 20 30 2e-5 100 1 0.4 0.1 1 1.6 0 0.1 500 0.3\n", 30,
         {"FATAL: soil type 3: the number of layers must be at least 1 (here 0)"}},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.what);
        // Empties the console, so that the texts found afterwards were written by this case.
        takeConsole();
        EXPECT_EQ(failure(c.section), c.code);
        const std::string console = takeConsole();
        // The console shows entries without their level prefix; the
        // diagnostics file keeps the level.
        for (const std::string& text : c.texts) {
            // Cuts the seven characters of the level prefix, and only where the text starts with
            // them; messages without a prefix are searched for as they stand.
            const std::string shown = text.rfind("FATAL: ", 0) == 0 ? text.substr(7) : text;
            EXPECT_NE(console.find(shown), std::string::npos) << console;
        }
        EXPECT_NE(configtest::readFile(dir / "diag.xml").find("level=\"0\""), std::string::npos);
    }
}

TEST_F(SoilTableTest, OneLineEntryOfMinimalThicknessIsAccepted) {
    // 0.1 - 0.05 leaves exactly 0.05 for the second layer, as thick as the top one, so the limit
    // itself is accepted.
    EXPECT_EQ(failure("1\n3 silt 20 30 2e-5 100 1 0.42 0.04 1.5 1.6 3 0.1 500 0.3\n"), 0);
    // The first fraction must be above 0, but the others may be 0 as long as all seven add up to
    // 1.
    EXPECT_EQ(failure("1\n7 g { MultipleHorizons; layers = 1; ksat = 1;" + hydraulics +
                      " thickness = 0.2; GrainSizeDist = 0.5 0.3 0.2 0 0 0 0; }\n"),
              0);
    // Layers of a millimetre, given or scaled to it.
    EXPECT_EQ(failure("1\n7 g { MultipleHorizons; layers = 2; ksat = 1;" + hydraulics + " thickness = 0.001; }\n"), 0);
    // 1 * 0.001 reaches the limit after scaling, the accepted counterpart to the refused scaling
    // in the table of cases.
    EXPECT_EQ(failure("1\n7 g { MultipleHorizons; layers = 2; ksat = 1;" + hydraulics +
                      " thickness = 1; ThicknessScaling = 0.001; }\n"),
              0);
}

}  // namespace

// ---- through the configuration's steps ---------------------------------------------

namespace {

namespace fs = std::filesystem;

// Runs the configuration's own initialisation steps on a complete control file. The file is
// assembled in the scratch directory, so each case can swap the two sections it cares about.
class SoilAndIrrigationSteps : public configtest::ScratchTest {
protected:
    // The minimal control file of the fixtures with the soil and irrigation
    // sections replaced.
    std::string controlFile(const std::string& soil, const std::string& irrigation) {
        const fs::path fixtures = fs::path(RUDAZARE_SOURCE_DIR) / "tests" / "config" / "fixtures";
        // Existing files are overwritten, so the function can be called again in the same
        // directory.
        fs::copy(fixtures, dir, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        std::string text = configtest::readFile(dir / "minimal.ini");
        // A marker that is absent from the text is reported as a failure, and the text is then
        // left alone.
        const auto replace = [&](const std::string& from, const std::string& to) {
            const auto at = text.find(from);
            EXPECT_NE(at, std::string::npos) << from;
            if (at != std::string::npos) text.replace(at, from.size(), to);
        };
        replace("$set $inpath = ./", "$set $inpath = " + dir.string() + "/");
        // Cuts from one header to the next, so the fixture must hold the soil, irrigation and
        // radiation sections in this order. The replacement brings its own header, which lets a
        // case misspell it.
        const auto soilStart = text.find("[soil_table]");
        const auto soilEnd = text.find("[irrigation]");
        text.replace(soilStart, soilEnd - soilStart, soil + "\n");
        // Searched anew, because the new soil section has shifted all positions behind it. The
        // closing bracket in the marker keeps it from matching the irrigation table's header.
        const auto irrigationStart = text.find("[irrigation]");
        const auto irrigationEnd = text.find("[radiation_correction]");
        text.replace(irrigationStart, irrigationEnd - irrigationStart, irrigation + "\n");
        configtest::writeFile(dir / "run.ini", text);
        return path("run.ini");
    }
    std::unique_ptr<defaultini> make(const std::string& file) {
        // Starts at -1 so that the check for 0 passes only if the constructor has set the value.
        int error = -1;
        // The object receives pointers to the fixture's descriptors and registry. Both are members
        // of the fixture and so outlive the object created in a test body.
        auto ini = std::make_unique<defaultini>(error, log.get(), file, &descriptors, 200, 2, &registry);
        EXPECT_EQ(error, 0);
        return ini;
    }
    // One element more than the 200 passed to the constructor, so that index 200 is valid too.
    std::vector<StatisticsDescriptor> descriptors = std::vector<StatisticsDescriptor>(201);
    GridRegistry registry;
};

// Mixes the two forms of entry. Both have 3 layers, 1 + 2 in the block and 3 in the line, because
// differing layer counts are refused.
const std::string soilSection =
    "[soil_table]\n2\n"
    "5 loam { MultipleHorizons; layers = 1 2; ksat = 1e-5 1e-6; theta_sat = 0.45 0.4; theta_res = 0.05;"
    " alpha = 1.5; Par_n = 1.4; thickness = 0.2 0.4; }\n"
    "6 old 20 30 2e-5 100 1 0.42 0.04 1.5 1.6 3 0.2 500 0.3\n";

TEST_F(SoilAndIrrigationSteps, TablesAreReadThroughTheSteps) {
    const std::string file = controlFile(
        soilSection, "[irrigation]\n1\n60\n\n[irrigation_table]\n2\n10 maize 2 1\n30 80 starting from 2 27 with 5 mm "
                     "3 times every 1 days\n20 grass 4 2\n0.6\n");
    auto ini = make(file);
    bool done = false;
    try {
        // Six calls, for steps 0 to 5, and the steps have to run in sequence. Errors arrive as a
        // thrown int, which the handler below reports together with the step reached.
        for (int k = 0; k <= 5; ++k) ini->runInitStep(done);  // through the irrigation step
    } catch (int code) {
        FAIL() << "step " << ini->getInitStep() << " threw " << code << "\n" << takeConsole();
    }

    const SoilTable& soil = ini->getSoilTable();
    ASSERT_EQ(soil.size(), 3u);
    // Entry 0 again carries the number of soil types, so the table has one element more than there
    // are soils.
    EXPECT_EQ(soil[0].code, 2);
    EXPECT_EQ(soil[1].code, 5);
    EXPECT_EQ(soil[1].layerCount, 3);
    EXPECT_EQ(soil[2].code, 6);
    EXPECT_EQ(soil[2].thickness[3], 0.2);

    ASSERT_NE(ini->getIrrigationTable(), nullptr);
    const IrrigationTable& irrigation = *ini->getIrrigationTable();
    ASSERT_EQ(irrigation.size(), 3u);
    // 2001 has a February of 28 days.
    EXPECT_EQ(irrigation[1].month, (std::vector<int>{0, 2, 2, 3}));
    // The entry starts on 27 February and repeats three times, one day apart: the 27th, the 28th
    // and then 1 March. Index 0 is a placeholder.
    EXPECT_EQ(irrigation[1].day, (std::vector<int>{0, 27, 28, 1}));
    EXPECT_EQ(irrigation[2].minETRtoETP, 0.6);

    ini->releaseModule();
}

TEST_F(SoilAndIrrigationSteps, IrrigationSwitchedOffAndRefusedTables) {
    {
        // Switched off, the section needs no irrigation table, and the pointer to it stays null
        // while the soil table is read as usual.
        auto ini = make(controlFile(soilSection, "[irrigation]\n0\n60\n"));
        bool done = false;
        try {
            for (int k = 0; k <= 5; ++k) ini->runInitStep(done);
        } catch (int code) {
            FAIL() << "step " << ini->getInitStep() << " threw " << code << "\n" << takeConsole();
        }
        EXPECT_EQ(ini->getIrrigationTable(), nullptr);
        EXPECT_EQ(ini->getSoilTable().size(), 3u);
        ini->releaseModule();
    }
    // In turn: a soil line with method 2, a misspelt soil header, an irrigation line that breaks
    // off after its start date, and irrigation switched on with no table. Both absent sections
    // give 17.
    const std::vector<std::tuple<std::string, std::string, int>> cases = {
        {"[soil_table]\n1\n5 x 20 30 2e-5 100 2 0.42 0.04 1.5 1.6 3 0.2 500 0.3\n", "[irrigation]\n0\n", 30},
        {"[soil_tables]\n", "[irrigation]\n0\n", 17},
        {soilSection, "[irrigation]\n1\n60\n[irrigation_table]\n1\n10 maize 2 1\n1 2 starting from 1 1\n", 29},
        {soilSection, "[irrigation]\n1\n60\n", 17},
    };
    for (const auto& [soil, irrigation, code] : cases) {
        SCOPED_TRACE(soil + irrigation);
        auto ini = make(controlFile(soil, irrigation));
        int thrown = 0;
        bool done = false;
        try {
            for (int k = 0; k <= 5; ++k) ini->runInitStep(done);
        } catch (int c) {
            thrown = c;
        }
        EXPECT_EQ(thrown, code);
        // The refusal has to come no later than the irrigation step, the last one this loop runs.
        EXPECT_LE(ini->getInitStep(), 5);
        // The next round starts from an empty scratch directory, which controlFile then fills with
        // the fixtures again.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
}

}  // namespace

namespace {

TEST(SnowLayerBlocks, AreReadWithoutTheCheckOfTheSoilTable) {
    std::ostringstream console;
    Logger log("/dev/null", 4, console);
    SoilTypeEntry snow;
    // Breaks the soil limits in several ways at once: theta_sat equals theta_res, alpha is 0, and
    // Par_n = 1 makes the derived Par_m 0.
    const std::string block = "1 snow { MultipleHorizons; layers = 2; ksat = 1; theta_sat = 0.3; theta_res = 0.3;"
                              " alpha = 0; Par_n = 1; thickness = 0.1; }";
    // Leaving out the last argument skips the range check, so the block is read although its
    // values would be refused for a soil.
    EXPECT_NO_THROW(snow.readFromBlock(log, block));
    EXPECT_EQ(snow.layerCount, 2);
    SoilTypeEntry soil;
    // The same text with the check switched on must throw, which shows that the flag alone makes
    // the difference.
    EXPECT_THROW(soil.readFromBlock(log, block, true), int);
}

}  // namespace
