// Random inserts, edits and deletes through the table object against an
// in-memory model, with the index-file checker after every batch.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "engine/errors.h"
#include "engine/vardeb.h"
#include "engine/index/index_checker.h"
#include "engine/support/table_support.h"

using namespace sv::engine;
using namespace svtest;

namespace {

// A record without its key: the model map holds the key, so changing a key means moving the row to
// another entry.
struct Row {
    std::string name;
    int32_t value;
};

// The parameter is the seed of the random generator, so a failing run can be repeated exactly from
// its test name.
class TableModel : public ::testing::TestWithParam<int> {};

// Each operation goes to the table and to the map, and the map alone decides whether the table
// must accept or refuse it. After 400 operations the check walks both indexes and compares every
// field.
TEST_P(TableModel, RandomUpdatesMatchTheModel) {
    TempDir dir;
    const std::string path = dir / "m.svi";
    // Key I, Name S6 (indexed, many duplicates), Value I (not indexed).
    CreateTable(path, {{"Key", 'I'}, {"Name", 'S', 6}, {"Value", 'I'}}, {{0}, {1}});
    std::mt19937 rng(static_cast<unsigned>(GetParam()));
    std::map<int32_t, Row> model;
    // Twenty letters times seven digits give 140 two-character names such as "c4", so index 1 soon
    // holds long runs of equal entries.
    auto randomName = [&] { return std::string(1, static_cast<char>('a' + rng() % 20)) + std::to_string(rng() % 7); };
    auto check = [&](TSVVardeb& t) {
        // Index 0 walks keys in order; index 1 by (name, key).
        std::vector<std::pair<std::string, int32_t>> byName;
        // Pairs sort by name and then by key, the order index 1 must give to records with equal
        // names.
        for (const auto& [k, r] : model) byName.push_back({r.name, k});
        std::sort(byName.begin(), byName.end());
        for (int ix = 0; ix < 2; ++ix) {
            t.ChangeIndex(ix);
            ASSERT_EQ(t.RangeCount(), static_cast<int32_t>(model.size()));
            std::vector<int32_t> keys;
            // The walk starts where ChangeIndex left the cursor, which must be the first record.
            // An empty table has no current record to read, so the loop is skipped.
            if (!t.NoCurrentRecord())
                for (;;) {
                    const uint8_t* c = Current(t);
                    const int32_t k = IntField(t, c, 0);
                    keys.push_back(k);
                    ASSERT_TRUE(model.count(k));
                    EXPECT_EQ(StrField(t, c, 1), model[k].name);
                    EXPECT_EQ(IntField(t, c, 2), model[k].value);
                    // Comparing with the last record of the range ends the walk before a move past
                    // the end.
                    if (t.CurrentRecord() == t.LastInRange()) break;
                    t.GoNext();
                }
            std::vector<int32_t> want;
            if (ix == 0)
                for (const auto& kv : model) want.push_back(kv.first);
            else
                for (const auto& p : byName) want.push_back(p.second);
            ASSERT_EQ(keys, want) << "index " << ix;
            std::vector<std::string> problems;
            sv::engine::test::CheckOpenIndex(t.Indexes().GetIndex(ix), problems);
            ASSERT_TRUE(problems.empty()) << sv::engine::test::Join(problems);
        }
        EXPECT_EQ(t.LiveRecordCount(), static_cast<int32_t>(model.size()));
        // A jump lands on the record a walk would reach.
        if (model.size() > 3) {
            t.ChangeIndex(0);
            // Positions count from 1, so position 1 is the smallest key and the map is advanced by
            // pos - 1.
            const int32_t pos = 1 + static_cast<int32_t>(rng() % model.size());
            t.MoveToPosition(pos);
            EXPECT_EQ(IntField(t, Current(t), 0), std::next(model.begin(), pos - 1)->first);
            EXPECT_EQ(t.CurrentPosition(), pos);
        }
    };

    auto t = std::make_unique<TSVVardeb>();
    ASSERT_EQ(t->Open(path, 34), 0);
    for (int batch = 0; batch < 12; ++batch) {
        for (int op = 0; op < 400; ++op) {
            const int32_t key = static_cast<int32_t>(rng() % 4000);
            const unsigned kind = rng() % 10;
            // Inserts run with either index active, and both must be kept up to date whichever it
            // is.
            t->ChangeIndex(rng() % 2);
            if (kind < 5) {
                // Braces evaluate left to right, which keeps the order of the random draws fixed
                // for a seed.
                const Row row{randomName(), static_cast<int32_t>(rng())};
                Rec r(*t);
                r.Int(0, key).Str(1, row.name).Int(2, row.value);
                if (model.count(key)) {
                    EXPECT_THROW(r.Insert(), ESorvdlDBError);
                } else {
                    r.Insert();
                    model[key] = row;
                }
            } else if (kind < 8) {
                t->ChangeIndex(0);
                if (!model.count(key)) continue;
                ASSERT_TRUE(t->SeekKey({std::to_string(key)}, 0));
                Rec r(*t);
                std::memcpy(r.data(), Current(*t), r.bytes().size());
                Row row = model[key];
                int32_t newKey = key;
                switch (rng() % 3) {
                    case 0: row.value = static_cast<int32_t>(rng()); break;
                    case 1: row.name = randomName(); break;
                    // The new key may equal the old one. That is an edit without a change, not a
                    // duplicate, hence the newKey != key test below.
                    default: newKey = static_cast<int32_t>(rng() % 4000); break;
                }
                r.Int(0, newKey).Str(1, row.name).Int(2, row.value);
                t->BeginEdit();
                std::memcpy(t->Buffer(TSVRecBase::kCurrent), r.data(), r.bytes().size());
                if (newKey != key && model.count(newKey)) {
                    // The model stays as it was, so the next check shows whether a refused post
                    // altered the table.
                    EXPECT_THROW(t->PostEdit(), ESorvdlDBError);
                } else {
                    t->PostEdit();
                    // Erase first: with an unchanged key the other order would remove the row just
                    // stored.
                    model.erase(key);
                    model[newKey] = row;
                }
            } else {
                t->ChangeIndex(0);
                if (!model.count(key)) continue;
                ASSERT_TRUE(t->SeekKey({std::to_string(key)}, 0));
                t->DeleteCurrent();
                model.erase(key);
            }
        }
        check(*t);
        // True for batches 3, 7 and 11, so the last batch is also checked after a reopen.
        if (batch % 4 == 3) {   // close and reopen, which may compact
            t->Close();
            t = std::make_unique<TSVVardeb>();
            ASSERT_EQ(t->Open(path, 34), 0);
            check(*t);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, TableModel, ::testing::Values(1, 2, 3));

}  // namespace
