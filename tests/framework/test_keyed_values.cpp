#include "framework/keyed_values.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "framework_test_support.h"

using testsupport::CapturedLog;

TEST(KeyedValues, SingleNumbers) {
    struct Case {
        const char* text;
        const char* key;
        int expected;  // the value starts at 42
    };
    const Case cases[] = {
        {"numfiles = 3;", "numfiles", 3},
        {"numfiles = 7", "numfiles", 7},           // no ";": to the end
        {"numfiles = ;", "numfiles", 42},          // blank value text: unchanged
        {"numfiles =", "numfiles", 42},            // empty value text: unchanged
        {"numfiles = x;", "numfiles", 0},          // no number
        {"numfiles = 12abc;", "numfiles", 12},     // longest number at the start
        {"numfiles\t= -5 ;", "numfiles", -5},      // tab before "="
        {"ksat_topmodel = 3; ksat = 2;", "ksat", 2},
        {"GridID = 5; ID1 = 6; ID = 9;", "ID", 9},
        {"my-ID = 1; ID = 2;", "ID", 2},           // '-' belongs to a key
        {"Symbol = ID1; ID = 4;", "ID", 4},
        {"(ID=8)", "ID", 8},
    };
    for (const auto& k : cases) {
        int value = 42;
        readKeyInt(k.text, k.key, value);
        EXPECT_EQ(value, k.expected) << k.text;
    }
    double d = 0;
    readKeyDouble("ksat_topmodel = 3; ksat = 1e-5;", "ksat", d);
    EXPECT_DOUBLE_EQ(d, 1e-5);
}

TEST(KeyedValues, KeyOnlyInsideAnotherWordFallsBackWithAWarning) {
    struct Case {
        const char* text;
        const char* key;
        int expected;
    };
    const Case cases[] = {
        // Found inside "ID1"; the ";" after it comes before the next "=", so the
        // value text runs from after that "=" to the end.
        {"Symbol = ID1; X = 2", "ID", 2},
        {"numfilesX = 5;", "numfiles", 5},
        {"numfiles 3;", "numfiles", 0},  // no "=": the key itself is the value text
    };
    for (const auto& k : cases) {
        CapturedLog log;
        int value = 42;
        readKeyInt(k.text, k.key, value, log.get());
        EXPECT_EQ(value, k.expected) << k.text;
        EXPECT_NE(log.file().find("<line level=\"2\""), std::string::npos) << k.text;
        EXPECT_NE(log.text().find(std::string("key ") + k.key + " "), std::string::npos) << log.text();
        EXPECT_NE(log.text().find(k.text), std::string::npos) << log.text();
    }
    // A whole key gives no warning.
    CapturedLog quiet;
    int value = 0;
    readKeyInt("ID = 1;", "ID", value, quiet.get());
    EXPECT_EQ(quiet.text(), "");
}

TEST(KeyedValues, MissingKeyThrowsOutOfRange) {
    int i = 0;
    double d = 0;
    std::string s;
    EXPECT_THROW(readKeyInt("a = 1;", "numfiles", i), std::out_of_range);
    EXPECT_THROW(readKeyDouble("a = 1;", "numfiles", d), std::out_of_range);
    EXPECT_THROW(readKeyString("", "numfiles", s), std::out_of_range);
}

TEST(KeyedValues, Strings) {
    struct Case {
        const char* text;
        const char* expected;  // the value starts as "old"
    };
    const Case cases[] = {
        {"file = out.txt;", "out.txt"},
        {"file = out put.txt;", "out"},
        {"file = \"a b\";", "\"a"},
        {"file = ;", "old"},
        {"Symbol = ID1; ID = g;", "ID1"},
    };
    for (const auto& k : cases) {
        std::string value = "old";
        readKeyString(k.text, k.text[0] == 'S' ? "Symbol" : "file", value);
        EXPECT_EQ(value, k.expected) << k.text;
    }
    std::string id;
    readKeyString("Symbol = ID1; ID = g;", "ID", id);
    EXPECT_EQ(id, "g");
}

TEST(KeyedValues, Lists) {
    std::vector<double> xs;
    EXPECT_EQ(readKeyDoubleList("Xcoords = 1.5, 2 ,3;", "Xcoords", xs), 3);
    EXPECT_EQ(xs, (std::vector<double>{1.5, 2, 3}));
    // Appended, never cleared.
    EXPECT_EQ(readKeyDoubleList("Ycoords = 4;", "Ycoords", xs), 4);
    EXPECT_EQ(xs.back(), 4.0);
    // A missing key leaves the vector alone.
    EXPECT_EQ(readKeyDoubleList("Ycoords = 4;", "Zcoords", xs), 0);
    EXPECT_EQ(xs.size(), 4u);

    struct Case {
        const char* text;
        std::vector<int> expected;
    };
    const Case cases[] = {
        {"IDs = 1,2;3", {1, 2}},          // the list ends at the first ";"
        {"IDs = 1, x, 3;", {1, 0, 3}},    // a token without a number gives 0
        {"IDs =\t4\t5 ,6", {4, 5, 6}},
        {"IDs = ;", {}},
        {"oldIDs = 9; IDs = 7;", {7}},
    };
    for (const auto& k : cases) {
        std::vector<int> ids;
        EXPECT_EQ(readKeyIntList(k.text, "IDs", ids), static_cast<int>(k.expected.size())) << k.text;
        EXPECT_EQ(ids, k.expected) << k.text;
    }
}

TEST(KeyedValues, BracedBlocks) {
    std::string text = "1 a { x = 1; } 2 b { y = 2; }";
    EXPECT_EQ(extractBracedBlock(text), " x = 1; }");
    EXPECT_EQ(text, " 2 b { y = 2; }");
    EXPECT_EQ(extractBracedBlock(text), " y = 2; }");
    EXPECT_EQ(text, "");
    EXPECT_THROW(extractBracedBlock(text), std::out_of_range);

    // A block without "}" takes the rest and empties the text.
    std::string open = "a { x = 1; ";
    EXPECT_EQ(extractBracedBlock(open), " x = 1; ");
    EXPECT_EQ(open, "");

    // A loop over the blocks of malformed texts always ends.
    for (std::string t : {"{ a { b } c", "} { x", "{{{{", "}}{"}) {
        int blocks = 0;
        while (t.find('{') != std::string::npos && blocks < 100) {
            extractBracedBlock(t);
            ++blocks;
        }
        EXPECT_LT(blocks, 5) << t;
    }
}

TEST(KeyedValues, OffsetsAndSubstrings) {
    EXPECT_EQ(findOffset("abc\n", "\n"), 3);
    EXPECT_EQ(findOffset("abc", "\n"), 0);
    EXPECT_EQ(findOffset("\nabc", "\n"), 0);

    struct Case {
        std::string buffer;
        int start, last;
        std::string expected;
    };
    const std::string fields = "0123456789012345678901234567890123456789ABCDEFGHIJKLMNOP";
    const Case cases[] = {
        {"[abc]", 1, 2, "abc"},
        {fields, 39, 9, "9ABCDEFGHI"},
        {"abcdef", 4, 10, "ef"},
        {"abcdef", 9, 1, ""},
        {"abcdef", -1, 2, "abcdef"},
        {"abcdef", 1, -2, "abcdef"},
        {std::string(5000, 'x') + "y", 5000, 0, "y"},
    };
    for (auto k : cases) {
        std::string& result = extractSubstring(k.buffer, k.start, k.last);
        EXPECT_EQ(&result, &k.buffer);
        EXPECT_EQ(k.buffer, k.expected) << k.start << "," << k.last;
    }
}

TEST(KeyedValues, SplitQuoted) {
    struct Case {
        std::string text;
        std::string delimiters;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"a \"b c\" d", " ", {"a", "\"b c\"", "d"}},
        {"a \"b c\" d", " \"", {"a", "b", "c", "d"}},
        {R"("a\" b" c)", " ", {R"("a\" b")", "c"}},       // one backslash: no end
        {R"("a\\" b)", " ", {R"("a\\")", "b"}},           // two backslashes: end
        {"x \"abc", " ", {"x", "\"abc"}},                 // no closing quote
        {"\"ab\"cd e", " ", {"\"ab\"", "d", "e"}},        // the character after the quote is skipped
        {"  ;; ", " ;", {}},
        {"1.5, 2 ,3", "\t ;,", {"1.5", "2", "3"}},
    };
    for (const auto& k : cases) {
        std::vector<std::string> tokens;
        EXPECT_EQ(splitQuoted(k.text, k.delimiters, tokens), static_cast<int>(k.expected.size())) << k.text;
        EXPECT_EQ(tokens, k.expected) << k.text;
    }
    std::vector<std::string> tokens{"before"};
    EXPECT_EQ(splitQuoted("a b", " ", tokens), 3);
}

// Edits counted by hand: each insertion, deletion, substitution or swap of two
// neighbours is one.
TEST(KeyLines, EditDistance) {
    struct Case {
        const char* a;
        const char* b;
        int edits;
    };
    const Case cases[] = {
        {"WriteAsciGrids", "WriteAsciiGrids", 1},  // one letter left out
        {"timestpe", "timestep", 1},               // two neighbours swapped
        {"kitten", "sitting", 3},                  // k->s, e->i, +g
        {"", "abc", 3},
        {"abc", "", 3},
        {"same", "same", 0},
        {"ca", "abc", 3},                          // a swap may not be edited again
        {"startday", "endday", 5},                 // "start" -> "end": 3 substitutions and 2 deletions
    };
    for (const Case& c : cases) {
        EXPECT_EQ(editDistance(c.a, c.b), c.edits) << c.a << " / " << c.b;
        EXPECT_EQ(editDistance(c.b, c.a), c.edits) << c.b << " / " << c.a;
    }
}

TEST(KeyLines, ClosestMatchAndKeyOfLine) {
    const std::vector<std::string> keys = {"WriteAsciiGrids", "WriteDoubleGrids", "timestep"};
    EXPECT_EQ(closestMatch("WriteAsciGrids", keys), "WriteAsciiGrids");
    EXPECT_EQ(closestMatch("WriteDubleGrid", keys), "WriteDoubleGrids");  // two edits
    EXPECT_EQ(closestMatch("WriteDubleGr", keys), "");                    // four
    EXPECT_EQ(closestMatch("timestep", keys, 0), "timestep");
    EXPECT_EQ(closestMatch("anything", {}), "");

    EXPECT_EQ(keyOfLine("  timestep\t= 60\n"), "timestep");
    EXPECT_EQ(keyOfLine("start minute = 0"), "start minute");
    EXPECT_EQ(keyOfLine("lonely word here\n"), "lonely");
    EXPECT_EQ(keyOfLine("= 5"), "");
    EXPECT_EQ(keyOfLine("[next_section]\n"), "[next_section]");
}

TEST(KeyLines, WarningsOfOneSection) {
    CapturedLog log;
    KeyLineSection section(log.get(), "run.ini.intern", "[model_time]", {"startday", "endday"});
    section.keyGiven(0, 3);
    section.keyGiven(1, 4);
    EXPECT_EQ(log.text(), "");
    section.keyGiven(0, 9);
    section.keyGiven(0, 12);  // a third time: named against the line before
    section.unknownKeyLine("strtday = 4\n", 13);
    section.unknownKeyLine("colour = red\n", 14);
    section.unknownKeyLine("\n", 15);         // no key at all: nothing to say
    section.unknownKeyLine("[next]\n", 16);   // the next section begins
    section.unknownKeyLine("strtday = 5\n", 17);
    EXPECT_EQ(log.text(),
              "key startday is given twice in section [model_time] of control file run.ini.intern, in line 3 and in "
              "line 9; the value of line 9 is used\n"
              "key startday is given twice in section [model_time] of control file run.ini.intern, in line 9 and in "
              "line 12; the value of line 12 is used\n"
              "unknown key strtday in line 13 of control file run.ini.intern, section [model_time]: the line is not "
              "used; did you mean startday?\n"
              "unknown key colour in line 14 of control file run.ini.intern, section [model_time]: the line is not "
              "used\n");
    EXPECT_EQ(testsupport::countOf(log.file(), "<line level=\"2\""), 4u) << log.file();

    KeyLineSection quiet(nullptr, "f", "[s]", {"a"});  // without a logger nothing is said, nothing breaks
    quiet.keyGiven(0, 1);
    quiet.keyGiven(0, 2);
    quiet.unknownKeyLine("b = 1", 3);
}
