#pragma once
// An index of an open table: a level-1 file with its level-2 file, a cursor
// over the index's entries, and the operations the table drives.
//
// Cursor: the level-2 cursor (current block entry E, kept by the level-2
// object) plus Position, the 1-based place inside E's block. The current
// entry is entry Position of that block.
//
// Key search: the table drives the primitives as
//     idx.StartSearch();
//     while (!idx.SearchDone()) {
//         TProbe p = idx.ProbeSearch();
//         int r = compare(key, p);          // negative: key sorts before probe
//         idx.StepSearch(r);
//     }
//     int32_t rec = idx.SearchPosition();   // found, insertion place, or -1
// The search ends on the found entry or on the insertion position (the first
// entry sorting after the key) inside the block where the key belongs, and
// InsertEntry uses that position directly.
//
// Saved cursor: SaveCursor / RestoreCursor hold a place across an operation;
// on the current index InsertEntry and DeleteEntry (with upkeep) keep it on
// the same record while blocks split and empty.
//
// BlockCounts holds the Count of every level-2 entry's block, so positions
// and entry counts are sums without block reads, each O(log n). Reading them
// touches every block of the file (milliseconds for a large index), so they
// are read when first needed, not at open: a position in the first block and
// a walk need none. Until then InsertEntry and DeleteEntry leave them unread;
// the files they write are what the first read finds.
//
// Failures inside InsertEntry, DeleteEntry and ReplaceEntry are raised with
// RaiseEngineError and the operation's own text.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/blockcounts.h"
#include "engine/ind1.h"
#include "engine/ind2.h"
#include "engine/keyprefix.h"

namespace sv::engine {

// One search probe: the record to compare with and, in the new format, its
// key prefix.
struct TProbe {
    int32_t RecordNo = -1;
    bool HasPrefix = false;
    TKeyPrefix Prefix{};
};

class TIndex : public TInd1FOps {
public:
    // FileName is the level-1 file; the level-2 file has the level digit 2.
    // A failure to create the level-2 object leaves the index without one;
    // OpenIndex then raises its message.
    TIndex(const std::string& fileName, int32_t version10, int32_t indexNo, bool readOnly);
    ~TIndex() override;

    // Opens level 2, then level 1 (result not used), checks that every
    // level-2 entry names a block of the file; answers 1. A damaged file
    // raises. BlockCounts are read on first need.
    int32_t OpenIndex();
    void CloseIndex() noexcept;
    // Rebuilds BlockCounts from the Count word of every level-2 entry's block
    // now; the cursor stays where it is.
    void LoadBlockCounts();
    // After a kill: sets each level-2 entry from its block (a kill between
    // a block's write and its entry's leaves the entry naming the block's
    // old first record, which misleads every search), and drops an entry
    // naming an empty block beside others. Answers the entries mended.
    int32_t MendLevel2();
    // ClearIndexFile (block 1 holding Keep when given), level-2 reset;
    // BlockCounts read again on next need.
    void ResetIndex(const TTableCounters* keep = nullptr);
    // Read-only index: drops everything kept of both files and reads level 2
    // again (another process wrote them); BlockCounts are read again on next
    // need. The cursor goes to the first entry and nothing is saved: the
    // caller searches for its place anew.
    void CatchUp();
    // CatchUp knowing what the writer changed since the last one: the level-1
    // Blocks, and whether level 2 changed. Counts already read are kept but
    // those of the changed blocks, so a catch-up reads what was changed, not
    // the whole file. A level 2 that notes no writes is read again whole.
    // Level2Records: the level-2 file records written, or null when none.
    void CatchUpChanged(const std::vector<int32_t>& blocks, const std::vector<int32_t>* level2Records);
    // Notes every later write of both files on Changes as index IndexNo's
    // (the writer).
    void NoteWritesOn(TSharedChanges* changes, int32_t indexNo);
    // The stamps of both files, level 1 first.
    void AddStamps(std::vector<io::FileStamp>& out) const;

    // Record number at the first / last entry (-1 when the index is empty);
    // the cursor moves there.
    int32_t FirstEntry();
    int32_t LastEntry();
    // Move one entry (across blocks when needed); the caller checks the ends.
    // Moving past either end leaves Position outside the block and
    // CurrentEntry then answers -1.
    void NextEntry();
    void PriorEntry();
    // Record number at the cursor, -1 when the cursor is outside the block.
    int32_t CurrentEntry() {
        // A walk asks this several times per step of the cached block.
        if (ownedLevel2_ && block_ == CachedBlock() && block_ >= 0) return EntryAt(position_);
        return CurrentEntryRead();
    }
    // The record K entries from the cursor (K < 0: before it) inside the
    // block CurrentEntry last read, -1 outside it; reads nothing.
    int32_t EntryAhead(int32_t k) const { return EntryAt(position_ + k); }
    // 1-based position of the cursor in the whole index.
    int32_t AbsolutePosition() {
        // Asked on every fetch: the sum before the block is usually kept.
        const int32_t e = CurrentBlockEntry();
        if (e <= 0) return position_;  // nothing before the first block
        if (countsLoaded_ && std::size_t(e) <= blockCounts_.size())
            return static_cast<int32_t>(blockCounts_.SumBefore(std::size_t(e)) + position_);
        return AbsolutePositionCounted();
    }
    // Number of entries in the index.
    int32_t EntryCount();
    // Puts the cursor on the entry at 1-based position Pos of the whole index,
    // found through BlockCounts so that only the landing block is read.
    // Positions outside 1..EntryCount() raise rtl::EListError.
    void MoveToAbsolute(int32_t pos);

    // Inserts RecordNo with Prefix at the cursor (the place the preceding
    // search left), splitting the block when it overflows. Afterwards the
    // cursor stands on the new entry.
    void InsertEntry(int32_t recordNo, const TKeyPrefix& prefix);
    // Removes the entry at the cursor. Upkeep: the saved cursor names the
    // removed record and is moved to the record that followed it (or the
    // new last record). A block that empties is released, except the only
    // block of the index, which stays as the empty data block.
    void DeleteEntry(bool upkeep);
    // Overwrites the record number at the cursor.
    void ReplaceEntry(int32_t recordNo);

    // Search primitives (see the header comment).
    void StartSearch();
    TProbe ProbeSearch();
    void StepSearch(int32_t result);
    bool SearchDone() const { return phase_ == 1 && hi_ < lo_; }
    int32_t SearchPosition();

    // A search position past the end of its block becomes the next block's
    // first entry, or the index's last entry; answers the entry there.
    int32_t SettleNearest();
    // The entry at the search position or the first one after it (-1: none).
    int32_t EntryAtOrAfter();
    // The entry just before the search position (-1: none).
    int32_t EntryBefore();

    // Saves the current block entry and, when Keep, the position (else -1).
    void SaveCursor(bool keep);
    // Returns to the saved place and answers the entry there; -1 when no
    // position was saved. A saved place beyond its block's end answers the
    // entry at or after it.
    int32_t RestoreCursor();

    bool IsCurrent() const { return isCurrent_; }
    void SetIsCurrent(bool current) { isCurrent_ = current; }
    int32_t IndexNo() const { return indexNo_; }
    int32_t Position() const { return position_; }
    int32_t CurrentBlockEntry() const { return ownedLevel2_ ? ownedLevel2_->Cursor() : 0; }
    int32_t SavedEntry() const { return savedEntry_; }
    int32_t SavedPosition() const { return savedPosition_; }
    const std::vector<int32_t>& BlockCounts() { return Counts().Counts(); }
    bool CountsLoaded() const { return countsLoaded_; }
    TSecondIndex* SecondIndex() const { return ownedLevel2_.get(); }

private:
    // Makes level-2 entry E current and loads its block.
    void GoToEntry(int32_t e);
    void RequireLevel2() const;
    // BlockCounts, read first when they are not yet.
    TBlockCounts& Counts();
    [[noreturn]] void FailUpdate(const std::string& message);
    int32_t EntryAt(int32_t position) const {
        if (position < 1 || position > buf_.Count()) return -1;
        return buf_.Words[size_t(position)];
    }
    int32_t CurrentEntryRead();
    int32_t AbsolutePositionCounted();
    std::string LastRecordText() const;

    int32_t indexNo_;
    std::unique_ptr<TSecondIndex> ownedLevel2_;
    std::string level2Error_;
    bool isCurrent_;
    int32_t block_ = 2;  // block of the current level-2 entry
    int32_t position_ = 1;
    int32_t savedEntry_ = 0;
    int32_t savedPosition_ = -1;
    int32_t phase_ = 1;
    int32_t lo_ = 1;
    int32_t hi_ = 0;
    int32_t mid_ = -1;
    TBlockCounts blockCounts_;
    bool countsLoaded_ = false;
    // Read-only indexes, while the counts are loaded: the count of every
    // named block and its level-2 entry, by block number (-1: not named).
    std::vector<int32_t> countOfBlock_, entryOfBlock_;
    // ... and the block of every level-2 entry.
    std::vector<int32_t> entryBlocks_;
    void KeepBlockMaps(const std::vector<int32_t>& entryBlocks);
    // The counts after a catch-up: Blocks changed, and when level 2 changed,
    // EntryBlocksNow is the block of each of its N entries.
    void CatchUpCounts(const std::vector<int32_t>& blocks, const std::vector<int32_t>* entryBlocksNow, int32_t n);
};

// The indexes of one open table.
class TSorvandelIndex {
public:
    TSorvandelIndex() = default;
    ~TSorvandelIndex();
    TSorvandelIndex(const TSorvandelIndex&) = delete;
    TSorvandelIndex& operator=(const TSorvandelIndex&) = delete;

    // Closes what is open, creates index i over TableFile with the extension
    // ".s" + ('a' + i) + "1" and opens them all in order; index 0 becomes
    // current. Answers 1, or -1 after any failure (everything closed again;
    // OpenError() then holds the failure's text, and when an index file could
    // not be opened at all, OpenErrorCode() its errno and OpenErrorFile() its
    // name). ReadOnly tables never write their index files.
    int32_t OpenAll(const std::string& tableFile, int32_t indexCount, int32_t version10,
                    bool readOnly);
    // Closes and frees every index; never raises.
    void CloseAll() noexcept;
    // ResetIndex on every index, index 0 last and holding Keep.
    void ResetAll(const TTableCounters* keep = nullptr);
    void SetCurrent(int32_t indexNo);
    // IndexNo outside the set raises rtl::EListError.
    TIndex& GetIndex(int32_t indexNo);
    int32_t IndexCount() const { return static_cast<int32_t>(indexes_.size()); }
    int32_t CurrentNo() const { return currentNo_; }
    TIndex* Current() const { return current_; }
    const std::string& OpenError() const { return openError_; }
    int OpenErrorCode() const { return openErrorCode_; }
    const std::string& OpenErrorFile() const { return openErrorFile_; }

private:
    std::vector<std::unique_ptr<TIndex>> indexes_;
    int32_t currentNo_ = -1;
    TIndex* current_ = nullptr;
    std::string openError_;
    int openErrorCode_ = 0;
    std::string openErrorFile_;
};

}  // namespace sv::engine
