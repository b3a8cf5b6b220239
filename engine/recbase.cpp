/*
 * Keeps fixed-size records in a data file, record n starting at byte n * recordSize_, behind a
 * small cache in which each slot holds one record and a pin count. OpenDataFile must come first,
 * since it sets the record size, the cache and recordCount_ that the range checks rest on.
 * CacheGet and CacheWrite go through ReadDataRecord and WriteDataRecord and leave the slot pinned
 * until CacheRelease. Deleted records form a chain through the file, mirrored in EmptyList. Code
 * that writes to data_ directly has to drop the cached copies itself.
 */
#include "engine/recbase.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "engine/bytes.h"
#include "engine/errors.h"
#include "engine/tabledefs.h"

namespace sv::engine {

namespace {
std::size_t Align4(std::size_t v) { return (v + 3) & ~std::size_t{3}; }
}  // namespace

// The slot count starts at 32 and is only ever halved, so it stays a power of two and a record
// number can be masked into a slot. A record of 4089 bytes gives a stride of 4096; 32 and 16 slots
// reach 65535 bytes or more, so 8 remain.
void TSVRecBase::AllocateCache() {
    std::size_t slots = 32;
    // Rounding a slot's start up to a multiple of 4 moves it by at most 3 bytes, so 7 spare bytes
    // keep neighbours apart: with 100-byte records slot 1 starts at 108 instead of 107 and ends at
    // 208, before slot 2 at 216.
    const std::size_t stride = static_cast<std::size_t>(recordSize_) + 7;
    while (stride * slots >= 65535 && slots > 1) slots /= 2;
    for (;;) {
        try {
            cacheBlock_.assign(stride * slots, 0);
            break;
        } catch (const std::bad_alloc&) {
            // Short memory costs slots first; the open fails only when not even one record can be
            // cached.
            if (slots == 1) RaiseEngineError("Error on opening internal table cache");
            slots /= 2;
        }
    }
    slots_.assign(slots, Slot{});
    for (std::size_t i = 0; i < slots; ++i) slots_[i].offset = Align4(i * stride);
    // The aligned start of the last slot must leave room for a whole record.
    if (!slots_.empty() && slots_.back().offset + recordSize_ > cacheBlock_.size())
        cacheBlock_.resize(slots_.back().offset + recordSize_);
}

void TSVRecBase::OpenDataFile(const std::string& name, int32_t recordSize, bool readOnly) {
    recordSize_ = recordSize;
    for (auto& b : buffers_) b.assign(static_cast<std::size_t>(recordSize), 0);
    AllocateCache();
    guard_ = nullptr;
    data_ = TMappedFile::Open(name, readOnly ? sv::io::Access::Read : sv::io::Access::ReadWrite);
    dataFileName_ = data_.Path();
    recordCount_ = FileRecords();
    shared_ = readOnly;
}

// Cached copies may be older than the file, so all are dropped and the count is learnt again.
// CacheReset clears pins too: no pointer from CacheGet may be in use across this call.
void TSVRecBase::CatchUpDataFile() {
    CacheReset();
    recordCount_ = FileRecords();
}

void TSVRecBase::CloseDataFile() noexcept {
    data_.Close();
    guard_ = nullptr;
    // Swapping with an empty vector gives the memory back, which clear() would not.
    for (auto& b : buffers_) std::vector<uint8_t>().swap(b);
    std::vector<uint8_t>().swap(cacheBlock_);
    slots_.clear();
    recordCount_ = 0;
}

// The division drops an incomplete record at the end: 1050 bytes of 100-byte records count as 10.
int32_t TSVRecBase::FileRecords() const {
    if (recordSize_ <= 0) return 0;
    return static_cast<int32_t>(data_.Size() / static_cast<uint64_t>(recordSize_));
}

void TSVRecBase::HintRecord(int32_t n) const {
    if (n < 0 || n >= recordCount_ || slots_.empty()) return;
    // Already cached, so there is nothing to fetch. With 32 slots, records 5 and 37 share slot 5.
    if (slots_[static_cast<std::size_t>(n) & (slots_.size() - 1)].recordNo == n) return;
    const uint64_t at = static_cast<uint64_t>(n) * static_cast<uint64_t>(recordSize_);
    const auto size = static_cast<std::size_t>(recordSize_);
    if (const uint8_t* p = data_.MappedAt(at, size)) {
        // Every cache line of the record: most records straddle two.
        for (std::size_t line = 0; line < size; line += 64) __builtin_prefetch(p + line);
        // A record need not start on a cache line, so steps of 64 can miss its last one: 100 bytes
        // starting 40 into a line touch three lines, but the loop reaches only two.
        __builtin_prefetch(p + size - 1);
    }
}

// Checks neither the range nor the deleted mark; false means the file gave less than a whole
// record.
bool TSVRecBase::ReadRaw(uint8_t* dest, int32_t n) const {
    const uint64_t at = static_cast<uint64_t>(n) * static_cast<uint64_t>(recordSize_);
    return data_.ReadAt(at, dest, static_cast<std::size_t>(recordSize_)) ==
           static_cast<std::size_t>(recordSize_);
}

// Returns how many whole records arrived, which may be fewer than Count near the end of the file.
// Dest needs room for Count records.
int32_t TSVRecBase::ReadRawRun(int32_t first, int32_t count, uint8_t* dest, bool direct) const {
    if (first < 0 || count <= 0 || recordSize_ <= 0) return 0;
    const std::size_t want = static_cast<std::size_t>(count) * static_cast<std::size_t>(recordSize_);
    const uint64_t at = static_cast<uint64_t>(first) * static_cast<uint64_t>(recordSize_);
    const std::size_t got = direct ? data_.ReadDirect(at, dest, want) : data_.ReadAt(at, dest, want);
    return static_cast<int32_t>(got / static_cast<std::size_t>(recordSize_));
}

// Answers false for a deleted, absent or unreadable record where ReadDataRecord raises, and leaves
// no pin behind.
bool TSVRecBase::ReadShared(uint8_t* dest, int32_t n) {
    if (n < 0 || slots_.empty()) return false;
    if (n >= recordCount_) {
        recordCount_ = FileRecords();
        if (n >= recordCount_) return false;
    }
    Slot& s = SlotOf(n);
    const auto size = static_cast<std::size_t>(recordSize_);
    if (s.recordNo == n) {
        std::memcpy(dest, SlotData(s), size);
        return true;
    }
    // A pinned slot is never evicted: read around it.
    if (s.pins != 0) return ReadRaw(dest, n) && dest[0] != kDeletedMark;
    // The slot gives up its old number before its bytes are overwritten; otherwise a failed read
    // would leave it answering for a record it no longer holds.
    s.recordNo = -1;
    if (!ReadRaw(SlotData(s), n) || SlotData(s)[0] == kDeletedMark) return false;
    s.recordNo = n;
    std::memcpy(dest, SlotData(s), size);
    return true;
}

void TSVRecBase::ReadDataRecord(uint8_t* dest, int32_t n) {
    // Another process may have added records since the count was learnt.
    if (shared_ && n >= recordCount_) recordCount_ = FileRecords();
    if (n < 0 || n >= recordCount_ || dest == nullptr)
        RaiseEngineError("Error on data file read1. Sorvandel may be corrupted - suggest rebuild (" +
                         std::to_string(n) + "/" + std::to_string(FileRecords()) + ")");
    if (!ReadRaw(dest, n))
        RaiseEngineError("Error on data file read2. Sorvandel may be corrupted - suggest rebuild.");
    if (dest[0] == kDeletedMark)
        RaiseEngineError("Error on data file read. Read of empty record at" + std::to_string(n));
}

// Cannot lengthen the file: n must lie below recordCount_, and new records come from
// GrowEmptyChain. The cache is not touched here; CacheWrite keeps the two in step.
void TSVRecBase::WriteDataRecord(const uint8_t* src, int32_t n) {
    if (src == nullptr || n < 0 || n >= recordCount_)
        RaiseEngineError("Error on data file write1. Sorvandel may be corrupted - suggest rebuild (" +
                         std::to_string(n) + "/" + std::to_string(FileRecords()) + ")");
    const uint64_t at = static_cast<uint64_t>(n) * static_cast<uint64_t>(recordSize_);
    const auto size = static_cast<std::size_t>(recordSize_);
    // The note has to precede the write, so that a record left half written across a page border
    // can be completed by FinishWriteLeftInFlight.
    if (guard_ != nullptr && TSharedChanges::CrossesPages(at, size)) guard_->NoteWriteInFlight(dataId_, dataBirthNs_, at, src, size);
    if (data_.WriteAt(at, src, size) != size)
        RaiseEngineError("Error on data file write2. Sorvandel may be corrupted - suggest rebuild.");
}

// Returns true only when it wrote the bytes again. False means another file, a write already
// complete, or one that does not look begun.
bool TSVRecBase::FinishWriteLeftInFlight(const TSharedChanges::TWriteInFlight& write) {
    const io::FileId id = data_.Identity();
    if (id.Device != write.File.Device || id.Inode != write.File.Inode || write.Bytes.empty()) return false;
    // Inode numbers are reused, so the birth time must match as well; 0 proves nothing and is
    // refused.
    if (write.BirthNs == 0 || data_.BirthNs() != write.BirthNs) return false;
    const std::size_t n = write.Bytes.size();
    std::vector<uint8_t> now(n);
    if (data_.ReadDirect(write.Offset, now.data(), n) != n || now == write.Bytes) return false;
    // The system writes the pages in order: a write that had begun holds
    // its first page part.
    const auto first = static_cast<std::size_t>(
        std::min<uint64_t>(n, TSharedChanges::kWritePage - write.Offset % TSharedChanges::kWritePage));
    // If pages are 4096 bytes, 200 bytes at offset 4000 have a first part of 96. When those differ
    // from the noted bytes, the record is left as it is.
    if (std::memcmp(now.data(), write.Bytes.data(), first) != 0) return false;
    if (data_.WriteAt(write.Offset, write.Bytes.data(), n) != n)
        RaiseEngineError("Error on data file write2. Sorvandel may be corrupted - suggest rebuild.");
    return true;
}

// N is the number of records to cut from the end, not the number to keep: 3 of 10 leaves 7. A
// negative or too large N cuts them all. Returns the count that remains.
int32_t TSVRecBase::TruncateDataFile(int32_t n) {
    if (n < 0 || n > recordCount_) n = recordCount_;
    const int32_t keep = recordCount_ - n;
    data_.Truncate(static_cast<uint64_t>(keep) * static_cast<uint64_t>(recordSize_));
    recordCount_ = FileRecords();
    // Cached copies of cut records must not answer for records that reuse
    // their numbers later.
    for (Slot& s : slots_)
        if (s.recordNo >= recordCount_ && s.pins == 0) s.recordNo = -1;
    return recordCount_;
}

// Raises when the file was lengthened or cut behind this object's count.
int32_t TSVRecBase::CheckedRecordCount() {
    if (FileRecords() != recordCount_) RaiseEngineError("Vardeb file size error");
    return recordCount_;
}

// The pointer stays good while the pin is held, and each call needs its own CacheRelease. A slot
// pinned for another record raises, as its bytes are still in use.
uint8_t* TSVRecBase::CacheGet(int32_t n) {
    Slot& s = SlotOf(n);
    if (s.recordNo == n) {
        ++s.pins;
        return SlotData(s);
    }
    if (s.pins != 0) RaiseEngineError("Cache collision at " + std::to_string(n));
    // If the read raises, the slot is left empty and unpinned.
    s.recordNo = -1;
    ReadDataRecord(SlotData(s), n);
    s.recordNo = n;
    s.pins = 1;
    return SlotData(s);
}

void TSVRecBase::CacheRelease(int32_t n) {
    Slot& s = SlotOf(n);
    if (s.recordNo != n) RaiseEngineError("Cache release error");
    --s.pins;
}

// Leaves the record pinned, just as CacheGet does, so the caller owes a CacheRelease.
void TSVRecBase::CacheWrite(int32_t n, const uint8_t* src) {
    Slot& s = SlotOf(n);
    if (s.recordNo != n && s.pins > 0) RaiseEngineError("Cache write collision at " + std::to_string(n));
    // The file first: a failed write must not leave the cache holding bytes
    // the file does not hold.
    try {
        WriteDataRecord(src, n);
    } catch (...) {
        // The failed write may have changed part of the record, so an unpinned copy is no longer
        // known to match the file. A pinned one stays for its holder.
        if (s.recordNo == n && s.pins == 0) s.recordNo = -1;
        throw;
    }
    if (s.recordNo != n) s.pins = 0;
    s.recordNo = n;
    ++s.pins;
    std::memcpy(SlotData(s), src, static_cast<std::size_t>(recordSize_));
}

// Strict counterpart of ForgetCached: the record must be cached and unpinned, or this raises.
void TSVRecBase::CachePurge(int32_t n) {
    Slot& s = SlotOf(n);
    if (s.recordNo != n || s.pins != 0) {
        char msg[96];
        std::snprintf(msg, sizeof msg, "Sorvandel base error in cache purge %d/%d/%d", n, s.recordNo, s.pins);
        RaiseEngineError(msg);
    }
    s.recordNo = -1;
}

void TSVRecBase::CacheRead(uint8_t* dest, int32_t n) {
    CachePin pin(*this, n);
    std::memcpy(dest, pin.data(), static_cast<std::size_t>(recordSize_));
}

void TSVRecBase::CacheReset() {
    for (Slot& s : slots_) {
        s.pins = 0;
        s.recordNo = -1;
    }
}

// For records written past the cache; does nothing when the record is not cached or is pinned.
void TSVRecBase::ForgetCached(int32_t n) {
    if (slots_.empty()) return;
    Slot& s = SlotOf(n);
    if (s.recordNo == n && s.pins == 0) s.recordNo = -1;
}

// Follows the chain from First, each deleted record holding the number of the next at byte 4. The
// search key buffer serves as scratch space and is overwritten.
void TSVRecBase::LoadEmptyChain(int32_t count, int32_t first) {
    EmptyList.clear();
    if (count <= 0 || first == -1) return;
    const int32_t fileRecords = FileRecords();
    uint8_t* rec = Buffer(kSearchKey);
    // Counters reach the file only at close, so after a crash the chain may
    // name live records: every member must carry the deleted mark, or the
    // next insert would overwrite a live record.
    auto requireEmpty = [&](int32_t n) {
        if (n < 0 || n >= fileRecords || !ReadRaw(rec, n) || rec[0] != kDeletedMark)
            RaiseEngineError("Damaged empty record chain on opening (" + std::to_string(n) + ")");
    };
    std::unordered_set<int32_t> seen;
    requireEmpty(first);
    EmptyList.push_back(first);
    seen.insert(first);
    int32_t cur = first;
    // Count limits the walk, but a link outside the file, such as the closing -1, ends it earlier
    // without raising, so EmptyList may come out shorter than Count.
    while (static_cast<int32_t>(EmptyList.size()) < count && cur >= 0 && cur < fileRecords) {
        if (!ReadRaw(rec, cur)) break;
        const int32_t next = GetI32(rec + 4);
        if (next >= 0 && next < fileRecords) {
            // A number seen before means the chain loops, as in 4, 7, 4; taken twice, it would
            // hand one record to two inserts.
            if (rec[0] != kDeletedMark || seen.count(next))
                RaiseEngineError("Duplicate empty record on opening");
            // Reads the next record into the same scratch buffer, which is why the loop reads cur
            // afresh on each turn.
            requireEmpty(next);
            EmptyList.push_back(next);
            seen.insert(next);
        }
        cur = next;
    }
}

// Appends ten deleted records and hangs them on the chain's tail. With 20 records and tail 7,
// records 20 to 29 are added, 20 links to 21, 29 holds -1 and 7 is made to link to 20. Records
// must have at least 8 bytes, for the mark and the link.
void TSVRecBase::GrowEmptyChain() {
    std::vector<uint8_t> keep(Buffer(kSearchKey), Buffer(kSearchKey) + recordSize_);
    struct Restore {
        TSVRecBase& self;
        std::vector<uint8_t>& keep;
        ~Restore() { std::memcpy(self.Buffer(kSearchKey), keep.data(), keep.size()); }
    } restore{*this, keep};

    const int32_t prev = EmptyList.empty() ? -1 : EmptyList.back();
    const int32_t base = recordCount_;
    // The run is written at the counted end; with a wrong count it would overwrite records or
    // leave a gap.
    if (FileRecords() != base) RaiseEngineError("Vardeb error");
    // The ten records go out in one write: they are adjacent.
    const auto rs = static_cast<std::size_t>(recordSize_);
    std::vector<uint8_t> run(10 * rs, 0);
    for (int32_t i = 0; i < 10; ++i) {
        run[i * rs] = kDeletedMark;
        PutI32(&run[i * rs + 4], i == 9 ? -1 : base + i + 1);
    }
    const uint64_t at = static_cast<uint64_t>(base) * rs;
    if (data_.WriteAt(at, run.data(), run.size()) != run.size())
        RaiseEngineError("Error on data file write2. Sorvandel may be corrupted - suggest rebuild.");
    recordCount_ += 10;
    for (int32_t i = 0; i < 10; ++i) {
        const int32_t n = base + i;
        // These records were written past the cache, so a copy kept under a reused number would be
        // stale.
        ForgetCached(n);
        if (std::find(EmptyList.begin(), EmptyList.end(), n) != EmptyList.end())
            RaiseEngineError("Duplicate empty record error");
        EmptyList.push_back(n);
    }
    std::vector<uint8_t> rec(rs, 0);
    rec[0] = kDeletedMark;
    // The old tail is linked last, once the new records exist, so a failure before this leaves its
    // link as it was.
    if (prev >= 0) {
        if (prev >= FileRecords()) RaiseEngineError("Duplicate empty record location error");
        PutI32(rec.data() + 4, base);
        if (data_.WriteAt(static_cast<uint64_t>(prev) * rs, rec.data(), rec.size()) != rec.size())
            RaiseEngineError("Error on data file write2. Sorvandel may be corrupted - suggest rebuild.");
        ForgetCached(prev);
    }
}

// Links the records in list order: 7, 20, 21 are written as 7 to 20, 20 to 21 and 21 to -1. The
// list is empty afterwards, so its first number and length must be taken before the call.
void TSVRecBase::WriteEmptyChain() {
    std::vector<uint8_t> rec(static_cast<std::size_t>(recordSize_), 0);
    rec[0] = kDeletedMark;
    for (std::size_t i = 0; i < EmptyList.size(); ++i) {
        PutI32(rec.data() + 4, i + 1 < EmptyList.size() ? EmptyList[i + 1] : -1);
        CachePin::Write(*this, EmptyList[i], rec.data()).Release();
    }
    EmptyList.clear();
}

// Rebuilds the list from the deleted marks alone, ignoring the links, so it works when the chain
// is damaged. The result ascends by record number.
void TSVRecBase::ScanEmptyRecords() {
    EmptyList.clear();
    const int32_t total = FileRecords();
    // Read in large runs: a whole-file scan should not cost a call per record.
    const int32_t perRun = std::max<int32_t>(1, (1 << 20) / std::max<int32_t>(recordSize_, 1));
    std::vector<uint8_t> run(static_cast<std::size_t>(perRun) * recordSize_);
    for (int32_t start = 0; start < total; start += perRun) {
        const int32_t n = std::min(perRun, total - start);
        const std::size_t want = static_cast<std::size_t>(n) * recordSize_;
        const std::size_t got = data_.ReadAt(static_cast<uint64_t>(start) * recordSize_, run.data(), want);
        // After a short read only records that arrived whole are looked at; the rest of the buffer
        // is left over from the run before.
        for (int32_t i = 0; i < n && static_cast<std::size_t>(i + 1) * recordSize_ <= got; ++i)
            if (run[static_cast<std::size_t>(i) * recordSize_] == kDeletedMark) EmptyList.push_back(start + i);
    }
    std::sort(EmptyList.begin(), EmptyList.end());
}

}  // namespace sv::engine
