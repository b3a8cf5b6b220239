/*
 * Reads, writes and hands out the fixed-size blocks of a level-1 index file. One decoded block
 * lives in buf_, and cachedBlock_ holds its number or -1 when the buffer vouches for nothing, so
 * code that changes a block behind the buffer has to reset that number. While a writable file is
 * open, freeBlocks_ decides which blocks can be taken, and the chain on disk catches up in
 * WriteFreeList. OpenIndexFile compares the block total with the level-2 count and repairs or
 * compacts from there, so level 2 must be attached and open before it runs.
 */
#include "engine/ind1.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstring>

#include "engine/bytes.h"
#include "engine/errors.h"
#include "platform/rtl/errors.h"

namespace sv::engine {


// Nothing is opened here; the format is fixed for the object's life. Version 29 gives 32-byte
// blocks of 7 entries, version 30 gives 4096-byte blocks of 250. capacity_ is computed from
// newFormat_, so newFormat_ must stay declared before it in the class.
TInd1FOps::TInd1FOps(std::string fileName, int32_t version10, bool readOnly)
    : fileName_(std::move(fileName)),
      version10_(version10),
      readOnly_(readOnly),
      newFormat_(version10 > 29),
      capacity_(newFormat_ ? kNewCapacity : kOldCapacity) {}

// Unlike CloseIndexFile, this does not store the free list, so call that first when freeBlocks_
// has changed.
TInd1FOps::~TInd1FOps() { file_.Close(); }

void TInd1FOps::RaiseReadError() const {
    RaiseEngineError("Error on index1 file read. Sorvandel may be corrupted - suggest rebuild.");
}

// A closed file counts as not writable too, so writers need no separate check that the file is
// open.
void TInd1FOps::RequireWritable() const {
    if (readOnly_ || !file_.IsOpen())
        RaiseEngineError("Error on index1 file write. Sorvandel may be corrupted - suggest rebuild (" +
                         std::to_string(cachedBlock_) + "/" + std::to_string(cachedBlock_) + ")");
}

// Both factors are widened before the multiplication: block 600000 of a new-format file starts at
// byte 2457600000, which a 32-bit product could not hold. A negative number would become a huge
// offset, so callers rule it out first.
uint64_t TInd1FOps::BlockOffset(int32_t blockNo) const { return uint64_t(blockNo) * uint64_t(BlockBytes()); }

// The division drops a partial block at the end: 12300 bytes in the new format count as 3 blocks.
// Fewer than 3 is an error because blocks 0, 1 and 2 exist even in an empty index. The upper limit
// is 524287 blocks in both formats.
void TInd1FOps::LearnBlockCount() {
    const uint64_t blocks = file_.Size() / uint64_t(BlockBytes());
    if (blocks < 3 || blocks > uint64_t(INT32_MAX / kNewBlockSize)) RaiseReadError();
    blocks_ = int32_t(blocks);
}

// A writable file is extended through this object, which keeps blocks_ current, so a miss there is
// final. A read-only file may have grown, so its size is looked up once more. Negative numbers
// answer true; callers test the lower bound themselves.
bool TInd1FOps::HoldsBlock(int32_t blockNo) {
    if (blockNo < blocks_) return true;
    if (!readOnly_ || !file_.IsOpen()) return false;
    LearnBlockCount();
    return blockNo < blocks_;
}

// Blocks 0 and 1 are refused because their first word is not the Count of a data block.
void TInd1FOps::CheckDataBlockNo(int32_t blockNo) {
    if (blockNo < 2 || !HoldsBlock(blockNo)) RaiseReadError();
}

// The cached block is dropped first, so it stays dropped even when the size check raises.
// freeBlocks_ keeps what was read at open.
void TInd1FOps::CatchUpFile() {
    cachedBlock_ = -1;
    LearnBlockCount();
}

// ---------------------------------------------------------------------------
// Block images

// The prefix part is the 256 prefix slots back to back, so it moves as one
// block of bytes (a copy per slot costs a library call each, 256 per block).
static_assert(sizeof(TKeyPrefix) == 12 && sizeof(TBlockImage::Prefixes) == 12 * TBlockImage::kPrefixSlots,
              "prefix slots must be packed 12-byte arrays");
static_assert(TInd1FOps::kNewRecordSize + sizeof(TBlockImage::Prefixes) == TInd1FOps::kNewBlockSize,
              "entry part and prefix part fill a block");

// On a little-endian machine a new-format image in memory is the block's bytes
// as stored: blocks are read and written without a copy in between.
constexpr bool kImageIsBlock = std::endian::native == std::endian::little;
static_assert(sizeof(TBlockImage) == TInd1FOps::kNewBlockSize && offsetof(TBlockImage, Prefixes) == 1024,
              "an image is a block");

namespace {
// Out holds the block's bytes, zero where the image has nothing to say.
void EncodeInto(const TBlockImage& image, int32_t words, bool newFormat, uint8_t* out) {
    // words is 256 in the new format and 8 in the old one, so an old-format block stores Words[0]
    // to Words[7] and nothing beyond.
    for (int32_t w = 0; w < words; ++w) PutI32(out + size_t(w) * 4, image.Words[w]);
    if (newFormat) std::memcpy(out + TInd1FOps::kNewRecordSize, image.Prefixes.data(), sizeof(image.Prefixes));
}
}  // namespace

// Produces one whole block in a byte vector, so AddFreeBlocks can lay several end to end and write
// them together.
void TInd1FOps::Encode(const TBlockImage& image, std::vector<uint8_t>& out) const {
    out.assign(size_t(BlockBytes()), 0);
    EncodeInto(image, EntryPartBytes() / 4, newFormat_, out.data());
}

// Only what the raw bytes cover is replaced. After an old-format read, Words[8] onward and
// Prefixes still hold whatever the image held before.
void TInd1FOps::Decode(const uint8_t* raw, size_t n, TBlockImage& image) const {
    const int32_t words = EntryPartBytes() / 4;
    for (int32_t w = 0; w < words && size_t(w) * 4 + 4 <= n; ++w) image.Words[w] = GetI32(raw + w * 4);
    if (newFormat_ && n >= size_t(kNewBlockSize))
        std::memcpy(image.Prefixes.data(), raw + kNewRecordSize, sizeof(image.Prefixes));
}

void TInd1FOps::ReadBlock(int32_t blockNo) {
    // The test for 0 or more matters because an empty cache is -1: without it ReadBlock(-1) would
    // pass as a hit.
    if (blockNo == cachedBlock_ && blockNo >= 0) return;
    if (blockNo < 0 || !HoldsBlock(blockNo)) RaiseReadError();
    // From here until the last line buf_ may be half overwritten or hold a bad Count. Clearing the
    // number first means that a raise leaves no block marked as cached.
    cachedBlock_ = -1;
    const size_t bytes = static_cast<size_t>(BlockBytes());
    if (kImageIsBlock && newFormat_) {
        if (file_.ReadAt(BlockOffset(blockNo), &buf_, bytes) < bytes) RaiseReadError();
    } else {
        std::array<uint8_t, kNewBlockSize> raw;
        if (file_.ReadAt(BlockOffset(blockNo), raw.data(), bytes) < bytes) RaiseReadError();
        Decode(raw.data(), bytes, buf_);
    }
    // A data block's count is checked before anything indexes by it.
    if (blockNo >= 2 && (buf_.Words[0] < 0 || buf_.Words[0] > capacity_)) RaiseReadError();
    cachedBlock_ = blockNo;
}

// Fetches four bytes and leaves buf_ alone, so a caller can look at a neighbour's Count while
// still working on the cached block. For the cached block itself the buffer answers, including
// changes not yet written.
int32_t TInd1FOps::ReadBlockCount(int32_t blockNo) {
    CheckDataBlockNo(blockNo);
    int32_t count = 0;
    if (blockNo == cachedBlock_) {
        count = buf_.Words[0];
    } else {
        uint8_t raw[4];
        if (file_.ReadAt(BlockOffset(blockNo), raw, 4) < 4) RaiseReadError();
        count = GetI32(raw);
    }
    if (count < 0 || count > capacity_) RaiseReadError();
    return count;
}

// Appends to out without clearing it. In the new format, offset 4090 with length 10 touches blocks
// 0 and 1, as its last byte is 4099. A length of 0 is treated as 1, so the block at the offset is
// still listed.
void TInd1FOps::BlocksOf(uint64_t offset, uint64_t length, std::vector<int32_t>& out) const {
    const uint64_t bytes = uint64_t(BlockBytes());
    const uint64_t first = offset / bytes;
    const uint64_t last = (offset + std::max<uint64_t>(length, 1) - 1) / bytes;
    for (uint64_t b = first; b <= last && b < uint64_t(INT32_MAX); ++b) out.push_back(int32_t(b));
}

void TInd1FOps::ReadBlockCounts(const std::vector<int32_t>& blocks, std::vector<int32_t>& counts) {
    counts.assign(blocks.size(), 0);
    if (readOnly_) {
        // A file another process writes is read through its map: each Count
        // word costs a copy of four bytes, not a read of the run around it.
        file_.MapNow();
        // When no map could be made, control falls through to the grouped reads below.
        if (file_.Mapped()) {
            for (std::size_t k = 0; k < blocks.size(); ++k) {
                CheckDataBlockNo(blocks[k]);
                uint8_t raw[4];
                int32_t count = buf_.Words[0];
                if (blocks[k] != cachedBlock_) {
                    if (file_.ReadAt(BlockOffset(blocks[k]), raw, 4) < 4) RaiseReadError();
                    count = GetI32(raw);
                }
                if (count < 0 || count > capacity_) RaiseReadError();
                counts[k] = count;
            }
            return;
        }
    }
    // A run covers blocks at most kSpan blocks apart from its first one; the
    // bytes between the Count words are read and passed over.
    constexpr int32_t kSpan = 64;
    std::vector<uint8_t> run;
    std::size_t i = 0;
    while (i < blocks.size()) {
        CheckDataBlockNo(blocks[i]);
        std::size_t j = i;
        // With blocks 2, 3, 60 and 70, the run starting at 2 takes in 60 (58 apart) but not 70 (68
        // apart), which starts the next run. The list must be ascending, since a smaller later
        // number would pass this test and spoil the length computed below.
        while (j + 1 < blocks.size() && blocks[j + 1] - blocks[i] < kSpan) {
            CheckDataBlockNo(blocks[j + 1]);
            ++j;
        }
        const uint64_t start = BlockOffset(blocks[i]);
        // Four bytes past the start of the last block are enough for its Count. For blocks 2 to 60
        // in the new format that is 58 x 4096 + 4 = 237572 bytes.
        const std::size_t length = static_cast<std::size_t>(BlockOffset(blocks[j]) - start) + 4;
        run.resize(length);
        if (file_.ReadAt(start, run.data(), length) < length) RaiseReadError();
        for (std::size_t k = i; k <= j; ++k) {
            // The buffer takes precedence over the bytes just read, so the answer agrees with
            // ReadBlockCount for a block changed in memory.
            const int32_t count = blocks[k] == cachedBlock_
                                      ? buf_.Words[0]
                                      : GetI32(run.data() + (BlockOffset(blocks[k]) - start));
            if (count < 0 || count > capacity_) RaiseReadError();
            counts[k] = count;
        }
        i = j + 1;
    }
}

// Writes a whole block from whichever image is passed and does not touch cachedBlock_; callers
// that overwrite the cached block must reset or set it.
void TInd1FOps::WriteImage(int32_t blockNo, const TBlockImage& image) {
    RequireWritable();
    if (blockNo < 0) RaiseEngineError("B1 error");
    std::array<uint8_t, kNewBlockSize> raw;
    const size_t bytes = static_cast<size_t>(BlockBytes());
    const void* from = &image;
    // Old-format blocks and big-endian machines need the bytes laid out first; otherwise the image
    // itself is written.
    if (!(kImageIsBlock && newFormat_)) {
        raw.fill(0);
        EncodeInto(image, EntryPartBytes() / 4, newFormat_, raw.data());
        from = raw.data();
    }
    if (file_.WriteAt(BlockOffset(blockNo), from, bytes) != bytes)
        RaiseEngineError("Error on index1 file write. Sorvandel may be corrupted - suggest rebuild (" +
                         std::to_string(blockNo) + "/" + std::to_string(cachedBlock_) + ")");
    // Writing at or past the end extends the file: block 10 of a 10-block file makes blocks_ 11.
    if (blockNo >= blocks_) blocks_ = blockNo + 1;
}

// The number is set only after the write succeeded, so after a failure the next ReadBlock goes to
// the file.
void TInd1FOps::WriteBlock(int32_t blockNo) {
    cachedBlock_ = -1;
    WriteImage(blockNo, buf_);
    cachedBlock_ = blockNo;
}

// Changes the first 8 bytes and leaves the rest of the block as it is on disk. A cached copy would
// then have wrong head words, so it is dropped.
void TInd1FOps::WriteHeadWords(int32_t blockNo, int32_t w0, int32_t w1) {
    RequireWritable();
    uint8_t raw[8];
    PutI32(raw, w0);
    PutI32(raw + 4, w1);
    if (file_.WriteAt(BlockOffset(blockNo), raw, 8) != 8)
        RaiseEngineError("Error on index1 file write. Sorvandel may be corrupted - suggest rebuild (" +
                         std::to_string(blockNo) + "/" + std::to_string(cachedBlock_) + ")");
    if (blockNo == cachedBlock_) cachedBlock_ = -1;
}

// ---------------------------------------------------------------------------
// Free blocks

void TInd1FOps::AddFreeBlocks() {
    RequireWritable();
    const int32_t b = blocks_;
    TBlockImage image;
    std::vector<uint8_t> all, one;
    for (int32_t i = 0; i < kGrowBlocks; ++i) {
        image.Words[0] = 0;
        // Chains the new blocks in order: a file of 10 blocks gains 10, 11, 12 and 13, with 13
        // ending the chain at -1.
        image.Words[1] = i + 1 < kGrowBlocks ? b + i + 1 : -1;
        Encode(image, one);
        all.insert(all.end(), one.begin(), one.end());
    }
    if (file_.WriteAt(BlockOffset(b), all.data(), all.size()) != all.size())
        RaiseEngineError("Error on index1 file write. Sorvandel may be corrupted - suggest rebuild (" +
                         std::to_string(b) + "/" + std::to_string(cachedBlock_) + ")");
    blocks_ = b + kGrowBlocks;
    // Links the old tail to the new run, so the chain on disk stays in one piece. AllocBlock
    // arrives here with an empty list and skips this.
    if (!freeBlocks_.empty()) WriteHeadWords(freeBlocks_.back(), 0, b);
    for (int32_t i = 0; i < kGrowBlocks; ++i) freeBlocks_.push_back(b + i);
}

// Takes the front of the list, which after WriteFreeList is the lowest free number. The new block
// does not become the cached one; a caller that wants that uses AdoptImage.
int32_t TInd1FOps::AllocBlock(const TBlockImage& image) {
    if (freeBlocks_.empty()) AddFreeBlocks();
    const int32_t block = freeBlocks_.front();
    freeBlocks_.erase(freeBlocks_.begin());
    // The block gets new content below, so an image cached under this number would be stale.
    if (block == cachedBlock_) cachedBlock_ = -1;
    int code = -1;
    try {
        WriteImage(block, image);
        return block;
    } catch (const rtl::EInOutError& e) {
        code = e.Code();
    } catch (const ESorvdlDBError&) {
        code = 0;
    }
    // The block goes back to the front, leaving the list as it was before the attempt. The message
    // carries the I/O code, or 0 when an engine error stopped the write.
    freeBlocks_.insert(freeBlocks_.begin(), block);
    RaiseEngineError("Append error " + std::to_string(code) + "- suggest rebuild (" + std::to_string(block) +
                     "/" + std::to_string(cachedBlock_) + ")");
}

// Works in memory only: on disk the block keeps its old Count until WriteFreeList puts 0 there.
// The duplicate test keeps one block from being handed out twice.
void TInd1FOps::ReleaseBlock(int32_t blockNo) {
    if (std::find(freeBlocks_.begin(), freeBlocks_.end(), blockNo) != freeBlocks_.end())
        RaiseEngineError("Error on index1 file list append.");
    freeBlocks_.push_back(blockNo);
    cachedBlock_ = -1;
}

std::vector<int32_t> TInd1FOps::NamedBlocks() {
    std::vector<int32_t> named;
    if (!level2_) return named;
    // ReadEntry moves the level-2 cursor, so its position is saved here and put back after the
    // walk.
    const int32_t cursor = level2_->Cursor();
    const int32_t count = level2_->Count();
    std::vector<bool> seen(size_t(std::max(blocks_, 0)), false);
    named.reserve(size_t(count));
    for (int32_t e = 0; e < count; ++e) {
        int32_t block = 0, first = 0;
        level2_->ReadEntry(e, block, first);
        // A block named twice or outside the file would be handed out again.
        if (block < 2 || block >= blocks_ || seen[size_t(block)]) RaiseReadError();
        seen[size_t(block)] = true;
        named.push_back(block);
    }
    level2_->SetCursor(cursor);
    return named;
}

void TInd1FOps::ReadFreeList() {
    freeBlocks_.clear();
    uint8_t raw[8];
    if (file_.ReadAt(0, raw, 8) < 8) RaiseReadError();
    const int32_t count = GetI32(raw);
    int32_t next = GetI32(raw + 4);
    // An empty or unusable header leaves the list empty. A writable open then notices the wrong
    // total and scans.
    if (count <= 0 || next < 2 || next >= blocks_) return;

    std::vector<bool> excluded(size_t(blocks_), false);  // named by level 2, or listed
    for (int32_t b : NamedBlocks()) excluded[size_t(b)] = true;
    // Marking listed blocks as excluded also ends a circular chain: 5, 7, 5 stops after 7.
    while (int32_t(freeBlocks_.size()) < count && next >= 2 && next < blocks_ && !excluded[size_t(next)]) {
        if (file_.ReadAt(BlockOffset(next), raw, 8) < 8) RaiseReadError();
        if (GetI32(raw) != 0) break;  // not a free block: the chain is broken here
        freeBlocks_.push_back(next);
        excluded[size_t(next)] = true;
        next = GetI32(raw + 4);
    }
}

// Sorting makes later allocations fill low blocks first. A list of 9, 4, 6 is stored as {3, 4} in
// block 0, then 4 points to 6, 6 to 9, and 9 to -1.
void TInd1FOps::WriteFreeList() {
    RequireWritable();
    std::sort(freeBlocks_.begin(), freeBlocks_.end());
    cachedBlock_ = -1;
    WriteHeadWords(0, int32_t(freeBlocks_.size()), freeBlocks_.empty() ? -1 : freeBlocks_.front());
    for (size_t i = 0; i < freeBlocks_.size(); ++i)
        WriteHeadWords(freeBlocks_[i], 0, i + 1 < freeBlocks_.size() ? freeBlocks_[i + 1] : -1);
}

// Rebuilds the list without using the chain: a block is free when level 2 does not name it and its
// Count is 0. An unnamed block with records in it is not listed, which makes the totals disagree
// in the callers.
void TInd1FOps::ScanFreeBlocks() {
    freeBlocks_.clear();
    if (blocks_ <= 3) return;
    std::vector<bool> named(size_t(blocks_), false);
    for (int32_t b : NamedBlocks()) named[size_t(b)] = true;
    for (int32_t b = 2; b < blocks_; ++b) {
        if (named[size_t(b)]) continue;  // the empty data block of an empty index has Count 0 too
        uint8_t raw[4];
        if (file_.ReadAt(BlockOffset(b), raw, 4) < 4) RaiseReadError();
        if (GetI32(raw) == 0) freeBlocks_.push_back(b);
    }
}

int32_t TInd1FOps::OpenIndexFile() {
    file_.Close();
    cachedBlock_ = -1;
    file_ = TMappedFile::Open(fileName_, readOnly_ ? io::Access::Read : io::Access::ReadWrite);
    LearnBlockCount();
    ReadFreeList();
    if (readOnly_) return 1;

    const int32_t entries = level2_ ? level2_->Count() : 0;
    int32_t result = 1;
    // Data blocks must equal level-2 entries: 10 blocks with 3 free leave 10 - 2 - 3 = 5, so 5
    // entries are expected. On a mismatch the list is rebuilt once, and -1 is the answer if that
    // does not settle it.
    if (blocks_ - 2 - int32_t(freeBlocks_.size()) != entries) {
        ScanFreeBlocks();
        WriteFreeList();
        if (blocks_ - 2 - int32_t(freeBlocks_.size()) != entries) result = -1;
    }
    if (int32_t(freeBlocks_.size()) >= kCompactAt) result = CompactFile();
    return result;
}

// Nothing moves unless the totals agree, because a block that neither list accounts for might be
// cut off with the tail.
int32_t TInd1FOps::CompactFile() {
    ScanFreeBlocks();
    const int32_t entries = level2_ ? level2_->Count() : 0;
    if (int32_t(freeBlocks_.size()) <= kGrowBlocks || blocks_ - 2 - int32_t(freeBlocks_.size()) != entries)
        return -1;

    // Used blocks at or past Target move into the lowest free blocks; the
    // file then ends at Target with 4 free blocks.
    const int32_t target = entries + 2 + kGrowBlocks;
    std::vector<bool> isFree(size_t(blocks_), false);
    for (int32_t b : freeBlocks_) isFree[size_t(b)] = true;
    // With 20 blocks, 8 entries and 10 free, target is 8 + 2 + 4 = 14, so used blocks among 14 to
    // 19 have to move.
    std::vector<int32_t> moved;
    for (int32_t b = target; b < blocks_; ++b)
        if (!isFree[size_t(b)]) moved.push_back(b);

    // The scan left freeBlocks_ ascending, and below target there are as many free blocks as moved
    // ones plus 4, so freeBlocks_[k] lies below target. The copies are made before level 2 is
    // changed; until then the old blocks remain the named ones.
    for (size_t k = 0; k < moved.size(); ++k) {
        ReadBlock(moved[k]);
        WriteImage(freeBlocks_[k], buf_);
    }
    cachedBlock_ = -1;
    const auto movedCount = int32_t(moved.size());
    // On success the old numbers have been swapped into freeBlocks_. With nothing to move level2_
    // is not used, which also covers a null level2_.
    const int32_t renumbered = movedCount == 0 ? 0 : level2_->RenumberBlocks(moved, freeBlocks_);

    if (renumbered < 0) {
        // Level 2 is in an unknown state: free exactly what it does not name.
        std::vector<bool> named(size_t(blocks_), false);
        for (int32_t b : NamedBlocks()) named[size_t(b)] = true;
        freeBlocks_.clear();
        for (int32_t b = 2; b < blocks_; ++b)
            if (!named[size_t(b)]) freeBlocks_.push_back(b);
        WriteFreeList();
        return -1;
    }
    if (renumbered != movedCount) {
        // Some moved block is still named at its old place: cutting the file
        // would lose it. RenumberBlocks swapped only the targets it used, so
        // the list still holds exactly the unnamed blocks.
        WriteFreeList();
        return -1;
    }
    // The vacated blocks at or past target leave the list before the file is cut there, so no
    // listed block lies outside the file.
    std::sort(freeBlocks_.begin(), freeBlocks_.end());
    freeBlocks_.erase(std::remove_if(freeBlocks_.begin(), freeBlocks_.end(),
                                     [&](int32_t b) { return b >= target; }),
                      freeBlocks_.end());
    file_.Truncate(BlockOffset(target));
    blocks_ = target;
    WriteFreeList();
    return int32_t(freeBlocks_.size()) == kGrowBlocks ? 1 : -1;
}

// A failed list write is swallowed because this must not raise; the file is closed regardless.
void TInd1FOps::CloseIndexFile() noexcept {
    if (file_.IsOpen() && !readOnly_) {
        try {
            WriteFreeList();
        } catch (...) {
        }
    }
    file_.Close();
    cachedBlock_ = -1;
}

void TInd1FOps::ClearIndexFile(const TTableCounters* keep) {
    RequireWritable();
    TBlockImage image;
    image.Words[0] = 0;
    image.Words[1] = -1;
    cachedBlock_ = -1;
    // Block 1 (index 0's counters) last: until it is written the counters
    // still say that the table is in use, so the open after a kill in
    // between mends the index rather than trusting it.
    WriteImage(2, image);
    WriteImage(0, image);
    file_.Truncate(BlockOffset(3));
    if (keep != nullptr) {
        image.Words[0] = keep->EmptyCount;
        image.Words[1] = keep->FirstEmpty;
        image.Words[2] = keep->AutoInc;
    }
    WriteImage(1, image);
    // WriteImage can raise blocks_ but not lower it, so the shorter length is set here.
    blocks_ = 3;
    freeBlocks_.clear();
}

// The three references are inputs when write is true and outputs otherwise. Only the first 12
// bytes of block 1 are moved, and a cached copy of it is dropped.
void TInd1FOps::AccessCounters(int32_t& emptyCount, int32_t& firstEmpty, bool write, int32_t& autoIncCounter) {
    uint8_t raw[12];
    if (write) {
        RequireWritable();
        PutI32(raw, emptyCount);
        PutI32(raw + 4, firstEmpty);
        PutI32(raw + 8, autoIncCounter);
        if (file_.WriteAt(BlockOffset(1), raw, 12) != 12)
            RaiseEngineError("Error on index1 file write. Sorvandel may be corrupted - suggest rebuild (1/" +
                             std::to_string(cachedBlock_) + ")");
    } else {
        if (file_.ReadAt(BlockOffset(1), raw, 12) < 12) RaiseReadError();
        emptyCount = GetI32(raw);
        firstEmpty = GetI32(raw + 4);
        autoIncCounter = GetI32(raw + 8);
    }
    if (cachedBlock_ == 1) cachedBlock_ = -1;
}

// Counts file records rather than blocks: a new-format file of 3 blocks has 12288 / 1024 = 12
// records and answers 11. Failures answer -1, so building a message does not raise a second error.
int32_t TInd1FOps::LastRecordNo() const {
    if (!file_.IsOpen()) return -1;
    try {
        return int32_t(file_.Size() / uint64_t(EntryPartBytes())) - 1;
    } catch (...) {
        return -1;
    }
}

}  // namespace sv::engine
