#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>

#include "engine/errors.h"
#include "engine/vardeb.h"
#include "engine/support/table_support.h"

using namespace sv::engine;
using namespace svtest;

namespace {

// Items(Id A, Code I, Name S12); index 0 on Code, index 1 on Name.
class ItemsTable : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = dir_ / "items.svi";
        CreateTable(path_, {{"Id", 'A'}, {"Code", 'I'}, {"Name", 'S', 12}}, {{1}, {2}});
        ASSERT_EQ(t_.Open(path_, 34), 0);
    }
    void Add(int32_t code, const std::string& name) { Rec(t_).Int(1, code).Str(2, name).Insert(); }
    int32_t Cur(int f) { return IntField(t_, Current(t_), f); }
    std::string CurName() { return StrField(t_, Current(t_), 2); }
    std::vector<int32_t> Codes() {
        std::vector<int32_t> out;
        if (!t_.Filtered()) {
            for (t_.GoFirst(); !t_.NoCurrentRecord(); t_.GoNext()) {
                out.push_back(Cur(1));
                if (t_.CurrentRecord() == t_.LastInRange()) break;
            }
            return out;
        }
        for (bool ok = t_.First() != 0; ok; ok = t_.Next() != 0) out.push_back(Cur(1));
        return out;
    }
    std::map<std::string, std::vector<uint8_t>> Files() {
        std::map<std::string, std::vector<uint8_t>> out;
        for (auto& e : std::filesystem::directory_iterator(dir_.path()))
            out[e.path().filename()] = ReadAll(e.path());
        return out;
    }
    void Edit(int32_t code, const std::function<void(Rec&)>& change) {
        ASSERT_TRUE(t_.SeekKey({std::to_string(code)}, 0));
        Rec r(t_);
        std::memcpy(r.data(), Current(t_), r.bytes().size());
        change(r);
        t_.BeginEdit();
        std::memcpy(t_.Buffer(TSVRecBase::kCurrent), r.data(), r.bytes().size());
        t_.PostEdit();
    }
    TempDir dir_;
    std::string path_;
    TSVVardeb t_;
};

TEST_F(ItemsTable, AutoIncAcrossDeletesAndEmpty) {
    Add(10, "a");
    Add(20, "b");
    EXPECT_EQ(Cur(0), 1);
    ASSERT_TRUE(t_.SeekKey({"20"}, 0));
    t_.DeleteCurrent();
    Add(30, "c");
    EXPECT_EQ(Cur(0), 2);
    t_.Close();
    ASSERT_EQ(t_.Open(path_, 34), 0);
    Add(40, "d");
    EXPECT_EQ(Cur(0), 3);   // the counter survived the close
    t_.EmptyAllRecords();
    EXPECT_TRUE(t_.NoCurrentRecord());
    EXPECT_EQ(t_.RecordCount(), 0);
    Add(50, "e");
    EXPECT_EQ(Cur(0), 0);
}

TEST_F(ItemsTable, KeyViolationLeavesEveryFileAsItWas) {
    for (int i = 1; i <= 10; ++i) Add(i, "n" + std::to_string(i));   // ten records: the next insert must grow
    t_.Close();
    ASSERT_EQ(t_.Open(path_, 34), 0);
    const auto before = Files();
    Rec r(t_);
    r.Int(1, 5).Str(2, "dup");
    EXPECT_THROW(r.Insert(), ESorvdlDBError);
    EXPECT_EQ(t_.StatusText(1), "Insertion Error. Key violation in Sorvandel.");
    EXPECT_EQ(Files(), before);
    EXPECT_EQ(t_.AutoIncCounter(), 10);
    // Equal secondary keys are no violation; they order by the primary key.
    Add(12, "same");
    Add(11, "same");
    t_.ChangeIndex(1);
    ASSERT_TRUE(t_.SeekKey({"same"}, 0));
    EXPECT_EQ(Cur(1), 11);
    t_.GoNext();
    EXPECT_EQ(Cur(1), 12);
}

TEST_F(ItemsTable, EditsOfKeyAndNonKeyFields) {
    for (int i = 1; i <= 5; ++i) Add(i * 10, std::string(1, static_cast<char>('a' + i)));
    const auto indexBefore = ReadAll(dir_ / "items.sa1");
    Edit(30, [](Rec& r) { r.Int(0, 99); });   // not a key field
    EXPECT_EQ(ReadAll(dir_ / "items.sa1"), indexBefore);
    EXPECT_EQ(Cur(0), 99);
    Edit(30, [](Rec& r) { r.Int(1, 5); });    // the primary key moves every index
    EXPECT_EQ(Codes(), (std::vector<int32_t>{5, 10, 20, 40, 50}));
    t_.ChangeIndex(1);
    EXPECT_EQ(Codes(), (std::vector<int32_t>{10, 20, 5, 40, 50}));
    t_.ChangeIndex(0);
    EXPECT_THROW(Edit(5, [](Rec& r) { r.Int(1, 40); }), ESorvdlDBError);
    EXPECT_EQ(t_.StatusText(1), "Error. Edit changes will create a key violation in Sorvandel.");
    EXPECT_EQ(Codes(), (std::vector<int32_t>{5, 10, 20, 40, 50}));
}

TEST_F(ItemsTable, EditMovingARecordOutOfTheRangeKeepsTheRangeRight) {
    for (int i = 1; i <= 6; ++i) Add(i, "x");
    t_.ApplyRange({"2"}, 0, {"5"}, 0);
    EXPECT_EQ(Codes(), (std::vector<int32_t>{2, 3, 4, 5}));
    Edit(2, [](Rec& r) { r.Int(1, 9); });   // the first record leaves the range
    EXPECT_EQ(t_.RangeCount(), 3);
    EXPECT_EQ(Codes(), (std::vector<int32_t>{3, 4, 5}));
    Edit(4, [](Rec& r) { r.Int(1, 0); });   // a middle one leaves
    EXPECT_EQ(Codes(), (std::vector<int32_t>{3, 5}));
    EXPECT_EQ(t_.RangeCount(), 2);
    Edit(3, [](Rec& r) { r.Int(1, 4); });   // stays in, moves
    EXPECT_EQ(Codes(), (std::vector<int32_t>{4, 5}));
    // An insert outside the range keeps the cursor inside it.
    Add(20, "y");
    EXPECT_GE(Cur(1), 4);
    EXPECT_LE(Cur(1), 5);
    EXPECT_EQ(t_.RangeCount(), 2);
}

TEST_F(ItemsTable, DeletesAtRangeEndsAndOfTheOnlyRecord) {
    for (int i = 1; i <= 5; ++i) Add(i, "x");
    t_.ApplyRange({"2"}, 0, {"4"}, 0);
    t_.GoLast();
    t_.DeleteCurrent();
    EXPECT_EQ(Cur(1), 3);   // the new last record of the range
    EXPECT_EQ(Codes(), (std::vector<int32_t>{2, 3}));
    t_.GoFirst();
    t_.DeleteCurrent();
    t_.DeleteCurrent();
    EXPECT_TRUE(t_.NoCurrentRecord());
    EXPECT_TRUE(t_.Bof() && t_.Eof());
    EXPECT_THROW(t_.DeleteCurrent(), ESorvdlDBError);
    EXPECT_EQ(t_.StatusText(1), "Unable to delete. Range is empty.");
    t_.ClearRange();
    EXPECT_EQ(Codes(), (std::vector<int32_t>{1, 5}));
    t_.GoFirst();
    t_.DeleteCurrent();
    t_.DeleteCurrent();
    EXPECT_EQ(t_.RecordCount(), 0);                                  // the data file is cut
    EXPECT_EQ(ReadAll(dir_ / "items.svd").size(), 0u);
    EXPECT_EQ(ReadAll(dir_ / "items.sa1").size(), 3u * 4096);        // indexes start afresh
    EXPECT_TRUE(t_.Bof() && t_.Eof());
    Add(7, "again");
    EXPECT_EQ(Codes(), (std::vector<int32_t>{7}));
}

TEST_F(ItemsTable, BookmarkSlots) {
    for (int i = 1; i <= 4; ++i) Add(i, "x");
    ASSERT_TRUE(t_.SeekKey({"2"}, 0));
    const int32_t rec2 = t_.CurrentRecord();
    EXPECT_EQ(t_.AddBookmark(rec2), 0);
    EXPECT_EQ(t_.AddBookmark(t_.FirstInRange()), 1);
    t_.DeleteBookmark(0);
    EXPECT_EQ(t_.AddBookmark(rec2), 0);   // the free slot is reused
    t_.DeleteBookmark(1);
    EXPECT_EQ(t_.Bookmarks().size(), 1u);
    t_.DeleteBookmark(77);                // unknown slots are ignored
    t_.GoLast();
    EXPECT_TRUE(t_.GoToBookmark(0));
    EXPECT_EQ(Cur(1), 2);
    t_.ApplyRange({"3"}, 0, {"4"}, 0);
    EXPECT_FALSE(t_.GoToBookmark(0));     // outside the range
    EXPECT_EQ(Cur(1), 3);
    t_.ClearRange();
    ASSERT_TRUE(t_.SeekKey({"2"}, 0));
    t_.DeleteCurrent();
    EXPECT_EQ(t_.CheckBookmark(0), -1);
    Add(9, "reuses the number");
    EXPECT_FALSE(t_.GoToBookmark(0));
    // After emptying, an old slot never lands on a new record.
    const int32_t slot = t_.AddBookmark(t_.CurrentRecord());
    t_.EmptyAllRecords();
    Add(1, "new");
    EXPECT_EQ(t_.CheckBookmark(slot), -1);
}

// Filter methods: the expression passes codes listed in `pass`; the event
// method counts its calls.
struct FilterProbe {
    std::set<int32_t> pass;
    int exprCalls = 0, eventCalls = 0;
    int codeOffset = 0;
    bool throwOnCode7 = false;
    static int32_t Expr(void* self, const uint8_t* rec) {
        auto* p = static_cast<FilterProbe*>(self);
        ++p->exprCalls;
        int32_t code = GetI32(rec + p->codeOffset);
        if (p->throwOnCode7 && code == 7) throw std::runtime_error("filter failed");
        return p->pass.count(code) ? 0x101 : 0x100;   // only the low byte counts
    }
    static int32_t Event(void* self, const uint8_t*) {
        ++static_cast<FilterProbe*>(self)->eventCalls;
        return 1;
    }
};

TEST_F(ItemsTable, FilteredNavigationAndCallCounts) {
    for (int i = 1; i <= 10; ++i) Add(i, "x");
    FilterProbe probe;
    probe.pass = {3, 7};
    probe.codeOffset = t_.Defs().Fields[1].Offset;
    t_.SetFilterProcs({&FilterProbe::Event, &probe}, {&FilterProbe::Expr, &probe});
    t_.SetFilterSwitches(true, true);
    ASSERT_TRUE(t_.SeekKey({"5"}, 0));
    t_.SwitchFilter(true);
    EXPECT_EQ(probe.exprCalls, 10);   // once per record when filtering switches on
    EXPECT_EQ(probe.eventCalls, 2);
    EXPECT_EQ(t_.First(), 1);
    EXPECT_EQ(Cur(1), 3);
    EXPECT_EQ(t_.Next(), 1);
    EXPECT_EQ(Cur(1), 7);
    EXPECT_EQ(t_.Next(), 0);
    EXPECT_FALSE(t_.FindResult());
    EXPECT_EQ(Cur(1), 7);
    EXPECT_TRUE(t_.Eof());
    EXPECT_EQ(t_.Prior(), 1);
    EXPECT_EQ(Cur(1), 3);
    EXPECT_EQ(probe.exprCalls, 10);   // kept verdicts: no new expression calls
    EXPECT_EQ(probe.eventCalls, 5);   // once per visit of a passing record: 3, 7, 3
    EXPECT_EQ(t_.RangeCount(), 2);
    // A new record that fails is stored but does not become current.
    Add(11, "fails");
    EXPECT_EQ(t_.RangeCount(), 2);
    EXPECT_NE(Cur(1), 11);
    // Off again: back to the record current before filtering.
    t_.SwitchFilter(false);
    EXPECT_EQ(t_.RangeCount(), 11);
    // With nothing passing: no current record, both ends set.
    probe.pass.clear();
    t_.SwitchFilter(true);
    EXPECT_EQ(t_.First(), 0);
    EXPECT_TRUE(t_.NoCurrentRecord());
    EXPECT_TRUE(t_.Bof() && t_.Eof());
    EXPECT_EQ(t_.RangeCount(), 0);
}

TEST_F(ItemsTable, AThrowingFilterLeavesTheCursorAlone) {
    for (int i = 1; i <= 10; ++i) Add(i, "x");
    FilterProbe probe;
    probe.pass = {3, 7, 9};
    probe.codeOffset = t_.Defs().Fields[1].Offset;
    t_.SetFilterProcs({nullptr, nullptr}, {&FilterProbe::Expr, &probe});
    t_.SetFilterSwitches(false, true);
    t_.SwitchFilter(true);
    ASSERT_EQ(t_.First(), 1);
    probe.throwOnCode7 = true;
    // Re-evaluation through an edit of record 7 asks the method again.
    t_.SetFilterSwitches(true, true);
    t_.SetFilterProcs({&FilterProbe::Expr, &probe}, {&FilterProbe::Expr, &probe});
    const bool bof = t_.Bof(), eof = t_.Eof();
    EXPECT_ANY_THROW(t_.Next());
    EXPECT_EQ(Cur(1), 3);
    EXPECT_EQ(t_.Bof(), bof);
    EXPECT_EQ(t_.Eof(), eof);
    EXPECT_EQ(t_.CurrentRecord(), t_.Indexes().Current()->CurrentEntry());
}

TEST_F(ItemsTable, LocateWithAndWithoutAnIndex) {
    const char* names[] = {"Smith", "jones", "Smythe", "Brown", "Smith"};
    for (int i = 0; i < 5; ++i) Add(i + 1, names[i]);
    Rec key(t_);
    key.Str(2, "Smith");
    // Without an index: the first match in the current index's order.
    ASSERT_TRUE(t_.LocateByFields({2}, key.data(), -1, 0, false, true));
    EXPECT_EQ(Cur(1), 1);
    key.Str(2, "Smy");
    ASSERT_TRUE(t_.LocateByFields({2}, key.data(), -1, 3, false, false));
    EXPECT_EQ(StrField(t_, key.data(), 2), "Smythe");   // the found record comes back
    EXPECT_EQ(Cur(1), 1);                                // the cursor stayed
    key.Str(2, "JONES");
    EXPECT_TRUE(t_.LocateByFields({2}, key.data(), -1, 0, true, true));
    EXPECT_EQ(Cur(1), 2);
    // Through index 1 (Name); the key record names only the located field.
    auto nameKey = [&](const char* name) {
        Rec k(t_);
        k.Str(2, name);
        return k;
    };
    Rec smith = nameKey("Smith");
    ASSERT_TRUE(t_.LocateByFields({2}, smith.data(), 1, 0, false, true));
    EXPECT_EQ(Cur(1), 1);
    Rec zed = nameKey("Zed");
    EXPECT_FALSE(t_.LocateByFields({2}, zed.data(), 1, 0, false, true));
    // A candidate outside the range: false even though a later one matches.
    t_.ApplyRange({"2"}, 0, {"5"}, 0);
    Rec smith2 = nameKey("Smith");
    EXPECT_FALSE(t_.LocateByFields({2}, smith2.data(), 1, 0, false, true));
    Rec smith3 = nameKey("Smith");
    EXPECT_TRUE(t_.LocateByFields({2}, smith3.data(), -1, 0, false, true));
    EXPECT_EQ(Cur(1), 5);
    // Bad field or index numbers answer false.
    EXPECT_FALSE(t_.LocateByFields({7}, key.data(), -1, 0, false, true));
    EXPECT_FALSE(t_.LocateByFields({2}, key.data(), 5, 0, false, true));
}

TEST_F(ItemsTable, StatusTexts) {
    for (int i = 1; i <= 12; ++i) Add(i, "x");
    ASSERT_TRUE(t_.SeekKey({"5"}, 0));
    const int32_t cr = t_.CurrentRecord();
    EXPECT_EQ(t_.StatusText(0).str(), "CR " + std::to_string(cr) + ":FS 20:CP " + std::to_string(cr) +
                                          "INo0BOF 0:" + std::to_string(t_.FirstInRange()) + "EOF 0:" +
                                          std::to_string(t_.LastInRange()) + " Filt=0");
    TakeEngineMessage();
    EXPECT_THROW(t_.ChangeIndex(9), ESorvdlDBError);
    EXPECT_EQ(t_.StatusText(1), "Invalid index number used.");
    EXPECT_EQ(t_.StatusText(1), "");
}

}  // namespace
