// The section [unsatzon_model] of the storage content file: its exact text,
// reading it back, and the checks that refuse state of another set-up.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>

#include "framework/modelobject.h"
#include "soil/runoff/storage_content.h"
#include "support/test_support.h"

namespace {

using testsupport::CapturedLog;
using testsupport::throwsCode;

// Stands for the inverse of a recession constant of 0, in the parameters as well as in the stored
// text ("inf"). A plain difference of two such values is NaN, so comparing them needs its own
// care; the end of the set-up test checks that.
const double inf = std::numeric_limits<double>::infinity();

// Subbasins are counted from 1, so entry 0 of each vector is only a filler. The tests change entry
// 1 to imitate another set-up.
SubbasinParameters oneSubbasin() {
    SubbasinParameters p;
    p.code = {0, 1};
    p.kelsqd = {0, 60};
    p.kelsqi = {0, 300};
    p.drainageDensity = {0, 0.5};
    p.kelsqlatInverse = {0, inf};  // kelsqlat 0
    p.Q0 = {0, 0.1};
    p.snowRunoffFraction = {0, 0.25};
    return p;
}

// Builds a state whose shape fits oneSubbasin(): flow first (0 is the runoff, 1 and up the
// tracers), then subbasin, then zone. The reader compares maxzeit with the file, so it must match
// the zone records.
RunoffConcentrationState oneZoneState(int tracers) {
    RunoffConcentrationState s;
    s.maxzeit = {0, 1};
    const auto flows = static_cast<std::size_t>(tracers) + 1;
    // Subbasin 0 gets no records. Subbasin 1 gets two, because zones are also counted from 1 and
    // maxzeit is 1.
    s.QD.assign(flows, {ZoneRecords{}, ZoneRecords(2)});
    s.QI = s.QD;
    s.QDd.assign(flows, {0.0, 0.0});
    s.QIi = s.QDd;
    for (std::size_t t = 0; t < flows; ++t) {
        // The fields are n, sx, zonenwert, rel and RelCellSum, in the order of the stored line.
        // Adding t keeps the flows apart: sx is 2.5 for the runoff and 3.5 for tracer 1, so a
        // mix-up of flows shows.
        s.QD[t][1][1] = {0.0, 2.5 + t, 1.0, 1.0, 4.0};
        s.QI[t][1][1] = {4.0, 1.25, 1.0, 1.0, 4.0};
        s.QDd[t][1] = 6.321205588 + t;
        s.QIi[t][1] = 0.1 + 0.2;  // 0.30000000000000004: seventeen digits to read back
    }
    return s;
}

// The temporary stream is destroyed at the end of the statement, which flushes and closes the file
// before a reader opens it. Earlier content is replaced.
void writeText(const std::filesystem::path& file, const std::string& text) { std::ofstream(file) << text; }

// Every stored number has the fewest digits that read back to the same
// double, so the state comes back exactly.
TEST(StorageContent, SectionTextAndRoundTrip) {
    const std::string expected =
        "[unsatzon_model]\n1 (number of subasins)\n1\t(code)\n60 (kelsqd in min)\n300 (kelsqi in min)\n"
        "0.5 (drainage density)\n"
        "inf (inverse recession constant for baseflow [needed when using no groundwater model])\n"
        "0.1 (max. baseflow [needed when using no groundwater model])\n"
        "0.25 (surface runoff fraction of snowmelt)\n0 (number of tracers)\n0 (0=runoff, 1...9 = tracers)\n"
        "1 1 (zone 1 and maxzeit)\n0 2.5 1 1 4 (zoneFZT_QD.n/.sx/.zonenwert/.rel/.RelCellSum)\n"
        "4 1.25 1 1 4 (zoneFZT_QI.n/.sx/.zonenwert/.rel/.RelCellSum)\n6.321205588 (QDd[0][1])\n"
        "0.30000000000000004 (QIi[0][1])\n\n";
    EXPECT_EQ(formatStorageSection(oneSubbasin(), 1, 0, oneZoneState(0)), expected);

    // Appended after another model's section, the state with a tracer comes back.
    testsupport::TemporaryDirectory dir;
    CapturedLog log;
    // The writer reports through a modelobject rather than a plain log; built on the captured log,
    // it makes those reports readable in the test.
    modelobject owner(log.get(), "c.ini", false, false, false, "", "");
    const std::string file = (dir.path() / "storage_0").string();
    writeText(file, "[routing_model]\n3 (something)\n\n");
    writeStorageSection(owner, file, true, oneSubbasin(), 1, 1, oneZoneState(1));
    EXPECT_EQ(testsupport::readFile(file).substr(0, 16), "[routing_model]\n");
    // The target needs the right shape before reading. The zone records of QD and the storages QDd
    // and QIi are then cleared, so the values checked below can only come from the file.
    RunoffConcentrationState back = oneZoneState(1);
    for (auto& flow : back.QD) flow[1][1] = {};
    back.QDd = {{0, 0}, {0, 0}};
    back.QIi = back.QDd;
    readStorageSection(log.get(), file, oneSubbasin(), 1, 1, back);
    EXPECT_DOUBLE_EQ(back.QD[1][1][1].sx, 3.5);
    EXPECT_DOUBLE_EQ(back.QD[0][1][1].RelCellSum, 4.0);
    // Exact equality is meant here: the sum is formed just as in oneZoneState, and the stored
    // digits must give back the same double.
    EXPECT_EQ(back.QDd[1][1], 6.321205588 + 1);
    EXPECT_EQ(back.QDd[0][1], 6.321205588);
    EXPECT_EQ(back.QIi[1][1], 0.1 + 0.2);

    // Writing without append starts the file anew.
    writeStorageSection(owner, file, false, oneSubbasin(), 1, 0, oneZoneState(0));
    EXPECT_EQ(testsupport::readFile(file), expected);
}

TEST(StorageContent, StateOfAnotherSetUpIsRefused) {
    testsupport::TemporaryDirectory dir;
    const std::string file = (dir.path() / "storage_0").string();
    writeText(file, formatStorageSection(oneSubbasin(), 1, 0, oneZoneState(0)));
    // Each case changes fresh copies of the set-up through references and then reads the same
    // file. Code 0 means that the reader must accept it, and a null label that the log is not
    // checked.
    struct Case {
        const char* name;
        std::function<void(SubbasinParameters&, RunoffConcentrationState&, int&, int&)> change;
        int code;
        const char* label;
    };
    // The labels are the reader's own names, so a changed kelsqd is reported as "m". A deviation
    // of 1e-7 in 60 passes, while 90 is refused.
    const Case cases[] = {
        {"same", [](auto&, auto&, int&, int&) {}, 0, nullptr},
        {"kelsqd within the stored precision", [](auto& p, auto&, int&, int&) { p.kelsqd[1] = 60.0000001; }, 0,
         nullptr},
        {"changed kelsqd", [](auto& p, auto&, int&, int&) { p.kelsqd[1] = 90; }, 71, "reading m:"},
        {"finite kelsqlat against a stored 0", [](auto& p, auto&, int&, int&) { p.kelsqlatInverse[1] = 0.2; }, 71,
         "reading kelsqlat:"},
        {"one more subbasin",
         [](auto& p, auto& s, int& count, int&) {
             // The codes and maxzeit grow with the count, so that both have an entry for subbasin
             // 2.
             count = 2;
             p.code.push_back(2);
             s.maxzeit.push_back(1);
         },
         71, "reading number of subbasins:"},
        {"another code", [](auto& p, auto&, int&, int&) { p.code[1] = 4; }, 71, "reading subbasin code:"},
        {"one tracer more", [](auto&, auto&, int&, int& tracers) { tracers = 1; }, 71, "reading number of tracers:"},
        {"another maxzeit", [](auto&, auto& s, int&, int&) { s.maxzeit[1] = 2; }, 71,
         "reading maxzeit of actual subbasin:"},
    };
    for (const Case& c : cases) {
        CapturedLog log;
        SubbasinParameters p = oneSubbasin();
        // Two flows, although the file holds only the runoff, give the case that raises the
        // tracers to 1 arrays of the size it asks for.
        RunoffConcentrationState s = oneZoneState(1);
        int count = 1, tracers = 0;
        c.change(p, s, count, tracers);
        int code = 0;
        try {
            readStorageSection(log.get(), file, p, count, tracers, s);
        } catch (int thrown) {
            code = thrown;
        }
        EXPECT_EQ(code, c.code) << c.name;
        if (c.label) {
            EXPECT_NE(log.text().find(c.label), std::string::npos) << c.name << "\n" << log.text();
        }
    }
    EXPECT_FALSE(storageValueDiffers(inf, inf));
    EXPECT_TRUE(storageValueDiffers(0.2, inf));
    // A fixed tolerance wide enough to accept 60.0000001 for 60 would also take 1e-30 for 0; this
    // pair rules that out.
    EXPECT_TRUE(storageValueDiffers(0.0, 1e-30));
}

// A stored word that begins as a number but is none as a whole is named as
// written, with the file and its line, and never read by its leading digits.
TEST(StorageContent, StoredWordsAreReadWhole) {
    testsupport::TemporaryDirectory dir;
    const std::string file = (dir.path() / "storage_0").string();
    const std::string good = formatStorageSection(oneSubbasin(), 1, 0, oneZoneState(0));
    struct Case {
        const char* written;   // a stored word ...
        const char* replaced;  // ... written in its place
        const char* message;
    };
    const Case cases[] = {
        {"60 (kelsqd", "60,0 (kelsqd", ", line 4, [unsatzon_model] subbasin 1: m = 60,0 is not a number"},
        {"60 (kelsqd", "0x3C (kelsqd", ", line 4, [unsatzon_model] subbasin 1: m = 0x3C is not a number"},
        {"4 1.25 1 1 4", "4 1.25x 1 1 4",
         ", line 14, [unsatzon_model] tracer 0, subbasin 1, zone 1: sx = 1.25x is not a number; allowed: [0, inf)"},
        {"0.30000000000000004 (QIi", "5.0abc (QIi",
         ", line 16, [unsatzon_model] tracer 0, subbasin 1: QIi = 5.0abc is not a number; allowed: [0, inf)"},
        {"1 1 (zone", "1 1.0 (zone",
         ", line 12, [unsatzon_model] tracer 0, subbasin 1: maxzeit of actual subbasin = 1.0 is not a whole number\n"},
    };
    for (const Case& c : cases) {
        std::string text = good;
        // The search text includes neighbouring words because a bare "1" or "60" could match
        // elsewhere; only the first match is replaced.
        const std::size_t at = text.find(c.written);
        ASSERT_NE(at, std::string::npos) << c.written;
        text.replace(at, std::string(c.written).size(), c.replaced);
        writeText(file, text);
        CapturedLog log;
        RunoffConcentrationState s = oneZoneState(0);
        EXPECT_TRUE(throwsCode([&] { readStorageSection(log.get(), file, oneSubbasin(), 1, 0, s); }, 71))
            << c.replaced;
        EXPECT_NE(log.text().find(file + c.message), std::string::npos) << log.text();
    }
    // Written whole, the same values read back, "inf" of a recession constant of 0 too.
    writeText(file, good);
    CapturedLog log;
    RunoffConcentrationState s = oneZoneState(0);
    readStorageSection(log.get(), file, oneSubbasin(), 1, 0, s);
    EXPECT_EQ(s.QIi[0][1], 0.1 + 0.2);
}

TEST(StorageContent, MissingFileSectionOrFieldsAndUnwritableFile) {
    testsupport::TemporaryDirectory dir;
    const std::string file = (dir.path() / "storage_0").string();
    RunoffConcentrationState s = oneZoneState(0);
    {
        CapturedLog log;
        // This block has to come first: the scratch directory is still empty, so the file cannot
        // be opened. The later blocks create it.
        EXPECT_TRUE(throwsCode([&] { readStorageSection(log.get(), file, oneSubbasin(), 1, 0, s); }, 64));
        EXPECT_NE(log.text().find("error opening storage content file " + file), std::string::npos);
    }
    {
        CapturedLog log;
        writeText(file, "[routing_model]\n1 (x)\n\n");
        EXPECT_TRUE(throwsCode([&] { readStorageSection(log.get(), file, oneSubbasin(), 1, 0, s); }, 71));
        EXPECT_NE(log.text().find("error locking for the section [unsatzon_model] in " + file), std::string::npos);
    }
    {
        CapturedLog log;  // the interflow record lost two of its fields
        // The text is built from s after two failed reads, which must have left its QI record
        // unchanged, or the search below finds nothing and replace throws.
        std::string text = formatStorageSection(oneSubbasin(), 1, 0, s);
        // 12 is the length of the full five-field record; three fields remain, which gives the 5
        // and 3 in the expected message.
        text.replace(text.find("4 1.25 1 1 4"), 12, "4 1.25 1");
        writeText(file, text);
        EXPECT_TRUE(throwsCode([&] { readStorageSection(log.get(), file, oneSubbasin(), 1, 0, s); }, 71));
        EXPECT_NE(log.text().find("number of fields for zonal statistics QI:\nvalue in actual control is:   5\n"
                                  "but value in storage file is: 3"),
                  std::string::npos)
            << log.text();
    }
    CapturedLog log;
    modelobject owner(log.get(), "c.ini", false, false, false, "", "");
    // Opening a file for writing does not create its parent directory, so this path fails without
    // any change of permissions.
    const std::string unwritable = (dir.path() / "no_such_dir" / "storage_0").string();
    EXPECT_TRUE(throwsCode([&] { writeStorageSection(owner, unwritable, false, oneSubbasin(), 1, 0, s); }, 18));
    EXPECT_NE(log.text().find("write error " + unwritable), std::string::npos) << log.text();
}

}  // namespace
