// The merge assistant driven offscreen: scripted dialogs, a recording word
// processor, small datasets.
#include <gtest/gtest.h>

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTest>
#include <QApplication>
#include <cstdlib>
#include <filesystem>

#include "merge_rig.h"
#include "platform/gui/dialogs_double.h"
#include "platform/gui/services.h"
#include "wordproc/mrgdlg.h"
#include "wordproc/prgfrm.h"
#include "support/names.h"
#include "support/shots.h"

namespace sv::wordproc {
namespace {

using gui::ModalResult;
using gui::MsgKind;

// Widens ASCII to little-endian UTF-16 by putting a zero byte after each character, so "ab"
// becomes the four bytes 61 00 62 00. It does no real conversion, so the input must stay plain
// ASCII.
std::string Utf16(const std::string& ascii) {
    std::string out;
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

// Returns the texts from top to bottom, so comparing the result checks the order of the list as
// well as its contents.
QStringList Items(const QListWidget* list) {
    QStringList items;
    for (int i = 0; i < list->count(); ++i) items << list->item(i)->text();
    return items;
}

// The rig the tests share. Member order matters: the callbacks in env use dir, server and onPump,
// which are declared first and so outlive it, while form comes last and is destroyed before the
// component and dataset it was prepared from.
struct Assistant {
    svtest::TempDir dir;
    sv::ole::RecordingServer server;
    // Run in order after the server on each pump, which lets a test act in the middle of a write.
    // A callback must not add to this vector, because the loop in env is iterating over it.
    std::vector<std::function<void()>> onPump;
    ScopedMergeEnvironment env{{[this] {
                                    server.Pump();
                                    for (auto& f : onPump) f();
                                },
                                nullptr, [this] { return dir.path(); }}};
    // Shared with useDialogs, so the object that answers the form's dialogs is the same one a test
    // queues results on and reads messages from.
    std::shared_ptr<gui::ScriptedDialogs> dialogs = std::make_shared<gui::ScriptedDialogs>();
    gui::ScopedDialogs useDialogs{dialogs};
    std::unique_ptr<sv::db::test::MemDataSet> ds;
    TMergeDlg component;
    TwprDlg form;

    // The dataset's own name is what the form lists when neither a handler nor DataSetName
    // supplies another. Exceptions are turned into error messages in the scripted dialogs, so
    // MessageTexts() reports them in sequence with ordinary messages.
    explicit Assistant(int rows = 3) : ds(svtest::NumberedRows(rows)) {
        ds->Name = "Customers";
        component.DataSet = ds.get();
        gui::SetExceptionHandler([this](const QString& text) {
            dialogs->Message(MsgKind::Error, text, gui::MsgButtons::Ok);
        });
    }
    // The handler captures this, so it has to be removed before the rig goes away.
    ~Assistant() { gui::SetExceptionHandler(nullptr); }

    // Set up the component before calling this: Prepare carries its settings into the form, and
    // Start then opens the first page. The way back is component.Keep(), which a test calls
    // itself.
    void Begin() {
        component.Prepare(form);
        form.Start();
    }
    // Binary mode keeps "\r\n" as written on each platform. The temporary stream closes at the end
    // of its statement, so the contents are on disk before the path is returned.
    std::string File(const std::string& name, const std::string& text = "x") {
        std::ofstream(dir / name, std::ios::binary) << text;
        return dir / name;
    }
    void ChooseWpr(int id) { form.RG1->button(id)->setChecked(true); }
    // setChecked() emits toggled but not clicked, so the click handler is called by hand to make
    // the form react to the choice.
    void ChooseDoc(int id) {
        form.RG2->button(id)->setChecked(true);
        form.RG2Click();
    }
    // The indexes the tests rely on: 0 word processor, 1 document, 2 source and fields, 3 options,
    // 4 finish.
    int Page() const { return form.PageControl1->currentIndex(); }
    // Reading also empties the record, although the method is const: the dialogs object is reached
    // through a pointer. A second call straight after returns nothing, and tests call it bare to
    // discard messages they don't check.
    std::vector<std::string> MessageTexts() const {
        std::vector<std::string> texts;
        for (const auto& m : dialogs->Messages()) texts.push_back(m.text.toStdString());
        dialogs->ClearCalls();
        return texts;
    }
    // A running Word 97 that answers what opening a document reads.
    void RunningWord97(const std::string& source) {
        // An empty source stands for a document with no data source attached. The other answers
        // are fixed, so a test that needs a different one has to set it after this call.
        server.InstallRunning("Word.Application");
        server.Answer("Visible", true);
        server.Answer("ActiveDocument.Name", "letter.doc");
        server.Answer("ActiveDocument.MailMerge.SuppressBlankLines", 0);
        server.Answer("ActiveDocument.MailMerge.DataSource.Name", source);
        server.Answer("ActiveDocument.MailMerge.Fields.Count", 2);
        server.Answer("ActiveDocument.MailMerge.MainDocumentType", 0);
    }
};

TEST(Assistant, ExistingDocumentFromStartToFinish) {
    Assistant a;
    const std::string source = a.File("names.txt", "ID,Name\r\nold\r\n");
    // The three bytes of "hdr" put the UTF-16 query at an odd offset, so finding it can't depend
    // on two-byte alignment. The four zero bytes are two empty code units that end the text.
    const std::string doc = a.File("letter.doc", "hdr" + Utf16("SELECT * FROM " + source) + std::string(4, '\0'));
    a.RunningWord97(source);
    a.component.SetDocName(doc);
    EXPECT_EQ(a.component.WordProcessor, wtWord97);
    // SetDocName() has just derived Word 97 from the .doc extension. It is set back to unknown so
    // that page 0 has something to refuse.
    a.component.WordProcessor = wtUnknown;
    a.Begin();
    EXPECT_EQ(a.form.windowTitle(), "Merge Assistant");
    EXPECT_FALSE(a.form.PriorBtn->isEnabled());

    // Page 0 refuses "Unknown".
    a.form.NextBtnClick();
    EXPECT_EQ(a.Page(), 0);
    EXPECT_EQ(a.MessageTexts(),
              std::vector<std::string>{"You need to specify a word processor before proceeding.\n\r(Press the 'find' "
                                       "button for the merge assistant to try and find one for you)"});
    a.ChooseWpr(wtWord97);
    EXPECT_FALSE(a.form.FindWPRBtn->isEnabled());
    a.form.NextBtnClick();
    ASSERT_EQ(a.Page(), 1);
    EXPECT_EQ(a.form.StatusText(0), "Word 97");
    EXPECT_EQ(a.form.DocEdit->text().toStdString(), doc);

    // The document names its source: the fields come from it.
    a.form.NextBtnClick();
    ASSERT_EQ(a.Page(), 2);
    EXPECT_EQ(a.form.windowTitle(), "Merge Assistant [letter.doc]");
    EXPECT_EQ(a.form.SourceNameEdit->text().toStdString(), source);
    // The selected fields come from the header line of names.txt and the available ones from the
    // dataset. They match here because both hold ID and Name.
    EXPECT_EQ(Items(a.form.SelLB), (QStringList{"ID", "Name"}));
    EXPECT_EQ(Items(a.form.AvLB), (QStringList{"ID", "Name"}));
    EXPECT_EQ(a.form.DataSetCB->currentText(), "Customers");
    EXPECT_EQ(a.form.StatusText(1), "letter.doc");
    EXPECT_TRUE(a.MessageTexts().empty());

    a.form.NextBtnClick();
    ASSERT_EQ(a.Page(), 3);
    EXPECT_EQ(a.form.StatusText(2), "names.txt");

    // Refreshing overwrites the file the document named: asked first; No
    // stays on the page and keeps the file.
    a.dialogs->QueueResult(ModalResult::No);
    a.form.NextBtnClick();
    EXPECT_EQ(a.Page(), 3);
    EXPECT_EQ(a.MessageTexts(), std::vector<std::string>{"Replace the data source file " + source + "?"});
    EXPECT_EQ(svtest::ReadFileBytes(source), "ID,Name\r\nold\r\n");
    a.dialogs->QueueResult(ModalResult::Yes);
    a.form.NextBtnClick();
    ASSERT_EQ(a.Page(), 4);
    // Drops the second replace question, which was already checked above.
    a.MessageTexts();
    // The "old" row is gone: the file is rewritten from the dataset, not appended to. Row n of the
    // numbered dataset is written as "n,Nn".
    EXPECT_EQ(svtest::ReadFileBytes(source), "ID,Name\r\n1,N1\r\n2,N2\r\n3,N3\r\n");
    EXPECT_EQ(a.form.NextBtn->text(), "&Finish");
    EXPECT_EQ(a.form.DocNameLabel->text(), "MergeDocument: letter.doc");
    EXPECT_EQ(a.form.SourceNameLabel->text(), "Merge Data Source: names.txt");
    EXPECT_EQ(a.form.RecCountLabel->text(), "Records inserted into data source: 3");
    EXPECT_EQ(a.form.ResultLabel->text(), "Merge assistant is ready to complete your merge - press 'Finish' to continue");
    EXPECT_TRUE(a.form.Merger().Connected());

    // Empties the log of the calls made while connecting, so the one read below shows what Finish
    // did.
    a.server.TakeLog();
    a.form.NextBtnClick();
    // Tag 1 goes with an Ok result. A cancelled run leaves Tag at 0.
    EXPECT_EQ(a.form.Tag, 1);
    EXPECT_EQ(a.form.Result(), ModalResult::Ok);
    EXPECT_FALSE(a.form.Merger().Connected());
    const auto log = a.server.TakeLog();
    EXPECT_NE(std::find(log.begin(), log.end(), "call ActiveDocument.MailMerge.Execute()"), log.end());

    // The component was left at wtUnknown before the run, so Word 97 here shows that Keep copies
    // the form's choice back.
    a.component.Keep(a.form);
    EXPECT_EQ(a.component.WordProcessor, wtWord97);
    EXPECT_EQ(a.component.DocName(), doc);
    EXPECT_EQ(a.component.DataSet, a.ds.get());
}

TEST(Assistant, BlankDocumentSkipsOptionsAndPriorDisconnects) {
    Assistant a;
    a.RunningWord97("");
    a.component.WordProcessor = wtWord97;
    a.Begin();
    a.form.NextBtnClick();
    // Switching to a new document must clear and disable this box, or an old file name would
    // linger behind a blank document.
    a.form.DocEdit->setText("stale");
    a.ChooseDoc(dtNew);
    EXPECT_FALSE(a.form.DocEdit->isEnabled());
    EXPECT_FALSE(a.form.DocSelectBtn->isEnabled());
    EXPECT_EQ(a.form.DocEdit->text(), "");
    a.form.NextBtnClick();
    ASSERT_EQ(a.Page(), 2);
    EXPECT_EQ(a.form.windowTitle(), "Merge Assistant [New document]");
    EXPECT_EQ(a.form.StatusText(1), "(no name)");
    EXPECT_TRUE(a.MessageTexts().empty()) << "no source search for a blank document";

    // Nothing chosen yet.
    a.form.NextBtnClick();
    EXPECT_EQ(a.MessageTexts(), std::vector<std::string>{"No source file for this merge has been specified."});
    a.form.SourceNameEdit->setText(QString::fromStdString(a.dir / "new.txt"));
    a.form.NextBtnClick();
    EXPECT_EQ(a.MessageTexts(), std::vector<std::string>{"No fields have been specified for the merge source file."});
    a.form.ShrAllBtnClick();
    a.form.NextBtnClick();
    ASSERT_EQ(a.Page(), 4) << "the options page is skipped";
    EXPECT_EQ(a.form.DocNameLabel->text(), "MergeDocument: new document");
    EXPECT_TRUE(a.form.Merger().Connected());

    // Prior from the last page mirrors the skip, going from 4 to 2, and drops the connection.
    // Pressing Next on page 2 therefore has to connect again.
    a.form.PriorBtnClick();
    EXPECT_EQ(a.Page(), 2);
    EXPECT_FALSE(a.form.Merger().Connected());
    a.form.PriorBtnClick();
    a.form.NextBtnClick();  // the document page again: its settings may change
    EXPECT_EQ(a.Page(), 2);
    EXPECT_TRUE(a.MessageTexts().empty());
    a.form.NextBtnClick();
    EXPECT_EQ(a.Page(), 4);
}

// With no server registered, connecting fails on the way out of page 2. The driver's message is
// shown, the page stays, and no half-open connection is left.
TEST(Assistant, PreviewStopsAtConnectionWithTheDriversMessage) {
    Assistant a;  // no word processor registered
    a.component.WordProcessor = wtWordPerfect;
    a.Begin();
    a.form.NextBtnClick();
    a.ChooseDoc(dtNew);
    a.form.NextBtnClick();
    a.form.SourceNameEdit->setText(QString::fromStdString(a.dir / "src.txt"));
    a.form.ShrAllBtnClick();
    a.form.NextBtnClick();
    EXPECT_EQ(a.Page(), 2);
    EXPECT_EQ(a.MessageTexts(), std::vector<std::string>{"Unable to start Word Perfect - check it is installed"});
    EXPECT_FALSE(a.form.Merger().Connected());
}

TEST(Assistant, DataOnlyWritesTheTypedSourceAndCompletes) {
    Assistant a;  // no word processor registered
    // The text holds no query, so the search for a data source finds nothing and reports it, in
    // contrast to the blank document, where no search is made.
    const std::string doc = a.File("plain.doc", "no query in here");
    a.component.WordProcessor = wtWord95;
    a.component.SetDocName(doc);
    a.Begin();
    a.form.NextBtnClick();
    a.form.NextBtnClick();
    ASSERT_EQ(a.Page(), 2);
    EXPECT_EQ(a.MessageTexts(), std::vector<std::string>{
                                    "Merge assistant was unable to determine a data source file for this merge document"});
    EXPECT_FALSE(a.form.RefreshCB->isChecked());
    const std::string source = a.dir / "out.txt";
    a.form.SourceNameEdit->setText(QString::fromStdString(source));
    // Typing the name of a file that doesn't exist yet ticks the box by itself. Tests that want
    // the source left alone must untick it after setting the name.
    EXPECT_TRUE(a.form.RefreshCB->isChecked()) << "a new source file is to be written";
    a.form.AvLB->setCurrentRow(1);  // Name
    a.form.Shr1BtnClick();
    a.form.NextBtnClick();
    ASSERT_EQ(a.Page(), 3);
    // Writing data only needs no word processor, which is why this run can finish with none
    // registered. The merge options have no meaning here and are hidden.
    a.form.DestRG->button(umoDataOnly)->setChecked(true);
    a.form.DestRGClick();
    EXPECT_TRUE(a.form.MergeOptionsGB->isHidden());
    EXPECT_TRUE(a.form.PageBreakCB->isHidden());
    EXPECT_FALSE(a.form.KeepRunningCB->isChecked());
    a.form.NextBtnClick();
    ASSERT_EQ(a.Page(), 4);
    EXPECT_EQ(svtest::ReadFileBytes(source), "Name\r\nN1\r\nN2\r\nN3\r\n");
    EXPECT_EQ(a.form.RecCountLabel->text(), "Records inserted into data source: 3");
    a.form.NextBtnClick();
    EXPECT_EQ(a.form.Tag, 1);
    EXPECT_EQ(a.form.Result(), ModalResult::Ok);
    EXPECT_TRUE(a.MessageTexts().empty());
}

// The lists show a field's label; choosing it passes the check and writes
// that field under its label.
TEST(Assistant, LabelledFieldIsCheckedAndWrittenUnderItsLabel) {
    Assistant a;
    a.ds->FieldByName("Name").SetDisplayLabel("Home town");
    const std::string doc = a.File("plain.doc", "no query in here");
    a.component.WordProcessor = wtWord95;
    a.component.SetDocName(doc);
    a.Begin();
    a.form.NextBtnClick();
    a.form.NextBtnClick();
    ASSERT_EQ(a.Page(), 2);
    a.MessageTexts();  // no data source found for the document
    // The list is sorted by label, so "Home town" comes before "ID" although the dataset has ID
    // first.
    EXPECT_EQ(Items(a.form.AvLB), (QStringList{"Home town", "ID"}));
    const std::string source = a.dir / "out.txt";
    a.form.SourceNameEdit->setText(QString::fromStdString(source));
    a.form.ShrAllBtnClick();
    a.form.NextBtnClick();
    EXPECT_TRUE(a.MessageTexts().empty());
    ASSERT_EQ(a.Page(), 3);
    a.form.DestRG->button(umoDataOnly)->setChecked(true);
    a.form.DestRGClick();
    a.form.NextBtnClick();
    ASSERT_EQ(a.Page(), 4);
    // The columns follow the selected list, not the dataset, so the town comes first. Its label
    // contains a space and is quoted in the header, while ID is written bare.
    EXPECT_EQ(svtest::ReadFileBytes(source), "\"Home town\",ID\r\nN1,1\r\nN2,2\r\nN3,3\r\n");
    EXPECT_TRUE(a.MessageTexts().empty());
}

// Checks how the option boxes add up to one byte. All four on give 15, and page break with
// selected records gives 6, which leaves 9 for keep running with blank lines. The preview row also
// gives 9 although its keep-running box is disabled and untouched, so preview counts as keep
// running.
TEST(Assistant, OptionsBecomeTheMergeOptionsByte) {
    const struct {
        int dest;
        bool keep, pageBreak, blank, selected;
        uint8_t byte;
    } cases[] = {
        {umoPrint, true, true, true, true, 15},
        {umoPrint, false, false, false, false, 0},
        {umoPreview, true, false, true, false, 9},
        {umoPrint, false, true, false, true, 6},
    };
    for (const auto& c : cases) {
        Assistant a;
        a.RunningWord97(a.dir / "s2.txt");
        a.component.WordProcessor = wtWord97;
        a.Begin();
        a.form.NextBtnClick();
        a.ChooseDoc(dtNew);
        a.form.NextBtnClick();
        a.form.RefreshCB->setChecked(false);
        a.form.SourceNameEdit->setText(QString::fromStdString(a.File("s.txt", "ID\r\n")));
        // Unticked again because setting the source name can tick it. With it off the file isn't
        // rewritten, and the last page says "Data source not updated".
        a.form.RefreshCB->setChecked(false);
        a.form.ShrAllBtnClick();
        // The options page is reached from a document that exists.
        a.form.PriorBtnClick();
        a.ChooseDoc(dtOld);
        a.form.DocEdit->setText(QString::fromStdString(a.File("l.doc")));
        a.form.NextBtnClick();
        // Discards whatever the move to page 2 reported about l.doc, which holds just "x" and no
        // query.
        a.MessageTexts();
        a.form.SourceNameEdit->setText(QString::fromStdString(a.File("s2.txt", "ID\r\n")));
        a.form.RefreshCB->setChecked(false);
        a.form.NextBtnClick();
        ASSERT_EQ(a.Page(), 3) << a.MessageTexts().size();
        a.form.DestRG->button(c.dest)->setChecked(true);
        a.form.DestRGClick();
        EXPECT_EQ(a.form.KeepRunningCB->isEnabled(), c.dest == umoPrint);
        if (a.form.KeepRunningCB->isEnabled()) a.form.KeepRunningCB->setChecked(c.keep);
        a.form.PageBreakCB->setChecked(c.pageBreak);
        a.form.BlankLineCB->setChecked(c.blank);
        // The test never sets the radio button itself: entering the From box and typing a range
        // must switch from all records to selected ones. The "3" typed as To is later expected as
        // MergeEndRecord.
        if (c.selected) {
            a.form.FromEditEnter();
            a.form.FromEdit->setText("2");
            a.form.ToEdit->setText("3");
        }
        EXPECT_EQ(a.form.MergeSelectedRB->isChecked(), c.selected);
        a.form.NextBtnClick();
        ASSERT_EQ(a.Page(), 4) << ::testing::PrintToString(a.MessageTexts());
        EXPECT_EQ(a.form.Merger().MergeOptions().Byte(), c.byte);
        EXPECT_EQ(a.form.RecCountLabel->text(), "Data source not updated");
        if (c.selected) {
            EXPECT_EQ(a.form.Merger().MergeEndRecord, 3);
        }
    }
}

// The progress form is shown from 101 records on, and 100 still run without it. A cancelled write
// gives a count of -1 instead of the number written, and the assistant still moves on to the last
// page.
TEST(Assistant, ProgressFormFromOneHundredAndOneRecordsAndItsCancel) {
    enum Cancel { kNoCancel, kClick, kEscape };
    const struct {
        int rows;
        Cancel cancel;
        bool shown;
        const char* label;
    } cases[] = {
        {100, kNoCancel, false, "Records inserted into data source: 100"},
        {101, kNoCancel, true, "Records inserted into data source: 101"},
        {101, kClick, true, "Records inserted into data source: -1"},
        // Escape is the Cancel button.
        {101, kEscape, true, "Records inserted into data source: -1"},
    };
    for (const auto& c : cases) {
        Assistant a(c.rows);
        a.component.WordProcessor = wtWord97;
        a.Begin();
        a.form.show();
        a.form.NextBtnClick();
        a.ChooseDoc(dtNew);
        a.form.NextBtnClick();
        a.form.SourceNameEdit->setText(QString::fromStdString(a.dir / "big.txt"));
        a.form.ShrAllBtnClick();
        // Set while page 2 is showing, since a new document skips the options page. No word
        // processor is registered here, so any choice that needs a connection would stop on page
        // 2.
        a.form.DestRG->button(umoDataOnly)->setChecked(true);
        bool seen = false, triedToLeave = false;
        int pageDuringWrite = -1, pumps = 0;
        a.onPump.push_back([&] {
            TProgressForm* progress = a.form.ProgressForm();
            // Pumps outside the write are ignored. The progress form exists during a write even
            // when it isn't shown: with 100 records pageDuringWrite is still set, while seen stays
            // false.
            if (!progress) return;
            seen = seen || progress->isVisible();
            if (!triedToLeave) {
                // Set before the calls below, so that a pump from inside one of them can't start
                // the attempts again. Next, Prior, Cancel and close must all be without effect
                // while records are being written.
                triedToLeave = true;
                pageDuringWrite = a.Page();
                a.form.NextBtnClick();
                a.form.PriorBtnClick();
                a.form.BitBtn4Click();
                EXPECT_FALSE(a.form.close()) << "closing waits for the writing";
            }
            // Cancelled after some records were written (at the first call
            // nothing is written and the count is 0).
            if (c.cancel != kNoCancel && ++pumps == 3 && progress->isVisible()) {
                if (c.cancel == kClick) {
                    QTest::mouseClick(progress->BitBtn1(), Qt::LeftButton);
                } else {
                    // Keys go to the focused widget, as they would from a keyboard. Offscreen
                    // there may be none, and then the form itself gets the key.
                    QWidget* focus = progress->focusWidget();
                    QTest::keyClick(focus ? focus : progress, Qt::Key_Escape);
                }
            }
        });
        a.form.NextBtnClick();
        EXPECT_EQ(seen, c.shown) << c.rows;
        EXPECT_EQ(pageDuringWrite, 2);
        // Still None, so the Cancel pressed during the write was ignored and not merely delayed.
        EXPECT_EQ(a.form.Result(), ModalResult::None);
        EXPECT_EQ(a.form.ProgressForm(), nullptr);
        ASSERT_EQ(a.Page(), 4);
        EXPECT_EQ(a.form.RecCountLabel->text().toStdString(), c.label) << c.rows << c.cancel;
        a.form.hide();
    }
}

TEST(Assistant, FailedSaveIsShownAndThePageStays) {
    Assistant a;
    a.component.WordProcessor = wtWord97;
    a.Begin();
    a.form.NextBtnClick();
    a.ChooseDoc(dtNew);
    a.form.NextBtnClick();
    // A directory under the target name can't be opened for writing as a file, so the save fails
    // without depending on permissions.
    const std::string folder = a.dir / "taken";
    std::filesystem::create_directory(folder);
    a.form.SourceNameEdit->setText(QString::fromStdString(folder));
    a.form.RefreshCB->setChecked(true);
    a.form.ShrAllBtnClick();
    a.form.NextBtnClick();
    EXPECT_EQ(a.Page(), 2);
    EXPECT_EQ(a.MessageTexts(), std::vector<std::string>{"Unable to save the merge data source " + folder});
}

TEST(Assistant, FieldListsMovesColoursAndInvalidNames) {
    Assistant a;
    const std::string source = a.File("names.txt", "Name,Phone\r\n");
    a.component.WordProcessor = wtWord97;
    a.Begin();
    a.form.NextBtnClick();
    a.ChooseDoc(dtNew);
    a.form.NextBtnClick();
    a.form.Merger();  // fields of an existing source arrive with its name
    a.form.SourceNameEdit->setText(QString::fromStdString(source));
    EXPECT_EQ(Items(a.form.SelLB), (QStringList{"Name", "Phone"}));
    // The available list is ID, Name, so row 1 is Name. As it is already selected, the button is
    // off and a double click must not add it twice.
    a.form.AvLB->setCurrentRow(1);  // Name, already selected
    EXPECT_FALSE(a.form.Shr1Btn->isEnabled());
    a.form.AvLBDblClick();
    EXPECT_EQ(a.form.SelLB->count(), 2);
    EXPECT_EQ(a.form.AvLB->item(1)->foreground().color(), QColor(128, 128, 128));
    // Red marks a selected field the dataset lacks, which matters just while the source is to be
    // rewritten. With the box unticked, Phone turns grey like the rest.
    const QListWidgetItem* phone = a.form.SelLB->findItems("Phone", Qt::MatchExactly).front();
    EXPECT_EQ(phone->foreground().color(), QColor(255, 0, 0));
    a.form.RefreshCB->setChecked(false);
    EXPECT_EQ(phone->foreground().color(), QColor(128, 128, 128));
    a.form.RefreshCB->setChecked(true);
    a.form.SelLB->addItem("Fax");
    // Names are checked on Next because the source is to be refreshed. Name is in the dataset, so
    // the message lists Fax and Phone.
    a.form.NextBtnClick();
    EXPECT_EQ(a.MessageTexts(),
              std::vector<std::string>{"Fax ; Phone is/are not valid field/s for the selected dataset."});
    // "<" on the last item selects the one before it.
    a.form.SelLB->setCurrentRow(2);
    // The list keeps itself sorted as Fax, Name, Phone, so row 0 is Fax and "<" removes it.
    a.form.SelLB->setCurrentRow(0);
    a.form.Shl1BtnClick();
    EXPECT_EQ(Items(a.form.SelLB), (QStringList{"Name", "Phone"}));
    a.form.AvLB->setCurrentRow(0);
    a.form.Shr1BtnClick();
    EXPECT_EQ(Items(a.form.SelLB), (QStringList{"ID", "Name", "Phone"}));
    a.form.ShlAllBtnClick();
    EXPECT_FALSE(a.form.ShlAllBtn->isEnabled());

    // From and To take no letters and four characters.
    QTest::keyClicks(a.form.FromEdit, "1a2B345");
    EXPECT_EQ(a.form.FromEdit->text(), "1234");
}

TEST(Assistant, TwoDataSetsFromTheHandler) {
    Assistant a;
    auto other = svtest::NumberedRows(1);
    a.component.WordProcessor = wtWord97;
    int calls = 0;
    // The handler is asked again for as long as it sets more. The first call names its dataset
    // "First". The second leaves the name empty, so the list falls back on the dataset's own name,
    // "Second".
    a.component.OnNeedDataSet = [&](TWprDocType type, const std::string&, std::string& name, sv::db::TDataSet*& d,
                                    bool& more) {
        EXPECT_EQ(type, dtNew);
        d = ++calls == 1 ? static_cast<sv::db::TDataSet*>(a.ds.get()) : other.get();
        name = calls == 1 ? "First" : "";
        other->Name = "Second";
        more = calls < 2;
    };
    a.Begin();
    a.form.NextBtnClick();
    a.ChooseDoc(dtNew);
    a.form.NextBtnClick();
    ASSERT_EQ(a.form.DataSetCB->count(), 2);
    EXPECT_EQ(a.form.DataSetCB->itemText(0), "First");
    EXPECT_EQ(a.form.DataSetCB->itemText(1), "Second");
}

// The desktop offers its table under the table's file name: UTF-8, not
// table text, from the handler or as the component's name for it.
TEST(Assistant, DataSetsAreListedUnderTheirFileNames) {
    // The rig sets component.DataSet in both rounds. A count of 1 shows that a dataset from the
    // handler isn't listed a second time as the component's own.
    for (const bool fromHandler : {false, true}) {
        Assistant a;
        a.component.WordProcessor = wtWord97;
        if (fromHandler)
            a.component.OnNeedDataSet = [&](TWprDocType, const std::string&, std::string& name, sv::db::TDataSet*& d,
                                            bool& more) {
                d = a.ds.get();
                name = svtest::kTableName.bytes;
                more = false;
            };
        else
            a.component.DataSetName = svtest::kTableName.bytes;
        a.Begin();
        a.form.NextBtnClick();
        a.ChooseDoc(dtNew);
        a.form.NextBtnClick();
        ASSERT_EQ(a.form.DataSetCB->count(), 1) << fromHandler;
        EXPECT_EQ(a.form.DataSetCB->itemText(0), svtest::kTableName.Shown()) << fromHandler;
    }
}

TEST(Assistant, FindWordProcessorReports) {
    const struct {
        const char* version;  // "" none
        int item;
        const char* message;
    } cases[] = {
        {"", 0, "Unable to find a word Processor for merging"},
        {"8.0", 2, "Located Word 97"},
        {"7.0", 1, "Located Word 95"},
    };
    for (const auto& c : cases) {
        Assistant a;
        // An empty version leaves the server uninstalled, so the search finds nothing, the choice
        // stays at item 0 and the Find button stays enabled for another try.
        if (*c.version) {
            a.server.Install("Word.Basic");
            a.server.Answer("AppInfo", c.version);
        }
        a.Begin();
        a.form.FindWPRBtnClick();
        EXPECT_EQ(a.form.RG1->checkedId(), c.item);
        EXPECT_EQ(a.form.FindWPRBtn->isEnabled(), c.item == 0);
        EXPECT_EQ(a.MessageTexts(), std::vector<std::string>{c.message});
    }
}

// A .doc or .dot name, in either case, means Word: Word 95 is kept if already set, and anything
// else becomes Word 97. Other names mean Word Perfect, including those without an extension. In
// "my.docs\form" the dot belongs to the folder, so the file has no extension.
TEST(Assistant, ComponentDocNameChoosesTheWordProcessor) {
    const struct {
        TWprType before;
        const char* name;
        TWprType after;
    } cases[] = {
        {wtWordPerfect, "letter.dot", wtWord97}, {wtUnknown, "C:\\Docs\\LETTER.DOC", wtWord97},
        {wtWord95, "letter.DOC", wtWord95},      {wtWord97, "report.frm", wtWordPerfect},
        {wtWord97, "noext", wtWordPerfect},      {wtWord95, "my.docs\\form", wtWordPerfect},
    };
    for (const auto& c : cases) {
        TMergeDlg d;
        d.WordProcessor = c.before;
        d.SetDocName(c.name);
        EXPECT_EQ(d.WordProcessor, c.after) << c.name;
        EXPECT_EQ(d.About(), "1.00");
    }
}

// The choice made in the form stays there: without a call to Keep the component still has Word 95,
// and Tag stays 0.
TEST(Assistant, CancelledRunKeepsNothing) {
    Assistant a;
    a.component.WordProcessor = wtWord95;
    a.Begin();
    a.ChooseWpr(wtWordPerfect);
    a.form.BitBtn4Click();
    EXPECT_EQ(a.form.Result(), ModalResult::Cancel);
    EXPECT_EQ(a.form.Tag, 0);
    EXPECT_EQ(a.component.WordProcessor, wtWord95);
}

}  // namespace
}  // namespace sv::wordproc

namespace sv::wordproc {
namespace {

// Pictures of every page for a person to look at: set SV_SCREENSHOT_DIR
// (and QT_SCALE_FACTOR) to write them; skipped otherwise.
TEST(Assistant, Screenshots) {
    if (!svtest::ShotsWanted()) GTEST_SKIP() << "SV_SCREENSHOT_DIR not set";
    // More than 100 rows, so that the progress form appears and can be pictured too.
    Assistant a(150);
    const std::string source = a.File("names.txt", "ID,Name\r\n");
    const std::string doc = a.File("letter.doc", Utf16("SELECT * FROM " + source) + std::string(4, '\0'));
    a.RunningWord97(source);
    a.component.WordProcessor = wtWord97;
    a.component.SetDocName(doc);
    a.component.DataSetName = svtest::kTableName.bytes;
    a.Begin();
    a.form.show();
    auto snap = [&](const std::string& name) {
        // Lets pending layout and paint events run first, so the picture shows the page as it
        // settled.
        QApplication::processEvents();
        a.form.grab().save(QString::fromStdString(svtest::ShotPath("merge-" + name)));
    };
    snap("0-wpr");
    a.form.NextBtnClick();
    snap("1-doc");
    a.form.NextBtnClick();
    a.form.SelLB->setCurrentRow(0);
    snap("2-fields");
    // Off for now, so page 2 is left without refreshing the source. It is ticked again on the
    // options page to get a write, and with it the progress picture.
    a.form.RefreshCB->setChecked(false);
    a.form.NextBtnClick();
    a.form.MergeSelectedRB->setChecked(true);
    a.form.FromEdit->setText("1");
    a.form.ToEdit->setText("25");
    snap("3-options");
    a.form.RefreshCB->setChecked(true);
    a.dialogs->QueueResult(ModalResult::Yes);
    a.onPump.push_back([&] {
        // The picture is taken when a pump finds the bar at exactly 40. Further pumps at that
        // value overwrite the same file.
        if (TProgressForm* p = a.form.ProgressForm(); p && p->isVisible() && p->ProgressBar1()->value() == 40)
            p->grab().save(QString::fromStdString(svtest::ShotPath("merge-progress")));
    });
    a.form.NextBtnClick();
    EXPECT_EQ(a.Page(), 4) << ::testing::PrintToString(a.MessageTexts());
    snap("4-finish");
    a.form.hide();
}

}  // namespace
}  // namespace sv::wordproc

namespace sv::wordproc {
namespace {

// A field the dataset lacks, let through while "Use current data" was off,
// stops the writing with the dataset's message; the page stays.
TEST(Assistant, MissingFieldStopsTheWriting) {
    // With 150 rows the progress form takes part, so the test also covers putting it away when the
    // write breaks off.
    Assistant a(150);
    const std::string source = a.File("names.txt", "ID,Name,Phone\r\n");
    const std::string doc = a.File("letter.doc", Utf16("SELECT * FROM " + source) + std::string(4, '\0'));
    a.RunningWord97(source);
    a.component.WordProcessor = wtWord97;
    a.component.SetDocName(doc);
    a.Begin();
    a.form.NextBtnClick();
    a.form.NextBtnClick();
    a.form.RefreshCB->setChecked(false);
    a.form.NextBtnClick();
    ASSERT_EQ(a.Page(), 3);
    // The names were let through on page 2 with the box off and aren't checked again here. Phone
    // is therefore first noticed during the write, after the replace question has been answered.
    a.form.RefreshCB->setChecked(true);
    a.dialogs->QueueResult(ModalResult::Yes);
    a.form.NextBtnClick();
    EXPECT_EQ(a.Page(), 3);
    EXPECT_EQ(a.MessageTexts(), (std::vector<std::string>{"Replace the data source file " + source + "?",
                                                          "Field 'Phone' not found"}));
    // An error must end the write as fully as success does. If the busy state were left on, the
    // form would go on refusing to change page or close.
    EXPECT_EQ(a.form.ProgressForm(), nullptr);
    EXPECT_FALSE(a.form.Busy());
}

}  // namespace
}  // namespace sv::wordproc
