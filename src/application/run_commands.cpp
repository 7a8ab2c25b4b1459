// Run commands: the Ctrl-C menu, the wait for the coupled program's command
// file and the synchronisation with it at the start and end of a step.
//
// The run command is shared by both ways of steering a run: the SIGINT
// handler sets it to 1, the menu replaces that by the user's answer, and a
// command file of the coupled program replaces it by its command word; the
// time loop then acts on it (time_loop.cpp).

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <limits>
#include <optional>
#include <string>
#include <thread>

#include "application/modellapplication.h"
#include "shell/log/logger.h"
#include "shell/signals/signals.h"

namespace {

constexpr const char* temporaryReplyFile = "Brimo_Kov_temporary_semaphore.file";
constexpr const char* finishCommand = "Command=Finish;";

// True when the hour, day, month or year (by the interval letter) differs
// from the last synchronisation; 'I' is due at every step.
bool dueByLetter(char letter, int lastHour, int lastDay, int lastMonth, int lastYear, int hour, int day, int month,
                 int year) {
    switch (letter) {
        case 'I': return true;
        case 'H': return lastHour != hour;
        case 'D': return lastDay != day;
        case 'M': return lastMonth != month;
        case 'Y': return lastYear != year;
        default: return false;
    }
}

// The first non-blank character as a digit 0..9, anything else 0; none when
// the input has ended (a batch run whose standard input is a file or empty).
std::optional<int> readAnswer(std::istream& in) {
    char answer = 0;
    if (!(in >> answer)) {
        in.clear();
        return std::nullopt;
    }
    // What else was typed on the line does not answer the next menu.
    in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    return answer >= '0' && answer <= '9' ? answer - '0' : 0;
}

constexpr const char* terminationWarning =
    "WARNING: SIGTERM received: the run ends after this step (as with choice 1 of the Ctrl-C menu)";
constexpr const char* endOfInputWarning =
    "WARNING: no answer to the Ctrl-C menu: standard input has ended; the run ends after this step (as with "
    "choice 1)";

}  // namespace

int writeSemaphoreFile(const std::string& fileName, std::string_view text) {
    std::FILE* file = std::fopen(temporaryReplyFile, "w");
    if (file == nullptr) return errno != 0 ? errno : EIO;
    errno = 0;
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    int error = written ? 0 : (errno != 0 ? errno : EIO);
    if (std::fclose(file) != 0 && error == 0) error = errno != 0 ? errno : EIO;
    if (error != 0) return error;
    if (std::rename(temporaryReplyFile, fileName.c_str()) != 0) return errno != 0 ? errno : EIO;
    return 0;
}

int readCommandWord(const std::string& line, int current) {
    const std::string key = "Command=";
    const std::size_t at = line.find(key);
    if (at == std::string::npos) return current;
    std::size_t end = at + key.size();
    while (end < line.size() && (std::isalnum(static_cast<unsigned char>(line[end])) || line[end] == '_')) ++end;
    const std::string word = line.substr(at + key.size(), end - at - key.size());
    if (word.find("SaveAndContinue") != std::string::npos) return 3;
    if (word.find("Continue") != std::string::npos) return 0;
    if (word.find("Finish") != std::string::npos) return 1;
    if (word.find("StopWithoutSaving") != std::string::npos) return 2;
    return current;
}

int ModellApplication::readMenuAnswer(std::istream& in) {
    // Nobody can answer once the input has ended: the run ends cleanly
    // after the step instead of going on beyond reach of any Ctrl-C.
    return readAnswer(in).value_or(1);
}

int ModellApplication::askCtrlCMenu() {
    // A SIGTERM answers the menu itself.
    if (terminationRequested()) {
        *logger << terminationWarning << "[end-entry]";
        return 1;
    }
    *logger << "SKIP: \n\nCtrl-C: cancel the model? \n0 = no (continue)\n1 = cancel with next interval (writing all "
               "grids and buffers)\n2 = cancel now without saving buffers!\n3 = flush buffers and go on\n\nchoose one "
               "of the above options: "
            << "[end-entry]";
    const std::optional<int> answer = readAnswer(*commandInput);
    if (!answer) {
        *logger << endOfInputWarning << "[end-entry]";
        return 1;
    }
    return *answer;
}

void ModellApplication::busyWait(int milliseconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (auto now = std::chrono::steady_clock::now(); now < until; now = std::chrono::steady_clock::now())
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(until - now,
                                                                                  std::chrono::milliseconds(1)));
}

bool ModellApplication::WaitForFile(const std::string& fileName, int pollMilliseconds) {
    try {
        *logger << "waiting for external synchronisation file " << fileName << "...";
        bool entryOpen = true;
        // A SIGTERM, or a Ctrl-C whose menu finds standard input ended, stops
        // the wait: the run ends after this step, which runs with the grids
        // the coupled program gave last.
        const auto endWithoutFile = [&](const char* warning) {
            if (entryOpen) *logger << "[end-entry]";
            *logger << warning << "; the step runs without a command of the coupled program" << "[end-entry]";
            decidedCommand = 1;
            runCommand = 1;
            return false;
        };
        std::ifstream file(fileName);
        while (!file.is_open()) {
            if (terminationRequested()) return endWithoutFile(terminationWarning);
            if (runCommand != 0) {
                // Ctrl-C while waiting.
                runCommand = 0;
                *logger << "SKIP: \n\nCtrl-C pressed while waiting for " << fileName
                        << "\nCancel the model? \n0 = no (continue)\n2 = cancel now without saving buffers!\n\nchoose "
                           "one of the above options: "
                        << "[end-entry]";
                entryOpen = false;
                const std::optional<int> answer = readAnswer(*commandInput);
                if (!answer) return endWithoutFile(endOfInputWarning);
                if (*answer == 2) throw 98;
                runCommand = 0;
                installCtrlCHandler();
            }
            busyWait(pollMilliseconds);
            installCtrlCHandler();
            file.clear();
            file.open(fileName);
        }
        *logger << "found it! " << "[end-entry]";
        std::string line;
        std::getline(file, line);
        if (line.size() > 2400) line.resize(2400);
        int command = readCommandWord(line, runCommand);
        // A SIGTERM during the wait outweighs a command to go on.
        if (terminationRequested() && command != 2) command = 1;
        decidedCommand = command;
        runCommand = command;
        return true;
    } catch (int) {
        *logger << "FATAL: Exception in Modellapplication::WaitForFile() caught!" << "[end-entry]";
        throw;
    }
}

void ModellApplication::synchronizeAtStepStart() {
    if (!defaults->isCouplingActive() || routingOnly) return;
    syncInterval = defaults->getCouplingInterval();
    if (!dueByLetter(syncInterval, lastSyncHour, lastSyncDay, lastSyncMonth, lastSyncYear, stepHour, stepDay,
                     stepMonth, stepYear))
        return;
    // Without the command file (the run ends after this step) there are no
    // grids to take over.
    if (!WaitForFile(defaults->getSemaphoreFileName(), defaults->getWaitInterval())) return;
    lastSyncHour = stepHour;
    lastSyncDay = stepDay;
    lastSyncMonth = stepMonth;
    lastSyncYear = stepYear;
    defaults->exchangeExternalGrids(stepYear, stepMonth, stepDay, stepHour);
    // The other program's groundwater table moves the soil columns' levels.
    if (defaults->readsGWTableExtern()) unsaturatedZoneModel->applyExternalGroundwaterTable();
}

void ModellApplication::synchronizeAtStepEnd(int pass) {
    if (!defaults->isCouplingActive() || routingOnly) return;
    // The date of the coming step.
    if (variableCount > 0) interpolators[1]->getRecordDate(stepMinute, stepHour, stepDay, stepMonth, stepYear);
    syncInterval = defaults->getCouplingInterval();
    const bool ending = endOfRun == 1;
    if (!ending && !dueByLetter(syncInterval, lastSyncHour, lastSyncDay, lastSyncMonth, lastSyncYear, stepHour,
                                stepDay, stepMonth, stepYear)) {
        defaults->accumulateCouplingStatistics();
        return;
    }
    defaults->writeCouplingStatistics(stepHour, stepDay, stepMonth, stepYear, ending || lastSyncHour != stepHour,
                                      ending || lastSyncDay != stepDay, ending || lastSyncMonth != stepMonth,
                                      ending || lastSyncYear != stepYear);
    const std::string& reply = defaults->getReplySemaphoreFileName();
    auto write = [&](const std::string& name, std::string_view text) {
        if (const int error = writeSemaphoreFile(name, text); error != 0) defaults->writeError(name, error);
    };
    // Only the last pass of the run tells the other program to finish: after
    // an intermediate spin-up pass it gets the usual reply and goes on.
    if (!ending || anotherPassFollows(pass)) {
        write(reply, defaults->getReplySemaphoreContent());
    } else {
        write(reply, finishCommand);
        write(reply + "_Done", finishCommand);
    }
}
