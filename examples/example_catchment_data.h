#pragma once
// The example catchment: a small mountain valley of three subbasins on a grid
// of 30 x 40 cells of 500 m, with two land uses, two soils and five
// meteorological stations that record one month (June 2001) of hourly air
// temperature, precipitation, air humidity, wind speed and global radiation.
//
// Everything is made from plain formulas and one fixed seed, so every call
// writes the same files.  Used by examples/generate_example_catchment.cpp and
// by the configuration test of the example control file.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <locale>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace example_catchment {

// ---- geometry ------------------------------------------------------------
inline constexpr int ncols = 30;
inline constexpr int nrows = 40;
inline constexpr double cellsize = 500.0;
inline constexpr double xllcorner = 3400000.0;
inline constexpr double yllcorner = 5200000.0;
inline constexpr double nodata = -9999.0;

// ---- period of the station data (hour stamps 1..24 mark the end of an hour)
inline constexpr int year = 2001;
inline constexpr int month = 6;
inline constexpr int days = 30;
inline constexpr int firstDayOfYear = 152;  // 1 June 2001
inline constexpr int hours = days * 24;

// ---- the winter: January 2001 cold with three snowfalls, then two dry weeks
// of thaw in February (example_catchment_winter.ini, _slides.ini)
inline constexpr int winterDays = 45;
inline constexpr int winterHours = winterDays * 24;
inline constexpr int winterColdDays = 31;

// Site of the catchment, as in the control file's [coordinates].
inline constexpr double latitude = 47.5;
inline constexpr double longitude = 8.5;
inline constexpr double referenceMeridian = 15.0;

inline constexpr double pi = 3.14159265358979323846;

// Grids are indexed [row][column], row 0 in the north (the file's first row).
using Grid = std::vector<std::vector<double>>;

// A small generator of pseudo-random numbers with a fixed seed (64-bit LCG),
// the same on every platform.
class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    // Uniform in [0, 1).
    double next() {
        state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(state_ >> 11) * (1.0 / 9007199254740992.0);
    }
    // Uniform in [-1, 1).
    double symmetric() { return 2.0 * next() - 1.0; }

private:
    std::uint64_t state_;
};

// Distance of a cell centre from the western edge (u) and the southern edge
// (v) of the grid, in km.
inline double eastKm(int column) { return (column + 0.5) * cellsize / 1000.0; }
inline double northKm(int row) { return (nrows - row - 0.5) * cellsize / 1000.0; }

// The main valley runs from the outlet in the south up to the north; its
// axis meanders a little and its floor rises towards the head.
inline double valleyAxisKm(double v) { return 7.5 + 1.2 * std::sin(v / 4.0); }
inline double valleyFloor(double v) { return 420.0 + 20.0 * v + 1.0 * v * v; }

// Elevation of the ground at (u, v) in m: the valley floor plus a slope that
// rises to the ridges on both sides; an eastern side valley joins at about
// v = 8 km and climbs to the north-east.
inline double terrainElevation(double u, double v) {
    const double across = std::abs(u - valleyAxisKm(v));
    double side = 750.0 * (1.0 - std::exp(-(across / 3.0) * (across / 3.0)));
    if (u > valleyAxisKm(v)) {
        const double tributaryV = 8.0 + 0.3 * (u - valleyAxisKm(v));
        const double off = (v - tributaryV) / 1.2;
        side *= 1.0 - 0.5 * std::exp(-off * off);
    }
    return valleyFloor(v) + side;
}

inline bool inDomain(int row, int column) {
    const double du = (eastKm(column) - 7.5) / 6.9;
    const double dv = (northKm(row) - 10.2) / 9.9;
    const double wobble = 0.05 * std::sin(3.0 * std::atan2(dv, du));
    return du * du + dv * dv <= 1.0 + wobble;
}

// Subbasin codes: 1 the headwaters in the north, 2 the eastern side valley,
// 3 the lower main valley with the outlet.
inline int subbasin(int row, int column) {
    const double u = eastKm(column);
    const double v = northKm(row);
    if (v >= 12.5) return 1;
    if (v >= 3.5 && u > valleyAxisKm(v) + 1.0) return 2;
    return 3;
}

struct CatchmentGrids {
    Grid zones, elevation, landuse, soil;
};

// Flow speed of the runoff on its way to the subbasin outlet, m/s.
inline constexpr double flowSpeed = 1.0;

// Flow travel time of every cell to the outlet of its subbasin in seconds:
// the straight distance between the cell centres at flowSpeed, rounded to
// whole seconds; the outlet is the lowest cell of the subbasin.  Nodata
// outside the catchment.
inline Grid flowTimes(const CatchmentGrids& g) {
    Grid times(static_cast<std::size_t>(nrows), std::vector<double>(static_cast<std::size_t>(ncols), nodata));
    for (int code = 1; code <= 3; ++code) {
        int outletRow = -1;
        int outletColumn = -1;
        double lowest = 0.0;
        for (int r = 0; r < nrows; ++r)
            for (int c = 0; c < ncols; ++c) {
                const auto R = static_cast<std::size_t>(r);
                const auto C = static_cast<std::size_t>(c);
                if (g.zones[R][C] != code || (outletRow >= 0 && g.elevation[R][C] >= lowest)) continue;
                outletRow = r;
                outletColumn = c;
                lowest = g.elevation[R][C];
            }
        for (int r = 0; r < nrows; ++r)
            for (int c = 0; c < ncols; ++c) {
                const auto R = static_cast<std::size_t>(r);
                const auto C = static_cast<std::size_t>(c);
                if (g.zones[R][C] != code) continue;
                const double distance = std::hypot(r - outletRow, c - outletColumn) * cellsize;
                times[R][C] = std::round(distance / flowSpeed);
            }
    }
    return times;
}

// Land uses: 1 grassland (valley meadows and alpine pastures), 2 forest on
// the slopes.  Soils: 1 silt loam on the valley floor, 2 sandy loam on the
// slopes.
inline CatchmentGrids makeGrids() {
    CatchmentGrids g;
    const Grid empty(static_cast<std::size_t>(nrows), std::vector<double>(static_cast<std::size_t>(ncols), nodata));
    g.zones = g.elevation = g.landuse = g.soil = empty;
    Random random(20010601);
    for (int r = 0; r < nrows; ++r) {
        for (int c = 0; c < ncols; ++c) {
            const auto R = static_cast<std::size_t>(r);
            const auto C = static_cast<std::size_t>(c);
            const double u = eastKm(c);
            const double v = northKm(r);
            const double roughness = 6.0 * random.symmetric();
            const double z = std::round((terrainElevation(u, v) + roughness) * 10.0) / 10.0;
            const double treeLineShift = 80.0 * random.symmetric();
            g.elevation[R][C] = z;
            if (!inDomain(r, c)) continue;
            g.zones[R][C] = subbasin(r, c);
            g.landuse[R][C] = (z > 700.0 + treeLineShift && z < 1500.0 + treeLineShift) ? 2 : 1;
            g.soil[R][C] = (z - valleyFloor(v) < 120.0) ? 1 : 2;
        }
    }
    return g;
}

// ---- stations ------------------------------------------------------------
struct Station {
    std::string name;
    int row = 0;
    int column = 0;
    double x = 0.0;
    double y = 0.0;
    double elevation = 0.0;
};

// Five stations at cell centres: two on the valley floor, one in the side
// valley, one on the western ridge and one near the pass at the head.
inline std::vector<Station> makeStations(const CatchmentGrids& g) {
    struct Site {
        const char* name;
        int row, column;
    };
    const Site sites[] = {{"Outlet", 38, 14}, {"Village", 22, 17}, {"SideValley", 24, 24},
                          {"WestRidge", 27, 3},  {"Pass", 2, 15}};
    std::vector<Station> stations;
    for (const Site& s : sites) {
        Station st;
        st.name = s.name;
        st.row = s.row;
        st.column = s.column;
        st.x = xllcorner + (s.column + 0.5) * cellsize;
        st.y = yllcorner + (nrows - s.row - 0.5) * cellsize;
        st.elevation = std::round(g.elevation[static_cast<std::size_t>(s.row)][static_cast<std::size_t>(s.column)]);
        stations.push_back(st);
    }
    return stations;
}

// ---- weather -------------------------------------------------------------
// One series per variable: [hour index 0..hours-1][station].
struct Weather {
    Grid temperature;     // degrees Celsius
    Grid precipitation;   // mm in the hour
    Grid airHumidity;     // relative humidity, 0..1
    Grid windSpeed;       // m/s
    Grid globalRadiation; // Wh/m2 in the hour
};

// A rain event: first hour index, duration in hours, peak intensity in mm/h
// at the outlet, and whether it is a local (convective) shower.
struct RainEvent {
    int start;
    int duration;
    double peak;
    bool convective;
};

inline const std::array<RainEvent, 5>& rainEvents() {
    static const std::array<RainEvent, 5> events = {{{2 * 24 + 13, 5, 6.0, true},
                                                     {7 * 24 + 1, 30, 2.0, false},
                                                     {14 * 24 + 15, 4, 9.0, true},
                                                     {20 * 24 + 5, 20, 1.8, false},
                                                     {26 * 24 + 12, 6, 4.0, true}}};
    return events;
}

// Share of the event in hour t, 0 outside: a smooth rise and fall.
inline double eventShape(const RainEvent& e, int t) {
    if (t < e.start || t >= e.start + e.duration) return 0.0;
    const double s = std::sin(pi * (t - e.start + 0.5) / e.duration);
    return s * s;
}

// Cloudiness 0..1 of hour t: a slow change of the weather, overcast during
// the rain events and a few hours around them.
inline double cloudiness(int t) {
    double c = 0.3 + 0.25 * std::sin(2.0 * pi * t / (24.0 * 6.5));
    for (const RainEvent& e : rainEvents())
        if (t >= e.start - 3 && t < e.start + e.duration + 3) c = std::max(c, 0.9);
    return std::clamp(c, 0.0, 1.0);
}

// Sine of the sun's elevation at the middle of hour t (local standard time
// of the hour stamp minus half an hour).
inline double sunElevationSine(int t) {
    const int day = t / 24;
    const double localTime = (t % 24) + 0.5;
    const double solarTime = localTime + (longitude - referenceMeridian) / 15.0;
    const double declination = 23.45 * pi / 180.0 * std::sin(2.0 * pi * (284.0 + firstDayOfYear + day) / 365.0);
    const double hourAngle = 15.0 * pi / 180.0 * (solarTime - 12.0);
    const double phi = latitude * pi / 180.0;
    return std::sin(phi) * std::sin(declination) + std::cos(phi) * std::cos(declination) * std::cos(hourAngle);
}

inline double roundTo(double value, double step) { return std::round(value / step) * step; }

inline Weather makeWeather(const std::vector<Station>& stations) {
    const std::size_t n = stations.size();
    Weather w;
    for (Grid* series : {&w.temperature, &w.precipitation, &w.airHumidity, &w.windSpeed, &w.globalRadiation})
        series->assign(static_cast<std::size_t>(hours), std::vector<double>(n, 0.0));
    Random random(4711);
    // Per event and station a factor of the rain amount: showers are local,
    // fronts come from the west.
    std::vector<std::vector<double>> rainFactor;
    for (const RainEvent& e : rainEvents()) {
        std::vector<double> f;
        for (const Station& s : stations) {
            const double orographic = 1.0 + 0.0006 * (s.elevation - 420.0);
            const double spread = e.convective ? 0.6 + 0.8 * random.next() : 1.1 - (s.x - xllcorner) / 75000.0;
            f.push_back(orographic * spread);
        }
        rainFactor.push_back(f);
    }
    for (int t = 0; t < hours; ++t) {
        const auto T = static_cast<std::size_t>(t);
        const int hourOfDay = t % 24 + 1;
        const double day = t / 24.0;
        const double clouds = cloudiness(t);
        double rainWeight = 0.0;
        for (const RainEvent& e : rainEvents()) rainWeight = std::max(rainWeight, eventShape(e, t));
        const double sunSine = sunElevationSine(t);
        const double clearSky = sunSine > 0.017 ? 1367.0 * std::pow(0.75, 1.0 / sunSine) * sunSine : 0.0;
        const double synoptic = 3.0 * std::sin(2.0 * pi * (day - 3.0) / 11.0) + 0.12 * day;
        for (std::size_t i = 0; i < n; ++i) {
            const Station& s = stations[i];
            const double height = s.elevation - 420.0;
            // Temperature: daily cycle with its maximum at 15 h, smaller under
            // clouds and on the ridges, cooled by rain, lapse rate 0.65 K / 100 m.
            const double amplitude = 5.0 * (1.0 - 0.7 * clouds) * (height > 600.0 ? 0.8 : 1.0);
            const double dailyMean = 14.5 + synoptic - 0.0065 * height - 3.0 * rainWeight;
            const double temperature =
                dailyMean + amplitude * std::cos(2.0 * pi * (hourOfDay - 15) / 24.0) + 0.3 * random.symmetric();
            w.temperature[T][i] = roundTo(temperature, 0.1);
            // Precipitation of the events.
            double rain = 0.0;
            for (std::size_t k = 0; k < rainEvents().size(); ++k)
                rain += rainEvents()[k].peak * eventShape(rainEvents()[k], t) * rainFactor[k][i];
            rain = roundTo(rain, 0.1);
            w.precipitation[T][i] = rain < 0.05 ? 0.0 : rain;
            // Humidity from a dew point a few degrees below the daily mean.
            const double dewPoint = dailyMean - 7.0 * (1.0 - clouds);
            const auto saturation = [](double tc) { return std::exp(17.27 * tc / (237.3 + tc)); };
            double humidity = saturation(dewPoint) / saturation(temperature);
            if (rain > 0.0) humidity = std::max(humidity, 0.97);
            w.airHumidity[T][i] = roundTo(std::clamp(humidity, 0.25, 1.0), 0.01);
            // Wind: valley wind in the afternoon, stronger on the heights and
            // in the rain.
            const double wind = 1.8 + 1.2 * std::max(0.0, std::sin(2.0 * pi * (hourOfDay - 9) / 24.0)) +
                                0.0015 * height + 3.0 * rainWeight + 0.3 * random.symmetric();
            w.windSpeed[T][i] = roundTo(std::max(wind, 0.2), 0.1);
            // Global radiation of the hour: clear sky dimmed by clouds.
            const double radiation = clearSky * (1.0 - 0.7 * clouds) * (1.0 + 0.00002 * height);
            w.globalRadiation[T][i] = std::round(std::max(radiation, 0.0));
        }
    }
    return w;
}

// The winter at the stations, hour by hour from 1 January 2001: in January
// the valley floor stays below -3 degC at every hour and the snow of three
// fronts falls everywhere; from 1 February the air warms by 0.8 K a day
// without any precipitation.  Humidity, wind and radiation as in June, but
// weaker.
inline Weather makeWinterWeather(const std::vector<Station>& stations) {
    const std::size_t n = stations.size();
    Weather w;
    for (Grid* series : {&w.temperature, &w.precipitation, &w.airHumidity, &w.windSpeed, &w.globalRadiation})
        series->assign(static_cast<std::size_t>(winterHours), std::vector<double>(n, 0.0));
    const std::array<RainEvent, 3> snowfalls = {{{2 * 24 + 6, 20, 1.5, false},
                                                 {11 * 24 + 18, 30, 1.0, false},
                                                 {21 * 24 + 2, 24, 1.2, false}}};
    Random random(20010101);
    for (int t = 0; t < winterHours; ++t) {
        const auto T = static_cast<std::size_t>(t);
        const int hourOfDay = t % 24 + 1;
        const int day = t / 24;
        double snowWeight = 0.0;
        for (const RainEvent& e : snowfalls) snowWeight = std::max(snowWeight, eventShape(e, t));
        const double valleyMean = day < winterColdDays ? -7.0 + 1.5 * std::sin(2.0 * pi * day / 9.0)
                                                       : -1.0 + 0.8 * (day - winterColdDays + 1);
        for (std::size_t i = 0; i < n; ++i) {
            const Station& s = stations[i];
            const double height = s.elevation - 420.0;
            const double temperature = valleyMean - 0.0065 * height +
                                       2.0 * std::cos(2.0 * pi * (hourOfDay - 14) / 24.0) + 0.2 * random.symmetric();
            w.temperature[T][i] = roundTo(temperature, 0.1);
            double snow = 0.0;
            for (const RainEvent& e : snowfalls) snow += e.peak * eventShape(e, t) * (1.0 + 0.0006 * height);
            snow = roundTo(snow, 0.1);
            w.precipitation[T][i] = snow < 0.05 ? 0.0 : snow;
            w.airHumidity[T][i] = roundTo(snowWeight > 0.0 ? 0.97 : 0.7 + 0.1 * random.symmetric(), 0.01);
            w.windSpeed[T][i] = roundTo(1.5 + 0.001 * height + 3.0 * snowWeight + 0.3 * random.symmetric(), 0.1);
            const double sun = std::max(0.0, std::sin(pi * (hourOfDay - 8) / 9.0));
            w.globalRadiation[T][i] = hourOfDay > 8 && hourOfDay < 17 ? std::round(300.0 * sun * (1.0 - 0.8 * snowWeight)) : 0.0;
        }
    }
    return w;
}

// Slope in degrees and the shares of the snow sliding to the north, west,
// east and south neighbour (in proportion to the drop towards each lower
// neighbour; 0 outside the catchment and where no neighbour is lower).
struct SlideGrids {
    Grid slope;
    std::array<Grid, 4> fraction;
    Grid depositionIndex;
};
inline SlideGrids makeSlideGrids(const CatchmentGrids& g) {
    SlideGrids s;
    const Grid empty(static_cast<std::size_t>(nrows), std::vector<double>(static_cast<std::size_t>(ncols), nodata));
    s.slope = s.depositionIndex = empty;
    s.fraction.fill(empty);
    const int dr[4] = {-1, 0, 0, 1};
    const int dc[4] = {0, -1, 1, 0};
    for (int r = 0; r < nrows; ++r)
        for (int c = 0; c < ncols; ++c) {
            const auto R = static_cast<std::size_t>(r);
            const auto C = static_cast<std::size_t>(c);
            if (g.zones[R][C] == nodata) continue;
            std::array<double, 4> drop{};
            double sum = 0.0;
            for (int k = 0; k < 4; ++k) {
                const int nr = r + dr[k];
                const int nc = c + dc[k];
                if (nr < 0 || nr >= nrows || nc < 0 || nc >= ncols) continue;
                const double d = g.elevation[R][C] - g.elevation[static_cast<std::size_t>(nr)][static_cast<std::size_t>(nc)];
                if (d > 0.0) drop[static_cast<std::size_t>(k)] = d;
                sum += std::max(d, 0.0);
            }
            const double steepest = *std::max_element(drop.begin(), drop.end());
            s.slope[R][C] = roundTo(std::atan(steepest / cellsize) * 180.0 / pi, 0.1);
            for (std::size_t k = 0; k < 4; ++k)
                s.fraction[k][R][C] = sum > 0.0 ? roundTo(drop[k] / sum, 0.001) : 0.0;
            // Wind-blown snow gathers in the lee of the ridges (more on high
            // ground, less on the valley floor).
            s.depositionIndex[R][C] = roundTo(std::clamp((g.elevation[R][C] - 900.0) / 2000.0, -0.2, 0.4), 0.01);
        }
    return s;
}

// ---- files ---------------------------------------------------------------
inline std::ostringstream numberStream() {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    return out;
}

inline void writeText(const std::filesystem::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

// A grid in the model's ASCII grid form, with `decimals` digits after the
// point; with a refinement k > 1 every cell is split into k x k cells of the
// same value (the same area in cells k times smaller).
inline std::string asciiGrid(const Grid& grid, int decimals, int refine = 1) {
    std::ostringstream out = numberStream();
    out << std::fixed << std::setprecision(0) << "ncols " << ncols * refine << "\nnrows " << nrows * refine
        << "\nxllcorner " << xllcorner << "\nyllcorner " << yllcorner << std::setprecision(refine == 1 ? 0 : 9)
        << "\ncellsize " << cellsize / refine << std::setprecision(0) << "\nNODATA_value " << nodata << "\n";
    for (const auto& row : grid) {
        std::ostringstream line = numberStream();
        line << std::fixed;
        for (std::size_t c = 0; c < row.size(); ++c)
            for (int k = 0; k < refine; ++k) {
                if (c > 0 || k > 0) line << ' ';
                line << std::setprecision(row[c] == nodata ? 0 : decimals) << row[c];
            }
        line << '\n';
        for (int k = 0; k < refine; ++k) out << line.str();
    }
    return out.str();
}

// The head of a station data file: a title line, the elevations, x and y
// coordinates and names of the stations behind the date titles; the stream
// is left at the precision of the values.
inline void writeStationHeader(std::ostringstream& out, const std::string& title, const std::vector<Station>& stations,
                               int decimals) {
    out << std::fixed << std::setprecision(0) << title << '\n';
    out << "YY MM DD HH";
    for (const Station& s : stations) out << ' ' << s.elevation;
    out << "\nYY MM DD HH";
    for (const Station& s : stations) out << ' ' << s.x;
    out << "\nYY MM DD HH";
    for (const Station& s : stations) out << ' ' << s.y;
    out << "\nYY MM DD HH";
    for (const Station& s : stations) out << ' ' << s.name;
    out << '\n' << std::setprecision(decimals);
}

// A station data file: a title line, the elevations, x and y coordinates and
// names of the stations behind the date titles, then one record per hour.
inline std::string stationFile(const std::string& title, const std::vector<Station>& stations, const Grid& series,
                               int decimals) {
    std::ostringstream out = numberStream();
    writeStationHeader(out, title, stations, decimals);
    for (int t = 0; t < hours; ++t) {
        out << year << ' ' << month << ' ' << (t / 24 + 1) << ' ' << (t % 24 + 1);
        for (double value : series[static_cast<std::size_t>(t)]) out << ' ' << value;
        out << '\n';
    }
    return out.str();
}

// A station data file of the winter, hourly (daily = false) or as daily
// means (daily sums with sum = true) dated at hour 24.
inline std::string winterStationFile(const std::string& title, const std::vector<Station>& stations,
                                     const Grid& series, int decimals, bool daily, bool sum) {
    std::ostringstream out = numberStream();
    writeStationHeader(out, title, stations, decimals);
    const auto date = [&](int day) { return day < 31 ? "1 " + std::to_string(day + 1) : "2 " + std::to_string(day - 30); };
    if (!daily) {
        for (int t = 0; t < winterHours; ++t) {
            out << year << ' ' << date(t / 24) << ' ' << (t % 24 + 1);
            for (double value : series[static_cast<std::size_t>(t)]) out << ' ' << value;
            out << '\n';
        }
        return out.str();
    }
    for (int d = 0; d < winterDays; ++d) {
        out << year << ' ' << date(d) << " 24";
        for (std::size_t i = 0; i < stations.size(); ++i) {
            double total = 0.0;
            for (int h = 0; h < 24; ++h) total += series[static_cast<std::size_t>(d * 24 + h)][i];
            out << ' ' << roundTo(sum ? total : total / 24.0, 0.1);
        }
        out << '\n';
    }
    return out.str();
}

// A station data file of daily means (records dated at hour 24 of each day)
// of an hourly series.
inline std::string dailyStationFile(const std::string& title, const std::vector<Station>& stations,
                                    const Grid& series, int decimals) {
    std::ostringstream out = numberStream();
    writeStationHeader(out, title, stations, decimals);
    for (int d = 0; d < days; ++d) {
        out << year << ' ' << month << ' ' << (d + 1) << " 24";
        for (std::size_t i = 0; i < stations.size(); ++i) {
            double sum = 0.0;
            for (int h = 0; h < 24; ++h) sum += series[static_cast<std::size_t>(d * 24 + h)][i];
            out << ' ' << roundTo(sum / 24.0, 0.1);
        }
        out << '\n';
    }
    return out.str();
}

// Glacier of the catchment: ice (share 1, glacier code 5) on the 40 highest
// cells of the catchment; every other catchment cell share 0 and no code.
struct GlacierGrids {
    Grid share, codes;
};
inline GlacierGrids makeGlacierGrids(const CatchmentGrids& g) {
    std::vector<double> heights;
    for (std::size_t r = 0; r < g.zones.size(); ++r)
        for (std::size_t c = 0; c < g.zones[r].size(); ++c)
            if (g.zones[r][c] != nodata) heights.push_back(g.elevation[r][c]);
    std::sort(heights.rbegin(), heights.rend());
    const double lowestIce = heights.size() >= 40 ? heights[39] : 0.0;
    GlacierGrids glacier{g.zones, g.zones};
    for (std::size_t r = 0; r < g.zones.size(); ++r)
        for (std::size_t c = 0; c < g.zones[r].size(); ++c) {
            if (g.zones[r][c] == nodata) continue;
            const bool ice = g.elevation[r][c] >= lowestIce;
            glacier.share[r][c] = ice ? 1.0 : 0.0;
            glacier.codes[r][c] = ice ? 5.0 : nodata;
        }
    return glacier;
}

// The aquifer below the soil columns: hydraulic conductivity in m/s, higher
// under the silt loam of the valley floor than under the sandy loam of the
// slopes, and fixed heads 2 m below the surface at the outlet (the lowest
// cell) of every subbasin, where the groundwater leaves into the river;
// nodata where no head is fixed.
struct AquiferGrids {
    Grid conductivity, fixedHead;
};

inline AquiferGrids makeAquiferGrids(const CatchmentGrids& g) {
    AquiferGrids a;
    a.conductivity = a.fixedHead =
        Grid(static_cast<std::size_t>(nrows), std::vector<double>(static_cast<std::size_t>(ncols), nodata));
    for (int code = 1; code <= 3; ++code) {
        std::size_t outletRow = 0;
        std::size_t outletColumn = 0;
        bool found = false;
        for (std::size_t r = 0; r < g.zones.size(); ++r)
            for (std::size_t c = 0; c < g.zones[r].size(); ++c) {
                if (g.zones[r][c] != code) continue;
                a.conductivity[r][c] = g.soil[r][c] == 1 ? 1e-4 : 1e-5;
                if (found && g.elevation[r][c] >= g.elevation[outletRow][outletColumn]) continue;
                outletRow = r;
                outletColumn = c;
                found = true;
            }
        if (found) a.fixedHead[outletRow][outletColumn] = g.elevation[outletRow][outletColumn] - 2.0;
    }
    return a;
}

// The rivers: one along the channel of every subbasin, in the cells nearest
// its valley line (the main valley's axis in each row of subbasins 1 and 3,
// the side valley's floor line in each column of subbasin 2), within 1 km of it.  Every river
// cell links to the river of its own subbasin; the bed lies 1.3 m below the
// surface at the head and 1.7 m at the outlet (below the groundwater's start
// at 1.2 m, so the aquifer drains into the river from the first step, and
// within the soil profile of 1.8 m), the
// river widens from 2 m to 10 m downstream, and the bed's leakage
// coefficient (its conductivity over its thickness, 1/s) is that of a silted
// sand and gravel bed.  Nodata off the rivers.
struct RiverGrids {
    Grid links, depth, width, kolmation;
};

inline constexpr double riverBedLeakage = 1e-5;
// A cell farther from its valley line than this (km) carries no river.
inline constexpr double maxOffLineKm = 1.0;

inline RiverGrids makeRiverGrids(const CatchmentGrids& g) {
    RiverGrids rivers;
    rivers.links = rivers.depth = rivers.width = rivers.kolmation =
        Grid(static_cast<std::size_t>(nrows), std::vector<double>(static_cast<std::size_t>(ncols), nodata));
    // The distance of a cell from its subbasin's valley line, in km.
    const auto offLine = [](int code, int r, int c) {
        const double u = eastKm(c);
        const double v = northKm(r);
        if (code != 2) return std::abs(u - valleyAxisKm(v));
        return std::abs(v - (8.0 + 0.3 * (u - valleyAxisKm(v))));
    };
    Grid share(static_cast<std::size_t>(nrows), std::vector<double>(static_cast<std::size_t>(ncols), nodata));
    for (int code = 1; code <= 3; ++code) {
        // Rows of the main valley, columns of the side valley.
        const bool byRow = code != 2;
        const int lines = byRow ? nrows : ncols;
        const int along = byRow ? ncols : nrows;
        std::vector<std::pair<int, int>> cells;
        for (int i = 0; i < lines; ++i) {
            int best = -1;
            double nearest = 0.0;
            for (int j = 0; j < along; ++j) {
                const int r = byRow ? i : j;
                const int c = byRow ? j : i;
                if (g.zones[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)] != code) continue;
                const double d = offLine(code, r, c);
                if (d > maxOffLineKm || (best >= 0 && d >= nearest)) continue;
                best = j;
                nearest = d;
            }
            if (best >= 0) cells.emplace_back(byRow ? i : best, byRow ? best : i);
        }
        // Downstream share 0 at the highest river cell, 1 at the lowest.
        double low = 0.0;
        double high = 0.0;
        for (std::size_t k = 0; k < cells.size(); ++k) {
            const double z = g.elevation[static_cast<std::size_t>(cells[k].first)][static_cast<std::size_t>(cells[k].second)];
            low = k == 0 ? z : std::min(low, z);
            high = k == 0 ? z : std::max(high, z);
        }
        for (const auto& [r, c] : cells) {
            const auto R = static_cast<std::size_t>(r);
            const auto C = static_cast<std::size_t>(c);
            const double downstream = high > low ? (high - g.elevation[R][C]) / (high - low) : 1.0;
            rivers.links[R][C] = code;
            rivers.depth[R][C] = roundTo(1.3 + 0.4 * downstream, 0.1);
            rivers.width[R][C] = roundTo(2.0 + 8.0 * downstream, 0.1);
            rivers.kolmation[R][C] = riverBedLeakage;
        }
    }
    return rivers;
}

// Irrigation: the meadows of the valley floor (grassland on the silt loam)
// of the lower valley (subbasin 3) are irrigated from wells in the
// groundwater (code 10), those of the side valley (subbasin 2) from its
// river (code 20); every other cell of the catchment has code 0 (not
// irrigated), nodata outside.
inline constexpr int groundwaterIrrigationCode = 10;
inline constexpr int riverIrrigationCode = 20;

inline Grid irrigationCodes(const CatchmentGrids& g) {
    Grid codes = g.zones;
    for (std::size_t r = 0; r < codes.size(); ++r)
        for (std::size_t c = 0; c < codes[r].size(); ++c) {
            if (g.zones[r][c] == nodata) continue;
            const bool meadow = g.landuse[r][c] == 1 && g.soil[r][c] == 1;
            const double zone = g.zones[r][c];
            codes[r][c] = !meadow ? 0 : zone == 3 ? groundwaterIrrigationCode : zone == 2 ? riverIrrigationCode : 0;
        }
    return codes;
}

// The water works at the outlet: the rate it draws from the river in every
// hour of June, in m3/s (0.3 from 6 to 22 h, 0.1 at night).
inline double waterSupplyRate(int t) {
    const int hourOfDay = t % 24 + 1;
    return hourOfDay > 6 && hourOfDay <= 22 ? 0.3 : 0.1;
}

// A dated table of one value column, one row per hour of June: a title line,
// the column line, then year, month, day, hour (1..24, the end of the hour)
// and the value.
inline std::string hourlyTable(const std::string& title, const std::string& column,
                               const std::vector<double>& values, int decimals) {
    std::ostringstream out = numberStream();
    out << title << "\nYY MM DD HH " << column << '\n' << std::fixed << std::setprecision(decimals);
    for (int t = 0; t < hours; ++t)
        out << year << ' ' << month << ' ' << (t / 24 + 1) << ' ' << (t % 24 + 1) << ' '
            << values[static_cast<std::size_t>(t)] << '\n';
    return out.str();
}

// A synthetic "observed" discharge at the outlet of the catchment in mm per
// hour over the whole catchment (the unit of the routed-discharge table):
// a baseflow that recedes through June, plus a fifth of the stations' mean
// rain passed through one slow linear storage (the soils hold most of the
// rain and release it over days).  Made from the weather alone, it is no
// copy of the model's result: the goodness of fit measures how far the
// model's routed discharge follows this simple response.
inline constexpr double observedBaseflowStart = 0.015;      // mm/h on 1 June
inline constexpr double observedBaseflowRecession = 1200.0;  // h
inline constexpr double observedRunoffShare = 0.2;
inline constexpr double observedStorageConstant = 200.0;  // h

inline std::vector<double> observedDischarge(const Weather& w) {
    std::vector<double> q(static_cast<std::size_t>(hours), 0.0);
    double storage = 0.0;
    for (int t = 0; t < hours; ++t) {
        const std::vector<double>& rain = w.precipitation[static_cast<std::size_t>(t)];
        double mean = 0.0;
        for (double p : rain) mean += p;
        mean /= static_cast<double>(rain.size());
        storage += observedRunoffShare * mean;
        const double quick = storage / observedStorageConstant;
        storage -= quick;
        q[static_cast<std::size_t>(t)] = observedBaseflowStart * std::exp(-t / observedBaseflowRecession) + quick;
    }
    return q;
}

// The files of the catchment, in the order they are written.
struct InputFile {
    std::string name;
    std::string text;
};

// With a refinement k > 1 every grid covers the same area in cells k times
// smaller; the station files stay as they are.
inline std::vector<InputFile> makeInputFiles(int refine = 1) {
    const CatchmentGrids g = makeGrids();
    const std::vector<Station> stations = makeStations(g);
    const Weather w = makeWeather(stations);
    const std::string period = ", hourly, June 2001, example catchment";
    const Weather cold = makeWinterWeather(stations);
    const SlideGrids slides = makeSlideGrids(g);
    const std::string winter = ", hourly, 1 January to 14 February 2001, example catchment";
    const std::string winterDaily = ", daily, 1 January to 14 February 2001, example catchment";
    return {
        {"zones.asc", asciiGrid(g.zones, 0, refine)},
        {"elevation.asc", asciiGrid(g.elevation, 1, refine)},
        {"landuse.asc", asciiGrid(g.landuse, 0, refine)},
        {"soil.asc", asciiGrid(g.soil, 0, refine)},
        {"temperature.dat", stationFile("air temperature in degrees Celsius" + period, stations, w.temperature, 1)},
        {"precipitation.dat", stationFile("precipitation in mm per hour" + period, stations, w.precipitation, 1)},
        {"air_humidity.dat", stationFile("relative air humidity (0..1)" + period, stations, w.airHumidity, 2)},
        {"wind_speed.dat", stationFile("wind speed in m/s" + period, stations, w.windSpeed, 1)},
        {"global_radiation.dat",
         stationFile("global radiation in Wh/m2 per hour" + period, stations, w.globalRadiation, 0)},
        {"temperature_daily.dat", dailyStationFile("daily mean air temperature in degrees Celsius, daily, June 2001, "
                                                   "example catchment",
                                                   stations, w.temperature, 1)},
        {"temperature_winter.dat", winterStationFile("air temperature in degrees Celsius" + winter, stations,
                                                     cold.temperature, 1, false, false)},
        {"precipitation_winter.dat",
         winterStationFile("precipitation in mm per hour" + winter, stations, cold.precipitation, 1, false, false)},
        {"air_humidity_winter.dat",
         winterStationFile("relative air humidity (0..1)" + winter, stations, cold.airHumidity, 2, false, false)},
        {"wind_speed_winter.dat",
         winterStationFile("wind speed in m/s" + winter, stations, cold.windSpeed, 1, false, false)},
        {"global_radiation_winter.dat", winterStationFile("global radiation in Wh/m2 per hour" + winter, stations,
                                                          cold.globalRadiation, 0, false, false)},
        {"temperature_winter_daily.dat", winterStationFile("daily mean air temperature in degrees Celsius" + winterDaily,
                                                           stations, cold.temperature, 1, true, false)},
        {"precipitation_winter_daily.dat", winterStationFile("precipitation in mm per day" + winterDaily, stations,
                                                             cold.precipitation, 1, true, true)},
        {"slope.asc", asciiGrid(slides.slope, 1, refine)},
        {"slidefraction1.asc", asciiGrid(slides.fraction[0], 3, refine)},
        {"slidefraction2.asc", asciiGrid(slides.fraction[1], 3, refine)},
        {"slidefraction3.asc", asciiGrid(slides.fraction[2], 3, refine)},
        {"slidefraction4.asc", asciiGrid(slides.fraction[3], 3, refine)},
        {"deposition_index.asc", asciiGrid(slides.depositionIndex, 2, refine)},
        {"flow_times.asc", asciiGrid(flowTimes(g), 0, refine)},
        {"glacier.asc", asciiGrid(makeGlacierGrids(g).share, 1, refine)},
        {"glacier_codes.asc", asciiGrid(makeGlacierGrids(g).codes, 0, refine)},
        {"air_humidity_winter_daily.dat", winterStationFile("daily mean relative air humidity (0..1)" + winterDaily,
                                                            stations, cold.airHumidity, 2, true, false)},
        {"wind_speed_winter_daily.dat", winterStationFile("daily mean wind speed in m/s" + winterDaily, stations,
                                                          cold.windSpeed, 1, true, false)},
        {"global_radiation_winter_daily.dat", winterStationFile("global radiation in Wh/m2 per day" + winterDaily,
                                                                stations, cold.globalRadiation, 1, true, true)},
        {"aquifer_k.asc", asciiGrid(makeAquiferGrids(g).conductivity, 6, refine)},
        {"aquifer_fixed_head.asc", asciiGrid(makeAquiferGrids(g).fixedHead, 1, refine)},
        {"river_links.asc", asciiGrid(makeRiverGrids(g).links, 0, refine)},
        {"river_depth.asc", asciiGrid(makeRiverGrids(g).depth, 1, refine)},
        {"river_width.asc", asciiGrid(makeRiverGrids(g).width, 1, refine)},
        {"kolmation.asc", asciiGrid(makeRiverGrids(g).kolmation, 6, refine)},
        {"irrigation_codes.asc", asciiGrid(irrigationCodes(g), 0, refine)},
        {"water_supply.dat", [&] {
             std::vector<double> rates;
             for (int t = 0; t < hours; ++t) rates.push_back(waterSupplyRate(t));
             return hourlyTable("rate of the water works at the outlet in m3/s" + period, "Q", rates, 1);
         }()},
        {"observed_discharge.dat",
         hourlyTable("synthetic observed discharge at the outlet in mm per hour over the catchment" + period, "Q3",
                     observedDischarge(w), 6)},
    };
}

// Writes every input file of the catchment, its grids refined by refine,
// into directory (made when missing) and returns their paths; throws
// std::runtime_error on failure.
inline std::vector<std::filesystem::path> writeInputFiles(const std::filesystem::path& directory, int refine = 1) {
    std::error_code ec;
    std::filesystem::create_directories(directory, ec);
    if (ec) throw std::runtime_error("cannot create " + directory.string() + ": " + ec.message());
    std::vector<std::filesystem::path> written;
    for (const InputFile& f : makeInputFiles(refine)) {
        written.push_back(directory / f.name);
        writeText(written.back(), f.text);
    }
    return written;
}

}  // namespace example_catchment
