#pragma once
// TSVRecBase: the data file of an open table, its direct-mapped record cache,
// the seven record buffers and the list of empty (deleted) records.
//
// Data file (".svd"): record n at byte n x record size, no header. A deleted
// record has 255 in byte 0 and the next empty record (-1 at the end) in the
// int32 at bytes 4-7; the chain writers zero every other byte. A live record
// never has 255 in byte 0 (it is field 0's status byte). The chain's head and
// length are kept in index 0's level-1 file, not here.
//
// Cache: up to 32 slots, slot = record number AND (slots - 1), sized so that
// (record size + 7) x slots stays below 65535 bytes. There are no dirty slots:
// a write goes to the file first and then into the slot. A slot in use is
// pinned; asking for another record whose slot is pinned is a collision error
// rather than an eviction. CachePin releases its pin when it goes out of scope.
//
// Record I/O is positional, so a failed or short transfer never leaves a stale
// file position behind.
//
// A data file opened read-only may be written by another process at any
// time: its record count is learnt again whenever a record beyond it is
// asked for, and ReadShared reads a record that may have gone without
// raising. Cached records are the file's bytes as they were when read, until
// CatchUpDataFile drops them.
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/mappedfile.h"
#include "platform/fileio/file.h"

namespace sv::engine {

class TSVRecBase {
public:
    // The record buffers, in the order of their roles.
    enum BufferId { kCurrent = 0, kRangeStartKey, kRangeEndKey, kSaved, kFirstInRange, kLastInRange,
                    kSearchKey, kBufferCount };

    TSVRecBase() = default;
    TSVRecBase(const TSVRecBase&) = delete;
    TSVRecBase& operator=(const TSVRecBase&) = delete;
    virtual ~TSVRecBase() = default;

    uint8_t* Buffer(BufferId id) { return buffers_[id].data(); }
    const uint8_t* Buffer(BufferId id) const { return buffers_[id].data(); }
    int32_t RecordSize() const { return recordSize_; }
    int32_t RecordCount() const { return recordCount_; }
    bool DataFileOpen() const { return data_.IsOpen(); }

    // Allocates the buffers and the cache and opens the existing data file.
    void OpenDataFile(const std::string& name, int32_t recordSize, bool readOnly);
    void CloseDataFile() noexcept;
    // Read-only files: forgets every cached record and learns the record
    // count again (another process wrote the file). No record may be pinned.
    void CatchUpDataFile();
    io::FileStamp DataStamp() const { return data_.Stamp(); }
    // Notes every later write of the data file on Changes (the writer).
    void NoteDataWritesOn(TSharedChanges* changes) { data_.NoteWritesOn(changes, TSharedChanges::kDataFile); }
    // Every later write of one record that crosses a page of the data file
    // is noted on Changes first (null: no more). Only single records: a
    // note of a longer run (the appended empty records) would be finished
    // over a record the same change wrote inside it afterwards.
    void GuardDataWrites(TSharedChanges* changes) {
        guard_ = changes;
        if (changes != nullptr) {
            dataId_ = data_.Identity();
            dataBirthNs_ = data_.BirthNs();
        }
    }
    // A writable open after a kill: finishes Write, a write a killed writer
    // had begun in the data file (see TSharedChanges). True when it wrote.
    bool FinishWriteLeftInFlight(const TSharedChanges::TWriteInFlight& write);
    uint64_t DataBytesRead() const { return data_.BytesRead(); }

    void ReadDataRecord(uint8_t* dest, int32_t n);
    void WriteDataRecord(const uint8_t* src, int32_t n);
    // Cuts the last n records (n < 0 or above the count: all); answers the new count.
    int32_t TruncateDataFile(int32_t n);
    int32_t CheckedRecordCount();
    // The data file's size in whole records.
    int32_t FileRecords() const;

    // Cache.
    uint8_t* CacheGet(int32_t n);
    void CacheRelease(int32_t n);
    void CacheWrite(int32_t n, const uint8_t* src);
    void CachePurge(int32_t n);
    void CacheRead(uint8_t* dest, int32_t n);
    void CacheReset();
    int SlotCount() const { return static_cast<int>(slots_.size()); }
    std::size_t CacheBytes() const { return cacheBlock_.size(); }

    // Empty-record list and chain.
    std::vector<int32_t> EmptyList;
    void LoadEmptyChain(int32_t count, int32_t first);
    void GrowEmptyChain();
    void WriteEmptyChain();
    void ScanEmptyRecords();

protected:
    // A hint that record N is read soon: when it is not cached and its bytes
    // are mapped, the processor starts fetching them. Reads nothing.
    void HintRecord(int32_t n) const;
    // Reads a record whatever its mark; false when less than a record was read.
    bool ReadRaw(uint8_t* dest, int32_t n) const;
    // Reads live record N through the cache without raising for what another
    // process's writes explain: false when the file holds no record N or it
    // is marked deleted. Input/output failures still raise.
    bool ReadShared(uint8_t* dest, int32_t n);
    // Reads records First .. First + Count - 1 whatever their marks into Dest
    // in one call; answers the number of whole records read.
    // Direct reads go straight to the file, never through the map, and are
    // safe from several threads at once.
    int32_t ReadRawRun(int32_t first, int32_t count, uint8_t* dest, bool direct = false) const;
    // Drops the cached copy of a record that was written around the cache.
    void ForgetCached(int32_t n);

private:
    struct Slot {
        int32_t pins = 0;
        int32_t recordNo = -1;
        std::size_t offset = 0;   // into cacheBlock_
    };
    Slot& SlotOf(int32_t n) { return slots_[static_cast<std::size_t>(n) & (slots_.size() - 1)]; }
    uint8_t* SlotData(const Slot& s) { return cacheBlock_.data() + s.offset; }
    void AllocateCache();

    TMappedFile data_;
    TSharedChanges* guard_ = nullptr;
    io::FileId dataId_;
    int64_t dataBirthNs_ = 0;
    std::string dataFileName_;
    int32_t recordSize_ = 0;
    int32_t recordCount_ = 0;
    bool shared_ = false;   // opened read-only: other processes may write
    std::vector<uint8_t> buffers_[kBufferCount];
    std::vector<uint8_t> cacheBlock_;
    std::vector<Slot> slots_;
};

// Holds one pin on a cached record for the lifetime of the object.
class CachePin {
public:
    CachePin(TSVRecBase& base, int32_t n) : base_(base), n_(n), data_(base.CacheGet(n)) {}
    // Writes src through the cache as record n and keeps the pin that takes.
    static CachePin Write(TSVRecBase& base, int32_t n, const uint8_t* src) {
        base.CacheWrite(n, src);
        return CachePin(base, n, nullptr);
    }
    CachePin(CachePin&& o) noexcept : base_(o.base_), n_(o.n_), data_(o.data_), held_(o.held_) { o.held_ = false; }
    CachePin(const CachePin&) = delete;
    CachePin& operator=(const CachePin&) = delete;
    ~CachePin() {
        if (held_) {
            try { base_.CacheRelease(n_); } catch (...) {}
        }
    }
    const uint8_t* data() const { return data_; }
    void Release() {
        if (held_) {
            held_ = false;
            base_.CacheRelease(n_);
        }
    }

private:
    CachePin(TSVRecBase& base, int32_t n, const uint8_t* data) : base_(base), n_(n), data_(data) {}
    TSVRecBase& base_;
    int32_t n_;
    const uint8_t* data_;
    bool held_ = true;
};

}  // namespace sv::engine
