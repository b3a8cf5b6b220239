#pragma once
// Keys and clicks as a window system delivers them: a key goes to the open
// pop-up menu, else to the focus widget, through the application (so a key
// the widget ignores goes on to its parents, and shortcuts and menu
// mnemonics apply); a click lands on a point of a window.
#include <QAbstractItemModel>
#include <QApplication>
#include <QMdiSubWindow>
#include <QTableView>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

#include "desktop/childwin.h"
#include "platform/dbctrls/dbgrid.h"

namespace svdesk {

// Where a window system would send a key now.
inline QWidget* KeyTarget() {
    if (QWidget* popup = QApplication::activePopupWidget()) return popup;
    if (QWidget* focus = QApplication::focusWidget()) return focus;
    return QApplication::activeWindow();
}

// Presses and releases Key, then lets what it posted run.
inline void Press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* target = KeyTarget();
    ASSERT_NE(target, nullptr) << "no window takes keys";
    QTest::keyClick(target, static_cast<Qt::Key>(key), modifiers);
    QApplication::processEvents();
}

// Makes Window the active window, as a click on its frame would.
inline void ActivateWindow(QWidget& window) {
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window)) << window.objectName().toStdString();
}

// Clicks the grid cell of a table window at Row (0 the top visible row) and
// Column (0 the first data column).
inline void ClickCell(sv::desktop::TMDIChild& window, int row, int column) {
    QTableView* view = window.DBGrid1()->View();
    const QModelIndex index = view->model()->index(row, column);
    const QRect cell = view->visualRect(index);
    ASSERT_FALSE(cell.isEmpty()) << "row " << row << " column " << column << " is not on screen";
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
    QApplication::processEvents();
}

}  // namespace svdesk
