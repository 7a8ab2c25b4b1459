#include "routing/routing_descriptions.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "framework/control_file_lines.h"
#include "framework/value_range.h"
#include "shell/log/logger.h"

int countSubstring(std::string_view text, std::string_view pattern) {
    if (pattern.empty()) return 0;
    int n = 0;
    for (auto p = text.find(pattern); p != std::string_view::npos; p = text.find(pattern, p + 1)) ++n;
    return n;
}

namespace {
const char* const keywords[] = {"TG", "OL", "SUMTRIB", "ZL", "AL", "SP"};
}  // namespace

bool hasRoutingKeyword(std::string_view line) {
    for (const char* k : keywords)
        if (line.find(k) != std::string_view::npos) return true;
    return false;
}

bool readDescriptionLine(std::istream& in, std::string& line, Logger* log) {
    if (!std::getline(in, line)) return false;
    if (line.size() + 1 > maxDescriptionLine) {
        if (log)
            *log << "FATAL: string is too long (max. " << static_cast<int>(maxDescriptionLine) << " chars):\n"
                 << line.substr(0, maxDescriptionLine) << "[end-entry]";
        throw 40;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

void ElementCounts::addText(std::string_view text) {
    ol += countSubstring(text, "OL");
    ampersand += countSubstring(text, "&");
    sumtrib += countSubstring(text, "SUMTRIB");
    zl += countSubstring(text, "ZL");
    al += countSubstring(text, "AL");
    sp += countSubstring(text, "SP");
}

std::string_view descriptionValue(std::string_view text, std::size_t& at) {
    const auto isSpace = [](char ch) { return std::isspace(static_cast<unsigned char>(ch)) != 0; };
    const auto isDigit = [](char ch) { return std::isdigit(static_cast<unsigned char>(ch)) != 0; };
    while (at < text.size() && isSpace(text[at])) ++at;
    const std::size_t begin = at;
    while (at < text.size() && !isSpace(text[at])) {
        const char ch = text[at];
        if (ch == ',' && at + 1 < text.size() && isDigit(text[at + 1])) {
            ++at;
            continue;
        }
        if (std::string_view(",)(;&=").find(ch) != std::string_view::npos) break;
        ++at;
    }
    return text.substr(begin, at - begin);
}

long descriptionLineAt(const std::vector<DescriptionLine>& lines, std::size_t position) {
    long line = 0;
    for (const DescriptionLine& l : lines) {
        if (l.offset > position) break;
        line = l.line;
    }
    return line;
}

namespace {

// Codes of subbasins, inflows, abstractions and reservoirs.
const ValueRange codeRange = ValueRange::count(2147483647L, true);

// Reads values from a description's text, each a value as written (see
// descriptionValue): white space first, then the value.
class DescriptionCursor {
public:
    DescriptionCursor(const std::string& text, Logger* log, const std::string& fileName,
                      const std::vector<DescriptionLine>& lines)
        : text_(text), log_(log), fileName_(fileName), lines_(lines) {}

    // Position of the next keyword at or after from; missing is fatal.
    std::size_t keyword(std::string_view word, std::size_t from, const char* what) {
        const std::size_t at = text_.find(word, from);
        if (at == std::string::npos) missing(what);
        pos_ = at + word.size();
        return at;
    }
    // A whole number standing here: a code.
    int integerHere(const char* what, const std::string& key) { return valueHere<int>(what, key, codeRange); }
    double numberHere(const char* what, const std::string& key, const ValueRange& range) {
        return valueHere<double>(what, key, range);
    }
    // The value standing here, read as one whole token of its type and
    // checked against range.  A code is written in digits only: "3.0" is no
    // whole number here.
    template <typename T>
    T valueHere(const char* what, const std::string& key, const ValueRange& range) {
        const std::size_t begin = pos_;
        const std::string_view value = descriptionValue(text_, pos_);
        if (value.empty()) missing(what);
        return static_cast<T>(numberInRange(log_, where(begin), key, value, range, 17, WholeWord::inRow));
    }
    std::string wordHere(const char* what) {
        while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
        const std::size_t begin = pos_;
        while (pos_ < text_.size() && !std::isspace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
        if (pos_ == begin) missing(what);
        return text_.substr(begin, pos_ - begin);
    }
    // The number after the next "=".
    double numberAfterEquals(const char* what, const std::string& key, const ValueRange& range) {
        skipToEquals(what);
        return numberHere(what, key, range);
    }
    void skipToEquals(const char* what) {
        const std::size_t eq = text_.find('=', pos_);
        if (eq == std::string::npos) missing(what);
        pos_ = eq + 1;
    }
    // The source of a value that begins at position at: the file, the
    // description and the line the value stands on.
    ValueSource where(std::size_t at) const {
        return {fileName_, "[routing_model]", tgKnown_ ? "TG " + std::to_string(tg_) : std::string(),
                descriptionLineAt(lines_, at)};
    }
    // A number read and checked: out of range ends the run with 17, naming
    // the file, its line, the description and the key.
    void check(const std::string& key, double value, const ValueRange& range, std::size_t at) const {
        requireInRange(log_, where(at), key, value, range);
    }
    // The ten values: storage constants, widths, depth, Manning
    // coefficients, slope, length and area of a channel.  Each is a finite
    // number; one of 0 or less takes its default when the channel is set.
    ChannelValues channelValues(const char* element, const std::string& name) {
        static const char* const keys[] = {"storage constant of the main channel",
                                           "storage constant of the flood plain",
                                           "width of the main channel",
                                           "width of the flood plains",
                                           "depth of the main channel",
                                           "Manning coefficient of the main channel",
                                           "Manning coefficient of the flood plains",
                                           "slope",
                                           "channel length",
                                           "catchment area of the channel"};
        ChannelValues v{};
        for (std::size_t k = 0; k < v.size(); ++k)
            v[k] = numberAfterEquals(element, name + ": " + keys[k], ValueRange::finite());
        return v;
    }
    std::size_t position() const { return pos_; }
    void setPosition(std::size_t p) { pos_ = p; }
    void setTg(int tg) {
        tg_ = tg;
        tgKnown_ = true;
    }

    [[noreturn]] void missing(const char* what) const {
        const long line = descriptionLineAt(lines_, pos_);
        if (log_) {
            *log_ << "FATAL: error in routing description of TG " << tg_ << " in " << fileName_;
            if (line > 0) *log_ << ", line " << line;
            *log_ << ": " << what << " not found\n" << text_ << originalLineNote(fileName_, line) << "[end-entry]";
        }
        throw 17;
    }

private:
    const std::string& text_;
    Logger* log_;
    const std::string& fileName_;
    const std::vector<DescriptionLine>& lines_;
    std::size_t pos_ = 0;
    int tg_ = 0;
    bool tgKnown_ = false;
};

}  // namespace

ParsedDescription parseDescription(const std::string& text, Logger* log, const std::string& fileName,
                                   std::vector<DescriptionLine> lines) {
    ParsedDescription d;
    d.text = text;
    d.lines = std::move(lines);
    d.counts.tg = 1;
    d.counts.addText(text);
    DescriptionCursor c(d.text, log, fileName, d.lines);

    c.keyword("TG", 0, "the code after TG");
    d.tgLine = descriptionLineAt(d.lines, c.position());
    d.tg = c.integerHere("the code after TG", "TG code");
    c.setTg(d.tg);
    // An area of 0 or less is replaced by the zone grid's area of the
    // description (see checkBasinArea).
    c.skipToEquals("the catchment area of the TG");
    d.areaLine = descriptionLineAt(d.lines, c.position());
    d.area = c.numberHere("the catchment area of the TG", "catchment area", ValueRange::finite());
    // The factor divides the discharges of the tables.
    d.factor = c.numberAfterEquals("the factor of the TG", "factor", ValueRange::above(0.0));

    // Tributary channels, in text order after the TG values.
    for (int i = 0; i < d.counts.ol; ++i) {
        ParsedTributary t;
        c.keyword("OL", c.position(), "an OL element");
        t.code = c.integerHere("the code after OL", "OL code");
        t.line = descriptionLineAt(d.lines, c.position());
        t.values = c.channelValues("a channel value of an OL element", "OL " + std::to_string(t.code));
        d.ol.push_back(t);
    }
    // Summed tributaries: the codes after "&" up to the " (k" that opens the values.
    std::size_t from = 0;
    for (int i = 0; i < d.counts.sumtrib; ++i) {
        ParsedTributary t;
        c.keyword("SUMTRIB", from, "a SUMTRIB element");
        t.code = c.integerHere("the code after SUMTRIB", "SUMTRIB code");
        t.line = descriptionLineAt(d.lines, c.position());
        const std::size_t open = d.text.find(" (k", c.position());
        if (open == std::string::npos) c.missing("the \" (k\" opening the values of a SUMTRIB element");
        for (std::size_t a = d.text.find('&', c.position()); a < open; a = d.text.find('&', a + 1)) {
            c.setPosition(a + 1);
            t.ampersand.push_back(c.integerHere("the code after \"&\"", "SUMTRIB " + std::to_string(t.code) + ": code after \"&\""));
        }
        c.setPosition(open);
        t.values = c.channelValues("a channel value of a SUMTRIB element", "SUMTRIB " + std::to_string(t.code));
        from = c.position();
        d.sumtrib.push_back(t);
    }
    from = 0;
    for (int i = 0; i < d.counts.zl; ++i) {
        ParsedInflow z;
        c.keyword("ZL", from, "a ZL element");
        z.code = c.integerHere("the code after ZL", "ZL code");
        c.skipToEquals("the mode of an inflow");
        z.mode = c.wordHere("the mode of an inflow");
        if (z.mode == "constant") {
            z.constant = c.numberHere("the discharge of a constant inflow",
                                      "ZL " + std::to_string(z.code) + ": constant inflow", ValueRange::atLeast(0.0));
        } else if (z.mode == "extern") {
            z.fileName = c.wordHere("the file of an extern inflow");
            const std::string zl = "ZL " + std::to_string(z.code) + ": ";
            z.startRow = c.integerHere("the start row of an extern inflow", zl + "start row");
            // Columns count the four date columns: 5 is the first value column.
            const std::size_t columnAt = c.position();
            z.column = c.integerHere("the column of an extern inflow", zl + "column");
            c.check(zl + "column", z.column, ValueRange::between(5.0, 2147483647.0), columnAt);
        } else if (z.mode != "intern") {
            if (log)
                *log << "FATAL: the modus \"" << z.mode << "\" is not supported for inflow " << z.code << "[end-entry]";
            throw 42;
        }
        z.values = c.channelValues("a channel value of a ZL element", "ZL " + std::to_string(z.code));
        from = c.position();
        d.zl.push_back(z);
    }
    from = 0;
    for (int i = 0; i < d.counts.al; ++i) {
        c.keyword("AL", from, "an AL element");
        d.al.push_back(c.integerHere("the code after AL", "AL code"));
        from = c.position();
        d.alPositions.push_back(from);
    }
    from = 0;
    for (int i = 0; i < d.counts.sp; ++i) {
        c.keyword("SP", from, "an SP element");
        d.sp.push_back(c.integerHere("the code after SP", "SP code"));
        from = c.position();
        d.spPositions.push_back(from);
    }
    return d;
}
