// The surface routing module on a small model through direct calls: the
// grids it registers or links, the plan curvature, a step from the water
// handed to river cells to the total runoff through the linear storages,
// and its section of the storage content file written and read back.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "meteo/radiation_test_support.h"
#include "surface/surfaceroutingclass.h"

namespace {

using meteotest::SmallModel;
namespace fs = std::filesystem;

std::string sectionText(int method, const std::string& statCode = "0") {
    return "[SurfaceRoutingModel]\n1\n60\n" + std::to_string(method) + "\nqdsr.stat " + statCode + "\nqisr.stat " +
           statCode + "\nqbsr.stat " + statCode + "\nqgsr.stat " + statCode +
           "\nvelocity.stack\n0\nfluxes.stack\n0\n0.001\n20\n0.001\n20\n10\n900\n0.01\n1.0\n0\n";
}

// The area-mean column of the data rows of a statistics table.
std::vector<double> areaMeans(const fs::path& file) {
    std::istringstream in(testsupport::readFile(file));
    std::vector<double> means;
    int lineNumber = 0;
    for (std::string line; std::getline(in, line); ++lineNumber)
        if (lineNumber >= 3) means.push_back(std::stod(line.substr(line.rfind('\t') + 1)));
    return means;
}

// A 4 x 5 plane falling east by 0.2 with every grid the module links; cells of
// river columns get river depth and width.
struct SurfaceModel {
    SmallModel m{4, 5, 10.0};
    double** elevation;
    double** directflow;
    double** interflow;
    double** riverDepth;
    double** riverWidth;
    // keptAsValues: the standard inputs of one value as the configuration
    // keeps them, unmade (flow times 1 then as well).
    explicit SurfaceModel(const std::string& section, bool keptAsValues = false) {
        elevation = m.add("[elevation_model]", [](int, int c) { return 100.0 - 2.0 * c; });
        const auto input = [&](const std::string& name, double value) {
            if (keptAsValues)
                m.addUniform(name, value, &inputsMade);
            else
                m.add(name, [value](int, int) { return value; });
        };
        input("landuse1", -9999.0);
        m.add("vegetation_coverage_degree1", [](int, int) { return 1.0; });
        input("soil_types", 1.0);
        m.add("SurfStorSiltingUp", [](int, int) { return 0.0; });
        directflow = m.add("directflow", [](int, int) { return 0.0; });
        interflow = m.add("interflow", [](int, int) { return 0.0; });
        riverDepth = m.add("river_depth", [](int, int) { return 0.0; });
        riverWidth = m.add("river_width", [](int, int) { return 0.0; });
        input("river_links", -9999.0);
        if (keptAsValues) input("flow_times", 1.0);
        m.control(section);
    }
    int inputsMade = 0;
    void riverColumn(int c) {
        for (int r = 1; r <= m.nrows; ++r) riverDepth[r][c] = riverWidth[r][c] = 1.0;
    }
};

TEST(SurfaceRoutingModule, RegistersItsGridsAndKeepsLinkedOnes) {
    SurfaceModel s(sectionText(2));
    // A curvature grid of the run is used as it is.
    double** given = s.m.add("Plancurvature", [](int, int) { return 5.0; });
    surfaceroutingclass module(s.m.settings, 1);
    ASSERT_EQ(module.isActive(), 1);
    for (const char* name : {"SurfaceRoutingVelocity", "SurfaceRoutingFluxes", "SurfaceRoutingWeights",
                             "SurfaceRoutingHead", "SurfaceRoutingHeadOld", "SurfaceRoutingRoughnessX",
                             "SurfaceRoutingRoughnessY", "SurfaceRoutingManningCoeff", "SurfaceRoutingQIn",
                             "SurfaceRoutingQOut", "CriticalShearStress"})
        EXPECT_GT(s.m.registry.find(name, true), 0) << name;
    EXPECT_EQ(module.getGrids().planCurvature, given);
    EXPECT_EQ(given[2][2], 5.0);
    EXPECT_EQ(module.getGrids().criticalShear[2][2], 0.9);
    // Every cell lacks a land use: one warning names them.
    EXPECT_NE(s.m.log.text().find("20 cell(s) of the model domain have no land use"), std::string::npos);
    module.finishRun(false);
    EXPECT_EQ(s.m.registry.find("SurfaceRoutingVelocity", true), 0);
    EXPECT_GT(s.m.registry.find("Plancurvature", true), 0);

    // Its own curvature on the paraboloid z = a (x^2 + y^2) with the apex off
    // the grid is 2a inside; the edge cells and the cells whose window holds
    // a missing elevation take the mean of valid neighbours, 2a as well; the
    // cell without elevation stays nodata.
    SurfaceModel bowl(sectionText(2));
    const double a = 0.003;
    for (int r = 1; r <= 4; ++r)
        for (int c = 1; c <= 5; ++c) {
            const double x = (c + 7) * 10.0;
            const double y = (-r - 3) * 10.0;
            bowl.elevation[r][c] = a * (x * x + y * y);
        }
    bowl.elevation[2][4] = -9999.0;
    surfaceroutingclass own(bowl.m.settings, 1);
    double** k = own.getGrids().planCurvature;
    for (int r = 1; r <= 4; ++r)
        for (int c = 1; c <= 5; ++c) {
            if (r == 2 && c == 4) {
                EXPECT_EQ(k[r][c], -9999.0);
            } else {
                EXPECT_NEAR(k[r][c], 2.0 * a, 1e-12) << r << " " << c;
            }
        }
    own.finishRun(false);
}

TEST(SurfaceRoutingModule, ConstructionFaults) {
    struct Case {
        std::string section;
        int code;
        const char* text;
    };
    const Case cases[] = {
        {sectionText(0), 10, "invalid method (0) read for SurfaceRoutingModel"},
        {sectionText(7), 10, "invalid method (7) read for SurfaceRoutingModel"},
        {"[SurfaceRoutingModel]\n1\n60\n2\nqdsr.stat\n", 17, "(QDSR)"},
    };
    for (const Case& c : cases) {
        SurfaceModel s(c.section);
        EXPECT_TRUE(testsupport::throwsCode([&] { surfaceroutingclass module(s.m.settings, 1); }, c.code))
            << c.section;
        EXPECT_NE(s.m.log.text().find(c.text), std::string::npos) << s.m.log.text();
    }
    // A full registry.
    SurfaceModel full(sectionText(2));
    full.m.fillRegistry();
    EXPECT_TRUE(testsupport::throwsCode([&] { surfaceroutingclass module(full.m.settings, 1); }, 12));
    EXPECT_NE(full.m.log.text().find("no free grid anymore, allowed number of grids is 1000!"), std::string::npos);
    // Off in spin-up, without a word about its values.
    SurfaceModel spin(sectionText(0));
    spin.m.settings.spinUp = 1;
    surfaceroutingclass off(spin.m.settings, 1);
    EXPECT_EQ(off.isActive(), 0);
    EXPECT_EQ(off.getTotalRunoff(), nullptr);
}

TEST(SurfaceRoutingModule, StepTurnsRiverWaterIntoTotalRunoff) {
    SurfaceModel s(sectionText(5, "2001"));
    for (int c = 1; c <= 5; ++c) s.riverColumn(c);  // every cell a river cell
    surfaceroutingclass module(s.m.settings, 1);
    module.computeFlowTimeZones();
    RunoffArray baseflow{{0.0, 0.5}};
    SubbasinValues kelsqd{0.0, 60.0};
    SubbasinValues kelsqi{0.0, 0.0};
    module.setBaseflow(&baseflow);
    module.setDirectRunoffRecession(&kelsqd);
    module.setInterflowRecession(&kelsqi);
    RunoffArray* total = module.getTotalRunoff();
    ASSERT_NE(total, nullptr);

    for (int r = 1; r <= 4; ++r)
        for (int c = 1; c <= 5; ++c) {
            s.directflow[r][c] = 10.0;
            s.interflow[r][c] = 2.0;
        }
    module.beginStep(0, 1, 1, 6, 2001);
    module.computeSubStep(0, 1, 1, 6, 2001);
    module.finishStep(0, 1, 1, 6, 2001);
    // 10 mm into an empty storage with k = 60 min over 60 min: 10 (1 - e^-1);
    // the interflow storage with k = 0 passes its 2 mm through.
    EXPECT_NEAR(module.getDirectRunoffStorage()[0][1], 6.321205588285577, 1e-9);
    EXPECT_NEAR(module.getInterflowStorage()[0][1], 2.0, 1e-12);
    EXPECT_NEAR((*total)[0][1], 6.321205588285577 + 2.0 + 0.5, 1e-9);

    // The next step without input: the storage gives e^-1 of what it held.
    for (int r = 1; r <= 4; ++r)
        for (int c = 1; c <= 5; ++c) s.directflow[r][c] = s.interflow[r][c] = 0.0;
    module.beginStep(0, 2, 1, 6, 2001);
    module.computeSubStep(0, 2, 1, 6, 2001);
    module.finishStep(0, 2, 1, 6, 2001);
    EXPECT_NEAR(module.getDirectRunoffStorage()[0][1], 6.321205588285577 * std::exp(-1.0), 1e-9);
    EXPECT_NEAR((*total)[0][1], 6.321205588285577 * std::exp(-1.0) + 0.5, 1e-9);
    module.finishRun(false);

    // The tables hold the same, each total the sum of its parts.
    const fs::path out = s.m.dir.path();
    const std::vector<double> d = areaMeans(out / "qdsr.stat");
    const std::vector<double> i = areaMeans(out / "qisr.stat");
    const std::vector<double> b = areaMeans(out / "qbsr.stat");
    const std::vector<double> g = areaMeans(out / "qgsr.stat");
    ASSERT_EQ(g.size(), 2u);
    ASSERT_EQ(d.size(), 2u);
    EXPECT_NEAR(d[0], 6.32121, 1e-5);
    EXPECT_NEAR(b[1], 0.5, 1e-5);
    EXPECT_NEAR(g[0], 6.321205588285577 + 2.5, 1e-6);
    for (std::size_t k = 0; k < g.size(); ++k) EXPECT_NEAR(g[k], d[k] + i[k] + b[k], 2e-5) << k;
}

// The standard inputs read without being made: the steps give the bits of a
// run with the grids made (flow times of 1 are those of a run without).
TEST(SurfaceRoutingModule, StandardInputsOfOneValueStayUnmade) {
    std::vector<double> results[2];
    for (const bool kept : {false, true}) {
        SurfaceModel s(sectionText(5, "2001"), kept);
        s.riverColumn(2);
        surfaceroutingclass module(s.m.settings, 1);
        module.computeFlowTimeZones();
        RunoffArray baseflow{{0.0, 0.5}};
        SubbasinValues kelsqd{0.0, 60.0};
        SubbasinValues kelsqi{0.0, 30.0};
        module.setBaseflow(&baseflow);
        module.setDirectRunoffRecession(&kelsqd);
        module.setInterflowRecession(&kelsqi);
        for (int step = 1; step <= 2; ++step) {
            for (int r = 1; r <= 4; ++r)
                for (int c = 1; c <= 5; ++c) {
                    s.directflow[r][c] = step == 1 ? 1.0 + r + c : 0.0;
                    s.interflow[r][c] = step == 1 ? 0.5 * c : 0.0;
                }
            module.beginStep(0, step, 1, 6, 2001);
            module.computeSubStep(0, step, 1, 6, 2001);
            module.finishStep(0, step, 1, 6, 2001);
            std::vector<double>& out = results[kept ? 1 : 0];
            out.push_back(module.getDirectRunoffStorage()[0][1]);
            out.push_back(module.getInterflowStorage()[0][1]);
            out.push_back((*module.getTotalRunoff())[0][1]);
            for (int r = 1; r <= 4; ++r)
                for (int c = 1; c <= 5; ++c) out.push_back(s.m.grid("SurfStorSiltingUp")[r][c]);
        }
        if (kept) {
            EXPECT_EQ(s.inputsMade, 0);
            for (const char* name : {"landuse1", "soil_types", "river_links", "flow_times"})
                EXPECT_EQ(s.m.grid(name), nullptr) << name;
        }
        module.finishRun(false);
    }
    ASSERT_EQ(results[0].size(), results[1].size());
    for (std::size_t k = 0; k < results[0].size(); ++k)
        EXPECT_EQ(std::bit_cast<std::uint64_t>(results[0][k]), std::bit_cast<std::uint64_t>(results[1][k])) << k;
    EXPECT_GT(results[0][2], 0.5);  // the step carried water
}

TEST(SurfaceRoutingModule, StorageContentWrittenAndReadBack) {
    const std::string fileName = "storage.txt";
    double stored = 0.0;
    std::string original;
    {
        SurfaceModel s(sectionText(5));
        for (int c = 1; c <= 5; ++c) s.riverColumn(c);
        surfaceroutingclass module(s.m.settings, 1);
        module.computeFlowTimeZones();
        SubbasinValues k{0.0, 60.0};
        module.setDirectRunoffRecession(&k);
        module.setInterflowRecession(&k);
        module.readStorageContent(fileName, 0);  // keeps the name, reads nothing
        for (int r = 1; r <= 4; ++r)
            for (int c = 1; c <= 5; ++c) s.directflow[r][c] = 4.0;
        module.beginStep(0, 1, 1, 6, 2001);
        module.computeSubStep(0, 1, 1, 6, 2001);
        module.finishStep(0, 1, 1, 6, 2001);
        stored = module.getDirectRunoffStorage()[0][1];
        // An unsaturated-zone section written before stays in front.
        testsupport::writeFile(s.m.dir.path() / fileName, "[unsatzon_model]\n1\n\n");
        module.finishRun(true);
        const std::string text = testsupport::readFile(s.m.dir.path() / fileName);
        EXPECT_EQ(text.rfind("[unsatzon_model]\n1\n\n[SurfaceRoutingModel]\n1 (number of subasins)\n0 (number of "
                             "tracers)\n0 (0=runoff, 1...9 = tracers)\n1 1 (zone 1 and maxzeit)\n",
                             0),
                  0u)
            << text;
        // The storage with the digits it needs to read back as the same double.
        const std::size_t at = text.find(" (QDd[0][1])\n");
        ASSERT_NE(at, std::string::npos) << text;
        const std::size_t from = text.rfind('\n', at) + 1;
        EXPECT_EQ(std::strtod(text.substr(from, at - from).c_str(), nullptr), stored) << text;
        original = text;
    }
    struct Case {
        int readCode;
        std::string from, to;  // the line holding from becomes to
        int code;
        const char* text;
        bool restored;
    };
    const std::string zone = "(zoneFZT_QI.n/.sx/.zonenwert/.rel/.RelCellSum)";
    const Case cases[] = {
        {1, "", "", 0, nullptr, true},
        {2, "", "", 0, nullptr, false},
        {1, "(number of tracers)", "1 (number of tracers)", 71,
         "reading number of tracers:\nvalue in actual control is:   0\nbut value in storage file is: 1\nBrimo "
         "throws...",
         false},
        {1, "[SurfaceRoutingModel]", "[Other]", 0, "error locking for the section [SurfaceRoutingModel] in ", false},
        // Stored amounts: finite, not below 0, and readable.
        {1, "(QDd[0][1])", "nan (QDd[0][1])", 71,
         "storage.txt, [SurfaceRoutingModel] tracer 0, subbasin 1: QDd = nan is not a finite number; allowed: [0, inf)",
         false},
        {1, "(QDd[0][1])", "(QDd[0][1])", 71,
         "storage.txt, [SurfaceRoutingModel] tracer 0, subbasin 1: the value of QDd cannot be read", false},
        {1, zone, "1 -3 0 1 1 " + zone, 71,
         "[SurfaceRoutingModel] tracer 0, subbasin 1, zone 1: sx = -3 is out of range; allowed: [0, inf)", false},
    };
    for (const Case& c : cases) {
        SurfaceModel s(sectionText(5));
        surfaceroutingclass module(s.m.settings, 1);
        module.computeFlowTimeZones();
        std::string text = original;
        if (!c.from.empty()) {
            const std::size_t at = text.find(c.from);
            ASSERT_NE(at, std::string::npos) << c.from;
            const std::size_t begin = text.rfind('\n', at) + 1;
            text.replace(begin, text.find('\n', at) - begin, c.to);
        }
        testsupport::writeFile(s.m.dir.path() / fileName, text);
        if (c.code != 0) {
            EXPECT_TRUE(testsupport::throwsCode([&] { module.readStorageContent(fileName, c.readCode); }, c.code));
        } else {
            module.readStorageContent(fileName, c.readCode);
        }
        if (c.text) {
            EXPECT_NE(s.m.log.text().find(c.text), std::string::npos) << s.m.log.text();
        }
        if (c.restored) {
            EXPECT_EQ(module.getDirectRunoffStorage()[0][1], stored) << c.readCode;
        } else {
            EXPECT_NEAR(module.getDirectRunoffStorage()[0][1], 0.0, 1e-5 * stored) << c.readCode;
        }
        module.finishRun(false);
    }

    // A file that cannot be created at the end of the run is a write error.
    SurfaceModel s(sectionText(5));
    surfaceroutingclass module(s.m.settings, 1);
    module.computeFlowTimeZones();
    module.readStorageContent("no_such_directory/storage.txt", 0);
    EXPECT_TRUE(testsupport::throwsCode([&] { module.finishRun(false); }, 18));
    EXPECT_NE(s.m.log.text().find("write error"), std::string::npos) << s.m.log.text();
}

}  // namespace
