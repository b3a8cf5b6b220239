/*
 * Builds a small table of people with an index on the number and one on name and city, then checks
 * how the cursor moves, how ranges limit it and how searches place it. Each test adds a few
 * records through the shared fixture, picks an index and compares record numbers with a
 * hand-worked order. Changing the index clears the range, so a test must choose the index before
 * it applies one. Refused calls are checked by the exception and by the message the table keeps.
 */
#include <gtest/gtest.h>

#include "engine/errors.h"
#include "engine/vardeb.h"
#include "engine/support/table_support.h"

using namespace sv::engine;
using namespace svtest;

namespace {

// People(Id I, Name S20, City S20); index 0 on Id, index 1 on (Name, City).
class PeopleTable : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = dir_ / "people.svi";
        CreateTable(path_, {{"Id", 'I'}, {"Name", 'S', 20}, {"City", 'S', 20}}, {{0}, {1, 2}}, {"", "ByName"});
        ASSERT_EQ(t_.Open(path_, kOpenRW), 0);
    }
    // A null pointer leaves the field unset, which the tests use to store a null name or city.
    void Add(int32_t id, const char* name, const char* city) {
        Rec r(t_);
        r.Int(0, id);
        if (name) r.Str(1, name);
        if (city) r.Str(2, city);
        r.Insert();
    }
    int32_t CurId() { return IntField(t_, Current(t_), 0); }
    // Moving past the last record sets Eof but stays on that record, so Eof is tested before the
    // next id is taken; otherwise the last id would be added twice. An empty range gives an empty
    // list.
    std::vector<int32_t> Walk() {
        std::vector<int32_t> ids;
        t_.GoFirst();
        while (!t_.NoCurrentRecord()) {
            ids.push_back(CurId());
            t_.GoNext();
            if (t_.Eof()) break;
        }
        return ids;
    }
    static constexpr int32_t kOpenRW = 34;
    TempDir dir_;
    std::string path_;
    TSVVardeb t_;
};

TEST_F(PeopleTable, NavigationOnThreeRecords) {
    Add(2, "B", "x");
    Add(1, "A", "y");
    Add(3, "C", "z");
    t_.Close();
    ASSERT_EQ(t_.Open(path_, kOpenRW), 0);
    EXPECT_TRUE(t_.Bof());
    EXPECT_FALSE(t_.Eof());
    EXPECT_EQ(t_.CurrentPosition(), 1);
    EXPECT_EQ(CurId(), 1);
    t_.GoPrior();
    EXPECT_EQ(CurId(), 1);
    t_.GoNext();
    t_.GoNext();
    EXPECT_EQ(CurId(), 3);
    // Standing on the last record is not yet Eof; only the move past it is.
    EXPECT_FALSE(t_.Eof());
    t_.GoNext();
    EXPECT_TRUE(t_.Eof());
    EXPECT_EQ(CurId(), 3);
    EXPECT_EQ(t_.RangeCount(), 3);
    EXPECT_EQ(t_.LiveRecordCount(), 3);
}

TEST_F(PeopleTable, MoveToStopsAtTheEnds) {
    for (int i = 1; i <= 10; ++i) Add(i, "N", "C");
    t_.GoFirst();
    // The result is the signed distance moved, not the position: from 1 to 4 gives 3, from 4 to
    // the end at 10 gives 6, and from 10 back to 1 gives -9.
    EXPECT_EQ(t_.MoveToPosition(-1), 0);
    EXPECT_EQ(t_.MoveToPosition(4), 3);
    EXPECT_EQ(CurId(), 4);
    EXPECT_EQ(t_.MoveToPosition(25), 6);
    EXPECT_EQ(CurId(), 10);
    EXPECT_TRUE(t_.Eof());
    EXPECT_EQ(t_.MoveToPosition(-5), -9);
    EXPECT_EQ(CurId(), 1);
    EXPECT_TRUE(t_.Bof());
}

TEST_F(PeopleTable, RangesWithPartialKeysAndNil) {
    Add(1, "Smith", "Boston");
    Add(2, "Jones", "Austin");
    Add(3, "Smith", "Albany");
    Add(4, "Young", "Dover");
    Add(5, "Smith", nullptr);
    t_.ChangeIndex(1);
    // The number after each key is the index of its last value. A key with only a name covers
    // every city under it, including null.
    t_.ApplyRange({"Smith"}, 0, {"Smith"}, 0);
    EXPECT_EQ(t_.RangeCount(), 3);
    EXPECT_EQ(Walk(), (std::vector<int32_t>{5, 3, 1}));   // null city first
    t_.ApplyRange({"Jones"}, 0, {"Smith", "Austin"}, 1);
    // The end key stops after Smith in Austin: null and Albany sort before it, Boston after, so
    // record 1 is left out.
    EXPECT_EQ(Walk(), (std::vector<int32_t>{2, 5, 3}));
    // An end key of "Nil" ends before every value: empty range.
    t_.ApplyRange({""}, 0, {"Nil"}, 0);
    EXPECT_TRUE(t_.NoCurrentRecord());
    EXPECT_TRUE(t_.Bof() && t_.Eof());
    EXPECT_EQ(t_.RangeCount(), 0);
    // On an empty range a search throws instead of answering false.
    EXPECT_THROW(t_.SeekKey({"Smith"}, 0), ESorvdlDBError);
    EXPECT_EQ(t_.TableMessage(), "Unable to search. Range is empty.");
    t_.ClearRange();
    EXPECT_EQ(t_.RangeCount(), 5);
    // A bad end key leaves the range untouched.
    t_.ChangeIndex(0);
    t_.ApplyRange({"2"}, 0, {"4"}, 0);
    EXPECT_THROW(t_.ApplyRange({"1"}, 0, {"x"}, 0), ESorvdlDBError);
    EXPECT_EQ(t_.TableMessage(), "Unable to convert array to field values");
    EXPECT_EQ(Walk(), (std::vector<int32_t>{2, 3, 4}));
    // Changing the index drops the range.
    t_.ChangeIndex(0);
    // Index 0 was already active, so selecting the same index again also clears the range.
    EXPECT_EQ(Walk(), (std::vector<int32_t>{1, 2, 3, 4, 5}));
    EXPECT_THROW(t_.ChangeIndex(2), ESorvdlDBError);
    EXPECT_EQ(t_.TableMessage(), "Invalid index number used.");
}

TEST_F(PeopleTable, FindKeyAndNearestOnATwoFieldIndex) {
    Add(1, "Smith", "Boston");
    Add(2, "Smith", nullptr);
    Add(3, "Adams", "Dover");
    Add(4, "Young", "Erie");
    t_.ChangeIndex(1);
    // One value: only a record whose second field is null matches.
    EXPECT_TRUE(t_.SeekKey({"Smith"}, 0));
    // Unlike a range end, a missing value in a search key stands for null, not for any city.
    EXPECT_EQ(CurId(), 2);
    EXPECT_TRUE(t_.SeekKey({"Smith", "Boston"}, 1));
    EXPECT_EQ(CurId(), 1);
    EXPECT_FALSE(t_.SeekKey({"Smith", "Austin"}, 1));
    EXPECT_EQ(CurId(), 1);   // a failed search leaves the cursor
    // The cursor goes to the first key at or after the one given, here Smith with a null city.
    // Past the last key, as with "Zz", it stays on the last record.
    t_.SeekNearest({"Sm"}, 0);
    EXPECT_EQ(CurId(), 2);
    t_.SeekNearest({"Zz"}, 0);
    EXPECT_EQ(CurId(), 4);
    t_.SeekNearest({"A"}, 0);
    EXPECT_EQ(CurId(), 3);
    // Outside the range: false, cursor unchanged.
    t_.ApplyRange({"B"}, 0, {"T"}, 0);
    EXPECT_FALSE(t_.SeekKey({"Young", "Erie"}, 1));
    // "nil" is a value, "NIL" is null.
    t_.ChangeIndex(0);
    // Id is an integer, so "nil" fails to convert and throws, while "NIL" is a valid null key that
    // no record has.
    EXPECT_THROW(t_.SeekKey({"nil"}, 0), ESorvdlDBError);
    EXPECT_FALSE(t_.SeekKey({"NIL"}, 0));
}

TEST_F(PeopleTable, IndexInformation) {
    std::vector<int32_t> fields = {2, 1};
    // The fields are found in either order and the list is rearranged into the order of the index.
    EXPECT_EQ(t_.MapFieldsToIndex(fields, true), 1);
    EXPECT_EQ(fields, (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(t_.MapFieldsToIndex(fields, false), -1);
    std::vector<int32_t> none = {2};
    // City is only the second field of index 1, and that is not enough for a match.
    EXPECT_EQ(t_.MapFieldsToIndex(none, true), -1);
    EXPECT_EQ(t_.FindIndexName("ByName"), 1);
    EXPECT_EQ(t_.FindIndexName("byname"), -1);
    EXPECT_THROW(t_.GetFieldSpec(3), ESorvdlDBError);
    EXPECT_EQ(t_.TableMessage(), "3 is not a valid field number.");
    // A string field of length 20 takes 21 bytes. The plus sign promotes a byte-sized value to
    // int, so a failure prints a number.
    EXPECT_EQ(+t_.GetFieldSpec(1).Size, 21);
}

}  // namespace
