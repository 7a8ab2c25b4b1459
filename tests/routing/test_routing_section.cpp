// The "[routing_model]" section: its values, the two passes over the routing
// descriptions, the network they make, the checks and their codes, and the
// area check of every description.

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "routing/routing_descriptions.h"
#include "routing_test_support.h"

namespace {

using namespace routingtest;

// Subbasins 1..9 in a row of cells, 1 km2 each.
std::vector<std::vector<double>> nineSubbasins() { return {{1, 2, 3, 4, 5, 6, 7, 8, 9}}; }

// The text mixes two TG descriptions with one element of several kinds, so a wrong count in any of
// the logged lines shows. OL 1 and the codes 7, 8 and 9 make four tributaries, but the three codes
// of SUMTRIB share one channel, which leaves two routing channels.
TEST(RoutingSection, FirstPassCountsTheElementsOfTheWholeSection) {
    RoutingScene scene(nineSubbasins());
    RoutingSection s;
    s.descriptions =
        "TG 3 (AE=3, AF=1.0)\n"
        "OL 1 " +
        someChannel() +
        "\n"
        "SUMTRIB 7 &8 &9 " +
        someChannel() +
        "\n"
        "TG 4 (AE=1, AF=1.0)\n"
        "ZL 1 = constant 2.5 " +
        someChannel() +
        "\n"
        "SP 1 a lake\n";
    // The build ends with an error here; its code comes back through this variable, so the test
    // can go on to read the log.
    int code = 0;
    scene.build(s, code);
    const std::string log = scene.log.text();
    const char* const lines[] = {
        "number inbetween areas (routings)    : 2\n", "number tributaries  total      (OL)  : 4\n",
        " - flowing into another at the end   : 1\n", " - flowing into another at the start : 3\n",
        "so the total of routingchannels is   : 2\n", "number of inflows              (ZL)  : 1\n",
        "number of abstractions         (AL)  : 0\n", "number reservoirs              (SP)  : 1\n"};
    // The search for a line starts where the previous one was found, so the counts must be logged
    // in the order of the list and not just somewhere in the log.
    std::size_t at = 0;
    for (const char* line : lines) {
        const std::size_t found = log.find(line, at);
        // This has to stop the test: a position of npos taken over as the next start would make
        // the later searches fail as well and hide the first missing line.
        ASSERT_NE(found, std::string::npos) << line << log;
        at = found;
    }
    // The reservoir is read in the second pass: without its keys the run stops.
    EXPECT_EQ(code, 35);
    // The search goes on from the last count, which proves that the reservoir's keys are asked for
    // after the counting pass has reported.
    EXPECT_NE(log.find("for reservoir 1: no \"file =\" found!", at), std::string::npos) << log;
    // Matches may overlap: "&&" is found at position 0 and again at position 1 of "&&&". A count
    // that jumped behind each match would give 1.
    EXPECT_EQ(countSubstring("&&&", "&&"), 2);
}

// With the flag at 0 the getters give null pointers instead of empty tables, so a caller has to
// test them before use.
TEST(RoutingSection, SwitchedOffItBuildsNothing) {
    RoutingScene scene(threeSubbasins());
    RoutingSection s;
    s.flag = 0;
    // These words would be refused as the four leading numbers if they were read. The code of 0
    // below therefore shows that the switch is looked at first.
    s.leading = "not even numbers";
    int code = 0;
    auto routing = scene.build(s, code);
    ASSERT_EQ(code, 0) << scene.log.text();
    EXPECT_EQ(routing->getRoutingTargets(), nullptr);
    EXPECT_EQ(routing->getAbfrel(), nullptr);
    EXPECT_EQ(routing->getMaxIrrig(), nullptr);
    EXPECT_EQ(routing->getMaxIrrigFromReservoirs(), nullptr);
    // The module is released before the directory is listed, so a file written as late as the
    // release would be noticed too.
    routing->releaseModule();
    // No routed table, no water-level and discharge table: only the control file.
    for (const auto& e : fs::directory_iterator(scene.dir.path()))
        EXPECT_EQ(e.path().filename().string(), "control.ini");
}

// One faulty section and how it must fail. The code alone is not enough, since many faults share
// 17 or 41, so a piece of the log message is compared as well; the first member only names the
// case in a failed check.
struct RefusedSection {
    const char* what;
    RoutingSection section;
    int code;
    const char* text;
};

// Changes the descriptions and leaves the other parts of the section at their defaults, so that a
// case differs from a valid section just in what it sets itself.
RoutingSection with(const std::string& descriptions) {
    RoutingSection s;
    s.descriptions = descriptions;
    return s;
}

// Each case spoils one thing and expects the set-up to stop there. Cases that need more than a
// different description get a section of their own first, in which the leading numbers, the column
// descriptors or the text after the section are replaced.
TEST(RoutingSection, RefusesWhatCannotBeRouted) {
    const std::string ch = someChannel();
    RoutingSection threeNumbers = with("TG 3 (AE=4, AF=1)\n");
    // One number short of the four: qmin, qmax, number of intervals and splitting.
    threeNumbers.leading = "1 1000 3";
    RoutingSection qminZero = with("TG 3 (AE=4, AF=1)\n");
    // The lower end of the discharge range has to be above 0; the 0 is readable as a number and is
    // refused for its value.
    qminZero.leading = "0 1000 3 1";
    RoutingSection qmaxBelow = with("TG 3 (AE=4, AF=1)\n");
    qmaxBelow.leading = "10 5 3 1";
    RoutingSection noSplitting = with("TG 3 (AE=4, AF=1)\n");
    noSplitting.leading = "1 1000 3 0";
    // A conversion that stops at the first unsuitable character would take this as 2. The whole
    // word has to be a number, so the x makes it invalid.
    RoutingSection splittingWithWord = with("TG 3 (AE=4, AF=1)\n");
    splittingWithWord.leading = "1 1000 10 2x";
    RoutingSection qminInHex = with("TG 3 (AE=4, AF=1)\n");
    // The C library's strtod would read 0x1 as 1; the section accepts decimal notation only.
    qminInHex.leading = "0x1 1000 10 2";
    RoutingSection runsToTheEnd = with("TG 3 (AE=4, AF=1)\nOL 1 " + ch + "\n");
    // Without any text behind the section there is no next header to end the descriptions, so
    // reading meets the end of the file, which has its own code 38.
    runsToTheEnd.after = "";
    RoutingSection columnOfNoSubbasin = with("TG 3 (AE=4, AF=1)\n");
    // The first number is how many pairs follow; a pair is a subbasin code and its observed
    // column. The scene has subbasins 1 to 3, so code 12 has no place in it.
    columnOfNoSubbasin.columns = "1\n12 5";
    RoutingSection secondColumnOfNoSubbasin = with("TG 3 (AE=4, AF=1)\n");
    // The first pair is valid and the second is not, so the message must name the line of the
    // second pair, 15, and not that of the count or of the first pair.
    secondColumnOfNoSubbasin.columns = "2\n1 5\n12 3";
    RoutingSection columnCodeWithFraction = with("TG 3 (AE=4, AF=1)\n");
    columnCodeWithFraction.columns = "1\n1.5 5";
    RoutingSection columnWithWord = with("TG 3 (AE=4, AF=1)\n");
    columnWithWord.columns = "1\n1 5abc";
    RoutingSection columnBelowZero = with("TG 3 (AE=4, AF=1)\n");
    // A column of 0 is still allowed, so -1 is the first whole number below the range.
    columnBelowZero.columns = "2\n1 5\n2 -1";
    RoutingSection missingColumn = with("TG 3 (AE=4, AF=1)\n");
    missingColumn.columns = "2\n1 5\n2";
    // The second pair lacks its column. The text that normally follows the pairs is emptied as
    // well, so that it cannot be read as the missing number.
    missingColumn.offset = "";
    // The codes group the faults: 17 for a value that is missing, unreadable or out of range, 41
    // for subbasin codes and the network, 42 for inflows, 37 for an extern file, 35 for a
    // reservoir, 38 and 40 for the end of the file and a line too long. Two cases also fix an
    // order: column 4 of nofile.dat gives 17 and not 37, so the column is checked before the file
    // is opened. A tributary listed twice is reported with the outlet of its first listing.
    const RefusedSection cases[] = {
        {"TG of no subbasin", with("TG 99 (AE=4, AF=1)\n"), 41, "there is no subbasin with code 99"},
        {"tributary equal to its TG", with("TG 3 (AE=4, AF=1)\nOL 3 " + ch + "\n"), 41,
         "subbasin 3: code of tributary 1 (3) is equal to subbasin code!\nIt is not allowed to rout the "
         "outflow of a subbasin back into \nthe same subbasin. Use a reservoir instead.\n"},
        {"tributary of no subbasin", with("TG 3 (AE=4, AF=1)\nOL 12 " + ch + "\n"), 41,
         "there cant be a tributary with code 12 for no subbasin (according to zones)\n"},
        {"\"&\" code of no subbasin", with("TG 3 (AE=4, AF=1)\nSUMTRIB 1 &12 " + ch + "\n"), 41,
         "there cant be a tributary with code 12"},
        {"descriptions to the end of the file", runsToTheEnd, 38,
         "error reading a routing description from control file! (eof reached)."},
        {"a line too long", with("TG 3 (AE=4, AF=1) " + std::string(2500, 'x') + "\n"), 40,
         "string is too long (max. 2400 chars):\n"},
        {"three of the four numbers", threeNumbers, 17,
         "values for min/max specific discharge and/or discharge and time interval splitting   \nnot found"},
        {"qmin 0", qminZero, 17, "qmin 0, qmax 1000, intervals 3, splitting 1"},
        {"qmax below qmin", qmaxBelow, 17, "qmin 10, qmax 5"},
        {"splitting 0", noSplitting, 17, "splitting 0"},
        {"splitting with a trailing word", splittingWithWord, 17,
         "control.ini, line 10, [routing_model]: splitting = 2x is not a number; allowed: whole number in [1, "},
        {"qmin written in hex", qminInHex, 17, "[routing_model]: qmin = 0x1 is not a number"},
        {"column descriptor of no subbasin", columnOfNoSubbasin, 41, "there is no subbasin with code 12"},
        {"a column number missing", missingColumn, 17,
         "error reading a column number for column indexing in routing model"},
        {"inflow code above the inflows", with("TG 3 (AE=4, AF=1)\nZL 2 = constant 1 " + ch + "\n"), 42,
         "there is/are only 1 inflow(s) for the entire basin,\n but the codes ranges from 1 to at least 2! in "
         "routing_model"},
        {"inflow mode unknown", with("TG 3 (AE=4, AF=1)\nZL 1 = pumped 1 " + ch + "\n"), 42,
         "the modus \"pumped\" is not supported for inflow 1"},
        {"extern inflow file missing", with("TG 3 (AE=4, AF=1)\nZL 1 = extern nofile.dat 1 5 " + ch + "\n"), 37,
         "error opening "},
        {"a channel value missing", with("TG 3 (AE=4, AF=1)\nOL 1 (kh=1, kv=2)\n"), 17,
         "a channel value of an OL element not found"},
        {"a cycle", with("TG 3 (AE=4, AF=1)\nOL 2 " + ch + "\nTG 2 (AE=1, AF=1)\nOL 3 " + ch + "\n"), 41,
         "subbasin 2 drains to subbasin 3"},
        {"a reservoir without its output file", with("TG 3 (AE=4, AF=1)\nSP 4 lake\n"), 35,
         "for reservoir 4: no \"file =\" found!"},
        {"an abstraction", with("TG 3 (AE=4, AF=1)\nAL 2 = intern\n"), 17, "abstraction AL 2"},
        // values as written and bounded by their meaning; each tributary drains to one outlet
        {"TG of no subbasin named with its description", with("TG 3 (AE=4, AF=1)\nOL 1 " + ch + "\nTG 9 (AE=4, AF=1)\n"),
         41, "there is no subbasin with code 9 (routing description 2 of [routing_model] in "},
        {"a TG code with a fraction", with("TG 3.5 (AE=4, AF=1)\n"), 17,
         "[routing_model]: TG code = 3.5 is not a whole number; allowed: whole number in [0, 2147483647]"},
        {"a TG code with a fraction of zeros", with("TG 3.0 (AE=4, AF=1)\n"), 17,
         "[routing_model]: TG code = 3.0 is not a whole number; allowed: whole number in [0, 2147483647]"},
        {"a TG area nan", with("TG 3 (AE=nan, AF=1)\n"), 17,
         "TG 3: catchment area = nan is not a finite number"},
        {"a TG area of 0 with an extern abstraction",
         with("TG 3 (AE=0, AF=1)\nOL 1 " + ch + "\nAL 2 = extern out.dat 1 0.5 10 mm\n"), 17,
         "line 15, [routing_model] TG 3, AL 2: catchment area (it scales the residual flow and the maximum of the "
         "abstraction) = 0 is out of range; allowed: (0, inf)"},
        {"a channel slope nan", with("TG 3 (AE=4, AF=1)\nOL 1 " + channelValues(1, 5, 5, 50, 2, 30, 20, NAN, 2000, 4) + "\n"),
         17, "TG 3: OL 1: slope = nan is not a finite number"},
        {"a storage constant of inf",
         with("TG 3 (AE=4, AF=1)\nOL 1 " + channelValues(INFINITY, 5, 5, 50, 2, 30, 20, 0.001, 2000, 4) + "\n"), 17,
         "TG 3: OL 1: storage constant of the main channel = inf is not a finite number"},
        {"a channel length with a decimal comma",
         with("TG 3 (AE=4, AF=1)\nOL 1 (kh=1, kv=5, Bh=5, Bv=50, Th=2, Mh=30, Mv=20, I=0.001, L=2000,5, AE=4)\n"), 17,
         "TG 3: OL 1: channel length = 2000,5 is not a number"},
        {"an extern inflow column among the dates",
         with("TG 3 (AE=4, AF=1)\nZL 1 = extern nofile.dat 1 4 " + ch + "\n"), 17,
         "TG 3: ZL 1: column = 4 is out of range; allowed: [5, 2147483647]"},
        {"a tributary twice in a description", with("TG 3 (AE=4, AF=1)\nOL 1 " + ch + "\nOL 1 " + ch + "\n"), 41,
         "subbasin 1 is listed as a tributary twice: it already drains to subbasin 3"},
        {"a tributary of two descriptions",
         with("TG 3 (AE=4, AF=1)\nOL 1 " + ch + "\nTG 2 (AE=4, AF=1)\nOL 1 " + ch + "\n"), 41,
         "subbasin 1 is listed as a tributary twice: it already drains to subbasin 3"},
        {"an \"&\" code twice", with("TG 3 (AE=4, AF=1)\nSUMTRIB 1 &2 &2 " + ch + "\n"), 41,
         "subbasin 2 is listed as a tributary twice"},
        {"an \"&\" code equal to its TG", with("TG 3 (AE=4, AF=1)\nSUMTRIB 1 &3 " + ch + "\n"), 41,
         "code of tributary 1 (3) is equal to subbasin code!"},
        // the column descriptors: whole words, a column of 0 or more, a code of no subbasin at its line
        {"a column descriptor of no subbasin at its line", secondColumnOfNoSubbasin, 41,
         "control.ini, line 15)"},
        {"a column descriptor's code with a fraction", columnCodeWithFraction, 17,
         "control.ini, line 14, [routing_model] column descriptor 1: subbasin code = 1.5 is not a whole number\n"},
        {"an observed column with a trailing word", columnWithWord, 17,
         "line 14, [routing_model] column descriptor 1: observed column = 5abc is not a number; allowed: whole "
         "number in [0, 2147483647]"},
        {"an observed column below 0", columnBelowZero, 17,
         "line 15, [routing_model] column descriptor 2: observed column = -1 is out of range"},
    };
    // A new scene per case keeps the logs apart; in a shared one, a message of an earlier case
    // could satisfy the search of a later one.
    for (const RefusedSection& c : cases) {
        RoutingScene scene(threeSubbasins());
        int code = 0;
        scene.build(c.section, code);
        EXPECT_EQ(code, c.code) << c.what << "\n" << scene.log.text();
        EXPECT_NE(scene.log.text().find(c.text), std::string::npos) << c.what << "\n" << scene.log.text();
    }
}

// A value of a description is its characters up to white space or a
// separator; a comma followed by a digit is a decimal comma inside it.
TEST(RoutingSection, DescriptionValuesAreTakenAsWritten) {
    struct Case {
        const char* text;
        // Index at which reading starts. It may stand on white space, which is skipped: in "TG 3
        // (AE" it starts at the blank at 2 and finds the 3 at index 3.
        std::size_t at;
        const char* value;
        // Index just behind the value, where the separator stands or the text ends; for "x=  " it
        // is 4, the length of the text, with an empty value.
        std::size_t end;
    };
    // In "L=9000,5, AE=1" the comma at index 6 is followed by a digit and belongs to the value,
    // while the one at index 8 is followed by a blank and ends it. The other separators shown are
    // the closing bracket, "&" and the semicolon.
    const Case cases[] = {
        {"kh=3, kv=12", 3, "3", 4},          {"AF=1.0)   text", 3, "1.0", 6}, {"TG 3 (AE", 2, "3", 4},
        {"L=9000,5, AE=1", 2, "9000,5", 8},  {"Mh=28abc, Mv", 3, "28abc", 8}, {"&8&9 (k", 1, "8", 2},
        {"V0 = 400000 C0", 4, "400000", 11}, {"x=  ", 2, "", 4},              {"I=-0.5;", 2, "-0.5", 6},
    };
    for (const Case& c : cases) {
        // The position is changed by the call, so it works on a copy and the table of cases stays
        // constant.
        std::size_t at = c.at;
        EXPECT_EQ(descriptionValue(c.text, at), c.value) << c.text;
        EXPECT_EQ(at, c.end) << c.text;
    }
    // Pairs of a start position in the joined description text and the line of the control file it
    // came from, sorted by position. The answer is the line of the last entry that starts at or
    // before the position: 44 still belongs to the entry at 20 and gives 13, while 45 opens the
    // next. File lines may be skipped, as 14 is here, and an empty list gives 0.
    const std::vector<DescriptionLine> lines{{0, 12}, {20, 13}, {45, 15}};
    EXPECT_EQ(descriptionLineAt(lines, 0), 12);
    EXPECT_EQ(descriptionLineAt(lines, 44), 13);
    EXPECT_EQ(descriptionLineAt(lines, 45), 15);
    EXPECT_EQ(descriptionLineAt({}, 5), 0);
}

// The four leading numbers on two lines and column pairs across lines read
// the same descriptions as everything on one line.
TEST(RoutingSection, SecondPassFindsTheDescriptionsWhereverTheValuesStand) {
    const std::string descriptions = "TG 3 (AE=4, AF=1)\nOL 1 " + someChannel() + "\nSUMTRIB 2 &4 " +
                                     channelValues(2, 6, 7, 8, 3, 25, 15, 0.004, 500, 2) + "\n";
    RoutingSection oneLine = with(descriptions);
    oneLine.columns = "2\n1 5 3 6";
    RoutingSection spread = with(descriptions);
    spread.leading = "1 1000\n3 1";
    // The second pair is split over two lines, with code 3 on one and column 6 on the next, so
    // pairs have to be read value by value and not line by line.
    spread.columns = "2\n1 5\n3\n6";
    for (const RoutingSection* s : {&oneLine, &spread}) {
        // Nine subbasins are needed because the description uses code 4, which the scene of three
        // does not have.
        RoutingScene scene(nineSubbasins());
        int code = 0;
        auto routing = scene.build(*s, code);
        ASSERT_EQ(code, 0) << scene.log.text();
        ASSERT_EQ(routing->getDescriptionCount(), 1);
        // Descriptions and channels are numbered from 1 in these calls.
        const routingclass& d = routing->getDescription(1);
        ASSERT_EQ(d.getChannelCount(), 2);
        EXPECT_EQ(d.getChannel(1).code, 1);
        EXPECT_EQ(d.getChannel(2).code, 2);
        // The channel's own code 2 is kept apart in its code member. This vector starts with 1,
        // which agrees with the number of "&" codes, followed by the code 4 itself.
        EXPECT_EQ(d.getChannel(2).tributaries, (std::vector<int>{1, 4}));
        // The values differ from one another, so a mix-up of two keys shows: 7 is the third value
        // handed to channelValues, the width of the main channel.
        EXPECT_DOUBLE_EQ(d.getChannel(2).geometry.widthMain, 7.0);
        // The slope is stored as its square root, the form in which Manning's formula uses it, and
        // not as the 0.004 that was written.
        EXPECT_DOUBLE_EQ(d.getChannel(2).geometry.rootSlope, std::sqrt(0.004));
        EXPECT_DOUBLE_EQ(d.getChannel(2).geometry.area, 2.0);
        const TableRange& r = d.getTableRange();
        EXPECT_EQ(r.qmin, 1.0);
        EXPECT_EQ(r.qmax, 1000.0);
        EXPECT_EQ(r.intervals, 3.0);
        EXPECT_EQ(r.splitting, 1);
        EXPECT_EQ(routing->getObservationColumn(1), 5);
        // Subbasin 2 has no pair in the column descriptors and gets 0, which stands for no
        // observed column.
        EXPECT_EQ(routing->getObservationColumn(2), 0);
        EXPECT_EQ(routing->getObservationColumn(3), 6);
        routing->releaseModule();
    }
}

// A SUMTRIB channel of 7, 8 and 9: all three drain to the TG; the TG
// position knows its description; the area shares add up to the factor.
TEST(RoutingSection, NetworkOfTributariesAndAreaShares) {
    RoutingScene scene(nineSubbasins());
    RoutingSection s = with("TG 3 (AE=5, AF=0.5)\nOL 1 " + someChannel() + "\nSUMTRIB 7 &8 &9 " + someChannel() +
                            "\nTG 5 (AE=1, AF=1)\n");
    int code = 0;
    auto routing = scene.build(s, code);
    ASSERT_EQ(code, 0) << scene.log.text();
    const std::vector<SubbasinCodes>* targets = routing->getRoutingTargets();
    ASSERT_NE(targets, nullptr);
    // Row 0 lists the tributaries in the order of the descriptions: the OL code, then the SUMTRIB
    // code with its "&" codes. The 0 behind them ends the list.
    EXPECT_EQ(std::vector<int>((*targets)[0].begin(), (*targets)[0].begin() + 5), (std::vector<int>{1, 7, 8, 9, 0}));
    // Row 1 holds, at the position of a tributary, the code of the subbasin it drains to. The "&"
    // codes 8 and 9 have an entry of their own, just like 7.
    for (int p : {1, 7, 8, 9}) EXPECT_EQ((*targets)[1][static_cast<std::size_t>(p)], 3) << p;
    // A 0 means that nothing is routed onward; that includes the outlets 3 and 5 themselves.
    for (int p : {2, 3, 4, 5, 6}) EXPECT_EQ((*targets)[1][static_cast<std::size_t>(p)], 0) << p;
    // Row 2 holds the number of the description at the position of its TG, counted from 1.
    EXPECT_EQ((*targets)[2][3], 1);
    EXPECT_EQ((*targets)[2][5], 2);
    const routingclass& d = routing->getDescription(1);
    // Index 0 is the TG's own area and the channels follow from index 1. The shares add up to the
    // factor AF, here 0.1 + 0.1 + 0.3 = 0.5, and not to 1.
    const std::vector<double>& shares = d.getAreaShares();
    // TG 1 km2, OL 1 km2, SUMTRIB 3 km2 of 5 km2, times the factor 0.5.
    EXPECT_NEAR(shares[0], 0.1, 1e-12);
    EXPECT_NEAR(shares[1], 0.1, 1e-12);
    EXPECT_NEAR(shares[2], 0.3, 1e-12);
    const std::vector<SubbasinValues>* abfrel = routing->getAbfrel();
    // Row 0 is the area draining through the outlet as a part of the whole basin: subbasins 3, 1,
    // 7, 8 and 9 are 5 of the 9 km2. Row 1 below is the factor AF as written.
    EXPECT_NEAR((*abfrel)[0][3], 5.0 / 9.0, 1e-12);
    EXPECT_DOUBLE_EQ((*abfrel)[1][3], 0.5);
    EXPECT_DOUBLE_EQ((*abfrel)[1][5], 1.0);
    // The control file's 5 km2 agree with the zone grid: no message.
    EXPECT_DOUBLE_EQ(d.getTgArea(), 5.0);
    EXPECT_EQ(scene.log.text().find("Basin 3: area"), std::string::npos);
    routing->releaseModule();
}

// Compares the area in the description with the one counted from the zone grid. The four cells all
// belong to subbasin 3, so a cell size of 1000 m gives 4 km2 and one of 500 m gives 1 km2.
TEST(RoutingSection, AreaCheckReportsDifferencesAboveOneThousandthKm2) {
    struct Case {
        // Kept as text because it is written into the description and expected back in the message
        // in the same form.
        const char* area;
        double cellsize;  // subbasin 3 alone: 4 cells
        double zoneArea;
        bool reported;
    };
    // 1.001 - 1 is 0.001 as closely as doubles hold it (just below).
    // An area of 0 or less in the control file is the zone grid's as well.
    for (const Case c : {Case{"100", 1000.0, 4.0, true}, Case{"1.001", 500.0, 1.0, false},
                         Case{"0.998", 500.0, 1.0, true}, Case{"0", 1000.0, 4.0, true}, Case{"-3", 1000.0, 4.0, true}}) {
        RoutingScene scene({{3, 3}, {3, 3}}, c.cellsize);
        int code = 0;
        auto routing = scene.build(with(std::string("TG 3 (AE=") + c.area + ", AF=1)\n"), code);
        ASSERT_EQ(code, 0) << scene.log.text();
        std::ostringstream info;
        info << "Basin 3: area in contr.file: " << c.area << " <-> zone-grid " << c.zoneArea
             << " (adjusted to the latter)";
        // Both directions are tested at once: the message must be there when a report is expected
        // and must be missing when it is not.
        EXPECT_EQ(scene.log.text().find(info.str()) != std::string::npos, c.reported) << c.area << scene.log.text();
        // The zone grid's area is used even if nothing was reported: with 1.001 in the control
        // file the description still holds 1.0.
        EXPECT_DOUBLE_EQ(routing->getDescription(1).getTgArea(), c.zoneArea);
        routing->releaseModule();
    }
}

// Each channel value of 0 or less takes its default: the channel is the one
// written with the defaults (storage constants 0.01 h, widths and depth
// 0.1 m, Manning coefficients 1, slope 0.0316 squared, length 1 m, area
// 0.000001 km2), its table row by row.
TEST(RoutingSection, ChannelValuesOfZeroOrLessTakeTheirDefaults) {
    // The default is fixed for the root of the slope, 0.0316. The slope is therefore written as
    // its square, so that taking the root leads back to the same number.
    const std::string defaults = channelValues(0.01, 0.01, 0.1, 0.1, 0.1, 1, 1, 0.0316 * 0.0316, 1, 0.000001);
    const std::string zeros = channelValues(0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    const std::string belowZero = channelValues(-1, -2, -0.5, -3, -1, -30, -20, -0.001, -2000, -4);
    std::vector<std::vector<double>> tables;
    std::vector<double> storageFactors;
    for (const std::string& values : {defaults, zeros, belowZero}) {
        RoutingScene scene(threeSubbasins());
        int code = 0;
        auto routing = scene.build(with("TG 3 (AE=4, AF=1)\nOL 1 " + values + "\n"), code);
        ASSERT_EQ(code, 0) << values << "\n" << scene.log.text();
        const RoutingChannel& c = routing->getDescription(1).getChannel(1);
        const ChannelGeometry& g = c.geometry;
        EXPECT_DOUBLE_EQ(g.widthMain, 0.1) << values;
        EXPECT_DOUBLE_EQ(g.widthFlood, 0.1) << values;
        EXPECT_DOUBLE_EQ(g.depthMain, 0.1) << values;
        EXPECT_DOUBLE_EQ(g.manningMain, 1.0) << values;
        EXPECT_DOUBLE_EQ(g.manningFlood, 1.0) << values;
        EXPECT_DOUBLE_EQ(g.rootSlope, 0.0316) << values;
        EXPECT_DOUBLE_EQ(g.length, 1.0) << values;
        EXPECT_DOUBLE_EQ(g.area, 0.000001) << values;
        // exp(-1 / 0.01 h)
        EXPECT_DOUBLE_EQ(c.storageFactorMain, std::exp(-100.0)) << values;
        EXPECT_DOUBLE_EQ(c.storageFactorFlood, std::exp(-100.0)) << values;
        std::vector<double> table;
        // Puts discharge and time of a row next to each other in one flat list. Row 0 is left out;
        // the table's rows count from 1.
        for (std::size_t k = 1; k < c.table.Q.size(); ++k) table.insert(table.end(), {c.table.Q[k], c.table.t[k]});
        tables.push_back(table);
        routing->releaseModule();
    }
    ASSERT_EQ(tables.size(), 3u);
    for (std::size_t i = 0; i < tables[0].size(); ++i) {
        // The tolerance is relative to the expected value, because the entries can differ widely
        // in size. It leaves room for the rounding of a slope that went through text and a square
        // root.
        EXPECT_NEAR(tables[1][i], tables[0][i], 1e-12 * std::fabs(tables[0][i])) << i;
        EXPECT_NEAR(tables[2][i], tables[0][i], 1e-12 * std::fabs(tables[0][i])) << i;
    }
}

// The set-up succeeds without runoff; the lack is noticed when the runoff is handed over, and a
// null pointer then throws code 43 after the message is logged.
TEST(RoutingSection, NeedsRunoffToRoute) {
    RoutingScene scene(threeSubbasins());
    int code = 0;
    auto routing = scene.build(with("TG 3 (AE=4, AF=1)\nOL 1 " + someChannel() + "\n"), code);
    ASSERT_EQ(code, 0) << scene.log.text();
    EXPECT_TRUE(testsupport::throwsCode([&] { routing->setTotalRunoff(nullptr); }, 43));
    EXPECT_NE(scene.log.text().find("No valid discharges for discharge routing!\nYou have to run the model "
                                    "including at least precipitation interpolation and soil model\nif discharges "
                                    "are wished."),
              std::string::npos);
    routing->releaseModule();
}

// One arrangement of intern inflows and abstractions over several descriptions, with the code it
// must throw, or 0 if every link can be made.
struct LinkCase {
    const char* what;
    std::vector<DescriptionLinks> links;
    int code;
    const char* text;
};

TEST(InternalLinks, EveryInternInflowHasExactlyOneAbstraction) {
    // Makes an abstraction that is not connected yet. The second number is its mode: 3, 6 and 8
    // count as internal in the cases below, while an abstraction of mode 1 leaves the inflow of
    // the same code without a partner.
    const auto al = [](int code, int mode) { return AbstractionLink{code, mode, false}; };
    // Inflow and abstraction find each other by their code. The codes tell the four faults apart:
    // 300 for a second abstraction, 301 for both ends under one TG, 302 for an inflow left over
    // and 303 for an abstraction left over.
    const LinkCase cases[] = {
        {"connected", {{3, {1}, {}}, {4, {}, {al(1, 3)}}}, 0, ""},
        {"intern inflow without abstraction",
         {{3, {1}, {}}, {4, {}, {al(1, 1)}}},
         302,
         "in routing description 1 for TG 3:\nInternal Inflow ZL 1 has no conenction to an internal abstraction.\n"
         "this is not allowed\n"},
        {"two abstractions",
         {{3, {1}, {}}, {4, {}, {al(1, 6)}}, {5, {}, {al(1, 8)}}},
         300,
         "in routing description 3 for TG 5:\nInflow 1 is already connected to an internal abstraction.\n"},
        {"abstraction under the same TG",
         {{3, {1}, {al(1, 3)}}},
         301,
         "Abstraction AL 1 from routing description 1 and inflow ZL 1 are both defined for the same "
         "routing-subbasin TG 3.\nthis is not allowed\n"},
        {"abstraction without inflow",
         {{3, {}, {}}, {4, {}, {al(2, 3)}}},
         303,
         "in routing description 2 for TG 4:\nInternal abstraction AL 2 is not connected to any internal inflow.\n"},
    };
    for (const LinkCase& c : cases) {
        testsupport::CapturedLog log;
        // The check marks the connected abstractions in the list it is given, so it gets a copy
        // that can be looked at afterwards.
        std::vector<DescriptionLinks> links = c.links;
        int code = 0;
        std::vector<InflowConnection> made;
        // An error is thrown as a plain int after the message is logged; without a throw the code
        // stays 0.
        try {
            made = checkInternalLinks(log.get(), links);
        } catch (int thrown) {
            code = thrown;
        }
        EXPECT_EQ(code, c.code) << c.what << log.text();
        EXPECT_NE(log.text().find(c.text), std::string::npos) << c.what << log.text();
        if (c.code != 0) {
            EXPECT_NE(log.text().find("\n ---> Error in connecting internal abstractions with internal "
                                      "inflows:\n"),
                      std::string::npos);
            // Nothing was returned in the failing cases, so the checks of the connection do not
            // apply to them.
            continue;
        }
        ASSERT_EQ(made.size(), 1u);
        // These are indices into the list and count from 0, whereas the messages count
        // descriptions from 1: the abstraction is in the second description, index 1, and the
        // inflow in the first, index 0.
        EXPECT_EQ(made[0].description, 1);
        EXPECT_EQ(made[0].inflowDescription, 0);
        EXPECT_TRUE(links[1].abstractions[0].connected);
    }
}

// The same check reached through the module. Building accepts the lone inflow, because the links
// are not compared until initializeRouting, which throws 302.
TEST(InternalLinks, InternInflowOfTheSectionWithoutAbstractionStopsTheSetUp) {
    RoutingScene scene(threeSubbasins());
    int code = 0;
    auto routing = scene.build(with("TG 3 (AE=4, AF=1)\nZL 1 = intern " + someChannel() + "\n"), code);
    ASSERT_EQ(code, 0) << scene.log.text();
    // Four values for three subbasins: positions count from 1, so position 0 is spare. The runoff
    // has to be handed over first, or the test would not get as far as the link check.
    RunoffArray qg(1, std::vector<double>(4, 0.0));
    routing->setTotalRunoff(&qg);
    EXPECT_TRUE(testsupport::throwsCode([&] { routing->initializeRouting(); }, 302));
    EXPECT_NE(scene.log.text().find("checking connection of internal inflows and abstractions"), std::string::npos);
    routing->releaseModule();
}

// Two tracers, one of them radioactive, show that decay factors and output tables are kept per
// tracer. Tracers are numbered from 1, so the vector has an unused entry 0.
TEST(RoutingSection, TracerTablesAndTheirDecay) {
    RoutingScene scene(threeSubbasins());
    std::vector<TracerDescription> tracers(3);
    for (int i = 1; i <= 2; ++i) {
        TracerDescription& t = tracers[static_cast<std::size_t>(i)];
        t.name = i == 1 ? "Bro" : "Tri";
        // This is a beginning of a file name and not a folder: the short names are joined directly
        // to "conc_".
        t.path = scene.dir.path().string() + "/conc_";
        t.statext = "stats";
        t.statcode = 2001;
        t.radioactive = i == 2 ? 1 : 0;
        t.half_time = i == 2 ? 4500.0 : -9999.0;
    }
    RoutingSection s = with("TG 3 (AE=4, AF=1)\n");
    // A splitting of 4 divides the hour into quarters, which gives the factor per sub-interval a
    // value of its own to compare.
    s.leading = "1 1000 3 4";
    int code = 0;
    auto routing = scene.build(s, code, 2, tracers.data());
    ASSERT_EQ(code, 0) << scene.log.text();
    // Half-life 4500 days: 2^(-dt / T) over one hour and over a quarter of it.
    EXPECT_NEAR(routing->getTracerDecayPerStep(2), std::pow(2.0, -(1.0 / 24.0) / 4500.0), 1e-12);
    EXPECT_NEAR(routing->getTracerDecayPerSubInterval(2), std::pow(2.0, -(0.25 / 24.0) / 4500.0), 1e-12);
    // A tracer that is not radioactive has 0 here and not a factor of 1; its half-life of -9999
    // does not enter a calculation.
    EXPECT_EQ(routing->getTracerDecayPerStep(1), 0.0);
    routing->releaseModule();
    // Complete at the end of the run: path, 3 characters of the name, 5 of
    // the module name, ".", 3 of the extension.
    const std::string bro = scene.file("conc_Brorouti.sta");
    EXPECT_NE(bro.find("tracer concentration for tracer 1 (Bro) _submodel:routing_model"), std::string::npos) << bro;
    EXPECT_TRUE(fs::exists(scene.dir.file("conc_Trirouti.sta")));
}

// Fills the registry before the set-up, so that the grid for precipitation on lakes finds no place
// and the run stops with code 12.
TEST(RoutingSection, PrecipitationOnLakesNeedsAFreeRegistryEntry) {
    RoutingScene scene(threeSubbasins());
    // The loop ends when the registry answers with an index at or above refusedEntry, its sign
    // that nothing is free.
    for (int index = scene.registry.freeEntry(); index < GridRegistry::refusedEntry;
         index = scene.registry.freeEntry()) {
        scene.registry[index].gridName = "taken" + std::to_string(index);
        // Without this mark freeEntry would hand out the same index again and the loop would not
        // end.
        scene.registry.markUsed(index);
    }
    int code = 0;
    scene.build(with("TG 3 (AE=4, AF=1)\n"), code);
    EXPECT_EQ(code, 12);
    EXPECT_NE(scene.log.text().find("no more free grids in memory, (max. 1000)!"), std::string::npos);
}

TEST(RoutingSection, PrecipitationOnLakesIsRegisteredUntilTheEnd) {
    RoutingScene scene(threeSubbasins());
    int code = 0;
    auto routing = scene.build(with("TG 3 (AE=4, AF=1)\n"), code);
    ASSERT_EQ(code, 0) << scene.log.text();
    // A search by name gives an index above 0 for a registered grid and 0 for one that is not
    // there.
    EXPECT_GT(scene.registry.find("PrecOnLakes", false), 0);
    routing->releaseModule();
    // The release has to take the entry back, otherwise the name would stay behind without its
    // module.
    EXPECT_EQ(scene.registry.find("PrecOnLakes", false), 0);
}

// Checks the head of the routed table for two known measures and an unknown one. A measure of 7
// does not stop the run; it is kept as a number and the header says that it is unknown. A step of
// 30 minutes adds a column for the minutes, which hourly tables do without.
TEST(RoutingSection, RoutedTableHeaderFollowsTheMeasureAndTheStep) {
    struct Case {
        const char* measure;  // line 3 of [output_interval]
        int step;
        const char* description;
        const char* codes;
    };
    const Case cases[] = {
        {"0", 60, "routed discharge [mm per subbasin] _submodel:routing_model", "YY\tMM\tDD\tHH\t\"1\"\t\"2\"\t\"3\""},
        {"1", 60, "routed discharge [ m3 per sec ] _submodel:routing_model", "YY\tMM\tDD\tHH\t\"1\""},
        {"7", 30, "routed discharge (unknown measure)_submodel:routing_model", "YY\tMM\tDD\tHH\tmm\t\"1\""},
    };
    for (const Case& c : cases) {
        RoutingScene scene(threeSubbasins());
        RoutingSection s = with("TG 3 (AE=4, AF=1)\nOL 1 " + someChannel() + "\n");
        s.step = c.step;
        std::string text = s.text();
        text.replace(text.find("[output_interval]\n24\n1\n0\n"), 24,
                     std::string("[output_interval]\n24\n1\n") + c.measure + "\n");
        // The changed text has to be in place before the next line, because the constructor reads
        // the control file.
        testsupport::writeFile(scene.settings.controlFileName, text);
        auto routing = std::make_unique<abflussmodellklasse>(scene.settings, 0, 0, 1, 6, 2001, 0, nullptr, 0);
        EXPECT_EQ(routing->getOutputMeasure(), std::atoi(c.measure));
        routing->releaseModule();
        const std::string table = scene.file("routed.stat");
        // Searching backwards from position 0 can match at the very start only, so this asks
        // whether the table begins with the column names.
        EXPECT_EQ(table.rfind(c.codes, 0), 0u) << table;
        EXPECT_NE(table.find(std::string("\n") + c.description + "\n"), std::string::npos) << table;
        // Areas with seven decimals: subbasin 1 holds 1 of 4 cells, the outlet
        // of 3 the channel of 1 and its own 2 cells.
        EXPECT_NE(table.find("0.2500000\t0.2500000\t0.7500000\n"), std::string::npos) << table;
    }
}

// A table that cannot be written is no reason to stop: the code stays 0 and the table of the
// second channel is written all the same.
TEST(RoutingSection, TableFileThatCannotBeWrittenOnlyLogs) {
    RoutingScene scene(threeSubbasins());
    // A folder with the name of the first table makes opening it for writing fail, whatever rights
    // the user running the test has.
    fs::create_directory(scene.dir.file("wq_table.001"));
    int code = 0;
    auto routing =
        scene.build(with("TG 3 (AE=4, AF=1)\nOL 1 " + someChannel() + "\nOL 2 " + someChannel() + "\n"), code);
    ASSERT_EQ(code, 0) << scene.log.text();
    EXPECT_NE(scene.log.text().find("error opening file wq_table.001 (check user rights or disk space) ("),
              std::string::npos)
        << scene.log.text();
    EXPECT_FALSE(scene.file("wq_table.002").empty());
    routing->releaseModule();
}

// Reads the lake section switched on and switched off and counts the lake cells. The section is
// added behind the others, and the grids are put in the scene before the module is built.
TEST(RoutingSection, LakeSectionAndLakeCells) {
    struct Case {
        const char* section;  // [lake_model]
        int lakeSwitch;
        int readGrids;
    };
    // When the switch is 0, nothing needs to follow it and the grid setting is 0 too. When it is
    // 1, the three names and the 3 are read.
    for (const Case c : {Case{"1\nname\nname\nname\n3\n", 1, 3}, Case{"0\n", 0, 0}}) {
        RoutingScene scene({{1, 2, -9999}, {3, 3, 3}});
        // Lake cells: the right column of each row; the one outside the domain does not count.
        scene.add("lake_codes", [](int, int col) { return col == 3 ? 5.0 : -9999.0; });
        for (const char* name : {"ponding_storage", "real_transpiration0", "precipitation"})
            scene.add(name, [](int, int) { return 0.0; });
        RoutingSection s = with("TG 3 (AE=4, AF=1)\n");
        s.after += std::string("[lake_model]\n") + c.section;
        int code = 0;
        auto routing = scene.build(s, code);
        ASSERT_EQ(code, 0) << scene.log.text();
        EXPECT_EQ(routing->lakeModelSwitch, c.lakeSwitch);
        EXPECT_EQ(routing->getReadGrids(), c.readGrids);
        // The cells are counted in this call and not in the set-up, so the vector is looked at
        // afterwards.
        routing->linkLakeGrids(false);
        if (c.lakeSwitch == 0) {
            EXPECT_TRUE(routing->lakeCellsPerMPIRank.empty());
        } else {
            // One entry for the single process. Both rows have a lake code in column 3, but the
            // first row is -9999 there in the zone grid, so one cell of the two remains.
            EXPECT_EQ(routing->lakeCellsPerMPIRank, std::vector<int>{1});
            EXPECT_NE(scene.log.text().find("lakeCellsPerMPIRank[0] 1"), std::string::npos);
        }
        routing->releaseModule();
    }
}

}  // namespace
