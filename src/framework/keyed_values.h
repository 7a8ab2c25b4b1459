#pragma once
// Keyed values and braced blocks of the control file.
//
// A keyed text holds values written as key "=" value ";", for example the
// block of a special-output point or of a land-use entry:
//     1 forest { Symbol = F1; ID = 3; Xcoords = 1.5, 2, 3; }
//
// Finding a key: the first whole-key occurrence counts, that is one preceded
// by the start of the text or by a character outside [A-Za-z0-9_-] and
// followed by optional blanks or tabs and "=".  Only when the key occurs
// nowhere as a whole key is its first plain occurrence used (inside another
// word), with a WARNING naming the key and the text when a logger is given.
// So "ksat" never reads the value of "ksat_topmodel", nor "ID" that of "GridID".
//
// Value text of a key found at p: with e the first "=" and s the first ";"
// from p on, the text between them; up to the end of the text when there is no
// ";" or it comes before the "="; from p (key included) up to the ";" when
// there is no "=".
//
// None of these functions keeps state; all may be called from parallel code
// when no logger is given.

#include <functional>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

class Logger;
struct ValueSource;

// The value text of key in text (see above).  Throws std::out_of_range when the
// key does not occur at all.
std::string keyedValueText(const std::string& text, const std::string& key, Logger* log = nullptr);

// Numbers are read as a stream reads them: leading white space skipped, the
// longest number at the start taken ("12abc" gives 12); a value text with no
// number at its start gives 0; an empty or blank value text leaves the value
// unchanged.  A missing key throws std::out_of_range.
void readKeyInt(const std::string& text, const std::string& key, int& value, Logger* log = nullptr);
void readKeyDouble(const std::string& text, const std::string& key, double& value, Logger* log = nullptr);
// The first blank-delimited word of the value text, quotes kept ("out put.txt"
// gives "out); a blank value text leaves the value unchanged.
void readKeyString(const std::string& text, const std::string& key, std::string& value, Logger* log = nullptr);

// Appends one number per token of the value text (tokens split at tab, blank,
// ";" and "," by splitQuoted; a token without a number gives 0) and returns
// the vector's size afterwards.  A missing key returns 0 and leaves the
// vector as it was.
int readKeyDoubleList(const std::string& text, const std::string& key, std::vector<double>& values,
                      Logger* log = nullptr);
int readKeyIntList(const std::string& text, const std::string& key, std::vector<int>& values, Logger* log = nullptr);

// The next braced block: the text after the first "{" up to and including the
// first "}" after it (to the end of the text when there is none).  The text is
// cut to what follows its first "}"; with no "}" at all it becomes empty, so a
// loop over blocks always ends.  No "{" throws std::out_of_range.
std::string extractBracedBlock(std::string& text);

// Offset of the first occurrence of pattern in text; 0 when there is none (a
// match at offset 0 also gives 0, callers treat a result below 1 as absent).
int findOffset(std::string_view text, std::string_view pattern);

// Keeps the last + 1 characters of buffer that begin at start (fewer when the
// text is shorter, none when start lies beyond it) and returns the buffer.
// Negative arguments leave the buffer unchanged.  A bracketed name with start
// 1 and last = length - 2 gives the name.
std::string& extractSubstring(std::string& buffer, int start, int last);

// Appends the tokens of text to tokens and returns the list's size.  Tokens
// are separated by runs of the delimiter characters.  A token that begins with
// a double quote (when the quote is no delimiter) runs to the next unescaped
// quote and keeps both quotes: a quote after exactly one backslash does not end
// it, one after two backslashes does; without a closing quote it runs to the
// end.  The character right after a closing quote is skipped whatever it is.
int splitQuoted(const std::string& text, const std::string& delimiters, std::vector<std::string>& tokens);

// ---- key lines of a control-file section --------------------------------------
// Sections such as "[output_interval]" and "[model_time]" hold one key line
// after the other ("timestep = 60").  A misspelt key would silently leave its
// setting at the default, and a key given twice silently takes the later line;
// KeyLineSection tells the modeller about both.

// Edits (insertion, deletion, substitution of one character, or swap of two
// neighbouring characters) that turn a into b.
int editDistance(std::string_view a, std::string_view b);

// Of the candidates, the one closest to word when it lies within maxEdits
// edits (the first of equally close ones); empty when none does.
std::string closestMatch(std::string_view word, const std::vector<std::string>& candidates, int maxEdits = 2);

// The key a key line names: the text before its first "=" without blanks
// around it, or its first word when there is no "=".
std::string keyOfLine(std::string_view line);

class KeyLineSection {
public:
    // keys: every key the section reads.  Warnings go to log (none without one).
    KeyLineSection(Logger* log, std::string file, std::string section, std::vector<std::string> keys);

    // The key at index k (into keys) was given on line; when it was given
    // before, one WARNING names both lines (the later value is the one used).
    void keyGiven(std::size_t k, long line);

    // A line that holds none of the keys: one WARNING naming the file, the
    // line, the key it names and the closest known key within two edits.  A
    // section header ("[...]") ends the section: it and every later line are
    // not reported (readers that read on into the next section ignore them).
    void unknownKeyLine(std::string_view line, long lineNumber);

private:
    Logger* log_;
    std::string file_;
    std::string section_;
    std::vector<std::string> keys_;
    std::vector<long> lines_;  // line on which each key was last given, 0 when not
    bool ended_ = false;
};

// Reads the key lines "key = value" of a section of control file `file`, from
// the stream's position (the start of the line after the header) up to the
// first blank line, the next section header or the end of the file.  A line
// naming one of keys (its text before "=", blanks around it dropped) gives
// take(k, value, where): k the index into keys, value the first word after
// the "=" (empty when there is none; what follows after white space is a
// comment), where the file, section and line.  A line naming another key, or
// none with "=", gets the unknown-key warning; a key given twice the warning
// of KeyLineSection (the later line is the one used).
using KeyLineValue = std::function<void(std::size_t k, std::string_view value, const ValueSource& where)>;
void readKeyLines(std::istream& in, Logger* log, const std::string& file, const std::string& section,
                  const std::vector<std::string>& keys, const KeyLineValue& take);
