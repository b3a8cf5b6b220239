// Level-2 files on their own: the record carry on insert and delete, the
// header copies that answer bisect probes, renumbering, and damaged files.
#include <gtest/gtest.h>

#include <random>

#include "engine/ind2.h"
#include "index_checker.h"
#include "platform/rtl/errors.h"

namespace sv::engine::test {
namespace {

// Format codes for the writers in the checker: above 29 picks the new layout, so 40 gives
// 4096-byte records with prefixes and 20 gives plain 8-byte entries.
constexpr int32_t kNew = 40;
constexpr int32_t kOld = 20;

// Stores n high byte first, so prefixes compare bytewise in the order of n up to 65535: 9999
// becomes 27 0f hex. The nonzero last byte makes a copy that drops the tail show up in
// comparisons.
TKeyPrefix PrefixFor(int32_t n) {
    TKeyPrefix p{};
    p[0] = uint8_t(n >> 8);
    p[1] = uint8_t(n);
    p[11] = 0x5a;
    return p;
}

// A new-format level 2 filled with entries {block 1000 + i, first 5000 + i}.
class KeyBufSecondIndexTest : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = dir_.File("t.sa2");
        WriteFreshLevel2(path_, kNew);
        l2_ = std::make_unique<TKeyBufSecondIndex>(path_, false);
        l2_->MarkOpen();
    }
    // Replaces the single empty entry by N entries.
    void Fill(int32_t n) {
        // A fresh level 2 already holds one entry for block 2, so that one is overwritten and n -
        // 1 are appended. Entry 0 therefore keeps block 2, not 1000, with first record 5000.
        l2_->WriteEntry(0, 2, nullptr, 5000);
        for (int32_t i = 1; i < n; ++i) {
            const TKeyPrefix p = PrefixFor(i);
            l2_->InsertBlockEntry(i, 1000 + i, &p, 5000 + i);
        }
    }
    // Every entry read back through a freshly opened object.
    std::vector<TL2Entry> Reread() {
        // Opened on the same path while l2_ is still open, so it shows what has reached the file,
        // not what l2_ holds in memory.
        TKeyBufSecondIndex again(path_, true);
        again.MarkOpen();
        std::vector<TL2Entry> out;
        for (int32_t e = 0; e < again.Count(); ++e) out.push_back(again.Entry(e));
        return out;
    }
    uint64_t FileSize() { return ReadAll(path_).size(); }

    TTempDir dir_;
    std::string path_;
    std::unique_ptr<TKeyBufSecondIndex> l2_;
};

// One header record is followed by entry records of 200. Entries 0..199 fit in one, giving 2
// records in all; entry 200 needs a third, and deleting it must cut the file back.
TEST_F(KeyBufSecondIndexTest, GrowsToASecondRecordAtEntry200AndShrinksBack) {
    Fill(200);
    EXPECT_EQ(FileSize(), 2u * 4096);
    const TKeyPrefix p = PrefixFor(200);
    l2_->InsertBlockEntry(200, 1200, &p, 5200);
    EXPECT_EQ(l2_->Count(), 201);
    EXPECT_EQ(FileSize(), 3u * 4096);
    auto entries = Reread();
    ASSERT_EQ(entries.size(), 201u);
    EXPECT_EQ(entries[200].Block, 1200);
    EXPECT_EQ(entries[200].Prefix, p);

    l2_->DeleteBlockEntry(200);
    EXPECT_EQ(l2_->Count(), 200);
    EXPECT_EQ(FileSize(), 2u * 4096);
    EXPECT_EQ(Reread().size(), 200u);
}

TEST_F(KeyBufSecondIndexTest, InsertAtFrontCarriesAcrossRecords) {
    Fill(450);
    const TKeyPrefix p = PrefixFor(9999);
    l2_->InsertBlockEntry(0, 777, &p, 4999);
    auto entries = Reread();
    ASSERT_EQ(entries.size(), 451u);
    EXPECT_EQ(entries[0].Block, 777);
    EXPECT_EQ(entries[0].Prefix, p);
    // The old entry 0 moved up by one, and it names block 2 instead of following the 1000 + i
    // rule, so the loop below starts at 2.
    EXPECT_EQ(entries[1].Block, 2);
    for (int32_t i = 2; i < 451; ++i) {
        EXPECT_EQ(entries[i].Block, 1000 + i - 1) << i;
        EXPECT_EQ(entries[i].FirstRecord, 5000 + i - 1) << i;
    }
    // Entry 199 of record 1 moved to the head of record 2.
    EXPECT_EQ(entries[200].Block, 1199);
    // The header copies follow: probes on multiples of 200 answer them.
    int32_t first = 0;
    // Entry 200 is the old 199, whose first record was 5199, and entry 400 is the old 399 with
    // 5399. Stale header copies would still answer 5200 and 5400.
    TKeyPrefix got{};
    EXPECT_EQ(l2_->Bisect(150, 260, first, &got), 200);
    EXPECT_EQ(first, 5199);
    EXPECT_EQ(got, PrefixFor(199));
    EXPECT_EQ(l2_->Bisect(350, 450, first, &got), 400);
    EXPECT_EQ(first, 5399);
}

// The expected probe is a multiple of 200 inside the range when there is one above lo, otherwise
// the midpoint rounded up: 150..260 gives 200, 10..50 gives 30, 0..1 gives 1. In 200..230 the
// multiple is lo itself, so the midpoint 215 is taken.
TEST_F(KeyBufSecondIndexTest, BisectProbes) {
    Fill(300);
    struct Case {
        int32_t lo, hi, probe;
    } cases[] = {{150, 260, 200}, {195, 205, 200}, {10, 50, 30}, {0, 1, 1}, {200, 230, 215}};
    for (const auto& c : cases) {
        int32_t first = 0;
        TKeyPrefix p{};
        EXPECT_EQ(l2_->Bisect(c.lo, c.hi, first, &p), c.probe) << c.lo << ".." << c.hi;
        EXPECT_EQ(first, c.probe == 0 ? 5000 : 5000 + c.probe);
        EXPECT_EQ(l2_->Cursor(), c.probe);
    }
    // Both ends must be existing entries: with 300 entries the last one is 299, so hi = 300 is
    // already refused.
    int32_t first = 0;
    EXPECT_THROW(l2_->Bisect(-1, 5, first, nullptr), rtl::Exception);
    EXPECT_THROW(l2_->Bisect(0, 300, first, nullptr), rtl::Exception);
}

// The message carries the offending number: the entry index for a read past the end, the block
// number for a write. Entry 1 holds block 1001, so naming 55 there is an error.
TEST_F(KeyBufSecondIndexTest, ErrorsNameTheEntry) {
    Fill(3);
    int32_t b = 0, f = 0;
    try {
        l2_->ReadEntry(3, b, f);
        FAIL();
    } catch (const rtl::Exception& e) {
        EXPECT_EQ(e.Message(), "Index 2 Key index error 3");
    }
    try {
        l2_->WriteEntry(1, 55, nullptr, 1);
        FAIL();
    } catch (const rtl::Exception& e) {
        EXPECT_EQ(e.Message(), "Index 2 Key block No. error 55");
    }
    EXPECT_THROW(l2_->DeleteBlockEntry(7), rtl::Exception);
}

TEST_F(KeyBufSecondIndexTest, ResetAndRenumber) {
    Fill(250);
    std::vector<int32_t> moved{1240, 1003, 4242};
    std::vector<int32_t> targets{10, 11, 12};
    // Each moved block found in an entry gets its target number, and its slot in targets receives
    // the old number. 1240 sits in entry 240 and 1003 in entry 3; 4242 is in no entry, so its
    // target stays 12 and the result is 2.
    EXPECT_EQ(l2_->RenumberBlocks(moved, targets), 2);
    EXPECT_EQ(targets, (std::vector<int32_t>{1240, 1003, 12}));
    auto entries = Reread();
    EXPECT_EQ(entries[240].Block, 10);
    EXPECT_EQ(entries[3].Block, 11);

    l2_->Reset();
    EXPECT_EQ(l2_->Count(), 1);
    EXPECT_EQ(l2_->FirstBlock(), 2);
    // A reset file is byte for byte a new one.
    const std::string fresh = dir_.File("fresh.sa2");
    WriteFreshLevel2(fresh, kNew);
    EXPECT_EQ(ReadAll(path_), ReadAll(fresh));
}

TEST_F(KeyBufSecondIndexTest, CountBeyondTheFileFailsAtOpen) {
    auto bytes = ReadAll(path_);
    PutWord(bytes, 0, 201);  // needs two entry records, the file has one
    WriteAll(path_, bytes);
    // Construction has to succeed here; the mismatch between count and file size is reported by
    // MarkOpen.
    TKeyBufSecondIndex damaged(path_, true);
    EXPECT_THROW(damaged.MarkOpen(), rtl::Exception);
}

// Random inserts and deletes against a vector, crossing record boundaries.
TEST_F(KeyBufSecondIndexTest, RandomEditsMatchAModel) {
    // Mirrors the single entry a fresh file starts with: block 2, first record -1, zero prefix.
    std::vector<TL2Entry> model{TL2Entry{2, -1, TKeyPrefix{}}};
    std::mt19937 rng(7);
    // Starts above block 2 and rises with each insert, so no block number repeats and a misplaced
    // entry can't match the model by chance.
    int32_t next = 10;
    for (int step = 0; step < 1500; ++step) {
        const auto n = int32_t(model.size());
        const bool insert = n < 2 || (step / 300) % 2 == 0 ? rng() % 4 != 0 : rng() % 4 == 0;
        if (insert) {
            const int32_t e = int32_t(rng() % uint32_t(n + 1));
            const TKeyPrefix p = PrefixFor(next);
            l2_->InsertBlockEntry(e, next, &p, next + 1);
            model.insert(model.begin() + e, TL2Entry{next, next + 1, p});
            ++next;
        } else {
            const int32_t e = int32_t(rng() % uint32_t(n));
            l2_->DeleteBlockEntry(e);
            model.erase(model.begin() + e);
        }
        if (step % 100 == 99) {
            auto got = Reread();
            ASSERT_EQ(got.size(), model.size()) << step;
            for (size_t i = 0; i < got.size(); ++i) {
                ASSERT_EQ(got[i].Block, model[i].Block) << step << " " << i;
                ASSERT_EQ(got[i].FirstRecord, model[i].FirstRecord);
                ASSERT_EQ(got[i].Prefix, model[i].Prefix);
            }
            // One header record plus the entry count divided by 200, rounded up: 200 entries make
            // 2 records, 201 make 3.
            EXPECT_EQ(FileSize(), 4096u * (1 + (model.size() + 199) / 200));
        }
    }
}

TEST(Index2V1Test, KeepsEntriesInMemoryAndOnDisk) {
    TTempDir dir;
    const std::string path = dir.File("t.sa2");
    WriteFreshLevel2(path, kOld);
    {
        TIndex2V1 l2(path, false);
        l2.MarkOpen();
        EXPECT_EQ(l2.Count(), 1);
        // Blocks run 2, 3 after this insert and 2, 4, 3 after the next, which pushes 3 back.
        // Deleting entry 2 removes block 3 and leaves {2, 10} and {4, 20}.
        l2.InsertBlockEntry(1, 3, nullptr, 30);
        l2.InsertBlockEntry(1, 4, nullptr, 20);
        l2.WriteEntry(0, 2, nullptr, 10);
        l2.DeleteBlockEntry(2);
        int32_t first = 0;
        EXPECT_EQ(l2.Bisect(0, 1, first, nullptr), 1);
        EXPECT_EQ(first, 20);
        try {
            int32_t b = 0, f = 0;
            l2.ReadEntry(2, b, f);
            FAIL();
        } catch (const rtl::Exception& e) {
            EXPECT_EQ(e.Message(), "Invalid Second index file read access");
        }
        EXPECT_THROW(l2.WriteEntry(5, 2, nullptr, 1), rtl::Exception);
        EXPECT_THROW(l2.UpdateBlockEntry(99, 1, nullptr, 1), rtl::Exception);
    }
    // Read after l2 is destroyed. Two entries of 8 bytes each, block then first record, without
    // header or prefix.
    const auto bytes = ReadAll(path);
    ASSERT_EQ(bytes.size(), 16u);
    EXPECT_EQ(GetWord(bytes, 0), 2);
    EXPECT_EQ(GetWord(bytes, 4), 10);
    EXPECT_EQ(GetWord(bytes, 8), 4);
    EXPECT_EQ(GetWord(bytes, 12), 20);
}

}  // namespace
}  // namespace sv::engine::test
