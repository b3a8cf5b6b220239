/*
 * Checks how text becomes table data and how table data becomes text. On the way in, bytes are
 * decoded into lines, lines are cut into pieces by delimiter or by width, and pieces are converted
 * into field values. On the way out, records become delimited or fixed width lines that are
 * written as UTF-8. In between, text is held in Windows-1252, one byte for each character, so that
 * widths count characters. The last test joins both directions by exporting a table and reading it
 * back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "desktop/textformats.h"
#include "support/memdataset.h"
#include "platform/data/fields.h"
#include "platform/rtl/convert.h"
#include "platform/rtl/cp1252.h"
#include "platform/rtl/errors.h"
#include "support/tempdir.h"
#include "support/files.h"

namespace sv::desktop {
namespace {

using db::TVariant;
using db::test::ColumnDef;
using db::test::MemDataSet;
using Pieces = std::vector<std::string>;

// Gives the date conversion a fixed Today and the default day and month names, so that results do
// not depend on the day the tests run.
TDateNames Names() {
    TDateNames n;
    n.Today = rtl::EncodeDate(2026, 12, 17);
    n.LongDayNames = rtl::FormatSettings{}.LongDayNames;
    n.LongMonthNames = rtl::FormatSettings{}.LongMonthNames;
    return n;
}

// ---- Splitters ----------------------------------------------------------------

TEST(SplitDelimited, PiecesByDelimiterAndQualifier) {
    using namespace std::string_literals;
    // The line is a std::string because some cases contain NUL bytes, at which a plain C string
    // would end.
    struct Case {
        std::string line;
        char delimiter, qualifier;
        Pieces pieces;
    };
    // An opening qualifier protects delimiters, and a doubled one stands for itself. The closing
    // one ends the piece even without a delimiter, so 'ab'cd,e gives three pieces. Blanks before a
    // piece are skipped and those after it kept. A tab counts as such a blank, so two tabs in a
    // row give no empty piece while two commas do. A delimiter at the end of the line opens no
    // further piece.
    const Case cases[] = {
        {"a,'b,c',,d", ',', '\'', {"a", "b,c", "", "d"}},
        {"'say ''hi''',x", ',', '\'', {"say 'hi'", "x"}},
        {"a,b,", ',', '\'', {"a", "b"}},
        {"'ab'cd,e", ',', '\'', {"ab", "cd", "e"}},
        {"a\t\tb", '\t', '\'', {"a", "b"}},
        {"a  b", ' ', 0, {"a", "b"}},
        {"'a',b", ',', 0, {"'a'", "b"}},
        {"  lead , trail  ,x", ',', 0, {"lead ", "trail  ", "x"}},
        {"a;;b", ';', '"', {"a", "", "b"}},
        // A quote left open keeps the rest of the line, its last character too.
        {"'open,x", ',', '\'', {"open,x"}},
        {"\"open quote,b,c,d", ',', '"', {"open quote,b,c,d"}},
        {"a,'open ", ',', '\'', {"a", "open "}},
        {"", ',', '\'', {}},
        {"   ", ',', '\'', {}},
        // NUL ends a plain piece and is skipped as a blank.
        {"a\0b,c"s, ',', 0, {"a", "b", "c"}},
        {"\0\0,x\0"s, ',', '\'', {"", "x"}},
        // Control characters end a plain piece too (a stray CR or LF).
        {"a\rb,c\n"s, ',', 0, {"a", "b", "c"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // The list starts with an old entry to show that the splitter clears it, also for an empty
        // line.
        Pieces p{"stale"};
        SplitDelimited(p, c.delimiter, c.line, c.qualifier);
        EXPECT_EQ(p, c.pieces);
    }
}

TEST(SplitDelimited, CsvFilesUseCommaAndDoubleQuote) {
    // Only the extension counts, in any letter case. A folder whose name ends in .csv does not
    // make its files CSV.
    for (const char* name : {"/x/a.csv", "b.CSV", "c.Csv"}) EXPECT_TRUE(IsCsvFile(name)) << name;
    for (const char* name : {"a.txt", "csv", "/x.csv/a.txt", "a.csvx"}) EXPECT_FALSE(IsCsvFile(name)) << name;
    TTextFormat f;
    f.Delimiter = ';';
    f.Qualifier = '\'';
    Pieces p;
    // With the last argument true the comma and the double quote replace the format's own ';' and
    // single quote. The quoted part ends as a,b and ;c starts a new piece.
    CutImportLine(p, "\"a,b\";c,'d'", f, true);
    EXPECT_EQ(p, (Pieces{"a,b", ";c", "'d'"}));
    // With false the format applies: the line is cut at ';' alone, and the double quotes are
    // ordinary characters.
    CutImportLine(p, "\"a,b\";c,'d'", f, false);
    EXPECT_EQ(p, (Pieces{"\"a,b\"", "c,'d'"}));
}

TEST(FormatBoxes, DelimiterAndQualifierTexts) {
    EXPECT_EQ(FieldDelimiterFromText("[Comma]"), ',');
    EXPECT_EQ(FieldDelimiterFromText("[Tab]"), '\t');
    EXPECT_EQ(FieldDelimiterFromText("[Semicolon]"), ';');
    EXPECT_EQ(FieldDelimiterFromText("[Space]"), ' ');
    EXPECT_EQ(FieldDelimiterFromText("|"), '|');
    // An empty box falls back to the comma here but to no qualifier below, where 0 stands for
    // none. Text that is not one of the listed choices counts as the character itself.
    EXPECT_EQ(FieldDelimiterFromText(""), ',');
    EXPECT_EQ(StringQualifierFromText("\""), '"');
    EXPECT_EQ(StringQualifierFromText("'"), '\'');
    EXPECT_EQ(StringQualifierFromText("(none)"), 0);
    EXPECT_EQ(StringQualifierFromText(""), 0);
    EXPECT_EQ(StringQualifierFromText("#"), '#');
}

TEST(SplitFixed, WidthsFromTheGridThenTheDefault) {
    struct Case {
        std::string line;
        std::vector<std::string> cells;
        int defaultWidth;
        Pieces pieces;
        std::vector<int> widths;
    };
    // Each grid cell gives one width, and an empty or missing cell means the default. In the third
    // case the cuts are 4, 2, 3 and 2 characters, and trimming turns "  E" into "E". A default of
    // 0 becomes 1, or the cut would stay in place for ever. A width is reported as set even when
    // the line ends sooner, as 10 is for "ABC".
    const Case cases[] = {
        {"ABCDEFGHIJ", {"4", "4"}, 40, {"ABCD", "EFGH", "IJ"}, {4, 4, 40}},
        {"ABCDE", {"4"}, 40, {"ABCD", "E"}, {4, 40}},
        {"AB  CD  EF", {"4", "", " 3 "}, 2, {"AB", "CD", "E", "F"}, {4, 2, 3, 2}},
        // a width below 1 is the default width: the cut always moves on
        {"ABCDEF", {"0", "-3"}, 2, {"AB", "CD", "EF"}, {2, 2, 2}},
        {"ABC", {"0"}, 0, {"A", "B", "C"}, {1, 1, 1}},
        {"ABC", {"10"}, 40, {"ABC"}, {10}},
        {"", {"4"}, 40, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        Pieces p;
        std::vector<int> w;
        SplitFixedLine(p, &w, c.line, c.cells, c.defaultWidth);
        EXPECT_EQ(p, c.pieces);
        if (!c.widths.empty() || c.line.empty()) {
            w.resize(std::min(w.size(), c.widths.size()));
            EXPECT_EQ(w, std::vector<int>(c.widths.begin(), c.widths.begin() + static_cast<long>(w.size())));
        }
    }
    Pieces p;
    // The widths are optional, so a null pointer is accepted. A cell that is not a number raises
    // an error once the line is long enough to reach it.
    EXPECT_THROW(SplitFixedLine(p, nullptr, "ABCDEF", {"2", "x"}, 40), rtl::EConvertError);
}

TEST(SplitFixed, FieldsLoseBlanksAndOneQualifierEachSide) {
    Pieces p;
    // The first 12 characters hold 'Smith' with its blanks, and the next 6 hold 'x'' and two more.
    // Blanks go first, then one quote from each side, so the second piece keeps its inner quote.
    SplitFixedFields(p, "  'Smith'   'x''  y ", {"12", "6"}, 40, '\'');
    EXPECT_EQ(p, (Pieces{"Smith", "x'", "y"}));
    // With qualifier 0 the quotes belong to the value and stay.
    SplitFixedFields(p, "  'Smith'   ", {"12"}, 40, 0);
    EXPECT_EQ(p, (Pieces{"'Smith'"}));
}

// ---- Import files -----------------------------------------------------------------

TEST(TextLines, LineEndsAndEncodings) {
    struct Case {
        std::string bytes;
        TTextEncoding encoding;
        std::vector<std::string> lines;
        std::vector<int> replaced;
    };
    // CR LF, CR and LF each end one line, and an end at the very end of the file opens no empty
    // line after it. Without a mark, bytes that are valid UTF-8 beyond plain ASCII are read as
    // UTF-8 and the rest as Windows-1252. With a mark the encoding is settled, so a bad byte
    // becomes '?' instead of changing the choice. Half a surrogate pair costs one '?' and the
    // letter after it survives. The strings with NUL bytes need an explicit length.
    const Case cases[] = {
        {"a\r\nb\rc\nd", TTextEncoding::Windows1252, {"a", "b", "c", "d"}, {0, 0, 0, 0}},
        {"a\r\n\r\n", TTextEncoding::Windows1252, {"a", ""}, {0, 0}},
        {"\n\nx\n", TTextEncoding::Windows1252, {"", "", "x"}, {0, 0, 0}},
        {"", TTextEncoding::Windows1252, {}, {}},
        // Windows-1252 bytes that are no valid UTF-8 stay as they are.
        {"caf\xE9\r\n\x80 5", TTextEncoding::Windows1252, {"caf\xE9", "\x80 5"}, {0, 0}},
        {"caf\xC3\xA9\n\xE2\x82\xAC 5", TTextEncoding::Utf8, {"caf\xE9", "\x80 5"}, {0, 0}},
        {"\xEF\xBB\xBF" "caf\xC3\xA9\nplain", TTextEncoding::Utf8Bom, {"caf\xE9", "plain"}, {0, 0}},
        {"\xEF\xBB\xBFplain", TTextEncoding::Utf8Bom, {"plain"}, {0}},
        // a character the code page lacks becomes '?' and is counted
        {"ok\n\xE2\x88\x9A x \xF0\x9F\x98\x80", TTextEncoding::Utf8, {"ok", "? x ?"}, {0, 2}},
        {"\xEF\xBB\xBF" "a\xFF" "b", TTextEncoding::Utf8Bom, {"a?b"}, {1}},
        {std::string("\xFF\xFE" "c\0\xE9\0\r\0\n\0\xAC\x20\x1A\x22", 14), TTextEncoding::Utf16LE,
         {"c\xE9", "\x80?"}, {0, 1}},
        {std::string("\xFE\xFF\0a\0\n\0b", 8), TTextEncoding::Utf16BE, {"a", "b"}, {0, 0}},
        {std::string("\xFF\xFE" "a\0\x3D\xD8" "b\0", 8), TTextEncoding::Utf16LE, {"a?b"}, {1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        const TTextLines t = TTextLines::FromBytes(c.bytes);
        EXPECT_EQ(t.Encoding(), c.encoding);
        std::vector<std::string> lines;
        std::vector<int> replaced;
        // Replacements are counted for each line, so an import can say which line lost characters.
        for (int i = 0; i < t.Count(); ++i) {
            lines.emplace_back(t.Line(i));
            replaced.push_back(t.Replaced(i));
        }
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(replaced, c.replaced);
    }
}

TEST(TextLines, MissingFileRaises) {
    svtest::TempDir dir;
    EXPECT_THROW(TTextLines::LoadFromFile(dir / "none.txt"), rtl::EInOutError);
}

// ---- Field choices ------------------------------------------------------------------

TEST(PieceChoices, AsManyAsTheWidestSampledLineEachShownFromTheFirstDataLineReachingIt) {
    std::string tall;
    // Exactly as many one piece lines as the sample reads. A line added after them is one too
    // late, and with the first "a" line removed it is the last one read.
    for (int i = 0; i < kChoiceSampleLines; ++i) tall += "a\n";
    struct Case {
        const char* what;
        std::string text;
        int firstDataLine;
        bool fixed;
        std::vector<std::string> samples;
        bool more;
    };
    // The widest sampled line, header included, sets the number of pieces. Each sample comes from
    // the first data line that has that piece, even if it is empty there: in "1,,3" and "4,5,6"
    // the second sample is empty, not 5. A piece that only the header reaches stays empty. The
    // line with 80 commas has 81 pieces, more than the limit, so the list is cut and More is set.
    const Case cases[] = {
        {"a later line is wider", "a,b\nc,d,e\n", 0, false, {"a", "b", "e"}, false},
        {"the header is wider than the records", "h1,h2,h3,h4\n1,2\n3,,5\n", 1, false, {"1", "2", "5", ""}, false},
        {"a piece empty in the first record stays empty", "h\n1,,3\n4,5,6\n", 1, false, {"1", "", "3"}, false},
        {"empty lines are passed by", "h\n\n\nx,y\n", 1, false, {"x", "y"}, false},
        {"only a header", "a,b\n", 1, false, {"", ""}, false},
        {"no lines", "", 1, false, {}, false},
        {"a line past the sample is not read", tall + "b,c\n", 0, false, {"a"}, false},
        {"the last sampled line is read", tall.substr(2) + "b,c\n", 0, false, {"a", "c"}, false},
        {"at most as many as a table has fields", "a\n" + std::string(80, ',') + "z\n", 0, false,
         [] { std::vector<std::string> v(kMaxLinePieces); v[0] = "a"; return v; }(), true},
        {"fixed width: the longest line", "ABCD\nABCDEFGH  IJ\n", 0, true, {"ABCD", "EFGH", "IJ"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TTextFormat f;
        f.FixedWidth = c.fixed;
        // The widths matter only in the fixed width case. The other cases ignore them.
        f.WidthCells = {"4"};
        f.DefaultWidth = 4;
        const TPieceChoices choices = PieceChoices(TTextLines::FromBytes(c.text), c.firstDataLine, f, false);
        EXPECT_EQ(choices.Samples, c.samples);
        EXPECT_EQ(choices.More, c.more);
    }
}

// ---- Text to field ---------------------------------------------------------------------

class FieldFromText : public testing::Test {
protected:
    // The fields can be written only while a record is being edited, so a row is inserted and
    // never posted. One test can therefore set the same field again and again.
    void SetUp() override {
        ds.Open();
        ds.Insert();
    }
    db::TField& F(const char* name) { return ds.FieldByName(name); }
    // Returns the text as the conversion left it, which some checks compare in place of the
    // field's value.
    std::string Set(const char* text, const char* field, const char* order = "MDY") {
        return SetFieldFromText(text, F(field), order, Names());
    }
    MemDataSet ds{std::vector<ColumnDef>{{"I", db::ftInteger},
                                         {"F", db::ftFloat},
                                         {"C", db::ftCurrency},
                                         {"D", db::ftDateTime},
                                         {"B", db::ftBoolean},
                                         {"S", db::ftString, 10}}};
};

TEST_F(FieldFromText, NumbersLoseSeparatorsAndDollar) {
    // The returned text has already lost its thousands separator and the blank at the end.
    EXPECT_EQ(Set("1,234 ", "I"), "1234");
    EXPECT_EQ(Set("-12,345.5\t", "F"), "-12345.5");
    Set("$1,234.50", "C");
    EXPECT_DOUBLE_EQ(F("C").AsFloat(), 1234.5);
    Set("1234.50", "C");
    EXPECT_DOUBLE_EQ(F("C").AsFloat(), 1234.5);
    // The sign may stand after the dollar, which is how the export writes negative amounts.
    Set("$-3.25", "C");
    EXPECT_DOUBLE_EQ(F("C").AsFloat(), -3.25);
    // Text longer than the field is cut to its size of 10 without an error.
    EXPECT_EQ(Set("abcdefghijklm", "S"), "abcdefghij");
    EXPECT_EQ(Set("t", "B"), "True");
    EXPECT_THROW(Set("12x", "I"), rtl::EConvertError);
    // The failed conversion leaves the value from the first call in the field.
    EXPECT_EQ(F("I").AsInteger(), 1234);
    EXPECT_ANY_THROW(Set("$1$2", "C"));
}

TEST_F(FieldFromText, DatesWithTimesAndBeforeDayZero) {
    // The afternoon mark turns 10:15 into 22:15, and the result is the day number plus that
    // fraction of a day.
    Set("3/4/2001 10:15 pm", "D");
    EXPECT_DOUBLE_EQ(F("D").AsDateTime(), rtl::EncodeDate(2001, 3, 4) + rtl::EncodeTime(22, 15, 0, 0));
    // The same day as above with its first two parts swapped, as the order now puts the day first.
    Set("4/3/2001", "D", "DMY");
    EXPECT_DOUBLE_EQ(F("D").AsDateTime(), rtl::EncodeDate(2001, 3, 4));
    // Before 30 December 1899 the time of day goes away from zero.
    Set("1/1/1800 06:00", "D");
    EXPECT_DOUBLE_EQ(F("D").AsDateTime(), rtl::EncodeDate(1800, 1, 1) - 0.25);
    Set("12/29/1899 06:00", "D");
    // This is day -1, and 06:00 is a quarter of a day. The fraction counts away from zero, so the
    // value is -1.25 and not -0.75.
    EXPECT_DOUBLE_EQ(F("D").AsDateTime(), -1.25);
    // Fewer than three parts: no value, no error.
    Set("12/03", "D");
    EXPECT_TRUE(F("D").IsNull());
    // A good value is stored first, so that the last line can show that neither failed call below
    // changed it.
    Set("1/2/2003", "D");
    try {
        Set("31/02/2000", "D", "DMY");
        // Reached only if the impossible date was accepted. The explicit catch is there to compare
        // the message, which quotes the text as it was given.
        ADD_FAILURE();
    } catch (const rtl::Exception& e) {
        EXPECT_EQ(e.Message(), "31/02/2000 is not a valid date");
    }
    EXPECT_THROW(Set("1/2/2003 25:00", "D"), rtl::Exception);
    EXPECT_DOUBLE_EQ(F("D").AsDateTime(), rtl::EncodeDate(2003, 1, 2));
}

// ---- Export ---------------------------------------------------------------------------

std::unique_ptr<MemDataSet> ExportTable3() {
    auto ds = std::make_unique<MemDataSet>(std::vector<ColumnDef>{{"Name", db::ftString, 8},
                                                                  {"Qty", db::ftInteger},
                                                                  {"Price", db::ftFloat},
                                                                  {"Cost", db::ftCurrency},
                                                                  {"When", db::ftDateTime},
                                                                  {"Note", db::ftMemo}});
    // The rows give no value for Note, so the memo stays empty. The second row also has no
    // quantity, to show how a null is written.
    ds->AddRow({TVariant("O'Brien"), TVariant(7), TVariant(2.5), TVariant(1234.5),
                TVariant::DateTime(rtl::EncodeDate(1950, 3, 4) + rtl::EncodeTime(10, 15, 0, 0))});
    ds->AddRow({TVariant("Lee"), TVariant::Null(), TVariant(123456789012.25), TVariant(-2.0),
                TVariant::DateTime(rtl::EncodeDate(2001, 12, 25))});
    ds->Open();
    return ds;
}

TEST(ExportLines, DelimitedWithAndWithoutQualifier) {
    auto ds = ExportTable3();
    TTextFormat f;
    f.Delimiter = ';';
    f.DateOrder = "DMY";
    // A maximum of -1 means all records. Each value is followed by a delimiter, the last one too,
    // and a null leaves nothing between two of them. The memo is left out, and a time of midnight
    // is not written.
    EXPECT_EQ(BuildExportLines(*ds, f, -1),
              (std::vector<std::string>{"O'Brien;7;2.5;$1234.50 ;4/3/1950 10:15:00 AM;",
                                        "Lee;;123456789012.25;$-2.00 ;25/12/2001;"}));
    f.Qualifier = '\'';
    f.Delimiter = ',';
    f.DateOrder = "YMD";
    // Only the text value is quoted, and the quote inside it is doubled. The date puts the year
    // first, as the order asks.
    EXPECT_EQ(BuildExportLines(*ds, f, 1),
              (std::vector<std::string>{"'O''Brien',7,2.5,$1234.50 ,1950/3/4 10:15:00 AM,"}));
    // Unlike the values, the names are all quoted, including those of number columns.
    EXPECT_EQ(TExportWriter(*ds, f).Header(), "'Name','Qty','Price','Cost','When',");
    f.Qualifier = 0;
    EXPECT_EQ(TExportWriter(*ds, f).Header(), "Name,Qty,Price,Cost,When,");
}

TEST(ExportLines, FixedWidthColumnsCutLongValues) {
    auto ds = ExportTable3();
    // A width of 14 makes this column 20 characters wide, exactly what the first row's date with
    // its time needs.
    ds->FieldByName("When").SetDisplayWidth(14);
    TTextFormat f;
    f.FixedWidth = true;
    f.DateOrder = "MDY";
    TExportWriter w(*ds, f);
    // Line() writes the current record, so the test moves the table itself.
    ds->First();
    // Name 8+6, Qty 10+6, Price 10+6, Cost 10+6, When 14+6, Note 10+6, plus 1.
    const std::string first = w.Line();
    EXPECT_EQ(first, std::string("O'Brien       ") + "7               " + "2.500000        " +
                         "$1234.50        " + "3/4/1950 10:15:00 AM" + std::string(17, ' '));
    ds->Next();
    const std::string second = w.Line();
    EXPECT_EQ(second, std::string("Lee           ") + std::string(16, ' ') + "123456789012.250" +
                          "$-2.00          " + "12/25/2001          " + std::string(17, ' '));
    // With six decimals the large price needs 19 characters and its column has 16, so
    // "123456789012.250" is left. It is the only value cut in both rows.
    EXPECT_EQ(w.CutValues(), 1);
    EXPECT_EQ(w.Header(), std::string("Name          Qty             Price           Cost            When") +
                              std::string(16 + 17, ' '));

    f.Qualifier = '"';
    TExportWriter q(*ds, f);
    ds->First();
    const std::string quoted = q.Line();
    // The quotes add two characters but the column grows by one: "O'Brien" with quotes is 9 wide
    // and 6 blanks follow, so the quantity starts at 15 instead of 14.
    EXPECT_EQ(quoted.substr(0, 16), "\"O'Brien\"      7");
    EXPECT_EQ(quoted.substr(31, 8), "2.500000");
    // The shift does not make the line longer. It is taken from the blanks at the end.
    EXPECT_EQ(quoted.size(), first.size());
    // Names are quoted whatever their type, so each column moves one place.
    EXPECT_EQ(q.Header().substr(0, 36), "\"Name\"         \"Qty\"            \"Pri");
}

TEST(ExportLines, TablePositionKeptAndMaximumHonoured) {
    auto ds = ExportTable3();
    ds->Last();
    EXPECT_EQ(BuildExportLines(*ds, TTextFormat{}, 1).size(), 1u);
    // The export starts reading at the first record, yet the table stands on its last one again
    // afterwards.
    EXPECT_EQ(ds->FieldByName("Name").AsString(), "Lee");
    EXPECT_FALSE(ds->ControlsDisabled());
    // Zero really means no records, in contrast to -1.
    EXPECT_EQ(BuildExportLines(*ds, TTextFormat{}, 0).size(), 0u);
}

TEST(ExportFile, WritesCrLfLinesAndReplacesAtTheEnd) {
    svtest::TempDir dir;
    const std::string path = dir / "out.txt";
    { std::ofstream(path) << "old"; }
    auto ds = ExportTable3();
    TTextFormat f;
    f.FirstRow = true;
    f.DateOrder = "DMY";
    std::vector<int> percents;
    const TExportResult r = ExportTable(*ds, f, path, [&](int p) { percents.push_back(p); });
    // The heading line is not counted as a record, and the progress below moves by half for each
    // of the two.
    EXPECT_EQ(r.Records, 2);
    EXPECT_EQ(percents, (std::vector<int>{50, 100}));
    EXPECT_EQ(svtest::ReadFileBytes(path), "Name,Qty,Price,Cost,When,\r\nO'Brien,7,2.5,$1234.50 ,4/3/1950 10:15:00 AM,\r\n"
                             "Lee,,123456789012.25,$-2.00 ,25/12/2001,\r\n");
    // A single entry in the folder shows that the old file was replaced and no working file was
    // left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
    EXPECT_THROW(ExportTable(*ds, f, dir / "no/such/dir.txt"), rtl::EInOutError);
}

// The file's lines as characters, or nothing when it is no UTF-8.
std::optional<std::vector<std::string>> Utf8Lines(const std::string& bytes) {
    std::vector<std::string> lines;
    // The search goes on two bytes past each line end: in "ab\r\nc\r\n" the first end is at 2 and
    // the next line starts at 4.
    for (std::size_t at = 0, end; at < bytes.size(); at = end + 2) {
        end = bytes.find("\r\n", at);
        if (end == std::string::npos) return std::nullopt;  // every line ends with CR LF
        // Going back to one byte for each character makes a position found in the line a count of
        // characters.
        const std::optional<std::string> line = rtl::Utf8ToCp1252(bytes.substr(at, end - at));
        if (!line) return std::nullopt;
        lines.push_back(*line);
    }
    return lines;
}

TEST(ExportFile, Utf8WithoutByteOrderMarkAndColumnsCountedInCharacters) {
    MemDataSet ds({{"Place", db::ftString, 12}, {"N", db::ftInteger}});
    // This name has 7 characters but takes 8 bytes in UTF-8. The next row has the same length in
    // both, so padding by bytes would set their columns apart.
    ds.AddRow({TVariant("Tucum\xE1n"), TVariant(1)});
    ds.AddRow({TVariant("Tucuman"), TVariant(2)});
    ds.AddRow({TVariant("\x80 \x93\xBD\x94 \x91\xFC\x92"), TVariant(3)});
    ds.Open();
    svtest::TempDir dir;
    TTextFormat f;
    f.FirstRow = true;
    f.Qualifier = '"';
    ExportTable(ds, f, dir / "d.txt");
    EXPECT_EQ(svtest::ReadFileBytes(dir / "d.txt"),
              "\"Place\",\"N\"\r\n\"Tucum\xC3\xA1n\",1\r\n\"Tucuman\",2\r\n"
              "\"\xE2\x82\xAC \xE2\x80\x9C\xC2\xBD\xE2\x80\x9D \xE2\x80\x98\xC3\xBC\xE2\x80\x99\",3\r\n");

    // Each column starts at the same character in every line.
    f.FixedWidth = true;
    f.Qualifier = 0;
    ExportTable(ds, f, dir / "f.txt");
    const auto lines = Utf8Lines(svtest::ReadFileBytes(dir / "f.txt"));
    ASSERT_TRUE(lines.has_value());
    ASSERT_EQ(lines->size(), 4u);
    // Place is 12 wide and gets 6 more, so the second column starts at 18 in the heading and in
    // each record.
    EXPECT_EQ((*lines)[0].find('N'), 18u);
    for (int i = 1; i <= 3; ++i) EXPECT_EQ((*lines)[static_cast<std::size_t>(i)].find(std::to_string(i)), 18u) << i;
}

// ---- Round trip ------------------------------------------------------------------------

TEST(RoundTrip, DelimitedQualifiedExportReadsBack) {
    const std::vector<ColumnDef> cols{{"S", db::ftString, 12}, {"I", db::ftInteger}, {"F", db::ftFloat},
                                      {"C", db::ftCurrency},   {"D", db::ftDateTime}, {"B", db::ftBoolean}};
    MemDataSet src(cols);
    // Midnight, the last second of the day and a second past noon are the times most easily lost
    // or moved to the other half of the day.
    const double times[] = {0, rtl::EncodeTime(23, 59, 59, 0), rtl::EncodeTime(12, 0, 1, 0)};
    int row = 0;
    for (int year = 1900; year <= 2100; year += 25, ++row) {
        // With at most nine rows the month stays below 10 and the day at 25 or less, so each
        // combination is a real date.
        const double date = rtl::EncodeDate(year, 1 + row % 12, 1 + row * 3 % 28);
        const double time = times[row % 3];
        // The odd rows hold both kinds of quotes and a comma, which survive only if quoting and
        // doubling work in both directions.
        src.AddRow({TVariant(row % 2 ? "a 'q' \"b\"," : "O'Brien"), TVariant(row * -1234567),
                    TVariant(row / 3.0), TVariant(row * 1000.25), TVariant::DateTime(date >= 0 ? date + time : date - time),
                    TVariant(row % 2 == 0)});
    }
    src.Open();
    svtest::TempDir dir;
    TTextFormat f;
    f.Qualifier = '"';
    f.Delimiter = ',';
    f.DateOrder = "DMY";
    f.FirstRow = true;
    ExportTable(src, f, dir / "rt.txt");

    MemDataSet dst(cols);
    dst.Open();
    const TTextLines lines = TTextLines::LoadFromFile(dir / "rt.txt");
    // One line more than there are rows, for the heading.
    ASSERT_EQ(lines.Count(), row + 1);
    Pieces p;
    for (int i = 1; i < lines.Count(); ++i) {
        // The loop starts at 1 to pass the heading. The last argument is false so that the format
        // used for writing also cuts the lines.
        CutImportLine(p, lines.Line(i), f, false);
        // The delimiter after the last value must not yield an extra piece, or the count would be
        // one too high.
        ASSERT_EQ(p.size(), cols.size());
        dst.Append();
        // The pieces come in column order, so piece k belongs to field k. The date order has to be
        // the one used for the export.
        for (int k = 0; k < static_cast<int>(cols.size()); ++k) SetFieldFromText(p[k], dst.Fields(k), "DMY", Names());
        dst.Post();
    }
    src.First();
    dst.First();
    // Both tables move on together, so each pair of records comes from the same original row.
    for (int i = 0; i < row; ++i, src.Next(), dst.Next()) {
        for (int k = 0; k < static_cast<int>(cols.size()); ++k) {
            SCOPED_TRACE(std::to_string(i) + "/" + cols[k].name);
            // A third has no exact decimal form, so floats are compared within a small relative
            // margin and the other types by their text.
            if (cols[k].type == db::ftFloat) {
                // the usual float text holds 15 significant digits
                EXPECT_NEAR(dst.Fields(k).AsFloat(), src.Fields(k).AsFloat(), 1e-14 * std::max(1.0, std::abs(src.Fields(k).AsFloat())));
            } else {
                EXPECT_EQ(dst.Fields(k).AsString(), src.Fields(k).AsString());
            }
        }
    }
}

}  // namespace
}  // namespace sv::desktop
