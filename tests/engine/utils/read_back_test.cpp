// The read-back that decides whether a copy taken beside a writer is kept:
// it reads the copy's blob chains through a map instead of the blob file's
// block-by-block reads, and must refuse what those reads refuse.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/blobfile.h"
#include "engine/tableutils.h"
#include "engine/vardeb.h"
#include "engine/support/table_support.h"

using namespace sv::engine;
using namespace svtest;

namespace {

constexpr int kId = 0, kNote = 1;

std::string NoteOf(int32_t id) {
    return std::string(static_cast<std::size_t>(300 + id * 97 % 1500), char('a' + id % 26));
}

// Docs(Id I, Note M): twenty records, notes of one to four blocks.
void MakeDocs(const std::string& path) {
    CreateTable(path, {{"Id", 'I'}, {"Note", 'M'}}, {{kId}});
    TSVVardeb t;
    ASSERT_EQ(t.Open(path, 34), 0);
    for (int32_t id = 1; id <= 20; ++id) {
        t.InitRecord(t.Buffer(TSVRecBase::kCurrent));
        Rec r(t);
        r.Int(kId, id);
        std::memcpy(t.Buffer(TSVRecBase::kCurrent), r.data(), r.bytes().size());
        uint8_t* cur = t.Buffer(TSVRecBase::kCurrent);
        const int32_t token = t.AccessBlob(0, kNote, -1, 0, 0, cur);
        ASSERT_GT(token, 0);
        std::string note = NoteOf(id);
        t.AccessBlob(2, kNote, 0, static_cast<int32_t>(note.size()), token, reinterpret_cast<uint8_t*>(note.data()));
        t.InsertRecord();
    }
    t.Close();
}

// The first block of the note of the record with key Id.
int32_t FirstBlockOf(const std::string& path, int32_t id) {
    TSVVardeb t;
    EXPECT_EQ(t.Open(path, 64), 0);
    EXPECT_TRUE(t.SeekKey({std::to_string(id)}, 0));
    return GetI32(Current(t) + t.Defs().Fields[kNote].Offset);
}

// Whether the table's own reads of every note succeed.
bool EngineReadsEveryNote(const std::string& path) {
    TSVVardeb t;
    if (t.Open(path, 64) < 0) return false;
    try {
        for (t.First(); !t.NoCurrentRecord() && !t.Eof(); t.Next()) t.OpenBlob(kNote, t.CurrentRecord(), Current(t));
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

void PutWord(const std::string& blb, int64_t at, int32_t value) {
    std::vector<uint8_t> bytes = ReadAll(blb);
    ASSERT_LE(at + 4, static_cast<int64_t>(bytes.size()));
    PutI32(bytes.data() + at, value);
    WriteAll(blb, bytes);
}

TEST(ReadBack, RefusesWhatTheBlobFilesReadsRefuse) {
    struct Case {
        const char* label;
        int word;       // the header word changed: 0 next, 4 prev, 8 used, 12 owner, 16 total
        bool second;    // in the chain's second block, else its first
        int32_t value;  // -7: the chain's own first block
    };
    const std::vector<Case> cases = {
        {"owner of another record", 12, false, 3},    {"total in the second block", 16, true, 5},
        {"next outside the file", 0, false, 1 << 30}, {"next inside a block", 0, false, 700},
        {"used beyond the payload", 8, true, 4000},   {"a short block inside the chain", 8, false, 10},
        {"prev of the second block", 4, true, 512},   {"a chain that loops", 0, true, -7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        const std::string path = dir / "docs.svi", blb = dir / "docs.blb";
        MakeDocs(path);
        ASSERT_EQ(ReadBackProblem(path), "");
        ASSERT_TRUE(EngineReadsEveryNote(path));
        const int32_t first = FirstBlockOf(path, 11);  // a note of three blocks
        int64_t block = first;
        if (c.second) {
            std::vector<uint8_t> bytes = ReadAll(blb);
            block = GetI32(bytes.data() + first);
            ASSERT_GT(block, 0);
        }
        PutWord(blb, block + c.word, c.value == -7 ? first : c.value);
        EXPECT_FALSE(EngineReadsEveryNote(path)) << "the case damages nothing the engine reads";
        EXPECT_NE(ReadBackProblem(path), "");
    }
}

}  // namespace
