// The grid-to-RTF writer: page set-up arithmetic, column splitting, the
// document's exact lines and escaping, and the save failure.
#include "wordproc/rtfgrid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <QTextDocument>

#include "platform/gui/dialogs_double.h"
#include "support/memdataset.h"
#include "support/tempdir.h"
#include "support/files.h"

namespace sv::wordproc {
namespace {

using sv::db::test::ColumnDef;
using sv::db::test::MemDataSet;
using namespace sv::db;

// Drives TRTFFile from an in-memory data set and compares the RTF it writes with values worked out
// by hand. FakeGrid answers the writer's questions about columns, widths and fonts from plain
// members, so a test changes the layout by assigning to them before Execute or BuildTables.
// RtfGrid pairs such a grid with an open two-row data set and a temporary folder. The page set-up
// and escaping tests need no grid; the others check the document, its split into tables, saving,
// launching and reading back through unrtf.
class FakeGrid : public TRTFGridView {
public:
    explicit FakeGrid(TDataSet* ds) : ds_(ds) {}
    // The field belongs to the data set. The width is in pixels, which the writer turns into
    // twips.
    struct Col { TField* field; int width; };
    std::vector<Col> cols;
    // Ten points leaves TwipsPerPixel as the screen resolution gives it, so tests that set no font
    // can count 15 twips a pixel at 96 dpi.
    double points = 10;
    int pixels = -1;
    // Feeds CellGap: 8 pixels at 15 twips, times 30 / 8, gives 450 twips.
    int hash = 8;
    TDataSet* DataSet() const override { return ds_; }
    int ColumnCount() const override { return static_cast<int>(cols.size()); }
    int FieldCount() const override { return static_cast<int>(cols.size()); }
    TField* ColumnField(int i) const override { return cols[i].field; }
    int ColumnWidth(int i) const override { return cols[i].width; }
    double FontPointSize() const override { return points; }
    int FontPixelSize() const override { return pixels; }
    int HashWidth() const override { return hash; }

private:
    TDataSet* ds_;
};

class RtfGrid : public ::testing::Test {
protected:
    void SetUp() override {
        ds.Name = "Expenses";
        ds.AddRow({TVariant(std::string("Smith")), TVariant(12)});
        // Backslash and braces are RTF control characters and the null Qty must come out as an
        // empty cell, so this row covers escaping and nulls at once.
        ds.AddRow({TVariant(std::string("C:\\{x}")), TVariant()});
        ds.Open();
        // Shows two of the three fields; the tests that need a blob column add the memo Note
        // themselves.
        grid.cols = {{&ds.FieldByName("Name"), 50}, {&ds.FieldByName("Qty"), 40}};
    }
    MemDataSet ds{std::vector<ColumnDef>{{"Name", ftString, 20}, {"Qty", ftInteger}, {"Note", ftMemo}}};
    // Declared after ds because it takes its address: members are built in this order and
    // destroyed in reverse.
    FakeGrid grid{&ds};
    svtest::TempDir dir;
};

// An inch is 1440 twips, so 96 dpi gives 15 twips a pixel and 120 dpi gives 12.
TEST(RtfGridUnits, DefaultsAndPixelScaling) {
    TRTFFile at96(96), at120(120);
    EXPECT_EQ(at96.TwipsPerPixel, 15);
    EXPECT_EQ(at120.TwipsPerPixel, 12);
    // 15840 - 1440 - 1440: the default paper is 11 inches wide with one-inch margins, which leaves
    // 12960 twips for cells.
    EXPECT_EQ(at96.PaperWidth - at96.MarginLeft - at96.MarginRight, 12960);
    EXPECT_TRUE(at96.Landscape);
}

TEST(RtfGridUnits, PageSetupConvertsTheLocaleUnit) {
    TRTFFile f(96);
    // With true the values are thousandths of an inch: 8500 * 1440 / 1000 = 12240. The width is
    // below the height, so the page is portrait.
    f.ApplyPageSetup({8500, 11000, 1000, 1000, 1000, 1000}, true);
    EXPECT_EQ(f.PaperWidth, 12240);
    EXPECT_EQ(f.PaperHeight, 15840);
    EXPECT_EQ(f.MarginLeft, 1440);
    EXPECT_FALSE(f.Landscape);
    // With false they are hundredths of a millimetre, so 2540 is one inch, or 1440 twips.
    f.ApplyPageSetup({29700, 21000, 2540, 2540, 2540, 2540}, false);
    EXPECT_EQ(f.MarginTop, 1440);
    EXPECT_EQ(f.PaperWidth, 16838);  // 29700 * 144 / 254 = 16837.8
    EXPECT_TRUE(f.Landscape);

    // An empty result must leave the values of the last ApplyPageSetup alone.
    f.PageSetupDialog = [] { return std::optional<TPageSetupValues>(); };  // cancelled
    f.PageSetup();
    EXPECT_EQ(f.PaperWidth, 16838);
}

TEST(RtfGridUnits, PageSetupDialogThroughTheSeam) {
    auto scripted = std::make_shared<sv::gui::ScriptedDialogs>();
    // The dialogs are shared by the whole process, so the earlier set is kept and put back at the
    // end; otherwise later tests would get the scripted one.
    auto previous = sv::gui::SetDialogs(scripted);
    TRTFFile f(96);
    f.UsUnits = false;
    scripted->QueueAccept(true);
    scripted->QueuePageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                          QMarginsF(25.4, 25.4, 25.4, 25.4), QPageLayout::Millimeter));
    f.PageSetup();
    EXPECT_EQ(f.PaperWidth, 11906);  // 21000 * 144 / 254 = 11905.5
    EXPECT_EQ(f.MarginLeft, 1440);
    EXPECT_FALSE(f.Landscape);
    scripted->QueueAccept(false);
    // No layout queued here gives a margin of 7, so finding it afterwards shows that the rejected
    // dialog changed nothing.
    f.MarginLeft = 7;
    f.PageSetup();
    EXPECT_EQ(f.MarginLeft, 7);
    sv::gui::SetDialogs(previous);
}

// The scale is 15 twips at 10 points and shrinks as the font grows: 15 * 10 / 8 = 18.75 gives 19,
// and 15 * 10 / 12 = 12.5 gives 12, because a half goes to the even number.
TEST_F(RtfGrid, GridFontRescalesTwipsPerPixelAndCellGap) {
    struct Case { double points; int pixels; int twips; };
    const Case cases[] = {{8, -1, 19}, {12, -1, 12}, {10, -1, 15},
                          {-1, 16, 12},  // 16 px at 96 dpi is 12 points
                          {0, 0, 15}};   // no size: unscaled
    for (const Case& c : cases) {
        // A new writer each time, since Execute changes TwipsPerPixel and the next case must start
        // from 15 again.
        TRTFFile f(96);
        grid.points = c.points;
        grid.pixels = c.pixels;
        grid.hash = 8;
        f.Grid = &grid;
        f.FileName = dir / "out.rtf";
        f.Execute();
        EXPECT_EQ(f.TwipsPerPixel, c.twips) << c.points << " " << c.pixels;
        // The gap follows the rescaled value: at 19 twips it is 8 * 19 * 30 / 8 = 570.
        EXPECT_EQ(f.CellGap, RoundEven(8.0 * c.twips * 30 / 8));
    }
}

// Cell edges are running sums in twips: 50 * 15 + 450 = 1200, then 1200 + 40 * 15 + 450 = 2250.
// Only the header row has top borders, as each later row sits on the bottom border of the one
// above, and only the last cell of a row draws its right edge.
TEST_F(RtfGrid, TwoColumnsTwoRecordsGiveTheExactDocument) {
    TRTFFile f(96);
    f.Grid = &grid;
    f.FileName = dir / "out.rtf";
    f.Execute();
    // 15 twips a pixel, cell gap 8 * 15 * 30 / 8 = 450.
    const std::string expected =
        "{\\rtf1\\ansi \\deff0{\\fonttbl\r\n"
        "{\\f0\\froman Times New Roman;}{\\f1\\froman Times New Roman;}{\\f2\\fswiss Arial;}}\r\n"
        "{\\colortbl\\red0\\green0\\blue0;}\r\n"
        "{\\stylesheet{\\fs20 \\snext0 Normal;}}\r\n"
        "{\\info{\\title " + f.FileName + "}}\r\n"
        "\\paperw15840\\paperh12240\r\n"
        "\\margl1440\\margr1440\\margt1440\\margb1440\r\n"
        "\\landscape\r\n"
        "\\widowctrl\\hyphhotz200\\ftnbj\\ftnrestart \\pard \\sl0 \r\n"
        "{\\plain }\\sectd \\headery720\\footery720\\endnhere\r\n"
        "{\\header \\pard \\qc\\sl0 \r\n"
        "{\\plain \\b\\f2 Expenses \\par}}\r\n"
        "{\\footer \\pard \\qc\\sl0 {\\plain \\f2 \\chpgn \\par}}\r\n"
        "\r\n"
        "\\trowd \\trql\\trgaph88 \\trkeep \\trhdr\r\n"
        "\\clbrdrt\\brdrs \\clbrdrl\\brdrs \\clbrdrb\\brdrs \\cellx1200\r\n"
        "\\clbrdrt\\brdrs \\clbrdrl\\brdrs \\clbrdrb\\brdrs \\clbrdrr\\brdrs \\cellx2250\r\n"
        "\\pard\\intbl\r\n"
        "{\\plain \\f1 \\b Name}\\cell \\pard \\intbl \r\n"
        "{\\plain \\f1 \\b Qty}\\cell \\pard \\intbl \r\n"
        "\\row\r\n"
        "\\trowd \\trql\\trgaph88 \\trkeep\r\n"
        "\\clbrdrl\\brdrs \\clbrdrb\\brdrs \\cellx1200\r\n"
        "\\clbrdrl\\brdrs \\clbrdrb\\brdrs \\clbrdrr\\brdrs \\cellx2250\r\n"
        "\\pard\\intbl\r\n"
        "{\\plain \\f1 Smith}\\cell \\pard \\intbl \r\n"
        "{\\plain \\f1 12}\\cell \\pard \\intbl \r\n"
        "\\row\r\n"
        "\\trowd \\trql\\trgaph88 \\trkeep\r\n"
        "\\clbrdrl\\brdrs \\clbrdrb\\brdrs \\cellx1200\r\n"
        "\\clbrdrl\\brdrs \\clbrdrb\\brdrs \\clbrdrr\\brdrs \\cellx2250\r\n"
        "\\pard\\intbl\r\n"
        "{\\plain \\f1 C:\\\\\\{x\\}}\\cell \\pard \\intbl \r\n"
        "{\\plain \\f1 }\\cell \\pard \\intbl \r\n"
        "\\row\r\n"
        "\\pard \r\n"
        "\r\n"
        "}\r\n";
    // Bytes are compared, so the CR LF line ends count too. The expected title holds the path
    // unescaped, which is right as long as the temporary path has no character that RTF escapes.
    EXPECT_EQ(svtest::ReadFileBytes(f.FileName), expected);
}

TEST_F(RtfGrid, ColumnsSplitIntoTablesByWidth) {
    TRTFFile f(96);
    f.Grid = &grid;
    // Without a gap a cell is just its pixels times 15 wide.
    f.CellGap = 0;
    // 12960 twips available at 15 twips a pixel: 864 pixels.
    struct Case { std::vector<int> widths; std::vector<std::vector<int>> rights; };
    // 400 + 464 = 864 pixels fill the page; 400 + 465 = 865 come to 12975 twips, so the second
    // column opens a table whose edges count from 0 again. A column of 900 pixels would need 13500
    // twips and is cut to 12960.
    const Case cases[] = {
        {{400, 464}, {{6000, 12960}}},                 // exactly fits
        {{400, 465}, {{6000}, {6975}}},                // one twip too wide: new table
        {{900, 100}, {{12960}, {1500}}},               // alone wider than the page
        {{100, 900, 100}, {{1500}, {12960}, {1500}}},
    };
    for (const Case& c : cases) {
        // One writer serves all the cases, so the tables of the last one are dropped first.
        f.Tables.clear();
        grid.cols.clear();
        for (int w : c.widths) grid.cols.push_back({&ds.FieldByName("Name"), w});
        // In the first case the page is already full, so a memo that counted would show up as a
        // second table.
        grid.cols.push_back({&ds.FieldByName("Note"), 10});  // a memo never appears
        f.BuildTables();
        ASSERT_EQ(f.Tables.size(), c.rights.size());
        for (std::size_t t = 0; t < c.rights.size(); ++t) EXPECT_EQ(f.Tables[t]->CellRights, c.rights[t]);
    }
}

// Each column takes 800 * 15 + 450 = 12450 twips, so two of them can't share 12960 and each gets a
// table of its own.
TEST_F(RtfGrid, SplitTablesEachCarryEveryRecordWithAPageBreakBetween) {
    TRTFFile f(96);
    grid.cols = {{&ds.FieldByName("Name"), 800}, {&ds.FieldByName("Qty"), 800}};
    f.Grid = &grid;
    f.FileName = dir / "split.rtf";
    f.Execute();
    const std::string doc = svtest::ReadFileBytes(f.FileName);
    EXPECT_NE(doc.find("\\pard \r\n\\page \\par\r\n\\trowd"), std::string::npos);
    std::size_t rows = 0;
    for (std::size_t at = doc.find("\\row\r\n"); at != std::string::npos; at = doc.find("\\row\r\n", at + 1)) ++rows;
    EXPECT_EQ(rows, 6u);  // two tables, each a header and two records
}

TEST_F(RtfGrid, BlobOnlyAndColumnlessGrids) {
    grid.cols = {{&ds.FieldByName("Note"), 100}};
    TRTFFile blobOnly(96);
    blobOnly.Grid = &grid;
    blobOnly.FileName = dir / "blob.rtf";
    blobOnly.Execute();
    // The memo is dropped but its table stays, without columns; a grid with no columns at all
    // makes no table.
    ASSERT_EQ(blobOnly.Tables.size(), 1u);
    EXPECT_TRUE(blobOnly.Tables[0]->Columns.empty());

    grid.cols.clear();
    TRTFFile none(96);
    none.Grid = &grid;
    none.FileName = dir / "none.rtf";
    none.Execute();
    EXPECT_TRUE(none.Tables.empty());
    const std::string doc = svtest::ReadFileBytes(none.FileName);
    // The last seven bytes are a line end, an empty line and the closing brace on its own line.
    EXPECT_EQ(doc.substr(doc.size() - 7), "\r\n\r\n}\r\n");
    EXPECT_EQ(doc.find("\\trowd"), std::string::npos);
}

TEST(RtfGridEscape, LiteralCharactersAndPaths) {
    EXPECT_EQ(RtfEscapeCp1252("a\\b{c}d\xE9"), "a\\\\b\\{c\\}d\\'e9");
    // 0x7F passes through as it is; bytes from 0x80 up become hex escapes with lower-case digits.
    EXPECT_EQ(RtfEscapeCp1252("\x80\x93\x94\x7F\xFF"), "\\'80\\'93\\'94\x7F\\'ff");
    // Paths are UTF-8. A character that Windows-1252 has gets a hex escape; another gets its
    // decimal UTF-16 number, here 916 for U+0394, with ? for readers that can't show it.
    EXPECT_EQ(RtfEscapePath("/tmp/caf\xC3\xA9/\xCE\x94.rtf"), "/tmp/caf\\'e9/\\u916?.rtf");
    // U+1F600 needs the surrogates D83D and DE00. RTF numbers are signed 16-bit, so 55357 - 65536
    // = -10179 and 56832 - 65536 = -8704.
    EXPECT_EQ(RtfEscapePath("\xF0\x9F\x98\x80"), "\\u-10179?\\u-8704?");
}

TEST_F(RtfGrid, SaveFailureAndLaunching) {
    TRTFFile f(96);
    f.Grid = &grid;
    f.FileName = dir / "missing-folder/out.rtf";
    try {
        f.Execute();
        FAIL() << "no exception";
    } catch (const sv::rtl::Exception& e) {
        EXPECT_EQ(e.Message(), "Not able to create a table output file " + f.FileName +
                                   ". Check the file is not already opened by a word processor");
    }

    std::vector<std::string> launched, warned;
    TRTFFile g(96);
    g.Grid = &grid;
    g.FileName = dir / "ok.rtf";
    g.LaunchFile = true;
    // Answers true for opening and false for printing, so one launcher serves both the success and
    // the failure.
    g.Launcher = [&](const std::string& p, bool print) { launched.push_back(p + (print ? " print" : " open")); return !print; };
    g.Warn = [&](const std::string& t) { warned.push_back(t); };
    g.Execute();
    // Checked before the print run, which adds to the same list through its copy of the launcher.
    EXPECT_EQ(launched, std::vector<std::string>{g.FileName + " open"});
    EXPECT_TRUE(warned.empty());
    TRTFFile p(96);
    p.Grid = &grid;
    p.FileName = dir / "print.rtf";
    p.LaunchFile = p.PrintFile = true;
    p.Launcher = g.Launcher;
    p.Warn = g.Warn;
    p.Execute();
    // A refused launch gives one warning with the file's path, and Execute does not raise.
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_NE(warned[0].find(p.FileName), std::string::npos);
}

TEST_F(RtfGrid, UnrtfReadsTheDocumentBackAsText) {
    // The shell answers non-zero when unrtf is not installed, and the test is then skipped.
    if (std::system("command -v unrtf >/dev/null 2>&1") != 0) GTEST_SKIP() << "unrtf missing";
    TRTFFile f(96);
    f.Grid = &grid;
    f.FileName = dir / "read.rtf";
    f.Execute();
    const std::string out = dir / "read.txt";
    ASSERT_EQ(std::system(("unrtf --text '" + f.FileName + "' > '" + out + "' 2>/dev/null").c_str()), 0);
    const std::string text = svtest::ReadFileBytes(out);
    for (const char* expected : {"Name", "Qty", "Smith", "12", "C:\\{x}"})
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
}

// unrtf's HTML output names every character it read (its text output keeps
// only the low byte of each); Qt turns the entities back into text.
TEST_F(RtfGrid, UnrtfReadsEveryWindows1252CharacterWhole) {
    if (std::system("command -v unrtf >/dev/null 2>&1") != 0) GTEST_SKIP() << "unrtf missing";
    // Some literals are split in two because a hex escape takes in every hex digit after it, and
    // the letters b and c are hex digits.
    const struct {
        const char* cp1252;
        const char* utf8;
    } values[] = {
        {"Caf\xE9 M\xFCller", "Caf\xC3\xA9 M\xC3\xBCller"},
        {"\x80 12", "\xE2\x82\xAC 12"},
        {"\x93quoted\x94 \x91it\x92s", "\xE2\x80\x9Cquoted\xE2\x80\x9D \xE2\x80\x98it\xE2\x80\x99s"},
        {"a\x96" "b\x97" "c\x85", "a\xE2\x80\x93" "b\xE2\x80\x94" "c\xE2\x80\xA6"},
        {"{\xA3} \\ \xBD", "{\xC2\xA3} \\ \xC2\xBD"},
    };
    MemDataSet one{std::vector<ColumnDef>{{"Text", ftString, 40}}};
    for (const auto& v : values) one.AddRow({TVariant(std::string(v.cp1252))});
    one.Open();
    FakeGrid g(&one);
    g.cols = {{&one.FieldByName("Text"), 300}};
    TRTFFile f(96);
    f.Grid = &g;
    f.FileName = dir / "high.rtf";
    f.Execute();
    const std::string doc = svtest::ReadFileBytes(f.FileName);
    // The cast matters where char is signed: a high byte would be negative there and never reach
    // 0x80.
    EXPECT_EQ(std::count_if(doc.begin(), doc.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }), 0)
        << "the document stays 7-bit";

    const std::string out = dir / "high.html";
    ASSERT_EQ(std::system(("unrtf --html '" + f.FileName + "' > '" + out + "' 2>/dev/null").c_str()), 0);
    QTextDocument html;
    html.setHtml(QString::fromUtf8(svtest::ReadFileBytes(out)));
    const QString text = html.toPlainText();
    for (const auto& v : values)
        EXPECT_TRUE(text.contains(QString::fromUtf8(v.utf8))) << v.utf8 << "\n" << text.toStdString();
}

}  // namespace
}  // namespace sv::wordproc
