// Crashes: a child process inserts, edits and deletes records (memos
// included) and is killed with SIGKILL at a random moment. The child writes
// "B <op> <code> <version>" to a pipe before each call and "A" after it
// returns, so the parent knows every acknowledged operation and the one in
// flight. After each kill the table must open (or, failing that, the rebuild
// must recover it) and hold every acknowledged record with its values; the
// record of the operation in flight may be in its old or its new state, or
// anything between, but nothing else may change. The table lives on from kill
// to kill, so damage a crash leaves behind (stale counters, a half-updated
// chain) meets the next child's writes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <set>
#include <sstream>

#include "engine/reliability/reliability_support.h"

using namespace svrel;

namespace {

constexpr int kKills = 200;
constexpr int kMaxLive = 30;

// Whether the workload writes memos (the blob file joins the crash).
bool gWithNotes = true;

Row RowFor(int32_t code, int version) {
    return {"n" + std::to_string(code) + "v" + std::to_string(version), code + version * 0.5,
            gWithNotes ? NoteFor(code, version) : std::string()};
}

void WriteLine(int fd, const std::string& line) {
    // One write of less than PIPE_BUF bytes: the line arrives whole or not at all.
    if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) _exit(5);
}

// The child's workload: random operations on the table until it is killed.
[[noreturn]] void Workload(const std::string& path, Rows model, int32_t nextCode, unsigned seed, int fd) {
    try {
        TSVVardeb t;
        if (t.Open(path, 34) != 0) {
            WriteLine(fd, "X open failed\n");
            _exit(2);
        }
        std::mt19937 g(seed);
        for (int op = 0; op < 5000; ++op) {
            const int dice = static_cast<int>(g() % 100);
            if (model.empty() || (dice < 45 && static_cast<int>(model.size()) < kMaxLive)) {
                const int32_t code = nextCode++;
                const int version = static_cast<int>(g() % 7);
                WriteLine(fd, "B I " + std::to_string(code) + " " + std::to_string(version) + "\n");
                InsertRow(t, code, RowFor(code, version));
                WriteLine(fd, "A\n");
                model[code] = RowFor(code, version);
            } else {
                auto it = model.begin();
                std::advance(it, static_cast<long>(g() % model.size()));
                const int32_t code = it->first;
                if (dice < 80) {
                    const int version = static_cast<int>(g() % 7);
                    WriteLine(fd, "B E " + std::to_string(code) + " " + std::to_string(version) + "\n");
                    if (!EditRow(t, code, RowFor(code, version))) {
                        WriteLine(fd, "X edit found no record " + std::to_string(code) + "\n");
                        _exit(4);
                    }
                    WriteLine(fd, "A\n");
                    it->second = RowFor(code, version);
                } else {
                    WriteLine(fd, "B D " + std::to_string(code) + " 0\n");
                    if (!DeleteRow(t, code)) {
                        WriteLine(fd, "X delete found no record " + std::to_string(code) + "\n");
                        _exit(4);
                    }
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

struct Journal {
    std::vector<std::tuple<char, int32_t, int>> acked;
    std::optional<std::tuple<char, int32_t, int>> inFlight;
    std::string childError;
};

Journal Parse(const std::string& text) {
    Journal j;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        if (line[0] == 'B') {
            char op = 0, b = 0;
            int32_t code = 0;
            int version = 0;
            std::istringstream(line) >> b >> op >> code >> version;
            j.inFlight = std::make_tuple(op, code, version);
        } else if (line[0] == 'A' && j.inFlight) {
            j.acked.push_back(*j.inFlight);
            j.inFlight.reset();
        } else if (line[0] == 'X') {
            j.childError = line;
        }
    }
    return j;
}

class CrashTest : public ::testing::Test {
protected:
    void SetUp() override {
        gWithNotes = true;
        path_ = dir_ / "items.svi";
        CreateItems(path_);
        // The rebuild keeps its working copies in the current folder.
        ASSERT_EQ(getcwd(oldCwd_, sizeof oldCwd_), oldCwd_);
        ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    }
    void TearDown() override { EXPECT_EQ(chdir(oldCwd_), 0); }

    // Reads the table back after a kill: open, else rebuild and open.
    // Answers the rows, and how they were reached in Route.
    Rows ReadBack(std::string& route) {
        {
            TSVVardeb t;
            const int32_t rc = t.Open(path_, 34);
            if (rc == 0) {
                try {
                    Rows rows = ReadRows(t, 10000);
                    // A call cut short may leave one index behind the data
                    // (the table still opens): the user's remedy is the rebuild.
                    if (ReadRows(t, 10000, 1) == rows) {
                        t.Close();
                        route = "opened";
                        return rows;
                    }
                    route = "opened, the indexes disagree, rebuilt";
                } catch (const sv::rtl::Exception& e) {
                    route = std::string("opened, walk failed (") + e.what() + "), rebuilt";
                }
            } else {
                route = "open answered " + std::to_string(rc) + ", rebuilt";
            }
        }
        const RebuildResult rr = Rebuild(path_);
        if (rr.result < 0) {
            route += " - rebuild answered " + std::to_string(rr.result);
            return {};
        }
        TSVVardeb t;
        if (t.Open(path_, 34) != 0) {
            route += " - the rebuilt table does not open";
            return {};
        }
        Rows rows = ReadRows(t, 10000);
        t.Close();
        return rows;
    }

    void KillsAndChecks();

    svtest::TempDir dir_;
    std::string path_;
    char oldCwd_[4096];
};

// A kill often leaves the blob file with more than ten free blocks (only the
// close trims them), which the table open refuses; the rebuild reads the old
// chains without the free list and recovers the table.
TEST_F(CrashTest, AcknowledgedOperationsSurviveKillsWithMemos) { KillsAndChecks(); }

TEST_F(CrashTest, AcknowledgedOperationsSurviveKills) {
    gWithNotes = false;
    KillsAndChecks();
}

void CrashTest::KillsAndChecks() {
    std::mt19937 g(20240611);
    Rows model;
    int32_t nextCode = 1;
    // Codes of operations a kill interrupted: their record may reappear later,
    // when a rebuild finds the record the interrupted call had written.
    std::set<int32_t> everPending;
    int rebuilds = 0, childErrors = 0, inFlightSeen = 0;
    std::map<std::string, int> routes;
    int kills = 0;
    for (int round = 0; round < kKills; ++round, ++kills) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);
        const unsigned seed = g();
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(fds[0]);
            Workload(path_, model, nextCode, seed, fds[1]);
        }
        close(fds[1]);
        // Microseconds to a few milliseconds: most kills land inside a call.
        const int delayUs = 100 + static_cast<int>(g() % 4000);
        usleep(static_cast<useconds_t>(delayUs));
        ::kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        std::string text;
        char buf[65536];
        for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
        close(fds[0]);

        const Journal j = Parse(text);
        if (!j.childError.empty()) {
            ++childErrors;
            ADD_FAILURE() << "kill " << round << ": the child's operation failed: " << j.childError;
        }
        const Rows before = model;
        for (const auto& [op, code, version] : j.acked) {
            if (op == 'D')
                model.erase(code);
            else
                model[code] = RowFor(code, version);
            nextCode = std::max(nextCode, code + 1);
        }
        std::optional<int32_t> pending;
        if (j.inFlight) {
            pending = std::get<1>(*j.inFlight);
            everPending.insert(*pending);
            nextCode = std::max(nextCode, *pending + 1);
            ++inFlightSeen;
        }

        std::string route;
        Rows got;
        try {
            got = ReadBack(route);
        } catch (const sv::rtl::Exception& e) {
            FAIL() << "kill " << round << ": the table cannot be read after " << route << ": " << e.what();
        }
        if (route != "opened") ++rebuilds;
        ++routes[route.substr(0, route.find('('))];
        // SV_CRASH_KEEP=<folder> keeps the first set the rebuild could not recover.
        if (const char* keep = getenv("SV_CRASH_KEEP"); keep && route.find("rebuild answered") != std::string::npos)
            std::filesystem::copy(dir_.path(), keep, std::filesystem::copy_options::recursive);
        for (const auto& [code, row] : model) {
            if (pending && code == *pending) continue;
            auto it = got.find(code);
            if (it == got.end()) {
                ADD_FAILURE() << "kill " << round << " (" << route << "): acknowledged record " << code
                              << " is missing";
            } else if (it->second != row) {
                ADD_FAILURE() << "kill " << round << " (" << route << "): record " << code << " holds "
                              << it->second << ", acknowledged " << row;
            }
        }
        for (const auto& [code, row] : got)
            if (!model.count(code) && !everPending.count(code))
                ADD_FAILURE() << "kill " << round << " (" << route << "): record " << code
                              << " is present, its deletion was acknowledged or it never existed";
        // The operation in flight went either way: the table decides.
        if (pending) {
            auto it = got.find(*pending);
            if (it == got.end())
                model.erase(*pending);
            else
                model[*pending] = it->second;
        }
        for (const auto& [code, row] : got)
            if (!model.count(code) && everPending.count(code)) model[code] = row;
        if (HasFailure()) {
            ADD_FAILURE() << "stopped after kill " << round << "; journal tail: "
                          << text.substr(text.size() > 300 ? text.size() - 300 : 0);
            break;
        }
    }
    std::cout << "[ crash    ] " << kills << " kills, " << rebuilds << " rebuilds, " << inFlightSeen
              << " kills inside a call, " << childErrors << " failed child operations, " << model.size()
              << " records at the end\n";
    for (const auto& [route, n] : routes) std::cout << "[ crash    ]   " << n << " x " << route << "\n";
}

}  // namespace
