#pragma once
// Field types: the letter, ordinal, display name and stored size of each type,
// and the conversion of a text into a stored field value.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/rtl/errors.h"
#include "platform/rtl/shortstring.h"

namespace sv {

using TSVFieldType = char;

struct TsvFieldRecord {
    char TypeChar;
    const char* Name;
    int8_t Size;
};

// Row for ordinal -1..11 (row -1 is 'X' "Unknown").
const TsvFieldRecord& CsvFieldTypeData(int ordinal);

// Raised by StringToSVField and by the table structure checks.
class __attribute__((visibility("default"))) ESVBError : public rtl::Exception {
public:
    using rtl::Exception::Exception;
};

std::string OrdinalToString(int ordinal);
char OrdinalToSVFieldType(int ordinal);
int StrToOrdinal(std::string_view name);
int SVFieldTypeToOrdinal(char letter);
int GetFieldSize(char letter);
bool IsBlobType(char letter);   // L, G, M, E
rtl::ShortString ValidateStrAsCurrency(const rtl::ShortString& s);

// Converts S into a field value of type TypeChar at Dest (at most MaxLen bytes
// are written; MaxLen is the field's stored size). Status is set to 0 first and
// to 1 once the value is stored. An empty S leaves the field null.
void StringToSVField(uint8_t* status, uint8_t* dest, const rtl::ShortString& s,
                     char typeChar, int maxLen);

}  // namespace sv
