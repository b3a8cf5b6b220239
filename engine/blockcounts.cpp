/*
 * Keeps a count per block and answers prefix sums and position lookups in logarithmic time through
 * a Fenwick tree. Assign, Insert and Erase only mark the tree stale, and the next query that needs
 * it rebuilds it; Set patches a current tree in place. The last prefix sum is cached separately,
 * so any change to an earlier count must drop it.
 */
#include "engine/blockcounts.h"

#include <algorithm>

namespace sv::engine {

void TBlockCounts::Assign(std::size_t n, int32_t value) {
    counts_.assign(n, value);
    total_ = static_cast<int64_t>(n) * value;
    stale_ = true;
    lastBlock_ = kNone;
}

void TBlockCounts::Set(std::size_t e, int32_t count) {
    const int64_t delta = static_cast<int64_t>(count) - counts_[e];
    counts_[e] = count;
    total_ += delta;
    // The cached sum covers only the entries before lastBlock_, so a change at or after it leaves
    // the sum valid.
    if (delta != 0 && e < lastBlock_) lastBlock_ = kNone;
    if (stale_ || delta == 0) return;
    for (std::size_t i = e + 1; i < tree_.size(); i += i & (~i + 1)) tree_[i] += delta;
}

void TBlockCounts::Insert(std::size_t e, int32_t count) {
    counts_.insert(counts_.begin() + static_cast<std::ptrdiff_t>(e), count);
    total_ += count;
    stale_ = true;
    lastBlock_ = kNone;
}

void TBlockCounts::Erase(std::size_t e) {
    total_ -= counts_[e];
    counts_.erase(counts_.begin() + static_cast<std::ptrdiff_t>(e));
    stale_ = true;
    lastBlock_ = kNone;
}

void TBlockCounts::Rebuild() const {
    const std::size_t n = counts_.size();
    tree_.assign(n + 1, 0);
    for (std::size_t i = 1; i <= n; ++i) {
        tree_[i] += counts_[i - 1];
        // Adds the lowest set bit: slot 6 feeds slot 8. Children have lower indices, so tree_[i]
        // is complete here.
        const std::size_t parent = i + (i & (~i + 1));
        if (parent <= n) tree_[parent] += tree_[i];
    }
    stale_ = false;
}

int64_t TBlockCounts::SumBeforeFromTree(std::size_t e) const {
    e = std::min(e, counts_.size());
    if (e == lastBlock_) return lastSum_;
    if (stale_) Rebuild();
    int64_t sum = 0;
    for (std::size_t i = e; i > 0; i -= i & (~i + 1)) sum += tree_[i];
    lastBlock_ = e;
    lastSum_ = sum;
    return sum;
}

// Pos counts from 1: with counts 3 and 4, position 5 gives block 1, inBlock 2. A position past the
// total gives e equal to the block count.
void TBlockCounts::Locate(int64_t pos, std::size_t& e, int32_t& inBlock) const {
    if (stale_) Rebuild();
    // Descends to the largest prefix of whole blocks whose sum stays below
    // Pos; the entry lies in the block after it.
    std::size_t at = 0;
    std::size_t step = 1;
    while (step * 2 <= counts_.size()) step *= 2;
    for (; step > 0; step /= 2) {
        // The strict comparison keeps position 3 of a 3-entry block in that block.
        if (at + step <= counts_.size() && tree_[at + step] < pos) {
            at += step;
            pos -= tree_[at];
        }
    }
    e = at;
    inBlock = static_cast<int32_t>(pos);
}

}  // namespace sv::engine
