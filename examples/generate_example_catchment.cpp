// Writes the input files of the example catchment (grids and station data)
// into the directory given as the only argument (default: ./input).
//
//   build/examples/generate_example_catchment examples/input
//
// The files are the same on every run; see examples/README.md.

#include <exception>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <numeric>
#include <vector>

#include "example_catchment_data.h"

int main(int argc, char** argv) {
    if (argc > 2) {
        std::cerr << "usage: " << argv[0] << " [output directory]\n";
        return 2;
    }
    const std::filesystem::path directory = argc == 2 ? argv[1] : "input";
    try {
        namespace ec = example_catchment;
        for (const auto& file : ec::writeInputFiles(directory)) std::cout << "wrote " << file.string() << '\n';

        // A short summary of what was written.
        const ec::CatchmentGrids grids = ec::makeGrids();
        std::vector<int> cells(4, 0);
        for (const auto& row : grids.zones)
            for (double zone : row)
                if (zone != ec::nodata) ++cells[static_cast<std::size_t>(zone)];
        std::cout << "catchment: " << ec::ncols << " x " << ec::nrows << " cells of " << ec::cellsize
                  << " m, subbasin cells 1: " << cells[1] << ", 2: " << cells[2] << ", 3: " << cells[3] << '\n';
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
