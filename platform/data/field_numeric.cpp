/*
 * Implements integer, Boolean, float and currency fields on top of the GetData and SetData buffer
 * calls. Text is parsed or blank-checked first, then passed to the typed setter, which applies any
 * limits before writing. Null reads as 0 or false from the typed getters, so the text and Value
 * methods test IsNull beforehand. Currency adds only a display format to the float behaviour.
 */
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/data/fields.h"
#include "platform/data/texts.h"
#include "platform/rtl/convert.h"

namespace sv::db {

namespace {

// Control characters count as blank along with spaces, and empty text is blank too. The unsigned
// cast keeps bytes of 0x80 and above from being negative and so taken for blanks.
bool IsBlankText(const std::string& s) {
    for (char c : s) {
        if (static_cast<unsigned char>(c) > ' ') return false;
    }
    return true;
}

// Returns 0 for a match and 1 otherwise, with no ordering. Only ASCII letters are folded: "f"
// matches "False", but "falsehood" is longer than the text and does not.
int CompareTextPrefix(const std::string& text, const std::string& value) {
    // value against the first value.size() characters of text, ignoring case
    if (value.size() > text.size()) return 1;
    for (std::size_t i = 0; i < value.size(); ++i) {
        char a = text[i], b = value[i];
        if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 32);
        if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 32);
        if (a != b) return 1;
    }
    return 0;
}

}  // namespace

// ---- Integer -------------------------------------------------------------

int32_t TIntegerField::AsInteger() const {
    uint8_t b[4];
    if (!GetData(b)) return 0;
    // The bytes are assembled lowest first whatever the machine's byte order, matching
    // SetAsInteger: 258 is stored as 02 01 00 00.
    return static_cast<int32_t>(static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                                static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24);
}

void TIntegerField::SetAsInteger(int32_t value) {
    // Two zero limits mean no limit. Once either is non-zero both apply, so 0 and 10 reject -1 as
    // well as 11.
    if ((MinValue != 0 || MaxValue != 0) && (value < MinValue || value > MaxValue)) {
        RangeError(rtl::IntToStr(value), rtl::IntToStr(MinValue), rtl::IntToStr(MaxValue));
    }
    const auto u = static_cast<uint32_t>(value);
    const uint8_t b[4] = {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8),
                          static_cast<uint8_t>(u >> 16), static_cast<uint8_t>(u >> 24)};
    SetData(b);
}

std::string TIntegerField::AsString() const {
    if (IsNull()) return {};
    return rtl::IntToStr(AsInteger());
}

void TIntegerField::SetAsString(const std::string& value) {
    if (IsBlankText(value)) Clear();
    else SetAsInteger(rtl::StrToInt(value));
}

double TIntegerField::AsFloat() const { return AsInteger(); }

void TIntegerField::SetAsFloat(double value) {
    const double r = std::nearbyint(value);
    // The negated test also rejects NaN, for which both comparisons are false. It must precede the
    // cast, since converting an out-of-range double to an integer is undefined. In the default
    // rounding mode halves go to the even number, so 2.5 becomes 2.
    if (!(r >= std::numeric_limits<int32_t>::min() && r <= std::numeric_limits<int32_t>::max())) {
        RangeError(rtl::FloatToStr(value), rtl::IntToStr(std::numeric_limits<int32_t>::min()),
                   rtl::IntToStr(std::numeric_limits<int32_t>::max()));
    }
    SetAsInteger(static_cast<int32_t>(r));
}

TVariant TIntegerField::Value() const {
    if (IsNull()) return TVariant::Null();
    return TVariant(AsInteger());
}

// ---- Boolean -------------------------------------------------------------

bool TBooleanField::AsBoolean() const {
    uint8_t b[2] = {0, 0};
    if (!GetData(b)) return false;
    // A non-zero bit in either byte reads as true, though SetAsBoolean writes only 01 00 or 00 00.
    return (b[0] | b[1]) != 0;
}

void TBooleanField::SetAsBoolean(bool value) {
    const uint8_t b[2] = {static_cast<uint8_t>(value ? 1 : 0), 0};
    SetData(b);
}

std::string TBooleanField::AsString() const {
    if (IsNull()) return {};
    return AsBoolean() ? trueText_ : falseText_;
}

void TBooleanField::SetAsString(const std::string& value) {
    if (value.empty()) {
        Clear();
    } else if (CompareTextPrefix(falseText_, value) == 0) {
        SetAsBoolean(false);
    } else if (CompareTextPrefix(trueText_, value) == 0) {
        SetAsBoolean(true);
    } else {
        DatabaseErrorFmt(texts::SInvalidBoolValue, {value, DisplayName()});
    }
}

TVariant TBooleanField::Value() const {
    if (IsNull()) return TVariant::Null();
    return TVariant(AsBoolean());
}

void TBooleanField::SetDisplayValues(const std::string& value) {
    const auto semi = value.find(';');
    // Both halves must be non-empty, so "Yes;" and ";No" are refused before either text changes.
    // The split is at the first semicolon; later ones stay in the false text.
    if (semi == std::string::npos || semi == 0 || semi + 1 == value.size()) {
        DatabaseErrorFmt(texts::SInvalidBoolValue, {value, DisplayName()});
    }
    trueText_ = value.substr(0, semi);
    falseText_ = value.substr(semi + 1);
}

int TBooleanField::DefaultWidth() const {
    return static_cast<int>(trueText_.size() > falseText_.size() ? trueText_.size() : falseText_.size());
}

// ---- Float and currency ----------------------------------------------------

double TFloatField::AsFloat() const {
    double v = 0;
    if (!GetData(&v)) return 0;
    return v;
}

void TFloatField::SetAsFloat(double value) {
    // Uses the same convention as the integer field: limits apply unless both are zero.
    if ((MinValue != 0 || MaxValue != 0) && (value < MinValue || value > MaxValue)) {
        RangeError(rtl::FloatToStr(value), rtl::FloatToStr(MinValue), rtl::FloatToStr(MaxValue));
    }
    SetData(&value);
}

int32_t TFloatField::AsInteger() const {
    const double r = std::nearbyint(AsFloat());
    if (!(r >= std::numeric_limits<int32_t>::min() && r <= std::numeric_limits<int32_t>::max())) {
        throw EVariantError(std::string(texts::SInvalidVarCast));
    }
    return static_cast<int32_t>(r);
}

void TFloatField::SetAsInteger(int32_t value) { SetAsFloat(value); }

std::string TFloatField::AsString() const {
    if (IsNull()) return {};
    return rtl::FloatToStr(AsFloat());
}

void TFloatField::SetAsString(const std::string& value) {
    if (IsBlankText(value)) Clear();
    else SetAsFloat(rtl::StrToFloat(value));
}

TVariant TFloatField::Value() const {
    if (IsNull()) return TVariant::Null();
    return TVariant(AsFloat());
}

std::string TCurrencyField::GetText(bool displayText) const {
    // Grouping is for display only; null values and plain text use the inherited form, without
    // thousand separators.
    if (!displayText || IsNull()) return TFloatField::GetText(displayText);
    const rtl::FormatSettings& fs = rtl::DefaultFormatSettings();
    const double v = AsFloat();
    // Rounding to whole cents comes before the split so that a carry reaches the whole part: 1.999
    // becomes 200 cents, then 2 and 00.
    const double cents = std::nearbyint(std::fabs(v) * 100.0);
    const double whole = std::floor(cents / 100.0);
    const int frac = static_cast<int>(cents - whole * 100.0);
    std::string digits = rtl::FloatToStr(whole);
    std::string grouped;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A separator goes in when the digits left are a multiple of three: "1234" gets one before
        // the 2. The i > 0 test stops "123" from starting with one.
        if (i > 0 && (digits.size() - i) % 3 == 0) grouped.push_back(fs.ThousandSeparator);
        grouped.push_back(digits[i]);
    }
    // The sign is dropped when the amount rounds to zero, so -0.004 shows no minus, while -1234.5
    // keeps it.
    std::string out = (v < 0 && cents != 0) ? "-" : "";
    out += grouped;
    out.push_back(fs.DecimalSeparator);
    out.push_back(static_cast<char>('0' + frac / 10));
    out.push_back(static_cast<char>('0' + frac % 10));
    return out;
}

}  // namespace sv::db
