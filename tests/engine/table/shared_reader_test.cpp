// A table open read-only beside a writer in the same process: the writer's
// calls land between the reader's steps at chosen moments, so every case
// meets the same interleaving on every run. (Another process writing at
// random moments: reliability/reader_beside_writer_test.cpp.)
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <set>
#include <tuple>

#include "engine/errors.h"
#include "engine/vardeb.h"
#include "engine/support/table_support.h"

using namespace sv::engine;
using namespace svtest;

namespace {

constexpr int32_t kWrite = 34, kRead = 64;
constexpr int kCode = 0, kName = 1;

// Names repeat (about one in six), so the secondary index leans on the
// primary key to order equal names.
std::string NameOf(int32_t code) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "n%04d", (code * 7919) % 1000);
    return buf;
}

using Key = std::tuple<std::string, int32_t>;  // (Name, Code): the secondary index's order

Key KeyOf(TSVVardeb& t) { return {StrField(t, Current(t), kName), IntField(t, Current(t), kCode)}; }

struct WalkResult {
    std::vector<Key> keys;
    bool ended = false;
};

// Steps from First (or Last) to the end, calling Between after every step;
// gives up after Limit steps.
WalkResult Walk(TSVVardeb& t, bool forward, const std::function<void(int)>& between, int limit) {
    WalkResult w;
    if (forward) t.First();
    else t.Last();
    for (int step = 0; step < limit && !t.NoCurrentRecord(); ++step) {
        w.keys.push_back(KeyOf(t));
        if (forward) t.Next();
        else t.Prior();
        if (forward ? t.Eof() : t.Bof()) {
            w.ended = true;
            break;
        }
        between(step);
    }
    if (t.NoCurrentRecord()) w.ended = true;
    return w;
}

// Strictly in the walk's order, so no key (and no Code) comes twice.
::testing::AssertionResult InOrder(const std::vector<Key>& keys, bool forward) {
    for (std::size_t i = 1; i < keys.size(); ++i) {
        const bool ok = forward ? keys[i - 1] < keys[i] : keys[i] < keys[i - 1];
        if (!ok)
            return ::testing::AssertionFailure()
                   << "step " << i << ": " << std::get<0>(keys[i]) << "/" << std::get<1>(keys[i]) << " after "
                   << std::get<0>(keys[i - 1]) << "/" << std::get<1>(keys[i - 1]);
    }
    return ::testing::AssertionSuccess();
}

int32_t PassOdd(void*, const uint8_t* rec) { return GetI32(rec + 4) % 2 != 0; }

struct WriteCase {
    const char* name;
    int every;          // the writer acts after every this many reader steps
    int deletes, inserts;  // per turn, deletes first
    bool forward;
    bool reopen;        // the writer closes and opens again now and then (the open compacts)
    bool filtered;      // the reader filters odd codes
    bool ranged;        // the reader walks names n0200 .. n0599 only
};

std::ostream& operator<<(std::ostream& os, const WriteCase& c) { return os << c.name; }

class WriterAndReader : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = dir_ / "items.svi";
        CreateTable(path_, {{"Code", 'I'}, {"Name", 'S', 20}}, {{kCode}, {kName}}, {"", "ByName"});
        ASSERT_EQ(w_.Open(path_, kWrite), 0);
        for (int32_t c = 1; c <= 2000; ++c) Insert(c);
        w_.Close();
        ASSERT_EQ(w_.Open(path_, kWrite), 0);
        ASSERT_EQ(r_.Open(path_, kRead), 0);
        r_.ChangeIndex(1);
    }
    void Insert(int32_t code) {
        Rec rec(w_);
        rec.Int(kCode, code).Str(kName, NameOf(code));
        rec.Insert();
        live_.insert(code);
    }
    void DeleteAny() {
        auto it = live_.begin();
        std::advance(it, static_cast<long>(rng_() % live_.size()));
        ASSERT_TRUE(w_.SeekKey({std::to_string(*it)}, 0));
        w_.DeleteCurrent();
        live_.erase(it);
    }
    // A fresh read-only open's view: the walk, the range's count, the table's.
    struct Fresh {
        std::vector<Key> keys;
        int32_t rangeCount = 0, liveCount = 0;
    };
    Fresh FreshView(bool filtered, bool ranged) {
        TSVVardeb t;
        EXPECT_EQ(t.Open(path_, kRead), 0);
        Prepare(t, filtered, ranged);
        Fresh f;
        f.keys = Walk(t, true, [](int) {}, 100000).keys;
        f.rangeCount = t.RangeCount();
        f.liveCount = t.LiveRecordCount();
        return f;
    }
    static void Prepare(TSVVardeb& t, bool filtered, bool ranged) {
        t.ChangeIndex(1);
        if (ranged) t.ApplyRange({"n0200"}, 0, {"n0599"}, 0);
        if (filtered) {
            t.SetFilterProcs({nullptr, nullptr}, {&PassOdd, nullptr});
            t.SetFilterSwitches(false, true);
            t.SwitchFilter(true);
        }
    }

    TempDir dir_;
    std::string path_;
    TSVVardeb w_, r_;
    std::set<int32_t> live_;
    std::mt19937 rng_{20240611};
    int32_t next_ = 2001;
};

class ReaderBesideWriter : public WriterAndReader, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(ReaderBesideWriter, EveryWalkEndsInOrderAndTheNextFirstSeesTheWriter) {
    const WriteCase c = GetParam();
    Prepare(r_, c.filtered, c.ranged);
    int turns = 0;
    auto write = [&](int step) {
        if (step % c.every != 0) return;
        for (int i = 0; i < c.deletes && !live_.empty(); ++i) DeleteAny();
        // With more than 20 empty records the open compacts the data file.
        if (c.reopen && ++turns % 40 == 0) {
            w_.Close();
            ASSERT_EQ(w_.Open(path_, kWrite), 0);
        }
        for (int i = 0; i < c.inserts; ++i) Insert(next_++);
    };
    // Two walks while the writer writes, each from a fresh First.
    for (int round = 0; round < 2; ++round) {
        const WalkResult walk = Walk(r_, c.forward, write, 20000);
        ASSERT_TRUE(walk.ended) << "the walk did not end";
        EXPECT_TRUE(InOrder(walk.keys, c.forward));
        for (const Key& k : walk.keys) {
            if (c.filtered) {
                EXPECT_EQ(std::get<1>(k) % 2, 1);
            }
            if (c.ranged) {
                EXPECT_TRUE(std::get<0>(k) >= "n0200" && std::get<0>(k) <= "n0599");
            }
        }
    }
    // The writer stops (its close writes the counters and the chain): the
    // reader's next First sees what a fresh open sees.
    w_.Close();
    const Fresh fresh = FreshView(c.filtered, c.ranged);
    const WalkResult after = Walk(r_, true, [](int) {}, 100000);
    EXPECT_EQ(after.keys, fresh.keys);
    EXPECT_EQ(r_.RangeCount(), fresh.rangeCount);
    EXPECT_EQ(r_.LiveRecordCount(), fresh.liveCount);
    EXPECT_EQ(r_.LiveRecordCount(), static_cast<int32_t>(live_.size()));
    // A key search finds a record the writer added last.
    ASSERT_TRUE(r_.SeekKey({NameOf(next_ - 1), std::to_string(next_ - 1)}, 1) || c.filtered || c.ranged);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReaderBesideWriter,
    ::testing::Values(
        WriteCase{"AfterEveryStep", 1, 1, 2, true, false, false, false},
        WriteCase{"InBursts", 50, 40, 80, true, false, false, false},
        WriteCase{"DeletesOnly", 7, 5, 0, true, false, false, false},
        WriteCase{"Backward", 3, 2, 4, false, false, false, false},
        WriteCase{"WriterReopens", 10, 30, 30, true, true, false, false},
        WriteCase{"Filtered", 5, 3, 6, true, false, true, false},
        WriteCase{"FilteredBackward", 5, 3, 6, false, false, true, false},
        WriteCase{"Ranged", 2, 2, 4, true, false, false, true},
        WriteCase{"RangedBackward", 2, 2, 4, false, false, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

using ReaderBesideWriterOnce = WriterAndReader;

// The writer deletes the reader's record and the four after it: catching up
// (here at the count) puts the reader on the record that follows them.
TEST_F(ReaderBesideWriterOnce, TheCurrentRecordAndItsNeighboursGo) {
    r_.First();
    for (int i = 0; i < 300; ++i) r_.Next();
    const Key at = KeyOf(r_);
    std::vector<Key> gone;
    for (int i = 0; i < 5; ++i) {
        gone.push_back(KeyOf(r_));
        r_.Next();
    }
    const Key after = KeyOf(r_);
    for (int i = 0; i < 5; ++i) r_.Prior();
    ASSERT_EQ(KeyOf(r_), at);
    for (const Key& k : gone) {
        ASSERT_TRUE(w_.SeekKey({std::to_string(std::get<1>(k))}, 0));
        w_.DeleteCurrent();
        live_.erase(std::get<1>(k));
    }
    EXPECT_EQ(r_.RangeCount(), static_cast<int32_t>(live_.size()));
    EXPECT_EQ(KeyOf(r_), after);
    EXPECT_FALSE(r_.Bof() || r_.Eof());
    r_.Prior();
    EXPECT_LT(KeyOf(r_), at);
    r_.Next();
    EXPECT_EQ(KeyOf(r_), after);
}

// The record the walk would end on goes before the walk gets there: the walk
// still ends, on the record that is last now. (It used to step past the end
// of the index for ever, with no record current.)
TEST_F(ReaderBesideWriterOnce, TheRecordTheWalkEndsOnGoesBeforehand) {
    r_.Last();
    const Key last = KeyOf(r_);
    r_.Prior();
    const Key before = KeyOf(r_);
    r_.First();
    ASSERT_TRUE(w_.SeekKey({std::to_string(std::get<1>(last))}, 0));
    w_.DeleteCurrent();
    int steps = 0;
    while (!r_.Eof() && steps <= 3000) {
        r_.Next();
        ++steps;
    }
    EXPECT_TRUE(r_.Eof());
    EXPECT_LE(steps, 2000);
    EXPECT_EQ(KeyOf(r_), before);
}

// A new last record and the old last one gone: the step reads the table as
// the writer left it, so it reaches the record that now follows the one it
// stood on, and the walk ends at the new end.
TEST_F(ReaderBesideWriterOnce, TheEndMovesWhileTheReaderStandsThere) {
    r_.Last();
    const Key last = KeyOf(r_);
    ASSERT_TRUE(w_.SeekKey({std::to_string(std::get<1>(last))}, 0));
    w_.DeleteCurrent();
    Rec rec(w_);
    rec.Int(kCode, 90001).Str(kName, "zz");
    rec.Insert();
    r_.Next();
    EXPECT_FALSE(r_.Eof());
    EXPECT_EQ(KeyOf(r_), Key("zz", 90001));
    r_.Next();
    EXPECT_TRUE(r_.Eof());
    EXPECT_EQ(KeyOf(r_), Key("zz", 90001));
    r_.Last();
    EXPECT_EQ(KeyOf(r_), Key("zz", 90001));
    r_.Prior();
    EXPECT_LT(KeyOf(r_), last);
}

// An open beside a writer that has changed the table: the chain of empty
// records in the file is the one of the writer's open, so the count comes
// from the records' marks.
TEST_F(ReaderBesideWriterOnce, AnOpenBesideAnActiveWriterCountsTheLiveRecords) {
    for (int i = 0; i < 300; ++i) DeleteAny();
    for (int i = 0; i < 100; ++i) Insert(next_++);
    TSVVardeb t;
    ASSERT_EQ(t.Open(path_, kRead), 0);
    EXPECT_EQ(t.LiveRecordCount(), static_cast<int32_t>(live_.size()));
    EXPECT_EQ(t.RangeCount(), static_cast<int32_t>(live_.size()));
    EXPECT_EQ(r_.LiveRecordCount(), static_cast<int32_t>(live_.size()));
}

// A key search after the writer emptied the reader's range and filled it
// again: no "Range is empty" from the old view.
TEST_F(ReaderBesideWriterOnce, AKeySearchAfterTheTableWasRefilled) {
    r_.ChangeIndex(0);
    while (!live_.empty()) DeleteAny();
    r_.First();
    EXPECT_TRUE(r_.NoCurrentRecord());
    EXPECT_EQ(r_.RangeCount(), 0);
    for (int i = 0; i < 10; ++i) Insert(next_++);
    EXPECT_TRUE(r_.SeekKey({std::to_string(next_ - 3)}, 0));
    EXPECT_EQ(IntField(r_, Current(r_), kCode), next_ - 3);
    EXPECT_EQ(r_.RangeCount(), 10);
}

int32_t PassAll(void*, const uint8_t*) { return 1; }

// The writer deletes the filtered reader's record; a locate without an index
// then steps through the table record by record inside one call. Only the
// call's first step may count as made by the catch-up (every step used to,
// so the locate never moved and never returned).
TEST_F(ReaderBesideWriterOnce, ALocateAfterTheCurrentRecordWentStepsOnAndEnds) {
    for (const bool found : {true, false}) {
        SCOPED_TRACE(found ? "a name that is there" : "a name that is not");
        r_.ChangeIndex(0);
        r_.SetFilterProcs({nullptr, nullptr}, {&PassAll, nullptr});
        r_.SetFilterSwitches(false, true);
        r_.SwitchFilter(true);
        const int32_t code = found ? 500 : 501;
        ASSERT_TRUE(r_.SeekKey({std::to_string(code)}, 0));
        ASSERT_TRUE(w_.SeekKey({std::to_string(code)}, 0));
        w_.DeleteCurrent();
        live_.erase(code);
        const std::string wanted = found ? NameOf(1700) : "zzz";
        Rec key(r_);
        key.Int(kCode, 0).Str(kName, wanted);
        EXPECT_EQ(r_.LocateByFields({kName}, key.data(), -1, 0, false, true), found);
        if (found) {
            EXPECT_EQ(StrField(r_, Current(r_), kName), wanted);
        }
        r_.SwitchFilter(false);
    }
}

// Only a read-only table has anyone beside it to catch up with.
TEST_F(ReaderBesideWriterOnce, AWritableTableNeverCatchesUp) {
    Insert(next_++);
    EXPECT_FALSE(w_.CatchUp());
    EXPECT_TRUE(r_.CatchUp());
}

}  // namespace
