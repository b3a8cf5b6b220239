// The grid's pop-up menu asked for with the Menu key opens at the current
// cell wherever the grid is scrolled, and on the grid's visible part when
// the cell is out of view (pictures of it when SV_SCREENSHOT_DIR is set).
#include <QMenu>
#include <QScreen>
#include <QScrollBar>
#include <QTableView>
#include <algorithm>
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
        PressMenuKey();
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_EQ(menu, t->PopupMenu1());
        const QPoint at = menu->pos();
        if (!c.scrollBack) {
            EXPECT_TRUE(cell.contains(at)) << "menu at " << at.x() << "," << at.y() << ", cell at " << cell.x() << ","
                                           << cell.y() << " " << cell.width() << "x" << cell.height();
        } else {
            EXPECT_TRUE(GridOnScreen(*t).contains(at)) << "menu at " << at.x() << "," << at.y();
        }
        if (svtest::ShotsWanted()) {
            std::string slug = c.what;
            std::replace(slug.begin(), slug.end(), ' ', '-');
            QScreen* screen = Main().screen();
            EXPECT_TRUE(screen->grabWindow(0).save(QString::fromStdString(svtest::ShotPath("grid-menu-" + slug))));
        }
        Press(Qt::Key_Escape);
        EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
        EXPECT_EQ(QApplication::focusWidget(), t->DBGrid1()->View());
        Press(Qt::Key_Up);
        Press(Qt::Key_Up);
    }
}

}  // namespace
}  // namespace svdesk
