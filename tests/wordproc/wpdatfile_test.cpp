// The WordPerfect merge data file: exact bytes, text codes, and a reading by
// libwpd's wpd2text as an independent check.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "merge_rig.h"
#include "platform/rtl/cp1252.h"
#include "wordproc/wpdatfile.h"

namespace sv::wordproc {
namespace {

using sv::db::TVariant;
using sv::db::test::MemDataSet;
using svtest::MergeRig;

// Builds the expected WordPerfect merge files byte by byte and compares them with what TWPDatFile
// and the TWordPerfectMerge driver write. Hex turns byte values into a string, and the separator,
// field-end and record-end blocks made with it are joined to the text in file order. A file is a
// 512-byte header, some constant blocks, the field names and then the records, with its total size
// stored at offset 20. WPSource runs the driver over a data set in a temporary folder, and
// Wpd2Text has another program read the result.
std::string Hex(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes) s += static_cast<char>(b);
    return s;
}

// Reads four bytes, lowest first, so 9A 02 00 00 gives 666; at + 3 must lie inside the string. The
// casts to uint8_t stop a byte above 7F from spreading its sign, and the top byte is widened
// before its shift so that it can't reach the sign bit of an int.
uint32_t Le32(const std::string& bytes, std::size_t at) {
    return static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8 |
           static_cast<uint8_t>(bytes[at + 2]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 3])) << 24;
}

// wpd2text's reading of the file, UTF-8; "" when it fails.
std::string Wpd2Text(const std::string& path) {
    // The pointer calls pclose on each way out, which also waits for the child process, but not
    // when popen gave null.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(("wpd2text '" + path + "' 2>/dev/null").c_str(), "r"), pclose);
    if (!pipe) return "";
    std::string out;
    char buffer[4096];
    while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe.get())) out.append(buffer, n);
    return out;
}

// Follows the names record; a data record is followed by kSeparatorLater instead. Both are 21
// bytes long.
const std::string kSeparatorFirst = Hex({0xD0, 0x09, 0x15, 0x00, 0x00, 0x0B, 0x00, 0x09, 0x00, 0x01, 0xB0,
                                         0x04, 0x00, 0x00, 0x00, 0x00, 0x01, 0x20, 0x15, 0x00, 0xD0});
const std::string kSeparatorLater = Hex({0xD0, 0x09, 0x15, 0x00, 0x00, 0x0B, 0x00, 0x09, 0x00, 0x01, 0x80,
                                         0x07, 0xD0, 0x02, 0x03, 0x00, 0x01, 0x20, 0x15, 0x00, 0xD0});
// These 11 bytes come after each value, even an empty one.
const std::string kFieldEnd = Hex({0xDE, 0x0A, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x0A, 0x00, 0xDE}) + "\xCC";
// Makes 12 bytes. The count goes in low byte first and must fit 16 bits: 3 becomes 03 00. It is 0
// after the names, and one more than the number of names after a data record.
std::string RecordEnd(int count) {
    return Hex({0xDE, 0x0D, 0x0C, 0x00, 0x00, 0x00, 0x00, count & 0xFF, count >> 8, 0x0C, 0x00, 0xDE});
}

TEST(WPDatFile, NameCityBobRomeIsExact) {
    MergeRig rig;
    const std::string path = rig.dir / "m.dat";
    // The calls follow the order of the file: create, names, the fields of a record in turn,
    // record end, close.
    TWPDatFile file;
    file.CreateDataFile(path, 2);
    file.WriteFieldNames("Name;City", 2);
    file.WriteField("Bob");
    file.WriteField("Rome");
    file.WriteRecordEnd();
    file.CloseDataFile();

    // The header is zero after its first 24 bytes. At offset 20, 9A 02 is 0x29A, or 666, the size
    // of the whole file.
    std::string expected(512, '\0');
    expected.replace(0, 24, Hex({0xFF, 'W', 'P', 'C', 0x1E, 0x02, 0, 0, 1, 10, 2, 1, 0, 0, 0x00, 0x02,
                                 5, 0, 0, 0, 0x9A, 0x02, 0, 0}));  // size 666 at 20
    expected += Hex({2, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    expected += Hex({0x08, 0x56, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x1C, 0x02, 0x00, 0x00});
    expected += Hex({0x04, 0x00});
    // The names start at 512 + 14 + 14 + 2 + 10 = 552, which is where ReadFieldNames looks for
    // them.
    expected += Hex({0xDE, 0x4E, 0x0A, 0x00, 0x01, 0x00, 0x00, 0x0A, 0x00, 0xDE}) + "Name;City" +
                Hex({0xDE, 0x4F, 0x0A, 0x00, 0x01, 0x00, 0x00, 0x0A, 0x00, 0xDE}) + RecordEnd(0) + kSeparatorFirst;
    ASSERT_EQ(expected.size(), 604u);
    // The record takes 3 + 11 + 4 + 11 + 12 + 21 = 62 bytes, and 604 + 62 = 666.
    expected += "Bob" + kFieldEnd + "Rome" + kFieldEnd + RecordEnd(3) + kSeparatorLater;
    EXPECT_EQ(svtest::ReadFileBytes(path), expected);
    EXPECT_EQ(file.BytesWritten(), 666);

    std::string names;
    TWPDatFile::ReadFieldNames(path, names);
    EXPECT_EQ(names, "Name;City");

    TWPDatFile level0;
    level0.CreateDataFile(rig.dir / "l0.dat", 0);
    level0.CloseDataFile();
    // Byte 11 depends on the second argument of CreateDataFile: it is 1 in the file above, made
    // with 2, and 0 here.
    EXPECT_EQ(svtest::ReadFileBytes(rig.dir / "l0.dat")[11], '\0');
}

TEST(WPDatFile, TextCodes) {
    // A space becomes 80, and CR LF, LF or CR alone becomes one CC, which reads back as CR LF.
    // Extended characters take four bytes that open and close with F0, so the euro sign, 80 in
    // Windows-1252, can't be mixed up with the space code. Tab and bell turn into spaces and a
    // character without a code into a question mark, so these don't read back as they were.
    const struct {
        const char* text;
        std::string codes;
        const char* readBack;  // nullptr: the text itself
    } cases[] = {
        {"First Name", "First\x80Name", nullptr},
        {"a;b-c.d", "a;b-c.d", nullptr},
        {"M\xFCller", "M" + Hex({0xF0, 71, 1, 0xF0}) + "ller", nullptr},
        {"\xDE" "or", Hex({0xF0, 88, 1, 0xF0}) + "or", nullptr},
        {"\x80 5", Hex({0xF0, 72, 4, 0xF0, 0x80}) + "5", nullptr},
        {"1\r\n2\n3\r4", "1\xCC" "2\xCC" "3\xCC" "4", "1\r\n2\r\n3\r\n4"},
        {"tab\tbell\a", "tab\x80" "bell\x80", "tab bell "},
        {"nb\xA0sh\xADy", "nb\x81sh\x83y", nullptr},
        {"\xA6\xB4", "??", "??"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TWPDatFile::EncodeText(c.text), c.codes) << c.text;
        EXPECT_EQ(TWPDatFile::DecodeText(c.codes), c.readBack ? c.readBack : c.text) << c.text;
    }
    // Every character above 7F either survives or becomes '?'.
    for (int b = 0x80; b <= 0xFF; ++b) {
        const std::string one(1, static_cast<char>(b));
        const std::string back = TWPDatFile::DecodeText(TWPDatFile::EncodeText(one));
        EXPECT_TRUE(back == one || back == "?") << b;
    }
}

// Holds everything the driver points at. SourceName ends in .txt, but the driver writes to
// DatPath(), where .dat takes its place.
struct WPSource {
    MergeRig rig;
    std::vector<std::string> fields;
    TWordPerfectMerge driver;
    std::unique_ptr<MemDataSet> ds;

    WPSource(std::unique_ptr<MemDataSet> data, std::vector<std::string> names)
        : fields(std::move(names)), ds(std::move(data)) {
        // The driver gets the addresses of the members, so this waits until fields and ds have
        // taken over their values.
        driver.DataSet = ds.get();
        driver.SetFields(&fields);
        driver.SourceName = rig.dir / "letters.txt";
    }
    std::string DatPath() const { return rig.dir / "letters.dat"; }
};

TEST(WPDatFile, AwkwardNamesAndValuesReadBackAndThroughWpd2Text) {
    const std::string longValue(300, 'x');
    auto ds = std::make_unique<MemDataSet>(std::vector<sv::db::test::ColumnDef>{
        {"First Name", sv::db::ftString, 40}, {"City", sv::db::ftString, 40}, {"Note", sv::db::ftString, 300}});
    ds->AddRow({TVariant("J\xFCrgen \xDE" "or"), TVariant("Z\xFCrich"), TVariant("line one\r\nline two")});
    ds->AddRow({TVariant("Bob"), TVariant::Null(), TVariant(longValue)});
    ds->Open();
    ds->FieldByName("Note").SetDisplayLabel("\xDE" "ings \xFC" "ber\r\nall");
    // Note is chosen by its field name, but the file carries its label, line break included.
    WPSource s(std::move(ds), {"First Name", "City", "Note"});
    EXPECT_EQ(s.driver.UpdateSource(), 2);
    EXPECT_FALSE(MergeFileExists(s.driver.SourceName)) << "only the .dat is written";

    std::string names;
    TWPDatFile::ReadFieldNames(s.DatPath(), names);
    EXPECT_EQ(names, "First Name;City;\xDE" "ings \xFC" "ber\r\nall");

    const std::string bytes = svtest::ReadFileBytes(s.DatPath());
    // The stored size must match the real one even with values that were cut or encoded.
    EXPECT_EQ(Le32(bytes, 20), bytes.size());
    // Three names: every data record ends with the count 4.
    EXPECT_NE(bytes.find(RecordEnd(4) + kSeparatorLater), std::string::npos);
    // A null field is its end code alone; 300 characters are cut to 255.
    EXPECT_NE(bytes.find("Bob" + kFieldEnd + kFieldEnd + std::string(255, 'x') + kFieldEnd), std::string::npos);
    // Together with the check above, this pins the cut at exactly 255 characters.
    EXPECT_EQ(bytes.find(std::string(256, 'x')), std::string::npos);

    const std::string text = Wpd2Text(s.DatPath());
    // The text is also empty when wpd2text is not installed, so this test needs the program to
    // pass.
    ASSERT_FALSE(text.empty()) << "wpd2text could not read the file";
    // The label is looked for in two pieces, as a reader may show its line break in its own way.
    // The pieces are Windows-1252 and are converted because wpd2text prints UTF-8.
    for (const char* cp1252 : {"First Name;City;\xDE" "ings \xFC" "ber", "all", "J\xFCrgen \xDE" "or",
                               "Z\xFCrich", "line one", "line two"}) {
        const std::string utf8 = sv::rtl::Cp1252ToUtf8(cp1252);
        EXPECT_NE(text.find(utf8), std::string::npos) << utf8 << "\n---\n" << text;
    }
    EXPECT_NE(text.find(std::string(255, 'x')), std::string::npos);
    EXPECT_EQ(text.find(std::string(256, 'x')), std::string::npos);
}

TEST(WPDatFile, ProgressAndCancelling) {
    // Cancelled at the first call: no file.
    for (int rows : {50, 51}) {
        WPSource s(svtest::NumberedRows(rows), {"ID", "Name"});
        std::vector<int> calls;
        s.driver.OnSourceUpdating = [&](int percent, bool& proceed) {
            calls.push_back(percent);
            proceed = false;
        };
        EXPECT_EQ(s.driver.UpdateSource(), 0);
        // Only the opening call is made, -2 for 50 rows and -1 for 51, and refusing it ends the
        // run before a file exists.
        EXPECT_EQ(calls, std::vector<int>{rows <= 50 ? -2 : -1});
        EXPECT_FALSE(MergeFileExists(s.DatPath()));
    }
    // Cancelled later: the records so far stay, with the right size.
    WPSource s(svtest::NumberedRows(100), {"ID", "Name"});
    int call = 0;
    // Lets two calls pass and refuses the third, which comes when 21 records have been written.
    s.driver.OnSourceUpdating = [&](int, bool& proceed) { proceed = ++call < 3; };
    // With ID 2 refused, the 21 records written are 1 and 3 to 22.
    s.driver.OnSelectRecord = [](sv::db::TDataSet& ds, bool& accept) { accept = ds.FieldByName("ID").AsInteger() != 2; };
    EXPECT_EQ(s.driver.UpdateSource(), -1);
    EXPECT_EQ(s.driver.RecordsWritten, 21);
    const std::string bytes = svtest::ReadFileBytes(s.DatPath());
    EXPECT_EQ(Le32(bytes, 20), bytes.size());
    // Adds up to 1846. Each record has 12 + 21 = 33 bytes of record end and separator and two
    // 11-byte field ends; the rest is the part before the records and the characters of the
    // values.
    EXPECT_EQ(bytes.size(), 604u + 21 * 33 + 20 * 2 * 11 + 1 * 2 * 11 + (9 * 1 + 12 * 2) + (9 * 2 + 12 * 3));
    // The field end ties the match to N2 itself, since N20, N21 and N22 are in the file.
    EXPECT_EQ(bytes.find("N2" + kFieldEnd), std::string::npos) << "the refused record left no bytes";
    EXPECT_FALSE(s.ds->ControlsDisabled());
}

TEST(WPDatFile, DatExtensionReplacesOnlyTheNamesExtension) {
    // An extension starts at the last dot after the last slash or backslash. In the my.data paths
    // the dot belongs to the folder, so .dat is added, while a.b.c loses only its .c.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"C:\\Data\\letters.txt", "C:\\Data\\letters.dat"},
        {"C:\\my.data\\letters", "C:\\my.data\\letters.dat"},
        {"/home/u/my.data/letters", "/home/u/my.data/letters.dat"},
        {"letters.DAT", "letters.dat"},
        {"a.b.c", "a.b.dat"},
    };
    for (const auto& c : cases) EXPECT_EQ(ChangeMergeFileExt(c.in, ".dat"), c.out);
}

TEST(WPDatFile, ReadingFilesWithoutNames) {
    MergeRig rig;
    // The leftover value shows whether the names are cleared even when nothing can be read.
    std::string names = "stale";
    TWPDatFile::ReadFieldNames(rig.dir / "missing.dat", names);
    EXPECT_EQ(names, "");
    // No closing code within the window.
    names = "stale";
    // The 552 zero bytes bring the text to the offset where names start. The DE that would close
    // them comes 3000 bytes later, beyond the window, so no names are taken.
    TWPDatFile::ReadFieldNames(rig.MakeFile("plain.dat", std::string(552, '\0') + std::string(3000, 'a') + "\xDE"),
                               names);
    EXPECT_EQ(names, "");
    // Shorter than the names' offset.
    TWPDatFile::ReadFieldNames(rig.MakeFile("short.dat", "\xFFWPC"), names);
    EXPECT_EQ(names, "");
    // A cut-off extended character before the end is read as it stands.
    TWPDatFile::ReadFieldNames(rig.MakeFile("cut.dat", std::string(552, '\0') + "A\xF0\x47\xDE"), names);
    // DE ends the names while F0 47 still lacks its last two bytes, and the two that are there are
    // kept as raw bytes.
    EXPECT_EQ(names, "A\xF0\x47");
}

}  // namespace
}  // namespace sv::wordproc
