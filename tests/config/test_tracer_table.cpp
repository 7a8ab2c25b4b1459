// Reading "[substance_transport]": the tracer lines, their refusals and the
// tracer_ini_class that hands the table to the sub-models.

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "config/tracer_table.h"
#include "config_test_support.h"

namespace {

// Fixture for the tests of the tracer table. Its helpers lean on the conventions of the parser: a
// refusal is thrown as an int code after a message has gone to the log, so one test checks both
// the code, through failure, and the text, through logged applied to takeConsole.
class TracerTest : public configtest::ScratchTest {
protected:
    // The number i and count go into the messages, as in "tracer 2" and "number of tracers (3)";
    // earlier holds the tracers already read. The defaults describe the only tracer of a section.
    TracerDescription parse(const std::string& line, int i = 1, int count = 1,
                            const std::vector<TracerDescription>& earlier = {}) {
        return parseTracerLine(*log, line, i, count, earlier);
    }
    // Returns the thrown code, or 0 when f ends normally, so 0 stands for "not refused". An
    // exception of another type is not caught here and fails the test through gtest.
    int failure(const std::function<void()>& f) {
        try {
            f();
        } catch (int code) {
            return code;
        }
        return 0;
    }
    bool logged(const std::string& console, const std::string& text) {
        // A leading "FATAL: " (7 characters) is cut before searching, so "FATAL: error in x" is
        // looked up as "error in x". Text without that prefix is searched for unchanged.
        const std::string shown = text.rfind("FATAL: ", 0) == 0 ? text.substr(7) : text;
        return console.find(shown) != std::string::npos;
    }
};

// Starts with a blank because it is appended directly to the last key word. Every number and every
// output name differs from the others, so a value stored in the wrong field shows up.
const std::string rest = " min_conc = 0.5 max_conc = 100 mg/l soilini = 1.5 gwini = 2.5 statcode = 2001 gridcode = 23 "
                         "path = out/ statext = sta gridext = grd";

TEST_F(TracerTest, LineWithEveryKeyWord) {
    const TracerDescription t =
        parse("Tritium radioactive half_time = 12.3 d evaporating" + rest + "\n");
    // The name is reduced to its first three characters in lower case: "Tritium" becomes "tri".
    EXPECT_EQ(t.name, "tri");
    EXPECT_EQ(t.radioactive, 1);
    EXPECT_EQ(t.half_time, 12.3);
    EXPECT_EQ(t.evaporating, 1);
    EXPECT_EQ(t.min_conc, 0.5);
    // The number is kept as written beside "mg/l"; the loop over the other units below expects the
    // same.
    EXPECT_EQ(t.max_conc, 100);
    EXPECT_EQ(t.soilini, 1.5);
    EXPECT_EQ(t.gwini, 2.5);
    EXPECT_EQ(t.statcode, 2001);
    EXPECT_EQ(t.gridcode, 23);
    EXPECT_EQ(t.path, "out/");
    EXPECT_EQ(t.statext, "sta");
    EXPECT_EQ(t.gridext, "grd");
    // Parsing a half-life does not yet derive a decay factor: the field is still zero here
    // although half_time is 12.3.
    EXPECT_EQ(t.decayFactorPerStep, 0.0);

    // Key words in any order; "non_" wins over the word it contains.
    const TracerDescription n = parse(
        "  N gridext = g statext = s path = p gridcode = 1 statcode = 2 gwini = 0 soilini = 0 non_evaporating "
        "half_time = 5 days non_radioactive min_conc = 0 max_conc = 3\n");
    // Leading blanks are skipped, and a name shorter than three characters is padded with
    // underscores: "N" becomes "n__".
    EXPECT_EQ(n.name, "n__");
    EXPECT_EQ(n.radioactive, 0);
    // For a tracer that is not radioactive the half_time entry is not evaluated. The field stays
    // at -9999, and "days", which is refused for a radioactive tracer in RefusedLines, does no
    // harm.
    EXPECT_EQ(n.half_time, -9999.0);
    EXPECT_EQ(n.evaporating, 0);
    EXPECT_EQ(n.max_conc, 3);  // without a unit: kg/kg

    // Zero is accepted as a half-life; the negative value -1 is refused in RefusedLines.
    EXPECT_EQ(parse("x radioactive half_time = 0 d evaporating" + rest).half_time, 0.0);
    // The unit may be written "kg/kg" or "Kg/Kg". No unit changes the number: 7 stays 7.
    for (const char* unit : {"g/l", "kg/kg", "Kg/Kg"})
        EXPECT_EQ(parse("x non_radioactive evaporating min_conc = 0 soilini = 0 gwini = 0 statcode = 1 gridcode = 1 "
                        "path = p statext = s gridext = g max_conc = 7 " + std::string(unit))
                      .max_conc,
                  7);
    // Output names longer than 299 characters are cut.
    EXPECT_EQ(parse("x non_radioactive evaporating" + rest + " " + "path = " + std::string(400, 'q')).path.size(), 4u);
    // When a key occurs twice the first one counts, which is why the check above gets the four
    // characters of "out/" from rest. To reach the cut, this line is spelled out with a single
    // path of 400 characters.
    const std::string longPath = "x non_radioactive evaporating min_conc = 0 max_conc = 1 mg/l soilini = 0 gwini = 0 "
                                 "statcode = 1 gridcode = 1 statext = s gridext = g path = " + std::string(400, 'q');
    EXPECT_EQ(parse(longPath).path, std::string(299, 'q'));
}

TEST_F(TracerTest, RefusedLines) {
    // The valid remainder of a line, without the name and the radioactive and evaporating words,
    // so that a case can spoil just those.
    const std::string base = " min_conc = 0 max_conc = 1 mg/l soilini = 0 gwini = 0 statcode = 1 gridcode = 1 path = p "
                             "statext = s gridext = g";
    // Each entry is a label, the line and the text expected on the console. Many lines stop soon
    // after the spoiled key because the first problem found ends the parsing: "half_time without
    // =" also lacks the "=" after min_conc, yet half_time is reported. The word after the max_conc
    // number is taken as its unit, so "soilini" is refused there, while a bare number at the end
    // of the line passes. "statcode=5" counts as a missing key, since a blank must precede the
    // "=".
    const std::vector<std::tuple<const char*, std::string, std::string>> cases = {
        {"no radioactive word", "x evaporating" + base,
         "FATAL: error reading parameters for tracer 2:\n need a key word \"radioactive\" or \"non_radioactive\"\n"
         "(may be, the number of tracers (3) is wrong?\n"},
        {"empty line", "\n", "(may be, the number of tracers (3) is wrong?"},
        {"no evaporating word", "x non_radioactive" + base,
         "FATAL: error reading parameters for tracer 2:\n need a key word \"evaporating\" or \"non_evaporating\"\n"
         "(may be, the number of tracers (3) is wrong?"},
        {"radioactive without half_time", "x radioactive evaporating" + base,
         "FATAL: error in tracer_info_table tracer 2: need a \"half_time = xxxx d\" sequence!"},
        {"half_time without =", "x radioactive evaporating half_time" + std::string(" min_conc 0 max_conc 1"),
         "FATAL: error reading half_time for tracer 2: no \"half_time =\" found!"},
        {"half_time unreadable", "x radioactive half_time = long d evaporating" + base,
         "FATAL: error reading half_time for tracer 2"},
        {"half_time in days", "x radioactive half_time = 5 days evaporating" + base,
         "FATAL: error reading half_time for tracer 2: no \"d\" for measure found!"},
        {"negative half_time", "x radioactive half_time = -1 d evaporating" + base,
         "FATAL: error in half_time for tracer 2: must be greater than 0!"},
        {"min_conc missing", "x non_radioactive evaporating max_conc = 1",
         "FATAL: error reading parameters for tracer 2:\nneed a key word \"min_conc = xxxx\""},
        {"min_conc without =", "x non_radioactive evaporating min_conc 0",
         "FATAL: error reading min_conc for tracer 2: no \"min_conc =\" found!"},
        {"min_conc unreadable", "x non_radioactive evaporating min_conc = low",
         "FATAL: error reading min_conc for tracer 2"},
        {"max_conc missing", "x non_radioactive evaporating min_conc = 0",
         "FATAL: error reading parameters for tracer 2:\nneed a key word \"max_conc = xxxx\""},
        {"max_conc without =", "x non_radioactive evaporating min_conc = 0 max_conc 1",
         "FATAL: error reading max_conc for tracer 2: no \"max_conc =\" found!"},
        {"max_conc unreadable", "x non_radioactive evaporating min_conc = 0 max_conc = high",
         "FATAL: error reading max_conc for tracer 2"},
        {"max_conc followed by another key", "x non_radioactive evaporating min_conc = 0 max_conc = 3 soilini = 0",
         "FATAL: error reading max_conc for tracer 2:\nwrong measure (only mg/l, g/l or kg/kg resp. no measure are "
         "allowed!)\nread here: soilini"},
        {"soilini missing", "x non_radioactive evaporating min_conc = 0 max_conc = 3 mg/l gwini = 0",
         "FATAL: error reading parameters for tracer 2:\nneed a key word \"soilini = xxxx\""},
        {"soilini unreadable", "x non_radioactive evaporating min_conc = 0 max_conc = 3 mg/l soilini = ? gwini = 0",
         "FATAL: error reading soilini for tracer 2!"},
        {"gwini without =", "x non_radioactive evaporating min_conc = 0 max_conc = 3 mg/l soilini = 0 gwini 0",
         "FATAL: error reading gwini for tracer 2: no \"gwini =\" found!"},
        {"statcode without blank", "x non_radioactive evaporating min_conc = 0 max_conc = 3 mg/l soilini = 0 gwini = 0 "
                                   "statcode=5",
         "FATAL: error reading statcode for tracer 2:\nneed a key word \"statcode = xxxx\""},
        {"statcode unreadable", "x non_radioactive evaporating min_conc = 0 max_conc = 3 mg/l soilini = 0 gwini = 0 "
                                "statcode = many",
         "FATAL: error reading statcode for tracer 2!"},
        {"gridcode missing", "x non_radioactive evaporating min_conc = 0 max_conc = 3 mg/l soilini = 0 gwini = 0 "
                             "statcode = 1",
         "FATAL: error reading gridcode for tracer 2:\nneed a key word \"gridcode = xxxx\""},
        {"path missing", "x non_radioactive evaporating min_conc = 0 max_conc = 3 mg/l soilini = 0 gwini = 0 "
                         "statcode = 1 gridcode = 1",
         "FATAL: error reading path for tracer 2:\nneed a key word \"path = xxxx\""},
        {"statext empty", "x non_radioactive evaporating min_conc = 0 max_conc = 3 mg/l soilini = 0 gwini = 0 "
                          "statcode = 1 gridcode = 1 path = p statext = ",
         "FATAL: error reading statext for tracer 2!"},
        {"gridext missing", "x non_radioactive evaporating min_conc = 0 max_conc = 3 mg/l soilini = 0 gwini = 0 "
                            "statcode = 1 gridcode = 1 path = p statext = s",
         "FATAL: error reading gridext for tracer 2:\nneed a key word \"gridext = xxxx\""},
    };
    for (const auto& [what, line, text] : cases) {
        SCOPED_TRACE(what);
        // Drops the output of the previous case; otherwise its message could satisfy the search
        // for this one.
        takeConsole();
        // The line is parsed as tracer 2 of 3. The two default entries stand for index 0 and
        // tracer 1, because the table counts its tracers from 1. Every refusal of a line has the
        // code 56.
        EXPECT_EQ(failure([&] { parse(line, 2, 3, std::vector<TracerDescription>(2)); }), 56);
        const std::string console = takeConsole();
        EXPECT_TRUE(logged(console, text)) << console;
    }
}

TEST_F(TracerTest, SectionCountsAndRepeatedShortNames) {
    modelobject reader(log.get(), "control.ini", false, false, false, "", "");
    // The leading blank separates the key words from a name put in front, and the final newline
    // lets several tracer lines be joined.
    const std::string line = " non_radioactive evaporating min_conc = 0 max_conc = 1 mg/l soilini = 0 gwini = 0 statcode = 1 "
                             "gridcode = 1 path = p statext = s gridext = g\n";
    {
        // Words after the count are ignored, so the control file can explain the number.
        std::istringstream in("2 number of tracers\nChloride" + line + "Nitrate" + line);
        const auto t = readTracerSection(reader, in, *log);
        // The table has one entry more than there are tracers: two tracers give size 3 and sit at
        // index 1 and 2. The assertion stops the test before the indexing below could run past the
        // end.
        ASSERT_EQ(t.size(), 3u);
        EXPECT_EQ(t[1].name, "chl");
        EXPECT_EQ(t[2].name, "nit");
        const std::string console = takeConsole();
        EXPECT_TRUE(logged(console, "reading parameters for tracer 1 ...\n"));
        EXPECT_TRUE(logged(console, "reading parameters for tracer 2 ...\ndone.\n"));
    }
    {
        std::istringstream in("2\nChloride" + line + "chlorine" + line);
        // Names are compared after shortening, so "Chloride" and "chlorine" collide as "chl". The
        // message puts the later tracer first, and the code is 59 rather than the 56 of a bad
        // line.
        EXPECT_EQ(failure([&] { readTracerSection(reader, in, *log); }), 59);
        EXPECT_TRUE(logged(takeConsole(), "FATAL: \n----------- ERROR in substance_transport ---------\n\nsubstance #2 "
                                          "and substance #1 have the same\nfirst 3 chars (lowercase) in its name "
                                          "(chl <-> chl)\n\n--------------------------------------------------\n"));
    }
    {
        // Ten tracers are refused before any line is read.
        std::istringstream in("10\nnot a tracer line\n");
        EXPECT_EQ(failure([&] { readTracerSection(reader, in, *log); }), 58);
        const std::string console = takeConsole();
        EXPECT_TRUE(logged(console, "FATAL: not more than 9 tracer species are allowed at one time (they need a very "
                                    "lot of memory!)"));
        // The count is checked first: the unusable second line would otherwise have been announced
        // and refused with 56 instead of 58.
        EXPECT_FALSE(logged(console, "reading parameters"));
    }
    {
        // A half-life of 0 days is read as written: the tracer is gone after
        // a step.  One that is no number stays refused.
        const std::string radioactive = " radioactive half_time = 0 d" + line.substr(line.find(" evaporating"));
        // The radioactive text takes over the shared line from " evaporating" onwards, which
        // leaves out its "non_radioactive".
        std::istringstream in("1\nTritium" + radioactive);
        const auto t = readTracerSection(reader, in, *log);
        ASSERT_EQ(t.size(), 2u);
        EXPECT_EQ(t[1].radioactive, 1);
        EXPECT_EQ(t[1].half_time, 0.0);
        std::string nan = radioactive;
        // Turns "half_time = 0 d" into "half_time = nan d". The five characters replaced include
        // the "d", so the zeros of the other keys do not match.
        nan.replace(nan.find("= 0 d"), 5, "= nan d");
        std::istringstream refused("1\nTritium" + nan);
        // A NaN compares false with every number, so a test for negative values alone would let it
        // through. Which code refuses it is left open.
        EXPECT_NE(failure([&] { readTracerSection(reader, refused, *log); }), 0);
        EXPECT_TRUE(logged(takeConsole(), "half_time"));
    }
    // A count of zero or less is no error. The result is completely empty, without even the entry
    // at index 0, and the following line is not parsed.
    for (const char* count : {"0\n", "-2\n"}) {
        std::istringstream in(std::string(count) + "not a tracer line\n");
        EXPECT_TRUE(readTracerSection(reader, in, *log).empty());
        EXPECT_FALSE(logged(takeConsole(), "reading parameters"));
    }
    {
        std::istringstream in("none\n");
        // A count that is no number has its own code, 17, separate from 58 for too many tracers.
        EXPECT_EQ(failure([&] { readTracerSection(reader, in, *log); }), 17);
        EXPECT_TRUE(logged(takeConsole(), "FATAL: error in control file,  number of tracers in ;"));
    }
}

TEST_F(TracerTest, ObjectHandsOutCountAndTable) {
    const std::string file = path("run.ini.intern");
    // Another section comes first, so the object has to search the file for its heading.
    configtest::writeFile(file, "[other]\n1\n[substance_transport]\n1 tracer\nBromide non_radioactive "
                                "non_evaporating min_conc = 0 max_conc = 1 mg/l soilini = 3 gwini = 4 statcode = 1 "
                                "gridcode = 0 path = out/ statext = sta gridext = grd\n");
    // Starting values that success cannot leave behind: a 0 in error must have been written by the
    // constructor.
    int error = -1, count = -1;
    TracerDescription* table = nullptr;
    // The constructor does all the reading and reports through its arguments error, count and
    // table.
    tracer_ini_class tracers(error, log.get(), file, false, false, false, "", "", count, table);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(count, 1);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table[1].name, "bro");
    EXPECT_EQ(table[1].gwini, 4);
    EXPECT_EQ(tracers.getName(), "tracer_ini");
    // The table is examined before this call; afterwards the object reports no tracers.
    tracers.releaseModule();
    EXPECT_EQ(tracers.getTracerCount(), 0);

    // Failures come back as the error code; count and table stay untouched.
    for (const auto& [text, code] : {std::pair{std::string("[substance_transport]\n12\n"), 58},
                                     std::pair{std::string("[model_time]\n1\n"), 17}}) {
        configtest::writeFile(file, text);
        int e = -1, c = -5;
        TracerDescription* t = nullptr;
        tracer_ini_class failed(e, log.get(), file, false, false, false, "", "", c, t);
        // The codes that readTracerSection throws, such as 58 for twelve tracers, arrive here as a
        // value and do not leave the constructor as an exception. A missing section gives 17.
        EXPECT_EQ(e, code);
        EXPECT_EQ(c, -5);
        EXPECT_EQ(t, nullptr);
    }
    int e = -1, c = -5;
    TracerDescription* t = nullptr;
    // Clears the messages of the two failures above before the text for the absent file is
    // checked.
    takeConsole();
    tracer_ini_class missing(e, log.get(), path("absent.ini"), false, false, false, "", "", c, t);
    // A file that cannot be opened has the code 28, distinct from the 17 for a file without the
    // section.
    EXPECT_EQ(e, 28);
    EXPECT_TRUE(logged(takeConsole(), "FATAL: error opening " + path("absent.ini")));
}

}  // namespace
