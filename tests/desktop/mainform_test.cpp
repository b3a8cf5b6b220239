// The main form with real table windows: start-up, enabled states, the table
// utilities and their messages.
#include <sys/stat.h>

#include <QAction>
#include <QLabel>
#include <QStatusBar>
#include <QMenu>
#include <QToolBar>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "desktop/splash.h"
#include "desktop/toolbaricons.h"
#include "desktop_fixture.h"
#include "support/files.h"
#include "support/restricted.h"
#include "support/rebuild_running.h"
#include "user_input.h"

namespace svdesk {
namespace {

using sv::gui::DialogCall;
using sv::gui::ModalResult;
using sv::gui::MsgKind;

// Separators come out as "-", so one list comparison checks the grouping as well as the captions.
// QMenu::actions() also returns hidden actions, so an entry counts here whether or not it is
// visible.
QStringList Captions(QMenu* menu) {
    QStringList out;
    for (QAction* a : menu->actions()) out << (a->isSeparator() ? "-" : a->text());
    return out;
}

TEST_F(DesktopTest, MenusToolBarAndStatusBarAsDesigned) {
    TMainForm& m = Main();
    EXPECT_EQ(m.windowTitle(), "Kelvaret");
    EXPECT_EQ(Captions(m.File1()), (QStringList{"&New table", "&Open table", "&Close table", "-", "Table utilities ...",
                                                "-", "Printer &Setup", "Print Pre&view", "&Print", "Print Sp&ecial", "-",
                                                "-", "E&xit"}));
    // The two neighbouring separators at 10 and 11 both read "-" in the list above, so only their
    // object names tell which comes first.
    EXPECT_EQ(m.File1()->actions().at(10)->objectName(), "N4");
    EXPECT_EQ(m.File1()->actions().at(11)->objectName(), "N3");
    EXPECT_EQ(m.Item("FileExitItem")->statusTip(), "Exit the application");
    // Separators are skipped, so this pins the order, name and hint of the buttons but not how
    // they are grouped.
    QStringList buttons;
    for (QAction* a : m.ToolBar1()->actions())
        if (!a->isSeparator()) buttons << a->objectName() + ":" + a->statusTip();
    EXPECT_EQ(buttons, (QStringList{"OpenBtn:Open table", "NewBtn:New table", "PrintBtn:Print table contents",
                                    "ViewBtn:Set view mode", "CutBtn:Cut", "CopyBtn:Copy", "PasteBtn:Paste",
                                    "ControlPanelBtn:Open control panel", "QFilterBtn:Quick filter",
                                    "QSearchBtn:Quick search", "QSortBtn:Sort", "HelpBtn:Help"}));
    for (int i = 0; i < sv::desktop::kToolbarImageCount; ++i) EXPECT_FALSE(sv::desktop::ToolbarImage(i).isNull()) << i;
    // The sort button starts disabled like the window-dependent buttons, but it does not follow
    // the window count. EnabledStatesFollowTheWindowCount leaves it out of its list and checks it
    // separately.
    EXPECT_FALSE(m.QSortBtn()->isEnabled());
    // Hints land in panel 2 through the one hint handler.
    sv::gui::ShowHint("Open an existing file");
    EXPECT_EQ(m.StatusText(2), "Open an existing file");
    EXPECT_EQ(m.MenuBarTitles(), (QStringList{"&File", "&Window", "&Help"}));
}

TEST_F(DesktopTest, RecordCountPanelHoldsTheCountOfALargeTable) {
    TMainForm& m = Main();
    m.resize(900, 560);
    // Looks a panel up by object name, Panel0 to Panel3. findChild gives null for a name that is
    // not there, so the loop below asserts all four before fits dereferences them.
    const auto panel = [&](int i) { return m.findChild<QLabel*>(QString("Panel%1").arg(i)); };
    for (int i = 0; i < 4; ++i) ASSERT_NE(panel(i), nullptr) << i;
    // Puts a text into panel 0 and checks the whole row: the text fits, no panel is below its
    // designed width, and no panel overlaps its left neighbour.
    const auto fits = [&](const QString& text) {
        m.SetStatusText(0, text);
        // The layout reacts to the new text through the event loop, so widths read before this
        // could still belong to the previous text.
        Settle();
        QLabel* p = panel(0);
        // The metrics come from the label's current font on each call, so the same check still
        // holds after the font is changed below.
        const QFontMetrics fm(p->font());
        // A framed label indents its text by half an "x".
        EXPECT_GE(p->contentsRect().width(), fm.horizontalAdvance(text) + fm.horizontalAdvance('x') / 2)
            << text.toStdString() << " in " << p->font().toString().toStdString();
        // The designed width is a lower limit, not a fixed size: panel 0 may grow for a long count
        // but may not shrink below it for a short or empty one.
        EXPECT_GE(p->width(), TMainForm::kPanelWidths[0]);
        for (int i = 1; i < 4; ++i) {
            EXPECT_GE(panel(i)->width(), TMainForm::kPanelWidths[i]) << i;
            // Catches a panel 0 that widens over its neighbour instead of pushing it right. Each
            // panel must start at or after the previous one's x plus its width.
            EXPECT_GE(panel(i)->x(), panel(i - 1)->x() + panel(i - 1)->width()) << i;
        }
    };
    // All texts go through the same window one after another, so each is measured with whatever
    // width the one before it left behind.
    for (const char* text : {"", "Rec 1 of 3", "Rec 1 of 1000000", "Rec 1000000 of 1000000", "Rec 499140 of 1000000",
                             "Rec 12345678 of 12345678"})
        fits(text);
    // With a font half as large again, a panel width tuned in pixels to the default font would cut
    // the text off. The width has to follow the font.
    QFont large = m.statusBar()->font();
    large.setPointSizeF(large.pointSizeF() * 1.5);
    m.statusBar()->setFont(large);
    fits("Rec 1000000 of 1000000");
}

TEST_F(DesktopTest, CommandLineOpensEveryGoodTableAndReportsTheBadOne) {
    // The sample makers return the path of the table they wrote, which is what goes on the command
    // line later.
    const std::string lower = sv::samples::MakeExpenses(dir / "lower.svi");
    sv::samples::MakeInventory(dir / "UPPER.svi");
    // Renamed after it was made, so that the file on disk really has an upper-case extension. The
    // command line must accept .SVI as well as .svi.
    std::filesystem::rename(dir / "UPPER.svi", dir / "UPPER.SVI");
    const std::string damaged = sv::samples::MakeInventory(dir / "damaged.svi");
    // Truncating keeps the name and extension but leaves only this text as content, so the file
    // looks like a table by name and fails once it is opened.
    std::ofstream(damaged, std::ios::trunc) << "not a table";
    const std::string good = sv::samples::MakeContacts(dir / "good.svi");
    std::ofstream(dir / "notes.txt") << "text";
    // The form is built here by hand because the command line has to be set before the first show.
    // Set later, it would miss the activation that opens the tables.
    main = std::make_unique<TMainForm>();
    main->SetCommandLine({QString::fromStdString(lower), QString::fromStdString(dir / "notes.txt"),
                          QString::fromStdString(dir / "missing.svi"), QString::fromStdString(dir / "UPPER.SVI"),
                          QString::fromStdString(damaged), QString::fromStdString(good)});
    main->show();   // the first activation's work follows the first show
    Settle();
    EXPECT_TRUE(main->Activated());
    QStringList titles;
    for (TMDIChild* t : main->Tables()) titles << t->windowTitle();
    // Six arguments give three windows, in command-line order. good.svi comes after the damaged
    // table, so its window proves that one failure does not stop the rest.
    EXPECT_EQ(titles, (QStringList{"lower.svi", "UPPER.SVI", "good.svi"}));
    // Three arguments open no window but only one error is reported, so the other two are passed
    // over without a message.
    EXPECT_EQ(errors.size(), 1u);
    // A second activation opens nothing more.
    main->FormActivate();
    EXPECT_EQ(main->Tables().size(), 3);
}

TEST_F(DesktopTest, SplashMayBeGoneBeforeTheFirstActivation) {
    auto* splash = new sv::desktop::TSplashForm;
    main = std::make_unique<TMainForm>();
    main->SetSplash(splash);
    // A zero interval fires on the next pass of the event loop, so the splash is gone within the
    // first Settle, before the main window is shown. The first activation must then cope with a
    // splash that no longer exists.
    splash->Timer1()->setInterval(0);
    splash->Timer1()->start();
    Settle();   // the timer closes and frees it
    main->show();
    Settle();
    EXPECT_TRUE(main->Activated());
}

TEST_F(DesktopTest, EnabledStatesFollowTheWindowCount) {
    const std::string path = sv::samples::MakeExpenses(dir / "Expenses.svi");
    // These actions must be enabled exactly while a table window is open. The Print entries of the
    // File menu are checked apart from them because they are refreshed at another moment.
    const QStringList followers = {"FileCloseItem", "WindowCascadeItem", "WindowTileItem", "WindowArrangeItem",
                                   "WindowMinimizeItem", "QSearchBtn", "QFilterBtn", "ControlPanelBtn", "CutBtn",
                                   "CopyBtn", "PasteBtn", "PrintBtn", "ViewBtn"};
    // The followers are read before File1Click, so they must already be right without the File
    // menu being opened. The Print entries are read after it, as that handler is what brings them
    // up to date. The last loop covers commands that must work with or without a window.
    auto check = [&](bool enabled, const char* when) {
        for (const QString& name : followers) EXPECT_EQ(Main().Item(name)->isEnabled(), enabled) << name.toStdString() << " " << when;
        Main().File1Click();
        EXPECT_EQ(Main().Item("Print1")->isEnabled(), enabled) << when;
        EXPECT_EQ(Main().Item("PrintPreview1")->isEnabled(), enabled) << when;
        EXPECT_EQ(Main().Item("PrintSpecial1")->isEnabled(), enabled) << when;
        for (const char* always : {"FileNewItem", "FileOpenItem", "FileExitItem", "Copytable1", "Rebuildtable1"})
            EXPECT_TRUE(Main().Item(always)->isEnabled()) << always;
    };
    // The states are checked in the order none, one, none, so a state that is switched on but
    // never off again fails the last check.
    check(false, "no window");
    TMDIChild* t = Open(path);
    ASSERT_NE(t, nullptr);
    Settle();
    check(true, "one window");
    // Taken while the window is open and compared after it has closed, so the test requires no
    // change rather than a particular value.
    const bool sortState = Main().QSortBtn()->isEnabled();
    t->close();
    Settle();
    check(false, "closed again");
    // The sort button keeps its state and does nothing without a window.
    EXPECT_EQ(Main().QSortBtn()->isEnabled(), sortState);
    // Called directly, since a disabled button could not be clicked. The handler itself has to
    // cope with there being no table window.
    Main().QSortBtnClick();
    // N3 shows once the recent list holds the closed table.
    Main().File1Click();
    EXPECT_TRUE(Main().File1()->actions().at(12)->isVisible());
}

TEST_F(DesktopTest, CopyAndRenameMessagesAndTitleRestored) {
    const std::string path = sv::samples::MakeExpenses(dir / "Expenses.svi");
    TMainForm& m = Main();
    // The table utilities share the form's open dialog and give it their own title while they ask.
    // The original is kept here to check that it is put back after each outcome.
    const QString title = m.OpenDialog().title;

    // Copy with an empty name: nothing, no message.
    dialogs->QueueFile(QString::fromStdString(path));
    dialogs->QueueInput(QString());
    m.Copytable1Click();
    EXPECT_TRUE(MessageTexts().empty());
    EXPECT_EQ(dialogs->Calls().at(0).file.title, "Select a table to copy");
    EXPECT_EQ(dialogs->Calls().at(1).text, "Copy table");
    EXPECT_EQ(dialogs->Calls().at(1).prompt, "Enter the new table name");
    EXPECT_EQ(m.OpenDialog().title, title);

    // Clearing the record makes the message counts and indexes below refer to the next command
    // alone.
    dialogs->ClearCalls();
    dialogs->QueueFile(QString::fromStdString(path));
    dialogs->QueueInput(QString::fromStdString(dir / "Copy.svi"));
    m.Copytable1Click();
    // Comparing the whole list also proves that this is the only message shown.
    EXPECT_EQ(MessageTexts(), std::vector<QString>{"Table successfully copied to " + QString::fromStdString(dir / "Copy.svi")});
    EXPECT_TRUE(std::filesystem::exists(dir / "Copy.svi"));

    // Copying onto an existing table fails; the engine's reason follows the
    // command's own line.
    dialogs->ClearCalls();
    // The same request as before. It fails now only because the first copy left Copy.svi in place.
    dialogs->QueueFile(QString::fromStdString(path));
    dialogs->QueueInput(QString::fromStdString(dir / "Copy.svi"));
    m.Copytable1Click();
    ASSERT_EQ(dialogs->Messages().size(), 1u);
    EXPECT_EQ(dialogs->Messages()[0].kind, MsgKind::Error);
    EXPECT_EQ(dialogs->Messages()[0].text.toStdString(),
              "Unable to copy table - check the destination table does not already exist\n\n"
              "Copy failed: the destination table already exists (Copy.svi)");

    // A table open in a window cannot be renamed.
    TMDIChild* t = Open(path);
    // The window holds the table open for writing from here until t->close(), and that is what
    // makes the rename fail.
    ASSERT_NE(t, nullptr);
    dialogs->ClearCalls();
    dialogs->QueueFile(QString::fromStdString(path));
    dialogs->QueueInput(QString::fromStdString(dir / "Renamed.svi"));
    m.Renametable1Click();
    ASSERT_EQ(MessageTexts().size(), 1u);
    EXPECT_EQ(MessageTexts()[0].toStdString(),
              "Unable to rename table - check the table is not in use and that the destination table does not "
              "already exist\n\nRename failed: the table is open for writing elsewhere");
    EXPECT_TRUE(std::filesystem::exists(path));
    // The table must be released before the same rename is tried again; with the window gone it
    // succeeds, which shows that the open window was the only obstacle.
    t->close();
    Settle();
    dialogs->ClearCalls();
    dialogs->QueueFile(QString::fromStdString(path));
    dialogs->QueueInput(QString::fromStdString(dir / "Renamed.svi"));
    m.Renametable1Click();
    EXPECT_EQ(MessageTexts(), std::vector<QString>{"Table successfully renamed to " + QString::fromStdString(dir / "Renamed.svi")});
    EXPECT_TRUE(std::filesystem::exists(dir / "Renamed.svi"));
    // By now the dialog has served refused and successful commands, and the title must have
    // survived all of them.
    EXPECT_EQ(m.OpenDialog().title, title);
}

// A relative new name, with or without folders, is taken from the folder of
// the table chosen first, not from the program's working folder (here
// another folder, which has a "sub" folder of its own); an absolute name is
// used as typed. The message says where the table went.
TEST_F(DesktopTest, ARelativeNewNameIsTakenFromTheChosenTablesFolder) {
    namespace fs = std::filesystem;
    // The chosen table lies two levels below dir and the working folder one level below, so
    // "../Up" separates them: from the table's folder it is data/Up.svi, from the working folder
    // it would be Up.svi directly in dir.
    const std::string data = dir / "data", tables = dir / "data/tables";
    fs::create_directories(tables + "/sub");
    fs::create_directories(dir / "other");
    fs::create_directories(dir / "work/sub");
    // The working folder belongs to the whole process, so it must be put back however the test
    // ends. saved is filled when keepCwd is constructed, which therefore has to come before the
    // change to work; the destructor also runs on an early return.
    struct Cwd {
        fs::path saved = fs::current_path();
        ~Cwd() { fs::current_path(saved); }
    } keepCwd;
    fs::current_path(dir / "work");
    const std::string table = sv::samples::MakeExpenses(tables + "/Expenses.svi");
    // A typed name without an extension gets .svi: "backup" becomes backup.svi, while "Second.svi"
    // stays as it is. The order of the rename rows matters, because each one starts from where the
    // previous one put the table.
    const struct {
        const char* what;
        bool copy;
        std::string typed, made;
    } cases[] = {
        {"copy, bare name", true, "backup", tables + "/backup.svi"},
        {"copy, bare name with extension", true, "Second.svi", tables + "/Second.svi"},
        {"copy, into a folder beside the table", true, "sub/InSub", tables + "/sub/InSub.svi"},
        {"copy, into the folder above", true, "../Up", data + "/Up.svi"},
        {"copy, absolute name", true, dir / "other/Third.svi", dir / "other/Third.svi"},
        {"rename, bare name", false, "Renamed.svi", tables + "/Renamed.svi"},
        {"rename, into the folder above", false, "../RenUp", data + "/RenUp.svi"},
        {"rename, into folders below", false, "tables/sub/RenSub", tables + "/sub/RenSub.svi"},
    };
    // The table chosen in the next case. Copies leave it alone and renames move it: after
    // "../RenUp" it is data/RenUp.svi, so "tables/sub/RenSub" is taken from data and ends in
    // data/tables/sub.
    std::string source = table;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        dialogs->ClearCalls();
        dialogs->QueueFile(QString::fromStdString(source));
        dialogs->QueueInput(QString::fromStdString(c.typed));
        // File > Table utilities ... > Copy table (Rename table).
        Main().Item(c.copy ? "Copytable1" : "Renametable1")->trigger();
        Settle();
        EXPECT_EQ(MessageTexts(), std::vector<QString>{QString(c.copy ? "Table successfully copied to "
                                                                      : "Table successfully renamed to ") +
                                                       QString::fromStdString(c.made)});
        EXPECT_TRUE(fs::exists(c.made)) << c.made;
        // A copy must leave its source and a rename must remove it, so the expected existence is
        // simply c.copy.
        EXPECT_EQ(fs::exists(source), c.copy) << source;
        if (!c.copy) source = c.made;
    }
    EXPECT_TRUE(fs::is_empty(dir / "work/sub")) << "a table was written into the working folder's sub";
    // The one entry allowed in the working folder is sub itself, made during the set-up.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "work"), fs::directory_iterator()), 1)
        << "a table was written into the working folder";
    EXPECT_FALSE(fs::exists(dir / "Up.svi")) << "a table was written beside the working folder";
}

// A table open in a window after its records changed (its open found two
// empty records, and an append took one of them) copies whole: the copy holds
// every record with its memo, and opens for writing.
TEST_F(DesktopTest, ATableOpenForWritingInAWindowCopiesWhole) {
    const std::string path = sv::samples::MakeContacts(dir / "Contacts.svi");
    {
        // A separate component prepares the file and is closed and destroyed at the end of this
        // block, so the window opens a table nobody else holds. Deleting twice from the first
        // record leaves the two empty records.
        sv::component::TSorvandel before;
        before.SetTableName(path);
        before.Open();
        before.First();
        before.Delete();
        before.Delete();
        before.Close();
    }
    TMDIChild* t = Open(path);
    ASSERT_NE(t, nullptr);
    // This is the window's own data set, so the append goes through the handle that stays open
    // during the copy, not through a second one.
    sv::component::TSorvandel& ds = t->Sorvdl();
    ds.Append();
    ds.FieldByName("Name").SetAsString("Eva Lind");
    // \xF6 is a single byte, not the two-byte UTF-8 form of the letter.
    ds.FieldByName("City").SetAsString("Malm\xF6");
    ds.FieldByName("Notes").SetAsString("Added while the window was open.");
    ds.Post();
    Settle();

    dialogs->ClearCalls();
    dialogs->QueueFile(QString::fromStdString(path));
    dialogs->QueueInput(QString::fromStdString(dir / "Copy.svi"));
    Main().Item("Copytable1")->trigger();
    Settle();
    EXPECT_EQ(MessageTexts(), std::vector<QString>{"Table successfully copied to " + QString::fromStdString(dir / "Copy.svi")});

    sv::component::TSorvandel copy;
    copy.SetTableName(dir / "Copy.svi");
    ASSERT_NO_THROW(copy.Open());
    std::map<std::string, std::string> notes;
    for (copy.First(); !copy.Eof(); copy.Next())
        notes[copy.FieldByName("Name").AsString()] = copy.FieldByName("Notes").AsString();
    // Two records were deleted and one appended, so three in the copy means the sample held four:
    // 4 - 2 + 1 = 3.
    EXPECT_EQ(copy.RecordCount(), 3);
    // The map is keyed by name, so three entries for three records show that none was copied
    // twice. The size is checked before the lookup below because operator[] would add a missing
    // name.
    ASSERT_EQ(notes.size(), 3u);
    EXPECT_EQ(notes["Eva Lind"], "Added while the window was open.");
}

TEST_F(DesktopTest, DeleteAsksAndRefusesAnOpenTable) {
    const std::string path = sv::samples::MakeExpenses(dir / "Expenses.svi");
    TMainForm& m = Main();
    // Both ways of declining must end the command at once. The single recorded message is the
    // question itself, so neither a success nor a failure message may follow it.
    for (ModalResult answer : {ModalResult::No, ModalResult::Cancel}) {
        dialogs->ClearCalls();
        dialogs->QueueFile(QString::fromStdString(path));
        dialogs->QueueResult(answer);
        m.Deletstable1Click();
        ASSERT_EQ(dialogs->Messages().size(), 1u);
        EXPECT_EQ(dialogs->Messages()[0].text, "Warning, all data will be lost and all table files deleted!\n\rProceed?");
        EXPECT_EQ(dialogs->Messages()[0].kind, MsgKind::Warning);
        EXPECT_EQ(dialogs->Messages()[0].buttons, sv::gui::MsgButtons::YesNoCancel);
        EXPECT_TRUE(std::filesystem::exists(path));
    }
    TMDIChild* t = Open(path);
    ASSERT_NE(t, nullptr);
    dialogs->ClearCalls();
    dialogs->QueueFile(QString::fromStdString(path));
    dialogs->QueueResult(ModalResult::Yes);
    m.Deletstable1Click();
    // The question is recorded as a message too, so the outcome is the last entry rather than the
    // first.
    EXPECT_EQ(MessageTexts().back().toStdString(),
              "Unable to delete table - check that the table is not in use.\n\n"
              "Delete failed: the table is open for writing elsewhere");
    EXPECT_TRUE(std::filesystem::exists(path));
    // Closing the window releases the table. The same answers then lead to the deletion, so the
    // refusal came from the open table alone.
    t->close();
    Settle();
    dialogs->ClearCalls();
    dialogs->QueueFile(QString::fromStdString(path));
    dialogs->QueueResult(ModalResult::Yes);
    m.Deletstable1Click();
    EXPECT_EQ(MessageTexts().back(), "Table successfully deleted");
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(dialogs->Calls().at(0).file.title, "Select a table to delete");
}

// A folder the user may not write is named as the cause, whether the table
// would go into it or leave it. Root writes anywhere, so the commands run in
// a child as an ordinary user (the dialogs are scripted: no window opens).
TEST_F(DesktopTest, TableUtilitiesNameAFolderThatCannotBeWritten) {
    namespace fs = std::filesystem;
    const std::string path = sv::samples::MakeExpenses(dir / "Expenses.svi");
    const std::string ro = dir / "ro";
    fs::create_directory(ro);
    // Made while the folder can still be written. It is the table to delete, whereas the copy and
    // the rename start from a table in a writable folder and only aim at this one.
    const std::string kept = sv::samples::MakeExpenses(ro + "/Kept.svi");
    // Mode 0555 allows listing and entering the folder but not adding or removing entries. That
    // blocks a new table from going in and an existing one from being deleted.
    ASSERT_EQ(::chmod(ro.c_str(), 0555), 0);
    TMainForm& m = Main();
    // The child has its own memory, so messages recorded there never reach this process's dialogs.
    // The texts have to come back as the returned string; only the effects on disk can be checked
    // directly afterwards.
    const auto broken = svtest::RunAsOwner(dir.path(), [&]() -> std::string {
        dialogs->QueueFile(QString::fromStdString(path));
        dialogs->QueueInput(QString::fromStdString(ro + "/Copy.svi"));
        m.Copytable1Click();
        dialogs->QueueFile(QString::fromStdString(path));
        dialogs->QueueInput(QString::fromStdString(ro + "/Renamed.svi"));
        m.Renametable1Click();
        dialogs->QueueFile(QString::fromStdString(kept));
        dialogs->QueueResult(ModalResult::Yes);
        m.Deletstable1Click();
        // Only errors are collected, which leaves out the question asked before the deletion. The
        // "--" line marks where one message ends, so a missing or extra one shows up in the
        // comparison.
        std::string errorTexts;
        for (const auto& message : dialogs->Messages())
            if (message.kind == MsgKind::Error) errorTexts += message.text.toStdString() + "\n--\n";
        return errorTexts;
    });
    ::chmod(ro.c_str(), 0755);
    // No result means the child could not be run, so there is nothing to judge. The folder's mode
    // has already been put back, so leaving here does not leave it read-only.
    if (!broken) GTEST_SKIP() << "root cannot run a child as the unprivileged user nobody here";
    // The system's own wording is looked up rather than written out, so the comparison holds
    // whatever text the C library gives for this error.
    const std::string denied = std::strerror(EACCES);
    EXPECT_EQ(*broken,
              "Unable to copy table - check the destination table does not already exist\n\n"
              "Copy failed: the destination folder cannot be written: " + denied + "\n--\n"
              "Unable to rename table - check the table is not in use and that the destination table does not "
              "already exist\n\nRename failed: the destination folder cannot be written: " + denied + "\n--\n"
              "Unable to delete table - check that the table is not in use.\n\n"
              "Delete failed: the table's folder cannot be written: " + denied + "\n--\n");
    // A refused rename must leave its source where it was, just as the refused deletion must leave
    // Kept.svi.
    EXPECT_TRUE(fs::exists(path));
    EXPECT_TRUE(fs::exists(kept));
    EXPECT_FALSE(fs::exists(ro + "/Copy.svi"));
}

// With no records to recover the count is 0, which must still give an information message. Success
// therefore cannot be judged by whether any record was recovered.
TEST_F(DesktopTest, RebuildCountsAnEmptyTableAsSuccess) {
    const std::string path = sv::samples::MakeNumbered(dir / "Empty.svi", 0);
    dialogs->QueueFile(QString::fromStdString(path));
    Main().Rebuildtable1Click();
    ASSERT_EQ(dialogs->Messages().size(), 1u);
    EXPECT_EQ(dialogs->Messages()[0].kind, MsgKind::Information);
    EXPECT_EQ(dialogs->Messages()[0].text, "Rebuild of table Empty.svi complete. Records recovered = 0, records damaged = 0");
    EXPECT_EQ(dialogs->Calls().at(0).file.title, "Select a table to rebuild");
}

// The rebuild's log goes beside the table; a file of the user's there under
// its name is kept byte for byte, and the message says what stopped it.
TEST_F(DesktopTest, ARebuildThatWouldReplaceAUsersFileSaysWhichAndKeepsIt) {
    const std::string path = sv::samples::MakeNumbered(dir / "Busy.svi", 3);
    const std::string notes = "1) ask Anna\r\n2) rebuild\r\n";
    // The file must be there before the rebuild starts. It is written and read back as bytes, so
    // even a changed line ending would be noticed.
    svtest::WriteFileBytes(dir / "test.txt", notes);
    dialogs->QueueFile(QString::fromStdString(path));
    Main().Rebuildtable1Click();
    ASSERT_EQ(dialogs->Messages().size(), 1u);
    EXPECT_EQ(dialogs->Messages()[0].kind, MsgKind::Error);
    EXPECT_EQ(dialogs->Messages()[0].text,
              "Sorry, Kelvaret was unable to rebuild this table.\n\nRebuild refused: test.txt in the table's folder is "
              "not a rebuild log; nothing was changed");
    EXPECT_EQ(svtest::ReadFileBytes(dir / "test.txt"), notes);
}

// A rebuild at work in the table's folder (another program's): the rebuild
// chosen from the menu is refused, says why, and leaves the table alone; once
// the other is done the same choice rebuilds.
TEST_F(DesktopTest, ARebuildBesideAnotherInTheSameFolderIsRefusedAndSaysWhy) {
    const std::string path = sv::samples::MakeNumbered(dir / "Busy.svi", 3);
    // The table's files and the rebuild's working files (the settings store
    // shares the folder).
    auto tableFiles = [&] {
        // Maps each file name to its content, so one comparison finds a file that was added,
        // removed or altered. rfind with position 0 tests for a prefix: user.reg and names that
        // begin with it are left out, because the settings may change meanwhile.
        std::map<std::string, std::string> files;
        for (const auto& e : std::filesystem::directory_iterator(dir.path()))
            if (e.path().filename().string().rfind("user.reg", 0) != 0)
                files[e.path().filename()] = svtest::ReadFileBytes(e.path());
        return files;
    };
    // Taken before the other rebuild starts and compared after it has ended, so its presence does
    // not count as a difference.
    const auto before = tableFiles();
    // The key presses below need an active window to receive them.
    ActivateWindow(Main());
    // The file answer is queued before the keys are sent, because the command asks for its table
    // while the last key press is being handled.
    auto chooseRebuild = [&] {
        dialogs->QueueFile(QString::fromStdString(path));
        // File > Table utilities ... (Close table is off with no table open)
        // > Rebuild table
        Press(Qt::Key_F, Qt::AltModifier);
        // Alt+F starts on New table. One Down reaches Open table and the second passes the
        // disabled Close table and the separator to Table utilities. With a table open, two
        // presses would stop at Close table.
        for (int i = 0; i < 2; ++i) Press(Qt::Key_Down);
        Press(Qt::Key_Right);
        for (int i = 0; i < 3; ++i) Press(Qt::Key_Down);
        Press(Qt::Key_Return);
        Settle();
    };
    {
        // The other rebuild lasts exactly as long as this block; its end is what lets the second
        // choice succeed.
        const svtest::RebuildRunning other(dir.path());
        // Unless the other rebuild really holds the folder, the refusal below would be tested
        // against nothing.
        ASSERT_TRUE(other.Held());
        chooseRebuild();
    }
    ASSERT_EQ(dialogs->Messages().size(), 1u);
    EXPECT_EQ(dialogs->Calls().at(0).file.title, "Select a table to rebuild");
    EXPECT_EQ(dialogs->Messages()[0].kind, MsgKind::Error);
    EXPECT_EQ(dialogs->Messages()[0].text,
              "Sorry, Kelvaret was unable to rebuild this table.\n\nRebuild refused: a rebuild is running in the "
              "table's folder; nothing was changed");
    EXPECT_TRUE(tableFiles() == before) << "the refused rebuild changed the folder";

    chooseRebuild();
    // The messages were not cleared in between, so the refusal is still entry 0 and the completed
    // rebuild is entry 1.
    ASSERT_EQ(dialogs->Messages().size(), 2u);
    EXPECT_EQ(dialogs->Messages()[1].text,
              "Rebuild of table Busy.svi complete. Records recovered = 3, records damaged = 0");
    EXPECT_TRUE(errors.empty());
}

TEST_F(DesktopTest, UtilitiesRefuseOverlongPathsAndRestoreTheTitle) {
    const QString title = Main().OpenDialog().title;
    // The 300 letters and the extension alone make 304 characters, before the folder is counted.
    const QString longPath = QString::fromStdString(dir.path() + std::string(300, 'a') + ".svi");
    dialogs->QueueFile(longPath);
    // The rebuild lets this failure leave the handler as an exception. Protect catches it and
    // returns false, and FlushExceptions must run before the error can be counted.
    EXPECT_FALSE(sv::gui::Protect([&] { Main().Rebuildtable1Click(); }));
    sv::gui::FlushExceptions();
    EXPECT_EQ(errors.size(), 1u);
    // The title must be restored on the way out through an exception too, not only on a normal
    // return.
    EXPECT_EQ(Main().OpenDialog().title, title);

    dialogs->QueueFile(longPath);
    // The deletion asks first, so it needs a Yes to reach the path at all. Unlike the rebuild it
    // turns the failure into its own error message, so it is called without Protect.
    dialogs->QueueResult(ModalResult::Yes);
    Main().Deletstable1Click();
    EXPECT_EQ(dialogs->Messages().back().kind, MsgKind::Error);
    EXPECT_EQ(Main().OpenDialog().title, title);
}

}  // namespace
}  // namespace svdesk
