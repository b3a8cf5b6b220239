// Kills: a child process restructures a table of 2,000 records with a memo
// and a picture each through the designer and the transfer wizard, as the
// user does, and is killed with SIGKILL exactly before or after each file
// operation of the swap, and at random moments. A fresh process then opens
// the table as the program does: it must find every record whole under the
// old structure or the new one, and a second restructure must complete and
// leave nothing of the first behind.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <poll.h>
#include <unistd.h>

#include <QPushButton>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <random>
#include <tuple>
#include <thread>

#include "support/sanitized.h"
#include "desktop/datawiz.h"
#include "desktop/restructure.h"
#include "desktop/seams.h"
#include "desktop/tbdesigner.h"
#include "desktop_fixture.h"
#include "platform/data/field.h"

extern char** environ;

namespace svdesk {
namespace {

namespace fs = std::filesystem;
using sv::desktop::TDataConvertForm;
using sv::desktop::TTableDesigner;

constexpr int kRecords = 2000;
constexpr const char* kTable = "Parts.svi";

std::string Note(int id) { return "Note of part " + std::to_string(id) + std::string(static_cast<std::size_t>(id % 50), '*'); }
std::string Picture(int id) { return sv::samples::MakeBmp(4, 3, 0x102030u + static_cast<uint32_t>(id), 0xffffffu); }

const char* Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

void Say(const std::string& line) {
    const std::string text = line + "\n";
    [[maybe_unused]] const ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
}

// ---- The child: one restructure, or the check after a kill --------------------------

class RestructureKillChild : public DesktopTest {
protected:
    void SetUp() override {
        DesktopTest::SetUp();
        if (!*Env("SV_KILL_TABLE")) GTEST_SKIP() << "run by RestructureKill only";
        active = true;
        sv::desktop::SetScratchFolders({dir / "scratch/"});
        saved = sv::desktop::Seams();
        sv::desktop::InstallDesignerHooks();
    }
    void TearDown() override {
        if (active) sv::desktop::Seams() = saved;
        DesktopTest::TearDown();
        if (active) sv::desktop::SetScratchFolders({});
    }

    // Adds a string field named Name through the designer and the wizard;
    // Ops, when given, replace the designer's file operations.
    void Restructure(TMDIChild& child, const std::string& name, std::optional<sv::desktop::TTableFileOps> ops) {
        RestructureAddingField(child, name, 10, [&](TTableDesigner& d) {
            if (ops) d.SetFileOps(*ops);
        });
    }

    // Every record with its memo and picture; answers the structure seen.
    std::string CheckTable(TMDIChild& child) {
        auto& t = child.Sorvdl();
        EXPECT_TRUE(t.Active());
        if (!t.Active()) return "closed";
        EXPECT_EQ(t.RecordCount(), kRecords);
        int n = 0;
        for (t.First(); !t.Eof(); t.Next(), ++n) {
            const int id = t.FieldByName("Id").AsInteger();
            if (id != n + 1 || t.FieldByName("Name").AsString() != "Part " + std::to_string(id) ||
                t.FieldByName("Note").AsString() != Note(id) || t.FieldByName("Picture").AsString() != Picture(id)) {
                ADD_FAILURE() << "record " << n << " (Id " << id << ") is not whole";
                break;
            }
        }
        EXPECT_EQ(n, kRecords);
        return t.FindField("Extra") ? "new" : "old";
    }

    sv::desktop::TDesktopSeams saved;
    bool active = false;
};

TEST_F(RestructureKillChild, DISABLED_Restructure) {
    const std::string table = Env("SV_KILL_TABLE");
    const int stop = std::atoi(Env("SV_KILL_STEP"));
    const bool after = std::string(Env("SV_KILL_AFTER")) == "1";
    TMDIChild* child = Open(table);
    ASSERT_NE(child, nullptr);
    auto real = sv::desktop::DefaultTableFileOps();
    auto steps = std::make_shared<int>(0);
    auto started = std::make_shared<std::chrono::steady_clock::time_point>();
    // Each operation of the swap is a place to die, before it or after it.
    auto step = [=](auto&& body) {
        const int n = (*steps)++;
        if (n == 0) {
            *started = std::chrono::steady_clock::now();
            Say("SWAP");
        }
        if (n == stop && !after) ::raise(SIGKILL);
        const bool ok = body();
        if (n == stop && after) ::raise(SIGKILL);
        return ok;
    };
    sv::desktop::TTableFileOps ops;
    ops.move = [=](const std::string& a, const std::string& b) { return step([&] { return real.move(a, b); }); };
    ops.remove = [=](const std::string& n) { return step([&] { return real.remove(n); }); };
    ops.write = [=](const std::string& n, const std::string& b) { return step([&] { return real.write(n, b); }); };
    Restructure(*child, "Extra", ops);
    const auto swapUs =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - *started).count();
    EXPECT_TRUE(errors.empty()) << (errors.empty() ? "" : errors.front().toStdString());
    EXPECT_EQ(CheckTable(*child), "new");
    Say("DONE " + std::to_string(*steps) + " " + std::to_string(swapUs));
}

TEST_F(RestructureKillChild, DISABLED_Check) {
    const std::string table = Env("SV_KILL_TABLE");
    TMDIChild* child = Open(table);
    ASSERT_NE(child, nullptr) << (MessageTexts().empty() ? "" : MessageTexts().back().toStdString());
    const std::string seen = CheckTable(*child);
    Say("SEEN " + seen);
    // The next restructure completes and leaves only the table's files.
    Restructure(*child, "Second", std::nullopt);
    EXPECT_TRUE(errors.empty()) << (errors.empty() ? "" : errors.front().toStdString());
    for (const auto& m : MessageTexts()) EXPECT_EQ(m.indexOf("Unable"), -1) << m.toStdString();
    ASSERT_NE(child->Sorvdl().FindField("Second"), nullptr);
    CheckTable(*child);
    for (const auto& e : fs::directory_iterator(fs::path(table).parent_path()))
        EXPECT_EQ(e.path().filename().string().rfind("Parts.", 0), 0u) << e.path();
}

// ---- The parent ------------------------------------------------------------------------

struct Child {
    pid_t pid = -1;
    int out = -1;
};

// Starts this test program on one child test with the extra environment.
Child Spawn(const std::string& test, const std::vector<std::string>& extraEnv) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=RestructureKillChild.DISABLED_" + test;
    std::string disabled = "--gtest_also_run_disabled_tests";
    char* argv[] = {self.data(), filter.data(), disabled.data(), nullptr};
    Child c;
    if (posix_spawn(&c.pid, self.c_str(), &actions, nullptr, argv, envp.data()) != 0) c.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    c.out = fds[0];
    return c;
}

// Reads the child's output until it ends or a line starting with Until
// arrives (then answers at once); -1 timeout.
bool ReadUntil(Child& c, std::string& text, const std::string& until, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (!until.empty() && text.find(until) != std::string::npos) return true;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return false;
        pollfd p{c.out, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        char buf[4096];
        const ssize_t n = ::read(c.out, buf, sizeof buf);
        if (n <= 0) return until.empty();
        text.append(buf, static_cast<std::size_t>(n));
    }
}

// Waits for the child; answers its exit status text ("exit 0", "signal 9").
std::string Reap(Child& c, std::string& text) {
    ReadUntil(c, text, "", 240000);
    ::close(c.out);
    int status = 0;
    while (::waitpid(c.pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
    return "exit " + std::to_string(WEXITSTATUS(status));
}

class RestructureKill : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        templ = std::make_unique<svtest::TempDir>();
        sv::samples::TTableWriter w(*templ / kTable, {{"Id", 'I'}, {"Name", 'S', 20}, {"Note", 'M'}, {"Picture", 'G'}},
                                    {{"", {0}}, {"ByName", {1}}});
        for (int id = 1; id <= kRecords; ++id)
            w.Append({int32_t(id), "Part " + std::to_string(id), sv::samples::TBlobBytes{Note(id)},
                      sv::samples::TBlobBytes{Picture(id)}});
    }
    static void TearDownTestSuite() { templ.reset(); }

    // A fresh copy of the table in a folder of its own.
    std::string FreshTable() {
        const fs::path folder = fs::path(work.path()) / ("trial" + std::to_string(trial++));
        fs::create_directory(folder);
        for (const auto& e : fs::directory_iterator(templ->path())) fs::copy_file(e.path(), folder / e.path().filename());
        return (folder / kTable).string();
    }

    // Runs the restructure in a child killed at Step (before or after it), or
    // after Delay once the swap starts (DelayUs >= 0), or never.
    std::string RunChild(const std::string& table, int step, bool after, long delayUs = -1, bool delayFromSwap = false) {
        Child c = Spawn("Restructure", {"SV_KILL_TABLE=" + table, "SV_KILL_STEP=" + std::to_string(step),
                                        std::string("SV_KILL_AFTER=") + (after ? "1" : "0")});
        EXPECT_GT(c.pid, 0);
        std::string text;
        if (delayUs >= 0) {
            if (delayFromSwap) ReadUntil(c, text, "SWAP", 240000);
            std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
            ::kill(c.pid, SIGKILL);
        }
        const std::string status = Reap(c, text);
        return status + "\n" + text;
    }

    // The fresh process's check; answers "old" or "new", or the failure.
    std::string Check(const std::string& table) {
        std::string files;
        for (const auto& e : fs::directory_iterator(fs::path(table).parent_path()))
            files += e.path().filename().string() + " ";
        SCOPED_TRACE("files after the kill: " + files);
        Child c = Spawn("Check", {"SV_KILL_TABLE=" + table});
        std::string text;
        const std::string status = Reap(c, text);
        if (status != "exit 0") return "check failed (" + status + ") on " + files + ":\n" + text;
        const auto at = text.find("SEEN ");
        return at == std::string::npos ? "no answer:\n" + text : text.substr(at + 5, 3);
    }

    // One uncut run: its steps, the swap's length and the whole run's.
    struct Calibration {
        int steps = 0;
        long swapUs = 0, runUs = 0;
    };
    Calibration Calibrate() {
        Calibration c;
        const auto start = std::chrono::steady_clock::now();
        const std::string out = RunChild(FreshTable(), -1, false);
        c.runUs = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(out.rfind("exit 0", 0), 0u) << out;
        const auto at = out.find("DONE ");
        if (at != std::string::npos) std::sscanf(out.c_str() + at, "DONE %d %ld", &c.steps, &c.swapUs);
        return c;
    }

    static std::unique_ptr<svtest::TempDir> templ;
    svtest::TempDir work;
    int trial = 0;
};
std::unique_ptr<svtest::TempDir> RestructureKill::templ;

// Killed before or after each step; the steps are shared out over four
// tests so that each stays well within a test's time in the sanitizer build.
class RestructureKillAtStep : public RestructureKill, public ::testing::WithParamInterface<std::tuple<bool, int>> {};

TEST_P(RestructureKillAtStep, EachFileOperationOfTheSwap) {
    const auto [after, part] = GetParam();
    const Calibration cal = Calibrate();
    // The journal's stage marks and end, and a move and a delete per file.
    ASSERT_GE(cal.steps, 3 + 3 * 7 + 1);
    for (int step = part; step < cal.steps; step += 2) {
        SCOPED_TRACE("killed " + std::string(after ? "after" : "before") + " step " + std::to_string(step));
        const std::string table = FreshTable();
        const std::string out = RunChild(table, step, after);
        ASSERT_EQ(out.rfind("signal 9", 0), 0u) << out;
        const std::string seen = Check(table);
        ASSERT_TRUE(seen == "old" || seen == "new") << seen;
        // Once the journal is written the copy is complete, so the swap goes
        // forward; before it nothing has moved.
        EXPECT_EQ(seen, step > 0 || after ? "new" : "old");
    }
}

INSTANTIATE_TEST_SUITE_P(Steps, RestructureKillAtStep, ::testing::Combine(::testing::Bool(), ::testing::Values(0, 1)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param) ? "After" : "Before") +
                                    (std::get<1>(info.param) ? "OddSteps" : "EvenSteps");
                         });

// A hundred kills at random moments, ten to a test: half anywhere in a run,
// half inside the swap.
class RestructureKillAtRandom : public RestructureKill, public ::testing::WithParamInterface<int> {};

TEST_P(RestructureKillAtRandom, TenMoments) {
    const Calibration cal = Calibrate();
    const long swapUs = std::max(1000L, cal.swapUs);
    std::mt19937 rng(static_cast<unsigned>(GetParam()));
    for (int i = 0; i < 10; ++i) {
        const bool inSwap = i % 2 == 1;
        const long delay = std::uniform_int_distribution<long>(0, inSwap ? swapUs : cal.runUs)(rng);
        SCOPED_TRACE("kill " + std::to_string(i) + " after " + std::to_string(delay) + " us" +
                     (inSwap ? " of the swap" : ""));
        const std::string table = FreshTable();
        const std::string out = RunChild(table, -1, false, delay, inSwap);
        ASSERT_TRUE(out.rfind("signal 9", 0) == 0 || out.rfind("exit 0", 0) == 0) << out;
        const std::string seen = Check(table);
        ASSERT_TRUE(seen == "old" || seen == "new") << seen;
    }
}

// Under the sanitizers a run costs ten times as much: fewer seeds keep the
// suite within its time (the ordinary build runs all of them).
constexpr int kSeeds = svtest::kSanitized ? 4 : 10;
INSTANTIATE_TEST_SUITE_P(Seeds, RestructureKillAtRandom, ::testing::Range(1, 1 + kSeeds));

}  // namespace
}  // namespace svdesk
