#pragma once
// The water-level and discharge table of one channel: for specific
// discharges spaced evenly on a logarithmic scale between qmin and qmax, the
// discharge, depths and velocities of the main channel and the flood plains
// after Manning's formula, the travel time, the translation in sub-intervals
// and the share on the flood plains.  The routing looks the current flow up
// in it; it also decides how many sub-channels a channel is divided into.

#include <cstdio>
#include <string>
#include <vector>

// The shape of a channel after its defaults (see routingclass::setChannel).
struct ChannelGeometry {
    double widthMain = 0.1;     // m
    double widthFlood = 0.1;    // m
    double depthMain = 0.1;     // m
    double manningMain = 1.0;   // m^(1/3)/s
    double manningFlood = 1.0;  // m^(1/3)/s
    double rootSlope = 0.0316;  // square root of the slope [1/1]
    double length = 1.0;        // m
    double area = 0.000001;     // km2, the channel's catchment
};

// What every table of a routing shares.
struct TableRange {
    double qmin = 1.0;       // l/s/km2
    double qmax = 1000.0;    // l/s/km2
    double intervals = 1.0;  // a whole number: rows 1..intervals + 1
    int splitting = 1;       // sub-intervals per step
    double timeStep = 60.0;  // minutes
};

// Rows k = 1..n_q + 1 (arrays of n_q + 2 elements), sub-channels s = 1..m
// (arrays of m + 2 elements).
struct wqtab {
    std::vector<double> qspec;  // specific discharge [l/s/km2]
    std::vector<double> q;      // the same as runoff depth [mm per step]
    std::vector<double> Q;      // discharge [m3/s]
    std::vector<double> v;      // mean velocity [m/s]
    std::vector<double> vm;     // velocity in the main channel [m/s]
    std::vector<double> vf;     // velocity on the flood plains [m/s]
    std::vector<double> t;      // travel time through the channel [h]
    double subChannelCount = 1.0;
    std::vector<double> radiusMain;   // hydraulic radius of the main channel [m]
    std::vector<double> radiusFlood;  // hydraulic radius of the flood plains [m]
    std::vector<double> dm;           // depth in the main channel [m]
    std::vector<double> df;           // depth on the flood plains [m]
    int bufferLength = 0;
    std::vector<int> delta;          // translation through one sub-channel [sub-intervals]
    std::vector<double> floodShare;  // share of the discharge on the flood plains
    std::vector<int> lastEnd;
    std::vector<double> qvzuq;              // flood share of the last step's input per sub-channel
    std::vector<std::vector<double>> Qaus;  // rows 0..m+1, columns 0..splitting+1
    // The flood-plain part of Qaus (same rows and columns): the two linear
    // storages keep their own outflows, so a changing flood share moves no
    // water between them.
    std::vector<std::vector<double>> QausFlood;
    double dlog = 0.0;                      // ln(qmax / qmin) / n_q
};

// One sub-interval of the two parallel linear storages of a sub-channel: the
// input x is shared by the flood share phi; each storage (factor f = exp(-1/k))
// gives (1 - f) of its input and f of its own previous outflow.  Each storage
// holds f / (1 - f) times its outflow, so input - outflow = storage change.
struct SubChannelOutflow {
    double main = 0.0;
    double flood = 0.0;
};
SubChannelOutflow routeLinearStorages(double x, double phi, double previousMain, double previousFlood,
                                      double factorMain, double factorFlood);

// The flood-plain share of a sub-channel's outflow over its sub-intervals
// 1..S (0 without outflow), the form in which a stored state keeps it.
double outflowFloodShare(const wqtab& w, int s, int splitting);

// The routing's texts abbreviate specific discharge (discharge per unit of
// catchment area) with these five characters, as modellers' files have it.
inline constexpr char specificDischargeAbbreviation[] = {'s', 'p', 'e', 'c', '.', '\0'};

inline constexpr double manningExponent = 0.66667;
inline constexpr int manningIterations = 50;
inline constexpr double manningTolerance = 0.005;

// Normal flow of discharge Q in a rectangular section of the given width,
// starting from the velocity v: area Q / v, depth area / width, radius
// area / (2 depth + width), new velocity k R^0.66667 sqrt(I), repeated while
// the velocity changes by more than tolerance and fewer than maxIterations
// passes were made.  depth and radius are those of the last v, v becomes the
// last computed velocity.  Returns the number of passes.
int iterateManning(double Q, double width, double& depth, double& radius, double& v, double k, double rootSlope,
                   int maxIterations, double tolerance);

// The most storage elements (sub-channels times their translation buffer)
// one channel may need.
constexpr long mostStorageElements = 1000000;

// The table of one channel.  divisor divides the discharges (the
// description's factor for tributary channels, 1 for inflow channels).
// Throws std::length_error naming the travel time when the channel would
// need more than mostStorageElements storage elements.
wqtab buildWqTable(const ChannelGeometry& g, const TableRange& range, double divisor);

// Row of a flow q [mm per step]: the row whose specific discharge range
// holds it, between 1 and n_q + 1.
int wqIntervalIndex(const wqtab& table, const TableRange& range, double q);

// The storage constant [h] computed back from a storage factor f = exp(-1/k):
// 0 when f is 1, -9999 when f <= 0.
double storageConstantOfFactor(double f);

// Writes the table's parameter lines, column heads and rows after the heading
// line (which ends with its newline).
void writeWqTableText(std::FILE* file, const std::string& heading, double storageFactorMain, double storageFactorFlood,
                      const ChannelGeometry& g, const TableRange& range, const wqtab& table);
