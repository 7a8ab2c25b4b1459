/*
 * Drives a Logger with chains of inserted values and compares its two outputs: the console stream
 * passed to the constructor, and the XML diagnostics file read back from disk. A text prefix such
 * as "ERROR: " sets the level of an entry and "[end-entry]" finishes it; entryLines and element
 * then turn the file and the expectation into comparable lines. The closing lines are written by
 * close() or on destruction, so tests that read the file end the Logger's scope or close it first.
 * Each test works in its own scratch directory.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "shell/log/logger.h"

namespace fs = std::filesystem;

namespace {

// Binary mode keeps the bytes exactly as written. A file that cannot be opened yields an empty
// string rather than an exception.
std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The <line> elements of a diagnostics file between the start and end lines.
std::vector<std::string> entryLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    // One entry is one line here because the logger turns line feeds in a description into
    // semicolons. The start and end lines are told apart by their text alone, so a test entry
    // containing either phrase would be dropped too.
    while (std::getline(in, line))
        if (line.starts_with("\t<line") && line.find("Brimo start at") == std::string::npos &&
            line.find("Brimo finished at") == std::string::npos)
            lines.push_back(line);
    return lines;
}

// The description must already be in its escaped form. The blank after "description=" is part of
// the file's format.
std::string element(int level, const std::string& description) {
    return "\t<line level=\"" + std::to_string(level) + "\" description= \"" + description + "\"/>";
}

// The directory name joins process id and test name, so test processes running side by side do not
// share files. GoogleTest builds a new fixture for each test, but within one test the console
// stream gathers the output of every Logger given to it.
class LoggerTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("rudazare_logger_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an interrupted run with the same process id may have left; a path that does
        // not exist is no error here.
        fs::remove_all(dir);
        fs::create_directories(dir);
        file = (dir / "diag.xml").string();
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
    std::string file;
    std::ostringstream console;
};

TEST_F(LoggerTest, FileHasPrologStartAndEndLines) {
    { Logger log(file, 4, console); }
    const std::string text = readFile(file);
    std::istringstream in(text);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    // Seven lines: the XML declaration, the root tag spread over three, the start line, the end
    // line and the closing tag. The assertion must stop the test, since the indexes below rely on
    // the size.
    ASSERT_EQ(lines.size(), 7u) << text;
    EXPECT_EQ(lines[0], "<?xml version='1.0' encoding='UTF-8'?>");
    EXPECT_EQ(lines[1], "<Diag version=\"1.2\" xmlns=\"http://www.wldelft.nl/fews/PI\" ");
    EXPECT_EQ(lines[2], "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" ");
    EXPECT_EQ(lines[3],
              "xsi:schemaLocation=\"http://www.wldelft.nl/fews/PI "
              "http://fews.wldelft.nl/schemas/version1.0/pi-schemas/pi_diag.xsd\">");
    EXPECT_TRUE(lines[4].starts_with("\t<line level=\"3\" description= \"Brimo start at ")) << lines[4];
    EXPECT_TRUE(lines[5].starts_with("\t<line level=\"3\" description= \"Brimo finished at ")) << lines[5];
    EXPECT_EQ(lines[6], "</Diag>");
    // YYYY-MM-DDTHH:MM:SS
    const std::string stamp = lines[4].substr(lines[4].find("at ") + 3, 19);
    // The stamp is the 19 characters after "at ". A line cut short would give a shorter stamp, so
    // the size is settled before single characters are indexed.
    ASSERT_EQ(stamp.size(), 19u);
    EXPECT_EQ(stamp[4], '-');
    EXPECT_EQ(stamp[10], 'T');
    EXPECT_EQ(stamp[16], ':');
}

TEST_F(LoggerTest, ConsoleDropsPrefixAndTokenFileKeepsLevel) {
    {
        Logger log(file, 4, console);
        log << "ERROR: value <7> out of range" << "[end-entry]";
        log << 42 << " cells" << "[end-entry]";
        log << "plain text" << "[end-entry]";
        log << "WARNING: first" << "INFO: second" << "[end-entry]";
    }
    // The last chain holds two prefixes but one "[end-entry]", so the console shows a single line,
    // "firstsecond", while the file gets two elements, levels 2 and 3. Escaping also concerns the
    // file only: the console keeps the plain <7>.
    EXPECT_EQ(console.str(), "value <7> out of range\n42 cells\nplain text\nfirstsecond\n");
    const auto lines = entryLines(readFile(file));
    const std::vector<std::string> expected = {
        element(1, "value &lt;7&gt; out of range"),
        element(4, "42 cells"),
        element(4, "plain text"),
        element(2, "first"),
        element(3, "second"),
    };
    EXPECT_EQ(lines, expected);
}

TEST_F(LoggerTest, LevelFilterAndSkip) {
    struct Case {
        int maximum;
        std::vector<int> written;  // levels that reach the file
    };
    // An entry is written when its level is at most the maximum. Maximum 4 lists level 4 twice,
    // once for DEBUG and once for the entry without a prefix; SKIP reaches the file at no maximum.
    const Case cases[] = {{0, {0}}, {1, {0, 1}}, {2, {0, 1, 2}}, {3, {0, 1, 2, 3}}, {4, {0, 1, 2, 3, 4, 4}}};
    for (const auto& c : cases) {
        {
            // All cases reuse one path, so opening must replace the earlier content; otherwise the
            // levels of the previous case would show up in this one.
            Logger log(file, c.maximum, console);
            log << "FATAL: f" << "[end-entry]";
            log << "ERROR: e" << "[end-entry]";
            log << "WARNING: w" << "[end-entry]";
            log << "INFO: i" << "[end-entry]";
            log << "DEBUG: d" << "[end-entry]";
            log << "no prefix" << "[end-entry]";
            log << "SKIP: s" << "[end-entry]";
        }
        std::vector<int> levels;
        // In a line starting with a tab and <line level=", the level digit is at index 14. This
        // holds for single-digit levels only.
        for (const auto& l : entryLines(readFile(file))) levels.push_back(l[14] - '0');
        EXPECT_EQ(levels, c.written) << "maximum level " << c.maximum;
    }
}

TEST_F(LoggerTest, EscapingTable) {
    struct Case {
        const char* text;
        const char* file;
    };
    // Control characters other than tab and line feed, and bytes that are not valid UTF-8, become
    // one question mark each, so the two bytes of the cut sequence give two. The literals are
    // split before "e" because a hex escape would otherwise take that letter as another digit.
    const Case cases[] = {
        {"a & b && c", "a &amp; b &amp;&amp; c"},
        {"two\nnew\nlines", "two;new;lines"},
        {"it's \"quoted\"", "it&apos;s &quot;quoted&quot;"},
        {"---", "--"},
        {"a-b--c----d", "a-b--c--d"},
        {"tab\tok", "tab\tok"},
        {"bell\acr\r", "bell?cr?"},
        {"Stra\xdf" "e", "Stra?e"},             // Latin-1 byte is not UTF-8
        {"Stra\xc3\x9f" "e", "Stra\xc3\x9f" "e"},  // valid UTF-8 stays
        {"cut \xe2\x82", "cut ??"},             // truncated sequence
    };
    for (const auto& c : cases) EXPECT_EQ(Logger::escapeForFile(c.text), c.file) << c.text;
    // A run of hyphens shrinks to two whatever its length, not pair by pair.
    EXPECT_EQ(Logger::escapeForFile(std::string(76, '-')), "--");
}

TEST_F(LoggerTest, NumbersAndManipulatorsGoToBothStreams) {
    {
        Logger log(file, 4, console);
        // The width of 5 applies to the next value only, giving 00042, and has to reach both
        // outputs for the padding to agree.
        log << "INFO: x=" << std::setw(5) << std::setfill('0') << 42 << " y=" << 1.5 << "[end-entry]";
    }
    EXPECT_EQ(console.str(), "x=00042 y=1.5\n");
    EXPECT_EQ(entryLines(readFile(file)), std::vector<std::string>{element(3, "x=00042 y=1.5")});
}

TEST_F(LoggerTest, OpenEntriesAreClosedWellFormed) {
    {
        Logger log(file, 2, console);
        log << "WARNING: left open";
    }
    // Destruction closes an element that never got its "[end-entry]".
    EXPECT_EQ(entryLines(readFile(file)), std::vector<std::string>{element(2, "left open")});
    {
        Logger log(file, 2, console);
        log << "INFO: suppressed and open";
    }
    // Level 3 lies above the maximum of 2, so no element was opened and none may be closed.
    EXPECT_TRUE(entryLines(readFile(file)).empty());
    {
        // A suppressed element after a written one inside one chain.
        Logger log(file, 3, console);
        // SKIP ends the element "shown" without opening another. The "[end-entry]" that follows
        // must not close it a second time, and the next entry must start normally.
        log << "INFO: shown" << "SKIP: hidden" << "[end-entry]";
        log << "ERROR: next" << "[end-entry]";
    }
    const std::vector<std::string> expected = {element(3, "shown"), element(1, "next")};
    EXPECT_EQ(entryLines(readFile(file)), expected);
}

TEST_F(LoggerTest, FallsBackToDefaultNameThenFailsWith320) {
    const fs::path cwd = fs::current_path();
    // The default name is relative, so the fallback file lands in the working directory; moving
    // there keeps it inside the scratch directory.
    fs::current_path(dir);
    {
        Logger log((dir / "missing" / "diag.xml").string(), 4, console);
        EXPECT_EQ(log.fileName(), "Brimo_Diag.xml");
    }
    EXPECT_TRUE(fs::exists(dir / "Brimo_Diag.xml"));
    EXPECT_NE(console.str().find("error opening diagnostics output file " + (dir / "missing" / "diag.xml").string()),
              std::string::npos);
    EXPECT_NE(console.str().find("(mpi-rank  0) \nusing default name Brimo_Diag.xml in actual working directory"),
              std::string::npos);

    // Default name unwritable too: a directory of that name.
    fs::remove(dir / "Brimo_Diag.xml");
    // A directory cannot be opened for writing even by a privileged user, which permission bits
    // would not guarantee.
    fs::create_directory(dir / "Brimo_Diag.xml");
    std::ostringstream console2;
    // The constructor throws a plain int. The code stays 0 if nothing is thrown, and the check for
    // 320 then fails.
    int code = 0;
    try {
        Logger log((dir / "missing" / "diag.xml").string(), 4, console2);
    } catch (int e) {
        code = e;
    }
    fs::current_path(cwd);
    EXPECT_EQ(code, 320);
    EXPECT_NE(console2.str().find("(mpi-rank  0) Error opening diagnostics output file Brimo_Diag.xml"),
              std::string::npos);
}

// Texts held in writable buffers, as built by callers that format a line
// into a char array, take the text path: the prefix sets the level and is
// not shown, and a prefix inside a chain starts a new element.
TEST_F(LoggerTest, CharacterPointersOfAnyConstnessAreText) {
    // A template operator<< matches a writable char* better than an overload taking const char*,
    // so each pointer kind needs its own case; printed as an address, it would lose its prefix.
    char info[] = "INFO: actual parameters";
    char* infoText = info;
    char warning[] = "WARNING: second";
    unsigned char bytes[] = "ERROR: unsigned";
    const signed char* signedBytes = reinterpret_cast<const signed char*>("DEBUG: signed");
    const int number = 7;
    {
        Logger log(file, 3, console);
        log << infoText << "[end-entry]";
        log << "FATAL: first " << static_cast<char*>(warning) << "[end-entry]";
        log << bytes << "[end-entry]";
        log << signedBytes << "[end-entry]";
        // Other pointers still print as an address, in a level-4 entry.
        log << &number << "[end-entry]";
    }
    // The address of number differs between runs, so only the start of the console text is
    // compared. Its level-4 entry and the DEBUG one stay out of the file at maximum 3.
    const std::string c = console.str();
    EXPECT_TRUE(c.starts_with("actual parameters\nfirst second\nunsigned\nsigned\n")) << c;
    const std::vector<std::string> expected = {
        element(3, "actual parameters"),
        element(0, "first "),
        element(2, "second"),
        element(1, "unsigned"),
    };
    EXPECT_EQ(entryLines(readFile(file)), expected);
}

// A diagnostics file that stops taking writes is told once on the console;
// the entries go on to the console and the logger keeps the failure.
TEST_F(LoggerTest, FailedWritesAreToldOnceAndKept) {
    {
        // On Linux this device opens normally but refuses every write for lack of space, so the
        // fallback to the default name is not taken. The failure is already known after
        // construction, before any entry.
        Logger log("/dev/full", 4, console);
        EXPECT_TRUE(log.fileWriteFailed());
        log << "WARNING: one" << "[end-entry]";
        log << "two " << 2 << "[end-entry]";
        log.close();
        EXPECT_TRUE(log.fileWriteFailed());
    }
    const std::string line =
        "(mpi-rank  0) Error writing diagnostics output file /dev/full (No space left on device: /dev/full)\n";
    // The message comes once and ahead of the first entry, although later writes fail as well.
    EXPECT_EQ(console.str(), line + "one\ntwo 2\n");

    // A file that takes every write has no failure, also after closing.
    std::ostringstream quiet;
    Logger log(file, 4, quiet);
    log << "INFO: fine" << "[end-entry]";
    // close() writes the end of the file, so it can be read below while the Logger still exists.
    log.close();
    EXPECT_FALSE(log.fileWriteFailed());
    EXPECT_EQ(quiet.str(), "fine\n");
    EXPECT_TRUE(readFile(file).ends_with("</Diag>\n"));
}

// A file that cannot be opened is told with the system's reason and the full
// path after the message, in both the fallback warning and the final error.
TEST_F(LoggerTest, OpenFailuresTellTheReasonAndFullPath) {
    const fs::path cwd = fs::current_path();
    fs::current_path(dir);
    fs::create_directory(dir / "Brimo_Diag.xml");
    int code = 0;
    try {
        // The name is relative, yet the message must give the absolute path too. The two opens
        // fail for different reasons: a missing folder, then a directory in the file's place.
        Logger log("missing/diag.xml", 4, console);
    } catch (int e) {
        code = e;
    }
    fs::current_path(cwd);
    EXPECT_EQ(code, 320);
    const std::string c = console.str();
    EXPECT_NE(c.find(" error opening diagnostics output file missing/diag.xml (No such file or directory: " +
                     (dir / "missing" / "diag.xml").string() + ")\n"),
              std::string::npos)
        << c;
    EXPECT_NE(c.find("Error opening diagnostics output file Brimo_Diag.xml (Is a directory: " +
                     (dir / "Brimo_Diag.xml").string() + ")\n"),
              std::string::npos)
        << c;
}

}  // namespace
