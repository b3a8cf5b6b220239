// The in-memory blob behind the blob access export: positioned reads and
// writes, emptying, and the state that decides what a post writes.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "engine/blobfile.h"

namespace sv::engine {
namespace {

// Copies the bytes out, so that EXPECT_EQ can print both vectors on a mismatch.
std::vector<uint8_t> Contents(const TBlob& b) { return {b.Data.Bytes().begin(), b.Data.Bytes().end()}; }

TEST(BlobInMemory, StartsUnloaded) {
    TBlob b(4);
    EXPECT_EQ(b.FieldNo, 4);
    EXPECT_EQ(b.RecordNo, -1);
    EXPECT_EQ(b.State, bsNotLoaded);
    EXPECT_EQ(b.Size(), 0);
}

TEST(BlobInMemory, LoadThenReadInPieces) {
    TBlob b(0);
    b.Load(12, {1, 2, 3, 4, 5});
    EXPECT_EQ(b.State, bsLoaded);
    EXPECT_EQ(b.RecordNo, 12);
    uint8_t buf[8] = {};
    EXPECT_EQ(b.ReadAt(1, buf, 3), 3);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 3), (std::vector<uint8_t>{2, 3, 4}));
    EXPECT_EQ(b.ReadAt(3, buf, 8), 2);   // up to the end only
    // The position ends behind the last byte transferred, 3 + 2 = 5, not at the 3 + 8 = 11 asked
    // for.
    EXPECT_EQ(b.Data.Position(), 5);
    EXPECT_EQ(b.State, bsLoaded);        // reading changes nothing
}

TEST(BlobInMemory, ReadsOutsideTheContentsTransferNothing) {
    TBlob b(0);
    b.Load(0, {9, 9, 9});
    uint8_t buf[4] = {7, 7, 7, 7};
    // Position 3 is already the end of the three bytes, so it is the lowest one past the contents;
    // the smallest int32_t shows up a range check that wraps.
    struct Case { int32_t position, count; };
    for (const Case c : {Case{3, 4}, Case{100, 4}, Case{-1, 4}, Case{std::numeric_limits<int32_t>::min(), 4},
                         Case{0, 0}, Case{0, -5}}) {
        EXPECT_EQ(b.ReadAt(c.position, buf, c.count), 0) << c.position << "," << c.count;
    }
    // The sevens put in beforehand show that a read answering 0 also left the caller's buffer
    // alone.
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 4), (std::vector<uint8_t>{7, 7, 7, 7}));
}

TEST(BlobInMemory, WritesOverwriteExtendAndFillGapsWithZeros) {
    TBlob b(0);
    b.Load(3, {1, 2, 3});
    const uint8_t in[] = {8, 9};
    EXPECT_EQ(b.WriteAt(1, in, 2), 2);
    EXPECT_EQ(Contents(b), (std::vector<uint8_t>{1, 8, 9}));
    EXPECT_EQ(b.State, bsChanged);
    EXPECT_EQ(b.WriteAt(2, in, 2), 2);
    EXPECT_EQ(Contents(b), (std::vector<uint8_t>{1, 8, 8, 9}));
    // The contents end at 4, so one byte written at 6 first fills 4 and 5 with zeros and makes the
    // size 7.
    EXPECT_EQ(b.WriteAt(6, in, 1), 1);
    EXPECT_EQ(Contents(b), (std::vector<uint8_t>{1, 8, 8, 9, 0, 0, 8}));
    EXPECT_EQ(b.Size(), 7);
}

TEST(BlobInMemory, ImpossibleWritesTransferNothing) {
    TBlob b(0);
    const uint8_t in[] = {1};
    EXPECT_EQ(b.WriteAt(-1, in, 1), 0);
    EXPECT_EQ(b.WriteAt(0, in, -1), 0);
    // The end would be 2147483647 + 1, which int32_t cannot hold; the size of 0 below shows that
    // no gap was filled either.
    EXPECT_EQ(b.WriteAt(std::numeric_limits<int32_t>::max(), in, 1), 0);
    EXPECT_EQ(b.Size(), 0);
}

TEST(BlobInMemory, EmptyMarksChangedAndResetDropsChanges) {
    TBlob b(0);
    b.Load(5, {1, 2, 3});
    // Emptying counts as a change to record 5 and keeps its number, whereas Reset forgets the
    // record as well.
    b.Empty();
    EXPECT_EQ(b.Size(), 0);
    EXPECT_EQ(b.State, bsChanged);
    EXPECT_EQ(b.RecordNo, 5);
    const uint8_t in[] = {4};
    b.WriteAt(0, in, 1);
    b.Reset();
    EXPECT_EQ(b.State, bsNotLoaded);
    EXPECT_EQ(b.RecordNo, -1);
    EXPECT_EQ(b.Size(), 0);
}

}  // namespace
}  // namespace sv::engine
