#pragma once
// TFilterList: the kept verdict of the filter expression per record number,
// two bits each (0 not yet asked, 1 passes, 2 fails), four records per byte,
// and the two filter methods with their switches.
#include <cstdint>
#include <vector>

#include "definitions/fielddescriptor.h"

namespace sv::engine {

enum TFilterState : uint8_t { fsNotAsked = 0, fsPasses = 1, fsFails = 2 };

class TFilterList {
public:
    // Record numbers below 0 or beyond the array read as not asked.
    TFilterState Get(int32_t r) const;
    // Below 0 is ignored; beyond the array grows it by a fifth.
    void Set(int32_t r, TFilterState s);
    // Drops every state.
    void Clear() { states_.clear(); }
    // Room for record numbers 0 .. n, all not asked.
    void Reserve(int32_t n);

    int32_t PassingCount = 0;
    TRecordFilterProc EventProc;
    bool ProcOn = false;
    TRecordFilterProc ExprProc;
    bool ExprOn = false;

private:
    std::vector<uint8_t> states_;
};

// Calls a filter method; only the low byte of its answer counts. A method
// without code passes everything.
inline bool CallFilter(const TRecordFilterProc& proc, const uint8_t* record) {
    if (proc.Code == nullptr) return true;
    return (proc.Code(proc.Data, record) & 0xFF) != 0;
}

}  // namespace sv::engine
