#pragma once
// The one logging object of the process.
//
// A log entry is a chain of stream operations whose first text may carry a
// level prefix ("FATAL: ", "ERROR: ", "WARNING: ", "INFO: ", "DEBUG: ",
// "SKIP: ") and whose last operand is the token "[end-entry]".  Every entry
// goes to the console without its prefix; entries up to the maximum level go
// as one <line> element each into the XML diagnostics file.
//
// The logger holds no lock: callers in parallel code serialise whole entries.

#include <fstream>
#include <iomanip>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>

class Logger {
public:
    static constexpr const char* defaultFileName = "Brimo_Diag.xml";

    // Default file name, maximum level 4; an unopenable file is error 320
    // without a retry under another name.
    Logger();
    // Opens the diagnostics file; an unopenable name falls back to
    // "Brimo_Diag.xml" in the working directory, and when that fails too the
    // constructor throws int 320.
    Logger(const std::string& fileName, int maximumLevel);
    // As above, with another console stream than the standard output.
    Logger(const std::string& fileName, int maximumLevel, std::ostream& console);
    ~Logger();

    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    Logger& operator<<(const char* text);
    Logger& operator<<(const std::string& text) { return *this << text.c_str(); }

    template <typename T>
        requires(std::is_arithmetic_v<T> || std::is_pointer_v<T>)
    Logger& operator<<(T value) {
        *console_ << value;
        handleEntry(nullptr);
        if (fileWritable()) file_ << value;
        return *this;
    }

    Logger& operator<<(decltype(std::setw(0)) width);
    Logger& operator<<(decltype(std::setfill('x')) fill);

    const std::string& fileName() const { return fileName_; }
    int maximumLevel() const { return maximumLevel_; }
    int currentLevel() const { return currentLevel_; }

    // The file text of one operand: XML escaping, control bytes and invalid
    // UTF-8 replaced by '?', runs of three or more '-' shrunk to "--".
    static std::string escapeForFile(std::string_view text);
    // Level of a prefix at the very beginning of a text, or -1; the prefix
    // length is stored in *prefixLength.
    static int prefixLevel(std::string_view text, std::size_t* prefixLength);

private:
    void open(bool retryUnderDefault);
    void handleEntry(const char* text);
    bool fileWritable() const { return !suppressed_ && file_.good(); }
    void closeOpenLine();

    std::ofstream file_;
    std::ostream* console_;
    bool entryStart_ = true;
    bool suppressed_ = false;
    bool fileLineOpen_ = false;  // a <line ... has been written and not yet closed
    int currentLevel_ = 0;
    std::string pendingFileText_;
    std::string fileName_;
    int maximumLevel_ = 4;
};

// Local time as YYYY-MM-DDTHH:MM:SS.
std::string localTimeStamp();

#include <memory>

// The logger of the process.  main creates it here; the run control's
// immediate stop destroys it with deleteLogger before ending the process.
std::unique_ptr<Logger>& processLogger();
// Destroys the logger (closing the diagnostics file) when it exists.
void deleteLogger(std::unique_ptr<Logger>& logger);
