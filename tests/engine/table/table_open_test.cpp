#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <map>

#include "engine/bytes.h"
#include "engine/errors.h"
#include "engine/fileops.h"
#include "engine/vardeb.h"
#include "engine/support/table_support.h"

using namespace sv::engine;
using namespace svtest;

namespace {

class OpenTest : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = dir_ / "t.svi";
        CreateTable(path_, {{"Id", 'I'}, {"Name", 'S', 10}, {"Note", 'M'}}, {{0}, {1}});
    }
    // Rewrites one int32 of the table-information file.
    void Patch(std::size_t at, int32_t value) {
        auto bytes = ReadAll(path_);
        PutI32(&bytes[at], value);
        WriteAll(path_, bytes);
    }
    TempDir dir_;
    std::string path_;
};

TEST_F(OpenTest, ResultCodesOfMissingFiles) {
    TSVVardeb t;
    EXPECT_EQ(t.Open(dir_ / "none.svi", 34), kOpenNoInfoFile);
    std::filesystem::remove(dir_ / "t.svd");
    EXPECT_EQ(t.Open(path_, 34), kOpenNoDataFile);
    EXPECT_FALSE(t.IsOpen());
    WriteAll(dir_ / "t.svd", {});
    std::filesystem::remove(dir_ / "t.sb1");
    EXPECT_EQ(t.Open(path_, 34), kOpenNoIndexFiles);
    CreateLevel1File(dir_ / "t.sb1");
    std::filesystem::remove(dir_ / "t.blb");
    EXPECT_EQ(t.Open(path_, 34), kOpenChainOrBlobFailed);
    CreateBlobFile(dir_ / "t.blb", 512);
    EXPECT_EQ(t.Open(path_, 34), 0);
    EXPECT_TRUE(t.IsOpen());
    t.Close();
    t.Close();   // a second close does nothing
    EXPECT_FALSE(t.IsOpen());
}

TEST_F(OpenTest, DamagedHeadersAreRefused) {
    const std::size_t field0 = svi::kRecordSize, index0 = 4 * svi::kRecordSize;
    struct Case { const char* what; std::size_t at; int32_t value; const char* message; };
    const Case cases[] = {
        {"77 fields", svi::kHeaderFieldCount, 77, "Number of fields in table exceeds maximum"},
        {"14 indexes", svi::kHeaderIndexCount, 14, "Number of indexes in table exceeds maximum"},
        {"no fields", svi::kHeaderFieldCount, 0, nullptr},
        {"no index", svi::kHeaderIndexCount, 0, nullptr},
        {"record size 4", svi::kHeaderRecordSize, 4, nullptr},
        {"field outside the record", field0 + svi::kFieldOffset, 9999, nullptr},
        {"field over the status bytes", field0 + svi::kFieldOffset, 1, nullptr},
        {"wrong integer size", field0 + svi::kFieldSize, 2, nullptr},
        {"index without fields", index0 + svi::kIndexFieldCount, 0, nullptr},
        {"index with 11 fields", index0 + svi::kIndexFieldCount, 11, nullptr},
        {"index naming field 3", index0 + svi::kIndexFieldNumbers, 3, nullptr},
        {"name length 64", field0, 64, nullptr},
        {"unknown type letter", field0 + 64, 'Q' << 8, nullptr},
    };
    const auto good = ReadAll(path_);
    for (const auto& c : cases) {
        WriteAll(path_, good);
        Patch(c.at, c.value);
        TSVVardeb t;
        EXPECT_EQ(t.Open(path_, 34), kOpenBadInfoFile) << c.what;
        EXPECT_FALSE(t.IsOpen()) << c.what;
        const std::string msg = t.StatusText(1).str();
        if (c.message) EXPECT_EQ(msg, c.message) << c.what;
        else EXPECT_FALSE(msg.empty()) << c.what;
    }
    WriteAll(path_, good);
    WriteAll(path_, std::vector<uint8_t>(good.begin(), good.begin() + 600));   // cut short
    TSVVardeb t;
    EXPECT_EQ(t.Open(path_, 34), kOpenBadInfoFile);
}

TEST_F(OpenTest, ShareModesBetweenTwoTables) {
    TSVVardeb a, b;
    ASSERT_EQ(a.Open(path_, 34), 0);
    EXPECT_EQ(b.Open(path_, 34), kOpenNoInfoFile);   // a second writer
    EXPECT_EQ(b.Open(path_, 64), 0);                  // a reader beside it
    EXPECT_TRUE(b.ReadOnly());
    b.Close();
    EXPECT_EQ(b.Open(path_, 0), 0);                   // mode 0 reads as 64
    EXPECT_TRUE(b.ReadOnly());
    b.Close();
    a.Close();
    ASSERT_EQ(a.Open(path_, 18), 0);
    EXPECT_EQ(b.Open(path_, 64), kOpenNoInfoFile);    // exclusive keeps readers out
}

TEST_F(OpenTest, VersionBelowTwoDropsFieldParameters) {
    sv::TSVFieldList fl;
    fl.AddField(true, 0, "A", 'A', 0, 0, true, "", "", "");
    fl.AddField(true, 0, "B", 'A', 0, 0, false, "", "", "");
    fl.AddField(true, 0, "C", 'I', 0, 0, true, "5", "1", "9");
    sv::TSVIndexList il;
    il.AddIndex(true, 0, "", {0});
    const std::string p = dir_ / "v.svi";
    WriteTableInfo(p, fl, il);
    {
        TSVVardeb t;
        ASSERT_EQ(t.Open(p, 34), 0);
        EXPECT_EQ(t.AutoIncField(), 1);   // the later AutoInc field wins
        EXPECT_EQ(t.Defs().Fields[2].Required, 1);
        EXPECT_EQ(t.Defs().Fields[2].GetMax(), "9");
    }
    // Version 1.0 also means the old index formats: 32-byte level-1 blocks
    // and 8-byte level-2 entries.
    auto bytes = ReadAll(p);
    sv::DoubleToReal48(1.0, &bytes[svi::kHeaderVersion]);
    WriteAll(p, bytes);
    std::vector<uint8_t> level1(96, 0);
    for (int b = 0; b < 3; ++b) PutI32(&level1[b * 32 + 4], -1);
    WriteAll(dir_ / "v.sa1", level1);
    std::vector<uint8_t> level2(8, 0);
    PutI32(&level2[0], 2);
    PutI32(&level2[4], -1);
    WriteAll(dir_ / "v.sa2", level2);
    TSVVardeb t;
    ASSERT_EQ(t.Open(p, 34), 0);
    EXPECT_EQ(t.VersionX10(), 10);
    EXPECT_EQ(t.Defs().Fields[2].Required, 0);
    EXPECT_EQ(+t.Defs().Fields[2].HasMax, 0);
}

// A writable table left with damaged files, as a kill during writes leaves
// them: the open answers its code and the table's last message names the
// step that failed with that step's own text, handed out once.
TEST_F(OpenTest, TheStepThatFailedIsNamed) {
    {
        // Ids 1 and 2 in records 0 and 1; record 0 deleted: the counters say
        // one empty record, record 0.
        TSVVardeb t;
        ASSERT_EQ(t.Open(path_, 34), 0);
        Rec(t).Int(0, 1).Str(1, "one").Insert();
        Rec(t).Int(0, 2).Str(1, "two").Insert();
        ASSERT_TRUE(t.SeekKey({"1"}, 0));
        t.DeleteCurrent();
    }
    using Files = std::map<std::string, std::vector<uint8_t>>;   // by extension; a file left out is missing
    const std::size_t counters = 4096;   // block 1 of the level-1 file: empty count, first empty
    const std::string damagedBlob = "Cannot open table t.svi: the blob file is damaged (Blob file corrupted)";
    struct Case {
        const char* what;
        std::function<void(Files&)> damage;
        int32_t result;
        std::string message;   // a text ending in "(" is a prefix
    };
    const Case cases[] = {
        {"blob block size 0", [](Files& f) { PutI32(&f[".blb"][0], 0); }, kOpenChainOrBlobFailed, damagedBlob},
        {"blob file cut inside its header", [](Files& f) { f[".blb"].resize(6); }, kOpenChainOrBlobFailed,
         damagedBlob},
        {"blob file missing", [](Files& f) { f.erase(".blb"); }, kOpenChainOrBlobFailed,
         "Cannot open table t.svi: the blob file cannot be opened ("},
        // The index open reads the counters' block first.
        {"counters cut off", [&](Files& f) { f[".sa1"].resize(counters + 6); }, kOpenNoIndexFiles,
         "Cannot open table t.svi: the index files cannot be opened (Error on index1 file read. Sorvandel may be "
         "corrupted - suggest rebuild.)"},
    };
    Files good;
    for (const char* ext : {".blb", ".sa1", ".svd"}) good[ext] = ReadAll(dir_ / (std::string("t") + ext));
    for (const Case& c : cases) {
        Files files = good;
        c.damage(files);
        for (const auto& [ext, bytes] : good) {
            const std::string name = dir_ / ("t" + ext);
            if (files.count(ext))
                WriteAll(name, files[ext]);
            else
                std::filesystem::remove(name);
        }
        TSVVardeb t;
        EXPECT_EQ(t.Open(path_, 34), c.result) << c.what;
        const std::string got = t.StatusText(1).str();
        if (c.message.back() == '(')
            EXPECT_EQ(got.substr(0, c.message.size()), c.message) << c.what << ": " << got;
        else
            EXPECT_EQ(got, c.message) << c.what;
        EXPECT_EQ(t.StatusText(1).str(), "") << c.what;
    }
}

// Counters and a chain that a writer killed before its close left stale
// (they reach the file only at the close): the open takes the empty records
// from their own marks, read-only or writable, and the table works on.
TEST_F(OpenTest, AStaleEmptyRecordChainIsMendedFromTheMarks) {
    {
        // Ids 1 and 2 in records 0 and 1; record 0 deleted.
        TSVVardeb t;
        ASSERT_EQ(t.Open(path_, 34), 0);
        Rec(t).Int(0, 1).Str(1, "one").Insert();
        Rec(t).Int(0, 2).Str(1, "two").Insert();
        ASSERT_TRUE(t.SeekKey({"1"}, 0));
        t.DeleteCurrent();
    }
    const std::size_t counters = 4096;   // block 1 of the level-1 file: empty count, first empty
    using Files = std::map<std::string, std::vector<uint8_t>>;
    const std::pair<const char*, std::function<void(Files&)>> cases[] = {
        {"first empty record past the data file", [&](Files& f) { PutI32(&f[".sa1"][counters + 4], 1000); }},
        {"first empty record is live", [&](Files& f) { PutI32(&f[".sa1"][counters + 4], 1); }},
        {"the chain links to a live record",
         [&](Files& f) {
             PutI32(&f[".sa1"][counters], 2);
             PutI32(&f[".svd"][4], 1);
         }},
        // The count a table in use keeps: one above its chain.
        {"the count is above the chain", [&](Files& f) { PutI32(&f[".sa1"][counters], 10); }},
    };
    Files good;
    for (const char* ext : {".sa1", ".svd"}) good[ext] = ReadAll(dir_ / (std::string("t") + ext));
    for (const auto& [what, damage] : cases) {
        for (const int32_t mode : {64, 34}) {
            Files files = good;
            damage(files);
            for (const auto& [ext, bytes] : files) WriteAll(dir_ / ("t" + ext), bytes);
            TSVVardeb t;
            ASSERT_EQ(t.Open(path_, mode), 0) << what << ", mode " << mode << ": " << t.StatusText(1).str();
            EXPECT_EQ(t.LiveRecordCount(), 1) << what;
            if (mode == 64) continue;
            // Record 0 and the eight records the first insert's growth left.
            EXPECT_EQ(t.EmptyList, (std::vector<int32_t>{0, 2, 3, 4, 5, 6, 7, 8, 9})) << what;
            Rec(t).Int(0, 3).Str(1, "three").Insert();
            EXPECT_EQ(t.LiveRecordCount(), 2) << what;
            EXPECT_TRUE(t.SeekKey({"2"}, 0)) << what;
            EXPECT_TRUE(t.SeekKey({"3"}, 0)) << what;
        }
    }
}

// A writer killed while it deleted the table's only record: the data file
// is cut to nothing, the indexes still name the record, the counters are
// those of a table in use. The open starts the indexes afresh.
TEST_F(OpenTest, IndexesNamingRecordsPastACutDataFileStartAfresh) {
    {
        TSVVardeb t;
        ASSERT_EQ(t.Open(path_, 34), 0);
        Rec(t).Int(0, 1).Str(1, "one").Insert();
    }
    WriteAll(dir_ / "t.svd", {});
    auto sa1 = ReadAll(dir_ / "t.sa1");
    PutI32(&sa1[4096], 10);   // empty count: in use
    PutI32(&sa1[4096 + 4], 1);
    WriteAll(dir_ / "t.sa1", sa1);
    TSVVardeb t;
    ASSERT_EQ(t.Open(path_, 34), 0) << t.StatusText(1).str();
    EXPECT_EQ(t.LiveRecordCount(), 0);
    for (int32_t index = 0; index < 2; ++index) {
        t.ChangeIndex(index);
        t.GoFirst();
        EXPECT_TRUE(t.NoCurrentRecord() || t.Eof()) << index;
    }
    Rec(t).Int(0, 2).Str(1, "two").Insert();
    EXPECT_EQ(t.LiveRecordCount(), 1);
    t.ChangeIndex(0);
    EXPECT_TRUE(t.SeekKey({"2"}, 0));
}

// A writer that ends without its close (killed) after deleting records and
// inserting until a deleted one heads the empty list: the counters each
// insert writes (the table has an AutoInc field) name it as the chain's
// head, and its link must end the chain rather than name record 0, which
// in a compacted or rebuilt table is always live (the chain then read
// "Damaged empty record chain on opening (0)").
TEST(EmptyChain, RecordsDeletedSinceTheCloseEndTheChain) {
    TempDir dir;
    const std::string p = dir / "a.svi";
    CreateTable(p, {{"Id", 'A'}, {"Code", 'I'}}, {{1}});
    {
        TSVVardeb t;
        ASSERT_EQ(t.Open(p, 34), 0);
        for (int code = 1; code <= 12; ++code) Rec(t).Int(1, code).Insert();
    }
    const pid_t pid = fork();
    if (pid == 0) {
        TSVVardeb t;
        if (t.Open(p, 34) != 0) _exit(1);
        for (const char* code : {"4", "9"}) {
            if (!t.SeekKey({code}, 0)) _exit(2);
            t.DeleteCurrent();
        }
        // The eight empty records of the growth go first; then record 3 heads the list.
        for (int code = 13; code <= 20; ++code) Rec(t).Int(1, code).Insert();
        _exit(t.EmptyList.size() == 2 && t.EmptyList.front() == 3 ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const auto counters = ReadAll(dir / "a.sa1");
    const auto data = ReadAll(dir / "a.svd");
    const int32_t rs = static_cast<int32_t>(data.size() / 20);
    int32_t count = GetI32(&counters[4096]);
    int32_t at = GetI32(&counters[4096 + 4]);
    EXPECT_EQ(count, 3);   // one above the list: the close has not run
    EXPECT_EQ(at, 3);
    for (int steps = 0; at != -1 && steps < count; ++steps) {
        ASSERT_GE(at, 0);
        ASSERT_LT(at, 20);
        ASSERT_EQ(data[static_cast<std::size_t>(at * rs)], kDeletedMark) << "the chain reaches live record " << at;
        at = GetI32(&data[static_cast<std::size_t>(at * rs + 4)]);
    }
}

// 100 records of which 30 are deleted: a writable open compacts to 80, a
// read-only open leaves the file alone.
TEST(Compaction, WritableOpenMovesLiveRecordsDown) {
    TempDir dir;
    const std::string p = dir / "c.svi";
    CreateTable(p, {{"Id", 'I'}, {"Name", 'S', 8}}, {{0}, {1}});
    {
        TSVVardeb t;
        ASSERT_EQ(t.Open(p, 34), 0);
        for (int i = 0; i < 100; ++i) Rec(t).Int(0, i).Str(1, "n" + std::to_string(99 - i)).Insert();
        // Delete ids 50..79: records with the highest numbers stay live.
        for (int i = 50; i < 80; ++i) {
            ASSERT_TRUE(t.SeekKey({std::to_string(i)}, 0));
            t.DeleteCurrent();
        }
        EXPECT_EQ(t.RecordCount(), 100);
    }
    const auto before = ReadAll(dir / "c.svd");
    {
        TSVVardeb t;
        ASSERT_EQ(t.Open(p, 64), 0);
        EXPECT_EQ(t.EmptyList.size(), 30u);
    }
    EXPECT_EQ(ReadAll(dir / "c.svd"), before);
    TSVVardeb t;
    ASSERT_EQ(t.Open(p, 34), 0);
    EXPECT_EQ(t.RecordCount(), 80);
    EXPECT_EQ(t.EmptyList, (std::vector<int32_t>{70, 71, 72, 73, 74, 75, 76, 77, 78, 79}));
    EXPECT_EQ(t.LiveRecordCount(), 70);
    // Every record is found again by both indexes.
    for (int i = 0; i < 100; ++i) {
        if (i >= 50 && i < 80) continue;
        t.ChangeIndex(0);
        ASSERT_TRUE(t.SeekKey({std::to_string(i)}, 0)) << i;
        EXPECT_LT(t.CurrentRecord(), 70 + 10 * (i >= 80 ? 0 : 1));
        t.ChangeIndex(1);
        ASSERT_TRUE(t.SeekKey({"n" + std::to_string(99 - i)}, 0)) << i;
        EXPECT_EQ(IntField(t, Current(t), 0), i);
    }
    t.Close();
    EXPECT_EQ(ReadAll(dir / "c.svd").size(), 80u * t.RecordSize());
}

// The compaction refuses when the data file and index 0 disagree on the live
// records; the open then answers -6 and the table stays as it was.
TEST(Compaction, RefusalFailsTheOpen) {
    TempDir dir;
    const std::string p = dir / "r.svi";
    CreateTable(p, {{"Id", 'I'}}, {{0}});
    {
        TSVVardeb t;
        ASSERT_EQ(t.Open(p, 34), 0);
        for (int i = 0; i < 30; ++i) Rec(t).Int(0, i).Insert();
        for (int i = 0; i < 25; ++i) {
            ASSERT_TRUE(t.SeekKey({std::to_string(i)}, 0));
            t.DeleteCurrent();
        }
    }
    // A live record marked deleted behind the engine's back.
    auto data = ReadAll(dir / "r.svd");
    data[29 * 8] = 255;
    WriteAll(dir / "r.svd", data);
    TSVVardeb t;
    EXPECT_EQ(t.Open(p, 34), kOpenPositionFailed);
    EXPECT_FALSE(t.IsOpen());
    EXPECT_EQ(ReadAll(dir / "r.svd").size(), data.size());
}

TEST(KeyViolation, FloatKeysEqualWithinTheRealRange) {
    TempDir dir;
    const std::string p = dir / "f.svi";
    CreateTable(p, {{"X", 'F'}}, {{0}});
    TSVVardeb t;
    ASSERT_EQ(t.Open(p, 34), 0);
    Rec(t).Float(0, 0.0).Insert();
    EXPECT_THROW(Rec(t).Float(0, 1e-39).Insert(), ESorvdlDBError);   // the difference rounds to zero
    Rec(t).Float(0, 3e-39).Insert();
    EXPECT_EQ(t.LiveRecordCount(), 2);
}

}  // namespace
