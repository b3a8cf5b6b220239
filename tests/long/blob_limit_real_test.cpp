// The blob file's limit met for real: memos of up to a megabyte inserted
// through the dataset until one is refused, about 2 GB written. Too long for
// every test run: it carries the label "long" (ctest -L long).
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "component/sorvandel.h"
#include "component/tablestructure.h"
#include "support/tempdir.h"

namespace {

using sv::component::ESorvandelError;
using sv::component::TSorvandel;
using sv::component::TTableStructure;

constexpr std::uintmax_t kLimit = 2147483136;

// Sizes from 1 byte to 1 MB, the same every run.
std::size_t MemoSize(int id) {
    uint32_t x = static_cast<uint32_t>(id) * 2654435761u;
    x ^= x >> 13;
    return 1 + x % (1u << 20);
}

std::string MemoFor(int id) {
    std::string s(MemoSize(id), ' ');
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>('a' + (id * 7 + i) % 26);
    return s;
}

TEST(BlobLimitReal, MegabyteMemosUntilRefusedThenTheTableOpensWhole) {
    svtest::TempDir dir;
    const std::string path = dir / "memos.svi";
    {
        TSorvandel ds;
        TTableStructure s(ds);
        s.AddNewField("ID", sv::db::ftInteger, 0, false, "", "", "");
        s.AddNewField("MEMO", sv::db::ftMemo, 0, false, "", "", "");
        s.AddNewIndex("", {"ID"});
        ASSERT_GE(s.CreateNewTable(path), 0);
    }
    int stored = 0;
    std::string refused;
    {
        TSorvandel ds;
        ds.SetTableName(path);
        ds.Open();
        for (int id = 1; id < 100000 && refused.empty(); ++id) {
            ds.Append();
            ds.FieldByName("ID").SetAsInteger(id);
            ds.FieldByName("MEMO").SetAsString(MemoFor(id));
            try {
                ds.Post();
                ++stored;
            } catch (const ESorvandelError& e) {
                refused = e.what();
                ds.Cancel();
            }
        }
    }
    EXPECT_EQ(refused, "Blob file full: a blob file cannot grow past 2,147,483,136 bytes");
    const std::uintmax_t size = std::filesystem::file_size(dir / "memos.blb");
    EXPECT_LE(size, kLimit);
    EXPECT_GT(size, kLimit - (2u << 20) * 1u);   // refused within two megabytes of the limit
    std::cout << stored << " memos stored; blob file " << size << " bytes\n";

    TSorvandel ds;
    ds.SetTableName(path);
    ds.Open();
    EXPECT_EQ(ds.RecordCount(), stored);
    int id = 0;
    for (ds.First(); !ds.Eof(); ds.Next()) {
        ++id;
        ASSERT_EQ(ds.FieldByName("ID").AsInteger(), id);
        ASSERT_TRUE(ds.FieldByName("MEMO").AsString() == MemoFor(id)) << id;
    }
    EXPECT_EQ(id, stored);
}

}  // namespace
