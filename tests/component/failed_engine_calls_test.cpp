// An engine call that fails in the middle of a filter, range or index change
// (a read-only open beside a writer meets such failures): afterwards the
// dataset and the engine agree on what is filtered, which range and which
// index hold.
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

}  // namespace
