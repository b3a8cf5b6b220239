/*
 * Keeps the level-2 list that names an index's data blocks in key order, in two formats behind the
 * TSecondIndex interface. TKeyBufSecondIndex works on records of 200 entries: buf_ holds one
 * record, cachedRecord_ its number, and header_ a copy of each record's first entry, which must
 * follow changes to slot 0. TIndex2V1 holds its whole list in memory and writes changes through to
 * the file. Reading or probing an entry moves cursor_, the position from which neighbouring blocks
 * are found. The keyed class opens its file in MarkOpen, the other one already in its constructor.
 */
#include "engine/ind2.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cerrno>
#include <cstring>

#include "engine/bytes.h"
#include "platform/rtl/errors.h"

namespace sv::engine {


namespace {

[[noreturn]] void Fail(const std::string& text) { throw rtl::Exception(text); }

[[noreturn]] void FailIndexError(int32_t e) { Fail("Index 2 Key index error " + std::to_string(e)); }

// A level-2 file shorter than its own count says: what the platform reports
// for a read beyond the end.
[[noreturn]] void FailShortRead(const std::string& path) {
    throw rtl::EInOutError(EIO, "Read beyond end of file: " + path);
}

// Fills unused slots. Block 0 is the level-1 file's header, so it cannot be mistaken for a data
// block.
TL2Entry EmptyEntry() { return TL2Entry{0, -1, TKeyPrefix{}}; }

}  // namespace

// ---------------------------------------------------------------------------
// TSecondIndex helpers

int32_t TSecondIndex::PriorBlock() {
    // ReadEntry moves the cursor, so each call steps one entry back rather than just looking. At
    // the first entry the index is -1 and ReadEntry raises.
    int32_t block = 0, first = 0;
    ReadEntry(cursor_ - 1, block, first);
    return block;
}

// Steps the cursor forward in the same way; on the last entry ReadEntry raises.
int32_t TSecondIndex::NextBlock() {
    int32_t block = 0, first = 0;
    ReadEntry(cursor_ + 1, block, first);
    return block;
}

// An empty list answers 2, the data block that a cleared index starts with, and leaves the cursor
// alone. Otherwise the cursor moves to entry 0.
int32_t TSecondIndex::FirstBlock() {
    if (count_ == 0) return 2;
    int32_t block = 0, first = 0;
    ReadEntry(0, block, first);
    return block;
}

// Moves the cursor to the last entry, with the same answer of 2 for an empty list.
int32_t TSecondIndex::LastBlock() {
    if (count_ == 0) return 2;
    int32_t block = 0, first = 0;
    ReadEntry(count_ - 1, block, first);
    return block;
}

// A cursor outside the list does not raise: the caller gets block 2 with first record -1, and the
// cursor value as it stands.
int32_t TSecondIndex::CurrentBlock(int32_t& block, int32_t& firstRecord) {
    if (cursor_ < 0 || cursor_ >= count_) {
        block = 2;
        firstRecord = -1;
        return cursor_;
    }
    ReadEntry(cursor_, block, firstRecord);
    return cursor_;
}

// ---------------------------------------------------------------------------
// THeader

THeader::THeader() { entries_.reserve(40); }

// Existing entries are kept and a shrink drops the tail. New slots hold first record -2 until Set
// fills them, which tells them apart from the -1 of an empty entry.
void THeader::SetRecordCount(int32_t n) {
    if (n < 0) n = 0;
    const auto old = entries_.size();
    entries_.resize(static_cast<size_t>(n));
    for (size_t i = old; i < entries_.size(); ++i) entries_[i] = TL2Entry{0, -2, TKeyPrefix{}};
}

// Index i stands for file record i + 1, since record 0 holds the count and has no copy here.
const TL2Entry& THeader::Get(int32_t i) const {
    if (i < 0 || i >= RecordCount())
        Fail("Index 2 Key index error " + std::to_string(i) + " " + std::to_string(RecordCount()));
    return entries_[static_cast<size_t>(i)];
}

void THeader::Set(int32_t i, const TL2Entry& entry) {
    if (i < 0 || i >= RecordCount())
        Fail("Index 2 Key index error " + std::to_string(i) + " " + std::to_string(RecordCount()));
    entries_[static_cast<size_t>(i)] = entry;
}

const TKeyPrefix& THeader::Prefix(int32_t i) const {
    if (i < 0 || i >= RecordCount()) FailIndexError(i);
    return entries_[static_cast<size_t>(i)].Prefix;
}

// ---------------------------------------------------------------------------
// TKeyBufSecondIndex

TKeyBufSecondIndex::TKeyBufSecondIndex(std::string fileName, bool readOnly)
    : fileName_(std::move(fileName)), readOnly_(readOnly), buf_(kEntriesPerRecord) {}

TKeyBufSecondIndex::~TKeyBufSecondIndex() { Close(); }

// Only the cached record is forgotten; count_ and header_ keep their values until MarkOpen loads
// them again.
void TKeyBufSecondIndex::Close() noexcept {
    file_.Close();
    open_ = false;
    cachedRecord_ = -1;
}

void TKeyBufSecondIndex::RequireWritable() const {
    if (readOnly_) Fail("Index 2 file is read-only: " + fileName_);
}

// Counts entry records without record 0: 200 entries need 1, 201 need 2, and none need 0.
int32_t TKeyBufSecondIndex::RecordsFor(int32_t count) const {
    if (count <= 0) return 0;
    return count / kEntriesPerRecord + (count % kEntriesPerRecord != 0 ? 1 : 0);   // no overflow near INT32_MAX
}

// On a little-endian machine an entry in memory is its 20 stored bytes, so a
// record's entries are read in place.
constexpr bool kEntryIsStored = std::endian::native == std::endian::little && sizeof(TL2Entry) == 20 &&
                                offsetof(TL2Entry, FirstRecord) == 4 && offsetof(TL2Entry, Prefix) == 8;

// A failed read can leave out partly filled, so callers that load into buf_ set cachedRecord_ to
// -1 beforehand.
void TKeyBufSecondIndex::LoadRecord(int32_t rec, Record& out) {
    out.resize(kEntriesPerRecord);
    if constexpr (kEntryIsStored) {
        // The record's last 96 bytes are unused and not read.
        constexpr size_t kEntryBytes = size_t(kEntriesPerRecord) * kEntrySize;
        if (file_.ReadAt(uint64_t(rec) * kRecordSize, out.data(), kEntryBytes) < kEntryBytes)
            FailShortRead(fileName_);
        return;
    }
    uint8_t raw[kRecordSize];
    const auto got = file_.ReadAt(uint64_t(rec) * kRecordSize, raw, kRecordSize);
    if (got < size_t(kRecordSize)) FailShortRead(fileName_);
    for (int32_t s = 0; s < kEntriesPerRecord; ++s) {
        const uint8_t* p = raw + s * kEntrySize;
        out[s].Block = GetI32(p);
        out[s].FirstRecord = GetI32(p + 4);
        std::memcpy(out[s].Prefix.data(), p + 8, sizeof(TKeyPrefix));  // fixed size: inlined, no call
    }
}

// Writes the whole record; the unused tail goes out as zeros because raw starts zeroed. Neither
// header_ nor cachedRecord_ is updated, so the caller sees to both.
void TKeyBufSecondIndex::StoreRecord(int32_t rec, const Record& in) {
    uint8_t raw[kRecordSize] = {};
    for (int32_t s = 0; s < kEntriesPerRecord; ++s) {
        uint8_t* p = raw + s * kEntrySize;
        PutI32(p, in[s].Block);
        PutI32(p + 4, in[s].FirstRecord);
        std::memcpy(p + 8, in[s].Prefix.data(), sizeof(TKeyPrefix));
    }
    if (file_.WriteAt(uint64_t(rec) * kRecordSize, raw, kRecordSize) != size_t(kRecordSize))
        throw rtl::EInOutError(EIO, "Write error: " + fileName_);
}

void TKeyBufSecondIndex::WriteCount() {
    uint8_t raw[4];
    PutI32(raw, count_);
    if (file_.WriteAt(0, raw, 4) != 4) throw rtl::EInOutError(EIO, "Write error: " + fileName_);
}

// Entry 450 lies in record 3, slot 50: 450 / 200 + 1 and 450 % 200. The record is left in buf_,
// replacing what was there.
void TKeyBufSecondIndex::Locate(int32_t e, int32_t& rec, int32_t& slot) {
    rec = e / kEntriesPerRecord + 1;
    slot = e % kEntriesPerRecord;
    if (rec == cachedRecord_) return;
    cachedRecord_ = -1;
    // Appending at a multiple of 200 addresses a record the file does not have yet. With 200
    // entries, entry 200 is slot 0 of record 2, so an empty buffer is set up instead of a read
    // that would fail.
    if (slot == 0 && e >= count_) {
        buf_.assign(kEntriesPerRecord, EmptyEntry());  // a record about to be created
    } else {
        LoadRecord(rec, buf_);
    }
    cachedRecord_ = rec;
}

// Starts one record into the file to pass over the count record, so the first byte returned
// belongs to entry 0.
std::vector<uint8_t> TKeyBufSecondIndex::ReadEntryRecords() {
    std::vector<uint8_t> raw(size_t(RecordsFor(count_)) * kRecordSize);
    if (!raw.empty() && file_.ReadAt(kRecordSize, raw.data(), raw.size()) != raw.size()) FailShortRead(fileName_);
    return raw;
}

// Reads the file directly and leaves buf_ and the cursor as they are. Entry 450 is found at byte 2
// x 4096 + 50 x 20 = 9192 of the returned records.
std::vector<int32_t> TKeyBufSecondIndex::AllBlocks() {
    const std::vector<uint8_t> raw = ReadEntryRecords();
    std::vector<int32_t> blocks(size_t(std::max(count_, 0)));
    for (int32_t e = 0; e < count_; ++e)
        blocks[size_t(e)] = GetI32(raw.data() + size_t(e / kEntriesPerRecord) * kRecordSize +
                                   size_t(e % kEntriesPerRecord) * kEntrySize);
    return blocks;
}

// Rebuilds header_ from the file: its slots receive entries 0, 200, 400 and so on. Bisect and
// DeleteBlockEntry rely on these copies.
void TKeyBufSecondIndex::ReloadHeader() {
    const int32_t records = RecordsFor(count_);
    header_.SetRecordCount(records);
    // One read of the whole list: a record-by-record read costs a system
    // call per 200 entries at every open.
    const std::vector<uint8_t> all = ReadEntryRecords();
    for (int32_t r = 1; r <= records; ++r) {
        const uint8_t* raw = all.data() + size_t(r - 1) * kRecordSize;
        TL2Entry e;
        e.Block = GetI32(raw);
        e.FirstRecord = GetI32(raw + 4);
        std::copy(raw + 8, raw + 20, e.Prefix.begin());
        header_.Set(r - 1, e);
    }
}

void TKeyBufSecondIndex::LoadCount() {
    cachedRecord_ = -1;
    uint8_t raw[4];
    if (file_.ReadAt(0, raw, 4) != 4) FailShortRead(fileName_);
    const int32_t count = GetI32(raw);
    // The count is trusted only as far as the file holds its records.
    const uint64_t records = file_.Size() / kRecordSize;
    // One record is added for record 0, so a count of 201 needs a file of at least 3 records.
    // count_ is assigned after this test, so a bad file does not replace the old value.
    if (count < 0 || uint64_t(RecordsFor(count)) + 1 > records) FailShortRead(fileName_);
    count_ = count;
    ReloadHeader();
}

// Closing first lets an object that is already open be opened again. The cursor starts at entry 0.
void TKeyBufSecondIndex::MarkOpen() {
    Close();
    file_ = TMappedFile::Open(fileName_, readOnly_ ? io::Access::Read : io::Access::ReadWrite);
    open_ = true;
    LoadCount();
    cursor_ = 0;
}

// The cursor is pulled back into the list when it became shorter: 8 becomes 3 if 4 entries remain,
// and 0 if none do.
void TKeyBufSecondIndex::CatchUp() {
    LoadCount();
    cursor_ = std::clamp(cursor_, 0, std::max(count_ - 1, 0));
}

// Refreshes just the given records, where CatchUp reads the whole list. entryBlocks is the
// caller's table from entry to block; entries whose records are not given keep their old value, so
// the caller must name each record that changed. Problems are raised, not answered as false.
bool TKeyBufSecondIndex::CatchUpRecords(const std::vector<int32_t>& records, std::vector<int32_t>& entryBlocks) {
    cachedRecord_ = -1;
    uint8_t raw[4];
    if (file_.ReadAt(0, raw, 4) != 4) FailShortRead(fileName_);
    const int32_t count = GetI32(raw);
    // The count is trusted only as far as the file holds its records.
    if (count < 0 || uint64_t(RecordsFor(count)) + 1 > file_.Size() / kRecordSize) FailShortRead(fileName_);
    const int32_t n = RecordsFor(count);
    count_ = count;
    // Resizing keeps the copies of unlisted records and drops those past the new end.
    header_.SetRecordCount(n);
    entryBlocks.resize(size_t(count));
    Record rec;
    for (int32_t r : records) {
        // Record 0 and records the list no longer has are passed over.
        if (r < 1 || r > n) continue;
        LoadRecord(r, rec);
        header_.Set(r - 1, rec[0]);
        for (int32_t s = 0; s < kEntriesPerRecord; ++s) {
            const int64_t e = int64_t(r - 1) * kEntriesPerRecord + s;
            // The last record's slots past the count hold no entries and would fall outside
            // entryBlocks.
            if (e >= count) break;
            entryBlocks[size_t(e)] = rec[size_t(s)].Block;
        }
    }
    cursor_ = std::clamp(cursor_, 0, std::max(count_ - 1, 0));
    return true;
}

// Leaves a list of one entry that names block 2, matching the single data block ClearIndexFile
// leaves in the level-1 file.
void TKeyBufSecondIndex::Reset() {
    RequireWritable();
    cachedRecord_ = -1;
    // Record 0 carries the count; it is laid out like an entry record so a
    // reset file is byte-identical to a new one.
    Record rec0(kEntriesPerRecord, EmptyEntry());
    // The first word of a stored record is its first Block field, so this writes a count of 1.
    rec0[0].Block = 1;
    StoreRecord(0, rec0);
    buf_.assign(kEntriesPerRecord, EmptyEntry());
    buf_[0].Block = 2;
    StoreRecord(1, buf_);
    file_.Truncate(2 * kRecordSize);
    count_ = 1;
    cursor_ = 0;
    ReloadHeader();
    // buf_ still holds exactly what was written as record 1, so it can serve as the cached record.
    cachedRecord_ = 1;
}

// Returns a copy because the next Locate may load another record over buf_. The cursor moves only
// after the record was loaded.
TL2Entry TKeyBufSecondIndex::Entry(int32_t e) {
    if (e < 0 || e >= count_) FailIndexError(e);
    int32_t rec = 0, slot = 0;
    Locate(e, rec, slot);
    cursor_ = e;
    return buf_[slot];
}

void TKeyBufSecondIndex::ReadEntry(int32_t e, int32_t& block, int32_t& firstRecord) {
    const TL2Entry entry = Entry(e);
    block = entry.Block;
    firstRecord = entry.FirstRecord;
}

// Picks the next probe of a binary search and returns its number with its first record; the caller
// compares keys and narrows lo and hi. The midpoint is rounded up, so for 4 and 5 the probe is 5.
// The cursor ends on the probe.
int32_t TKeyBufSecondIndex::Bisect(int32_t lo, int32_t hi, int32_t& firstRecord, TKeyPrefix* prefix) {
    if (lo < 0 || hi >= count_) Fail("Index 2 Key index search error " + std::to_string(lo));
    const int32_t mid = (lo + hi + 1) >> 1;
    // Rounds the midpoint to the nearest record start, whose entry header_ already holds. For lo 0
    // and hi 999 the midpoint 500 becomes 600, answered without a file read. For lo 410 and hi 430
    // the midpoint 420 rounds to 400, which is outside the range, so entry 420 itself is looked
    // up.
    const int32_t m = ((mid + kEntriesPerRecord / 2) / kEntriesPerRecord) * kEntriesPerRecord;
    if (lo < m && m < hi) {
        // Answered from the header copy; when the record happens to be in the
        // buffer the copy is checked against it at no cost.
        const int32_t rec = m / kEntriesPerRecord + 1;
        const TL2Entry& copy = header_.Get(rec - 1);
        if (cachedRecord_ == rec && buf_[0].FirstRecord != copy.FirstRecord)
            Fail("Index 2 Key search error " + std::to_string(m));
        firstRecord = copy.FirstRecord;
        if (prefix) *prefix = copy.Prefix;
        cursor_ = m;
        return m;
    }
    int32_t rec = 0, slot = 0;
    Locate(mid, rec, slot);
    firstRecord = buf_[slot].FirstRecord;
    if (prefix) *prefix = buf_[slot].Prefix;
    cursor_ = mid;
    return mid;
}

// Changes the first record and, when given, the prefix; a null prefix keeps the stored one.
void TKeyBufSecondIndex::WriteEntry(int32_t e, int32_t block, const TKeyPrefix* prefix,
                                    int32_t firstRecord) {
    RequireWritable();
    if (e < 0 || e >= count_) FailIndexError(e);
    int32_t rec = 0, slot = 0;
    Locate(e, rec, slot);
    // The block number is a cross-check, not a new value: it must match the entry. Use
    // UpdateBlockEntry to change it.
    if (buf_[slot].Block != block) Fail("Index 2 Key block No. error " + std::to_string(block));
    buf_[slot].FirstRecord = firstRecord;
    if (prefix) buf_[slot].Prefix = *prefix;
    try {
        StoreRecord(rec, buf_);
    } catch (...) {
        // buf_ has the change but the file may not, so the buffer is given up and the next access
        // reads the record again.
        cachedRecord_ = -1;
        throw;
    }
    // Bisect answers from this copy, so it has to follow a change to the record's first entry.
    if (slot == 0) header_.Set(rec - 1, buf_[0]);
    cursor_ = e;
}

// Inserts before entry e, or at the end when e is past it, and shifts later entries by one, record
// by record. A null prefix is stored as zeros here, unlike in WriteEntry.
void TKeyBufSecondIndex::InsertBlockEntry(int32_t e, int32_t block, const TKeyPrefix* prefix,
                                          int32_t firstRecord) {
    RequireWritable();
    try {
        const int32_t n = std::clamp(e, 0, count_);
        int32_t rec = 0, slot = 0;
        Locate(n, rec, slot);
        // At a full record the two differ: with 200 entries needed is 2 and existing 1, so the
        // last record is created rather than loaded.
        const int32_t needed = RecordsFor(count_ + 1);
        const int32_t existing = RecordsFor(count_);
        if (header_.RecordCount() < needed) header_.SetRecordCount(needed);

        // Make room at the slot; the entry pushed out of the record is carried
        // into the next one.
        TL2Entry carried = buf_[kEntriesPerRecord - 1];
        std::move_backward(buf_.begin() + slot, buf_.end() - 1, buf_.end());
        buf_[slot].Block = block;
        buf_[slot].FirstRecord = firstRecord;
        buf_[slot].Prefix = prefix ? *prefix : TKeyPrefix{};
        if (slot == 0) header_.Set(rec - 1, buf_[0]);
        StoreRecord(rec, buf_);

        // Passes one entry from record to record. Inserting at 50 among 450 entries pushes old
        // entry 199 to the start of record 2 and old entry 399 to the start of record 3. An empty
        // entry carried out of the last record is dropped.
        for (int32_t i = rec + 1; i <= needed; ++i) {
            cachedRecord_ = -1;
            if (i <= existing) {
                LoadRecord(i, buf_);
            } else {
                buf_.assign(kEntriesPerRecord, EmptyEntry());
            }
            const TL2Entry next = buf_[kEntriesPerRecord - 1];
            std::move_backward(buf_.begin(), buf_.end() - 1, buf_.end());
            buf_[0] = carried;
            carried = next;
            header_.Set(i - 1, buf_[0]);
            StoreRecord(i, buf_);
            cachedRecord_ = i;
        }
        cursor_ = n;
        // count_ grows after the shifted records are stored, and the count on disk is written
        // last.
        ++count_;
        WriteCount();
    } catch (...) {
        cachedRecord_ = -1;
        throw;
    }
}

// Closes the gap by moving later entries one place forward, each record taking its last entry from
// the start of the next.
void TKeyBufSecondIndex::DeleteBlockEntry(int32_t e) {
    RequireWritable();
    if (count_ == 0 || e < 0 || e >= count_) FailIndexError(e);
    try {
        int32_t rec = 0, slot = 0;
        Locate(e, rec, slot);
        const int32_t records = header_.RecordCount();
        // A remainder of 1 means that the last record holds a single entry: with 201 entries,
        // deleting one leaves record 2 empty, so it is removed.
        const bool dropsRecord = count_ % kEntriesPerRecord == 1;
        const int32_t last = records - (dropsRecord ? 1 : 0);
        auto nextHead = [&](int32_t i) {
            // Taken from header_, so the following record need not be read in advance. This
            // depends on the order below: the copy for record i + 1 is changed only after record i
            // has taken the old value.
            return i < records ? header_.Get(i) : EmptyEntry();  // entry 0 of record i + 1
        };

        // Deleting the last entry moves nothing; the smaller count alone takes it out of the list.
        if (e < count_ - 1) {
            std::move(buf_.begin() + slot + 1, buf_.end(), buf_.begin() + slot);
            buf_[kEntriesPerRecord - 1] = nextHead(rec);
            StoreRecord(rec, buf_);
            if (slot == 0) header_.Set(rec - 1, buf_[0]);
            for (int32_t i = rec + 1; i <= last; ++i) {
                cachedRecord_ = -1;
                LoadRecord(i, buf_);
                std::move(buf_.begin() + 1, buf_.end(), buf_.begin());
                buf_[kEntriesPerRecord - 1] = nextHead(i);
                header_.Set(i - 1, buf_[0]);
                StoreRecord(i, buf_);
                cachedRecord_ = i;
            }
        }
        if (dropsRecord) {
            header_.SetRecordCount(records - 1);
            // The buffer may hold the record being removed, which must not be found there if that
            // record is created again.
            if (cachedRecord_ == records) cachedRecord_ = -1;
            // Records 0 to records - 1 remain. For 201 entries records is 2, so the file keeps
            // 8192 bytes.
            file_.Truncate(uint64_t(records) * kRecordSize);
        }
        --count_;
        // Keeps the cursor inside the shorter list; it stays at 0 when the list becomes empty.
        if (cursor_ >= count_ && cursor_ > 0) --cursor_;
        WriteCount();
    } catch (...) {
        cachedRecord_ = -1;
        throw;
    }
}

// Replaces moved[k] by targets[k] wherever an entry names it and answers how many entries changed,
// or -1 when a record could not be read or written. Both vectors are changed for the caller, which
// uses targets as its free list.
int32_t TKeyBufSecondIndex::RenumberBlocks(std::vector<int32_t>& moved, std::vector<int32_t>& targets) {
    int32_t changes = 0;
    try {
        const int32_t records = RecordsFor(count_);
        for (int32_t r = 1; r <= records; ++r) {
            cachedRecord_ = -1;
            LoadRecord(r, buf_);
            cachedRecord_ = r;
            // The last record may be partly used: of 450 entries, record 3 holds 50.
            const int32_t n = std::min(kEntriesPerRecord, count_ - (r - 1) * kEntriesPerRecord);
            bool changed = false;
            for (int32_t s = 0; s < n; ++s) {
                for (size_t k = 0; k < moved.size() && k < targets.size(); ++k) {
                    if (moved[k] < 0 || buf_[s].Block != moved[k]) continue;
                    buf_[s].Block = targets[k];
                    // The vacated number takes the place of the one just used. With moved {15} and
                    // targets {3, 6}, the entry for 15 becomes 3 and targets ends as {15, 6}.
                    // Setting moved[k] to -1 retires the pair.
                    targets[k] = moved[k];
                    moved[k] = -1;
                    changed = true;
                    ++changes;
                    break;
                }
            }
            if (changed) {
                StoreRecord(r, buf_);
                header_.Set(r - 1, buf_[0]);
            }
        }
    } catch (const std::exception&) {
        cachedRecord_ = -1;
        return -1;
    }
    return changes;
}

// Finds an entry by its block number with a scan from the first record, since the list is ordered
// by key and not by block. A negative number or null prefix leaves that field unchanged. When
// nothing matches it returns without an error, and the cursor does not move.
void TKeyBufSecondIndex::UpdateBlockEntry(int32_t block, int32_t newBlock, const TKeyPrefix* prefix,
                                          int32_t newFirstRecord) {
    RequireWritable();
    const int32_t records = RecordsFor(count_);
    for (int32_t r = 1; r <= records; ++r) {
        cachedRecord_ = -1;
        LoadRecord(r, buf_);
        cachedRecord_ = r;
        const int32_t n = std::min(kEntriesPerRecord, count_ - (r - 1) * kEntriesPerRecord);
        for (int32_t s = n - 1; s >= 0; --s) {
            if (buf_[s].Block != block) continue;
            if (newBlock >= 0) buf_[s].Block = newBlock;
            if (newFirstRecord >= 0) buf_[s].FirstRecord = newFirstRecord;
            if (prefix) buf_[s].Prefix = *prefix;
            StoreRecord(r, buf_);
            if (s == 0) header_.Set(r - 1, buf_[0]);
            return;
        }
    }
}

// ---------------------------------------------------------------------------
// TIndex2V1

TIndex2V1::TIndex2V1(std::string fileName, bool readOnly)
    : fileName_(std::move(fileName)), readOnly_(readOnly) {
    // Opens and loads at once, so a missing or unreadable file already raises here; open_ is set
    // later by MarkOpen.
    file_ = io::File::Open(fileName_, readOnly_ ? io::Access::Read : io::Access::ReadWrite);
    Load();
}

TIndex2V1::~TIndex2V1() { Close(); }

void TIndex2V1::Close() noexcept {
    file_.Close();
    open_ = false;
}

void TIndex2V1::RequireWritable() const {
    if (readOnly_) Fail("Index 2 file is read-only: " + fileName_);
}

// This format stores no count: the file size gives it, and a partial entry at the end is ignored.
// The cursor goes back to 0.
void TIndex2V1::Load() {
    const uint64_t n = file_.Size() / kEntrySize;
    if (n > uint64_t(INT32_MAX / kEntrySize)) FailShortRead(fileName_);
    std::vector<uint8_t> raw(size_t(n) * kEntrySize);
    if (!raw.empty() && file_.ReadAt(0, raw.data(), raw.size()) != raw.size()) FailShortRead(fileName_);
    entries_.resize(size_t(n));
    for (size_t i = 0; i < entries_.size(); ++i)
        entries_[i] = Entry{GetI32(&raw[i * kEntrySize]), GetI32(&raw[i * kEntrySize + 4])};
    count_ = static_cast<int32_t>(n);
    cursor_ = 0;
}

void TIndex2V1::CatchUp() {
    // Load resets the cursor, so it is kept aside and then limited to the new length.
    const int32_t cursor = cursor_;
    Load();
    cursor_ = std::clamp(cursor, 0, std::max(count_ - 1, 0));
}

// A file still open from the constructor is not read again; after Close it is reopened and
// reloaded.
void TIndex2V1::MarkOpen() {
    if (!file_.IsOpen()) {
        file_ = io::File::Open(fileName_, readOnly_ ? io::Access::Read : io::Access::ReadWrite);
        Load();
    }
    open_ = true;
}

// Writes the entries from the given one to the end in one piece, then cuts the file to the count.
// The cut matters because the file size is the count: without it a deleted entry would come back
// at the next load. When from equals the count only the cut is done.
void TIndex2V1::StoreFrom(int32_t from) {
    std::vector<uint8_t> raw(size_t(count_ - from) * kEntrySize);
    for (int32_t i = from; i < count_; ++i) {
        uint8_t* p = &raw[size_t(i - from) * kEntrySize];
        PutI32(p, entries_[i].Block);
        PutI32(p + 4, entries_[i].FirstRecord);
    }
    if (!raw.empty() && file_.WriteAt(uint64_t(from) * kEntrySize, raw.data(), raw.size()) != raw.size())
        throw rtl::EInOutError(EIO, "Write error: " + fileName_);
    file_.Truncate(uint64_t(count_) * kEntrySize);
}

void TIndex2V1::Reset() {
    RequireWritable();
    // Same starting state as in the newer format: one entry naming block 2, with no first record.
    entries_.assign(1, Entry{2, -1});
    count_ = 1;
    StoreFrom(0);
    cursor_ = 0;
}

// The prefix argument is left untouched because these entries have none, so callers must compare
// through the first record. The midpoint rounds up as in the other class, and max keeps it from
// falling below lo: for 3 and 1 it gives 3 instead of 2.
int32_t TIndex2V1::Bisect(int32_t lo, int32_t hi, int32_t& firstRecord, TKeyPrefix*) {
    if (lo < 0 || hi >= count_) Fail("Index 2 Key index search error " + std::to_string(lo));
    const int32_t mid = std::max(lo, (lo + hi + 1) >> 1);
    firstRecord = entries_[mid].FirstRecord;
    cursor_ = mid;
    return mid;
}

// Answers from memory and does not move the cursor.
std::vector<int32_t> TIndex2V1::AllBlocks() {
    std::vector<int32_t> blocks;
    blocks.reserve(entries_.size());
    for (const Entry& e : entries_) blocks.push_back(e.Block);
    return blocks;
}

// Moves the cursor as the other class does, which PriorBlock and NextBlock depend on.
void TIndex2V1::ReadEntry(int32_t e, int32_t& block, int32_t& firstRecord) {
    if (e < 0 || e >= count_) Fail("Invalid Second index file read access");
    block = entries_[e].Block;
    firstRecord = entries_[e].FirstRecord;
    cursor_ = e;
}

// Sets the block number as well, without comparing it to the old one as the keyed class does.
// Positions and length stay the same, so one entry is written and no cut is needed.
void TIndex2V1::WriteEntry(int32_t e, int32_t block, const TKeyPrefix*, int32_t firstRecord) {
    RequireWritable();
    if (e < 0 || e >= count_) Fail("Invalid Second index file write access");
    entries_[e] = Entry{block, firstRecord};
    uint8_t raw[kEntrySize];
    PutI32(raw, block);
    PutI32(raw + 4, firstRecord);
    if (file_.WriteAt(uint64_t(e) * kEntrySize, raw, kEntrySize) != size_t(kEntrySize))
        throw rtl::EInOutError(EIO, "Write error: " + fileName_);
    cursor_ = e;
}

// A position past the end appends. Entries from the insertion point on have shifted, so those are
// rewritten and the ones before it are left alone.
void TIndex2V1::InsertBlockEntry(int32_t e, int32_t block, const TKeyPrefix*, int32_t firstRecord) {
    RequireWritable();
    const int32_t n = std::clamp(e, 0, count_);
    entries_.insert(entries_.begin() + n, Entry{block, firstRecord});
    ++count_;
    StoreFrom(n);
    cursor_ = n;
}

// Rewrites the entries after the gap; for the last entry the file is merely shortened.
void TIndex2V1::DeleteBlockEntry(int32_t e) {
    RequireWritable();
    if (e < 0 || e >= count_) Fail("Invalid Second index file write access");
    entries_.erase(entries_.begin() + e);
    --count_;
    StoreFrom(e);
    if (cursor_ >= count_ && cursor_ > 0) --cursor_;
}

// Follows the same swapping rule as the keyed class, but changes the list in memory first and
// writes it once. On -1 the memory already has the new numbers while the file may not, and
// CompactFile then frees what the list in memory does not name.
int32_t TIndex2V1::RenumberBlocks(std::vector<int32_t>& moved, std::vector<int32_t>& targets) {
    int32_t changes = 0;
    for (auto& entry : entries_) {
        for (size_t k = 0; k < moved.size() && k < targets.size(); ++k) {
            if (moved[k] < 0 || entry.Block != moved[k]) continue;
            entry.Block = targets[k];
            targets[k] = moved[k];
            moved[k] = -1;
            ++changes;
            break;
        }
    }
    try {
        StoreFrom(0);
    } catch (const std::exception&) {
        return -1;
    }
    return changes;
}

// Searches from the end and changes the first match, with negative values meaning no change.
// Unlike the keyed class it raises when no entry names the block.
void TIndex2V1::UpdateBlockEntry(int32_t block, int32_t newBlock, const TKeyPrefix*,
                                 int32_t newFirstRecord) {
    RequireWritable();
    for (int32_t i = count_ - 1; i >= 0; --i) {
        if (entries_[i].Block != block) continue;
        if (newBlock >= 0) entries_[i].Block = newBlock;
        if (newFirstRecord >= 0) entries_[i].FirstRecord = newFirstRecord;
        // Stores the entry as just updated and moves the cursor to it.
        WriteEntry(i, entries_[i].Block, nullptr, entries_[i].FirstRecord);
        return;
    }
    Fail("Error in index file search. Sorvandel may be corrupted - suggest rebuild (" +
         std::to_string(block) + ")");
}

std::unique_ptr<TSecondIndex> MakeSecondIndex(const std::string& fileName, int32_t version10,
                                              bool readOnly) {
    // The same limit of 29 selects the block format in TInd1FOps, so both levels of an index
    // agree. The keyed object still needs MarkOpen before use.
    if (version10 > 29) return std::make_unique<TKeyBufSecondIndex>(fileName, readOnly);
    return std::make_unique<TIndex2V1>(fileName, readOnly);
}

}  // namespace sv::engine
