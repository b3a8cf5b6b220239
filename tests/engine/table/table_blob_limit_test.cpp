// A post whose blobs would take the blob file past its size limit: refused
// with the limit in the table's message before any blob block is written, the
// record not stored and no index naming it; every earlier record and blob
// stays, and the table opens afterwards. The limit is set small for the test.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/blob/blob_fixture.h"
#include "engine/errors.h"
#include "engine/support/table_support.h"
#include "engine/vardeb.h"

using namespace sv::engine;
using namespace svtest;
using sv::engine::blobtest::SizeLimit;

namespace {

constexpr int64_t kLimit = 61 * 512;   // the header and twelve groups of five blocks
const std::string kFull = "Blob file full: a blob file cannot grow past 31,232 bytes";

std::string Text(std::size_t n, int32_t id) {
    std::string s(n, ' ');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (id + i) % 26);
    return s;
}

// Docs(Id I, Note M, Pic G); index 0 on Id.
class BlobLimit : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = dir_ / "docs.svi";
        CreateTable(path_, {{"Id", 'I'}, {"Note", 'M'}, {"Pic", 'G'}}, {{0}});
        ASSERT_EQ(t_.Open(path_, 34), 0);
    }
    void Stage(int f, const std::string& text, int32_t recordNo) {
        uint8_t* cur = t_.Buffer(TSVRecBase::kCurrent);
        const int32_t token = t_.AccessBlob(0, f, recordNo, 0, 0, cur);
        ASSERT_GT(token, 0);
        t_.AccessBlob(3, f, 0, 0, token, nullptr);
        std::vector<uint8_t> bytes(text.begin(), text.end());
        t_.AccessBlob(2, f, 0, static_cast<int32_t>(bytes.size()), token, bytes.data());
    }
    // Answers the message of the refused insert, "" when it was stored.
    std::string Insert(int32_t id, const std::string& note, const std::string& pic = "") {
        t_.InitRecord(t_.Buffer(TSVRecBase::kCurrent));
        Rec r(t_);
        r.Int(0, id);
        std::memcpy(t_.Buffer(TSVRecBase::kCurrent), r.data(), r.bytes().size());
        if (!note.empty()) Stage(1, note, -1);
        if (!pic.empty()) Stage(2, pic, -1);
        try {
            t_.InsertRecord();
        } catch (const ESorvdlDBError& e) {
            return e.Message();
        }
        return "";
    }
    std::string EditNote(int32_t id, const std::string& note) {
        EXPECT_TRUE(t_.SeekKey({std::to_string(id)}, 0));
        t_.BeginEdit();
        Stage(1, note, t_.CurrentRecord());
        try {
            t_.PostEdit();
        } catch (const ESorvdlDBError& e) {
            return e.Message();
        }
        return "";
    }
    std::string Note(int32_t id) {
        if (!t_.SeekKey({std::to_string(id)}, 0)) return "(no record)";
        uint8_t* cur = t_.Buffer(TSVRecBase::kCurrent);
        const int32_t token = t_.AccessBlob(0, 1, t_.CurrentRecord(), 0, 0, cur);
        const int32_t size = t_.AccessBlob(4, 1, 0, 0, token, nullptr);
        std::string out(static_cast<std::size_t>(size), '\0');
        t_.AccessBlob(1, 1, 0, size, token, reinterpret_cast<uint8_t*>(out.data()));
        return out;
    }
    std::vector<uint8_t> File(const char* ext) { return ReadAll(dir_ / (std::string("docs") + ext)); }

    SizeLimit limit_{kLimit};
    TempDir dir_;
    std::string path_;
    TSVVardeb t_;
};

TEST_F(BlobLimit, AnInsertPastTheLimitIsRefusedAndTheTableStaysWhole) {
    // Notes of five blocks each until one is refused.
    std::map<int32_t, std::string> notes;
    int32_t id = 1;
    std::string refused;
    for (; id < 100 && refused.empty(); ++id) {
        const auto blb = File(".blb");
        const auto sa1 = File(".sa1");
        const auto sa2 = File(".sa2");
        const int32_t live = t_.LiveRecordCount();
        refused = Insert(id, Text(2000, id));
        if (refused.empty()) {
            notes[id] = Text(2000, id);
            continue;
        }
        // Nothing of the refused record reached the blob file or the index.
        EXPECT_EQ(refused, kFull);
        EXPECT_EQ(t_.StatusText(1).str(), kFull);
        EXPECT_EQ(File(".blb"), blb);
        EXPECT_EQ(File(".sa1"), sa1);
        EXPECT_EQ(File(".sa2"), sa2);
        EXPECT_EQ(t_.LiveRecordCount(), live);
        EXPECT_FALSE(t_.SeekKey({std::to_string(id)}, 0));
    }
    ASSERT_EQ(refused, kFull);
    ASSERT_GE(notes.size(), 5u);
    EXPECT_LE(static_cast<int64_t>(File(".blb").size()), kLimit);

    // A record without blobs still goes in; a note that grows past the limit
    // is refused and the record keeps its old one.
    EXPECT_EQ(Insert(500, ""), "");
    EXPECT_EQ(EditNote(1, Text(4000, 77)), kFull);
    EXPECT_EQ(Note(1), notes[1]);

    // The table opens again with every record and note.
    t_.Close();
    ASSERT_EQ(t_.Open(path_, 34), 0);
    EXPECT_EQ(t_.LiveRecordCount(), static_cast<int32_t>(notes.size()) + 1);
    for (const auto& [k, note] : notes) EXPECT_EQ(Note(k), note) << k;
    EXPECT_EQ(Note(500), "");

    // A deleted note makes room again.
    ASSERT_TRUE(t_.SeekKey({"2"}, 0));
    t_.DeleteCurrent();
    EXPECT_EQ(Insert(600, Text(2000, 600)), "");
    EXPECT_EQ(Note(600), Text(2000, 600));
    EXPECT_LE(static_cast<int64_t>(File(".blb").size()), kLimit);
}

// Each blob of the record would fit alone, not both: neither is written.
TEST_F(BlobLimit, BlobsThatFitOnlyAloneAreRefusedTogether) {
    // 40 blocks taken leave the room of 16 + 4 ready.
    for (int32_t id = 1; id <= 8; ++id) ASSERT_EQ(Insert(id, Text(5 * 488, id)), "") << id;
    const auto blb = File(".blb");
    const std::string ten = Text(10 * 488, 0);
    EXPECT_EQ(Insert(9, ten, ten), kFull);
    EXPECT_EQ(File(".blb"), blb);
    EXPECT_FALSE(t_.SeekKey({"9"}, 0));
    EXPECT_EQ(Insert(9, ten), "");
    EXPECT_EQ(Note(9), ten);
}

}  // namespace
