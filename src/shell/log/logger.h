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
//
// The first write to the diagnostics file that fails is told once on the
// console; the file then takes nothing more and fileWriteFailed() says so, so
// that the program does not end as a success with a diagnostics file that
// lacks entries.

#include <fstream>
#include <iomanip>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>

// A pointer to characters of any constness: such an operand is text.
template <typename T>
concept CharacterPointer =
    std::is_pointer_v<T> && (std::is_same_v<std::remove_const_t<std::remove_pointer_t<T>>, char> ||
                             std::is_same_v<std::remove_const_t<std::remove_pointer_t<T>>, signed char> ||
                             std::is_same_v<std::remove_const_t<std::remove_pointer_t<T>>, unsigned char>);

class Logger {
public:
    static constexpr const char* defaultFileName = "Brimo_Diag.xml";

    // Default file name, maximum level 4; an unopenable file is error 320
    // without a retry under another name.
    Logger();
    // Opens the diagnostics file; an unopenable name falls back to
    // "Brimo_Diag.xml" in the working directory, and when that fails too the
    // constructor throws int 320.  The console message of a failed opening
    // ends with the system's reason and the full path in parentheses.
    Logger(const std::string& fileName, int maximumLevel);
    // As above, with another console stream than the standard output.
    Logger(const std::string& fileName, int maximumLevel, std::ostream& console);
    ~Logger();

    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    Logger& operator<<(const char* text);
    Logger& operator<<(const std::string& text) { return *this << text.c_str(); }
    // A non-const or byte-typed character pointer is text too, so it can
    // begin an entry with its level prefix like any other text.
    template <typename T>
        requires CharacterPointer<T>
    Logger& operator<<(T text) {
        return *this << reinterpret_cast<const char*>(text);
    }

    template <typename T>
        requires(std::is_arithmetic_v<T> || (std::is_pointer_v<T> && !CharacterPointer<T>))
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
    // True once a write to the diagnostics file has failed.
    bool fileWriteFailed() const { return fileWriteFailed_; }

    // Writes the closing lines and closes the diagnostics file (the
    // destructor does so when it has not been done); a failure of these last
    // writes counts as a failed write as well.
    void close();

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
    // Flushes the file and tells the first failed write on the console.
    void flushFile();
    void reportWriteFailure(int error);

    std::ofstream file_;
    std::ostream* console_;
    bool entryStart_ = true;
    bool suppressed_ = false;
    bool fileLineOpen_ = false;  // a <line ... has been written and not yet closed
    bool fileWriteFailed_ = false;
    bool closed_ = false;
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
