// A dataset open read-only beside a writer in another process (a child
// process taking one command at a time) moves by record number, returns to
// bookmarks, reads memos and copies the table as the table is when it asks,
// and a call that failed (the engine made to fail, or a range that does not
// convert) leaves every later call answering for the view the dataset shows.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "component/sorvandel.h"
#include "component/tablestructure.h"
#include "engine/include/sorvandel.h"
#include "engine_faults.h"
#include "platform/data/datasource.h"
#include "platform/data/fields.h"
#include "platform/rtl/shortstring.h"
#include "support/childtest.h"
#include "support/tempdir.h"

using sv::component::ESorvandelError;
using sv::component::TSorvandel;
using sv::component::TTableStructure;

namespace {

constexpr const char* kWriterVariable = "SV_VIEW_WRITER";
// Keys 10, 20, ... 10 * kRows: a new key fits between any two.
constexpr int kRows = 1000;

std::string NameOf(int key) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "n%05d", (key * 7919) % 100000);
    return buf;
}

std::string MemoOf(int key, int length) {
    const std::string unit = "K" + std::to_string(key) + "L" + std::to_string(length) + ";";
    std::string memo;
    while (memo.size() < static_cast<std::size_t>(length)) memo += unit;
    memo.resize(static_cast<std::size_t>(length));
    return memo;
}

void Put(TSorvandel& ds, int key) {
    ds.FieldByName("KEY").SetAsInteger(key);
    ds.FieldByName("NAME").SetAsString(NameOf(key));
    ds.FieldByName("GRP").SetAsInteger(((key / 10) % 3 + 3) % 3);
    ds.FieldByName("MEMO").SetAsString(MemoOf(key, 100 + key % 900));
}

void MakeTable(const std::string& path) {
    TSorvandel ds;
    TTableStructure s(ds);
    s.AddNewField("KEY", sv::db::ftInteger, 0, false, "", "", "");
    s.AddNewField("NAME", sv::db::ftString, 20, false, "", "", "");
    s.AddNewField("GRP", sv::db::ftInteger, 0, false, "", "", "");
    s.AddNewField("MEMO", sv::db::ftMemo, 0, false, "", "", "");
    s.AddNewIndex("", {"KEY"});
    s.AddNewIndex("ByName", {"NAME"});
    ASSERT_GE(s.CreateNewTable(path), 0);
    ds.SetTableName(path);
    ds.Open();
    for (int i = 1; i <= kRows; ++i) {
        ds.Append();
        Put(ds, 10 * i);
        ds.Post();
    }
    ds.Close();
}

// The writer keeps the table open and, per line, "del A B" deletes the keys
// A..B, "ins A B STEP" inserts A, A + STEP, .. B, "memo K LENGTH" gives K a
// memo of that length; it answers "ok" after each.
TEST(ViewWriterChild, DISABLED_Writes) {
    svtest::ChildEnds ends;
    if (!svtest::ChildOf(kWriterVariable, ends)) GTEST_SKIP();
    try {
        TSorvandel ds;
        ds.SetTableName(ends.value);
        ds.Open();
        char word[16];
        while (std::fscanf(ends.in, " %15s", word) == 1) {
            const std::string w = word;
            int a = 0, b = 0, step = 1;
            if (w == "del" && std::fscanf(ends.in, " %d %d", &a, &b) == 2) {
                for (int k = a; k <= b; ++k)
                    if (ds.FindKey({std::to_string(k)})) ds.Delete();
            } else if (w == "ins" && std::fscanf(ends.in, " %d %d %d", &a, &b, &step) == 3) {
                for (int k = a; k <= b; k += step) {
                    ds.Append();
                    Put(ds, k);
                    ds.Post();
                }
            } else if (w == "churn" && std::fscanf(ends.in, " %d %d", &a, &b) == 2) {
                // B rounds from key A on: delete a record, put it back.
                for (int round = 0; round < b; ++round) {
                    const int k = a + 10 * (round % 50);
                    if (ds.FindKey({std::to_string(k)})) ds.Delete();
                    ds.Append();
                    Put(ds, k);
                    ds.Post();
                }
            } else if (w == "memo" && std::fscanf(ends.in, " %d %d", &a, &b) == 2) {
                if (!ds.FindKey({std::to_string(a)})) _exit(3);
                ds.Edit();
                ds.FieldByName("MEMO").SetAsString(MemoOf(a, b));
                ds.Post();
            } else {
                _exit(5);
            }
            if (!ends.Say("ok")) _exit(4);
        }
        ds.Close();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "writer: %s\n", e.what());
        _exit(2);
    }
    _exit(0);
}

class ReaderView : public ::testing::Test {
protected:
    void SetUp() override {
        MakeTable(path);
        reader.SetTableName(path);
        reader.SetReadOnly(true);
        reader.Open();
    }
    void StartWriter() {
        ASSERT_TRUE(svtest::SpawnChildTest(writer, kWriterVariable, path, "ViewWriterChild.DISABLED_Writes"));
    }
    // One command to the writer, done when this answers.
    ::testing::AssertionResult Writer(const std::string& command) {
        std::string line;
        if (!writer.Send(command) || !writer.ReadLine(line, 60000) || line != "ok")
            return ::testing::AssertionFailure() << "the writer failed at " << command;
        return ::testing::AssertionSuccess();
    }
    int Key() { return reader.FieldByName("KEY").AsInteger(); }
    int StepsToEof() {
        int steps = 0;
        for (; !reader.Eof() && steps <= 10 * kRows; ++steps) reader.Next();
        return steps - 1;
    }

    svtest::TempDir dir;
    const std::string path = dir / "codes.svi";
    TSorvandel reader;
    svtest::ChildTest writer;
};

TEST_F(ReaderView, SetRecNoCountsPositionsAsTheTableIsNow) {
    StartWriter();
    reader.SetRecNo(700);
    ASSERT_EQ(Key(), 7000);
    ASSERT_TRUE(Writer("del 1000 1090"));   // ten records before the reader's
    reader.SetRecNo(700);
    EXPECT_EQ(Key(), 7100);
    EXPECT_FALSE(reader.Eof());
    EXPECT_EQ(StepsToEof(), kRows - 10 - 700);
    // From a record the writer deleted, the position is the table's now too.
    reader.SetRecNo(500);
    ASSERT_EQ(Key(), 5100);
    ASSERT_TRUE(Writer("del 5100 5100"));
    reader.SetRecNo(501);
    EXPECT_EQ(Key(), 5120);
}

TEST_F(ReaderView, RefreshAndPriorAfterAWalkEndedKeepTheRecordAndItsNeighbour) {
    StartWriter();
    reader.First();
    while (!reader.Eof()) reader.Next();
    ASSERT_EQ(Key(), 10 * kRows);
    ASSERT_TRUE(Writer("ins 1 9 1"));   // nine records before every other
    reader.Refresh();
    EXPECT_EQ(Key(), 10 * kRows);
    reader.Prior();
    EXPECT_EQ(Key(), 10 * kRows - 10);
    EXPECT_EQ(reader.RecNo(), kRows + 9 - 1);
}

// Positions and refreshes of a filtered view never land by position on a
// record the filter skips: none raises, and each lands on a passing record.
TEST_F(ReaderView, AFilteredViewMovesByNumberAndRefreshesBesideTheWriter) {
    StartWriter();
    reader.SetFilterText("GRP = 0");
    reader.SetFiltered(true);
    reader.SetRecNo(1500);   // a position among every record of the range
    const int at = Key();
    ASSERT_TRUE(Writer("del 100 400"));
    EXPECT_NO_THROW(reader.Refresh());
    EXPECT_EQ(Key(), at);
    for (int target : {1000, 2400, 1, 2999}) {
        SCOPED_TRACE(target);
        EXPECT_NO_THROW(reader.SetRecNo(target));
        EXPECT_EQ(reader.FieldByName("GRP").AsInteger(), 0);
    }
    ASSERT_TRUE(Writer("del " + std::to_string(Key()) + " " + std::to_string(Key())));
    EXPECT_NO_THROW(reader.Refresh());
    EXPECT_EQ(reader.FieldByName("GRP").AsInteger(), 0);
}

// A filtered view whose record the writer deleted locates on a field with
// no index: the locate steps through the table and returns (it used to spin
// on the step the catch-up had made, for ever).
TEST_F(ReaderView, ALocateAfterTheWriterDeletedTheRecordReturns) {
    StartWriter();
    reader.SetFilterText("KEY > 0");
    reader.SetFiltered(true);
    ASSERT_TRUE(reader.FindKey({"5000"}));
    ASSERT_TRUE(Writer("del 5000 5000"));
    EXPECT_TRUE(reader.Locate("GRP", sv::db::TVariant(2), 0));
    EXPECT_EQ(reader.FieldByName("GRP").AsInteger(), 2);
    ASSERT_TRUE(reader.FindKey({"6000"}));
    ASSERT_TRUE(Writer("del 6000 6000"));
    EXPECT_FALSE(reader.Locate("GRP", sv::db::TVariant(7), 0));
}

// Refreshes while the writer deletes the reader's record and puts it back,
// again and again: each Refresh shows the record or the one after it, and
// none fails (it used to read the deleted record by its number).
TEST_F(ReaderView, RefreshesRacingDeletesOfTheirRecordNeverFail) {
    StartWriter();
    ASSERT_TRUE(reader.FindKey({"5000"}));
    ASSERT_TRUE(writer.Send("churn 5000 10000"));
    std::string line;
    int refreshes = 0;
    for (bool done = false; !done;) {
        for (int i = 0; i < 20; ++i, ++refreshes) {
            ASSERT_NO_THROW(reader.Refresh());
            EXPECT_GE(Key(), 5000);
            EXPECT_LE(Key(), 5500);
        }
        done = writer.ReadLine(line, 0);
    }
    EXPECT_EQ(line, "ok");
    EXPECT_GT(refreshes, 20);
}

// A window of twenty records (a grid's) scrolls back and forth while the
// writer deletes and inserts among and around its records: every record
// comes in key order, none twice.
TEST_F(ReaderView, ABufferedWindowScrollsInKeyOrder) {
    StartWriter();
    sv::db::TDataSource source(&reader);
    sv::db::TDataLink grid;
    grid.SetBufferCount(20);
    grid.SetDataSource(&source);
    reader.First();
    reader.MoveBy(200);
    const char* changes[] = {"del 1800 1950", "ins 1805 1995 10", "del 2010 2030", "ins 15 95 10",
                             "del 10 200",    "ins 2105 2195 10", "del 1500 1700", "ins 1505 1695 5"};
    int change = 0;
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const bool back = round % 2 == 0;
        int last = Key();
        for (int i = 0; i < 60; ++i) {
            if (i == 10) {
                ASSERT_TRUE(Writer(changes[change++ % 8]));
            }
            reader.MoveBy(back ? -1 : 1);
            if (back ? reader.Bof() : reader.Eof()) break;
            const int k = Key();
            ASSERT_TRUE(back ? k < last : k > last) << k << " after " << last;
            last = k;
        }
    }
}

TEST_F(ReaderView, AMemoStreamReadsOneVersionFromFirstReadToLast) {
    StartWriter();
    ASSERT_TRUE(reader.FindKey({"500"}));
    const std::string before = MemoOf(500, 100 + 500 % 900);
    {
        auto stream = reader.CreateBlobStream(reader.FieldByName("MEMO"), sv::db::bmRead);
        const int64_t size = stream->Size();
        ASSERT_EQ(size, static_cast<int64_t>(before.size()));
        ASSERT_TRUE(Writer("memo 500 20000"));   // longer
        std::string got(static_cast<std::size_t>(size), '\0');
        stream->ReadBuffer(got.data(), size);
        EXPECT_EQ(got, before);
    }
    ASSERT_TRUE(reader.FindKey({"510"}));
    const std::string longer = MemoOf(510, 20000);
    ASSERT_TRUE(Writer("memo 510 20000"));
    reader.Refresh();
    {
        auto stream = reader.CreateBlobStream(reader.FieldByName("MEMO"), sv::db::bmRead);
        std::string got;
        char piece[4096];
        for (int n = 0;; ++n) {
            if (n == 1) {
                ASSERT_TRUE(Writer("memo 510 3000"));   // shorter
            }
            const int64_t r = stream->Read(piece, sizeof piece);
            if (r <= 0) break;
            got.append(piece, static_cast<std::size_t>(r));
        }
        EXPECT_EQ(got, longer);
    }
}

// The reader's bookmarked record goes and a new record takes its number: the
// bookmark is gone; another bookmark still leads to its record.
TEST_F(ReaderView, ABookmarkOfARecordTheWriterDeletedIsGone) {
    StartWriter();
    ASSERT_TRUE(reader.FindKey({"6000"}));
    sv::db::TBookmark gone = reader.GetBookmark();
    ASSERT_TRUE(reader.FindKey({"3000"}));
    sv::db::TBookmark kept = reader.GetBookmark();
    ASSERT_TRUE(Writer("del 6000 6000"));
    ASSERT_TRUE(Writer("ins 6005 6015 10"));   // the first takes the freed number
    EXPECT_FALSE(reader.BookmarkValid(gone));
    reader.First();
    try {
        reader.GotoBookmark(gone);
        ADD_FAILURE() << "went to " << Key();
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "The bookmarked record is unavailable or deleted");
    }
    EXPECT_TRUE(reader.BookmarkValid(kept));
    reader.GotoBookmark(kept);
    EXPECT_EQ(Key(), 3000);
    reader.FreeBookmark(gone);
    reader.FreeBookmark(kept);
}

// What the copy utility answers, and the engine's reason when it refused.
int CopyTable(const std::string& from, const std::string& to, std::string& why) {
    const sv::rtl::ShortString source(from), dest(to);
    const int result = DLL_TableUtils(0, source.data(), dest.data(), SV_TABLE_COPY);
    static const TUserHandle connection = DLL_Connect(0);
    uint8_t text[256] = {0};
    DLL_InternalStatus(text, connection, 1);
    why = sv::rtl::ShortString::FromArea(text).str();
    return result;
}

int CountOf(const std::string& path) {
    TSorvandel ds;
    ds.SetTableName(path);
    ds.SetReadOnly(true);
    ds.Open();
    return ds.RecordCount();
}

// A copy of a table open for writing, in another program or in this one, to
// a name typed without ".svi" is made as the name with ".svi".
TEST_F(ReaderView, ACopyOfATableOpenForWritingTakesTheNameWithSvi) {
    std::string why;
    {
        TSorvandel own;   // the copying program writes the table itself
        own.SetTableName(path);
        own.Open();
        ASSERT_EQ(CopyTable(path, dir / "CopyOfOpen", why), 1) << why;
    }
    EXPECT_EQ(CountOf(dir / "CopyOfOpen.svi"), kRows);
    StartWriter();
    ASSERT_TRUE(Writer("del 10 50"));
    ASSERT_EQ(CopyTable(path, dir / "guicopy1", why), 1) << why;
    EXPECT_EQ(CountOf(dir / "guicopy1.svi"), kRows - 5);
}

// The engine's change page, written as a writer that never pauses would:
// Bump marks one whole change.
class ChangePage {
public:
    explicit ChangePage(const std::string& infoFile) {
        struct stat st {};
        if (::stat(infoFile.c_str(), &st) != 0) return;
        char name[64];
        std::snprintf(name, sizeof name, "/sorvandel.%llx.%llx", static_cast<unsigned long long>(st.st_dev),
                      static_cast<unsigned long long>(st.st_ino));
        const int fd = ::shm_open(name, O_RDWR, 0);
        if (fd < 0) return;
        void* p = ::mmap(nullptr, sizeof(std::atomic<uint64_t>), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        ::close(fd);
        if (p != MAP_FAILED) page_ = p;
    }
    ~ChangePage() {
        if (page_) ::munmap(page_, sizeof(std::atomic<uint64_t>));
    }
    bool Mapped() const { return page_ != nullptr; }
    void Bump() { static_cast<std::atomic<uint64_t>*>(page_)->fetch_add(2); }

private:
    void* page_ = nullptr;
};

// A locate that cannot read one state of the table raises as a key search
// does, rather than answering "not found" for a record in view. The filter,
// which the engine asks while it reads, marks a change every time.
TEST_F(ReaderView, ALocateKeptFromOneStateRaisesAsAKeySearchDoes) {
    ChangePage page(path);
    if (!page.Mapped()) GTEST_SKIP() << "no change page";
    bool changing = false;
    reader.SetOnFilterRecord([&](sv::db::TDataSet&, bool& accept) {
        accept = true;
        if (changing) page.Bump();
    });
    reader.SetFiltered(true);
    changing = true;
    const std::string changed = "The table changed in another program while it was read; try again";
    for (const char* field : {"NAME", "GRP"}) {   // through an index, and without
        SCOPED_TRACE(field);
        try {
            reader.Locate(field, field == std::string("NAME") ? sv::db::TVariant(NameOf(500)) : sv::db::TVariant(2),
                          0);
            ADD_FAILURE() << "Locate answered";
        } catch (const ESorvandelError& e) {
            EXPECT_EQ(e.Message(), changed);
        }
    }
    EXPECT_THROW(reader.FindKey({"500"}), ESorvandelError);
    changing = false;
    EXPECT_TRUE(reader.Locate("NAME", sv::db::TVariant(NameOf(500)), 0));
    EXPECT_EQ(Key(), 500);
}

struct FailedChange {
    const char* exportName;
    bool range;   // setRange fails, else SetIndexName
};

// A change of the view that failed (here the engine made to fail after its
// work) leaves key search, locate, record numbers and steps answering for
// the view the dataset shows.
TEST_F(ReaderView, AfterAFailedChangeEveryCallAnswersForTheDatasetsView) {
    const FailedChange cases[] = {{"DLL_ChangeIndex", false}, {"DLL_ApplyRange", true}};
    reader.SetFilterText("GRP = 0");
    for (const bool filtered : {false, true}) {
        reader.SetFiltered(filtered);
        for (const FailedChange& c : cases) {
            SCOPED_TRACE(std::string(c.exportName) + (filtered ? " filtered" : ""));
            ASSERT_TRUE(reader.FindKey({"300"}));
            {
                svfault::Plan plan(c.exportName, svfault::When::After, 1);
                if (c.range) EXPECT_ANY_THROW(reader.setRange({"5000"}, {"6000"}));
                else EXPECT_ANY_THROW(reader.SetIndexName("ByName"));
            }
            EXPECT_EQ(Key(), 300);
            reader.Next();
            EXPECT_EQ(Key(), filtered ? 330 : 310);
            EXPECT_TRUE(reader.FindKey({"900"}));
            EXPECT_EQ(Key(), 900);
            EXPECT_TRUE(reader.Locate("KEY", sv::db::TVariant(1200), 0));
            EXPECT_EQ(Key(), 1200);
            EXPECT_FALSE(reader.Locate("KEY", sv::db::TVariant(55555), 0));
            EXPECT_EQ(Key(), 1200);
            reader.SetRecNo(70);
            EXPECT_EQ(Key(), filtered ? 690 : 700);
            reader.Prior();
            EXPECT_EQ(Key(), filtered ? 660 : 690);
        }
    }
}

// One process, no writer: a range whose values do not convert raises, and
// the dataset goes on from where it stood, read-only or writable.
TEST(FailedRange, LeavesEveryLaterMoveWhereTheDatasetStood) {
    svtest::TempDir dir;
    const std::string path = dir / "codes.svi";
    MakeTable(path);
    for (const bool readOnly : {true, false}) {
        SCOPED_TRACE(readOnly ? "read-only" : "writable");
        TSorvandel ds;
        ds.SetTableName(path);
        ds.SetReadOnly(readOnly);
        ds.Open();
        ds.SetRecNo(500);
        ASSERT_EQ(ds.FieldByName("KEY").AsInteger(), 5000);
        EXPECT_THROW(ds.setRange({"abc"}, {"xyz"}), ESorvandelError);
        EXPECT_EQ(ds.FieldByName("KEY").AsInteger(), 5000);
        ds.Next();
        EXPECT_EQ(ds.FieldByName("KEY").AsInteger(), 5010);
        EXPECT_THROW(ds.setRange({"abc"}, {"xyz"}), ESorvandelError);
        ds.SetRecNo(700);
        EXPECT_EQ(ds.FieldByName("KEY").AsInteger(), 7000);
        EXPECT_FALSE(ds.Eof());
        EXPECT_THROW(ds.setRange({"abc"}, {"xyz"}), ESorvandelError);
        ds.Prior();
        EXPECT_EQ(ds.FieldByName("KEY").AsInteger(), 6990);
        EXPECT_FALSE(ds.Bof());
        EXPECT_EQ(ds.RecordCount(), kRows);
    }
}

}  // namespace
