#include <gtest/gtest.h>

#include "engine/bytes.h"
#include "engine/errors.h"
#include "engine/recbase.h"
#include "engine/support/table_support.h"

using namespace sv::engine;
using svtest::TempDir;

namespace {

std::string MessageOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// A data file of N records of record size RS; records in Empty carry the
// deleted mark, the others a live status byte and their number at byte 4.
std::string MakeDataFile(const TempDir& dir, int32_t rs, int32_t n, const std::vector<int32_t>& empty = {},
                         const std::vector<int32_t>& links = {}) {
    std::vector<uint8_t> bytes(static_cast<std::size_t>(rs * n), 0);
    for (int32_t i = 0; i < n; ++i) {
        bytes[i * rs] = 1;
        PutI32(&bytes[i * rs + 4], i);
    }
    for (std::size_t k = 0; k < empty.size(); ++k) {
        bytes[empty[k] * rs] = 255;
        PutI32(&bytes[empty[k] * rs + 4], k < links.size() ? links[k] : -1);
    }
    const std::string path = dir / "t.svd";
    svtest::WriteAll(path, bytes);
    return path;
}

TEST(RecordCache, SizingFollowsTheRecordSize) {
    TempDir dir;
    struct Case { int32_t rs; int slots; std::size_t bytes; };
    for (const Case c : {Case{8, 32, 480}, Case{4000, 16, 64112}, Case{5000, 8, 40056}}) {
        TSVRecBase b;
        b.OpenDataFile(MakeDataFile(dir, c.rs, 0), c.rs, true);
        EXPECT_EQ(b.SlotCount(), c.slots) << c.rs;
        EXPECT_EQ(b.CacheBytes(), c.bytes) << c.rs;
    }
}

TEST(RecordCache, CollisionsAndReleaseErrors) {
    TempDir dir;
    TSVRecBase b;
    b.OpenDataFile(MakeDataFile(dir, 8, 40), 8, false);
    b.CacheGet(3);
    EXPECT_EQ(MessageOf([&] { b.CacheGet(35); }), "Cache collision at 35");
    EXPECT_EQ(EngineMessage(), "Cache collision at 35");
    b.CacheRelease(3);
    EXPECT_EQ(GetI32(b.CacheGet(35) + 4), 35);
    b.CacheRelease(35);
    EXPECT_EQ(MessageOf([&] { b.CacheRelease(3); }), "Cache release error");
    EXPECT_EQ(MessageOf([&] { b.CachePurge(3); }), "Sorvandel base error in cache purge 3/35/0");
    {
        CachePin pin(b, 35);
        EXPECT_EQ(MessageOf([&] { b.CachePurge(35); }), "Sorvandel base error in cache purge 35/35/1");
    }
    b.CachePurge(35);   // the pin went with its scope
}

TEST(RecordCache, ReadErrorsNameTheRecord) {
    TempDir dir;
    TSVRecBase b;
    b.OpenDataFile(MakeDataFile(dir, 8, 10, {5}), 8, false);
    uint8_t buf[8];
    EXPECT_EQ(MessageOf([&] { b.ReadDataRecord(buf, 5); }), "Error on data file read. Read of empty record at5");
    EXPECT_EQ(MessageOf([&] { b.ReadDataRecord(buf, 10); }),
              "Error on data file read1. Sorvandel may be corrupted - suggest rebuild (10/10)");
    EXPECT_EQ(MessageOf([&] { b.WriteDataRecord(buf, -1); }),
              "Error on data file write1. Sorvandel may be corrupted - suggest rebuild (-1/10)");
    // A failed read leaves its slot empty, so the next get reads again.
    EXPECT_THROW(b.CacheGet(5), ESorvdlDBError);
    EXPECT_EQ(MessageOf([&] { b.CacheRelease(5); }), "Cache release error");
}

TEST(RecordCache, WritesGoToTheFileAndTruncationForgetsCutRecords) {
    TempDir dir;
    TSVRecBase b;
    const std::string path = MakeDataFile(dir, 8, 10);
    b.OpenDataFile(path, 8, false);
    uint8_t rec[8] = {1, 0, 0, 0, 0, 0, 0, 0};
    PutI32(rec + 4, 777);
    CachePin::Write(b, 9, rec).Release();
    EXPECT_EQ(GetI32(&svtest::ReadAll(path)[9 * 8 + 4]), 777);
    EXPECT_EQ(b.TruncateDataFile(1), 9);
    EXPECT_EQ(b.CheckedRecordCount(), 9);
    EXPECT_EQ(b.TruncateDataFile(-1), 0);
    EXPECT_EQ(svtest::ReadAll(path).size(), 0u);
    // A record that reuses number 9 is read from the file, not the old slot.
    b.GrowEmptyChain();
    EXPECT_THROW(b.CacheGet(9), ESorvdlDBError);   // an empty record now
}

TEST(EmptyChain, GrowAppendsTenLinkedRecords) {
    TempDir dir;
    TSVRecBase b;
    const std::string path = MakeDataFile(dir, 8, 7, {2}, {-1});
    b.OpenDataFile(path, 8, false);
    b.LoadEmptyChain(1, 2);
    b.GrowEmptyChain();
    EXPECT_EQ(b.EmptyList, (std::vector<int32_t>{2, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}));
    const auto bytes = svtest::ReadAll(path);
    ASSERT_EQ(bytes.size(), 17u * 8);
    EXPECT_EQ(GetI32(&bytes[2 * 8 + 4]), 7);   // the previous last empty record points at 7
    for (int n = 7; n <= 16; ++n) {
        EXPECT_EQ(bytes[n * 8], 255);
        EXPECT_EQ(GetI32(&bytes[n * 8 + 4]), n == 16 ? -1 : n + 1);
    }
    // At close the list is written back as one chain in list order.
    b.EmptyList = {16, 2, 9};
    b.WriteEmptyChain();
    const auto after = svtest::ReadAll(path);
    EXPECT_EQ(GetI32(&after[16 * 8 + 4]), 2);
    EXPECT_EQ(GetI32(&after[2 * 8 + 4]), 9);
    EXPECT_EQ(GetI32(&after[9 * 8 + 4]), -1);
    EXPECT_TRUE(b.EmptyList.empty());
}

TEST(EmptyChain, LoadStopsAtTheStoredCount) {
    TempDir dir;
    TSVRecBase b;
    // 8 linked empty records 10..17, but the counters say 5.
    std::vector<int32_t> empty = {10, 11, 12, 13, 14, 15, 16, 17};
    std::vector<int32_t> links = {11, 12, 13, 14, 15, 16, 17, -1};
    b.OpenDataFile(MakeDataFile(dir, 8, 20, empty, links), 8, false);
    b.LoadEmptyChain(5, 10);
    EXPECT_EQ(b.EmptyList, (std::vector<int32_t>{10, 11, 12, 13, 14}));
    b.LoadEmptyChain(0, 10);
    EXPECT_TRUE(b.EmptyList.empty());
}

TEST(EmptyChain, LoadRefusesAChainThroughLiveRecords) {
    TempDir dir;
    struct Case { std::vector<int32_t> empty, links; int32_t count, first; };
    const Case cases[] = {
        {{4}, {6}, 2, 4},          // 6 is live: a crash left counters ahead of the file
        {{4}, {-1}, 1, 5},         // the first member is live
        {{4}, {-1}, 1, 30},        // the first member lies beyond the file
        {{4, 6}, {6, 4}, 3, 4},    // a cycle
    };
    for (const auto& c : cases) {
        TSVRecBase b;
        b.OpenDataFile(MakeDataFile(dir, 8, 10, c.empty, c.links), 8, false);
        EXPECT_THROW(b.LoadEmptyChain(c.count, c.first), ESorvdlDBError) << c.first;
    }
}

TEST(EmptyChain, ScanFindsEveryMarkedRecord) {
    TempDir dir;
    TSVRecBase b;
    b.OpenDataFile(MakeDataFile(dir, 8, 12, {11, 0, 5}), 8, false);
    b.ScanEmptyRecords();
    EXPECT_EQ(b.EmptyList, (std::vector<int32_t>{0, 5, 11}));
}

}  // namespace
