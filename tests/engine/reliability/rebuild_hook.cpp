// The rebuild as the reliability tests drive it.
#include "engine/reliability/reliability_support.h"
#include "engine/tableutils.h"

namespace svrel {

RebuildResult Rebuild(const std::string& path) {
    TSVVardeb table;
    sv::engine::TRebuildCounts counts;
    RebuildResult out;
    out.result = sv::engine::RebuildTable(table, path, true, counts);
    out.recovered = counts.Recovered;
    out.damaged = counts.Damaged;
    return out;
}

}  // namespace svrel
