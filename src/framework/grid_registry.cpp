/*
 * Packs a grid into small codes plus a table of its distinct values, and keeps the shared table of
 * named grid entries. Encoding numbers values in the order they are met, row by row, then picks
 * one or two bytes per cell from the final count. Registry scans run upward over the used entries,
 * so the lowest index wins when names repeat. An entry may have no grid yet: a lookup makes it on
 * first demand, while a reader can use codes or a uniform value instead.
 */
#include "framework/grid_registry.h"

#include <bit>
#include <cstring>

#include "framework/parallel_loops.h"

namespace {

// The distinct values met so far by their bits, each with its code: an open
// table of twice the values' room, so that a search ends after few probes.
class ValueCodes {
public:
    // The code of the value with these bits, a new one when it is new; -1
    // once more than CodedGrid::largestTable values are met.
    long codeOf(std::uint64_t bits) {
        // Linear probing with wrap-around. It ends because at least half the slots stay free, and
        // a free slot proves the value is new.
        std::size_t slot = slotOf(bits);
        while (codes_[slot] >= 0) {
            if (keys_[slot] == bits) return codes_[slot];
            slot = (slot + 1) & (keys_.size() - 1);
        }
        // Tested before adding, so the highest code is 65535 and fits the 16-bit store.
        if (values_.size() == CodedGrid::largestTable) return -1;
        const long code = static_cast<long>(values_.size());
        values_.push_back(std::bit_cast<double>(bits));
        keys_[slot] = bits;
        codes_[slot] = code;
        // The 33rd value doubles the 64 slots to 128, since 33 * 2 = 66 exceeds 64.
        if (values_.size() * 2 > keys_.size()) grow();
        return code;
    }
    std::vector<double> takeValues() { return std::move(values_); }

private:
    std::size_t slotOf(std::uint64_t bits) const {
        // Multiplying mixes the bits of similar doubles into the upper half of the product, from
        // which the slot is taken. The mask works as a remainder only while the table size is a
        // power of two.
        return static_cast<std::size_t>((bits * 0x9E3779B97F4A7C15ull) >> 32) & (keys_.size() - 1);
    }
    void grow() {
        std::vector<std::uint64_t> keys(keys_.size() * 2);
        std::vector<long> codes(codes_.size() * 2, -1);
        // After the swaps the members are the larger, empty tables, so slotOf already uses the new
        // size. Codes move unchanged, because cells already hold them.
        keys.swap(keys_);
        codes.swap(codes_);
        for (std::size_t i = 0; i < keys.size(); ++i) {
            if (codes[i] < 0) continue;
            std::size_t slot = slotOf(keys[i]);
            while (codes_[slot] >= 0) slot = (slot + 1) & (keys_.size() - 1);
            keys_[slot] = keys[i];
            codes_[slot] = codes[i];
        }
    }
    std::vector<std::uint64_t> keys_ = std::vector<std::uint64_t>(64);
    // A code of -1 marks a free slot. The key cannot mark it, because all bits zero is the valid
    // value 0.0.
    std::vector<long> codes_ = std::vector<long>(64, -1);
    std::vector<double> values_;
};

}  // namespace

std::shared_ptr<const CodedGrid> CodedGrid::encode(const double* const* grid, int lastRow, int lastColumn) {
    if (!grid || lastRow < 1 || lastColumn < 0) return nullptr;
    const std::size_t stride = static_cast<std::size_t>(lastColumn) + 1;
    // Row 0 is no row of a grid: its codes stay 0 and are never read.
    std::vector<std::uint16_t> codes((static_cast<std::size_t>(lastRow) + 1) * stride, 0);
    ValueCodes values;
    std::uint64_t lastBits = 0;
    // Forces a search for the first cell, whose bits may equal the initial zero of lastBits.
    long lastCode = -1;
    for (int r = 1; r <= lastRow; ++r) {
        const double* row = grid[r];
        if (!row) return nullptr;
        std::uint16_t* out = codes.data() + static_cast<std::size_t>(r) * stride;
        for (std::size_t c = 0; c < stride; ++c) {
            // Comparing bits keeps 0.0 and -0.0 apart and lets a NaN match itself, so decoding
            // gives back the exact element.
            const auto bits = std::bit_cast<std::uint64_t>(row[c]);
            // Neighbouring cells mostly hold the same value.
            if (bits != lastBits || lastCode < 0) {
                lastCode = values.codeOf(bits);
                if (lastCode < 0) return nullptr;
                lastBits = bits;
            }
            out[c] = static_cast<std::uint16_t>(lastCode);
        }
    }
    std::shared_ptr<CodedGrid> coded(new CodedGrid());
    coded->values_ = values.takeValues();
    coded->stride_ = stride;
    coded->lastRow_ = lastRow;
    // Exactly 256 values still use codes 0 to 255 and fit one byte; the 257th needs two.
    coded->wide_ = coded->values_.size() > 256;
    if (coded->wide_) {
        coded->wideStore_ = std::move(codes);
        coded->wideCodes_ = coded->wideStore_.data();
    } else {
        coded->narrowStore_.assign(codes.begin(), codes.end());
        coded->narrowCodes_ = coded->narrowStore_.data();
    }
    // The raw pointers are taken once the vectors have their final contents; a later change to a
    // vector's size could leave them dangling.
    coded->table_ = coded->values_.data();
    return coded;
}

void CodedGrid::decodeInto(double* const* grid) const {
    fillGridRows(grid, 1, lastRow_, 0, lastColumn(), [this](int r, int c) { return (*this)(r, c); });
}

// Only finds a slot without reserving it: until markUsed is called, a second call gives the same
// index.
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
        // Counted before the step check, so a refused lookup counts too.
        ++e.lookups;
        if (!e.grid && e.makeOnLookup) {
            if (e.madeOnlyBeforeSteps && stepsBegun_) throw LateLookup(e.gridName);
            e.grid = e.makeOnLookup();
            e.makeOnLookup = nullptr;
            // The made grid may be written from now on, so the uniform value and codes could go
            // stale and are dropped.
            e.uniform.reset();
            e.coded.reset();
        }
        return i;
    }
    return 0;
}

RegisteredGridReader GridRegistry::reader(std::string_view name) {
    const int index = findWithoutMaking(name);
    if (index == 0) return RegisteredGridReader();
    GridRegistryEntry& e = entries_[static_cast<std::size_t>(index)];
    // Reached when nothing can stand in for the grid. It may throw LateLookup, and only this path
    // raises the lookup count.
    if (!e.grid && !e.uniform && !e.coded) lookup(name, false);
    // The pointer stays valid because the entry vector is sized once, in the constructor. The
    // reader must not be read after release, which clears everything it reads from.
    return RegisteredGridReader(&e);
}

void GridRegistry::makeOnLookupBeforeSteps(int index, std::function<double**()> make) {
    GridRegistryEntry& e = entries_[static_cast<std::size_t>(index)];
    // Has an effect only while the entry's grid is null, as lookup never calls it otherwise.
    e.makeOnLookup = std::move(make);
    e.madeOnlyBeforeSteps = true;
}

void GridRegistry::markUsed(int index) {
    entries_[static_cast<std::size_t>(index)].used_ = true;
    if (index > highestUsed_) highestUsed_ = index;
}

// Fields not reset here, such as tensDigit and fillMode, keep their values for the next use of the
// slot.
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
    e.coded.reset();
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
    // With entries 1, 2 and 5 used, releasing 5 lowers the highest index to 2, while releasing 2
    // leaves it at 5.
    if (e.used_) {
        e.used_ = false;
        while (highestUsed_ > 0 && !entries_[static_cast<std::size_t>(highestUsed_)].used_) --highestUsed_;
    }
}
