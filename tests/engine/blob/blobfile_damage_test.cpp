// Damaged blob files: a bad header or free chain refuses the open, a bad
// chain refuses every operation on it with "File access error", leaves the
// file as it was, and never reads or writes outside the file's blocks.
#include <gtest/gtest.h>

#include <functional>

#include "engine/blob/blob_fixture.h"

namespace sv::engine::blobtest {
namespace {

using BlobFileOpen = BlobFileFixture;

// The image is a function, so each file is built when its test runs and not during static
// initialization. The name becomes part of the test's name, so it must be unique and hold only
// letters, digits or underscores.
struct OpenCase {
    const char* name;
    std::function<std::vector<uint8_t>()> image;
};

class BlobFileOpenRefused : public BlobFileFixture, public ::testing::WithParamInterface<OpenCase> {};

// Changes only the block size word; the file stays 4 * 512 = 2048 bytes long, so the refusal comes
// from the stored value.
std::vector<uint8_t> WithBlockSize(int32_t b) {
    Image img(4);
    SetWord(img.Bytes(), 0, b);
    return img.Bytes();
}

// The block count includes the header block: 12 blocks leave room for eleven free ones, at 512 to
// 5632.
std::vector<uint8_t> WithFreeChain(int blocks, const std::vector<int32_t>& offs) {
    Image img(blocks);
    img.FreeChain(offs);
    return img.Bytes();
}

// Each image breaks one rule of the open. A block size of 20 cannot hold the 24-byte block header;
// the four-byte file does hold a good size, 512, but ends before the word for the first free
// block.
const OpenCase kRefused[] = {
    {"BlockSizeZero", [] { return WithBlockSize(0); }},
    {"BlockSizeNegative", [] { return WithBlockSize(-512); }},
    {"BlockSizeBelowHeader", [] { return WithBlockSize(20); }},
    {"BlockSizeOffGrid", [] { return WithBlockSize(513); }},
    {"BlockSizeHuge", [] { return WithBlockSize(1 << 20); }},
    {"ShorterThanHeaderWords", [] { return std::vector<uint8_t>{0, 2, 0, 0}; }},
    {"ShorterThanOneBlock", [] { auto b = Image(1, 1024).Bytes(); b.resize(600); return b; }},
    {"FreeChainCycle",
     [] {
         // Both links are on the block grid and inside the file, so only the step back from 1024
         // to 512 gives the cycle away.
         Image img(3);
         img.FirstFree(512).Block(512, FreeHdr(1024)).Block(1024, FreeHdr(512));
         return img.Bytes();
     }},
    {"FreeChainSelfLoop",
     [] {
         Image img(2);
         img.FirstFree(512).Block(512, FreeHdr(512));
         return img.Bytes();
     }},
    {"FreeChainDescending", [] { return WithFreeChain(3, {1024, 512}); }},
    {"FreeChainOffBlockBoundary", [] { return WithFreeChain(3, {700}); }},
    {"FreeChainIntoHeaderBlock", [] { return WithFreeChain(3, {100}); }},
    {"FreeChainIntoTornLastBlock",
     [] {
         // The cut leaves 100 bytes of the block at 1024: its 24-byte header can still be read,
         // but the block is not whole and may not be on the list.
         auto b = WithFreeChain(3, {512, 1024});
         b.resize(1024 + 100);
         return b;
     }},
};

// The bytes are compared after each mode because a writable open may lay new free blocks; a
// refused file must be turned down before that happens.
TEST_P(BlobFileOpenRefused, BlobFileCorrupted) {
    const auto bytes = GetParam().image();
    WriteFile(bytes);
    for (bool readOnly : {true, false}) {
        EXPECT_EQ(BlobErrorOf([&] { TBlobFile f(Path(), nullptr, readOnly); }), "Blob file corrupted")
            << (readOnly ? "read-only" : "writable");
        EXPECT_EQ(FileBytes(), bytes);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, BlobFileOpenRefused, ::testing::ValuesIn(kRefused),
                         [](const auto& info) { return std::string(info.param.name); });

// More than ten free blocks are what a writer killed before its close's trim
// leaves: a writable open takes them all (its close trims), a read-only
// open of a closed file does not expect them.
TEST_F(BlobFileOpen, ElevenFreeBlocksOpenOnlyForWriting) {
    const auto bytes = WithFreeChain(12, {512, 1024, 1536, 2048, 2560, 3072, 3584, 4096, 4608, 5120, 5632});
    WriteFile(bytes);
    EXPECT_EQ(BlobErrorOf([&] { TBlobFile f(Path(), nullptr, true); }), "Blob file corrupted");
    TBlobFile f(Path(), nullptr, false);
    EXPECT_EQ(f.FreeList().size(), 11u);
    EXPECT_EQ(FileBytes(), bytes);
}

TEST_F(BlobFileOpen, TenFreeBlocksAreAccepted) {
    WriteFile(WithFreeChain(11, {512, 1024, 1536, 2048, 2560, 3072, 3584, 4096, 4608, 5120}));
    TBlobFile f(Path(), nullptr, false);
    EXPECT_EQ(f.FreeList().size(), 10u);
}

TEST_F(BlobFileOpen, FreeChainEndsAtUsedBlockOrPastTheEnd) {
    {
        Image img(4);
        img.FreeChain({512, 1024});
        // FreeChain ended the list at 1024; this relinks that block to 1536, whose used count of
        // 10 marks it as no free block. The list then stops at 1024 instead of being refused.
        img.Block(1024, FreeHdr(1536)).Chain({1536}, Pattern(10), 0, 0);
        WriteFile(img.Bytes());
        TBlobFile f(Path(), nullptr, true);
        EXPECT_EQ(f.FreeList(), (std::vector<int32_t>{512, 1024}));
    }
    {
        Image img(3);
        img.FreeChain({512, 1024});
        // 1 << 30 is a multiple of 512 but far past the 1536 bytes of the file, which also ends
        // the list quietly.
        img.Block(1024, FreeHdr(1 << 30));
        WriteFile(img.Bytes());
        TBlobFile f(Path(), nullptr, true);
        EXPECT_EQ(f.FreeList(), (std::vector<int32_t>{512, 1024}));
    }
}

// The file has 612 bytes. New blocks start at 512 and overwrite the torn 100 bytes; starting at
// 612 would put every later offset off the grid. Five blocks behind the header make 6 * 512 bytes.
TEST_F(BlobFileOpen, GrowthStartsOnTheBlockGridAfterATornTail) {
    auto bytes = Image(1).Bytes();
    bytes.resize(512 + 100, 0xEE);
    WriteFile(bytes);
    TBlobFile f(Path(), nullptr, false);
    EXPECT_EQ(f.FreeList(), (std::vector<int32_t>{512, 1024, 1536, 2048, 2560}));
    EXPECT_EQ(FileBytes().size(), 6u * 512);
}

TEST_F(BlobFileOpen, MissingFileRaisesInputOutputError) {
    EXPECT_THROW(TBlobFile(Path(), nullptr, true), rtl::EInOutError);
}

// A valid 1000-byte chain at 512, 1024, 1536 with five free blocks after it;
// each case damages it.
struct ChainCase {
    const char* name;
    std::function<void(Image&)> damage;
    int32_t first;
    bool freeChainRefused;   // FreeChain needs only links and used counts sound
};

// The sound chain holds 488 + 488 + 24 = 1000 bytes. A sum that misses the total, such as 488 +
// 100 + 24 = 612, stops reads and updates but not FreeChain. Totals that differ between blocks,
// 999 against 1000 or -1000 against 1000, stop FreeChain too.
const ChainCase kChains[] = {
    {"LastLinksBackToFirst", [](Image& i) { i.Block(1536, {512, 1024, 24, -1, 1000, 3}); }, 512, true},
    {"SelfLoop", [](Image& i) { i.Block(1024, {1024, 512, 488, -1, 1000, 3}); }, 512, true},
    {"TwoBlockCycleWithMatchingLinks",
     [](Image& i) {
         // Each block names the other as both next and prev, so comparing a link with its back
         // link finds nothing wrong between the two, and the walk needs another way to end.
         i.Block(512, {1024, 1024, 488, 7, 1000, 3}).Block(1024, {512, 512, 488, -1, 1000, 3});
     },
     512, true},
    {"UsedAbovePayload", [](Image& i) { i.Block(1024, {1536, 512, 5000, -1, 1000, 3}); }, 512, true},
    {"UsedNegative", [](Image& i) { i.Block(1024, {1536, 512, -3, -1, 1000, 3}); }, 512, true},
    {"LinkIntoFreeBlock", [](Image& i) { i.Block(1024, {2048, 512, 488, -1, 1000, 3}); }, 512, true},
    {"UsedBeyondTotal", [](Image& i) { i.Block(1536, {-1, 1024, 488, -1, 1000, 3}); }, 512, false},
    {"PartialMiddleBlock", [](Image& i) { i.Block(1024, {1536, 512, 100, -1, 1000, 3}); }, 512, false},
    {"ChainShortOfTotal", [](Image& i) { i.Block(1024, {-1, 512, 488, -1, 1000, 3}); }, 512, false},
    {"TotalsDisagree", [](Image& i) { i.Block(1024, {1536, 512, 488, -1, 999, 3}); }, 512, true},
    {"TotalBeyondFile",
     [](Image& i) {
         // All three blocks agree on the total, so comparing them is not enough; the file has only
         // 4608 bytes, and a reader must not reserve two billion on the word of a header.
         i.Block(512, {1024, -1, 488, 7, 2000000000, 3})
             .Block(1024, {1536, 512, 488, -1, 2000000000, 3})
             .Block(1536, {-1, 1024, 24, -1, 2000000000, 3});
     },
     512, false},
    {"TotalNegative", [](Image& i) { i.Block(512, {1024, -1, 488, 7, -1000, 3}); }, 512, true},
    {"LinkPastEnd", [](Image& i) { i.Block(1024, {4608, 512, 488, -1, 1000, 3}); }, 512, true},
    {"LinkFarPastEnd", [](Image& i) { i.Block(1024, {1 << 30, 512, 488, -1, 1000, 3}); }, 512, true},
    {"LinkOffBlockBoundary", [](Image& i) { i.Block(1024, {1030, 512, 488, -1, 1000, 3}); }, 512, true},
    {"LinkNegative", [](Image& i) { i.Block(1024, {-7, 512, 488, -1, 1000, 3}); }, 512, true},
    {"LinkIntoHeaderBlock", [](Image& i) { i.Block(1024, {0, 512, 488, -1, 1000, 3}); }, 512, true},
    {"FirstIsHeaderBlock", [](Image&) {}, 0, true},
    {"FirstOffBlockBoundary", [](Image&) {}, 100, true},
    {"FirstAtEndOfFile", [](Image&) {}, 4608, true},
    {"FirstNegative", [](Image&) {}, -512, true},
};

class BlobFileBadChain : public BlobFileFixture, public ::testing::WithParamInterface<ChainCase> {
protected:
    // The damage comes last so that nothing overwrites it, and the copy is taken after it. With
    // five free blocks in place a writable open has no need to grow the file.
    void SetUp() override {
        BlobFileFixture::SetUp();
        Image img(9);
        img.Chain({512, 1024, 1536}, Pattern(1000), 7, 3);
        img.FreeChain({2048, 2560, 3072, 3584, 4096});
        GetParam().damage(img);
        WriteFile(img.Bytes());
        before_ = img.Bytes();
    }
    std::vector<uint8_t> before_;
};

TEST_P(BlobFileBadChain, RefusedWithoutTouchingTheFile) {
    const ChainCase& c = GetParam();
    TBlobFile f(Path(), nullptr, false);
    // If the open itself wrote something, the later comparisons would blame the wrong operation,
    // so the test stops here.
    ASSERT_EQ(FileBytes(), before_);

    EXPECT_EQ(BlobErrorOf([&] { f.ReadChain(c.first); }), "File access error");
    // 65536 bytes are ample for a total of 1000, so in those cases the refusal is due to the chain
    // and not to a short buffer.
    std::vector<uint8_t> roomy(1 << 16);
    EXPECT_EQ(BlobErrorOf([&] { f.ReadChain(c.first, roomy); }), "File access error");
    // 1500 bytes need four blocks and 10 bytes need one, so the update is tried both growing and
    // shrinking. Either way the old chain must be checked before a block is written or taken from
    // the free list.
    EXPECT_EQ(BlobErrorOf([&] { f.UpdateBlob(c.first, Pattern(1500)); }),
              "Unable to update binary data - file may be corrupt");
    EXPECT_EQ(BlobErrorOf([&] { f.UpdateBlob(c.first, Pattern(10)); }),
              "Unable to update binary data - file may be corrupt");
    EXPECT_EQ(FileBytes(), before_);
    EXPECT_EQ(f.FreeList().size(), 5u);

    // This runs last because it is the one operation here that may succeed and change the file.
    const std::string freed = BlobErrorOf([&] { f.FreeChain(c.first); });
    if (c.freeChainRefused) {
        EXPECT_EQ(freed, "File access error");
        EXPECT_EQ(FileBytes(), before_);
    } else {
        EXPECT_EQ(freed, "");
        // The number of blocks gained depends on the damage: two when the chain ends at 1024,
        // three when it still reaches 1536.
        EXPECT_GT(f.FreeList().size(), 5u);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, BlobFileBadChain, ::testing::ValuesIn(kChains),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BlobFileOpen, ReadChainNeedsRoomForTheStoredTotal) {
    Image img(4);
    img.Chain({512, 1024, 1536}, Pattern(1000), 7, 3);
    WriteFile(img.Bytes());
    TBlobFile f(Path(), nullptr, true);
    std::vector<uint8_t> small(999, 0xAA), exact(1000);
    EXPECT_EQ(BlobErrorOf([&] { f.ReadChain(512, small); }), "File access error");
    // The untouched 0xAA bytes show that the room is checked before the first piece is copied, not
    // when the buffer runs out.
    EXPECT_TRUE(std::all_of(small.begin(), small.end(), [](uint8_t c) { return c == 0xAA; }));
    EXPECT_EQ(f.ReadChain(512, exact), 512);
    EXPECT_EQ(exact, Pattern(1000));
}

TEST_F(BlobFileOpen, TrimRefusesADamagedLinkBeforeMovingAnything) {
    Image img(15);
    img.Chain({512}, Pattern(100), 3, 1);
    img.FreeChain({1024, 1536, 2048, 2560, 3072, 3584, 4096, 4608, 5120, 5632});
    img.Chain({6144, 6656, 7168}, Pattern(1000), 9, 2);
    // Only the back link is wrong, 6145 for 6144; the forward links still lead through the whole
    // chain.
    img.Block(6656, {7168, 6145, 488, -1, 1000, 2});
    WriteFile(img.Bytes());

    RecordingOwner owner;
    TBlobFile f(Path(), &owner, false);
    // Ten free blocks are within the limit of a closed file; this makes eleven, so the close has
    // to trim and would move the chain at 6144.
    f.FreeChain(512);
    const auto before = FileBytes();
    EXPECT_EQ(BlobErrorOf([&] { f.CloseBlobFile(); }), "File access error");
    // The close gives up the file even when its trim raises, and the owner has heard of no move
    // that did not take place.
    EXPECT_FALSE(f.IsOpen());
    EXPECT_TRUE(owner.calls.empty());
    EXPECT_EQ(FileBytes(), before);
}

TEST_F(BlobFileOpen, TrimRefusesATornFile) {
    auto bytes = WithFreeChain(12, {512, 1024, 1536, 2048, 2560, 3072, 3584, 4096, 4608, 5120});
    Image used(12);
    used.Chain({5632}, Pattern(10), 0, 0);
    // Brings in the one used block, 5632 to 6143, from a second image, since the first holds only
    // the free chain.
    std::copy(used.Bytes().begin() + 5632, used.Bytes().end(), bytes.begin() + 5632);
    // 6144 + 7 bytes is no whole number of blocks. The open accepts that; the trim at close does
    // not, and says so with a message of its own.
    bytes.resize(bytes.size() + 7);
    WriteFile(bytes);

    RecordingOwner owner;
    TBlobFile f(Path(), &owner, false);
    f.FreeChain(5632);
    EXPECT_EQ(BlobErrorOf([&] { f.CloseBlobFile(); }), "Block parity error");
    EXPECT_FALSE(f.IsOpen());
}

// Header words overwritten at random with plausible and implausible values:
// every operation either works or raises EBlobError, and always finishes.
TEST_F(BlobFileOpen, RandomHeaderDamageOnlyEverRaisesBlobErrors) {
    uint32_t seed = 2024;
    // The fixed seed makes each run do the same damage, so a failing round can be repeated. The
    // shift drops the low bits, which repeat quickly in a generator of this kind.
    auto rnd = [&seed](uint32_t n) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % n;
    };
    const std::vector<int32_t> firsts = {512, 2048, 3072};
    for (int round = 0; round < 300; ++round) {
        Image img(14);
        img.Chain({512, 1024, 1536}, Pattern(1000), 0, 1);
        img.Chain({2048, 2560}, Pattern(600), 1, 1);
        img.Chain({3072}, Pattern(30), 2, 1);
        img.FreeChain({3584, 4096, 4608, 5120, 5632, 6144, 6656});
        for (int hits = 1 + static_cast<int>(rnd(3)); hits > 0; --hits) {
            // One hit in eight goes to the header block, the others to one of the blocks at 512 to
            // 6656.
            const int32_t block = rnd(8) == 0 ? 0 : 512 * static_cast<int32_t>(1 + rnd(13));
            const int32_t word = static_cast<int32_t>(rnd(6));
            // The multiples of 512 run up to 9728, past the file's 7168 bytes, so links may be
            // good, point into the wrong chain or leave the file. The last entry is the raw
            // generator state, which can also be negative.
            const int32_t values[] = {-1, 0, 1, 488, 512 * static_cast<int32_t>(rnd(20)),
                                      static_cast<int32_t>(rnd(8000)), static_cast<int32_t>(seed)};
            SetWord(img.Bytes(), block + 4 * word, values[rnd(7)]);
        }
        WriteFile(img.Bytes());

        RecordingOwner owner;
        std::unique_ptr<TBlobFile> f;
        try {
            f = std::make_unique<TBlobFile>(Path(), &owner, false);
        } catch (const EBlobError&) {
            // A refused open is a valid outcome and ends the round; an exception of another type
            // is not caught and fails the test.
            continue;
        }
        // Swallows EBlobError alone, so that one refused operation does not keep the following
        // ones from running on the same damaged file.
        auto attempt = [](auto&& op) {
            try {
                op();
            } catch (const EBlobError&) {
            }
        };
        for (int32_t first : firsts) {
            attempt([&] { f->ReadChain(first); });
            attempt([&] {
                int32_t total, field;
                f->ReadHeader(first, total, field);
            });
        }
        // Reads come first, while the file is as damaged; then an update, a new two-block blob and
        // the frees work on whatever the earlier steps left, and the close may still trim the
        // result.
        attempt([&] { f->UpdateBlob(firsts[rnd(3)], Pattern(1 + rnd(2000))); });
        attempt([&] { f->WriteBlob(700, Pattern(700), -1, 1, 5); });
        for (int32_t first : firsts) attempt([&] { f->FreeChain(first); });
        attempt([&] { f->CloseBlobFile(); });
        // Holds whether the close succeeded or raised, since attempt hides which of the two it
        // was.
        EXPECT_FALSE(f->IsOpen());
    }
}

}  // namespace
}  // namespace sv::engine::blobtest
