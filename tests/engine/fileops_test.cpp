/*
 * Writes small tables into a temporary folder and checks what creating, checking, copying,
 * renaming and deleting leave there. Expected files are built byte by byte with small helpers, and
 * the information file is read as 520-byte records: the header, then the fields, then the indexes.
 * Refused or failed operations are judged largely by the folder's content before and after. For
 * operations on a whole file set, one flag selects a check pass that changes nothing, or the
 * action itself; the answer is 1 for success and -1 for refusal. The layout, extension and block
 * size rules are tested without files.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "definitions/deflists.h"
#include "definitions/fieldtypes.h"
#include "engine/fileops.h"
#include "platform/rtl/errors.h"

namespace sv::engine {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// The offsets below are written out as numbers on purpose: the test holds
// the file layout independently of the constants in the header.

int32_t I32(const Bytes& b, std::size_t at) {
    // Bytes are widened to uint32_t before the shift, so a top byte of 0x80 or more does not shift
    // into the sign bit of an int. at() throws when the file is shorter than expected, which fails
    // the test instead of reading past the buffer.
    return static_cast<int32_t>(uint32_t{b.at(at)} | uint32_t{b.at(at + 1)} << 8 | uint32_t{b.at(at + 2)} << 16 |
                                uint32_t{b.at(at + 3)} << 24);
}

// The value goes through uint32_t so that negative numbers split predictably: -1 becomes four 0xFF
// bytes. The lowest byte comes first, as I32 reads it.
void Put32(Bytes& b, std::size_t at, int32_t v) {
    for (int i = 0; i < 4; ++i) b.at(at + i) = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
}

// Stores one length byte and then the characters, without a terminator. Bytes after the text keep
// what the buffer held, so an expected image must start zeroed. The text may have at most 255
// characters.
void PutText(Bytes& b, std::size_t at, const std::string& s) {
    b.at(at) = static_cast<uint8_t>(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) b.at(at + 1 + i) = static_cast<uint8_t>(s[i]);
}

// The length byte is read with a bounds check, but the characters are taken straight from the
// buffer, so the whole text must lie inside b.
std::string Text(const Bytes& b, std::size_t at) {
    return std::string(reinterpret_cast<const char*>(b.data() + at + 1), b.at(at));
}

class TableFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the six X's, so the template must be a writable
        // array. A fatal failure here keeps the test body from running with an empty dir_.
        char tmpl[] = "/tmp/sv-fileops-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    // Removal is recursive because some tests plant folders under index file names.
    void TearDown() override { fs::remove_all(dir_); }

    std::string Path(const std::string& file) const { return (dir_ / file).string(); }

    // A missing file is recorded as a failure, but the test goes on with empty content.
    Bytes Read(const std::string& file) const {
        std::ifstream in(Path(file), std::ios::binary);
        EXPECT_TRUE(in.good()) << file;
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
    void Write(const std::string& file, const std::string& content) const {
        std::ofstream(Path(file), std::ios::binary) << content;
    }
    bool Exists(const std::string& file) const { return fs::exists(dir_ / file); }

    // Every file of the folder with its content.
    std::map<std::string, Bytes> Snapshot() const {
        // The map sorts by name, so two snapshots compare equal whatever order the directory is
        // listed in. A folder is entered with empty content and so looks like an empty file; where
        // that matters, a test asks is_directory as well.
        std::map<std::string, Bytes> all;
        for (const auto& e : fs::directory_iterator(dir_))
            all[e.path().filename().string()] = e.is_regular_file() ? Read(e.path().filename().string()) : Bytes{};
        return all;
    }

    // One I field, one index on it; an optional memo field makes it a blob table.
    void WriteSimpleTable(const std::string& name, bool withMemo = false, int extraIndexes = 0) {
        // Extra indexes use field 0 as well. X0 is the second index in the list, so it gets the
        // .sb1 and .sb2 files, after .sa1 and .sa2 of the unnamed one.
        TSVFieldList fields;
        TSVIndexList indexes;
        fields.AddField(true, 0, "Id", 'I', 0, 0, true, "", "", "");
        if (withMemo) fields.AddField(true, 0, "Notes", 'M', 0, 0, false, "", "", "");
        indexes.AddIndex(true, 0, "", {0});
        for (int i = 0; i < extraIndexes; ++i)
            indexes.AddIndex(true, 0, rtl::ShortString("X" + std::to_string(i)), {0});
        WriteTableInfo(Path(name), fields, indexes);
    }

    fs::path dir_;
};

// Twelve blocks of 1024 bytes, zero except for -1 in the integer at offset 4 of each block.
Bytes Level1Image() {
    Bytes b(12288, 0);
    for (int r = 0; r < 12; ++r) Put32(b, r * 1024 + 4, -1);
    return b;
}

// Two blocks of 4096 bytes with 200 entries of 20 bytes each, starting at offset 4. The last entry
// begins at 4 + 20 x 199 = 3984 and ends at 4004, inside the block. Each entry starts with -1, and
// the blocks themselves start with 1 and 2.
Bytes Level2Image() {
    Bytes b(8192, 0);
    for (int r = 0; r < 2; ++r)
        for (int k = 0; k < 200; ++k) Put32(b, r * 4096 + 4 + 20 * k, -1);
    Put32(b, 0, 1);
    Put32(b, 4096, 2);
    return b;
}

TEST_F(TableFiles, OneIntegerFieldTableByteForByte) {
    TSVFieldList fields;
    TSVIndexList indexes;
    fields.AddField(true, 0, "Id", 'I', 0, 0, false, "", "", "");
    indexes.AddIndex(true, 0, "", {0});
    // The answer counts field and index records, here 1 + 1. The header is not counted, so the
    // file holds one record more than the answer.
    EXPECT_EQ(WriteTableInfo(Path("t"), fields, indexes), 2);

    Bytes expected(3 * 520, 0);
    Put32(expected, 320, 1);    // F
    Put32(expected, 324, 1);    // X
    Put32(expected, 328, 8);    // record size: status byte, field at 4
    Put32(expected, 332, 0);    // no blob
    expected[418] = 0x83;       // version 4.0
    PutText(expected, 520, "Id");
    expected[520 + 65] = 'I';
    Put32(expected, 520 + 320, 4);
    Put32(expected, 520 + 324, 4);
    Put32(expected, 1040 + 320, 1);
    Put32(expected, 1040 + 324, 0);
    // Comparing the whole file also requires the unused parts of the records, such as the empty
    // text slots, to be zero.
    EXPECT_EQ(Read("t.svi"), expected);

    EXPECT_EQ(Read("t.svd").size(), 0u);
    EXPECT_EQ(Read("t.sa1"), Level1Image());
    EXPECT_EQ(Read("t.sa2"), Level2Image());
    EXPECT_EQ(Snapshot().size(), 4u) << "no .blb, no second index";
}

TEST_F(TableFiles, FieldRecordsCarryLayoutFlagsAndTexts) {
    TSVFieldList fields;
    TSVIndexList indexes;
    fields.AddField(true, 0, "Id", 'I', 0, 0, true, "7", "1", "99");
    fields.AddField(true, 0, "Title", 'S', 10, 0, false, "none", "", "");
    fields.AddField(true, 0, "Rate", 'R', 0, 0, false, "", "", "2.5");
    indexes.AddIndex(true, 0, "", {0});
    indexes.AddIndex(true, 0, "ByTitle", {1, 2});
    EXPECT_EQ(WriteTableInfo(Path("t"), fields, indexes), 5);

    const Bytes svi = Read("t.svi");
    ASSERT_EQ(svi.size(), 6u * 520);
    // Three status bytes round up to 4, where Id takes 4 bytes. Title stores 11 bytes from 8 to
    // 19, rounded up to 20. Rate takes 6 bytes from 20 to 26, rounded up to 28.
    EXPECT_EQ(I32(svi, 328), 28);
    struct Expect { const char* name; char type; int size, offset, required, flags[4]; };
    const Expect rows[] = {
        {"Id", 'I', 4, 4, 1, {1, 1, 1, 1}},
        {"Title", 'S', 11, 8, 0, {0, 1, 0, 0}},
        {"Rate", 'R', 6, 20, 0, {0, 0, 0, 1}},
    };
    for (int i = 0; i < 3; ++i) {
        const std::size_t r = 520 * (1 + i);
        EXPECT_EQ(Text(svi, r), rows[i].name);
        EXPECT_EQ(svi[r + 64], 0);
        EXPECT_EQ(svi[r + 65], rows[i].type);
        EXPECT_EQ(I32(svi, r + 320), rows[i].size) << i;
        EXPECT_EQ(I32(svi, r + 324), rows[i].offset) << i;
        EXPECT_EQ(I32(svi, r + 328), rows[i].required) << i;
        // In these rows the first flag follows the field's required argument, and the other three
        // say whether its first, second and third text is filled. Title has just the first text,
        // giving 0, 1, 0, 0; Rate has just the third, giving 0, 0, 0, 1.
        for (int k = 0; k < 4; ++k) EXPECT_EQ(I32(svi, r + 332 + 4 * k), rows[i].flags[k]) << i << "/" << k;
    }
    EXPECT_EQ(Text(svi, 520 + 128), "7");
    EXPECT_EQ(Text(svi, 520 + 192), "1");
    EXPECT_EQ(Text(svi, 520 + 256), "99");
    EXPECT_EQ(Text(svi, 1040 + 128), "none");
    EXPECT_EQ(Text(svi, 1560 + 256), "2.5");

    // With the header as record 0, three fields and the unnamed index come before this record.
    // After the name, it holds the number of fields at 320 and the zero-based field numbers from
    // 324 on.
    const std::size_t idx1 = 520 * 5;
    EXPECT_EQ(Text(svi, idx1), "ByTitle");
    EXPECT_EQ(I32(svi, idx1 + 320), 2);
    EXPECT_EQ(I32(svi, idx1 + 324), 1);
    EXPECT_EQ(I32(svi, idx1 + 328), 2);
    EXPECT_EQ(Read("t.sb1"), Level1Image());
    EXPECT_EQ(Read("t.sb2"), Level2Image());
}

TEST(RecordLayout, OffsetsAreRoundedToFourBytes) {
    const TFieldShape shapes[] = {{'I', 0}, {'S', 10}, {'R', 0}};
    const TRecordLayout layout = ComputeRecordLayout(shapes);
    EXPECT_EQ(layout.Offsets, (std::vector<int32_t>{4, 8, 20}));
    EXPECT_EQ(layout.Sizes, (std::vector<int32_t>{4, 11, 6}));
    EXPECT_EQ(layout.RecordSize, 28);

    // Five status bytes push the first field to 8; a B field takes 2 bytes.
    const TFieldShape five[] = {{'B', 0}, {'B', 0}, {'S', 0}, {'D', 0}, {'M', 0}};
    // Each B stores 2 bytes but occupies 4 after rounding. The S of declared length 0 still stores
    // its length byte at 16, which pushes D to 20. D runs to 28, and M ends the record at 32.
    const TRecordLayout l5 = ComputeRecordLayout(five);
    EXPECT_EQ(l5.Offsets, (std::vector<int32_t>{8, 12, 16, 20, 28}));
    EXPECT_EQ(l5.RecordSize, 32);

    const int32_t stored[] = {4, 256};
    // Stored sizes already include a string's length byte, so 256 is taken as it is. The leading 4
    // is the two status bytes rounded up.
    EXPECT_EQ(LayoutFromStoredSizes(stored).RecordSize, 4 + 4 + 256);
    EXPECT_EQ(LayoutFromStoredSizes({}).RecordSize, 0);
}

TEST(RecordLayout, RefusesWhatNoRecordCanHold) {
    EXPECT_THROW(StoredFieldSize('Q', 0), ESVBError);
    EXPECT_THROW(StoredFieldSize('X', 0), ESVBError);
    EXPECT_THROW(StoredFieldSize('S', 256), ESVBError);
    EXPECT_THROW(StoredFieldSize('S', -1), ESVBError);
    // 255 characters and the length byte make 256, the largest stored size. A declared length of
    // 256 would need 257, which is refused below as a stored size too.
    EXPECT_EQ(StoredFieldSize('S', 255), 256);
    EXPECT_EQ(StoredFieldSize('I', 99), 4);   // only strings have a declared length
    const int32_t bad[] = {4, 0};
    EXPECT_THROW(LayoutFromStoredSizes(bad), ESVBError);
    const int32_t huge[] = {257};
    EXPECT_THROW(LayoutFromStoredSizes(huge), ESVBError);
    // Every size here is valid by itself, so it is the count of 77 fields that is refused.
    const std::vector<int32_t> many(77, 4);
    EXPECT_THROW(LayoutFromStoredSizes(many), ESVBError);
}

// The index's position picks the letter, 0 for a up to 12 for m, and the second argument is the
// digit 1 or 2. Position 13 has no letter, in step with the refusal of a table with 14 indexes.
TEST(IndexFileExt, LettersAToM) {
    EXPECT_EQ(IndexFileExt(0, 1), ".sa1");
    EXPECT_EQ(IndexFileExt(1, 2), ".sb2");
    EXPECT_EQ(IndexFileExt(12, 1), ".sm1");
    EXPECT_THROW(IndexFileExt(13, 1), rtl::Exception);
    EXPECT_THROW(IndexFileExt(0, 3), rtl::Exception);
}

TEST_F(TableFiles, MemoFieldMakesABlobFile) {
    WriteSimpleTable("t", true);
    const Bytes svi = Read("t.svi");
    EXPECT_EQ(I32(svi, 332), 1);
    const Bytes blb = Read("t.blb");
    // A new blob file is a single 512-byte block holding 512 and -1 in its first two integers and
    // zeros after them.
    Bytes expected(512, 0);
    Put32(expected, 0, 512);
    Put32(expected, 4, -1);
    EXPECT_EQ(blb, expected);
}

// The results fit adding 24 bytes and then cutting to a multiple of 512: 999 + 24 = 1023 gives
// 512, while 1000 + 24 = 1024 gives 1024. 4584 + 24 = 4608 would be nine sectors and is refused.
// Zero and negative sizes answer 512, and the largest int must be refused rather than wrap round
// to a small size.
TEST(BlobBlockSize, RoundsDownToWholeSectors) {
    EXPECT_EQ(BlobBlockSize(512), 512);
    EXPECT_EQ(BlobBlockSize(0), 512);
    EXPECT_EQ(BlobBlockSize(-5), 512);
    EXPECT_EQ(BlobBlockSize(999), 512);
    EXPECT_EQ(BlobBlockSize(1000), 1024);
    EXPECT_EQ(BlobBlockSize(4095), 4096);
    EXPECT_THROW(BlobBlockSize(4584), rtl::EInOutError);
    EXPECT_THROW(BlobBlockSize(2147483647), rtl::EInOutError);
}

// A length byte and 63 characters fill a 64-byte slot exactly. A longer name would run over byte
// 64 and the type letter at 65, so both are checked. The declared length of 80 is no text and is
// not cut: it is stored as 81.
TEST_F(TableFiles, LongTextsAreCutTo63) {
    const std::string longName(70, 'n');
    const std::string longDefault(70, 'd');
    TSVFieldList fields;
    TSVIndexList indexes;
    fields.AddField(true, 0, rtl::ShortString(longName), 'S', 80, 0, false, rtl::ShortString(longDefault), "", "");
    indexes.AddIndex(true, 0, rtl::ShortString(std::string(200, 'i')), {0});
    WriteTableInfo(Path("t"), fields, indexes);
    const Bytes svi = Read("t.svi");
    EXPECT_EQ(Text(svi, 520), std::string(63, 'n'));
    EXPECT_EQ(svi[520 + 64], 0);
    EXPECT_EQ(svi[520 + 65], 'S');
    EXPECT_EQ(Text(svi, 520 + 128), std::string(63, 'd'));
    EXPECT_EQ(Text(svi, 1040), std::string(63, 'i'));
    EXPECT_EQ(I32(svi, 520 + 320), 81);
}

TEST_F(TableFiles, CurrencyTextsLoseTheirFirstDollar) {
    TSVFieldList fields;
    TSVIndexList indexes;
    // The dollar goes wherever it stands, so "1$0" becomes "10". The third text has 71 characters:
    // cut to 63 it is the dollar and 62 nines. Removing the dollar before the cut would leave 63
    // nines.
    fields.AddField(true, 0, "Price", 'C', 0, 0, false, "1$0", "$5", rtl::ShortString("$" + std::string(70, '9')));
    fields.AddField(true, 0, "Code", 'S', 5, 0, false, "$x", "", "");
    indexes.AddIndex(true, 0, "", {0});
    WriteTableInfo(Path("t"), fields, indexes);
    const Bytes svi = Read("t.svi");
    EXPECT_EQ(Text(svi, 520 + 128), "10");
    EXPECT_EQ(Text(svi, 520 + 192), "5");
    // cut to 63 first, then the dollar goes: 62 nines remain
    EXPECT_EQ(Text(svi, 520 + 256), std::string(62, '9'));
    EXPECT_EQ(Text(svi, 1040 + 128), "$x") << "only currency texts are changed";
}

TEST_F(TableFiles, CreatingOverATableReplacesItsFiles) {
    WriteSimpleTable("t", true);
    // The planted contents differ from those of a new table, so a file that was kept or only
    // partly overwritten shows up. The blob file must also shrink from 2048 to 512 bytes.
    Write("t.svd", std::string(64, 'r'));
    Write("t.sa1", "garbage");
    Write("t.sa2", "garbage");
    Write("t.blb", std::string(2048, 'b'));

    TSVFieldList fields;
    TSVIndexList indexes;
    fields.AddField(true, 0, "Name", 'S', 20, 0, false, "", "", "");
    fields.AddField(true, 0, "Pic", 'G', 0, 0, false, "", "", "");
    indexes.AddIndex(true, 0, "", {0});
    EXPECT_EQ(WriteTableInfo(Path("t"), fields, indexes), 3);

    const Bytes svi = Read("t.svi");
    EXPECT_EQ(svi.size(), 4u * 520);
    EXPECT_EQ(Text(svi, 520), "Name");
    // Two status bytes round up to 4, Name stores 21 bytes in 24, and Pic takes 4.
    EXPECT_EQ(I32(svi, 328), 4 + 24 + 4);
    EXPECT_EQ(Read("t.svd").size(), 0u);
    EXPECT_EQ(Read("t.sa1"), Level1Image());
    EXPECT_EQ(Read("t.sa2"), Level2Image());
    EXPECT_EQ(Read("t.blb").size(), 512u);
}

TEST_F(TableFiles, RefusedDefinitionsCreateNoFile) {
    // The builders capture nothing, so the lambdas convert to plain function pointers. Each case
    // fills lists of its own.
    struct Case { const char* what; void (*build)(TSVFieldList&, TSVIndexList&); };
    const Case cases[] = {
        {"no field", [](TSVFieldList&, TSVIndexList& x) { x.AddIndex(true, 0, "", {0}); }},
        {"77 fields",
         [](TSVFieldList& f, TSVIndexList& x) {
             for (int i = 0; i < 77; ++i) f.AddField(true, 0, "F", 'I', 0, 0, false, "", "", "");
             x.AddIndex(true, 0, "", {0});
         }},
        {"no index", [](TSVFieldList& f, TSVIndexList&) { f.AddField(true, 0, "F", 'I', 0, 0, false, "", "", ""); }},
        {"14 indexes",
         [](TSVFieldList& f, TSVIndexList& x) {
             f.AddField(true, 0, "F", 'I', 0, 0, false, "", "", "");
             for (int i = 0; i < 14; ++i) x.AddIndex(true, 0, "", {0});
         }},
        {"index without fields",
         [](TSVFieldList& f, TSVIndexList& x) {
             f.AddField(true, 0, "F", 'I', 0, 0, false, "", "", "");
             x.AddIndex(true, 0, "", {0});
             x.AddIndex(true, 0, "Empty", {});
         }},
        {"index of 11 fields",
         [](TSVFieldList& f, TSVIndexList& x) {
             f.AddField(true, 0, "F", 'I', 0, 0, false, "", "", "");
             // The list repeats the valid field 0 eleven times, so its length is the reason for
             // refusal, not a field number.
             x.AddIndex(true, 0, "", TFieldNumberList(11, 0));
         }},
        {"field number -1",
         [](TSVFieldList& f, TSVIndexList& x) {
             f.AddField(true, 0, "F", 'I', 0, 0, false, "", "", "");
             x.AddIndex(true, 0, "", {-1});
         }},
        {"field number past the table",
         [](TSVFieldList& f, TSVIndexList& x) {
             f.AddField(true, 0, "F", 'I', 0, 0, false, "", "", "");
             f.AddField(true, 0, "G", 'I', 0, 0, false, "", "", "");
             // Fields are numbered from 0, so with two fields 2 is the first number past the end.
             x.AddIndex(true, 0, "", {0, 2});
         }},
        {"unknown letter",
         [](TSVFieldList& f, TSVIndexList& x) {
             f.AddField(true, 0, "F", 'I', 0, 0, false, "", "", "");
             // The first field is valid and the second is not, so the whole list has to be checked
             // before a file is created.
             f.AddField(true, 0, "G", 'Q', 0, 0, false, "", "", "");
             x.AddIndex(true, 0, "", {0});
         }},
        {"letter X",
         [](TSVFieldList& f, TSVIndexList& x) {
             f.AddField(true, 0, "F", 'X', 0, 0, false, "", "", "");
             x.AddIndex(true, 0, "", {0});
         }},
        {"string of 256",
         [](TSVFieldList& f, TSVIndexList& x) {
             f.AddField(true, 0, "F", 'S', 256, 0, false, "", "", "");
             x.AddIndex(true, 0, "", {0});
         }},
        {"string of -1",
         [](TSVFieldList& f, TSVIndexList& x) {
             f.AddField(true, 0, "F", 'S', -1, 0, false, "", "", "");
             x.AddIndex(true, 0, "", {0});
         }},
    };
    for (const auto& c : cases) {
        TSVFieldList fields;
        TSVIndexList indexes;
        c.build(fields, indexes);
        try {
            WriteTableInfo(Path("t"), fields, indexes);
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const ESVBError& e) {
            EXPECT_FALSE(e.Message().empty());
        }
        EXPECT_TRUE(Snapshot().empty()) << c.what;
    }

    // An existing table under the name is left alone as well.
    WriteSimpleTable("t", true);
    // The folder now holds a complete table, so a check made after the first file had been
    // replaced would show here.
    const auto before = Snapshot();
    TSVFieldList fields;
    TSVIndexList indexes;
    fields.AddField(true, 0, "F", 'S', 300, 0, false, "", "", "");
    indexes.AddIndex(true, 0, "", {0});
    EXPECT_THROW(WriteTableInfo(Path("t"), fields, indexes), ESVBError);
    EXPECT_EQ(Snapshot(), before);
}

TEST_F(TableFiles, RefusalMessagesNameTheCulprit) {
    TSVFieldList fields;
    TSVIndexList indexes;
    fields.AddField(true, 0, "Amount", 'I', 0, 0, false, "", "", "");
    indexes.AddIndex(true, 0, "", {0});
    // The table has field 0 alone, so 5 is the number the message must give, along with the
    // index's name.
    indexes.AddIndex(true, 0, "ByAmount", {0, 5});
    try {
        WriteTableInfo(Path("t"), fields, indexes);
        FAIL() << "accepted";
    } catch (const ESVBError& e) {
        EXPECT_NE(e.Message().find("ByAmount"), std::string::npos) << e.Message();
        EXPECT_NE(e.Message().find("5"), std::string::npos) << e.Message();
    }
}

// A folder standing where an index file belongs makes its creation fail.
TEST_F(TableFiles, FailedCreationRemovesWhatItWrote) {
    fs::create_directory(dir_ / "t.sa2");
    // The lists are built in place by lambdas called at once. The memo field adds a blob file to
    // the set that has to be cleaned up.
    EXPECT_THROW(WriteTableInfo(Path("t"), [] {
        TSVFieldList f;
        f.AddField(true, 0, "Id", 'I', 0, 0, false, "", "", "");
        f.AddField(true, 0, "Memo", 'M', 0, 0, false, "", "", "");
        return f;
    }(), [] {
        TSVIndexList x;
        x.AddIndex(true, 0, "", {0});
        return x;
    }()), rtl::EInOutError);
    // The planted folder was not made by the creation, so the cleanup must leave it.
    const auto left = Snapshot();
    ASSERT_EQ(left.size(), 1u) << "only the folder stays";
    EXPECT_TRUE(fs::is_directory(dir_ / "t.sa2"));
}

TEST_F(TableFiles, FailedCreationOverAnOldTableLeavesNoNewInfoFile) {
    WriteSimpleTable("t", false, 1);   // .sa1 .sa2 .sb1 .sb2
    Write("t.svd", "old records");
    fs::remove(dir_ / "t.sa2");
    fs::create_directory(dir_ / "t.sa2");
    TSVFieldList fields;
    TSVIndexList indexes;
    fields.AddField(true, 0, "Other", 'F', 0, 0, false, "", "", "");
    indexes.AddIndex(true, 0, "", {0});
    // Old files that were replaced before t.sa2 failed are removed, not restored: the old records
    // are gone. The new table has one index, so its set ends at .sa2.
    EXPECT_THROW(WriteTableInfo(Path("t"), fields, indexes), rtl::EInOutError);
    EXPECT_FALSE(Exists("t.svi")) << "a new .svi must not describe the old files";
    EXPECT_FALSE(Exists("t.svd"));
    EXPECT_FALSE(Exists("t.sa1"));
    EXPECT_TRUE(Exists("t.sb1")) << "files outside the new set are not touched";
}

TEST_F(TableFiles, RenameOntoAnExistingTableFailsInTheCheckPass) {
    WriteSimpleTable("a", true);
    WriteSimpleTable("b", true);
    const auto before = Snapshot();
    // The first flag of the last two asks for the check pass; the last one includes the blob file.
    EXPECT_EQ(FileSetOperation(kFileSetRename, 1, 8, Path("a"), Path("b"), true, true, true, true, true), -1);
    EXPECT_EQ(Snapshot(), before);
}

TEST_F(TableFiles, RenameMovesTheWholeSet) {
    WriteSimpleTable("a", true, 1);
    const auto before = Snapshot();
    ASSERT_EQ(FileSetOperation(kFileSetRename, 2, 8, Path("a"), Path("c"), true, true, true, true, true), 1);
    EXPECT_EQ(Snapshot(), before) << "the check pass changes nothing";
    ASSERT_EQ(FileSetOperation(kFileSetRename, 2, 8, Path("a"), Path("c"), true, true, true, false, true), 1);
    std::map<std::string, Bytes> expected;
    // substr(1) drops the leading a, so a.svi is expected as c.svi with the same content.
    for (const auto& [name, content] : before) expected["c" + name.substr(1)] = content;
    EXPECT_EQ(Snapshot(), expected);
}

TEST_F(TableFiles, FailedRenameStepIsUndone) {
    WriteSimpleTable("a", true, 1);
    // This file blocks the rename halfway. Afterwards the files already moved must be back under
    // their old names, and this one must still have its own content.
    Write("b.sb1", "someone else's file");
    const auto before = Snapshot();
    // Straight to the action: blob, info, data and index a move before b.sb1 blocks.
    EXPECT_EQ(FileSetOperation(kFileSetRename, 2, 8, Path("a"), Path("b"), true, true, true, false, true), -1);
    EXPECT_EQ(Snapshot(), before);
}

TEST_F(TableFiles, FailedCopyStepIsUndone) {
    WriteSimpleTable("a", false, 1);
    // b.sb2 is the last file of the set, so the five copies made before it have to be removed
    // again, while the file in the way stays.
    Write("b.sb2", "in the way");
    const auto before = Snapshot();
    EXPECT_EQ(FileSetOperation(kFileSetCopy, 2, 8, Path("a"), Path("b"), true, true, true, false, false), -1);
    EXPECT_EQ(Snapshot(), before);

    fs::remove(dir_ / "b.sb2");
    ASSERT_EQ(FileSetOperation(kFileSetCopy, 2, 8, Path("a"), Path("b"), true, true, true, false, false), 1);
    EXPECT_EQ(Read("b.svi"), Read("a.svi"));
    EXPECT_EQ(Read("b.sb2"), Read("a.sb2"));
    // Without a blob file a table of two indexes has six files: .svi, .svd, .sa1, .sa2, .sb1 and
    // .sb2. The copy doubles them.
    EXPECT_EQ(Snapshot().size(), 12u);
}

TEST_F(TableFiles, FailedCreateOverStepRemovesTheFilesItCreated) {
    WriteSimpleTable("a", true, 1);
    Write("a.svd", "records");
    fs::remove(dir_ / "a.sb1");
    fs::create_directory(dir_ / "a.sb1");
    // Unlike a rename or copy that meets an existing file, a create that cannot open its file
    // throws. The files it had already emptied are deleted, and their old contents do not come
    // back.
    EXPECT_THROW(FileSetOperation(kFileSetCreateOver, 2, 8, Path("a"), "", true, false, true, false, true),
                 rtl::EInOutError);
    EXPECT_TRUE(Exists("a.svi")) << "never created by this operation";
    for (const char* gone : {"a.blb", "a.svd", "a.sa1", "a.sa2"}) EXPECT_FALSE(Exists(gone)) << gone;
    EXPECT_TRUE(Exists("a.sb2")) << "not reached";
}

TEST_F(TableFiles, DeleteAndCreateChecks) {
    WriteSimpleTable("a", true);
    // Create-new is refused while files of the set exist. Create-over is the reverse and needs
    // them to be there, so a count of two indexes fails below.
    EXPECT_EQ(FileSetOperation(kFileSetCreateNew, 1, 8, Path("a"), "", true, false, true, true, true), -1);
    EXPECT_EQ(FileSetOperation(kFileSetCreateOver, 1, 8, Path("a"), "", true, false, true, true, true), 1);
    EXPECT_EQ(FileSetOperation(kFileSetCreateOver, 2, 8, Path("a"), "", true, false, true, true, true), -1)
        << "a second index does not exist";
    // The information file is visited only by rename, delete and copy.
    EXPECT_EQ(FileSetOperation(kFileSetCreateOver, 0, 8, Path("a"), "", false, true, false, false, false), 1);

    ASSERT_EQ(FileSetOperation(kFileSetDelete, 1, 8, Path("a"), "", true, true, true, true, true), 1);
    // The check before this left the files in place for the action to delete. Repeating the check
    // afterwards is refused, since the files are gone.
    ASSERT_EQ(FileSetOperation(kFileSetDelete, 1, 8, Path("a"), "", true, true, true, false, true), 1);
    EXPECT_TRUE(Snapshot().empty());
    EXPECT_EQ(FileSetOperation(kFileSetDelete, 1, 8, Path("a"), "", true, true, true, true, true), -1);

    ASSERT_EQ(FileSetOperation(kFileSetCreateNew, 1, 8, Path("a"), "", true, false, true, true, true), 1);
    ASSERT_EQ(FileSetOperation(kFileSetCreateNew, 1, 8, Path("a"), "", true, false, true, false, true), 1);
    EXPECT_EQ(Read("a.sa1"), Level1Image());
    EXPECT_EQ(Read("a.blb").size(), 512u);
    EXPECT_EQ(Read("a.svd").size(), 0u);
    EXPECT_FALSE(Exists("a.svi"));
}

TEST_F(TableFiles, NamesAreFoundWithoutRegardToCase) {
    WriteSimpleTable("Orders");
    // This is a check pass, so the table is still there for the rename, which uses a third
    // spelling. The new files take the spelling of the new name.
    EXPECT_EQ(FileSetOperation(kFileSetDelete, 1, 8, Path("ORDERS"), "", true, true, true, true, false), 1);
    ASSERT_EQ(FileSetOperation(kFileSetRename, 1, 8, Path("orders"), Path("Sales"), true, true, true, false, false),
              1);
    EXPECT_TRUE(Exists("Sales.svi"));
    EXPECT_TRUE(Exists("Sales.sa2"));
    EXPECT_FALSE(Exists("Orders.svd"));
}

// A refusal names the file that stopped it, the system's reason for a step
// that failed, and what became of the steps before it.
TEST_F(TableFiles, ARefusalSaysWhichFileAndWhatWasDone) {
    // Each case starts from a new table a with two indexes and a blob file, changed by at most one
    // planted or removed file.
    struct Case {
        const char* label;
        int op;
        bool checkOnly;
        const char* inTheWay;   // a file of b's set written first, "" none
        const char* removed;    // a file of a's set removed first, "" none
        std::string want;
    };
    const std::vector<Case> cases = {
        {"rename check", kFileSetRename, true, "b.sb1", "", "the destination table already exists (b.sb1)"},
        {"rename action", kFileSetRename, false, "b.sb1", "",
         "the destination table already exists (b.sb1); nothing was changed"},
        {"copy check", kFileSetCopy, true, "", "a.sa2", "the table's file a.sa2 is missing"},
        {"copy action", kFileSetCopy, false, "b.sb2", "",
         "the destination table already exists (b.sb2); nothing was changed"},
        {"delete check", kFileSetDelete, true, "", "a.sb2", "the table's file a.sb2 is missing"},
        // Blob, information, data, a.sa1, a.sa2 and a.sb1 go before a.sb2.
        {"delete action", kFileSetDelete, false, "", "a.sb2",
         "a.sb2 cannot be deleted: " + std::string(std::strerror(ENOENT)) + "; 6 of the table's files were deleted "
         "before it"},
        {"create new check", kFileSetCreateNew, true, "", "", "the table's file a.blb already exists"},
        {"unknown operation", 5, true, "", "", "no such operation"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        for (const auto& e : fs::directory_iterator(dir_)) fs::remove(e.path());
        WriteSimpleTable("a", true, 1);
        // An empty string starts with its terminator, so the test of the first character skips
        // cases that plant or remove nothing.
        if (*c.inTheWay) Write(c.inTheWay, "someone else's file");
        if (*c.removed) fs::remove(dir_ / c.removed);
        const auto before = Snapshot();
        // The marker text shows whether the operation wrote a reason at all; a refusal must
        // replace it.
        std::string why = "(untouched)";
        EXPECT_EQ(FileSetOperation(c.op, 2, 8, Path("a"), Path("b"), true, true, true, c.checkOnly, true, &why), -1);
        EXPECT_EQ(why, c.want);
        // A delete that fails midway is the one action here that is not undone, so its folder is
        // not compared; its message gives the number of files already deleted instead.
        if (c.op != kFileSetDelete || c.checkOnly) {
            EXPECT_EQ(Snapshot(), before);
        }
    }
    // Success leaves the reason alone.
    for (const auto& e : fs::directory_iterator(dir_)) fs::remove(e.path());
    WriteSimpleTable("a", true, 1);
    std::string why = "(untouched)";
    EXPECT_EQ(FileSetOperation(kFileSetCopy, 2, 8, Path("a"), Path("b"), true, true, true, false, true, &why), 1);
    EXPECT_EQ(why, "(untouched)");
}

TEST_F(TableFiles, BadArgumentsTouchNothing) {
    WriteSimpleTable("a");
    const auto before = Snapshot();
    // These calls ask for the action, not the check, so an argument that slipped through could
    // change the folder. They cover unknown operations, index counts outside 0 to 13, a rename
    // without a destination and an empty table name.
    EXPECT_EQ(FileSetOperation(5, 1, 8, Path("a"), Path("b"), true, true, true, false, false), -1);
    EXPECT_EQ(FileSetOperation(-1, 1, 8, Path("a"), Path("b"), true, true, true, false, false), -1);
    EXPECT_EQ(FileSetOperation(kFileSetDelete, 14, 8, Path("a"), "", true, true, true, false, false), -1);
    EXPECT_EQ(FileSetOperation(kFileSetDelete, -1, 8, Path("a"), "", true, true, true, false, false), -1);
    EXPECT_EQ(FileSetOperation(kFileSetRename, 1, 8, Path("a"), "", true, true, true, false, false), -1);
    EXPECT_EQ(FileSetOperation(kFileSetDelete, 1, 8, "", "", true, true, true, false, false), -1);
    EXPECT_EQ(Snapshot(), before);
    EXPECT_THROW(WriteTableInfo("", TSVFieldList(), TSVIndexList()), ESVBError);
}

}  // namespace
}  // namespace sv::engine
