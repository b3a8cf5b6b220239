// Kills: a child process inserts, edits and deletes records (a memo and an
// untyped blob each, three indexes), closes and reopens the table now and
// then, and is killed with SIGKILL at a random moment: while it opens the
// table, inside a call, between calls or while it closes. The child writes
// "B <op> <code> <version>" to a pipe before each call and "A" after it
// returns, so the parent knows every acknowledged call and the one in flight.
//
// After each kill the table must open (or, failing that, the rebuild must
// recover it), hold every acknowledged record with its values in every index,
// and hold the same after a clean close and a reopen. The record of the call
// in flight is there with its old or its new values, or absent where that is
// one of the two (a cut insert or delete); a record that a cut call left
// absent may come back later (a rebuild finds it in the data file), but only
// with values it had. The table lives on from kill to kill, so damage a kill
// leaves behind (stale counters, a half-moved blob block) meets the next
// child's writes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>

#include "support/sanitized.h"
#include "engine/reliability/reliability_support.h"

using namespace svrel;

namespace {

// Parts(Id A, Code I, Name S20, Amount F, Note M, Data L); index 0 on Code,
// index 1 on Name, index 2 on Amount.
enum { fId, fCode, fName, fAmount, fNote, fData };
constexpr int kIndexes = 3;

struct Part {
    std::string name;
    double amount = 0;
    std::string note, data;   // empty: no blob
    friend bool operator==(const Part&, const Part&) = default;
    friend bool operator<(const Part& a, const Part& b) {
        return std::tie(a.name, a.amount, a.note, a.data) < std::tie(b.name, b.amount, b.note, b.data);
    }
};
using Parts = std::map<int32_t, Part>;   // by Code

std::ostream& operator<<(std::ostream& os, const Part& p) {
    return os << "{" << p.name << ", " << p.amount << ", note " << p.note.size() << ", data " << p.data.size()
              << " bytes}";
}

void CreateParts(const std::string& path) {
    svtest::CreateTable(path,
                        {{"Id", 'A'}, {"Code", 'I'}, {"Name", 'S', 20}, {"Amount", 'F'}, {"Note", 'M'}, {"Data", 'L'}},
                        {{fCode}, {fName}, {fAmount}}, {"", "ByName", "ByAmount"});
}

// Whether the workload writes blobs (the blob file joins the kills).
bool gWithBlobs = true;

// Values follow from Code and Version; blob lengths run from nothing to
// several blocks, the untyped blob with zero bytes inside.
Part PartFor(int32_t code, int version) {
    Part p{"n" + std::to_string(code) + "v" + std::to_string(version), code + version * 0.5, {}, {}};
    if (!gWithBlobs) return p;
    p.note = NoteFor(code, version);
    const int len = (code * 53 + version * 29) % 1300;
    if (len >= 150) {
        p.data.resize(static_cast<std::size_t>(len));
        for (int i = 0; i < len; ++i) p.data[i] = static_cast<char>((code * 7 + version + i * 13) % 256);
    }
    return p;
}

void StageBlob(TSVVardeb& t, int field, int32_t recordNo, const std::string& bytes) {
    uint8_t* cur = t.Buffer(TSVRecBase::kCurrent);
    const int32_t token = t.AccessBlob(0, field, recordNo, 0, 0, cur);
    if (token <= 0) throw std::runtime_error("no blob for field " + std::to_string(field));
    t.AccessBlob(3, field, 0, 0, token, nullptr);
    std::vector<uint8_t> v(bytes.begin(), bytes.end());
    if (!v.empty()) t.AccessBlob(2, field, 0, static_cast<int32_t>(v.size()), token, v.data());
}

std::string ReadBlob(TSVVardeb& t, int field) {
    uint8_t* cur = t.Buffer(TSVRecBase::kCurrent);
    if (cur[field] != sv::engine::kStatusPresent) return {};
    const int32_t token = t.AccessBlob(0, field, t.CurrentRecord(), 0, 0, cur);
    if (token <= 0) return {};
    const int32_t size = t.AccessBlob(4, field, 0, 0, token, nullptr);
    std::string out(static_cast<std::size_t>(std::max(size, 0)), '\0');
    if (size > 0) t.AccessBlob(1, field, 0, size, token, reinterpret_cast<uint8_t*>(out.data()));
    return out;
}

void InsertPart(TSVVardeb& t, int32_t code, const Part& p) {
    t.InitRecord(t.Buffer(TSVRecBase::kCurrent));
    svtest::Rec r(t);
    r.Int(fCode, code).Str(fName, p.name).Float(fAmount, p.amount);
    std::memcpy(t.Buffer(TSVRecBase::kCurrent), r.data(), r.bytes().size());
    if (!p.note.empty()) StageBlob(t, fNote, -1, p.note);
    if (!p.data.empty()) StageBlob(t, fData, -1, p.data);
    t.InsertRecord();
}

bool EditPart(TSVVardeb& t, int32_t code, const Part& p) {
    if (!t.SeekKey({std::to_string(code)}, 0)) return false;
    t.BeginEdit();
    const int32_t r = t.CurrentRecord();
    svtest::Rec img(t);
    std::memcpy(img.data(), t.Buffer(TSVRecBase::kCurrent), img.bytes().size());
    img.Str(fName, p.name).Float(fAmount, p.amount);
    std::memcpy(t.Buffer(TSVRecBase::kCurrent), img.data(), img.bytes().size());
    StageBlob(t, fNote, r, p.note);
    StageBlob(t, fData, r, p.data);
    t.PostEdit();
    return true;
}

// Every record in the order of index IndexNo, bounded.
Parts ReadParts(TSVVardeb& t, int32_t indexNo) {
    Parts out;
    t.ChangeIndex(indexNo);
    int steps = 0;
    for (t.GoFirst(); !t.NoCurrentRecord() && !t.Eof(); t.GoNext()) {
        if (++steps > 100000) throw std::runtime_error("walk does not end");
        const uint8_t* cur = svtest::Current(t);
        Part p;
        p.name = svtest::StrField(t, cur, fName);
        p.amount = sv::engine::GetF64(cur + t.Defs().Fields[fAmount].Offset);
        p.note = ReadBlob(t, fNote);
        p.data = ReadBlob(t, fData);
        out[svtest::IntField(t, cur, fCode)] = p;
        if (t.CurrentRecord() == t.LastInRange()) break;
    }
    return out;
}

// Whether every index finds each of its records by the record's own key,
// as a delete or an edit must. A call cut between the data write and an
// index update can leave an entry under the old key although every index
// still lists the same records; the remedy is the rebuild.
bool KeysFindTheirRecords(TSVVardeb& t) {
    for (int32_t i = 0; i < kIndexes; ++i) {
        std::vector<std::vector<uint8_t>> images;
        t.ChangeIndex(i);
        int steps = 0;
        for (t.GoFirst(); !t.NoCurrentRecord() && !t.Eof(); t.GoNext()) {
            if (++steps > 100000) return false;
            const uint8_t* cur = svtest::Current(t);
            images.emplace_back(cur, cur + t.RecordSize());
            if (t.CurrentRecord() == t.LastInRange()) break;
        }
        for (const auto& image : images) {
            int32_t at = -1;
            if (!t.SearchIndex(image.data(), i, at)) return false;
        }
    }
    return true;
}

// The records of an open table when every index holds the same, each under
// its own key; nullopt when the indexes disagree.
std::optional<Parts> ReadAllIndexes(TSVVardeb& t) {
    Parts first = ReadParts(t, 0);
    for (int i = 1; i < kIndexes; ++i)
        if (ReadParts(t, i) != first) return std::nullopt;
    if (!KeysFindTheirRecords(t)) return std::nullopt;
    return first;
}

// Records the workload keeps live at most: a small table, or one that grows
// (its inserts then append to the data file).
int gMaxLive = 30;

void WriteLine(int fd, const std::string& line) {
    // One write of less than PIPE_BUF bytes: the line arrives whole or not at all.
    if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) _exit(5);
}

// The child's workload: random calls on the table until it is killed.
[[noreturn]] void Workload(const std::string& path, std::set<int32_t> model, int32_t nextCode, unsigned seed,
                          int fd) {
    try {
        TSVVardeb t;
        auto open = [&] {
            WriteLine(fd, "B O 0 0\n");
            if (t.Open(path, 34) != 0) {
                WriteLine(fd, "X open failed\n");
                _exit(2);
            }
            WriteLine(fd, "A\n");
        };
        open();
        std::mt19937 g(seed);
        for (int op = 0; op < 5000; ++op) {
            const int dice = static_cast<int>(g() % 100);
            if (dice < 4) {
                WriteLine(fd, "B C 0 0\n");
                t.Close();
                WriteLine(fd, "A\n");
                open();
            } else if (model.empty() || (dice < 45 && static_cast<int>(model.size()) < gMaxLive)) {
                const int32_t code = nextCode++;
                const int version = static_cast<int>(g() % 7);
                WriteLine(fd, "B I " + std::to_string(code) + " " + std::to_string(version) + "\n");
                InsertPart(t, code, PartFor(code, version));
                WriteLine(fd, "A\n");
                model.insert(code);
            } else {
                auto it = model.begin();
                std::advance(it, static_cast<long>(g() % model.size()));
                const int32_t code = *it;
                if (dice < 80) {
                    const int version = static_cast<int>(g() % 7);
                    WriteLine(fd, "B E " + std::to_string(code) + " " + std::to_string(version) + "\n");
                    if (!EditPart(t, code, PartFor(code, version))) {
                        WriteLine(fd, "X edit found no record " + std::to_string(code) + "\n");
                        _exit(4);
                    }
                    WriteLine(fd, "A\n");
                } else {
                    WriteLine(fd, "B D " + std::to_string(code) + " 0\n");
                    if (!t.SeekKey({std::to_string(code)}, 0)) {
                        WriteLine(fd, "X delete found no record " + std::to_string(code) + "\n");
                        _exit(4);
                    }
                    t.DeleteCurrent();
                    WriteLine(fd, "A\n");
                    model.erase(it);
                }
            }
        }
        WriteLine(fd, "X workload ended before the kill\n");
    } catch (const std::exception& e) {
        std::string msg = e.what();
        std::replace(msg.begin(), msg.end(), '\n', ' ');
        WriteLine(fd, "X " + msg.substr(0, 200) + "\n");
    }
    _exit(4);
}

// The child runs in a fresh copy of this program, started with
// posix_spawn: a forked copy of the test process would pay a copy-on-write
// fault for every page either process touches afterwards.
constexpr const char* kChildVariable = "SV_KILL_CHILD";

// SV_KILL_CHILD = "path|seed|nextCode|fd|withBlobs|maxLive|code,code,..."
TEST(KillChild, DISABLED_Workload) {
    const char* spec = getenv(kChildVariable);
    if (spec == nullptr) GTEST_SKIP();
    std::istringstream in(spec);
    std::string path, item;
    std::getline(in, path, '|');
    std::vector<std::string> items;
    while (std::getline(in, item, '|')) items.push_back(item);
    if (items.size() < 5) _exit(6);
    gWithBlobs = items[3] == "1";
    gMaxLive = std::stoi(items[4]);
    std::set<int32_t> codes;
    if (items.size() > 5) {
        std::istringstream list(items[5]);
        while (std::getline(list, item, ',')) codes.insert(std::stoi(item));
    }
    Workload(path, codes, std::stoi(items[1]), static_cast<unsigned>(std::stoul(items[0])), std::stoi(items[2]));
}

pid_t SpawnWorkload(const std::string& path, const Parts& model, int32_t nextCode, unsigned seed, int fd) {
    std::string spec = path + "|" + std::to_string(seed) + "|" + std::to_string(nextCode) + "|" +
                       std::to_string(fd) + "|" + (gWithBlobs ? "1" : "0") + "|" + std::to_string(gMaxLive) + "|";
    for (const auto& [code, part] : model) spec += std::to_string(code) + ",";
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
        if (std::string_view(*e).rfind(kChildVariable, 0) != 0) env.emplace_back(*e);
    env.push_back(std::string(kChildVariable) + "=" + spec);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string exe = "/proc/self/exe", all = "--gtest_also_run_disabled_tests",
                filter = "--gtest_filter=KillChild.DISABLED_Workload";
    char* argv[] = {exe.data(), all.data(), filter.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

struct Call {
    char op = 0;
    int32_t code = 0;
    int version = 0;
};

struct Journal {
    std::vector<Call> acked;
    std::optional<Call> inFlight;
    std::string childError;
};

Journal Parse(const std::string& text) {
    Journal j;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        if (line[0] == 'B') {
            Call c;
            char b = 0;
            std::istringstream(line) >> b >> c.op >> c.code >> c.version;
            j.inFlight = c;
        } else if (line[0] == 'A' && j.inFlight) {
            j.acked.push_back(*j.inFlight);
            j.inFlight.reset();
        } else if (line[0] == 'X') {
            j.childError = line;
        }
    }
    return j;
}

// Reads the pipe until the child's Acks-th acknowledgement (the first is
// its open) or its end; answers what was read.
std::string ReadUntilAcked(int fd, int acks = 1) {
    std::string text;
    char buf[4096];
    for (int seen = 0; seen < acks;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; ++i) {
            text += buf[i];
            if (buf[i] == '\n' && text.size() >= 2 && text[text.size() - 2] == 'A' &&
                (text.size() == 2 || text[text.size() - 3] == '\n'))
                ++seen;
        }
    }
    return text;
}

class KillTest : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = dir_ / "parts.svi";
        CreateParts(path_);
    }

    // Reads the table back after a kill: open, else rebuild and open. Route
    // tells how. The table is then closed cleanly, opened again and read
    // again, which must give the same records.
    // Problem is set when the table could not be read back whole.
    Parts ReadBack(std::string& route, std::string& problem) {
        std::optional<Parts> got;
        {
            TSVVardeb t;
            const int32_t rc = t.Open(path_, 34);
            if (rc == 0) {
                try {
                    got = ReadAllIndexes(t);
                    // A call cut short may leave one index behind the data
                    // (the table still opens): the user's remedy is the rebuild.
                    route = got ? "opened" : "opened, the indexes disagree, rebuilt";
                } catch (const sv::rtl::Exception& e) {
                    route = std::string("opened, walk failed (") + e.what() + "), rebuilt";
                }
                if (got) t.Close();
            } else {
                // The message names the step that failed; the route counts by it.
                const std::string why = t.StatusText(1).str();
                const std::string named = "Cannot open table parts.svi: ";
                if (why.rfind(named, 0) != 0)
                    problem = "open answered " + std::to_string(rc) + " with the message \"" + why +
                              "\", which names no step";
                route = "open answered " + std::to_string(rc) + ": " + why.substr(std::min(named.size(), why.size())) +
                        ", rebuilt";
            }
        }
        if (!got) {
            const RebuildResult rr = Rebuild(path_);
            if (rr.result < 0) {
                problem = "rebuild answered " + std::to_string(rr.result);
                return {};
            }
            TSVVardeb t;
            if (t.Open(path_, 34) != 0) {
                problem = "the rebuilt table does not open";
                return {};
            }
            got = ReadAllIndexes(t);
            if (!got) {
                problem = "the rebuilt indexes disagree";
                return {};
            }
            t.Close();
        }
        TSVVardeb again;
        if (again.Open(path_, 34) != 0) {
            problem = "no reopen after the clean close";
            return {};
        }
        const std::optional<Parts> after = ReadAllIndexes(again);
        if (after != got) problem = "the records changed over a clean close and reopen";
        return *got;
    }

    // How the kills are made and what they must leave.
    struct Plan {
        int kills = 100;
        // Kills land within this many microseconds after the child's open,
        // or after a random number of its calls below CallsPerKill.
        int spreadUs = 3000;
        int callsPerKill = 0;
        // Every kill must leave a table that opens whole, without the rebuild.
        bool opensWhole = false;
        // The acknowledged inserts, edits and deletes, over all kills, at least.
        long minCalls = 0;
    };
    void KillsAndChecks(const Plan& plan);
    void KillsAndChecks(int kills) {
        Plan plan;
        plan.kills = kills;
        KillsAndChecks(plan);
    }

    // Beside the table's folder: the files as a kill left them.
    std::filesystem::path LeftFolder() const {
        std::string folder = dir_.path();
        while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        return folder + ".left";
    }

    svtest::TempDir dir_;
    std::string path_;
    int32_t seedCodes_ = 0;   // codes the table holds before the kills start
};

using svtest::kSanitized;

// Under the sanitizers every call costs several times as much: fewer kills
// keep the run within its time.
TEST_F(KillTest, AcknowledgedCallsSurviveKillsWithBlobs) { KillsAndChecks(kSanitized ? 150 : 500); }

TEST_F(KillTest, AcknowledgedCallsSurviveKills) {
    gWithBlobs = false;
    KillsAndChecks(100);
    gWithBlobs = true;
}

// A writer killed at any moment of mixed work with memos, its table growing
// to 800 records (inserts append to the data file), leaves a table that
// opens whole: the open mends the empty-record chain from the records'
// marks, takes a free blob chain a close never trimmed, and enters records
// a cut call left out of an index.
TEST_F(KillTest, KilledWriterLeavesATableThatOpensWhole) {
    gMaxLive = 800;
    Plan plan;
    plan.kills = kSanitized ? 30 : 120;
    plan.callsPerKill = 400;
    plan.spreadUs = 2000;
    plan.opensWhole = true;
    plan.minCalls = kSanitized ? 2500 : 15000;
    KillsAndChecks(plan);
    gMaxLive = 30;
}

// A table the rebuild made is as healthy as a new one: killed again and
// again, it opens whole.
TEST_F(KillTest, RebuiltTableKilledAgainOpensWhole) {
    {
        TSVVardeb t;
        ASSERT_EQ(t.Open(path_, 34), 0);
        for (int32_t code = 1; code <= 23; ++code) InsertPart(t, code, PartFor(code, 1));
        for (int32_t code : {3, 9, 17}) {
            ASSERT_TRUE(t.SeekKey({std::to_string(code)}, 0));
            t.DeleteCurrent();
        }
        t.Close();
    }
    ASSERT_GE(Rebuild(path_).result, 0);
    seedCodes_ = 23;
    Plan plan;
    plan.kills = kSanitized ? 20 : 60;
    plan.spreadUs = 8000;
    plan.opensWhole = true;
    KillsAndChecks(plan);
}

void KillTest::KillsAndChecks(const Plan& plan) {
    const int kills = plan.kills;
    std::mt19937 g(20240611);
    Parts model;
    int32_t nextCode = 1;
    if (seedCodes_ > 0) {
        TSVVardeb t;
        EXPECT_EQ(t.Open(path_, 64), 0);
        model = ReadParts(t, 0);
        nextCode = seedCodes_ + 1;
    }
    long calls = 0;
    // Values a record left absent by a cut call may come back with.
    std::map<int32_t, std::set<Part>> ghosts;
    int rebuilds = 0, inFlightSeen = 0;
    std::map<char, int> cutCalls;
    std::map<std::string, int> routes;
    for (int round = 0; round < kills; ++round) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);
        const unsigned seed = g();
        const pid_t pid = SpawnWorkload(path_, model, nextCode, seed, fds[1]);
        close(fds[1]);
        ASSERT_GE(pid, 0);
        // One kill in five lands anywhere from the start (often in the open,
        // which may compact the data file); the others a little after the
        // open, mostly inside a call.
        std::string text;
        const unsigned where = g();
        if (where % 5 != 0)
            text = ReadUntilAcked(fds[0], plan.callsPerKill > 0 ? 1 + static_cast<int>(g() % plan.callsPerKill) : 1);
        usleep(static_cast<useconds_t>(g() % static_cast<unsigned>(plan.spreadUs)));
        ::kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        char buf[65536];
        for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
        close(fds[0]);

        const Journal j = Parse(text);
        if (!j.childError.empty()) ADD_FAILURE() << "kill " << round << ": the child's call failed: " << j.childError;
        for (const Call& c : j.acked) {
            if (c.op == 'I' || c.op == 'E' || c.op == 'D') ++calls;
            if (c.op == 'D') model.erase(c.code);
            if (c.op == 'I' || c.op == 'E') model[c.code] = PartFor(c.code, c.version);
            if (c.op == 'I') nextCode = std::max(nextCode, c.code + 1);
        }
        // The acceptable states of the record the cut call worked on.
        std::optional<int32_t> pending;
        std::set<Part> pendingValues;
        bool pendingMayBeAbsent = false;
        if (j.inFlight) {
            ++inFlightSeen;
            ++cutCalls[j.inFlight->op];
            const Call& c = *j.inFlight;
            if (c.op == 'I' || c.op == 'E' || c.op == 'D') {
                pending = c.code;
                if (model.count(c.code)) pendingValues.insert(model[c.code]);
                if (c.op != 'D') pendingValues.insert(PartFor(c.code, c.version));
                pendingMayBeAbsent = c.op != 'E';
                if (c.op == 'I') nextCode = std::max(nextCode, c.code + 1);
            }
        }

        std::string route, problem;
        Parts got;
        // SV_CRASH_KEEP=<folder> keeps the files as the kill left them, for
        // the first round that needed the rebuild or that the checks fail on.
        const char* keep = getenv("SV_CRASH_KEEP");
        const std::filesystem::path left = LeftFolder();
        if (keep != nullptr) {
            std::filesystem::remove_all(left);
            std::filesystem::copy(dir_.path(), left, std::filesystem::copy_options::recursive);
        }
        try {
            got = ReadBack(route, problem);
        } catch (const sv::rtl::Exception& e) {
            FAIL() << "kill " << round << ": the table cannot be read after " << route << ": " << e.what();
        }
        if (route.find("rebuilt") != std::string::npos) {
            ++rebuilds;
            std::cout << "[ kills    ] kill " << round << ": " << route << "\n";
        }
        if (plan.opensWhole && route != "opened")
            ADD_FAILURE() << "kill " << round << ": the table needed the rebuild (" << route << ")";
        ++routes[route.substr(0, route.find('('))];
        if (!problem.empty()) ADD_FAILURE() << "kill " << round << " (" << route << "): " << problem;
        for (const auto& [code, part] : model) {
            if (pending && code == *pending) continue;
            auto it = got.find(code);
            if (it == got.end())
                ADD_FAILURE() << "kill " << round << " (" << route << "): acknowledged record " << code
                              << " is missing";
            else if (it->second != part)
                ADD_FAILURE() << "kill " << round << " (" << route << "): record " << code << " holds " << it->second
                              << ", acknowledged " << part;
        }
        if (pending) {
            auto it = got.find(*pending);
            if (it == got.end() ? !pendingMayBeAbsent : !pendingValues.count(it->second))
                ADD_FAILURE() << "kill " << round << " (" << route << "): the cut call " << j.inFlight->op << " "
                              << *pending << " left "
                              << (it == got.end() ? "no record" : "the record with values neither old nor new");
            // The table decides which way the call went.
            if (it == got.end()) {
                if (!pendingValues.empty()) ghosts[*pending].insert(pendingValues.begin(), pendingValues.end());
                model.erase(*pending);
            } else {
                model[*pending] = it->second;
            }
        }
        for (const auto& [code, part] : got) {
            if (model.count(code)) continue;
            auto ghost = ghosts.find(code);
            if (ghost == ghosts.end() || !ghost->second.count(part))
                ADD_FAILURE() << "kill " << round << " (" << route << "): record " << code
                              << " is present, its deletion was acknowledged or it never held " << part;
            model[code] = part;
        }
        if (keep != nullptr && (HasFailure() || route.find("rebuilt") != std::string::npos) &&
            !std::filesystem::exists(keep)) {
            std::ofstream(left / "journal.txt") << text;
            std::filesystem::copy(left, keep, std::filesystem::copy_options::recursive);
        }
        if (HasFailure()) {
            ADD_FAILURE() << "stopped after kill " << round << "; journal tail: "
                          << text.substr(text.size() > 300 ? text.size() - 300 : 0);
            break;
        }
    }
    std::filesystem::remove_all(LeftFolder());
    EXPECT_GE(calls, plan.minCalls) << "acknowledged inserts, edits and deletes";
    std::cout << "[ kills    ] " << kills << " kills, " << calls << " calls, " << rebuilds << " rebuilds, "
              << inFlightSeen
              << " inside a call (";
    for (const auto& [op, n] : cutCalls) std::cout << " " << op << " " << n;
    std::cout << " ), " << model.size() << " records at the end\n";
    for (const auto& [route, n] : routes) std::cout << "[ kills    ]   " << n << " x " << route << "\n";
}

}  // namespace
