#pragma once
// The program's entry: option pass, banner, one application per control file,
// the top-level error handling and the process exit status.

#include <string>
#include <string_view>

struct ProgramOptions {
    std::string diagnosticsFile;  // empty when not given
    int maximumLevel = 4;
    std::string mode;             // kept for the application, unused here
    int diagLevelIndex = 0;       // index of the last occurrence, 0 when absent
    int diagFileIndex = 0;
    int modeIndex = 0;
};

// Maximum diagnostics level for the text after "-diaglevel:".
int diagnosticsLevel(std::string_view value);
ProgramOptions parseOptions(int argc, char** argv);
// True when the argument names a control file: it is none of the options.
bool isControlFileArgument(std::string_view argument);

// Process status for a full exit code: the low byte, and 255 where that is 0
// for a failure.
int processExitStatus(int code, bool failure);

// Everything main does; returns the process status.
int runProgram(int argc, char** argv);
