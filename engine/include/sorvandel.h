/*
 * sorvandel.h - the exported interface of the Sorvandel table engine
 * (libsorvandel.so).
 *
 * Every function has C linkage and the platform's C calling convention.
 *
 * Conventions
 *   - A caller opens a connection with DLL_Connect and passes the handle to
 *     every table function. Only the low 16 bits of a handle are read; handle
 *     0 is never valid; handles are never reused while the library is loaded.
 *     A connection holds at most one open table.
 *   - A short string is a 256-byte area: a length byte, then up to 255
 *     characters. An "out" short string needs such an area unless a maximum
 *     length is passed with it (then MaxLen + 1 bytes).
 *   - A Boolean is one byte (0 false, anything else true).
 *   - An array of key values is the address of consecutive 256-byte short
 *     strings together with the index of its last element (High).
 *   - A list of field numbers is the address of int32_t values and their
 *     count; DLL_MapFieldsToIndex reorders it in place.
 *   - Field and index numbers are 0-based.
 *
 * Failures
 *   - DLL_OpenTable, DLL_TableUtils and DLL_RebuildTable answer negative
 *     results; DLL_LocateRecord answers false.
 *   - Every other failure raises a C++ exception derived from
 *     sv::rtl::Exception (platform/rtl/errors.h). A C++ caller catches any
 *     engine failure without looking at its type and reads the text with
 *     DLL_InternalStatus kind 1. A C caller must not let such an exception
 *     reach C frames: call the engine from C++ code.
 *
 * Table creation takes the definition lists TSVFieldList and TSVIndexList
 * (definitions/deflists.h) by address; both modules must be built from that
 * one definition.
 */
#ifndef SORVANDEL_H
#define SORVANDEL_H

#include <stdint.h>

#ifdef __cplusplus
namespace sv {
class TSVFieldList;
class TSVIndexList;
}  // namespace sv
typedef sv::TSVFieldList SvFieldList;
typedef sv::TSVIndexList SvIndexList;
#else
typedef struct SvFieldList SvFieldList;
typedef struct SvIndexList SvIndexList;
#endif

/* Connection handle answered by DLL_Connect. */
typedef int32_t TUserHandle;
/* A 256-byte short-string area: length byte and up to 255 characters. */
typedef uint8_t SvShortString[256];
/* A filter method: called with its object and the address of a record image;
 * the low byte of the answer tells whether the record passes. */
typedef int32_t (*SvRecordFilterCode)(void* data, const uint8_t* record);

/* Open modes (Windows share values). */
#define SV_OPEN_READ_ONLY 64  /* read, deny none */
#define SV_OPEN_READ_WRITE 34 /* read/write, deny others writing */

/* DLL_TableUtils operations. */
#define SV_TABLE_RENAME 0
#define SV_TABLE_DELETE 1
#define SV_TABLE_COPY 2
#define SV_TABLE_RECREATE 3
#define SV_TABLE_CREATE_MISSING 4

#ifdef __cplusplus
extern "C" {
#endif

/* ---- connections ------------------------------------------------------ */
TUserHandle DLL_Connect(int32_t callerId);
int32_t DLL_Disconnect(TUserHandle handle);
/* Text: the number of connections, then "i/CallerId TableName :" for each. */
void ShowStats(uint8_t* text);

/* ---- open, close, structure ------------------------------------------- */
/* 0 or more: open (0 also when this connection's table was open already);
 * -1..-6: the table could not be opened. */
int32_t DLL_OpenTable(TUserHandle handle, const uint8_t* tableName, int32_t openMode);
/* Why this connection's last DLL_OpenTable failed, as the file system told
 * it: 0 when nothing is known (the open succeeded, or failed on what the
 * files hold), else the errno of the file of the table's set that could not
 * be opened: EBUSY when another open holds it (a second writer), EACCES or
 * EPERM when its permissions refuse the open, EROFS on a read-only file
 * system. FileName (a short-string area, or null) gets that file's name
 * without its folder. The open's result keeps its meaning. This export has
 * no ordinal: callers built against the ordinal table never bind it. */
int32_t DLL_OpenFailure(TUserHandle handle, uint8_t* fileName);
void DLL_CloseTable(TUserHandle handle);
uint8_t DLL_CheckOpen(TUserHandle handle);
int32_t DLL_RecordSize(TUserHandle handle);
int32_t DLL_FieldCount(TUserHandle handle);
void DLL_FieldName(uint8_t* name, TUserHandle handle, int32_t fieldNo);
char DLL_FieldInfo(TUserHandle handle, int32_t fieldNo, int32_t* offset, int32_t* size, char* typeChar);
/* Kind 0 required, 1 default, 2 minimum, 3 maximum; Value needs MaxLen + 1 bytes. */
void DLL_GetFieldParams(TUserHandle handle, int32_t fieldNo, int32_t kind, uint8_t* present, uint8_t* value,
                        int32_t maxLen);
int32_t DLL_SVIFileOps(TUserHandle handle, int32_t op, const uint8_t* tableName, const SvFieldList* fieldList,
                       const SvIndexList* indexList);

/* ---- records ---------------------------------------------------------- */
void DLL_MoveFromDB(TUserHandle handle, uint8_t* buffer);
void DLL_MoveToDB(TUserHandle handle, const uint8_t* buffer);
void DLL_SetFieldToNull(TUserHandle handle, int32_t fieldNo);
void DLL_InitNewRecord(TUserHandle handle, uint8_t* buffer);
int32_t DLL_PostNewRecord(TUserHandle handle);
/* DLL_PostNewRecord for a copy of a record (a restructure's): the AutoInc
 * field keeps the value the record holds, and only a null one gets the next
 * number. The counter then stands above the kept value, so no later insert
 * repeats it; a value taken already is a key violation where the primary
 * index holds the AutoInc field. No ordinal. */
int32_t DLL_PostCopiedRecord(TUserHandle handle);
/* The AutoInc counter (the value the next insert hands out), after raising it
 * to AtLeast when it is lower; it never goes down. Raising needs a table
 * open for writing. No ordinal. */
int32_t DLL_AutoIncCounter(TUserHandle handle, int32_t atLeast);
void DLL_EditRecord(TUserHandle handle);
void DLL_PostEditedRecord(TUserHandle handle);
int32_t DLL_DeleteRecord(TUserHandle handle);
int32_t DLL_ReadRecord(TUserHandle handle);
int32_t DLL_GetRecord(TUserHandle handle);
void DLL_EmptyTable(TUserHandle handle);

/* ---- navigation ------------------------------------------------------- */
int32_t DLL_MoveTo(TUserHandle handle, int32_t position);
int32_t DLL_CurrentRecordPosition(TUserHandle handle);
/* Puts the cursor on the record whose key in the current index (the primary
 * index's fields breaking ties) the record image Image holds, as the table is
 * now: 0 when that record is in view; 1 when it is not (gone, outside the
 * range, filtered out) and the cursor stands on the record that follows its
 * key, -1 on the one before it when none follows; -2 when no record is in
 * view. No ordinal. */
int32_t DLL_GoToRecordImage(TUserHandle handle, const uint8_t* image);
uint8_t DLL_BOF(TUserHandle handle);
uint8_t DLL_EOF(TUserHandle handle);
uint8_t DLL_RangeEmpty(TUserHandle handle);
int32_t DLL_First(TUserHandle handle);
int32_t DLL_Last(TUserHandle handle);
int32_t DLL_Next(TUserHandle handle);
int32_t DLL_Prior(TUserHandle handle);
int32_t DLL_RangeCount(TUserHandle handle);
int32_t DLL_TotalRecords(TUserHandle handle);

/* ---- indexes, key search, ranges -------------------------------------- */
void DLL_GetIndexName(uint8_t* name, TUserHandle handle, int32_t indexNo);
int32_t DLL_IndexCount(TUserHandle handle);
int32_t DLL_IndexFieldCount(TUserHandle handle);
void DLL_IndexFieldName(uint8_t* name, TUserHandle handle, int32_t k);
void DLL_CurrentIndexName(uint8_t* name, TUserHandle handle);
int32_t DLL_FindIndexName(TUserHandle handle, const uint8_t* name);
int32_t DLL_ChangeIndex(TUserHandle handle, int32_t indexNo);
void DLL_GetIndexDetails(TUserHandle handle, int32_t indexNo, uint8_t* name, int32_t nameLen, uint8_t* fields,
                         int32_t fieldsLen, int32_t* reserved);
int32_t DLL_FindNearestRecord(TUserHandle handle, const uint8_t* values, int32_t high);
uint8_t DLL_FindKeyRecord(TUserHandle handle, const uint8_t* values, int32_t high);
int32_t DLL_ApplyRange(TUserHandle handle, const uint8_t* startValues, int32_t startHigh, const uint8_t* endValues,
                       int32_t endHigh);
int32_t DLL_CancelRange(TUserHandle handle);

/* ---- locate and filters ----------------------------------------------- */
int32_t DLL_MapFieldsToIndex(TUserHandle handle, int32_t* fieldNos, int32_t count, uint8_t caseSensitive);
uint8_t DLL_LocateRecord(TUserHandle handle, const int32_t* fieldNos, int32_t count, uint8_t* keyRecord,
                         int32_t indexNo, int32_t partialLength, uint8_t caseInsensitive, uint8_t syncCursor);
void DLL_SetFilterProc(TUserHandle handle, SvRecordFilterCode procCode, void* procData, SvRecordFilterCode exprCode,
                       void* exprData);
void DLL_SetFiltered(TUserHandle handle, uint8_t on);
void DLL_SetFilterStatus(TUserHandle handle, uint8_t procOn, uint8_t exprOn);
uint8_t DLL_FindResult(TUserHandle handle);

/* ---- bookmarks -------------------------------------------------------- */
int32_t DLL_AddBookmark(TUserHandle handle, int32_t recordNo);
void DLL_DeleteBookmark(TUserHandle handle, int32_t slot);
uint8_t DLL_GoToBookmark(TUserHandle handle, int32_t slot);
int32_t DLL_CheckBookmarkValid(TUserHandle handle, int32_t slot);
int32_t DLL_GetCurrentBookMarkData(TUserHandle handle);

/* ---- blobs ------------------------------------------------------------ */
/* Op 0 answers a blob token for field FieldNo of record RecordNoOrPosition
 * (Buffer: that record's image); ops 1 read, 2 write, 3 empty, 4 size act on
 * the blob the token names, at position RecordNoOrPosition. */
int32_t DLL_AccessBlob(TUserHandle handle, int32_t op, int32_t fieldNo, int32_t recordNoOrPosition, int32_t count,
                       int32_t blob, uint8_t* buffer);

/* ---- whole tables ----------------------------------------------------- */
/* Reserved is not looked at. 1 done; -1 failed; -1..-6 the source could not be opened;
 * on a failure DLL_InternalStatus kind 1 (on any connection) then tells why. */
int32_t DLL_TableUtils(int32_t reserved, const uint8_t* sourceName, const uint8_t* destName, int32_t op);
/* Works in the table's own folder ("__temp.svd", "__temp.blb", "test.txt");
 * refuses to replace a file there that a rebuild did not write.
 * The open result of the rebuilt table (0 or more), or a negative result;
 * DLL_InternalStatus kind 1 then tells why. */
int32_t DLL_RebuildTable(TUserHandle handle, const uint8_t* tableName, uint8_t deleteTemp, int32_t* recovered,
                         int32_t* damaged);

/* ---- status ----------------------------------------------------------- */
/* Kind 0: the cursor's status line; any other kind: the last message, once. */
void DLL_InternalStatus(uint8_t* text, TUserHandle handle, int32_t kind);

#ifdef __cplusplus
}  /* extern "C" */
#endif

/* The ordinals of the exports (ordinal 10 is unused). X(ordinal, name). */
#define SV_EXPORT_TABLE(X)                                                                      \
    X(1, DLL_Connect) X(2, DLL_Disconnect) X(3, DLL_OpenTable) X(4, DLL_CloseTable)             \
    X(5, DLL_MoveFromDB) X(6, DLL_MoveToDB) X(7, DLL_MoveTo) X(8, DLL_CurrentRecordPosition)   \
    X(9, DLL_RecordSize) X(11, DLL_FieldCount) X(12, DLL_FieldName) X(13, DLL_FieldInfo)       \
    X(14, DLL_SetFieldToNull) X(15, DLL_BOF) X(16, DLL_EOF) X(17, DLL_RangeEmpty)              \
    X(18, DLL_First) X(19, DLL_Last) X(20, DLL_Next) X(21, DLL_Prior) X(22, DLL_RangeCount)    \
    X(23, DLL_TotalRecords) X(24, DLL_PostNewRecord) X(25, DLL_PostEditedRecord)               \
    X(26, DLL_ReadRecord) X(27, DLL_DeleteRecord) X(28, DLL_EditRecord)                        \
    X(29, DLL_GetIndexName) X(30, DLL_IndexCount) X(31, DLL_IndexFieldCount)                   \
    X(32, DLL_IndexFieldName) X(33, DLL_CurrentIndexName) X(34, DLL_FindIndexName)             \
    X(35, DLL_ChangeIndex) X(36, DLL_FindNearestRecord) X(37, DLL_FindKeyRecord)               \
    X(38, DLL_ApplyRange) X(39, DLL_CancelRange) X(40, DLL_EmptyTable) X(41, DLL_RebuildTable) \
    X(42, ShowStats) X(43, DLL_GetFieldParams) X(44, DLL_AddBookmark)                          \
    X(45, DLL_DeleteBookmark) X(46, DLL_GoToBookmark) X(47, DLL_GetCurrentBookMarkData)        \
    X(48, DLL_MapFieldsToIndex) X(49, DLL_LocateRecord) X(50, DLL_CheckOpen)                   \
    X(51, DLL_SetFilterProc) X(52, DLL_SetFiltered) X(53, DLL_GetRecord) X(54, DLL_FindResult) \
    X(55, DLL_InternalStatus) X(56, DLL_SetFilterStatus) X(57, DLL_SVIFileOps)                 \
    X(58, DLL_CheckBookmarkValid) X(59, DLL_TableUtils) X(60, DLL_AccessBlob)                  \
    X(61, DLL_InitNewRecord) X(62, DLL_GetIndexDetails)

#endif /* SORVANDEL_H */
