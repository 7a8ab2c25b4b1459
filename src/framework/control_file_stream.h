#pragma once
// The preprocessed control file as the readers of a run see it.  The
// preprocessor keeps the text it made in memory under the name of its
// ".intern" copy, and every reader opens that name through this stream: the
// text comes from memory, so runs of one control file started together never
// read another run's copy from disk, whatever moment the copy on disk was
// written.  A name without a kept text (a working copy made by other means)
// is read from disk.

#include <fstream>
#include <istream>
#include <sstream>
#include <string>

class ControlFileStream : public std::istream {
public:
    ControlFileStream();
    explicit ControlFileStream(const std::string& name, std::ios::openmode mode = std::ios::in);

    ControlFileStream(const ControlFileStream&) = delete;
    ControlFileStream& operator=(const ControlFileStream&) = delete;

    // Opens the kept text of name, or the file; the stream state is cleared
    // on success and failbit set on failure, as an ifstream does.
    void open(const std::string& name, std::ios::openmode mode = std::ios::in);
    bool is_open() const { return open_; }
    void close();

private:
    std::stringbuf memory_;
    std::filebuf file_;
    bool open_ = false;
};

// Keeps text as the content of the working copy copyName for the rest of
// the process (a later run of the same control file replaces it).
void rememberControlFileText(const std::string& copyName, std::string text);
