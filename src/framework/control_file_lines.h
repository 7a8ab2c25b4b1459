#pragma once
// The working copy of a control file (its name followed by ".intern") lacks
// the user's comment lines and "$set" lines, so its line numbers are not the
// user's.  The preprocessor remembers, for every line of the copy, the line
// of the user's file it came from; the error messages that name a line of the
// copy add the user's line with originalLineNote.

#include <string>
#include <string_view>
#include <vector>

// A symbol whose value a line of the copy holds, and the user's line of its
// "$set" line.
struct ControlFileSymbolUse {
    std::string name;
    long setLine = 0;
};

// Remembers the lines of copyName: originalLines[k] is the line of
// originalName that line k + 1 of the copy came from, symbolUses[k] (when
// given) the symbols replaced in it.  A later call for the same copy
// replaces the earlier one.
void rememberControlFileLines(const std::string& copyName, const std::string& originalName,
                              std::vector<long> originalLines,
                              std::vector<std::vector<ControlFileSymbolUse>> symbolUses = {});

// For line `line` of a remembered copy: "\n(line <line> of <copy> is line <m>
// of the control file <original>)", and where the line took a value from a
// symbol, "; <name> is set on line <s>" for each before the ")"; empty for
// any other file or line.
std::string originalLineNote(std::string_view fileName, long line);
