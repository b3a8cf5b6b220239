// Exports: connections, open and close, table structure, status.
#include <string>

#include "engine/fileops.h"
#include "engine/library/library.h"

using namespace sv::engine;
using namespace sv::engine::library;
using sv::rtl::ShortString;

extern "C" {

// The handle answered here goes into the calls that look up a Connection, up to DLL_Disconnect.
TUserHandle DLL_Connect(int32_t callerId) {
    return Guard([&] { return Connections().Connect(callerId); });
}

int32_t DLL_Disconnect(TUserHandle handle) {
    return Guard([&] {
        Connections().Disconnect(handle);
        return 0;
    });
}

void ShowStats(uint8_t* text) {
    Guard([&] { OutString(text, Connections().Stats()); });
}

int32_t DLL_OpenTable(TUserHandle handle, const uint8_t* tableName, int32_t openMode) {
    return Guard([&] {
        TConnection& c = Connection(handle);
        c.TableName = InString(tableName);
        // An open table is left as it is and 0 is answered, so opening another one needs
        // DLL_CloseTable first.
        if (c.Table->IsOpen()) return 0;
        return c.Table->Open(c.TableName.str(), openMode);
    });
}

int32_t DLL_OpenFailure(TUserHandle handle, uint8_t* fileName) {
    return Guard([&] {
        // Goes through Connection, as after a failed open there is no open table to ask. fileName
        // may be null; otherwise it gets the name without its folder.
        const TOpenFailure& f = Connection(handle).Table->LastOpenFailure();
        if (fileName != nullptr) OutString(fileName, ShortString(sv::io::ExtractFileName(f.File)));
        return static_cast<int32_t>(f.Code);
    });
}

void DLL_CloseTable(TUserHandle handle) {
    Guard([&] {
        TSVVardeb& table = *Connection(handle).Table;
        // A table that is not open is skipped, so a repeated close does nothing.
        if (table.IsOpen()) table.Close();
    });
}

uint8_t DLL_CheckOpen(TUserHandle handle) {
    return Guard([&] { return Bool(Connection(handle).Table->IsOpen()); });
}

// Gives the number of bytes to allocate for the buffers of DLL_MoveFromDB and DLL_MoveToDB.
int32_t DLL_RecordSize(TUserHandle handle) {
    return Guard([&] { return OpenTable(handle).RecordSize(); });
}

int32_t DLL_FieldCount(TUserHandle handle) {
    return Guard([&] { return OpenTable(handle).FieldCount(); });
}

void DLL_FieldName(uint8_t* name, TUserHandle handle, int32_t fieldNo) {
    Guard([&] {
        TSVVardeb& table = OpenTable(handle);
        CheckFieldNo(table, fieldNo);
        OutString(name, table.Defs().Fields[fieldNo].GetName());
    });
}

char DLL_FieldInfo(TUserHandle handle, int32_t fieldNo, int32_t* offset, int32_t* size, char* typeChar) {
    return Guard([&] {
        TSVVardeb& table = OpenTable(handle);
        CheckFieldNo(table, fieldNo);
        const sv::TFieldSpec& f = table.Defs().Fields[fieldNo];
        // Each pointer may be null if the caller does not want that part; the type is also the
        // result. For strings, Size is one more than the declared length.
        if (offset) *offset = f.Offset;
        if (size) *size = f.Size;
        if (typeChar) *typeChar = f.TypeChar;
        return f.TypeChar;
    });
}

void DLL_GetFieldParams(TUserHandle handle, int32_t fieldNo, int32_t kind, uint8_t* present, uint8_t* value,
                        int32_t maxLen) {
    Guard([&] {
        TSVVardeb& table = OpenTable(handle);
        CheckFieldNo(table, fieldNo);
        CheckAddress(present, "Boolean");
        // Cleared before the early return below, so a missing parameter leaves an empty text and
        // present at 0 instead of old contents.
        OutString(value, ShortString(), maxLen);
        const sv::TFieldSpec& f = table.Defs().Fields[fieldNo];
        *present = 0;
        // The range test has to come before ParamFlag, which therefore sees only 0 to 3.
        if (kind < 0 || kind > 3 || f.ParamFlag(kind) == 0) return;
        *present = 1;
        switch (kind) {
            // Kind 0 has no text of its own, so a set flag is reported as the word true.
            case 0: OutString(value, "true", maxLen); break;
            case 1: OutString(value, f.GetDefault(), maxLen); break;
            case 2: OutString(value, f.GetMin(), maxLen); break;
            default: OutString(value, f.GetMax(), maxLen); break;
        }
    });
}

int32_t DLL_SVIFileOps(TUserHandle handle, int32_t /*op*/, const uint8_t* tableName, const SvFieldList* fieldList,
                       const SvIndexList* indexList) {
    return Guard([&] {
        // The result is dropped: the call is there to raise on a bad handle. Nothing here asks for
        // an open table, since the work is on the named file.
        Connection(handle);
        CheckAddress(fieldList, "field list");
        CheckAddress(indexList, "index list");
        return static_cast<int32_t>(WriteTableInfo(InString(tableName).view(), *fieldList, *indexList));
    });
}

void DLL_InternalStatus(uint8_t* text, TUserHandle handle, int32_t kind) {
    Guard([&] { OutString(text, Connection(handle).Table->StatusText(kind)); });
}

}  // extern "C"
