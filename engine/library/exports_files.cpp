// Exports: operations on whole table file sets, and the rebuild.
#include "engine/library/library.h"
#include "engine/tableutils.h"

using namespace sv::engine;
using namespace sv::engine::library;

extern "C" {

int32_t DLL_TableUtils(int32_t /*reserved*/, const uint8_t* sourceName, const uint8_t* destName, int32_t op) {
    try {
        if (sourceName == nullptr || destName == nullptr) return -1;
        return TableUtils(sv::rtl::ShortString::FromArea(sourceName).str(),
                          sv::rtl::ShortString::FromArea(destName).str(), op);
    } catch (...) {
        return -1;
    }
}

int32_t DLL_RebuildTable(TUserHandle handle, const uint8_t* tableName, uint8_t deleteTemp, int32_t* recovered,
                         int32_t* damaged) {
    // Only the handle check raises; every other failure is a result.
    TConnection& c = Guard([&]() -> TConnection& { return Connection(handle); });
    TRebuildCounts counts;
    int32_t result = -1;
    try {
        if (tableName != nullptr)
            result = RebuildTable(*c.Table, sv::rtl::ShortString::FromArea(tableName).str(), deleteTemp != 0, counts);
    } catch (...) {
        result = -1;
    }
    if (recovered) *recovered = counts.Recovered;
    if (damaged) *damaged = counts.Damaged;
    return result;
}

}  // extern "C"
