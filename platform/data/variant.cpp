#include "platform/data/variant.h"

#include <cmath>
#include <limits>

#include "platform/data/texts.h"
#include "platform/rtl/convert.h"
#include "platform/rtl/text.h"

namespace sv::db {

namespace {
[[noreturn]] void BadCast() { throw EVariantError(std::string(texts::SInvalidVarCast)); }


bool IsNumeric(TVarType t) { return t == varBoolean || t == varInteger || t == varDouble || t == varDate; }
}  // namespace

TVariant TVariant::Array(std::vector<TVariant> items) {
    TVariant v;
    // Tag and storage must change together: std::get throws when the alternative held is not the
    // one the tag promises.
    v.type_ = varArray;
    v.value_ = std::move(items);
    return v;
}

std::string TVariant::ToString() const {
    switch (type_) {
        case varEmpty:
        case varNull: return "";
        case varBoolean: return std::get<bool>(value_) ? "True" : "False";
        case varInteger: return rtl::IntToStr(std::get<int64_t>(value_));
        case varDouble: return rtl::FloatToStr(std::get<double>(value_));
        case varDate: return rtl::DateTimeToStr(std::get<double>(value_));
        case varString: return std::get<std::string>(value_);
        case varArray: break;
    }
    BadCast();
}

double TVariant::ToDouble() const {
    switch (type_) {
        case varBoolean: return std::get<bool>(value_) ? -1.0 : 0.0;  // the class library's True is -1
        case varInteger: return static_cast<double>(std::get<int64_t>(value_));
        case varDouble:
        case varDate: return std::get<double>(value_);
        case varString: return rtl::StrToFloat(std::get<std::string>(value_));
        default: BadCast();
    }
}

int64_t TVariant::ToInt64() const {
    switch (type_) {
        case varInteger: return std::get<int64_t>(value_);
        case varString: return rtl::StrToInt(std::get<std::string>(value_));
        default: {
            const double d = ToDouble();
            // Under the default rounding mode ties go to the even neighbour: 2.5 gives 2 and 3.5
            // gives 4. A Boolean True arrives here as -1.
            const double r = std::nearbyint(d);
            // The limits lie just inside the 64-bit range, about 9.22e18, so the cast below is
            // defined; NaN and infinity fail the first test.
            if (!std::isfinite(r) || r < -9.2e18 || r > 9.2e18) BadCast();
            return static_cast<int64_t>(r);
        }
    }
}

int32_t TVariant::ToInt() const {
    const int64_t v = ToInt64();
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) BadCast();
    return static_cast<int32_t>(v);
}

bool TVariant::ToBool() const {
    switch (type_) {
        case varBoolean: return std::get<bool>(value_);
        case varString: {
            const std::string& s = std::get<std::string>(value_);
            if (rtl::SameText(s, "True")) return true;
            if (rtl::SameText(s, "False")) return false;
            // Other texts count as numbers, so "0" is false and "2" is true; a text that is no
            // number raises from StrToFloat.
            return rtl::StrToFloat(s) != 0.0;
        }
        default: return ToDouble() != 0.0;
    }
}

double TVariant::ToDateTime() const {
    if (type_ == varString) return rtl::StrToDateTime(std::get<std::string>(value_));
    return ToDouble();
}

std::size_t TVariant::ElementCount() const {
    return type_ == varArray ? std::get<std::vector<TVariant>>(value_).size() : 0;
}

const TVariant& TVariant::Element(std::size_t i) const {
    if (type_ != varArray) BadCast();
    const auto& items = std::get<std::vector<TVariant>>(value_);
    if (i >= items.size()) throw rtl::EListError::OutOfBounds(static_cast<long long>(i));
    return items[i];
}

bool operator==(const TVariant& a, const TVariant& b) {
    // Stricter than VarCompare: integer 1 and double 1.0 are unequal here, as are null and empty,
    // though VarCompare answers 0 for both pairs.
    if (a.type_ != b.type_) return false;
    return a.value_ == b.value_;
}

int VarCompare(const TVariant& a, const TVariant& b) {
    // Comes before the array test, so null against an array is ordered and does not raise.
    if (a.IsClear() || b.IsClear()) {
        if (a.IsClear() && b.IsClear()) return 0;
        return a.IsClear() ? -1 : 1;
    }
    if (a.Type() == varArray || b.Type() == varArray) BadCast();
    if (a.Type() == varString && b.Type() == varString) {
        const std::string sa = a.ToString(), sb = b.ToString();
        const std::size_t n = sa.size() < sb.size() ? sa.size() : sb.size();
        for (std::size_t i = 0; i < n; ++i) {
            // Compared as unsigned, so bytes above 127 sort after ASCII even where char is signed.
            const auto x = static_cast<unsigned char>(sa[i]), y = static_cast<unsigned char>(sb[i]);
            if (x != y) return x < y ? -1 : 1;
        }
        return sa.size() == sb.size() ? 0 : (sa.size() < sb.size() ? -1 : 1);
    }
    if (a.Type() == varBoolean && b.Type() == varBoolean) {
        return static_cast<int>(a.ToBool()) - static_cast<int>(b.ToBool());
    }
    // One numeric side is enough: integer 10 against "9" compares 10.0 with 9.0 and answers 1,
    // although as texts "10" would come first.
    if (IsNumeric(a.Type()) || IsNumeric(b.Type())) {
        // A Boolean orders False before True whatever its numeric image.
        auto num = [](const TVariant& v) { return v.Type() == varBoolean ? (v.ToBool() ? 1.0 : 0.0) : v.ToDouble(); };
        const double x = num(a), y = num(b);
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    BadCast();
}

}  // namespace sv::db
