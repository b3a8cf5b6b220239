#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

#include "engine/bytes.h"
#include "engine/errors.h"
#include "engine/vardeb.h"
#include "engine/support/table_support.h"

using namespace sv::engine;
using namespace svtest;

namespace {

// Docs(Id I, Note M, Pic G); index 0 on Id.
class BlobTable : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = dir_ / "docs.svi";
        CreateTable(path_, {{"Id", 'I'}, {"Note", 'M'}, {"Pic", 'G'}}, {{0}});
        ASSERT_EQ(t_.Open(path_, 34), 0);
    }
    // Writes Text as field F's blob of the record being inserted or edited.
    int32_t Stage(int f, const std::string& text, int32_t recordNo = -1) {
        uint8_t* cur = t_.Buffer(TSVRecBase::kCurrent);
        const int32_t token = t_.AccessBlob(0, f, recordNo, 0, 0, cur);
        EXPECT_GT(token, 0);
        t_.AccessBlob(3, f, 0, 0, token, nullptr);
        std::vector<uint8_t> bytes(text.begin(), text.end());
        EXPECT_EQ(t_.AccessBlob(2, f, 0, static_cast<int32_t>(bytes.size()), token, bytes.data()),
                  static_cast<int32_t>(bytes.size()));
        return token;
    }
    std::string Read(int f) {
        uint8_t* cur = t_.Buffer(TSVRecBase::kCurrent);
        const int32_t token = t_.AccessBlob(0, f, t_.CurrentRecord(), 0, 0, cur);
        const int32_t size = t_.AccessBlob(4, f, 0, 0, token, nullptr);
        std::string out(static_cast<std::size_t>(size), '\0');
        EXPECT_EQ(t_.AccessBlob(1, f, 0, size, token, reinterpret_cast<uint8_t*>(out.data())), size);
        return out;
    }
    void Insert(int32_t id, const std::string& note) {
        t_.InitRecord(t_.Buffer(TSVRecBase::kCurrent));
        Rec r(t_);
        r.Int(0, id);
        std::memcpy(t_.Buffer(TSVRecBase::kCurrent), r.data(), r.bytes().size());
        if (!note.empty()) Stage(1, note);
        t_.InsertRecord();
    }
    void EditNote(int32_t id, const std::string& note) {
        ASSERT_TRUE(t_.SeekKey({std::to_string(id)}, 0));
        t_.BeginEdit();
        Stage(1, note, t_.CurrentRecord());
        t_.PostEdit();
    }
    std::vector<uint8_t> Blb() { return ReadAll(dir_ / "docs.blb"); }
    TempDir dir_;
    std::string path_;
    TSVVardeb t_;
};

TEST_F(BlobTable, AMemoAcrossThreeBlocks) {
    Insert(1, std::string(1000, 'x'));
    ASSERT_TRUE(t_.SeekKey({"1"}, 0));
    const uint8_t* cur = Current(t_);
    EXPECT_EQ(cur[1], 1);
    const int32_t ref = GetI32(cur + t_.Defs().Fields[1].Offset);
    EXPECT_EQ(ref, 512);
    EXPECT_EQ(cur[2], 0);   // no picture
    const auto b = Blb();
    const int32_t owner = t_.CurrentRecord();
    EXPECT_EQ(GetI32(&b[512 + 8]), 488);
    EXPECT_EQ(GetI32(&b[512 + 12]), owner);
    EXPECT_EQ(GetI32(&b[512 + 16]), 1000);
    EXPECT_EQ(GetI32(&b[512 + 20]), 1);
    EXPECT_EQ(GetI32(&b[1536 + 8]), 24);
    EXPECT_EQ(GetI32(&b[1536 + 12]), -1);
    EXPECT_EQ(Read(1), std::string(1000, 'x'));
}

TEST_F(BlobTable, UpdatesShrinkGrowAndEmpty) {
    Insert(1, std::string(1000, 'a'));
    EditNote(1, std::string(100, 'b'));
    EXPECT_EQ(Read(1), std::string(100, 'b'));
    EXPECT_EQ(GetI32(&Blb()[512 + 0]), -1);   // one block, no next
    EditNote(1, std::string(2000, 'c'));
    EXPECT_EQ(Read(1), std::string(2000, 'c'));
    EditNote(1, "");
    ASSERT_TRUE(t_.SeekKey({"1"}, 0));
    EXPECT_EQ(Current(t_)[1], 0);
    EXPECT_EQ(Read(1), "");
}

TEST_F(BlobTable, UnpostedChangesAreDroppedByAMove) {
    Insert(1, "first");
    Insert(2, "second");
    ASSERT_TRUE(t_.SeekKey({"1"}, 0));
    Stage(1, "changed", t_.CurrentRecord());
    t_.GoNext();
    t_.GoPrior();
    EXPECT_EQ(Read(1), "first");
}

TEST_F(BlobTable, CopiedReferencesAreNotShared) {
    Insert(1, "owned by one");
    ASSERT_TRUE(t_.SeekKey({"1"}, 0));
    // A new record built from a copy of record 1's image.
    std::vector<uint8_t> copy(Current(t_), Current(t_) + t_.RecordSize());
    PutI32(copy.data() + t_.Defs().Fields[0].Offset, 2);
    t_.ResetBlobs();
    std::memcpy(t_.Buffer(TSVRecBase::kCurrent), copy.data(), copy.size());
    t_.InsertRecord();
    ASSERT_TRUE(t_.SeekKey({"2"}, 0));
    EXPECT_EQ(Current(t_)[1], 0);
    // Deleting record 2 leaves record 1's blob alone.
    t_.DeleteCurrent();
    ASSERT_TRUE(t_.SeekKey({"1"}, 0));
    EXPECT_EQ(Read(1), "owned by one");
}

TEST_F(BlobTable, TrimAtCloseRepointsTheMovedChain) {
    for (int i = 1; i <= 6; ++i) Insert(i, std::string(1400, static_cast<char>('a' + i)));   // 3 blocks each
    for (int i = 1; i <= 5; ++i) {
        ASSERT_TRUE(t_.SeekKey({std::to_string(i)}, 0));
        t_.DeleteCurrent();
    }
    t_.Close();
    const auto b = Blb();
    EXPECT_EQ(b.size(), 512u * (1 + 3 + 5));   // header, one chain, five free blocks
    ASSERT_EQ(t_.Open(path_, 34), 0);
    ASSERT_TRUE(t_.SeekKey({"6"}, 0));
    EXPECT_EQ(GetI32(Current(t_) + t_.Defs().Fields[1].Offset), 512);
    EXPECT_EQ(Read(1), std::string(1400, 'g'));
}

TEST_F(BlobTable, TokensAreChecked) {
    Insert(1, "x");
    ASSERT_TRUE(t_.SeekKey({"1"}, 0));
    uint8_t* cur = t_.Buffer(TSVRecBase::kCurrent);
    const int32_t token = t_.AccessBlob(0, 1, t_.CurrentRecord(), 0, 0, cur);
    uint8_t buf[4];
    EXPECT_EQ(t_.AccessBlob(1, 1, 0, 4, token + 1000, buf), 0);   // not a token
    EXPECT_EQ(t_.AccessBlob(1, 1, -1, 4, token, buf), 0);         // negative position
    EXPECT_EQ(t_.AccessBlob(1, 1, 0, -4, token, buf), 0);         // negative count
    EXPECT_EQ(t_.AccessBlob(0, 0, t_.CurrentRecord(), 0, 0, cur), 0);   // not a blob field
    t_.Close();
    ASSERT_EQ(t_.Open(path_, 34), 0);
    EXPECT_EQ(t_.AccessBlob(4, 1, 0, 0, token, nullptr), 0);      // from an earlier open
}

TEST_F(BlobTable, ADamagedChainIsAnErrorNotACrash) {
    Insert(1, std::string(1000, 'z'));
    t_.Close();
    auto b = Blb();
    PutI32(&b[1024 + 0], 1024);   // the second block points at itself
    WriteAll(dir_ / "docs.blb", b);
    ASSERT_EQ(t_.Open(path_, 34), 0);
    ASSERT_TRUE(t_.SeekKey({"1"}, 0));
    try {
        Read(1);
        FAIL();
    } catch (const EBlobError& e) {
        EXPECT_STREQ(e.what(), "File access error");
    }
}

// Holds the process's file-size limit for one scope; writes beyond it fail
// (EFBIG) instead of raising the signal.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &old_);
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lim = old_;
        lim.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &lim);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, oldHandler_);
    }

private:
    rlimit old_{};
    void (*oldHandler_)(int);
};

TEST(BlobInsertFailure, ChainsOfAnUnstoredRecordAreFreed) {
    TempDir dir;
    const std::string p = dir / "grow.svi";
    CreateTable(p, {{"Id", 'I'}, {"Note", 'M'}}, {{0}});
    TSVVardeb t;
    ASSERT_EQ(t.Open(p, 34), 0);
    auto insert = [&](int32_t id, bool note) {
        t.InitRecord(t.Buffer(TSVRecBase::kCurrent));
        Rec r(t);
        r.Int(0, id);
        std::memcpy(t.Buffer(TSVRecBase::kCurrent), r.data(), r.bytes().size());
        if (note) {
            const int32_t token = t.AccessBlob(0, 1, -1, 0, 0, t.Buffer(TSVRecBase::kCurrent));
            std::vector<uint8_t> text(700, 'n');
            t.AccessBlob(2, 1, 0, static_cast<int32_t>(text.size()), token, text.data());
        }
        t.InsertRecord();
    };
    for (int i = 0; i < 250; ++i) insert(i, false);   // one full index block
    const std::size_t freeBefore = t.BlobFile()->FreeList().size();
    {
        // The 251st entry splits the block, and the index file cannot grow:
        // the insert fails after its blob was written.
        FileSizeLimit limit(20000);
        EXPECT_ANY_THROW(insert(250, true));
    }
    EXPECT_GE(t.BlobFile()->FreeList().size(), freeBefore);
    // Every block the failed insert took is free again.
    const int32_t blocks = static_cast<int32_t>(ReadAll(dir / "grow.blb").size() / 512);
    EXPECT_EQ(static_cast<int32_t>(t.BlobFile()->FreeList().size()), blocks - 1);
}

TEST(BloblessTable, AnswersZeroToEveryBlobOperation) {
    TempDir dir;
    const std::string p = dir / "plain.svi";
    CreateTable(p, {{"Id", 'I'}}, {{0}});
    TSVVardeb t;
    ASSERT_EQ(t.Open(p, 34), 0);
    EXPECT_FALSE(std::filesystem::exists(dir / "plain.blb"));
    uint8_t buf[16] = {};
    for (int op = 0; op <= 4; ++op) EXPECT_EQ(t.AccessBlob(op, 0, 0, 4, 1, buf), 0) << op;
}

}  // namespace

// A writer's blob file keeps the blocks its deletes freed until its close
// trims them: a read-only open beside it (the designer viewing the table of
// an open window) reads the chains and is not put off by that long list.
TEST_F(BlobTable, AReaderOpensBesideAWriterWithManyFreeBlocks) {
    for (int32_t id = 1; id <= 4; ++id) Insert(id, std::string(2000, static_cast<char>('a' + id)));
    for (int32_t id = 1; id <= 3; ++id) {
        ASSERT_TRUE(t_.SeekKey({std::to_string(id)}, 0));
        t_.DeleteCurrent();
    }
    TSVVardeb reader;
    ASSERT_EQ(reader.Open(path_, 64), 0);
    ASSERT_TRUE(reader.SeekKey({"4"}, 0));
    uint8_t* cur = reader.Buffer(TSVRecBase::kCurrent);
    const int32_t token = reader.AccessBlob(0, 1, reader.CurrentRecord(), 0, 0, cur);
    EXPECT_EQ(reader.AccessBlob(4, 1, 0, 0, token, nullptr), 2000);
    reader.Close();
    t_.Close();
    // Closed, the writer's file holds no more than a closed file may.
    ASSERT_EQ(t_.Open(path_, 34), 0);
}
