// The example catchment (examples/): its generated input files and its control
// file, read by the configuration through every initialisation step, and the
// soil water model's outputs of a run of the program.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "../../examples/example_catchment_data.h"
#include "config/defaultini.h"
#include "config_test_support.h"
#include "framework/grid_registry.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
namespace ec = example_catchment;
using configtest::readFile;
using configtest::writeFile;

std::vector<std::string> lineWords(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The cells of an ASCII grid file, row 0 the first row of the file.
std::vector<std::vector<double>> gridCells(const fs::path& file, int& ncols, int& nrows) {
    const std::vector<std::string> lines = linesOf(readFile(file));
    ncols = std::stoi(lineWords(lines.at(0)).at(1));
    nrows = std::stoi(lineWords(lines.at(1)).at(1));
    std::vector<std::vector<double>> cells;
    for (std::size_t i = 6; i < lines.size(); ++i) {
        std::vector<double> row;
        for (const std::string& w : lineWords(lines[i])) row.push_back(std::stod(w));
        cells.push_back(row);
    }
    return cells;
}

class ExampleCatchmentTest : public configtest::ScratchTest {
protected:
    void SetUp() override {
        ScratchTest::SetUp();
        input = dir / "input";
        ec::writeInputFiles(input);
        fs::create_directories(dir / "output");
    }
    void TearDown() override {
        ini.reset();
        ScratchTest::TearDown();
    }
    // The committed control file with its input and output directories moved
    // into the scratch directory (both lines must be there).
    std::string controlText() {
        std::string text = readFile(fs::path(RUDAZARE_SOURCE_DIR) / "examples" / "example_catchment.ini");
        const auto replace = [&](const std::string& what, const std::string& with) {
            const auto at = text.find(what);
            EXPECT_NE(at, std::string::npos) << what;
            if (at != std::string::npos) text.replace(at, what.size(), with);
        };
        replace("$set $inpath = ./input/", "$set $inpath = " + input.string() + "/");
        replace("$set $outpath = ./output/", "$set $outpath = " + (dir / "output").string() + "/");
        return text;
    }
    // Runs every initialisation step; a thrown int is kept in error.
    void runSteps(const std::string& control) {
        writeFile(dir / "example_catchment.ini", control);
        int code = -1;
        ini = std::make_unique<defaultini>(code, log.get(), path("example_catchment.ini"), &descriptors, 200, 2,
                                           &registry);
        ASSERT_EQ(code, 0);
        try {
            for (int k = 0; k < defaultini::initStepCount && !done; ++k) ini->runInitStep(done);
        } catch (int thrown) {
            error = thrown;
        }
        console = takeConsole();
    }

    fs::path input;
    std::unique_ptr<defaultini> ini;
    StatisticsDescriptorList descriptors = StatisticsDescriptorList(201);
    GridRegistry registry;
    bool done = false;
    int error = 0;
    std::string console;
};

// The control file is read through its last step without a FATAL entry, and
// what it describes matches the generated files.
TEST_F(ExampleCatchmentTest, ControlFileIsReadToTheEnd) {
    runSteps(controlText());
    ASSERT_EQ(error, 0) << console;
    EXPECT_TRUE(done);
    EXPECT_EQ(ini->getInitStep(), defaultini::lastInitStep);
    EXPECT_EQ(console.find("FATAL"), std::string::npos) << console;
    EXPECT_EQ(console.find("ERROR"), std::string::npos) << console;

    // Geometry and zones as the zone grid file says.
    int ncols = 0, nrows = 0;
    const auto zones = gridCells(input / "zones.asc", ncols, nrows);
    std::map<int, int> zoneCells;
    for (const auto& row : zones)
        for (double z : row)
            if (z != -9999.0) ++zoneCells[static_cast<int>(z)];
    EXPECT_EQ(ncols, 30);
    EXPECT_EQ(nrows, 40);
    ASSERT_EQ(zoneCells.size(), 3u);
    EXPECT_EQ(zoneCells.begin()->first, 1);
    EXPECT_EQ(zoneCells.rbegin()->first, 3);
    EXPECT_EQ(ini->getZoneCount(), 3);
    const auto& zoneTable = ini->getZoneTable();
    ASSERT_EQ(zoneTable.size(), 4u);

    // Tables: two land uses, two soils.
    const auto& landUse = ini->getLandUseTable();
    ASSERT_EQ(landUse.size(), 3u);
    EXPECT_EQ(landUse[0].getCode(), 2);
    EXPECT_EQ(landUse[1].getName(), "grassland");
    EXPECT_EQ(landUse[2].getName(), "forest");
    const auto& soils = ini->getSoilTable();
    ASSERT_EQ(soils.size(), 3u);
    EXPECT_EQ(soils[1].getCode(), 1);
    EXPECT_EQ(soils[2].getCode(), 2);

    // The elevation model is taken cell by cell as written, without resampling.
    const auto elevation = gridCells(input / "elevation.asc", ncols, nrows);
    double** model = registry[2].grid;
    ASSERT_NE(model, nullptr);
    double highest = -1e9;
    for (int r = 1; r <= nrows; ++r)
        for (int c = 1; c <= ncols; ++c) {
            const double z = elevation[static_cast<std::size_t>(r - 1)][static_cast<std::size_t>(c - 1)];
            ASSERT_DOUBLE_EQ(model[r][c], z) << r << " " << c;
            if (zones[static_cast<std::size_t>(r - 1)][static_cast<std::size_t>(c - 1)] != -9999.0)
                highest = std::max(highest, z);
        }
    EXPECT_GE(ini->getMaximumElevation(), highest);

    // The period of the run is the period of the station data: the first
    // record is the start date, the last one the end date.
    const std::vector<std::string> records = linesOf(readFile(input / "temperature.dat"));
    const auto first = lineWords(records.at(5));
    const auto last = lineWords(records.back());
    const ModelDate start = ini->getStartDate();
    const ModelDate end = ini->getEndDate();
    EXPECT_EQ((ModelDate{0, std::stoi(first[3]), std::stoi(first[2]), std::stoi(first[1]), std::stoi(first[0])}),
              start);
    EXPECT_EQ((ModelDate{0, std::stoi(last[3]), std::stoi(last[2]), std::stoi(last[1]), std::stoi(last[0])}), end);

    const DefaultiniSettings settings = ini->getSettings();
    EXPECT_EQ(settings.general.timeStep, 60);
    EXPECT_EQ(settings.general.meteoCount, 5);
    EXPECT_EQ(settings.general.outputList, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(settings.inputDirectory, input.string() + "/");
    EXPECT_EQ(settings.outputDirectory, (dir / "output").string() + "/");
    EXPECT_DOUBLE_EQ(settings.cellsize, 500.0);
}

// The interpolation sections are complete: every name of [meteo_names]
// has its section, whose station file exists.
TEST_F(ExampleCatchmentTest, MeteorologicalSectionsNameTheirStationFiles) {
    runSteps(controlText());
    ASSERT_EQ(error, 0) << console;
    const DefaultiniSettings settings = ini->getSettings();
    ASSERT_EQ(settings.general.meteoCount, 5);
    const std::string copy = readFile(settings.controlFileName);
    for (int i = 1; i <= 5; ++i) {
        const std::string& name = settings.general.meteoNames[static_cast<std::size_t>(i)];
        const auto section = copy.find("\n[" + name + "]\n");
        ASSERT_NE(section, std::string::npos) << name;
        // Line 1 of the section is the method, line 2 the station file.
        std::istringstream lines(copy.substr(section + name.size() + 4));
        std::string method, stationLine;
        std::getline(lines, method);
        std::getline(lines, stationLine);
        const std::string stationFile = lineWords(stationLine).at(0);
        EXPECT_EQ(stationFile, (input / (name + ".dat")).string()) << name;
        EXPECT_TRUE(fs::exists(stationFile)) << stationFile;
    }
}

// The station files follow the station data format: five stations on
// header lines 2 to 5 with their elevations, coordinates and names, then one
// record per hour of June 2001 without gaps, with plausible values.
TEST_F(ExampleCatchmentTest, StationFilesHoldAnHourlyMonthOfPlausibleValues) {
    int ncols = 0, nrows = 0;
    const auto elevation = gridCells(input / "elevation.asc", ncols, nrows);
    struct Variable {
        const char* file;
        double lowest, highest;
    };
    const Variable variables[] = {{"temperature.dat", -25.0, 40.0},
                                  {"precipitation.dat", 0.0, 60.0},
                                  {"air_humidity.dat", 0.0, 1.0},
                                  {"wind_speed.dat", 0.0, 30.0},
                                  {"global_radiation.dat", 0.0, 1000.0}};
    std::map<std::string, std::vector<std::vector<double>>> series;
    std::vector<double> stationElevation;
    for (const Variable& v : variables) {
        SCOPED_TRACE(v.file);
        const std::vector<std::string> lines = linesOf(readFile(input / v.file));
        ASSERT_EQ(lines.size(), 5u + 720u);
        const auto heights = lineWords(lines[1]), xs = lineWords(lines[2]), ys = lineWords(lines[3]), names = lineWords(lines[4]);
        for (const auto* header : {&heights, &xs, &ys, &names}) {
            ASSERT_EQ(header->size(), 4u + 5u);
            EXPECT_EQ((std::vector<std::string>(header->begin(), header->begin() + 4)),
                      (std::vector<std::string>{"YY", "MM", "DD", "HH"}));
        }
        stationElevation.clear();
        for (std::size_t s = 4; s < 9; ++s) {
            // Each station stands inside the grid on a cell of its elevation.
            const double x = std::stod(xs[s]), y = std::stod(ys[s]);
            const int column = static_cast<int>(std::floor((x - 3400000.0) / 500.0));
            const int row = nrows - 1 - static_cast<int>(std::floor((y - 5200000.0) / 500.0));
            ASSERT_TRUE(column >= 0 && column < ncols && row >= 0 && row < nrows) << x << " " << y;
            EXPECT_NEAR(std::stod(heights[s]),
                        elevation[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)], 0.5);
            stationElevation.push_back(std::stod(heights[s]));
        }
        auto& values = series[v.file];
        for (std::size_t k = 5; k < lines.size(); ++k) {
            const auto w = lineWords(lines[k]);
            ASSERT_EQ(w.size(), 4u + 5u) << lines[k];
            const int hour = static_cast<int>(k - 5);
            ASSERT_EQ(w[0], "2001");
            ASSERT_EQ(w[1], "6");
            ASSERT_EQ(std::stoi(w[2]), hour / 24 + 1) << lines[k];
            ASSERT_EQ(std::stoi(w[3]), hour % 24 + 1) << lines[k];
            std::vector<double> record;
            for (std::size_t s = 4; s < 9; ++s) {
                const double value = std::stod(w[s]);
                EXPECT_TRUE(value >= v.lowest && value <= v.highest) << lines[k];
                record.push_back(value);
            }
            values.push_back(record);
        }
    }
    // Colder with height: the monthly mean of the highest station lies below
    // that of the lowest by about the lapse rate of 0.65 K per 100 m.
    const auto mean = [&](const char* file, std::size_t s) {
        double sum = 0.0;
        for (const auto& record : series[file]) sum += record[s];
        return sum / static_cast<double>(series[file].size());
    };
    std::size_t low = 0, high = 0;
    for (std::size_t s = 0; s < stationElevation.size(); ++s) {
        if (stationElevation[s] < stationElevation[low]) low = s;
        if (stationElevation[s] > stationElevation[high]) high = s;
    }
    const double expectedDrop = 0.0065 * (stationElevation[high] - stationElevation[low]);
    EXPECT_NEAR(mean("temperature.dat", low) - mean("temperature.dat", high), expectedDrop, 1.5);
    // No sun in the first hours of the night, sun at noon (hour 12 to 13
    // local time) on every day; the hour 4 to 5 local time is the first with sun in June at 47.5 N.
    for (int day = 0; day < 30; ++day) {
        const auto& radiation = series["global_radiation.dat"];
        for (std::size_t s = 0; s < 5; ++s) {
            EXPECT_EQ(radiation[static_cast<std::size_t>(day * 24 + 1)][s], 0.0) << day;
            EXPECT_GT(radiation[static_cast<std::size_t>(day * 24 + 12)][s], 100.0) << day;
        }
    }
    // Rain falls in a few separate events, and the month's totals are those
    // of a wet summer month in the Alpine foreland.
    int events = 0;
    bool wet = false;
    double total = 0.0;
    for (const auto& record : series["precipitation.dat"]) {
        double hourSum = 0.0;
        for (double v : record) hourSum += v;
        total += hourSum / 5.0;
        if (hourSum > 0.0 && !wet) ++events;
        wet = hourSum > 0.0;
    }
    EXPECT_GE(events, 3);
    EXPECT_LE(events, 10);
    EXPECT_GT(total, 50.0);
    EXPECT_LT(total, 250.0);
    // The same files on every call.
    EXPECT_EQ(readFile(input / "precipitation.dat"), ec::makeInputFiles()[5].text);
}


// The program runs the example with the soil water model on: it starts with
// the soil's report of the control point's water, writes the headers of the
// soil's statistics tables per subbasin and those of the control point's
// files, and makes no table that the section switches off.
TEST_F(ExampleCatchmentTest, SoilModelWritesItsTablesAndControlPointFiles) {
    // June 2001, under the sanitizers its first five days.
    const int days = testsupport::underSanitizers ? 5 : 30;
    writeFile(dir / "example_catchment.ini", testsupport::endingOn(controlText(), days, 6));
    std::string output;
    ASSERT_EQ(testsupport::runProgramIn(dir, "example_catchment.ini", output, "OMP_NUM_THREADS=1 "), 0) << output;
    const fs::path out = dir / "output";

    // Zone shares by cell count (all cells are 500 m squares).
    int ncols = 0, nrows = 0;
    std::map<int, double> cells;
    double total = 0.0;
    for (const auto& row : gridCells(input / "zones.asc", ncols, nrows))
        for (double z : row)
            if (z != -9999.0) {
                cells[static_cast<int>(z)] += 1.0;
                total += 1.0;
            }
    ASSERT_EQ(cells.size(), 3u);

    // Statistics tables of every subbasin and the total, a row per step.
    const std::pair<const char*, const char*> tables[] = {
        {"gwstand.stat", "groundwater level [m below surface] (GWSTAND)"},
        {"gwn.stat", "groundwater recharge per zone [mm] (GWN)"},
        {"sb_1.stat", "rel. soil moisture 0..root depth per zone "},
        {"sb_2.stat", "abs. soil moisture 0..profile depth per zone "},
        {"root.stat", "root depth [mm per zone] "},
        {"infex.stat", "Infiltration excess [mm per zone]  "},
        {"qd.stat", "direct discharge [mm per Zone] (QD)"},
        {"qi.stat", "Interflow [mm per zone]"},
        {"qb.stat", "base flow [mm per Zone]"},
        {"qg.stat", "total runoff [mm per zone] (sum of QB, QI und QD)"},
        {"macro.stat", "macropore_infiltration_per_zone_[mm] "},
        {"infilt.stat", "total_infiltration_per_zone_[mm] "},
        {"substeps.stat", "Number_of_Substeps_per_Time_Step[-] "},
        {"pond.stat", "ponding water storage content [mm per zone]  "},
        {"gwin.stat", "re-infiltration from rivers [mm per Zone]"},
        {"gwex.stat", "base flow (exfiltration into rivers, only with gw-module active) [mm per Zone]"}};
    for (const auto& [file, description] : tables) {
        SCOPED_TRACE(file);
        const std::vector<std::string> lines = linesOf(readFile(out / file));
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(lines[0], "YY\tMM\tDD\tHH\t\"1\"\t\"2\"\t\"3\"\ttot_average");
        EXPECT_EQ(lines[1], std::string(description) + "_submodel:unsatzon_model");
        const std::vector<std::string> areas = lineWords(lines[2]);
        ASSERT_EQ(areas.size(), 4u + 3u + 1u) << lines[2];
        EXPECT_EQ((std::vector<std::string>(areas.begin(), areas.begin() + 4)),
                  (std::vector<std::string>{"--", "--", "--", "--"}));
        for (int z = 1; z <= 3; ++z)
            EXPECT_NEAR(std::stod(areas[static_cast<std::size_t>(3 + z)]), cells[z] / total, 1e-7) << z;
        EXPECT_EQ(areas[7], "1.0000");
    }
    // Drains are off: no table.
    EXPECT_FALSE(fs::exists(out / "qdrain.stat"));

    // The control point at row 34, column 16: eight layers (two horizons of
    // three and five), two vegetation layers.
    const auto layers = [](int first) {
        std::string text;
        for (int k = first; k <= 8; ++k) text += "[" + std::to_string(k) + "]\t";
        return text + "\n";
    };
    std::string other = "YY\tMM\tDD\tHH\totherdata[34][16]QD\tQI\tDELTAGW/QB\tQINF\tGWIN\tGWEX\tGWN\tUPRISE\tPERCOL\t"
                        "MACR\tQDRAIN\tACT_POND\tINFEX\tGWST\tGWLEVEL\tROOT\tAlbedo\tRSE";
    for (const char* i : {"1", "2"})
        for (const char* column : {"LAI_", "VCF_", "RSC_", "RSI_", "ROOT_", "Z0_"})
            other += std::string("\t") + column + i;
    const std::pair<const char*, std::string> points[] = {
        {"point_hhyd.txt", "YY\tMM\tDD\tHH\thhyd[34][16]" + layers(1)},
        {"point_otherdata.txt", other + "\n"},
        {"point_theta.txt", "YY\tMM\tDD\tHH\ttheta[34][16]" + layers(1)},
        {"point_qbottom.txt", "YY\tMM\tDD\tHH\tq_bottom[34][16]" + layers(1)},
        {"point_etr.txt", "YY\tMM\tDD\tHH\tetr[34][16](etr[0] is evaporation from first layer)" + layers(0)},
        {"point_interflow.txt", "YY\tMM\tDD\tHH\tinterflow_per_layer[34][16]" + layers(1)}};
    // A row per soil sub-step (two per hourly step of the run), each
    // starting with the date of its step.
    for (const auto& [file, header] : points) {
        const std::string text = readFile(out / file);
        EXPECT_EQ(text.substr(0, text.find('\n') + 1), header) << file;
        const std::vector<std::string> lines = linesOf(text);
        ASSERT_EQ(lines.size(), 1u + 2u * 24u * static_cast<std::size_t>(days)) << file;
        EXPECT_EQ(lines[1].rfind("2001\t6\t1\t1\t", 0), 0u) << file;
        EXPECT_EQ(lines[2].rfind("2001\t6\t1\t1\t", 0), 0u) << file;
        EXPECT_EQ(lines.back().rfind("2001\t6\t" + std::to_string(days) + "\t24\t", 0), 0u) << file;
    }

    // The water of the control cell's column (silt loam) at the start: six
    // layers in hydrostatic equilibrium with the water table on layer 7
    // (ini_gw_level 1.2), layers 7 and 8 saturated; the retention
    // curve of each horizon in closed form (the model reads it from a table).
    struct Horizon {
        double thickness, thetaSat, thetaRes, alpha, n;
    };
    const Horizon upper{0.1, 0.45, 0.067, 2.0, 1.41}, lower{0.3, 0.42, 0.06, 1.5, 1.35};
    std::vector<Horizon> column(3, upper);
    column.resize(8, lower);
    std::vector<double> middle;
    double depth = 0.0;
    for (const Horizon& h : column) {
        middle.push_back(depth + h.thickness / 2.0);
        depth += h.thickness;
    }
    double water = 0.0;
    for (std::size_t k = 0; k < 8; ++k) {
        const Horizon& h = column[k];
        double theta = h.thetaSat;
        if (k < 6) {
            // The water table stands on layer 7, 1.2 m deep.
            const double suction = 1.2 - middle[k];
            theta = h.thetaRes +
                    (h.thetaSat - h.thetaRes) / std::pow(1.0 + std::pow(h.alpha * suction, h.n), 1.0 - 1.0 / h.n);
        }
        water += theta * h.thickness * 1000.0;
    }
    const std::string log = readFile(dir / "modell_0.log");
    const std::string report = "soil water content (for control point r=34 c=16) at model-start: ";
    const auto at = log.find(report);
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_NEAR(std::stod(log.substr(at + report.size())), water, 1.0) << log;
    EXPECT_EQ(log.substr(log.find('\n', at) - 3, 3), " mm");

    // At the end the same cell reports the water of its last profile, as the
    // theta file holds it (six significant digits).
    const std::vector<std::string> last = lineWords(linesOf(readFile(out / "point_theta.txt")).back());
    ASSERT_EQ(last.size(), 4u + 8u);
    double end = 0.0;
    for (std::size_t k = 0; k < 8; ++k) end += std::stod(last[4 + k]) * column[k].thickness * 1000.0;
    const std::string endReport = "(mpi_rank 0) soil water content (control point r=34 c=16) at model-end: ";
    const auto endAt = log.find(endReport);
    ASSERT_NE(endAt, std::string::npos) << log;
    EXPECT_NEAR(std::stod(log.substr(endAt + endReport.size())), end, 1e-5 * end) << log;
    EXPECT_NE(log.find("mean soil water content for all cells at model-end: "), std::string::npos);
}

}  // namespace

namespace {

// The snow model of the example writes its outflow and storage tables with
// the zones of the soil model's subbasins, a row per step, and neither
// storage nor outflow is ever negative (over June, under the sanitizers over
// its first five days).
TEST_F(ExampleCatchmentTest, SnowModelWritesItsTables) {
    const int days = testsupport::underSanitizers ? 5 : 30;
    writeFile(dir / "example_catchment.ini", testsupport::endingOn(controlText(), days, 6));
    std::string output;
    ASSERT_EQ(testsupport::runProgramIn(dir, "example_catchment.ini", output, "OMP_NUM_THREADS=2 "), 0) << output;
    const fs::path out = dir / "output";
    const std::pair<const char*, const char*> tables[] = {
        {"snow_outflow.stat", "snow_melt_(effective_outflow_from_snow_cover)___"},
        {"snow_storage.stat", "snow_storage_in_mm___"}};
    std::size_t rows = 0;
    for (const auto& [file, description] : tables) {
        SCOPED_TRACE(file);
        const std::vector<std::string> lines = linesOf(readFile(out / file));
        ASSERT_GE(lines.size(), 4u);
        EXPECT_EQ(lines[0], "YY\tMM\tDD\tHH\t\"1\"\t\"2\"\t\"3\"\ttot_average");
        EXPECT_EQ(lines[1], std::string(description) + "_submodel:snow_model");
        if (rows == 0) rows = lines.size();
        EXPECT_EQ(lines.size(), rows);
        EXPECT_EQ(lines.size(), 3u + 24u * static_cast<std::size_t>(days));
        for (std::size_t i = 3; i < lines.size(); ++i) {
            const std::vector<std::string> words = lineWords(lines[i]);
            ASSERT_EQ(words.size(), 8u) << lines[i];
            for (std::size_t k = 4; k < words.size(); ++k) EXPECT_GE(std::stod(words[k]), 0.0) << lines[i];
        }
    }
}

}  // namespace
