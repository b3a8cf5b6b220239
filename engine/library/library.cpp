// Library start-up and shutdown, the shared checks of the exports and the
// export table.
#include "engine/library/library.h"

#include <array>
#include <cstddef>

namespace sv::engine::library {

namespace {

// Built when the library is loaded (connection 0 included) and destroyed when
// it is unloaded, closing whatever tables callers left open.
TConnectionList gConnections;

// ---- the export table ---------------------------------------------------------
// ELF has no ordinals; the table keeps the numbers the callers were built
// against beside the names, checked here, and a test checks that every name
// is exported. Taking each address makes the link fail for a missing export.

struct TExportOrdinal {
    int Ordinal;
    const char* Name;
    const void* Address;
};

#define SV_ORDINAL_ENTRY(ordinal, name) TExportOrdinal{ordinal, #name, reinterpret_cast<const void*>(&name)},
__attribute__((used)) const TExportOrdinal kExportOrdinals[] = {SV_EXPORT_TABLE(SV_ORDINAL_ENTRY)};
#undef SV_ORDINAL_ENTRY

#define SV_ORDINAL_NUMBER(ordinal, name) ordinal,
constexpr std::array kOrdinals{SV_EXPORT_TABLE(SV_ORDINAL_NUMBER)};
#undef SV_ORDINAL_NUMBER

constexpr bool OrdinalsValid() {
    for (std::size_t i = 0; i < kOrdinals.size(); ++i) {
        if (kOrdinals[i] < 1 || kOrdinals[i] > 62 || kOrdinals[i] == 10) return false;
        if (i > 0 && kOrdinals[i] <= kOrdinals[i - 1]) return false;
    }
    return true;
}
static_assert(kOrdinals.size() == 61, "ordinals 1..62 without 10");
static_assert(OrdinalsValid(), "ordinals ascend, unique, 10 unused");

}  // namespace

TConnectionList& Connections() { return gConnections; }

TSVVardeb& OpenTable(int32_t handle) {
    TSVVardeb& table = *Connection(handle).Table;
    if (!table.IsOpen()) RaiseEngineError("No table is open on this Sorvandel connection");
    return table;
}

void CheckFieldNo(const TSVVardeb& table, int32_t fieldNo) {
    if (fieldNo < 0 || fieldNo >= table.FieldCount()) throw EUserAccessError("Invalid field number used.");
}

void CheckAddress(const void* p, const char* what) {
    if (p == nullptr) throw EUserAccessError(std::string("Nil ") + what + " address passed to Sorvandel");
}

}  // namespace sv::engine::library
