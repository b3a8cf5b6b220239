#pragma once
// TVariant: the dynamically typed value that fields, locate keys and lookup
// results exchange. It holds nothing (empty), null, a Boolean, a 64-bit
// integer, a double, a date-time (a double: days since 30 December 1899, the
// time as fraction), a string or an array of variants.
//
// Conversions: null and empty convert to nothing (EVariantError), except that
// ToString of either gives "". A string converts to a number with the fixed
// text grammar of rtl/convert.h (EConvertError on a bad text).
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace sv::db {

enum TVarType { varEmpty, varNull, varBoolean, varInteger, varDouble, varDate, varString, varArray };

class TVariant {
public:
    TVariant() = default;                       // empty
    TVariant(bool v) : type_(varBoolean), value_(v) {}
    TVariant(int v) : type_(varInteger), value_(int64_t{v}) {}
    TVariant(int64_t v) : type_(varInteger), value_(v) {}
    TVariant(double v) : type_(varDouble), value_(v) {}
    TVariant(std::string v) : type_(varString), value_(std::move(v)) {}
    TVariant(const char* v) : TVariant(std::string(v)) {}

    static TVariant Null() { TVariant v; v.type_ = varNull; return v; }
    static TVariant DateTime(double dt) { TVariant v(dt); v.type_ = varDate; return v; }
    static TVariant Array(std::vector<TVariant> items);

    TVarType Type() const { return type_; }
    bool IsNull() const { return type_ == varNull; }
    bool IsEmpty() const { return type_ == varEmpty; }
    // Null or empty: no value.
    bool IsClear() const { return type_ == varNull || type_ == varEmpty; }
    bool IsArray() const { return type_ == varArray; }

    std::string ToString() const;
    int64_t ToInt64() const;
    int32_t ToInt() const;        // EVariantError outside the 32-bit range
    double ToDouble() const;
    bool ToBool() const;          // numbers: non-zero; strings: "True"/"False" ignoring case
    double ToDateTime() const;    // strings through StrToDateTime

    // Array access; ElementCount is 0 for a non-array.
    std::size_t ElementCount() const;
    const TVariant& Element(std::size_t i) const;

    friend bool operator==(const TVariant& a, const TVariant& b);

private:
    TVarType type_ = varEmpty;
    std::variant<std::monostate, bool, int64_t, double, std::string, std::vector<TVariant>> value_;
};

inline TVariant VarArrayOf(std::vector<TVariant> items) { return TVariant::Array(std::move(items)); }

// Orders two values: null (and empty) sort before every value and equal each
// other; numbers, Booleans (False < True) and date-times compare numerically;
// strings by character code, a prefix first; a string against a number is
// read as a number. Answers <0, 0 or >0.
int VarCompare(const TVariant& a, const TVariant& b);

}  // namespace sv::db
