#pragma once
// TSorvandel: a dataset over one table of the Sorvandel engine
// (engine/include/sorvandel.h). Each instance owns one engine connection
// (DLL_Connect in the constructor, DLL_Disconnect in the destructor) and at
// most one open table. The component stores no records: the engine keeps the
// current record of the connection, and the component moves the engine
// cursor and copies whole records in and out of its record buffers.
//
// Record buffer (RecBufSize bytes, allocated zero-filled):
//
//   offset                      size            content
//   0                           RecSize         the engine record image: one
//                                               status byte per field (0 null,
//                                               1 value), then the values at
//                                               the engine's offsets
//   RecSize                     1               spare
//   CalcFieldsOfs = RecSize+1   CalcFieldsSize  calculated fields: per field a
//                                               status byte, then the value
//   RecInfoOfs                  8               TRecInfo
//   BookmarkOfs = RecInfoOfs+8  8               TTableBookmark
//   PassingNoOfs = BookmarkOfs+8 8              TPassingNo: the record's
//                                               number among the records
//                                               the filter lets through
//
// Invariants
//   - Field layout (offset, size, type letter per engine field) is read once
//     at open; field access and the filter callbacks never ask the engine.
//   - The engine field number of a data field is its FieldNo - 1.
//   - Blob bytes written while editing stay in the component (one pending
//     value per field of the edited record) until the post, which hands them
//     to the engine immediately before the post call; cancel and close drop
//     them. The engine's one blob object per field may therefore be re-read
//     for any other record at any time without losing an edit.
//   - A bookmark from GetBookmark names an engine bookmark slot; the slot is
//     followed or freed only while it is registered to that very bookmark
//     and the engine slot still holds its record number.
//   - The engine holds the index, range and filter switches the component
//     last sent (viewIndex_, viewRange_, Filtered): a change the engine fails
//     to make is taken back whole, and when the engine cannot be brought back
//     at once, the whole view is sent again before the engine is next read.
//   - Engine failures inside the wrapped operations (record fetch, count,
//     record size, add, edit, post, cancel, delete, first, last, set-to-record,
//     field definitions, and the index/filter operations that say so) leave as
//     ESorvandelError with the engine's last message for that call.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "component/svfilt.h"
#include "engine/include/sorvandel.h"
#include "platform/data/dataset.h"
#include "platform/data/datasource.h"
#include "platform/data/fields.h"
#include "platform/data/stream.h"
#include "platform/rtl/errors.h"

namespace sv::component {

// An engine failure inside a wrapped operation, carrying the engine's message.
class __attribute__((visibility("default"))) ESorvandelError : public rtl::Exception {
public:
    using rtl::Exception::Exception;
};

namespace texts {
inline constexpr std::string_view SUnexpectedError = "Unexpected internal Sorvandel data handling error";
inline constexpr std::string_view SRecordLocked = "That record is already locked";
inline constexpr std::string_view SBookmarkUnavailable = "The bookmarked record is unavailable or deleted";
inline constexpr std::string_view SBlobAccess = "Unable to access blob data";
inline constexpr std::string_view SBlobFilterMode = "Unable to access blob fields in filter mode";
inline constexpr std::string_view STableNameTooLong = "The table name is longer than 255 characters";
}  // namespace texts

enum TPositionMarker { tpInTable, tpAtFirst, tpAtLast };
enum TRecordStatus : uint8_t { rsBrowse, rsEdit, rsInvalid };

#pragma pack(push, 1)
struct TRecInfo {
    int32_t RecNo;          // 1-based position in the current range; -1 for a new record
    uint8_t Status;         // TRecordStatus
    uint8_t BookmarkFlag;   // db::TBookmarkFlag
    uint8_t Spare[2];
};
struct TTableBookmark {
    int32_t RecordNo;       // engine record number
    int32_t Slot;           // engine bookmark slot (a buffer's copy: the record number again)
};
// A record's number among the records the filter lets through, kept in each
// record buffer and for the engine cursor: No > 0 is the No-th passing
// record from the first, No < 0 the (-No)-th from the last, 0 not known. A
// number holds only in the epoch it was taken in; the dataset's epoch moves
// on whenever the passing records or their order may have changed (open,
// post, delete, filter, index, range, emptying).
struct TPassingNo {
    int32_t No;
    uint32_t Epoch;
};
#pragma pack(pop)
static_assert(sizeof(TRecInfo) == 8 && sizeof(TTableBookmark) == 8 && sizeof(TPassingNo) == 8);

class TBlobStream;

class TSorvandel : public db::TDataSet {
public:
    // Where one engine field lives in the record image.
    struct TEngineField {
        int32_t Offset = 0;
        int32_t Size = 0;
        char Type = 'X';
    };

    // CallerId is any number the caller chooses to tell its connections apart.
    explicit TSorvandel(int32_t callerId = 0);
    ~TSorvandel() override;

    // ---- Properties ------------------------------------------------------
    const std::string& TableName() const { return tableName_; }
    // Only on a closed dataset; a name longer than 255 bytes is refused (the
    // engine would open a shorter name).
    void SetTableName(const std::string& name);
    bool ReadOnly() const { return readOnly_; }
    // Only on a closed dataset; takes effect at the next open.
    void SetReadOnly(bool value);
    // Set before Open to force a read-only, sharing open whatever ReadOnly says.
    bool OpenReadOnly = false;
    std::string About = "V4.2";

    TUserHandle Handle() const { return handle_; }
    // The table was opened for reading and writing.
    bool CanWrite() const { return canWrite_; }

    // ---- Copies of records (a restructure) ---------------------------------
    // On, the AutoInc field can be written and a posted new record keeps the
    // AutoInc value it carries (only a null one gets the next number), so a
    // copied table keeps the keys other tables point at. Off (the default),
    // the field is read-only and every new record is numbered.
    bool KeepAutoInc() const { return keepAutoInc_; }
    void SetKeepAutoInc(bool value);
    // The AutoInc counter of the open table: the value the next insert hands
    // out. Raising it (never lowering) needs a writable table.
    int AutoIncCounter();
    void RaiseAutoIncCounter(int atLeast);

    // ---- Public overrides of the data layer --------------------------------
    db::TBookmark GetBookmark() override;
    void FreeBookmark(db::TBookmark& bookmark) override;
    bool BookmarkValid(const db::TBookmark& bookmark) override;
    // 0 for the same record (or both none), 1 otherwise: bookmarks tell
    // equality only, not order.
    int CompareBookmarks(const db::TBookmark& a, const db::TBookmark& b) override;
    std::unique_ptr<db::TStream> CreateBlobStream(db::TField& field, db::TBlobStreamMode mode) override;
    bool GetCurrentRecord(db::TRecordBuffer buffer) override;
    db::TVariant GetStateFieldValue(db::TDataSetState state, db::TField& field) override;
    // Positioned: the engine jumps to the position (landing where stepping
    // would, at the first or last record beyond either end) and the window is
    // re-read around it. While filtered it steps through the passing records
    // to the first one at or beyond the position (going back: at or before).
    void SetRecNo(int value) override;
    // The active record's number among the records the filter lets through
    // (1 for the first), so it never exceeds RecordCount; RecNo while not
    // filtered; -1 without a record (none passes, a new record). Numbers
    // follow the moves from record to record; after a jump (a locate, a
    // bookmark, a post) the passing records between the record and the
    // nearer end of the range are counted once.
    int FilteredRecNo();

    // ---- Services for the blob stream, the filter callbacks and the other
    //      units of the component ---------------------------------------------
    // The buffer field access uses in the current state; false when none.
    bool GetActiveRecBuf(db::TRecordBuffer& buffer);
    const TEngineField& EngineField(int engineFieldNo) const;
    int EngineFieldCount() const { return static_cast<int>(engineFields_.size()); }
    int RecordSize() const { return recSize_; }
    int RecBufSize() const { return recBufSize_; }
    TRecInfo& RecInfo(db::TRecordBuffer buffer) const;
    TTableBookmark& BookmarkOf(db::TRecordBuffer buffer) const;
    TRecordStatus GetRecordStatus(db::TRecordBuffer buffer) const;
    void SetRecordStatus(db::TRecordBuffer buffer, TRecordStatus status);
    void MoveFromDBBuffer(db::TRecordBuffer buffer);
    void MoveToDBBuffer(db::TRecordBuffer buffer);
    // Runs Body; any exception becomes ESorvandelError with the engine's last
    // message (cleared before Body runs, so a stale one is never shown).
    template <class Body>
    void Wrapped(Body&& body) {
        ClearLastMessage();
        try {
            body();
        } catch (const ESorvandelError&) {
            throw;
        } catch (...) {
            GetDBError();
        }
    }
    // Drops the engine's last message, so that a failure that sets none is
    // not reported with an older one.
    void ClearLastMessage();
    // Raises ESorvandelError with the engine's last message or the fixed text.
    [[noreturn]] void GetDBError();
    // Dataset state as seen by the blob stream and the filter units.
    db::TDataSetState DataSetState() const { return State(); }
    db::TRecordBuffer FilterBuffer() const { return filterBuffer_.data(); }

    // ======================================================================
    // Indexes, key search, ranges, table operations (sorvandel_indexes.cpp),
    // locate, lookup, filters and master-detail (sorvandel_locate.cpp,
    // sorvandel_master.cpp) are declared here by their unit.
    // ---- begin: declarations of the index, locate, filter and master units ----
    // Indexes and key search (sorvandel_indexes.cpp). Key and range values are
    // texts, one per leading field of the current index; "", "Nil" and "NULL"
    // (any case) mean null.
    void ListIndexNames(std::vector<std::string>& list);
    // The current index's name; empty when closed.
    std::string IndexName();
    // While loading only remembers the name (Loaded applies it); otherwise
    // switches to the named index and goes to its first record.
    void SetIndexName(const std::string& value);
    int getIndexCount();
    int getIndexFieldCount();
    // Field names of the current index, each followed by ";".
    std::string getIndexFields();
    void UpdateIndexDefs() override;
    bool FindKey(const std::vector<std::string>& keyValues);
    void FindNearest(const std::vector<std::string>& keyValues);
    void setRange(const std::vector<std::string>& startValues, const std::vector<std::string>& endValues);
    void CancelRange();
    // True when the range holds no record.
    bool CheckRange();
    void EmptyTable();
    // Creates TableName from FieldDefs and IndexDefs (the first index is the
    // primary one).
    void CreateTable();
    int getTotalRecCount();
    int RebuildSorvandel(int& recovered, int& damaged);
    // The engine's word on the last RebuildSorvandel: why it failed (a negative
    // result carries no text of its own), or what a rebuild that succeeded
    // left aside; empty when it had nothing to say.
    const std::string& RebuildMessage() const { return rebuildMessage_; }
    void Loaded() override;

    // Locate, lookup and filters (sorvandel_locate.cpp).
    bool Locate(std::string_view keyFields, const db::TVariant& keyValues, db::TLocateOptions options) override;
    db::TVariant Lookup(std::string_view keyFields, const db::TVariant& keyValues,
                        std::string_view resultFields) override;
    bool LocateRecord(std::string_view keyFields, const db::TVariant& keyValues, db::TLocateOptions options,
                      bool syncCursor);
    void SetFilterText(const std::string& value) override;
    void SetFiltered(bool value) override;
    void SetFilterOptions(db::TFilterOptions value) override;
    void SetOnFilterRecord(TFilterRecordEvent value) override;
    // Sends both filter switches to the engine.
    void InternalSetFilter();
    // The engine's one-line cursor status.
    std::string InternalStatus();

#ifndef SV_NO_MASTER_DETAIL
    // The component of the oldest package has no master-detail links.
    // Master-detail (sorvandel_master.cpp). At most kMaxMasterFields link
    // fields; the detail shows the records whose leading index fields equal
    // the master's current values.
    static constexpr int kMaxMasterFields = 10;
    db::TDataSource* GetDataSource() override;
    void SetDataSource(db::TDataSource* value);
    const std::string& MasterFields() const { return masterLink_.FieldNames(); }
    void SetMasterFields(const std::string& value);
    void GetDetailLinkFields(std::vector<db::TField*>& masterFields, std::vector<db::TField*>& detailFields) override;
    void SetDetailLinkRange(const std::vector<db::TField*>& masterFields);
    // Applies the master's range again when the link is active.
    void CheckMasterRange();
    // The text a master value crosses to the engine as: every digit of a
    // float, milliseconds of a date-time, TRUE/FALSE; "" for null.
    static std::string MasterValueText(const db::TField& field);

#endif
protected:
    bool FindRecord(bool restart, bool goForward) override;
#ifndef SV_NO_MASTER_DETAIL
    void DoOnNewRecord() override;
    void MasterChanged();
    void MasterDisabled();
#endif

private:
    // Packs texts into consecutive 256-byte short strings (at least one).
    static std::vector<uint8_t> KeyArea(const std::vector<std::string>& values);
    // At the first fetch after opening: the range of an open master.
#ifndef SV_NO_MASTER_DETAIL
    void ApplyMasterRangeAtOpen();
#endif
    // FindKey with fewer values than the current index has fields.
    bool FindLeadingKey(const std::vector<std::string>& keyValues);

    // ---- The view the engine shows (sorvandel_core_filter.cpp) ----------------
    // The engine cannot be asked which index, range and filter switches it
    // holds, and a change that fails half-way leaves them unknown. So the
    // component keeps what it last told the engine, puts that back when a
    // change fails, and sends it whole whenever it may have been lost.
    struct TRangeValues {
        std::vector<std::string> Start, End;
    };
    // Runs Change, which sends a change of the view that the component's
    // record of it already shows. When it raises, Undo puts the record back
    // as it was and the engine is brought in line with it before the
    // exception goes on.
    template <class Change, class Undo>
    void ChangeView(Change&& change, Undo&& undo) {
        PassingSetChanged();
        try {
            change();
        } catch (...) {
            undo();
            RestoreView();
            throw;
        }
    }
    // Sends the whole view: filter off, index, range, filter switches, and
    // the filter on again when filtered (so every verdict is asked afresh).
    // The cursor ends on the first record.
    void SendView();
    // SendView after a failure; when the engine fails again, the view is
    // sent before the engine is next read (EnsureView).
    // RestoreView also leaves the data layer without a cursor record, so
    // that the next move puts the engine on the dataset's record first.
    void RestoreView();
    // Sends the view when it is stale, then returns the cursor to the record
    // of the buffer the data layer believes it stands on.
    void EnsureView();
    // Puts the engine's cursor on the record Image holds, found by its key
    // (record numbers and positions move under a writer beside a reader):
    // DLL_GoToRecordImage's answer. When the record is not in the view the
    // cursor stands beside where it was, and besideStep_ makes the next
    // fetch toward that side take the record there without stepping.
    int32_t ReturnToImage(const uint8_t* image);
    int besideStep_ = 0;
    int32_t viewIndex_ = 0;
    std::optional<TRangeValues> viewRange_;
    bool viewStale_ = false;

    std::string storedIndexName_;
    // The key record of locate and lookup; the filter callbacks have the
    // filter buffer to themselves, so a locate that makes the engine call
    // them keeps its key.
    std::vector<uint8_t> locateBuffer_;
    TExprFilter exprFilter_{*this};
#ifndef SV_NO_MASTER_DETAIL
    db::TMasterDataLink masterLink_{*this};
#endif

public:
    // ---- end: declarations of the index, locate, filter and master units ----
    // ======================================================================

protected:
    // ---- Data-layer hooks ---------------------------------------------------
    db::TRecordBuffer AllocRecordBuffer() override;
    void FreeRecordBuffer(db::TRecordBuffer& buffer) override;
    db::TGetResult GetRecord(db::TRecordBuffer buffer, db::TGetMode mode, bool doCheck) override;
    int GetRecordSize() override;
    void InternalOpen() override;
    void InternalClose() override;
    bool IsCursorOpen() const override { return cursorOpen_; }
    void InternalInitFieldDefs() override;
    void InternalFirst() override;
    void InternalLast() override;
    void InternalSetToRecord(db::TRecordBuffer buffer) override;
    void InternalGotoBookmark(const uint8_t* bookmark) override;
    void InternalInitRecord(db::TRecordBuffer buffer) override;
    void InternalAddRecord(db::TRecordBuffer buffer, bool append) override;
    void InternalInsert() override;
    void InternalEdit() override;
    void InternalPost() override;
    void InternalCancel() override;
    void InternalDelete() override;
    void InternalRefresh() override;
    void GetBookmarkData(db::TRecordBuffer buffer, uint8_t* data) override;
    void SetBookmarkData(db::TRecordBuffer buffer, const uint8_t* data) override;
    db::TBookmarkFlag GetBookmarkFlag(db::TRecordBuffer buffer) override;
    void SetBookmarkFlag(db::TRecordBuffer buffer, db::TBookmarkFlag flag) override;
    bool GetFieldData(const db::TField& field, void* buffer) override;
    void SetFieldData(db::TField& field, const void* buffer) override;
    int GetRecordCount() override;
    int GetRecNo() override;
    bool GetCanModify() override { return canWrite_ && !readOnly_; }
    void ClearCalcFields(db::TRecordBuffer buffer) override;

    // ---- Filter plumbing (completed by the filter unit) ----------------------
    // Sends the filter switches at the first fetch after opening.
    void SetNewActiveFilter();
    // The engine's callbacks: Data is the TSorvandel.
    static int32_t RecordProcFilterCode(void* data, const uint8_t* record);
    static int32_t RecordExprFilterCode(void* data, const uint8_t* record);
    bool RecordProcFilter(const uint8_t* record);
    bool RecordExprFilter(const uint8_t* record);
    // Copies a raw engine record into the filter buffer.
    void LoadFilterBuffer(const uint8_t* record);
    bool procFilterOn_ = false;
    bool exprFilterOn_ = false;
    bool filterPending_ = false;

private:
    friend class TBlobStream;

    // ---- Fields and parameters ----------------------------------------------
    void ReadEngineFields();
    void SetFieldParams();
    void ReadDataField(const db::TField& field, const uint8_t* record, void* buffer) const;
    void WriteDataField(const db::TField& field, uint8_t* record, const void* buffer) const;

    // ---- Pending blobs of the edited record ------------------------------------
    // The pending value of engine field FieldNo when Buffer is the record being
    // edited or inserted; nullptr otherwise.
    std::vector<uint8_t>* PendingBlob(db::TRecordBuffer buffer, int engineFieldNo);
    std::vector<uint8_t>& MakePendingBlob(db::TRecordBuffer buffer, int engineFieldNo);
    // Hands the pending blobs to the engine for the record in Buffer.
    void WritePendingBlobs(db::TRecordBuffer buffer);
    void DropPendingBlobs();

    // ---- Bookmarks ---------------------------------------------------------------
    // The engine slot a bookmark may use, or -1.
    int32_t OwnedSlot(const uint8_t* bookmark) const;

    bool IsEditedBuffer(db::TRecordBuffer buffer) const;

    // ---- Numbers among the passing records (TPassingNo) ------------------------
    TPassingNo& PassingNoOf(db::TRecordBuffer buffer) const;
    void PassingSetChanged() { ++passingEpoch_; }
    // The number of the cursor's record before a move, when the cursor still
    // stands on the record it was taken for.
    int32_t CursorPassingNo();
    void SetCursorPassingNo(int32_t no, int32_t recordNo);
    // Counts the number of the record in Target and gives the other buffers
    // theirs; the engine cursor ends where the data layer left it.
    int32_t CountPassingNo(db::TRecordBuffer target);

    TUserHandle handle_ = 0;
    int bookmarkOfs_ = 0;
    int passingNoOfs_ = 0;
    uint32_t passingEpoch_ = 1;
    int32_t cursorNo_ = 0;
    int32_t cursorRecord_ = -1;
    uint32_t cursorEpoch_ = 0;
    // The last RecordCount and the epoch it was taken in.
    int lastCount_ = 0;
    uint32_t countEpoch_ = 0;
    int calcFieldsOfs_ = 0;
    bool cursorOpen_ = false;
    int recBufSize_ = 0;
    int recInfoOfs_ = 0;
    int recSize_ = 0;
    std::string tableName_;
    std::string rebuildMessage_;
    TPositionMarker positionMarker_ = tpAtFirst;
    bool canWrite_ = false;
    bool readOnly_ = false;
    bool keepAutoInc_ = false;
    mutable std::vector<uint8_t> filterBuffer_;
    std::vector<uint8_t> oldValueBuffer_;
    std::vector<TEngineField> engineFields_;
    // Engine slot -> the data of the bookmark that holds it (identity only).
    std::unordered_map<int32_t, const uint8_t*> bookmarkSlots_;
    // The record being edited or inserted, and its pending blob values.
    db::TRecordBuffer editBuffer_ = nullptr;
    std::unordered_map<int, std::vector<uint8_t>> pendingBlobs_;
    // The blob fields while open, whose Modified flags end with the edit.
    std::vector<db::TBlobField*> blobFields_;
};

// The stream through which blob fields read and write the value of the
// current record's blob. Reads and writes of the record being edited go to
// the component's pending value; other records are read from the engine.
// On a read-only open (which a writer in another process may change at any
// moment) the blob is read whole when the stream is made, from one state of
// the table, and every read and size comes from that copy: one stream shows
// one version of the value from its first read to its last. Without a record
// (an empty dataset) it transfers nothing.
class TBlobStream : public db::TStream {
public:
    TBlobStream(db::TBlobField& field, db::TBlobStreamMode mode);
    ~TBlobStream() override;

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, db::TSeekOrigin origin) override;
    // Cuts or extends the value (writing modes only).
    void SetSize(int64_t size) override;
    // Empties the value from the start.
    void Truncate();

private:
    int64_t EngineSize();
    std::vector<uint8_t>& Writable();
    // Copies the engine's loaded blob into Whole (read-only opens).
    void TakeWhole();

    db::TBlobField& field_;
    TSorvandel& dataSet_;
    db::TBlobStreamMode mode_;
    int fieldNo_;                           // engine field number
    bool modified_ = false;
    db::TRecordBuffer record_ = nullptr;
    int32_t blob_ = 0;                      // engine blob token; 0 when none
    std::vector<uint8_t>* pending_ = nullptr;
    std::vector<uint8_t> whole_;
    bool hasWhole_ = false;
    int64_t position_ = 0;
};

// Maps between the data layer's field types and the engine's type ordinals.
// Ordinals: 0 B, 1 C, 2 D, 3 F, 4 I, 5 R, 6 S, 7 A, 8 L, 9 G, 10 M, 11 E.
int DBFieldTypeToOrdinal(db::TFieldType type);
db::TFieldType OrdinalToDBFieldType(int ordinal);
// The data type of an engine type letter (R is a float); ftUnknown otherwise.
db::TFieldType LetterToDBFieldType(char letter);
// The type letter of a new field; 'X' for a type tables cannot hold.
char DBFieldTypeToLetter(db::TFieldType type);

}  // namespace sv::component
