#include "framework/grid_registry.h"

#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

#include "framework/parallel_loops.h"

namespace {

// The distinct values met so far by their bits, each with its code: an open
// table of twice the most values' room, so that a search ends after few
// probes.  Its mapped pages are touched only where values fall.
class ValueCodes {
public:
    // The code of the value with these bits, a new one when it is new; -1
    // once more than CodedGrid::largestTable values are met.
    long codeOf(std::uint64_t bits) {
        std::size_t slot = static_cast<std::size_t>((bits * 0x9E3779B97F4A7C15ull) >> (64 - slotBits));
        while (codes_[slot] != 0) {
            if (keys_[slot] == bits) return static_cast<long>(codes_[slot]) - 1;
            slot = (slot + 1) & (slotCount - 1);
        }
        if (count_ == CodedGrid::largestTable) return -1;
        values_[count_] = std::bit_cast<double>(bits);
        keys_[slot] = bits;
        codes_[slot] = static_cast<std::uint32_t>(++count_);
        return static_cast<long>(count_) - 1;
    }
    std::size_t count() const { return count_; }
    const double* values() const { return values_.data(); }

private:
    static constexpr int slotBits = 17;
    static constexpr std::size_t slotCount = std::size_t{1} << slotBits;
    MappedArray<std::uint64_t> keys_{slotCount};
    MappedArray<std::uint32_t> codes_{slotCount};  // code + 1; 0 marks a free slot
    MappedArray<double> values_{CodedGrid::largestTable};
    std::size_t count_ = 0;
};

}  // namespace

void* mapZeroedBytes(std::size_t bytes) {
    if (bytes == 0) return nullptr;
    void* data = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (data == MAP_FAILED) throw std::bad_alloc();
    return data;
}

void unmapBytes(void* data, std::size_t bytes) {
    if (data) munmap(data, bytes);
}

std::shared_ptr<const CodedGrid> CodedGrid::encode(const double* const* grid, int lastRow, int lastColumn) {
    if (!grid || lastRow < 1 || lastColumn < 0) return nullptr;
    const std::size_t stride = static_cast<std::size_t>(lastColumn) + 1;
    const std::size_t elements = (static_cast<std::size_t>(lastRow) + 1) * stride;
    // Row 0 is no row of a grid: its codes stay 0 and are never read.
    MappedArray<std::uint16_t> codes(elements);
    ValueCodes values;
    std::uint64_t lastBits = 0;
    long lastCode = -1;
    for (int r = 1; r <= lastRow; ++r) {
        const double* row = grid[r];
        if (!row) return nullptr;
        std::uint16_t* out = codes.data() + static_cast<std::size_t>(r) * stride;
        for (std::size_t c = 0; c < stride; ++c) {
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
    coded->valueCount_ = values.count();
    coded->values_ = MappedArray<double>(values.count());
    std::copy(values.values(), values.values() + values.count(), coded->values_.data());
    coded->stride_ = stride;
    coded->lastRow_ = lastRow;
    coded->wide_ = values.count() > 256;
    if (coded->wide_) {
        coded->wideStore_ = std::move(codes);
        coded->wideCodes_ = coded->wideStore_.data();
    } else {
        coded->narrowStore_ = MappedArray<std::uint8_t>(elements);
        for (std::size_t i = 0; i < elements; ++i) coded->narrowStore_[i] = static_cast<std::uint8_t>(codes[i]);
        coded->narrowCodes_ = coded->narrowStore_.data();
    }
    coded->table_ = coded->values_.data();
    return coded;
}

void CodedGrid::decodeInto(double* const* grid) const {
    fillGridRows(grid, 1, lastRow_, 0, lastColumn(), [this](int r, int c) { return (*this)(r, c); });
}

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
    if (!e.grid && !e.uniform && !e.coded) lookup(name, false);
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
    if (e.used_) {
        e.used_ = false;
        while (highestUsed_ > 0 && !entries_[static_cast<std::size_t>(highestUsed_)].used_) --highestUsed_;
    }
}
