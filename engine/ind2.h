#pragma once
// Level-2 index files: the ordered list of an index's level-1 data blocks.
//
// Entry e names the e-th data block in key order and that block's first
// record number (and, in the new format, the first record's key prefix), so a
// key search can bisect this list before it opens a single level-1 block.
// Level 2 knows nothing of level 1: it stores what it is given and answers
// what is stored.
//
// New format (table version x10 > 29), file records of 4096 bytes, every
// integer a 32-bit signed little-endian word:
//
//   record 0      word 0: Count, the number of entries; the rest is unused
//   record n >= 1 entries (n-1)*200 .. n*200-1: 200 entries of 20 bytes,
//                 then 96 unused bytes
//   entry         {Block: i32, FirstRecord: i32 (-1 for an empty index),
//                  Prefix: 12 bytes, the key prefix of FirstRecord}
//
// Entry e lies in record e/200 + 1 at slot e%200. The file holds exactly the
// records Count needs after record 0; entries past Count in the last record
// are unused. A new or reset file holds Count 1 and entry 0 = {2, -1, zeros}.
//
// Old format (table version x10 <= 29): a plain array of 8-byte entries
// {Block, FirstRecord}, entry e at byte 8e, no header: Count = file size / 8.
//
// Errors are plain rtl::Exception with the texts below (the table turns them
// into its own message); file errors of the platform pass through.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/keyprefix.h"
#include "engine/mappedfile.h"
#include "platform/fileio/file.h"

namespace sv::engine {


// One level-2 entry as held in memory.
struct TL2Entry {
    int32_t Block = 0;
    int32_t FirstRecord = -1;
    TKeyPrefix Prefix{};
};

// The level-2 interface. Operations taking a `const TKeyPrefix*` store the
// prefix only when it is given (the old format never stores one).
//
// Invariants: 0 <= Cursor; Count >= 0; every operation that moves the cursor
// leaves it on a valid entry (or 0 for an empty list).
class TSecondIndex {
public:
    virtual ~TSecondIndex() = default;
    TSecondIndex(const TSecondIndex&) = delete;
    TSecondIndex& operator=(const TSecondIndex&) = delete;

    // The file becomes a new file (one entry {2, -1}); Cursor := 0.
    virtual void Reset() = 0;
    // Opens the file (new format) and loads what the format keeps in memory.
    virtual void MarkOpen() = 0;
    // Finds the entry naming Block and sets NewBlock / NewFirstRecord when
    // they are >= 0 and the prefix when given. Nothing in the engine uses it.
    virtual void UpdateBlockEntry(int32_t block, int32_t newBlock, const TKeyPrefix* prefix,
                                  int32_t newFirstRecord) = 0;
    // Picks the probe between Lo and Hi (rounding up), makes it the cursor and
    // answers its number; FirstRecord and (new format, when prefix is not
    // null) the prefix of the probe. Lo < 0 or Hi >= Count raises.
    virtual int32_t Bisect(int32_t lo, int32_t hi, int32_t& firstRecord, TKeyPrefix* prefix) = 0;
    // Removes entry E; later entries move down by one.
    virtual void DeleteBlockEntry(int32_t e) = 0;
    // Inserts a new entry at E (appends when E >= Count); later entries move
    // up by one. Cursor := E.
    virtual void InsertBlockEntry(int32_t e, int32_t block, const TKeyPrefix* prefix,
                                  int32_t firstRecord) = 0;
    // Answers entry E (E outside 0 .. Count-1 raises); Cursor := E.
    virtual void ReadEntry(int32_t e, int32_t& block, int32_t& firstRecord) = 0;
    // Overwrites FirstRecord and, when given, the prefix of entry E, which
    // must name Block; Cursor := E.
    virtual void WriteEntry(int32_t e, int32_t block, const TKeyPrefix* prefix,
                            int32_t firstRecord) = 0;
    // After the level-1 compaction copied block Moved[k] into Targets[k]:
    // every entry naming Moved[k] names Targets[k] instead, Targets[k] :=
    // Moved[k] and Moved[k] := -1 for each k used. Answers the number of
    // changed entries, or -1 when a failure stopped the pass.
    virtual int32_t RenumberBlocks(std::vector<int32_t>& moved, std::vector<int32_t>& targets) = 0;

    // The block of every entry, in entry order, read in one go; the cursor
    // stays.
    virtual std::vector<int32_t> AllBlocks() = 0;
    // True when entries carry key prefixes (new format).
    virtual bool HasPrefixes() const = 0;
    // Closes the file; never raises.
    virtual void Close() noexcept = 0;
    // Read-only files: loads again what is kept in memory of the file (the
    // count, the entries or their copies), since another process wrote it;
    // the cursor is kept inside the entries.
    virtual void CatchUp() = 0;
    virtual io::FileStamp Stamp() const = 0;
    // Read-only files: CatchUp knowing that only the file records Records
    // changed (by their numbers in the file; 0 holds the count). EntryBlocks,
    // the block of every entry as before, is brought up to date, so a
    // catch-up reads what the writer wrote, not the whole file. False when
    // the format cannot (nothing was done).
    virtual bool CatchUpRecords(const std::vector<int32_t>& records, std::vector<int32_t>& entryBlocks) {
        (void)records;
        (void)entryBlocks;
        return false;
    }
    // Notes every later write of the file on Changes (the writer); a format
    // that does not is read again whole at every reader's catch-up.
    virtual bool NoteWritesOn(TSharedChanges* changes, uint8_t file) {
        (void)changes;
        (void)file;
        return false;
    }
    // Bytes read from the file since its open (tests; 0 where unknown).
    virtual uint64_t BytesRead() const { return 0; }

    // Helpers over ReadEntry.
    int32_t PriorBlock();   // block of entry Cursor-1
    int32_t NextBlock();    // block of entry Cursor+1
    int32_t FirstBlock();   // entry 0's block, 2 when empty
    int32_t LastBlock();    // entry Count-1's block, 2 when empty
    // Block and FirstRecord of the cursor's entry (2 and -1 when the cursor is
    // outside the entries); answers the cursor.
    int32_t CurrentBlock(int32_t& block, int32_t& firstRecord);
    bool AtFirst() const { return cursor_ < 1; }
    bool AtLast() const { return cursor_ >= count_ - 1; }

    int32_t Cursor() const { return cursor_; }
    // Moves the cursor without reading (the caller knows the entry exists).
    void SetCursor(int32_t e) { cursor_ = e; }
    int32_t Count() const { return count_; }
    bool IsOpen() const { return open_; }

protected:
    TSecondIndex() = default;
    int32_t cursor_ = 0;
    int32_t count_ = 0;
    bool open_ = false;
};

// THeader: a copy of entry 0 of every new-format file record n >= 1, so that
// bisect probes on multiples of 200 need no file read. Entry i is the copy of
// record i + 1. Entries at and after RecordCount (after growth) hold
// FirstRecord -2.
class THeader {
public:
    THeader();
    int32_t RecordCount() const { return static_cast<int32_t>(entries_.size()); }
    void SetRecordCount(int32_t n);
    // Entry i outside 0 .. RecordCount-1 raises "Index 2 Key index error %d %d".
    const TL2Entry& Get(int32_t i) const;
    void Set(int32_t i, const TL2Entry& entry);
    // Prefix of entry i; outside raises "Index 2 Key index error %d".
    const TKeyPrefix& Prefix(int32_t i) const;

private:
    std::vector<TL2Entry> entries_;
};

// New-format level 2: one cached 4096-byte record plus THeader.
class TKeyBufSecondIndex final : public TSecondIndex {
public:
    static constexpr int32_t kRecordSize = 4096;
    static constexpr int32_t kEntriesPerRecord = 200;
    static constexpr int32_t kEntrySize = 20;

    // ReadOnly: the file is opened for reading only and never written.
    TKeyBufSecondIndex(std::string fileName, bool readOnly);
    ~TKeyBufSecondIndex() override;

    void Reset() override;
    void MarkOpen() override;
    void UpdateBlockEntry(int32_t block, int32_t newBlock, const TKeyPrefix* prefix,
                          int32_t newFirstRecord) override;
    int32_t Bisect(int32_t lo, int32_t hi, int32_t& firstRecord, TKeyPrefix* prefix) override;
    void DeleteBlockEntry(int32_t e) override;
    void InsertBlockEntry(int32_t e, int32_t block, const TKeyPrefix* prefix,
                          int32_t firstRecord) override;
    void ReadEntry(int32_t e, int32_t& block, int32_t& firstRecord) override;
    void WriteEntry(int32_t e, int32_t block, const TKeyPrefix* prefix,
                    int32_t firstRecord) override;
    int32_t RenumberBlocks(std::vector<int32_t>& moved, std::vector<int32_t>& targets) override;
    std::vector<int32_t> AllBlocks() override;
    bool HasPrefixes() const override { return true; }
    void Close() noexcept override;
    void CatchUp() override;
    io::FileStamp Stamp() const override { return file_.Stamp(); }
    bool CatchUpRecords(const std::vector<int32_t>& records, std::vector<int32_t>& entryBlocks) override;
    uint64_t BytesRead() const override { return file_.BytesRead(); }
    bool NoteWritesOn(TSharedChanges* changes, uint8_t file) override {
        file_.NoteWritesOn(changes, file);
        return true;
    }

    // Entry E with its prefix (E inside 0 .. Count-1); Cursor := E.
    TL2Entry Entry(int32_t e);

private:
    using Record = std::vector<TL2Entry>;  // always kEntriesPerRecord entries
    int32_t RecordsFor(int32_t count) const;
    // Makes record R the cached one (reading it unless it is about to be
    // created); answers slot S of entry E.
    void Locate(int32_t e, int32_t& rec, int32_t& slot);
    void LoadRecord(int32_t rec, Record& out);
    void StoreRecord(int32_t rec, const Record& in);
    void WriteCount();
    void ReloadHeader();
    // Reads the count from record 0, trusting it only as far as the file
    // holds its records, and the header copies.
    void LoadCount();
    // Records 1 .. RecordsFor(Count) as stored, in one read.
    std::vector<uint8_t> ReadEntryRecords();
    void RequireWritable() const;

    std::string fileName_;
    bool readOnly_;
    TMappedFile file_;
    Record buf_;
    int32_t cachedRecord_ = -1;
    THeader header_;
};

// Old-format level 2: the whole file of 8-byte entries kept in memory. The
// file is opened when the object is created.
class TIndex2V1 final : public TSecondIndex {
public:
    static constexpr int32_t kEntrySize = 8;

    TIndex2V1(std::string fileName, bool readOnly);
    ~TIndex2V1() override;

    void Reset() override;
    void MarkOpen() override;
    void UpdateBlockEntry(int32_t block, int32_t newBlock, const TKeyPrefix* prefix,
                          int32_t newFirstRecord) override;
    int32_t Bisect(int32_t lo, int32_t hi, int32_t& firstRecord, TKeyPrefix* prefix) override;
    void DeleteBlockEntry(int32_t e) override;
    void InsertBlockEntry(int32_t e, int32_t block, const TKeyPrefix* prefix,
                          int32_t firstRecord) override;
    void ReadEntry(int32_t e, int32_t& block, int32_t& firstRecord) override;
    void WriteEntry(int32_t e, int32_t block, const TKeyPrefix* prefix,
                    int32_t firstRecord) override;
    int32_t RenumberBlocks(std::vector<int32_t>& moved, std::vector<int32_t>& targets) override;
    std::vector<int32_t> AllBlocks() override;
    bool HasPrefixes() const override { return false; }
    void Close() noexcept override;
    void CatchUp() override;
    io::FileStamp Stamp() const override { return file_.Stamp(); }

private:
    struct Entry {
        int32_t Block;
        int32_t FirstRecord;
    };
    void Load();
    // Writes entries From .. Count-1 and cuts the file after them.
    void StoreFrom(int32_t from);
    void RequireWritable() const;

    std::string fileName_;
    bool readOnly_;
    io::File file_;
    std::vector<Entry> entries_;  // exactly Count entries
};

// The level-2 object for a table version: new format when version10 > 29.
std::unique_ptr<TSecondIndex> MakeSecondIndex(const std::string& fileName, int32_t version10,
                                              bool readOnly);

}  // namespace sv::engine
