/*
 * Looks up a field type's name in a table indexed by its ordinal, so the table must keep the
 * enum's order, and recognises blob types by an ordinal range.
 */
#include "platform/data/fieldtype.h"

namespace sv::db {

std::string_view FieldTypeName(TFieldType type) {
    static constexpr std::string_view kNames[] = {
        "Unknown", "String", "SmallInt", "Integer", "Word", "Boolean", "Float", "Currency",
        "BCD", "Date", "Time", "DateTime", "Bytes", "VarBytes", "AutoInc", "Blob", "Memo",
        "Graphic", "FmtMemo", "ParadoxOle", "dBaseOle", "TypedBinary"};
    const int i = static_cast<int>(type);
    if (i < 0 || i >= static_cast<int>(sizeof(kNames) / sizeof(kNames[0]))) return kNames[0];
    return kNames[i];
}

bool IsBlobFieldType(TFieldType type) {
    // Relies on the blob types standing together, 15 to 21.
    return type >= ftBlob && type <= ftTypedBinary;
}

}  // namespace sv::db
