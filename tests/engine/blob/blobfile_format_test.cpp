// The blob file's bytes after the engine's operations: the free list kept at
// the open, chains written, updated and freed, the trim at close.
#include <gtest/gtest.h>

#include "engine/blob/blob_fixture.h"

namespace sv::engine::blobtest {
namespace {

using BlobFileFormat = BlobFileFixture;

const std::vector<int32_t> kFirstFive = {512, 1024, 1536, 2048, 2560};

TEST_F(BlobFileFormat, WritableOpenOfNewFileLaysFiveChainedFreeBlocks) {
    WriteNewFile();
    {
        TBlobFile f(Path(), nullptr, false);
        EXPECT_EQ(f.BlockSize(), 512);
        EXPECT_EQ(f.PayloadSize(), 488);
        EXPECT_EQ(f.FreeList(), kFirstFive);
        f.CloseBlobFile();
    }
    const auto b = FileBytes();
    ASSERT_EQ(b.size(), 6u * 512);
    EXPECT_EQ(Word(b, 0), 512);
    EXPECT_EQ(Word(b, 4), 512);
    EXPECT_TRUE(std::all_of(b.begin() + 8, b.begin() + 512, [](uint8_t c) { return c == 0; }));
    for (int32_t off : kFirstFive) {
        EXPECT_EQ(HeaderAt(b, off), FreeHdr(off == 2560 ? -1 : off + 512)) << "block " << off;
        EXPECT_TRUE(std::all_of(b.begin() + off + 24, b.begin() + off + 512, [](uint8_t c) { return c == 0; }));
    }

    // A second open finds the same chain and needs no growth.
    TBlobFile again(Path(), nullptr, false);
    EXPECT_EQ(again.FreeList(), kFirstFive);
    again.CloseBlobFile();
    EXPECT_EQ(FileBytes(), b);
}

TEST_F(BlobFileFormat, ReadOnlyOpenWritesNothing) {
    WriteNewFile();
    TBlobFile f(Path(), nullptr, true);
    EXPECT_TRUE(f.ReadOnly());
    EXPECT_TRUE(f.FreeList().empty());
    f.CloseBlobFile();
    EXPECT_EQ(FileBytes(), Image(1).Bytes());
}

// A 1000-byte memo: the first free block, five more blocks grown before the
// second piece, seven left free.
TEST_F(BlobFileFormat, ThousandByteBlobTakesThreeBlocks) {
    WriteNewFile();
    const auto memo = Pattern(1000);
    TBlobFile f(Path(), nullptr, false);
    EXPECT_EQ(f.WriteBlob(1000, memo, -1, 3, 7), 512);
    EXPECT_EQ(f.FreeList(), (std::vector<int32_t>{2048, 2560, 3072, 3584, 4096, 4608, 5120}));

    const auto b = FileBytes();
    ASSERT_EQ(b.size(), 11u * 512);
    EXPECT_EQ(Word(b, 4), 2048);
    EXPECT_EQ(HeaderAt(b, 512), (Hdr{1024, -1, 488, 7, 1000, 3}));
    EXPECT_EQ(HeaderAt(b, 1024), (Hdr{1536, 512, 488, -1, 1000, 3}));
    EXPECT_EQ(HeaderAt(b, 1536), (Hdr{-1, 1024, 24, -1, 1000, 3}));
    EXPECT_TRUE(std::equal(memo.begin(), memo.begin() + 488, b.begin() + 512 + 24));
    EXPECT_TRUE(std::equal(memo.begin() + 488, memo.begin() + 976, b.begin() + 1024 + 24));
    EXPECT_TRUE(std::equal(memo.begin() + 976, memo.end(), b.begin() + 1536 + 24));
    EXPECT_TRUE(std::all_of(b.begin() + 1536 + 48, b.begin() + 2048, [](uint8_t c) { return c == 0; }));
    // The two grown groups are one chain: the old fifth links to the new first.
    EXPECT_EQ(HeaderAt(b, 2560), FreeHdr(3072));
    EXPECT_EQ(HeaderAt(b, 5120), FreeHdr(-1));

    int32_t total = 0, field = 0;
    EXPECT_EQ(f.ReadHeader(512, total, field), 7);
    EXPECT_EQ(total, 1000);
    EXPECT_EQ(field, 3);
    EXPECT_EQ(f.ReadChain(512), memo);
}

TEST_F(BlobFileFormat, EmptyWriteAnswersMinusOneAndWritesNothing) {
    WriteNewFile();
    TBlobFile f(Path(), nullptr, false);
    const auto before = FileBytes();
    EXPECT_EQ(f.WriteBlob(0, {}, -1, 0, 0), -1);
    EXPECT_EQ(FileBytes(), before);
}

class BlobFileUpdate : public BlobFileFixture {
protected:
    void SetUp() override {
        BlobFileFixture::SetUp();
        WriteNewFile();
        file_ = std::make_unique<TBlobFile>(Path(), nullptr, false);
        ASSERT_EQ(file_->WriteBlob(1000, Pattern(1000), -1, 3, 7), 512);
    }
    std::unique_ptr<TBlobFile> file_;
};

TEST_F(BlobFileUpdate, ShrinkRewritesFirstBlockAndFreesTheRest) {
    const auto text = Pattern(100, 9);
    EXPECT_EQ(file_->UpdateBlob(512, text), 512);
    const auto b = FileBytes();
    EXPECT_EQ(HeaderAt(b, 512), (Hdr{-1, -1, 100, 7, 100, 3}));
    EXPECT_TRUE(std::equal(text.begin(), text.end(), b.begin() + 512 + 24));
    EXPECT_TRUE(std::all_of(b.begin() + 512 + 124, b.begin() + 1024, [](uint8_t c) { return c == 0; }));
    EXPECT_EQ(Word(b, 4), 1024);
    EXPECT_EQ(HeaderAt(b, 1024), FreeHdr(1536));
    EXPECT_EQ(HeaderAt(b, 1536), FreeHdr(2048));
    EXPECT_EQ(file_->FreeList().size(), 9u);
    EXPECT_EQ(file_->ReadChain(512), text);
}

TEST_F(BlobFileUpdate, GrowRewritesInPlaceAndAppendsLinkedBlocks) {
    const auto text = Pattern(2000, 5);
    EXPECT_EQ(file_->UpdateBlob(512, text), 512);
    const auto b = FileBytes();
    EXPECT_EQ(HeaderAt(b, 512), (Hdr{1024, -1, 488, 7, 2000, 3}));
    EXPECT_EQ(HeaderAt(b, 1024), (Hdr{1536, 512, 488, -1, 2000, 3}));
    EXPECT_EQ(HeaderAt(b, 1536), (Hdr{2048, 1024, 488, -1, 2000, 3}));
    EXPECT_EQ(HeaderAt(b, 2048), (Hdr{2560, 1536, 488, -1, 2000, 3}));
    EXPECT_EQ(HeaderAt(b, 2560), (Hdr{-1, 2048, 48, -1, 2000, 3}));
    EXPECT_EQ(Word(b, 4), 3072);
    EXPECT_EQ(file_->FreeList(), (std::vector<int32_t>{3072, 3584, 4096, 4608, 5120}));
    EXPECT_EQ(file_->ReadChain(512), text);
}

TEST_F(BlobFileUpdate, BlockCountBoundariesKeepContents) {
    // Exactly full blocks, one byte more, one byte less: the chain must stay
    // readable and hold the new contents each time.
    for (std::size_t n : {976u, 977u, 975u, 488u, 1464u, 1u, 3000u, 489u}) {
        const auto text = Pattern(n, static_cast<uint8_t>(n));
        ASSERT_EQ(file_->UpdateBlob(512, text), 512) << n;
        EXPECT_EQ(file_->ReadChain(512), text) << n;
    }
}

TEST_F(BlobFileUpdate, EmptyUpdateIsRefused) {
    const auto before = FileBytes();
    EXPECT_EQ(BlobErrorOf([&] { file_->UpdateBlob(512, {}); }), "Illlegal update operation (Size = 0)");
    EXPECT_EQ(FileBytes(), before);
}

TEST_F(BlobFileUpdate, FreeChainReturnsEveryBlockInOrder) {
    file_->FreeChain(512);
    const auto b = FileBytes();
    EXPECT_EQ(Word(b, 4), 512);
    for (int32_t off = 512; off < 5120; off += 512) EXPECT_EQ(HeaderAt(b, off), FreeHdr(off + 512));
    EXPECT_EQ(HeaderAt(b, 5120), FreeHdr(-1));
    EXPECT_EQ(file_->FreeList().size(), 10u);
    // Freed twice: the chain's first block is now free.
    EXPECT_EQ(BlobErrorOf([&] { file_->FreeChain(512); }), "File access error");
}

TEST_F(BlobFileUpdate, AddFreeRefusesABlockFreeAlready) {
    EXPECT_EQ(BlobErrorOf([&] { file_->AddFree(2048); }), "Duplicate entry in empty list");
}

TEST_F(BlobFileUpdate, SetOwnerRewritesOnlyTheOwnerWord) {
    auto expected = FileBytes();
    file_->SetOwner(512, 42);
    SetWord(expected, 512 + 12, 42);
    EXPECT_EQ(FileBytes(), expected);
    EXPECT_EQ(BlobErrorOf([&] { file_->SetOwner(700, 1); }), "File access error");
}

TEST_F(BlobFileUpdate, ClearLeavesHeaderAlone) {
    file_->ClearBlobFile();
    EXPECT_EQ(FileBytes(), Image(1).Bytes());
    EXPECT_TRUE(file_->FreeList().empty());
    // The next write grows the list again from the header block.
    EXPECT_EQ(file_->WriteBlob(10, Pattern(10), -1, 0, 0), 512);
    EXPECT_EQ(file_->FreeList().front(), 1024);
}

// Scenario: 11 free blocks at close; a 3-block chain at the end moves into
// the three lowest free blocks, the file is cut to used + 6 blocks and the
// owner learns the first block's new and old offsets.
TEST_F(BlobFileFormat, TrimMovesLastChainDownAndReportsNewAndOldOffsets) {
    const auto x = Pattern(1000, 3);
    Image img(15);
    img.Chain({512}, Pattern(100), 3, 1);
    img.FreeChain({1024, 1536, 2048, 2560, 3072, 3584, 4096, 4608, 5120, 5632});
    img.Chain({6144, 6656, 7168}, x, 9, 2);
    WriteFile(img.Bytes());

    RecordingOwner owner;
    TBlobFile f(Path(), &owner, false);
    ASSERT_EQ(f.FreeList().size(), 10u);   // ten is still a closed file's limit
    f.FreeChain(512);
    ASSERT_EQ(f.FreeList().size(), 11u);
    f.CloseBlobFile();
    EXPECT_FALSE(f.IsOpen());

    EXPECT_EQ(owner.calls, (std::vector<RecordingOwner::Call>{{9, 2, 512, 6144}}));
    const auto b = FileBytes();
    ASSERT_EQ(b.size(), 9u * 512);
    EXPECT_EQ(HeaderAt(b, 512), (Hdr{1024, -1, 488, 9, 1000, 2}));
    EXPECT_EQ(HeaderAt(b, 1024), (Hdr{1536, 512, 488, -1, 1000, 2}));
    EXPECT_EQ(HeaderAt(b, 1536), (Hdr{-1, 1024, 24, -1, 1000, 2}));
    EXPECT_EQ(Word(b, 4), 2048);
    for (int32_t off = 2048; off < 4096; off += 512) EXPECT_EQ(HeaderAt(b, off), FreeHdr(off + 512));
    EXPECT_EQ(HeaderAt(b, 4096), FreeHdr(-1));

    TBlobFile r(Path(), nullptr, true);
    EXPECT_EQ(r.FreeList(), (std::vector<int32_t>{2048, 2560, 3072, 3584, 4096}));
    EXPECT_EQ(r.ReadChain(512), x);
}

TEST_F(BlobFileFormat, TrimRecoversFreeBlocksTheChainLost) {
    // Blocks 2560 and 3072 look free but are on no chain.
    Image img(14);
    img.FreeChain({512, 1024, 1536, 2048, 3584, 4096, 4608, 5120, 5632, 6144});
    img.Block(2560, FreeHdr(-1)).Block(3072, FreeHdr(-1));
    img.Chain({6656}, Pattern(50), 4, 0);
    WriteFile(img.Bytes());

    RecordingOwner owner;
    TBlobFile f(Path(), &owner, false);
    f.Trim();   // twelve free once the lost two are found: used 1, cut at 7 blocks
    EXPECT_EQ(f.FreeList(), (std::vector<int32_t>{1024, 1536, 2048, 2560, 3072}));
    EXPECT_EQ(owner.calls, (std::vector<RecordingOwner::Call>{{4, 0, 512, 6656}}));
    f.CloseBlobFile();
    EXPECT_EQ(FileBytes().size(), 7u * 512);
}

TEST_F(BlobFileFormat, NoTrimWithoutOwnerOrWithTenFree) {
    Image img(12);
    img.FreeChain({512, 1024, 1536, 2048, 2560, 3072, 3584, 4096, 4608, 5120});
    img.Chain({5632}, Pattern(50), 4, 0);
    WriteFile(img.Bytes());
    {
        RecordingOwner owner;
        TBlobFile f(Path(), &owner, false);
        f.CloseBlobFile();   // ten free: kept
        EXPECT_TRUE(owner.calls.empty());
    }
    EXPECT_EQ(FileBytes(), img.Bytes());
    {
        TBlobFile f(Path(), nullptr, false);
        f.FreeChain(5632);
        f.CloseBlobFile();   // eleven free, but no owner to tell of moves
    }
    EXPECT_EQ(FileBytes().size(), 12u * 512);
}

TEST_F(BlobFileFormat, LargerBlocksAreUsed) {
    Image img(1, 1024);
    WriteFile(img.Bytes());
    TBlobFile f(Path(), nullptr, false);
    EXPECT_EQ(f.PayloadSize(), 1000);
    EXPECT_EQ(f.FreeList(), (std::vector<int32_t>{1024, 2048, 3072, 4096, 5120}));
    const auto text = Pattern(1001);
    EXPECT_EQ(f.WriteBlob(1001, text, -1, 0, 0), 1024);
    EXPECT_EQ(HeaderAt(FileBytes(), 2048), (Hdr{-1, 1024, 1, -1, 1001, 0}));
    EXPECT_EQ(f.ReadChain(1024), text);
}

// Many blobs written, rewritten and freed across opens and trims: every
// record must still read its own contents through the references the owner
// keeps, and a closed file keeps 4 to 10 free blocks (a write may take the
// fifth ready block).
TEST_F(BlobFileFormat, ContentsSurviveUpdatesFreesAndTrims) {
    struct Table : IBlobOwner {
        std::vector<int32_t> ref;   // per record, -1 none
        int moves = 0;
        void SetBlobRef(int32_t recordNo, int32_t, int32_t newRef, int32_t oldRef) override {
            ++moves;
            // As the table must: only a live record whose reference is the old one.
            if (recordNo >= 0 && recordNo < static_cast<int32_t>(ref.size()) && ref[recordNo] == oldRef)
                ref[recordNo] = newRef;
        }
    } table;
    std::vector<std::vector<uint8_t>> contents(24);
    table.ref.assign(contents.size(), -1);
    WriteNewFile();

    uint32_t seed = 12345;
    auto rnd = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    for (int session = 0; session < 8; ++session) {
        TBlobFile f(Path(), &table, false);
        ASSERT_GE(f.FreeList().size(), 5u);
        for (int step = 0; step < 30; ++step) {
            const auto r = rnd(static_cast<uint32_t>(contents.size()));
            const std::size_t n = rnd(4) == 0 ? 0 : 1 + rnd(3000);
            auto text = Pattern(n, static_cast<uint8_t>(rnd(200)));
            if (table.ref[r] < 0) {
                table.ref[r] = f.WriteBlob(static_cast<int32_t>(n), text, -1, 1, static_cast<int32_t>(r));
            } else if (n == 0) {
                f.FreeChain(table.ref[r]);
                table.ref[r] = -1;
            } else {
                ASSERT_EQ(f.UpdateBlob(table.ref[r], text), table.ref[r]);
            }
            contents[r] = std::move(text);
        }
        f.CloseBlobFile();

        TBlobFile check(Path(), nullptr, true);
        EXPECT_GE(check.FreeList().size(), 4u);
        EXPECT_LE(check.FreeList().size(), 10u);
        for (std::size_t r = 0; r < contents.size(); ++r) {
            if (table.ref[r] < 0) {
                EXPECT_TRUE(contents[r].empty());
                continue;
            }
            int32_t total = 0, field = 0;
            EXPECT_EQ(check.ReadHeader(table.ref[r], total, field), static_cast<int32_t>(r));
            EXPECT_EQ(check.ReadChain(table.ref[r]), contents[r]) << "record " << r;
        }
    }
    EXPECT_GT(table.moves, 0) << "no trim moved a chain";
}

}  // namespace
}  // namespace sv::engine::blobtest
