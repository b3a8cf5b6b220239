// The blob file's size limit: 32-bit offsets end the file at the last block
// boundary at or below INT32_MAX. A write that would pass it is refused before
// a byte is written; a file at its limit still opens and reads. Most cases use
// a small limit so that a run writes kilobytes; one holds the real limit in a
// sparse file.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/blob/blob_fixture.h"

namespace sv::engine::blobtest {
namespace {

constexpr int64_t kBlock = 512;
constexpr int64_t kRealLimit = 2147483136;   // 4,194,303 blocks of 512 bytes

std::string FullMessage(int64_t limit) {
    if (limit == kRealLimit) return "Blob file full: a blob file cannot grow past 2,147,483,136 bytes";
    if (limit == 21 * kBlock) return "Blob file full: a blob file cannot grow past 10,752 bytes";
    if (limit == 11 * kBlock) return "Blob file full: a blob file cannot grow past 5,632 bytes";
    return "limit " + std::to_string(limit) + " has no message in this test";
}

// Runs Op and answers the text of the EBlobFileFull it raised ("" when none;
// another failure is not this test's answer).
template <class Op>
std::string FullOf(Op&& op) {
    try {
        op();
    } catch (const EBlobFileFull& e) {
        return e.Message();
    }
    return "";
}

class BlobFileLimit : public BlobFileFixture {
protected:
    // The file's bytes in one read: the property test reads the file twice
    // per case.
    std::vector<uint8_t> FileBytes() const {
        std::vector<uint8_t> b(static_cast<std::size_t>(std::filesystem::file_size(Path())));
        std::ifstream in(Path(), std::ios::binary);
        in.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(b.size()));
        return b;
    }
};

TEST_F(BlobFileLimit, TheLimitIsTheLastBlockBoundaryAtOrBelowInt32Max) {
    WriteNewFile();
    {
        TBlobFile f(Path(), nullptr, false);
        EXPECT_EQ(f.SizeLimit(), kRealLimit);
    }
    WriteFile(Image(1, 4096).Bytes());
    {
        TBlobFile f(Path(), nullptr, false);
        EXPECT_EQ(f.SizeLimit(), 2147479552);   // 524,287 blocks of 4096 bytes
    }
    // A test's limit counts whole blocks only.
    SizeLimit limit(21 * kBlock + 100);
    WriteNewFile();
    TBlobFile f(Path(), nullptr, false);
    EXPECT_EQ(f.SizeLimit(), 21 * kBlock);
}

// Every size of a second blob after a first one: the write either fits, the
// file staying within the limit and the chain reading back, or is refused
// with the message and the file as it was, byte for byte. Whatever fits is
// smaller than whatever is refused, and the largest that fits takes the file
// to the limit exactly.
TEST_F(BlobFileLimit, EveryWriteFitsOrLeavesTheFileAsItWas) {
    const int64_t limitBytes = 21 * kBlock;   // the header and four groups of five
    SizeLimit limit(limitBytes);
    for (const std::size_t firstSize : {0u, 1000u, 3000u}) {
        std::size_t largestFit = 0, smallestRefused = SIZE_MAX;
        int64_t sizeAfterLargest = 0;
        std::vector<std::size_t> sizes;
        for (std::size_t n = 1; n <= 9000; n += 251) sizes.push_back(n);
        for (std::size_t blocks = 1; blocks <= 18; ++blocks)
            for (std::size_t n : {blocks * 488 - 1, blocks * 488, blocks * 488 + 1}) sizes.push_back(n);
        for (const std::size_t n : sizes) {
            WriteNewFile();
            TBlobFile f(Path(), nullptr, false);
            if (firstSize > 0) {
                ASSERT_EQ(f.WriteBlob(static_cast<int32_t>(firstSize), Pattern(firstSize), -1, 0, 1), 512);
            }
            const auto before = FileBytes();
            const auto freeBefore = f.FreeList();
            const auto data = Pattern(n, static_cast<uint8_t>(n));
            int32_t first = -1;
            const std::string refused =
                FullOf([&] { first = f.WriteBlob(static_cast<int32_t>(n), data, -1, 1, 2); });
            const auto after = FileBytes();
            if (refused.empty()) {
                EXPECT_LE(static_cast<int64_t>(after.size()), limitBytes) << firstSize << "+" << n;
                EXPECT_EQ(f.ReadChain(first), data) << firstSize << "+" << n;
                if (n > largestFit) {
                    largestFit = n;
                    sizeAfterLargest = static_cast<int64_t>(after.size());
                }
            } else {
                EXPECT_EQ(refused, FullMessage(limitBytes)) << firstSize << "+" << n;
                EXPECT_EQ(after, before) << firstSize << "+" << n;
                EXPECT_EQ(f.FreeList(), freeBefore) << firstSize << "+" << n;
                smallestRefused = std::min(smallestRefused, n);
            }
        }
        EXPECT_LT(largestFit, smallestRefused) << firstSize;
        EXPECT_EQ(sizeAfterLargest, limitBytes) << firstSize;
    }
    // From a new file: 16 blocks (16 x 488 bytes) fit, four free blocks stay.
    WriteNewFile();
    TBlobFile f(Path(), nullptr, false);
    EXPECT_EQ(FullOf([&] { f.WriteBlob(7809, Pattern(7809), -1, 0, 1); }), FullMessage(limitBytes));
    EXPECT_EQ(f.WriteBlob(7808, Pattern(7808), -1, 0, 1), 512);
    EXPECT_EQ(f.FreeList().size(), 4u);
    EXPECT_EQ(FileBytes().size(), static_cast<std::size_t>(limitBytes));
}

TEST_F(BlobFileLimit, TheFreeListGrowsUpToTheLimitAndNoFurther) {
    SizeLimit limit(11 * kBlock);
    WriteNewFile();
    TBlobFile f(Path(), nullptr, false);
    f.GrowFreeList();
    EXPECT_EQ(FileBytes().size(), 11u * kBlock);
    EXPECT_EQ(f.FreeList().size(), 10u);
    const auto before = FileBytes();
    EXPECT_EQ(FullOf([&] { f.GrowFreeList(); }), FullMessage(11 * kBlock));
    EXPECT_EQ(FileBytes(), before);
    EXPECT_EQ(f.FreeList().size(), 10u);
}

TEST_F(BlobFileLimit, AnUpdateThatWouldPassTheLimitRewritesNothing) {
    SizeLimit limit(21 * kBlock);
    WriteNewFile();
    TBlobFile f(Path(), nullptr, false);
    const auto old = Pattern(1000);
    ASSERT_EQ(f.WriteBlob(1000, old, -1, 3, 7), 512);   // 3 blocks, 7 free, 11 in the file
    const auto before = FileBytes();
    EXPECT_EQ(FullOf([&] { f.UpdateBlob(512, Pattern(20 * 488, 5)); }), FullMessage(21 * kBlock));
    EXPECT_EQ(FileBytes(), before);
    EXPECT_EQ(f.ReadChain(512), old);
    // Sixteen blocks in all is what the limit holds.
    const auto grown = Pattern(16 * 488, 6);
    EXPECT_EQ(f.UpdateBlob(512, grown), 512);
    EXPECT_EQ(f.ReadChain(512), grown);
    EXPECT_EQ(FileBytes().size(), 21u * kBlock);
}

// A file at its limit opens writable without the five free blocks an open
// otherwise lays, reads every chain, refuses new blocks, and takes new
// contents once a chain is freed.
TEST_F(BlobFileLimit, AFileAtItsLimitOpensAndTakesContentsAgainAfterAFree) {
    SizeLimit limit(21 * kBlock);
    WriteNewFile();
    const auto memo = Pattern(7808);
    {
        TBlobFile f(Path(), nullptr, false);
        ASSERT_EQ(f.WriteBlob(7808, memo, -1, 0, 1), 512);
        f.CloseBlobFile();
    }
    const auto atLimit = FileBytes();
    ASSERT_EQ(atLimit.size(), 21u * kBlock);
    TBlobFile f(Path(), nullptr, false);
    EXPECT_EQ(f.FreeList().size(), 4u);
    EXPECT_EQ(FileBytes(), atLimit);
    EXPECT_EQ(f.ReadChain(512), memo);
    EXPECT_EQ(FullOf([&] { f.WriteBlob(1, Pattern(1), -1, 0, 2); }), FullMessage(21 * kBlock));
    EXPECT_EQ(FileBytes(), atLimit);
    f.FreeChain(512);
    const auto next = Pattern(5000, 9);
    const int32_t first = f.WriteBlob(5000, next, -1, 0, 2);
    EXPECT_EQ(f.ReadChain(first), next);
    EXPECT_EQ(FileBytes().size(), 21u * kBlock);
}

// A write cut short at the limit by an earlier engine left the header's
// first free block naming a block of its chain: the free list reads as empty
// and the file is full. The open must not need room to grow.
TEST_F(BlobFileLimit, AFullFileWhoseFreeChainWasLostStillOpens) {
    SizeLimit limit(21 * kBlock);
    std::vector<int32_t> blocks;
    for (int32_t k = 1; k <= 20; ++k) blocks.push_back(k * 512);
    const auto memo = Pattern(20 * 488);
    Image img(21);
    img.Chain(blocks, memo, 0, 1).FirstFree(512);
    WriteFile(img.Bytes());
    TBlobFile f(Path(), nullptr, false);
    EXPECT_TRUE(f.FreeList().empty());
    EXPECT_EQ(f.ReadChain(512), memo);
    EXPECT_EQ(FileBytes(), img.Bytes());
}

// The real limit, in a file whose first 2 GB are a hole: ten blocks of room
// take two more groups of five, so the five free blocks at the start and the
// ten grown hold eleven blocks of contents with four ready after them.
TEST_F(BlobFileLimit, TheRealLimitHoldsInASparseFile) {
    Image img(6);
    img.FreeChain({512, 1024, 1536, 2048, 2560});
    WriteFile(img.Bytes());
    const auto start = static_cast<std::uintmax_t>(kRealLimit - 10 * kBlock);
    std::filesystem::resize_file(Path(), start);
    {
        TBlobFile f(Path(), nullptr, false);
        EXPECT_EQ(f.SizeLimit(), kRealLimit);
        EXPECT_EQ(FullOf([&] { f.WriteBlob(5369, Pattern(5369), -1, 0, 1); }), FullMessage(kRealLimit));
        EXPECT_EQ(std::filesystem::file_size(Path()), start);
        EXPECT_EQ(f.FreeList().size(), 5u);
        const auto memo = Pattern(5368);
        EXPECT_EQ(f.WriteBlob(5368, memo, -1, 0, 1), 512);
        EXPECT_EQ(std::filesystem::file_size(Path()), static_cast<std::uintmax_t>(kRealLimit));
        EXPECT_EQ(f.ReadChain(512), memo);
        f.CloseBlobFile();
    }
    TBlobFile f(Path(), nullptr, false);
    EXPECT_EQ(f.FreeList().size(), 4u);
    EXPECT_EQ(std::filesystem::file_size(Path()), static_cast<std::uintmax_t>(kRealLimit));
    EXPECT_EQ(f.ReadChain(512), Pattern(5368));
    EXPECT_EQ(FullOf([&] { f.WriteBlob(1, Pattern(1), -1, 0, 2); }), FullMessage(kRealLimit));
}

}  // namespace
}  // namespace sv::engine::blobtest
