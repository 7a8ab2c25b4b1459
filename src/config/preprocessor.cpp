#include "config/preprocessor.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

#include "config/defaultini.h"
#include "framework/control_file_lines.h"
#include "framework/control_file_stream.h"
#include "framework/file_errors.h"
#include "framework/replaced_file.h"
#include "shell/log/logger.h"

namespace {

constexpr const char* separatorLine = "\n-----------------------------------------------------------";

bool isWhite(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

[[noreturn]] void controlFileProblem(Logger& log, const std::string& what, int lineNumber, const std::string& line) {
    log << "FATAL: " << separatorLine << "\npossible error in control file!\n" << what << " at line " << lineNumber
        << ":\n" << line << "\n" << separatorLine << "\n" << "[end-entry]";
    throw 17;
}

// The comment cut: a "#" at position 1 or later ends the line.  When the
// character before it is white space (the blank put in front of every line
// included) that character becomes the line end, otherwise the "#" itself,
// so no character of a value is lost.  A "#" at position 0 stays.
void cutComment(std::string& line) {
    const std::size_t p = line.find('#');
    if (p == std::string::npos || p == 0) return;
    const std::size_t end = isWhite(line[p - 1]) ? p - 1 : p;
    line.erase(end);
    line.push_back('\n');
}

// The token that begins at position start: the word up to white space, cut
// before its first "//" and then before its first ";".
std::string tokenAt(const std::string& line, std::size_t start) {
    std::size_t end = start;
    while (end < line.size() && !isWhite(line[end])) ++end;
    std::string token = line.substr(start, end - start);
    if (const auto p = token.find("//"); p != std::string::npos) token.erase(p);
    if (const auto p = token.find(';'); p != std::string::npos) token.erase(p);
    return token;
}

bool containsNonNumberMarker(const std::string& value) {
    for (const char* marker : {"inf", "nan", "INF", "NAN", "Inf", "Nan"})
        if (value.find(marker) != std::string::npos) return true;
    return false;
}

// True when a decimal conversion from the start of the value uses all of it.
bool isNumberAsWhole(const std::string& value) {
    char* end = nullptr;
    std::strtod(value.c_str(), &end);
    return *end == '\0';
}

[[noreturn]] void limitExceeded(Logger& log, const std::string& fileName, int lineNumber, const std::string& what) {
    log << "FATAL: error in control file " << fileName << ", line " << lineNumber << ": " << what << "[end-entry]";
    throw 17;
}

// Reads one "$set" line into the table.
void defineSymbol(const std::string& line, int lineNumber, const std::string& fileName,
                  ControlFileSymbolTable& symbols, Logger& log) {
    if (symbols.count() >= controlfile::maxSymbols)
        limitExceeded(log, fileName, lineNumber,
                      "more than " + std::to_string(controlfile::maxSymbols) + " $set lines");
    std::istringstream words(line);
    std::string setWord, name, equalsWord, value;
    words >> setWord >> name >> equalsWord >> value;
    if (setWord.size() > controlfile::maxSetWord || equalsWord.size() > controlfile::maxSetWord)
        limitExceeded(log, fileName, lineNumber,
                      "a word of a $set line is longer than " + std::to_string(controlfile::maxSetWord) +
                          " characters");
    if (name.size() > controlfile::maxSymbolText)
        limitExceeded(log, fileName, lineNumber,
                      "symbol name longer than " + std::to_string(controlfile::maxSymbolText) + " characters");
    if (value.size() > controlfile::maxSymbolText)
        limitExceeded(log, fileName, lineNumber,
                      "value of symbol " + name + " longer than " + std::to_string(controlfile::maxSymbolText) +
                          " characters");

    // The new symbol takes part in the substitution of its own value.
    symbols.names.push_back(name);
    symbols.values.push_back(value);
    symbols.lines.push_back(lineNumber);
    substituteSymbols(value, lineNumber, symbols, log);
    // A comment cut in the value leaves a line end that is no part of it.
    if (!value.empty() && value.back() == '\n') value.pop_back();
    if (value.size() > controlfile::maxSymbolText)
        limitExceeded(log, fileName, lineNumber,
                      "value of symbol " + name + " longer than " + std::to_string(controlfile::maxSymbolText) +
                          " characters after substitution");
    symbols.values.back() = value;

    if (containsNonNumberMarker(value) || isNumberAsWhole(value)) return;
    const int newest = symbols.count() - 1;
    for (int i = 0; i < newest; ++i) {
        if (symbols.values[i] != value) continue;
        log << "INFO: \n------------------------ WARNING --------------------------"
            << "\npossible error in control file!\n"
            << "content of symbol " << symbols.names[i] << " is the same as symbol " << name << ", \n (which is: "
            << symbols.values[i] << ").\n"
            << "this may lead to collusions!"
            << "\n-----------------------------------------------------------\n"
            << "[end-entry]";
    }
}

}  // namespace

namespace controlfile {

bool readLinePiece(std::istream& in, std::string& piece) {
    piece.clear();
    std::streambuf* buffer = in.rdbuf();
    while (piece.size() < linePieceLength) {
        const auto c = buffer->sbumpc();
        if (c == std::char_traits<char>::eof()) {
            in.setstate(std::ios::eofbit);
            break;
        }
        piece.push_back(static_cast<char>(c));
        if (c == '\n') break;
    }
    return !piece.empty();
}

}  // namespace controlfile

std::string& substituteSymbols(std::string& line, int lineNumber, const ControlFileSymbolTable& symbols,
                               Logger& log, std::vector<int>* used) {
    cutComment(line);
    if (line.find("$set") != std::string::npos) return line;

    // The blank put in front of every line comes on top of the line limit.
    const std::size_t lineLimit = controlfile::maxLineText + 1;
    // Symbols whose values name each other can swap for ever without the
    // line growing; no sound line needs anywhere near this many replacements.
    constexpr int replacementLimit = 100000;
    int replacements = 0;
    for (std::size_t dollar = line.find('$'); dollar != std::string::npos; dollar = line.find('$')) {
        if (++replacements > replacementLimit)
            controlFileProblem(log, "symbols that are replaced by each other without end", lineNumber, line);
        const std::string token = tokenAt(line, dollar);
        int match = -1;
        for (int i = 0; i < symbols.count(); ++i)
            if (symbols.names[i] == token) {
                match = i;
                break;
            }
        if (match < 0) controlFileProblem(log, "undefined symbol", lineNumber, line);
        const std::string& name = symbols.names[match];
        const std::string& value = symbols.values[match];
        // A value holding its own name would be replaced for ever.
        if (value.find(name) != std::string::npos)
            controlFileProblem(log, "symbol " + name + " is used in its own value", lineNumber, line);
        line.replace(line.find(name), name.size(), value);
        if (used) used->push_back(match);
        if (line.size() > lineLimit)
            controlFileProblem(log,
                               "line longer than " + std::to_string(controlfile::maxLineText) +
                                   " characters after substitution of symbols",
                               lineNumber, line);
    }
    for (std::size_t p = line.find("//"); p != std::string::npos; p = line.find("//")) line.erase(p, 2);
    return line;
}

std::string preprocessControlFile(const std::string& controlFileName, Logger& log) {
    log << "compiling symbols in control file " << controlFileName << "[end-entry]";
    const std::string copyName = controlFileName + ".intern";

    // A directory opens for reading like a file and fails only at the first
    // read, so it is refused here with the reason the system gives for it.
    std::error_code ignored;
    if (std::filesystem::is_directory(controlFileName, ignored)) {
        log << "FATAL: error opening " << controlFileName << openFailureReason(controlFileName, EISDIR)
            << "[end-entry]";
        throw 28;
    }
    errno = 0;
    std::ifstream in(controlFileName, std::ios::binary);
    if (!in.is_open()) {
        log << "FATAL: error opening " << controlFileName << openFailureReason(controlFileName, errno)
            << "[end-entry]";
        throw 28;
    }

    // A read error (a failing disk, a file that vanished from a network
    // share) is told with the system's reason instead of an exception that
    // names nothing.
    const auto readPiece = [&](std::string& piece) {
        try {
            errno = 0;
            return controlfile::readLinePiece(in, piece);
        } catch (const std::ios_base::failure&) {
            const int error = errno;
            log << "FATAL: error reading " << controlFileName << openFailureReason(controlFileName, error)
                << "[end-entry]";
            throw 28;
        }
    };

    ControlFileSymbolTable symbols;
    std::string piece;
    int lineNumber = 0;
    long setLine = 1;  // the user's line, which pieces of one long line share
    while (readPiece(piece)) {
        ++lineNumber;
        if (piece[0] != '#' && piece.find("$set") != std::string::npos) {
            defineSymbol(piece, lineNumber, controlFileName, symbols, log);
            symbols.lines.back() = setLine;
        }
        if (piece.back() == '\n') ++setLine;
    }

    in.clear();
    in.seekg(0);
    if (!in) {
        log << "FATAL: error rewinding " << controlFileName << "[end-entry]";
        throw 28;
    }

    // The copy is written beside its name and renamed over it whole, so that
    // no one reads half of it; the run itself reads the text it keeps.  A
    // run killed while it wrote the copy left its temporary file behind.
    if (const std::size_t removed = removeStaleTemporaryFilesOf(copyName); removed > 0)
        log << "INFO: removed " << removed << " temporary file" << (removed == 1 ? "" : "s")
            << " of ended runs beside " << copyName << "[end-entry]";
    ReplacedFile copy(copyName);
    errno = 0;
    std::ofstream out(copy.writeName(), std::ios::binary | std::ios::trunc);
    if (!out.is_open()) {
        log << "FATAL: error opening " << copyName << openFailureReason(copyName, errno) << "[end-entry]";
        throw 28;
    }
    std::string text;

    std::string work;
    lineNumber = 0;
    // The user's line of every line of the copy: the line of the file on
    // which the copy's line begins (pieces of one long line share it).
    std::vector<long> originalLines;
    // The symbols each line of the copy took its text from, with the lines
    // of their "$set" lines.
    std::vector<std::vector<ControlFileSymbolUse>> symbolUses;
    std::vector<ControlFileSymbolUse> copyLineUses;
    std::vector<int> used;
    long userLine = 1;
    long copyLineOrigin = 0;  // 0 while the copy's current line is empty
    while (readPiece(piece)) {
        ++lineNumber;
        const bool endsLine = piece.back() == '\n';
        work.assign(1, ' ');
        work += piece;
        used.clear();
        substituteSymbols(work, lineNumber, symbols, log, &used);
        // A line beginning with "$" after the substitution is a "$set" line
        // in column 1 and is left out; a comment line has lost its blank and
        // writes nothing.
        if (!(work.size() > 1 && work[1] == '$') && work.size() > 1) {
            text.append(work, 1);
            for (const int k : used) {
                const std::string& name = symbols.names[static_cast<std::size_t>(k)];
                if (std::none_of(copyLineUses.begin(), copyLineUses.end(),
                                 [&](const ControlFileSymbolUse& u) { return u.name == name; }))
                    copyLineUses.push_back({name, symbols.lines[static_cast<std::size_t>(k)]});
            }
            for (std::size_t k = 1; k < work.size(); ++k) {
                if (copyLineOrigin == 0) copyLineOrigin = userLine;
                if (work[k] != '\n') continue;
                originalLines.push_back(copyLineOrigin);
                symbolUses.push_back(std::move(copyLineUses));
                copyLineUses.clear();
                copyLineOrigin = 0;
            }
        }
        if (endsLine) ++userLine;
    }
    if (copyLineOrigin != 0) {
        originalLines.push_back(copyLineOrigin);
        symbolUses.push_back(std::move(copyLineUses));
    }

    in.close();
    if (in.fail()) {
        log << "FATAL: error closing " << controlFileName << "[end-entry]";
        throw 11;
    }
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    if (out.fail() || copy.commit() != 0) {
        log << "FATAL: error closing " << copyName << "[end-entry]";
        throw 11;
    }
    rememberControlFileText(copyName, std::move(text));
    rememberControlFileLines(copyName, controlFileName, std::move(originalLines), std::move(symbolUses));
    return copyName;
}

// ---- the configuration's own operations -----------------------------------

std::string defaultini::preprocessControlFile(const std::string& controlFile) {
    return ::preprocessControlFile(controlFile, *logger);
}

std::string& defaultini::substituteSymbols(std::string& line, int lineNumber, const ControlFileSymbolTable& symbols) {
    return ::substituteSymbols(line, lineNumber, symbols, *logger);
}
