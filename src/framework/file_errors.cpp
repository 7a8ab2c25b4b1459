/*
 * Turns a failed open into text for a message: openFileHandle captures the error number, and
 * openFailureReason joins the system's wording with the path from fullPath. Both overloads ask
 * danglingLinkFolder first and let its answer replace the system's reason.
 */
#include "framework/file_errors.h"
#include "framework/replaced_file.h"

#include <cerrno>
#include <cstring>
#include <filesystem>


std::string fullPath(std::string_view path) {
    std::error_code ec;
    const std::filesystem::path p{std::string(path)};
    if (p.is_absolute()) return p.string();
    // Failure is reported through ec instead of an exception. The normalising works on the text
    // alone: "../a.txt" in /home/x becomes /home/a.txt.
    const auto absolute = std::filesystem::absolute(p, ec);
    return ec ? std::string(path) : absolute.lexically_normal().string();
}

std::string openFailureReason(std::string_view path, int error) {
    // A link into a missing folder: the link exists, its target's folder not.
    if (const std::string link = danglingLinkFolder(std::string(path)); !link.empty()) return " (" + link + ")";
    const std::string reason = error != 0 ? std::strerror(error) : "unknown reason";
    return " (" + reason + ": " + fullPath(path) + ")";
}

std::string openFailureReason(std::string_view path, const std::error_code& error) {
    if (const std::string link = danglingLinkFolder(std::string(path)); !link.empty()) return " (" + link + ")";
    const std::string reason = error ? error.message() : "unknown reason";
    return " (" + reason + ": " + fullPath(path) + ")";
}

FileHandle openFileHandle(const std::string& path, const char* mode, int& error) {
    // Cleared so that an old errno is not taken for this failure. EIO stands in when fopen sets
    // none, which keeps error nonzero whenever the open fails.
    errno = 0;
    FileHandle file(std::fopen(path.c_str(), mode));
    error = file ? 0 : (errno != 0 ? errno : EIO);
    return file;
}

