#pragma once
// TSVVardeb: one open table — its descriptors, data file and cache (the
// TSVRecBase part), its indexes, blob file, cursor, range, filter state and
// bookmarks.
//
// Cursor invariant: after every moving operation, when CurrentRecord is not
// -1 the current index's cursor stands on it; a broken invariant raises the
// operation's own "Error in index position..." message.
//
// Range: FirstInRange..LastInRange in the current index, kept as two record
// numbers and two record images (the FirstInRange / LastInRange buffers) so
// that navigation compares record numbers and searches compare against images
// already in memory. Positions are 1-based absolute index positions computed
// from the index's block counts.
//
// Errors: the table's own messages are raised as ESorvdlDBError and kept as
// the table's last message (StatusText kind 1 hands them out once).
//
// Read-only tables beside a writer: another process may change the files at
// any moment, between two calls or in the middle of one. Every open of a
// table attaches to its change page (TSharedChanges): the writer marks each
// change there, and a read-only table runs each call that reads the files
// (moves, steps, counts, key searches, ranges, locate, filter switches, blob
// loads) inside Viewed: it waits until no change is under way, reads the
// files again when a change ended since its view was taken (Reload: the
// range keeps its keys, the cursor the current record's key), runs the call,
// and keeps the answer only when no change began meanwhile; otherwise the
// cursor goes back to where the call found it and the call runs again. A
// writer that keeps changing is asked for a short pause, so a call gets its
// turn; one that still cannot be answered raises kTableChangedMessage. So
// every answer is read from one state of the files, as a finished change
// left it. A step then goes on from the current record's key in that state:
// a walk keeps strictly to key order in its direction and ends, and a record
// the writer moves meanwhile may be met at its old place, its new one, both,
// or missed. Steps also take the next entry only when its record is live and
// lies strictly beyond the current record in key order (and inside the
// range), and a filtered step asks the filter again for each record it
// meets; without a change page (no shared memory) those guards and a watch
// of the files' stamps (TChangeWatch) are all a reader has. A writable table
// has no writer beside it (its open keeps other writers out) and takes none
// of these paths; its changes cost two atomic additions on the page.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <thread>
#include <vector>

#include "engine/blobfile.h"
#include "engine/changewatch.h"
#include "engine/errors.h"
#include "engine/filterlist.h"
#include "engine/index.h"
#include "engine/recbase.h"
#include "engine/sharedchanges.h"
#include "engine/tabledefs.h"
#include "platform/fileio/file.h"
#include "platform/rtl/shortstring.h"

namespace sv::engine {

class TFieldMatcher;

// Open result codes.
enum : int32_t {
    kOpenNoInfoFile = -1,
    kOpenBadInfoFile = -2,
    kOpenNoDataFile = -3,
    kOpenNoIndexFiles = -4,
    kOpenChainOrBlobFailed = -5,
    kOpenPositionFailed = -6,
};

using TKeyValues = std::vector<rtl::ShortString>;

// Why the last Open failed, as far as the file system told it: the errno of
// the file of the set that could not be opened (EBUSY when another open's
// share mode refused it, EACCES or EPERM when its permissions did, EROFS on a
// read-only file system, ENOENT when it does not exist) and that file's name.
// Code 0 when the open succeeded or failed on what the files hold.
struct TOpenFailure {
    int Code = 0;
    std::string File;
};

class TSVVardeb : public TSVRecBase, private IBlobOwner {
public:
    TSVVardeb();
    ~TSVVardeb() override;

    // ---- open, close, status ----
    // Mode: Windows share value (0 reads as 64, read-only). Answers 0 or a
    // negative open result code; never raises.
    int32_t Open(const std::string& name, int32_t mode);
    const TOpenFailure& LastOpenFailure() const { return openFailure_; }
    // The next writable open is of files copied while a writer had them
    // open: the empty records are told by their marks (the chain in the
    // files is the one the writer's open found) and the blob file's free
    // chain may be long; the close then writes both as a closed table has
    // them.
    void SetCopiedWhileOpen(bool on) { copiedWhileOpen_ = on; }
    // Whether another open of this table may write it.
    bool WriterBeside() const { return IsOpen() && info_.OthersWrite(); }
    // Runs Work on this read-only table's files while the writer beside it
    // makes no change: asks it to pause for PauseNs, waits out a change
    // under way, and answers whether no change began before Work ended.
    // False at once when there is no change page to learn it from.
    bool RunBetweenChanges(const std::function<void()>& work, int64_t pauseNs);
    // Writes back (unless read-only) and releases every file; safe to call
    // twice; a failed write is raised after everything is released.
    void Close();
    bool IsOpen() const { return info_.IsOpen(); }

    const TTableDefs& Defs() const { return defs_; }
    int32_t FieldCount() const { return defs_.FieldCount(); }
    int32_t IndexCount() const { return defs_.IndexCount(); }
    int32_t VersionX10() const { return versionX10_; }
    bool ReadOnly() const { return readOnly_; }
    bool HasBlob() const { return hasBlob_; }
    int32_t AutoIncField() const { return autoIncField_; }
    int32_t AutoIncCounter() const { return autoIncCounter_; }
    rtl::ShortString& TableMessage() { return tableMessage_; }
    [[noreturn]] void RaiseTableError(const std::string& msg);
    // RaiseTableError with kTableChangedMessage, as ETableChanged.
    [[noreturn]] void RaiseTableChanged();

    // ---- cursor, navigation, key search, ranges ----
    bool SearchIndex(const uint8_t* key, int32_t indexNo, int32_t& recordNo);
    int32_t GoFirst();
    int32_t GoLast();
    int32_t GoNext();
    int32_t GoPrior();
    int32_t MoveToPosition(int32_t target);
    int32_t CurrentPosition();
    int32_t ChangeIndex(int32_t indexNo);
    int32_t ClearRange();
    int32_t ApplyRange(const TKeyValues& startValues, int32_t startHigh, const TKeyValues& endValues,
                       int32_t endHigh);
    int32_t RangeCount();
    bool NoCurrentRecord() const { return currentRecord_ == -1; }
    int32_t LiveRecordCount();
    // Read-only tables: when another process changed the files since the
    // view was taken, reads them again: the range (its keys kept), the counts
    // and the cursor, which stays on the current record's key (or the next
    // record in the range when that record went), with the filter's verdicts
    // asked again. Answers whether the files had changed.
    bool CatchUp();
    // Reads the current record again (after CatchUp on a read-only table) and
    // synchronises it with the filter; false when nothing is current.
    bool ReadRecord();
    int32_t SeekNearest(const TKeyValues& values, int32_t high);
    bool SeekKey(const TKeyValues& values, int32_t high);
    // Puts the cursor on the record whose key in the current index (index
    // 0's fields breaking ties) Image holds, as the view is now: 0 when that
    // record is in the view; 1 when it is not (gone, outside the range,
    // filtered out) and the cursor stands on the record of the view that
    // follows its key, -1 on the one before it when none follows; -2 when
    // the view holds no record. A caller that kept a record's image returns
    // to it however the positions moved meanwhile.
    int32_t GoToImage(const uint8_t* image);
    int32_t MapFieldsToIndex(std::vector<int32_t>& fieldNos, bool caseSensitive) const;
    int32_t FindIndexName(const rtl::ShortString& name) const;
    int32_t CurrentIndexNo() const { return indexes_.CurrentNo(); }
    TFieldSpec GetFieldSpec(int32_t fieldNo);
    const TIndexDef& GetIndexDef(int32_t indexNo) const { return defs_.Indexes.at(indexNo); }

    int32_t CurrentRecord() const { return currentRecord_; }
    int32_t FirstInRange() const { return firstInRange_; }
    int32_t LastInRange() const { return lastInRange_; }
    bool Bof() const { return bof_; }
    bool Eof() const { return eof_; }

    // ---- filtering and locate ----
    void SetFilterProcs(const TRecordFilterProc& eventProc, const TRecordFilterProc& exprProc);
    void SetFilterSwitches(bool procOn, bool exprOn);
    void SwitchFilter(bool on);
    bool Filtered() const { return filtered_; }
    // Filter-aware moves: filter off, the record number at the cursor;
    // filter on, 1 when a passing record was reached, else 0.
    int32_t First();
    int32_t Last();
    int32_t Next();
    int32_t Prior();
    bool FindResult() const { return findResult_; }
    bool SyncCurrent();
    bool LocateByFields(std::vector<int32_t> fieldNos, uint8_t* keyRecord, int32_t indexNo,
                        int32_t partialLength, bool caseInsensitive, bool syncCursor);
    rtl::ShortString StatusText(int32_t kind);
    const TFilterList& FilterList() const { return filter_; }
    // Off, the locate without an index always scans in index order (tests
    // compare both ways; the answer and the cursor are the same).
    void SetFileOrderLocate(bool on) { fileOrderLocate_ = on; }
    // Data files of this many bytes or more are passed over in up to
    // kLocateParts parts side by side, a thread each.
    static constexpr uint64_t kLocateSplitAt = 4 << 20;
    static constexpr unsigned kLocateParts = 4;
    void SetLocateSplitAt(uint64_t bytes) { locateSplitAt_ = bytes; }

    // ---- record updates and bookmarks ----
    int32_t InsertRecord();
    // InsertRecord for a copy of a record (a rebuild, a restructure): the
    // AutoInc field keeps the value Current holds, and only a null one gets
    // the counter's. The counter then stands above the kept value, so no
    // later insert repeats it; a kept value that is taken already is a key
    // violation where index 0 holds the AutoInc field.
    int32_t InsertCopiedRecord();
    // Raises the AutoInc counter to AtLeast when it is lower and writes it
    // (a copy starts where its source stood); it never goes down.
    void RaiseAutoIncCounter(int32_t atLeast);
    void BeginEdit();
    void PostEdit();
    // Deletes the current record, then synchronises the cursor with the filter.
    int32_t DeleteCurrent();
    void InitRecord(uint8_t* buffer);
    void EmptyAllRecords();
    int32_t AddBookmark(int32_t recordNo);
    void DeleteBookmark(int32_t slot);
    // A read-only table's bookmark also keeps its record's primary key: the
    // writer beside it may delete the record and give its number to another,
    // which the bookmark must not name.
    int32_t CheckBookmark(int32_t slot);
    bool GoToBookmark(int32_t slot);
    const std::vector<int32_t>& Bookmarks() const { return bookmarks_; }

    // ---- blobs ----
    // Blob access for the export: Op 0 loads field FieldNo's blob of record
    // RecordNoOrPosition from the record image Buffer and answers a token;
    // Ops 1-4 (read, write, empty, size) act on the blob a token names.
    int32_t AccessBlob(int32_t op, int32_t fieldNo, int32_t recordNoOrPosition, int32_t count,
                       int32_t token, uint8_t* buffer);
    TBlob* OpenBlob(int32_t fieldNo, int32_t recordNo, const uint8_t* recBuf);
    // OpenBlob on a read-only table, whose caller may hold an older image of
    // the record than the files do.
    TBlob* OpenBlobShared(int32_t fieldNo, int32_t recordNo, const uint8_t* recBuf);
    // Writes every changed blob of record RecordNo as a new chain and puts
    // the new references into RecBuf; a blob emptied gets status 0. The
    // chains RecBuf named before stay untouched and are appended to Replaced,
    // for the caller to free once RecBuf is stored: a kill before that store
    // leaves the stored record with its old blobs whole, after it with its
    // new ones. New chains are appended to Written (to be freed should the
    // record never be stored). Answers the number of references changed.
    // When the new chains together would take the blob file past its size
    // limit, raises the blob file's "Blob file full" message as the table's
    // error before any chain is written.
    int32_t WriteChangedBlobs(int32_t recordNo, uint8_t* recBuf, std::vector<int32_t>& written,
                              std::vector<int32_t>& replaced);
    // Frees chains no record refers to any more; a chain that fails its
    // checks is left alone (it is lost space, not lost data).
    void FreeChainsQuietly(const std::vector<int32_t>& firsts);
    void FreeRecordBlobs(const uint8_t* recBuf);
    void ResetBlobs();
    TBlobFile* BlobFile() const { return blobFile_.get(); }

    // ---- index set (tests and the compaction) ----
    TSorvandelIndex& Indexes() { return indexes_; }
    // Bytes read from the data and index files since the open (tests).
    uint64_t FileBytesRead();
    int32_t CompactDataFile();

private:
    // IBlobOwner
    void SetBlobRef(int32_t recordNo, int32_t fieldNo, int32_t newRef, int32_t oldRef) override;

    // open helpers
    // One open; ChangedMeanwhile tells a read-only open that the writer
    // changed the files while it read them.
    int32_t OpenOnce(const std::string& name, int32_t mode, bool& changedMeanwhile);
    int32_t ReadTableInfo();
    // A writable open over what a writer killed mid-change left: see
    // vardeb_open.cpp. ChainScanned: EmptyList came from the records' marks.
    void MendAfterKill();
    // Whether every index holds as many entries as the data file holds live
    // records.
    bool IndexCountsAgree();
    void RepairIndexes();
    void RaiseCounterAboveRecords();
    void ValidateAndStoreField(int32_t i, const uint8_t* rec);
    void ValidateAndStoreIndex(int32_t i, const uint8_t* rec);

    TIndex& CurIndex() { return *indexes_.Current(); }

    // read-only tables beside a writer (see the header comment)
    // Runs Op after CatchUp; when Op fails while the files change under it,
    // runs it again (a few times) over what they hold then. Writable tables
    // run Op alone.
    template <class Op>
    auto Viewed(Op&& op) -> decltype(op());
    static constexpr int kViewTries = 4;
    // With the writer's change page: calls that keep meeting changes, and
    // the first pause asked for (doubled on each further try).
    static constexpr int kChangedTries = 12;
    static constexpr int64_t kPauseNs = 1'000'000;
    // How long a call keeps trying after kChangedTries before it raises.
    static constexpr int64_t kLongestTryNs = 2'000'000'000;
    // A writer (a program a user works in) is never held longer than this
    // by a reader's call.
    static constexpr int64_t kLongestPauseNs = 100'000'000;
    // How long a call waits for one change of a writer that is still there
    // (stopped, or emptying a huge table) before it gives up.
    static constexpr int64_t kLongestChangeNs = 3'000'000'000;
    // How often a reader looks again whether the table's writer marks its
    // changes on the page the reader reads.
    static constexpr int64_t kPageLookNs = 10'000'000;
    static constexpr const char* kTableChangedMessage =
        "The table changed in another program while it was read; try again";
    struct TViewPlace {
        int32_t Record = -1;
        std::vector<uint8_t> Image;
        bool Bof = true, Eof = true, Found = false, Filtered = false;
        int32_t Pos = 1;
    };
    TViewPlace SavePlace() const;
    void RestoreViewPlace(const TViewPlace& place);
    // The writer's sequence once no change is under way (a change left
    // unfinished by a writer that is gone counts as over).
    uint64_t QuietSequence();
    // Whether the change page tells this read-only table of every change:
    // no writer, or one that marks its changes on it (looked at again every
    // kPageLookNs). Otherwise the files' stamps are watched.
    bool ReadsByPage();
    static int64_t SteadyNs();
    // Reads the files again unless the view is the one of Sequence.
    void CatchUpTo(uint64_t sequence);
    bool CatchUpByStamps();
    // True when the files changed since the last look.
    bool FilesMoved();
    static void PauseForWriter(int attempt);
    void TakeStamps(std::vector<io::FileStamp>& out);
    // Reads the files again: only the pieces the writer changed when
    // Pieces is given, else everything.
    void Reload(const std::vector<TSharedChanges::TPiece>* pieces = nullptr);
    static bool WholeTableIn(const std::vector<TSharedChanges::TPiece>& pieces);
    void CatchUpIndex(TIndex& idx, const std::vector<TSharedChanges::TPiece>* pieces);
    // A writable open notes its writes on the change page.
    void NoteWrites();
    // Empty records counted again after the files changed.
    void LearnEmptyRecords();
    // The next live record after (Forward) or before Prev in key order and
    // inside the range, its image in Out; -1 when there is none. Moves the
    // index cursor onto it.
    int32_t StepShared(bool forward, const uint8_t* prev, uint8_t* out);
    // Reads the current index again and searches for the entry after
    // (Forward) or before Key.
    int32_t SeekBeside(const uint8_t* key, bool forward);
    int32_t MoveShared(bool forward);
    // Whether the current record is the range's end record (not only one that
    // took its number).
    bool AtRangeEnd(bool forward);
    // Puts the index cursor back on the current record's key.
    void ReturnToCurrent();
    int32_t FindPassingShared(bool checkCurrent, bool forward, bool move);
    bool PassesShared(int32_t r, const uint8_t* rec);
    void CheckIndexPosition(const char* message);
    std::vector<uint8_t> BuildKey(const TKeyValues& values, int32_t high, int which);
    void WholeIndexRange(int32_t indexNo);
    void ReadCurrent();
    bool CheckRangeEmpty();
    void NoCurrentRecordState();
    void RangeInit();
    void ApplyRangeStart();
    void ApplyRangeEnd();
    bool SeekKeyBuffer();
    int32_t SeekNearestNow(const TKeyValues& values, int32_t high);
    int32_t MoveToPositionNow(int32_t target);
    int32_t ChangeIndexNow(int32_t indexNo);
    void FillBuffer(BufferId id, uint8_t value);
    // Puts the current index's cursor on record R (read and searched by key);
    // -1 leaves no current record.
    void PlaceCursorOn(int32_t r);
    // PlaceCursorOn, then the current record and position follow.
    void RestorePlace(int32_t r);

    // filter helpers
    void SwitchFilterNow(bool on);
    // Next (Forward) or Prior.
    int32_t Step(bool forward);
    void PlaceAfterFilterOff();
    bool Evaluate(int32_t r, const uint8_t* rec, bool countIt);
    void CountPassing(bool reevaluate);
    bool CheckState(int32_t r);
    int32_t FindPassing(bool checkCurrent, bool forward, bool move);
    bool FilteredFirst();
    bool FilteredLast();
    bool FilteredNext();
    bool FilteredPrior();
    bool RecordPasses(const uint8_t* rec, int32_t r);
    bool LocateInFileOrder(const std::vector<int32_t>& fieldNos, uint8_t* keyRecord, int32_t partialLength,
                           bool caseInsensitive, bool syncCursor);
    // The file-order pass over records From .. To - 1: the matching record
    // in the range that sorts first in the current index (No -1 when none);
    // false when the file could not be read. Safe beside another such pass.
    struct TLocateBest {
        int32_t No = -1;
        std::vector<uint8_t> Record;
    };
    // Run is the part's read buffer, a whole number of records long; Best's
    // Record is record-sized. Allocates nothing.
    bool ScanForLocate(int32_t from, int32_t to, const TFieldMatcher& matches, bool direct,
                       std::vector<uint8_t>& run, TLocateBest& best) const;
    // The parts' read buffers, kept from one locate to the next: fresh
    // memory costs a page fault per page on every pass.
    std::vector<std::vector<uint8_t>> locateRuns_;
    bool LocateWithoutIndex(const std::vector<int32_t>& fieldNos, uint8_t* keyRecord, int32_t partialLength,
                            bool caseInsensitive, bool syncCursor);
    bool LocateThroughIndex(const std::vector<int32_t>& fieldNos, uint8_t* keyRecord, int32_t indexNo,
                            int32_t partialLength, bool caseInsensitive, bool syncCursor);

    // update helpers
    // KeepAutoInc is fixed at compile time, so the ordinary insert pays
    // nothing for the copies' kept values.
    template <bool KeepAutoInc>
    int32_t Insert();
    void AdjustRange(const uint8_t* rec, int32_t r);
    void RefreshRangeEnds(bool wasFirst, bool wasLast);
    void InsertIntoIndex(int32_t i, int32_t r, const uint8_t* rec);
    // Writes the counters for a table in use: the empty count one above the
    // list's length, so that a chain read from the file after a kill (the
    // close writes the exact count) always reads short of it.
    void WriteCounters();
    TTableCounters InUseCounters() const;
    // Before the first change of an open: the counters say that the table
    // is in use (WriteCounters).
    void MarkChanging();
    bool changesMarked_ = false;
    // Index I starts afresh (every index with ResetAllIndexes); index 0's
    // reset writes the counters of a table in use, which are then marked.
    void ResetIndexInUse(int32_t i);
    void ResetAllIndexes();
    void DeleteOnly(int32_t r);
    void ClearBlobRefs(uint8_t* rec) const;
    void CopyBlobRefs(uint8_t* to, const uint8_t* from) const;
    void RecoverCursor();

    sv::io::File info_;
    std::vector<int32_t> bookmarks_;
    // Read-only tables: the image of each slot's record when it was taken.
    std::vector<std::vector<uint8_t>> bookmarkImages_;
    // CheckBookmark inside a view.
    int32_t CheckBookmarkNow(int32_t slot);
    bool filtered_ = false;
    TFilterList filter_;
    bool findResult_ = false;
    bool fileOrderLocate_ = true;
    uint64_t locateSplitAt_ = kLocateSplitAt;
    rtl::ShortString tableMessage_;
    TOpenFailure openFailure_;
    int32_t versionX10_ = 0;
    int32_t autoIncCounter_ = 0;
    int32_t autoIncField_ = -1;
    std::unique_ptr<TBlobFile> blobFile_;
    bool hasBlob_ = false;
    std::vector<TBlob> blobs_;
    bool readOnly_ = false;
    TSorvandelIndex indexes_;
    TTableDefs defs_;
    std::string tableName_;
    // Blob tokens name the open life they were handed out in.
    uint32_t openGeneration_ = 0;

    int32_t currentRecord_ = -1;
    int32_t firstInRange_ = -1;
    int32_t lastInRange_ = -1;
    int32_t rangeStartPos_ = 1;
    int32_t currentPos_ = 1;
    // Over a whole index the range count is the index's entry count, which
    // costs a read of every block the first time: it is taken only when
    // asked for. While pending, inserts and deletes need not adjust it.
    int32_t rangeCount_ = 0;
    bool rangeCountPending_ = false;
    int32_t RangeCountNow();
    void SetRangeCount(int32_t n) {
        rangeCount_ = n;
        rangeCountPending_ = false;
    }
    bool bof_ = true;
    bool eof_ = true;
    // The range is the whole index (no ApplyRange since the index changed).
    bool wholeRange_ = true;

    TChangeWatch watch_;
    // The writer's change page (every open of the table attaches to it): a
    // writable table marks its changes there, a read-only one learns of them.
    TSharedChanges changes_;
    // The sequence the read-only view was read at (when viewKnown_).
    uint64_t viewSequence_ = 0;
    bool viewKnown_ = false;
    // What ReadsByPage found last, and when.
    bool pageLooked_ = false;
    bool pageBelieved_ = false;
    int64_t pageLookedNs_ = 0;
    // An odd sequence whose writer is gone (0: none known).
    uint64_t deadSequence_ = 0;
    // What this reader has read of the files is right as of piecesSequence_
    // but for the pieces the writer noted since (when piecesKnown_).
    uint64_t piecesSequence_ = 0;
    bool piecesKnown_ = false;
    std::vector<TSharedChanges::TPiece> pieces_;
    // Set by a catch-up of this call whose current record went: 1 when the
    // cursor now stands on the record after its key, -1 before it, else 0.
    int replacedToward_ = 0;
    bool copiedWhileOpen_ = false;
    // A step in Direction that the catch-up has made already.
    bool StepDoneByCatchUp(int direction);
    int viewDepth_ = 0;
    // EmptyList no longer tells the files' empty records (read-only tables).
    bool emptyListStale_ = false;
    // Scratch images of the steps of a read-only table.
    std::vector<uint8_t> stepImage_, stepPrev_;
};

template <class Op>
auto TSVVardeb::Viewed(Op&& op) -> decltype(op()) {
    if (!readOnly_ || viewDepth_ > 0) return op();
    struct Depth {
        int& d;
        explicit Depth(int& depth) : d(depth) { ++d; }
        ~Depth() { --d; }
    } depth(viewDepth_);
    // A failure that another process's write explains is not the caller's
    // to hear of: the messages go back to what they were before a retry.
    const rtl::ShortString tableMessage = tableMessage_;
    const rtl::ShortString engineMessage = EngineMessage();
    if (!ReadsByPage()) {
        for (int attempt = 1;; ++attempt) {
            try {
                replacedToward_ = 0;
                CatchUpByStamps();
                return op();
            } catch (const std::exception&) {
                if (attempt >= kViewTries || !FilesMoved()) throw;
            }
            tableMessage_ = tableMessage;
            SetEngineMessage(engineMessage.view());
            PauseForWriter(attempt);
        }
    }
    // The writer tells of its changes: an answer stands when no change began
    // while it was read; otherwise the place goes back to where the call
    // found it and the call runs again over what the files hold then.
    const TViewPlace place = SavePlace();
    struct PauseEnd {
        TSharedChanges& c;
        ~PauseEnd() { c.EndPause(); }
    } pauseEnd{changes_};
    const int64_t start = SteadyNs();
    for (int attempt = 1;; ++attempt) {
        const uint64_t seq = QuietSequence();
        try {
            replacedToward_ = 0;
            CatchUpTo(seq);
            if constexpr (std::is_void_v<decltype(op())>) {
                op();
                if (changes_.Sequence() == seq) return;
            } else {
                auto result = op();
                if (changes_.Sequence() == seq) return result;
            }
        } catch (const std::exception&) {
            if (changes_.Sequence() == seq) throw;
        }
        viewKnown_ = false;
        tableMessage_ = tableMessage;
        SetEngineMessage(engineMessage.view());
        RestoreViewPlace(place);
        // The writer honours pauses only part of its time (see
        // TSharedChanges): a call keeps trying for a while before it gives up.
        if (attempt >= kChangedTries) {
            if (SteadyNs() - start > kLongestTryNs) RaiseTableChanged();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        // A writer that keeps changing the table is asked for a moment's
        // pause, long enough for this call to read.
        if (attempt >= 2) changes_.AskPause(std::min(kPauseNs << std::min(attempt - 2, 20), kLongestPauseNs));
    }
}

}  // namespace sv::engine
