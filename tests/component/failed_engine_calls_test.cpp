// An engine call that fails in the middle of a filter, range or index change
// (a read-only open beside a writer meets such failures): afterwards the
// dataset and the engine agree on what is filtered, which range and which
// index hold, and Refresh of a read-only open shows what a fresh open shows.
#include <gtest/gtest.h>

#include <functional>

#include "engine_faults.h"
#include "filter_tables.h"

namespace {

using namespace svtest;
using sv::component::ESorvandelError;
using svfault::When;

using FailedCallTest = PeopleTest;

std::vector<int> V(std::initializer_list<int> ids) { return ids; }
const std::vector<int> kAll = V({1, 2, 3, 4, 5, 6, 7});
const std::vector<int> kOslo = V({2, 3, 5, 7});

// Every record the dataset shows, in order, with all its values.
std::vector<std::string> Rows(TSorvandel& ds) {
    std::vector<std::string> rows;
    for (ds.First(); !ds.Eof(); ds.Next()) {
        std::string row;
        for (const char* name : {"ID", "NAME", "CITY", "AGE"}) row += ds.FieldByName(name).AsString() + "|";
        rows.push_back(row);
    }
    return rows;
}

struct Fault {
    const char* exportName;
    When when;
    int count;
};

std::string Describe(const Fault& f) {
    return std::string(f.exportName) + (f.when == When::Before ? " before" : " after") + " x" +
           std::to_string(f.count);
}

// Switching the filter on fails: the dataset stays unfiltered, in the
// component and in the engine, and can be switched on afterwards.
TEST_F(FailedCallTest, FailedSwitchOnLeavesTheDatasetUnfiltered) {
    const Fault faults[] = {
        {"DLL_SetFiltered", When::Before, 1},
        {"DLL_SetFiltered", When::After, 1},
        {"DLL_SetFiltered", When::After, 2},   // taking it back fails as well
        {"DLL_SetFilterStatus", When::Before, 1},
    };
    ds.Open();
    ds.SetFilterText("CITY = 'Oslo'");
    for (const Fault& f : faults) {
        SCOPED_TRACE(Describe(f));
        {
            svfault::Plan plan(f.exportName, f.when, f.count);
            EXPECT_THROW(ds.SetFiltered(true), ESorvandelError);
        }
        EXPECT_FALSE(ds.Filtered());
        EXPECT_EQ(ShownIds(ds), kAll);
        EXPECT_EQ(ds.RecordCount(), 7);
        ds.SetFiltered(true);
        EXPECT_EQ(ShownIds(ds), kOslo);
        ds.SetFiltered(false);
    }
}

// Switching the filter off always turns the engine's filter off: when the
// engine refuses, when it switched off and then failed, when it refuses the
// second attempt too, and when the move to the first record fails.
TEST_F(FailedCallTest, FailedSwitchOffStillTurnsTheFilterOff) {
    const Fault faults[] = {
        {"DLL_SetFiltered", When::Before, 1},
        {"DLL_SetFiltered", When::After, 1},
        {"DLL_SetFiltered", When::Before, 2},
        {"DLL_First", When::Before, 1},
    };
    ds.Open();
    ds.SetFilterText("CITY = 'Oslo'");
    for (const Fault& f : faults) {
        SCOPED_TRACE(Describe(f));
        ds.SetFiltered(true);
        ASSERT_EQ(ShownIds(ds), kOslo);
        {
            svfault::Plan plan(f.exportName, f.when, f.count);
            EXPECT_THROW(ds.SetFiltered(false), ESorvandelError);
        }
        EXPECT_FALSE(ds.Filtered());
        EXPECT_EQ(ShownIds(ds), kAll);
        EXPECT_EQ(ds.RecordCount(), 7);
    }
}

// A new filter text or new options that the engine fails to apply leave the
// old ones in force, with the verdicts they give.
TEST_F(FailedCallTest, FailedFilterChangeKeepsTheOldFilter) {
    struct Case {
        const char* what;
        std::function<void(TSorvandel&)> change;
    };
    const Case cases[] = {
        {"text", [](TSorvandel& d) { d.SetFilterText("CITY = 'Oslo'"); }},
        {"options", [](TSorvandel& d) { d.SetFilterOptions(sv::db::foCaseInsensitive); }},
    };
    const Fault faults[] = {
        {"DLL_SetFiltered", When::Before, 1},
        {"DLL_SetFiltered", When::After, 1},
        {"DLL_SetFilterStatus", When::After, 1},
    };
    ds.Open();
    ds.SetFilterText("NAME = 'smith' OR CITY = 'Bergen'");
    ds.SetFiltered(true);
    const std::vector<int> before = V({1, 4});
    ASSERT_EQ(ShownIds(ds), before);
    for (const Case& c : cases) {
        for (const Fault& f : faults) {
            SCOPED_TRACE(std::string(c.what) + ", " + Describe(f));
            {
                svfault::Plan plan(f.exportName, f.when, f.count);
                EXPECT_THROW(c.change(ds), ESorvandelError);
            }
            EXPECT_TRUE(ds.Filtered());
            EXPECT_EQ(ds.Filter(), "NAME = 'smith' OR CITY = 'Bergen'");
            EXPECT_EQ(ds.FilterOptions(), 0u);
            EXPECT_EQ(ShownIds(ds), before);
            EXPECT_EQ(ds.RecordCount(), 2);
        }
    }
}

// A range or index change the engine fails to finish is not made: the index,
// the range and the records shown are those from before.
TEST_F(FailedCallTest, FailedRangeOrIndexChangeIsNotMade) {
    struct Case {
        const char* what;
        const char* exportName;
        std::function<void(TSorvandel&)> change;
    };
    const Case cases[] = {
        {"setRange", "DLL_ApplyRange", [](TSorvandel& d) { d.setRange({"Oslo"}, {"Trondheim"}); }},
        {"CancelRange", "DLL_CancelRange", [](TSorvandel& d) { d.CancelRange(); }},
        {"SetIndexName", "DLL_ChangeIndex", [](TSorvandel& d) { d.SetIndexName("ByName"); }},
    };
    ds.Open();
    ds.SetIndexName("ByCity");
    ds.setRange({"Bergen"}, {"Oslo"});
    const std::vector<std::string> before = Rows(ds);
    ASSERT_EQ(before.size(), 6u);
    for (const Case& c : cases) {
        for (const When when : {When::Before, When::After}) {
            SCOPED_TRACE(std::string(c.what) + (when == When::Before ? " before" : " after"));
            {
                svfault::Plan plan(c.exportName, when);
                EXPECT_ANY_THROW(c.change(ds));
            }
            EXPECT_EQ(ds.IndexName(), "ByCity");
            EXPECT_EQ(Rows(ds), before);
            EXPECT_EQ(ds.RecordCount(), 6);
        }
    }
}

// Readers of the table by ByCity within Bergen..Oslo, read-only, beside a
// writer in the same process.
class ReaderTest : public FailedCallTest {
protected:
    void SetUp() override {
        FailedCallTest::SetUp();
        writer.SetTableName(path);
        writer.Open();
    }

    void OpenReader(TSorvandel& reader, bool filtered) {
        reader.SetTableName(path);
        reader.SetReadOnly(true);
        reader.Open();
        reader.SetIndexName("ByCity");
        reader.setRange({"Bergen"}, {"Oslo"});
        reader.SetFilterText("AGE >= 30");
        reader.SetFiltered(filtered);
    }

    // Adds three records, two of them in the range, moves one of those
    // within the range and deletes the other.
    void Write() {
        const int added = nextId;
        for (const char* city : {"Oslo", "Oslo", "Stavanger"}) {
            writer.Append();
            writer.FieldByName("ID").SetAsInteger(nextId);
            writer.FieldByName("NAME").SetAsString("New" + std::to_string(nextId));
            writer.FieldByName("CITY").SetAsString(city);
            writer.FieldByName("AGE").SetAsInteger(nextId % 60);
            writer.Post();
            ++nextId;
        }
        ASSERT_TRUE(writer.FindKey({std::to_string(added)}));
        writer.Edit();
        writer.FieldByName("CITY").SetAsString("Bergen");
        writer.Post();
        ASSERT_TRUE(writer.FindKey({std::to_string(added + 1)}));
        writer.Delete();
    }

    // After Refresh the reader shows what a fresh open with its settings shows.
    void ExpectLikeAFreshOpen(TSorvandel& reader, bool filtered) {
        TSorvandel fresh;
        OpenReader(fresh, filtered);
        EXPECT_EQ(reader.Filtered(), filtered);
        EXPECT_EQ(reader.IndexName(), "ByCity");
        EXPECT_EQ(reader.RecordCount(), fresh.RecordCount());
        EXPECT_EQ(Rows(reader), Rows(fresh));
    }

    TSorvandel writer;
    int nextId = 100;
};

// The reader's filter switches on or off while the engine fails; after the
// writer's changes, Refresh shows what a fresh open shows.
TEST_F(ReaderTest, RefreshAfterAFailedSwitchEqualsAFreshOpen) {
    struct Case {
        Fault switchOn;
        Fault switchOff;
    };
    const Fault none{"", When::Before, 0};
    const Case cases[] = {
        {{"DLL_SetFiltered", When::After, 1}, none},
        {{"DLL_SetFiltered", When::After, 2}, none},
        {none, {"DLL_SetFiltered", When::Before, 1}},
        {none, {"DLL_SetFiltered", When::Before, 2}},
        {none, {"DLL_First", When::Before, 1}},
        {{"DLL_ReadRecord", When::Before, 1}, none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("on: " + Describe(c.switchOn) + ", off: " + Describe(c.switchOff));
        TSorvandel reader;
        OpenReader(reader, false);
        svfault::FailNext(c.switchOn.exportName, c.switchOn.when, c.switchOn.count);
        try {
            reader.SetFiltered(true);
            reader.Refresh();
        } catch (const ESorvandelError&) {
        }
        EXPECT_EQ(svfault::Disarm(), c.switchOn.count);
        svfault::FailNext(c.switchOff.exportName, c.switchOff.when, c.switchOff.count);
        try {
            reader.SetFiltered(false);
        } catch (const ESorvandelError&) {
        }
        EXPECT_EQ(svfault::Disarm(), c.switchOff.count);
        Write();
        reader.Refresh();
        ExpectLikeAFreshOpen(reader, false);
    }
}

// Whatever the engine lost of the reader's view, by a failure the component
// never saw, Refresh puts back: the filter switches, the range, the index.
TEST_F(ReaderTest, RefreshPutsBackWhatTheEngineLost) {
    struct Case {
        const char* what;
        bool filtered;
        std::function<void(TUserHandle)> loss;
    };
    const Case cases[] = {
        {"filter on", false,
         [](TUserHandle h) {
             DLL_SetFilterStatus(h, 0, 1);
             DLL_SetFiltered(h, 1);
         }},
        {"expression switch off", true, [](TUserHandle h) { DLL_SetFilterStatus(h, 0, 0); }},
        {"filter off", true, [](TUserHandle h) { DLL_SetFiltered(h, 0); }},
        {"range", true, [](TUserHandle h) { DLL_CancelRange(h); }},
        {"index", false, [](TUserHandle h) { DLL_ChangeIndex(h, 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TSorvandel reader;
        OpenReader(reader, c.filtered);
        c.loss(reader.Handle());
        Write();
        reader.Refresh();
        ExpectLikeAFreshOpen(reader, c.filtered);
    }
}

}  // namespace
