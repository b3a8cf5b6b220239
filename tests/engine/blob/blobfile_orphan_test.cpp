// Blocks cut off from their chain by an interrupted edit, met by the close's
// trim: the trim moves them but must not stitch them back into a chain.
#include "engine/blob/blob_fixture.h"

namespace sv::engine::blobtest {
namespace {

class BlobFileOrphan : public BlobFileFixture {};

// A live two-block chain at 512 and 1024, eleven free blocks from 1536 by
// the close (so it trims), and at 7168 a block that names a neighbour which no
// longer links to it: the tail a shortening edit left behind when it was
// killed before freeing it.
TEST_F(BlobFileOrphan, TrimLeavesNeighboursThatDoNotLinkBack) {
    struct Case {
        const char* label;
        Hdr orphan;
    };
    const Case cases[] = {
        {"previous block now ends the chain", {-1, 1024, 100, -1, 1000, 1}},
        {"previous block freed meanwhile", {-1, 2048, 100, -1, 1000, 1}},
        {"next block freed meanwhile", {2560, 1024, 488, -1, 1000, 1}},
    };
    const std::vector<uint8_t> live = Pattern(900);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Ten free blocks on file (the most a closed file holds); a one-block
        // chain at 6656 freed while open makes the eleventh.
        std::vector<int32_t> free;
        for (int32_t off = 1536; off <= 6144; off += 512) free.push_back(off);
        Image img(15);
        img.Chain({512, 1024}, live, 0, 1).FreeChain(free).Chain({6656}, Pattern(50), 1, 1).Block(7168, c.orphan);
        WriteFile(img.Bytes());

        RecordingOwner owner;
        {
            TBlobFile f(Path(), &owner, false);
            f.FreeChain(6656);
            ASSERT_EQ(f.FreeList().size(), 11u);
            f.CloseBlobFile();
        }
        EXPECT_TRUE(owner.calls.empty());
        const std::vector<uint8_t> after = FileBytes();
        ASSERT_EQ(after.size(), 9u * 512);   // header, three used blocks, five free
        EXPECT_EQ(HeaderAt(after, 1024).next, -1);
        for (int32_t off = 2048; off < 9 * 512; off += 512)
            EXPECT_EQ(HeaderAt(after, off).used, -1) << "block " << off << " is no longer free";
        for (int32_t off = 2048; off < 4608; off += 512) EXPECT_EQ(HeaderAt(after, off).next, -1) << off;

        TBlobFile again(Path(), nullptr, true);
        EXPECT_EQ(again.ReadChain(512), live);
        EXPECT_EQ(again.FreeList().size(), 5u);
    }
}

// A later trim cuts the file below the block an orphan still names (its
// neighbour was free, or moved, when the trim ran), so the orphan's link
// points past the end of the file. Such a link is stale, not damage: the
// next trim that moves the orphan must close the file, trimmed, without
// following it. Refusing would fail every close of the table and leave more
// free blocks on file than an open accepts.
TEST_F(BlobFileOrphan, TrimMovesAnOrphanWhoseNeighbourWasCutOff) {
    struct Case {
        const char* label;
        Hdr orphan;
        std::vector<RecordingOwner::Call> calls;
    };
    const Case cases[] = {
        {"first block, its next block cut off", {8192, -1, 488, 4, 1000, 1}, {{4, 1, 1536, 7168}}},
        {"tail block, its previous block cut off", {-1, 9216, 100, -1, 1000, 1}, {}},
        {"middle block, both neighbours cut off", {9728, 8704, 488, -1, 1500, 1}, {}},
    };
    const std::vector<uint8_t> live = Pattern(900);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<int32_t> free;
        for (int32_t off = 1536; off <= 6144; off += 512) free.push_back(off);
        Image img(15);   // 7680 bytes: every link above lies past the end
        img.Chain({512, 1024}, live, 0, 1).FreeChain(free).Chain({6656}, Pattern(50), 1, 1).Block(7168, c.orphan);
        WriteFile(img.Bytes());

        RecordingOwner owner;
        {
            TBlobFile f(Path(), &owner, false);
            f.FreeChain(6656);
            ASSERT_EQ(f.FreeList().size(), 11u);
            EXPECT_EQ(BlobErrorOf([&] { f.CloseBlobFile(); }), "");
        }
        EXPECT_EQ(owner.calls, c.calls);
        const std::vector<uint8_t> after = FileBytes();
        ASSERT_EQ(after.size(), 9u * 512);   // header, three used blocks, five free
        EXPECT_EQ(HeaderAt(after, 1536), c.orphan);   // moved as it was

        TBlobFile again(Path(), nullptr, true);
        EXPECT_EQ(again.ReadChain(512), live);
        EXPECT_EQ(again.FreeList().size(), 5u);
    }
}

}  // namespace
}  // namespace sv::engine::blobtest
