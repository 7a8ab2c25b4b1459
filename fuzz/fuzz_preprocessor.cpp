// Feeds arbitrary bytes as a control file through the preprocessor: it must
// end with a copy or an int error, never crash or hang.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "config/preprocessor.h"
#include "shell/log/logger.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::filesystem::path dir = [] {
        auto d = std::filesystem::temp_directory_path() / ("rudazare_fuzz_pre_" + std::to_string(::getpid()));
        std::filesystem::create_directories(d);
        return d;
    }();
    static std::ostringstream console;
    static Logger log((dir / "diag.xml").string(), 0, console);
    console.str("");
    const std::string name = (dir / "run.ini").string();
    {
        std::ofstream out(name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    try {
        preprocessControlFile(name, log);
    } catch (int) {
    }
    return 0;
}
