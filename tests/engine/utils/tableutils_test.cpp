#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "engine/errors.h"
#include "engine/fileops.h"
#include "engine/folderclaim.h"
#include "engine/tableutils.h"
#include "engine/utils/utils_support.h"

using namespace sv::engine;
using namespace svtest;

namespace {

const std::vector<std::string> kPeopleExts = {".svi", ".svd", ".sa1", ".sa2", ".sb1", ".sb2"};

class TableUtilsTest : public ::testing::Test {
protected:
    void SetUp() override {
        src_ = dir_ / "people.svi";
        dst_ = dir_ / "copy.svi";
        CreatePeople(src_);
        TSVVardeb t;
        ASSERT_EQ(t.Open(src_, 34), 0);
        for (int i = 1; i <= 5; ++i) InsertPerson(t, i, "p" + std::to_string(i));
    }
    bool Has(const std::string& base, const std::string& ext) const {
        return std::filesystem::exists(dir_ / (base + ext));
    }
    int CountFiles(const std::string& base) const {
        int n = 0;
        for (const auto& e : kPeopleExts) n += Has(base, e);
        return n;
    }
    std::vector<int32_t> Ids(const std::string& path) {
        TSVVardeb t;
        EXPECT_EQ(t.Open(path, 64), 0);
        return IdsInOrder(t, 0);
    }
    TempDir dir_;
    std::string src_, dst_;
};

TEST_F(TableUtilsTest, CopyMakesASecondTable) {
    EXPECT_EQ(TableUtils(src_, dst_, kFileSetCopy), 1);
    EXPECT_EQ(CountFiles("copy"), 6);
    EXPECT_EQ(CountFiles("people"), 6);
    EXPECT_EQ(Ids(dst_), (std::vector<int32_t>{1, 2, 3, 4, 5}));
}

TEST_F(TableUtilsTest, CopyNeverOverwrites) {
    WriteAll(dir_ / "copy.svd", {1, 2, 3});
    EXPECT_EQ(TableUtils(src_, dst_, kFileSetCopy), -1);
    EXPECT_EQ(CountFiles("copy"), 1);   // only the file that stood there
    EXPECT_EQ(ReadAll(dir_ / "copy.svd"), (std::vector<uint8_t>{1, 2, 3}));
}

TEST_F(TableUtilsTest, RenameMovesEveryFile) {
    EXPECT_EQ(TableUtils(src_, dst_, kFileSetRename), 1);
    EXPECT_EQ(CountFiles("people"), 0);
    EXPECT_EQ(Ids(dst_), (std::vector<int32_t>{1, 2, 3, 4, 5}));
}

TEST_F(TableUtilsTest, RenameRefusedWhenTheDestinationExists) {
    WriteAll(dir_ / "copy.sb2", {9});
    EXPECT_EQ(TableUtils(src_, dst_, kFileSetRename), -1);
    EXPECT_EQ(CountFiles("people"), 6);
    EXPECT_EQ(CountFiles("copy"), 1);
}

// A table held open for writing cannot be renamed, deleted or re-created;
// a copy opens it read-only, which a writer allows.
TEST_F(TableUtilsTest, ATableHeldForWritingIsOnlyCopied) {
    TSVVardeb holder;
    ASSERT_EQ(holder.Open(src_, 34), 0);
    for (int op : {kFileSetRename, kFileSetDelete, kFileSetCreateOver})
        EXPECT_EQ(TableUtils(src_, dst_, op), kOpenNoInfoFile) << op;
    EXPECT_EQ(CountFiles("people"), 6);
    EXPECT_EQ(TableUtils(src_, dst_, kFileSetCopy), 1);
}

TEST_F(TableUtilsTest, DeleteRemovesTheSet) {
    EXPECT_EQ(TableUtils(src_, "", kFileSetDelete), 1);
    EXPECT_EQ(CountFiles("people"), 0);
}

TEST_F(TableUtilsTest, DeleteTakesABlobFileOnlyFromATableWithBlobFields) {
    WriteAll(dir_ / "people.blb", {0});
    EXPECT_EQ(TableUtils(src_, "", kFileSetDelete), 1);
    EXPECT_TRUE(Has("people", ".blb"));

    const std::string docs = dir_ / "docs.svi";
    CreateTable(docs, {{"Id", 'I'}, {"Note", 'M'}}, {{0}});
    ASSERT_TRUE(Has("docs", ".blb"));
    EXPECT_EQ(TableUtils(docs, "", kFileSetDelete), 1);
    EXPECT_FALSE(Has("docs", ".blb"));
    EXPECT_FALSE(Has("docs", ".svi"));
}

TEST_F(TableUtilsTest, RecreateEmptiesTheTable) {
    EXPECT_EQ(TableUtils(src_, "", kFileSetCreateOver), 1);
    EXPECT_TRUE(Ids(src_).empty());
    EXPECT_EQ(std::filesystem::file_size(dir_ / "people.svd"), 0u);
}

TEST_F(TableUtilsTest, RefusedOperations) {
    for (int op : {-1, -2, -3, 5}) EXPECT_EQ(TableUtils(src_, dst_, op), -1) << op;
    // Creating where none exists fails for any table that can be opened...
    EXPECT_EQ(TableUtils(src_, "", kFileSetCreateNew), -1);
    // ...and a missing table cannot be opened.
    EXPECT_EQ(TableUtils(dir_ / "none.svi", dst_, kFileSetCopy), kOpenNoInfoFile);
    EXPECT_EQ(CountFiles("people"), 6);
    EXPECT_EQ(Ids(src_).size(), 5u);
}

// No utility runs beside a rebuild in the source's or the destination's
// folder: the rebuild creates a table's files anew without holding any of
// them open. Utilities share a folder with one another.
TEST_F(TableUtilsTest, NothingIsDoneInAFolderWhereARebuildRuns) {
    const std::string elsewhere = dir_ / "elsewhere/";
    std::filesystem::create_directory(elsewhere);
    struct Case {
        const char* label;
        std::string claimed;
        int op;
        std::string dest;
        std::string whose;
    };
    const Case cases[] = {
        {"rename", dir_.path(), kFileSetRename, dst_, "table's"},
        {"delete", dir_.path(), kFileSetDelete, "", "table's"},
        {"copy", dir_.path(), kFileSetCopy, dst_, "table's"},
        {"re-create", dir_.path(), kFileSetCreateOver, "", "table's"},
        {"copy into the rebuild's folder", elsewhere, kFileSetCopy, elsewhere + "copy.svi", "destination's"},
        {"rename into the rebuild's folder", elsewhere, kFileSetRename, elsewhere + "copy.svi", "destination's"},
    };
    std::map<std::string, std::vector<uint8_t>> before;
    for (const std::string& ext : kPeopleExts) before[ext] = ReadAll(dir_ / ("people" + ext));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        {
            const TFolderClaim rebuild(c.claimed, TFolderClaim::TKind::kExclusive);
            ASSERT_TRUE(rebuild.Held());
            TakeEngineMessage();
            EXPECT_EQ(TableUtils(src_, c.dest, c.op), -1);
            EXPECT_EQ(TakeEngineMessage().str(),
                      "A rebuild is running in the " + c.whose + " folder; nothing was changed");
            for (const std::string& ext : kPeopleExts) EXPECT_EQ(ReadAll(dir_ / ("people" + ext)), before[ext]) << ext;
            EXPECT_EQ(CountFiles("copy"), 0);
            EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
        }
        {
            const TFolderClaim utility(c.claimed, TFolderClaim::TKind::kShared);
            ASSERT_TRUE(utility.Held());
            EXPECT_EQ(TableUtils(src_, dst_, kFileSetCopy), 1);
            EXPECT_EQ(TableUtils(dst_, "", kFileSetDelete), 1);
        }
    }
}

}  // namespace
