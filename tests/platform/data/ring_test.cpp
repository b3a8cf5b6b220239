// The record-buffer ring: which hooks navigation calls, in which order, and
// how the window of buffers follows the links.
#include <gtest/gtest.h>

#include "fixtures.h"

namespace sv::db::test {
namespace {

using Log = std::vector<std::string>;

class RingTest : public ::testing::Test {
protected:
    void OpenWithBuffers(int count) {
        source.SetDataSet(ds.get());
        link.SetBufferCount(count);
        link.SetDataSource(&source);
        ds->Open();
        ds->TakeLog();
    }
    int ID() { return ds->FieldByName("ID").AsInteger(); }

    std::unique_ptr<MemDataSet> ds = MakeFiveRows();
    TDataSource source;
    RecordingLink link;
};

TEST_F(RingTest, OpenFetchesOneRecordPerBufferWithoutPositioning) {
    ds->Open();
    EXPECT_EQ(ds->TakeLog(), (Log{"Open", "Next>1"}));
    EXPECT_EQ(ds->State(), dsBrowse);
    EXPECT_TRUE(ds->Bof());
    EXPECT_FALSE(ds->Eof());
    EXPECT_EQ(ID(), 10);
    EXPECT_EQ(ds->LiveBuffers(), 2);   // one buffer and the spare

    TDataSource src(ds.get());
    RecordingLink grid;
    grid.SetBufferCount(3);
    grid.SetDataSource(&src);
    EXPECT_EQ(ds->TakeLog(), (Log{"Next>2", "Next>3"}));
    EXPECT_EQ(ds->Buffers(), 3);
    EXPECT_EQ(grid.RecordCount(), 3);
    EXPECT_EQ(ds->LiveBuffers(), 4);
}

TEST_F(RingTest, NextPastTheEndSetsEofAndStopsFetching) {
    ds->Open();
    ds->TakeLog();
    for (int i = 0; i < 5; ++i) ds->Next();
    EXPECT_EQ(ds->TakeLog(), (Log{"Next>2", "Next>3", "Next>4", "Next>5", "Next:EOF"}));
    EXPECT_TRUE(ds->Eof());
    EXPECT_EQ(ID(), 50);
    ds->Next();
    EXPECT_TRUE(ds->TakeLog().empty());
    // The failed fetch left the cursor on the crack: going back first puts
    // it on the buffer's record again.
    ds->Prior();
    EXPECT_EQ(ds->TakeLog(), (Log{"SetTo:5", "Prior>4"}));
    EXPECT_FALSE(ds->Eof());
    EXPECT_EQ(ID(), 40);
}

TEST_F(RingTest, FirstAndLastFillTheRingFromEachEnd) {
    OpenWithBuffers(3);
    ds->Last();
    EXPECT_EQ(ds->TakeLog(), (Log{"Last", "Prior>5", "Prior>4", "Prior>3"}));
    EXPECT_TRUE(ds->Eof());
    EXPECT_EQ(ID(), 50);
    EXPECT_EQ(ds->ActiveIndex(), 2);
    ds->First();
    EXPECT_EQ(ds->TakeLog(), (Log{"First", "Next>1", "Next>2", "Next>3"}));
    EXPECT_TRUE(ds->Bof());
    EXPECT_EQ(ID(), 10);
    EXPECT_EQ(ds->ActiveIndex(), 0);
}

TEST_F(RingTest, MoveByStepsInsideTheRingBeforeFetching) {
    OpenWithBuffers(3);
    EXPECT_EQ(ds->MoveBy(3), 3);
    // Two steps inside the buffers, then one fetch from the last buffer,
    // where the cursor already stands.
    EXPECT_EQ(ds->TakeLog(), (Log{"Next>4"}));
    EXPECT_EQ(ID(), 40);
    EXPECT_EQ(ds->MoveBy(-3), -3);
    // The cursor stands on record 4 (last buffer); fetching before the first
    // buffer puts it on that buffer's record first.
    EXPECT_EQ(ds->TakeLog(), (Log{"SetTo:2", "Prior>1"}));
    EXPECT_EQ(ID(), 10);
    EXPECT_EQ(ds->MoveBy(10), 4);
    EXPECT_TRUE(ds->Eof());
    EXPECT_EQ(ID(), 50);
    EXPECT_EQ(ds->MoveBy(-10), -4);
    EXPECT_TRUE(ds->Bof());
    EXPECT_EQ(ds->RecNo(), 1);
}

TEST_F(RingTest, ResyncExactCentresTheCursorRecord) {
    OpenWithBuffers(3);
    ds->MoveBy(3);
    TBookmark mark = ds->GetBookmark();
    ds->First();
    ds->TakeLog();
    ds->GotoBookmark(mark);
    EXPECT_EQ(ds->TakeLog(), (Log{"Goto:4", "Current>4", "Prior>3", "SetTo:4", "Next>5"}));
    EXPECT_EQ(ID(), 40);
    EXPECT_EQ(ds->ActiveIndex(), 1);
    EXPECT_EQ(link.ActiveRecord(), 1);
}

TEST_F(RingTest, ResyncExactWithoutTheRecordFails) {
    OpenWithBuffers(1);
    ds->Rows().clear();
    try {
        ds->Resync(rmExact);
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "Record not found");
    }
    // Not exact: nothing left at all empties the ring.
    ds->Resync(0);
    EXPECT_TRUE(ds->IsEmpty());
    EXPECT_EQ(ds->Buffered(), 0);
}

TEST_F(RingTest, ShrinkingTheRingKeepsTheActiveRecord) {
    OpenWithBuffers(4);
    ds->MoveBy(3);
    EXPECT_EQ(ID(), 40);
    link.SetBufferCount(2);
    EXPECT_EQ(ds->Buffers(), 2);
    EXPECT_EQ(ID(), 40);
    EXPECT_EQ(ds->LiveBuffers(), 3);
    ds->TakeLog();
    ds->Next();
    EXPECT_EQ(ID(), 50);
    link.SetDataSource(nullptr);
    EXPECT_EQ(ds->Buffers(), 1);
    EXPECT_EQ(ID(), 50);
    ds->Close();
    EXPECT_EQ(ds->LiveBuffers(), 0);
}

TEST_F(RingTest, LinkWindowFollowsScrolling) {
    OpenWithBuffers(3);
    link.events.clear();
    ds->Next();
    ds->Next();
    EXPECT_EQ(link.ActiveRecord(), 2);
    ds->Next();   // ring rotates: the window moves one record on
    EXPECT_EQ(link.events, (Log{"CheckBrowseMode", "Scrolled:0", "CheckBrowseMode", "Scrolled:0",
                            "CheckBrowseMode", "Scrolled:1"}));
    EXPECT_EQ(link.ActiveRecord(), 2);
    EXPECT_EQ(ID(), 40);
    // A grid paints row 0 by making it active for a moment.
    link.SetActiveRecord(0);
    EXPECT_EQ(ID(), 20);
    link.SetActiveRecord(2);
    EXPECT_EQ(ID(), 40);
}

TEST_F(RingTest, EmptyDatasetIsBofAndEof) {
    ds->Rows().clear();
    OpenWithBuffers(3);
    EXPECT_TRUE(ds->IsEmpty());
    EXPECT_EQ(ds->RecNo(), -1);
    EXPECT_TRUE(ds->FieldByName("ID").IsNull());
    ds->Next();
    ds->Last();
    EXPECT_TRUE(ds->IsEmpty());
}

}  // namespace
}  // namespace sv::db::test
