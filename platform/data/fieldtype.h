#pragma once
// Field data types and kinds. The ordinals of TFieldType are fixed: the
// desktop program stores them as text (untyped blob 15, memo 16, graphic 17,
// formatted memo 18), so new types may only be appended.
#include <string_view>

namespace sv::db {

enum TFieldType : int {
    ftUnknown = 0, ftString = 1, ftSmallint = 2, ftInteger = 3, ftWord = 4, ftBoolean = 5,
    ftFloat = 6, ftCurrency = 7, ftBCD = 8, ftDate = 9, ftTime = 10, ftDateTime = 11,
    ftBytes = 12, ftVarBytes = 13, ftAutoInc = 14, ftBlob = 15, ftMemo = 16, ftGraphic = 17,
    ftFmtMemo = 18, ftParadoxOle = 19, ftDBaseOle = 20, ftTypedBinary = 21
};

// Where a field's value comes from: the record (data), the OnCalcFields
// handler (calculated) or another dataset (lookup).
enum TFieldKind { fkData, fkCalculated, fkLookup, fkInternalCalc };

// "String", "Integer", ... ; "Unknown" outside the table.
std::string_view FieldTypeName(TFieldType type);
bool IsBlobFieldType(TFieldType type);

}  // namespace sv::db
