// Two rebuilds in one folder: two processes rebuild the two tables x and y of
// one folder, released at one moment, one of them after a small random delay.
// The folder holds what an earlier finished rebuild left there (its log and
// its old data file), so both may take the working names as theirs. Every
// round, each table either holds its own records in both indexes, or its
// rebuild was refused with "a rebuild is running" and its files are byte for
// byte as before; at least one of the two rebuilt.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <thread>

#include "engine/errors.h"
#include "engine/support/table_support.h"
#include "engine/tableutils.h"
#include "support/files.h"

namespace {

namespace fs = std::filesystem;
using sv::engine::TSVVardeb;

const std::vector<std::string> kExts = {".svi", ".svd", ".sa1", ".sa2", ".sb1", ".sb2"};
const std::string kRefusal = "Rebuild refused: a rebuild is running in the table's folder; nothing was changed";
constexpr int kRecords = 500;

// Table(Code I, Name S20); index 0 on Code, index 1 on Name. Table T holds
// Codes 1..kRecords named T<Code>.
std::string NameOf(const std::string& table, int32_t code) { return table + std::to_string(code); }

std::map<std::string, std::string> MakeTable(const std::string& folder, const std::string& table) {
    const std::string path = folder + table + ".svi";
    svtest::CreateTable(path, {{"Code", 'I'}, {"Name", 'S', 20}}, {{0}, {1}}, {"", "ByName"});
    TSVVardeb t;
    if (t.Open(path, 34) != 0) throw std::runtime_error("the new table does not open");
    for (int32_t code = 1; code <= kRecords; ++code) {
        svtest::Rec r(t);
        r.Int(0, code).Str(1, NameOf(table, code));
        r.Insert();
    }
    t.Close();
    std::map<std::string, std::string> files;
    for (const std::string& ext : kExts) files[ext] = svtest::ReadFileBytes(folder + table + ext);
    return files;
}

// Empty when the table opens and both indexes walk its own records in order.
std::string CheckOwnRecords(const std::string& folder, const std::string& table) {
    TSVVardeb t;
    if (t.Open(folder + table + ".svi", 64) != 0) return table + " does not open";
    for (int index = 0; index < 2; ++index) {
        std::vector<std::string> names;
        t.ChangeIndex(index);
        for (t.GoFirst(); !t.NoCurrentRecord() && !t.Eof() && names.size() <= kRecords; t.GoNext()) {
            const uint8_t* cur = svtest::Current(t);
            if (index == 0 && svtest::IntField(t, cur, 0) != static_cast<int32_t>(names.size()) + 1)
                return table + ": code " + std::to_string(svtest::IntField(t, cur, 0)) + " out of place";
            names.push_back(svtest::StrField(t, cur, 1));
            if (t.CurrentRecord() == t.LastInRange()) break;
        }
        if (names.size() != kRecords) return table + " holds " + std::to_string(names.size()) + " records";
        std::sort(names.begin(), names.end());
        std::vector<std::string> own;
        for (int32_t code = 1; code <= kRecords; ++code) own.push_back(NameOf(table, code));
        std::sort(own.begin(), own.end());
        if (names != own) return table + " holds records that are not its own (" + names.front() + ")";
    }
    return "";
}

struct Outcome {
    int32_t result = -1;
    std::string message;
};

// A child that rebuilds Table once the parent writes a byte into Go, DelayUs
// after it; it answers its result and the engine's message through a pipe.
class RebuildChild {
public:
    RebuildChild(int go, const std::string& table, bool deleteTemp, long delayUs) {
        int fds[2];
        if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fds[0]);
            char c;
            if (::read(go, &c, 1) != 1) ::_exit(2);
            if (delayUs > 0) std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
            TSVVardeb t;
            sv::engine::TRebuildCounts counts;
            sv::engine::TakeEngineMessage();
            const int32_t result = sv::engine::RebuildTable(t, table, deleteTemp, counts);
            const std::string text = std::to_string(result) + "\n" + sv::engine::TakeEngineMessage().str();
            if (::write(fds[1], text.data(), text.size()) < 0) ::_exit(3);
            ::_exit(0);
        }
        ::close(fds[1]);
        out_ = fds[0];
    }
    ~RebuildChild() {
        if (out_ >= 0) ::close(out_);
    }

    Outcome Wait() {
        std::string text;
        char buf[512];
        for (ssize_t n; (n = ::read(out_, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        Outcome o;
        const std::size_t nl = text.find('\n');
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || nl == std::string::npos) {
            o.message = "the child ended without an answer";
            return o;
        }
        o.result = std::stoi(text.substr(0, nl));
        o.message = text.substr(nl + 1);
        return o;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
};

TEST(RebuildRace, TwoRebuildsInOneFolderNeverSwapOrLoseTables) {
    svtest::TempDir base;
    const std::string origin = base / "origin/";
    fs::create_directory(origin);
    std::map<std::string, std::map<std::string, std::string>> originals{{"x", MakeTable(origin, "x")},
                                                                        {"y", MakeTable(origin, "y")}};
    // What a finished rebuild that kept its old data leaves beside the tables.
    const std::string finishedLog = "1-\n1-\n1\n1\nnew OK\nOpen OK\nRec size=26\nrebuild OK\n";
    const std::string oldData = originals["x"][".svd"].substr(0, 26 * 100);

    // One rebuild's length sets the scale of the delays: most fall into the
    // other rebuild's first steps, where the working names are checked and
    // taken.
    long wholeUs = 0;
    {
        const std::string folder = base / "calibrate/";
        for (const auto& [ext, bytes] : originals["x"]) svtest::WriteFileBytes(folder + "x" + ext, bytes);
        TSVVardeb t;
        sv::engine::TRebuildCounts counts;
        const auto start = std::chrono::steady_clock::now();
        ASSERT_GE(sv::engine::RebuildTable(t, folder + "x.svi", true, counts), 0);
        wholeUs = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start)
                      .count();
        fs::remove_all(folder);
    }

    std::mt19937 rng(20260411);
    int refused = 0;
    constexpr int kRounds = 100;
    for (int round = 0; round < kRounds; ++round) {
        const std::string folder = base / ("round" + std::to_string(round) + "/");
        for (const auto& [table, files] : originals)
            for (const auto& [ext, bytes] : files) svtest::WriteFileBytes(folder + table + ext, bytes);
        svtest::WriteFileBytes(folder + "test.txt", finishedLog);
        svtest::WriteFileBytes(folder + "__temp.svd", oldData);

        // A third of the rounds start both at once; the others delay one of
        // them by up to a tenth of a rebuild.
        const bool together = round % 3 == 0;
        const long delay = together ? 0 : std::uniform_int_distribution<long>(0, wholeUs / 10)(rng);
        const bool yLater = rng() % 2 == 0;
        const bool deleteTemp = round % 2 == 0;
        SCOPED_TRACE("round " + std::to_string(round) + ": " + (yLater ? "y" : "x") + " delayed " +
                     std::to_string(delay) + " us of " + std::to_string(wholeUs));

        int go[2];
        ASSERT_EQ(::pipe(go), 0);
        std::map<std::string, Outcome> outcomes;
        {
            RebuildChild x(go[0], folder + "x.svi", deleteTemp, yLater ? 0 : delay);
            RebuildChild y(go[0], folder + "y.svi", deleteTemp, yLater ? delay : 0);
            ASSERT_EQ(::write(go[1], "gg", 2), 2);
            outcomes["x"] = x.Wait();
            outcomes["y"] = y.Wait();
        }
        ::close(go[0]);
        ::close(go[1]);

        int rebuilt = 0;
        for (const auto& [table, o] : outcomes) {
            SCOPED_TRACE(table + " answered " + std::to_string(o.result) + " " + o.message);
            if (o.result >= 0) {
                ++rebuilt;
                ASSERT_EQ(CheckOwnRecords(folder, table), "");
                continue;
            }
            ++refused;
            ASSERT_EQ(o.message, kRefusal);
            for (const auto& [ext, bytes] : originals[table])
                ASSERT_TRUE(svtest::ReadFileBytes(folder + table + ext) == bytes) << table + ext << " changed";
        }
        ASSERT_GE(rebuilt, 1);
        fs::remove_all(folder);
    }
    std::cout << "[ refused  ] " << refused << " of " << 2 * kRounds << " rebuilds found the other running\n";
}

}  // namespace
