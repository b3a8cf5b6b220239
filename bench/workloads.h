#pragma once
// The workloads, their order and the data they run on, shared by the driver
// and the results writer.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "peer.h"

namespace svbench {

enum class Workload {
    kBulkInsert,
    kPointLookup,
    kWalkPrimary,
    kWalkWithPosition,
    kWalkSecondary,
    kRangeWalk,
    kUpdateValue,
    kUpdateName,
    kDelete,
    kOpen,
    kLocate,
};

// Rows of the results table, in the order they are listed.
const std::vector<Workload>& ListedWorkloads();
// The order they run on one table: opens and locates before the deletes, so
// that the timed open sees the table as loaded (an open after many deletes
// compacts the data file, which is another workload).
const std::vector<Workload>& RunOrder();
std::string WorkloadTitle(Workload w);
std::string WorkloadSlug(Workload w);

// Everything one size's run needs, made once from a fixed seed so that every
// peer sees the same rows, keys and values.
struct DataSet {
    int32_t Size = 0;
    std::vector<Row> Rows;               // insertion order: random key order
    std::vector<int32_t> LookupIds;      // random existing keys
    int32_t RangeLo = 0, RangeHi = 0;    // 1 % of the keys
    std::vector<int32_t> UpdateIds;      // random existing keys
    std::vector<std::string> NewNames;   // one per UpdateIds entry
    std::vector<int32_t> DeleteIds;      // 10 % of the keys, distinct
    std::vector<int32_t> LocateIds;      // the records whose Value is searched
    int OpenRepeats = 5;
};
DataSet MakeDataSet(int32_t size);

// One measured workload of one peer.
struct Measure {
    double Seconds = 0;
    int64_t Ops = 0;
    bool HasIo = false;
    uint64_t Reads = 0, Writes = 0;
    // Growth of the process's private and file-backed resident memory since
    // the table was created, in kB (-1: not taken for this workload).
    int64_t AnonKb = -1, FileKb = -1;
    std::string Error;
};

// Results[size][workload][peer name].
using Results = std::map<int32_t, std::map<Workload, std::map<std::string, Measure>>>;

struct Floors;

// Writes the Markdown report (machine, method, one table per size, and the
// machine's floors beside the engine's figures at Floors' size when given).
std::string FormatReport(const Results& results, const std::vector<std::string>& peerNames,
                         const std::map<int32_t, DataSet>& sets, const Floors* floors = nullptr);

}  // namespace svbench
