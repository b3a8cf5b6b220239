// Kills of the rebuild: a child process rebuilds a table with memos and two
// indexes, started in a folder of the user's that holds a test.txt, and is
// killed with SIGKILL just before or just after each operation that changes
// the disk (kill_points.h), and at random moments. This process, which never
// ran that rebuild, then checks:
//   - the folder the child was started in holds the user's test.txt, byte
//     for byte, and nothing else; nothing but the table's files and the
//     rebuild's working files is left beside the table;
//   - the table opens with every record in both indexes: the old set or the
//     new one, whole (an open that meets a swap the kill cut finishes it),
//     never a part of the new one;
//   - a plain next rebuild brings every record back: what the killed one
//     left (its log, whole at every moment, and its working files) never
//     makes it refuse, nor does a claim on the folder.
// A large table is rebuilt and killed at random moments too: it opens
// whole, with every record, after every kill.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <set>
#include <thread>

#include "engine/errors.h"
#include "engine/reliability/kill_points.h"
#include "engine/reliability/reliability_support.h"
#include "support/files.h"

using namespace svrel;

namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kTableExts = {".svi", ".svd", ".blb", ".sa1", ".sa2", ".sb1", ".sb2"};
const std::string kUserNotes = "1- my own notes\nnot a rebuild log\n";

// The table every trial starts from: 14 records, 2 of them deleted, memos of
// up to three blob blocks on some.
struct Original {
    svtest::TempDir dir;
    std::map<std::string, std::string> files;   // by extension
    Rows rows;

    Original() {
        const std::string path = dir / "items.svi";
        CreateItems(path);
        TSVVardeb t;
        if (t.Open(path, 34) != 0) throw std::runtime_error("the original table does not open");
        for (int32_t code = 1; code <= 14; ++code) {
            const Row row{"item" + std::to_string(code), code * 2.5, NoteFor(code * 7, 1)};
            InsertRow(t, code, row);
            rows[code] = row;
        }
        for (int32_t code : {4, 11}) {
            DeleteRow(t, code);
            rows.erase(code);
        }
        t.Close();
        for (const std::string& ext : kTableExts) files[ext] = svtest::ReadFileBytes(dir / ("items" + ext));
    }
};

const Original& TheOriginal() {
    static const Original original;
    return original;
}

// Where a trial's files lie.
struct Trial {
    std::string folder;   // the table's, with a trailing '/'
    std::string home;     // the folder the child starts in
    std::string Table() const { return folder + "items.svi"; }
};

struct ChildEnd {
    bool killed = false;
    long operations = -1;   // counted by a child that finished
    long micros = 0;        // from the fork to the child's end
};

// Rebuilds the trial's table in a child started in its home folder; killed
// at operation KillAt (before it, or after it with After), or after DelayUs
// from the start when DelayUs >= 0.
ChildEnd RunRebuild(const Trial& trial, long killAt, bool after, long delayUs = -1) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        if (::chdir(trial.home.c_str()) != 0) ::_exit(2);
        svkill::Arm(killAt, after);
        const RebuildResult rr = Rebuild(trial.Table());
        const long n = svkill::Disarm();
        const std::string text = std::to_string(n) + " " + std::to_string(rr.result);
        if (::write(fds[1], text.data(), text.size()) < 0) ::_exit(3);
        ::_exit(0);
    }
    ::close(fds[1]);
    ChildEnd end;
    if (pid < 0) {
        ::close(fds[0]);
        return end;
    }
    if (delayUs >= 0) {
        std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
        ::kill(pid, SIGKILL);
    }
    std::string text;
    char buf[256];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    end.micros =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
    end.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    if (!end.killed && !text.empty()) end.operations = std::stol(text);
    return end;
}

std::map<std::string, std::string> FilesIn(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(folder))
        files[e.path().filename()] = fs::is_regular_file(e.path()) ? svtest::ReadFileBytes(e.path()) : "(not a file)";
    return files;
}

// The records of the table when it opens and every index holds them all.
std::optional<Rows> ReadTable(const std::string& path) {
    TSVVardeb t;
    if (t.Open(path, 64) != 0) return std::nullopt;
    try {
        const Rows byCode = ReadRows(t, 1000, 0);
        if (ReadRows(t, 1000, 1) != byCode) return std::nullopt;
        return byCode;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The checks of the header after a kill; answers what broke, or "".
std::string CheckAfterKill(const Trial& trial) {
    const Original& original = TheOriginal();
    std::string broken;
    const auto home = FilesIn(trial.home);
    if (home.size() != 1 || !home.count("test.txt") || home.at("test.txt") != kUserNotes)
        broken += "the current folder changed; ";
    std::set<std::string> allowed = {"items.svi", "items.svd", "items.blb", "test.txt", "test.txt.new",
                                     "__temp.svd", "__temp.blb", "__new.svi", "__new.svd", "__new.blb"};
    for (const std::string base : {"items", "__temp", "__new"})
        for (const std::string ext : {".sa1", ".sa2", ".sb1", ".sb2"}) allowed.insert(base + ext);
    for (const auto& [name, bytes] : FilesIn(trial.folder))
        if (!allowed.count(name)) broken += "a stray file " + name + "; ";
    if (ReadTable(trial.Table()) != original.rows) broken += "the table does not open whole; ";
    if (!broken.empty()) return broken;

    // A plain next rebuild brings all back: whatever a killed rebuild left
    // is its own, so none is refused (the log is never left empty).
    sv::engine::TakeEngineMessage();
    const RebuildResult rr = Rebuild(trial.Table());
    if (rr.result >= 0) return ReadTable(trial.Table()) == original.rows ? "" : "the next rebuild lost records";
    const std::string why = sv::engine::TakeEngineMessage().str();
    if (why.find("a rebuild is running") != std::string::npos) return "the killed rebuild still claims the folder";
    return "the next rebuild failed: " + why;
}

class RebuildKill : public ::testing::Test {
protected:
    Trial NewTrial() {
        const int n = trials_++;
        Trial t{base_ / ("table" + std::to_string(n) + "/"), base_ / ("home" + std::to_string(n) + "/")};
        fs::create_directory(t.folder);
        fs::create_directory(t.home);
        for (const auto& [ext, bytes] : TheOriginal().files) svtest::WriteFileBytes(t.folder + "items" + ext, bytes);
        svtest::WriteFileBytes(t.home + "test.txt", kUserNotes);
        return t;
    }
    void Drop(const Trial& t) {
        fs::remove_all(t.folder);
        fs::remove_all(t.home);
    }

    // One whole rebuild: its operations and its length.
    ChildEnd Calibrate() {
        const Trial t = NewTrial();
        const ChildEnd end = RunRebuild(t, -1, false);
        EXPECT_FALSE(end.killed);
        EXPECT_EQ(ReadTable(t.Table()), TheOriginal().rows);
        Drop(t);
        return end;
    }

    svtest::TempDir base_;
    int trials_ = 0;
};

// Killed before or after each operation; the operations are shared out over
// four tests so that each stays short in the sanitizer build.
class RebuildKillAtEachOperation : public RebuildKill, public ::testing::WithParamInterface<std::tuple<bool, int>> {};

TEST_P(RebuildKillAtEachOperation, LeavesTheDataWholeAndTheNextRebuildSafe) {
    const auto [after, part] = GetParam();
    const ChildEnd whole = Calibrate();
    // The log, the new files, the records' writes and the swap.
    ASSERT_GE(whole.operations, 40);
    for (long k = part; k < whole.operations; k += 2) {
        SCOPED_TRACE("killed " + std::string(after ? "after" : "before") + " operation " + std::to_string(k) +
                     " of " + std::to_string(whole.operations));
        const Trial t = NewTrial();
        ASSERT_TRUE(RunRebuild(t, k, after).killed);
        const std::string broken = CheckAfterKill(t);
        ASSERT_EQ(broken, "");
        Drop(t);
    }
}

INSTANTIATE_TEST_SUITE_P(Operations, RebuildKillAtEachOperation,
                         ::testing::Combine(::testing::Bool(), ::testing::Values(0, 1)), [](const auto& info) {
                             return std::string(std::get<0>(info.param) ? "After" : "Before") +
                                    (std::get<1>(info.param) ? "Odd" : "Even");
                         });

TEST_F(RebuildKill, AtRandomMoments) {
    const ChildEnd whole = Calibrate();
    std::mt19937 rng(20261217);
    int killed = 0;
    for (int i = 0; i < 40; ++i) {
        const long delay = std::uniform_int_distribution<long>(0, whole.micros)(rng);
        SCOPED_TRACE("killed after " + std::to_string(delay) + " us of " + std::to_string(whole.micros));
        const Trial t = NewTrial();
        killed += RunRebuild(t, -1, false, delay).killed;
        const std::string broken = CheckAfterKill(t);
        ASSERT_EQ(broken, "");
        Drop(t);
    }
    std::cout << "[ kills    ] " << killed << " of 40 children killed before they ended\n";
}

// A large table: a kill at any moment of its rebuild leaves it opening
// with every record, never with the part the new files held so far.
TEST(RebuildKillLarge, AtRandomMomentsTheTableOpensWhole) {
#if defined(__SANITIZE_ADDRESS__)
    constexpr int32_t kRecords = 5000;
#else
    constexpr int32_t kRecords = 40000;
#endif
    svtest::TempDir dir;
    const std::string path = dir / "large.svi";
    svtest::CreateTable(path, {{"Code", 'I'}, {"Name", 'S', 20}}, {{0}, {1}}, {"", "ByName"});
    {
        TSVVardeb t;
        ASSERT_EQ(t.Open(path, 34), 0);
        for (int32_t code = 1; code <= kRecords; ++code) {
            svtest::Rec r(t);
            r.Int(0, code).Str(1, "n" + std::to_string(code * 7919 % kRecords));
            r.Insert();
        }
        t.Close();
    }
    auto count = [&]() -> int64_t {
        TSVVardeb t;
        if (t.Open(path, 64) != 0) return -1;
        if (t.LiveRecordCount() != kRecords) return t.LiveRecordCount();
        for (int32_t index = 0; index < 2; ++index) {
            t.ChangeIndex(index);
            int64_t walked = 0;
            for (t.GoFirst(); !t.NoCurrentRecord() && !t.Eof() && walked <= kRecords; t.GoNext()) {
                ++walked;
                if (t.CurrentRecord() == t.LastInRange()) break;
            }
            if (walked != kRecords) return -2 - walked;
        }
        return kRecords;
    };
    const Trial trial{dir.path(), dir.path()};
    const auto start = std::chrono::steady_clock::now();
    ChildEnd whole = RunRebuild(trial, -1, false);
    ASSERT_FALSE(whole.killed);
    ASSERT_EQ(count(), kRecords);
    (void)start;
    std::mt19937 rng(20261218);
    int killed = 0;
    for (int i = 0; i < 8; ++i) {
        const long delay = std::uniform_int_distribution<long>(0, whole.micros)(rng);
        SCOPED_TRACE("killed after " + std::to_string(delay) + " us of " + std::to_string(whole.micros));
        killed += RunRebuild(trial, -1, false, delay).killed;
        ASSERT_EQ(count(), kRecords);
    }
    std::cout << "[ kills    ] " << killed << " of 8 rebuilds of " << kRecords << " records killed\n";
}

}  // namespace
