/*
 * Drives the data wizard form through text import, table import, restructure and export, and
 * checks what it shows, returns and writes. A test sets up the form for one kind of run, steps
 * through its pages 0 to 4 with the buttons, and then reads the grids, the target table or the
 * exported file. Which pages come up depends on the run: delimited text passes by page 1, a table
 * import starts at page 3, and an export goes from page 2 to page 4. Message boxes and file
 * dialogs are answered from a queue, so the replies must be queued before the click that needs
 * them. Errors raised in button handlers end up in a list of texts that the tests compare.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>

#include "desktop/datawiz.h"
#include "wizard_clicks.h"
#include "platform/data/fields.h"
#include "platform/gui/dialogs_double.h"
#include "platform/gui/services.h"
#include "platform/rtl/convert.h"
#include "support/memdataset.h"
#include "support/tempdir.h"
#include "support/files.h"

namespace sv::desktop {
namespace {

using db::TVariant;
using db::test::ColumnDef;
using db::test::MemDataSet;
using gui::ModalResult;

// A field's values, sorted: the test table inserts before its current record.
std::vector<std::string> Column(MemDataSet& ds, const char* field) {
    // Leaves the table at its end, so a caller must not count on the current record afterwards.
    // The sort is by text, not by number: ages 7 and 1234 come out as "", "1234", "7" when one
    // more is empty.
    std::vector<std::string> out;
    for (ds.First(); !ds.Eof(); ds.Next()) out.push_back(ds.FieldByName(field).AsString());
    std::sort(out.begin(), out.end());
    return out;
}

// Shared setup for the wizard tests. The order of the fields matters: dialogs must exist before
// useDialogs takes it, and form comes last so that it is destroyed first, while the scripted
// dialogs are still in place.
class WizardTest : public testing::Test {
protected:
    void SetUp() override {
        // The handler holds a pointer to this fixture, so TearDown has to put the previous one
        // back before the fixture goes away.
        previousHandler = gui::SetExceptionHandler([this](const QString& m) { shown.push_back(m); });
        TDateNames n;
        // With a fixed today and the default day and month names, nothing the form derives from
        // them changes with the day the tests run.
        n.Today = rtl::EncodeDate(2026, 12, 17);
        n.LongDayNames = rtl::FormatSettings{}.LongDayNames;
        n.LongMonthNames = rtl::FormatSettings{}.LongMonthNames;
        form.SetDateNames(n);
    }
    void TearDown() override {
        form.hide();
        gui::SetExceptionHandler(previousHandler);
    }

    // Finds a widget by its object name. A missing name is recorded as a failure but null is still
    // returned, since a fatal assertion needs a function that returns void; callers that use the
    // pointer at once will then crash.
    template <class T>
    T* Child(const char* name) {
        T* w = form.findChild<T*>(name);
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    QPushButton* Btn(const char* name) { return Child<QPushButton>(name); }
    // Clicks as the user does and lets the queued close run.
    void Click(const char* name) {
        svdesk::ClickButton(form, name);
        // Hands errors raised by the click to the handler, so a test can read shown right after
        // Click.
        gui::FlushExceptions();
    }
    // Gives the enabled state of back, next and finish as three digits: "010" means that only next
    // can be pressed, "101" that next alone is off.
    std::string Buttons() {
        std::string s;
        for (const char* n : {"PriorBtn", "NextBtn", "FinishBtn"}) s += Btn(n)->isEnabled() ? '1' : '0';
        return s;
    }
    // A grid position without an item reads as empty text, so comparing with "" cannot tell a
    // missing item from an empty one.
    QString Cell(const char* grid, int r, int c) {
        const QTableWidgetItem* item = Child<QTableWidget>(grid)->item(r, c);
        return item ? item->text() : QString();
    }
    // The items keep their order, so a position in this list is also the number that ChooseSource
    // takes, with 0 for "no field".
    QStringList ComboItems(const char* name) {
        QStringList l;
        auto* cb = Child<QComboBox>(name);
        for (int i = 0; i < cb->count(); ++i) l << cb->itemText(i);
        return l;
    }
    std::vector<QString> MessageTexts() {
        return dialogs->MessageTexts();
    }

    // Kept here as well as in useDialogs, so that tests can queue replies and read back the calls.
    std::shared_ptr<gui::ScriptedDialogs> dialogs = std::make_shared<gui::ScriptedDialogs>();
    gui::ScopedDialogs useDialogs{dialogs};
    gui::ExceptionHandler previousHandler;
    std::vector<QString> shown;
    svtest::TempDir dir;
    TDataConvertForm form;
};

// ---- Text import ------------------------------------------------------------------

MemDataSet* NewPeople() {
    // The caller owns the returned table; the tests wrap it in a unique_ptr at once.
    auto* ds = new MemDataSet({{"Name", db::ftString, 10}, {"Age", db::ftInteger}, {"Born", db::ftDateTime}});
    ds->Open();
    return ds;
}

// Follows a delimited file through all its pages, back once, and into the table. The later tests
// rely on the same page order and check only what differs.
TEST_F(WizardTest, DelimitedTextImportWalksThePages) {
    const std::string path = dir / "people.txt";
    // The lines cover separate cases. The single quotes round Ann stay, because the string
    // delimiter is the double quote; "1,234" keeps its comma inside the quotes and becomes 1234;
    // Bob's x is no integer and makes the one error; Cy's empty date makes none.
    svtest::WriteFileBytes(path, "Name,Age,Born\r\n'Ann',\"1,234\",3/4/1950\r\nBob,x,12/25/2001 10:00 pm\r\n\"Cy\",7,\r\n");
    std::unique_ptr<MemDataSet> people(NewPeople());
    form.SetupTextImport(path, *people, "people", "people.txt");
    form.show();

    EXPECT_EQ(form.windowTitle(), "Data Import from people.txt to people");
    EXPECT_EQ(Child<QLabel>("ImportLabel")->text(), "Import data from people.txt");
    EXPECT_EQ(Child<QLabel>("TargetLabel")->text(), "Import data to people");
    // The raw sample shows the header too, and the line break at the end of the file adds no fifth
    // row.
    EXPECT_EQ(Child<QTableWidget>("InputSG")->rowCount(), 4);
    EXPECT_EQ(Cell("InputSG", 0, 0), "Name,Age,Born");
    EXPECT_EQ(ComboItems("FldDelimCB").at(Child<QComboBox>("FldDelimCB")->currentIndex()), "[Comma]");
    EXPECT_EQ(Child<QComboBox>("StrDelimCB")->currentText(), "\"");
    EXPECT_EQ(form.PageIndex(), 0);
    EXPECT_EQ(form.StatusText(), "Data Import assistant");
    EXPECT_EQ(Buttons(), "010");

    Click("NextBtn");  // delimited: the width page is passed by
    EXPECT_EQ(form.PageIndex(), 2);
    EXPECT_EQ(form.StatusText(), "Formatting information used to process the import text data");
    EXPECT_EQ(Buttons(), "110");
    // Going back passes by the width page as well, from 2 straight to 0.
    Click("PriorBtn");
    EXPECT_EQ(form.PageIndex(), 0);
    Click("NextBtn");

    Click("NextBtn");
    EXPECT_EQ(form.PageIndex(), 3);
    EXPECT_EQ(form.StatusText(), "Map import data fields from the pull down list to the target table's fields");
    // The names carry sample values from the second line, since the first one holds the headings.
    // Quotes used as string delimiter are already gone, as in {1,234}.
    EXPECT_EQ(ComboItems("CB1"), (QStringList{"no field", "Field 1 {'Ann'}", "Field 2 {1,234}", "Field 3 {3/4/1950}"}));
    // The mapping grid has a row for each target field, with the chosen source in column 0 and the
    // target's name in column 1.
    EXPECT_EQ(Cell("SG1", 2, 0), "Field 3 {3/4/1950}");
    EXPECT_EQ(Cell("SG1", 2, 1), "Born");
    EXPECT_FALSE(form.RowMarked(0));

    Click("NextBtn");
    EXPECT_EQ(form.PageIndex(), 4);
    EXPECT_EQ(form.StatusText(), "Sample processed data using the current import settings");
    EXPECT_EQ(Buttons(), "101");
    // For text the entries here are plain numbers: fields 1 to 3 onto Name, Age and Born give 0,
    // 1, 2. The table import packs two numbers into an entry instead.
    EXPECT_EQ(form.FieldMap(), (std::vector<int>{0, 1, 2}));
    // Preview rows: lines 1..3; a conversion that raises shows nothing.
    EXPECT_EQ(Cell("OutputSG", 0, 0), "'Ann'");
    EXPECT_EQ(Cell("OutputSG", 0, 1), "1234");
    EXPECT_EQ(Cell("OutputSG", 0, 2), "3/4/1950");
    EXPECT_EQ(Cell("OutputSG", 1, 1), "");
    // The value went through the date field and came back in its display form: the file has "10:00
    // pm", the preview adds seconds and capitals.
    EXPECT_EQ(Cell("OutputSG", 1, 2), "12/25/2001 10:00:00 PM");
    // The preview works with the target table itself, so it must leave it in browse state and
    // without a record of its own.
    EXPECT_EQ(people->State(), db::dsBrowse);
    EXPECT_EQ(people->RecordCount(), 0);

    Click("FinishBtn");
    EXPECT_EQ(form.Result(), ModalResult::Ok);
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(Column(*people, "Name"), (std::vector<std::string>{"'Ann'", "Bob", "Cy"}));
    // Bob's record is inserted although his age failed; the field just stays empty. That is why
    // the summary counts one error and still three records.
    EXPECT_EQ(Column(*people, "Age"), (std::vector<std::string>{"", "1234", "7"}));
    ASSERT_EQ(dialogs->Messages().size(), 1u);
    EXPECT_EQ(dialogs->Messages()[0].kind, gui::MsgKind::Information);
    EXPECT_EQ(dialogs->Messages()[0].text, "Data import complete\r\nErrors detected = 1\n\rRecords inserted = 3");
    // A transfer that left the controls disabled would freeze views bound to the table.
    EXPECT_FALSE(people->ControlsDisabled());
}

// Covers the width page, where a sample line is cut into fields by widths that can be edited row
// by row or all at once.
TEST_F(WizardTest, FixedWidthImportUsesTheWidthGrid) {
    const std::string path = dir / "fixed.txt";
    svtest::WriteFileBytes(path, "NAME  AGE\nAnn   41 \nBob   7\n");
    std::unique_ptr<MemDataSet> people(NewPeople());
    form.SetupTextImport(path, *people, "people", "fixed.txt");
    form.show();
    // The width grid holds the sample line (the second) cut by the default.
    auto* grid = Child<QTableWidget>("FixedWidthSG");
    EXPECT_EQ(grid->rowCount(), 1);
    EXPECT_EQ(Cell("FixedWidthSG", 0, 0), "Ann   41");
    // The default width of 40 takes in the whole sample line of 9 characters, hence a single row.
    EXPECT_EQ(Cell("FixedWidthSG", 0, 1), "40");

    Child<QRadioButton>("FixedRB")->setChecked(true);
    Click("NextBtn");
    EXPECT_EQ(form.PageIndex(), 1);
    EXPECT_EQ(form.StatusText(), "Field width separating fields in the import text");
    // The width cell is made current first, so that moving away from it after the edit makes the
    // form cut the line again. Width 6 takes "Ann" and its blanks; the rest, "41", becomes a
    // second row with the default width.
    grid->setCurrentCell(0, 1);
    grid->item(0, 1)->setText("6");
    grid->setCurrentCell(0, 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(grid->rowCount(), 2);
    EXPECT_EQ(Cell("FixedWidthSG", 0, 0), "Ann");
    EXPECT_EQ(Cell("FixedWidthSG", 1, 0), "41");
    EXPECT_EQ(Cell("FixedWidthSG", 1, 1), "40");

    // The default width button rewrites every row.
    Child<QSpinBox>("SpinEdit1")->setValue(3);
    Click("WidthBtn");
    // Nine characters cut by 3 give "Ann", a blank piece and "41", so three rows.
    EXPECT_EQ(grid->rowCount(), 3);
    EXPECT_EQ(Cell("FixedWidthSG", 0, 0), "Ann");
    EXPECT_EQ(Cell("FixedWidthSG", 2, 0), "41");
    // Widths 6 and 4 cover the 9 characters between them, which leaves two fields. The refresh is
    // called directly here, without moving the current cell.
    grid->item(0, 1)->setText("6");
    grid->item(1, 1)->setText("4");
    form.RefreshFixedWidthGrid();

    Click("NextBtn");
    EXPECT_EQ(form.PageIndex(), 2);
    EXPECT_FALSE(Child<QComboBox>("FldDelimCB")->isEnabled());
    // On import an unchecked box skips the first line as headings; checked, it makes that line a
    // record.
    Child<QCheckBox>("FirstRowCB")->setChecked(false);
    Click("NextBtn");
    EXPECT_EQ(ComboItems("CB1"), (QStringList{"no field", "Field 1 {Ann}", "Field 2 {41}"}));
    // The text has two fields and the table three, so Born is left without a source.
    EXPECT_EQ(Cell("SG1", 2, 0), "no field");
    Click("NextBtn");
    EXPECT_EQ(Cell("OutputSG", 0, 0), "Ann");
    EXPECT_EQ(Cell("OutputSG", 1, 1), "7");
    Click("FinishBtn");
    EXPECT_EQ(Column(*people, "Age"), (std::vector<std::string>{"41", "7"}));

    // Going back to delimited after the width page frees the delimiter box.
    TDataConvertForm again;
    std::unique_ptr<MemDataSet> other(NewPeople());
    again.SetupTextImport(path, *other, "people", "fixed.txt");
    again.findChild<QRadioButton*>("FixedRB")->setChecked(true);
    // Two steps forward go through the width page to page 2, and two steps back return the same
    // way. Only then is the file switched to delimited, which must undo the disabling of the
    // delimiter box.
    again.NextBtnClick();
    again.NextBtnClick();
    again.PriorBtnClick();
    again.PriorBtnClick();
    EXPECT_EQ(again.PageIndex(), 0);
    again.findChild<QRadioButton*>("DelimitedRB")->setChecked(true);
    again.NextBtnClick();
    EXPECT_TRUE(again.findChild<QComboBox*>("FldDelimCB")->isEnabled());
}

// An empty file must still pass through the wizard: one empty sample row, no delimiters to choose,
// no field to map, and a summary with zeros instead of an error.
TEST_F(WizardTest, EmptyFileOffersNoFieldAndInsertsNothing) {
    const std::string path = dir / "empty.CSV";
    svtest::WriteFileBytes(path, "");
    std::unique_ptr<MemDataSet> people(NewPeople());
    form.SetupTextImport(path, *people, "people", "empty.CSV");
    form.show();
    EXPECT_EQ(Child<QTableWidget>("InputSG")->rowCount(), 1);
    EXPECT_FALSE(Child<QComboBox>("FldDelimCB")->isEnabled());
    EXPECT_FALSE(Child<QComboBox>("StrDelimCB")->isEnabled());
    Click("NextBtn");
    Click("NextBtn");
    EXPECT_EQ(ComboItems("CB1"), QStringList{"no field"});
    Click("NextBtn");
    Click("FinishBtn");
    EXPECT_EQ(MessageTexts(), (std::vector<QString>{"Data import complete\r\nErrors detected = 0\n\rRecords inserted = 0"}));
}

TEST_F(WizardTest, TextImportCountsUnmappableCharactersAndBadLines) {
    const std::string path = dir / "u.txt";
    // UTF-8: the square root has no Windows-1252 byte.
    svtest::WriteFileBytes(path, "caf\xC3\xA9,1\n\xE2\x88\x9A" "2,2\nok,3\n");
    std::unique_ptr<MemDataSet> people(NewPeople());
    form.SetupTextImport(path, *people, "people", "u.txt");
    form.show();
    Click("NextBtn");
    // Checked, so that the first line counts as a record and all three lines are imported.
    Child<QCheckBox>("FirstRowCB")->setChecked(true);
    Click("NextBtn");
    Click("NextBtn");
    people->failPost = false;
    Click("FinishBtn");
    // The character that could not be converted becomes "?" and adds one error, but its record is
    // kept. The accented letter arrives as the single byte E9.
    EXPECT_EQ(Column(*people, "Name"), (std::vector<std::string>{"?2", "caf\xE9", "ok"}));
    EXPECT_EQ(form.LastErrors(), 1);
    EXPECT_EQ(form.LastInserted(), 3);
}

TEST_F(WizardTest, EmptyLinesMakeNoRecords) {
    const std::string path = dir / "gaps.txt";
    // A line of blanks is not empty: it still makes a record.
    svtest::WriteFileBytes(path, "\r\nAnn,1\r\n\r\n\nBob,2\r\n \r\n\r\n");
    std::unique_ptr<MemDataSet> people(NewPeople());
    form.SetupTextImport(path, *people, "people", "gaps.txt");
    form.show();
    Click("NextBtn");
    QTest::mouseClick(Child<QCheckBox>("FirstRowCB"), Qt::LeftButton);
    ASSERT_TRUE(Child<QCheckBox>("FirstRowCB")->isChecked());
    Click("NextBtn");
    // The sample values come from the first line that makes a record, not from the empty line at
    // the top of the file.
    EXPECT_EQ(ComboItems("CB1"), (QStringList{"no field", "Field 1 {Ann}", "Field 2 {1}"}));
    Click("NextBtn");
    // The preview shows the records the import makes, one after the other.
    EXPECT_EQ(Cell("OutputSG", 0, 0), "Ann");
    EXPECT_EQ(Cell("OutputSG", 1, 0), "Bob");
    // This would also pass if the row were missing; the empty name in the table and the count of 3
    // below prove that the blank line makes a record.
    EXPECT_EQ(Cell("OutputSG", 2, 0), "");
    Click("FinishBtn");
    EXPECT_EQ(Column(*people, "Name"), (std::vector<std::string>{"", "Ann", "Bob"}));
    EXPECT_EQ(MessageTexts(), (std::vector<QString>{"Data import complete\r\nErrors detected = 0\n\rRecords inserted = 3"}));
}

TEST_F(WizardTest, PendingEditIsPostedBeforeThePreview) {
    const std::string path = dir / "p.txt";
    svtest::WriteFileBytes(path, "x,1\ny,2\n");
    std::unique_ptr<MemDataSet> people(NewPeople());
    people->AppendRecord({TVariant("Keep"), TVariant(1)});
    // Leaves an edit open on the target, which the wizard has to post before its preview can use
    // the same table.
    people->Edit();
    people->FieldByName("Name").SetAsString("Changed");
    form.SetupTextImport(path, *people, "people", "p.txt");
    form.show();
    Click("NextBtn");
    Click("NextBtn");
    // Makes the post fail on the way from page 3 to page 4. The edit must survive this, so that
    // the user can try again without losing the change.
    people->failPost = true;
    Click("NextBtn");
    // The post failed: the message is shown and the page stays.
    EXPECT_EQ(form.PageIndex(), 3);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(people->State(), db::dsEdit);
    people->failPost = false;
    Click("NextBtn");
    EXPECT_EQ(form.PageIndex(), 4);
    EXPECT_EQ(people->State(), db::dsBrowse);
    // The retry saved the changed name, and the preview added no record beside it.
    EXPECT_EQ(Column(*people, "Name"), std::vector<std::string>{"Changed"});
}

// ---- Table import and restructure ----------------------------------------------------

std::unique_ptr<MemDataSet> OldTable(int rows) {
    // Source table for the copy tests. IDs count from 1 while prices start at 0 and rise by 1.5,
    // so three rows have prices 0, 1.5 and 3.
    auto ds = std::make_unique<MemDataSet>(std::vector<ColumnDef>{
        {"ID", db::ftInteger}, {"Name", db::ftString, 20}, {"Price", db::ftFloat}, {"Code", db::ftString, 4}});
    for (int i = 0; i < rows; ++i)
        ds->AddRow({TVariant(i + 1), TVariant("Item " + std::to_string(i + 1)), TVariant(i * 1.5), TVariant("C")});
    ds->Open();
    return ds;
}

std::unique_ptr<MemDataSet> NewTable() {
    // Differs from the old table on purpose in order, in the case and length of "name", in the
    // type of Price, and by an Extra field without a counterpart. Code has no place here.
    auto ds = std::make_unique<MemDataSet>(std::vector<ColumnDef>{
        {"name", db::ftString, 10}, {"ID", db::ftInteger}, {"Price", db::ftString, 10}, {"Extra", db::ftInteger}});
    ds->Open();
    return ds;
}

TEST_F(WizardTest, TableImportMapsByNameAndMarksMismatches) {
    auto src = OldTable(3);
    auto dst = NewTable();
    form.SetupTableImport(*src, *dst, "new", "old");
    form.show();
    EXPECT_EQ(form.windowTitle(), "Data Import from old to new");
    // There is no text to format, so the run starts at the mapping page, and back is off.
    EXPECT_EQ(form.PageIndex(), 3);
    EXPECT_EQ(Buttons(), "010");
    EXPECT_EQ(Child<QTableWidget>("InputSG")->rowCount(), 3);
    EXPECT_EQ(Cell("InputSG", 2, 1), "Item 3");
    EXPECT_EQ(ComboItems("CB1"), (QStringList{"no field", "ID", "Name", "Price", "Code"}));
    // Names match without regard to case, so Name goes to name. Price stays unmapped although the
    // names agree, because one is a float and the other a string.
    const QString expected[][2] = {{"Name", "name"}, {"ID", "ID"}, {"no field", "Price"}, {"no field", "Extra"}};
    for (int r = 0; r < 4; ++r) {
        EXPECT_EQ(Cell("SG1", r, 0), expected[r][0]);
        EXPECT_EQ(Cell("SG1", r, 1), expected[r][1]);
    }
    // Longer source string, no field, no field.
    EXPECT_EQ((std::vector<bool>{form.RowMarked(0), form.RowMarked(1), form.RowMarked(2), form.RowMarked(3)}),
              (std::vector<bool>{true, false, true, true}));
    // The second argument is the position in the source list, where 0 is "no field" and 1 is ID. A
    // source may feed several targets: ID now goes to both ID and Extra.
    form.ChooseSource(3, 1);  // Extra <- ID
    EXPECT_EQ(Cell("SG1", 3, 0), "ID");
    EXPECT_FALSE(form.RowMarked(3));
    form.ChooseSource(2, 3);  // Price (string) <- Price (float)
    // The choice is accepted but the row stays marked, since the types still differ.
    EXPECT_TRUE(form.RowMarked(2));

    Click("NextBtn");
    // An entry is the source field times 256 plus the target field, both from 0. Name, source 1,
    // into target 0 gives 256; Price, 2 into 2, gives 514.
    EXPECT_EQ(form.FieldMap(), (std::vector<int>{1 * 256 + 0, 0 * 256 + 1, 2 * 256 + 2, 0 * 256 + 3}));
    EXPECT_EQ(Cell("OutputSG", 1, 0), "Item 2");
    EXPECT_EQ(Cell("OutputSG", 1, 2), "1.5");
    EXPECT_EQ(Cell("OutputSG", 1, 3), "2");
    EXPECT_EQ(dst->RecordCount(), 0);
    EXPECT_EQ(Buttons(), "101");
    Click("FinishBtn");
    EXPECT_EQ(MessageTexts(),
              (std::vector<QString>{"Data import complete\n\rErrors detected = 0\n\rRecords inserted = 3"}));
    EXPECT_EQ(Column(*dst, "Price"), (std::vector<std::string>{"0", "1.5", "3"}));
    EXPECT_EQ(form.Result(), ModalResult::Ok);
}

// After a restructure with lost values the user decides: Yes ends with Ok, No with Cancel. A copy
// without losses asks nothing.
TEST_F(WizardTest, RestructureAsksBeforeLosingRecords) {
    struct Case {
        const char* what;
        bool failing;
        // Empty when no question is expected; then only the summary appears.
        std::optional<ModalResult> answer;
        ModalResult result;
    };
    const Case cases[] = {
        {"clean copy", false, std::nullopt, ModalResult::Ok},
        {"values lost, kept going", true, ModalResult::Yes, ModalResult::Ok},
        {"values lost, stopped", true, ModalResult::No, ModalResult::Cancel},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The scripted dialogs are shared by the cases, so old calls are dropped before messages
        // are counted again.
        dialogs->ClearCalls();
        auto src = OldTable(4);
        auto dst = NewTable();
        if (c.failing) {
            // Refuses one value, not the record: ID 2 is lost and counted as an error, yet four
            // records are still inserted.
            dst->FieldByName("ID").OnValidate = [](db::TField& f) {
                if (f.AsInteger() == 2) throw db::EDatabaseError("no 2");
            };
        }
        TDataConvertForm wiz;
        wiz.SetupRestructure(*src, *dst, "old.svi", "new.svi");
        wiz.show();
        EXPECT_EQ(wiz.windowTitle(), "Restrucure of table old.svi");
        // Replies are used in order: the first closes the summary, the second answers the
        // question. The comma makes both calls one statement, so both depend on the condition.
        if (c.answer) dialogs->QueueResult(ModalResult::Ok), dialogs->QueueResult(*c.answer);
        wiz.NextBtnClick();
        QTest::mouseClick(wiz.findChild<QPushButton*>("FinishBtn"), Qt::LeftButton);
        // Click works only on the fixture's form, so for this one the queued close is run by hand.
        QCoreApplication::processEvents();
        const auto messages = dialogs->Messages();
        ASSERT_EQ(messages.size(), c.answer ? 2u : 1u);
        EXPECT_EQ(messages[0].text, QString("Restructure complete\n\rErrors detected = ") +
                                        (c.failing ? "1" : "0") + "\n\rRecords inserted = 4");
        if (c.answer) {
            EXPECT_EQ(messages[1].kind, gui::MsgKind::Warning);
            EXPECT_EQ(messages[1].buttons, gui::MsgButtons::YesNo);
            EXPECT_EQ(messages[1].text,
                      "Some records or values were not copied and will be lost.\r\nComplete the restructure?");
        }
        EXPECT_EQ(wiz.Result(), c.result);
        EXPECT_FALSE(wiz.isVisible());
    }
}

TEST_F(WizardTest, RestructureOfAnEmptyTableOrWithoutMap) {
    auto src = OldTable(0);
    auto dst = NewTable();
    form.SetupRestructure(*src, *dst, "old.svi", "new.svi");
    form.show();
    // A source without records still shows one empty sample row.
    EXPECT_EQ(Child<QTableWidget>("InputSG")->rowCount(), 1);
    Click("NextBtn");
    Click("FinishBtn");
    EXPECT_EQ(MessageTexts(),
              (std::vector<QString>{"Restructure complete\n\rErrors detected = 0\n\rRecords inserted = 0"}));
    // With nothing to lose there is no question, and the result is Ok.
    EXPECT_EQ(form.Result(), ModalResult::Ok);

    // No field mapped: nothing copied, no error, but the records would be lost.
    dialogs->ClearCalls();
    auto full = OldTable(2);
    auto dst2 = NewTable();
    TDataConvertForm wiz;
    wiz.SetupRestructure(*full, *dst2, "old.svi", "new.svi");
    wiz.show();
    // Position 0 is "no field"; setting it in all four target rows leaves nothing to copy, and the
    // map is then empty rather than filled with placeholders.
    for (int r = 0; r < 4; ++r) wiz.ChooseSource(r, 0);
    wiz.NextBtnClick();
    EXPECT_TRUE(wiz.FieldMap().empty());
    dialogs->QueueResult(ModalResult::Ok);
    dialogs->QueueResult(ModalResult::No);
    QTest::mouseClick(wiz.findChild<QPushButton*>("FinishBtn"), Qt::LeftButton);
    QCoreApplication::processEvents();
    // The question comes although no error was counted: 0 of 2 records were inserted, so the error
    // count alone cannot decide whether to ask.
    EXPECT_EQ(dialogs->Messages().size(), 2u);
    EXPECT_EQ(dialogs->Messages()[0].text, "Restructure complete\n\rErrors detected = 0\n\rRecords inserted = 0");
    EXPECT_EQ(wiz.Result(), ModalResult::Cancel);
}

// An error raised by the insert itself stops the copy, unlike a bad value, which only adds to the
// error count.
TEST_F(WizardTest, InsertRaisingMidCopyEndsTheTransfer) {
    for (const bool restructure : {false, true}) {
        SCOPED_TRACE(restructure);
        dialogs->ClearCalls();
        shown.clear();
        auto src = OldTable(5);
        auto dst = NewTable();
        int inserts = 0;
        dst->BeforeInsert = [&](db::TDataSet&) {
            // the preview's edit of the empty table is the first insert
            if (++inserts == 4) throw db::EDatabaseError("disk full");
        };
        TDataConvertForm wiz;
        if (restructure) wiz.SetupRestructure(*src, *dst, "old.svi", "new.svi");
        else wiz.SetupTableImport(*src, *dst, "new", "old");
        wiz.show();
        wiz.NextBtnClick();
        QTest::mouseClick(wiz.findChild<QPushButton*>("FinishBtn"), Qt::LeftButton);
        QCoreApplication::processEvents();
        // Passes the error to the fixture's handler; until then shown may still be empty.
        gui::FlushExceptions();
        EXPECT_EQ(shown, std::vector<QString>{"disk full"});
        EXPECT_TRUE(dialogs->Messages().empty());  // no summary
        // Insert 1 is the preview's, inserts 2 and 3 store records, and insert 4 raises, which
        // leaves two.
        EXPECT_EQ(dst->RecordCount(), 2);          // what was posted stays
        EXPECT_FALSE(dst->ControlsDisabled());
        // The two kinds of run end differently after the same error: a restructure returns Cancel,
        // a table import Ok.
        EXPECT_EQ(wiz.Result(), restructure ? ModalResult::Cancel : ModalResult::Ok);
    }
}

// ---- Export -----------------------------------------------------------------------------

TEST_F(WizardTest, ExportAsksTwiceBeforeReplacing) {
    // Eight rows are more than either sample shows: the input grid stops at 5 and the output
    // preview at 6.
    auto table = OldTable(8);
    form.SetupExport(*table, "items");
    form.show();
    EXPECT_EQ(form.windowTitle(), "Data Export from items");
    EXPECT_EQ(Child<QLabel>("ImportLabel")->text(), "Export data");
    EXPECT_EQ(Child<QCheckBox>("FirstRowCB")->text(), "Include field names in first export row");
    EXPECT_EQ(form.StatusText(), "Data export assistant");
    EXPECT_EQ(Child<QComboBox>("FldDelimCB")->currentText(), "[Semicolon]");
    EXPECT_EQ(Child<QComboBox>("StrDelimCB")->currentText(), "");
    EXPECT_EQ(Child<QTableWidget>("InputSG")->rowCount(), 5);
    EXPECT_EQ(Buttons(), "010");

    Click("NextBtn");
    EXPECT_EQ(form.PageIndex(), 2);
    EXPECT_EQ(form.StatusText(), "Formatting information used to prepare the export data");
    EXPECT_TRUE(Child<QComboBox>("FldDelimCB")->isEnabled());
    // On export the box has another meaning than on import: it writes the field names as the first
    // line. The preview does not show that line.
    Child<QCheckBox>("FirstRowCB")->setChecked(true);
    Click("NextBtn");
    EXPECT_EQ(form.PageIndex(), 4);
    EXPECT_EQ(form.StatusText(), "Sample output data using the current export settings");
    EXPECT_EQ(Buttons(), "101");
    EXPECT_EQ(Cell("OutputSG", 0, 0), "1;Item 1;0;C");
    EXPECT_EQ(Cell("OutputSG", 5, 0), "6;Item 6;7.5;C");
    EXPECT_EQ(Cell("OutputSG", 6, 0), "");

    const std::string path = dir / "items.txt";
    // A file already in place brings up the replace question; answering No must keep its content
    // and leave the wizard on its last page.
    svtest::WriteFileBytes(path, "old");
    dialogs->QueueFile(QString::fromStdString(path));
    dialogs->QueueResult(ModalResult::No);
    Click("FinishBtn");
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(form.PageIndex(), 4);
    EXPECT_EQ(svtest::ReadFileBytes(path), "old");
    ASSERT_EQ(dialogs->Messages().size(), 1u);
    EXPECT_EQ(dialogs->Messages()[0].text, "items.txt already exists - do you want to replace the existing file?");
    // Calls also holds the file dialogs, while Messages has only the message boxes.
    EXPECT_EQ(dialogs->Calls()[0].file.title, "Save as export text file");
    EXPECT_EQ(dialogs->Calls()[0].file.filter, "Text files (*.txt)|*.txt");

    // After the refusal the whole sequence starts over, so a file name has to be queued again
    // along with the answer.
    dialogs->QueueFile(QString::fromStdString(path));
    dialogs->QueueResult(ModalResult::Yes);
    Click("FinishBtn");
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(form.Result(), ModalResult::Ok);
    const std::string text = svtest::ReadFileBytes(path);
    // The heading line takes 20 characters and the first record 14, both with their line breaks,
    // which makes 34.
    EXPECT_EQ(text.substr(0, 34), "ID;Name;Price;Code\r\n1;Item 1;0;C\r\n");
    // One heading line and eight records.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 9);
    const auto messages = dialogs->Messages();
    // Nothing was cleared in between: the refused question, the accepted one and the final
    // message.
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[2].text, "Export of data complete");
    EXPECT_EQ(messages[2].kind, gui::MsgKind::Confirmation);
}

TEST_F(WizardTest, FixedWidthExportReportsCutValues) {
    auto table = OldTable(2);
    table->FieldByName("Price").SetDisplayWidth(2);
    form.SetupExport(*table, "items");
    form.show();
    Child<QRadioButton>("FixedRB")->setChecked(true);
    Click("NextBtn");
    EXPECT_FALSE(Child<QComboBox>("FldDelimCB")->isEnabled());
    Click("NextBtn");
    const std::string path = dir / "fixed.txt";
    // The file does not exist yet, so no replace question comes and no answer is queued.
    dialogs->QueueFile(QString::fromStdString(path));
    Click("FinishBtn");
    ASSERT_EQ(dialogs->Messages().size(), 1u);
    // Price: no decimals in a column of 8; "2 " fits.
    EXPECT_EQ(dialogs->Messages()[0].text, "Export of data complete");
    // ID takes 16 characters, Name 26 and Price 8, so C is the character at offset 50 and the
    // first line is 51 long.
    EXPECT_EQ(svtest::ReadFileBytes(path).substr(0, 51), "1" + std::string(15, ' ') + "Item 1" + std::string(20, ' ') + "0" +
                                               std::string(7, ' ') + "C");

    TDataConvertForm wiz;
    table->FieldByName("Price").SetDisplayWidth(0);
    table->Edit();
    // Too long for the Price column, so the export cuts it and reports one cut value.
    table->FieldByName("Price").SetAsFloat(123456.25);
    table->Post();
    wiz.SetupExport(*table, "items");
    wiz.findChild<QRadioButton*>("FixedRB")->setChecked(true);
    // The pages can be stepped through before the form is shown; two steps lead to the last page.
    wiz.NextBtnClick();
    wiz.NextBtnClick();
    wiz.show();
    dialogs->ClearCalls();
    dialogs->QueueFile(QString::fromStdString(path));
    // The first export left this file behind, so the replace question comes first and the summary
    // is message 1.
    dialogs->QueueResult(ModalResult::Yes);
    QTest::mouseClick(wiz.findChild<QPushButton*>("FinishBtn"), Qt::LeftButton);
    QCoreApplication::processEvents();
    ASSERT_EQ(dialogs->Messages().size(), 2u);
    EXPECT_EQ(dialogs->Messages()[1].text, "Export of data complete\r\nValues cut to fit their columns = 1");
}

// Cuts each line at the columns where the header line's names begin, the way
// a spreadsheet's fixed-width import is set up, and trims the blanks.
std::vector<std::vector<std::string>> ReadFixedColumns(const std::string& text) {
    std::vector<std::string> lines;
    // Steps over the two characters of the line break. A last line without one ends at the end of
    // the text, and the step past it stops the loop; a break at the very end adds no empty line.
    for (std::size_t at = 0, end; at < text.size(); at = end + 2) {
        end = text.find("\r\n", at);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(at, end - at));
    }
    std::vector<std::size_t> starts;
    // A column starts at a letter at the line's beginning or after a blank: "Name  When" gives 0
    // and 6. Names with blanks inside would therefore be split into several columns.
    for (std::size_t i = 0; !lines.empty() && i < lines[0].size(); ++i)
        if (lines[0][i] != ' ' && (i == 0 || lines[0][i - 1] == ' ')) starts.push_back(i);
    std::vector<std::vector<std::string>> rows;
    for (std::size_t r = 1; r < lines.size(); ++r) {
        std::vector<std::string> cells;
        for (std::size_t k = 0; k < starts.size(); ++k) {
            // Keeps the start within the line, since substr throws when it lies past the end; a
            // short line gives empty cells instead.
            const std::size_t from = std::min(starts[k], lines[r].size());
            const std::size_t to = k + 1 < starts.size() ? std::min(starts[k + 1], lines[r].size()) : lines[r].size();
            std::string cell = lines[r].substr(from, to - from);
            // For a cell of blanks the search finds nothing and the whole text is erased; the next
            // line then adds 1 to npos, which gives 0, and erases from there on an empty string.
            cell.erase(0, cell.find_first_not_of(' '));
            cell.erase(cell.find_last_not_of(' ') + 1);
            cells.push_back(cell);
        }
        rows.push_back(cells);
    }
    return rows;
}

TEST_F(WizardTest, FixedWidthExportKeepsDateTimesWhole) {
    MemDataSet table({{"Name", db::ftString, 10}, {"When", db::ftDateTime}, {"Code", db::ftString, 4}});
    // The second time has two digits in month, day and hour, so its text of 22 characters fills
    // the column as far as such a value can.
    const double times[] = {rtl::EncodeDate(2040, 7, 4) + rtl::EncodeTime(13, 45, 0, 0),
                            rtl::EncodeDate(2040, 12, 28) + rtl::EncodeTime(23, 59, 59, 0)};
    table.AddRow({TVariant("Ann"), TVariant::DateTime(times[0]), TVariant("C")});
    table.AddRow({TVariant("Bob"), TVariant::DateTime(times[1]), TVariant("D")});
    table.Open();
    form.SetupExport(table, "times");
    form.show();
    Child<QRadioButton>("FixedRB")->setChecked(true);
    Click("NextBtn");
    // ReadFixedColumns finds the columns by the heading line, so it must be exported.
    Child<QCheckBox>("FirstRowCB")->setChecked(true);
    Click("NextBtn");
    const std::string path = dir / "times.txt";
    dialogs->QueueFile(QString::fromStdString(path));
    Click("FinishBtn");
    ASSERT_EQ(dialogs->Messages().size(), 1u);
    EXPECT_EQ(dialogs->Messages()[0].text, "Export of data complete");
    const auto rows = ReadFixedColumns(svtest::ReadFileBytes(path));
    ASSERT_EQ(rows.size(), 2u);
    // Sorted, so that the check does not depend on the order in which the table delivers its
    // records.
    std::vector<std::vector<std::string>> sorted(rows);
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<std::vector<std::string>>{{"Ann", "7/4/2040 1:45:00 PM", "C"},
                                                            {"Bob", "12/28/2040 11:59:59 PM", "D"}}));
}

// How far to the right a grid row's text is drawn, as a share of the
// grid's visible width (0 for an empty row).
double InkReach(QTableWidget& grid, int row) {
    // Takes what is really painted, in the same coordinates that visualRect uses for the cell.
    const QImage picture = grid.viewport()->grab().toImage();
    const QRect cell = grid.visualRect(grid.model()->index(row, 0));
    int right = 0;
    // Leaves out the rows of pixels at the cell's edges, where a grid line would count as text.
    // Columns stop at the picture's width, as a cell may be wider than what is visible. A last
    // dark pixel at 450 of 500 gives 0.9.
    for (int y = cell.top() + 2; y < cell.bottom() - 1; ++y)
        for (int x = cell.left(); x < std::min(cell.right(), picture.width()); ++x)
            if (qGray(picture.pixel(x, y)) < 100) right = std::max(right, x);
    return static_cast<double>(right) / grid.viewport()->width();
}

// A sample line is shown as far as the column allows, in one line: a line
// with a space before a long run of letters is not cut at the space.
TEST_F(WizardTest, TextSampleShowsLongLinesToTheColumnsEdge) {
    const std::string path = dir / "bases.csv";
    // A run without a blank, long enough to pass the edge of the grid; in the second and third
    // lines blanks come before it, which is where a wrapped line would break.
    const std::string run(120, 'Q');
    svtest::WriteFileBytes(path, "ANDREWSFIELDMUNICIPALAIRPORT,KC-135," + run + "\r\n" +
                                     "BARKSDALE AIR FORCE BASE ARPT,KC-10A,None," + run + "\r\n" +
                                     "COLUMBUS AFB,T-38C,Some," + run + "\r\n");
    std::unique_ptr<MemDataSet> people(NewPeople());
    form.SetupTextImport(path, *people, "people", "bases.csv");
    form.resize(620, 520);
    form.show();
    QCoreApplication::processEvents();
    auto* grid = Child<QTableWidget>("InputSG");
    // A current or selected cell is painted differently, and its colours could be taken for text.
    grid->setCurrentIndex(QModelIndex());
    grid->clearSelection();
    for (int row = 0; row < 3; ++row) EXPECT_GT(InkReach(*grid, row), 0.9) << "row " << row;
}

// Leaves from the mapping page, before any preview or copy: the result is Cancel, the target stays
// empty and no message appears.
TEST_F(WizardTest, CancelTransfersNothing) {
    auto src = OldTable(2);
    auto dst = NewTable();
    form.SetupTableImport(*src, *dst, "new", "old");
    form.show();
    Click("CancelBtn");
    EXPECT_EQ(form.Result(), ModalResult::Cancel);
    EXPECT_EQ(dst->RecordCount(), 0);
    EXPECT_TRUE(dialogs->Messages().empty());
}

}  // namespace
}  // namespace sv::desktop
