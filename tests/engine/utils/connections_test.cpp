#include <gtest/gtest.h>

#include "engine/connections.h"
#include "engine/errors.h"
#include "engine/utils/utils_support.h"

using namespace sv::engine;
using namespace svtest;

namespace {

const char* const kBadHandle = "Invalid user handle for Sorvandel access";

std::string HandleError(TConnectionList& list, int32_t handle) {
    try {
        list.Get(handle);
    } catch (const EUserAccessError& e) {
        return e.Message();
    }
    return "";
}

TEST(ConnectionList, NumbersFromOneAndChecksHandles) {
    TConnectionList list;
    EXPECT_EQ(list.Connect(7), 1);
    EXPECT_EQ(list.Connect(8), 2);
    EXPECT_EQ(list.Get(2).CallerId, 8);
    // Only the low 16 bits address a connection.
    EXPECT_EQ(&list.Get(0x10001), &list.Get(1));
    for (int32_t bad : {0, 3, -1, 0x10000, 0x30000}) EXPECT_EQ(HandleError(list, bad), kBadHandle) << bad;

    list.Disconnect(1);
    EXPECT_EQ(HandleError(list, 1), kBadHandle);
    EXPECT_THROW(list.Disconnect(1), EUserAccessError);
    EXPECT_EQ(list.Connect(9), 3);   // never reused
}

TEST(ConnectionList, StatsListEveryRecordAndAreCut) {
    TConnectionList list;
    list.Connect(1234);
    list.Get(1).TableName = "T";
    EXPECT_EQ(list.Stats(), "20/-1 nil :1/1234 T :");
    list.Disconnect(1);
    EXPECT_EQ(list.Stats(), "20/-1 nil :1/-1 T :");

    for (int i = 0; i < 40; ++i) list.Connect(100000 + i);
    const auto text = list.Stats();
    EXPECT_EQ(text.size(), 255u);
    EXPECT_EQ(text.view().substr(0, 22), "420/-1 nil :1/-1 T :2/");
}

// Handles read 16 bits: a list that could grow past them would hand out
// handles aliasing live connections, so it refuses first.
TEST(ConnectionList, RefusesConnectionsPastItsLimit) {
    TConnectionList list(4);
    EXPECT_EQ(list.Connect(1), 1);
    EXPECT_EQ(list.Connect(2), 2);
    EXPECT_EQ(list.Connect(3), 3);
    EXPECT_THROW(list.Connect(4), EUserAccessError);
    EXPECT_EQ(list.Count(), 4u);
    EXPECT_EQ(list.Get(3).CallerId, 3);
}

// Tables left open when the list goes (the library unloads) are closed and
// written back: the files end as an explicit close leaves them.
TEST(ConnectionList, ClosesOpenTablesWhenDestroyed) {
    TempDir dir;
    auto work = [](TSVVardeb& t) {
        for (int i = 0; i < 3; ++i) Rec(t).Str(1, "n" + std::to_string(i)).Insert();
        t.GoFirst();
        t.DeleteCurrent();
    };
    const std::string closed = dir / "closed.svi", left = dir / "left.svi";
    for (const auto& p : {closed, left}) CreateTable(p, {{"Id", 'A'}, {"Name", 'S', 10}}, {{0}});
    {
        TSVVardeb t;
        ASSERT_EQ(t.Open(closed, 34), 0);
        work(t);
        t.Close();
    }
    {
        TConnectionList list;
        TSVVardeb& t = *list.Get(list.Connect(1)).Table;
        ASSERT_EQ(t.Open(left, 34), 0);
        work(t);
    }
    for (const char* ext : {".svd", ".sa1", ".sa2"})
        EXPECT_EQ(ReadAll(dir / (std::string("left") + ext)), ReadAll(dir / (std::string("closed") + ext))) << ext;
    TSVVardeb t;
    ASSERT_EQ(t.Open(left, 64), 0);
    EXPECT_EQ(t.LiveRecordCount(), 2);
    EXPECT_EQ(t.AutoIncCounter(), 3);
}

// Disconnecting closes the table: its files are free for another writer.
TEST(ConnectionList, DisconnectClosesTheTable) {
    TempDir dir;
    const std::string path = dir / "people.svi";
    CreatePeople(path);
    TConnectionList list;
    const int32_t h = list.Connect(1);
    ASSERT_EQ(list.Get(h).Table->Open(path, 34), 0);
    TSVVardeb other;
    EXPECT_LT(other.Open(path, 34), 0);
    list.Disconnect(h);
    EXPECT_EQ(other.Open(path, 34), 0);
}

}  // namespace
