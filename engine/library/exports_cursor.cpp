// Exports: records, navigation, indexes, key search, ranges, locate, filters,
// bookmarks and blobs. Each works on the connection's open table.
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/library/library.h"

using namespace sv::engine;
using namespace sv::engine::library;
using sv::rtl::ShortString;

namespace {

// Distance between two key values: value 0 starts at byte 0, value 2 at byte 512.
constexpr std::size_t kAreaSize = 256;

// Points straight into the table's own record buffer, so a write through it changes the current
// record in memory only.
uint8_t* Current(TSVVardeb& table) { return table.Buffer(TSVRecBase::kCurrent); }

const TIndexDef& CurrentIndex(TSVVardeb& table) { return table.GetIndexDef(table.CurrentIndexNo()); }

// Has to run before GetIndexDef when the number comes from the caller. With three indexes, 0 to 2
// pass.
void CheckIndexNo(const TSVVardeb& table, int32_t indexNo) {
    if (indexNo < 0 || indexNo >= table.IndexCount()) throw EUserAccessError("Invalid index number used.");
}

// Key values: High + 1 consecutive short-string areas, of which no more are
// read than the current index has fields. Answers the values and sets High
// to the last one read (-1: none).
TKeyValues ReadKeyValues(TSVVardeb& table, const uint8_t* values, int32_t& high) {
    // Changes the caller's variable, which may be passed on only after this call. With a two-field
    // index, 5 becomes 1 and the areas at bytes 0 and 256 are read.
    high = std::min<int32_t>(high, CurrentIndex(table).FieldCount - 1);
    TKeyValues out;
    // Comes before the address check, so a call without key values may pass a null pointer.
    if (high < 0) {
        high = -1;
        return out;
    }
    CheckAddress(values, "key value array");
    for (int32_t i = 0; i <= high; ++i) out.push_back(ShortString::FromArea(values + kAreaSize * i));
    return out;
}

// Copies the list, so changes to the result do not reach the caller's array. A count of 0 or less
// gives an empty list and the pointer is not looked at.
std::vector<int32_t> ReadFieldList(const int32_t* fieldNos, int32_t count) {
    if (count <= 0) return {};
    CheckAddress(fieldNos, "field number list");
    return std::vector<int32_t>(fieldNos, fieldNos + count);
}

}  // namespace

extern "C" {

// ---- records ---------------------------------------------------------------

void DLL_MoveFromDB(TUserHandle handle, uint8_t* buffer) {
    // The caller's buffer must hold at least the bytes DLL_RecordSize answers, as its size is not
    // passed in.
    Guard([&] {
        TSVVardeb& table = OpenTable(handle);
        CheckAddress(buffer, "record buffer");
        std::memcpy(buffer, Current(table), static_cast<std::size_t>(table.RecordSize()));
    });
}

void DLL_MoveToDB(TUserHandle handle, const uint8_t* buffer) {
    Guard([&] {
        TSVVardeb& table = OpenTable(handle);
        CheckAddress(buffer, "record buffer");
        // Replaces the whole record, status bytes included, so a field set to null earlier takes
        // the status found in the caller's buffer. Posting is a separate call.
        std::memcpy(Current(table), buffer, static_cast<std::size_t>(table.RecordSize()));
    });
}

void DLL_SetFieldToNull(TUserHandle handle, int32_t fieldNo) {
    Guard([&] {
        TSVVardeb& table = OpenTable(handle);
        CheckFieldNo(table, fieldNo);
        // Only the status byte changes; the old value bytes stay in the buffer, and the key
        // comparisons ignore them because they look at the status first.
        Current(table)[fieldNo] = kStatusNull;
    });
}

void DLL_InitNewRecord(TUserHandle handle, uint8_t* buffer) {
    Guard([&] {
        TSVVardeb& table = OpenTable(handle);
        CheckAddress(buffer, "record buffer");
        // Works on the caller's buffer, not the current record, so the result still has to be
        // handed over with DLL_MoveToDB.
        table.InitRecord(buffer);
    });
}

int32_t DLL_PostNewRecord(TUserHandle handle) {
    return Guard([&] { return OpenTable(handle).InsertRecord(); });
}

int32_t DLL_PostCopiedRecord(TUserHandle handle) {
    return Guard([&] { return OpenTable(handle).InsertCopiedRecord(); });
}

int32_t DLL_AutoIncCounter(TUserHandle handle, int32_t atLeast) {
    return Guard([&] {
        TSVVardeb& table = OpenTable(handle);
        // The raise comes first, so the answer is the counter after it.
        table.RaiseAutoIncCounter(atLeast);
        return table.AutoIncCounter();
    });
}

void DLL_EditRecord(TUserHandle handle) {
    Guard([&] { OpenTable(handle).BeginEdit(); });
}

void DLL_PostEditedRecord(TUserHandle handle) {
    Guard([&] { OpenTable(handle).PostEdit(); });
}

int32_t DLL_DeleteRecord(TUserHandle handle) {
    return Guard([&] { return OpenTable(handle).DeleteCurrent(); });
}

int32_t DLL_ReadRecord(TUserHandle handle) {
    return Guard([&] { return static_cast<int32_t>(OpenTable(handle).ReadRecord()); });
}

// A second name for the same read; Guard is already applied inside DLL_ReadRecord.
int32_t DLL_GetRecord(TUserHandle handle) { return DLL_ReadRecord(handle); }

void DLL_EmptyTable(TUserHandle handle) {
    Guard([&] { OpenTable(handle).EmptyAllRecords(); });
}

// ---- navigation ------------------------------------------------------------

int32_t DLL_MoveTo(TUserHandle handle, int32_t position) {
    return Guard([&] { return OpenTable(handle).MoveToPosition(position); });
}

int32_t DLL_CurrentRecordPosition(TUserHandle handle) {
    return Guard([&] { return OpenTable(handle).CurrentPosition(); });
}

int32_t DLL_GoToRecordImage(TUserHandle handle, const uint8_t* image) {
    return Guard([&] {
        TSVVardeb& table = OpenTable(handle);
        CheckAddress(image, "record image");
        // Copied first so that the search keeps a fixed image even if the pointer leads into
        // memory that moving the cursor rewrites. The copy ends with this call, so the pointer
        // given to GoToImage is not valid afterwards.
        const std::vector<uint8_t> copy(image, image + table.RecordSize());
        return table.GoToImage(copy.data());
    });
}

uint8_t DLL_BOF(TUserHandle handle) {
    return Guard([&] { return Bool(OpenTable(handle).Bof()); });
}

uint8_t DLL_EOF(TUserHandle handle) {
    return Guard([&] { return Bool(OpenTable(handle).Eof()); });
}

// Asks whether there is a current record rather than comparing RangeCount with 0.
uint8_t DLL_RangeEmpty(TUserHandle handle) {
    return Guard([&] { return Bool(OpenTable(handle).NoCurrentRecord()); });
}

int32_t DLL_First(TUserHandle handle) {
    return Guard([&] { return OpenTable(handle).First(); });
}

int32_t DLL_Last(TUserHandle handle) {
    return Guard([&] { return OpenTable(handle).Last(); });
}

int32_t DLL_Next(TUserHandle handle) {
    return Guard([&] { return OpenTable(handle).Next(); });
}

int32_t DLL_Prior(TUserHandle handle) {
    return Guard([&] { return OpenTable(handle).Prior(); });
}

int32_t DLL_RangeCount(TUserHandle handle) {
    return Guard([&] { return OpenTable(handle).RangeCount(); });
}

int32_t DLL_TotalRecords(TUserHandle handle) {
    return Guard([&] { return OpenTable(handle).LiveRecordCount(); });
}

// ---- indexes, key search, ranges -------------------------------------------

void DLL_GetIndexName(uint8_t* name, TUserHandle handle, int32_t indexNo) {
    Guard([&] {
        TSVVardeb& table = OpenTable(handle);
        CheckIndexNo(table, indexNo);
        OutString(name, table.GetIndexDef(indexNo).Name);
    });
}

int32_t DLL_IndexCount(TUserHandle handle) {
    return Guard([&] { return OpenTable(handle).IndexCount(); });
}

int32_t DLL_IndexFieldCount(TUserHandle handle) {
    // Counts the current index's own fields; the index 0 fields that break ties are not added.
    // This is also the largest number of key values ReadKeyValues takes.
    return Guard([&] { return static_cast<int32_t>(CurrentIndex(OpenTable(handle)).FieldCount); });
}

void DLL_IndexFieldName(uint8_t* name, TUserHandle handle, int32_t k) {
    Guard([&] {
        TSVVardeb& table = OpenTable(handle);
        const TIndexDef& index = CurrentIndex(table);
        // k is a place in the current index, not a field number: for an index on fields 3 and 1, k
        // = 0 names field 3.
        if (k < 0 || k >= index.FieldCount) throw EUserAccessError("Invalid field number used.");
        OutString(name, table.Defs().Fields[index.Fields[k]].GetName());
    });
}

void DLL_CurrentIndexName(uint8_t* name, TUserHandle handle) {
    Guard([&] { OutString(name, CurrentIndex(OpenTable(handle)).Name); });
}

int32_t DLL_FindIndexName(TUserHandle handle, const uint8_t* name) {
    return Guard([&] { return OpenTable(handle).FindIndexName(InString(name)); });
}

// Key values are matched to the current index's fields, so a search or range on another index
// needs this call first.
int32_t DLL_ChangeIndex(TUserHandle handle, int32_t indexNo) {
    return Guard([&] { return OpenTable(handle).ChangeIndex(indexNo); });
}

void DLL_GetIndexDetails(TUserHandle handle, int32_t indexNo, uint8_t* name, int32_t nameLen, uint8_t* fields,
                         int32_t fieldsLen, int32_t* reserved) {
    Guard([&] {
        TSVVardeb& table = OpenTable(handle);
        CheckIndexNo(table, indexNo);
        const TIndexDef& index = table.GetIndexDef(indexNo);
        std::string joined;
        // Joins the names in key order with no separator at the end: fields City and Name give
        // City;Name.
        for (int k = 0; k < index.FieldCount; ++k) {
            if (k > 0) joined += ';';
            joined += table.Defs().Fields[index.Fields[k]].GetName().str();
        }
        OutString(name, index.Name, nameLen);
        OutString(fields, ShortString(joined), fieldsLen);
        if (reserved) *reserved = 0;
    });
}

int32_t DLL_FindNearestRecord(TUserHandle handle, const uint8_t* values, int32_t high) {
    return Guard([&] {
        TSVVardeb& table = OpenTable(handle);
        const TKeyValues copy = ReadKeyValues(table, values, high);
        return table.SeekNearest(copy, high);
    });
}

uint8_t DLL_FindKeyRecord(TUserHandle handle, const uint8_t* values, int32_t high) {
    return Guard([&] {
        TSVVardeb& table = OpenTable(handle);
        // Kept as a statement of its own: inside the SeekKey call the order of evaluating the
        // arguments would be open, and the uncut high could be passed.
        const TKeyValues copy = ReadKeyValues(table, values, high);
        return Bool(table.SeekKey(copy, high));
    });
}

int32_t DLL_ApplyRange(TUserHandle handle, const uint8_t* startValues, int32_t startHigh, const uint8_t* endValues,
                       int32_t endHigh) {
    return Guard([&] {
        TSVVardeb& table = OpenTable(handle);
        // Each end is cut on its own, so the start may give two values and the end one; -1 marks
        // an end without values. Both are read before ApplyRange is called, so an error while
        // reading them leaves the old range in place.
        const TKeyValues start = ReadKeyValues(table, startValues, startHigh);
        const TKeyValues end = ReadKeyValues(table, endValues, endHigh);
        return table.ApplyRange(start, startHigh, end, endHigh);
    });
}

int32_t DLL_CancelRange(TUserHandle handle) {
    return Guard([&] { return OpenTable(handle).ClearRange(); });
}

// ---- locate and filters ----------------------------------------------------

int32_t DLL_MapFieldsToIndex(TUserHandle handle, int32_t* fieldNos, int32_t count, uint8_t caseSensitive) {
    return Guard([&] {
        TSVVardeb& table = OpenTable(handle);
        std::vector<int32_t> list = ReadFieldList(fieldNos, count);
        const int32_t result = table.MapFieldsToIndex(list, caseSensitive != 0);
        // The list went in by reference, and whatever MapFieldsToIndex left in it is written back
        // over the caller's array. It must not grow there, since the array has room for count
        // numbers only. The flag means case-sensitive here, the reverse of DLL_LocateRecord.
        std::copy(list.begin(), list.end(), fieldNos);
        return result;
    });
}

uint8_t DLL_LocateRecord(TUserHandle handle, const int32_t* fieldNos, int32_t count, uint8_t* keyRecord,
                         int32_t indexNo, int32_t partialLength, uint8_t caseInsensitive, uint8_t syncCursor) {
    // A bad handle raises like in every other export; past that check a
    // failure answers false and leaves its text as the engine's last message.
    Guard([&] { Connection(handle); });
    // Runs outside Guard, so the handlers below alone decide what the caller sees. The one for
    // ETableChanged must stay first, or the catch-all would turn it into a plain false.
    try {
        TSVVardeb& table = OpenTable(handle);
        return Bool(table.LocateByFields(ReadFieldList(fieldNos, count), keyRecord, indexNo, partialLength,
                                         caseInsensitive != 0, syncCursor != 0));
    } catch (const ETableChanged&) {
        // Another program's changes kept the locate from one state of the
        // table: raised as every other call raises it.
        throw;
    } catch (const std::exception& e) {
        // A text the engine has already set is kept; e.what() only fills an empty one.
        if (EngineMessage().empty()) SetEngineMessage(e.what());
        return 0;
    } catch (...) {
        return 0;
    }
}

void DLL_SetFilterProc(TUserHandle handle, SvRecordFilterCode procCode, void* procData, SvRecordFilterCode exprCode,
                       void* exprData) {
    Guard([&] {
        // Each filter is a code pointer with its data pointer, and the two must stay a pair.
        // Setting them is separate from switching them, which DLL_SetFilterStatus and
        // DLL_SetFiltered do.
        Connection(handle).Table->SetFilterProcs(sv::TRecordFilterProc{procCode, procData},
                                                 sv::TRecordFilterProc{exprCode, exprData});
    });
}

void DLL_SetFiltered(TUserHandle handle, uint8_t on) {
    Guard([&] { OpenTable(handle).SwitchFilter(on != 0); });
}

void DLL_SetFilterStatus(TUserHandle handle, uint8_t procOn, uint8_t exprOn) {
    Guard([&] { Connection(handle).Table->SetFilterSwitches(procOn != 0, exprOn != 0); });
}

uint8_t DLL_FindResult(TUserHandle handle) {
    return Guard([&] { return Bool(OpenTable(handle).FindResult()); });
}

// ---- bookmarks -------------------------------------------------------------

int32_t DLL_AddBookmark(TUserHandle handle, int32_t recordNo) {
    return Guard([&] { return OpenTable(handle).AddBookmark(recordNo); });
}

void DLL_DeleteBookmark(TUserHandle handle, int32_t slot) {
    Guard([&] { OpenTable(handle).DeleteBookmark(slot); });
}

uint8_t DLL_GoToBookmark(TUserHandle handle, int32_t slot) {
    return Guard([&] { return Bool(OpenTable(handle).GoToBookmark(slot)); });
}

int32_t DLL_CheckBookmarkValid(TUserHandle handle, int32_t slot) {
    return Guard([&] { return OpenTable(handle).CheckBookmark(slot); });
}

// Answers the table's current record, not a bookmark slot.
int32_t DLL_GetCurrentBookMarkData(TUserHandle handle) {
    return Guard([&] { return OpenTable(handle).CurrentRecord(); });
}

// ---- blobs -----------------------------------------------------------------

int32_t DLL_AccessBlob(TUserHandle handle, int32_t op, int32_t fieldNo, int32_t recordNoOrPosition, int32_t count,
                       int32_t blob, uint8_t* buffer) {
    // One entry for several blob operations: op picks which one. The arguments go on unchanged, so
    // their rules are those of the table's AccessBlob.
    return Guard(
        [&] { return OpenTable(handle).AccessBlob(op, fieldNo, recordNoOrPosition, count, blob, buffer); });
}

}  // extern "C"
