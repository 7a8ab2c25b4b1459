#include "framework/grid_registry.h"

int GridRegistry::freeEntry() const {
    for (int i = 1; i <= lastUsableEntry; ++i)
        if (!entries_[static_cast<std::size_t>(i)].used_) return i;
    return refusedEntry;
}

int GridRegistry::find(std::string_view name, bool includeWithoutGrid) const {
    for (int i = 1; i <= highestUsed_; ++i) {
        const GridRegistryEntry& e = entries_[static_cast<std::size_t>(i)];
        if (!e.used_ || (!includeWithoutGrid && !e.grid)) continue;
        if (e.gridName == name) return i;
    }
    return 0;
}

int GridRegistry::findWithoutMaking(std::string_view name) const {
    for (int i = 1; i <= highestUsed_; ++i) {
        const GridRegistryEntry& e = entries_[static_cast<std::size_t>(i)];
        if (!e.used_ || (!e.grid && !e.makeOnLookup)) continue;
        if (e.gridName == name) return i;
    }
    return 0;
}

int GridRegistry::lookup(std::string_view name, bool includeWithoutGrid) {
    for (int i = 1; i <= highestUsed_; ++i) {
        GridRegistryEntry& e = entries_[static_cast<std::size_t>(i)];
        if (!e.used_ || (!includeWithoutGrid && !e.grid && !e.makeOnLookup)) continue;
        if (e.gridName != name) continue;
        ++e.lookups;
        if (!e.grid && e.makeOnLookup) {
            if (e.madeOnlyBeforeSteps && stepsBegun_) throw LateLookup(e.gridName);
            e.grid = e.makeOnLookup();
            e.makeOnLookup = nullptr;
            e.uniform.reset();
        }
        return i;
    }
    return 0;
}

RegisteredGridReader GridRegistry::reader(std::string_view name) {
    const int index = findWithoutMaking(name);
    if (index == 0) return RegisteredGridReader();
    GridRegistryEntry& e = entries_[static_cast<std::size_t>(index)];
    if (!e.grid && !e.uniform) lookup(name, false);
    return RegisteredGridReader(&e);
}

void GridRegistry::makeOnLookupBeforeSteps(int index, std::function<double**()> make) {
    GridRegistryEntry& e = entries_[static_cast<std::size_t>(index)];
    e.makeOnLookup = std::move(make);
    e.madeOnlyBeforeSteps = true;
}

void GridRegistry::markUsed(int index) {
    entries_[static_cast<std::size_t>(index)].used_ = true;
    if (index > highestUsed_) highestUsed_ = index;
}

void GridRegistry::release(int index) {
    GridRegistryEntry& e = entries_[static_cast<std::size_t>(index)];
    e.fileName.clear();
    e.gridName.clear();
    e.unitsDigit = 0;
    e.storedState = false;
    e.levelCount = 0;
    e.grid = nullptr;
    e.makeOnLookup = nullptr;
    e.madeOnlyBeforeSteps = false;
    e.stack = nullptr;
    e.stepCounter = 0.0;
    e.lookups = 0;
    e.uniform.reset();
    e.sumGrid.reset();
    e.sumFileName.clear();
    e.minimumGrid.reset();
    e.minimumFileName.clear();
    e.maximumGrid.reset();
    e.maximumFileName.clear();
    e.vegetationGrid.reset();
    e.vegetationFileName.clear();
    if (e.ownsBaseFileName) {
        e.baseFileName.reset();
        e.ownsBaseFileName = false;
    }
    if (e.used_) {
        e.used_ = false;
        while (highestUsed_ > 0 && !entries_[static_cast<std::size_t>(highestUsed_)].used_) --highestUsed_;
    }
}
