// The routing's section "[routing_model]" of the storage content file: the
// translation buffers, the linear-storage memory of every sub-channel, the
// river-link records and the reservoirs' volumes of every description, written
// at the end of a run and read back at the start of the next one.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>

#include "framework/file_errors.h"
#include "framework/replaced_file.h"
#include "framework/stored_text.h"
#include "framework/value_range.h"
#include "routing/abflussmodellklasse.h"
#include "shell/log/logger.h"

namespace {

// Writes elements 1 to count; element 0 is left out. A buffer shorter than count is filled up with
// zeros, so that the number of words is exactly what readValues expects, since no count is stored
// in the file.
void writeBufferValues(std::FILE* f, const std::vector<double>& buffer, int count) {
    for (int k = 1; k <= count; ++k) {
        std::fprintf(
            f, "%s ",
            storedNumber(k < static_cast<int>(buffer.size()) ? buffer[static_cast<std::size_t>(k)] : 0.0).c_str());
        if (k % 10 == 0) std::fprintf(f, "\n");
    }
}

}  // namespace

// ---- routingclass ----------------------------------------------------------------

void routingclass::writeSubChannelLines(std::FILE* f, int j, int label) const {
    // Writes two lines per sub-channel, the S outflows and then one flood share, in the order in
    // which readSubChannelLines takes them. The label goes only into the text in parentheses,
    // which the reading skips, so it may differ from the channel number j.
    const wqtab& w = channels[static_cast<std::size_t>(j)].table;
    const int S = range.splitting;
    const int m = static_cast<int>(w.subChannelCount);
    for (int s = 1; s <= m; ++s) {
        const auto at = static_cast<std::size_t>(s);
        for (int r = 1; r <= S; ++r)
            std::fprintf(f, "%s ", storedNumber(w.Qaus[at][static_cast<std::size_t>(r)]).c_str());
        std::fprintf(f, " (wqtab[local tributary %d].Qaus[subchannel %d][1..%d])\n", label, s, S);
        // The flood-plain share of the outflow, from which the reading
        // restores the flood plains' storage.
        std::fprintf(f, "%s (wqtab[local tributary %d].qvzuq[subchannel %d])\n",
                     storedNumber(outflowFloodShare(w, s, S)).c_str(), label, s);
    }
}

// The layout is positional: little in the file says what a number belongs to, so order, counts and
// conditions here and in readState must be changed together. Tributary channels come first, then
// external inflows, then reservoirs.
void routingclass::writeState(std::FILE* f) const {
    const int S = range.splitting;
    const int tributaryChannels = counts.ol + counts.sumtrib;
    // readState searches this line for the word "tributaries" and compares the codes behind it
    // with its own, so the wording and the order of the line are part of the format.
    std::fprintf(f, "%d (routing subbasin with tributaries", tg);
    for (int j = 1; j <= counts.ol; ++j) std::fprintf(f, " %d", channels[static_cast<std::size_t>(j)].code);
    std::fprintf(f, "\n");
    const FlowBuffers& F = *flowBuffer;
    for (int j = 1; j <= tributaryChannels; ++j) {
        const RoutingChannel& c = channels[static_cast<std::size_t>(j)];
        const int length = c.table.bufferLength + S;
        std::vector<int> positions;
        for (std::size_t k = 1; k < c.tributaries.size(); ++k) positions.push_back(subbasinPosition(c.tributaries[k]));
        positions.push_back(subbasinPosition(c.code));
        for (const int q : positions) {
            for (int t = 0; t <= tracers; ++t) {
                std::fprintf(f, "%d %d (tracer/flow index and tributary subbasin)\n", t, q);
                writeBufferValues(f, F[static_cast<std::size_t>(t)][static_cast<std::size_t>(q)], length);
                std::fprintf(f, "\n");
            }
            // This stands inside the loop over positions, so a summed channel with two tributaries
            // and its own code has the same sub-channel lines three times. readState reads them
            // just as often, and the words after them depend on it.
            if (static_cast<int>(c.table.subChannelCount) >= 1) writeSubChannelLines(f, j, j);
            // Two further lines follow where river links exist for the position. The file has no
            // mark for them, so the reading run must meet the same condition, or the words behind
            // them are taken for something else.
            if (riverLinks && static_cast<std::size_t>(q) < riverLinks->size()) {
                const RiverLinkRecord& record = (*riverLinks)[static_cast<std::size_t>(q)];
                // A record with fewer than tracers + 1 flows is filled up with zeros, which keeps
                // the word count readState relies on.
                for (int t = 0; t <= tracers; ++t)
                    std::fprintf(f, "%s ",
                                 storedNumber(static_cast<std::size_t>(t) < record.flow.size()
                                                  ? record.flow[static_cast<std::size_t>(t)]
                                                  : 0.0)
                                     .c_str());
                std::fprintf(f, "(riverflow_table[%d].flow_mm[%d])\n", q, tracers + 1);
                std::fprintf(f, "%s %s (riverflow_table[%d].flowm3s/speed\n", storedNumber(record.discharge).c_str(),
                             storedNumber(record.velocity).c_str(), q);
            }
        }
    }
    for (int i = 1; i <= counts.zl; ++i) {
        // The inflows' channels stand behind the tributary channels in the channel list, and their
        // buffers behind the n subbasin positions. With n = 10 an inflow of code 2 has position
        // 12.
        const RoutingChannel& own = channels[static_cast<std::size_t>(tributaryChannels + i)];
        const int p = n + inflows[static_cast<std::size_t>(i)].code;
        for (int t = 0; t <= tracers; ++t) {
            // No line break is written between the values of one flow index and the next header,
            // so a header may stand at the end of a line of values. The reading copes with that,
            // as it goes by words and skips the rest of a line only after the header's two
            // numbers.
            std::fprintf(f, "%d %d (tracer/flow index and external inflow)\n", t, p);
            writeBufferValues(f, F[static_cast<std::size_t>(t)][static_cast<std::size_t>(p)],
                              own.table.bufferLength + S);
        }
        std::fprintf(f, "\n");
        // The inflow's own channel, labelled with the inflow's number.
        writeSubChannelLines(f, tributaryChannels + i, i);
    }
    std::fprintf(f, "%d (number of reservoirs)\n", counts.sp);
    for (int r = 1; r <= counts.sp; ++r) {
        const SP_class& reservoir = *reservoirs[static_cast<std::size_t>(r)];
        for (int t = 0; t <= tracers; ++t)
            std::fprintf(f, "%s ", storedNumber(reservoir.volume[static_cast<std::size_t>(t)]).c_str());
        std::fprintf(f, " (reservoir %d)\n", r);
        // The word useRunningAvg in the text is what readState looks for to tell this line from
        // whatever else may follow the volumes.
        std::fprintf(f, "%d (useRunningAvg reservoir %d)\n", reservoir.UseRunningAvg, r);
        if (reservoir.UseRunningAvg > 0) {
            // The history's length is not stored: the end of its one line is its bound, so no
            // break may come between the values. An empty history still leaves a line, which the
            // reading takes as well.
            for (const double v : reservoir.volumeHistory) std::fprintf(f, "%s ", storedNumber(v).c_str());
            std::fprintf(f, "\n");
        }
    }
    std::fprintf(f, "\n\n");
}

// Does not return: it throws the int 71, also without a logger. Callers rely on that and go on
// with the word or code they have tested without a further check.
void routingclass::stateMismatch(const char* text, const std::string& fileName, int position) const {
    if (logger) *logger << text << fileName << " (position " << position << ")" << "[end-entry]";
    throw 71;
}

// Every stored value is a flow, a volume or a concentration: finite and not
// below 0.  A negative value within the rounding of a zero is 0.
double routingclass::storedAmount(double v, const std::string& fileName, int position, const std::string& key) const {
    constexpr double roundingOfZero = 1e-9;
    // For example, -5e-10 comes back as 0, whereas -2e-9 goes on to the range check. A NaN fails
    // both comparisons and reaches that check too.
    if (v < 0.0 && v > -roundingOfZero) return 0.0;
    requireInRange(logger, {fileName, "[routing_model]", "TG " + std::to_string(tg) + ", position " +
                                                               std::to_string(position), 0},
                   key, v, ValueRange::atLeast(0.0), 71);
    return v;
}

// A stored share of a flow lies within 0..1: a share above 1 would leave
// the main channel a negative part of the outflow.  A share within the
// rounding of 0 or 1 is taken as that bound.
double routingclass::storedShare(double v, const std::string& fileName, int position, const std::string& key) const {
    constexpr double roundingOfBound = 1e-9;
    if (v < 0.0 && v > -roundingOfBound) return 0.0;
    if (v > 1.0 && v < 1.0 + roundingOfBound) return 1.0;
    requireInRange(logger, {fileName, "[routing_model]", "TG " + std::to_string(tg) + ", position " +
                                                               std::to_string(position), 0},
                   key, v, ValueRange::between(0.0, 1.0), 71);
    return v;
}

// Takes the next word wherever it stands, over line ends too. An empty word means that the text
// has ended. The position serves the messages alone; the word's own line comes from the scanner.
double routingclass::readStoredNumber(StoredTextScanner& in, const std::string& fileName, int position,
                                      const std::string& key, const ValueRange& range) const {
    const std::string word = in.nextWord();
    if (word.empty()) stateMismatch("FATAL: error reading stored values in file ", fileName, position);
    const ValueSource where{fileName, "[routing_model]",
                            "TG " + std::to_string(tg) + ", position " + std::to_string(position), in.wordLine()};
    const std::optional<double> v = numberWord(logger, where, key, word, range, 71);
    // Where the section holds a value, the model wrote nothing but a number:
    // a word that is no number at all (a comment, a name) is refused as
    // written too, not only one that begins as a number.
    if (!v) refuseValueText(logger, where, key, word, range, 71);
    // This relies on refuseValueText not returning, because an empty v must not be dereferenced.
    return *v;
}

int routingclass::readStoredCode(StoredTextScanner& in, const std::string& fileName, int position,
                                 const std::string& key, const char* mismatch) const {
    const std::string word = in.nextWord();
    if (word.empty()) stateMismatch(mismatch, fileName, position);
    return static_cast<int>(wholeNumberInRange(
        logger,
        {fileName, "[routing_model]", "TG " + std::to_string(tg) + ", position " + std::to_string(position), in.wordLine()},
        key, word, ValueRange::anyInt(), 71));
}

// Reads count words into the elements from first on: first is 1 for translation buffers and
// outflows, and 0 for river flows and reservoir volumes.
void routingclass::readValues(StoredTextScanner& in, std::vector<double>& values, int first, int count,
                              const std::string& fileName, int position, const std::string& what) const {
    for (int k = first; k < first + count; ++k) {
        const std::string key = what + "[" + std::to_string(k) + "]";
        double v = readStoredNumber(in, fileName, position, key, ValueRange::atLeast(0.0));
        v = storedAmount(v, fileName, position, key);
        // A word without a place in the vector is still read and checked, so that the reading
        // stays in step with the file. With 24 words from element 1 and a vector of size 21,
        // elements 1 to 20 are set and four words are dropped.
        if (static_cast<std::size_t>(k) < values.size()) values[static_cast<std::size_t>(k)] = v;
    }
}

// N is the position used in messages and goes up by two per sub-channel, matching the two lines
// written. What is restored here is the state routeSubChannels starts from: total outflow and
// flood part by sub-interval.
void routingclass::readSubChannelLines(StoredTextScanner& in, int j, const std::string& fileName, int& N) {
    wqtab& w = channels[static_cast<std::size_t>(j)].table;
    const int S = range.splitting;
    const int m = static_cast<int>(w.subChannelCount);
    for (int s = 1; s <= m; ++s) {
        const auto at = static_cast<std::size_t>(s);
        const std::string label = "channel " + std::to_string(j) + ", subchannel " + std::to_string(s);
        readValues(in, w.Qaus[at], 1, S, fileName, N + 1, label + ": Qaus");
        in.skipLine();
        const double phi = readStoredNumber(in, fileName, N + 2, label + ": qvzuq", ValueRange::between(0.0, 1.0));
        w.qvzuq[at] = storedShare(phi, fileName, N + 2, label + ": qvzuq");
        // One share holds for the S outflows of the sub-channel. With Qaus 2.0 and a share of 0.25
        // the flood part is 0.5, and routeSubChannels takes the remaining 1.5 as the main
        // channel's outflow.
        for (int r = 1; r <= S; ++r)
            w.QausFlood[at][static_cast<std::size_t>(r)] = w.qvzuq[at] * w.Qaus[at][static_cast<std::size_t>(r)];
        in.skipLine();
        N += 2;
    }
}

void routingclass::readFlowHeader(StoredTextScanner& in, int t, int position, const std::string& fileName, int& N) {
    const int storedT =
        readStoredCode(in, fileName, N + 1, "tracer/flow index", "FATAL: error reading tracer code in file ");
    const int storedPosition =
        readStoredCode(in, fileName, N + 1, "tributary index", "FATAL: error reading tracer code in file ");
    in.skipLine();
    ++N;
    // Both codes must be those of the caller's loops. Another header in this place means that
    // counts or conditions differ from those of the writing run, and the values behind it would
    // land in the wrong buffer.
    if (storedT != t) stateMismatch("FATAL: error reading tracer code in file ", fileName, N);
    if (storedPosition != position) stateMismatch("FATAL: error reading tributary index in file ", fileName, N);
}

// Needs the scanner behind the section's title or the preceding description's part, and flowBuffer
// set by allocateFlowArrays. Values go straight into the state as they are read, so an exception
// part-way leaves it partly replaced.
void routingclass::readState(StoredTextScanner& in, const std::string& fileName) {
    const int S = range.splitting;
    const int tributaryChannels = counts.ol + counts.sumtrib;
    // N counts headers and labelled lines, not the lines of buffer values, so it is a position
    // within the description's part and not a line number of the file.
    int N = 1;
    const int storedTg =
        readStoredCode(in, fileName, 1, "subbasin code", "FATAL: error reading subbasin code in file ");
    if (storedTg != tg) stateMismatch("FATAL: error reading subbasin code in file ", fileName, 1);
    // The codes of the tributary channels follow on the line: the stored
    // network must be the run's.
    {
        const std::string line = in.peekLine();
        const std::size_t words = line.find("tributaries");
        std::vector<int> stored;
        if (words != std::string::npos) {
            // 11 is the length of "tributaries". The extraction stops at the end of the line or at
            // the first word that is no whole number.
            std::istringstream codes(line.substr(words + 11));
            for (int code = 0; codes >> code;) stored.push_back(code);
        }
        std::vector<int> own;
        for (int j = 1; j <= counts.ol; ++j) own.push_back(channels[static_cast<std::size_t>(j)].code);
        // The order counts too: stored codes 3 5 are refused where the run has 5 3, because the
        // buffers that follow are stored channel by channel. A line without the word "tributaries"
        // is not compared.
        if (words != std::string::npos && stored != own) {
            std::ostringstream text;
            text << "FATAL: error reading the tributary codes of subbasin " << tg << " in file " << fileName
                 << " (position 1): stored are";
            for (int code : stored) text << " " << code;
            if (stored.empty()) text << " none";
            text << ", the control file gives";
            for (int code : own) text << " " << code;
            if (own.empty()) text << " none";
            if (logger) *logger << text.str() << "[end-entry]";
            throw 71;
        }
    }
    in.skipLine();
    FlowBuffers& F = *flowBuffer;
    for (int j = 1; j <= tributaryChannels; ++j) {
        const RoutingChannel& c = channels[static_cast<std::size_t>(j)];
        const int length = c.table.bufferLength + S;
        std::vector<int> positions;
        for (std::size_t k = 1; k < c.tributaries.size(); ++k) positions.push_back(subbasinPosition(c.tributaries[k]));
        positions.push_back(subbasinPosition(c.code));
        for (const int q : positions) {
            for (int t = 0; t <= tracers; ++t) {
                readFlowHeader(in, t, q, fileName, N);
                readValues(in, F[static_cast<std::size_t>(t)][static_cast<std::size_t>(q)], 1, length, fileName, N,
                           "flow index " + std::to_string(t) + " at subbasin position " + std::to_string(q));
            }
            if (static_cast<int>(c.table.subChannelCount) >= 1) readSubChannelLines(in, j, fileName, N);
            if (riverLinks && static_cast<std::size_t>(q) < riverLinks->size()) {
                RiverLinkRecord& record = (*riverLinks)[static_cast<std::size_t>(q)];
                readValues(in, record.flow, 0, tracers + 1, fileName, N + 1,
                           "riverflow_table[" + std::to_string(q) + "].flow_mm");
                in.skipLine();
                const std::string link = "riverflow_table[" + std::to_string(q) + "].";
                const double discharge =
                    readStoredNumber(in, fileName, N + 2, link + "flowm3s", ValueRange::atLeast(0.0));
                const double velocity = readStoredNumber(in, fileName, N + 2, link + "speed", ValueRange::atLeast(0.0));
                record.discharge = storedAmount(discharge, fileName, N + 2, link + "flowm3s");
                record.velocity = storedAmount(velocity, fileName, N + 2, link + "speed");
                in.skipLine();
                N += 2;
            }
        }
    }
    for (int i = 1; i <= counts.zl; ++i) {
        const RoutingChannel& own = channels[static_cast<std::size_t>(tributaryChannels + i)];
        const int p = n + inflows[static_cast<std::size_t>(i)].code;
        for (int t = 0; t <= tracers; ++t) {
            readFlowHeader(in, t, p, fileName, N);
            readValues(in, F[static_cast<std::size_t>(t)][static_cast<std::size_t>(p)], 1, own.table.bufferLength + S,
                       fileName, N, "flow index " + std::to_string(t) + " at inflow position " + std::to_string(p));
        }
        readSubChannelLines(in, tributaryChannels + i, fileName, N);
    }
    // Comes after the channels, as it works out the ends from the buffers and outflows just read;
    // earlier it would search in the initial values.
    restoreTranslationEnds();
    const int storedReservoirs = readStoredCode(in, fileName, N + 1, "number of reservoirs",
                                                "FATAL: error reading reservoir code in file ");
    if (storedReservoirs != counts.sp) stateMismatch("FATAL: error reading reservoir code in file ", fileName, N + 1);
    in.skipLine();
    ++N;
    for (int r = 1; r <= counts.sp; ++r) {
        SP_class& reservoir = *reservoirs[static_cast<std::size_t>(r)];
        readValues(in, reservoir.volume, 0, tracers + 1, fileName, N + 1,
                   "reservoir " + std::to_string(reservoir.code) + ": volume and concentrations");
        in.skipLine();
        ++N;
        // The place is kept before looking ahead. A line without the mark belongs to the next
        // reservoir or to what follows the last one, so the scanner is put back, and the reservoir
        // keeps the running-average setting it had.
        const std::size_t lineStart = in.position();
        const std::string line = in.peekLine();
        if (line.find("useRunningAvg") == std::string::npos) {
            // An older layout without the running average.
            in.setPosition(lineStart);
            continue;
        }
        const int flag = readStoredCode(in, fileName, N + 1, "useRunningAvg of reservoir " + std::to_string(reservoir.code),
                                        "FATAL: error reading stored values in file ");
        in.skipLine();
        ++N;
        // The running average's hours keep the bound of the control file.
        constexpr long mostHours = 100000;
        requireInRange(logger, {fileName, "[routing_model]", "TG " + std::to_string(tg) + ", position " +
                                                                 std::to_string(N), 0},
                       "useRunningAvg of reservoir " + std::to_string(reservoir.code), flag,
                       ValueRange::count(mostHours, true), 71);
        reservoir.UseRunningAvg = flag;
        if (flag > 0) {
            std::string history = in.peekLine();
            in.skipLine();
            ++N;
            // Every word up to a comment in parentheses is a volume as a whole.
            std::istringstream words(history);
            const std::string key = "volume history of reservoir " + std::to_string(reservoir.code);
            const ValueSource where{fileName, "[routing_model]",
                                    "TG " + std::to_string(tg) + ", position " + std::to_string(N), 0};
            for (std::string word; words >> word && word[0] != '(';) {
                // As in readStoredNumber, a word that is no number at all is
                // refused as well.
                const std::optional<double> v = numberWord(logger, where, key, word, ValueRange::atLeast(0.0), 71);
                if (!v) refuseValueText(logger, where, key, word, ValueRange::atLeast(0.0), 71);
                reservoir.volumeHistory.push_back(storedAmount(*v, fileName, N, key));
            }
        }
    }
}

// ---- abflussmodellklasse -----------------------------------------------------------

void abflussmodellklasse::readStorageContent(const std::string& fileName, int readCode) {
    // Kept before the early return, since writeStorageContent uses the name even when nothing is
    // read. The prefix below goes on a copy, so the name can later be joined with the output
    // directory instead.
    storageFileName = fileName;
    if (active == 0 || fileName.empty() || readCode == 0 || readCode == 2 || readCode == 4) return;
    std::string path = fileName;
    prefixRelativePath(inputDirectory, path);
    StoredTextScanner in{readStorageContentFile(logger, path)};
    if (!in.skipPastLineWith("routing_model")) {
        *logger << "FATAL: error looking for the section "
                << "routing_model"
                << " in " << path << "[end-entry]";
        throw 71;
    }
    // The descriptions read from one scanner, in the order in which writeStorageContent wrote
    // them, and each starts where the one before it stopped. Element 0 of the list is not used.
    for (std::size_t i = 1; i < descriptions.size(); ++i) descriptions[i]->readState(in, path);
}

void abflussmodellklasse::writeStorageContent() {
    std::string path = storageFileName.empty() ? std::string("storage.ftz") : storageFileName;
    prefixRelativePath(outputDirectory, path);
    // The section starts the file: it is made under a temporary name, the
    // other modules append theirs to it, and the whole file takes its name
    // at the end of a run that ends well.
    ReplacedFile stored(path);
    stored.markStoredState();
    int error = 0;
    FileHandle file = openFileHandle(stored.writeName(), "wt", error);
    if (!file) {
        // The state of this run cannot be whole: the stored state of the
        // earlier run stays under its name.
        const std::string kept = earlierFileKeptNote(path);
        if (storageFileName.empty())
            *logger << "WARNING: couldn't open file " << path
                    << " \n(no filename was given or model version \ndoesn't support this feature or the current "
                       "user has no write access)"
                    << kept << "[end-entry]";
        else
            *logger << "WARNING: couldn't open file \"" << path
                    << "\" \n(model version doesn't support this feature or write access error)" << kept
                    << "[end-entry]";
        return;
    }
    errno = 0;
    std::fprintf(file.get(), "[routing_model]\n");
    for (std::size_t i = 1; i < descriptions.size(); ++i) descriptions[i]->writeState(file.get());
    std::fprintf(file.get(), "\n");
    // The stream's error mark stays set once a write has failed, so one test covers the prints of
    // every description. EIO stands in where errno gives no reason.
    error = std::ferror(file.get()) != 0 ? (errno != 0 ? errno : EIO) : 0;
    errno = 0;
    // Closing flushes what is still buffered, so a full disk may show up only here. An error found
    // earlier is kept as the reason.
    if (!closeFile(file) && error == 0) error = errno != 0 ? errno : EIO;
    if (error == 0) error = stored.holdOrCommit();
    // A section that cannot be written whole leaves no file behind (the
    // temporary one goes with `stored`); like one that cannot be opened, it
    // is only a warning, and the stored state of the earlier run stays.
    if (error != 0) {
        stored.discard();
        *logger << "WARNING: couldn't write file \"" << path << "\"" << openFailureReason(path, error)
                << earlierFileKeptNote(path) << "[end-entry]";
    }
}
