#pragma once
// The blob file (".blb"): contents of blob fields (types L, G, M, E) stored as
// chains of fixed-size blocks, and the in-memory blob of one field.
//
// File format. All integers are 32-bit signed little-endian; offsets are byte
// offsets from the start of the file.
//
//   Block size B (512 in every file the engine creates; any multiple of 512 up
//   to kMaxBlockSize is accepted), payload size P = B - 24.
//
//   Block 0, the header block:
//     bytes 0-3   B
//     bytes 4-7   offset of the first free block, -1 when there is none
//     rest        zero
//
//   Blocks at k * B (k >= 1): a 24-byte block header, then P payload bytes.
//
//     word at   used block                              free block
//     0         next block of the chain, -1 last        -1
//     4         previous block, -1 for the first        -1
//     8         payload bytes used: P in every block    -1 (the free mark)
//               but the last, 1..P in the last
//     12        owner record number in the chain's      -1
//               first block, -1 in the others
//     16        total size of the blob, every block     next free block, -1 last
//     20        field number of the blob field          -1
//
//   The payload of a chain's last block is zero after its used bytes.
//
//   The free blocks form one chain in ascending offset order, headed by header
//   word 4 and linked through word 16. A closed file holds at most 10 free
//   blocks; a writable file keeps at least 5 ready before every block write,
//   grows 5 blocks at a time at its end and is trimmed back to exactly 5 free
//   blocks at close when it has more than 10.
//
// Size limit. Block offsets and the file's size are 32-bit signed, so the file
// ends at the last block boundary at or below INT32_MAX: 2,147,483,136 bytes
// with 512-byte blocks (SizeLimit()). A write that would grow the file past it
// is refused with EBlobFileFull before anything is written; a file at its limit
// still opens, with fewer than five free blocks, and takes new contents again
// once deletes free blocks.
//
// A record refers to its blob by the offset of the chain's first block (the
// field's status byte is 1); the chain's first block names the record (owner)
// so that a reference can be checked and, after a block move, found again.
//
// Trim. The close moves the used blocks past the cut into free blocks below
// it, one block at a time: a copy at the new place, the neighbours' links,
// the free chain, then the owner record when the block is a chain's first.
// A kill part way leaves one block in two places with the same contents,
// the chain's next block naming either; a walk takes a block whose previous
// link names such a copy of the block it came from (IsMovedCopy), so every
// chain reads whole. The copy the chain no longer reaches is lost space.
//
// Damaged files: every offset met on the way (a chain link, the free chain, a
// neighbour pointer of a moved block) is checked to be a whole block inside the
// file, on a block boundary, and every walk is bounded by the block count, so a
// damaged file raises EBlobError and never overruns memory or loops.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/errors.h"
#include "platform/fileio/file.h"

namespace sv::engine {

// What the blob file needs from the table that owns it.
struct IBlobOwner {
    virtual ~IBlobOwner() = default;
    // The trim moved the first block of a chain from OldRef to NewRef; the
    // chain's first block names RecordNo and FieldNo. The owner must rewrite
    // field FieldNo of record RecordNo to NewRef only when that record is live
    // and its field's status is 1 with a reference equal to OldRef: an owner
    // word in a damaged file may name any record, and blindly rewriting it
    // would detach another record's blob.
    virtual void SetBlobRef(int32_t recordNo, int32_t fieldNo, int32_t newRef, int32_t oldRef) = 0;
};

// One open blob file.
//
// Invariants while open: FreeList() is strictly ascending, holds only whole
// blocks inside the file and mirrors the file's free chain (header word 4, then
// word 16 of each free block). A writable file holds at least 5 free blocks
// after the open unless five more would take it past SizeLimit(). The file
// never grows past SizeLimit().
class TBlobFile {
public:
    // Whether block image A, named by the previous link of the block at
    // Next, is the other copy of block image B, which a walk reached Next
    // from (a trim cut short): both link to Next and hold the same header
    // words and payload. Each image is one whole block.
    static bool IsMovedCopy(std::span<const uint8_t> a, std::span<const uint8_t> b, int32_t next);

    static constexpr int32_t kStandardBlockSize = 512;
    static constexpr int32_t kMaxBlockSize = 4096;
    static constexpr int32_t kBlockHeaderSize = 24;
    static constexpr std::size_t kMinFree = 5;       // kept ready for writes
    static constexpr std::size_t kMaxClosedFree = 10; // above this the close trims

    // Opens Name for reading only (ReadOnly) or for reading and writing, reads
    // the header, loads the free list (whole when writable: a writer killed
    // before its close's trim leaves more than ten free blocks; bounded by the
    // file's block count) and, when writable, grows it to at least
    // five blocks where the size limit leaves room for them. Owner may be null (a file only read, as by the rebuild); a
    // file without an owner is never trimmed. Raises EBlobError("Blob file
    // corrupted") for a bad header or free chain, rtl::EInOutError when the
    // file cannot be opened or read; nothing stays open after a failure.
    TBlobFile(const std::string& name, IBlobOwner* owner, bool readOnly);
    // Opens a blob file only to read its chains (the rebuild's old file):
    // read-only, without an owner, and without loading the free list, so a
    // free chain left long or damaged by a crash costs no blob contents.
    static std::unique_ptr<TBlobFile> OpenChainsOnly(const std::string& name);
    // Opens for writing a blob file copied while a writer had it open: its
    // free chain may be longer than a closed file's (the writer trims it at
    // its close), so it is loaded whole, and this file's close trims it.
    static std::unique_ptr<TBlobFile> OpenCopiedWhileOpen(const std::string& name, IBlobOwner* owner);
    // Closes the file without trimming; call CloseBlobFile for the trim.
    ~TBlobFile();
    TBlobFile(const TBlobFile&) = delete;
    TBlobFile& operator=(const TBlobFile&) = delete;

    // Trims when writable, owned and holding more than 10 free blocks, then
    // closes the file. The file is closed in every case; a trim failure is
    // raised after the close. A second call does nothing.
    void CloseBlobFile();

    // Cuts the file to the header block alone with no free block (the table
    // was emptied).
    void ClearBlobFile();

    // The owner, total size and field number stored in the block at First, as
    // stored: Total is not checked here, so never size a buffer from it (use
    // ReadChain). Raises "File access error" for an offset that is not a whole
    // block after the header.
    int32_t ReadHeader(int32_t first, int32_t& total, int32_t& fieldNo);

    // The whole contents of the chain starting at First. The chain is checked
    // block by block (whole blocks on block boundaries, used counts within the
    // payload and full in all but the last block, each block naming the same
    // total and its predecessor, the running total never above the stored
    // total and equal to it at the end); any fault raises "File access error".
    std::vector<uint8_t> ReadChain(int32_t first);
    // The same into Dest, which must hold the stored total ("File access
    // error" otherwise); answers First.
    int32_t ReadChain(int32_t first, std::span<uint8_t> dest);

    // What can be read of the chain at First when it may be damaged (the
    // rebuild's copy). A chain that ReadChain accepts comes back whole with
    // Whole set. Otherwise the walk keeps, block by block, the used bytes
    // (clamped to the payload) of used blocks of the first block's field,
    // and ends at the first link that leaves the file, revisits a block,
    // reaches a free block or another chain's first block, or when the first
    // block's total (or, when that is implausible, the file's capacity) is
    // reached; a stale back link alone does not end it. Bounded by the
    // file's block count: never loops, never reads past the file. Raises
    // only for input/output failures.
    std::vector<uint8_t> SalvageChain(int32_t first, bool& whole);

    // Writes Data as a new chain in the lowest free blocks and answers its
    // first offset (-1, writing nothing, when Data is empty). Total is the size
    // stored in every block: Data.size() for a whole blob, the whole size when
    // Data continues a chain whose last block is Prev. Owner goes to the first
    // block (-1 for a continuation). Requires Total >= Data.size(). Raises
    // EBlobFileFull, writing nothing, when the chain does not fit (CheckRoomFor).
    int32_t WriteBlob(int32_t total, std::span<const uint8_t> data, int32_t prev, int32_t fieldNo,
                      int32_t owner);

    // Rewrites the chain at First with Data (its new total), in place as far as
    // the old chain reaches, freeing or appending blocks for the rest; answers
    // First. Empty Data raises "Illlegal update operation (Size = 0)". The old
    // chain is checked as by ReadChain, and the room for appended blocks as by
    // CheckRoomFor, before anything is written.
    int32_t UpdateBlob(int32_t first, std::span<const uint8_t> data);

    // Raises EBlobError("Unable to update binary data - file may be corrupt")
    // unless the chain at First passes the checks of ReadChain: a chain about
    // to be replaced must be one the engine wrote.
    void CheckUpdatable(int32_t first);

    // Returns every block of the chain starting at First (a chain's first block
    // or any later block of it) to the free list. The chain is checked before
    // anything is freed: whole blocks, used blocks linked back to their
    // predecessor, one total, at most as many blocks as the file holds.
    void FreeChain(int32_t first);

    // Rewrites the owner word of the chain's first block (the data file's
    // compaction renumbers records).
    void SetOwner(int32_t first, int32_t owner);

    // Inserts block X into the free list and the file's free chain. Raises
    // "Duplicate entry in empty list" when X is free already.
    void AddFree(int32_t x);

    // Appends five free blocks at the end of the file and links them after
    // the last free block. Raises EBlobFileFull, writing nothing, when they
    // would take the file past SizeLimit().
    void GrowFreeList();

    // The largest size the file may reach: the last block boundary at or
    // below INT32_MAX, unless a test set a smaller one.
    int64_t SizeLimit() const { return sizeLimit_; }
    // The blocks a chain of Bytes bytes takes.
    int64_t BlocksFor(std::size_t bytes) const {
        return static_cast<int64_t>((bytes + static_cast<std::size_t>(payloadSize_) - 1) / payloadSize_);
    }
    // Raises EBlobFileFull ("Blob file full: a blob file cannot grow past N
    // bytes") unless Blocks more chain blocks, written one after another as
    // WriteBlob writes them (five free blocks ready before each), keep the
    // file within SizeLimit(). Costs a comparison while the free list
    // already holds them.
    void CheckRoomFor(int64_t blocks) const;
    // Tests only: the size limit of the files opened from now on, in bytes
    // (rounded down to whole blocks); 0 restores the format's own.
    static void SetSizeLimitForTesting(int64_t limit);

    // Moves the used blocks down into the lowest free blocks and cuts the file
    // to the header, the used blocks and five free blocks; the owner is told
    // of every moved first block. Does nothing with fewer than 6 free blocks
    // or without an owner. A moved block's link past the end of the file (a
    // block cut off by an interrupted edit still naming a neighbour an
    // earlier trim cut away) is kept as it is and never followed.
    void Trim();

    bool IsOpen() const { return file_.IsOpen(); }
    bool ReadOnly() const { return readOnly_; }
    const std::string& FileName() const { return name_; }
    int32_t BlockSize() const { return blockSize_; }
    int32_t PayloadSize() const { return payloadSize_; }
    const std::vector<int32_t>& FreeList() const { return freeList_; }

private:
    struct BlockHeader;
    enum class FreeListUse { Load, LoadLong, Ignore };
    TBlobFile(const std::string& name, IBlobOwner* owner, bool readOnly, FreeListUse freeList);

    // Long: the chain may hold more than a closed file's ten blocks (bounded
    // by the file's block count).
    void LoadFreeList(int32_t first, bool long_);
    void EnsureFree();
    // Whether the file can take Grows more steps of five blocks.
    bool RoomToGrow(int64_t grows) const;
    int64_t FileSize() const;
    int32_t BlockCount() const;   // whole blocks in the file, the header included
    bool IsBlockOffset(int64_t offset) const;
    void CheckBlockOffset(int64_t offset) const;   // "File access error"
    BlockHeader ReadBlockHeader(int32_t offset) const;
    void ReadBlock(int32_t offset);                  // into buffer_
    void WriteBlockHeader(int32_t offset, const BlockHeader& h);
    void WriteFreeHeader(int32_t offset, int32_t nextFree);
    void WriteFirstFree(int32_t offset);
    void WriteAll(uint64_t offset, const void* data, std::size_t n);
    void ReadAll(uint64_t offset, void* data, std::size_t n) const;
    // The blocks of a chain, checked; Strict adds the checks of a whole chain
    // read from its first block (full blocks, running and final total).
    // Dest, when given, receives the contents (strict walks only).
    std::vector<int32_t> WalkChain(int32_t first, bool strict, std::span<uint8_t>* dest);
    // IsMovedCopy for blocks in the file; false for a block outside it.
    bool IsMovedCopyAt(int32_t a, int32_t b, int32_t next) const;

    io::File file_;
    std::string name_;
    IBlobOwner* owner_;
    bool readOnly_;
    int32_t blockSize_ = kStandardBlockSize;
    int32_t payloadSize_ = kStandardBlockSize - kBlockHeaderSize;
    int64_t sizeLimit_ = 0;           // a whole number of blocks
    std::vector<uint8_t> buffer_;     // one block
    std::vector<int32_t> freeList_;
};

// The in-memory contents of one blob: a growable byte stream with a position,
// shaped for the blob access export (set the position, then read, write,
// empty or ask the size). Positions and counts are 32-bit like the file's
// sizes: a negative position or count transfers nothing; a read beyond the end
// transfers nothing; a write beyond the end fills the gap with zeros; a write
// that would take the size past INT32_MAX transfers nothing.
class TByteStream {
public:
    int32_t Position() const { return position_; }
    void SetPosition(int32_t position) { position_ = position; }
    int32_t Size() const { return static_cast<int32_t>(bytes_.size()); }

    // Answer the count transferred and advance the position by it.
    int32_t Read(void* buffer, int32_t count);
    int32_t Write(const void* buffer, int32_t count);

    // Size 0, position 0.
    void Clear();
    // Replaces the contents; position 0.
    void Assign(std::vector<uint8_t> bytes);
    std::span<const uint8_t> Bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
    int32_t position_ = 0;
};

enum TBlobState : uint8_t { bsNotLoaded = 0, bsLoaded = 1, bsChanged = 2 };

// The blob of one blob field of the open table. RecordNo names the record
// whose blob Data holds while State is not bsNotLoaded; changes (bsChanged)
// reach the blob file only when the record is posted.
struct TBlob {
    explicit TBlob(int32_t fieldNo) : FieldNo(fieldNo) {}

    int32_t RecordNo = -1;
    int32_t FieldNo;
    TByteStream Data;
    TBlobState State = bsNotLoaded;

    // Holds Bytes as the loaded blob of RecordNo.
    void Load(int32_t recordNo, std::vector<uint8_t> bytes);
    // Forgets the contents and any unposted change.
    void Reset();

    // The blob access operations: each first sets the position.
    int32_t ReadAt(int32_t position, void* buffer, int32_t count);
    int32_t WriteAt(int32_t position, const void* buffer, int32_t count);   // marks changed
    void Empty();                                                        // marks changed
    int32_t Size() const { return Data.Size(); }
};

}  // namespace sv::engine
