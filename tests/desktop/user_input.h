#pragma once
// Keys and clicks as a window system delivers them: a key goes to the open
// pop-up menu, else to the focus widget, through the application (so a key
// the widget ignores goes on to its parents, and shortcuts and menu
// mnemonics apply); a click lands on a point of a window.
#include <QAbstractItemModel>
#include <QApplication>
#include <QContextMenuEvent>
#include <QMdiSubWindow>
#include <QProcess>
#include <QTableView>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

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

// The Menu key as a display delivers it: the key goes to the focus widget,
// and the display's request for the keyboard's context menu reaches Qt's
// window, which hands the focus widget a context-menu event at the centre
// of the widget's input cursor rectangle.
inline void PressMenuKey() {
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr) << "no widget has the keyboard";
    QTest::keyPress(focus, Qt::Key_Menu);
    if (QApplication::focusWidget() == focus) {
        const QPoint at = focus->inputMethodQuery(Qt::ImCursorRectangle).toRect().center();
        QContextMenuEvent menu(QContextMenuEvent::Keyboard, at, focus->mapToGlobal(at));
        QSpontaneKeyEvent::setSpontaneous(&menu);
        QApplication::sendEvent(focus, &menu);
    }
    QTest::keyRelease(KeyTarget(), Qt::Key_Menu);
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

// On a real display: runs xdotool with Args there and lets events run until
// Done holds; false when it does not within a few seconds.
inline bool DisplayTool(const QStringList& args, const std::function<bool()>& done) {
    QProcess xdotool;
    xdotool.start("xdotool", args);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
        QTest::qWait(20);
        if (xdotool.state() == QProcess::NotRunning && done()) return true;
    }
    return false;
}

// Presses Keys on the display (xdotool's names, such as "shift+F10").
inline bool DisplayKeys(const QString& keys, const std::function<bool()>& done) {
    return DisplayTool({"key", "--clearmodifiers", keys}, done);
}

}  // namespace svdesk
