// The locate without an index answers in one pass over the data file when it
// can: the answer and the cursor it leaves must be those of the scan in index
// order, over ranges, duplicates, partial and case-blind matches.
#include <gtest/gtest.h>

#include <random>

#include "engine/errors.h"
#include "engine/vardeb.h"
#include "engine/support/table_support.h"

using namespace sv::engine;
using namespace svtest;

namespace {

struct Outcome {
    bool found;
    std::vector<uint8_t> key;
    int32_t current, position;
    bool bof, eof, findResult;
    friend bool operator==(const Outcome&, const Outcome&) = default;
};

std::ostream& operator<<(std::ostream& os, const Outcome& o) {
    return os << "{found " << o.found << ", current " << o.current << ", position " << o.position << ", bof "
              << o.bof << ", eof " << o.eof << ", find " << o.findResult << "}";
}

TEST(LocateInFileOrder, LeavesWhatTheIndexOrderScanLeaves) {
    TempDir dir;
    const std::string path = dir / "t.svi";
    // Id I, Name S12, Tag S6; index 0 on Id, index 1 on Name.
    CreateTable(path, {{"Id", 'I'}, {"Name", 'S', 12}, {"Tag", 'S', 6}}, {{0}, {1}});
    TSVVardeb t;
    ASSERT_EQ(t.Open(path, 34), 0);
    std::mt19937 g(11);
    const char* tags[] = {"ab", "AB", "abc", "x", "xy"};
    for (int32_t id = 0; id < 300; ++id) {
        Rec r(t);
        r.Int(0, static_cast<int32_t>(g() % 100000)).Str(1, "n" + std::to_string(g() % 40));
        if (g() % 6) r.Str(2, tags[g() % 5]);
        try {
            r.Insert();
        } catch (const sv::rtl::Exception&) {   // a repeated Id
        }
    }
    // Deleted records in the data file too.
    for (int i = 0; i < 30; ++i) {
        t.GoFirst();
        t.MoveToPosition(1 + static_cast<int32_t>(g() % 200));
        t.DeleteCurrent();
    }

    // Index order; one pass in file order; parts side by side.
    enum How { kIndexOrder, kOnePass, kParts };
    auto run = [&](How how, const std::vector<uint8_t>& key, int partial, bool blind, bool sync) {
        t.SetFileOrderLocate(how != kIndexOrder);
        t.SetLocateSplitAt(how == kParts ? 0 : TSVVardeb::kLocateSplitAt);
        std::vector<uint8_t> k = key;
        Outcome o;
        o.found = t.LocateByFields({2}, k.data(), -1, partial, blind, sync);
        o.key = k;
        o.current = t.CurrentRecord();
        o.position = t.CurrentPosition();
        o.bof = t.Bof();
        o.eof = t.Eof();
        o.findResult = t.FindResult();
        return o;
    };
    int found = 0, synced = 0;
    for (int round = 0; round < 80; ++round) {
        // A cursor somewhere, on one of the indexes, with or without a range:
        // made the same way before each of the two locates.
        const int32_t indexNo = static_cast<int32_t>(g() % 2);
        const bool ranged = indexNo == 1 && g() % 2;
        const std::string lo = "n" + std::to_string(g() % 40), hi = "n" + std::to_string(g() % 40);
        const int32_t pos = 1 + static_cast<int32_t>(g() % 50);
        auto place = [&] {
            t.ChangeIndex(indexNo);
            if (ranged) t.ApplyRange({lo}, 0, {hi}, 0);
            if (!t.NoCurrentRecord()) t.MoveToPosition(pos);
        };
        Rec key(t);
        if (g() % 8) key.Str(2, tags[g() % 5]);   // else: null matches null
        const int partial = static_cast<int>(g() % 3);
        const bool blind = g() % 2, sync = g() % 3 != 0;
        SCOPED_TRACE("round " + std::to_string(round));
        place();
        const Outcome scan = run(kIndexOrder, key.bytes(), partial, blind, sync);
        place();
        EXPECT_EQ(run(kOnePass, key.bytes(), partial, blind, sync), scan);
        place();
        EXPECT_EQ(run(kParts, key.bytes(), partial, blind, sync), scan);
        found += scan.found;
        synced += scan.found && sync;
    }
    // The rounds cover finds that move the cursor and misses.
    EXPECT_GT(synced, 10);
    EXPECT_LT(found, 75);
}

}  // namespace
