#pragma once
// The data-access layer's error class and the fixed texts its users quote or
// rely on. Texts with %s take their arguments in order (FormatText).
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/rtl/errors.h"

namespace sv::db {

// Every failure the data-access layer reports about datasets and fields.
class __attribute__((visibility("default"))) EDatabaseError : public rtl::Exception {
public:
    using rtl::Exception::Exception;
};

// The silent exception: it unwinds an operation without being shown.
class __attribute__((visibility("default"))) EAbort : public rtl::Exception {
public:
    EAbort() : rtl::Exception("Operation aborted") {}
};

// A stream could not transfer the requested count.
class __attribute__((visibility("default"))) EStreamError : public rtl::Exception {
public:
    using rtl::Exception::Exception;
};

// A variant holds a value that does not convert to the asked type.
class __attribute__((visibility("default"))) EVariantError : public rtl::Exception {
public:
    using rtl::Exception::Exception;
};

namespace texts {
// Dataset state and mode.
inline constexpr std::string_view SNotEditing = "Dataset not in edit or insert mode";
inline constexpr std::string_view SDataSetOpen = "Cannot perform this operation on an open dataset";
inline constexpr std::string_view SDataSetClosed = "Cannot perform this operation on a closed dataset";
inline constexpr std::string_view SDataSetReadOnly = "Cannot modify a read-only dataset";
inline constexpr std::string_view SDataSetEmpty = "Cannot perform this operation on an empty dataset";
inline constexpr std::string_view SRecordNotFound = "Record not found";
inline constexpr std::string_view SCircularDataLink = "Circular datalinks are not allowed";
// Fields.
inline constexpr std::string_view SFieldNotFound = "Field '%s' not found";
inline constexpr std::string_view SFieldReadOnly = "Field '%s' cannot be modified";
inline constexpr std::string_view SFieldRequired = "Field '%s' must have a value";
inline constexpr std::string_view SFieldRangeError =
    "%s is not a valid value for field '%s'. The allowed range is %s to %s";
inline constexpr std::string_view SFieldAccessError = "Cannot access field '%s' as type %s";
inline constexpr std::string_view SFieldTypeMismatch =
    "Type mismatch for field '%s', expecting: %s actual: %s";
inline constexpr std::string_view SInvalidBoolValue = "'%s' is not a valid boolean value for field '%s'";
inline constexpr std::string_view SDuplicateFieldName = "Duplicate field name '%s'";
inline constexpr std::string_view SFieldNoDataSet = "Field '%s' has no dataset";
inline constexpr std::string_view SIndexNotFound = "Index '%s' not found";
// Filter-expression parser.
inline constexpr std::string_view SExprTermination = "Filter expression incorrectly terminated";
inline constexpr std::string_view SExprNameError = "Unterminated field name";
inline constexpr std::string_view SExprStringError = "Unterminated string constant";
inline constexpr std::string_view SExprInvalidChar = "Invalid filter expression character: '%s'";
inline constexpr std::string_view SExprNoRParen = "')' expected but %s found";
inline constexpr std::string_view SExprExpected = "Expression expected but %s found";
inline constexpr std::string_view SExprNothing = "nothing";
// Variants and streams.
inline constexpr std::string_view SInvalidVarCast = "Invalid variant type conversion";
inline constexpr std::string_view SReadError = "Stream read error";
inline constexpr std::string_view SWriteError = "Stream write error";
}  // namespace texts

// Replaces each "%s" of Fmt by the next argument; missing arguments leave "".
std::string FormatText(std::string_view fmt, std::initializer_list<std::string_view> args);

[[noreturn]] void DatabaseError(std::string_view message);
[[noreturn]] void DatabaseErrorFmt(std::string_view fmt, std::initializer_list<std::string_view> args);

}  // namespace sv::db
