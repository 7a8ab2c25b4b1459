#pragma once
// A section [unsatzon_model] for tests, each part replaceable.

#include <sstream>
#include <string>

namespace soiltest {

// Lines 3 to 89 of [unsatzon_model]; each part can be replaced by a test.
struct UnsatzonSection {
    std::string method = "2";
    std::string controlPoint = "0 0";
    std::string codes = "1 3";
    std::string values = "3 8\n2 2\n0.4 0.4\n50 50\n0.1 0.1\n0.5 0.5\n";
    std::string tail = "0     # read code\nstorage.txt\n";
    std::string iniGwLevel = "2";
    std::string pond = "0";
    std::string surfaceWater = "0";
    std::string drainage = "0";
    std::string clay = "0";
    std::string time = "$time";
    std::string statCode = "0";
    std::string gridCode = "0";  // write code of every grid and stack file

    std::string text() const {
        std::ostringstream s;
        s << "[unsatzon_model]\n1\n" << time << "\n" << method << "   # method\n" << surfaceWater << "\n" << pond << "\n"
          << drainage << "\n" << clay << "\n1e-8\n"
          << iniGwLevel << "\n";
        const char* stats[] = {"qdrain", "gwstand", "gwn", "sb1", "sb2", "root", "infex", "pond",
                               "qd",     "qi",      "qb",  "qg",  "gwin", "gwex", "macro", "infilt"};
        for (const char* st : stats) s << st << ".stat " << statCode << "\n";
        for (int i = 0; i < 24; ++i) s << "grid" << i << ".asc\n" << gridCode << "\n";
        s << controlPoint << "\n";
        for (const char* f : {"qbot.txt", "theta.txt", "hhyd.txt", "other.txt", "etr.txt", "interflow.txt"})
            s << f << "\n";
        s << codes << "\n" << values << tail;
        return s.str();
    }
};

}  // namespace soiltest
