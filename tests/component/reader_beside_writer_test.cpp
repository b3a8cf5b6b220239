// A program walks a table read-only by a secondary index while another
// process deletes and inserts records: the writer is a child process (this
// program started again, see svtest::SpawnChildTest) whose rounds meet the reader's
// walks at random moments. Every walk ends, in key order, without a key twice; once
// the writer has closed, the reader sees what a fresh open sees.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <sstream>
#include <string_view>
#include <thread>
#include <tuple>

#include "component/sorvandel.h"
#include "component/tablestructure.h"
#include "platform/data/fields.h"
#include "support/childtest.h"
#include "support/tempdir.h"

using sv::component::TSorvandel;
using sv::component::TTableStructure;

namespace {

constexpr const char* kWriterVariable = "SV_WRITER_CHILD";
constexpr int kRounds = 100;
constexpr int kFirstRows = 800;

// Names repeat, so equal names are ordered by ID.
std::string NameOf(int id) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "n%04d", (id * 7919) % 1000);
    return buf;
}

void MakeTable(const std::string& path) {
    TSorvandel ds;
    TTableStructure s(ds);
    s.AddNewField("ID", sv::db::ftInteger, 0, false, "", "", "");
    s.AddNewField("NAME", sv::db::ftString, 20, false, "", "", "");
    s.AddNewIndex("", {"ID"});
    s.AddNewIndex("ByName", {"NAME"});
    ASSERT_GE(s.CreateNewTable(path), 0);
    ds.SetTableName(path);
    ds.Open();
    for (int id = 1; id <= kFirstRows; ++id) {
        ds.Append();
        ds.FieldByName("ID").SetAsInteger(id);
        ds.FieldByName("NAME").SetAsString(NameOf(id));
        ds.Post();
    }
    ds.Close();
}

using Key = std::tuple<std::string, int>;   // the order of ByName

Key KeyOf(TSorvandel& ds) { return {ds.FieldByName("NAME").AsString(), ds.FieldByName("ID").AsInteger()}; }

// One walk from First to Eof; Problem says what went wrong.
std::vector<Key> Walk(TSorvandel& ds, int limit, std::string& problem) {
    std::vector<Key> keys;
    ds.First();
    while (!ds.Eof()) {
        const Key k = KeyOf(ds);
        if (!keys.empty() && !(keys.back() < k)) {
            problem = "out of order or twice: " + std::get<0>(k) + "/" + std::to_string(std::get<1>(k)) +
                      " after " + std::get<0>(keys.back()) + "/" + std::to_string(std::get<1>(keys.back()));
            return keys;
        }
        keys.push_back(k);
        if (static_cast<int>(keys.size()) > limit) {
            problem = "the walk does not end";
            return keys;
        }
        ds.Next();
    }
    return keys;
}

// The writer, one child process for all the rounds: at each line "go SEED"
// on its input it opens the table, deletes and inserts in a random order
// with short pauses between some of them (closing and opening again halfway
// in some rounds: the open then compacts the files), closes the table and
// answers "done"; at the end of its input it ends. Twice as many inserts as
// deletes while the table is small, the other way round once it has grown.
// SV_WRITER_CHILD = "path|input fd|output fd" (support/childtest.h); the table starts with IDs
// 1 .. kFirstRows.
TEST(WriterChild, DISABLED_Writes) {
    svtest::ChildEnds ends;
    if (!svtest::ChildOf(kWriterVariable, ends)) GTEST_SKIP();
    const std::string path = ends.value;
    FILE* commands = ends.in;
    std::vector<int> live;
    for (int id = 1; id <= kFirstRows; ++id) live.push_back(id);
    int nextId = kFirstRows + 1;
    unsigned seed = 0;
    try {
        while (commands != nullptr && std::fscanf(commands, " go %u", &seed) == 1) {
            std::mt19937 g(seed);
            TSorvandel ds;
            ds.SetTableName(path);
            ds.Open();
            const int inserts = 20 + static_cast<int>(g() % 60);
            const int deletes = live.size() > 1000 ? inserts * 2 : inserts / 2;
            std::vector<char> ops(static_cast<std::size_t>(inserts), 'i');
            ops.insert(ops.end(), static_cast<std::size_t>(deletes), 'd');
            std::shuffle(ops.begin(), ops.end(), g);
            const bool reopen = g() % 8 == 0;
            for (std::size_t i = 0; i < ops.size(); ++i) {
                if (reopen && i == ops.size() / 2) {
                    ds.Close();
                    ds.Open();
                }
                if (g() % 8 == 0) std::this_thread::sleep_for(std::chrono::microseconds(g() % 300));
                if (ops[i] == 'i') {
                    ds.Append();
                    ds.FieldByName("ID").SetAsInteger(nextId);
                    ds.FieldByName("NAME").SetAsString(NameOf(nextId));
                    ds.Post();
                    live.push_back(nextId++);
                } else if (!live.empty()) {
                    const std::size_t at = g() % live.size();
                    if (!ds.FindKey({std::to_string(live[at])})) _exit(3);
                    ds.Delete();
                    live[at] = live.back();
                    live.pop_back();
                }
            }
            ds.Close();
            if (!ends.Say("done")) _exit(4);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "writer: %s\n", e.what());
        _exit(2);
    }
    _exit(0);
}

// Whether the writer has answered "done" (it writes nothing else); false
// at once when it has not yet.
bool WriterDone(svtest::ChildTest& w) {
    std::string line;
    return w.ReadLine(line, 0);
}

// What a fresh read-only open sees.
struct Fresh {
    std::vector<Key> keys;
    int count = 0;
};

Fresh FreshView(const std::string& path) {
    TSorvandel ds;
    ds.SetTableName(path);
    ds.SetReadOnly(true);
    ds.Open();
    ds.SetIndexName("ByName");
    Fresh f;
    std::string problem;
    f.keys = Walk(ds, 1000000, problem);
    f.count = ds.RecordCount();
    return f;
}

TEST(ReaderBesideWriter, EveryWalkEndsInKeyOrderAndTheReaderCatchesUp) {
    svtest::TempDir dir;
    const std::string path = dir / "cities.svi";
    MakeTable(path);
    TSorvandel reader;
    reader.SetTableName(path);
    reader.SetReadOnly(true);
    reader.Open();
    reader.SetIndexName("ByName");

    svtest::ChildTest writer;
    ASSERT_TRUE(svtest::SpawnChildTest(writer, kWriterVariable, path, "WriterChild.DISABLED_Writes"));
    std::mt19937 g(20240611);
    int walksDuringWrites = 0;
    for (int round = 0; round < kRounds && !::testing::Test::HasFailure(); ++round) {
        const std::string go = "go " + std::to_string(g()) + "\n";
        ASSERT_EQ(write(writer.commands, go.data(), go.size()), static_cast<ssize_t>(go.size()));
        std::this_thread::sleep_for(std::chrono::microseconds(g() % 2000));
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!WriterDone(writer)) {
            std::string problem;
            const std::vector<Key> keys = Walk(reader, 100000, problem);
            ASSERT_TRUE(problem.empty()) << "round " << round << ": " << problem;
            ++walksDuringWrites;
            // The count and a key search answer whatever the writer did.
            EXPECT_GE(reader.RecordCount(), 0);
            if (!keys.empty()) {
                const Key& k = keys[g() % keys.size()];
                reader.FindKey({std::get<0>(k)});
            }
            ASSERT_LT(std::chrono::steady_clock::now(), giveUp) << "round " << round << ": the writer does not end";
            ASSERT_EQ(waitpid(writer.pid, nullptr, WNOHANG), 0) << "round " << round << ": the writer failed";
        }

        // The writer has closed. Refresh: the current record is one the
        // files hold, and the count is theirs.
        const Fresh fresh = FreshView(path);
        reader.Refresh();
        if (!reader.IsEmpty()) {
            const Key at = KeyOf(reader);
            EXPECT_TRUE(std::binary_search(fresh.keys.begin(), fresh.keys.end(), at))
                << "round " << round << ": after Refresh on " << std::get<0>(at) << "/" << std::get<1>(at);
        }
        EXPECT_EQ(reader.RecordCount(), fresh.count) << "round " << round;
        std::string problem;
        EXPECT_EQ(Walk(reader, 1000000, problem), fresh.keys) << "round " << round;
        EXPECT_EQ(reader.RecordCount(), fresh.count) << "round " << round;
    }
    const int status = writer.Finish();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the writer failed";
    // The rounds are meant to meet writes; a run where none did tests nothing.
    EXPECT_GT(walksDuringWrites, kRounds);
}

// The reader stands on a record when the writer deletes it and the two after
// it and adds a hundred: Refresh puts the reader on the record that follows
// them now, the count is the writer's and a key search finds a new record.
TEST(ReaderBesideWriter, RefreshReadsTheTableAsTheWriterLeftIt) {
    svtest::TempDir dir;
    const std::string path = dir / "cities.svi";
    MakeTable(path);
    TSorvandel writer;
    writer.SetTableName(path);
    writer.Open();
    TSorvandel reader;
    reader.SetTableName(path);
    reader.SetReadOnly(true);
    reader.Open();
    reader.SetIndexName("ByName");
    reader.First();
    reader.MoveBy(400);
    std::vector<Key> gone;
    for (int i = 0; i < 3; ++i) {
        gone.push_back(KeyOf(reader));
        reader.Next();
    }
    const Key after = KeyOf(reader);
    reader.MoveBy(-3);
    ASSERT_EQ(KeyOf(reader), gone.front());
    for (const Key& k : gone) {
        ASSERT_TRUE(writer.FindKey({std::to_string(std::get<1>(k))}));
        writer.Delete();
    }
    for (int id = 5001; id <= 5100; ++id) {
        writer.Append();
        writer.FieldByName("ID").SetAsInteger(id);
        writer.FieldByName("NAME").SetAsString(NameOf(id));
        writer.Post();
    }
    reader.Refresh();
    EXPECT_EQ(KeyOf(reader), after);
    EXPECT_EQ(reader.RecordCount(), kFirstRows - 3 + 100);
    ASSERT_TRUE(reader.FindKey({NameOf(5050)}));
    EXPECT_EQ(reader.FieldByName("NAME").AsString(), NameOf(5050));
}

}  // namespace
