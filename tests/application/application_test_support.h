/*
 * Lets a test drive the real application and then compare the order of its calls with an expected
 * list. The fixture's initWith wraps a Behaviour in a RecordingFactory, the application asks that
 * factory for its modules, and each double appends to the fixture's journal through a reference,
 * so the journal has to outlive the application. Computing steps leave an entry and do nothing of
 * the model's work, whereas construction, tracer set-up, releaseModule and finishRun still run the
 * base class. Runoff arrays are passed as plain pointers, which lets a test check by address which
 * module was connected to which.
 */
#pragma once
// Test doubles of the modules of a run: each derives from the model's own
// class (so it reads its section as the real one does) and writes the name
// of every call the application makes into one shared journal.  A factory
// hands them to ModellApplication::init.  A scratch directory holds a copy
// of the configuration fixture.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "application/modellapplication.h"
#include "shell/log/logger.h"
#include "support/test_support.h"

namespace apptest {

namespace fs = std::filesystem;

using Journal = std::vector<std::string>;

using testsupport::readFile;
using testsupport::writeFile;

// Replaces the first occurrence of what (which must exist).
inline void replaceIn(const fs::path& p, const std::string& what, const std::string& by) {
    std::string text = readFile(p);
    const auto at = text.find(what);
    // ASSERT_NE returns from this helper only: when the text is missing the file stays as it was
    // and the calling test carries on with a fatal failure recorded.
    ASSERT_NE(at, std::string::npos) << what;
    text.replace(at, what.size(), by);
    writeFile(p, text);
}

using testsupport::countOf;

// The entries of journal that begin with prefix, in order.
inline Journal only(const Journal& journal, const std::string& prefix) {
    Journal out;
    // rfind with start position 0 can match at index 0 only, which makes it a prefix test. "snow."
    // keeps "snow.computeStep(0,1,1,1,2001)" and drops "make.snow"; an empty prefix keeps the
    // whole journal.
    for (const std::string& e : journal)
        if (e.rfind(prefix, 0) == 0) out.push_back(e);
    return out;
}

// How the doubles behave.
struct Behaviour {
    // Records each interpolator holds; record k carries the date
    // (0, k, 1, 1, 2001) (minute, hour, day, month, year).
    int records = 1;
    // Replaces the method number the interception model would report from its section.
    int interceptionMethod = 0;
    // This flag and the next two decide isActive of their doubles outright, whatever the section
    // says. tracerModulesActive differs: it can turn a module on, but when false it leaves the
    // base class's answer.
    bool surfaceRoutingActive = false;
    bool routingActive = false;
    bool unsaturatedZoneActive = false;
    // The soil model's read code for stored states.
    int storageReadCode = 0;
    // Handed out unchanged by the factory's readSpinUp as long as realSpinUp is false.
    SpinUpSettings spinUp;
    // Thrown by the snow model's step when not 0.
    int snowStepFailure = 0;
    // Read "[SpinUp]" of the control file through the default factory
    // instead of using spinUp.
    bool realSpinUp = false;
    // The evapotranspiration model as on, with this step in minutes.
    bool evapotranspirationActive = false;
    // Counts only together with evapotranspirationActive; otherwise the time step of the base
    // class is reported.
    int evapotranspirationStep = 0;
    // Irrigation, snow, interception, silting-up and groundwater report
    // themselves as on (their tracers are set up only then).
    bool tracerModulesActive = false;
    // The module ("irrigation", "snow", ...) whose tracer set-up fails with tracerFailure.
    std::string tracerFailureAt;
    // Assigned over whatever status the base class's set-up left, so a test that names a module
    // above also has to give a code other than 0 here.
    int tracerFailure = 0;
    // Data assimilation notes this grid's cell (2, 2) and how often the
    // console shows watchedText at each of its steps.
    std::string watchedGrid;
    // Counted in all the console text so far, so the number noted is a running total and not the
    // hits of one step.
    std::string watchedText;
    // Not owned. While it is null the count is noted as 0.
    const std::ostringstream* console = nullptr;
};

// Notes "<tag>.initTracers" and fails as the behaviour says.
inline void noteTracerSetUp(Journal& journal, const Behaviour& b, const std::string& tag, int& status) {
    // The entry is written before the status is touched, so a set-up that is made to fail still
    // appears in the journal.
    journal.push_back(tag + ".initTracers");
    // The tag has to match exactly, without the trailing dot; the empty default matches no module.
    if (b.tracerFailureAt == tag) status = b.tracerFailure;
}

// Gives a double its initTracerStorage and a public tracerBehaviour. The base set-up runs first,
// so the real tracer storages exist before a failure is imposed on the status. The class using it
// must have a member named journal, and the factory has to assign tracerBehaviour after
// construction, since until then it holds the defaults.
#define APPTEST_TRACERS(tag, base)                                                                          \
    void initTracerStorage(int& status, const std::vector<TracerStorageSettings>& tracers,                  \
                           StatisticsDescriptorList& descriptors, int descriptorCount) override {           \
        base::initTracerStorage(status, tracers, descriptors, descriptorCount);                              \
        noteTracerSetUp(journal, tracerBehaviour, tag, status);                                              \
    }                                                                                                        \
    Behaviour tracerBehaviour;

// The on/off flag of a double whose behaviour may call it on.
#define APPTEST_ON(base) \
    int isActive() const override { return tracerBehaviour.tracerModulesActive ? 1 : base::isActive(); }

// The parameter names are fixed because APPTEST_NOTE picks them up by name in the function body.
#define APPTEST_DATE int mi, int h, int d, int mo, int y
// Usable only in a member function that takes APPTEST_DATE and can see a journal. The text gets
// the date appended directly, as in "snow.computeStep(0,1,1,1,2001)".
#define APPTEST_NOTE(text) journal.push_back(std::string(text) + dateText(mi, h, d, mo, y))

// Numbers are not padded, so expected entries must be written the same way: minute 0, hour 3 on 1
// January 2001 gives "(0,3,1,1,2001)".
inline std::string dateText(int mi, int h, int d, int mo, int y) {
    return "(" + std::to_string(mi) + "," + std::to_string(h) + "," + std::to_string(d) + "," + std::to_string(mo) +
           "," + std::to_string(y) + ")";
}

// Replaces an input file by two counters: current is the record in hand and last the final valid
// one. The variable name is part of the tag, so entries of several interpolators in one journal
// can be told apart.
class InterpolatorDouble : public meteointerpol {
public:
    // The base constructor still gets the settings; the records themselves are never taken from a
    // file by the calls overridden below.
    InterpolatorDouble(const InterpolatorSettings& s, Journal& j, int records)
        : meteointerpol(s), journal(j), last(records), tag("interpolator." + s.variableName + ".") {}
    // The record number serves as the hour, so the dates of successive records are one hour apart.
    // Records 1 to 23 give real hours of the day; a larger count would give hours beyond it.
    void getRecordDate(int& minute, int& hour, int& day, int& month, int& year) const override {
        minute = 0;
        hour = current;
        day = 1;
        month = 1;
        year = 2001;
    }
    void interpolate(APPTEST_DATE) override { APPTEST_NOTE(tag + "interpolate"); }
    void readNextRecord() override {
        journal.push_back(tag + "readNextRecord");
        ++current;
    }
    // The last record itself still counts as data. With records = 2, current goes 1, 2, 3 and the
    // end is reported after the second readNextRecord.
    bool isEndOfData() const override { return current > last; }
    // Cuts the data at the record in hand, so the next readNextRecord leads past the end.
    // Rewinding does not restore the former length.
    void setEndToCurrentRecord() override {
        journal.push_back(tag + "setEndToCurrentRecord");
        last = current;
    }
    // Goes to 0, in front of the first record, although construction starts at 1. After a rewind
    // one readNextRecord is needed to stand on record 1 again.
    void rewindInput() override {
        journal.push_back(tag + "rewindInput");
        current = 0;
    }
    void flushStatistics() override { journal.push_back(tag + "flushStatistics"); }
    void writeResultGrid() override { journal.push_back(tag + "writeResultGrid"); }
    // The entry comes before the base class's release, as in the other releaseModule overrides
    // here, so the journal keeps the order in which the application asked for the releases.
    void releaseModule() override {
        journal.push_back(tag + "releaseModule");
        meteointerpol::releaseModule();
    }

private:
    Journal& journal;
    int current = 1;
    int last;
    std::string tag;
};

// releaseTracers is noted without reaching the base class, unlike releaseModule. The same holds
// for the other doubles that override releaseTracers.
class RegionalSuperpositionDouble : public RegionalSuperposition {
public:
    RegionalSuperpositionDouble(const SubModelSettings& s, const RegionTable* r, Journal& j)
        : RegionalSuperposition(s, r), journal(j) {}
    void computeStep(APPTEST_DATE) override { APPTEST_NOTE("regional.computeStep"); }
    void writeOutput() override { journal.push_back("regional.writeOutput"); }
    void flushStatistics() override { journal.push_back("regional.flushStatistics"); }
    void releaseTracers() override { journal.push_back("regional.releaseTracers"); }
    void releaseModule() override {
        journal.push_back("regional.releaseModule");
        RegionalSuperposition::releaseModule();
    }
    Journal& journal;
};

// Neither correction changes a value: station values and precipitation grid stay as they were
// before the call. The entries carry no date because these calls receive none.
class PrecipitationCorrectionDouble : public precicorrclass {
public:
    PrecipitationCorrectionDouble(const SubModelSettings& s, std::vector<std::unique_ptr<meteointerpol>>* i,
                                  const std::vector<std::string>& n, int r, Journal& j)
        : precicorrclass(s, i, n, r), journal(j) {}
    void correctStationValues() override { journal.push_back("precipitation.correctStationValues"); }
    void correctPrecipitationGrid() override { journal.push_back("precipitation.correctPrecipitationGrid"); }
    void releaseModule() override {
        journal.push_back("precipitation.releaseModule");
        precicorrclass::releaseModule();
    }
    Journal& journal;
};

class RadiationCorrectionDouble : public expokorrklasse {
public:
    RadiationCorrectionDouble(const SubModelSettings& s, Journal& j) : expokorrklasse(s), journal(j) {}
    void computeStep(APPTEST_DATE) override { APPTEST_NOTE("radiation.computeStep"); }
    void releaseModule() override {
        journal.push_back("radiation.releaseModule");
        expokorrklasse::releaseModule();
    }
    Journal& journal;
};

// on and step are public because the factory sets them after construction; they are not
// constructor arguments as in the other doubles with an on flag.
class EvapotranspirationDouble : public verdunstungsmodellklasse {
public:
    EvapotranspirationDouble(const SubModelSettings& s, Journal& j) : verdunstungsmodellklasse(s), journal(j) {}
    void computePotentialEvapotranspiration(APPTEST_DATE) override { APPTEST_NOTE("et.computePotential"); }
    void computeSnowEvaporation(APPTEST_DATE) override { APPTEST_NOTE("et.computeSnowEvaporation"); }
    void beginRealEvapotranspiration(APPTEST_DATE) override { APPTEST_NOTE("et.beginReal"); }
    void computeSubStep(APPTEST_DATE) override { APPTEST_NOTE("et.computeSubStep"); }
    void finishRealEvapotranspiration(APPTEST_DATE) override { APPTEST_NOTE("et.finishReal"); }
    void flushStatistics() override { journal.push_back("et.flushStatistics"); }
    // A virtual call made while the base constructor runs reaches the base version, so this answer
    // counts only once the double is fully built.
    int isActive() const override { return on ? 1 : 0; }
    // A step of 0 is passed on as it is when on is set; there is no fallback to the section's
    // value then.
    int getTimeStep() const override { return on ? step : verdunstungsmodellklasse::getTimeStep(); }
    bool on = false;
    int step = 0;
    void releaseModule() override {
        journal.push_back("et.releaseModule");
        verdunstungsmodellklasse::releaseModule();
    }
    Journal& journal;
};

class SnowDouble : public schneemodellklasse {
public:
    SnowDouble(const SubModelSettings& s, Journal& j, int failure)
        : schneemodellklasse(s), journal(j), failure(failure) {
        // Set in the body, after the base constructor, so these values replace anything it stored
        // there. Tests can rely on 2.0 and 0.5 whatever the control file holds.
        transzone = 2.0;
        T0R = 0.5;
    }
    void computeStep(APPTEST_DATE) override {
        APPTEST_NOTE("snow.computeStep");
        // Thrown as a plain int, the way the model classes report their error codes. The entry is
        // already written, so the failed step is the last thing the snow model notes before the
        // application reacts.
        if (failure != 0) throw failure;
    }
    void finishStep(APPTEST_DATE) override { APPTEST_NOTE("snow.finishStep"); }
    // Keeps the flag in the entry, "snow.linkInputGrids(1)" or "(0)", so a test can tell which
    // order of snow and interception was chosen. The grids are not linked, which the double's
    // computeStep does not need.
    void linkInputGrids(bool interceptionFirst) override {
        journal.push_back(std::string("snow.linkInputGrids(") + (interceptionFirst ? "1)" : "0)"));
    }
    void flushStatistics() override { journal.push_back("snow.flushStatistics"); }
    void releaseTracers() override { journal.push_back("snow.releaseTracers"); }
    void releaseModule() override {
        journal.push_back("snow.releaseModule");
        schneemodellklasse::releaseModule();
    }
    Journal& journal;
    // The factory fills tracerBehaviour right after construction. Before that, the isActive added
    // below gives the base class's answer.
    APPTEST_TRACERS("snow", schneemodellklasse)
    APPTEST_ON(schneemodellklasse)
    int failure;
};

class InterceptionDouble : public interzeptionsmodellklasse {
public:
    InterceptionDouble(const SubModelSettings& s, Journal& j, int m)
        : interzeptionsmodellklasse(s), journal(j), method(m) {}
    // Hides the configured method, so a test can pick the application's path without editing the
    // section.
    int getMethod() const override { return method; }
    void computeStep(APPTEST_DATE) override { APPTEST_NOTE("interception.computeStep"); }
    void flushStatistics() override { journal.push_back("interception.flushStatistics"); }
    void releaseTracers() override { journal.push_back("interception.releaseTracers"); }
    void releaseModule() override {
        journal.push_back("interception.releaseModule");
        interzeptionsmodellklasse::releaseModule();
    }
    Journal& journal;
    APPTEST_TRACERS("interception", interzeptionsmodellklasse)
    APPTEST_ON(interzeptionsmodellklasse)
    int method;
};

class SiltingUpDouble : public siltingupclass {
public:
    SiltingUpDouble(const SubModelSettings& s, Journal& j) : siltingupclass(s), journal(j) {}
    void computeStep(APPTEST_DATE) override { APPTEST_NOTE("silting.computeStep"); }
    void flushStatistics() override { journal.push_back("silting.flushStatistics"); }
    void releaseTracers() override { journal.push_back("silting.releaseTracers"); }
    void releaseModule() override {
        journal.push_back("silting.releaseModule");
        siltingupclass::releaseModule();
    }
    Journal& journal;
    APPTEST_TRACERS("silting", siltingupclass)
    APPTEST_ON(siltingupclass)
};

// Stands at the centre of the connections between modules: it lends its two runoff arrays to the
// others and reports the read code for stored states. Its on flag alone decides isActive.
class UnsaturatedZoneDouble : public unsatzonmodellklasse {
public:
    UnsaturatedZoneDouble(const SubModelSettings& s, const IrrigationTable* t, const ProcessRegions* r, int n,
                          Journal& j, bool on)
        : unsatzonmodellklasse(s, t, r, n), journal(j), on(on) {}
    int isActive() const override { return on ? 1 : 0; }
    // Returns the address of a member, so the pointer stays the same for the double's whole life
    // and a test can compare it with what routing or irrigation received. The steps here put
    // nothing into the array.
    RunoffArray* getTotalRunoff() override { return &qg; }
    RunoffArray* getBaseflow() override { return &baseflow; }
    int getStorageReadCode() const override { return readCode; }
    void setSurfaceRoutingActive(bool) override { journal.push_back("soil.setSurfaceRoutingActive"); }
    // The base class is not called, and the application gets 0 back in each run.
    int prepareMPIReinfiltration() override {
        journal.push_back("soil.prepareMPIReinfiltration");
        return 0;
    }
    void computeMaxPumping() override { journal.push_back("soil.computeMaxPumping"); }
    void beginStep(APPTEST_DATE) override { APPTEST_NOTE("soil.beginStep"); }
    void computeSubStep(APPTEST_DATE) override { APPTEST_NOTE("soil.computeSubStep"); }
    void finishStep(APPTEST_DATE) override { APPTEST_NOTE("soil.finishStep"); }
    void flushStatistics() override { journal.push_back("soil.flushStatistics"); }
    // The entry ends in "append)" or "create)" according to the flag, then the base class carries
    // out its own end of the run.
    void finishRun(bool append) override {
        journal.push_back(std::string("soil.finishRun(") + (append ? "append)" : "create)"));
        unsatzonmodellklasse::finishRun(append);
    }
    Journal& journal;
    // APPTEST_ON is left out because isActive already follows on; tracerModulesActive therefore
    // has no effect on this module.
    APPTEST_TRACERS("soil", unsatzonmodellklasse)
    bool on;
    // Set by the factory after construction, so the base constructor works without it.
    int readCode = 0;
    RunoffArray qg;
    RunoffArray baseflow;
};

class SurfaceRoutingDouble : public surfaceroutingclass {
public:
    SurfaceRoutingDouble(const SubModelSettings& s, int n, Journal& j, bool on)
        : surfaceroutingclass(s, n), journal(j), on(on) {}
    int isActive() const override { return on ? 1 : 0; }
    // Keeps the pointer without passing it to the base class. Comparing it with the address of the
    // soil double's baseflow shows whether the two modules were connected.
    void setBaseflow(RunoffArray* a) override { baseflow = a; }
    // A different array from the soil double's qg, so the address a receiver holds tells which of
    // the two modules the application took the total runoff from.
    RunoffArray* getTotalRunoff() override { return &own; }
    void beginStep(APPTEST_DATE) override { APPTEST_NOTE("surface.beginStep"); }
    void computeSubStep(APPTEST_DATE) override { APPTEST_NOTE("surface.computeSubStep"); }
    void finishStep(APPTEST_DATE) override { APPTEST_NOTE("surface.finishStep"); }
    void flushStatistics() override { journal.push_back("surface.flushStatistics"); }
    // Calls through, so the real class still handles its section of the storage content file and
    // its release at the end of the run. The computing steps before it have left the base class's
    // storages untouched.
    void finishRun(bool append) override {
        journal.push_back(std::string("surface.finishRun(") + (append ? "append)" : "create)"));
        surfaceroutingclass::finishRun(append);
    }
    Journal& journal;
    // As in the soil double, only the tracer set-up is added, since on already decides isActive.
    APPTEST_TRACERS("surface", surfaceroutingclass)
    bool on;
    RunoffArray own;
    // Null until the application calls setBaseflow, which lets a test see that the call was left
    // out.
    RunoffArray* baseflow = nullptr;
};

class IrrigationDouble : public irrigationclass {
public:
    IrrigationDouble(const SubModelSettings& s, const IrrigationTable* t, Journal& j)
        : irrigationclass(s, t), journal(j) {}
    // Leaves no journal entry; a test reads the public pointer instead, which is null until the
    // first call.
    void setTotalRunoff(RunoffArray* a) override { totalRunoff = a; }
    void computeStep(APPTEST_DATE) override { APPTEST_NOTE("irrigation.computeStep"); }
    void flushStatistics() override { journal.push_back("irrigation.flushStatistics"); }
    void releaseTracers() override { journal.push_back("irrigation.releaseTracers"); }
    void releaseModule() override {
        journal.push_back("irrigation.releaseModule");
        irrigationclass::releaseModule();
    }
    Journal& journal;
    APPTEST_TRACERS("irrigation", irrigationclass)
    APPTEST_ON(irrigationclass)
    RunoffArray* totalRunoff = nullptr;
};

class GroundwaterDouble : public gwflowclass {
public:
    GroundwaterDouble(const SubModelSettings& s, const IrrigationTable* t, int n, Journal& j)
        : gwflowclass(s, t, n), journal(j) {}
    // Only notes the date. The base class does not learn it, which does no harm as the sub-steps
    // and the finish are replaced too.
    void setStepDate(APPTEST_DATE) override { APPTEST_NOTE("gw.setStepDate"); }
    void computeSubStep(APPTEST_DATE) override { APPTEST_NOTE("gw.computeSubStep"); }
    void finishStep(APPTEST_DATE) override { APPTEST_NOTE("gw.finishStep"); }
    void flushStatistics() override { journal.push_back("gw.flushStatistics"); }
    void releaseTracers() override { journal.push_back("gw.releaseTracers"); }
    void releaseModule() override {
        journal.push_back("gw.releaseModule");
        gwflowclass::releaseModule();
    }
    Journal& journal;
    APPTEST_TRACERS("gw", gwflowclass)
    APPTEST_ON(gwflowclass)
};

// Records how the channel routing is connected and in which order it is called. Both the runoff
// pointer and the read code stay readable for the test.
class RoutingDouble : public abflussmodellklasse {
public:
    // The base class takes the start date as five separate numbers in the order minute, hour, day,
    // month, year. The read code goes to it and is also kept here, under the same name.
    RoutingDouble(const SubModelSettings& s, const ModelDate& start, int n, const TracerDescription* t, int readCode,
                  Journal& j, bool on)
        : abflussmodellklasse(s, start.minute, start.hour, start.day, start.month, start.year, n, t, readCode),
          journal(j),
          on(on),
          readCode(readCode) {}
    int isActive() const override { return on ? 1 : 0; }
    // Only the address is kept, for comparison with the arrays of the soil and surface doubles; no
    // call here reads the runoff.
    void setTotalRunoff(RunoffArray* a) override { routed = a; }
    // The base class's initialization is skipped, so the real routing must not be stepped through
    // this double.
    void initializeRouting() override { journal.push_back("routing.initializeRouting"); }
    void routeTimeStep(APPTEST_DATE) override { APPTEST_NOTE("routing.routeTimeStep"); }
    void flushStatistics() override { journal.push_back("routing.flushStatistics"); }
    void releaseModule() override {
        journal.push_back("routing.releaseModule");
        abflussmodellklasse::releaseModule();
    }
    Journal& journal;
    bool on;
    // The soil model's read code as the factory handed it on.
    int readCode;
    RunoffArray* routed = nullptr;
};

class SpecialOutputDouble : public SpecialOutputClass {
public:
    SpecialOutputDouble(const SubModelSettings& s, int n, Journal& j) : SpecialOutputClass(s, n), journal(j) {}
    void writeStep(APPTEST_DATE, bool accumulate, int subStep) override {
        // Two groups of brackets result, first the arguments and then the date: accumulate = true
        // with sub-step 3 at 01:00 on 1 January 2001 gives "special.writeStep(1,3)(0,1,1,1,2001)".
        APPTEST_NOTE("special.writeStep(" + std::string(accumulate ? "1," : "0,") + std::to_string(subStep) + ")");
    }
    void flushFiles() override { journal.push_back("special.flushFiles"); }
    void releaseModule() override {
        journal.push_back("special.releaseModule");
        SpecialOutputClass::releaseModule();
    }
    Journal& journal;
};

// Besides noting its steps, it can look at the state of the run from inside: one grid cell and the
// console text at the moment assimilation is called. This shows what the application had already
// done by then.
class AssimilationDouble : public data_assimilation {
public:
    AssimilationDouble(const SubModelSettings& s, const ModelDate& start, ReservoirList& r,
                       const std::vector<int>* l, int n, Journal& j)
        : data_assimilation(s, start.minute, start.hour, start.day, start.month, start.year, r, l, n), journal(j) {}
    void assimilate(APPTEST_DATE) override {
        APPTEST_NOTE("assimilation.assimilate");
        if (!watch.watchedGrid.empty()) {
            // registry must have been set by now. An index of 0 or below counts as not found and
            // gives -1, so a watched cell should not hold a value that becomes -1 itself. A grid
            // that is found needs at least three rows and columns.
            const int index = registry->find(watch.watchedGrid, false);
            const double value = index > 0 ? (*registry)[index].grid[2][2] : -1.0;
            const std::size_t seen = watch.console ? countOf(watch.console->str(), watch.watchedText) : 0;
            // The cast cuts off decimals: a cell of 3.7 with the text seen twice gives
            // "assimilation.sees(3,2)". The cell value has to fit an int.
            journal.push_back("assimilation.sees(" + std::to_string(static_cast<int>(value)) + "," +
                              std::to_string(seen) + ")");
        }
    }
    // With the default, watchedGrid is empty and only the step itself is noted.
    Behaviour watch;
    // Not owned; the factory takes it from the settings the module was built with.
    GridRegistry* registry = nullptr;
    void flushStatistics() override { journal.push_back("assimilation.flushStatistics"); }
    void releaseTracers() override { journal.push_back("assimilation.releaseTracers"); }
    void releaseModule() override {
        journal.push_back("assimilation.releaseModule");
        data_assimilation::releaseModule();
    }
    Journal& journal;
};

#undef APPTEST_TRACERS
#undef APPTEST_ON
#undef APPTEST_NOTE
#undef APPTEST_DATE

// Hands out the doubles and notes each construction as "make.<module>".
class RecordingFactory : public ModuleFactory {
public:
    // The journal is shared by reference, but the behaviour is copied: changing the test's own
    // Behaviour afterwards has no effect here. Each make call reads the copy at that moment.
    RecordingFactory(Journal& j, Behaviour b) : journal(j), behaviour(b) {}

    // Leaves no journal entry. With realSpinUp false neither defaults nor hruList is touched.
    SpinUpSettings readSpinUp(defaultini& defaults, std::vector<HRUDefinition>& hruList) override {
        if (behaviour.realSpinUp) return ModuleFactory::readSpinUp(defaults, hruList);
        return behaviour.spinUp;
    }
    std::unique_ptr<meteointerpol> makeInterpolator(const InterpolatorSettings& s) override {
        journal.push_back("make.interpolator." + s.variableName);
        // All interpolators get the same number of records, so they reach their end after equally
        // many reads.
        return std::make_unique<InterpolatorDouble>(s, journal, behaviour.records);
    }
    std::unique_ptr<RegionalSuperposition> makeRegionalSuperposition(const SubModelSettings& s,
                                                                     const RegionTable* r) override {
        journal.push_back("make.regional");
        return std::make_unique<RegionalSuperpositionDouble>(s, r, journal);
    }
    std::unique_ptr<precicorrclass> makePrecipitationCorrection(const SubModelSettings& s,
                                                                std::vector<std::unique_ptr<meteointerpol>>* i,
                                                                const std::vector<std::string>& n, int r) override {
        journal.push_back("make.precipitation");
        return std::make_unique<PrecipitationCorrectionDouble>(s, i, n, r, journal);
    }
    std::unique_ptr<expokorrklasse> makeRadiationCorrection(const SubModelSettings& s) override {
        journal.push_back("make.radiation");
        return std::make_unique<RadiationCorrectionDouble>(s, journal);
    }
    std::unique_ptr<verdunstungsmodellklasse> makeEvapotranspiration(const SubModelSettings& s) override {
        journal.push_back("make.et");
        auto et = std::make_unique<EvapotranspirationDouble>(s, journal);
        // Has to happen before the module is handed over, because the application may ask for the
        // active state or the step as soon as it holds it.
        et->on = behaviour.evapotranspirationActive;
        et->step = behaviour.evapotranspirationStep;
        return et;
    }
    std::unique_ptr<schneemodellklasse> makeSnowModel(const SubModelSettings& s) override {
        journal.push_back("make.snow");
        auto snow = std::make_unique<SnowDouble>(s, journal, behaviour.snowStepFailure);
        snow->tracerBehaviour = behaviour;
        // Sampled from the snow model's settings alone. It is a pointer to the caller's list and
        // is valid only as long as that list is.
        responseUnitsSeen = s.responseUnits;
        // The plain pointer is taken before ownership moves to the application. It stays usable
        // only while the application keeps the module; the other pointers of this kind follow the
        // same rule.
        snowModel = snow.get();
        return snow;
    }
    std::unique_ptr<interzeptionsmodellklasse> makeInterceptionModel(const SubModelSettings& s) override {
        journal.push_back("make.interception");
        auto interception = std::make_unique<InterceptionDouble>(s, journal, behaviour.interceptionMethod);
        interception->tracerBehaviour = behaviour;
        interceptionModel = interception.get();
        return interception;
    }
    std::unique_ptr<siltingupclass> makeSiltingUpModel(const SubModelSettings& s) override {
        journal.push_back("make.silting");
        auto silting = std::make_unique<SiltingUpDouble>(s, journal);
        silting->tracerBehaviour = behaviour;
        return silting;
    }
    std::unique_ptr<unsatzonmodellklasse> makeUnsaturatedZone(const SubModelSettings& s, const IrrigationTable* t,
                                                              const ProcessRegions* r, int n) override {
        journal.push_back("make.soil");
        auto soil = std::make_unique<UnsaturatedZoneDouble>(s, t, r, n, journal, behaviour.unsaturatedZoneActive);
        soil->tracerBehaviour = behaviour;
        // The same code should come back as the readCode argument of makeRouting, which is how a
        // test can follow it from the soil model to the routing.
        soil->readCode = behaviour.storageReadCode;
        soilModel = soil.get();
        return soil;
    }
    std::unique_ptr<surfaceroutingclass> makeSurfaceRouting(const SubModelSettings& s, int n) override {
        journal.push_back("make.surface");
        auto surface = std::make_unique<SurfaceRoutingDouble>(s, n, journal, behaviour.surfaceRoutingActive);
        surface->tracerBehaviour = behaviour;
        surfaceModel = surface.get();
        return surface;
    }
    std::unique_ptr<irrigationclass> makeIrrigation(const SubModelSettings& s, const IrrigationTable* t) override {
        journal.push_back("make.irrigation");
        auto irrigation = std::make_unique<IrrigationDouble>(s, t, journal);
        irrigation->tracerBehaviour = behaviour;
        irrigationModel = irrigation.get();
        return irrigation;
    }
    std::unique_ptr<gwflowclass> makeGroundwater(const SubModelSettings& s, const IrrigationTable* t,
                                                 int n) override {
        journal.push_back("make.gw");
        auto gw = std::make_unique<GroundwaterDouble>(s, t, n, journal);
        gw->tracerBehaviour = behaviour;
        return gw;
    }
    std::unique_ptr<abflussmodellklasse> makeRouting(const SubModelSettings& s, const ModelDate& start, int n,
                                                     const TracerDescription* t, int readCode) override {
        journal.push_back("make.routing");
        // No tracerBehaviour is assigned, since the routing double has none; its active state and
        // read code go in through the constructor.
        auto routing = std::make_unique<RoutingDouble>(s, start, n, t, readCode, journal, behaviour.routingActive);
        routingModel = routing.get();
        return routing;
    }
    std::unique_ptr<SpecialOutputClass> makeSpecialOutput(const SubModelSettings& s, int n) override {
        journal.push_back("make.special");
        return std::make_unique<SpecialOutputDouble>(s, n, journal);
    }
    std::unique_ptr<data_assimilation> makeDataAssimilation(const SubModelSettings& s, const ModelDate& start,
                                                            ReservoirList& r, const std::vector<int>* l,
                                                            int n) override {
        journal.push_back("make.assimilation");
        auto assimilation = std::make_unique<AssimilationDouble>(s, start, r, l, n, journal);
        // The copy includes the plain console pointer, so the stream must live as long as the
        // assimilation double.
        assimilation->watch = behaviour;
        // Uses the registry of the same settings, so the watched grid is looked up among the
        // entries this module itself would see.
        assimilation->registry = s.registry;
        return assimilation;
    }

    Journal& journal;
    Behaviour behaviour;
    // The doubles handed out (owned by the application).
    SnowDouble* snowModel = nullptr;
    InterceptionDouble* interceptionModel = nullptr;
    UnsaturatedZoneDouble* soilModel = nullptr;
    SurfaceRoutingDouble* surfaceModel = nullptr;
    IrrigationDouble* irrigationModel = nullptr;
    RoutingDouble* routingModel = nullptr;
    // The unit list the sub-models were handed.
    const std::vector<HRUDefinition>* responseUnitsSeen = nullptr;
};

// A copy of the configuration fixture with its output directory, and a
// logger whose console text the test reads.
class ApplicationTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = testsupport::scratchDirectoryFor("rudazare_app");
        // A run that was aborted before TearDown may have left files behind; removing them first
        // keeps old output from being taken for new.
        fs::remove_all(dir);
        fs::create_directories(dir / "output");
        const fs::path fixtures = fs::path(RUDAZARE_SOURCE_DIR) / "tests" / "config" / "fixtures";
        for (const char* file : {"minimal.ini", "zones.asc", "elevation.asc", "landuse.asc", "soil.asc",
                                 "temperature.dat", "precipitation.dat"})
            fs::copy_file(fixtures / file, dir / file);
        control = (dir / "minimal.ini").string();
        // Must be read before the directory changes, as TearDown returns to it.
        previous = fs::current_path();
        // Relative file names in the control file and in the output then resolve inside the
        // scratch directory. The current directory belongs to the whole process, so these tests
        // must not run as parallel threads of one process.
        fs::current_path(dir);
        // Console text goes to the console member, whose address a test can also give to
        // Behaviour::console.
        log = std::make_unique<Logger>((dir / "diag.xml").string(), 4, console);
    }
    void TearDown() override {
        // The application goes first because it was given the logger by reference and its modules
        // may still log while they are released.
        application.reset();
        log.reset();
        // The process has to leave the scratch directory before it is deleted; otherwise it would
        // stand in a directory that no longer exists, and on some platforms the removal would
        // fail.
        fs::current_path(previous);
        fs::remove_all(dir);
    }

    // Builds the run of the fixture with the doubles; extra arguments follow
    // the control file.
    void initWith(Behaviour b, std::vector<std::string> extra = {}) {
        auto made = std::make_unique<RecordingFactory>(journal, b);
        // Taken before the move below empties made.
        factory = made.get();
        application = std::make_unique<ModellApplication>(std::move(made));
        arguments = {"rudazare", control};
        for (std::string& e : extra) arguments.push_back(std::move(e));
        // Built only after the last push_back: a growing vector moves its strings, and pointers
        // into them would become invalid. For two extra arguments argv ends up with four entries.
        argv.clear();
        for (std::string& a : arguments) argv.push_back(a.data());
        // argv has no closing null pointer, so the count is what limits it. A second call builds a
        // new application but does not clear the journal.
        application->init(*log, static_cast<int>(argv.size()), argv.data(), 1);
    }

    fs::path dir;
    fs::path previous;
    std::string control;
    std::ostringstream console;
    std::unique_ptr<Logger> log;
    Journal journal;
    // Owned by the application, so it must not be used once the application has been reset.
    RecordingFactory* factory = nullptr;
    // Declared after the logger and the journal it depends on, so it is destroyed before them even
    // without TearDown.
    std::unique_ptr<ModellApplication> application;
    // Holds the characters argv points to. It is a member so that the pointers remain valid after
    // initWith returns.
    std::vector<std::string> arguments;
    std::vector<char*> argv;
};

}  // namespace apptest
