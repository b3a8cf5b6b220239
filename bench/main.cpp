// sorvbench: the engine, SQLite and Xbase64 through the same workloads on the
// same rows, timed with Google Benchmark's manual timing, and
// a Markdown report of the time per operation and the ratios.
//
//   sorvbench [--out=FILE] [--sizes=100000,1000000] [--peers=engine,SQLite] [benchmark flags]
//
// The workloads of one table depend on each other (the walks need the bulk
// load, the deletes come last), so they run in registration order and must
// not be filtered.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "floors.h"
#include "platform/fileio/file.h"
#include "workloads.h"

namespace svbench {
namespace {

Results gResults;

// One peer's table for one size: made by the bulk insert, gone after the
// deletes.
struct Context {
    std::function<std::unique_ptr<Peer>()> Make;
    std::string PeerName;
    const DataSet* Data = nullptr;
    std::unique_ptr<Peer> P;
    std::string Dir;
    bool Broken = false;
    int64_t AnonKb = 0, FileKb = 0;   // resident memory before Create

    void Cleanup() {
        P.reset();
        if (!Dir.empty()) std::filesystem::remove_all(Dir);
        Dir.clear();
    }
};

// A "Name:  N kB" line of /proc/self/status, -1 when absent.
int64_t StatusKb(const char* name) {
    std::ifstream status("/proc/self/status");
    int64_t kb = -1;
    for (std::string line; std::getline(status, line);)
        if (line.rfind(name, 0) == 0) {
            std::istringstream(line.substr(std::strlen(name))) >> kb;
            break;
        }
    return kb;
}

void Expect(int64_t got, int64_t want, const char* what) {
    if (got != want)
        throw std::runtime_error(std::string(what) + ": got " + std::to_string(got) + ", expected " +
                                 std::to_string(want));
}

// Runs one workload and answers its operation count; Timed brackets the part
// that is measured, so that set-up steps (closing before an open) stay out.
int64_t RunWorkload(Context& c, Workload w, double& seconds) {
    using Clock = std::chrono::steady_clock;
    const DataSet& d = *c.Data;
    Peer& p = *c.P;
    seconds = 0;
    auto timed = [&](auto&& fn) {
        const auto t0 = Clock::now();
        auto r = fn();
        seconds += std::chrono::duration<double>(Clock::now() - t0).count();
        return r;
    };
    const int64_t live = d.Size;
    switch (w) {
        case Workload::kBulkInsert:
            timed([&] { p.BulkInsert(d.Rows); return 0; });
            return d.Size;
        case Workload::kPointLookup: {
            const int64_t n = static_cast<int64_t>(d.LookupIds.size());
            Expect(timed([&] { return p.PointLookups(d.LookupIds); }), n, "lookups found");
            return n;
        }
        case Workload::kWalkPrimary:
            Expect(timed([&] { return p.WalkPrimary(); }), live, "primary walk");
            return live;
        case Workload::kWalkWithPosition:
            Expect(timed([&] { return p.WalkWithPosition(); }), live, "walk with position");
            return live;
        case Workload::kWalkSecondary:
            Expect(timed([&] { return p.WalkSecondary(); }), live, "secondary walk");
            return live;
        case Workload::kRangeWalk: {
            const int64_t n = d.RangeHi - d.RangeLo + 1;
            Expect(timed([&] { return p.RangeWalk(d.RangeLo, d.RangeHi); }), n, "range walk");
            return n;
        }
        case Workload::kUpdateValue: {
            const int64_t n = static_cast<int64_t>(d.UpdateIds.size());
            Expect(timed([&] { return p.UpdateValue(d.UpdateIds, 0.125); }), n, "value updates");
            return n;
        }
        case Workload::kUpdateName: {
            const int64_t n = static_cast<int64_t>(d.UpdateIds.size());
            Expect(timed([&] { return p.UpdateName(d.UpdateIds, d.NewNames); }), n, "name updates");
            return n;
        }
        case Workload::kDelete: {
            const int64_t n = static_cast<int64_t>(d.DeleteIds.size());
            Expect(timed([&] { return p.Delete(d.DeleteIds); }), n, "deletes");
            return n;
        }
        case Workload::kOpen:
            for (int i = 0; i < d.OpenRepeats; ++i) {
                p.CloseTable();
                timed([&] { p.OpenTable(); return 0; });
            }
            return d.OpenRepeats;
        case Workload::kLocate:
            for (int32_t id : d.LocateIds)
                Expect(timed([&] { return p.Locate(id / 4.0); }), id, "locate");
            return static_cast<int64_t>(d.LocateIds.size());
    }
    return 0;
}

constexpr int kReadPasses = 5;

bool ChangesNothing(Workload w) {
    switch (w) {
        case Workload::kPointLookup:
        case Workload::kWalkPrimary:
        case Workload::kWalkWithPosition:
        case Workload::kWalkSecondary:
        case Workload::kRangeWalk:
            return true;
        default:
            return false;
    }
}

void RunOne(benchmark::State& state, const std::shared_ptr<Context>& c, Workload w) {
    Measure m;
    for (auto _ : state) {
        if (c->Broken) {
            state.SkipWithError("an earlier workload of this table failed");
            break;
        }
        try {
            if (w == RunOrder().front()) {
                char tmpl[] = "/tmp/sorvbench-XXXXXX";
                if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
                c->Dir = tmpl;
                // What the previous peer freed leaves the process first, so
                // that this peer's growth is not hidden by reused memory.
                malloc_trim(0);
                c->AnonKb = StatusKb("RssAnon:");
                c->FileKb = StatusKb("RssFile:");
                c->P = c->Make();
                c->P->Create(c->Dir);
            }
#ifdef SV_IO_COUNTERS
            const sv::io::IoCounters before = sv::io::Counters();
#endif
            // A workload that changes nothing is run kReadPasses times and
            // its fastest pass kept, for every peer alike: one pass of a
            // walk takes a fraction of a second and a busy machine moves it.
            const int passes = ChangesNothing(w) ? kReadPasses : 1;
            m.Seconds = 0;
            for (int pass = 0; pass < passes; ++pass) {
                double seconds = 0;
                m.Ops = RunWorkload(*c, w, seconds);
                if (pass == 0 || seconds < m.Seconds) m.Seconds = seconds;
            }
#ifdef SV_IO_COUNTERS
            if (c->PeerName == "engine") {
                m.HasIo = true;
                m.Reads = (sv::io::Counters().reads - before.reads) / passes;
                m.Writes = (sv::io::Counters().writes - before.writes) / passes;
            }
#endif
            if (w == Workload::kWalkSecondary) {
                // Every record has been read: the table's caches are as full
                // as the walks make them.
                m.AnonKb = StatusKb("RssAnon:") - c->AnonKb;
                m.FileKb = StatusKb("RssFile:") - c->FileKb;
            }
            state.SetIterationTime(m.Seconds);
        } catch (const std::exception& e) {
            c->Broken = true;
            m.Error = e.what();
            state.SkipWithError(e.what());
            break;
        }
    }
    if (m.Ops > 0) {
        state.counters["ops"] = static_cast<double>(m.Ops);
        state.counters["us_per_op"] = m.Seconds * 1e6 / static_cast<double>(m.Ops);
        if (m.HasIo) {
            state.counters["reads_per_op"] = static_cast<double>(m.Reads) / static_cast<double>(m.Ops);
            state.counters["writes_per_op"] = static_cast<double>(m.Writes) / static_cast<double>(m.Ops);
        }
    }
    gResults[c->Data->Size][w][c->PeerName] = m;
    if (w == RunOrder().back() || c->Broken) c->Cleanup();
}

std::vector<int32_t> ParseSizes(const std::string& text) {
    std::vector<int32_t> sizes;
    std::stringstream ss(text);
    for (std::string item; std::getline(ss, item, ',');)
        if (!item.empty()) sizes.push_back(static_cast<int32_t>(std::stol(item)));
    return sizes;
}

}  // namespace
}  // namespace svbench

int main(int argc, char** argv) {
    using namespace svbench;
    std::string out;
    std::vector<int32_t> sizes = {100000, 1000000};
    std::string only;  // --peers=engine,SQLite: a quicker run while tuning
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (i > 0 && std::strncmp(argv[i], "--out=", 6) == 0) out = argv[i] + 6;
        else if (i > 0 && std::strncmp(argv[i], "--peers=", 8) == 0) only = std::string(",") + (argv[i] + 8) + ",";
        else if (i > 0 && std::strncmp(argv[i], "--sizes=", 8) == 0) sizes = ParseSizes(argv[i] + 8);
        else rest.push_back(argv[i]);
    }
    int restCount = static_cast<int>(rest.size());
    benchmark::Initialize(&restCount, rest.data());
    if (benchmark::ReportUnrecognizedArguments(restCount, rest.data())) return 1;

    struct PeerKind {
        std::string Name;
        std::function<std::unique_ptr<Peer>()> Make;
    };
    std::vector<PeerKind> peers = {
        {"engine", MakeEnginePeer}, {"SQLite", MakeSqlitePeer}, {"Xbase64", MakeXbasePeer}};
    if (!only.empty())
        std::erase_if(peers, [&](const PeerKind& k) { return only.find("," + k.Name + ",") == std::string::npos; });
    std::map<int32_t, DataSet> sets;
    for (int32_t size : sizes) {
        const DataSet& d = sets[size] = MakeDataSet(size);
        for (const PeerKind& k : peers) {
            auto c = std::make_shared<Context>();
            c->Make = k.Make;
            c->PeerName = k.Name;
            c->Data = &d;
            for (Workload w : RunOrder()) {
                const std::string name = std::to_string(size) + "/" + k.Name + "/" + WorkloadSlug(w);
                benchmark::RegisterBenchmark(name.c_str(), [c, w](benchmark::State& s) { RunOne(s, c, w); })
                    ->UseManualTime()
                    ->Iterations(1)
                    ->Unit(benchmark::kMillisecond);
            }
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // The floors at the largest size, on the engine's record size for this
    // table (56 bytes: status bytes and fields).
    const Floors floors = MeasureFloors(sizes.empty() ? 0 : *std::max_element(sizes.begin(), sizes.end()), 56);
    std::vector<std::string> names;
    for (const auto& k : peers) names.push_back(k.Name);
    const std::string report = FormatReport(gResults, names, sets, &floors);
    std::cout << "\n" << report;
    if (!out.empty()) {
        std::filesystem::path p(out);
        if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
        std::ofstream f(out, std::ios::trunc);
        f << report;
        if (!f) {
            std::cerr << "sorvbench: cannot write " << out << "\n";
            return 1;
        }
        std::cout << "\nWritten to " << out << "\n";
    }
    return 0;
}
