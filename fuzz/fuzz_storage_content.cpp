// Feeds arbitrary text as the storage content file to the reader of its
// section "[unsatzon_model]" (the runoff concentration state of two
// subbasins, with and without a tracer): no input may crash, hang or
// allocate without bound; refusals are int codes.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

#include "soil/storage_content.h"
#include "text_fuzz_support.h"

namespace {

SubbasinParameters twoSubbasins() {
    SubbasinParameters p;
    p.code = {0, 1, 2};
    p.kelsqd = {0, 60, 120};
    p.kelsqi = {0, 300, 600};
    p.drainageDensity = {0, 0.5, 0.5};
    p.kelsqlatInverse = {0, std::numeric_limits<double>::infinity(), 0.01};
    p.Q0 = {0, 0.1, 0.2};
    p.snowRunoffFraction = {0, 0.25, 0.25};
    return p;
}

RunoffConcentrationState twoZoneState(int tracers) {
    RunoffConcentrationState s;
    s.maxzeit = {0, 1, 2};
    const auto flows = static_cast<std::size_t>(tracers) + 1;
    s.QD.assign(flows, {ZoneRecords{}, ZoneRecords(2), ZoneRecords(3)});
    s.QI = s.QD;
    s.QDd.assign(flows, {0.0, 0.0, 0.0});
    s.QIi = s.QDd;
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    Logger& log = textfuzz::silentLogger();
    const auto file = textfuzz::scratchFolder("fuzz_storage_content") / "storage_0";
    textfuzz::writeText(file, input);
    const SubbasinParameters parameters = twoSubbasins();
    for (int tracers = 0; tracers <= 1; ++tracers) {
        RunoffConcentrationState state = twoZoneState(tracers);
        try {
            readStorageSection(&log, file.string(), parameters, 2, tracers, state);
        } catch (int) {
        }
    }
    return 0;
}
