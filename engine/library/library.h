#pragma once
// Internals shared by the export sources of libsorvandel.so: the library's
// connection list, the handle and argument checks, and the guard that keeps
// every failure leaving the library an sv::rtl::Exception.
#include <cstdint>
#include <string>
#include <type_traits>

#include "engine/connections.h"
#include "engine/errors.h"
#include "engine/include/sorvandel.h"
#include "engine/vardeb.h"
#include "platform/rtl/errors.h"
#include "platform/rtl/shortstring.h"

namespace sv::engine::library {

// The one connection list of the loaded library. Tables still open when the
// library is unloaded are closed (and written back) by its destructor.
TConnectionList& Connections();

// The connection a handle names (EUserAccessError otherwise).
inline TConnection& Connection(int32_t handle) { return Connections().Get(handle); }

// The connection's table, which must be open: record, cursor and structure
// exports never touch the buffers of a closed table.
TSVVardeb& OpenTable(int32_t handle);

// EUserAccessError("Invalid field number used.") outside 0..FieldCount-1.
void CheckFieldNo(const TSVVardeb& table, int32_t fieldNo);

// A caller's address that must not be null.
void CheckAddress(const void* p, const char* what);

// Reads a caller's short-string area.
inline rtl::ShortString InString(const uint8_t* area) {
    CheckAddress(area, "short string");
    return rtl::ShortString::FromArea(area);
}

// Writes a short string into a caller's area, at most MaxLen characters
// (negative: none) and the length byte.
inline void OutString(uint8_t* area, const rtl::ShortString& s, int32_t maxLen = 255) {
    CheckAddress(area, "short string");
    const int32_t n = maxLen < 0 ? 0 : (maxLen > 255 ? 255 : maxLen);
    s.ToArea(area, static_cast<std::size_t>(n));
}

inline uint8_t Bool(bool b) { return b ? 1 : 0; }

// Runs an export's body. Failures leave as sv::rtl::Exception (or a class
// derived from it), so a caller can catch every engine failure by one type;
// anything else thrown inside is carried over with its text.
template <class Body>
auto Guard(Body&& body) -> decltype(body()) {
    try {
        return body();
    } catch (const rtl::Exception&) {
        throw;
    } catch (const std::exception& e) {
        throw rtl::Exception(e.what());
    } catch (...) {
        throw rtl::Exception("Unexpected internal Sorvandel error");
    }
}

}  // namespace sv::engine::library
