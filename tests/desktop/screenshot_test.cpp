// Pictures of the main window for people to look at; runs only when
// SV_SCREENSHOT_DIR names a folder (not part of the normal suite).
#include <QApplication>
#include <QPixmap>
#include <QStackedWidget>
#include <QTimer>
#include <filesystem>
#include <QElapsedTimer>
#include <QScreen>
#include <QScrollBar>
#include <cstdio>
#include "platform/dbctrls/dbgrid.h"
#include <cstdlib>

#include "desktop/about.h"
#include "desktop/splash.h"
#include "desktop_fixture.h"
#include "support/files.h"
#include "support/rebuild_running.h"
#include "support/shots.h"

namespace svdesk {
namespace {

class Screenshot : public DesktopTest {
protected:
    void SetUp() override {
        DesktopTest::SetUp();
        if (!svtest::ShotsWanted()) GTEST_SKIP() << "SV_SCREENSHOT_DIR not set";
    }
    void Save(QWidget& w, const std::string& name) {
        Settle();
        ASSERT_TRUE(w.grab().save(QString::fromStdString(svtest::ShotPath(name))));
    }
};

TEST_F(Screenshot, MainWindowWithTwoTables) {
    const std::string expenses = sv::samples::MakeExpenses(dir / "Expenses.svi");
    const std::string contacts = sv::samples::MakeContacts(dir / "Contacts.svi");
    Main().resize(900, 560);
    Open(expenses);
    TMDIChild* c = Open(contacts);
    ASSERT_NE(c, nullptr);
    Main().Tile();
    Main().SetStatusText(2, "Open an existing file");
    Save(Main(), "main-two-tables");
}

TEST_F(Screenshot, FormViewWithMemoAndGraphic) {
    const std::string contacts = sv::samples::MakeContacts(dir / "Contacts.svi");
    Main().resize(900, 700);
    TMDIChild* c = Open(contacts);
    ASSERT_NE(c, nullptr);
    c->SubWindow()->showMaximized();
    c->Formview1Click();
    Save(Main(), "form-view");
}

// SV_MILLION names a large table: it must open and jump without reading it all.
TEST_F(Screenshot, LargeTableOpensAndJumps) {
    const char* big = std::getenv("SV_MILLION");
    if (!big) GTEST_SKIP() << "SV_MILLION not set";
    QElapsedTimer clock;
    clock.start();
    TMDIChild* t = Open(big);
    ASSERT_NE(t, nullptr);
    const auto opened = clock.restart();
    t->Last1Click();
    const auto last = clock.restart();
    t->Sorvdl().SetRecNo(500000);
    const auto jump = clock.restart();
    t->DBGrid1()->RecordBar()->setValue(t->DBGrid1()->RecordBar()->maximum() / 4);
    Settle();
    const auto thumb = clock.restart();
    std::printf("open %lld ms, last %lld ms, jump %lld ms, thumb %lld ms; %s\n", (long long)opened, (long long)last,
                (long long)jump, (long long)thumb, Main().StatusText(0).toStdString().c_str());
    Save(Main(), "million");
}

// The record count of the last record of a large table, read in full.
TEST_F(Screenshot, LargeTableLastRecordCount) {
    const char* big = std::getenv("SV_MILLION");
    if (!big) GTEST_SKIP() << "SV_MILLION not set";
    Main().resize(640, 400);
    TMDIChild* t = Open(big);
    ASSERT_NE(t, nullptr);
    t->Last1Click();
    Save(Main(), "million-last");
}

// A date-time with a time of day stands whole in its grid column.
TEST_F(Screenshot, DateTimeWithTimeOfDay) {
    const std::string expenses = sv::samples::MakeExpenses(dir / "Expenses.svi");
    Main().resize(640, 400);
    TMDIChild* t = Open(expenses);
    ASSERT_NE(t, nullptr);
    t->Sorvdl().Edit();
    t->Sorvdl().FieldByName("Date").SetAsString("12/28/2040 11:59:59 PM");
    t->Sorvdl().Post();
    t->Sorvdl().Next();
    t->Sorvdl().Edit();
    t->Sorvdl().FieldByName("Date").SetAsString("7/4/2040 1:45:00 PM");
    t->Sorvdl().Post();
    Save(Main(), "datetime-grid");
}

// A maximized table window with a second table opened over it, and a
// filtered table whose record panel counts the records shown.
TEST_F(Screenshot, MaximizedAndFilteredTables) {
    Main().resize(760, 480);
    TMDIChild* first = Open(sv::samples::MakeExpenses(dir / "Expenses.svi"));
    ASSERT_NE(first, nullptr);
    first->SubWindow()->showMaximized();
    TMDIChild* second = Open(sv::samples::MakeInventory(dir / "Inventory.svi"));
    ASSERT_NE(second, nullptr);
    Save(Main(), "main-maximized-table");

    second->Sorvdl().SetFilterText("Qty > 50");
    second->Sorvdl().SetFiltered(true);
    second->Sorvdl().Last();
    Main().SetStatusText(2, "Arrange window icons at bottom of main window");
    Save(Main(), "main-filtered-table");
}

TEST_F(Screenshot, SplashAndAbout) {
    auto* splash = new sv::desktop::TSplashForm;
    Save(*splash, "splash");
    splash->close();
    sv::desktop::TAboutBox about;
    about.show();
    Save(about, "about");
}

// The refusal of a rebuild that would replace a file of the user's, as the
// Qt message box shows it.
TEST_F(Screenshot, RebuildRefusedMessage) {
    const std::string path = sv::samples::MakeNumbered(dir / "Busy.svi", 3);
    svtest::WriteFileBytes(dir / "test.txt", "my notes\n");
    dialogs->QueueFile(QString::fromStdString(path));
    Main().Rebuildtable1Click();
    ASSERT_EQ(dialogs->Messages().size(), 1u);
    const auto scripted = sv::gui::SetDialogs(nullptr);
    QTimer::singleShot(100, [this] {
        if (QWidget* box = QApplication::activeModalWidget()) {
            Save(*box, "rebuild-refused");
            box->close();
        }
    });
    sv::gui::ShowMessage(dialogs->Messages()[0].kind, dialogs->Messages()[0].text);
    sv::gui::SetDialogs(scripted);
}

// The refusal of a rebuild while another runs in the table's folder.
TEST_F(Screenshot, RebuildBesideAnotherMessage) {
    const std::string path = sv::samples::MakeNumbered(dir / "Busy.svi", 3);
    {
        const svtest::RebuildRunning other(dir.path());
        ASSERT_TRUE(other.Held());
        dialogs->QueueFile(QString::fromStdString(path));
        Main().Rebuildtable1Click();
    }
    ASSERT_EQ(dialogs->Messages().size(), 1u);
    const auto scripted = sv::gui::SetDialogs(nullptr);
    QTimer::singleShot(100, [this] {
        if (QWidget* box = QApplication::activeModalWidget()) {
            Save(*box, "rebuild-beside-another");
            box->close();
        }
    });
    sv::gui::ShowMessage(dialogs->Messages()[0].kind, dialogs->Messages()[0].text);
    sv::gui::SetDialogs(scripted);
}

// The message of a copy names where the table went, here a long way down.
TEST_F(Screenshot, CopyMessageNamesWhereTheTableWent) {
    const std::string folder = dir / "archive/2026/quarterly reports/finance department/kept copies";
    std::filesystem::create_directories(folder);
    const std::string path = sv::samples::MakeNumbered(dir / "Busy.svi", 3);
    dialogs->QueueFile(QString::fromStdString(path));
    dialogs->QueueInput("archive/2026/quarterly reports/finance department/kept copies/Busy backup");
    Main().Copytable1Click();
    ASSERT_EQ(dialogs->Messages().size(), 1u);
    const auto scripted = sv::gui::SetDialogs(nullptr);
    QTimer::singleShot(100, [this] {
        if (QWidget* box = QApplication::activeModalWidget()) {
            EXPECT_TRUE(box->screen()->availableGeometry().contains(box->frameGeometry()));
            Save(*box, "copy-message");
            box->close();
        }
    });
    sv::gui::ShowMessage(dialogs->Messages()[0].kind, dialogs->Messages()[0].text);
    sv::gui::SetDialogs(scripted);
}

}  // namespace
}  // namespace svdesk
