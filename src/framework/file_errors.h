#pragma once
// Why a file could not be opened or created, told to the modeller: the
// operating system's reason and the full path of the file, appended after a
// message's own text so the message itself stays as it is.

#include <cstdio>
#include <string>
#include <string_view>
#include <system_error>

#include "framework/grid_files.h"


// " (<reason>: <full path>)" for an errno value; the path is made absolute
// against the working directory when it is relative.  An error of 0 reads
// "unknown reason".  A path that is a link into a folder that does not
// exist names the link's target instead: " (<name> is a link to <target>,
// whose folder <folder> does not exist)".
std::string openFailureReason(std::string_view path, int error);
// The same for a std::error_code of the filesystem library.
std::string openFailureReason(std::string_view path, const std::error_code& error);

// The path made absolute against the working directory (unchanged when that
// fails or when it is absolute already).
std::string fullPath(std::string_view path);

// std::fopen that keeps the reason of a failure in `error` (0 on success).
FileHandle openFileHandle(const std::string& path, const char* mode, int& error);

