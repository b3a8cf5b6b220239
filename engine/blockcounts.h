#pragma once
// The entry counts of an index's blocks, in level-2 order, with the sums a
// position needs.
//
// Positions are asked for on every record fetch, and a large index has
// thousands of blocks: a Fenwick tree over the counts answers the sum of the
// counts before a block, and the block holding the n-th entry, in O(log n).
// Setting one count is O(log n) as well; inserting or erasing a block (a
// split, a block that empties) only marks the tree stale, and the next sum
// rebuilds it in O(n) - once per split, not once per entry. A walk asks for
// the same block's sum about 250 times in a row: the last answer is kept
// until a count before that block changes.
//
// Invariants: Counts() mirrors the level-2 entries; Total() is their sum;
// when not stale, tree_[i] (1-based) holds the sum of the counts i - lowbit(i)
// + 1 .. i.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace sv::engine {

class TBlockCounts {
public:
    void Assign(std::size_t n, int32_t value);
    void Set(std::size_t e, int32_t count);
    void Insert(std::size_t e, int32_t count);
    void Erase(std::size_t e);

    std::size_t size() const { return counts_.size(); }
    int32_t operator[](std::size_t e) const { return counts_[e]; }
    const std::vector<int32_t>& Counts() const { return counts_; }
    int64_t Total() const { return total_; }

    // The sum of the counts of blocks 0 .. e-1 (e is clamped to size()).
    int64_t SumBefore(std::size_t e) const { return e == lastBlock_ ? lastSum_ : SumBeforeFromTree(e); }
    // The block holding the entry at 1-based position Pos of the whole index
    // and the 1-based place inside it. Requires 1 <= Pos <= Total().
    void Locate(int64_t pos, std::size_t& e, int32_t& inBlock) const;

private:
    void Rebuild() const;
    int64_t SumBeforeFromTree(std::size_t e) const;

    std::vector<int32_t> counts_;
    int64_t total_ = 0;
    mutable std::vector<int64_t> tree_;   // 1-based
    mutable bool stale_ = true;
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    mutable std::size_t lastBlock_ = kNone;  // SumBefore(lastBlock_) == lastSum_
    mutable int64_t lastSum_ = 0;
};

}  // namespace sv::engine
