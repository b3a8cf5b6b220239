/*
 * Stores text in a fixed-size, zero-terminated buffer and derives the other conversions from it.
 * Numbers, Booleans and dates are formatted to text and written by SetAsString, or read by
 * AsString and parsed.
 */
#include <cstring>
#include <vector>

#include "platform/data/fields.h"
#include "platform/rtl/convert.h"

namespace sv::db {

std::string TStringField::AsString() const {
    // The extra zero byte leaves room for a terminator, and strnlen stops at Size even if the
    // stored text fills its space.
    std::vector<char> buf(static_cast<std::size_t>(DataSize()) + 1, '\0');
    if (!GetData(buf.data())) return {};
    return std::string(buf.data(), strnlen(buf.data(), static_cast<std::size_t>(Size())));
}

void TStringField::SetAsString(const std::string& value) {
    std::vector<char> buf(static_cast<std::size_t>(DataSize()), '\0');
    // Longer text is cut to Size bytes without an error: with Size 3, "Smith" is stored as "Smi".
    // The rest of the buffer stays zero, which ends the text.
    const std::size_t n = value.size() < static_cast<std::size_t>(Size()) ? value.size() : static_cast<std::size_t>(Size());
    if (n) std::memcpy(buf.data(), value.data(), n);
    SetData(buf.data());
}

int32_t TStringField::AsInteger() const { return rtl::StrToInt(AsString()); }
void TStringField::SetAsInteger(int32_t value) { SetAsString(rtl::IntToStr(value)); }
double TStringField::AsFloat() const { return rtl::StrToFloat(AsString()); }
void TStringField::SetAsFloat(double value) { SetAsString(rtl::FloatToStr(value)); }

bool TStringField::AsBoolean() const {
    const std::string s = AsString();
    // Only the first letter counts, so "Yes" and "true" are true; null, empty and other text,
    // including "1", are false.
    return !s.empty() && (s[0] == 'T' || s[0] == 't' || s[0] == 'Y' || s[0] == 'y');
}

void TStringField::SetAsBoolean(bool value) { SetAsString(value ? "T" : "F"); }
double TStringField::AsDateTime() const { return rtl::StrToDateTime(AsString()); }
void TStringField::SetAsDateTime(double value) { SetAsString(rtl::DateTimeToStr(value)); }

TVariant TStringField::Value() const {
    if (IsNull()) return TVariant::Null();
    return TVariant(AsString());
}

}  // namespace sv::db
