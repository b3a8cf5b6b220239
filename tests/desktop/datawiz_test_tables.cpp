// The wizard over real tables: an export read back by a text import, and a
// restructure copy into a table with other field sizes.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QPushButton>
#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "component/sorvandel.h"
#include "component/tablestructure.h"
#include "desktop/datawiz.h"
#include "platform/data/fields.h"
#include "platform/gui/dialogs_double.h"
#include "platform/rtl/convert.h"
#include "support/tempdir.h"

namespace sv::desktop {
namespace {

using component::TSorvandel;

// Builds pairs of tables with one layout, fills the source with edge-case rows, drives the wizard
// from one to the other and compares the records as text. MakeTable creates the file on disk, Fill
// appends rows to an opened table, and Records turns chosen fields into strings that two tables
// can be compared by. The wizard's file choice and messages go through scripted dialogs, which
// must be in place, with a file queued, before Finish is clicked. Expected counts follow from
// Fill: 11 rows, with names repeating every four.
void MakeTable(const std::string& path, int nameSize) {
    TSorvandel ds;
    component::TTableStructure s(ds);
    s.AddNewField("ID", db::ftInteger, 0, false, "", "", "");
    s.AddNewField("NAME", db::ftString, nameSize, false, "", "", "");
    s.AddNewField("FLAG", db::ftBoolean, 0, false, "", "", "");
    s.AddNewField("PRICE", db::ftCurrency, 0, false, "", "", "");
    s.AddNewField("WHEN", db::ftDateTime, 0, false, "", "", "");
    s.AddNewField("RATIO", db::ftFloat, 0, false, "", "", "");
    s.AddNewField("SEQ", db::ftAutoInc, 0, false, "", "", "");
    s.AddNewField("NOTES", db::ftMemo, 0, false, "", "", "");
    s.AddNewIndex("", {"ID"});
    // A fatal assertion leaves only this helper, which has to return void for it, so the calling
    // test still runs on after a failure here.
    ASSERT_GE(s.CreateNewTable(path), 0);
}

// Rows for every 20th year from 1900 to 2100, times of day included.
void Fill(TSorvandel& ds) {
    // The names carry an apostrophe, the quote and comma that a delimited text must protect, an
    // empty value and a byte outside ASCII.
    const char* names[] = {"O'Brien", "say \"hi\", twice", "", "Zo\xEB"};
    int i = 0;
    for (int year = 1900; year <= 2100; year += 20, ++i) {
        ds.Append();
        ds.FieldByName("ID").SetAsInteger(i + 1);
        ds.FieldByName("NAME").SetAsString(names[i % 4]);
        ds.FieldByName("FLAG").SetAsBoolean(i % 2 == 0);
        ds.FieldByName("PRICE").SetAsFloat(i * 1234.56 - 99.99);
        // Day 28 exists in every month, so the month can move with i without making an invalid
        // date.
        const double date = rtl::EncodeDate(year, 1 + i % 12, 28);
        const double time = rtl::EncodeTime(i % 24, 59, 30, 0);
        // For a negative day number the time is subtracted, so the fraction grows away from zero:
        // day -2 at noon is -2.5, not -1.5.
        ds.FieldByName("WHEN").SetAsDateTime(date >= 0 ? date + time : date - time);
        // Row 3 holds a tiny negative number, which a text form with few decimals would turn into
        // zero.
        ds.FieldByName("RATIO").SetAsFloat(i == 3 ? -1e-7 : i * 0.125);
        ds.FieldByName("NOTES").SetAsString("memo " + std::to_string(i));
        ds.Post();
    }
}

// The bar after each value keeps neighbours apart, so "1" and "23" differ from "12" and "3". The
// loop leaves the table at its end.
std::vector<std::string> Records(TSorvandel& ds, std::initializer_list<const char*> fields) {
    std::vector<std::string> out;
    for (ds.First(); !ds.Eof(); ds.Next()) {
        std::string line;
        for (const char* f : fields) line += ds.FieldByName(f).AsString() + "|";
        out.push_back(line);
    }
    return out;
}

TEST(WizardTables, ExportReadsBackThroughTheTextImport) {
    svtest::TempDir dir;
    MakeTable(dir / "src.svi", 20);
    MakeTable(dir / "dst.svi", 20);
    TSorvandel src, dst;
    src.SetTableName(dir / "src.svi");
    src.Open();
    Fill(src);
    dst.SetTableName(dir / "dst.svi");
    dst.Open();

    auto dialogs = std::make_shared<gui::ScriptedDialogs>();
    gui::ScopedDialogs use(dialogs);
    const std::string text = dir / "src.txt";
    {
        // The block destroys the export form before the import begins.
        TDataConvertForm out;
        out.SetupExport(src, "src.svi");
        out.findChild<QComboBox*>("StrDelimCB")->setEditText("\"");
        out.findChild<QComboBox*>("FldDelimCB")->setCurrentIndex(1);  // tab
        out.findChild<QComboBox*>("DateFormatCB")->setCurrentText("YDM");
        out.findChild<QCheckBox*>("FirstRowCB")->setChecked(true);
        out.NextBtnClick();
        out.NextBtnClick();
        dialogs->QueueFile(QString::fromStdString(text));
        out.FinishBtnClick();
    }
    TDataConvertForm in;
    // The import has to be given the same delimiters and date order as the export, or fields would
    // split differently and days and months change places.
    in.SetupTextImport(text, dst, "dst.svi", "src.txt");
    in.findChild<QComboBox*>("StrDelimCB")->setCurrentIndex(0);
    in.findChild<QComboBox*>("FldDelimCB")->setCurrentIndex(1);
    in.findChild<QComboBox*>("DateFormatCB")->setCurrentText("YDM");
    in.NextBtnClick();
    in.NextBtnClick();
    // Fields count from zero in MakeTable's order, so 6 is SEQ.
    in.ChooseSource(6, 0);  // SEQ numbers itself
    in.NextBtnClick();
    in.FinishBtnClick();
    EXPECT_EQ(in.LastErrors(), 0);
    EXPECT_EQ(in.LastInserted(), 11);
    // This deduces an initializer_list that both calls can share. NOTES is left out of the
    // comparison.
    const auto fields = {"ID", "NAME", "FLAG", "PRICE", "WHEN", "RATIO", "SEQ"};
    EXPECT_EQ(Records(dst, fields), Records(src, fields));
}

TEST(WizardTables, RestructureCopiesIntoNewSizes) {
    svtest::TempDir dir;
    MakeTable(dir / "old.svi", 20);
    MakeTable(dir / "new.svi", 5);
    TSorvandel oldT, newT;
    oldT.SetTableName(dir / "old.svi");
    oldT.Open();
    Fill(oldT);
    newT.SetTableName(dir / "new.svi");
    newT.SetKeepAutoInc(true);   // as the designer makes its new table
    newT.Open();
    auto dialogs = std::make_shared<gui::ScriptedDialogs>();
    gui::ScopedDialogs use(dialogs);
    TDataConvertForm wiz;
    wiz.SetupRestructure(oldT, newT, "old.svi", "new.svi");
    EXPECT_TRUE(wiz.RowMarked(1));   // NAME 20 into 5
    EXPECT_FALSE(wiz.RowMarked(0));
    wiz.NextBtnClick();
    wiz.show();
    // A real click on the shown form runs the button's own signal path, unlike the direct handler
    // calls above.
    QTest::mouseClick(wiz.findChild<QPushButton*>("FinishBtn"), Qt::LeftButton);
    QCoreApplication::processEvents();
    // Six names do not fit, so the user is asked; the default answer of the
    // scripted box is Yes. SEQ keeps its values.
    ASSERT_EQ(dialogs->Messages().size(), 2u);
    // The six are "O'Brien" (7 characters) in rows 0, 4 and 8 and the 15-character name in rows 1,
    // 5 and 9; the other two names fit into 5.
    EXPECT_EQ(dialogs->Messages()[0].text, "Restructure complete\n\rErrors detected = 0\n\rRecords inserted = "
                                           "11\r\nValues cut to fit their fields = 6");
    EXPECT_EQ(wiz.LastCut(), 6);
    EXPECT_EQ(wiz.Result(), gui::ModalResult::Ok);
    // NAME is left out because its cut values must differ from the source.
    EXPECT_EQ(Records(newT, {"ID", "PRICE", "WHEN", "SEQ", "NOTES"}), Records(oldT, {"ID", "PRICE", "WHEN", "SEQ", "NOTES"}));
    // Records left the table at its end, so go back to the start and on to row 1, whose name keeps
    // its first five characters, the quote included.
    newT.First();
    newT.Next();
    EXPECT_EQ(newT.FieldByName("NAME").AsString(), "say \"");
}

}  // namespace
}  // namespace sv::desktop
