// Kills of a writer at each file operation: a child process opens the Items
// table (memos, two indexes), makes one call, and is killed with SIGKILL
// just before or just after its K-th operation that changes the disk, or
// inside it when it is a write across two pages of its file (kill_points.h). This process then opens the table as it is, without the
// rebuild, and finds every index naming the same records, each with its old
// or its new values (the call done or not done), and the same again after a
// clean close; a new record goes in afterwards.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "engine/reliability/kill_points.h"
#include "engine/reliability/reliability_support.h"
#include "support/files.h"

using namespace svrel;

namespace {

namespace fs = std::filesystem;

struct CallCase {
    const char* name;
    Rows before;                                   // the table the call starts from
    std::function<void(TSVVardeb&)> call;          // the call
    Rows after;                                    // the table once it is done
    bool deleteTwenty = false;                     // 25 records, 21 of them deleted (a compaction at open)
};

Row RowFor(int32_t code, int version) { return Row{"n" + std::to_string(code), code + version * 0.5, NoteFor(code, version)}; }

// The Items table's record size.
int32_t ItemsRecordSize() {
    static const int32_t size = [] {
        svtest::TempDir dir;
        const std::string path = dir / "items.svi";
        CreateItems(path);
        TSVVardeb t;
        if (t.Open(path, 34) != 0) throw std::runtime_error("the table does not open");
        return t.RecordSize();
    }();
    return size;
}

std::vector<CallCase> Cases() {
    std::vector<CallCase> cases;
    {
        CallCase c{"InsertIntoEmpty", {}, nullptr, {}};
        c.after[1] = RowFor(1, 1);
        c.call = [](TSVVardeb& t) { InsertRow(t, 1, RowFor(1, 1)); };
        cases.push_back(c);
    }
    {
        CallCase c{"DeleteTheOnlyRecord", {}, nullptr, {}};
        c.before[1] = RowFor(1, 1);
        c.call = [](TSVVardeb& t) { DeleteRow(t, 1); };
        cases.push_back(c);
    }
    {
        // Both keys of a table's only record change: each index starts afresh.
        CallCase c{"EditTheOnlyRecordsKeys", {}, nullptr, {}};
        c.before[1] = RowFor(1, 1);
        c.after[2] = Row{"renamed", RowFor(1, 1).amount, RowFor(1, 1).note};
        c.call = [](TSVVardeb& t) {
            if (!t.SeekKey({"1"}, 0)) throw std::runtime_error("no record 1");
            t.BeginEdit();
            svtest::Rec img(t);
            std::memcpy(img.data(), t.Buffer(TSVRecBase::kCurrent), img.bytes().size());
            img.Int(kCode, 2).Str(kName, "renamed");
            std::memcpy(t.Buffer(TSVRecBase::kCurrent), img.data(), img.bytes().size());
            t.PostEdit();
        };
        cases.push_back(c);
    }
    Rows ten;
    for (int32_t code = 1; code <= 10; ++code) ten[code] = RowFor(code, 1);
    {
        // The first record's long memo goes: the close moves the blocks of
        // the memos written after it (three blocks each) down into the ones
        // it freed.
        CallCase c{"DeleteThatTrimsTheBlobFile", ten, nullptr, ten};
        for (auto& [code, row] : c.before) row.note = std::string(1100 + code, static_cast<char>('a' + code));
        c.before[1].note = std::string(9000, 'q') + "end";
        c.after = c.before;
        c.after.erase(1);
        c.call = [](TSVVardeb& t) { DeleteRow(t, 1); };
        cases.push_back(c);
    }
    {
        // The eleventh record grows the data file by ten empty records.
        CallCase c{"InsertThatAppends", ten, nullptr, ten};
        c.after[11] = RowFor(11, 2);
        c.call = [](TSVVardeb& t) { InsertRow(t, 11, RowFor(11, 2)); };
        cases.push_back(c);
    }
    {
        CallCase c{"EditNameAndMemo", ten, nullptr, ten};
        c.after[4] = Row{"renamed", 4.5, NoteFor(4, 5)};
        c.call = [](TSVVardeb& t) { EditRow(t, 4, Row{"renamed", 4.5, NoteFor(4, 5)}); };
        cases.push_back(c);
    }
    {
        CallCase c{"Delete", ten, nullptr, ten};
        c.after.erase(6);
        c.call = [](TSVVardeb& t) { DeleteRow(t, 6); };
        cases.push_back(c);
    }
    Rows many;
    for (int32_t code = 1; code <= 300; ++code) many[code] = Row{"n" + std::to_string(code), code + 0.5, {}};
    {
        // Index blocks split at 250 entries: code 126 is the first entry of
        // the second block, whose level-2 entry names it.
        CallCase c{"DeleteTheFirstEntryOfABlock", many, nullptr, many};
        c.after.erase(126);
        c.call = [](TSVVardeb& t) { DeleteRow(t, 126); };
        cases.push_back(c);
    }
    {
        // A key before every other: the first block's level-2 entry changes.
        CallCase c{"InsertBeforeEveryKey", many, nullptr, many};
        c.after[0] = Row{"a0", 0.25, {}};
        c.call = [](TSVVardeb& t) { InsertRow(t, 0, Row{"a0", 0.25, {}}); };
        cases.push_back(c);
    }
    {
        // The record holding byte 4096 of the data file lies across two of
        // its pages: a kill inside the write may leave only the first part.
        const int32_t code = 4096 / ItemsRecordSize() + 1;
        CallCase c{"EditARecordAcrossTwoPages", many, nullptr, many};
        c.after[code] = Row{"across", 7.75, {}};
        c.call = [code](TSVVardeb& t) { EditRow(t, code, Row{"across", 7.75, {}}); };
        cases.push_back(c);
    }
    {
        // The open compacts the data file: the call is the open and close.
        CallCase c{"CompactionAtOpen", {}, nullptr, {}};
        for (int32_t code : {2, 7, 13, 19}) c.before[code] = RowFor(code, 3);
        c.after = c.before;
        c.deleteTwenty = true;
        c.call = [](TSVVardeb&) {};
        cases.push_back(c);
    }
    return cases;
}

void MakeTable(const std::string& path, const CallCase& c) {
    CreateItems(path);
    TSVVardeb t;
    if (t.Open(path, 34) != 0) throw std::runtime_error("the table does not open");
    if (c.deleteTwenty) {
        for (int32_t code = 1; code <= 25; ++code) InsertRow(t, code, RowFor(code, 3));
        for (int32_t code = 1; code <= 25; ++code)
            if (!c.before.count(code)) DeleteRow(t, code);
    } else {
        for (const auto& [code, row] : c.before) InsertRow(t, code, row);
    }
    t.Close();
}

// The child: open, the call, close; killed at operation KillAt. Answers the
// number of operations when it was not killed (-1 when it was).
long RunCall(const std::string& path, const CallCase& c, long killAt, bool after, bool torn = false) {
    int fds[2];
    if (::pipe(fds) != 0) return -2;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        svkill::Arm(killAt, after, torn);
        try {
            TSVVardeb t;
            if (t.Open(path, 34) != 0) ::_exit(2);
            c.call(t);
            t.Close();
        } catch (const std::exception&) {
            ::_exit(3);
        }
        const std::string n = std::to_string(svkill::Disarm());
        if (::write(fds[1], n.data(), n.size()) < 0) ::_exit(4);
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string text;
    char buf[64];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFSIGNALED(status)) return -1;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && !text.empty() ? std::stol(text) : -2;
}

// Empty when the table opens for writing and reads as Before or After in
// both indexes, twice over a clean close, and takes a new record.
std::string CheckTable(const std::string& path, const CallCase& c) {
    for (int pass = 0; pass < 2; ++pass) {
        TSVVardeb t;
        if (const int32_t rc = t.Open(path, 34); rc != 0)
            return "the open answered " + std::to_string(rc) + ": " + t.StatusText(1).str();
        try {
            const Rows got = ReadRows(t, 1000, 0);
            if (ReadRows(t, 1000, 1) != got) return "the indexes disagree";
            if (got != c.before && got != c.after) return "the records are neither the old nor the new ones";
            if (t.LiveRecordCount() != static_cast<int32_t>(got.size())) return "the record count is wrong";
            if (pass == 1) {
                InsertRow(t, 100000, RowFor(100000, 1));
                t.ChangeIndex(0);
                if (!t.SeekKey({"100000"}, 0)) return "a new record is not found";
            }
            t.Close();
        } catch (const std::exception& e) {
            return std::string("reading failed: ") + e.what();
        }
    }
    return {};
}

class WriterKillPoints : public ::testing::TestWithParam<CallCase> {};

TEST_P(WriterKillPoints, TheTableOpensWithTheCallDoneOrNotDone) {
    const CallCase& c = GetParam();
    svtest::TempDir dir;
    const std::string path = dir / "items.svi";
    MakeTable(path, c);
    std::map<std::string, std::string> pristine;
    for (const auto& e : fs::directory_iterator(dir.path())) pristine[e.path().filename()] = svtest::ReadFileBytes(e.path());
    auto restore = [&] {
        for (const auto& e : fs::directory_iterator(dir.path())) fs::remove(e.path());
        for (const auto& [name, bytes] : pristine) svtest::WriteFileBytes(dir / name, bytes);
    };
    const long operations = RunCall(path, c, -1, false);
    ASSERT_GT(operations, 0);
    ASSERT_EQ(CheckTable(path, c), "");
    for (const char* when : {"before", "after", "inside"}) {
        const bool after = when[0] == 'a', torn = when[0] == 'i';
        for (long k = 0; k < operations; ++k) {
            restore();
            ASSERT_EQ(RunCall(path, c, k, after, torn), -1);
            const std::string broken = CheckTable(path, c);
            ASSERT_EQ(broken, "") << "killed " << when << " operation " << k << " of " << operations;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Calls, WriterKillPoints, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
