/*
 * Recognises grid files by their first bytes, reads numbers from text and writes them as text or
 * binary. TextScanner keeps a window, pos_ to end_, over the file; its reading methods consume
 * from it and call fill for more, so the file's own position runs ahead of the scanner's. Text
 * already in memory, such as takeRest returns, can go to readPlainNumbers, which converts it in
 * parallel; both ways share parseScanfDouble. Writers append to the caller's buffer or string, and
 * appendHeaderNumber parses its own text again to check it.
 */
#include "framework/grid_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "framework/parallel_loops.h"

// Binary values are copied as raw bytes, with no swapping, so another byte order must not compile.
static_assert(std::endian::native == std::endian::little, "grid files are read and written little-endian");

namespace {

// A fixed set, so the splitting into words does not depend on the locale of the run.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

bool sameCellsize(double a, double b) {
    // Also covers two equal infinities, whose difference would be NaN and fail the test below.
    if (a == b) return true;
    return std::fabs(a - b) <= cellsizeTolerance * std::max(std::fabs(a), std::fabs(b));
}

GridFileFormat recogniseGridFormat(std::string_view head) {
    // Counts at most four bytes and stops at a NUL, so binary heads are compared like short C
    // strings.
    std::size_t k = 0;
    while (k < 4 && k < head.size() && head[k] != '\0') ++k;
    const std::string_view four = head.substr(0, k);
    if (k >= 3 && (four.substr(0, 3) == "CDF" || (k == 4 && four.substr(1, 3) == "HDF"))) return GridFileFormat::netcdf;
    if (four == "ncol" || four == "NCOL") return GridFileFormat::ascii;
    // A binary file has no signature; it is known by -9999 as the sixth header value. A double is
    // looked for at bytes 40 to 47 once 96 bytes are there, and before the float at bytes 20 to
    // 23, so the caller should pass at least 96 bytes of the file.
    if (head.size() >= 12 * sizeof(double)) {
        double sixth;
        std::memcpy(&sixth, head.data() + 5 * sizeof(double), sizeof sixth);
        if (sixth == -9999.0) return GridFileFormat::binaryDouble;
    }
    if (head.size() >= 6 * sizeof(float)) {
        float sixth;
        std::memcpy(&sixth, head.data() + 5 * sizeof(float), sizeof sixth);
        if (sixth == -9999.0f) return GridFileFormat::binarySingle;
    }
    if (four == "GIF8") return GridFileFormat::gif;
    return GridFileFormat::unknown;
}

bool closeFile(FileHandle& file) {
    // Released first, so that the handle does not close the file a second time. fclose writes out
    // what is still buffered, so its result can be the first sign of a failed write; an empty
    // handle gives false.
    std::FILE* f = file.release();
    return f && std::fclose(f) == 0;
}

std::int64_t fileSize(std::FILE* file) {
    struct stat info {};
    if (::fstat(::fileno(file), &info) != 0) return -1;
    return static_cast<std::int64_t>(info.st_size);
}

// ---- reading numbers -------------------------------------------------------------

std::size_t parseScanfDouble(std::string_view text, double& value) {
    // Returns the number of characters used, 0 when there is no number, in which case value is
    // untouched. Leading white space is not skipped here; callers start at a word.
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    const char* p = begin;
    // from_chars takes no leading plus, so it is stepped over. A second sign must be refused here,
    // or "+-5" would be read as -5.
    if (p < end && *p == '+') {
        ++p;
        if (p == end || *p == '+' || *p == '-') return 0;
    }
    double v = 0.0;
    const auto [ptr, ec] = std::from_chars(p, end, v, std::chars_format::general);
    if (ec == std::errc::invalid_argument) return 0;
    // Hexadecimal floats and values beyond the range of a double: the runtime's
    // own conversion gives what "%lf" gives (infinity, zero, denormals).
    const char* digits = (p < end && *p == '-') ? p + 1 : p;
    // from_chars reads "0x1A" as 0 and stops at the x; this pattern sends the word to strtod,
    // which gives 26.
    const bool hex = ec == std::errc{} && ptr == digits + 1 && *digits == '0' && ptr < end && (*ptr == 'x' || *ptr == 'X');
    if (hex || ec == std::errc::result_out_of_range) {
        // strtod needs a terminated string, which a view does not promise, so the word is copied,
        // its sign included.
        const char* tokenEnd = begin;
        while (tokenEnd < end && !isSpace(*tokenEnd)) ++tokenEnd;
        const std::string token(begin, tokenEnd);
        char* stop = nullptr;
        const double w = std::strtod(token.c_str(), &stop);
        if (stop == token.c_str()) return 0;
        value = w;
        return static_cast<std::size_t>(stop - token.c_str());
    }
    value = v;
    return static_cast<std::size_t>(ptr - begin);
}

TextScanner::TextScanner(std::FILE* file, std::size_t chunkBytes) : file_(file), buffer_(std::max<std::size_t>(chunkBytes, 64)) {}

void TextScanner::fill(std::size_t want) {
    // Makes at least want bytes available from pos_, or fewer at the end of the file. It may move
    // or reallocate the buffer, so views into it are invalid afterwards.
    if (end_ - pos_ >= want || atEnd_) return;
    if (pos_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + pos_, end_ - pos_);
        end_ -= pos_;
        pos_ = 0;
    }
    if (buffer_.size() < want) buffer_.resize(std::max(want, buffer_.size() * 2));
    while (end_ < want && !atEnd_) {
        const std::size_t got = std::fread(buffer_.data() + end_, 1, buffer_.size() - end_, file_);
        end_ += got;
        // A short read is simply repeated; a count of zero means the end or an error, which ferror
        // tells apart.
        if (got == 0) {
            atEnd_ = true;
            readFailed_ = std::ferror(file_) != 0;
        }
    }
}

bool TextScanner::skipSpace() {
    for (;;) {
        while (pos_ < end_ && isSpace(buffer_[pos_])) ++pos_;
        if (pos_ < end_) return true;
        if (atEnd_) return false;
        fill(1);
    }
}

bool TextScanner::readDouble(double& value) {
    if (!skipSpace()) return false;
    // A number may be cut by the end of the window: "12" could be the start of "123". So the
    // result counts only when white space follows in the window or the file has ended; otherwise
    // more is read and the word parsed again.
    for (;;) {
        const std::string_view avail(buffer_.data() + pos_, end_ - pos_);
        double v = 0.0;
        const std::size_t taken = parseScanfDouble(avail, v);
        // The result stands when the token ends inside the buffer: the parse
        // never looks beyond white space.
        bool complete = atEnd_;
        for (std::size_t k = taken; !complete && k < avail.size(); ++k)
            if (isSpace(avail[k])) complete = true;
        if (complete) {
            if (taken == 0) return false;
            value = v;
            // Only the number is consumed: "12abc" gives 12 and leaves "abc" for the next call.
            // When nothing parses, pos_ stays at the offending word.
            pos_ += taken;
            return true;
        }
        // Asks for at least twice the bytes, so a very long word is not parsed again for every
        // small addition.
        fill(avail.size() + std::max<std::size_t>(avail.size(), 4096));
    }
}

TextScanner::TextScanner(std::string text) : file_(nullptr), buffer_(text.begin(), text.end()) {
    end_ = buffer_.size();
    // Keeps fill from ever reading through the null file.
    atEnd_ = true;
}

std::string TextScanner::takeRest() {
    std::string rest(buffer_.data() + pos_, end_ - pos_);
    pos_ = end_ = 0;
    if (!atEnd_ && file_) {
        const std::int64_t size = fileSize(file_);
        const long at = std::ftell(file_);
        // A reservation only; when the size is unknown, the loop below still reads to the end.
        if (size > 0 && at >= 0 && size > at) rest.reserve(rest.size() + static_cast<std::size_t>(size - at));
        char block[1 << 16];
        for (;;) {
            const std::size_t got = std::fread(block, 1, sizeof block, file_);
            rest.append(block, got);
            if (got == 0) break;
        }
        readFailed_ = std::ferror(file_) != 0;
    }
    // Everything has been handed over, so later reads on this scanner find no more data.
    atEnd_ = true;
    return rest;
}

namespace {

// Bytes of text per range of readPlainNumbers (a fixed size, so the ranges
// are the same for every thread count).
constexpr std::size_t plainNumberRangeBytes = std::size_t{1} << 17;

// True when a word starts at position p of text.
bool wordStartsAt(std::string_view text, std::size_t p) { return !isSpace(text[p]) && (p == 0 || isSpace(text[p - 1])); }

}  // namespace

// Counts the words of each range, then converts the ranges in parallel. value may be called from
// several threads at once and in no fixed order, with a different index each time. A wrong count
// returns false before the first call, but an unsuitable word may be found after some calls, so on
// false the caller must discard what it received.
bool readPlainNumbers(std::string_view text, std::int64_t count,
                      const std::function<void(std::int64_t, double)>& value) {
    if (count < 0) return false;
    const std::size_t ranges = (text.size() + plainNumberRangeBytes - 1) / plainNumberRangeBytes;
    // A word belongs to the range it starts in.
    std::vector<std::int64_t> firstWord(ranges + 1, 0);
    const bool parallel = parallelPays(count);
#pragma omp parallel for schedule(dynamic, 1) if (countedFork(parallel))
    for (std::size_t i = 0; i < ranges; ++i) {
        const std::size_t end = std::min(text.size(), (i + 1) * plainNumberRangeBytes);
        std::int64_t words = 0;
        for (std::size_t p = i * plainNumberRangeBytes; p < end; ++p)
            if (wordStartsAt(text, p)) ++words;
        firstWord[i + 1] = words;
    }
    // Running sums turn counts into start indices: 3, 2 and 4 words give 0, 3, 5 and the total 9.
    for (std::size_t i = 0; i < ranges; ++i) firstWord[i + 1] += firstWord[i];
    if (firstWord[ranges] != count) return false;
    std::atomic<bool> plain{true};
#pragma omp parallel for schedule(dynamic, 1) if (countedFork(parallel))
    for (std::size_t i = 0; i < ranges; ++i) {
        // A parallel loop cannot be left early, so the remaining ranges are passed over one by one
        // after a failure.
        if (!plain.load(std::memory_order_relaxed)) continue;
        const std::size_t end = std::min(text.size(), (i + 1) * plainNumberRangeBytes);
        std::int64_t k = firstWord[i];
        std::size_t p = i * plainNumberRangeBytes;
        while (p < end) {
            // Steps over the tail of a word begun in the range before; that range reads the word
            // to its end, beyond its own border.
            if (!wordStartsAt(text, p)) {
                ++p;
                continue;
            }
            std::size_t wordEnd = p;
            while (wordEnd < text.size() && !isSpace(text[wordEnd])) ++wordEnd;
            double v = 0.0;
            const std::size_t taken = parseScanfDouble(text.substr(p, wordEnd - p), v);
            // Stricter than readDouble: the whole word must be a finite number, so "12abc", "nan"
            // and "inf" are refused.
            if (taken != wordEnd - p || !std::isfinite(v)) {
                plain.store(false, std::memory_order_relaxed);
                break;
            }
            value(k++, v);
            p = wordEnd;
        }
    }
    return plain.load();
}

bool TextScanner::skipWord() {
    if (!skipSpace()) return false;
    for (;;) {
        while (pos_ < end_ && !isSpace(buffer_[pos_])) ++pos_;
        // The end of the file also ends a word, so the last one needs no white space behind it.
        if (pos_ < end_ || atEnd_) return true;
        fill(1);
    }
}

bool TextScanner::readWord(std::string& word) {
    constexpr std::size_t kept = 64;
    word.clear();
    if (!skipSpace()) return false;
    for (;;) {
        // A longer word is consumed whole, but only its first 64 bytes are kept.
        for (; pos_ < end_ && !isSpace(buffer_[pos_]); ++pos_)
            if (word.size() < kept) word += buffer_[pos_];
        if (pos_ < end_ || atEnd_) return true;
        fill(1);
    }
}

double singlePrecisionCorner(double v) {
    float f = static_cast<float>(v);
    if (!std::isfinite(f) || std::floor(f) == std::floor(v)) return f;
    // Rounding to float can cross a whole number: 3499999.9 becomes 3500000. One step back towards
    // v gives 3499999.75, which has the floor of v again.
    f = std::nextafter(f, f > v ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity());
    return f;
}

std::size_t textChunkBytes(std::FILE* file) {
    constexpr std::int64_t largest = std::int64_t{1} << 20;
    // An unknown size, -1, ends up at the lower limit of 64 bytes; large files are read in pieces
    // of 1 MiB.
    return static_cast<std::size_t>(std::clamp<std::int64_t>(fileSize(file) + 1, 64, largest));
}

// ---- writing numbers -------------------------------------------------------------

namespace {

// Exact powers of ten 10^0 .. 10^22.
constexpr double exactPowerOfTen[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                        1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// |v| * 10^(5 - e) with one rounding, or a negative value when the power is
// not exact.
double scaledToSixDigits(double a, int e) {
    // e is the decimal exponent: 123.456 with e = 2 is multiplied by 10^3 to 123456, and 1234567
    // with e = 6 is divided by 10 to 123456.7.
    const int k = 5 - e;
    if (k >= 0 && k <= 22) return a * exactPowerOfTen[k];
    if (k < 0 && -k <= 22) return a / exactPowerOfTen[-k];
    return -1.0;
}

}  // namespace

char* formatGeneral(char* out, double value) {
    // Fast path: the six significant digits come from one exact scaling by a
    // power of ten unless the scaled value lies next to a rounding tie; every
    // other case goes through the library's printf-equal conversion.
    const double a = std::fabs(value);
    const auto bits = std::bit_cast<std::uint64_t>(value);
    // -1023 stands for zero and denormals, 1024 for infinities and NaN; these go to the library
    // conversion.
    const int binaryExponent = static_cast<int>((bits >> 52) & 0x7ff) - 1023;
    if (a > 0.0 && binaryExponent > -1023 && binaryExponent < 1024) {
        // floor(binaryExponent * log10(2)), off by at most one below.
        int e = (binaryExponent * 1233) >> 12;
        double m = scaledToSixDigits(a, e);
        // Corrects the estimate: 1000 has binary exponent 9, so e starts at 2 and m is 1000000;
        // one step makes it e = 3, m = 100000. The bounds lie half a unit below the powers of ten,
        // so 999999.7 moves to e = 6, m = 99999.97 and comes out as 1e+06.
        for (int step = 0; step < 2 && m >= 0.0; ++step) {
            if (m < 99999.5) m = scaledToSixDigits(a, --e);
            else if (m >= 999999.5) m = scaledToSixDigits(a, ++e);
            else break;
        }
        const double whole = static_cast<double>(static_cast<std::int64_t>(m));  // m < 1e6 or negative
        const double fraction = m - whole;
        // The scaling is rounded once, so close to a half the side cannot be trusted; such values,
        // and the -1 of an inexact power, fall through to the library.
        if (m >= 99999.5 && m < 999999.5 && std::fabs(fraction - 0.5) > 1e-6) {
            auto digits = static_cast<std::int64_t>(fraction > 0.5 ? whole + 1.0 : whole);
            if (digits == 1000000) {
                digits = 100000;
                ++e;
            }
            char d[6];
            for (int i = 5; i >= 0; --i) {
                d[i] = static_cast<char>('0' + digits % 10);
                digits /= 10;
            }
            int last = 5;  // last significant digit kept (trailing zeros go)
            while (last > 0 && d[last] == '0') --last;
            char* p = out;
            if (bits >> 63) *p++ = '-';
            // The rule of "%g" with six digits: plain notation for exponents -4 to 5, else
            // scientific.
            if (e >= -4 && e < 6) {
                if (e >= 0) {
                    // Zeros before the point are kept although last excludes them: 1500 has last =
                    // 1 and e = 3 and still prints four digits.
                    for (int i = 0; i <= e; ++i) *p++ = d[i];
                    if (last > e) {
                        *p++ = '.';
                        for (int i = e + 1; i <= last; ++i) *p++ = d[i];
                    }
                } else {
                    *p++ = '0';
                    *p++ = '.';
                    // 0.00012 has e = -4, so three zeros stand between the point and 12.
                    for (int i = 0; i < -e - 1; ++i) *p++ = '0';
                    for (int i = 0; i <= last; ++i) *p++ = d[i];
                }
            } else {
                *p++ = d[0];
                if (last > 0) {
                    *p++ = '.';
                    for (int i = 1; i <= last; ++i) *p++ = d[i];
                }
                *p++ = 'e';
                *p++ = e < 0 ? '-' : '+';
                const int x = e < 0 ? -e : e;
                if (x >= 100) *p++ = static_cast<char>('0' + x / 100);
                *p++ = static_cast<char>('0' + (x / 10) % 10);
                *p++ = static_cast<char>('0' + x % 10);
            }
            return p;
        }
    }
    return std::to_chars(out, out + generalTextBytes, value, std::chars_format::general, 6).ptr;
}

char* formatRoundTrip(char* out, double value) {
    // Without a precision, to_chars gives the shortest text that reads back as the same double. No
    // terminating NUL is written; the returned pointer marks the end.
    return std::to_chars(out, out + generalTextBytes, value).ptr;
}

void appendFixed6(std::string& text, double value) {
    char digits[400];  // "%lf" of the largest double needs 317 bytes
    const auto result = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, 6);
    text.append(digits, result.ptr);
}

bool ChunkedTextWriter::flush() {
    const auto size = static_cast<std::size_t>(p_ - chunk_.data());
    // Reset before writing, so the chunk is empty even when the write fails; those bytes are not
    // offered again, and the caller must heed the result.
    p_ = chunk_.data();
    return size == 0 || std::fwrite(chunk_.data(), 1, size, file_) == size;
}

bool writeBinaryValues(std::FILE* file, const double* values, std::size_t count, bool single,
                       std::vector<float>& floats) {
    if (!single) return std::fwrite(values, sizeof(double), count, file) == count;
    // The caller's vector serves as scratch space, so repeated calls need not allocate anew.
    floats.resize(count);
    for (std::size_t k = 0; k < count; ++k) floats[k] = static_cast<float>(values[k]);
    return std::fwrite(floats.data(), sizeof(float), count, file) == count;
}

std::array<double, 12> binaryHeaderValues(const std::array<double, 12>& header, bool single) {
    std::array<double, 12> out = header;
    if (single) {
        // The results are doubles that hold exact float values, so the later conversion to float
        // does not change them.
        out[2] = singlePrecisionCorner(out[2]);
        out[3] = singlePrecisionCorner(out[3]);
    }
    return out;
}

void appendHeaderNumber(std::string& text, double value) {
    const std::size_t start = text.size();
    appendFixed6(text, value);
    if (!std::isfinite(value)) return;
    double back = 0.0;
    parseScanfDouble(std::string_view(text).substr(start), back);
    // Six decimals can lose a small value, 1e-7 becoming 0.000000, or lift one over a whole
    // number, 2999999.9999999 becoming 3000000.000000. Either way the text is replaced by the
    // shortest exact one.
    if (sameCellsize(back, value) && std::floor(back) == std::floor(value)) return;
    // Cuts back to where this number began, leaving the caller's earlier text alone.
    text.resize(start);
    char digits[64];
    text.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}
