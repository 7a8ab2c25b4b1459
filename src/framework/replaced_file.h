#pragma once
// Files that a run creates anew (grids, stacks, tables) are written under a
// temporary name in their own folder and renamed over their final name once
// they are complete.  A run that fails on the way leaves the file of an
// earlier run as it was, and a killed run leaves no half file under the final
// name.
//
// The temporary name is the final name followed by ".<process id>_<n>.tmp",
// n counting the temporary files of the process, so tables and runs writing
// into one folder never share one.  A temporary file that is never committed
// is removed when its ReplacedFile goes, and at the latest when the process
// ends through exit().

#include <string>

#include "framework/grid_files.h"

class Logger;

class ReplacedFile {
public:
    // No file: pending() is false.
    ReplacedFile() = default;
    // Chooses the temporary name for finalName; nothing is created yet.  When
    // something other than a regular file (a device such as /dev/null, a
    // pipe, a symbolic link) stands under finalName, nothing is pending and
    // writeName() is finalName itself.
    explicit ReplacedFile(std::string finalName);
    // Removes the temporary file when it was not committed.
    ~ReplacedFile();

    ReplacedFile(ReplacedFile&& other) noexcept;
    ReplacedFile& operator=(ReplacedFile&& other) noexcept;
    ReplacedFile(const ReplacedFile&) = delete;
    ReplacedFile& operator=(const ReplacedFile&) = delete;

    // True from construction until commit() or discard().
    bool pending() const { return !temporaryName_.empty(); }
    const std::string& finalName() const { return finalName_; }
    // The name to write to: the temporary name while pending, else the final
    // name.
    const std::string& writeName() const { return pending() ? temporaryName_ : finalName_; }

    // Renames the temporary file over the final name.  Returns 0, or the
    // errno of a failed rename (the temporary file is then removed).
    int commit();
    // Removes the temporary file; the final name is left as it is.
    void discard();

private:
    std::string finalName_;
    std::string temporaryName_;
};

// Closes a grid or stack file written under output's temporary name and
// renames it over its final name; when either fails, logs "FATAL: error
// closing " with the final name and the reason, and throws 27 (the temporary
// file is removed).
void closeAndCommit(Logger* log, FileHandle& file, ReplacedFile& output);
