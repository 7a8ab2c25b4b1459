// A tracer through the example catchment with the snow and interception
// models on: an evaporating tracer of concentration 5 in all the water that
// falls (the snow pack and the leaves lose water by evaporation without
// concentrating it), none in the soil and groundwater at the start.  With 1
// and 2 soil sub-steps it reaches the soil and the runoff, and no table of
// any module shows more than 5; the number of sub-steps changes the runoff's
// concentration only as much as the water numerics change.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../../examples/example_catchment_data.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testsupport::readFile;

// The value columns of every data row of a statistics table.
std::vector<std::vector<double>> tableRows(const fs::path& file) {
    std::istringstream in(readFile(file));
    std::vector<std::vector<double>> rows;
    std::string line;
    for (int k = 0; std::getline(in, line); ++k) {
        if (k < 3) continue;
        std::istringstream fields(line);
        std::vector<double> values;
        for (double v; fields >> v;) values.push_back(v);
        if (values.size() > 4) rows.emplace_back(values.begin() + 4, values.end());
    }
    return rows;
}

TEST(TracerRuns, AnEvaporatingTracerOfTheRainNeverShowsMoreThanItsConcentration) {
    testsupport::TemporaryDirectory dir;
    example_catchment::writeInputFiles(dir.path() / "input");
    // The rain of 3 June, under the sanitizers without the dry day before it.
    const int firstDay = testsupport::underSanitizers ? 3 : 2, lastDay = 3;
    std::map<int, std::map<std::string, std::vector<std::vector<double>>>> tables;  // by sub-step count
    for (int subSteps : {1, 2}) {
        SCOPED_TRACE(std::to_string(subSteps) + " sub-steps");
        const fs::path output = dir.path() / ("output" + std::to_string(subSteps));
        fs::create_directories(output);
        std::string text = readFile(fs::path(RUDAZARE_SOURCE_DIR) / "examples" / "example_catchment.ini");
        auto replace = [&](const std::string& from, const std::string& to) {
            const std::size_t at = text.find(from);
            ASSERT_NE(at, std::string::npos) << from;
            text.replace(at, from.size(), to);
        };
        replace("$set $inpath = ./input/", "$set $inpath = " + (dir.path() / "input").string() + "/");
        replace("$set $outpath = ./output/", "$set $outpath = " + output.string() + "/");
        replace("starthour = 1\nstartday = 1\n", "starthour = 1\nstartday = " + std::to_string(firstDay) + "\n");
        text = testsupport::endingOn(text, lastDay, 6);
        replace("2   # sub-steps of the soil, surface and groundwater models",
                std::to_string(subSteps) + "   # sub-steps of the soil, surface and groundwater models");
        replace("[substance_transport]\n0     # number of tracers\n",
                "[substance_transport]\n1     # number of tracers\nBromide non_radioactive evaporating min_conc = 0 "
                "max_conc = 100 mg/l soilini = 0 gwini = 0 statcode = 2001 gridcode = 0 path = " +
                    output.string() + "/ statext = sta gridext = asc\n");
        text = testsupport::withStandardGrids(
            text,
            {"bromide_input.asc concflux_tracer_1_input fillcode = 0 readcode = 0 defaultValue = 5 writecode = 0"});
        testsupport::writeFile(dir.path() / "tracer.ini", text);
        std::string console;
        ASSERT_EQ(testsupport::runProgramIn(dir.path(), "tracer.ini", console, "OMP_NUM_THREADS=2 "), 0) << console;
        std::string written;
        for (const auto& entry : fs::directory_iterator(output)) {
            const std::string name = entry.path().filename().string();
            written += " " + name;
            // The statistics tables of the tracer ("bropoint.sta" holds the
            // control point's soil layers, where evaporation concentrates it).
            if (name.rfind("bro", 0) == 0 && entry.path().extension() == ".sta" && name != "bropoint.sta")
                tables[subSteps][name] = tableRows(entry.path());
        }
        // The snow, interception and soil models keep a table of the tracer.
        for (const char* name : {"brosnow_.sta", "brointer.sta", "brounsat.sta"})
            ASSERT_EQ(tables[subSteps].count(name), 1u) << name << " among" << written << "\n" << console;
        for (const auto& [name, rows] : tables[subSteps]) {
            EXPECT_EQ(rows.size(), static_cast<std::size_t>(24 * (lastDay - firstDay + 1))) << name;
            for (const std::vector<double>& row : rows)
                for (double v : row) EXPECT_LE(v, 5.0 + 1e-6) << name;
        }
        // The tracer of the rain reached the soil and its runoff.
        const std::vector<double>& last = tables[subSteps]["brounsat.sta"].back();
        for (double v : last) EXPECT_GT(v, 0.1) << "soil";
        double canopy = 0.0;
        for (const std::vector<double>& row : tables[subSteps]["brointer.sta"])
            for (double v : row) canopy = std::max(canopy, v);
        EXPECT_NEAR(canopy, 5.0, 1e-6) << "interception";
    }
    // One sub-step or two: the runoff's concentration at the end agrees.
    const std::vector<double>& one = tables[1]["brounsat.sta"].back();
    const std::vector<double>& two = tables[2]["brounsat.sta"].back();
    ASSERT_EQ(one.size(), two.size());
    for (std::size_t k = 0; k < one.size(); ++k) EXPECT_NEAR(one[k], two[k], 0.1 * one[k]) << k;
}

}  // namespace
