// Readers in two processes walk a table read-only (by the primary index, by
// a secondary index that the writer's edits move records along, through a
// key range and through a filter, with Refresh now and then; moving by
// record number, following bookmarks, scrolling a twenty-record window back
// and forth, locating on a field no index holds and reading memos in
// pieces) while a writer
// child process inserts, edits and deletes records with memos at random
// moments, keeping the table open throughout. No exception reaches a reader,
// no record that fails the filter gets through it, every record read is
// whole (its memo and its secondary key belong to its version), and at each
// of the writer's pauses a Refresh, and a fresh open, show exactly the
// records the writer acknowledged.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "component/sorvandel.h"
#include "engine/include/sorvandel.h"
#include "platform/rtl/shortstring.h"
#include "component/tablestructure.h"
#include "platform/data/datasource.h"
#include "platform/data/fields.h"
#include "support/childtest.h"
#include "support/tempdir.h"

using sv::component::TSorvandel;
using sv::component::TTableStructure;

namespace {

constexpr const char* kWriterVariable = "SV_ROUNDS_WRITER";
constexpr const char* kReaderVariable = "SV_ROUNDS_READER";
constexpr int kFirstRows = 1500;
constexpr int kPauses = 6;
constexpr int kOpsBetweenPauses = 400;

// Every field of a record follows from its key and version, so a reader can
// tell a whole record from one pieced together from two states.
std::string OrgFor(int key, int ver) {
    static const char* const kWords[] = {"Acme", "Borealis", "Cobalt", "Delta", "Ember", "Fjord", "Gamma"};
    std::string org = std::string(kWords[(key * 31) % 7]) + " " + std::to_string((key * 7919) % 997);
    // Even versions move the record along the secondary index.
    for (int v = 2; v <= ver; v += 2) org = "ZZ " + org;
    return org.substr(0, 100);
}

std::string MemoFor(int key, int ver) {
    const std::size_t length = static_cast<std::size_t>((key * 131 + ver * 977) % 3072);
    const std::string unit = "K" + std::to_string(key) + "V" + std::to_string(ver) + ";";
    std::string memo;
    while (memo.size() < length) memo += unit;
    memo.resize(length);
    return memo;
}

// The record of Key at version Ver, into the dataset's edited record.
void PutVersion(TSorvandel& ds, int key, int ver) {
    ds.FieldByName("KEY").SetAsInteger(key);
    ds.FieldByName("ORG").SetAsString(OrgFor(key, ver));
    ds.FieldByName("VER").SetAsInteger(ver);
    ds.FieldByName("ADDR").SetAsString(MemoFor(key, ver));
}

void MakeTable(const std::string& path) {
    TSorvandel ds;
    TTableStructure s(ds);
    s.AddNewField("KEY", sv::db::ftInteger, 0, false, "", "", "");
    s.AddNewField("ORG", sv::db::ftString, 100, false, "", "", "");
    s.AddNewField("VER", sv::db::ftInteger, 0, false, "", "", "");
    s.AddNewField("ADDR", sv::db::ftMemo, 0, false, "", "", "");
    s.AddNewIndex("", {"KEY"});
    s.AddNewIndex("ByOrg", {"ORG"});
    ASSERT_GE(s.CreateNewTable(path), 0);
    ds.SetTableName(path);
    ds.Open();
    for (int key = 1; key <= kFirstRows; ++key) {
        ds.Append();
        PutVersion(ds, key, 1);
        ds.Post();
    }
    ds.Close();
}

using Model = std::map<int, int>;  // key -> version

void WriteModel(const Model& m, const std::string& path) {
    std::ofstream out(path + ".tmp");
    for (const auto& kv : m) out << kv.first << ' ' << kv.second << '\n';
    out.close();
    std::rename((path + ".tmp").c_str(), path.c_str());
}

Model ReadModel(const std::string& path) {
    Model m;
    std::ifstream in(path);
    int k = 0, v = 0;
    while (in >> k >> v) m[k] = v;
    return m;
}

// The writer: opens the table once, then at each "go SEED" line makes
// kOpsBetweenPauses random changes (40 % inserts, 40 % edits, 20 %
// deletes), writes what the table must now hold beside it and answers
// "paused"; at "end" it closes and answers "closed".
TEST(RoundsWriterChild, DISABLED_Writes) {
    svtest::ChildEnds ends;
    if (!svtest::ChildOf(kWriterVariable, ends)) GTEST_SKIP();
    const std::string path = ends.value;
    Model model;
    for (int key = 1; key <= kFirstRows; ++key) model[key] = 1;
    std::vector<int> keys;
    for (const auto& kv : model) keys.push_back(kv.first);
    int nextKey = kFirstRows + 1;
    try {
        TSorvandel ds;
        ds.SetTableName(path);
        ds.Open();
        char word[16];
        unsigned seed = 0;
        while (std::fscanf(ends.in, " %15s", word) == 1) {
            if (std::string(word) == "end") break;
            if (std::fscanf(ends.in, " %u", &seed) != 1) _exit(5);
            std::mt19937 g(seed);
            for (int op = 0; op < kOpsBetweenPauses; ++op) {
                if (g() % 2 == 0) std::this_thread::sleep_for(std::chrono::microseconds(g() % 1000));
                const unsigned kind = g() % 10;
                if (kind < 4 || keys.empty()) {
                    const int key = nextKey++;
                    ds.Append();
                    PutVersion(ds, key, 1);
                    ds.Post();
                    model[key] = 1;
                    keys.push_back(key);
                } else {
                    const std::size_t at = g() % keys.size();
                    const int key = keys[at];
                    if (!ds.FindKey({std::to_string(key)})) _exit(3);
                    if (kind < 8) {
                        const int ver = model[key] + 1;
                        ds.Edit();
                        PutVersion(ds, key, ver);
                        ds.Post();
                        model[key] = ver;
                    } else {
                        ds.Delete();
                        model.erase(key);
                        keys[at] = keys.back();
                        keys.pop_back();
                    }
                }
            }
            WriteModel(model, path + ".model");
            if (!ends.Say("paused")) _exit(4);
        }
        ds.Close();
        ends.Say("closed");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "writer: %s\n", e.what());
        _exit(2);
    }
    _exit(0);
}

struct Tally {
    int exceptions = 0;
    int wrongFiltered = 0;
    int brokenRecords = 0;
    int disorder = 0;
    int walks = 0;
    std::string first;  // the first problem met, for the message
    void Note(int& counter, const std::string& what) {
        ++counter;
        if (first.empty()) first = what;
    }
};

// A record read as a whole: its secondary key belongs to its version, and
// its memo too, or to a later version (a memo is read when asked for, as the
// files hold the record then) or is empty (the record has gone since).
bool Whole(TSorvandel& ds, bool withMemo) {
    const int key = ds.FieldByName("KEY").AsInteger();
    const int ver = ds.FieldByName("VER").AsInteger();
    if (ds.FieldByName("ORG").AsString() != OrgFor(key, ver)) return false;
    if (!withMemo) return true;
    const std::string memo = ds.FieldByName("ADDR").AsString();
    if (memo == MemoFor(key, ver) || memo.empty()) return true;
    int k = 0, v = 0;
    return std::sscanf(memo.c_str(), "K%dV%d;", &k, &v) == 2 && k == key && v > ver && memo == MemoFor(k, v);
}

// One walk from First; Order answers whether A comes strictly before B.
template <class Order>
void Walk(TSorvandel& ds, Tally& t, Order before, bool filtered, int lo, int hi) {
    using Key = std::tuple<std::string, int>;
    Key last{"", -1};
    bool any = false;
    int steps = 0;
    ds.First();
    while (!ds.Eof()) {
        const Key k{ds.FieldByName("ORG").AsString(), ds.FieldByName("KEY").AsInteger()};
        if (any && !before(last, k)) t.Note(t.disorder, "out of order at key " + std::to_string(std::get<1>(k)));
        if (!Whole(ds, steps % 3 == 0))
            t.Note(t.brokenRecords, "a record pieced together at key " + std::to_string(std::get<1>(k)));
        if (filtered && ds.FieldByName("VER").AsInteger() < 3)
            t.Note(t.wrongFiltered, "VER " + ds.FieldByName("VER").AsString() + " through the filter");
        if (std::get<1>(k) < lo || std::get<1>(k) > hi)
            t.Note(t.disorder, "key " + std::to_string(std::get<1>(k)) + " outside the range");
        last = k;
        any = true;
        if (++steps > 100000) {
            t.Note(t.disorder, "a walk that does not end");
            return;
        }
        ds.Next();
    }
    ++t.walks;
}

// A memo read through one stream in small pieces is one version's whole.
bool MemoInPiecesWhole(TSorvandel& ds) {
    const int key = ds.FieldByName("KEY").AsInteger();
    auto stream = ds.CreateBlobStream(ds.FieldByName("ADDR"), sv::db::bmRead);
    std::string memo;
    char piece[512];
    for (int64_t n; (n = stream->Read(piece, sizeof piece)) > 0;) memo.append(piece, static_cast<std::size_t>(n));
    if (memo.empty()) return true;
    int k = 0, v = 0;
    if (std::sscanf(memo.c_str(), "K%dV%d;", &k, &v) == 2) return k == key && memo == MemoFor(k, v);
    // A memo shorter than its pattern's first unit names no version.
    for (v = 1; v < 1000; ++v)
        if (memo == MemoFor(key, v)) return true;
    return false;
}

// Record-number moves and bookmarks by the primary index: a bookmark leads
// back to its own record or says it is gone.
void NumbersAndBookmarks(TSorvandel& ds, std::mt19937& g, Tally& t) {
    ds.SetIndexName("");
    const int count = std::max(ds.RecordCount(), 1);
    ds.SetRecNo(1 + static_cast<int>(g() % static_cast<unsigned>(count)));
    if (ds.IsEmpty()) return;
    if (!Whole(ds, true)) t.Note(t.brokenRecords, "a record pieced together after SetRecNo");
    const int marked = ds.FieldByName("KEY").AsInteger();
    sv::db::TBookmark mark = ds.GetBookmark();
    ds.MoveBy(static_cast<int>(g() % 200) - 100);
    ds.SetRecNo(ds.RecNo() + static_cast<int>(g() % 50));
    try {
        if (ds.BookmarkValid(mark)) {
            ds.GotoBookmark(mark);
            if (ds.FieldByName("KEY").AsInteger() != marked)
                t.Note(t.disorder, "a bookmark of key " + std::to_string(marked) + " led to key " +
                                       ds.FieldByName("KEY").AsString());
        }
    } catch (const std::exception& e) {
        // Gone between the check and the move.
        if (std::string(e.what()) != "The bookmarked record is unavailable or deleted") throw;
    }
    ds.FreeBookmark(mark);
}

// A window of twenty records (a grid's) scrolls back and forth by the
// primary index: each direction meets keys strictly in order.
void ScrollWindow(TSorvandel& ds, std::mt19937& g, Tally& t) {
    ds.SetIndexName("");
    sv::db::TDataSource source(&ds);
    sv::db::TDataLink grid;
    grid.SetBufferCount(20);
    grid.SetDataSource(&source);
    ds.SetRecNo(1 + static_cast<int>(g() % kFirstRows));
    for (int turn = 0; turn < 4 && !ds.IsEmpty(); ++turn) {
        const int dir = turn % 2 == 0 ? -1 : 1;
        int last = ds.FieldByName("KEY").AsInteger();
        for (int i = 0; i < 40; ++i) {
            ds.MoveBy(dir);
            if (dir < 0 ? ds.Bof() : ds.Eof()) break;
            const int key = ds.FieldByName("KEY").AsInteger();
            if (dir * (key - last) <= 0)
                t.Note(t.disorder, "the window met key " + std::to_string(key) + " after " + std::to_string(last));
            last = key;
        }
    }
    grid.SetDataSource(nullptr);
}

// Locate on a field no index holds, and the memo of what it found.
void LocateUnindexed(TSorvandel& ds, std::mt19937& g, Tally& t) {
    ds.SetIndexName("");
    const int ver = 1 + static_cast<int>(g() % 3);
    if (ds.Locate("VER", sv::db::TVariant(ver), 0)) {
        if (ds.FieldByName("VER").AsInteger() != ver) t.Note(t.disorder, "Locate found another VER");
        if (!Whole(ds, false) || !MemoInPiecesWhole(ds))
            t.Note(t.brokenRecords, "a record or memo pieced together after Locate");
    }
}

// One of the readers' steps, chosen by Step.
void ReaderStep(TSorvandel& ds, int step, std::mt19937& g, Tally& t) {
    const auto byKey = [](const auto& a, const auto& b) { return std::get<1>(a) < std::get<1>(b); };
    const auto byOrg = [](const auto& a, const auto& b) { return a < b; };
    try {
        switch (step % 7) {
            case 0:
                ds.SetIndexName("");
                Walk(ds, t, byKey, false, INT32_MIN, INT32_MAX);
                break;
            case 1:
                ds.SetIndexName("ByOrg");
                Walk(ds, t, byOrg, false, INT32_MIN, INT32_MAX);
                break;
            case 2: {
                ds.SetIndexName("");
                const int lo = 1 + static_cast<int>(g() % kFirstRows), hi = lo + 300;
                ds.setRange({std::to_string(lo)}, {std::to_string(hi)});
                Walk(ds, t, byKey, false, lo, hi);
                ds.CancelRange();
                break;
            }
            case 4: NumbersAndBookmarks(ds, g, t); break;
            case 5: ScrollWindow(ds, g, t); break;
            case 6: LocateUnindexed(ds, g, t); break;
            default:
                ds.SetIndexName("");
                ds.SetFilterText("VER >= 3");
                ds.SetFiltered(true);
                Walk(ds, t, byKey, true, INT32_MIN, INT32_MAX);
                ds.SetFiltered(false);
                break;
        }
        if (step % 3 == 2) ds.Refresh();
    } catch (const std::exception& e) {
        t.Note(t.exceptions, e.what());
        // The next step starts from a known state whatever failed.
        try {
            ds.SetFiltered(false);
            ds.CancelRange();
        } catch (const std::exception&) {
        }
    }
    if (ds.Filtered()) t.Note(t.wrongFiltered, "Filtered() still true after SetFiltered(false)");
}

// Tells the writer to close and waits for it to end.
::testing::AssertionResult WriterClosesCleanly(svtest::ChildTest& writer) {
    std::string line;
    if (!writer.Send("end") || !writer.ReadLine(line, 60000) || line != "closed")
        return ::testing::AssertionFailure() << "the writer did not close the table";
    const int status = writer.Finish();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return ::testing::AssertionFailure() << "the writer failed";
    return ::testing::AssertionSuccess();
}

TSorvandel* OpenReader(TSorvandel& ds, const std::string& path) {
    ds.SetTableName(path);
    ds.SetReadOnly(true);
    ds.Open();
    return &ds;
}

// A second reader process: steps until its input says "stop", then answers
// its tally.
TEST(RoundsReaderChild, DISABLED_Reads) {
    svtest::ChildEnds ends;
    if (!svtest::ChildOf(kReaderVariable, ends)) GTEST_SKIP();
    Tally t;
    std::mt19937 g(7);
    try {
        TSorvandel ds;
        OpenReader(ds, ends.value);
        for (int step = 0;; ++step) {
            pollfd p{fileno(ends.in), POLLIN, 0};
            if (poll(&p, 1, 0) == 1) break;
            ReaderStep(ds, step, g, t);
        }
    } catch (const std::exception& e) {
        t.Note(t.exceptions, e.what());
    }
    ends.Say(std::to_string(t.exceptions) + " " + std::to_string(t.wrongFiltered) + " " +
             std::to_string(t.brokenRecords) + " " + std::to_string(t.disorder) + " " + std::to_string(t.walks) + " " +
             t.first);
    _exit(0);
}

// The records a dataset shows by its primary index, as key -> version.
Model Seen(TSorvandel& ds, int& count) {
    Model m;
    ds.SetIndexName("");
    ds.First();
    while (!ds.Eof()) {
        m[ds.FieldByName("KEY").AsInteger()] = ds.FieldByName("VER").AsInteger();
        ds.Next();
    }
    count = ds.RecordCount();
    return m;
}

TEST(ReadersBesideAWriter, NoExceptionNoWrongRecordAndEveryPauseShowsTheWritersRecords) {
    svtest::TempDir dir;
    const std::string path = dir / "oui.svi";
    MakeTable(path);
    svtest::ChildTest writer, otherReader;
    ASSERT_TRUE(svtest::SpawnChildTest(writer, kWriterVariable, path, "RoundsWriterChild.DISABLED_Writes"));
    ASSERT_TRUE(svtest::SpawnChildTest(otherReader, kReaderVariable, path, "RoundsReaderChild.DISABLED_Reads"));
    TSorvandel reader;
    OpenReader(reader, path);
    Tally t;
    std::mt19937 g(20261218);
    int stepsDuringWrites = 0, step = 0;
    for (int pause = 0; pause < kPauses && !::testing::Test::HasFailure(); ++pause) {
        ASSERT_TRUE(writer.Send("go " + std::to_string(g())));
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        std::string line;
        while (!writer.ReadLine(line, 0)) {
            ReaderStep(reader, step++, g, t);
            ++stepsDuringWrites;
            ASSERT_TRUE(writer.Running()) << "the writer failed";
            ASSERT_LT(std::chrono::steady_clock::now(), giveUp) << "the writer does not pause";
        }
        ASSERT_EQ(line, "paused");

        // The writer is idle with the table open: a Refresh and a fresh open
        // both show exactly what it acknowledged.
        const Model expected = ReadModel(path + ".model");
        reader.SetFiltered(false);
        reader.CancelRange();
        reader.Refresh();
        int count = 0;
        EXPECT_EQ(Seen(reader, count), expected) << "after Refresh at pause " << pause;
        EXPECT_EQ(count, static_cast<int>(expected.size())) << "after Refresh at pause " << pause;
        TSorvandel fresh;
        OpenReader(fresh, path);
        EXPECT_EQ(Seen(fresh, count), expected) << "a fresh open at pause " << pause;
        EXPECT_EQ(count, static_cast<int>(expected.size())) << "a fresh open at pause " << pause;
    }
    EXPECT_TRUE(WriterClosesCleanly(writer));

    ASSERT_TRUE(otherReader.Send("stop"));
    std::string line;
    ASSERT_TRUE(otherReader.ReadLine(line, 120000)) << "the other reader does not answer";
    int ex = 0, wf = 0, br = 0, dis = 0, walks = 0;
    char first[512] = "";
    std::sscanf(line.c_str(), "%d %d %d %d %d %511[^\n]", &ex, &wf, &br, &dis, &walks, first);
    EXPECT_EQ(ex + wf + br + dis, 0) << "the other reader: " << line;

    EXPECT_EQ(t.exceptions, 0) << t.first;
    EXPECT_EQ(t.wrongFiltered, 0) << t.first;
    EXPECT_EQ(t.brokenRecords, 0) << t.first;
    EXPECT_EQ(t.disorder, 0) << t.first;
    // The steps are meant to meet writes; a run where few did tests little.
    EXPECT_GE(stepsDuringWrites, kPauses);
    EXPECT_GE(t.walks + walks, kPauses);
}

// What the copy utility answers, and the engine's reason when it refused.
int CopyTable(const std::string& from, const std::string& to, std::string& why) {
    const sv::rtl::ShortString source(from), dest(to);
    const int result = DLL_TableUtils(0, source.data(), dest.data(), SV_TABLE_COPY);
    static const TUserHandle connection = DLL_Connect(0);
    uint8_t text[256] = {0};
    DLL_InternalStatus(text, connection, 1);
    why = sv::rtl::ShortString::FromArea(text).str();
    return result;
}

// A copy that reads back whole: every record's fields and memo belong to
// its version, the count is the walk's, and it opens for writing.
::testing::AssertionResult CopyReadsBackWhole(const std::string& path, Model* seen) {
    Model m;
    int walked = 0;
    TSorvandel ds;
    OpenReader(ds, path);
    for (ds.First(); !ds.Eof(); ds.Next()) {
        const int key = ds.FieldByName("KEY").AsInteger(), ver = ds.FieldByName("VER").AsInteger();
        if (ds.FieldByName("ORG").AsString() != OrgFor(key, ver) ||
            ds.FieldByName("ADDR").AsString() != MemoFor(key, ver))
            return ::testing::AssertionFailure() << "key " << key << " is not whole";
        m[key] = ver;
        ++walked;
    }
    if (ds.RecordCount() != walked)
        return ::testing::AssertionFailure() << "count " << ds.RecordCount() << ", walked " << walked;
    ds.Close();
    TSorvandel writable;
    writable.SetTableName(path);
    writable.Open();
    if (writable.RecordCount() != walked)
        return ::testing::AssertionFailure() << "opened for writing, count " << writable.RecordCount();
    if (seen) *seen = m;
    return ::testing::AssertionSuccess();
}

bool AnyFileOf(const std::string& folder, const std::string& base) {
    for (const auto& e : std::filesystem::directory_iterator(folder))
        if (e.path().stem() == base) return true;
    return false;
}

// Copies taken at random moments while the writer changes the table: each
// reads back whole or was refused with its reason and left no file; copies
// taken while the writer is idle with the table open hold exactly what it
// acknowledged.
TEST(CopyBesideAWriter, EachCopyIsWholeOrRefusedAndAnIdleWritersTableCopies) {
    svtest::TempDir dir;
    const std::string path = dir / "oui.svi";
    MakeTable(path);
    svtest::ChildTest writer;
    ASSERT_TRUE(svtest::SpawnChildTest(writer, kWriterVariable, path, "RoundsWriterChild.DISABLED_Writes"));
    std::mt19937 g(1218);
    int copies = 0, refused = 0;
    for (int pause = 0; pause < kPauses && !::testing::Test::HasFailure(); ++pause) {
        ASSERT_TRUE(writer.Send("go " + std::to_string(g())));
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        std::string line;
        while (!writer.ReadLine(line, static_cast<int>(g() % 40))) {
            const std::string base = "copy" + std::to_string(copies + refused);
            std::string why;
            if (CopyTable(path, dir / (base + ".svi"), why) == 1) {
                ++copies;
                EXPECT_TRUE(CopyReadsBackWhole(dir / (base + ".svi"), nullptr)) << base;
            } else {
                ++refused;
                EXPECT_EQ(why.rfind("Copy failed: ", 0), 0u) << why;
                EXPECT_FALSE(AnyFileOf(dir.path(), base)) << base << ": " << why;
            }
            ASSERT_TRUE(writer.Running()) << "the writer failed";
            ASSERT_LT(std::chrono::steady_clock::now(), giveUp) << "the writer does not pause";
        }
        ASSERT_EQ(line, "paused");
        const std::string idle = dir / ("idle" + std::to_string(pause) + ".svi");
        std::string why;
        ASSERT_EQ(CopyTable(path, idle, why), 1) << why;
        Model seen;
        EXPECT_TRUE(CopyReadsBackWhole(idle, &seen));
        EXPECT_EQ(seen, ReadModel(path + ".model")) << "the copy of the idle writer's table at pause " << pause;
    }
    EXPECT_TRUE(WriterClosesCleanly(writer));
    // The copies are meant to meet writes.
    EXPECT_GE(copies + refused, kPauses);
}

}  // namespace
