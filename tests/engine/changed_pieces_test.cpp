// The writer's list of changed pieces on the change page: a reader gets every
// piece noted since its view's sequence, never fewer; a ring that overflowed
// or a page written by someone else makes it read everything, never crash.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "engine/sharedchanges.h"
#include "platform/fileio/file.h"
#include "support/tempdir.h"

using namespace sv::engine;
using Piece = TSharedChanges::TPiece;
using svtest::TempDir;

namespace {

class ChangedPieces : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string path = dir_ / "t.svi";
        { std::ofstream(path) << "x"; }
        info_ = sv::io::File::Open(path, sv::io::Access::Read);
        ASSERT_TRUE(writer_.Attach(info_));
        ASSERT_TRUE(reader_.Attach(info_));
    }
    void TearDown() override {
        writer_.Detach();
        reader_.Detach();
        TSharedChanges::ReleaseIdle();
    }
    // One change of the writer with the given pieces.
    void Change(const std::vector<Piece>& pieces) {
        writer_.BeginChange();
        for (const Piece& p : pieces) writer_.NotePiece(p.File, p.Offset, p.Length);
        writer_.EndChange();
    }
    TempDir dir_;
    sv::io::File info_;
    TSharedChanges writer_, reader_;
};

bool Covers(const std::vector<Piece>& got, uint8_t file, uint64_t offset, uint64_t length) {
    for (const Piece& p : got)
        if (p.File == file && p.Offset <= offset && offset + length <= p.Offset + p.Length) return true;
    return false;
}

TEST_F(ChangedPieces, AReaderGetsEveryPieceSinceItsViewAndOnlyThose) {
    Change({{0, 1000, 40}});
    const uint64_t view = reader_.Sequence();
    Change({{1, 8192, 1024}, {1, 9216, 3072}, {2, 4096, 4096}});  // the two level-1 writes make one piece
    Change({{0, 70, 30}});
    std::vector<Piece> got;
    ASSERT_TRUE(reader_.PiecesSince(view, got));
    EXPECT_EQ(got.size(), 3u);
    EXPECT_TRUE(Covers(got, 1, 8192, 4096));
    EXPECT_TRUE(Covers(got, 2, 4096, 4096));
    EXPECT_TRUE(Covers(got, 0, 70, 30));
    EXPECT_FALSE(Covers(got, 0, 1000, 40)) << "a piece from before the view";
    ASSERT_TRUE(reader_.PiecesSince(reader_.Sequence(), got));
    EXPECT_TRUE(got.empty());
}

// The ring keeps the last kPieceSlots - 1 pieces whole: the oldest slot is
// the one the writer's next piece takes.
TEST_F(ChangedPieces, AReaderThatFellBehindTheRingReadsEverything) {
    const uint64_t view = reader_.Sequence();
    std::vector<Piece> got;
    for (std::size_t i = 0; i + 2 < TSharedChanges::kPieceSlots; ++i) Change({{0, i * 4096, 100}});
    EXPECT_TRUE(reader_.PiecesSince(view, got));
    EXPECT_EQ(got.size(), TSharedChanges::kPieceSlots - 2);
    Change({{0, 0, 100}});
    Change({{0, 0, 100}});
    EXPECT_FALSE(reader_.PiecesSince(view, got)) << "the oldest piece since the view is gone";
    EXPECT_TRUE(reader_.PiecesSince(reader_.Sequence() - 2, got));
    EXPECT_EQ(got.size(), 1u);
}

TEST_F(ChangedPieces, WhatASlotCannotHoldIsAChangeOfEverything) {
    const uint64_t view = reader_.Sequence();
    Change({{3, uint64_t{1} << 45, 512}, {4, 0, uint64_t{1} << 40}});
    std::vector<Piece> got;
    ASSERT_TRUE(reader_.PiecesSince(view, got));
    ASSERT_FALSE(got.empty());
    for (const Piece& p : got) EXPECT_EQ(p.File, TSharedChanges::kWholeTable);
}

// Another user of the page may write anything into it: the reader reads
// only the ring's slots and answers some list or "read everything".
TEST_F(ChangedPieces, AHostilePageIsOnlyAHint) {
    const std::string name = TSharedChanges::NameFor(info_);
    const int fd = ::shm_open(name.c_str(), O_RDWR, 0);
    ASSERT_GE(fd, 0);
    void* map = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    ASSERT_NE(map, MAP_FAILED);
    auto* bytes = static_cast<unsigned char*>(map);
    std::vector<Piece> got;
    for (uint64_t head : {~uint64_t{0}, uint64_t{1} << 63, uint64_t{7}, uint64_t{0}}) {
        std::memset(bytes + 136, 0xA5, 4096 - 136);
        std::memcpy(bytes + 128, &head, 8);
        reader_.PiecesSince(2, got);
        EXPECT_LE(got.size(), TSharedChanges::kPieceSlots);
    }
    ::munmap(map, 4096);
}

}  // namespace
