// The swap that ends a restructure: cut short at every step, then settled.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "component/sorvandel.h"
#include "desktop/tableswap.h"
#include "platform/data/field.h"
#include "samples/sampletables.h"
#include "support/tempdir.h"

namespace {

namespace fs = std::filesystem;
using sv::desktop::TSwapOutcome;
using sv::desktop::TTableFileOps;

// Thrown by a file operation to stand for a kill: nothing after it runs.
struct Cut {};

// The old table has one index and no blob file; the new one two indexes and
// a memo, so the two sets differ in shape.
class TableSwapTest : public ::testing::Test {
protected:
    void SetUp() override { Make(); }

    void Make() {
        for (const auto& e : fs::directory_iterator(dir.path())) fs::remove(e.path());
        {
            sv::samples::TTableWriter w(table, {{"Name", 'S', 20}, {"Qty", 'I'}}, {{"", {0}}});
            for (int i = 0; i < 5; ++i) w.Append({"old" + std::to_string(i), int32_t(i)});
        }
        {
            sv::samples::TTableWriter w(temp, {{"Name", 'S', 20}, {"Qty", 'I'}, {"Note", 'M'}},
                                        {{"", {0}}, {"ByQty", {1}}});
            for (int i = 0; i < 5; ++i)
                w.Append({"new" + std::to_string(i), int32_t(i), sv::samples::TBlobBytes{"memo " + std::to_string(i)}});
        }
    }

    // The records of the table, "name|qty", in key order.
    std::vector<std::string> Records(const std::string& path) {
        sv::component::TSorvandel t;
        t.SetTableName(path);
        t.Open();
        std::vector<std::string> out;
        for (t.First(); !t.Eof(); t.Next()) out.push_back(t.Fields(0).AsString() + "|" + t.Fields(1).AsString());
        return out;
    }

    std::set<std::string> Files() {
        std::set<std::string> out;
        for (const auto& e : fs::directory_iterator(dir.path())) out.insert(e.path().filename().string());
        return out;
    }

    // Real operations that count themselves and stop the run at step Stop,
    // before the step or after it.
    TTableFileOps Counting(int stop, bool after) {
        auto real = sv::desktop::DefaultTableFileOps();
        auto step = [this, stop, after](auto&& body) {
            const int n = steps++;
            if (n == stop && !after) throw Cut{};
            const bool ok = body();
            if (n == stop && after) throw Cut{};
            return ok;
        };
        TTableFileOps ops;
        ops.move = [=](const std::string& a, const std::string& b) { return step([&] { return real.move(a, b); }); };
        ops.remove = [=](const std::string& n) { return step([&] { return real.remove(n); }); };
        ops.write = [=](const std::string& n, const std::string& b) { return step([&] { return real.write(n, b); }); };
        return ops;
    }

    svtest::TempDir dir;
    std::string table = dir / "parts.svi";
    std::string temp = sv::desktop::TemporaryTableName(table);
    int steps = 0;
    const std::vector<std::string> oldRecords{"old0|0", "old1|1", "old2|2", "old3|3", "old4|4"};
    const std::vector<std::string> newRecords{"new0|0", "new1|1", "new2|2", "new3|3", "new4|4"};
};

TEST_F(TableSwapTest, AWholeSwapLeavesOnlyTheNewTable) {
    const auto result = sv::desktop::SwapTableFiles(table, temp, sv::desktop::DefaultTableFileOps());
    EXPECT_EQ(result.outcome, TSwapOutcome::Finished);
    EXPECT_EQ(Records(table), newRecords);
    EXPECT_EQ(Files(), (std::set<std::string>{"parts.svi", "parts.svd", "parts.blb", "parts.sa1", "parts.sa2",
                                              "parts.sb1", "parts.sb2"}));
}

TEST_F(TableSwapTest, CutBeforeOrAfterAnyStepIsSettledWhole) {
    steps = 0;
    sv::desktop::SwapTableFiles(table, temp, Counting(-1, false));
    const int total = steps;
    ASSERT_GT(total, 15);   // three stage marks, the moves, the deletes and the journal's end
    for (int stop = 0; stop < total; ++stop) {
        for (bool after : {false, true}) {
            SCOPED_TRACE("step " + std::to_string(stop) + (after ? " after" : " before"));
            Make();
            steps = 0;
            EXPECT_THROW(sv::desktop::SwapTableFiles(table, temp, Counting(stop, after)), Cut);
            const auto settled = sv::desktop::RecoverTableSwap(table, sv::desktop::DefaultTableFileOps());
            EXPECT_NE(settled.outcome, TSwapOutcome::Failed) << settled.file;
            // Once the journal is written the new set is whole, so it goes forward.
            const bool journalWritten = stop > 0 || after;
            const bool swapped = journalWritten && !(stop == total - 1 && after);
            if (swapped) {
                EXPECT_EQ(settled.outcome, TSwapOutcome::Finished);
            }
            EXPECT_EQ(Records(table), journalWritten ? newRecords : oldRecords);
            EXPECT_EQ(sv::desktop::ClearSwapLeftovers(table, sv::desktop::DefaultTableFileOps()), "");
            for (const std::string& f : Files()) EXPECT_EQ(f.rfind("parts.", 0), 0u) << f;
        }
    }
}

TEST_F(TableSwapTest, ANewSetThatIsNotWholeIsUndone) {
    // Cut while the old set is being moved aside, then a file of the new set
    // goes missing: the old table comes back and the new one goes.
    steps = 0;
    EXPECT_THROW(sv::desktop::SwapTableFiles(table, temp, Counting(3, false)), Cut);
    ASSERT_TRUE(fs::exists(dir / "__@@swap"));
    fs::remove(dir / "__@@tmp.sb2");
    const auto settled = sv::desktop::RecoverTableSwap(table, sv::desktop::DefaultTableFileOps());
    EXPECT_EQ(settled.outcome, TSwapOutcome::Undone);
    EXPECT_EQ(Records(table), oldRecords);
    EXPECT_EQ(Files(), (std::set<std::string>{"parts.svi", "parts.svd", "parts.sa1", "parts.sa2"}));
    EXPECT_NE(sv::desktop::RecoveryText(table, settled).find("as it was before"), std::string::npos);
}

TEST_F(TableSwapTest, AJournalActsOnlyForItsOwnTableAndOnlyOnOurNames) {
    steps = 0;
    EXPECT_THROW(sv::desktop::SwapTableFiles(table, temp, Counting(2, false)), Cut);
    const auto before = Files();
    // Another table of the folder is opened: nothing is touched.
    EXPECT_EQ(sv::desktop::RecoverTableSwap(dir / "other.svi", sv::desktop::DefaultTableFileOps()).outcome,
              TSwapOutcome::Nothing);
    EXPECT_EQ(Files(), before);
    // A journal that names files not of a swap is refused and moves nothing.
    std::string planted = std::string("SVSWAP1") + '\0' + "1" + '\0' + "parts.svi" + '\0' + "../x" + '\0' +
                          "__@@tmp" + '\0';
    std::ofstream(dir / "__@@swap", std::ios::binary | std::ios::trunc) << planted;
    const auto settled = sv::desktop::RecoverTableSwap(table, sv::desktop::DefaultTableFileOps());
    EXPECT_EQ(settled.outcome, TSwapOutcome::Failed);
    EXPECT_EQ(settled.file, dir / "__@@swap");
    EXPECT_EQ(Files(), before);
}

TEST_F(TableSwapTest, AFailedMovePutsTheOldTableBack) {
    auto real = sv::desktop::DefaultTableFileOps();
    auto ops = real;
    // The first move of the new set into place fails.
    ops.move = [&](const std::string& a, const std::string& b) {
        if (a.find("__@@tmp") != std::string::npos) return false;
        return real.move(a, b);
    };
    const auto result = sv::desktop::SwapTableFiles(table, temp, ops);
    EXPECT_EQ(result.outcome, TSwapOutcome::Undone);
    EXPECT_EQ(Records(table), oldRecords);
    EXPECT_FALSE(fs::exists(dir / "__@@swap"));
}

TEST_F(TableSwapTest, LeftoversOfTemporaryAndBackupTablesAreRemovedByName) {
    // A stray level-2 file of a backup and a temporary table with a file
    // emptied (the engine could not open it to delete it).
    std::ofstream(dir / "__@@old.sb2") << "x";
    std::ofstream(dir / "__@@old3.svd") << "x";
    std::ofstream(dir / "__@@tmp.svd", std::ios::trunc);
    std::ofstream(dir / "__@@swap.new") << "x";
    std::ofstream(dir / "notes.txt") << "keep";
    EXPECT_EQ(sv::desktop::ClearSwapLeftovers(table, sv::desktop::DefaultTableFileOps()), "");
    EXPECT_EQ(Files(), (std::set<std::string>{"parts.svi", "parts.svd", "parts.sa1", "parts.sa2", "notes.txt"}));
    EXPECT_EQ(Records(table), oldRecords);
    // The table being restructured is never taken for a leftover.
    std::ofstream(dir / "__@@old.sa1") << "x";
    EXPECT_EQ(sv::desktop::ClearSwapLeftovers(dir / "__@@old.svi", sv::desktop::DefaultTableFileOps()), "");
    EXPECT_TRUE(fs::exists(dir / "__@@old.sa1"));
    fs::remove(dir / "__@@old.sa1");
    // One that will not go is named.
    std::ofstream(dir / "__@@old.sb2") << "x";
    auto ops = sv::desktop::DefaultTableFileOps();
    ops.remove = [](const std::string&) { return false; };
    EXPECT_EQ(sv::desktop::ClearSwapLeftovers(table, ops), dir / "__@@old.sb2");
}

}  // namespace
