#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>

#include "definitions/real48.h"
#include "engine/bytes.h"
#include "engine/errors.h"
#include "engine/fileops.h"
#include "engine/folderclaim.h"
#include "engine/tableutils.h"
#include "engine/utils/utils_support.h"
#include "support/restricted.h"

using namespace sv::engine;
using namespace svtest;
namespace fs = std::filesystem;

namespace {

// The table lives in db/ under the working directory: the rebuild's working
// files go beside the table, and the working directory is never written.
class RebuildTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directory(work_ / "db");
        table_ = "db/people.svi";
    }
    void TearDown() override {
        std::set<std::string> cwd;
        for (const auto& e : fs::directory_iterator(work_ / "")) cwd.insert(e.path().filename());
        cwd.erase("db");
        EXPECT_EQ(cwd, cwdFiles_) << "the rebuild wrote in the current folder";
    }

    std::string Db(const std::string& ext) const { return "db/people" + ext; }

    // Every file of the table's folder with its bytes.
    std::map<std::string, std::vector<uint8_t>> Snapshot() const {
        std::map<std::string, std::vector<uint8_t>> files;
        for (const auto& e : fs::directory_iterator(work_ / "db"))
            files[e.path().filename()] = fs::is_directory(e.path()) ? std::vector<uint8_t>{'/'} : ReadAll(e.path());
        return files;
    }
    // The files of the table itself.
    std::map<std::string, std::vector<uint8_t>> TableFiles() const {
        auto files = Snapshot();
        std::erase_if(files, [](const auto& f) { return f.first.rfind("people.", 0) != 0; });
        return files;
    }
    std::vector<std::string> WorkingFilesLeft() const {
        std::vector<std::string> left;
        for (const auto& e : fs::directory_iterator(work_ / "db"))
            if (e.path().filename().string().rfind("__temp", 0) == 0) left.push_back(e.path().filename());
        return left;
    }
    std::vector<std::string> LogLines() const {
        std::ifstream in(work_ / "db/test.txt");
        std::vector<std::string> lines;
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        return lines;
    }

    // Record images of a data file.
    static std::vector<std::vector<uint8_t>> Records(const std::string& path, int32_t rs) {
        const auto bytes = ReadAll(path);
        std::vector<std::vector<uint8_t>> recs;
        for (std::size_t at = 0; at + static_cast<std::size_t>(rs) <= bytes.size(); at += static_cast<std::size_t>(rs))
            recs.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                              bytes.begin() + static_cast<std::ptrdiff_t>(at + static_cast<std::size_t>(rs)));
        return recs;
    }
    // Changes the first live record whose Id is Id.
    template <class Edit>
    void PatchRecord(int32_t id, int32_t rs, int32_t idOffset, Edit edit) {
        auto bytes = ReadAll(Db(".svd"));
        for (std::size_t at = 0; at + static_cast<std::size_t>(rs) <= bytes.size(); at += static_cast<std::size_t>(rs)) {
            uint8_t* rec = bytes.data() + at;
            if (rec[0] != kDeletedMark && GetI32(rec + idOffset) == id) {
                edit(rec);
                WriteAll(Db(".svd"), bytes);
                return;
            }
        }
        FAIL() << "no record " << id;
    }

    void SetVersion(double v) {
        auto info = ReadAll(Db(".svi"));
        sv::DoubleToReal48(v, info.data() + svi::kHeaderVersion);
        WriteAll(Db(".svi"), info);
    }
    double Version() const { return sv::Real48ToDouble(ReadAll(Db(".svi")).data() + svi::kHeaderVersion); }

    // Replaces the index files by fresh files of the old format: level 1 is
    // three 32-byte blocks {0, -1}, level 2 one entry {2, -1}.
    void WriteOldFormatIndexes(int indexCount) {
        for (int i = 0; i < indexCount; ++i) {
            std::vector<uint8_t> l1(3 * 32, 0), l2(8, 0);
            for (int b = 0; b < 3; ++b) PutI32(l1.data() + 32 * b + 4, -1);
            PutI32(l2.data(), 2);
            PutI32(l2.data() + 4, -1);
            WriteAll(Db(IndexFileExt(i, 1)), l1);
            WriteAll(Db(IndexFileExt(i, 2)), l2);
        }
    }

    int32_t Rebuild(bool deleteTemp = true) {
        TSVVardeb t;
        return RebuildTable(t, table_, deleteTemp, counts_);
    }

    WorkDir work_;
    std::string table_;
    TRebuildCounts counts_;
    std::set<std::string> cwdFiles_;   // what a test put in the current folder
};

// People with Ids 1..N, each named "p<Id>"; answers the record size and the
// Id's offset.
std::pair<int32_t, int32_t> FillPeople(const std::string& path, int n, std::vector<int32_t> deleteIds = {}) {
    CreatePeople(path);
    TSVVardeb t;
    EXPECT_EQ(t.Open(path, 34), 0);
    for (int i = 1; i <= n; ++i) InsertPerson(t, i, "p" + std::to_string(i));
    for (int32_t id : deleteIds) {
        EXPECT_TRUE(t.SeekKey({std::to_string(id)}, 0));
        t.DeleteCurrent();
    }
    return {t.RecordSize(), static_cast<int32_t>(t.Defs().Fields[0].Offset)};
}

ino_t Inode(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

std::vector<int32_t> IdsOf(const std::string& path, int indexNo) {
    TSVVardeb t;
    EXPECT_EQ(t.Open(path, 64), 0);
    return IdsInOrder(t, indexNo);
}

TEST_F(RebuildTest, CopiesLiveRecordsAndCountsTheDamagedOnes) {
    const auto [rs, idAt] = FillPeople(table_, 14, {3, 7, 11});
    int deletedImages = 0;
    for (const auto& r : Records(Db(".svd"), rs)) deletedImages += r[0] == kDeletedMark;
    ASSERT_GE(deletedImages, 3);
    PatchRecord(5, rs, idAt, [](uint8_t* rec) { rec[1] = 7; });   // Name's status byte

    EXPECT_GE(Rebuild(), 0);
    EXPECT_EQ(counts_.Recovered, 10);
    EXPECT_EQ(counts_.Damaged, 1);
    EXPECT_EQ(LogLines(), (std::vector<std::string>{"1-", "1-", "1", "1", "new OK", "Open OK",
                                                    "Rec size=" + std::to_string(rs), "Swap people",
                                                    "rebuild OK"}));
    const std::vector<int32_t> live{1, 2, 4, 6, 8, 9, 10, 12, 13, 14};
    EXPECT_EQ(IdsOf(table_, 0), live);
    // Index 1 orders by name: "p1", "p10", "p12", ...
    EXPECT_EQ(IdsOf(table_, 1), (std::vector<int32_t>{1, 10, 12, 13, 14, 2, 4, 6, 8, 9}));
    EXPECT_TRUE(WorkingFilesLeft().empty());
}

TEST_F(RebuildTest, ASecondRecordWithTheSameKeyIsDamaged) {
    const auto [rs, idAt] = FillPeople(table_, 3);
    PatchRecord(3, rs, idAt, [at = idAt](uint8_t* rec) { PutI32(rec + at, 1); });
    EXPECT_GE(Rebuild(), 0);
    EXPECT_EQ(counts_.Recovered, 2);
    EXPECT_EQ(counts_.Damaged, 1);
    EXPECT_EQ(IdsOf(table_, 0), (std::vector<int32_t>{1, 2}));
}

TEST_F(RebuildTest, KeepsTheOldDataUntilTheNextRebuild) {
    FillPeople(table_, 4);
    const auto oldData = ReadAll(Db(".svd"));
    const ino_t oldInode = Inode(Db(".svd"));
    EXPECT_GE(Rebuild(false), 0);
    EXPECT_EQ(ReadAll("db/__temp.svd"), oldData);
    // Moved aside by a rename, not copied.
    EXPECT_EQ(Inode("db/__temp.svd"), oldInode);
    EXPECT_EQ(WorkingFilesLeft(), std::vector<std::string>{"__temp.svd"});
    EXPECT_GE(Rebuild(true), 0);
    EXPECT_EQ(counts_.Recovered, 4);
    EXPECT_TRUE(WorkingFilesLeft().empty());
}

TEST_F(RebuildTest, RefusesAnOpenTableAndTouchesNothing) {
    FillPeople(table_, 2);
    const auto before = Snapshot();
    TSVVardeb t;
    ASSERT_EQ(t.Open(table_, 34), 0);
    EXPECT_EQ(RebuildTable(t, table_, true, counts_), -1);
    EXPECT_EQ(counts_.Recovered, -1);
    EXPECT_EQ(counts_.Damaged, -1);
    t.Close();
    EXPECT_EQ(Snapshot(), before);
    // Held open elsewhere: the exclusive look at the information file fails.
    TSVVardeb holder;
    ASSERT_EQ(holder.Open(table_, 64), 0);
    EXPECT_EQ(Rebuild(), -1);
    holder.Close();
    EXPECT_EQ(Snapshot(), before);
    EXPECT_TRUE(WorkingFilesLeft().empty());
}

TEST_F(RebuildTest, AnOldFormatTableComesBackAsVersion4) {
    FillPeople(table_, 6);
    SetVersion(2.5);
    WriteOldFormatIndexes(2);
    EXPECT_GE(Rebuild(), 0);
    EXPECT_EQ(counts_.Recovered, 6);
    EXPECT_DOUBLE_EQ(Version(), 4.0);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(fs::file_size(Db(IndexFileExt(i, 1))) % 4096, 0u);
        EXPECT_EQ(fs::file_size(Db(IndexFileExt(i, 2))), 2 * 4096u);
    }
    TSVVardeb t;
    ASSERT_EQ(t.Open(table_, 64), 0);
    EXPECT_EQ(t.VersionX10(), 40);
    EXPECT_EQ(IdsInOrder(t, 1), (std::vector<int32_t>{1, 2, 3, 4, 5, 6}));
}

// A rebuild that fails after the table's files were moved aside puts every
// one of them back, the version included, and leaves no working file.
TEST_F(RebuildTest, AFailedOpenAfterTheMovesRestoresTheTable) {
    FillPeople(table_, 5);
    SetVersion(2.5);
    WriteOldFormatIndexes(2);
    auto info = ReadAll(Db(".svi"));
    info[svi::kRecordSize * 2 + svi::kFieldType] = '?';   // field 1 of an unknown type
    WriteAll(Db(".svi"), info);
    const auto before = TableFiles();

    EXPECT_EQ(Rebuild(), kOpenBadInfoFile);
    EXPECT_EQ(TableFiles(), before);
    EXPECT_DOUBLE_EQ(Version(), 2.5);
    EXPECT_TRUE(WorkingFilesLeft().empty());
    EXPECT_EQ(LogLines().back(), "new OK");
}

// Names(ID AutoInc, NAME S(20)), index 0 on ID: ann, bob, cat, dan, eve
// (0-4), bob deleted, fay (5). The rebuild keeps every record's value (a
// detail table points at them) and the counter goes on where it stood.
class AutoIncRebuildTest : public RebuildTest {
protected:
    void Fill(const std::vector<std::string>& alsoDelete = {}) {
        CreateTable(table_, {{"ID", 'A'}, {"NAME", 'S', 20}}, {{0}});
        TSVVardeb t;
        ASSERT_EQ(t.Open(table_, 34), 0);
        for (const char* name : {"ann", "bob", "cat", "dan", "eve"}) InsertName(t, name);
        Delete(t, "bob");
        InsertName(t, "fay");
        for (const std::string& name : alsoDelete) Delete(t, name);
        rs_ = t.RecordSize();
        idAt_ = t.Defs().Fields[0].Offset;
    }
    static void InsertName(TSVVardeb& t, const std::string& name) {
        Rec r(t);
        r.Str(1, name);
        r.Insert();
    }
    static void Delete(TSVVardeb& t, const std::string& name) {
        for (t.GoFirst(); !t.NoCurrentRecord(); t.GoNext())
            if (StrField(t, Current(t), 1) == name) {
                t.DeleteCurrent();
                return;
            }
        FAIL() << "no " << name;
    }
    // "ID=NAME ..." in the order of index 0.
    std::string Contents() {
        TSVVardeb t;
        EXPECT_EQ(t.Open(table_, 64), 0);
        std::string out;
        for (t.GoFirst(); !t.NoCurrentRecord() && !t.Eof(); t.GoNext()) {
            out += (out.empty() ? "" : " ") + std::to_string(IntField(t, Current(t), 0)) + "=" +
                   StrField(t, Current(t), 1);
            if (t.CurrentRecord() == t.LastInRange()) break;
        }
        return out;
    }
    // The value the next insert gets.
    int32_t NextValue() {
        TSVVardeb t;
        EXPECT_EQ(t.Open(table_, 34), 0);
        InsertName(t, "new");
        return IntField(t, Current(t), 0);
    }
    int32_t rs_ = 0, idAt_ = 0;
};

TEST_F(AutoIncRebuildTest, KeepsEveryValueAndTheCounterNeverRepeatsOne) {
    struct Case {
        const char* label;
        std::vector<std::string> alsoDelete;
        std::function<void()> damage;
        std::string after;
        int32_t recovered, damaged, next;
    };
    const Case cases[] = {
        {"a gap", {}, nullptr, "0=ann 2=cat 3=dan 4=eve 5=fay", 5, 0, 6},
        // The old counter stands above the highest value kept.
        {"the highest deleted", {"fay"}, nullptr, "0=ann 2=cat 3=dan 4=eve", 4, 0, 6},
        // Without the old counter, the highest value kept decides.
        {"the index files lost",
         {"fay"},
         [this] {
             fs::remove(Db(IndexFileExt(0, 1)));
             fs::remove(Db(IndexFileExt(0, 2)));
         },
         "0=ann 2=cat 3=dan 4=eve",
         4,
         0,
         5},
        {"a second record with one value",
         {},
         [this] { PatchRecord(3, rs_, idAt_, [this](uint8_t* rec) { PutI32(rec + idAt_, 2); }); },
         "0=ann 2=cat 4=eve 5=fay",
         4,
         1,
         6},
        // Only damage leaves a record without a value: it is numbered above
        // every kept value.
        {"a record without a value",
         {},
         [this] { PatchRecord(0, rs_, idAt_, [](uint8_t* rec) { rec[0] = kStatusNull; }); },
         "2=cat 3=dan 4=eve 5=fay 6=ann",
         5,
         0,
         7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(work_ / "db");
        fs::create_directory(work_ / "db");
        Fill(c.alsoDelete);
        if (c.damage) c.damage();
        EXPECT_GE(Rebuild(), 0) << EngineMessage().str();
        EXPECT_EQ(counts_.Recovered, c.recovered);
        EXPECT_EQ(counts_.Damaged, c.damaged);
        EXPECT_EQ(Contents(), c.after);
        EXPECT_EQ(NextValue(), c.next);
    }
}

// Docs(Id I, Note M): blobs are copied into a fresh blob file; a record that
// is dropped leaves no chain behind there.
class BlobRebuildTest : public RebuildTest {
protected:
    void SetUp() override {
        RebuildTest::SetUp();
        CreateTable(table_, {{"Id", 'I'}, {"Note", 'M'}}, {{0}});
    }
    void Insert(TSVVardeb& t, int32_t id, const std::string& note) {
        t.InitRecord(t.Buffer(TSVRecBase::kCurrent));
        Rec r(t);
        r.Int(0, id);
        std::memcpy(t.Buffer(TSVRecBase::kCurrent), r.data(), r.bytes().size());
        const int32_t token = t.AccessBlob(0, 1, -1, 0, 0, t.Buffer(TSVRecBase::kCurrent));
        std::vector<uint8_t> bytes(note.begin(), note.end());
        t.AccessBlob(2, 1, 0, static_cast<int32_t>(bytes.size()), token, bytes.data());
        t.InsertRecord();
    }
    std::string Note(TSVVardeb& t) {
        const int32_t token = t.AccessBlob(0, 1, t.CurrentRecord(), 0, 0, t.Buffer(TSVRecBase::kCurrent));
        const int32_t size = t.AccessBlob(4, 1, 0, 0, token, nullptr);
        std::string out(static_cast<std::size_t>(size), '\0');
        t.AccessBlob(1, 1, 0, size, token, reinterpret_cast<uint8_t*>(out.data()));
        return out;
    }
    // Blocks of the blob file that are in use (not marked free).
    int UsedBlocks() const {
        const auto b = ReadAll(Db(".blb"));
        int used = 0;
        for (std::size_t at = 512; at + 512 <= b.size(); at += 512) used += GetI32(&b[at + 8]) != -1;
        return used;
    }
};

TEST_F(BlobRebuildTest, CopiesBlobsKeepsRecordsWithUnreadableBlobsAndDropsTheChainsOfDroppedRecords) {
    int32_t rs = 0, idAt = 0, noteAt = 0;
    {
        TSVVardeb t;
        ASSERT_EQ(t.Open(table_, 34), 0);
        Insert(t, 1, std::string(1000, 'a'));   // 3 blocks
        Insert(t, 2, "b");                      // 1 block
        Insert(t, 3, "c");
        Insert(t, 4, std::string(600, 'd'));    // 2 blocks
        rs = t.RecordSize();
        idAt = t.Defs().Fields[0].Offset;
        noteAt = t.Defs().Fields[1].Offset;
    }
    PatchRecord(3, rs, idAt, [&](uint8_t* rec) { PutI32(rec + noteAt, 12345); });   // no block there
    PatchRecord(4, rs, idAt, [&](uint8_t* rec) { PutI32(rec + idAt, 1); });         // a second Id 1

    EXPECT_GE(Rebuild(), 0);
    EXPECT_EQ(counts_.Recovered, 3);
    EXPECT_EQ(counts_.Damaged, 1);
    EXPECT_EQ(UsedBlocks(), 4);
    TSVVardeb t;
    ASSERT_EQ(t.Open(table_, 64), 0);
    ASSERT_TRUE(t.SeekKey({"1"}, 0));
    EXPECT_EQ(Note(t), std::string(1000, 'a'));
    ASSERT_TRUE(t.SeekKey({"2"}, 0));
    EXPECT_EQ(Note(t), "b");
    ASSERT_TRUE(t.SeekKey({"3"}, 0));
    EXPECT_EQ(t.Buffer(TSVRecBase::kCurrent)[1], kStatusNull);
    const auto lines = LogLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Blob cut: record 2 field 1, 0 bytes kept"), lines.end());
    EXPECT_EQ(lines.back(), "rebuild OK");
    // The cut blob exists only in the old files now.
    EXPECT_TRUE(work_.Has("db/__temp.svd"));
}

// An old blob file that does not open costs the blobs, not the records; the
// old files stay for whatever can be saved by hand.
TEST_F(BlobRebuildTest, AnUnreadableOldBlobFileCostsOnlyTheBlobs) {
    {
        TSVVardeb t;
        ASSERT_EQ(t.Open(table_, 34), 0);
        Insert(t, 1, "x");
        Insert(t, 2, "");
        Insert(t, 3, "");
    }
    auto blb = ReadAll(Db(".blb"));
    PutI32(blb.data(), 100);   // not a block size
    WriteAll(Db(".blb"), blb);

    EXPECT_GE(Rebuild(true), 0);
    EXPECT_EQ(counts_.Recovered, 3);
    EXPECT_EQ(counts_.Damaged, 0);
    EXPECT_EQ(ReadAll("db/__temp.blb"), blb);
    EXPECT_TRUE(work_.Has("db/__temp.svd"));
    TSVVardeb t;
    ASSERT_EQ(t.Open(table_, 34), 0);
    EXPECT_EQ(IdsInOrder(t, 0), (std::vector<int32_t>{1, 2, 3}));
    ASSERT_TRUE(t.SeekKey({"1"}, 0));
    EXPECT_EQ(t.Buffer(TSVRecBase::kCurrent)[1], kStatusNull);
}

// The states a kill leaves in a chain (during an edit that lengthens or
// shortens a memo, or during the close's trim) and worse: the record always
// stays, with the bytes that read safely; the log names the blob.
TEST_F(BlobRebuildTest, DamagedChainsKeepTheRecordAndTheBytesThatReadSafely) {
    // The first note takes blocks 512, 1024 and 1536 of a fresh blob file.
    std::string note(1000, ' ');
    for (std::size_t i = 0; i < note.size(); ++i) note[i] = static_cast<char>('a' + i % 23);
    struct Case {
        const char* label;
        int32_t block, word, value;
        std::size_t kept;
    };
    const Case cases[] = {
        {"stale back link", 1536, 4, 3072, 1000},
        {"totals disagree", 1536, 16, 2000, 1000},
        {"used count above the payload", 1024, 8, 600, 1000},
        {"link past the file", 1024, 0, 1 << 20, 976},
        {"link into itself", 1024, 0, 1024, 976},
        {"first block marked free", 512, 8, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        CreateTable(table_, {{"Id", 'I'}, {"Note", 'M'}}, {{0}});
        {
            TSVVardeb t;
            ASSERT_EQ(t.Open(table_, 34), 0);
            Insert(t, 1, note);
            Insert(t, 2, "b");
        }
        auto blb = ReadAll(Db(".blb"));
        PutI32(blb.data() + c.block + c.word, c.value);
        WriteAll(Db(".blb"), blb);

        EXPECT_GE(Rebuild(), 0);
        EXPECT_EQ(counts_.Recovered, 2);
        EXPECT_EQ(counts_.Damaged, 0);
        const auto lines = LogLines();
        EXPECT_EQ(lines.end()[-2], "Swap people");
        EXPECT_EQ(lines.end()[-3], "Blob cut: record 0 field 1, " + std::to_string(c.kept) + " bytes kept of 1000");
        EXPECT_EQ(lines.back(), "rebuild OK");
        TSVVardeb t;
        ASSERT_EQ(t.Open(table_, 64), 0);
        ASSERT_TRUE(t.SeekKey({"1"}, 0));
        if (c.kept == 0)
            EXPECT_EQ(t.Buffer(TSVRecBase::kCurrent)[1], kStatusNull);
        else
            EXPECT_EQ(Note(t), note.substr(0, c.kept));
        ASSERT_TRUE(t.SeekKey({"2"}, 0));
        EXPECT_EQ(Note(t), "b");
    }
}

TEST_F(BlobRebuildTest, AFailedOpenAfterTheMovesRestoresTheBlobFileToo) {
    {
        TSVVardeb t;
        ASSERT_EQ(t.Open(table_, 34), 0);
        Insert(t, 1, std::string(700, 'x'));
    }
    auto info = ReadAll(Db(".svi"));
    PutI32(info.data() + svi::kRecordSize * 2 + svi::kFieldOffset, 4000);   // Note outside the record
    WriteAll(Db(".svi"), info);
    const auto before = TableFiles();

    EXPECT_EQ(Rebuild(), kOpenBadInfoFile);
    EXPECT_EQ(TableFiles(), before);
    EXPECT_TRUE(WorkingFilesLeft().empty());
}

TEST_F(RebuildTest, RefusesWorkingFilesThatAreLinks) {
    FillPeople(table_, 2);
    const auto before = Snapshot();
    WriteAll("target", {42});
    cwdFiles_ = {"target"};
    for (const std::string name : {"test.txt", "__temp.svd", "__temp.sa1"}) {
        ASSERT_EQ(symlink((work_ / "target").c_str(), ("db/" + name).c_str()), 0);
        EXPECT_EQ(Rebuild(), -1) << name;
        EXPECT_EQ(ReadAll("target"), std::vector<uint8_t>{42});
        unlink(("db/" + name).c_str());
        EXPECT_EQ(Snapshot(), before);
    }
}

// Started from a launcher the current folder may be one the user cannot
// write (the check runs where permission bits hold, see restricted.h).
TEST_F(RebuildTest, ARebuildWithAReadOnlyCurrentFolderCompletes) {
    FillPeople(table_, 5);
    fs::create_directory(work_ / "ro");
    cwdFiles_ = {"ro"};
    ASSERT_EQ(::chmod((work_ / "ro").c_str(), 0555), 0);
    const auto broken = svtest::RunAsOwner(work_ / "", [&]() -> std::string {
        if (::chdir((work_ / "ro").c_str()) != 0) return "no such folder";
        if (::access(".", W_OK) == 0) return "the current folder is writable";
        TSVVardeb t;
        TRebuildCounts counts;
        const int32_t result = RebuildTable(t, work_ / table_, true, counts);
        if (result < 0 || counts.Recovered != 5)
            return "the rebuild answered " + std::to_string(result) + ": " + EngineMessage().str();
        return "";
    });
    ::chmod((work_ / "ro").c_str(), 0755);
    if (!broken) GTEST_SKIP() << "root cannot run a child as the unprivileged user nobody here";
    EXPECT_EQ(*broken, "");
    EXPECT_EQ(IdsOf(table_, 0), (std::vector<int32_t>{1, 2, 3, 4, 5}));
    EXPECT_TRUE(fs::is_empty(work_ / "ro"));
}

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// A user's test.txt in the current folder is never touched; one beside the
// table that is not a rebuild log is never replaced: the rebuild refuses,
// naming it, and changes nothing.
TEST_F(RebuildTest, AUsersTestTxtSurvivesByteForByte) {
    FillPeople(table_, 3);
    const auto notes = Bytes("1 - buy milk\r\nrebuild OK\n\xe9t\xc3\xa9\n");
    WriteAll("test.txt", notes);
    cwdFiles_ = {"test.txt"};
    EXPECT_GE(Rebuild(), 0);
    EXPECT_EQ(counts_.Recovered, 3);
    EXPECT_EQ(ReadAll("test.txt"), notes);
    EXPECT_EQ(LogLines().back(), "rebuild OK");

    WriteAll("db/test.txt", notes);
    const auto before = Snapshot();
    TakeEngineMessage();
    EXPECT_EQ(Rebuild(), -1);
    EXPECT_EQ(counts_.Recovered, -1);
    EXPECT_EQ(TakeEngineMessage().str(),
              "Rebuild refused: test.txt in the table's folder is not a rebuild log; nothing was changed");
    EXPECT_EQ(Snapshot(), before);
    EXPECT_EQ(ReadAll("test.txt"), notes);
}

// What stands beside the table under the working files' names decides
// whether the rebuild may go on: the rebuild's own leftovers go, anything
// else stops it before it changes a thing.
TEST_F(RebuildTest, WorkingFilesBesideTheTableThatAreNotItsOwnAreRefused) {
    const std::string finished = "1-\n1-\n1\n1\nnew OK\nOpen OK\nRec size=36\nrebuild OK\n";
    const std::string notOurs = "was not written by a rebuild";
    const std::string unfinished = "holds the old data of a rebuild that did not finish";
    struct Case {
        const char* label;
        std::map<std::string, std::string> files;   // beside the table; a name ending in / is a folder
        std::string refusedFile, why;               // empty: the rebuild goes on
    };
    const Case cases[] = {
        {"a __temp.svd with no log", {{"__temp.svd", "my data"}}, "__temp.svd", notOurs},
        {"a __temp.blb with no log", {{"__temp.blb", "x"}}, "__temp.blb", notOurs},
        {"an index backup with no log", {{"__temp.sb2", "x"}}, "__temp.sb2", notOurs},
        {"a folder named __temp.svd beside a log", {{"test.txt", finished}, {"__temp.svd/", ""}}, "__temp.svd",
         notOurs},
        {"a test.txt that is not a log", {{"test.txt", "shopping\n1-\n"}}, "test.txt", "is not a rebuild log"},
        {"a test.txt starting 1 -", {{"test.txt", "1 -\nrebuild OK\n"}}, "test.txt", "is not a rebuild log"},
        {"a folder named test.txt", {{"test.txt/", ""}}, "test.txt", "is not a rebuild log"},
        {"the data of a rebuild that did not finish", {{"test.txt", "1-\n1-\n1\n1\n"}, {"__temp.svd", "old"}},
         "__temp.svd", unfinished},
        {"the blobs of a rebuild that did not finish", {{"test.txt", "1-\n1-\n"}, {"__temp.blb", "old"}},
         "__temp.blb", unfinished},
        {"leftovers of a finished rebuild", {{"test.txt", finished}, {"__temp.svd", "a"}, {"__temp.sa1", "b"}}, "", ""},
        {"leftovers beside a log with Windows line ends",
         {{"test.txt", "1-\r\n1-\r\nrebuild OK\r\n"}, {"__temp.svd", "a"}},
         "",
         ""},
        {"a table named __temp beside a finished rebuild's log",
         {{"test.txt", finished}, {"__temp.svi", "info"}, {"__temp.svd", "its data"}},
         "__temp.svi",
         "is a table whose files carry the working files' names"},
        {"index backups of a rebuild that did not finish", {{"test.txt", "1-\n"}, {"__temp.sa2", "b"}}, "", ""},
        {"an empty log: one cut short", {{"test.txt", ""}}, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(work_ / "db");
        fs::create_directory(work_ / "db");
        FillPeople(table_, 4);
        for (const auto& [name, bytes] : c.files) {
            if (name.back() == '/')
                fs::create_directory(work_ / ("db/" + name));
            else
                WriteAll("db/" + name, Bytes(bytes));
        }
        const auto before = Snapshot();
        TakeEngineMessage();
        const int32_t result = Rebuild();
        if (c.refusedFile.empty()) {
            EXPECT_GE(result, 0);
            EXPECT_EQ(counts_.Recovered, 4);
            EXPECT_TRUE(WorkingFilesLeft().empty());
            EXPECT_EQ(LogLines().back(), "rebuild OK");
        } else {
            EXPECT_EQ(result, -1);
            EXPECT_EQ(TakeEngineMessage().str(), "Rebuild refused: " + c.refusedFile + " in the table's folder " +
                                                     c.why + "; nothing was changed");
            EXPECT_EQ(Snapshot(), before);
        }
    }
}

// A claim on the table's folder held elsewhere, under any name of the folder,
// stops the rebuild before it looks at anything; once it is gone the rebuild
// goes on. A claim held by a killed process is dropped with it (the kill test).
TEST_F(RebuildTest, AClaimOnTheFolderHeldElsewhereRefusesTheRebuild) {
    FillPeople(table_, 4);
    WriteAll("db/test.txt", Bytes("1-\n1-\n1\n1\nnew OK\nOpen OK\nRec size=36\nrebuild OK\n"));
    WriteAll("db/__temp.svd", Bytes("leftover"));
    fs::create_directory_symlink(work_ / "db", work_ / "alias");
    cwdFiles_ = {"alias"};
    const std::string running = "a rebuild is running in the table's folder";
    const std::string utility = "a table in the table's folder is being renamed, deleted or copied";
    struct Case {
        const char* label;
        std::string folder;   // as the other process names it
        TFolderClaim::TKind kind;
        std::string why;
    };
    const Case cases[] = {
        {"a rebuild", "db/", TFolderClaim::TKind::kExclusive, running},
        {"a rebuild that names the folder through a link", work_ / "alias", TFolderClaim::TKind::kExclusive,
         running},
        {"a rebuild in the current folder of its own", work_ / "db/.", TFolderClaim::TKind::kExclusive, running},
        {"a table utility", "db", TFolderClaim::TKind::kShared, utility},
    };
    const auto before = Snapshot();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const TFolderClaim other(c.folder, c.kind);
        ASSERT_TRUE(other.Held());
        TakeEngineMessage();
        EXPECT_EQ(Rebuild(), -1);
        EXPECT_EQ(counts_.Recovered, -1);
        EXPECT_EQ(TakeEngineMessage().str(), "Rebuild refused: " + c.why + "; nothing was changed");
        EXPECT_EQ(Snapshot(), before);
    }
    EXPECT_GE(Rebuild(), 0);
    EXPECT_EQ(counts_.Recovered, 4);
}

}  // namespace
