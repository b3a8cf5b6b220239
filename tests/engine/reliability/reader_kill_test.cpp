// A reader that stays open while writers in other processes are killed at
// random moments: it catches up with what each writer noted of its writes
// (the pieces on the change page), so after every kill its view (the walk of
// a secondary index, the positions that the kept block counts give, the
// counts) must be the one a fresh open reads.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <optional>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/sanitized.h"
#include "engine/reliability/reliability_support.h"
#include "engine/sharedchanges.h"
#include "engine/vardeb.h"
#include "platform/fileio/file.h"
#include "engine/support/table_support.h"
#include "support/childtest.h"

using namespace sv::engine;
using namespace svtest;

namespace {

constexpr const char* kWriterVariable = "SV_READER_KILL_WRITER";
constexpr int kCode = 0, kName = 1;
constexpr int32_t kFirstRows = 3000;

constexpr int kCompares = svtest::kSanitized ? 3 : 8;

std::string NameOf(int32_t code, unsigned version) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "n%05u-%u", (static_cast<uint32_t>(code) * 7919u + version * 104729u) % 99991u,
                  version);
    return buf;
}

// The writer: opens the table, says "open", then inserts and edits records
// (moving them along the secondary index) until it is killed. (It deletes
// none: the chain of empty records is written at a writer's close, so a
// killed writer's deletes leave a table only the rebuild opens; readers
// beside deletes are tested in one process, table/shared_reader_test.cpp.)
TEST(ReaderKillChild, DISABLED_Writes) {
    ChildEnds ends;
    if (!ChildOf(kWriterVariable, ends)) GTEST_SKIP();
    const std::size_t bar = ends.value.find(',');
    const std::string path = ends.value.substr(0, bar);
    std::mt19937 g(static_cast<unsigned>(std::stoul(ends.value.substr(bar + 1))));
    TSVVardeb w;
    if (w.Open(path, 34) != 0) _exit(3);
    ends.Say("open");
    int32_t next = 1'000'000 + static_cast<int32_t>(g() % 1000) * 1000;
    for (unsigned version = 1;; ++version) {
        std::this_thread::sleep_for(std::chrono::microseconds(g() % 400));
        const unsigned kind = g() % 10;
        if (kind < 3) {
            Rec r(w);
            r.Int(kCode, next).Str(kName, NameOf(next, version));
            ++next;
            r.Insert();
        } else {
            // The first record at or after a random code.
            w.SeekNearest({std::to_string(1 + g() % kFirstRows)}, 0);
            if (w.NoCurrentRecord()) continue;
            Rec r(w);
            std::memcpy(r.data(), Current(w), r.bytes().size());
            r.Str(kName, NameOf(IntField(w, Current(w), kCode), version));
            w.BeginEdit();
            std::memcpy(w.Buffer(TSVRecBase::kCurrent), r.data(), r.bytes().size());
            w.PostEdit();
        }
    }
}

struct View {
    std::vector<std::pair<std::string, int32_t>> keys;  // the secondary index's order
    std::vector<int32_t> positions;                     // of every 97th record met
    int32_t rangeCount = 0;
    friend bool operator==(const View&, const View&) = default;
};

View ViewOf(TSVVardeb& t) {
    View v;
    int32_t n = 0;
    for (t.First(); !t.NoCurrentRecord() && !t.Eof(); t.Next()) {
        v.keys.emplace_back(StrField(t, Current(t), kName), IntField(t, Current(t), kCode));
        if (++n % 97 == 0) v.positions.push_back(t.CurrentPosition());
    }
    v.rangeCount = t.RangeCount();
    return v;
}

TEST(ReaderBesideKilledWriters, CatchesUpToWhatAFreshOpenReads) {
    TempDir dir;
    const std::string path = dir / "kills.svi";
    CreateTable(path, {{"Code", 'I'}, {"Name", 'S', 20}}, {{kCode}, {kName}}, {"", "ByName"});
    {
        TSVVardeb w;
        ASSERT_EQ(w.Open(path, 34), 0);
        for (int32_t c = 1; c <= kFirstRows; ++c) Rec(w).Int(kCode, c).Str(kName, NameOf(c, 0)).Insert();
        w.Close();
    }
    TSVVardeb reader;
    ASSERT_EQ(reader.Open(path, 64), 0);
    reader.ChangeIndex(1);
    ASSERT_EQ(ViewOf(reader).keys.size(), static_cast<std::size_t>(kFirstRows));
    std::mt19937 g(20261218);
    int compared = 0, rebuilt = 0;
    // A kill that leaves a table only the rebuild mends compares nothing:
    // there are more rounds than comparisons.
    for (int round = 0; round < 3 * kCompares && compared < kCompares; ++round) {
        ChildTest child;
        ASSERT_TRUE(SpawnChildTest(child, kWriterVariable, path + "," + std::to_string(g()),
                                   "ReaderKillChild.DISABLED_Writes"));
        std::string line;
        ASSERT_TRUE(child.ReadLine(line, 20000)) << "the writer did not open";
        // Now and then the reader reads while the writer writes; the last
        // read shortly before the kill, so that what the writer wrote since
        // fits the page's list and the reader catches up piece by piece.
        for (int i = 0; i < 3; ++i) {
            std::this_thread::sleep_for(std::chrono::microseconds(i < 2 ? g() % 15000 : 0));
            try {
                reader.First();
                for (int s = 0; s < 50; ++s) reader.Next();
                reader.CurrentPosition();
            } catch (const ETableChanged&) {
                // A writer that never pauses long enough: the next call tries again.
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(g() % 3000));
        ::kill(child.pid, SIGKILL);
        child.Finish();
        // A writer killed inside a change leaves it unfinished; the next
        // writer's open settles it. Settled here alone, without that open
        // (which tells readers to read everything again), the reader has only
        // the pieces the killed writer noted to catch up with.
        {
            const sv::io::File info = sv::io::File::Open(path, sv::io::Access::Read);
            TSharedChanges page;
            ASSERT_TRUE(page.Attach(info));
            page.SettleAfterCrash();
        }
        // A killed writer may leave a table only the rebuild mends (its
        // indexes a step behind its records): there is nothing to compare
        // with then, and the reader opens the rebuilt table afresh.
        std::optional<View> want;
        {
            TSVVardeb fresh;
            if (fresh.Open(path, 64) == 0) {
                try {
                    fresh.ChangeIndex(1);
                    want = ViewOf(fresh);
                    if (want->rangeCount != static_cast<int32_t>(want->keys.size())) want.reset();
                } catch (const std::exception&) {
                    want.reset();
                }
            }
        }
        if (!want) {
            reader.Close();
            ASSERT_GE(svrel::Rebuild(path).result, 0);
            ASSERT_EQ(reader.Open(path, 64), 0);
            reader.ChangeIndex(1);
            ++rebuilt;
            continue;
        }
        const View got = ViewOf(reader);
        EXPECT_EQ(got.keys.size(), want->keys.size()) << "after kill " << round;
        EXPECT_TRUE(got == *want) << "after kill " << round;
        ++compared;
    }
    EXPECT_EQ(compared, kCompares) << "too few kills left a table that opens (" << rebuilt << " rebuilt)";
}

}  // namespace
