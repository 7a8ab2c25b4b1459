/*
 * Writes log chains to two places: the console as plain text and an XML diagnostics file as line
 * elements. An operand goes through operator<<, which prints it on the console and lets
 * handleEntry settle the level, begin the element and prepare the escaped file text; the end token
 * then finishes the element. entryStart_, suppressed_, fileLineOpen_ and currentLevel_ carry the
 * state from one operand to the next, so interleaved chains would mix. The constructor opens the
 * file, and close() writes the closing tag, so it has to come last.
 */
#include "shell/log/logger.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iostream>

namespace {

// Must be the last thing in its operand: it is searched for anywhere but cut off by its length
// from the end.
constexpr std::string_view endToken = "[end-entry]";

struct Prefix {
    std::string_view text;
    int level;
};
// Looked up in this order.
constexpr Prefix prefixes[] = {
    {"FATAL: ", 0}, {"ERROR: ", 1}, {"WARNING: ", 2}, {"INFO: ", 3}, {"DEBUG: ", 4}, {"SKIP: ", 5},
};

// Length of a valid UTF-8 sequence at s[i], or 0 when the bytes there are not one.
std::size_t utf8SequenceLength(std::string_view s, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    std::size_t n;
    unsigned min;
    // Bytes C0 and C1 could only encode values below 0x80, and F5 upwards lies beyond 0x10FFFF, so
    // neither range is accepted as a first byte.
    if (b0 < 0x80) return 1;
    if (b0 >= 0xC2 && b0 <= 0xDF) { n = 2; min = 0x80; }
    else if (b0 >= 0xE0 && b0 <= 0xEF) { n = 3; min = 0x800; }
    else if (b0 >= 0xF0 && b0 <= 0xF4) { n = 4; min = 0x10000; }
    else return 0;
    if (i + n > s.size()) return 0;
    // The mask keeps the payload bits of the first byte: 0x1F for two bytes, 0x0F for three, 0x07
    // for four. C3 A9 gives 3, then 3 * 64 + 0x29 = 233, which is U+00E9.
    unsigned cp = b0 & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    // Rejects overlong forms, such as E0 80 80 with value 0 below its minimum 0x800, and the
    // surrogate range, which UTF-8 does not allow.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

// " (<system reason>: <full path>)" after a message about the diagnostics
// file.  The logger sits below the framework and cannot use its file helpers,
// so it builds the same text itself.
std::string failureReason(const std::string& name, int error) {
    // If the absolute path cannot be determined, the name is shown as it was given. An error of 0
    // means that the system left no reason.
    std::error_code ignored;
    const std::filesystem::path path(name);
    std::string full = name;
    if (!path.is_absolute()) {
        const std::filesystem::path absolute = std::filesystem::absolute(path, ignored);
        if (!ignored) full = absolute.lexically_normal().string();
    }
    return " (" + std::string(error != 0 ? std::strerror(error) : "unknown reason") + ": " + full + ")";
}

void writeConsoleWarning(std::ostream& console, const std::string& text) {
    console << "(mpi-rank " << std::setw(2) << 0 << ") " << text;
}

}  // namespace

std::string localTimeStamp() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    return buf;
}

// Members without an initialiser here keep the defaults of the class, so the maximum level is 4.
Logger::Logger() : console_(&std::cout), fileName_(defaultFileName) { open(false); }

Logger::Logger(const std::string& fileName, int maximumLevel) : Logger(fileName, maximumLevel, std::cout) {}

Logger::Logger(const std::string& fileName, int maximumLevel, std::ostream& console)
    : console_(&console), fileName_(fileName.empty() ? defaultFileName : fileName), maximumLevel_(maximumLevel) {
    open(true);
}

void Logger::open(bool retryUnderDefault) {
    // Cleared first, so that a reason left by an earlier call is not reported for this opening.
    errno = 0;
    file_.open(fileName_, std::ios::out | std::ios::trunc);
    if (!file_.is_open() && retryUnderDefault) {
        writeConsoleWarning(*console_, "\n ----- Warning -----\n error opening diagnostics output file " +
                                           fileName_ + failureReason(fileName_, errno));
        *console_ << '\n';
        writeConsoleWarning(*console_,
                            "\nusing default name Brimo_Diag.xml in actual working directory\n -------------------\n\n");
        *console_ << '\n';
        fileName_ = defaultFileName;
        file_.clear();
        errno = 0;
        file_.open(fileName_, std::ios::out | std::ios::trunc);
    }
    if (!file_.is_open()) {
        writeConsoleWarning(*console_,
                            "Error opening diagnostics output file " + fileName_ + failureReason(fileName_, errno));
        *console_ << std::endl;
        // Thrown out of the constructor, so no Logger comes into being and the destructor writes
        // no closing lines.
        throw 320;
    }
    file_ << "<?xml version='1.0' encoding='UTF-8'?>\n"
          << "<Diag version=\"1.2\" xmlns=\"http://www.wldelft.nl/fews/PI\" \n"
          << "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" \n"
          << "xsi:schemaLocation=\"http://www.wldelft.nl/fews/PI "
             "http://fews.wldelft.nl/schemas/version1.0/pi-schemas/pi_diag.xsd\">\n"
          << "\t<line level=\"3\" description= \"Brimo start at " << localTimeStamp() << "\"/>\n";
    flushFile();
}

void Logger::flushFile() {
    if (fileWriteFailed_) return;
    // Logging leaves errno as it was: a caller may still be about to read it.
    const int callersError = errno;
    if (file_.good()) {
        errno = 0;
        // The stream buffers its output, so a full disk may show only here and not at the
        // preceding <<.
        file_.flush();
    }
    if (!file_.good()) reportWriteFailure(errno);
    errno = callersError;
}

void Logger::reportWriteFailure(int error) {
    // A full disk or a device that takes nothing: the entries would be lost
    // without a word, so the console is told once.
    if (fileWriteFailed_) return;
    fileWriteFailed_ = true;
    writeConsoleWarning(*console_,
                        "Error writing diagnostics output file " + fileName_ + failureReason(fileName_, error));
    *console_ << std::endl;
}

void Logger::close() {
    if (closed_) return;
    // Set before anything is written, so the destructor's call does nothing after an explicit
    // close().
    closed_ = true;
    if (!file_.good()) return;
    // Ends the element of a chain that never received its end token; otherwise the closing lines
    // would land inside its attribute.
    if (fileLineOpen_) file_ << "\"/>\n";
    file_ << "\t<line level=\"3\" description= \"Brimo finished at " << localTimeStamp() << "\"/>\n"
          << "</Diag>\n";
    flushFile();
    if (fileWriteFailed_) return;
    const int callersError = errno;
    errno = 0;
    file_.close();
    // Closing can fail on its own even after a good flush, so it is checked separately.
    if (file_.fail()) reportWriteFailure(errno);
    errno = callersError;
}

Logger::~Logger() { close(); }

int Logger::prefixLevel(std::string_view text, std::size_t* prefixLength) {
    // The match is case-sensitive and includes the blank after the colon: "ERROR:x" has no prefix
    // and gives -1.
    for (const auto& p : prefixes) {
        if (text.starts_with(p.text)) {
            if (prefixLength) *prefixLength = p.text.size();
            return p.level;
        }
    }
    if (prefixLength) *prefixLength = 0;
    return -1;
}

std::string Logger::escapeForFile(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 16);
    for (std::size_t i = 0; i < text.size();) {
        const char ch = text[i];
        const auto u = static_cast<unsigned char>(ch);
        if (u >= 0x80) {
            const std::size_t n = utf8SequenceLength(text, i);
            if (n == 0) {
                out += '?';
                ++i;
            } else {
                out.append(text.substr(i, n));
                i += n;
            }
            continue;
        }
        switch (ch) {
            case '&': out += "&amp;"; break;
            // The text stands in an attribute of a one-line element, so line breaks become
            // semicolons.
            case '\n': out += ';'; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '\'': out += "&apos;"; break;
            case '"': out += "&quot;"; break;
            case '\t': out += '\t'; break;
            default: out += (u < 0x20 || u == 0x7F) ? '?' : ch; break;
        }
        ++i;
    }
    // Runs of three or more '-' shrink to "--".
    std::string shrunk;
    shrunk.reserve(out.size());
    // Counts the current run of '-': in "-----" the counter goes from 1 to 5 and only the first
    // two are kept. Runs are counted within one operand.
    std::size_t run = 0;
    for (const char ch : out) {
        run = (ch == '-') ? run + 1 : 0;
        if (run <= 2) shrunk += ch;
    }
    return shrunk;
}

void Logger::closeOpenLine() {
    // Tests the stream and not fileWritable(): a "SKIP: " text has already set suppressed_, yet
    // the element opened before it must still be ended.
    if (fileLineOpen_ && file_.good()) {
        file_ << "\"/>\n";
        flushFile();
    }
    fileLineOpen_ = false;
}

void Logger::handleEntry(const char* text) {
    // Settles the level and writes only the element's beginning; the caller writes the operand
    // itself. With maximum level 4, "WARNING: a<b" writes the beginning with level 2 and leaves
    // a&lt;b in pendingFileText_. With maximum level 1 the file gets nothing, while the console
    // still shows a<b. Null stands for an operand that is not text.
    std::string_view rest;
    if (text) {
        rest = text;
        std::size_t len = 0;
        const int level = prefixLevel(rest, &len);
        if (level >= 0) {
            currentLevel_ = level;
            rest.remove_prefix(len);
            if (level == 5) suppressed_ = true;
            if (!entryStart_) {
                // A prefixed text inside a chain begins a new line element.
                entryStart_ = true;
                closeOpenLine();
            }
        } else if (entryStart_) {
            // An entry that begins without a prefix counts as level 4, so it stays out of the file
            // when the maximum is 3 or less. Later operands without a prefix keep the level of
            // their entry.
            currentLevel_ = 4;
        }
    } else if (entryStart_) {
        currentLevel_ = 4;
    }
    suppressed_ = currentLevel_ > maximumLevel_;
    if (entryStart_) {
        if (fileWritable()) {
            file_ << "\t<line level=\"" << currentLevel_ << "\" description= \"";
            fileLineOpen_ = true;
        }
        // Cleared for suppressed entries too, so that the next operand does not count as a new
        // beginning.
        entryStart_ = false;
    }
    if (!text) {
        pendingFileText_.clear();
        return;
    }
    const std::size_t token = rest.find(endToken);
    if (token != std::string_view::npos) {
        std::string escaped = escapeForFile(rest.substr(0, rest.size() - endToken.size()));
        pendingFileText_ = escaped + "\"/>";
    } else {
        pendingFileText_ = escapeForFile(rest);
    }
}

Logger& Logger::operator<<(const char* text) {
    if (!text) text = "";
    std::string_view consoleText = text;
    const bool endsEntry = consoleText.find(endToken) != std::string_view::npos;
    if (endsEntry) consoleText.remove_suffix(std::min(endToken.size(), consoleText.size()));
    std::size_t len = 0;
    if (prefixLevel(consoleText, &len) >= 0) consoleText.remove_prefix(len);
    if (!consoleText.empty()) console_->write(consoleText.data(), static_cast<std::streamsize>(consoleText.size()));

    // Gets the full text, since it has to see both the prefix and the token that were cut off for
    // the console.
    handleEntry(text);
    if (fileWritable()) file_ << pendingFileText_;

    if (endsEntry) {
        *console_ << '\n';
        console_->flush();
        if (fileWritable()) {
            file_ << '\n';
            flushFile();
        }
        // handleEntry has already added the end of the element to the pending text, so only the
        // state is reset here, also for suppressed entries.
        fileLineOpen_ = false;
        entryStart_ = true;
        suppressed_ = false;
    }
    return *this;
}

Logger& Logger::operator<<(decltype(std::setw(0)) width) {
    *console_ << width;
    // Comes before the width is sent to the file: the next formatted output uses up a width, and
    // that would otherwise be the beginning of the element.
    handleEntry(nullptr);
    if (fileWritable()) file_ << width;
    return *this;
}

Logger& Logger::operator<<(decltype(std::setfill('x')) fill) {
    *console_ << fill;
    // Unlike a width, a fill character stays set on the streams after the entry has ended.
    handleEntry(nullptr);
    if (fileWritable()) file_ << fill;
    return *this;
}

std::unique_ptr<Logger>& processLogger() {
    // Empty until runControlFiles stores a logger and again after deleteLogger, so users outside a
    // run must test it.
    static std::unique_ptr<Logger> logger;
    return logger;
}

void deleteLogger(std::unique_ptr<Logger>& logger) { logger.reset(); }
