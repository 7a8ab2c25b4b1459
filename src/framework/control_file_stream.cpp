/*
 * Serves control file text to stream readers, from memory first and from disk second.
 * rememberControlFileText puts a text into a process-wide map behind a mutex;
 * ControlFileStream::open looks the name up there and points the stream at memory_ or file_. A
 * text has to be remembered before open for the memory path to be taken.
 */
#include "framework/control_file_stream.h"

#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace {

struct KeptTexts {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<const std::string>> byName;
};

KeptTexts& keptTexts() {
    static KeptTexts texts;
    return texts;
}

// The returned shared_ptr keeps the text alive after the lock is released, even if another thread
// replaces the map entry meanwhile.
std::shared_ptr<const std::string> keptText(const std::string& name) {
    KeptTexts& texts = keptTexts();
    std::lock_guard lock(texts.mutex);
    const auto entry = texts.byName.find(name);
    return entry == texts.byName.end() ? nullptr : entry->second;
}

}  // namespace

void rememberControlFileText(const std::string& copyName, std::string text) {
    KeptTexts& texts = keptTexts();
    std::lock_guard lock(texts.mutex);
    texts.byName[copyName] = std::make_shared<const std::string>(std::move(text));
}

// The buffers are members and are built after the base class, so the base starts without a buffer
// and open attaches one.
ControlFileStream::ControlFileStream() : std::istream(nullptr) {}

ControlFileStream::ControlFileStream(const std::string& name, std::ios::openmode mode) : std::istream(nullptr) {
    open(name, mode);
}

void ControlFileStream::open(const std::string& name, std::ios::openmode mode) {
    close();
    if (const std::shared_ptr<const std::string> text = keptText(name)) {
        memory_.str(*text);
        memory_.pubseekpos(0, std::ios::in);
        rdbuf(&memory_);
        open_ = true;
    } else if (file_.open(name, mode | std::ios::in)) {
        rdbuf(&file_);
        open_ = true;
    }
    if (open_)
        clear();
    else
        setstate(std::ios::failbit);
}

void ControlFileStream::close() {
    if (!open_) return;
    open_ = false;
    if (rdbuf() == &file_ && !file_.close()) setstate(std::ios::failbit);
    // Reading a closed stream fails, as it does on a closed file.
    memory_.str(std::string());
    rdbuf(&memory_);
}
