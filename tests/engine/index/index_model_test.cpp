// Random inserts and deletes against a sorted in-memory model, driving the
// search primitives the way the table does, with the file checker after
// every batch and close/reopen along the way.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <unordered_map>

#include "engine/index.h"
#include "index_checker.h"

namespace sv::engine::test {
namespace {

// The model's key: a value (duplicates allowed) ordered by value, then by
// record number, as every index is ordered by its own fields and then by the
// primary key.
struct Key {
    int32_t Value;
    int32_t Record;
    friend bool operator<(const Key& a, const Key& b) {
        return a.Value != b.Value ? a.Value < b.Value : a.Record < b.Record;
    }
};

void PutBigEndianFlipped(uint8_t* p, int32_t v) {
    const auto u = static_cast<uint32_t>(v) ^ 0x80000000u;
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(u >> (24 - 8 * i));
}

// Bytes compare like the key: value, then record number.
TKeyPrefix PrefixOf(const Key& k) {
    TKeyPrefix p{};
    PutBigEndianFlipped(p.data(), k.Value);
    PutBigEndianFlipped(p.data() + 4, k.Record);
    return p;
}

int Compare(const Key& a, const Key& b) { return a < b ? -1 : b < a ? 1 : 0; }

class Model {
public:
    explicit Model(uint32_t seed) : rng_(seed) {}

    // The table's key search: the prefix decides when it can, else the
    // probed record is "read" (looked up) and compared.
    bool Search(TIndex& index, const Key& key, int32_t& recordNo) {
        index.StartSearch();
        bool found = false;
        int guard = 0;
        while (!index.SearchDone()) {
            if (++guard > 100) throw std::runtime_error("search does not end");
            const TProbe p = index.ProbeSearch();
            const auto it = valueOf_.find(p.RecordNo);
            if (it == valueOf_.end()) throw std::runtime_error("probe of an unknown record");
            const Key probed{it->second, p.RecordNo};
            int r = 0;
            if (p.HasPrefix) {
                if (p.Prefix != PrefixOf(probed)) throw std::runtime_error("probe prefix is not its record's");
                const TKeyPrefix kp = PrefixOf(key);
                r = std::memcmp(kp.data(), p.Prefix.data(), 12);
                r = (r > 0) - (r < 0);
            }
            if (r == 0) r = Compare(key, probed);
            index.StepSearch(r);
            if (r == 0) found = true;
        }
        recordNo = index.SearchPosition();
        return found;
    }

    void Insert(TIndex& index) {
        const Key key{int32_t(rng_() % 400) - 200, nextRecord_++};
        int32_t at = 0;
        ASSERT_FALSE(Search(index, key, at));
        const auto pos = std::lower_bound(keys_.begin(), keys_.end(), key);
        // The insertion place is the next entry, or the end of the block
        // the key belongs to (-1) when the next entry starts another block.
        if (at != -1) {
            ASSERT_TRUE(pos != keys_.end() && at == pos->Record);
        }
        // Like the table: save the insertion place, insert, come back to it.
        index.SaveCursor(true);
        index.InsertEntry(key.Record, PrefixOf(key));
        valueOf_[key.Record] = key.Value;
        const auto rank = pos - keys_.begin();
        keys_.insert(pos, key);
        ASSERT_EQ(index.RestoreCursor(), key.Record);
        ASSERT_EQ(index.CurrentEntry(), key.Record);
        ASSERT_EQ(index.AbsolutePosition(), rank + 1);
    }

    // Clustered deletions near the front empty whole blocks.
    void Delete(TIndex& index, bool clustered = false) {
        const size_t i = rng_() % (clustered ? std::min<size_t>(keys_.size(), 150) : keys_.size());
        const Key key = keys_[i];
        int32_t at = 0;
        ASSERT_TRUE(Search(index, key, at));
        ASSERT_EQ(at, key.Record);
        ASSERT_EQ(index.AbsolutePosition(), int32_t(i) + 1);
        index.SaveCursor(true);
        index.DeleteEntry(true);
        keys_.erase(keys_.begin() + std::ptrdiff_t(i));
        valueOf_.erase(key.Record);
        // The saved place follows to the next record, or the new last one.
        const int32_t expected = keys_.empty() ? -1 : i < keys_.size() ? keys_[i].Record : keys_.back().Record;
        ASSERT_EQ(index.RestoreCursor(), expected);
    }

    // A key between existing ones: the helpers around the search position.
    void Probe(TIndex& index) {
        const Key key{int32_t(rng_() % 420) - 210, int32_t(rng_() % 2) ? -1 : INT32_MAX};
        const auto after = std::lower_bound(keys_.begin(), keys_.end(), key);
        const int32_t expectAfter = after == keys_.end() ? -1 : after->Record;
        const int32_t expectBefore = after == keys_.begin() ? -1 : std::prev(after)->Record;
        int32_t at = 0;
        ASSERT_FALSE(Search(index, key, at));
        ASSERT_EQ(index.EntryAtOrAfter(), expectAfter);
        Search(index, key, at);
        ASSERT_EQ(index.EntryBefore(), expectBefore);
        Search(index, key, at);
        const int32_t nearest = keys_.empty() ? -1 : expectAfter == -1 ? keys_.back().Record : expectAfter;
        ASSERT_EQ(index.SettleNearest(), nearest);
    }

    void WalkBothWays(TIndex& index) {
        const auto n = int32_t(keys_.size());
        ASSERT_EQ(index.EntryCount(), n);
        int32_t r = index.FirstEntry();
        for (int32_t i = 0; i < n; ++i) {
            ASSERT_EQ(r, keys_[size_t(i)].Record) << i;
            ASSERT_EQ(index.AbsolutePosition(), i + 1);
            index.NextEntry();
            r = index.CurrentEntry();
        }
        r = index.LastEntry();
        for (int32_t i = n - 1; i >= 0; --i) {
            ASSERT_EQ(r, keys_[size_t(i)].Record) << i;
            index.PriorEntry();
            r = index.CurrentEntry();
        }
    }

    std::vector<int32_t> Records() const {
        std::vector<int32_t> out;
        for (const auto& k : keys_) out.push_back(k.Record);
        return out;
    }
    size_t Size() const { return keys_.size(); }
    std::mt19937& Rng() { return rng_; }

private:
    std::mt19937 rng_;
    std::vector<Key> keys_;
    std::unordered_map<int32_t, int32_t> valueOf_;
    int32_t nextRecord_ = 0;
};

class IndexModelTest : public ::testing::TestWithParam<int32_t> {};

TEST_P(IndexModelTest, RandomEditsMatchTheModel) {
    const int32_t version = GetParam();
    const bool isNew = version > 29;
    TTempDir dir;
    const std::string table = dir.File("model.svi");
    const std::string level1 = WriteFreshIndex(table, version);
    TSorvandelIndex set;
    ASSERT_EQ(set.OpenAll(table, 1, version, false), 1) << set.OpenError();
    Model model(isNew ? 1234u : 99u);

    // Grow, shrink (emptying blocks, so reopening compacts), grow again. The
    // new format goes past 200 blocks, so level 2 needs a second record.
    const int32_t top = isNew ? 38000 : 1500;
    const int32_t low = isNew ? 30000 : 1000;
    const int32_t batches = 50;
    const int32_t perBatch = isNew ? 1500 : 200;
    bool growing = true;
    size_t maxBlocks = 0;
    int compactions = 0;
    const TCheckOptions options{.PrefixOrder = true};
    for (int32_t batch = 0; batch < batches; ++batch) {
        TIndex& index = set.GetIndex(0);
        for (int32_t op = 0; op < perBatch; ++op) {
            if (growing && int32_t(model.Size()) >= top) growing = false;
            if (!growing && int32_t(model.Size()) <= low) growing = true;
            const uint32_t dice = model.Rng()() % 10;
            const bool insert = model.Size() == 0 || (growing ? dice < 9 : dice < 1);
            if (insert) {
                ASSERT_NO_FATAL_FAILURE(model.Insert(index)) << batch << "/" << op;
            } else {
                ASSERT_NO_FATAL_FAILURE(model.Delete(index, dice % 2 == 0)) << batch << "/" << op;
            }
            if (op % 16 == 0) {
                ASSERT_NO_FATAL_FAILURE(model.Probe(index));
            }
        }
        std::vector<std::string> problems;
        const auto contents = CheckOpenIndex(index, problems, options);
        ASSERT_TRUE(problems.empty()) << "batch " << batch << "\n" << Join(problems);
        ASSERT_EQ(contents.Records, model.Records()) << batch;
        if (batch % 5 == 4) {
            ASSERT_NO_FATAL_FAILURE(model.WalkBothWays(index));
        }

        maxBlocks = std::max(maxBlocks, index.BlockCounts().size());
        const bool compacts = index.FreeBlocks().size() >= 6;
        if (batch % 7 == 6 || compacts) {
            set.CloseAll();
            problems.clear();
            const auto closed = CheckIndexFiles(level1, version, problems, options);
            ASSERT_TRUE(problems.empty()) << "closed after batch " << batch << "\n" << Join(problems);
            ASSERT_EQ(closed.Records, model.Records());
            // Every other time look at it read-only first.
            if (batch % 2 == 0) {
                ASSERT_EQ(set.OpenAll(table, 1, version, true), 1) << set.OpenError();
                ASSERT_NO_FATAL_FAILURE(model.WalkBothWays(set.GetIndex(0)));
                set.CloseAll();
            }
            ASSERT_EQ(set.OpenAll(table, 1, version, false), 1) << set.OpenError();
            EXPECT_LE(set.GetIndex(0).FreeBlocks().size(), 5u);
            if (compacts) {
                EXPECT_EQ(set.GetIndex(0).FreeBlocks().size(), 4u);
                ++compactions;
            }
        }
    }
    EXPECT_GT(maxBlocks, isNew ? 200u : 250u);
    EXPECT_GT(compactions, 0);
    // Delete everything, entry by entry, down to the empty index.
    TIndex& index = set.GetIndex(0);
    while (model.Size() > 0) ASSERT_NO_FATAL_FAILURE(model.Delete(index));
    std::vector<std::string> problems;
    CheckOpenIndex(index, problems, options);
    EXPECT_TRUE(problems.empty()) << Join(problems);
    EXPECT_EQ(index.FirstEntry(), -1);
    set.CloseAll();
}

INSTANTIATE_TEST_SUITE_P(Formats, IndexModelTest, ::testing::Values(40, 20),
                         [](const auto& info) { return info.param > 29 ? "New" : "Old"; });

}  // namespace
}  // namespace sv::engine::test
