#include "application/modellapplication.h"

#include "shell/log/logger.h"

void ModellApplication::init(Logger& logger, int /*argc*/, char** argv, int controlFileIndex) {
    logger_ = &logger;
    controlFile_ = argv[controlFileIndex];
    RunCommand = 0;
    signalFlags_.runCommand = &RunCommand;
}

int ModellApplication::run() { return 0; }

void ModellApplication::ClearMemory() {
    if (logger_) *logger_ << "reached end of simulation sucessfully" << "[end-entry]";
}
