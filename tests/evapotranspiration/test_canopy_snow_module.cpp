// Snow in the canopy inside the interception module: the rows of its
// section, the grids and tables it publishes, hand cases cell by cell, the
// mass balance of canopy and liquid storage over a winter month, the canopy
// energy balance on the grid, glacierised cells, and 1 against N threads.

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "config/land_use_table.h"
#include "config/tracer_table.h"
#include "evapotranspiration/interzeptionsmodellklasse.h"
#include "framework/parallel_loops.h"
#include "meteo/radiation_test_support.h"

namespace {

namespace fs = std::filesystem;
using meteotest::SmallModel;
using Field = std::function<double(int, int)>;

const char* const canopyGridNames[] = {"Snow_canopy_load",
                                       "Snow_canopy_albedo",
                                       "Snow_canopy_age",
                                       "Snow_canopy_sublim",
                                       "Snow_canopy_unload_solid",
                                       "Snow_canopy_unload_liquid",
                                       "Snow_canopy_temperature",
                                       "Snow_canopy_rh",
                                       "Snow_canopy_rad",
                                       "Snow_canopy_wind",
                                       "Snow_canopy_IR_radiation",
                                       "Canopy_Energy_balance",
                                       "CEB_Canopy_Temperature",
                                       "CEB_Canopy_Temperature_Old",
                                       "CEB_DUMMY"};

struct Section {
    int method = 21;
    int step = 60;
    int readGrid = 0;
    double minLAI = 1.0;
    double minZ0 = 0.05;
    double laiScale = 1.0;
    int statCode = 0;
    std::string text() const {
        std::ostringstream s;
        s << "[interception_model]\n1\n"
          << step << "\n"
          << method << "   method\ntf.asc\n0\ntc.stat 0\nie.asc\n0\n"
          << "ie.stat 0\nis.asc\n0\nis.stat 0\n0.2   thickness\n"
          << readGrid << "   readgrid\n";
        const char* grids[] = {"sct",   "scrh",  "scrad", "scwind",  "scload",
                               "scage", "scalb", "scsub", "scsolid", "scliquid"};
        for (const char* g : grids) s << g << ".asc\n0\n" << g << ".stat " << statCode << "\n";
        s << minLAI << "   minimum LAI\n" << minZ0 << "   minimum z0\n" << laiScale << "   scale\n";
        if (method > 30)
            for (const char* g : {"ceb", "cebt", "cebold", "cebdummy"})
                s << g << ".asc\n0\n" << g << ".stat " << statCode << "\n";
        return s.str();
    }
};

std::vector<LandUseEntry> landUses() {
    std::vector<LandUseEntry> table(2);
    testsupport::CapturedLog log;
    table[1].readFromBlock(*log.get(),
                           "1 forest method = VariableDayCount { JulDays = 1 366; Albedo = 0.2 0.2; rsc = 80 80; "
                           "rs_interception = 50 50; rs_evaporation = 200 200; LAI = 1 1; Z0 = 1 1; VCF = 1 1; "
                           "RootDepth = 0.2 0.2; AltDep = 0 0; RootDist = 1.0; HReduDry = 3.45; TReduWet = 0.9; "
                           "LimitReduWet = 0.5; }",
                           "VariableDayCount");
    return table;
}

// One vegetation layer of forest with the open-air meteorology; the snow
// model's grids only when asked for.
struct Fixture {
    std::vector<LandUseEntry> table = landUses();
    SmallModel m;
    Fixture(int rows, int cols, const Field& lai, bool snowGrids = true,
            const std::function<bool(int, int)>& domain = {})
        : m(rows, cols, 100.0, domain) {
        m.settings.landUseTable = table.data();
        const Field zero = [](int, int) { return 0.0; };
        m.add("precipitation", zero);
        for (const char* n :
             {"pot_transpiration0", "pot_transpiration1", "potential_InterceptionEvap0", "potential_InterceptionEvap1"})
            m.add(n, zero);
        m.add("landuse1", [](int, int) { return 1.0; });
        m.add("leaf_area_index1", lai);
        m.add("vegetation_coverage_degree1", [](int, int) { return 0.8; });
        m.add("RoughnessLength1", [](int, int) { return 1.0; });
        m.add("temperature", [](int, int) { return -5.0; });
        m.add("AspectCorrectedGlobalRadiation", [](int, int) { return 100.0; });
        m.add("wind_speed", [](int, int) { return 2.0; });
        m.add("air_humidity", [](int, int) { return 0.8; });
        m.add("cloudiness", [](int, int) { return 0.5; });
        if (!snowGrids) return;
        m.add("albedo", [](int, int) { return 0.8; });
        m.add("snow_storage_total", [](int, int) { return 50.0; });
        m.add("surftemp", [](int, int) { return 268.0; });
    }
    double** g(const std::string& name) const { return m.grid(name); }
    void fill(const std::string& name, double value) const {
        for (int r = 1; r <= m.nrows; ++r)
            for (int c = 1; c <= m.ncols; ++c) g(name)[r][c] = value;
    }
};

int construct(SmallModel& m, const std::string& text) {
    m.control(text);
    try {
        interzeptionsmodellklasse module(m.settings);
        module.releaseModule();
    } catch (int code) {
        return code;
    }
    return 0;
}

double lastMean(const fs::path& file) {
    std::istringstream t(testsupport::readFile(file));
    std::string line, last;
    while (std::getline(t, line)) last = line;
    return std::stod(last.substr(last.rfind('\t') + 1));
}

TEST(CanopySnowConfig, RefusedSections) {
    const Field four = [](int, int) { return 4.0; };
    struct Case {
        const char* what;
        int method;
        std::vector<const char*> present;  // of the snow model's grids
        std::string missing;               // a meteorological grid renamed away
        int code;
        const char* message;
    };
    const Case cases[] = {
        {"no snow model", 31, {}, "", 1160, "Albedo not available in advanced snow interception model"},
        {"albedo only",
         32,
         {"albedo"},
         "",
         1160,
         "total snow storage not available in advanced snow interception model with canopy energy balance "
         "(use any snow model to have this grid been created for you)"},
        {"no surface temperature",
         31,
         {"albedo", "snow_storage_total"},
         "",
         1160,
         "snow surface temperatur not available in advanced snow interception model with canopy energy "
         "balance (in snow model, an energy balance approach should be used)"},
        {"no energy balance, no snow model",
         22,
         {"albedo"},
         "",
         1160,
         "no snow model for the snow held in the canopy: interception method 22 in [interception_model] of "},
        {"no energy balance, a snow model", 21, {"snow_storage_total"}, "", 0, ""},
        {"no cloudiness", 21, {}, "cloudiness", 33, "cloudiness"},
        {"no wind", 31, {"albedo", "snow_storage_total", "surftemp"}, "wind_speed", 33, "wind_speed"},
    };
    for (const Case& k : cases) {
        Fixture f(2, 2, four, false);
        const Field zero = [](int, int) { return 0.0; };
        for (const char* n : k.present) f.m.add(n, zero);
        if (!k.missing.empty()) f.m.registry[f.m.registry.find(k.missing, false)].gridName = "renamed";
        Section s;
        s.method = k.method;
        EXPECT_EQ(construct(f.m, s.text()), k.code) << k.what;
        EXPECT_NE(f.m.log.text().find(k.message), std::string::npos) << k.what << "\n" << f.m.log.text();
    }
    // The canopy grids need a first free entry below 986: the six grids of
    // layers 0 and 1 take the entries from the first free one on.
    for (int firstFree : {979, 980}) {
        Fixture f(2, 2, four);
        while (f.m.registry.freeEntry() < firstFree) {
            const int i = f.m.registry.freeEntry();
            f.m.registry[i].gridName = "taken" + std::to_string(i);
            f.m.registry.markUsed(i);
        }
        Section s;
        s.method = 31;
        EXPECT_EQ(construct(f.m, s.text()), firstFree == 979 ? 0 : 12) << firstFree;
        if (firstFree == 980) {
            EXPECT_NE(f.m.log.text().find("no free grid left1000"), std::string::npos);
        }
    }
    // A leaf-area scale that leaves no leaf area, and thresholds that compare
    // with nothing, name the control file and the line of the value.
    struct Bad {
        double minLAI, minZ0, scale;
        int line;
        const char* text;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const Bad bads[] = {{1.0, 0.05, 0.0, 48, "canopySnowLAIScale = 0 is out of range; allowed: (0, inf)"},
                        {1.0, 0.05, -2.0, 48, "canopySnowLAIScale = -2 is out of range; allowed: (0, inf)"},
                        {1.0, 0.05, nan, 48, "canopySnowLAIScale = nan is not a finite number"},
                        {1.0, 0.05, inf, 48, "canopySnowLAIScale = inf is not a finite number"},
                        {nan, 0.05, 1.0, 46, "minCanopySnowLAI = nan is not a finite number"},
                        {inf, 0.05, 1.0, 46, "minCanopySnowLAI = inf is not a finite number"},
                        {1.0, nan, 1.0, 47, "minCanopySnowZ0 = nan is not a finite number"},
                        {1.0, -inf, 1.0, 47, "minCanopySnowZ0 = -inf is not a finite number"}};
    for (const Bad& b : bads) {
        Fixture f(2, 2, four);
        Section s;
        s.minLAI = b.minLAI;
        s.minZ0 = b.minZ0;
        s.laiScale = b.scale;
        EXPECT_EQ(construct(f.m, s.text()), 17) << b.text;
        const std::string expected =
            f.m.settings.controlFileName + ", line " + std::to_string(b.line) + ", [interception_model]: ";
        EXPECT_NE(f.m.log.text().find(expected), std::string::npos) << f.m.log.text();
        EXPECT_NE(f.m.log.text().find(b.text), std::string::npos) << f.m.log.text();
    }

    // A missing row names its label.
    Fixture f(2, 2, four);
    std::string text = Section{}.text();
    text = text.substr(0, text.find("0.05   minimum z0"));
    EXPECT_EQ(construct(f.m, text), 17);
    EXPECT_NE(f.m.log.text().find("minimum z0 value above which the snow canopy model will be started for"),
              std::string::npos)
        << f.m.log.text();
}

TEST(CanopySnowConfig, GridsTablesAndInitialContent) {
    // Cell (2,2) lies outside the domain.
    Fixture f(
        2, 2, [](int, int) { return 4.0; }, true, [](int r, int c) { return r != 2 || c != 2; });
    Section s;
    s.method = 31;
    s.statCode = 1001;
    s.minLAI = 0.5;
    s.minZ0 = 0.1;
    s.laiScale = 1.5;
    f.m.control(s.text());
    interzeptionsmodellklasse module(f.m.settings);
    EXPECT_EQ(module.getMinCanopySnowLAI(), 0.5);
    EXPECT_EQ(module.getMinCanopySnowZ0(), 0.1);
    EXPECT_EQ(module.getCanopySnowLAIScale(), 1.5);
    const int first = f.m.registry.find("Snow_canopy_load", false);
    EXPECT_EQ(first, f.m.registry.findWithoutMaking("throughfall1") + 1);
    for (int i = 0; i < 15; ++i) {
        EXPECT_EQ(f.m.registry.find(canopyGridNames[i], false), first + i) << canopyGridNames[i];
        const double expected = i == 1 ? 0.2 : 0.0;
        EXPECT_EQ(f.g(canopyGridNames[i])[1][1], expected) << canopyGridNames[i];
        EXPECT_EQ(f.g(canopyGridNames[i])[2][2], -9999.0) << canopyGridNames[i];
    }
    EXPECT_EQ(f.m.registry[first + 10].fileName, "SCN_IR");
    EXPECT_EQ(f.m.registry[first + 10].unitsDigit, 0);
    EXPECT_EQ(f.m.registry[first + 10].tensDigit, 0);
    module.computeStep(0, 1, 1, 1, 2001);
    // Flushing writes the buffered row of every one of the fourteen tables.
    module.flushStatistics();
    struct Table {
        const char* file;
        const char* description;
    };
    const Table tables[] = {{"scload.stat", "SCN_LOAD_in_mm"},
                            {"scage.stat", "SCN_AGE_Number_of_time_steps_per_day"},
                            {"scalb.stat", "SCN_ALBEDO_Dimensionless"},
                            {"scsub.stat", "SCN_SUBLIMATION_mm_per_time_step"},
                            {"scsolid.stat", "SCN_SNOW_Throughfall_mm_per_time_step"},
                            {"scliquid.stat", "SCN_Output_rain_mm_per_time_step"},
                            {"sct.stat", "SCN_sub-canopy_temperature"},
                            {"scrh.stat", "SCN_sub-canopy_relative_humidity"},
                            {"scrad.stat", "SCN_sub-canopy_shortwave_radiation"},
                            {"scwind.stat", "SCN_sub-canopy_windspeed"},
                            {"ceb.stat", "CEB_canopy_energy_balance"},
                            {"cebt.stat", "CEB_canopy_temperature"},
                            {"cebold.stat", "CEB_canopy_temperature_old"},
                            {"cebdummy.stat", "CEB_dummy"}};
    // The tables take their names when they are complete.
    module.releaseModule();
    for (const Table& t : tables) {
        std::istringstream table(testsupport::readFile(f.m.dir.path() / t.file));
        std::string line1, line2, line3, row;
        std::getline(table, line1);
        std::getline(table, line2);
        std::getline(table, line3);
        EXPECT_EQ(line2, std::string(t.description) + "_submodel:interception_model") << t.file;
        EXPECT_TRUE(std::getline(table, row)) << t.file;
        EXPECT_EQ(row.rfind("2001", 0), 0u) << t.file << ": " << row;
    }
    EXPECT_EQ(f.m.registry.find("Snow_canopy_load", false), 0);
    EXPECT_EQ(f.m.registry.find("CEB_DUMMY", false), 0);

    // Load, albedo, age and the canopy temperature of the last step are read
    // from their files with the readgrid parameter 1.
    Fixture again(2, 2, [](int, int) { return 4.0; });
    const std::string header = "ncols 2\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 100\nNODATA_value -9999\n";
    testsupport::writeFile(again.m.dir.path() / "is.asc", header + "0 0\n0 0\n");
    testsupport::writeFile(again.m.dir.path() / "is_Layer_1.asc", header + "0 0\n0 0\n");
    testsupport::writeFile(again.m.dir.path() / "scload.asc", header + "1 2\n3 4\n");
    testsupport::writeFile(again.m.dir.path() / "scalb.asc", header + "0.5 0.6\n0.7 0.8\n");
    testsupport::writeFile(again.m.dir.path() / "scage.asc", header + "1 1.5\n2 2.5\n");
    testsupport::writeFile(again.m.dir.path() / "cebold.asc", header + "270 271\n272 273\n");
    s.readGrid = 1;
    again.m.control(s.text());
    interzeptionsmodellklasse read(again.m.settings);
    EXPECT_EQ(again.g("Snow_canopy_load")[2][1], 3.0);
    EXPECT_EQ(again.g("Snow_canopy_albedo")[1][2], 0.6);
    EXPECT_EQ(again.g("Snow_canopy_age")[2][2], 2.5);
    EXPECT_EQ(again.g("CEB_Canopy_Temperature_Old")[1][1], 270.0);
    EXPECT_EQ(again.g("Snow_canopy_sublim")[1][1], 0.0);
    read.releaseModule();
}

// Cells of one row: (1,1) leaf area at the threshold, half glacierised, (1,2) an empty forest
// with lai 4, (1,3) fully glacierised and loaded, (1,4) a loaded forest whose
// leaf area has fallen to the threshold.
TEST(CanopySnowStep, HandCases) {
    Fixture f(1, 4, [](int, int c) { return c == 2 ? 4.0 : 1.0; });
    f.m.add("ice_firn", [](int, int c) { return c == 3 ? 1.0 : c == 1 ? 0.5 : 0.0; });
    Section s;
    s.statCode = 1001;
    f.m.control(s.text());
    interzeptionsmodellklasse module(f.m.settings);
    module.snowThresholdTemperature = 0.0;
    module.snowTransitionZone = 1.0;
    f.fill("precipitation", 10.0);
    f.g("temperature")[1][2] = -10.0;
    f.g("Snow_canopy_load")[1][3] = 2.0;
    f.g("Snow_canopy_load")[1][4] = 3.0;
    module.computeStep(0, 1, 1, 1, 2001);
    EXPECT_EQ(module.getWindowCount(), 1);
    for (int c : {1, 3, 4}) {
        EXPECT_EQ(f.g("Snow_canopy_unload_liquid")[1][c], 10.0) << c;
        EXPECT_EQ(f.g("Snow_canopy_temperature")[1][c], -5.0) << c;
        EXPECT_EQ(f.g("Snow_canopy_rh")[1][c], 0.8) << c;
        EXPECT_EQ(f.g("Snow_canopy_rad")[1][c], 100.0) << c;
        EXPECT_EQ(f.g("Snow_canopy_wind")[1][c], 2.0) << c;
        EXPECT_EQ(f.g("Snow_canopy_albedo")[1][c], 0.2) << c;
        EXPECT_EQ(f.g("Snow_canopy_load")[1][c], 0.0) << c;
        EXPECT_EQ(f.g("Snow_canopy_IR_radiation")[1][c], 0.0) << c;
    }
    // A load still held leaves as snow to the ground.
    EXPECT_EQ(f.g("Snow_canopy_unload_solid")[1][1], 0.0);
    EXPECT_EQ(f.g("Snow_canopy_unload_solid")[1][3], 2.0);
    EXPECT_EQ(f.g("Snow_canopy_unload_solid")[1][4], 3.0);
    // The glacierised cell passes its input to the ground.
    EXPECT_EQ(f.g("throughfall0")[1][3], 10.0);
    // 10 mm of snow into an empty canopy of lai 4 at -10 degrees.
    EXPECT_NEAR(f.g("Snow_canopy_load")[1][2] + f.g("Snow_canopy_sublim")[1][2], 5.340, 5e-4);
    EXPECT_NEAR(f.g("Snow_canopy_unload_solid")[1][2], 10.0 - 5.340, 5e-4);
    EXPECT_EQ(f.g("Snow_canopy_unload_liquid")[1][2], 0.0);
    EXPECT_EQ(f.g("throughfall0")[1][2], 0.0);
    EXPECT_DOUBLE_EQ(f.g("Snow_canopy_albedo")[1][2], 0.8);
    EXPECT_DOUBLE_EQ(f.g("Snow_canopy_age")[1][2], 1.0 / 24.0);
    EXPECT_LT(f.g("Snow_canopy_rad")[1][2], 100.0 * std::exp(-0.41 * 4.0) + 1e-9);
    module.flushStatistics();
    module.releaseModule();
    // The tables see the three cells where g < 1 with weight 1 - g: cell
    // (1,1) is half glacierised.
    EXPECT_NEAR(lastMean(f.m.dir.path() / "scliquid.stat"), (0.5 * 10.0 + 10.0) / 2.5, 1e-5);
    EXPECT_NEAR(lastMean(f.m.dir.path() / "scsolid.stat"), (3.0 + 10.0 - 5.340) / 2.5, 1e-3);

    // A threshold below 0 lets a leafless cell through: crowns without leaf
    // area hold no snow, their load falls to the ground; a cell with a little
    // leaf area catches snow.
    Fixture bare(1, 2, [](int, int c) { return c == 1 ? 0.0 : 2.0; });
    s.minLAI = -1.0;
    s.method = 31;
    bare.m.control(s.text());
    interzeptionsmodellklasse leafless(bare.m.settings);
    bare.fill("precipitation", 10.0);
    bare.fill("Snow_canopy_load", 2.0);
    leafless.computeStep(0, 1, 1, 1, 2001);
    EXPECT_EQ(bare.g("Snow_canopy_unload_liquid")[1][1], 10.0);
    EXPECT_EQ(bare.g("Snow_canopy_unload_solid")[1][1], 2.0);
    EXPECT_EQ(bare.g("Snow_canopy_load")[1][1], 0.0);
    EXPECT_EQ(bare.g("CEB_Canopy_Temperature")[1][1], -5.0 + 273.15);
    EXPECT_GT(bare.g("Snow_canopy_load")[1][2], 2.0);
    for (const char* n : canopyGridNames)
        for (int c : {1, 2}) EXPECT_TRUE(std::isfinite(bare.g(n)[1][c])) << n << " " << c;
    leafless.releaseModule();
}

// The energy balance of one forest cell takes the canopy snow albedo of the
// start of the step, the snow model's albedo and surface temperature, and
// the canopy temperature of the last step (the sub-canopy air plus 0.5 K
// when there is none); its result is the record's, solved by hand.
TEST(CanopySnowStep, EnergyBalanceOfACell) {
    Fixture f(1, 1, [](int, int) { return 4.0; });
    Section s;
    s.method = 31;
    s.laiScale = 1.5;
    f.m.control(s.text());
    interzeptionsmodellklasse module(f.m.settings);
    module.snowThresholdTemperature = 0.0;
    module.snowTransitionZone = 1.0;
    f.fill("precipitation", 2.0);
    f.fill("Snow_canopy_albedo", 0.5);
    f.fill("Snow_canopy_load", 1.0);
    f.fill("Snow_canopy_age", 2.0);
    module.computeStep(0, 1, 1, 1, 2001);
    const auto at = [&](const char* name) { return f.g(name)[1][1]; };
    // 2 mm of snow in an hour renews the crowns' albedo.
    EXPECT_DOUBLE_EQ(at("Snow_canopy_albedo"), 0.8);
    const auto record = [&](double canopyAlbedo, double previous) {
        CanopySnowState r;
        r.airTemperature = at("Snow_canopy_temperature") + 273.16;
        r.airTemperatureAbove = -5.0 + 273.16;
        r.humidityAbove = 80.0;
        r.windAbove = 2.0;
        r.precipitation = 2.0;
        r.cloudiness = 0.5;
        r.lai = 6.0;
        r.canopySnowAlbedo = canopyAlbedo;
        r.groundAlbedo = 0.8;
        r.surfaceTemperature = 268.0;
        r.shortwaveAbove = 100.0;
        r.previousCanopyTemperature = previous;
        r.solveCanopyTemperature();
        return r;
    };
    const CanopySnowState expected = record(0.5, at("Snow_canopy_temperature") + 273.16 + 0.5);
    ASSERT_NE(expected.energyResidual, 666.0);
    EXPECT_DOUBLE_EQ(at("CEB_Canopy_Temperature"), expected.canopyTemperature);
    EXPECT_DOUBLE_EQ(at("CEB_Canopy_Temperature_Old"), expected.canopyTemperature);
    EXPECT_DOUBLE_EQ(at("Canopy_Energy_balance"), expected.energyResidual);
    EXPECT_DOUBLE_EQ(at("CEB_DUMMY"), expected.canopyTemperature - 268.16);
    EXPECT_DOUBLE_EQ(at("Snow_canopy_IR_radiation"), expected.longwave);
    // The albedo after this step's snowfall would give another canopy.
    EXPECT_NE(record(0.8, at("Snow_canopy_temperature") + 273.16 + 0.5).canopyTemperature,
              expected.canopyTemperature);

    // The next step starts from that canopy temperature.
    const double last = at("CEB_Canopy_Temperature");
    module.computeStep(0, 2, 1, 1, 2001);
    const CanopySnowState next = record(0.8, last);
    EXPECT_DOUBLE_EQ(at("CEB_Canopy_Temperature"), next.canopyTemperature);
    // No snow on the ground: no balance, the canopy at the sub-canopy air.
    f.fill("snow_storage_total", 0.0);
    module.computeStep(0, 3, 1, 1, 2001);
    EXPECT_EQ(at("Canopy_Energy_balance"), 0.0);
    EXPECT_EQ(at("CEB_DUMMY"), 0.0);
    EXPECT_DOUBLE_EQ(at("CEB_Canopy_Temperature"), at("Snow_canopy_temperature") + 273.16);
    module.releaseModule();
}

TEST(CanopySnowStep, TemperatureWindow) {
    struct Case {
        int step, steps, held;
    };
    // Hourly: the last 24 hours; daily or longer: the latest step; half-hourly:
    // one grid per clock hour.
    const Case cases[] = {{60, 30, 24}, {1440, 3, 1}, {2880, 3, 1}, {30, 20, 10}, {30, 120, 48}};
    for (const Case& k : cases) {
        Fixture f(1, 1, [](int, int) { return 4.0; });
        Section s;
        s.step = k.step;
        f.m.control(s.text());
        interzeptionsmodellklasse module(f.m.settings);
        for (int i = 0; i < k.steps; ++i) {
            const int minutes = i * k.step;
            f.fill("temperature", -10.0 + i);
            module.computeStep(minutes % 60, (minutes / 60) % 24, 1 + minutes / 1440, 1, 2001);
        }
        EXPECT_EQ(module.getWindowCount(), k.held) << k.step;
        if (k.step == 60) {
            // The last 24 hours held -4..19 degrees: mean 7.5, cooling offset
            // 7.5 / 3 limited to 2; under a closure of 0.29 ln 4 + 0.55 the
            // air of 19 degrees drops towards 0.8 (19 - 7.5) + 7.5 - 2.
            const double cc = 0.29 * std::log(4.0) + 0.55;
            EXPECT_NEAR(f.g("Snow_canopy_temperature")[1][1], 19.0 - (19.0 - (0.8 * 11.5 + 7.5 - 2.0)) * cc, 1e-9);
        }
        module.releaseModule();
    }
}

// A winter month of hourly steps on a small forest: temperatures around
// the melting point, snow and rain, a cell whose leaf area falls below the
// threshold while loaded, snow on the ground in some cells only.
// The tracer of the snow the crowns catch stays with that snow: a day of
// snowfall at concentration 5, then a thaw without precipitation while the
// input concentration is 1.  The snow falling from the crowns and the melt
// reaching the storage carry the 5 of the snow that was caught, and once
// the crowns are bare the load that fell has left with the throughfall and
// the fallen snow or is held by the liquid storage.  Saturated air and no
// radiation keep the held snow from sublimating, so nothing concentrates.
TEST(CanopySnowStep, TheCaughtSnowKeepsItsTracer) {
    std::vector<TracerDescription> tracers(3);
    for (int i = 1; i <= 2; ++i) {
        tracers[static_cast<std::size_t>(i)].name = i == 1 ? "mas" : "con";
        tracers[static_cast<std::size_t>(i)].evaporating = i == 1 ? 0 : 1;
        tracers[static_cast<std::size_t>(i)].max_conc = 1e6;
        tracers[static_cast<std::size_t>(i)].half_time = -9999.0;
        tracers[static_cast<std::size_t>(i)].statext = "sta";
        tracers[static_cast<std::size_t>(i)].gridext = "asc";
    }
    Fixture f(2, 2, [](int r, int c) { return 2.0 + r + c; });
    f.fill("air_humidity", 1.0);
    f.fill("AspectCorrectedGlobalRadiation", 0.0);
    double** input1 = f.m.add("concflux_tracer_1_input", [](int, int) { return 5.0; });
    double** input2 = f.m.add("concflux_tracer_2_input", [](int, int) { return 5.0; });
    Section s;
    f.m.control(s.text());
    interzeptionsmodellklasse module(f.m.settings);
    module.snowThresholdTemperature = 0.5;
    module.snowTransitionZone = 1.0;
    StatisticsDescriptorList list(statisticsListSize + 1);
    int status = -1;
    module.initTracers(status, 2, tracers.data(), list, statisticsListSize);
    ASSERT_EQ(status, 0) << f.m.log.text();
    double** unloadC = f.g("concflux_tracer_1_canopy_snow");
    double** unloadC2 = f.g("concflux_tracer_2_canopy_snow");
    ASSERT_NE(unloadC, nullptr);
    double fell = 0.0, left = 0.0, thawDropped = 0.0;
    int step = 0;
    for (; step < 24 * 12; ++step) {
        const bool snowing = step < 24;
        f.fill("precipitation", snowing ? 2.0 : 0.0);
        f.fill("temperature", snowing ? -5.0 : 6.0);
        f.fill("concflux_tracer_1_input", snowing ? 5.0 : 1.0);
        f.fill("concflux_tracer_2_input", snowing ? 5.0 : 1.0);
        module.computeStep(0, step % 24, 1 + step / 24, 1, 2001);
        double held = 0.0;
        for (int r = 1; r <= 2; ++r)
            for (int c = 1; c <= 2; ++c) {
                const double P = f.g("precipitation")[r][c];
                const double solid = f.g("Snow_canopy_unload_solid")[r][c];
                fell += input1[r][c] * P;
                left += f.g("concflux_tracer_1_interception_model")[r][c] * f.g("throughfall0")[r][c] +
                        unloadC[r][c] * solid;
                if (solid > 0.0) {
                    EXPECT_NEAR(unloadC[r][c], 5.0, 1e-9) << "step " << step;
                    EXPECT_NEAR(unloadC2[r][c], 5.0, 1e-9) << "step " << step;
                    if (!snowing) thawDropped += solid;
                }
                EXPECT_LE(f.g("concflux_tracer_2_interception_model")[r][c], 5.0 + 1e-9);
                held += f.g("Snow_canopy_load")[r][c];
            }
        (void)input2;
        if (!snowing && held == 0.0) break;
    }
    ASSERT_LT(step, 24 * 12) << "the crowns still hold snow";
    EXPECT_GT(thawDropped, 1.0);
    double stored = 0.0;
    for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 2; ++c) stored += f.g("concstor_tracer_1_interception_model")[r][c];
    EXPECT_NEAR(fell, left + stored, 1e-9 * fell);
    module.releaseTracers();
    module.releaseModule();
}

struct WinterRun {
    std::vector<double> grids;
    std::string tables;
    double worstCanopy = 0.0, worstLiquid = 0.0;
    // Over the whole run, per cell: the water that fell and the canopy's
    // fluxes summed step by step, and what the crowns held at the end.
    std::vector<double> fell, left, heldAtEnd;
    // Cell (1,1) when its leaves fall: the load before, the snow it drops.
    double loadWhenLeavesFall = 0.0, droppedWhenLeavesFall = 0.0;
    int solved = 0, noRoot = 0;
};

WinterRun runWinter(int threads, int steps, int rows = 3) {
    const int cols = 4;
    Fixture f(rows, cols, [](int r, int c) { return 0.5 + 0.8 * r + 0.4 * c; });
    f.m.add("ice_firn", [](int r, int c) { return r == 3 && c == 4 ? 1.0 : r == 3 && c == 3 ? 0.3 : 0.0; });
    Section s;
    s.method = 31;
    s.statCode = 1001;
    f.m.control(s.text());
    interzeptionsmodellklasse module(f.m.settings);
    module.snowThresholdTemperature = 0.5;
    module.snowTransitionZone = 1.0;
    const int saved = omp_get_max_threads();
    omp_set_num_threads(threads);
    ParallelThresholdForTest everyLoop(threads > 1 ? 0 : parallelWorkThreshold);
    WinterRun run;
    run.fell.assign(rows * cols, 0.0);
    run.left.assign(rows * cols, 0.0);
    auto at = [&](const char* name, int r, int c) { return f.g(name)[r][c]; };
    for (int step = 0; step < steps; ++step) {
        std::vector<double> loadBefore, storageBefore;
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= cols; ++c) {
                const double phase = 0.26 * step + 0.7 * r + 0.3 * c;
                f.g("precipitation")[r][c] = std::max(0.0, 3.0 * std::sin(0.05 * step + r));
                f.g("temperature")[r][c] = -3.0 + 6.0 * std::sin(phase) + 0.004 * step;
                f.g("AspectCorrectedGlobalRadiation")[r][c] = std::max(0.0, 400.0 * std::sin(phase - 1.0));
                f.g("wind_speed")[r][c] = 1.0 + (step + r) % 5;
                f.g("air_humidity")[r][c] = 0.5 + 0.05 * ((step + c) % 10);
                f.g("cloudiness")[r][c] = 0.1 * ((step + r + c) % 11);
                f.g("snow_storage_total")[r][c] = (step / 50 + r + c) % 3 == 0 ? 0.0 : 40.0;
                f.g("surftemp")[r][c] = (step + c) % 7 == 0 ? -9999.0 : 265.0 + (step % 8);
                f.g("pot_transpiration1")[r][c] = f.g("pot_transpiration0")[r][c] = 0.05 * ((step + r) % 3);
                // Cell (1,1) loses its leaves after ten days.
                if (r == 1 && c == 1) f.g("leaf_area_index1")[r][c] = step < 240 ? 3.0 : 1.0;
                loadBefore.push_back(at("Snow_canopy_load", r, c));
                storageBefore.push_back(at("interception_storage1", r, c));
            }
        module.computeStep(0, step % 24, 1 + step / 24, 1, 2001);
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= cols; ++c) {
                const std::size_t i = static_cast<std::size_t>((r - 1) * cols + c - 1);
                const double w = f.g("precipitation")[r][c];
                const double in = w + loadBefore[i];
                const double out = at("Snow_canopy_unload_solid", r, c) + at("Snow_canopy_unload_liquid", r, c) +
                                   at("Snow_canopy_load", r, c) + at("Snow_canopy_sublim", r, c);
                run.worstCanopy = std::max(run.worstCanopy, std::abs(in - out) / std::max(in, 1e-3));
                run.fell[i] += w;
                run.left[i] += at("Snow_canopy_unload_solid", r, c) + at("Snow_canopy_unload_liquid", r, c) +
                               at("Snow_canopy_sublim", r, c);
                if (r == 1 && c == 1 && step == 240) {
                    run.loadWhenLeavesFall = loadBefore[i];
                    run.droppedWhenLeavesFall = at("Snow_canopy_unload_solid", r, c);
                }
                const double g = r == 3 && c == 4 ? 1.0 : r == 3 && c == 3 ? 0.3 : 0.0;
                if (g == 0.0) {
                    // The liquid storage receives what the canopy lets go as water.
                    const double liquid = at("Snow_canopy_unload_liquid", r, c) + storageBefore[i] -
                                          at("throughfall0", r, c) - at("interception_evaporation0", r, c) -
                                          at("interception_storage0", r, c);
                    run.worstLiquid = std::max(run.worstLiquid, std::abs(liquid));
                }
                const double balance = at("Canopy_Energy_balance", r, c);
                const double subCanopy = at("Snow_canopy_temperature", r, c);
                if (g == 1.0 || (r == 1 && c == 1 && step >= 240)) {
                    EXPECT_EQ(balance, 0.0);
                    EXPECT_NEAR(at("CEB_Canopy_Temperature", r, c), f.g("temperature")[r][c] + 273.15, 1e-9);
                } else if (f.g("snow_storage_total")[r][c] <= 0.0) {
                    EXPECT_EQ(balance, 0.0);
                    EXPECT_NEAR(at("CEB_Canopy_Temperature", r, c), subCanopy + 273.16, 1e-9);
                    EXPECT_EQ(at("CEB_DUMMY", r, c), 0.0);
                } else if (balance == 666.0) {
                    ++run.noRoot;
                    EXPECT_NEAR(at("CEB_Canopy_Temperature", r, c), subCanopy + 273.16, 1e-9);
                } else {
                    ++run.solved;
                    EXPECT_LT(std::abs(balance), 1.0);
                }
                EXPECT_EQ(at("CEB_Canopy_Temperature_Old", r, c), at("CEB_Canopy_Temperature", r, c));
            }
    }
    omp_set_num_threads(saved);
    for (int r = 1; r <= rows; ++r)
        for (int c = 1; c <= cols; ++c) {
            run.heldAtEnd.push_back(at("Snow_canopy_load", r, c));
            for (const char* n : canopyGridNames) run.grids.push_back(at(n, r, c));
        }
    module.flushStatistics();
    module.releaseModule();
    for (const char* t : {"scload", "scsolid", "scliquid", "sct", "ceb", "cebdummy"})
        run.tables += testsupport::readFile(f.m.dir.path() / (std::string(t) + ".stat"));
    return run;
}

TEST(CanopySnowStep, WinterMonthBalanceAndThreads) {
    const WinterRun month = runWinter(1, 744);
    EXPECT_LT(month.worstCanopy, 1e-9);
    EXPECT_LT(month.worstLiquid, 1e-9);
    EXPECT_GT(month.solved, 100);
    // The crowns start empty: over the month all that fell has left them or
    // is still held.
    for (std::size_t i = 0; i < month.fell.size(); ++i) {
        EXPECT_GT(month.fell[i], 100.0) << i;
        EXPECT_NEAR(month.fell[i], month.left[i] + month.heldAtEnd[i], 1e-9 * month.fell[i]) << i;
    }
    // The leaves fell while the crowns held snow: it all came down at once.
    EXPECT_GT(month.loadWhenLeavesFall, 0.5);
    EXPECT_EQ(month.droppedWhenLeavesFall, month.loadWhenLeavesFall);
    EXPECT_EQ(month.heldAtEnd[0], 0.0);
    // Eight threads on eight rows: every thread takes rows of its own.
    const WinterRun one = runWinter(1, 12, 8), many = runWinter(8, 12, 8);
    EXPECT_EQ(one.grids, many.grids);
    EXPECT_EQ(one.tables, many.tables);
    EXPECT_GT(one.tables.size(), 500u);
}

}  // namespace
