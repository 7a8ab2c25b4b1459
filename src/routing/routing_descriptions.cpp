#include "routing/routing_descriptions.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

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

namespace {

// Reads values from a description's text, as "%d", "%lf" and "%s" would from
// a position: white space first, then the value.
class DescriptionCursor {
public:
    DescriptionCursor(const std::string& text, Logger* log, const std::string& fileName)
        : text_(text), log_(log), fileName_(fileName) {}

    // Position of the next keyword at or after from; missing is fatal.
    std::size_t keyword(std::string_view word, std::size_t from, const char* what) {
        const std::size_t at = text_.find(word, from);
        if (at == std::string::npos) missing(what);
        pos_ = at + word.size();
        return at;
    }
    int integerHere(const char* what) {
        const char* begin = text_.c_str() + pos_;
        char* end = nullptr;
        errno = 0;
        const long v = std::strtol(begin, &end, 10);
        if (end == begin || errno != 0 || v < -2147483647L || v > 2147483647L) missing(what);
        pos_ += static_cast<std::size_t>(end - begin);
        return static_cast<int>(v);
    }
    double numberHere(const char* what) {
        const char* begin = text_.c_str() + pos_;
        char* end = nullptr;
        const double v = std::strtod(begin, &end);
        if (end == begin) missing(what);
        pos_ += static_cast<std::size_t>(end - begin);
        return v;
    }
    std::string wordHere(const char* what) {
        while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
        const std::size_t begin = pos_;
        while (pos_ < text_.size() && !std::isspace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
        if (pos_ == begin) missing(what);
        return text_.substr(begin, pos_ - begin);
    }
    // The number after the next "=".
    double numberAfterEquals(const char* what) {
        const std::size_t eq = text_.find('=', pos_);
        if (eq == std::string::npos) missing(what);
        pos_ = eq + 1;
        return numberHere(what);
    }
    void skipToEquals(const char* what) {
        const std::size_t eq = text_.find('=', pos_);
        if (eq == std::string::npos) missing(what);
        pos_ = eq + 1;
    }
    // A number read and checked: out of range ends the run with 17, naming
    // the file, the description and the key.
    void check(const std::string& key, double value, const ValueRange& range) const {
        requireInRange(log_, {fileName_, "[routing_model]", "TG " + std::to_string(tg_), 0}, key, value, range);
    }
    // The ten values; one of 0 or below takes its default, but each must be
    // a finite number.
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
        for (std::size_t k = 0; k < v.size(); ++k) {
            v[k] = numberAfterEquals(element);
            check(name + ": " + keys[k], v[k], ValueRange::finite());
        }
        return v;
    }
    std::size_t position() const { return pos_; }
    void setPosition(std::size_t p) { pos_ = p; }
    void setTg(int tg) { tg_ = tg; }

    [[noreturn]] void missing(const char* what) const {
        if (log_)
            *log_ << "FATAL: error in routing description of TG " << tg_ << " in " << fileName_ << ": " << what
                  << " not found\n"
                  << text_ << "[end-entry]";
        throw 17;
    }

private:
    const std::string& text_;
    Logger* log_;
    const std::string& fileName_;
    std::size_t pos_ = 0;
    int tg_ = 0;
};

}  // namespace

ParsedDescription parseDescription(const std::string& text, Logger* log, const std::string& fileName) {
    ParsedDescription d;
    d.text = text;
    d.counts.tg = 1;
    d.counts.addText(text);
    DescriptionCursor c(d.text, log, fileName);

    c.keyword("TG", 0, "the code after TG");
    d.tg = c.integerHere("the code after TG");
    c.setTg(d.tg);
    d.area = c.numberAfterEquals("the catchment area of the TG");
    c.check("catchment area", d.area, ValueRange::atLeast(0.0));
    d.factor = c.numberAfterEquals("the factor of the TG");
    // The factor divides the discharges of the tables.
    c.check("factor", d.factor, ValueRange::above(0.0));

    // Tributary channels, in text order after the TG values.
    for (int i = 0; i < d.counts.ol; ++i) {
        ParsedTributary t;
        c.keyword("OL", c.position(), "an OL element");
        t.code = c.integerHere("the code after OL");
        t.values = c.channelValues("a channel value of an OL element", "OL " + std::to_string(t.code));
        d.ol.push_back(t);
    }
    // Summed tributaries: the codes after "&" up to the " (k" that opens the values.
    std::size_t from = 0;
    for (int i = 0; i < d.counts.sumtrib; ++i) {
        ParsedTributary t;
        c.keyword("SUMTRIB", from, "a SUMTRIB element");
        t.code = c.integerHere("the code after SUMTRIB");
        const std::size_t open = d.text.find(" (k", c.position());
        if (open == std::string::npos) c.missing("the \" (k\" opening the values of a SUMTRIB element");
        for (std::size_t a = d.text.find('&', c.position()); a < open; a = d.text.find('&', a + 1)) {
            c.setPosition(a + 1);
            t.ampersand.push_back(c.integerHere("the code after \"&\""));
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
        z.code = c.integerHere("the code after ZL");
        c.skipToEquals("the mode of an inflow");
        z.mode = c.wordHere("the mode of an inflow");
        if (z.mode == "constant") {
            z.constant = c.numberHere("the discharge of a constant inflow");
            c.check("ZL " + std::to_string(z.code) + ": constant inflow", z.constant, ValueRange::atLeast(0.0));
        } else if (z.mode == "extern") {
            z.fileName = c.wordHere("the file of an extern inflow");
            z.startRow = c.integerHere("the start row of an extern inflow");
            z.column = c.integerHere("the column of an extern inflow");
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
        d.al.push_back(c.integerHere("the code after AL"));
        from = c.position();
        d.alPositions.push_back(from);
    }
    from = 0;
    for (int i = 0; i < d.counts.sp; ++i) {
        c.keyword("SP", from, "an SP element");
        d.sp.push_back(c.integerHere("the code after SP"));
        from = c.position();
        d.spPositions.push_back(from);
    }
    return d;
}
