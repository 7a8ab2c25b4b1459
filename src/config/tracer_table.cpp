/*
 * Reads the tracers of "[substance_transport]" into a table in which tracer i stands at index i.
 * The constructor of tracer_ini_class opens the control file and lets readTracerSection read the
 * count and then one line for each tracer. parseTracerLine takes the values from such a line by
 * key word, and their ranges are checked afterwards. Failures travel as thrown int codes and end
 * in errorCode. The caller gets a pointer into the vector of the object, so the table lasts only
 * until releaseModule.
 */
#include "config/tracer_table.h"

#include <cerrno>
#include <cstdlib>
#include <limits>

#include "framework/modelobject.h"
#include "framework/value_range.h"
#include "shell/log/logger.h"

namespace {

// It also serves scanWord as a test for white space: the result equals p when p stands on another
// character or at the end of the text.
const char* skipSpace(const char* p) {
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f') ++p;
    return p;
}

// A number as "%lf" reads it at p; p moves behind it.
bool scanDouble(const char*& p, double& value) {
    // strtod skips leading blanks itself, and an end equal to p means that no number was found; p
    // and value then stay unchanged. Limits are left to the range checks in readTracerSection.
    char* end = nullptr;
    const double v = std::strtod(p, &end);
    if (end == p) return false;
    value = v;
    p = end;
    return true;
}

// An int as "%d" reads it at p (out of range: unreadable).
bool scanInt(const char*& p, int& value) {
    char* end = nullptr;
    // strtol sets errno on overflow but never clears it, so an old ERANGE would reject a good
    // number. The comparison with the int limits is needed where long is wider than int:
    // 3000000000 fits such a long but is refused.
    errno = 0;
    const long v = std::strtol(p, &end, 10);
    if (end == p || errno == ERANGE || v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
        return false;
    value = static_cast<int>(v);
    p = end;
    return true;
}

// A word as "%<width>s" reads it at p.
bool scanWord(const char*& p, std::string& word, std::size_t width) {
    p = skipSpace(p);
    const char* start = p;
    while (*p != '\0' && static_cast<std::size_t>(p - start) < width && skipSpace(p) == p) ++p;
    // Without a word the target keeps its value, which lets a caller set a default beforehand; p
    // has still moved over the blanks.
    if (p == start) return false;
    word.assign(start, p);
    return true;
}

bool contains(const std::string& line, const char* key) { return line.find(key) != std::string::npos; }

// One line as a buffer of 2401 characters takes it: up to the line end or 2400 characters.
std::string readTracerLine(std::istream& in) {
    std::string line;
    // The newline is kept in the text. What exceeds 2400 characters stays in the stream and is
    // read as the next line. At the end of the stream the result is empty.
    while (line.size() < 2400) {
        const int c = in.get();
        if (c == std::char_traits<char>::eof()) break;
        line.push_back(static_cast<char>(c));
        if (c == '\n') break;
    }
    return line;
}

}  // namespace

TracerDescription parseTracerLine(Logger& log, const std::string& line, int i, int count,
                                  const std::vector<TracerDescription>& earlier) {
    // It always throws, and the code after each call relies on that: a position that was not found
    // is never used further down.
    const auto refuse = [&](const std::string& text) {
        log << text << "[end-entry]";
        throw 56;
    };
    const std::string tracer = std::to_string(i);
    TracerDescription t;

    // Short name: the first up to 3 characters of the first word.
    const char* p = line.c_str();
    std::string word;
    // The result may be ignored: an empty line leaves word empty, and the padding below turns it
    // into "___".
    scanWord(p, word, 3);
    for (char& c : word)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // Short names are padded, so "Cl" becomes "cl_", while "Tritium" was already cut to "tri".
    // Names that differ only after the third character therefore collide in the check below.
    word.resize(3, '_');
    t.name = word;
    for (int l = 1; l < i && l < static_cast<int>(earlier.size()); ++l) {
        if (earlier[static_cast<std::size_t>(l)].name == t.name) {
            log << "FATAL: \n----------- ERROR in substance_transport ---------\n\nsubstance #" << i
                << " and substance #" << l << " have the same\nfirst 3 chars (lowercase) in its name (" << t.name
                << " <-> " << earlier[static_cast<std::size_t>(l)].name
                << ")\n\n--------------------------------------------------\n" << "[end-entry]";
            throw 59;
        }
    }

    // Where the value of key begins: behind the first "=" after the key.
    const auto valueOf = [&](const char* key, const std::string& missingText) -> const char* {
        const std::size_t k = line.find(key);
        if (k == std::string::npos) refuse(missingText);
        // Blanks around the "=" are free here: "half_time=12 d" and "half_time = 12 d" both work.
        // The returned pointer lies inside line and is valid only as long as line is.
        const std::size_t e = line.find('=', k);
        if (e == std::string::npos)
            refuse("FATAL: error reading " + std::string(key) + " for tracer " + tracer + ": no \"" + key +
                   " =\" found!");
        return line.c_str() + e + 1;
    };
    const auto needKeyWord = [&](const std::string& key) {
        return "FATAL: error reading parameters for tracer " + tracer + ":\nneed a key word \"" + key + " = xxxx\"";
    };

    // The longer word has to be tested first, because "non_radioactive" also contains
    // "radioactive".
    if (contains(line, "non_radioactive"))
        t.radioactive = 0;
    else if (contains(line, "radioactive"))
        t.radioactive = 1;
    else
        refuse("FATAL: error reading parameters for tracer " + tracer +
               ":\n need a key word \"radioactive\" or \"non_radioactive\"\n(may be, the number of tracers (" +
               std::to_string(count) + ") is wrong?\n");

    if (t.radioactive == 1) {
        const char* v = valueOf("half_time", "FATAL: error in tracer_info_table tracer " + tracer +
                                                 ": need a \"half_time = xxxx d\" sequence!");
        std::string unit;
        // The unit may touch the number: in "12.3d" strtod stops at the "d", which is then read as
        // the unit.
        if (!scanDouble(v, t.half_time) || !scanWord(v, unit, std::string::npos))
            refuse("FATAL: error reading half_time for tracer " + tracer);
        if (unit != "d") refuse("FATAL: error reading half_time for tracer " + tracer + ": no \"d\" for measure found!");
        if (t.half_time < 0.0) refuse("FATAL: error in half_time for tracer " + tracer + ": must be greater than 0!");
    } else {
        // Marks a tracer without a half-life. The range check in readTracerSection leaves such
        // tracers out, as -9999 would fail it.
        t.half_time = -9999.0;
    }

    // The same order as for radioactive: "evaporating" is part of "non_evaporating".
    if (contains(line, "non_evaporating"))
        t.evaporating = 0;
    else if (contains(line, "evaporating"))
        t.evaporating = 1;
    else
        refuse("FATAL: error reading parameters for tracer " + tracer +
               ":\n need a key word \"evaporating\" or \"non_evaporating\"\n(may be, the number of tracers (" +
               std::to_string(count) + ") is wrong?");

    {
        const char* v = valueOf("min_conc", needKeyWord("min_conc"));
        if (!scanDouble(v, t.min_conc)) refuse("FATAL: error reading min_conc for tracer " + tracer);
    }
    {
        const char* v = valueOf("max_conc", needKeyWord("max_conc"));
        if (!scanDouble(v, t.max_conc)) refuse("FATAL: error reading max_conc for tracer " + tracer);
        // The default holds only when nothing follows the number. If another key comes next, its
        // name is read as the unit and refused, so a value without a unit has to end the line. The
        // unit is checked but neither stored nor used for conversion: "300 mg/l" leaves 300 in
        // max_conc.
        std::string unit = "kg/kg";
        scanWord(v, unit, std::string::npos);
        if (unit != "mg/l" && unit != "g/l" && unit != "kg/kg" && unit != "Kg/Kg")
            refuse("FATAL: error reading max_conc for tracer " + tracer +
                   ":\nwrong measure (only mg/l, g/l or kg/kg resp. no measure are allowed!)\nread here: " + unit);
    }
    // Each key is paired with the address of its field, so another number of this kind needs only
    // one more pair.
    for (const auto& [key, value] : {std::pair{"soilini", &t.soilini}, std::pair{"gwini", &t.gwini}}) {
        const char* v = valueOf(key, needKeyWord(key));
        if (!scanDouble(v, *value)) refuse("FATAL: error reading " + std::string(key) + " for tracer " + tracer + "!");
    }

    // "statcode =" and the others: the text exactly, the value right behind it.
    const auto behind = [&](const char* key, const char* what) -> const char* {
        // Exactly one blank must stand before the "=", so "statcode=1" is refused, unlike the keys
        // read through valueOf.
        const std::size_t k = line.find(std::string(key) + " =");
        if (k == std::string::npos)
            refuse("FATAL: error reading " + std::string(what) + " for tracer " + tracer + ":\nneed a key word \"" +
                   key + " = xxxx\"");
        // The 2 stands for the blank and the "=": a key of 8 characters at position 40 has its
        // value from position 50.
        return line.c_str() + k + std::string(key).size() + 2;
    };
    for (const auto& [key, value] : {std::pair{"statcode", &t.statcode}, std::pair{"gridcode", &t.gridcode}}) {
        const char* v = behind(key, key);
        if (!scanInt(v, *value)) refuse("FATAL: error reading " + std::string(key) + " for tracer " + tracer + "!");
    }
    for (const auto& [key, value] :
         {std::pair{"path", &t.path}, std::pair{"statext", &t.statext}, std::pair{"gridext", &t.gridext}}) {
        const char* v = behind(key, key);
        // A blank ends the value, so a path cannot contain one. Longer words are cut at 299
        // characters without a message.
        if (!scanWord(v, *value, 299)) refuse("FATAL: error reading " + std::string(key) + " for tracer " + tracer + "!");
    }
    return t;
}

std::vector<TracerDescription> readTracerSection(modelobject& reader, std::istream& in, Logger& log) {
    int count = 0;
    std::string rest;
    reader.readValue(in, count, " number of tracers in ", rest);
    if (count > maximumTracerCount) {
        log << "FATAL: not more than 9 tracer species are allowed at one time (they need a very lot of memory!)"
            << "[end-entry]";
        throw 58;
    }
    std::vector<TracerDescription> tracers;
    if (count <= 0) return tracers;
    // Entry 0 is a placeholder, so 3 tracers make 4 entries. With a count of 0 or less the table
    // stays empty and lacks even this entry.
    tracers.resize(1);
    for (int i = 1; i <= count; ++i) {
        log << "reading parameters for tracer " << i << " ..." << "[end-entry]";
        const std::string line = readTracerLine(in);
        // The tracers read so far are passed along for the comparison of names.
        tracers.push_back(parseTracerLine(log, line, i, count, tracers));
        // A half-life of 0 days lets the tracer decay within one step;
        // concentrations are amounts.
        const TracerDescription& t = tracers.back();
        const ValueSource where{reader.getControlFileName(), "[substance_transport]", "tracer " + std::to_string(i),
                                0};
        if (t.radioactive == 1) requireInRange(&log, where, "half_time", t.half_time, ValueRange::atLeast(0.0), 56);
        requireInRange(&log, where, "min_conc", t.min_conc, ValueRange::atLeast(0.0), 56);
        // The lower limit is min_conc, already checked to be at least 0; equal values are
        // accepted.
        requireInRange(&log, where, "max_conc", t.max_conc, ValueRange::atLeast(t.min_conc), 56);
        requireInRange(&log, where, "soilini", t.soilini, ValueRange::atLeast(0.0), 56);
        requireInRange(&log, where, "gwini", t.gwini, ValueRange::atLeast(0.0), 56);
        log << "done." << "[end-entry]";
    }
    return tracers;
}

tracer_ini_class::tracer_ini_class(int& errorCode, Logger* logger, const std::string& controlFileName,
                                   bool writeAsciiGrids, bool writeDoubleGrids, bool writeNetcdfGrids,
                                   const std::string& inputDirectory, const std::string& outputDirectory,
                                   int& tracerCount, TracerDescription*& table)
    : modelobject(logger, controlFileName, writeAsciiGrids, writeDoubleGrids, writeNetcdfGrids, inputDirectory,
                  outputDirectory) {
    errorCode = 0;
    name = "tracer_ini";
    try {
        if (!openControlFile()) {
            *logger << "FATAL: error opening " << controlFileName << controlFileOpenFailure() << "[end-entry]";
            throw 28;
        }
        findSection("[substance_transport]", true);
        tracers_ = readTracerSection(*this, controlFile, *logger);
        controlFile.close();
        if (controlFile.fail()) {
            *logger << "FATAL: error closing " << controlFileName << "[end-entry]";
            throw 11;
        }
        // The placeholder is not counted: 4 entries are 3 tracers.
        tracerCount_ = tracers_.empty() ? 0 : static_cast<int>(tracers_.size()) - 1;
        tracerCount = tracerCount_;
        // The pointer goes to entry 0, so the first tracer is table[1]. Both outputs are set only
        // on success; after a failure they keep the caller's values, so errorCode has to be looked
        // at first.
        table = tracers_.empty() ? nullptr : tracers_.data();
    } catch (int code) {
        // Failures in this body do not leave the constructor, so the object exists even after an
        // error. Exceptions that are not ints are reported as 103.
        errorCode = code;
    } catch (...) {
        errorCode = 103;
    }
}

void tracer_ini_class::releaseModule() {
    tracers_.clear();
    // clear() alone would keep the memory reserved. The pointer given out as table is invalid from
    // here on, and the caller's own count is not reset.
    tracers_.shrink_to_fit();
    tracerCount_ = 0;
    modelobject::releaseModule();
}
