// What a read-only reader reads to catch up with a writer beside it: the
// pieces the writer changed (it notes them on the change page), not the
// whole table. The writer is in the same process, so each case meets the
// same interleaving on every run; bytes read are counted, never time.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "support/sanitized.h"
#include "engine/errors.h"
#include "engine/vardeb.h"
#include "engine/support/table_support.h"

using namespace sv::engine;
using namespace svtest;

namespace {

constexpr int32_t kWrite = 34, kRead = 64;
constexpr int kCode = 0, kName = 1, kValue = 2;

// A sanitizer build runs ten times slower: its large table is smaller, still
// ten times the small one.
constexpr int32_t kLarge = svtest::kSanitized ? 100'000 : 1'000'000;
constexpr int32_t kSmall = 10'000;

// Each version of a record's name lies elsewhere in the secondary index.
std::string NameOf(int32_t code, int version) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "n%07u-%d",
                  (static_cast<uint32_t>(code) * 2654435761u + static_cast<uint32_t>(version) * 40503u) % 9999991u,
                  version);
    return buf;
}

void MakeTable(const std::string& path, int32_t rows) {
    CreateTable(path, {{"Code", 'I'}, {"Name", 'S', 20}, {"Value", 'I'}}, {{kCode}, {kName}}, {"", "ByName"});
    TSVVardeb w;
    ASSERT_EQ(w.Open(path, kWrite), 0);
    for (int32_t c = 1; c <= rows; ++c) {
        Rec rec(w);
        rec.Int(kCode, c).Str(kName, NameOf(c, 0)).Int(kValue, c);
        rec.Insert();
    }
    w.Close();
}

// The writer's edit of one record: its value, and its name (the record moves
// along the secondary index).
void Edit(TSVVardeb& w, int32_t code, int version) {
    ASSERT_TRUE(w.SeekKey({std::to_string(code)}, 0));
    Rec r(w);
    std::memcpy(r.data(), Current(w), r.bytes().size());
    r.Int(kValue, -version).Str(kName, NameOf(code, version));
    w.BeginEdit();
    std::memcpy(w.Buffer(TSVRecBase::kCurrent), r.data(), r.bytes().size());
    w.PostEdit();
}

struct Cost {
    uint64_t PerCatchUp = 0;  // bytes, the mean over the rounds
    uint64_t IndexBytes = 0;  // the level-1 files' size
};

// Rounds of: the writer edits a record; the reader, on index IndexNo, finds
// a key and asks its position (a catch-up, a search, the block counts).
// Versions: the version of every record edited so far (a name's version).
Cost MeasureCatchUps(const std::string& path, int32_t rows, int indexNo, std::map<int32_t, int>& versions) {
    TSVVardeb w, r;
    EXPECT_EQ(w.Open(path, kWrite), 0);
    EXPECT_EQ(r.Open(path, kRead), 0);
    r.ChangeIndex(indexNo);
    r.First();
    EXPECT_EQ(r.CurrentPosition(), 1);  // the block counts are read once here
    constexpr int kRounds = 30;
    uint64_t total = 0;
    auto keyOf = [&](int32_t code) {
        const auto v = versions.find(code);
        return indexNo == 0 ? TKeyValues{std::to_string(code)}
                            : TKeyValues{NameOf(code, v == versions.end() ? 0 : v->second), std::to_string(code)};
    };
    for (int round = 1; round <= kRounds; ++round) {
        const int32_t edited = 1 + (round * 7919) % rows;
        const int version = round + 100 * indexNo;  // never a name the record had before
        Edit(w, edited, version);
        versions[edited] = version;
        const int32_t sought = 1 + (round * 104729) % rows;
        const uint64_t before = r.FileBytesRead();
        EXPECT_TRUE(r.SeekKey(keyOf(sought), indexNo)) << sought;
        const int32_t pos = r.CurrentPosition();
        total += r.FileBytesRead() - before;
        if (indexNo == 0) {
            EXPECT_EQ(pos, sought);
        }
    }
    // The positions the kept block counts give are the ones a fresh count
    // gives.
    TSVVardeb fresh;
    EXPECT_EQ(fresh.Open(path, kRead), 0);
    fresh.ChangeIndex(indexNo);
    for (int32_t k = 1; k <= 10; ++k) {
        const int32_t code = 1 + (k * 7919 * 13) % rows;
        EXPECT_TRUE(fresh.SeekKey(keyOf(code), indexNo)) << code;
        EXPECT_TRUE(r.SeekKey(keyOf(code), indexNo)) << code;
        EXPECT_EQ(r.CurrentPosition(), fresh.CurrentPosition()) << code;
    }
    Cost c;
    c.PerCatchUp = total / kRounds;
    c.IndexBytes = std::filesystem::file_size(std::filesystem::path(path).replace_extension(".sa1"));
    return c;
}

// One table of each size for both indexes: the large one takes seconds to
// make.
TEST(ReaderCatchUpCost, ReadsWhatTheWriterChangedNotTheTable) {
    TempDir dir;
    const std::string small = dir / "small.svi", large = dir / "large.svi";
    MakeTable(small, kSmall);
    MakeTable(large, kLarge);
    std::map<int32_t, int> smallVersions, largeVersions;
    for (int indexNo : {0, 1}) {
        SCOPED_TRACE(indexNo == 0 ? "primary index" : "secondary index");
        const Cost s = MeasureCatchUps(small, kSmall, indexNo, smallVersions);
        const Cost l = MeasureCatchUps(large, kLarge, indexNo, largeVersions);
        // At a hundred times the records a catch-up reads about what it reads
        // at the small size: the key search's probes fall into a few more
        // level-2 records, and nothing else grows. It reads a tiny part of
        // the index it counts positions in.
        EXPECT_LE(l.PerCatchUp, 2 * s.PerCatchUp + 16 * 1024) << "small " << s.PerCatchUp << ", large " << l.PerCatchUp;
        EXPECT_LE(l.PerCatchUp * 50, l.IndexBytes)
            << "per catch-up " << l.PerCatchUp << " of an index of " << l.IndexBytes;
    }
}

// A filter that lets one record in ten through and, every so many calls,
// lets the writer change the table: a writer busy during every long call.
struct BusyFilter {
    TSVVardeb* Writer = nullptr;
    int32_t Rows = 0;
    int Every = 0;
    int Calls = 0;
    int Version = 0;
    bool Failed = false;
    int CodeOffset = 0;
};

int32_t OneInTen(void* data, const uint8_t* rec) {
    auto* f = static_cast<BusyFilter*>(data);
    if (f->Writer != nullptr && ++f->Calls % f->Every == 0) {
        try {
            ++f->Version;
            Edit(*f->Writer, 1 + (f->Version * 7919) % f->Rows, f->Version);
        } catch (...) {
            f->Failed = true;
        }
    }
    return GetI32(rec + f->CodeOffset) % 10 == 0;
}

// The filtered view opens and shows its first records although the writer
// changes the table every few hundred filter calls: a view that asked the
// filter of every record at each catch-up could never finish one.
TEST(FilteredViewBesideBusyWriter, OpensAndWalksAndMatchesAFreshView) {
    TempDir dir;
    const std::string path = dir / "busy.svi";
    constexpr int32_t kRows = 50'000;
    MakeTable(path, kRows);
    TSVVardeb w, r;
    ASSERT_EQ(w.Open(path, kWrite), 0);
    ASSERT_EQ(r.Open(path, kRead), 0);
    BusyFilter busy{&w, kRows, 300};
    busy.CodeOffset = r.Defs().Fields[kCode].Offset;
    r.SetFilterProcs({nullptr, nullptr}, {&OneInTen, &busy});
    r.SetFilterSwitches(false, true);
    r.SwitchFilter(true);
    int32_t shown = 0, last = 0;
    for (int32_t ok = r.First(); ok == 1 && shown < 500; ok = r.Next()) {
        const int32_t code = IntField(r, Current(r), kCode);
        EXPECT_EQ(code % 10, 0);
        EXPECT_GT(code, last);
        last = code;
        ++shown;
    }
    EXPECT_EQ(shown, 500);
    EXPECT_FALSE(busy.Failed);
    EXPECT_GT(busy.Version, 0) << "the writer never wrote during the walk";
    // The writer rests: the count of passing records, asked for now, is the
    // one a fresh open gives.
    busy.Writer = nullptr;
    TSVVardeb fresh;
    ASSERT_EQ(fresh.Open(path, kRead), 0);
    BusyFilter still{};
    still.CodeOffset = busy.CodeOffset;
    fresh.SetFilterProcs({nullptr, nullptr}, {&OneInTen, &still});
    fresh.SetFilterSwitches(false, true);
    fresh.SwitchFilter(true);
    EXPECT_EQ(r.RangeCount(), kRows / 10);
    EXPECT_EQ(fresh.RangeCount(), kRows / 10);
}

}  // namespace
