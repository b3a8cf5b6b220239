// Level-1 blocks under an index: splits, free blocks, compaction at open,
// the table counters, cursor helpers and damaged files.
#include <gtest/gtest.h>

#include "engine/errors.h"
#include "engine/index.h"
#include "index_checker.h"

namespace sv::engine::test {
namespace {

constexpr int32_t kNew = 40;
constexpr int32_t kOld = 20;

// Prefix of record R in these tests: its number, big-endian, sign flipped,
// so prefix order is record order.
TKeyPrefix PrefixOf(int32_t r) {
    TKeyPrefix p{};
    const auto u = static_cast<uint32_t>(r) ^ 0x80000000u;
    for (int i = 0; i < 4; ++i) p[size_t(i)] = uint8_t(u >> (24 - 8 * i));
    return p;
}

int Sign(int v) { return (v > 0) - (v < 0); }

// Places the cursor for record R in an index ordered by record number, the
// way the table drives a key search. Answers SearchPosition.
int32_t SearchFor(TIndex& index, int32_t r) {
    index.StartSearch();
    while (!index.SearchDone()) {
        const TProbe p = index.ProbeSearch();
        index.StepSearch(Sign(r < p.RecordNo ? -1 : r > p.RecordNo ? 1 : 0));
    }
    return index.SearchPosition();
}

void InsertRecord(TIndex& index, int32_t r) {
    SearchFor(index, r);
    index.InsertEntry(r, PrefixOf(r));
}

void DeleteRecord(TIndex& index, int32_t r) {
    ASSERT_EQ(SearchFor(index, r), r);
    index.DeleteEntry(false);
}

std::vector<int32_t> Walk(TIndex& index) {
    std::vector<int32_t> out;
    const int32_t n = index.EntryCount();
    int32_t r = index.FirstEntry();
    for (int32_t i = 0; i < n; ++i) {
        out.push_back(r);
        index.NextEntry();
        r = index.CurrentEntry();
    }
    return out;
}

class IndexTest : public ::testing::TestWithParam<int32_t> {
protected:
    int32_t Version() const { return GetParam(); }
    bool NewFormat() const { return Version() > 29; }
    void Open(bool readOnly = false) {
        ASSERT_EQ(set_.OpenAll(table_, 1, Version(), readOnly), 1) << set_.OpenError();
    }
    TIndex& Index() { return set_.GetIndex(0); }
    void ExpectSound() {
        std::vector<std::string> problems;
        CheckOpenIndex(Index(), problems, {.PrefixOrder = true});
        EXPECT_TRUE(problems.empty()) << Join(problems);
    }

    TTempDir dir_;
    std::string table_ = dir_.File("t.svi");
    std::string level1_ = WriteFreshIndex(table_, GetParam());
    TSorvandelIndex set_;
};

TEST_P(IndexTest, SplitsAnOverfullBlock) {
    Open();
    const int32_t cap = Index().Capacity();
    for (int32_t r = 0; r <= cap; ++r) InsertRecord(Index(), r * 2);
    ExpectSound();
    const int32_t keep = NewFormat() ? 125 : 4;
    const int32_t moved = NewFormat() ? 126 : 4;
    EXPECT_EQ(Index().BlockCounts(), (std::vector<int32_t>{keep, moved}));
    // The file grew by four blocks; the first went to the split.
    EXPECT_EQ(Index().BlocksInFile(), 7);
    EXPECT_EQ(Index().FreeBlocks(), (std::vector<int32_t>{4, 5, 6}));
    TSecondIndex& l2 = *Index().SecondIndex();
    int32_t block = 0, first = 0;
    l2.ReadEntry(1, block, first);
    EXPECT_EQ(block, 3);
    EXPECT_EQ(first, keep * 2);
    if (auto* kb = dynamic_cast<TKeyBufSecondIndex*>(&l2)) {
        EXPECT_EQ(kb->Entry(1).Prefix, PrefixOf(keep * 2));
    }
    // The cursor stands on the entry just inserted (the last one).
    EXPECT_EQ(Index().CurrentEntry(), cap * 2);
    EXPECT_EQ(Index().AbsolutePosition(), cap + 1);
}

// Insertions on either side of a block's middle, the second one splitting
// the block, keep the entries and their prefixes in order.
TEST_P(IndexTest, InsertsAroundTheMiddleKeepOrder) {
    Open();
    const int32_t cap = Index().Capacity();
    for (int32_t r = 0; r < cap - 1; ++r) InsertRecord(Index(), r * 10);
    const int32_t half = cap / 2 + 1;
    InsertRecord(Index(), (half - 2) * 10 + 5);
    InsertRecord(Index(), (half - 1) * 10 + 5);
    ExpectSound();
    std::vector<int32_t> expected;
    for (int32_t r = 0; r < cap - 1; ++r) {
        expected.push_back(r * 10);
        if (r == half - 2 || r == half - 1) expected.push_back(r * 10 + 5);
    }
    EXPECT_EQ(Walk(Index()), expected);
}

TEST_P(IndexTest, InsertAtPositionOneUpdatesLevel2) {
    Open();
    for (int32_t r = 10; r < 10 + 3 * Index().Capacity(); ++r) InsertRecord(Index(), r);
    InsertRecord(Index(), 5);
    ExpectSound();  // checks every level-2 first record and prefix
    EXPECT_EQ(Index().FirstEntry(), 5);
}

TEST_P(IndexTest, EmptiedBlockIsFreedAndTakenAgain) {
    Open();
    const int32_t cap = Index().Capacity();
    for (int32_t r = 0; r <= cap; ++r) InsertRecord(Index(), r);
    const auto counts = Index().BlockCounts();
    // Empty the second block.
    for (int32_t r = counts[0]; r <= cap; ++r) DeleteRecord(Index(), r);
    ExpectSound();
    EXPECT_EQ(Index().BlockCounts().size(), 1u);
    EXPECT_EQ(Index().FreeBlocks(), (std::vector<int32_t>{4, 5, 6, 3}));
    const auto bytes = ReadAll(level1_);
    const size_t blockBytes = NewFormat() ? 4096 : 32;
    for (int32_t k = 1; k <= cap; ++k) EXPECT_EQ(GetWord(bytes, 3 * blockBytes + 4 * size_t(k)), -1);
    // Fill up again: the next split takes the first listed block.
    for (int32_t r = counts[0]; r <= cap + 1; ++r) InsertRecord(Index(), r);
    EXPECT_EQ(Index().FreeBlocks(), (std::vector<int32_t>{5, 6, 3}));
    ExpectSound();
}

// The counts are read when a position or count first needs them; splits
// and emptied blocks before that leave files the first read gets right.
TEST_P(IndexTest, CountsAreReadOnFirstNeed) {
    Open();
    const int32_t cap = Index().Capacity();
    for (int32_t r = 0; r < 4 * cap; r += 2) InsertRecord(Index(), r);
    set_.CloseAll();
    Open();
    EXPECT_FALSE(Index().CountsLoaded());
    Index().FirstEntry();
    Index().NextEntry();
    EXPECT_EQ(Index().AbsolutePosition(), 2);  // the first block needs none
    for (int32_t r = 1; r < 4 * cap; r += 2) InsertRecord(Index(), r);  // splits
    for (int32_t r = cap; r < 3 * cap; ++r) DeleteRecord(Index(), r);     // empties blocks
    EXPECT_FALSE(Index().CountsLoaded());
    std::vector<int32_t> expected;
    for (int32_t r = 0; r < 4 * cap; ++r)
        if (r < cap || r >= 3 * cap) expected.push_back(r);
    int32_t position = 0;
    for (int32_t r = Index().FirstEntry(); r != -1 && position < int32_t(expected.size());
         Index().NextEntry(), r = Index().CurrentEntry()) {
        ASSERT_EQ(r, expected[size_t(position)]);
        ASSERT_EQ(Index().AbsolutePosition(), ++position);
    }
    EXPECT_TRUE(Index().CountsLoaded());
    EXPECT_EQ(Index().EntryCount(), int32_t(expected.size()));
    // Kept up to date from here on.
    for (int32_t r = cap; r < 2 * cap; ++r) InsertRecord(Index(), r);
    ExpectSound();
}

// A count the open does not read fails where it is first read, as a read
// error, never as a wrong position.
TEST_P(IndexTest, DamagedCountOfALaterBlockFailsWhenRead) {
    Open();
    const int32_t cap = Index().Capacity();
    for (int32_t r = 0; r < 3 * cap; ++r) InsertRecord(Index(), r);
    const int32_t lastBlock = Index().BlocksInFile() - 1;
    set_.CloseAll();
    auto l1 = ReadAll(level1_);
    const size_t blockBytes = NewFormat() ? 4096 : 32;
    bool damaged = false;
    for (int32_t b = lastBlock; b > 2 && !damaged; --b)
        if (GetWord(l1, size_t(b) * blockBytes) > 0) {
            PutWord(l1, size_t(b) * blockBytes, cap + 1);
            damaged = true;
        }
    ASSERT_TRUE(damaged);
    WriteAll(level1_, l1);
    Open();
    EXPECT_THROW(Index().EntryCount(), ESorvdlDBError);
}

TEST_P(IndexTest, ReleasingAFreeBlockTwiceFails) {
    Open();
    for (int32_t r = 0; r <= Index().Capacity(); ++r) InsertRecord(Index(), r);
    try {
        Index().ReleaseBlock(5);
        FAIL();
    } catch (const ESorvdlDBError& e) {
        EXPECT_EQ(e.Message(), "Error on index1 file list append.");
    }
}

TEST_P(IndexTest, DeletingTheOnlyEntryLeavesAnEmptyIndex) {
    Open();
    InsertRecord(Index(), 42);
    SearchFor(Index(), 42);
    Index().SaveCursor(true);
    Index().DeleteEntry(true);
    EXPECT_EQ(Index().RestoreCursor(), -1);
    EXPECT_EQ(Index().FirstEntry(), -1);
    EXPECT_EQ(Index().LastEntry(), -1);
    EXPECT_EQ(Index().EntryCount(), 0);
    ExpectSound();
    InsertRecord(Index(), 7);
    EXPECT_EQ(Index().FirstEntry(), 7);
    ExpectSound();
}

TEST_P(IndexTest, RestoreAfterAnUnseenDeletionTakesTheNextEntry) {
    Open();
    const int32_t cap = Index().Capacity();
    for (int32_t r = 0; r <= cap; ++r) InsertRecord(Index(), r);
    const int32_t lastOfFirst = Index().BlockCounts()[0] - 1;
    ASSERT_EQ(SearchFor(Index(), lastOfFirst), lastOfFirst);
    Index().SaveCursor(true);
    Index().DeleteEntry(false);  // no upkeep: the saved place is now past the block's end
    EXPECT_EQ(Index().RestoreCursor(), lastOfFirst + 1);
    EXPECT_EQ(Index().CurrentEntry(), lastOfFirst + 1);
}

TEST_P(IndexTest, SearchHelpersAtTheEdges) {
    Open();
    const int32_t cap = Index().Capacity();
    for (int32_t r = 1; r <= 3 * cap; ++r) InsertRecord(Index(), r * 2);
    const int32_t endOfFirst = Index().BlockCounts()[0] * 2;
    // A key between two blocks: the search ends past the first block's end.
    EXPECT_EQ(SearchFor(Index(), endOfFirst + 1), -1);
    EXPECT_EQ(Index().EntryBefore(), endOfFirst);
    SearchFor(Index(), endOfFirst + 1);
    EXPECT_EQ(Index().EntryAtOrAfter(), endOfFirst + 2);
    SearchFor(Index(), endOfFirst + 1);
    EXPECT_EQ(Index().SettleNearest(), endOfFirst + 2);
    // Before the first and after the last.
    SearchFor(Index(), 0);
    EXPECT_EQ(Index().EntryBefore(), -1);
    SearchFor(Index(), 10 * cap);
    EXPECT_EQ(Index().EntryAtOrAfter(), -1);
    SearchFor(Index(), 10 * cap);
    EXPECT_EQ(Index().SettleNearest(), 6 * cap);
    EXPECT_EQ(Index().LastEntry(), 6 * cap);
    Index().PriorEntry();
    EXPECT_EQ(Index().CurrentEntry(), 6 * cap - 2);
}

TEST_P(IndexTest, CompactsAtAWritableOpen) {
    Open();
    const int32_t cap = Index().Capacity();
    const int32_t n = 12 * cap;
    for (int32_t r = 0; r < n; ++r) InsertRecord(Index(), r);
    // Empty the first eight blocks in key order: the low block numbers.
    const auto counts = Index().BlockCounts();
    int32_t gone = 0;
    for (size_t b = 0; b < 8; ++b) gone += counts[b];
    for (int32_t r = 0; r < gone; ++r) DeleteRecord(Index(), r);
    ExpectSound();
    const auto before = Walk(Index());
    const auto freeBefore = Index().FreeBlocks().size();
    ASSERT_GE(freeBefore, 6u);
    set_.CloseAll();
    {
        std::vector<std::string> problems;
        CheckIndexFiles(level1_, Version(), problems);
        EXPECT_TRUE(problems.empty()) << Join(problems);
    }

    // A read-only open neither checks nor compacts.
    const auto untouched = ReadAll(level1_);
    Open(true);
    EXPECT_EQ(Walk(Index()), before);
    set_.CloseAll();
    EXPECT_EQ(ReadAll(level1_), untouched);

    Open();
    EXPECT_EQ(Index().FreeBlocks().size(), 4u);
    const auto entries = int32_t(Index().BlockCounts().size());
    EXPECT_EQ(Index().BlocksInFile(), entries + 6);
    ExpectSound();
    EXPECT_EQ(Walk(Index()), before);
    for (int32_t r = gone; r < n; r += 37) EXPECT_EQ(SearchFor(Index(), r), r);
    set_.CloseAll();
    std::vector<std::string> problems;
    const auto contents = CheckIndexFiles(level1_, Version(), problems);
    EXPECT_TRUE(problems.empty()) << Join(problems);
    EXPECT_EQ(contents.FreeBlocks.size(), 4u);
}

TEST_P(IndexTest, CountersLiveInBlockOne) {
    Open();
    int32_t empty = 3, first = 17, autoInc = 99;
    Index().AccessCounters(empty, first, true, autoInc);
    set_.CloseAll();
    Open(true);
    int32_t a = 0, b = 0, c = 0;
    Index().AccessCounters(a, b, false, c);
    EXPECT_EQ(a, 3);
    EXPECT_EQ(b, 17);
    EXPECT_EQ(c, 99);
}

TEST_P(IndexTest, ResetReturnsToANewFile) {
    Open();
    for (int32_t r = 0; r < 3 * Index().Capacity(); ++r) InsertRecord(Index(), r);
    set_.ResetAll();
    EXPECT_EQ(Index().EntryCount(), 0);
    EXPECT_EQ(Index().FirstEntry(), -1);
    ExpectSound();
    set_.CloseAll();
    std::vector<std::string> problems;
    const auto c = CheckIndexFiles(level1_, Version(), problems);
    EXPECT_TRUE(problems.empty()) << Join(problems);
    EXPECT_EQ(c.Blocks, 3);
}

// The header says there is no free block, so the open rescans: the empty
// data block of the empty index has Count 0 but is not free.
TEST_P(IndexTest, RescanNeverFreesTheEmptyDataBlock) {
    Open();
    Index().AddFreeBlocks();
    set_.CloseAll();
    auto bytes = ReadAll(level1_);
    PutWord(bytes, 0, 0);
    PutWord(bytes, 4, -1);
    WriteAll(level1_, bytes);
    Open();
    EXPECT_EQ(Index().FreeBlocks(), (std::vector<int32_t>{3, 4, 5, 6}));
    ExpectSound();
}

// A free-block header naming the live data block or a header block.
TEST_P(IndexTest, FreeListNeverNamesALiveBlock) {
    for (int32_t head : {0, 1, 2}) {
        auto bytes = ReadAll(level1_);
        PutWord(bytes, 0, 1);
        PutWord(bytes, 4, head);
        WriteAll(level1_, bytes);
        Open(true);
        EXPECT_TRUE(Index().FreeBlocks().empty()) << head;
        set_.CloseAll();
        Open();
        EXPECT_TRUE(Index().FreeBlocks().empty()) << head;
        InsertRecord(Index(), 1);
        ExpectSound();
        set_.CloseAll();
        WriteFreshIndex(table_, Version());
    }
}

struct Damage {
    const char* name;
    int32_t (*apply)(std::vector<uint8_t>& l1, std::vector<uint8_t>& l2, bool isNew);
};

TEST_P(IndexTest, DamagedFilesFailCleanly) {
    const Damage damages[] = {
        {"count above capacity",
         [](std::vector<uint8_t>& l1, std::vector<uint8_t>&, bool isNew) {
             PutWord(l1, size_t(2) * (isNew ? 4096 : 32), isNew ? 251 : 8);
             return 0;
         }},
        {"negative count",
         [](std::vector<uint8_t>& l1, std::vector<uint8_t>&, bool isNew) {
             PutWord(l1, size_t(2) * (isNew ? 4096 : 32), -5);
             return 0;
         }},
        {"block number beyond the file",
         [](std::vector<uint8_t>&, std::vector<uint8_t>& l2, bool isNew) {
             PutWord(l2, isNew ? 4096 : 0, 99);
             return 0;
         }},
        {"block number of the header block",
         [](std::vector<uint8_t>&, std::vector<uint8_t>& l2, bool isNew) {
             PutWord(l2, isNew ? 4096 : 0, 1);
             return 0;
         }},
        {"level-2 count beyond the file",
         [](std::vector<uint8_t>&, std::vector<uint8_t>& l2, bool isNew) {
             if (isNew) PutWord(l2, 0, 450);
             else l2.clear();
             return 0;
         }},
        {"level-1 file cut short",
         [](std::vector<uint8_t>& l1, std::vector<uint8_t>&, bool isNew) {
             l1.resize(isNew ? 2 * 4096 + 100 : 70);
             return 0;
         }},
    };
    std::string level2 = level1_;
    level2.back() = '2';
    for (const auto& d : damages) {
        for (bool readOnly : {true, false}) {
            WriteFreshIndex(table_, Version());
            // A few entries first so the damage sits under real data.
            Open();
            for (int32_t r = 0; r < 3; ++r) InsertRecord(Index(), r);
            set_.CloseAll();
            auto l1 = ReadAll(level1_);
            auto l2 = ReadAll(level2);
            d.apply(l1, l2, NewFormat());
            WriteAll(level1_, l1);
            WriteAll(level2, l2);
            EXPECT_EQ(set_.OpenAll(table_, 1, Version(), readOnly), -1) << d.name;
            EXPECT_EQ(set_.IndexCount(), 0);
            EXPECT_FALSE(set_.OpenError().empty()) << d.name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, IndexTest, ::testing::Values(kNew, kOld),
                         [](const auto& info) { return info.param > 29 ? "New" : "Old"; });

// Level 2 grows to a second record when the index reaches its 201st block,
// and shrinks back when one block empties again.
TEST(IndexLevel2Growth, SecondRecordComesAndGoes) {
    TTempDir dir;
    const std::string table = dir.File("big.svi");
    const std::string level1 = WriteFreshIndex(table, kNew);
    std::string level2 = level1;
    level2.back() = '2';
    TSorvandelIndex set;
    ASSERT_EQ(set.OpenAll(table, 1, kNew, false), 1) << set.OpenError();
    TIndex& index = set.GetIndex(0);
    int32_t r = 0;
    while (index.BlockCounts().size() < 201) InsertRecord(index, r++);
    EXPECT_EQ(ReadAll(level2).size(), 3u * 4096);
    std::vector<std::string> problems;
    CheckOpenIndex(index, problems, {.PrefixOrder = true});
    EXPECT_TRUE(problems.empty()) << Join(problems);
    for (int32_t k = 0; k < r; k += 997) EXPECT_EQ(SearchFor(index, k), k);

    const int32_t firstBlock = index.BlockCounts()[0];
    for (int32_t k = 0; k < firstBlock; ++k) DeleteRecord(index, k);
    EXPECT_EQ(index.BlockCounts().size(), 200u);
    EXPECT_EQ(ReadAll(level2).size(), 2u * 4096);
    problems.clear();
    CheckOpenIndex(index, problems, {.PrefixOrder = true});
    EXPECT_TRUE(problems.empty()) << Join(problems);
    EXPECT_EQ(index.FirstEntry(), firstBlock);
    EXPECT_EQ(index.EntryCount(), r - firstBlock);
#ifdef SV_IO_COUNTERS
    // Cost: a search reads one level-1 block and at most the level-2 records
    // its probes fall into; a walk reads a block only at block boundaries.
    set.CloseAll();
    ASSERT_EQ(set.OpenAll(table, 1, kNew, true), 1) << set.OpenError();
    TIndex& ro = set.GetIndex(0);
    for (int32_t k = firstBlock; k < r; k += 4999) {
        io::Counters() = {};
        EXPECT_EQ(SearchFor(ro, k), k);
        EXPECT_LE(io::Counters().reads, 3u) << k;
        EXPECT_EQ(io::Counters().writes, 0u);
    }
    io::Counters() = {};
    ro.FirstEntry();
    for (int32_t k = firstBlock + 1; k < r; ++k) ro.NextEntry();
    EXPECT_EQ(ro.CurrentEntry(), r - 1);
    EXPECT_LE(io::Counters().reads, 200u + 2u);
#endif
}

// A level 2 that renumbers only part of the moved blocks: the compaction
// must not cut the file under the blocks it still names.
class PartialRenumber final : public TSecondIndex {
public:
    explicit PartialRenumber(std::vector<int32_t> blocks) : blocks_(std::move(blocks)) {
        count_ = int32_t(blocks_.size());
    }
    void Reset() override {}
    void MarkOpen() override { open_ = true; }
    void UpdateBlockEntry(int32_t, int32_t, const TKeyPrefix*, int32_t) override {}
    int32_t Bisect(int32_t lo, int32_t, int32_t& first, TKeyPrefix*) override {
        first = 0;
        return lo;
    }
    void DeleteBlockEntry(int32_t) override {}
    void InsertBlockEntry(int32_t, int32_t, const TKeyPrefix*, int32_t) override {}
    void ReadEntry(int32_t e, int32_t& block, int32_t& first) override {
        block = blocks_.at(size_t(e));
        first = 0;
        cursor_ = e;
    }
    void WriteEntry(int32_t, int32_t, const TKeyPrefix*, int32_t) override {}
    int32_t RenumberBlocks(std::vector<int32_t>& moved, std::vector<int32_t>& targets) override {
        // Renumbers the first moved block only.
        for (auto& b : blocks_)
            if (b == moved[0]) {
                b = targets[0];
                targets[0] = moved[0];
                moved[0] = -1;
                return 1;
            }
        return 0;
    }
    std::vector<int32_t> AllBlocks() override { return blocks_; }
    bool HasPrefixes() const override { return true; }
    void Close() noexcept override {}
    void CatchUp() override {}
    sv::io::FileStamp Stamp() const override { return {}; }
    std::vector<int32_t> blocks_;
};

class OpsWithLevel2 : public TInd1FOps {
public:
    OpsWithLevel2(const std::string& name, TSecondIndex* l2) : TInd1FOps(name, kNew, false) { SetLevel2(l2); }
};

TEST(CompactFile, KeepsTheFileWhenRenumberingIsIncomplete) {
    TTempDir dir;
    const std::string level1 = dir.File("t.sa1");
    // Blocks 0-1, free blocks 2-9, data blocks 10 and 11 (each one entry).
    std::vector<uint8_t> bytes(12 * 4096, 0);
    for (int32_t b = 2; b < 10; ++b) PutWord(bytes, size_t(b) * 4096 + 4, -1);
    for (int32_t b = 10; b < 12; ++b) {
        PutWord(bytes, size_t(b) * 4096, 1);
        PutWord(bytes, size_t(b) * 4096 + 4, 100 + b);
    }
    WriteAll(level1, bytes);
    PartialRenumber l2({10, 11});
    OpsWithLevel2 ops(level1, &l2);
    EXPECT_EQ(ops.OpenIndexFile(), -1);
    EXPECT_EQ(ops.BlocksInFile(), 12);
    // Block 10 moved to 2; 11 is still named and must survive.
    EXPECT_EQ(l2.blocks_, (std::vector<int32_t>{2, 11}));
    const auto free = ops.FreeBlocks();
    EXPECT_EQ(std::count(free.begin(), free.end(), 11), 0);
    EXPECT_EQ(std::count(free.begin(), free.end(), 2), 0);
    EXPECT_EQ(std::count(free.begin(), free.end(), 10), 1);
    ops.CloseIndexFile();
    const auto after = ReadAll(level1);
    EXPECT_EQ(after.size(), 12u * 4096);
    EXPECT_EQ(GetWord(after, 11 * 4096 + 4), 111);
    EXPECT_EQ(GetWord(after, 2 * 4096 + 4), 110);
}

}  // namespace
}  // namespace sv::engine::test
