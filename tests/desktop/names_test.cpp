// File names beyond ASCII wherever the program shows them. File names are
// UTF-8 and table text (field names, values) Windows-1252: each must show as
// what it is, side by side in one window or message.
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <filesystem>
#include <functional>

#include "desktop/analwiz.h"
#include "desktop/datawiz.h"
#include "desktop/formhooks.h"
#include "desktop/kvprev.h"
#include "desktop/qrdbprint.h"
#include "desktop/seams.h"
#include "desktop/tbdesigner.h"
#include "desktop_fixture.h"
#include "platform/data/fields.h"
#include "support/files.h"
#include "support/memdataset.h"
#include "support/names.h"
#include "support/shots.h"

namespace svdesk {
namespace {

using sv::db::TVariant;
using sv::db::test::MemDataSet;
using sv::desktop::TDataConvertForm;
using svtest::kTableName;
using svtest::kTextFileName;

// "Größe" as a table holds it, and as it shows.
const char* const kFieldBytes = "Gr\xF6\xDF" "e";
// In Windows-1252 the bytes F6 and DF stand for U+00F6 and U+00DF, so each byte becomes one
// character here. Read as UTF-8 the same bytes are malformed, so a field name decoded the wrong
// way cannot equal this text.
const QString kFieldShown = QString::fromUtf16(u"Gr\u00f6\u00dfe");

// The caller owns the dataset and gets it already open, with its rows added beforehand; zero rows
// gives an open, empty table. The value takes six bytes in Windows-1252, within the field's width
// of 10.
std::unique_ptr<MemDataSet> OneFieldTable(int rows) {
    auto ds = std::make_unique<MemDataSet>(std::vector<sv::db::test::ColumnDef>{{kFieldBytes, sv::db::ftString, 10}});
    for (int i = 0; i < rows; ++i) ds->AddRow({TVariant("M\xFCller")});
    ds->Open();
    return ds;
}

// A column without a header item yields a null pointer, answered as an empty string, so a missing
// title fails the comparison instead of crashing the test. The grid itself must not be null.
QString HeaderText(QTableWidget* grid, int column) {
    const QTableWidgetItem* item = grid->horizontalHeaderItem(column);
    return item ? item->text() : QString();
}

// The wizard over in-memory tables: each set-up shows the names it is given
// in its caption, its two labels and the mapping grid's titles.
TEST(FileNames, TransferWizardShowsThemInCaptionLabelsAndMappingTitles) {
    svtest::TempDir dir;
    const std::string textFile = dir / kTextFileName.bytes;
    svtest::WriteFileBytes(textFile, "Size\r\n12\r\n");
    auto table = OneFieldTable(1);
    auto other = OneFieldTable(1);
    const QString t = kTableName.Shown(), f = kTextFileName.Shown();
    struct Case {
        const char* setup;
        std::function<void(TDataConvertForm&)> run;
        QString caption, importLabel, targetLabel;
        QStringList titles;
        bool tableSample;  // the sample grid shows a table under its field names
    };
    // The lambdas hold the tables and the file name by reference and run only in the loop below,
    // while those locals still live. Mind the argument order of the table import: the target's
    // name comes before the source's, so "people.svi" followed by the table's name must read as an
    // import from the table to people.svi. With two different names, a swap shows in the caption,
    // both labels and the titles.
    const Case cases[] = {
        {"export", [&](TDataConvertForm& w) { w.SetupExport(*table, kTableName.bytes); }, "Data Export from " + t,
         "Export data", "Sample output", {}, true},
        {"text import",
         [&](TDataConvertForm& w) { w.SetupTextImport(textFile, *table, kTableName.bytes, kTextFileName.bytes); },
         "Data Import from " + f + " to " + t, "Import data from " + f, "Import data to " + t,
         {f + " data", t + " fields"}, false},
        {"table import", [&](TDataConvertForm& w) { w.SetupTableImport(*other, *table, "people.svi", kTableName.bytes); },
         "Data Import from " + t + " to people.svi", "Import data from " + t, "Import data to people.svi",
         {t, "people.svi"}, true},
        {"restructure", [&](TDataConvertForm& w) { w.SetupRestructure(*other, *table, kTableName.bytes, "new.svi"); },
         "Restrucure of table " + t, "Original table data", "Restructured data", {"Original fields", "New fields"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setup);
        // A new form for each case, so no caption, label or title left by an earlier set-up can
        // satisfy a later one.
        TDataConvertForm w;
        c.run(w);
        EXPECT_EQ(w.windowTitle(), c.caption);
        EXPECT_EQ(w.findChild<QLabel*>("ImportLabel")->text(), c.importLabel);
        EXPECT_EQ(w.findChild<QLabel*>("TargetLabel")->text(), c.targetLabel);
        auto* mapping = w.findChild<QTableWidget*>("SG1");
        // An empty list means the case expects nothing of the mapping grid, as with the export.
        if (!c.titles.isEmpty()) {
            // The outer parentheses keep the comma inside the braces from splitting the macro's
            // arguments.
            EXPECT_EQ((QStringList{HeaderText(mapping, 0), HeaderText(mapping, 1)}), c.titles);
        }
        // Table text beside the names: a field name reads as Windows-1252.
        if (c.tableSample) {
            EXPECT_EQ(HeaderText(w.findChild<QTableWidget*>("InputSG"), 0), kFieldShown);
        }
    }
}

// With SV_SCREENSHOT_DIR set: the wizard's pages that show the names.
TEST(FileNames, TransferWizardScreenshots) {
    if (!svtest::ShotsWanted()) GTEST_SKIP() << "SV_SCREENSHOT_DIR not set";
    svtest::TempDir dir;
    const std::string textFile = dir / kTextFileName.bytes;
    svtest::WriteFileBytes(textFile, "Size,Note\r\n12,first\r\n14,second\r\n");
    auto table = OneFieldTable(3);
    // The assertion inside returns from this lambda only: a picture that cannot be saved marks the
    // test failed, but the later ones are still tried. Events are processed after show() so that
    // the form is laid out before it is grabbed.
    auto shot = [](TDataConvertForm& w, const std::string& name) {
        w.show();
        QApplication::processEvents();
        ASSERT_TRUE(w.grab().save(QString::fromStdString(svtest::ShotPath("wizard-names-" + name))));
    };
    {
        TDataConvertForm w;
        w.SetupTextImport(textFile, *table, kTableName.bytes, kTextFileName.bytes);
        shot(w, "text-0");
        // Two steps on from the first page, already pictured, lead to the page kept as the mapping
        // picture.
        w.NextBtnClick();
        w.NextBtnClick();
        shot(w, "text-mapping");
    }
    {
        auto other = OneFieldTable(3);
        TDataConvertForm w;
        w.SetupTableImport(*other, *table, "people.svi", kTableName.bytes);
        shot(w, "table-mapping");
    }
}

// The listing's one column.
class OneColumn : public sv::desktop::TListingGridView {
public:
    // Only a reference is kept, so the dataset the field came from must outlive this view; the
    // test below declares the table first, and it is therefore destroyed last.
    explicit OneColumn(sv::db::TField& field) : field_(field) {}
    int FieldCount() const override { return 1; }
    // The index is ignored because FieldCount() admits a single column.
    sv::db::TField* ColumnField(int) const override { return &field_; }
    int ColumnWidth(int) const override { return 100; }
    QFont Font() const override { return QFont("DejaVu Sans", 9); }
    QFont TitleFont() const override { return QFont("DejaVu Sans", 9, QFont::Bold); }

private:
    sv::db::TField& field_;
};

// Cuts out what follows the first occurrence of the opening text, up to the closing character:
// with Name=" and a quote, Name="abc" gives abc. If the opening text is absent, the answer is a
// marker that shows in the failure message; if the closing character is absent, the count is
// clamped and the rest of the text comes back.
std::string Between(const std::string& text, const std::string& before, char after) {
    const std::size_t at = text.find(before);
    if (at == std::string::npos) return "(missing)";
    const std::size_t from = at + before.size();
    return text.substr(from, text.find(after, from) - from);
}

// The spreadsheet names its sheet after the listing's title, the table's
// file name (UTF-8), and heads its column with the field name (table text).
TEST(FileNames, SpreadsheetSheetBearsTheTitleAndTheColumnItsFieldName) {
    svtest::TempDir dir;
    auto table = OneFieldTable(1);
    OneColumn grid(table->FieldByName(kFieldBytes));
    // Twenty characters of two bytes each, to tell a limit in characters from one in bytes. After
    // twenty x's the whole title is 40 characters in 60 bytes; a limit of 31 characters leaves
    // room for 11 accents, while a cut at 31 bytes would leave five and split the sixth.
    std::string accents;
    for (int i = 0; i < 20; ++i) accents += "\xC3\xA9";
    const struct {
        std::string title;
        QString sheet;
    } cases[] = {
        {kTableName.bytes, kTableName.Shown()},
        {"[a]:b*c?d/e\\f.svi", "abcdef.svi"},
        // At most 31 characters, whatever their bytes.
        {std::string(20, 'x') + accents, QString(20, 'x') + QString(11, QChar(0xE9))},
        {"", "Sheet1"},
    };
    for (const auto& c : cases) {
        sv::desktop::TQRPrintForm form;
        form.SetupReport(*table, grid, c.title);
        const std::string path = dir / "out.xls";
        form.ExportToExcel(path);
        const std::string xml = svtest::ReadFileBytes(path);
        EXPECT_EQ(QString::fromUtf8(Between(xml, "<Worksheet ss:Name=\"", '"')), c.sheet) << c.title;
        // The first cell of the first row is the column's heading. The field name went in as
        // Windows-1252 and must come out as UTF-8 like the rest of the file.
        EXPECT_EQ(QString::fromUtf8(Between(xml, "<Row><Cell><Data ss:Type=\"String\">", '<')), kFieldShown);
    }
}

// The whole program over a table named beyond ASCII, with its forms' hooks.
class FileNamesInTheProgram : public DesktopTest {
protected:
    void SetUp() override {
        DesktopTest::SetUp();
        // Copied after the base set-up and before the hooks go in, so that TearDown puts back the
        // seams as the base fixture left them. Seams and scratch folders are shared by the whole
        // process and would otherwise carry over into later tests.
        saved = sv::desktop::Seams();
        sv::desktop::SetScratchFolders({dir / "scratch/"});
        sv::desktop::InstallFormHooks();
        table = sv::samples::MakeExpenses(dir / kTableName.bytes);
    }
    void TearDown() override {
        DesktopTest::TearDown();
        sv::desktop::Seams() = saved;
        sv::desktop::SetScratchFolders({});
    }

    // Runs a command that shows a modal window of type W; answers its caption
    // (or what Read answers) and closes it.
    template <class W>
    QString ModalCaption(const std::function<void()>& command, std::function<QString(W&)> read = {}) {
        // Stays as it is when the command opens no window, or one of another type, so the failed
        // comparison tells that apart from a wrong caption.
        QString seen = "(no window)";
        // Set up before the command runs, because a modal window holds the command until it
        // closes. The callback writes to locals of this method by reference, and answers false for
        // a window that is not a W.
        WhenModal([&](QWidget* w) {
            auto* form = qobject_cast<W*>(w);
            if (!form) return false;
            // Read while the form is still open; its widgets need not exist once the command has
            // returned.
            seen = read ? read(*form) : form->windowTitle();
            QDialog* dialog = form;  // reject() as the dialog's own close
            // The zero timer puts the close off until this callback has returned and the event
            // loop runs again. With the dialog as its context, the call is dropped if the dialog
            // is destroyed first.
            QTimer::singleShot(0, dialog, &QDialog::reject);
            return true;
        });
        command();
        Settle();
        return seen;
    }

    std::string table;
    sv::desktop::TDesktopSeams saved;
};

TEST_F(FileNamesInTheProgram, TableWindowAndTheFormsItOpens) {
    TMDIChild* child = Open(table);
    ASSERT_NE(child, nullptr);
    const QString t = kTableName.Shown();
    const std::string textFile = dir / kTextFileName.bytes;
    svtest::WriteFileBytes(textFile, "Item,Amount\r\nRent,12\r\n");
    const std::string sheet = dir / "sheet.xls";
    struct Place {
        const char* place;
        std::function<QString()> shown;
        QString expected;
    };
    // Nothing runs while the table is built: each command waits for the loop below and then acts
    // on the same open window, in this order. Answers to file dialogs and questions are queued
    // just before the command that uses them, so a new entry must queue its own.
    const Place places[] = {
        {"table window caption", [&] { return child->windowTitle(); }, t},
        {"table designer", [&] { return ModalCaption<sv::desktop::TTableDesigner>([&] { child->Tabledesign1Click(); }); },
         "Structure of table " + t},
        {"analysis", [&] { return ModalCaption<sv::desktop::TAnalysisForm>([&] { child->Analyze1Click(); }); },
         "Analysis of table: " + t},
        {"listing preview", [&] { return ModalCaption<sv::desktop::TForm2>([&] { child->PrintTable(0); }); }, t},
        {"text export", [&] { return ModalCaption<TDataConvertForm>([&] { child->totextfile1Click(); }); },
         "Data Export from " + t},
        {"text import",
         [&] {
             dialogs->QueueFile(QString::fromUtf8(textFile.c_str()));
             return ModalCaption<TDataConvertForm>([&] { child->importdata21Click(); });
         },
         "Data Import from " + kTextFileName.Shown() + " to " + t},
        {"text import's mapping titles",
         [&] {
             dialogs->QueueFile(QString::fromUtf8(textFile.c_str()));
             // The titles are joined with a bar so that one string comparison covers both columns.
             return ModalCaption<TDataConvertForm>([&] { child->importdata21Click(); }, [](TDataConvertForm& w) {
                 auto* grid = w.findChild<QTableWidget*>("SG1");
                 return HeaderText(grid, 0) + "|" + HeaderText(grid, 1);
             });
         },
         kTextFileName.Shown() + " data|" + t + " fields"},
        {"spreadsheet sheet",
         [&] {
             dialogs->QueueFile(QString::fromStdString(sheet));
             child->inExcelformat1Click();
             return QString::fromUtf8(Between(svtest::ReadFileBytes(sheet), "<Worksheet ss:Name=\"", '"'));
         },
         t},
        {"empty-table question",
         [&] {
             // Cancel answers the question, as only its wording is wanted here.
             dialogs->QueueResult(sv::gui::ModalResult::Cancel);
             child->Emptytable1Click();
             return dialogs->Messages().back().text;
         },
         "Empty the table " + QString::fromStdString(dir.path()) + t + " - all records will be lost!"},
    };
    for (const Place& p : places) EXPECT_EQ(p.shown(), p.expected) << p.place;
    // A command may show the right caption and still report an error, so the errors gathered over
    // all the places are checked too.
    EXPECT_TRUE(errors.empty()) << (errors.empty() ? "" : errors.front().toStdString());
}

TEST_F(FileNamesInTheProgram, MainFormMenusMessagesAndTypedNames) {
    const QString t = kTableName.Shown();
    // The recent-files menu lists the table once its window has closed.
    TMDIChild* child = Open(table);
    ASSERT_NE(child, nullptr);
    // A second writer is refused with the table's name.
    EXPECT_FALSE(sv::gui::Protect([&] { Main().OpenTable(table); }));
    // Reported exceptions have to be delivered before the list of errors is counted.
    sv::gui::FlushExceptions();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "The table " + QString::fromStdString(dir.path()) + t + " cannot be opened for exclusive use");
    // Closing the window also gives up its hold on the table, which the rebuild and the copy below
    // open again.
    child->close();
    Settle();
    // Called directly in place of opening the menu, so that its entries are brought up to date
    // before they are read.
    Main().File1Click();
    // The position is fixed: an entry added to the File menu above the recent files moves this
    // index.
    EXPECT_EQ(Main().File1()->actions().at(11)->text(), t);

    // The rebuild names the table; a '%' in a name is no marker.
    const std::string percent = sv::samples::MakeNumbered(dir / "100%2 D\xC3\xA9" "bian.svi", 2);
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());  // the rebuild's scratch files
    for (const auto& [path, name] :
         {std::pair{table, t}, std::pair{percent, QString::fromUtf16(u"100%2 D\u00e9bian.svi")}}) {
        // Drops the previous round's messages, so that exactly one is expected in each round.
        dialogs->ClearCalls();
        dialogs->QueueFile(QString::fromStdString(path));
        Main().Rebuildtable1Click();
        ASSERT_EQ(dialogs->Messages().size(), 1u);
        // Only the start is compared, since the record counts follow. In a message filled in by
        // successive arg() calls, the %2 inside this name would be taken for a place to fill, and
        // the name would no longer match.
        EXPECT_TRUE(dialogs->Messages()[0].text.startsWith("Rebuild of table " + name + " complete. Records "))
            << dialogs->Messages()[0].text.toStdString();
    }
    std::filesystem::current_path(cwd);

    // A name typed for a copy reaches the file system as UTF-8.
    dialogs->ClearCalls();
    dialogs->QueueFile(QString::fromStdString(table));
    // The copy takes two answers: the source from the file dialog, then the target as typed text.
    dialogs->QueueInput(QString::fromStdString(dir.path()) + QString::fromUtf16(u"nasty file \u00fc.svi"));
    Main().Copytable1Click();
    EXPECT_EQ(MessageTexts(), std::vector<QString>{"Table successfully copied to " + QString::fromStdString(dir.path()) +
                                                   QString::fromUtf16(u"nasty file \u00fc.svi")});
    // The name is spelled here in bytes, C3 BC for the last letter. A copy written under the
    // single Windows-1252 byte FC would be another file, even if the message above read correctly.
    EXPECT_TRUE(std::filesystem::exists(dir / "nasty file \xC3\xBC.svi"));
}

}  // namespace
}  // namespace svdesk
