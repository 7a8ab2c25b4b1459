#pragma once
// Control-file preprocessor.
//
// A control file may define symbols with "$set $name = value" lines, use them
// anywhere as tokens beginning with "$", carry "#" comments and glue text
// together with "//".  Before anything else is read the configuration turns
// it into a plain working copy, the control file's name followed by
// ".intern": comments cut, symbols replaced by their values, "//" removed and
// the "$set" lines in column 1 left out.  Every reader of the control file
// reads only that copy.

#include <cstddef>
#include <istream>
#include <string>
#include <vector>

class Logger;

// The symbols of one preprocessing run.  Names keep their leading "$"; the
// values are already substituted with the symbols defined before them.
struct ControlFileSymbolTable {
    std::vector<std::string> names;
    std::vector<std::string> values;
    // The user's line of each symbol's "$set" line (0 where not known).
    std::vector<long> lines;

    int count() const { return static_cast<int>(names.size()); }
};

namespace controlfile {

// Limits of the preprocessor's data.  Going beyond one of them is error 17
// with a message naming the limit.
inline constexpr int maxSymbols = 1999;               // "$set" lines per control file
inline constexpr std::size_t maxSymbolText = 299;     // characters of a name or a value
inline constexpr std::size_t maxSetWord = 99;         // characters of the words "$set" and "="
inline constexpr std::size_t maxLineText = 2400;      // characters of a line after substitution
// A line is read in pieces of at most this many characters; the rest of a
// longer line arrives as the next piece and is treated as a line of its own.
inline constexpr std::size_t linePieceLength = 2399;

// Reads the next piece of a line: up to and including its line end, at most
// linePieceLength characters.  False at the end of the stream.
bool readLinePiece(std::istream& in, std::string& piece);

}  // namespace controlfile

// Treats one line in place and returns it: cuts a "#" comment, replaces every
// "$" token by the value of its symbol (the first symbol of that name counts)
// and removes every "//".  A line holding "$set" is returned after the
// comment cut without further change.  An undefined symbol, a symbol whose
// value holds itself and a line growing beyond the line limit throw 17.
// When used is given, the index of every symbol replaced is added to it.
std::string& substituteSymbols(std::string& line, int lineNumber, const ControlFileSymbolTable& symbols,
                               Logger& log, std::vector<int>* used = nullptr);

// Writes the working copy of a control file and returns its name (the
// control file's name followed by ".intern").  Throws 28 when a file cannot
// be opened or rewound, 11 when one cannot be closed, 17 from the symbols.
std::string preprocessControlFile(const std::string& controlFileName, Logger& log);
