#pragma once
// Readers of registered grids for the modules that only read them: a grid the
// registry keeps as a value (or as codes) is read without being made.

#include <string_view>

#include "framework/grid_registry.h"
#include "framework/modelobject.h"

// A reader of the grid registered under name; none: the FATAL message of a
// missing grid (modelobject::requireGrid), int 33.
inline RegisteredGridReader requireGridReader(const modelobject& module, std::string_view name) {
    GridRegistry* registry = module.getGridRegistry();
    if (registry)
        if (RegisteredGridReader reader = registry->reader(name)) return reader;
    module.requireGrid(name);
    return registry ? registry->reader(name) : RegisteredGridReader();
}
