#pragma once
// Modules whose computations are not part of this build stand in the run as
// modules that are always off: they are constructed in their place, read
// their section's on/off flag and answer every operation at once.  A control
// file that switches such a module on cannot be honoured: the run ends
// instead of going on silently without the module.  In routing-only mode
// the modules that do not take part in it are switched off before this test,
// so such a control file still runs the channel routing.

#include <string_view>

class Logger;

// Logs "FATAL: the module <module> is switched on in section <section>, but
// its computation is not available in this build" and throws 17.
[[noreturn]] void refuseSwitchedOnModule(Logger* log, std::string_view module, std::string_view section);
