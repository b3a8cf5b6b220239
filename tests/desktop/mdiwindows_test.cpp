// Table windows in the main form's frame as the user arranges them with the
// keyboard and the mouse: a window opened while another is maximized fills
// the frame, the Window menu's list brings a minimized window back, Ctrl+F4
// closes the active one, and minimized windows stay in sight however they
// are arranged.
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <algorithm>
#include <vector>

#include "desktop/deswiz.h"
#include "desktop_fixture.h"
#include "support/shots.h"
#include "user_input.h"
#include "wizard_clicks.h"

namespace svdesk {
namespace {

class MdiWindowsTest : public DesktopTest {
protected:
    void SetUp() override {
        DesktopTest::SetUp();
        saved = sv::desktop::Seams();
        Main().resize(800, 560);
        Settle();
        ActivateWindow(Main());
    }
    void TearDown() override {
        sv::desktop::Seams() = saved;
        DesktopTest::TearDown();
    }
    QMdiArea& Area() { return *Main().Area(); }
    // The window fills the frame's area as a maximized window does.
    void ExpectFillsTheFrame(TMDIChild* t, const char* how) {
        ASSERT_NE(t, nullptr) << how;
        QMdiSubWindow* sub = t->SubWindow();
        EXPECT_TRUE(sub->isMaximized()) << how;
        EXPECT_EQ(sub->geometry(), Area().viewport()->rect()) << how;
        // Its grid has the room too, well beyond the designed size.
        EXPECT_GT(t->DBGrid1()->width(), Area().viewport()->width() - 40) << how;
        EXPECT_GT(t->DBGrid1()->height(), TMDIChild::kDesignHeight) << how;
    }
    sv::desktop::TDesktopSeams saved;
};

TEST_F(MdiWindowsTest, ATableOpenedWhileTheActiveOneIsMaximizedFillsTheFrame) {
    TMDIChild* first = Open(sv::samples::MakeNumbered(dir / "First.svi", 3));
    ASSERT_NE(first, nullptr);
    first->SubWindow()->showMaximized();
    Settle();

    // File > Open (Ctrl+O).
    dialogs->QueueFile(QString::fromStdString(sv::samples::MakeNumbered(dir / "Second.svi", 3)));
    Press(Qt::Key_O, Qt::ControlModifier);
    Settle();
    ExpectFillsTheFrame(Main().ActiveTable(), "opened");
    EXPECT_EQ(Main().ActiveTable()->windowTitle(), "Second.svi");

    // The new-table assistant's Finish, on its first page: the blank table.
    sv::desktop::Seams().NewTableAssistant = [this](QWidget* parent) {
        sv::desktop::TDesWizForm assistant(parent, dir.path());
        QTimer::singleShot(0, &assistant, [&] {
            ActivateWindow(assistant);
            ClickButton(assistant, "FinishBtn");
        });
        assistant.exec();
        return assistant.NewFileName;
    };
    dialogs->QueueFile(QString::fromStdString(dir / "Third.svi"));
    Main().Item("Newtableassistant1")->trigger();
    Settle();
    ExpectFillsTheFrame(Main().ActiveTable(), "created");
    EXPECT_EQ(Main().ActiveTable()->windowTitle(), "Third.svi");

    // Restored, each has its own size again.
    Main().ActiveTable()->SubWindow()->showNormal();
    Settle();
    EXPECT_FALSE(Main().ActiveTable()->SubWindow()->isMaximized());
    EXPECT_LT(Main().ActiveTable()->SubWindow()->width(), Area().viewport()->width());
}

TEST_F(MdiWindowsTest, TheWindowListRestoresAMinimizedWindowAndCtrlF4ClosesIt) {
    TMDIChild* first = Open(sv::samples::MakeNumbered(dir / "First.svi", 3));
    TMDIChild* second = Open(sv::samples::MakeNumbered(dir / "Second.svi", 3));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ActivateWindow(Main());

    // Window > Minimize All, then the first window from the list.
    Press(Qt::Key_W, Qt::AltModifier);
    Press(Qt::Key_M);
    Settle();
    ASSERT_TRUE(first->SubWindow()->isMinimized());
    ASSERT_TRUE(second->SubWindow()->isMinimized());
    Press(Qt::Key_W, Qt::AltModifier);
    Press(Qt::Key_1);
    Settle();
    EXPECT_EQ(Main().ActiveTable(), first);
    EXPECT_FALSE(first->SubWindow()->isMinimized());
    EXPECT_TRUE(second->SubWindow()->isMinimized());

    // Ctrl+F4 closes the active table window, then the next.
    Press(Qt::Key_F4, Qt::ControlModifier);
    Settle();
    ASSERT_EQ(Main().Tables().size(), 1);
    EXPECT_EQ(Main().Tables().front(), second);
    Press(Qt::Key_F4, Qt::ControlModifier);
    Settle();
    EXPECT_TRUE(Main().Tables().isEmpty());
}

// Minimized windows lie wholly within the frame's visible area, none over
// another, the lowest row on the bottom edge.
void ExpectIconsInSight(QMdiArea& area, const char* how) {
    const QRect visible = area.viewport()->rect();
    std::vector<QRect> icons;
    for (QMdiSubWindow* sub : area.subWindowList(QMdiArea::CreationOrder)) {
        ASSERT_TRUE(sub->isMinimized()) << how << ": " << sub->windowTitle().toStdString();
        EXPECT_TRUE(visible.contains(sub->geometry()))
            << how << ": " << sub->windowTitle().toStdString() << " at " << sub->geometry().x() << ","
            << sub->geometry().y() << " beyond the area " << visible.width() << "x" << visible.height();
        for (const QRect& other : icons) EXPECT_FALSE(other.intersects(sub->geometry())) << how;
        icons.push_back(sub->geometry());
    }
    int bottom = 0;
    for (const QRect& r : icons) bottom = std::max(bottom, r.bottom() + 1);
    EXPECT_EQ(bottom, visible.height()) << how;
}

// Three windows minimized in main windows of the size they have on small
// screens: Arrange Icons wraps onto further rows upward, as Minimize All
// does, rather than put an icon out of sight.
TEST_F(MdiWindowsTest, ArrangeIconsKeepsEveryMinimizedWindowInSight) {
    Open(sv::samples::MakeExpenses(dir / "Expenses.svi"));
    Open(sv::samples::MakeContacts(dir / "Contacts.svi"));
    ASSERT_NE(Open(sv::samples::MakeInventory(dir / "Inventory.svi")), nullptr);
    const struct {
        const char* what;
        QSize size;
    } mains[] = {
        {"as at 800x600", {544, 398}},
        {"room for one icon a row", {300, 398}},
        {"all on one row", {800, 398}},
    };
    for (const auto& m : mains) {
        SCOPED_TRACE(m.what);
        Main().resize(m.size);
        Settle();
        ActivateWindow(Main());
        // Window > Minimize All, then Window > Arrange Icons.
        Press(Qt::Key_W, Qt::AltModifier);
        Press(Qt::Key_M);
        Settle();
        ExpectIconsInSight(Area(), "minimized");
        Press(Qt::Key_W, Qt::AltModifier);
        Press(Qt::Key_A);
        Settle();
        ExpectIconsInSight(Area(), "arranged");
        for (QMdiSubWindow* sub : Area().subWindowList()) sub->showNormal();
        Settle();
    }
}

// The same on a real display under a window manager, with real key presses
// (xdotool), in the main window's own size on that screen: run by the
// real-display test in a child of its own (SV_ICONS_CHILD set), which keeps
// pictures of the screen when SV_SCREENSHOT_DIR is set.
class IconsOnDisplay : public DesktopTest {
protected:
    void SetUp() override {
        DesktopTest::SetUp();
        if (!std::getenv("SV_ICONS_CHILD") || QGuiApplication::platformName() != "xcb")
            GTEST_SKIP() << "run by the real-display test";
    }
    // Presses Keys on the display and lets events run until Done holds.
    static bool Keys(const QString& keys, const std::function<bool()>& done) {
        QProcess xdotool;
        xdotool.start("xdotool", {"key", "--clearmodifiers", keys});
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end) {
            QTest::qWait(20);
            if (xdotool.state() == QProcess::NotRunning && done()) return true;
        }
        return false;
    }
    void Picture(const std::string& name) {
        if (!svtest::ShotsWanted()) return;
        QScreen* screen = Main().screen();
        const QString size = QString("%1x%2").arg(screen->geometry().width() * screen->devicePixelRatio())
                                 .arg(screen->geometry().height() * screen->devicePixelRatio());
        EXPECT_TRUE(screen->grabWindow(0).save(
            QString::fromStdString(svtest::ShotPath("icons-" + size.toStdString() + "-" + name))));
    }
};

TEST_F(IconsOnDisplay, ArrangeIconsKeepsEveryMinimizedWindowInSight) {
    Open(sv::samples::MakeExpenses(dir / "Expenses.svi"));
    Open(sv::samples::MakeContacts(dir / "Contacts.svi"));
    ASSERT_NE(Open(sv::samples::MakeInventory(dir / "Inventory.svi")), nullptr);
    ActivateWindow(Main());
    QMdiArea& area = *Main().Area();
    auto allMinimized = [&] {
        for (QMdiSubWindow* sub : area.subWindowList())
            if (!sub->isMinimized()) return false;
        return !QApplication::activePopupWidget();
    };
    auto menuOpen = [] { return QApplication::activePopupWidget() != nullptr; };
    auto menuClosed = [] { return QApplication::activePopupWidget() == nullptr; };
    // Window > Minimize All.
    ASSERT_TRUE(Keys("alt+w", menuOpen)) << "Alt+W opened no menu";
    ASSERT_TRUE(Keys("m", allMinimized)) << "Minimize All left a window as it was";
    Settle();
    ExpectIconsInSight(area, "minimized");
    Picture("minimized");
    // Window > Arrange Icons.
    ASSERT_TRUE(Keys("alt+w", menuOpen)) << "Alt+W opened no menu";
    ASSERT_TRUE(Keys("a", menuClosed)) << "Arrange Icons did not run";
    Settle();
    ExpectIconsInSight(area, "arranged");
    Picture("arranged");
}

}  // namespace
}  // namespace svdesk
