// The Markdown report: the machine, how the figures were taken, and one table
// per size with the time per operation of each peer and the ratios.
#include <sqlite3.h>
#include <sys/utsname.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>

#include "floors.h"
#include "workloads.h"

namespace svbench {
namespace {

// Turns measured results into one Markdown string; nothing is timed here. FormatReport appends to
// a single stream, so the order of its statements is the order of the text: machine, method, one
// table per size with its memory line and failure lines, then the floors if given. A figure counts
// as usable when its error text is empty and its operation count is not zero, and both
// FormatReport and WriteFloors test this before dividing. The peer name "engine" is a fixed key on
// which the ratios, the I/O columns and the floors depend.
std::string ProcField(const char* file, const char* key) {
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        // With start position 0, rfind tests just the beginning of the line, so this is a prefix
        // match and the first matching line wins. "model name" therefore passes over the shorter
        // "model" line of /proc/cpuinfo.
        if (line.rfind(key, 0) != 0) continue;
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string v = line.substr(colon + 1);
        // "MemTotal:       16384 kB" becomes "16384 kB". If the value is all blanks, the search
        // gives npos and the erase empties the string.
        v.erase(0, v.find_first_not_of(" \t"));
        return v;
    }
    // Also reached when the file cannot be opened, since the first getline then fails at once; the
    // report is still written.
    return "unknown";
}

// The fixed flag makes the precision count decimals: Fixed(2.5, 2) gives "2.50". Without it the
// precision would count significant digits, and large values could turn into exponent form.
std::string Fixed(double v, int digits) {
    std::ostringstream s;
    s.setf(std::ios::fixed);
    s.precision(digits);
    s << v;
    return s.str();
}

// Three significant figures, at least one decimal below 100.
std::string Micro(double us) {
    // The band is chosen before rounding, so 99.96 prints as 100.0. Below 0.1 the three decimals
    // leave fewer figures: 0.0123 prints as 0.012.
    if (us >= 100) return Fixed(us, 0);
    if (us >= 10) return Fixed(us, 1);
    if (us >= 1) return Fixed(us, 2);
    return Fixed(us, 3);
}

std::string MachineText() {
    std::ostringstream s;
    // Zeroed first, so that the fields read as empty strings if uname fails, as its return value
    // is not tested.
    utsname u{};
    uname(&u);
    const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    char date[32];
    // gmtime matches the literal UTC in the format. The text is 20 characters and its terminator,
    // which fits the 32-byte buffer.
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M UTC", std::gmtime(&now));
    s << "- Date: " << date << "\n";
    // hardware_concurrency may return 0 when the count cannot be determined, and is printed as it
    // comes.
    s << "- CPU: " << ProcField("/proc/cpuinfo", "model name") << ", " << std::thread::hardware_concurrency()
      << " logical cores\n";
    s << "- Memory: " << ProcField("/proc/meminfo", "MemTotal") << "\n";
    s << "- OS: " << u.sysname << " " << u.release << " " << u.machine << "\n";
    // Only the compiler version here and the SQLite version below come from the build and the
    // library; the flags and the Xbase64 version are literal text and must be edited by hand when
    // they change.
    s << "- Compiler: " << __VERSION__ << ", Release (-O3), engine built with -DSV_IO_COUNTERS\n";
    s << "- SQLite " << sqlite3_libversion() << ", Xbase64 3.1.2 (Debian packages)\n";
    s << "- Data files in a fresh directory under /tmp\n";
    return s.str();
}

// Fixed text: the counts, percentages and settings in it are not taken from the workloads or the
// peers, so a change there needs the same change here.
const char* kMethod =
    "Each figure is one pass of the workload (Google Benchmark, manual timing, one iteration), "
    "divided by the operations in it; the lookups and the walks, which change nothing, run five "
    "passes and keep the fastest, for every peer alike. Times are wall-clock microseconds per operation, with the "
    "operating system's file cache warm. All peers run the same rows and keys from a fixed seed, "
    "one after the other, and every workload's result is checked (records found, walked in order, "
    "the located key).\n\n"
    "- Table: integer primary key, 30-character string with a secondary index, a float, a date-time.\n"
    "- Bulk insert: every row in random key order (SQLite: one transaction, prepared statement).\n"
    "- Point lookup: 100,000 random keys (all keys when fewer), the whole record read.\n"
    "- Walks: every record in primary / secondary key order; the range walk reads the 1 % of "
    "records with keys in the middle of the table; times are per record.\n"
    "- Walk with position: the primary walk asking the record's position after every move, as the "
    "dataset component does on each fetch; SQLite and Xbase64 keep no positions and walk plainly.\n"
    "- Updates: 10,000 random keys, each found by key and rewritten (SQLite: `UPDATE ... WHERE id = ?`, "
    "autocommit per statement); the secondary-key update moves the record in the name index.\n"
    "- Delete 10 %: records found by key and deleted, in random order.\n"
    "- Memory: the growth of the process's resident memory (/proc/self/status RssAnon, RssFile) "
    "from just before the table is created (after returning freed memory to the system) to just "
    "after the walks. File pages are the page cache mapped into the process (the engine's mapped "
    "reads); they belong to the operating system's cache, not to the process.\n"
    "- Open: close (not timed), then open until the first record is in hand; 5 times. The engine "
    "reads an index's block counts when a position or a count first needs them, not in the open: "
    "the first such question after an open pays for that read (it is inside the locate row).\n"
    "- Locate: a scan for a float value (no index), 5 values at random places.\n"
    "- SQLite: `synchronous=OFF`, `journal_mode=OFF`, default page cache; neither side syncs.\n"
    "- Xbase64: DBF with two NDX indexes, record locking off; it has no binary float or date-time, "
    "so both are numeric columns; its delete marks the record, and its walks skip marked records. "
    "Debian's 3.1.2 library misreads 4-byte file words and writes field lengths wrongly on 64-bit: "
    "the peer supplies correct readers and writes the lengths itself (bench/xbase_peer.cpp). Its NDX "
    "node split loses keys at random; 4096-byte nodes make splits rare, and every index is walked "
    "after each change (untimed), so a damaged index shows as \"failed\", never as a figure.\n"
    "- Engine reads/writes per op: positional reads and writes counted in the file layer "
    "(`sv::io::Counters()`, compiled in only for this build).\n"
    "- Ratios: engine time / peer time; below 1 the engine is faster.\n";

}  // namespace

namespace {

// The floors section: each weak row's figure beside what this machine
// allows at best for the way the engine must do it.
void WriteFloors(std::ostringstream& s, const Floors& f, const Results& results) {
    // Floors are measured for one record count, so only the results of that size are compared. If
    // there are none, the floor values are still printed and the second table has no rows.
    const auto size = results.find(f.Records);
    // Gives null when the size, the workload or the engine's entry is absent, or when the run
    // failed or counted no operations; the row is then left out. The pointer refers into results,
    // so nothing is copied.
    auto engine = [&](Workload w) -> const Measure* {
        if (size == results.end()) return nullptr;
        auto byPeer = size->second.find(w);
        if (byPeer == size->second.end()) return nullptr;
        auto m = byPeer->second.find("engine");
        return m == byPeer->second.end() || m->second.Ops == 0 || !m->second.Error.empty() ? nullptr : &m->second;
    };
    // Microseconds per operation: 0.5 s over 100,000 operations gives 5. The pointer must not be
    // null and Ops must not be zero, which engine() sees to.
    auto per = [](const Measure* m) { return m->Seconds * 1e6 / double(m->Ops); };
    s << "\n## Floors on this machine (" << f.Records << " records of " << f.RecordSize << " bytes)\n\n"
      << "Measured in this run on a scratch file in the page cache, with nothing else done.\n\n"
      << "| Floor | value |\n|---|--:|\n"
      << "| one pwrite of a 4096-byte block, µs | " << Fixed(f.WriteBlockUs, 2) << " |\n"
      << "| one pread of a record, µs | " << Fixed(f.ReadRecordUs, 2) << " |\n"
      << "| copying the data file out of the cache, one thread, ms | " << Fixed(f.CopyOneThreadMs, 1) << " |\n"
      << "| the same, four threads, ms | " << Fixed(f.CopyFourThreadsMs, 1) << " |\n"
      << "| first read of a mapped page, µs | " << Fixed(f.MapFirstTouchUs, 2) << " |\n"
      << "| records read through a map in random order, ns each | " << Fixed(f.WalkNs, 1) << " |\n"
      << "| the same with the records 8 ahead prefetched, ns each | " << Fixed(f.WalkPrefetchNs, 1) << " |\n\n";
    s << "| Row | engine | floor | how the floor is made |\n|---|--:|--:|---|\n";
    // The floor is the cost of one block write times the writes per insert: at 2 µs a write,
    // 30,000 writes for 10,000 inserts give 6 µs. It needs the I/O counts, hence the test of
    // HasIo.
    if (const Measure* m = engine(Workload::kBulkInsert); m && m->HasIo)
        s << "| bulk insert, µs | " << Micro(per(m)) << " | "
          << Micro(f.WriteBlockUs * double(m->Writes) / double(m->Ops))
          << " | the engine's writes per insert, each one system call (every change is written through) |\n";
    if (const Measure* m = engine(Workload::kDelete); m && m->HasIo)
        s << "| delete, µs | " << Micro(per(m)) << " | " << Micro(f.WriteBlockUs * double(m->Writes) / double(m->Ops))
          << " | the same for a delete |\n";
    // per() gives microseconds, so the factor 1e3 makes nanoseconds: 0.25 µs prints as 250.0. The
    // floor is the prefetched figure, not the plain random read.
    if (const Measure* m = engine(Workload::kWalkPrimary))
        s << "| full walk, primary index, ns per record | " << Fixed(per(m) * 1e3, 1) << " | "
          << Fixed(f.WalkPrefetchNs, 1) << " | records in random file order read through the map |\n";
    if (const Measure* m = engine(Workload::kRangeWalk))
        s << "| 1 % range walk, ns per record | " << Fixed(per(m) * 1e3, 1) << " | " << Fixed(f.WalkPrefetchNs, 1)
          << " | the same |\n";
    // Here microseconds are divided by 1e3 to give milliseconds: 2,500 µs prints as 2.50. One
    // locate is set against one copy of the whole data file.
    if (const Measure* m = engine(Workload::kLocate))
        s << "| locate on unindexed field, ms | " << Fixed(per(m) / 1e3, 2) << " | " << Fixed(f.CopyFourThreadsMs, 2)
          << " | the data file copied out of the cache by four threads |\n";
}

}  // namespace

// peerNames sets the order of the columns, and its names must match the peer keys in results: a
// name without an entry prints as failed. A null floors leaves out the last section.
std::string FormatReport(const Results& results, const std::vector<std::string>& peerNames,
                         const std::map<int32_t, DataSet>& sets, const Floors* floors) {
    std::ostringstream s;
    s << "# Engine against SQLite and Xbase64\n\n## Machine\n\n" << MachineText() << "\n## Method\n\n"
      << kMethod;
    for (const auto& [size, byWorkload] : results) {
        s << "\n## " << size << " records\n\n| Workload | ops |";
        for (const auto& n : peerNames) s << " " << n << " µs/op |";
        for (const auto& n : peerNames)
            if (n != "engine") s << " engine/" << n << " |";
        s << " engine reads/op | engine writes/op |\n|---|--:|";
        // P peers make P time columns, P - 1 ratio columns and 2 I/O columns, so three peers need
        // 7 cells after the two already written. The sum holds when "engine" is one of the names.
        for (std::size_t i = 0; i < peerNames.size() * 2 - 1 + 2; ++i) s << "--:|";
        s << "\n";
        // This list sets the order of the rows. A workload with no results at this size gets no
        // row, rather than a row of failures.
        for (Workload w : ListedWorkloads()) {
            const auto it = byWorkload.find(w);
            if (it == byWorkload.end()) continue;
            const auto& byPeer = it->second;
            // NaN stands for "no usable figure", so that the cells below can test a single value;
            // it also keeps a zero count out of the division.
            auto per = [&](const std::string& n) -> double {
                const auto p = byPeer.find(n);
                if (p == byPeer.end() || !p->second.Error.empty() || p->second.Ops == 0) return NAN;
                return p->second.Seconds * 1e6 / static_cast<double>(p->second.Ops);
            };
            // The peers may have counted differently, for example when one failed early, so the
            // row shows the largest count.
            int64_t ops = 0;
            for (const auto& [n, m] : byPeer) ops = std::max(ops, m.Ops);
            s << "| " << WorkloadTitle(w) << " | " << ops << " |";
            for (const auto& n : peerNames) {
                const double v = per(n);
                s << " " << (std::isnan(v) ? std::string("failed") : Micro(v)) << " |";
            }
            const double e = per("engine");
            for (const auto& n : peerNames) {
                if (n == "engine") continue;
                const double v = per(n);
                // An engine time of 2 µs against a peer's 4 µs gives 0.50. A zero time would make
                // the division meaningless, so it prints a dash like a failed one.
                s << " " << ((std::isnan(e) || std::isnan(v) || v <= 0) ? std::string("-") : Fixed(e / v, 2)) << " |";
            }
            const auto eng = byPeer.find("engine");
            if (eng != byPeer.end() && eng->second.HasIo && eng->second.Ops > 0) {
                const double ops2 = static_cast<double>(eng->second.Ops);
                s << " " << Fixed(static_cast<double>(eng->second.Reads) / ops2, 2) << " | "
                  << Fixed(static_cast<double>(eng->second.Writes) / ops2, 2) << " |\n";
            } else {
                // Two dashes keep the number of cells equal to that of the heading.
                s << " - | - |\n";
            }
        }
        // The memory figures are taken from the measures of the secondary walk, so without that
        // workload the whole line is missing.
        if (auto walks = byWorkload.find(Workload::kWalkSecondary); walks != byWorkload.end()) {
            s << "\nResident memory grown since the table was created, after the walks (private / "
                 "file pages mapped):";
            for (const auto& n : peerNames) {
                auto m = walks->second.find(n);
                // A negative AnonKb marks a peer without a memory figure, which is passed over.
                // The others go from KB to MB: 1,536 prints as 1.5.
                if (m == walks->second.end() || m->second.AnonKb < 0) continue;
                s << " " << n << " " << Fixed(double(m->second.AnonKb) / 1024.0, 1) << " / "
                  << Fixed(double(m->second.FileKb) / 1024.0, 1) << " MB;";
            }
            s << "\n";
        }
        // Goes through all results of this size, not just the listed workloads, so an error is
        // printed even where the table has no row for it.
        for (const auto& [w, byPeer] : byWorkload)
            for (const auto& [n, m] : byPeer)
                if (!m.Error.empty()) s << "\n" << n << ", " << WorkloadTitle(w) << ": failed: " << m.Error << "\n";
    }
    (void)sets;
    if (floors) WriteFloors(s, *floors, results);
    return s.str();
}

}  // namespace svbench
