#pragma once
// The routing descriptions of "[routing_model]": the lines that follow the
// section's values, one description per "TG" line with the lines of its
// elements ("OL", "SUMTRIB", "ZL", "AL", "SP").  Keywords are plain,
// case-sensitive substrings anywhere in a line (a keyword in a comment counts
// too).  A description's lines are joined into one text; its values are read
// from that text: the number (or word) right behind a keyword, each further
// value after the next "=".

#include <array>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

class Logger;

// Occurrences of pattern in text; after each hit the search goes on one
// character after the hit's first character, so overlapping hits count.
int countSubstring(std::string_view text, std::string_view pattern);

// Whether a line holds any of the keywords "TG", "OL", "SUMTRIB", "ZL", "AL", "SP".
bool hasRoutingKeyword(std::string_view line);

// Longest description line, its newline included.
inline constexpr std::size_t maxDescriptionLine = 2400;

// Reads the next line of a description list.  false at the end of the file
// (a last line without newline is read like any other); a line that does not
// end with a newline within 2400 characters logs "FATAL: string is too long
// (max. 2400 chars):\n" with the line and throws 40.
bool readDescriptionLine(std::istream& in, std::string& line, Logger* log);

// Element counts of a text (or totals over the whole section).
struct ElementCounts {
    int tg = 0;
    int ol = 0;
    int sumtrib = 0;
    int ampersand = 0;
    int zl = 0;
    int al = 0;
    int sp = 0;
    void addText(std::string_view text);
};

// The ten channel values in control-file order: storage constants of main
// channel and flood plain [h], widths of main channel and flood plains [m],
// main-channel depth [m], Manning coefficients of main channel and flood
// plains, slope [1/1], length [m], catchment area [km2].
using ChannelValues = std::array<double, 10>;

struct ParsedTributary {
    int code = 0;                // the OL or SUMTRIB subbasin code
    std::vector<int> ampersand;  // SUMTRIB: the codes after "&"
    long line = 0;               // its line in the control file (0 when unknown)
    ChannelValues values{};
};

struct ParsedInflow {
    int code = 0;
    std::string mode;  // "constant", "extern", "intern" or what stood there
    double constant = 0.0;
    std::string fileName;
    int startRow = 0;
    int column = 0;
    ChannelValues values{};
};

// Where a line of a description begins in its joined text, and its line in
// the control file.
struct DescriptionLine {
    std::size_t offset = 0;
    long line = 0;
};

// The value that begins at `at` of a description text (white space skipped
// first): its characters up to white space or one of ",", ")", "(", ";",
// "&", "=".  A "," followed directly by a digit belongs to the value ("1,5"
// is one value, written with a decimal comma).  at is set past the value;
// empty when none stands there.
std::string_view descriptionValue(std::string_view text, std::size_t& at);

// The control-file line of a position of a joined text (0 when unknown).
long descriptionLineAt(const std::vector<DescriptionLine>& lines, std::size_t position);

struct ParsedDescription {
    std::string text;  // the joined lines
    std::vector<DescriptionLine> lines;  // where each joined line begins
    ElementCounts counts;
    int tg = 0;
    long tgLine = 0;  // the line of the TG in the control file (0 when unknown)
    double area = 0.0;  // 0 or less: the zone grid's area of the description
    long areaLine = 0;  // the line the area stands on (0 when unknown)
    double factor = 0.0;
    std::vector<ParsedTributary> ol;
    std::vector<ParsedTributary> sumtrib;
    std::vector<ParsedInflow> zl;
    std::vector<int> al;  // abstraction codes
    std::vector<std::size_t> alPositions;  // read position after each "AL" and its code
    std::vector<int> sp;  // reservoir codes
    std::vector<std::size_t> spPositions;  // read position after each "SP" and its code
};

// Reads the values of a description from its joined text (lines: where its
// control-file lines begin in it).  A value that is not there logs "FATAL:
// error in routing description of TG <tg> in <file>: <what> not found" and
// throws 17; a value that is no number as a whole, or lies outside what it
// means (the factor above 0, codes whole numbers; channel values and the
// area are any finite number, 0 or less taking their defaults),
// is the range entry at its line, 17.
ParsedDescription parseDescription(const std::string& text, Logger* log, const std::string& fileName,
                                   std::vector<DescriptionLine> lines = {});
