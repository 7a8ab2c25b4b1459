// Writes the input files of the example catchment (grids and station data)
// into the directory given as argument (default: ./input), and makes beside
// it the output folders the example control files write into, so that each
// of them runs as it is.  With
// "--refine k" every grid covers the same area in cells k times smaller
// (k x k cells for each cell of the example), for runs on large grids.
//
//   build/examples/generate_example_catchment examples/input
//   build/examples/generate_example_catchment --refine 32 /tmp/large/input
//
// The files are the same on every run; see examples/README.md.

#include <charconv>
#include <exception>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <numeric>
#include <string_view>
#include <system_error>
#include <vector>

#include "example_catchment_data.h"

namespace {

// The output folders of the example control files ("$set $outpath"), made
// beside the input folder: the program writes into a folder but does not
// make it.  Each control file has a folder of its own, so that no run
// replaces the state example_catchment.ini stores in "output" for the
// restart example.
constexpr std::string_view outputFolders[] = {
    "output",           "output_restart", "output_daily",  "output_surface_tracers", "output_glacier",
    "output_water_use", "output_winter",  "output_frozen", "output_layered_snow",    "output_slides",
    "output_forest",    "output_energy",  "output_glacier_energy"};

// The largest refinement: 64 x 64 cells for each of the example's, about 3.5
// million cells in the catchment.
constexpr int largestRefinement = 64;

// The refinement of "--refine k": a whole number 1..largestRefinement, else 0.
int refinementOf(std::string_view text) {
    int k = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), k);
    if (error != std::errc() || end != text.data() + text.size() || k < 1 || k > largestRefinement) return 0;
    return k;
}

}  // namespace

int main(int argc, char** argv) {
    std::filesystem::path directory = "input";
    int refine = 1;
    bool directoryGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--refine" && i + 1 < argc) {
            refine = refinementOf(argv[++i]);
        } else if (!arg.starts_with("-") && !directoryGiven) {
            directory = arg;
            directoryGiven = true;
        } else {
            refine = 0;
        }
        if (refine == 0) {
            std::cerr << "usage: " << argv[0] << " [--refine k] [output directory]   (k a whole number 1.."
                      << largestRefinement << ")\n";
            return 2;
        }
    }
    try {
        namespace ec = example_catchment;
        for (const auto& file : ec::writeInputFiles(directory, refine)) std::cout << "wrote " << file.string() << '\n';
        for (const std::string_view folder : outputFolders) {
            const std::filesystem::path made = directory.parent_path() / folder;
            std::filesystem::create_directories(made);
            std::cout << "made  " << made.string() << '\n';
        }

        // A short summary of what was written.
        const ec::CatchmentGrids grids = ec::makeGrids();
        std::vector<int> cells(4, 0);
        for (const auto& row : grids.zones)
            for (double zone : row)
                if (zone != ec::nodata) ++cells[static_cast<std::size_t>(zone)];
        const int split = refine * refine;
        std::cout << "catchment: " << ec::ncols * refine << " x " << ec::nrows * refine << " cells of "
                  << ec::cellsize / refine << " m, subbasin cells 1: " << cells[1] * split << ", 2: "
                  << cells[2] * split << ", 3: " << cells[3] * split << '\n';
        const auto stations = ec::makeStations(grids);
        const ec::Weather weather = ec::makeWeather(stations);
        std::cout << "stations (elevation, precipitation of the month):\n" << std::fixed << std::setprecision(1);
        for (std::size_t i = 0; i < stations.size(); ++i) {
            double sum = 0.0;
            for (const auto& hour : weather.precipitation) sum += hour[i];
            std::cout << "  " << std::setw(10) << stations[i].name << std::setw(8) << stations[i].elevation << " m"
                      << std::setw(8) << sum << " mm\n";
        }
    } catch (const std::exception& e) {
        std::cerr << "generate_example_catchment: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
