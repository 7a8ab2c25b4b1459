/*
 * Writes small control files into a scratch directory, runs the preprocessing on them and checks
 * what comes out: the text of the copy written beside the control file, the int thrown on failure,
 * or the messages on the console. Most cases are rows of a table, each with its input text and the
 * expected result, run one after the other on the same file name. The console has to be taken
 * after each case whose messages count, so that one case is not judged by the output of another.
 * The reading of long lines in pieces is also tested alone, on a string stream.
 */
#include "config/preprocessor.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "config_test_support.h"

namespace {

using configtest::countOf;
using configtest::readFile;
using configtest::writeFile;

// Both helpers write to the same run.ini, so each call replaces the control file of the call
// before it and the cases of a table do not build on each other.
class PreprocessorTest : public configtest::ScratchTest {
protected:
    // Preprocesses the text as a control file and returns the copy's text.
    std::string copyOf(const std::string& text) {
        writeFile(path("run.ini"), text);
        const std::string copyName = preprocessControlFile(path("run.ini"), *log);
        // EXPECT and not ASSERT, because the ASSERT macros return without a value and so do not
        // compile in a function that returns a string.
        EXPECT_EQ(copyName, path("run.ini") + ".intern");
        return readFile(copyName);
    }
    // Preprocesses the text and returns the int thrown (0 when none).
    int errorOf(const std::string& text) {
        // Only an int is turned into a result; an exception of another type passes through and
        // fails the test that called.
        writeFile(path("run.ini"), text);
        try {
            preprocessControlFile(path("run.ini"), *log);
        } catch (int code) {
            return code;
        }
        return 0;
    }
};

TEST_F(PreprocessorTest, CopyOfControlFile) {
    // Longer than the 2399 characters one piece can hold: it is read as 2399 x and then 601 x with
    // the line end, and the copy must show no break between them.
    const std::string longLine(3000, 'x');
    struct Case {
        const char* what;
        std::string text;
        std::string copy;
    };
    // $set lines in column 1 define symbols and leave no line in the copy, and // is dropped
    // wherever it glues two parts. With $a = 1, the value $a//0 becomes 10, so "x $b" is copied as
    // "x 10".
    const Case cases[] = {
        {"no symbols: only comments and // go", "[a]\n1 one//two\n", "[a]\n1 onetwo\n"},
        {"simple symbol", "$set $a = 1\nval $a label\n", "val 1 label\n"},
        {"symbol built from an earlier one", "$set $a = 1\n$set $b = $a//0\nx $b\n", "x 10\n"},
        {"directory glued with //", "$set $dir = c:\\data\n$dir//\\\\grid.asc\n", "c:\\data\\\\grid.asc\n"},
        {"; after the token stays", "$set $k = 3\nk = $k;\n", "k = 3;\n"},
        {"comment in column 1 writes no line", "# header\nx\n#\n", "x\n"},
        {"comment after a blank", "value # comment\n", "value\n"},
        {"comment right after a value keeps the value", "grid.asc#x\n", "grid.asc\n"},
        {"comment after a tab", "7\t#note\n", "7\n"},
        {"comment inside a symbol value", "$set $f = grid.asc#x\nfile $f\n", "file grid.asc\n"},
        {"indented $set line stays", " $set $a = 1\n$a\n", " $set $a = 1\n1\n"},
        {"last line without line end", "$set $a = 5\nv $a", "v 5"},
        {"last line with line end written once", "a\nb\n", "a\nb\n"},
        {"first definition of a name wins", "$set $a = 1\n$set $a = $a//2\n$a\n", "1\n"},
        {"two tokens in one line", "$set $x = 4\n$set $y = 5\n$x $y\n", "4 5\n"},
        {"long line arrives in pieces and joins again", longLine + "\n", longLine + "\n"},
        {"empty lines kept", "\n\n", "\n\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(copyOf(c.text), c.copy) << c.what;
}

TEST_F(PreprocessorTest, RejectedControlFiles) {
    std::string manySymbols;
    // Symbols $s0 to $s1999 make 2000 $set lines, one more than the 1999 allowed.
    for (int i = 0; i < 2000; ++i) manySymbols += "$set $s" + std::to_string(i) + " = " + std::to_string(i) + "\n";
    struct Case {
        const char* what;
        std::string text;
        std::string message;
    };
    // The length cases sit at or beyond the limits. The $ counts as part of a name, so $ and 299
    // letters are 300 characters. A value of 299 is still accepted; the line case uses one, and
    // its 2300 letters, a blank and the value give 2600 characters, over 2400 only after
    // substitution.
    const Case cases[] = {
        {"token without any symbol", "a\n$x\n", "undefined symbol at line 2:\n $x\n"},
        {"undefined symbol after others", "$set $a = 1\nok\nuse $b\n", "undefined symbol at line 3:"},
        {"undefined symbol inside a value", "$set $a = $nothing\n", "undefined symbol at line 1:"},
        {"value holding its own symbol", "$set $a = x$a\n", "symbol $a is used in its own value at line 1"},
        {"symbols replaced by each other", "$set $q = $setq\n$set $setq = $q\n",
         "symbols that are replaced by each other without end at line 2"},
        {"symbol name too long", "$set $" + std::string(299, 'n') + " = 1\n", "longer than 299 characters"},
        {"symbol value too long", "$set $v = " + std::string(300, 'v') + "\n", "longer than 299 characters"},
        {"value too long after substitution",
         "$set $v = " + std::string(200, 'v') + "\n$set $w = $v//$v\n", "299 characters after substitution"},
        {"line too long after substitution",
         "$set $v = " + std::string(299, 'v') + "\n" + std::string(2300, 'l') + " $v\n",
         "longer than 2400 characters after substitution"},
        {"too many symbols", manySymbols, "more than 1999 $set lines"},
    };
    for (const auto& c : cases) {
        // All rejections share the code 17, so only the message shows that the intended rule was
        // the one that refused the text.
        EXPECT_EQ(errorOf(c.text), 17) << c.what;
        EXPECT_NE(takeConsole().find(c.message), std::string::npos) << c.what;
    }
}

TEST_F(PreprocessorTest, MissingControlFileIs28) {
    try {
        preprocessControlFile(path("absent.ini"), *log);
        // FAIL leaves the test at once, so the console is searched only after an int was thrown.
        FAIL() << "no error";
    } catch (int code) {
        EXPECT_EQ(code, 28);
    }
    EXPECT_NE(takeConsole().find("error opening " + path("absent.ini")), std::string::npos);
}

// A run killed while it wrote the copy left its temporary file beside the
// control file; the next run of that control file removes it.  The
// temporary files of a running process (this one) and those of other files
// stay.
TEST_F(PreprocessorTest, TemporaryCopiesOfEndedRunsAreRemoved) {
    // The child supplies a process id that is known to have ended. It leaves through _exit so that
    // it runs none of the test program's exit handlers, and waitpid reaps it, since an unreaped
    // child would still hold its id.
    const pid_t ended = ::fork();
    ASSERT_GE(ended, 0);
    if (ended == 0) ::_exit(0);
    ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
    const std::string of = "." + std::to_string(ended) + "_3.tmp";
    const std::string stale = path("run.ini.intern") + of;
    // Each name misses one condition for removal: the first carries the id of this running
    // process, the second belongs to another control file, the third lacks the .intern of the
    // copy.
    const std::string stays[] = {path("run.ini.intern") + "." + std::to_string(::getpid()) + "_4.tmp",
                                 path("other.ini.intern") + of, path("run.ini") + of};
    writeFile(stale, "half a copy\n");
    for (const std::string& name : stays) writeFile(name, "x\n");
    // The removal happens during this preprocessing run, so the files must be in place before it.
    EXPECT_EQ(copyOf("a\n"), "a\n");
    EXPECT_FALSE(std::filesystem::exists(stale));
    for (const std::string& name : stays) EXPECT_TRUE(std::filesystem::exists(name)) << name;
    EXPECT_NE(takeConsole().find("removed 1 temporary file of ended runs beside " + path("run.ini.intern")),
              std::string::npos);
}

TEST_F(PreprocessorTest, EqualSymbolValuesWarnOnceUnlessNumbers) {
    struct Case {
        const char* what;
        std::string text;
        std::size_t warnings;
    };
    // Warnings are counted per pair of equal values: with three symbols of value x, $b matches $a,
    // then $c matches both, which makes 3.
    const Case cases[] = {
        {"two equal words", "$set $a = abc\n$set $b = abc\n", 1},
        {"two equal numbers", "$set $a = 10\n$set $b = 10\n", 0},
        {"equal values holding inf", "$set $a = info\n$set $b = info\n", 0},
        {"third equal word warns for both earlier ones", "$set $a = x\n$set $b = x\n$set $c = x\n", 3},
        {"different words", "$set $a = abc\n$set $b = abd\n", 0},
    };
    for (const auto& c : cases) {
        copyOf(c.text);
        const std::string console = takeConsole();
        EXPECT_EQ(countOf(console, "possible error in control file!"), c.warnings) << c.what;
    }
    copyOf("$set $a = abc\n$set $b = abc\n");
    EXPECT_NE(takeConsole().find("content of symbol $a is the same as symbol $b, \n (which is: abc).\n"),
              std::string::npos);
}

TEST_F(PreprocessorTest, LinePiecesAreAtMostTheLineBuffer) {
    // The line end takes up room in a piece too. After 2399 a the piece is full and "\n" comes
    // alone as the next one; of the 2400 b one is left over and joins the c as "bc", which ends
    // the input without a line end.
    std::istringstream in(std::string(2399, 'a') + "\n" + std::string(2400, 'b') + "c");
    std::string piece;
    std::vector<std::string> pieces;
    while (controlfile::readLinePiece(in, piece)) pieces.push_back(piece);
    ASSERT_EQ(pieces.size(), 4u);
    EXPECT_EQ(pieces[0], std::string(2399, 'a'));
    EXPECT_EQ(pieces[1], "\n");
    EXPECT_EQ(pieces[2], std::string(2399, 'b'));
    EXPECT_EQ(pieces[3], "bc");
}

}  // namespace
