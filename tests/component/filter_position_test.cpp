// FilteredRecNo: the current record's number among the records the filter
// lets through, whatever move brought the dataset there, so it never exceeds
// RecordCount; without a filter it is RecNo.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "filter_tables.h"
#include "platform/data/datasource.h"

namespace {

using namespace svtest;

// A window of three rows over the dataset, as a small grid keeps: moves
// then shift record buffers as well as the cursor.
class Window : public sv::db::TDataLink {
public:
    explicit Window(sv::db::TDataSource& source) {
        SetBufferCount(3);
        SetDataSource(&source);
    }
};

class FilterPosition : public PeopleTest {
protected:
    void SetUp() override {
        PeopleTest::SetUp();
        ds.Open();
    }
    // Where the dataset stands, as "ID:number".
    std::string Where() { return std::to_string(CurrentId(ds)) + ":" + std::to_string(ds.FilteredRecNo()); }
    sv::db::TDataSource source{&ds};
    Window window{source};
};

struct Step {
    const char* move;
    std::function<void(TSorvandel&)> run;
    const char* where;   // "ID:number" afterwards
};

void Walk(TSorvandel& ds, const std::vector<Step>& steps, const std::function<std::string()>& where) {
    for (const Step& s : steps) {
        s.run(ds);
        EXPECT_EQ(where(), s.where) << s.move;
        EXPECT_LE(ds.FilteredRecNo(), ds.RecordCount()) << s.move;
    }
}

TEST_F(FilterPosition, NumbersThePassingRecordsWhateverMoveLeadsThere) {
    // Oslo: IDs 2, 3, 5, 7 in the primary order.
    ds.SetFilterText("CITY = 'Oslo'");
    ds.SetFiltered(true);
    ASSERT_EQ(ds.RecordCount(), 4);
    auto locate = [](int id) { return [id](TSorvandel& d) { d.Locate("ID", TVariant(id), {}); }; };
    Walk(ds,
         {
             {"first", [](TSorvandel& d) { d.First(); }, "2:1"},
             {"next", [](TSorvandel& d) { d.Next(); }, "3:2"},
             {"next", [](TSorvandel& d) { d.Next(); }, "5:3"},
             {"next", [](TSorvandel& d) { d.Next(); }, "7:4"},
             {"next at the end", [](TSorvandel& d) { d.Next(); }, "7:4"},
             {"prior", [](TSorvandel& d) { d.Prior(); }, "5:3"},
             {"last", [](TSorvandel& d) { d.Last(); }, "7:4"},
             {"prior from the last", [](TSorvandel& d) { d.Prior(); }, "5:3"},
             {"prior", [](TSorvandel& d) { d.Prior(); }, "3:2"},
             {"move by -5", [](TSorvandel& d) { d.MoveBy(-5); }, "2:1"},
             {"move by 2", [](TSorvandel& d) { d.MoveBy(2); }, "5:3"},
             {"locate near the end", locate(7), "7:4"},
             {"prior after the locate", [](TSorvandel& d) { d.Prior(); }, "5:3"},
             {"locate near the start", locate(3), "3:2"},
             {"next after the locate", [](TSorvandel& d) { d.Next(); }, "5:3"},
             {"set RecNo to record 7's position", [](TSorvandel& d) { d.SetRecNo(7); }, "7:4"},
         },
         [this] { return Where(); });

    // A bookmark taken on record 5 leads back to its number.
    ds.Locate("ID", TVariant(5), {});
    auto mark = ds.GetBookmark();
    ds.First();
    ds.GotoBookmark(mark);
    ds.FreeBookmark(mark);
    EXPECT_EQ(Where(), "5:3");
}

TEST_F(FilterPosition, FollowsTheOrderAndTheRecordsThatPass) {
    ds.SetFilterText("CITY = 'Oslo'");
    ds.SetFiltered(true);
    // By name: Adams 3, Clark 7, Smith 5, jones 2.
    ds.SetIndexName("ByName");
    ds.Locate("ID", TVariant(5), {});
    EXPECT_EQ(Where(), "5:3");
    ds.Next();
    EXPECT_EQ(Where(), "2:4");

    // A record that stops passing drops out of the count; the later ones
    // move up.
    ds.Locate("ID", TVariant(7), {});
    ds.Edit();
    ds.FieldByName("CITY").SetAsString("Bergen");
    ds.Post();
    ASSERT_EQ(ds.RecordCount(), 3);
    ds.Locate("ID", TVariant(5), {});
    EXPECT_EQ(Where(), "5:2");
    ds.Last();
    EXPECT_EQ(Where(), "2:3");

    // A new passing record before it counts.
    ds.Append();
    ds.FieldByName("ID").SetAsInteger(8);
    ds.FieldByName("NAME").SetAsString("Baker");
    ds.FieldByName("CITY").SetAsString("Oslo");
    ds.Post();
    ds.Locate("ID", TVariant(5), {});
    EXPECT_EQ(Where(), "5:3");
    EXPECT_EQ(ds.RecordCount(), 4);
}

TEST_F(FilterPosition, AnEventFilterAndNoFilter) {
    ds.SetOnFilterRecord([](sv::db::TDataSet& d, bool& accept) { accept = d.FieldByName("AGE").AsInteger() >= 35; });
    ds.SetFiltered(true);
    // Age 35 or more: IDs 2 (40), 4 (45), 5 (35), 6 (null: 0 is not).
    ds.Last();
    EXPECT_EQ(Where(), "5:3");
    ds.Locate("ID", TVariant(4), {});
    EXPECT_EQ(Where(), "4:2");

    ds.SetFiltered(false);
    ds.Locate("ID", TVariant(6), {});
    EXPECT_EQ(ds.FilteredRecNo(), ds.RecNo());
    EXPECT_EQ(Where(), "6:6");
}

TEST_F(FilterPosition, NoRecordHasNoNumber) {
    ds.SetFilterText("CITY = 'Paris'");
    ds.SetFiltered(true);
    EXPECT_EQ(ds.RecordCount(), 0);
    EXPECT_EQ(ds.FilteredRecNo(), -1);
    ds.SetFilterText("CITY = 'Oslo'");
    ds.Insert();
    EXPECT_EQ(ds.FilteredRecNo(), -1);
    ds.Cancel();
    // Wherever the cancel leaves it, the record has its own number again.
    const std::map<int, int> numbers = {{2, 1}, {3, 2}, {5, 3}, {7, 4}};
    EXPECT_EQ(ds.FilteredRecNo(), numbers.at(CurrentId(ds)));
}

}  // namespace
