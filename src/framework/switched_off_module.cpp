/*
 * Ends the run for a switched-on module: logs the reason when there is a logger, and throws 17
 * either way.
 */
#include "framework/switched_off_module.h"

#include <string>

#include "shell/log/logger.h"

void refuseSwitchedOnModule(Logger* log, std::string_view module, std::string_view section) {
    if (log)
        *log << "FATAL: the module " << std::string(module) << " is switched on in section " << std::string(section)
             << ", but its computation is not available in this build" << "[end-entry]";
    throw 17;
}
