/*
 * Pins down how the field list and the index list store, look up, overwrite and trim their
 * records. Each test builds its own list through AddField or AddIndex, whose first argument picks
 * between appending and overwriting at the given index, then reads copies back and compares them.
 * Bad indexes must throw EListError and leave the list as it was. Field records are also compared
 * byte by byte, so leftovers from an earlier record count as failures.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "definitions/deflists.h"
#include "definitions/fielddescriptor.h"
#include "platform/rtl/errors.h"

namespace sv {
namespace {

bool AllZero(const uint8_t* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (p[i] != 0) return false;
    return true;
}

// Appends a record, so the index passed as 0 selects nothing and the offset stays 0. The tests
// that overwrite call AddField directly with false.
void Add(TSVFieldList& list, const char* name, char type, int size = 0, const char* def = "",
         const char* min = "", const char* max = "", bool required = false) {
    list.AddField(true, 0, name, type, size, 0, required, def, min, max);
}

TEST(TSVFieldList, AddFieldFillsTheRecordByType) {
    TSVFieldList list;
    Add(list, "Notes", 'M', 0, "some default", "a", "z");
    Add(list, "Title", 'S', 30, "untitled", "a", "z", true);
    Add(list, "Count", 'I', 10, "5", "1", "99");
    Add(list, "Price", 'C', 0, "", "$1", "");

    const TFieldSpec memo = list.Field(0);
    // Unary + on the numeric members makes a temporary int: the EXPECT macros take arguments by
    // reference, which suits packed members badly, and a byte would print as a character.
    EXPECT_EQ(memo.GetName().str(), "Notes");
    EXPECT_EQ(memo.TypeChar, 'M');
    // Type 'M' drops the default, minimum and maximum it was given: the flags stay 0 and the text
    // stays zeroed.
    EXPECT_EQ(+memo.HasDefault, 0);
    EXPECT_TRUE(AllZero(memo.DefaultText, 256));
    EXPECT_EQ(+memo.HasMin, 0);
    EXPECT_EQ(+memo.HasMax, 0);

    const TFieldSpec str = list.Field(1);
    EXPECT_EQ(+str.Size, 30);   // the declared length
    EXPECT_EQ(+str.Required, 1);
    EXPECT_EQ(+str.RequiredFlag, 1);
    EXPECT_EQ(+str.HasDefault, 1);
    EXPECT_EQ(str.GetDefault().str(), "untitled");
    EXPECT_EQ(+str.HasMin, 0);   // no range for strings
    EXPECT_TRUE(AllZero(str.MinText, 256));
    EXPECT_TRUE(AllZero(str.MaxText, 256));

    const TFieldSpec count = list.Field(2);
    EXPECT_EQ(+count.Size, 0);   // only strings keep a size
    EXPECT_EQ(+count.Required, 0);
    EXPECT_EQ(+count.RequiredFlag, 0);
    // Count was given a default, a minimum and a maximum, so all three parameter flags are set.
    EXPECT_EQ(count.ParamFlag(1), 1);
    EXPECT_EQ(count.ParamFlag(2), 1);
    EXPECT_EQ(count.ParamFlag(3), 1);
    EXPECT_EQ(count.GetMin().str(), "1");
    EXPECT_EQ(count.GetMax().str(), "99");

    const TFieldSpec price = list.Field(3);
    // Each flag follows its own text: Price has only a minimum, kept as "$1" with its dollar sign,
    // so HasMin alone is 1.
    EXPECT_EQ(+price.HasDefault, 0);
    EXPECT_EQ(+price.HasMin, 1);
    EXPECT_EQ(price.GetMin().str(), "$1");
    EXPECT_EQ(+price.HasMax, 0);

    for (int i = 0; i < list.GetFieldCount(); ++i) {
        const TFieldSpec f = list.Field(i);
        EXPECT_TRUE(AllZero(f.Reserved, sizeof f.Reserved));
    }
}

// The first record has a 17-character name, a default and a range. Overwriting it with the
// one-character "B" would leave 16 old name characters behind if the record were not zeroed first.
TEST(TSVFieldList, OverwriteStartsFromAZeroRecord) {
    TSVFieldList list;
    Add(list, "A long first name", 'I', 0, "7", "1", "9", true);
    list.AddField(false, 0, "B", 'S', 12, 40, false, "", "", "");
    ASSERT_EQ(list.GetFieldCount(), 1);
    const TFieldSpec f = list.Field(0);
    TFieldSpec expected;
    expected.SetName("B");
    expected.TypeChar = 'S';
    expected.Size = 12;
    expected.Offset = 40;
    // Comparing the raw bytes also covers the unused tails of the text members, which the getters
    // would not show.
    EXPECT_EQ(std::memcmp(&f, &expected, sizeof f), 0) << "no byte of the old record survives";
}

TEST(TSVFieldList, IndexErrors) {
    TSVFieldList list;
    EXPECT_THROW(list.Field(0), rtl::EListError);
    // Overwriting needs an existing record, so index 0 is already out of range in an empty list,
    // and index 1 is in a list of one.
    EXPECT_THROW(list.AddField(false, 0, "A", 'I', 0, 0, false, "", "", ""), rtl::EListError);
    Add(list, "A", 'I');
    EXPECT_THROW(list.Field(-1), rtl::EListError);
    EXPECT_THROW(list.Field(1), rtl::EListError);
    EXPECT_THROW(list.AddField(false, 1, "B", 'I', 0, 0, false, "", "", ""), rtl::EListError);
    EXPECT_THROW(list.AddField(false, -1, "B", 'I', 0, 0, false, "", "", ""), rtl::EListError);
    // The refused calls must neither add a record nor alter the one that is there.
    EXPECT_EQ(list.GetFieldCount(), 1);
    EXPECT_EQ(list.Field(0).GetName().str(), "A");
}

// Duplicate names are accepted, and the lookup returns the last match: "Name" sits at 0 and 2, and
// 2 is returned. Case and full length both count, so "NAME" and "Nam" give -1.
TEST(TSVFieldList, IndexOfNameIsExactAndFindsTheLast) {
    TSVFieldList list;
    Add(list, "Name", 'S', 10);
    Add(list, "Other", 'I');
    Add(list, "Name", 'I');
    EXPECT_EQ(list.IndexOfName("Name"), 2);
    EXPECT_EQ(list.IndexOfName("NAME"), -1);
    EXPECT_EQ(list.IndexOfName("Nam"), -1);
    EXPECT_EQ(list.IndexOfName("Other"), 1);
}

TEST(TSVFieldList, CopiesAreIndependentOfTheList) {
    TSVFieldList list;
    Add(list, "Field", 'S', 20, "dflt");
    TFieldSpec copy = list.Field(0);
    // Changes the name, a number and a byte inside the default text, then reads the record again
    // to show that Field handed out a copy.
    copy.SetName("Changed");
    copy.Size = 99;
    copy.DefaultText[1] = 'X';
    const TFieldSpec again = list.Field(0);
    EXPECT_EQ(again.GetName().str(), "Field");
    EXPECT_EQ(+again.Size, 20);
    EXPECT_EQ(again.GetDefault().str(), "dflt");

    TFieldSpec second = copy;   // a plain copy of the packed record
    second.TypeChar = 'I';
    EXPECT_EQ(copy.TypeChar, 'S');
    EXPECT_EQ(second.GetName().str(), "Changed");
}

// Trim works back from the end and stops at the first named record. Of five records, 4 and 3 go;
// the unnamed one at 1 stays because "B" follows it, so "B" keeps its number 2.
TEST(TSVFieldList, TrimDropsTrailingUnnamedRecords) {
    TSVFieldList list;
    Add(list, "A", 'I');
    Add(list, "", 'I');
    Add(list, "B", 'I');
    Add(list, "", 'I');
    Add(list, "", 'S');
    list.Trim();
    EXPECT_EQ(list.GetFieldCount(), 3);
    EXPECT_EQ(list.Field(2).GetName().str(), "B");

    TSVFieldList unnamed;
    Add(unnamed, "", 'I');
    Add(unnamed, "", 'I');
    unnamed.Trim();   // empties the list without running off its start
    EXPECT_EQ(unnamed.GetFieldCount(), 0);
    unnamed.Trim();
    EXPECT_EQ(unnamed.GetFieldCount(), 0);
}

TEST(TSVFieldList, ClearEmptiesTheList) {
    TSVFieldList list;
    Add(list, "A", 'I');
    list.Clear();
    EXPECT_EQ(list.GetFieldCount(), 0);
}

// When appending, the index argument is ignored: 99 on an empty list is accepted and the entry
// lands at 0.
TEST(TSVIndexList, AddIndexKeepsItsOwnCopy) {
    TSVIndexList list;
    TFieldNumberList fields{0, 2};
    list.AddIndex(true, 99, "", fields);
    list.AddIndex(true, 0, "ByName", {1});
    // Emptying the caller's list must not reach the stored one, which is still {0, 2} below.
    fields.clear();
    ASSERT_EQ(list.GetIndexCount(), 2);
    EXPECT_EQ(list.IndexFields(0), (TFieldNumberList{0, 2}));
    EXPECT_EQ(list.IndexName(0).str(), "");
    EXPECT_EQ(list.IndexName(1).str(), "ByName");
    EXPECT_EQ(list.IndexOfName("ByName"), 1);
    EXPECT_EQ(list.IndexOfName("byname"), -1);
    EXPECT_EQ(list.IndexOfName(""), 0);
}

// An overwrite replaces only as many entries as it brings: {1, 2} over {4, 5, 6} gives {1, 2, 6}.
// The stored length does not shrink, so the old third entry remains.
TEST(TSVIndexList, OverwriteReplacesNameAndLeadingEntries) {
    TSVIndexList list;
    list.AddIndex(true, 0, "Old", {4, 5, 6});
    list.AddIndex(false, 0, "A much longer new name", {1, 2});
    EXPECT_EQ(list.IndexName(0).str(), "A much longer new name");
    EXPECT_EQ(list.IndexFields(0), (TFieldNumberList{1, 2, 6}));
}

// Three entries do not fit over two. The length has to be checked before the name is written,
// otherwise "Keep" would already be "New" when the error is thrown.
TEST(TSVIndexList, LongerOverwriteIsRefusedWithoutChange) {
    TSVIndexList list;
    list.AddIndex(true, 0, "Keep", {4, 5});
    EXPECT_THROW(list.AddIndex(false, 0, "New", {1, 2, 3}), rtl::EListError);
    EXPECT_EQ(list.IndexName(0).str(), "Keep");
    EXPECT_EQ(list.IndexFields(0), (TFieldNumberList{4, 5}));
    EXPECT_THROW(list.AddIndex(false, 1, "New", {1}), rtl::EListError);
    EXPECT_THROW(list.AddIndex(false, -1, "New", {1}), rtl::EListError);
    EXPECT_EQ(list.GetIndexCount(), 1);
}

TEST(TSVIndexList, IndexErrorsAndLongNames) {
    TSVIndexList list;
    EXPECT_THROW(list.IndexName(0), rtl::EListError);
    EXPECT_THROW(list.IndexFields(0), rtl::EListError);
    // 255 characters is the longest text a ShortString can hold, so the name must come back uncut.
    list.AddIndex(true, 0, rtl::ShortString(std::string(255, 'n')), {0});
    EXPECT_EQ(list.IndexName(0).size(), 255u);
    EXPECT_THROW(list.IndexFields(1), rtl::EListError);
    EXPECT_THROW(list.IndexName(-1), rtl::EListError);
}

// Trailing indexes are dropped while they are empty or begin with -1, whatever their name: "Empty"
// goes, then "Unused", although a 3 follows its mark. "B" begins with 2 and ends the removal. The
// indexes that stay lose their trailing -1 entries, while a -1 followed by a field number is kept.
TEST(TSVIndexList, TrimDropsUnusedIndexesAndTrailingMarks) {
    TSVIndexList list;
    list.AddIndex(true, 0, "", {0, 1, -1, -1});
    list.AddIndex(true, 0, "Mid", {-1, 2});      // not at the end: stays
    list.AddIndex(true, 0, "B", {2, -1, 3, -1});
    list.AddIndex(true, 0, "Unused", {-1, 3});
    list.AddIndex(true, 0, "Empty", {});
    list.Trim();
    ASSERT_EQ(list.GetIndexCount(), 3);
    EXPECT_EQ(list.IndexFields(0), (TFieldNumberList{0, 1}));
    EXPECT_EQ(list.IndexFields(1), (TFieldNumberList{-1, 2}));
    EXPECT_EQ(list.IndexFields(2), (TFieldNumberList{2, -1, 3}));
    EXPECT_EQ(list.IndexName(2).str(), "B");

    TSVIndexList unused;
    unused.AddIndex(true, 0, "", {-1});
    unused.AddIndex(true, 0, "x", {});
    unused.Trim();   // ends with an empty list instead of an index error
    EXPECT_EQ(unused.GetIndexCount(), 0);
}

}  // namespace
}  // namespace sv
