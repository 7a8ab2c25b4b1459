// Special output files: the section's file blocks, the header lines, the row
// buffer and its appending to the file.

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <stdexcept>

#include "framework/file_errors.h"
#include "framework/keyed_values.h"
#include "framework/modelobject.h"
#include "framework/special_output_entities.h"
#include "framework/statistics_text.h"
#include "shell/log/logger.h"
#include "shell/signals/signals.h"

namespace {

// Longest piece of a control-file line read at once.
constexpr std::size_t linePieceLength = 2399;

using FilePointer = FileHandle;

// Ends the reading of the section: the text that lacked the key goes to the log when there is one,
// and the int 104 is thrown either way. The callers rely on it never returning, since they go on
// to use the value read.
[[noreturn]] void missingKey(Logger* log, const std::string& key, const std::string& text) {
    if (log)
        *log << "FATAL: Error in section [special_output]: key " << key << " not found in:\n" << text
             << "[end-entry]";
    throw 104;
}

// Six significant digits, for header coordinates and row values alike: 0.5 prints as 0.5, 1234567
// as 1.23457e+06.
void appendNumber(std::string& out, double value) { appendGeneral(out, value, 6); }

// The next line of in with its newline, or its first 2399 characters (the
// rest is the next piece); false at the end of the file.
bool readLinePiece(std::istream& in, std::string& piece) {
    piece.clear();
    // The length is tested before get(), so a piece that is full takes no further character from
    // the stream and the next call goes on exactly there.
    for (int ch; piece.size() < linePieceLength && (ch = in.get()) != std::char_traits<char>::eof();) {
        piece += static_cast<char>(ch);
        if (ch == '\n') break;
    }
    // A blank line still yields its newline, so an empty piece can only mean the end of the file.
    return !piece.empty();
}

}  // namespace

// Reads the file's own keys, then builds one entity per inner block; the order of the blocks fixes
// the order of the columns. Only the address of setting is kept, so it must outlive this object.
SpecialOutputFile::SpecialOutputFile(const std::string& block, const SpecialOutputSetting& setting)
    : setting_(&setting) {
    Logger* log = setting.log;
    std::string fileKeys;
    const std::vector<std::string> entityBlocks = splitEntityBlocks(block, fileKeys);
    try {
        readKeyString(fileKeys, "header", header_, log);
    } catch (const std::out_of_range&) {
        missingKey(log, "header", block);
    }
    try {
        readKeyString(fileKeys, "filename", fileName_, log);
    } catch (const std::out_of_range&) {
        missingKey(log, "filename", block);
    }
    prefixRelativePath(setting.outputDirectory, fileName_);

    for (const std::string& entityBlock : entityBlocks) {
        entities_.push_back(std::make_unique<SpecialOutputEntity>(entityBlock, setting));
        pointCount_ += entities_.back()->getPointCount();
    }
    // Rows held before a flush, from the bytes one row is reckoned at: 9 points give 8 * 10 + 16 =
    // 96. A file with very many points still gets 1, and is then flushed after every finished row.
    // The sum of the points must be complete here.
    capacity_ = std::max(specialOutputBufferBytes / (8 * (pointCount_ + 1) + 16), 1);
    // Rows count from 1, so that rowsUsed_ is both the number of rows and the index of the newest;
    // element 0 is only a placeholder.
    rows_.resize(1);
    if (setting.rank == 0) writeHeaderLines();
}

// Does not flush: rows still buffered are dropped, so flush() has to run after the last step.
SpecialOutputFile::~SpecialOutputFile() = default;

// Flushes at once, so that an error such as a full disk shows here while errno still tells the
// reason. errno is copied before the owner is called, as later calls may change it.
void SpecialOutputFile::writeChecked(std::FILE* file, const std::string& text) const {
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), file) != text.size() || std::fflush(file) != 0) {
        const int error = errno;
        if (setting_->owner) setting_->owner->writeError(fileName_, error);
        throw 18;
    }
}

// Writes two column lines with the header text between them, first by grid index, then by
// coordinates. Both follow the order of the entities, as the values of writeStep() do.
void SpecialOutputFile::writeHeaderLines() {
    int error = 0;
    output_ = ReplacedFile(fileName_);
    FilePointer file = openFileHandle(output_.writeName(), "w", error);
    if (!file) {
        if (setting_->log)
            *setting_->log << "FATAL: error opening file for special output of file\n" << fileName_
                           << "\n-> check file name, disk space or user rights"
                           << openFailureReason(fileName_, error) << "[end-entry]";
        throw 1007;
    }
    std::string text = "YY\tMM\tDD\tHH";
    for (const auto& entity : entities_) {
        const std::vector<int> columns = entity->getColumns();
        const std::vector<int> rows = entity->getRows();
        const std::vector<int> levels = entity->getLevels();
        for (std::size_t p = 0; p < columns.size(); ++p) {
            text += '\t' + entity->getSymbol() + '/' + std::to_string(columns[p]) + '/' + std::to_string(rows[p]);
            // An entity without levels returns an empty list; otherwise there must be a level for
            // each point. Symbol Q at column 12, row 7, level 2 gives Q/12/7/2.
            if (!levels.empty()) text += '/' + std::to_string(levels[p]);
        }
    }
    text += '\n' + header_ + "\nYY\tMM\tDD\tHH";
    for (const auto& entity : entities_) {
        const std::vector<double> xs = entity->getXcoords();
        const std::vector<double> ys = entity->getYcoords();
        const std::vector<int> levels = entity->getLevels();
        for (std::size_t p = 0; p < xs.size(); ++p) {
            text += '\t' + entity->getSymbol() + '/';
            appendNumber(text, xs[p]);
            text += '/';
            appendNumber(text, ys[p]);
            if (!levels.empty()) text += '/' + std::to_string(levels[p]);
        }
    }
    text += '\n';
    writeChecked(file.get(), text);
    if (std::fclose(file.release()) != 0) {
        if (setting_->owner) setting_->owner->writeError(fileName_, errno);
        throw 18;
    }
    // Comes after the close, when the whole header has reached the file.
    if (const int renameError = output_.holdOrCommit(); renameError != 0) {
        if (setting_->owner) setting_->owner->writeError(fileName_, renameError);
        throw 18;
    }
}

// May be called several times for one row: the first call opens the row and sets its date, later
// ones collect into it, and the call with subStep 0 finishes it.
void SpecialOutputFile::writeStep(int minute, int hour, int day, int month, int year, bool accumulate, int subStep) {
    if (newRow_) {
        ++rowsUsed_;
        if (static_cast<int>(rows_.size()) <= rowsUsed_) rows_.resize(static_cast<std::size_t>(rowsUsed_) + 1);
        DatedRow& row = rows_[static_cast<std::size_t>(rowsUsed_)];
        row.year = year;
        row.month = month;
        row.day = day;
        row.hour = hour;
        row.minute = minute;
        // Rows are used again after a flush, so the old values must be cleared. Slot 0 stays
        // unused, as points count from 1.
        row.values.assign(static_cast<std::size_t>(pointCount_) + 1, 0.0);
        newRow_ = false;
    }
    DatedRow& row = rows_[static_cast<std::size_t>(rowsUsed_)];
    int column = 1;
    // Each entity returns the column at which the next one starts.
    for (const auto& entity : entities_) column = entity->collectValues(row, column, accumulate, subStep);
    if (subStep == 0) {
        if (rowsUsed_ >= capacity_) flush();
        newRow_ = true;
    }
}

// To be called between rows only: in the middle of one it would write unfinished values and reset
// the index that later sub-steps still need.
void SpecialOutputFile::flush() {
    if (rowsUsed_ == 0) return;
    SigintIgnoredWhileWriting guard(SigintIgnoredWhileWriting::Afterwards::reinstallHandler);
    if (setting_->rank == 0) {
        Logger* log = setting_->log;
        if (log) *log << "write " << fileName_ << "[end-entry]";
        int error = 0;
        // Appends after the header lines, under the name output_ writes to, or under the final
        // name when it gives none.
        FilePointer file =
            openFileHandle(output_.writeName().empty() ? fileName_ : output_.writeName(), "a+", error);
        if (!file) {
            if (log)
                *log << "FATAL: \nerror opening file " << fileName_ << openFailureReason(fileName_, error)
                     << "[end-entry]";
            throw 65;
        }
        std::string text;
        for (int r = 1; r <= rowsUsed_; ++r) {
            const DatedRow& row = rows_[static_cast<std::size_t>(r)];
            text += std::to_string(row.year) + '\t' + std::to_string(row.month) + '\t' + std::to_string(row.day) +
                    '\t' + std::to_string(row.hour);
            for (int p = 1; p <= pointCount_; ++p) {
                text += '\t';
                appendNumber(text, row.values[static_cast<std::size_t>(p)]);
            }
            text += '\n';
        }
        writeChecked(file.get(), text);
        if (std::fclose(file.release()) != 0) {
            if (setting_->owner) setting_->owner->writeError(fileName_, errno);
            throw 18;
        }
        if (log)
            *log << "(" << static_cast<long long>(pointCount_ + 2) * rowsUsed_ * 8 << " of "
                 << specialOutputBufferBytes << " buffer-bytes)" << "[end-entry]";
    }
    // Done on every rank: those other than 0 fill the same buffer but write nothing.
    rowsUsed_ = 0;
}

// Returns the text up to the line that closes the file block. The depth starts at 1 for the
// block's own brace, so the first line is not counted; a later line counts once, and not at all
// when it holds both braces. An entity opening takes the depth to 2, its end back to 1, and the
// next closing line to 0.
std::string collectFileBlock(std::istream& in, Logger* log) {
    std::string text;
    std::string line;
    int depth = 1;
    for (bool first = true; readLinePiece(in, line); first = false) {
        if (!first) {
            const bool opens = line.find('{') != std::string::npos;
            const bool closes = line.find('}') != std::string::npos;
            if (opens && !closes) ++depth;
            if (closes && !opens) --depth;
        }
        text += line;
        if (depth <= 0 && text.find('}') != std::string::npos) return text;
    }
    if (log)
        *log << "FATAL: Error in section [special_output]: the control file ends inside a file block:\n" << text
             << "[end-entry]";
    throw 104;
}

std::vector<std::unique_ptr<SpecialOutputFile>> readSpecialOutputFiles(std::istream& in,
                                                                       const SpecialOutputSetting& setting,
                                                                       int& numfiles) {
    numfiles = 0;
    std::string line;
    readLinePiece(in, line);
    try {
        readKeyInt(line, "numfiles", numfiles, setting.log);
    } catch (const std::out_of_range&) {
        missingKey(setting.log, "numfiles", line);
    }
    std::vector<std::unique_ptr<SpecialOutputFile>> files;
    // The blocks are read one after another from the same stream. Rank 0 writes a file's header as
    // soon as its block is read, so an error in a later block comes after the earlier headers were
    // written.
    for (int i = 1; i <= numfiles; ++i) {
        const std::string block = collectFileBlock(in, setting.log);
        files.push_back(std::make_unique<SpecialOutputFile>(block, setting));
    }
    return files;
}
