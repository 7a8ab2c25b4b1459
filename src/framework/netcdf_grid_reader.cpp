// Reading one time slice of a netCDF variable as an input grid.

#include "framework/netcdf_grid_reader.h"

#include <netcdf>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "shell/log/logger.h"

namespace {

template <typename... Parts>
[[noreturn]] void fail(Logger* log, int code, const Parts&... parts) {
    if (log) {
        ((*log << parts), ...);
        *log << "[end-entry]";
    }
    throw code;
}

// The record index after ">": the decimal number of at most ten characters,
// read as atoi reads it (leading blanks, a sign, digits up to the first other
// character; 0 without digits), kept within the int range.
long long parseStep(const std::string& text) {
    const std::string digits = text.substr(0, 10);
    const long long v = std::strtoll(digits.c_str(), nullptr, 10);
    return std::clamp<long long>(v, INT_MIN, INT_MAX);
}

bool containsChar(const std::string& s, char ch) { return s.find(ch) != std::string::npos; }

// Walks the header of a classic netCDF file (versions 1, 2 and 5) and checks
// every count in it against the bytes left in the file before the library
// reads it: the library sizes its lists by these counts.  Gives the reason
// for a refusal, empty when the header is sound as far as its counts go (the
// library checks the rest).
class ClassicHeaderCheck {
public:
    explicit ClassicHeaderCheck(const std::string& fileName) : in(fileName, std::ios::binary) {
        std::error_code ec;
        const auto bytes = std::filesystem::file_size(fileName, ec);
        size = ec ? 0 : static_cast<std::uint64_t>(bytes);
    }

    std::string problem() {
        char magic[4] = {0, 0, 0, 0};
        if (!in.read(magic, 4) || magic[0] != 'C' || magic[1] != 'D' || magic[2] != 'F') return {};
        version = magic[3];
        if (version != 1 && version != 2 && version != 5) return {};
        offset = 4;
        std::string why;
        const std::uint64_t countBytes = version == 5 ? 8 : 4;
        if (!number(countBytes, why)) return why;  // the record count
        std::vector<std::uint64_t> lengths;
        if (!list(10, "dimensions", why, [&](std::string& w) {
                std::uint64_t length = 0;
                if (!name(w) || !number(countBytes, w, &length)) return false;
                lengths.push_back(length);
                return true;
            }))
            return why;
        if (!attributes(why)) return why;
        const std::uint64_t offsetBytes = version == 1 ? 4 : 8;
        list(11, "variables", why, [&](std::string& w) {
            std::uint64_t dims = 0, t = 0;
            std::string variable;
            if (!name(w, &variable) || !counted(countBytes, countBytes, "dimensions of a variable", dims, w))
                return false;
            std::vector<std::uint64_t> shape;
            for (std::uint64_t k = 0; k < dims; ++k) {
                std::uint64_t id = 0;
                if (!number(countBytes, w, &id)) return false;
                shape.push_back(id < lengths.size() ? lengths[id] : 0);
            }
            if (!attributes(w) || !type(w, &t) || !number(countBytes, w) || !number(offsetBytes, w)) return false;
            return declaredSizeFits(variable, shape, t, w);
        });
        return why;
    }

private:
    bool number(std::uint64_t bytes, std::string& why, std::uint64_t* value = nullptr) {
        if (size - offset < bytes) {
            why = "the file ends within its header";
            return false;
        }
        unsigned char b[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        if (!in.read(reinterpret_cast<char*>(b), static_cast<std::streamsize>(bytes))) {
            why = "the header cannot be read";
            return false;
        }
        offset += bytes;
        std::uint64_t v = 0;
        for (std::uint64_t k = 0; k < bytes; ++k) v = (v << 8) | b[k];
        if (value) *value = v;
        return true;
    }
    bool skip(std::uint64_t bytes, std::string& why) {
        if (size - offset < bytes) {
            why = "the header declares more than the " + std::to_string(size) + " bytes of the file hold";
            return false;
        }
        in.seekg(static_cast<std::streamoff>(bytes), std::ios::cur);
        offset += bytes;
        return static_cast<bool>(in);
    }
    // A count of entries that take at least leastBytes each.
    bool counted(std::uint64_t bytes, std::uint64_t leastBytes, const char* what, std::uint64_t& count,
                 std::string& why) {
        if (!number(bytes, why, &count)) return false;
        if (count > (size - offset) / leastBytes) {
            why = "the header declares " + std::to_string(count) + " " + what + ", more than the " +
                  std::to_string(size) + " bytes of the file hold";
            return false;
        }
        return true;
    }
    bool name(std::string& why, std::string* text = nullptr) {
        std::uint64_t length = 0;
        if (!counted(version == 5 ? 8 : 4, 1, "characters of a name", length, why)) return false;
        if (text && length <= size - offset) {
            text->assign(static_cast<std::size_t>(length), ' ');
            if (!in.read(text->data(), static_cast<std::streamsize>(length))) {
                why = "the header cannot be read";
                return false;
            }
            offset += length;
            return skip((length + 3) / 4 * 4 - length, why);
        }
        return skip((length + 3) / 4 * 4, why);
    }
    // The values of a variable without the record dimension (of length 0 in
    // the header) lie in the file: they must fit into it.  A record
    // variable's step is checked when it is read.
    bool declaredSizeFits(const std::string& variable, const std::vector<std::uint64_t>& shape, std::uint64_t t,
                          std::string& why) {
        static constexpr std::uint64_t typeBytes[12] = {0, 1, 1, 2, 4, 4, 8, 1, 2, 4, 8, 8};
        double bytes = static_cast<double>(typeBytes[t]);
        std::string declared;
        for (std::uint64_t length : shape) {
            if (length == 0) return true;
            bytes *= static_cast<double>(length);
            declared += (declared.empty() ? "" : " x ") + std::to_string(length);
        }
        if (declared.empty() || bytes <= static_cast<double>(size)) return true;
        why = "the header declares variable " + variable + " of " + declared + " values, more than the " +
              std::to_string(size) + " bytes of the file hold";
        return false;
    }
    // A list: a tag and a count, then the entries.  Like the library, a count
    // of 0 ends the list whatever the tag says; a list with entries under a
    // wrong tag ends the library's reading of the header, and the walk stops
    // there too (false with no reason: the library tells what is wrong).
    template <typename Entry>
    bool list(std::uint64_t tag, const char* what, std::string& why, Entry&& entry) {
        const std::uint64_t countBytes = version == 5 ? 8 : 4;
        std::uint64_t found = 0, count = 0;
        if (!number(4, why, &found)) return false;
        // An entry takes at least a name length and a word.
        if (!counted(countBytes, countBytes + 4, what, count, why)) return false;
        if (count == 0) return true;
        if (found != tag) return false;
        for (std::uint64_t k = 0; k < count; ++k)
            if (!entry(why)) return false;
        return true;
    }
    // A value type: byte to double, in the 64-bit format also the unsigned
    // and 64-bit integers.  The library sizes values by their type and
    // divides by that size, so a type of no size must not reach it.
    bool type(std::string& why, std::uint64_t* value = nullptr) {
        std::uint64_t t = 0;
        if (!number(4, why, &t)) return false;
        if (t < 1 || t > (version == 5 ? 11u : 6u)) {
            why = "the header gives the value type " + std::to_string(t) + ", which no file of its format holds";
            return false;
        }
        if (value) *value = t;
        return true;
    }
    bool attributes(std::string& why) {
        const std::uint64_t countBytes = version == 5 ? 8 : 4;
        return list(12, "attributes", why, [&](std::string& w) {
            std::uint64_t t = 0, values = 0;
            if (!name(w) || !type(w, &t)) return false;
            static constexpr std::uint64_t typeBytes[12] = {0, 1, 1, 2, 4, 4, 8, 1, 2, 4, 8, 8};
            const std::uint64_t each = typeBytes[t];
            if (!counted(countBytes, each, "attribute values", values, w)) return false;
            return skip((values * each + 3) / 4 * 4, w);
        });
    }

    std::ifstream in;
    std::uint64_t size = 0;
    std::uint64_t offset = 0;
    int version = 0;
};

}  // namespace

NetcdfGridReader::NetcdfGridReader(Logger* log) : logger(log) {}

NetcdfGridReader::~NetcdfGridReader() { closeAll(); }

void NetcdfGridReader::closeAll() {
    for (auto& [name, file] : openFiles) {
        try {
            if (file) file->close();
        } catch (const std::exception&) {
            // A file that will not close is dropped all the same.
        }
    }
    openFiles.clear();
    currentFile = nullptr;
}

std::vector<double> NetcdfGridReader::readGrid(std::string& inputText, int& nrows, int& ncols, double nodata,
                                               const SizeCheck& check) {
    using namespace netCDF;
    const auto lt = inputText.find('<');
    const auto gt = inputText.find('>');
    if (lt == std::string::npos || gt == std::string::npos || lt == 0 || gt == 0) {
        if (logger) *logger << "FATAL: netCDF input " << inputText << " names no variable and step" << "[end-entry]";
        fail(logger, 50, "FATAL: Give netcdf input files as filename<varname>timestep.");
    }
    const std::string fileName = inputText.substr(0, lt);
    const std::string variableName = gt > lt ? inputText.substr(lt + 1, gt - lt - 1) : std::string();
    const long long step = parseStep(inputText.substr(gt + 1));
    inputText = fileName;

    auto libraryFailure = [&](const std::string& message) {
        // The library's own text, without the source position it appends.
        fail(logger, 26, "FATAL: exception occured when reading from netCDF file ", fileName,
             ". Internal message is: ", message.substr(0, message.find('\n')));
    };

    auto found = openFiles.find(fileName);
    if (found == openFiles.end()) {
        if (openFiles.size() >= maxOpenFiles)
            fail(logger, 1100,
                 "FATAL: more than 200 different netCDF files can not be hold open at the same time. If you read "
                 "time series of input grids from netCDF, please put all the single nc files into one large file or "
                 "into some groups of files");
        if (const std::string why = ClassicHeaderCheck(fileName).problem(); !why.empty()) libraryFailure(why);
        try {
            auto file = std::make_unique<NcFile>(fileName, NcFile::read);
            found = openFiles.emplace(fileName, std::move(file)).first;
        } catch (const std::exception& e) {
            libraryFailure(e.what());
        }
    }
    currentFile = found->second.get();
    NcFile& file = *currentFile;

    if (variableName.empty()) fail(logger, 26, "FATAL: No variable name given for reading from netCDF.");
    try {
        const NcVar var = file.getVar(variableName);
        if (var.isNull())
            fail(logger, 26, "FATAL: cannot find variable ", variableName, " in file ", fileName,
                 " for reading from netCDF.");
        const std::vector<NcDim> dims = var.getDims();
        if (dims.size() != 3)
            libraryFailure("variable " + variableName + " has " + std::to_string(dims.size()) +
                           " dimensions instead of (t, y, x) or (t, x, y)");

        // Which of the two grid dimensions is x.
        const std::string d1 = dims[1].getName(), d2 = dims[2].getName();
        int xPosition = 0;
        if (d2 == "x")
            xPosition = 2;
        else if (d1 == "x")
            xPosition = 1;
        else if (containsChar(d2, 'x'))
            xPosition = 2;
        else if (containsChar(d1, 'x'))
            xPosition = 1;
        else if (containsChar(d1, 'y'))
            xPosition = 2;
        else if (containsChar(d2, 'y'))
            xPosition = 1;
        else
            fail(logger, 26, "FATAL: cannot find an x or y dimension of variable ", variableName, " in file ",
                 fileName, " for reading from netCDF.");
        const std::size_t len1 = dims[1].getSize(), len2 = dims[2].getSize();
        const std::size_t nx = xPosition == 2 ? len2 : len1;
        const std::size_t ny = xPosition == 2 ? len1 : len2;
        if (nx == 0 || ny == 0 || nx > INT_MAX || ny > INT_MAX)
            libraryFailure("variable " + variableName + " has a grid of " + std::to_string(ny) + " rows and " +
                           std::to_string(nx) + " columns");

        // Scale, offset and missing values.
        double scale = 1.0, offset = 0.0;
        std::vector<double> missing;
        for (const auto& [attName, att] : var.getAtts()) {
            auto values = [&att = att] {
                std::vector<double> v(att.getAttLength());
                if (!v.empty()) att.getValues(v.data());
                return v;
            };
            if (attName.find("scale_factor") != std::string::npos) {
                const auto v = values();
                if (!v.empty()) scale = v[0];
            } else if (attName.find("add_offset") != std::string::npos) {
                const auto v = values();
                if (!v.empty()) offset = v[0];
            } else if (attName == "missing_value" || attName == "_FillValue") {
                for (double m : values()) missing.push_back(m);
            }
        }
        // A float variable's raw values are floats: compare with the missing
        // values rounded to float as well.
        if (var.getType() == ncFloat)
            for (std::size_t i = 0, n = missing.size(); i < n; ++i)
                missing.push_back(static_cast<double>(static_cast<float>(missing[i])));

        // Orientation from the coordinate variable "y".
        bool ascending = true;
        const NcVar yVar = file.getVar("y");
        if (!yVar.isNull() && yVar.getDimCount() == 1 && yVar.getDim(0).getSize() >= 2) {
            double y01[2] = {0.0, 0.0};
            yVar.getVar({0}, {2}, y01);
            ascending = y01[1] >= y01[0];
        }

        // The slice is checked before anything of it is allocated: its
        // record must exist, and a file that stores its values uncompressed
        // must be large enough to hold one slice.
        if (step < 0) libraryFailure("record " + std::to_string(step) + " lies before the first record");
        const std::size_t records = dims[0].getSize();
        if (static_cast<std::size_t>(step) >= records)
            libraryFailure("record " + std::to_string(step) + " lies beyond the " + std::to_string(records) +
                           " records of variable " + variableName);
        int format = 0;
        if (nc_inq_format(file.getId(), &format) == NC_NOERR &&
            (format == NC_FORMAT_CLASSIC || format == NC_FORMAT_64BIT_OFFSET || format == NC_FORMAT_CDF5)) {
            std::error_code ec;
            const auto bytes = std::filesystem::file_size(fileName, ec);
            const double sliceBytes = static_cast<double>(nx) * static_cast<double>(ny) *
                                      static_cast<double>(var.getType().getSize());
            if (!ec && sliceBytes > static_cast<double>(bytes))
                libraryFailure("variable " + variableName + " has a grid of " + std::to_string(ny) + " rows and " +
                               std::to_string(nx) + " columns, more than the " + std::to_string(bytes) +
                               " bytes of the file hold");
        }
        if (check) check(static_cast<int>(ny), static_cast<int>(nx));

        std::vector<double> raw(nx * ny);
        var.getVar({static_cast<std::size_t>(step), 0, 0}, {1, len1, len2}, raw.data());

        std::vector<double> result(nx * ny);
        for (std::size_t xi = 0; xi < nx; ++xi)
            for (std::size_t r = 0; r < ny; ++r) {
                const std::size_t yi = ascending ? ny - 1 - r : r;
                double v = xPosition == 2 ? raw[yi * nx + xi] : raw[xi * ny + yi];
                bool isMissing = std::isnan(v);
                for (double m : missing)
                    if (v == m || (std::isnan(m) && std::isnan(v))) isMissing = true;
                result[xi * ny + r] = isMissing ? nodata : v * scale + offset;
            }
        nrows = static_cast<int>(ny);
        ncols = static_cast<int>(nx);
        return result;
    } catch (const std::bad_alloc&) {
        fail(logger, 1, "FATAL: memory allocation error while reading record ", step, " of variable ", variableName,
             " from netCDF file ", fileName);
    } catch (const std::exception& e) {
        libraryFailure(e.what());
    }
    return {};
}
