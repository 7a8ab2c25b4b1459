// The snow model through the program on the winter of the example catchment:
// the water that fell is found again in the pack, its outflow and its
// evaporation, cell by cell and over the catchment, hourly with the
// degree-day method and daily with a deposition index; slides alone move
// snow without changing the catchment's storage.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "../../examples/example_catchment_data.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
namespace ec = example_catchment;

class SnowProgram : public ::testing::Test {
protected:
    void SetUp() override {
        ec::writeInputFiles(dir.path() / "input");
        fs::create_directories(dir.path() / "output");
    }

    // A control file of examples/ with its directories in the scratch
    // directory and its grids written as doubles.
    std::string control(const std::string& name) {
        text = testsupport::readFile(fs::path(RUDAZARE_SOURCE_DIR) / "examples" / name);
        replace("$set $inpath = ./input/", "$set $inpath = " + (dir.path() / "input").string() + "/");
        const auto out = text.find("$set $outpath = ./output");
        EXPECT_NE(out, std::string::npos);
        if (out != std::string::npos)
            text.replace(out, text.find('\n', out) - out, "$set $outpath = " + (dir.path() / "output").string() + "/");
        replace("WriteAsciiGrids = 1", "WriteAsciiGrids = 0");
        replace("WriteDoubleGrids = 0", "WriteDoubleGrids = 1");
        return text;
    }
    // The energy-balance winter of the example from 20 January, hourly or
    // in daily steps (two calls a day from the daily station files), without
    // the soil model, in an empty output directory.
    void energyWinter(bool daily) {
        fs::remove_all(dir.path() / "output");
        fs::create_directories(dir.path() / "output");
        control("example_catchment_winter_energy.ini");
        replace("startday = 1\n", "startday = 20\n");
        if (daily) {
            replace("$set $time = 60", "$set $time = 1440");
            replace("starthour = 1\n", "starthour = 24\n");
            for (const char* variable :
                 {"temperature", "precipitation", "air_humidity", "wind_speed", "global_radiation"})
                replace(std::string(variable) + "_winter.dat", std::string(variable) + "_winter_daily.dat");
            replace("4                    sub-steps of the sun's course per step",
                    "24                   sub-steps of the sun's course per step");
            replace("1400                        upper limit\n1400                        upper replacement",
                    "9000                        upper limit\n9000                        upper replacement");
        }
        replace("1     # on: a soil column", "0     # off: a soil column");
    }
    // The grids of the output directory whose names begin with stem + "_"
    // and a digit (the dated and daily grids), in the order of their names.
    std::vector<std::string> datedGrids(const std::string& stem) const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir.path() / "output")) {
            const std::string name = e.path().filename().string();
            if (name.size() > stem.size() + 1 && name.rfind(stem + "_", 0) == 0 &&
                std::isdigit(static_cast<unsigned char>(name[stem.size() + 1])))
                names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    void replace(const std::string& what, const std::string& with) {
        const auto at = text.find(what);
        ASSERT_NE(at, std::string::npos) << what;
        text.replace(at, what.size(), with);
    }
    // The write code on the line after the line that begins with file.
    void writeCode(const std::string& file, int code) {
        const auto at = text.find("\n" + file + " ");
        ASSERT_NE(at, std::string::npos) << file;
        const auto next = text.find('\n', at + 1) + 1;
        const auto end = text.find_first_not_of("0123456789", next);
        text.replace(next, end - next, std::to_string(code));
    }
    int run(const std::string& options = "") {
        testsupport::writeFile(dir.path() / "run.ini", text);
        return testsupport::runProgramIn(dir.path(), "run.ini" + options, output, "OMP_NUM_THREADS=3 ");
    }
    // The cells of a grid of doubles in the output directory (after its 12
    // header values), row by row from the north.
    std::vector<double> cells(const std::string& file) const {
        const std::string bytes = testsupport::readFile(dir.path() / "output" / file);
        std::vector<double> values(static_cast<std::size_t>(ec::nrows * ec::ncols));
        EXPECT_EQ(bytes.size(), (12 + values.size()) * sizeof(double)) << file;
        if (bytes.size() == (12 + values.size()) * sizeof(double))
            std::memcpy(values.data(), bytes.data() + 12 * sizeof(double), values.size() * sizeof(double));
        return values;
    }

    testsupport::TemporaryDirectory dir;
    std::string text;
    std::string output;
};

// input = (S + L at the end) + outflow + snow evaporation, per domain cell
// and over the catchment; the inputs are sums over the run.  The snow
// evaporation of the run is a net loss (netLoss) or a net gain by condensation.
void expectBalance(const std::vector<double>& input, const std::vector<double>& solid,
                   const std::vector<double>& liquid, const std::vector<double>& outflow,
                   const std::vector<double>& evaporation, bool netLoss = true) {
    const ec::CatchmentGrids g = ec::makeGrids();
    double in = 0.0, stored = 0.0, out = 0.0, evaporated = 0.0;
    int domain = 0;
    for (std::size_t k = 0; k < input.size(); ++k) {
        if (g.zones[k / ec::ncols][k % ec::ncols] == ec::nodata) continue;
        ++domain;
        const double right = solid[k] + liquid[k] + outflow[k] + evaporation[k];
        EXPECT_NEAR(input[k], right, 1e-9 * input[k]) << "cell " << k;
        in += input[k];
        stored += solid[k] + liquid[k];
        out += outflow[k];
        evaporated += evaporation[k];
    }
    ASSERT_GT(domain, 800);
    EXPECT_NEAR(in, stored + out + evaporated, 1e-9 * in);
    // Snow fell, some of it melted and left, some evaporated (or vapour
    // condensed on it), some is left.
    EXPECT_GT(out, 0.05 * in);
    if (netLoss)
        EXPECT_GT(evaporated, 0.0);
    else
        EXPECT_LT(evaporated, 0.0);
    EXPECT_GT(stored, 0.05 * in);
}

TEST_F(SnowProgram, WinterHourlyKeepsTheWaterThatFell) {
    control("example_catchment_winter.ini");
    for (const char* file : {"snow.asc", "rain.asc", "snow_outflow.asc", "snow_evaporation.asc"}) writeCode(file, 13);
    for (const char* file : {"snow_solid.asc", "snow_liquid.asc"}) writeCode(file, 3);
    ASSERT_EQ(run(), 0) << output;
    // One kernel call per step: the step's input is its snow and its rain.
    std::vector<double> input = cells("snow.sum");
    const std::vector<double> rain = cells("rain.sum");
    for (std::size_t k = 0; k < input.size(); ++k) input[k] += rain[k];
    expectBalance(input, cells("snow_solid.asc"), cells("snow_liquid.asc"), cells("snow_outflow.sum"),
                  cells("snow_evaporation.sum"));
}

TEST_F(SnowProgram, DailyWithDepositionIndexKeepsTheWaterThatFell) {
    control("example_catchment_slides.ini");
    replace("9                          method: degree-day with slides", "10                         method: degree-day");
    for (const char* file : {"precipitation.asc", "snow_outflow_daily.asc", "snow_evaporation_daily.asc"})
        writeCode(file, 13);
    for (const char* file : {"snow_solid_daily.asc", "snow_liquid_daily.asc"}) writeCode(file, 3);
    ASSERT_EQ(run(), 0) << output;
    // Every precipitation of the winter falls in January as snow, night and
    // day; the deposition index d of a cell makes P snow into P (1 + d).
    const ec::SlideGrids slides = ec::makeSlideGrids(ec::makeGrids());
    std::vector<double> input = cells("precipitation.sum");
    for (std::size_t k = 0; k < input.size(); ++k) {
        const double d = slides.depositionIndex[k / ec::ncols][k % ec::ncols];
        if (d != ec::nodata) input[k] *= 1.0 + d;
    }
    expectBalance(input, cells("snow_solid_daily.asc"), cells("snow_liquid_daily.asc"),
                  cells("snow_outflow_daily.sum"), cells("snow_evaporation_daily.sum"));
}

// 100 mm of snow on every cell, three cold and dry weeks without
// evaporation (and so without the soil model, which needs it): the slides
// move snow, the catchment keeps all of it.
TEST_F(SnowProgram, SlidesAloneKeepTheStorageOfTheCatchment) {
    control("example_catchment_slides.ini");
    replace("9                          method: degree-day with slides", "8                          method: degree-day with slides");
    replace("1     # on: HAMON's formula", "0     # off: HAMON's formula");
    replace("1     # on: a soil column", "0     # off: a soil column");
    replace("endday = 14\nendmonth = 2", "endday = 21\nendmonth = 1");
    replace("0                          storage grids start empty (1: read from their files)",
            "1                          storage grids read from their files");
    writeCode("snow_total_daily.asc", 3);
    writeCode("input_mass_daily.asc", 13);
    // No precipitation: the interpolated grid is scaled by 0.
    const auto at = text.find("$inpath//precipitation_winter_daily.dat");
    ASSERT_NE(at, std::string::npos);
    text.replace(text.find("1.0                         scaling factor", at), 3, "0.0");

    const ec::CatchmentGrids g = ec::makeGrids();
    ec::Grid full = g.zones, empty = g.zones;
    int domain = 0;
    for (std::size_t r = 0; r < full.size(); ++r)
        for (std::size_t c = 0; c < full[r].size(); ++c)
            if (full[r][c] != ec::nodata) {
                full[r][c] = 100.0;
                empty[r][c] = 0.0;
                ++domain;
            }
    for (const char* file : {"snow_solid_daily.asc", "snow_total_daily.asc"})
        ec::writeText(dir.path() / "input" / file, ec::asciiGrid(full, 1));
    for (const char* file : {"snow_liquid_daily.asc", "snowdays_daily.asc", "snowage_daily.asc"})
        ec::writeText(dir.path() / "input" / file, ec::asciiGrid(empty, 1));
    ASSERT_EQ(run(), 0) << output;

    const std::vector<double> total = cells("snow_total_daily.asc");
    const std::vector<double> released = cells("input_mass_daily.sum");
    double sum = 0.0, moved = 0.0, change = 0.0;
    for (std::size_t k = 0; k < total.size(); ++k) {
        if (g.zones[k / ec::ncols][k % ec::ncols] == ec::nodata) continue;
        sum += total[k];
        moved += released[k];
        change = std::max(change, std::abs(total[k] - 100.0));
    }
    EXPECT_NEAR(sum, 100.0 * domain, 1e-9 * 100.0 * domain);
    EXPECT_GT(moved, 1.0);
    EXPECT_GT(change, 1.0);
}

// A tracer of constant concentration in the precipitation, evaporating: the
// pack mixes only water of that concentration, so every subbasin's mean is
// that concentration from the first snowfall on (the soil model, which does
// not carry tracers yet, is off).
TEST_F(SnowProgram, TracerOfTheSnowfallStaysAtItsConcentration) {
    control("example_catchment_winter.ini");
    replace("1     # on: a soil column", "0     # off: a soil column");
    replace("[standard_grids]\n4 ", "[standard_grids]\n5 ");
    replace("zones.asc    zonegrid_soilmodel fillcode = 0 readcode = 1 writecode = 0\n",
            "zones.asc    zonegrid_soilmodel fillcode = 0 readcode = 1 writecode = 0\n"
            "tracer_input.asc concflux_tracer_1_input fillcode = 0 readcode = 1 writecode = 0\n");
    const fs::path tracers = dir.path() / "tracers";
    fs::create_directories(tracers);
    replace("[substance_transport]\n0     # number of tracers",
            "[substance_transport]\n1 tracer\nBromide non_radioactive evaporating min_conc = 0 max_conc = 10 "
            "mg/l soilini = 0 gwini = 0 statcode = 2001 gridcode = 0 path = " +
                tracers.string() + "/ statext = sta gridext = grd");
    const ec::CatchmentGrids g = ec::makeGrids();
    ec::Grid input = g.zones;
    for (auto& row : input)
        for (double& v : row)
            if (v != ec::nodata) v = 2.5;
    ec::writeText(dir.path() / "input" / "tracer_input.asc", ec::asciiGrid(input, 1));
    ASSERT_EQ(run(), 0) << output;

    std::istringstream table(testsupport::readFile(tracers / "brosnow_.sta"));
    std::string line;
    int rows = 0, withSnow = 0;
    for (int k = 0; std::getline(table, line); ++k) {
        if (k < 3) continue;
        std::istringstream words(line);
        int year = 0, month = 0, day = 0, hour = 0;
        words >> year >> month >> day >> hour;
        ++rows;
        std::vector<double> means;
        for (double v = 0.0; words >> v;) means.push_back(v);
        ASSERT_EQ(means.size(), 4u) << line;
        if (month == 1 && (day < 3 || (day == 3 && hour < 8))) continue;  // before the first snowfall
        ++withSnow;
        for (double v : means) EXPECT_NEAR(v, 2.5, 1e-6) << line;
    }
    EXPECT_EQ(rows, ec::winterHours);
    EXPECT_GT(withSnow, 1000);
}

// The energy balance of the pack (method 5) from 20 January, before the
// third front, to the thaw of February, hourly and in daily steps (two calls
// a day, night and day, from the daily station files): every millimetre that
// fell is in the pack, its outflow or its snow evaporation, with sublimation
// losses and condensation gains both counted there.  The snow model sets the
// cell's snow evaporation in its own step, after the evapotranspiration model
// has written that grid; the total real evapotranspiration is formed after
// the snow model, and without the soil model it is the snow evaporation alone.
TEST_F(SnowProgram, EnergyBalanceKeepsTheWaterThatFell) {
    struct Case {
        const char* name;
        bool daily;
    };
    for (const Case& test : {Case{"hourly", false}, Case{"daily", true}}) {
        SCOPED_TRACE(test.name);
        energyWinter(test.daily);
        for (const char* file : {"precipitation.asc", "snow_outflow.asc", "etr.asc"}) writeCode(file, 13);
        for (const char* file : {"snow_solid.asc", "snow_liquid.asc"}) writeCode(file, 3);
        ASSERT_EQ(run(), 0) << output;
        expectBalance(cells("precipitation.sum"), cells("snow_solid.asc"), cells("snow_liquid.asc"),
                      cells("snow_outflow.sum"), cells("etr.sum"), false);

        // Steps that sublimate snow and steps that condense vapour onto it.
        std::istringstream table(testsupport::readFile(dir.path() / "output" / "etr.stat"));
        std::string line;
        int losses = 0, gains = 0;
        for (int k = 0; std::getline(table, line); ++k) {
            if (k < 3) continue;
            std::istringstream words(line);
            double v = 0.0;
            for (int w = 0; w < 4; ++w) words >> v;
            while (words >> v) {
                losses += v > 0.0;
                gains += v < 0.0;
            }
        }
        EXPECT_GT(losses, 0);
        EXPECT_GT(gains, 0);
    }
}

// The "snow_evaporation" grid and table of each day hold the snow
// evaporation of that day's steps: per cell what fell less the day's change
// of the pack and its outflow.  The table's rows are the rows of the total
// real evapotranspiration, which is the snow evaporation alone without the
// soil model.
TEST_F(SnowProgram, EnergyBalanceWritesTheSnowEvaporationOfItsOwnSteps) {
    for (const bool daily : {false, true}) {
        SCOPED_TRACE(daily ? "daily" : "hourly");
        energyWinter(daily);
        for (const char* file : {"precipitation.asc", "snow_outflow.asc", "snow_evaporation.asc"}) writeCode(file, 40);
        for (const char* file : {"snow_solid.asc", "snow_liquid.asc"}) writeCode(file, 5);
        replace("snow_evaporation.stat 0 ", "snow_evaporation.stat 2001 ");
        ASSERT_EQ(run(), 0) << output;
        const std::vector<std::string> input = datedGrids("precipitation"), out = datedGrids("snow_outflow"),
                                       evaporation = datedGrids("snow_evaporation"),
                                       solid = datedGrids("snow_solid"), liquid = datedGrids("snow_liquid");
        ASSERT_GT(input.size(), 20u);
        for (const auto* names : {&out, &evaporation, &solid, &liquid}) ASSERT_EQ(names->size(), input.size());
        const ec::CatchmentGrids g = ec::makeGrids();
        std::vector<double> before(static_cast<std::size_t>(ec::nrows * ec::ncols), 0.0);  // the pack starts empty
        int losses = 0, gains = 0;
        for (std::size_t d = 0; d < input.size(); ++d) {
            SCOPED_TRACE(evaporation[d]);
            const std::vector<double> P = cells(input[d]), Q = cells(out[d]), E = cells(evaporation[d]),
                                      S = cells(solid[d]), L = cells(liquid[d]);
            for (std::size_t k = 0; k < P.size(); ++k) {
                if (g.zones[k / ec::ncols][k % ec::ncols] == ec::nodata) continue;
                const double stored = S[k] + L[k];
                const double sublimated = P[k] - (stored - before[k]) - Q[k];
                ASSERT_NEAR(E[k], sublimated, 1e-9 * (1.0 + P[k] + stored)) << "cell " << k;
                losses += E[k] > 1e-6;
                gains += E[k] < -1e-6;
                before[k] = stored;
            }
        }
        EXPECT_GT(losses, 100);
        EXPECT_GT(gains, 100);
        // The tables: the same rows, date and values.
        auto rows = [&](const char* file) {
            std::istringstream in(testsupport::readFile(dir.path() / "output" / file));
            std::vector<std::string> lines;
            std::string line;
            for (int k = 0; std::getline(in, line); ++k)
                if (k >= 3) lines.push_back(line);
            return lines;
        };
        const std::vector<std::string> snowRows = rows("snow_evaporation.stat");
        EXPECT_EQ(snowRows.size(), daily ? input.size() : 24 * input.size());
        EXPECT_TRUE(snowRows == rows("etr.stat"));
    }
}

// The winter with the glacier under the energy balance (glacier method 13):
// on every glacier cell the snow lying on the glacier holds what fell on it
// less what left it as melt and as snow evaporation, and its pack has a
// temperature of its own.
TEST_F(SnowProgram, EnergyBalanceOnTheGlacierKeepsTheWaterThatFell) {
    control("example_catchment_glacier_energy.ini");
    // Under the sanitizers the first ten days of January.
    if (testsupport::underSanitizers) text = testsupport::endingOn(text, 10, 1);
    for (const char* file : {"precipitation.asc", "snow_melt_glacier.asc", "snow_evaporation_glacier.asc"})
        writeCode(file, 13);
    for (const char* file : {"snow_solid_glacier.asc", "snow_liquid_glacier.asc", "snowtemp_glacier.asc"})
        writeCode(file, 3);
    ASSERT_EQ(run(), 0) << output;
    const std::vector<double> P = cells("precipitation.sum"), melt = cells("snow_melt_glacier.sum"),
                              evaporation = cells("snow_evaporation_glacier.sum"),
                              solid = cells("snow_solid_glacier.asc"), liquid = cells("snow_liquid_glacier.asc"),
                              temperature = cells("snowtemp_glacier.asc");
    const ec::CatchmentGrids g = ec::makeGrids();
    const ec::GlacierGrids glacier = ec::makeGlacierGrids(g);
    int glacierCells = 0;
    double sublimated = 0.0;
    for (std::size_t k = 0; k < P.size(); ++k) {
        if (g.zones[k / ec::ncols][k % ec::ncols] == ec::nodata || glacier.share[k / ec::ncols][k % ec::ncols] <= 0.0)
            continue;
        ++glacierCells;
        EXPECT_NEAR(P[k], solid[k] + liquid[k] + melt[k] + evaporation[k], 1e-9 * P[k]) << "cell " << k;
        sublimated += evaporation[k];
        if (solid[k] > 0.0) {
            EXPECT_LE(temperature[k], 273.16) << "cell " << k;
            EXPECT_GT(temperature[k], 230.0) << "cell " << k;
        }
    }
    EXPECT_EQ(glacierCells, 40);
    EXPECT_NE(sublimated, 0.0);
}

// In routing-only mode the snow model is off: no table, no grid.
TEST_F(SnowProgram, RoutingOnlyWritesNoSnowOutput) {
    control("example_catchment_winter.ini");
    // Under the sanitizers the first three days of January.
    if (testsupport::underSanitizers) text = testsupport::endingOn(text, 3, 1);
    writeCode("snow_solid.asc", 3);
    ASSERT_EQ(run(" -mode:routing"), 0) << output;
    std::vector<std::string> snowFiles;
    for (const auto& e : fs::directory_iterator(dir.path() / "output")) {
        const std::string name = e.path().filename().string();
        if (name.rfind("snow", 0) == 0 || name.rfind("p_snow", 0) == 0 || name.rfind("p_rain", 0) == 0 ||
            name.rfind("rain", 0) == 0)
            snowFiles.push_back(name);
    }
    EXPECT_TRUE(snowFiles.empty()) << snowFiles.front();
    EXPECT_EQ(output.find("initializing module snow_model\nfile snowmod"), std::string::npos) << output;

    // The same control file without the option writes them.
    ASSERT_EQ(run(), 0) << output;
    EXPECT_NE(output.find("initializing module snow_model\nfile snowmod"), std::string::npos) << output;
    for (const char* file : {"snow_outflow.stat", "snow_storage.stat", "p_snow.stat", "snow_solid.asc"})
        EXPECT_TRUE(fs::exists(dir.path() / "output" / file)) << file;
}

}  // namespace
