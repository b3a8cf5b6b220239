// The writer's change page: every open of a table meets the same page, the
// writer's changes show on it, a change left unfinished by a writer that is
// gone stops no reader, and the page goes with the table's last user.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "engine/sharedchanges.h"
#include "engine/support/table_support.h"
#include "engine/vardeb.h"

using namespace sv::engine;
using namespace svtest;

namespace {

// Whether this process has the page mapped. (Whether the name still exists
// is not this process's alone: another test's table may have had the same
// inode, and so the same page.)
bool Mapped(const std::string& name) {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find("/dev/shm" + name) != std::string::npos) return true;
    return false;
}

bool PageExists(const std::string& name) {
    struct stat st {};
    return ::stat(("/dev/shm" + name).c_str(), &st) == 0;
}

class SharedChangesTest : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = dir_ / "t.svi";
        CreateTable(path_, {{"CODE", 'I'}, {"NAME", 'S', 20}}, {{0}, {1}});
        TSVVardeb t;
        ASSERT_EQ(t.Open(path_, 34), 0);
        for (int32_t code = 1; code <= 50; ++code) Rec(t).Int(0, code).Str(1, "n" + std::to_string(code)).Insert();
        t.Close();
    }
    TempDir dir_;
    std::string path_;
};

// The last process to let the page go also takes away a page whose last
// process was killed before it could.
TEST_F(SharedChangesTest, EveryOpenOfTheTableMeetsOnePageAndItGoesWithTheLastUser) {
    const std::string orphan = "/sorvandel.0.orphan";
    const int fd = ::shm_open(orphan.c_str(), O_RDWR | O_CREAT, 0666);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::fallocate(fd, 0, 0, 4096), 0);
    ::close(fd);
    const sv::io::File info = sv::io::File::Open(path_, sv::io::Access::Read);
    const std::string name = TSharedChanges::NameFor(info);
    TSharedChanges watcher;
    ASSERT_TRUE(watcher.Attach(info));
    EXPECT_TRUE(PageExists(name));
    EXPECT_TRUE(Mapped(name));

    TSVVardeb w;
    ASSERT_EQ(w.Open(path_, 34), 0);
    const uint64_t before = watcher.Sequence();
    Rec(w).Int(0, 51).Str(1, "n51").Insert();
    ASSERT_TRUE(w.SeekKey({"7"}, 0));
    w.DeleteCurrent();
    // Two changes, each begun and ended.
    EXPECT_EQ(watcher.Sequence(), before + 4);
    w.Close();
    EXPECT_FALSE(TSharedChanges::InChange(watcher.Sequence()));

    watcher.Detach();
    // Kept for the process's next open of the table until let go.
    EXPECT_TRUE(Mapped(name));
    TSharedChanges::ReleaseIdle();
    EXPECT_FALSE(Mapped(name));
    EXPECT_FALSE(PageExists(orphan));
}

// A writer killed in the middle of a change leaves it unfinished: a reader
// with no writer beside it reads on, and the next writer's open settles it.
TEST_F(SharedChangesTest, AnUnfinishedChangeOfAWriterThatIsGoneStopsNoReader) {
    const sv::io::File info = sv::io::File::Open(path_, sv::io::Access::Read);
    TSharedChanges killed;
    ASSERT_TRUE(killed.Attach(info));
    killed.BeginChange();   // and never ends it
    ASSERT_TRUE(TSharedChanges::InChange(killed.Sequence()));

    TSVVardeb r;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(r.Open(path_, 64), 0);
    EXPECT_EQ(r.LiveRecordCount(), 50);
    r.First();
    EXPECT_EQ(IntField(r, Current(r), 0), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

    TSVVardeb w;
    ASSERT_EQ(w.Open(path_, 34), 0);
    EXPECT_FALSE(TSharedChanges::InChange(killed.Sequence()));
}

// A reader that asks for a pause holds the writer's next change back until
// it ends, and never for longer than it asked.
TEST_F(SharedChangesTest, APauseHoldsTheNextChangeBackForAtMostItsTime) {
    const sv::io::File info = sv::io::File::Open(path_, sv::io::Access::Read);
    TSharedChanges reader, writer;
    ASSERT_TRUE(reader.Attach(info));
    ASSERT_TRUE(writer.Attach(info));
    reader.AskPause(150'000'000);
    const auto start = std::chrono::steady_clock::now();
    writer.BeginChange();
    const auto waited = std::chrono::steady_clock::now() - start;
    writer.EndChange();
    EXPECT_GE(waited, std::chrono::milliseconds(100));
    EXPECT_LT(waited, std::chrono::seconds(3));

    reader.AskPause(10'000'000'000);
    reader.EndPause();
    const auto again = std::chrono::steady_clock::now();
    writer.BeginChange();
    writer.EndChange();
    EXPECT_LT(std::chrono::steady_clock::now() - again, std::chrono::milliseconds(50));
}

// A read-only table's call that meets a change goes back to where it was
// and runs again over the files as the change left them.
TEST_F(SharedChangesTest, AReaderSeesEachFinishedChangeAtItsNextCall) {
    TSVVardeb w, r;
    ASSERT_EQ(w.Open(path_, 34), 0);
    ASSERT_EQ(r.Open(path_, 64), 0);
    r.First();
    r.Next();
    ASSERT_EQ(IntField(r, Current(r), 0), 2);
    ASSERT_TRUE(w.SeekKey({"3"}, 0));
    w.DeleteCurrent();
    Rec(w).Int(0, 0).Str(1, "zero").Insert();
    r.Next();
    EXPECT_EQ(IntField(r, Current(r), 0), 4);
    EXPECT_EQ(r.LiveRecordCount(), 50);
    r.First();
    EXPECT_EQ(IntField(r, Current(r), 0), 0);
}

}  // namespace
