#pragma once
// Level-1 index files: an index's record numbers in key order, in fixed-size
// blocks. The level-2 file (ind2.h) lists the data blocks in key order.
//
// Two formats, chosen by the table version (version x10 > 29: new format).
// Every integer is a 32-bit signed little-endian word.
//
//                   new format                      old format
//   file record     1024 bytes                      32 bytes
//   block           4 records (4096 bytes),         1 record,
//                   block n at byte 4096n           block n at byte 32n
//   entry part      bytes 0-1023: Count, then up    bytes 0-31: Count, then up
//                   to 250 record numbers           to 7 record numbers
//   prefix part     bytes 1024-4095: 250 key        none
//                   prefixes of 12 bytes (entry k
//                   at 1024 + 12(k-1)), 72 unused
//   capacity        250                             7
//
// Block roles:
//   block 0   free-block header: word 0 = number of free blocks, word 1 =
//             first free block (-1 when none). Written when the index closes;
//             while open, the in-memory list is the truth.
//   block 1   table counters (meaningful in index 0's file only): word 0 =
//             empty records, word 1 = first empty record (-1 when none),
//             word 2 = AutoInc counter.
//   block 2+  data blocks {Count, record numbers in key order, prefixes} and
//             free blocks {Count 0, word 1 = next free block or -1}.
//
// Every data block is named by exactly one level-2 entry; the single data
// block of an empty index has Count 0 and word 1 = -1. A valid file has
// blocks = 2 + level-2 entries + free blocks, and no block named by level 2
// is ever on the free list.
//
// Block-level errors are raised with RaiseEngineError (last message kept).
//
// A file opened read-only may be written by another process: a block beyond
// the known end makes the object learn the file's size again before it calls
// the block missing, and CatchUpFile drops what it keeps of the file.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/ind2.h"
#include "engine/keyprefix.h"
#include "engine/mappedfile.h"
#include "platform/fileio/file.h"

namespace sv::engine {

// The table's three counters, held at the start of index 0's block 1.
struct TTableCounters {
    int32_t EmptyCount = 0;
    int32_t FirstEmpty = -1;
    int32_t AutoInc = 0;
};

// A decoded block: Words[0] is Count, Words[k] entry k; Prefixes[k-1] is the
// prefix of entry k. One spare entry beyond the capacity holds the entry that
// overflows a block until it splits.
struct TBlockImage {
    static constexpr int32_t kWords = 256;      // the new format's 1024-byte entry part
    static constexpr int32_t kPrefixSlots = 256;  // 3072 bytes: 250 prefixes + 72 unused
    std::array<int32_t, kWords> Words{};
    std::array<TKeyPrefix, kPrefixSlots> Prefixes{};

    int32_t Count() const { return Words[0]; }
};

class TInd1FOps {
public:
    static constexpr int32_t kNewCapacity = 250;
    static constexpr int32_t kOldCapacity = 7;
    static constexpr int32_t kNewRecordSize = 1024;
    static constexpr int32_t kOldRecordSize = 32;
    static constexpr int32_t kNewBlockSize = 4096;
    // Free blocks appended at a time, and kept by the compaction at open.
    static constexpr int32_t kGrowBlocks = 4;
    // A writable open compacts the file when this many blocks are free.
    static constexpr int32_t kCompactAt = 6;

    // Sets the format from Version10 (> 29 new). Level2 is the level-2 object
    // of the same index (not owned; may be null until the index has one).
    // ReadOnly: the file is read, never checked, compacted or written.
    TInd1FOps(std::string fileName, int32_t version10, bool readOnly);
    virtual ~TInd1FOps();
    TInd1FOps(const TInd1FOps&) = delete;
    TInd1FOps& operator=(const TInd1FOps&) = delete;

    // Opens the file and checks its free-block list against level 2 (which
    // must be open). Answers 1 when consistent, -1 when not (the caller goes
    // on either way). A writable open with 6 or more free blocks compacts.
    int32_t OpenIndexFile();
    // Writes the free-block list when writable, closes; never raises.
    void CloseIndexFile() noexcept;

    // Loads block N into the buffer unless it is cached. N outside the file,
    // a short read, or a data block whose Count lies outside 0..Capacity
    // raises "Error on index1 file read. Sorvandel may be corrupted - suggest
    // rebuild.".
    void ReadBlock(int32_t blockNo);
    // Writes the buffer as block N (entry part, then the prefix part);
    // CachedBlock := N.
    void WriteBlock(int32_t blockNo);
    // Takes the first free block (appending 4 when none is free), writes
    // Image there and answers the block number.
    int32_t AllocBlock(const TBlockImage& image);
    // Puts block N on the free list; a block listed already raises "Error on
    // index1 file list append.".
    void ReleaseBlock(int32_t blockNo);
    // Appends 4 free blocks to the file.
    void AddFreeBlocks();

    void ReadFreeList();
    void WriteFreeList();
    void ScanFreeBlocks();
    int32_t CompactFile();

    // Cuts the file back to blocks 0, 1 and 2 (block 2 an empty data block).
    // Block 1 is written last, cleared or holding Keep: index 0 keeps the
    // counters that say the table is in use, so no kill finds them cleared
    // while the change goes on.
    void ClearIndexFile(const TTableCounters* keep = nullptr);
    // Reads or writes the three table counters in block 1.
    void AccessCounters(int32_t& emptyCount, int32_t& firstEmpty, bool write,
                        int32_t& autoIncCounter);
    // File size in file records minus 1 (used in messages).
    int32_t LastRecordNo() const;
    // Read-only files: learns the block count again and forgets the cached
    // block (another process wrote the file).
    void CatchUpFile();
    io::FileStamp FileStamp() const { return file_.Stamp(); }
    // Notes every later write of the file on Changes (the writer).
    void NoteWritesOn(TSharedChanges* changes, uint8_t file) { file_.NoteWritesOn(changes, file); }
    uint64_t BytesRead() const { return file_.BytesRead(); }
    // The blocks the bytes [Offset, Offset + Length) of the file lie in.
    void BlocksOf(uint64_t offset, uint64_t length, std::vector<int32_t>& out) const;

    // Inspection.
    bool IsNewFormat() const { return newFormat_; }
    int32_t Capacity() const { return capacity_; }
    int32_t BlocksInFile() const { return blocks_; }
    int32_t CachedBlock() const { return cachedBlock_; }
    bool ReadOnly() const { return readOnly_; }
    bool FileOpen() const { return file_.IsOpen(); }
    const std::vector<int32_t>& FreeBlocks() const { return freeBlocks_; }
    const std::string& FileName() const { return fileName_; }
    int32_t Version10() const { return version10_; }
    TSecondIndex* Level2() const { return level2_; }

protected:
    void SetLevel2(TSecondIndex* level2) { level2_ = level2; }
    // Reads only the Count word of data block N (validated like ReadBlock).
    int32_t ReadBlockCount(int32_t blockNo);
    // The Count words of the data blocks Blocks (ascending), validated like
    // ReadBlockCount, into Counts: blocks close together come in one read, so
    // an index of thousands of blocks opens with a few dozen reads instead of
    // one per block.
    void ReadBlockCounts(const std::vector<int32_t>& blocks, std::vector<int32_t>& counts);
    // Raises the read error unless N is a data block of the file.
    void CheckDataBlockNo(int32_t blockNo);
    [[noreturn]] void RaiseReadError() const;
    // Forgets the cached block (after a failure left the buffer changed).
    void InvalidateCache() { cachedBlock_ = -1; }
    // Makes Image the cached copy of block N (it was just written there).
    void AdoptImage(int32_t blockNo, const TBlockImage& image) {
        buf_ = image;
        cachedBlock_ = blockNo;
    }

    TBlockImage buf_;  // the cached block image

private:
    uint64_t BlockOffset(int32_t blockNo) const;
    int32_t BlockBytes() const { return newFormat_ ? kNewBlockSize : kOldRecordSize; }
    int32_t EntryPartBytes() const { return newFormat_ ? kNewRecordSize : kOldRecordSize; }
    void Encode(const TBlockImage& image, std::vector<uint8_t>& out) const;
    void Decode(const uint8_t* raw, size_t n, TBlockImage& image) const;
    void WriteImage(int32_t blockNo, const TBlockImage& image);
    // Writes the two header words {w0, w1} of block N.
    void WriteHeadWords(int32_t blockNo, int32_t w0, int32_t w1);
    // Blocks that level 2 names, in level-2 order.
    std::vector<int32_t> NamedBlocks();
    void RequireWritable() const;
    // Whether block N lies inside the file, learning a read-only file's size
    // again when it seems not to.
    bool HoldsBlock(int32_t blockNo);
    void LearnBlockCount();

    std::string fileName_;
    int32_t version10_;
    bool readOnly_;
    bool newFormat_;
    int32_t capacity_;
    TMappedFile file_;
    int32_t blocks_ = 0;
    int32_t cachedBlock_ = -1;
    std::vector<int32_t> freeBlocks_;
    TSecondIndex* level2_ = nullptr;
};

}  // namespace sv::engine
