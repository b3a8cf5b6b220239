#include "engine/blob/blob_fixture.h"

namespace sv::engine::blobtest {
namespace {

using BlobChainsOnly = BlobFileFixture;

// A crash can leave far more free blocks than a closed file holds; the table
// open refuses such a file, but the rebuild must still read every chain.
TEST_F(BlobChainsOnly, ReadsChainsWhateverTheFreeListHolds) {
    Image img(15);
    std::vector<int32_t> free;
    for (int k = 2; k < 15; ++k) free.push_back(k * 512);
    img.FreeChain(free);
    img.Block(512, {-1, -1, 5, 3, 5, 1});
    std::vector<uint8_t> bytes = img.Bytes();
    std::copy_n("hello", 5, bytes.begin() + 512 + 24);
    WriteFile(bytes);
    EXPECT_THROW(TBlobFile(Path(), nullptr, true), EBlobError);
    auto file = TBlobFile::OpenChainsOnly(Path());
    EXPECT_TRUE(file->ReadOnly());
    EXPECT_TRUE(file->FreeList().empty());
    const std::vector<uint8_t> chain = file->ReadChain(512);
    EXPECT_EQ(std::string(chain.begin(), chain.end()), "hello");
    file->CloseBlobFile();
    EXPECT_EQ(FileBytes(), bytes);
}

}  // namespace
}  // namespace sv::engine::blobtest
