// The grid's pop-up menu asked for with the Menu key or Shift+F10 opens at
// the current cell wherever the grid is scrolled, and on the part of the
// grid the user sees when the cell is out of view, whether the grid's own
// scrolling or the main window's edge hides it (pictures of it when
// SV_SCREENSHOT_DIR is set).
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QRegion>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollBar>
#include <QTableView>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "desktop_fixture.h"
#include "platform/dbctrls/dbgrid.h"
#include "support/shots.h"
#include "user_input.h"

namespace svdesk {
namespace {

class GridMenuTest : public DesktopTest {
protected:
    void TearDown() override {
        if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
        DesktopTest::TearDown();
    }
    // The current cell's visible part on the screen (empty when out of view).
    static QRect CurrentCellOnScreen(TMDIChild& t) {
        QTableView* view = t.DBGrid1()->View();
        const int row = t.DBGrid1()->DataLink().ActiveRecord();
        const QRect cell = view->visualRect(view->model()->index(row, t.DBGrid1()->SelectedIndex()));
        const QRect shown = cell & view->viewport()->rect();
        return shown.isEmpty() ? QRect() : QRect(view->viewport()->mapToGlobal(shown.topLeft()), shown.size());
    }
    static QRect GridOnScreen(TMDIChild& t) {
        QWidget* viewport = t.DBGrid1()->View()->viewport();
        return QRect(viewport->mapToGlobal(QPoint(0, 0)), viewport->size());
    }
    // Whether the menu opened at a point of Target. Qt moves a menu that the
    // screen has no room for below and to the right of its point: left until
    // its right edge meets the screen's, and up until its bottom edge does;
    // the point then lies within that reach.
    static bool OpensOn(const QMenu& menu, const QRect& target) {
        const QRect m = menu.geometry(), screen = menu.screen()->availableGeometry();
        const int xTo = m.right() >= screen.right() - 1 ? screen.right() : m.left();
        const int yTo = m.bottom() >= screen.bottom() - 1 ? screen.bottom() : m.top();
        // Its corner at the point, or the menu to the point's left or above
        // it, where it keeps within the window that way.
        const QRect reach[] = {QRect(QPoint(m.left(), m.top()), QPoint(xTo, yTo)),
                               QRect(QPoint(m.right() + 1, m.top()), QPoint(m.right() + 1, yTo)),
                               QRect(QPoint(m.left(), m.bottom() + 1), QPoint(xTo, m.bottom() + 1)),
                               QRect(QPoint(m.right() + 1, m.bottom() + 1), QSize(1, 1))};
        return std::any_of(std::begin(reach), std::end(reach), [&](const QRect& r) { return r.intersects(target); });
    }
    static std::string Text(const QRect& r) {
        return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
               std::to_string(r.height());
    }
    void Picture(std::string name) {
        std::replace(name.begin(), name.end(), ' ', '-');
        std::replace(name.begin(), name.end(), ',', '-');
        QScreen* screen = Main().screen();
        EXPECT_TRUE(screen->grabWindow(0).save(QString::fromStdString(svtest::ShotPath(name))));
    }
    // The keyboard's two context-menu keys, pressed as a display delivers
    // them: Shift+F10 comes as an ordinary key.
    struct MenuKey {
        const char* name;
        void (*press)();
    };
    static constexpr MenuKey kMenuKeys[] = {
        {"Menu key", [] { PressMenuKey(); }},
        {"Shift+F10", [] { Press(Qt::Key_F10, Qt::ShiftModifier); }},
    };
};

TEST_F(GridMenuTest, TheMenuKeyOpensTheMenuAtTheCurrentCell) {
    // A window narrower than its columns, so End scrolls the grid sideways.
    Main().resize(544, 398);
    Settle();
    ActivateWindow(Main());
    TMDIChild* t = Open(sv::samples::MakeContacts(dir / "Contacts.svi"));
    ASSERT_NE(t, nullptr);
    t->DBGrid1()->setFocus();
    Settle();
    QScrollBar* sideways = t->DBGrid1()->View()->horizontalScrollBar();
    const struct {
        const char* what;
        std::vector<int> keys;
        bool scrollBack;   // the grid scrolled back to its start with the bar: the cell is out of view
    } cases[] = {
        {"first cell", {}, false},
        {"after End", {Qt::Key_End}, false},
        {"after End and two rows down", {Qt::Key_End, Qt::Key_Down, Qt::Key_Down}, false},
        {"a middle column", {Qt::Key_Home, Qt::Key_Right, Qt::Key_Right, Qt::Key_Right}, false},
        {"cell scrolled out of view", {Qt::Key_End}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (int key : c.keys) Press(key);
        if (c.scrollBack) sideways->setValue(sideways->minimum());
        Settle();
        if (!c.keys.empty() && c.keys.front() == Qt::Key_End && !c.scrollBack) {
            EXPECT_GT(sideways->value(), sideways->minimum()) << "End scrolls the grid sideways";
        }
        const QRect cell = CurrentCellOnScreen(*t);
        EXPECT_EQ(cell.isEmpty(), c.scrollBack);
        std::vector<QPoint> places;
        for (const MenuKey& key : kMenuKeys) {
            SCOPED_TRACE(key.name);
            key.press();
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            ASSERT_EQ(menu, t->PopupMenu1());
            places.push_back(menu->pos());
            const QRect target = c.scrollBack ? GridOnScreen(*t) : cell;
            EXPECT_TRUE(OpensOn(*menu, target)) << "menu at " << Text(menu->geometry()) << ", asked for on "
                                                << Text(target);
            if (svtest::ShotsWanted() && places.size() == 1) Picture(std::string("grid-menu-") + c.what);
            Press(Qt::Key_Escape);
            EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
            EXPECT_EQ(QApplication::focusWidget(), t->DBGrid1()->View());
        }
        EXPECT_EQ(places.front(), places.back()) << "Shift+F10 opens the menu elsewhere than the Menu key";
        Press(Qt::Key_Up);
        Press(Qt::Key_Up);
    }
}

// A table window reaching past the main window's area, as one wider than
// the area or one dragged towards its edge does: the menu opens on the part
// of the grid within the area, at the point nearest to the hidden cell.
TEST_F(GridMenuTest, TheMenuOpensOnTheGridPartTheMainWindowShows) {
    // The main window as on an 800x600 screen, within a smaller one.
    const QRect screen = Main().screen()->geometry();
    Main().move(screen.topLeft());
    Main().resize(QSize(544, 398).boundedTo(screen.size()));
    Settle();
    ActivateWindow(Main());
    TMDIChild* t = Open(sv::samples::MakeContacts(dir / "Contacts.svi"));
    ASSERT_NE(t, nullptr);
    QMdiArea& area = *Main().Area();
    QMdiSubWindow* sub = t->SubWindow();
    // The part of the area the user sees: a main window at its smallest may
    // still be wider than a small screen.
    auto areaSeen = [&] {
        return QRect(area.viewport()->mapToGlobal(QPoint(0, 0)), area.viewport()->size()) & screen;
    };
    const int areaWidth = areaSeen().width();
    const struct {
        const char* what;
        QRect window;   // the table window in the area
        int key;        // the key that moves to the cell
        bool cellHidden;  // wholly beyond the area's edge
    } cases[] = {
        {"wider than the area, last column", {0, 0, areaWidth + 400, 260}, Qt::Key_End, true},
        {"wider than the area, first column", {0, 0, areaWidth + 400, 260}, Qt::Key_Home, false},
        {"dragged right, last column", {areaWidth - 160, 10, 500, 260}, Qt::Key_End, true},
        {"dragged right, first column", {areaWidth - 160, 10, 500, 260}, Qt::Key_Home, false},
        {"dragged down, last column", {20, areaSeen().height() - 130, std::min(500, areaWidth - 40), 260}, Qt::Key_End, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sub->setGeometry(c.window);
        t->DBGrid1()->setFocus();
        Settle();
        Press(c.key);
        Settle();
        const QRect seen = GridOnScreen(*t) & areaSeen();
        ASSERT_FALSE(seen.isEmpty());
        EXPECT_EQ(CurrentCellOnScreen(*t).intersected(seen).isEmpty(), c.cellHidden);
        std::vector<QPoint> places;
        for (const MenuKey& key : kMenuKeys) {
            SCOPED_TRACE(key.name);
            key.press();
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            ASSERT_EQ(menu, t->PopupMenu1());
            places.push_back(menu->pos());
            // Beside a hidden cell: on the area's edge nearest to it.
            const QRect target = c.cellHidden ? QRect(seen.right(), seen.top(), 1, seen.height()) : seen;
            EXPECT_TRUE(OpensOn(*menu, target)) << "menu at " << Text(menu->geometry()) << ", asked for on "
                                                << Text(target);
            // Over the main window, which has room for it.
            EXPECT_TRUE(QRect(Main().mapToGlobal(QPoint(0, 0)), Main().size()).contains(menu->geometry()))
                << "menu at " << Text(menu->geometry());
            if (svtest::ShotsWanted() && places.size() == 1) Picture(std::string("grid-menu-edge-") + c.what);
            Press(Qt::Key_Escape);
            EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
        }
        EXPECT_EQ(places.front(), places.back());
    }
}

// With the cell's editor open the keyboard is the editor's, and both keys
// open the editor's own menu at the same place.
TEST_F(GridMenuTest, ShiftF10OpensTheEditorsMenuAsTheMenuKeyDoes) {
    Main().resize(544, 398);
    Settle();
    ActivateWindow(Main());
    TMDIChild* t = Open(sv::samples::MakeContacts(dir / "Contacts.svi"));
    ASSERT_NE(t, nullptr);
    t->DBGrid1()->setFocus();
    Settle();
    Press(Qt::Key_F2);
    QWidget* editor = QApplication::focusWidget();
    ASSERT_NE(editor, t->DBGrid1()->View()) << "F2 opened no editor";
    std::vector<QPoint> places;
    for (const MenuKey& key : kMenuKeys) {
        SCOPED_TRACE(key.name);
        key.press();
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr);
        EXPECT_NE(menu, t->PopupMenu1());
        places.push_back(menu->pos());
        Press(Qt::Key_Escape);
        EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
        EXPECT_EQ(QApplication::focusWidget(), editor);
    }
    EXPECT_EQ(places.front(), places.back());
}

TEST(GridMenuPlace, TheMenuKeepsWithinTheWindow) {
    const QRect window(100, 100, 500, 400), small(150, 100, 200, 150);
    const QSize menu(150, 200);
    const struct {
        const char* what;
        QRect within;
        QPoint at, corner;
    } cases[] = {
        {"room below and to the right", window, {200, 150}, {200, 150}},
        {"at the right edge", window, {599, 150}, {449, 150}},
        {"at the bottom edge", window, {200, 480}, {200, 280}},
        {"at the bottom right corner", window, {599, 499}, {449, 299}},
        {"no room on either side", small, {200, 150}, {200, 150}},
    };
    for (const auto& c : cases) EXPECT_EQ(sv::dbctrls::MenuCornerWithin(c.at, menu, c.within), c.corner) << c.what;
}

TEST(GridMenuPlace, TheNearestPointTheUserSees) {
    const QRect cell(300, 40, 80, 20);
    const struct {
        const char* what;
        QRegion visible;
        QPoint expected;
    } cases[] = {
        {"cell wholly seen", QRegion(0, 0, 500, 200), cell.center()},
        {"cell cut by the right edge", QRegion(0, 0, 320, 200), QRect(300, 40, 20, 20).center()},
        {"cell beyond the right edge", QRegion(0, 0, 200, 200), QPoint(199, cell.center().y())},
        {"cell below the bottom edge", QRegion(0, 0, 500, 30), QPoint(cell.center().x(), 29)},
        {"cell beyond a corner", QRegion(0, 0, 100, 20), QPoint(99, 19)},
        {"the nearer of two parts", QRegion(0, 0, 100, 200) + QRegion(420, 0, 50, 200), QPoint(420, cell.center().y())},
        {"the larger piece of the cell", QRegion(300, 0, 10, 200) + QRegion(330, 0, 200, 200),
         QRect(330, 40, 50, 20).center()},
        {"nothing seen", QRegion(), cell.center()},
    };
    for (const auto& c : cases) {
        const QPoint at = sv::dbctrls::NearestVisiblePoint(c.visible, cell);
        EXPECT_EQ(at, c.expected) << c.what << ": " << at.x() << "," << at.y();
    }
}

// The same keys pressed on a real display under a window manager
// (xdotool), in the main window as it opens there: run by the real-display
// test in a child of its own (SV_GRIDMENU_CHILD set), which keeps pictures
// of the screen when SV_SCREENSHOT_DIR is set.
class GridMenuOnDisplay : public GridMenuTest {
protected:
    void SetUp() override {
        GridMenuTest::SetUp();
        if (!std::getenv("SV_GRIDMENU_CHILD") || QGuiApplication::platformName() != "xcb")
            GTEST_SKIP() << "run by the real-display test";
    }
};

TEST_F(GridMenuOnDisplay, BothKeysOpenTheMenuWhereTheUserSeesTheGrid) {
    ActivateWindow(Main());
    TMDIChild* t = Open(sv::samples::MakeContacts(dir / "Contacts.svi"));
    ASSERT_NE(t, nullptr);
    QMdiArea& area = *Main().Area();
    QMdiSubWindow* sub = t->SubWindow();
    const QRect screen = Main().screen()->geometry();
    auto areaSeen = [&] {
        return QRect(area.viewport()->mapToGlobal(QPoint(0, 0)), area.viewport()->size()) & screen;
    };
    const int areaWidth = areaSeen().width();
    const QString size = QString("%1x%2").arg(Main().screen()->geometry().width() * Main().devicePixelRatioF())
                             .arg(Main().screen()->geometry().height() * Main().devicePixelRatioF());
    const struct {
        const char* what;
        QRect window;
        const char* key;
    } cases[] = {
        {"in the area", {0, 0, std::min(areaWidth, 500), 240}, "Home"},
        {"wider than the area", {0, 0, areaWidth + 400, 240}, "End"},
        {"dragged right", {areaWidth - 160, 10, 500, 240}, "End"},
    };
    auto menuOpen = [] { return QApplication::activePopupWidget() != nullptr; };
    auto menuClosed = [] { return QApplication::activePopupWidget() == nullptr; };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sub->setGeometry(c.window);
        t->DBGrid1()->setFocus();
        Settle();
        ASSERT_TRUE(DisplayKeys(c.key, [] { return true; }));
        Settle();
        const QRect seen = GridOnScreen(*t) & areaSeen();
        std::vector<QPoint> places;
        for (const char* key : {"Menu", "shift+F10"}) {
            SCOPED_TRACE(key);
            ASSERT_TRUE(DisplayKeys(key, menuOpen)) << key << " opened no menu";
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            ASSERT_EQ(menu, t->PopupMenu1());
            places.push_back(menu->pos());
            EXPECT_TRUE(OpensOn(*menu, seen)) << "menu at " << Text(menu->geometry()) << ", the grid seen at "
                                              << Text(seen);
            if (svtest::ShotsWanted())
                Picture("grid-menu-" + size.toStdString() + "-" + c.what + "-" + (places.size() == 1 ? "menu" : "shift-f10"));
            ASSERT_TRUE(DisplayKeys("Escape", menuClosed));
        }
        EXPECT_EQ(places.front(), places.back());
    }
}

}  // namespace
}  // namespace svdesk
