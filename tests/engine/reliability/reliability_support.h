#pragma once
// Shared scaffolding of the reliability tests: one reference table with every
// kind of file (data, two indexes, blobs), the operations the tests drive on
// it, a bounded read-back of its contents, the rebuild, and a helper that runs
// a piece of work in a child process so that a crash or a hang of the engine
// is reported as a failed case instead of ending the test run.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/bytes.h"
#include "engine/errors.h"
#include "engine/vardeb.h"
#include "engine/support/table_support.h"
#include "platform/rtl/errors.h"

namespace svrel {

using sv::engine::TSVRecBase;
using sv::engine::TSVVardeb;

// Items(Id A, Code I, Name S20, Amount F, Note M); index 0 (unique) on Code,
// index 1 on Name. Field numbers:
enum { kId = 0, kCode = 1, kName = 2, kAmount = 3, kNote = 4 };

struct Row {
    std::string name;
    double amount = 0;
    std::string note;   // empty: no blob
    friend bool operator==(const Row&, const Row&) = default;
};
using Rows = std::map<int32_t, Row>;   // by Code

inline std::ostream& operator<<(std::ostream& os, const Row& r) {
    return os << "{" << r.name << ", " << r.amount << ", note " << r.note.size() << " bytes}";
}

inline void CreateItems(const std::string& path) {
    svtest::CreateTable(path, {{"Id", 'A'}, {"Code", 'I'}, {"Name", 'S', 20}, {"Amount", 'F'}, {"Note", 'M'}},
                        {{kCode}, {kName}}, {"", "ByName"});
}

// A note whose length and bytes follow from Code and Version: lengths from
// nothing up to several blob blocks.
inline std::string NoteFor(int32_t code, int version) {
    const int len = (code * 37 + version * 101) % 1500;
    if (len < 200) return {};
    std::string s(static_cast<std::size_t>(len), ' ');
    for (int i = 0; i < len; ++i) s[i] = static_cast<char>('a' + (code + version + i) % 26);
    return s;
}

// False when the table hands out no blob for the field (a damaged table may
// not know it as a blob field).
inline bool StageNote(TSVVardeb& t, int32_t recordNo, const std::string& note) {
    uint8_t* cur = t.Buffer(TSVRecBase::kCurrent);
    const int32_t token = t.AccessBlob(0, kNote, recordNo, 0, 0, cur);
    if (token <= 0) return false;
    t.AccessBlob(3, kNote, 0, 0, token, nullptr);
    std::vector<uint8_t> bytes(note.begin(), note.end());
    if (!bytes.empty()) t.AccessBlob(2, kNote, 0, static_cast<int32_t>(bytes.size()), token, bytes.data());
    return true;
}

inline std::string ReadNote(TSVVardeb& t) {
    uint8_t* cur = t.Buffer(TSVRecBase::kCurrent);
    if (cur[kNote] != sv::engine::kStatusPresent) return {};
    const int32_t token = t.AccessBlob(0, kNote, t.CurrentRecord(), 0, 0, cur);
    if (token <= 0) return {};
    const int32_t size = t.AccessBlob(4, kNote, 0, 0, token, nullptr);
    std::string out(static_cast<std::size_t>(std::max(size, 0)), '\0');
    if (size > 0) t.AccessBlob(1, kNote, 0, size, token, reinterpret_cast<uint8_t*>(out.data()));
    return out;
}

inline void FillRow(TSVVardeb& t, int32_t code, const Row& row) {
    t.InitRecord(t.Buffer(TSVRecBase::kCurrent));
    svtest::Rec r(t);
    r.Int(kCode, code).Str(kName, row.name).Float(kAmount, row.amount);
    std::memcpy(t.Buffer(TSVRecBase::kCurrent), r.data(), r.bytes().size());
}

inline void InsertRow(TSVVardeb& t, int32_t code, const Row& row) {
    FillRow(t, code, row);
    if (!row.note.empty()) StageNote(t, -1, row.note);
    t.InsertRecord();
}

// Edits the record with key Code; false when there is none.
inline bool EditRow(TSVVardeb& t, int32_t code, const Row& row) {
    if (!t.SeekKey({std::to_string(code)}, 0)) return false;
    t.BeginEdit();
    const int32_t r = t.CurrentRecord();
    svtest::Rec img(t);
    std::memcpy(img.data(), t.Buffer(TSVRecBase::kCurrent), img.bytes().size());
    img.Str(kName, row.name).Float(kAmount, row.amount);
    std::memcpy(t.Buffer(TSVRecBase::kCurrent), img.data(), img.bytes().size());
    StageNote(t, r, row.note);
    t.PostEdit();
    return true;
}

inline bool DeleteRow(TSVVardeb& t, int32_t code) {
    if (!t.SeekKey({std::to_string(code)}, 0)) return false;
    t.DeleteCurrent();
    return true;
}

// Every record in the order of index IndexNo, with at most Limit steps (a
// damaged index must not make the walk endless). Engine errors pass through.
inline Rows ReadRows(TSVVardeb& t, int limit = 100000, int32_t indexNo = 0) {
    Rows out;
    t.ChangeIndex(indexNo);
    int steps = 0;
    for (t.GoFirst(); !t.NoCurrentRecord() && !t.Eof(); t.GoNext()) {
        if (++steps > limit) throw std::runtime_error("walk does not end");
        const uint8_t* cur = svtest::Current(t);
        Row row;
        row.name = svtest::StrField(t, cur, kName);
        row.amount = sv::engine::GetF64(cur + t.Defs().Fields[kAmount].Offset);
        row.note = ReadNote(t);
        out[svtest::IntField(t, cur, kCode)] = row;
        if (t.CurrentRecord() == t.LastInRange()) break;
    }
    return out;
}

// ---- rebuild ---------------------------------------------------------------

struct RebuildResult {
    int32_t result = -1;
    int32_t recovered = -1;
    int32_t damaged = -1;
};

// Rebuilds the table at Path from its data and blob files.
RebuildResult Rebuild(const std::string& path);

// ---- isolation -------------------------------------------------------------

// The outcome of work run in a child process.
struct ChildOutcome {
    enum Kind { kOk, kFailed, kCrashed, kHung } kind = kOk;
    std::string text;   // what the child reported, or how it ended
};

// Runs Work in a forked child with a time limit. Work answers an empty text
// when everything held, else a description of the broken rule. Engine
// exceptions that escape Work are reported with their message; anything else
// that escapes is a broken rule too.
inline ChildOutcome RunIsolated(const std::function<std::string()>& work, int timeoutMs) {
    int fds[2];
    if (pipe(fds) != 0) return {ChildOutcome::kFailed, "pipe failed"};
    const pid_t pid = fork();
    if (pid < 0) return {ChildOutcome::kFailed, "fork failed"};
    if (pid == 0) {
        close(fds[0]);
        std::string text;
        try {
            text = work();
        } catch (const sv::rtl::Exception& e) {
            text = std::string("engine error escaped: ") + e.what();
        } catch (const std::exception& e) {
            text = std::string("non-engine exception: ") + e.what();
        } catch (...) {
            text = "unknown exception";
        }
        const char* p = text.data();
        std::size_t left = text.size();
        while (left > 0) {
            const ssize_t n = write(fds[1], p, left);
            if (n <= 0) break;
            p += n;
            left -= static_cast<std::size_t>(n);
        }
        close(fds[1]);
        _exit(text.empty() ? 0 : 3);
    }
    close(fds[1]);
    std::string text;
    bool hung = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            hung = true;
            break;
        }
        pollfd pfd{fds[0], POLLIN, 0};
        const int pr = poll(&pfd, 1, static_cast<int>(left.count()));
        if (pr < 0 && errno == EINTR) continue;
        if (pr <= 0) {
            hung = pr == 0;
            break;
        }
        char buf[4096];
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0) break;   // the child closed its end
        text.append(buf, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    if (hung) kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (hung) return {ChildOutcome::kHung, "no answer within " + std::to_string(timeoutMs) + " ms"};
    if (WIFSIGNALED(status))
        return {ChildOutcome::kCrashed, "killed by signal " + std::to_string(WTERMSIG(status)) + " " + text};
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {ChildOutcome::kOk, text};
    if (WIFEXITED(status) && WEXITSTATUS(status) == 3) return {ChildOutcome::kFailed, text};
    // A sanitizer report ends the child with its own exit code.
    return {ChildOutcome::kCrashed, "exit code " + std::to_string(WEXITSTATUS(status)) + " " + text};
}

}  // namespace svrel
