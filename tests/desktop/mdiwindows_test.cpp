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
#include <QMouseEvent>
#include <QWheelEvent>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <algorithm>
#include <string>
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

// Turns the wheel over a point of the area as a display does: the event
// goes to the widget under the point (an icon passes it on to the area).
void WheelOver(QMdiArea& area, QPoint at, int steps) {
    QWidget* viewport = area.viewport();
    QWidget* target = viewport->childAt(at);
    if (!target) target = viewport;
    const QPoint local = target->mapFrom(viewport, at);
    QWheelEvent wheel(local, viewport->mapToGlobal(at), QPoint(), QPoint(0, 120 * steps), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QSpontaneKeyEvent::setSpontaneous(&wheel);
    QApplication::sendEvent(target, &wheel);
    QApplication::processEvents();
}

// More minimized windows than the area holds at once, in a main window of
// the size it has at scale factor 2 on a small screen: each icon comes wholly
// into sight as the wheel turns over the area, and after Arrange Icons too.
TEST_F(MdiWindowsTest, EveryIconComesIntoSightWithTheWheel) {
    const struct {
        const char* what;
        QSize main;
        int tables;
    } cases[] = {
        {"six at 272x199", {272, 199}, 6},
        {"twelve at 272x199", {272, 199}, 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (int i = int(Main().Tables().size()); i < c.tables; ++i)
            ASSERT_NE(Open(sv::samples::MakeNumbered(dir / ("T" + std::to_string(i) + ".svi"), 2)), nullptr);
        Main().resize(c.main);
        Settle();
        ActivateWindow(Main());
        for (const char key : {'M', 'A'}) {
            SCOPED_TRACE(key == 'M' ? "Minimize All" : "Arrange Icons");
            Press(Qt::Key_W, Qt::AltModifier);
            Press(key);
            Settle();
            QWidget* viewport = Area().viewport();
            const QPoint middle = viewport->rect().center();
            int unseen = 0;
            for (QMdiSubWindow* sub : Area().subWindowList(QMdiArea::CreationOrder)) {
                ASSERT_TRUE(sub->isMinimized());
                if (!viewport->rect().contains(sub->geometry())) ++unseen;
                // Towards the icon, a notch at a time, as far as the bar goes.
                for (int turns = 0; turns < 60 && !viewport->rect().contains(sub->geometry()); ++turns)
                    WheelOver(Area(), middle, sub->geometry().top() < 0 ? 1 : -1);
                EXPECT_TRUE(viewport->rect().contains(sub->geometry()))
                    << sub->windowTitle().toStdString() << " stays at " << sub->geometry().x() << ","
                    << sub->geometry().y() << " in an area of " << viewport->width() << "x" << viewport->height();
                if (svtest::ShotsWanted() && sub == Area().subWindowList(QMdiArea::CreationOrder).back()) {
                    std::string name = std::string("icons-scrolled-") + c.what + "-" + key;
                    std::replace(name.begin(), name.end(), ' ', '-');
                    EXPECT_TRUE(Main().grab().save(QString::fromStdString(svtest::ShotPath(name))));
                }
            }
            EXPECT_GT(unseen, 0) << "the area held every icon: nothing to scroll";
            // No icon lies over another however they were scrolled.
            const auto subs = Area().subWindowList();
            for (int i = 0; i < subs.size(); ++i)
                for (int j = i + 1; j < subs.size(); ++j)
                    EXPECT_FALSE(subs[i]->geometry().intersects(subs[j]->geometry()));
        }
        for (QMdiSubWindow* sub : Area().subWindowList()) sub->showNormal();
        Settle();
    }
}

// A double-click on the icon's title as a display delivers it: the pointer
// comes there, then press, release, press (a double-click) and release.
void DoubleClickIcon(QMdiSubWindow* icon) {
    const QPoint title(icon->width() / 3, icon->height() / 2);
    auto send = [&](QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons held) {
        QMouseEvent e(type, title, icon->mapToGlobal(title), button, held, Qt::NoModifier);
        QSpontaneKeyEvent::setSpontaneous(&e);
        QApplication::sendEvent(icon, &e);
    };
    send(QEvent::MouseMove, Qt::NoButton, Qt::NoButton);
    send(QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton);
    send(QEvent::MouseButtonDblClick, Qt::LeftButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton);
}

// A window maximized when it was minimized comes back maximized, however
// the user brings it back from its icon; one of normal size at its size.
TEST_F(MdiWindowsTest, AWindowComesBackFromItsIconAsItWas) {
    TMDIChild* t = Open(sv::samples::MakeNumbered(dir / "First.svi", 3));
    ASSERT_NE(t, nullptr);
    QMdiSubWindow* sub = t->SubWindow();
    sub->resize(420, 240);
    const QSize normal = sub->size();
    const struct {
        const char* what;
        bool maximized;
        std::function<void()> bringBack;
    } cases[] = {
        {"maximized, a double-click on the icon", true,
         [&] { DoubleClickIcon(sub); }},
        {"maximized, the Window menu's list", true,
         [] {
             Press(Qt::Key_W, Qt::AltModifier);
             Press(Qt::Key_1);
         }},
        {"normal, a double-click on the icon", false,
         [&] { DoubleClickIcon(sub); }},
        {"normal, the Window menu's list", false,
         [] {
             Press(Qt::Key_W, Qt::AltModifier);
             Press(Qt::Key_1);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.maximized) sub->showMaximized();
        else sub->showNormal();
        Settle();
        ActivateWindow(Main());
        // Window > Minimize All.
        Press(Qt::Key_W, Qt::AltModifier);
        Press(Qt::Key_M);
        Settle();
        ASSERT_TRUE(sub->isMinimized());
        c.bringBack();
        Settle();
        EXPECT_FALSE(sub->isMinimized());
        EXPECT_EQ(sub->isMaximized(), c.maximized);
        if (c.maximized) {
            EXPECT_EQ(sub->geometry(), Area().viewport()->rect());
        } else {
            EXPECT_EQ(sub->size(), normal);
        }
        // Restored from the maximized state, it has its own size again.
        sub->showNormal();
        Settle();
        EXPECT_EQ(sub->size(), normal);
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
    static bool Keys(const QString& keys, const std::function<bool()>& done) { return DisplayKeys(keys, done); }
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

// Twelve tables minimized in a main window of 544x398 screen pixels: the
// wheel turned over the area on the display brings every icon into sight.
TEST_F(IconsOnDisplay, EveryIconComesIntoSightWithTheWheel) {
    for (int i = 0; i < 12; ++i)
        ASSERT_NE(Open(sv::samples::MakeNumbered(dir / ("T" + std::to_string(i) + ".svi"), 2)), nullptr);
    const qreal ratio = Main().devicePixelRatioF();
    Main().resize(QSize(544, 398) / ratio);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Main().width() == qRound(544 / ratio); }, 5000));
    ActivateWindow(Main());
    QMdiArea& area = *Main().Area();
    QWidget* viewport = area.viewport();
    auto allMinimized = [&] {
        for (QMdiSubWindow* sub : area.subWindowList())
            if (!sub->isMinimized()) return false;
        return !QApplication::activePopupWidget();
    };
    ASSERT_TRUE(Keys("alt+w", [] { return QApplication::activePopupWidget() != nullptr; }));
    ASSERT_TRUE(Keys("m", allMinimized)) << "Minimize All left a window as it was";
    Settle();
    Picture("twelve-minimized");
    // The pointer over the area's middle, in the screen's own pixels.
    const QPoint middle = viewport->mapToGlobal(viewport->rect().center()) * ratio;
    for (QMdiSubWindow* sub : area.subWindowList(QMdiArea::CreationOrder)) {
        for (int turns = 0; turns < 60 && !viewport->rect().contains(sub->geometry()); ++turns) {
            const QRect before = sub->geometry();
            DisplayTool({"mousemove", QString::number(middle.x()), QString::number(middle.y()), "click",
                         sub->geometry().top() < 0 ? "4" : "5"},
                        [&] { return sub->geometry() != before; });
        }
        EXPECT_TRUE(viewport->rect().contains(sub->geometry()))
            << sub->windowTitle().toStdString() << " stays at " << sub->geometry().y();
    }
    Picture("twelve-last-scrolled-into-sight");
}

}  // namespace
}  // namespace svdesk
