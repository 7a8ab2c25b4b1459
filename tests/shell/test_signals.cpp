/*
 * Exercises the handlers for Ctrl-C and floating point errors inside the test process, by raising
 * a real signal or by calling a handler directly with a hand-made siginfo_t. The handlers reach
 * the run through flags registered with setCurrentApplication, and their console text is caught at
 * descriptor level. That registration is shared by the whole process, so a test that registers a
 * local application registers null again before the flags go out of scope.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "shell/signals/signals.h"

namespace {

// Captures what is written to file descriptor 1 while it lives.
class StdoutCapture {
public:
    StdoutCapture() {
        // Text still buffered from earlier output must reach the real stdout first, or it would
        // land in the file and count as captured.
        std::fflush(stdout);
        file_ = std::tmpfile();
        saved_ = ::dup(STDOUT_FILENO);
        ::dup2(::fileno(file_), STDOUT_FILENO);
    }
    std::string text() {
        std::fflush(stdout);
        ::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
        // Marks the descriptor as restored, so the destructor does not restore it again; text()
        // can therefore be called once per capture.
        saved_ = -1;
        // The duplicated descriptor shares its offset with file_, so after the writes the position
        // is at the end and nothing would be read.
        std::rewind(file_);
        std::string out;
        char buf[256];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0) out.append(buf, n);
        return out;
    }
    ~StdoutCapture() {
        if (saved_ >= 0) text();
        std::fclose(file_);
    }

private:
    FILE* file_;
    int saved_;
};

struct FakeApplication {
    volatile std::sig_atomic_t runCommand = 0;
    volatile std::sig_atomic_t fpe[8] = {};
    ApplicationSignalFlags flags;
    FakeApplication() {
        flags.runCommand = &runCommand;
        // The pointers lead into this same object, so a copy would still point at the flags of its
        // source.
        for (int i = 0; i < 8; ++i) flags.fpeFlags[i] = &fpe[i];
    }
};

bool sigintIgnored() {
    struct sigaction current {};
    sigaction(SIGINT, nullptr, &current);
    return current.sa_handler == SIG_IGN;
}

siginfo_t infoWithCode(int code) {
    siginfo_t info;
    std::memset(&info, 0, sizeof info);
    info.si_signo = SIGFPE;
    info.si_code = code;
    return info;
}

TEST(Signals, CtrlCSetsRunCommandOnceAndIgnoresFurtherSignals) {
    FakeApplication app;
    setCurrentApplication(&app.flags);
    installCtrlCHandler();
    {
        StdoutCapture out;
        std::raise(SIGINT);  // a real signal through the installed handler
        EXPECT_EQ(out.text(), "\nCntr-C pressed! please wait...\n\n");
    }
    EXPECT_EQ(app.runCommand, 1);
    EXPECT_TRUE(sigintIgnored());

    // A pending command is left alone and nothing is printed.
    app.runCommand = 3;
    {
        StdoutCapture out;
        onCtrlC(SIGINT);
        EXPECT_EQ(out.text(), "");
    }
    EXPECT_EQ(app.runCommand, 3);

    // No application: nothing happens beyond ignoring the signal.
    setCurrentApplication(nullptr);
    {
        StdoutCapture out;
        onCtrlC(SIGINT);
        EXPECT_EQ(out.text(), "");
    }
    resetCtrlCHandler();
    EXPECT_FALSE(sigintIgnored());
}

TEST(Signals, FloatingPointErrorSetsAllFlagsUnlessSoilFlagPending) {
    FakeApplication app;
    setCurrentApplication(&app.flags);
    // This code takes the path that sets flags and returns; the integer codes in the death test
    // end the process.
    siginfo_t info = infoWithCode(FPE_FLTDIV);
    {
        StdoutCapture out;
        onFloatingPointError(SIGFPE, &info, nullptr);
        EXPECT_EQ(out.text(), "floating point error\n");
    }
    for (int i = 0; i < 8; ++i) EXPECT_EQ(app.fpe[i], 1) << i;

    // Soil flag still set: nothing printed, other flags untouched.
    for (int i = 0; i < 8; ++i) app.fpe[i] = 0;
    app.fpe[unsatzonFpeFlagIndex] = 1;
    {
        StdoutCapture out;
        onFloatingPointError(SIGFPE, &info, nullptr);
        EXPECT_EQ(out.text(), "");
    }
    EXPECT_EQ(app.fpe[0], 0);

    // Missing sub-models are skipped.
    FakeApplication partial;
    partial.flags.fpeFlags[2] = nullptr;
    setCurrentApplication(&partial.flags);
    {
        StdoutCapture out;
        onFloatingPointError(SIGFPE, &info, nullptr);
        EXPECT_EQ(out.text(), "floating point error\n");
    }
    // A null entry is passed over, not taken as the end: index 7 behind the gap is still set.
    EXPECT_EQ(partial.fpe[2], 0);
    EXPECT_EQ(partial.fpe[7], 1);

    setCurrentApplication(nullptr);
    {
        StdoutCapture out;
        onFloatingPointError(SIGFPE, &info, nullptr);
        EXPECT_EQ(out.text(), "");
    }
}

void hookWritesMarker(int code) {
    // EXPECT_EXIT matches its pattern against the child's stderr, and write() puts the text there
    // without stdio buffering.
    const std::string text = "hook " + std::to_string(code) + "\n";
    (void)!::write(STDERR_FILENO, text.data(), text.size());
}

TEST(SignalsDeathTest, IntegerDivisionEndsWith103) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (int code : {FPE_INTDIV, FPE_INTOVF}) {
        // The statement runs in a child process, so neither the hook nor the exit touches this
        // one.
        EXPECT_EXIT(
            {
                setFatalSignalHook(hookWritesMarker);
                siginfo_t info = infoWithCode(code);
                onFloatingPointError(SIGFPE, &info, nullptr);
            },
            ::testing::ExitedWithCode(103), "hook 103");
    }
}

TEST(Signals, SigintIgnoredWhileWritingRestoresAsAsked) {
    resetCtrlCHandler();
    {
        SigintIgnoredWhileWriting guard(SigintIgnoredWhileWriting::Afterwards::reinstallHandler);
        EXPECT_TRUE(sigintIgnored());
    }
    struct sigaction current {};
    sigaction(SIGINT, nullptr, &current);
    EXPECT_EQ(current.sa_handler, &onCtrlC);
    {
        // onCtrlC is installed on entry, yet SIG_DFL is in force afterwards: the argument decides,
        // not the action found before.
        SigintIgnoredWhileWriting guard(SigintIgnoredWhileWriting::Afterwards::defaultAction);
        EXPECT_TRUE(sigintIgnored());
    }
    sigaction(SIGINT, nullptr, &current);
    EXPECT_EQ(current.sa_handler, SIG_DFL);
}

}  // namespace
