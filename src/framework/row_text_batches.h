#pragma once
// Text files of grid rows (ASCII grids and stacks): the rows are formatted in
// batches, the rows of a batch in parallel when the file is large enough to
// pay, and go to the file in row order, so the bytes are those of a serial
// writer for every thread count.

#include <algorithm>
#include <cstddef>
#include <memory>
#include <vector>

#include "framework/parallel_loops.h"

// Rows formatted in one batch: at most maxBatchRows, and at most as many as
// keep the batch's texts within batchTextBytes (one row at least).
inline constexpr int maxBatchRows = 64;
inline constexpr std::size_t batchTextBytes = std::size_t{8} << 20;

inline int batchRowsFor(std::size_t rowTextBytes) {
    const std::size_t fitting = rowTextBytes > 0 ? batchTextBytes / rowTextBytes : maxBatchRows;
    return static_cast<int>(std::clamp<std::size_t>(fitting, 1, maxBatchRows));
}

// For rows 1..nrows: formatRow(r, p) writes row r's text from p on (at most
// rowTextBytes characters) and returns the end of what it wrote;
// write(text, length) gets each row's text in row order.  formatRow must
// depend only on its row.
template <typename FormatRow, typename Write>
void writeRowTextsInBatches(int nrows, std::size_t rowTextBytes, bool parallel, FormatRow&& formatRow,
                            Write&& write) {
    if (nrows < 1) return;
    const int batchRows = std::min(nrows, batchRowsFor(rowTextBytes));
    // Each row of a batch its own buffer, written over without clearing.
    std::vector<std::unique_ptr<char[]>> texts(static_cast<std::size_t>(batchRows));
    for (auto& text : texts) text = std::make_unique_for_overwrite<char[]>(rowTextBytes);
    std::vector<std::size_t> lengths(static_cast<std::size_t>(batchRows), 0);
    for (int batch = 1; batch <= nrows; batch += batchRows) {
        const int batchEnd = std::min(nrows, batch + batchRows - 1);
#pragma omp parallel for schedule(dynamic, 1) if (countedFork(parallel && batchEnd > batch))
        for (int r = batch; r <= batchEnd; ++r) {
            const auto slot = static_cast<std::size_t>(r - batch);
            char* const begin = texts[slot].get();
            lengths[slot] = static_cast<std::size_t>(formatRow(r, begin) - begin);
        }
        for (int r = batch; r <= batchEnd; ++r) {
            const auto slot = static_cast<std::size_t>(r - batch);
            write(texts[slot].get(), lengths[slot]);
        }
    }
}
