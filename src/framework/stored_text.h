#pragma once
// The storage content file as text, and a reading position in it that reads
// its words: white space, line ends included, is skipped before a word; a
// line's comment is skipped with the rest of the line.

#include <cstddef>
#include <string>

class Logger;

// value with the fewest digits that read back as the same double: a run
// continued from its stored state starts from the very numbers the earlier
// run ended with.
std::string storedNumber(double value);

// The whole storage content file at path; a file that cannot be opened is
// error 64.
std::string readStorageContentFile(Logger* log, const std::string& path);

class StoredTextScanner {
public:
    explicit StoredTextScanner(std::string text) : text_(std::move(text)) {}

    // The next word as written (white space and line ends skipped first,
    // the word ends at white space); empty at the end of the text.
    std::string nextWord();
    // The line (counted from 1) of the word nextWord last returned.
    long wordLine() const { return wordLine_; }
    void skipLine();
    // The next line without moving on.
    std::string peekLine() const;
    // Moves past the first line that contains word; false when none does.
    bool skipPastLineWith(const std::string& word);
    std::size_t position() const { return position_; }
    void setPosition(std::size_t p) { position_ = p; }

private:
    std::string text_;
    std::size_t position_ = 0;
    long wordLine_ = 0;
    std::size_t countedTo_ = 0;
    long newlinesBefore_ = 0;
};
