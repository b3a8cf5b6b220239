// The keyboard after a window closes: every window a command opens from the
// table window (modal or not) gives the activation back to the main window
// and the focus to the grid it came from, so the next key (Alt+T) works
// without a click. The windows are opened and closed with keys, and Qt's
// own message boxes, file dialogs and input boxes are the real ones.
#include <QApplication>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSpontaneKeyEvent>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <filesystem>
#include <functional>

#include "desktop/analwiz.h"
#include "desktop/control.h"
#include "desktop/datawiz.h"
#include "desktop/formhooks.h"
#include "desktop/kvprev.h"
#include "desktop/qdlg.h"
#include "desktop/tbdesigner.h"
#include "desktop_fixture.h"
#include "platform/dbctrls/dbgrid.h"
#include "support/files.h"
#include "user_input.h"
#include "wordproc/mrgdlg.h"
#include "wordproc/prgfrm.h"

namespace svdesk {
namespace {

// Where a window system sends a key: the open menu, else the focus window.
QWindow* KeyboardWindow() {
    if (QWidget* popup = QApplication::activePopupWidget()) return popup->windowHandle();
    return QGuiApplication::focusWindow();
}

// One key, pressed and released where the keyboard is at each moment.
void Key(int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    // A letter carries its text, as a keyboard's does (menus match it).
    const QString text = key >= Qt::Key_A && key <= Qt::Key_Z ? QString(QChar(key).toLower()) : QString();
    if (QWindow* w = KeyboardWindow()) QTest::sendKeyEvent(QTest::Press, w, static_cast<Qt::Key>(key), text, mods);
    if (key == Qt::Key_Menu) {
        // The display asks for the keyboard's context menu with the key.
        if (QWidget* focus = QApplication::focusWidget()) {
            const QPoint at = focus->rect().center();
            QContextMenuEvent menu(QContextMenuEvent::Keyboard, at, focus->mapToGlobal(at), mods);
            QSpontaneKeyEvent::setSpontaneous(&menu);
            qApp->notify(focus, &menu);
        }
    }
    if (QWindow* w = KeyboardWindow()) QTest::sendKeyEvent(QTest::Release, w, static_cast<Qt::Key>(key), text, mods);
}

// A key sent from inside a modal window's loop, once that loop is idle.
void KeyLater(int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QTimer::singleShot(0, qApp, [key, mods] { Key(key, mods); });
}

class FocusReturn : public DesktopTest {
protected:
    void SetUp() override {
        DesktopTest::SetUp();
        savedSeams = sv::desktop::Seams();
        sv::desktop::InstallFormHooks();
        sv::desktop::SetScratchFolders({dir / "scratch/"});
        // Qt's own boxes and file dialogs: they are windows that close too.
        scripted = sv::gui::SetDialogs(nullptr);
    }
    void TearDown() override {
        if (operatorTimer) operatorTimer->deleteLater();
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && w != main.get()) w->close();
        Settle();
        sv::gui::SetDialogs(scripted);
        sv::desktop::SetScratchFolders({});
        DesktopTest::TearDown();
        sv::desktop::Seams() = savedSeams;
    }

    // Answers the windows a command shows, as the user would, until the
    // command is over: a file dialog takes `file`, an input box `name`, a
    // question Yes, a message box OK; the transfer wizard is walked to
    // Finish; any other dialog is left with Escape.
    void Operate(const QString& file, const QString& name = {}) {
        if (operatorTimer) operatorTimer->deleteLater();
        operatorTimer = new QTimer(qApp);
        operatorTimer->setInterval(10);
        QObject::connect(operatorTimer, &QTimer::timeout, [this, file, name] {
            QWidget* w = QApplication::activeModalWidget();
            if (!w) w = QApplication::activeWindow();
            if (!w || w == main.get() || !w->isVisible() || QApplication::activePopupWidget()) return;
            if (std::find(seen.begin(), seen.end(), w) == seen.end()) {
                seen.push_back(w);
                opened << w->metaObject()->className();
            } else if (!qobject_cast<sv::desktop::TDataConvertForm*>(w)) {
                return;   // answered already
            }
            if (auto* d = qobject_cast<QFileDialog*>(w)) {
                d->selectFile(file);
                QTimer::singleShot(0, d, [d] { static_cast<QDialog*>(d)->accept(); });
            } else if (auto* d = qobject_cast<QInputDialog*>(w)) {
                d->setTextValue(name);
                QTimer::singleShot(0, d, &QInputDialog::accept);
            } else if (auto* box = qobject_cast<QMessageBox*>(w)) {
                // Return presses the box's default button (OK, Yes).
                box->activateWindow();
                KeyLater(Qt::Key_Return);
            } else if (auto* wizard = qobject_cast<sv::desktop::TDataConvertForm*>(w)) {
                // One page a tick, then Finish once.
                auto* next = wizard->findChild<QPushButton*>("NextBtn");
                auto* finish = wizard->findChild<QPushButton*>("FinishBtn");
                if (finished.contains(w)) return;
                if (finish->isEnabled()) {
                    finished << w;
                    QTimer::singleShot(0, finish, [finish] { QTest::mouseClick(finish, Qt::LeftButton); });
                } else {
                    QTest::mouseClick(next, Qt::LeftButton);
                }
            } else {
                w->activateWindow();
                KeyLater(Qt::Key_Escape);
            }
        });
        operatorTimer->start();
    }

    // The table window with the focus in its grid, the main window active.
    TMDIChild* Start() {
        TMDIChild* t = Open(sv::samples::MakeInventory(dir / "Inventory.svi"));
        if (!t) return nullptr;
        ActivateWindow(Main());
        ClickCell(*t, 1, 0);
        return t;
    }

    // After the windows have gone: the main window is active with the focus
    // in the grid, and Alt+T opens the Table menu.
    void ExpectKeyboardBack(TMDIChild& t, const std::string& what) {
        SCOPED_TRACE(what);
        // The windows' hand-back runs once the event loop is idle again.
        for (int i = 0; i < 50 && QApplication::activeWindow() != main.get(); ++i) {
            Settle();
            QTest::qWait(10);
        }
        QWidget* grid = t.DBGrid1()->View();
        EXPECT_EQ(QApplication::activeWindow(), main.get())
            << "active: " << (QApplication::activeWindow() ? QApplication::activeWindow()->metaObject()->className() : "none");
        EXPECT_EQ(QApplication::focusWidget(), grid)
            << "focus: " << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "none");
        Key(Qt::Key_T, Qt::AltModifier);
        Settle();
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        EXPECT_TRUE(menu && menu->title() == "&Table") << "Alt+T opened no Table menu";
        Key(Qt::Key_Escape);
        Key(Qt::Key_Escape);
        Settle();
    }

    sv::desktop::TDesktopSeams savedSeams;
    std::shared_ptr<sv::gui::Dialogs> scripted;
    QPointer<QTimer> operatorTimer;
    std::vector<QPointer<QWidget>> seen;
    QList<QWidget*> finished;
    QStringList opened;
};

struct Stroke {
    int key;
    Qt::KeyboardModifiers mods = Qt::NoModifier;
};

// Each command as the keyboard reaches it, the windows it shows, and what
// the file dialog and input box are given.
TEST_F(FocusReturn, EveryWindowGivesTheKeyboardBack) {
    TMDIChild* t = Start();
    ASSERT_NE(t, nullptr);
    const std::string csv = dir / "air.csv";
    svtest::WriteFileBytes(csv, "Code,Item\r\nBARKSDALE,KC-10A\r\nDOVER,C-5M\r\n");
    const std::string spare = sv::samples::MakeNumbered(dir / "Spare.svi", 3);
    auto at = [this](const char* name) { return QString::fromStdString(dir / name); };
    const Qt::KeyboardModifiers alt = Qt::AltModifier;
    // The File menu opens on its first item; "Table utilities ..." is the
    // fourth, its submenu opens on Copy.
    const std::vector<Stroke> utilities = {{Qt::Key_F, alt}, {Qt::Key_Down}, {Qt::Key_Down}, {Qt::Key_Down}, {Qt::Key_Right}};
    auto utility = [&](int downs) {
        std::vector<Stroke> keys = utilities;
        for (int i = 0; i < downs; ++i) keys.push_back({Qt::Key_Down});
        keys.push_back({Qt::Key_Return});
        return keys;
    };
    const struct {
        const char* what;
        std::vector<Stroke> keys;
        QString file, name;
        const char* windows;
    } cases[] = {
        {"designer", {{Qt::Key_V, alt}, {Qt::Key_V}}, {}, {}, "sv::desktop::TTableDesigner"},
        {"text import", {{Qt::Key_T, alt}, {Qt::Key_M}}, QString::fromStdString(csv), {},
         "QFileDialog sv::desktop::TDataConvertForm QMessageBox"},
        {"export", {{Qt::Key_T, alt}, {Qt::Key_X}, {Qt::Key_Return}}, at("out.txt"), {},
         "sv::desktop::TDataConvertForm QFileDialog QMessageBox"},
        {"analysis", {{Qt::Key_T, alt}, {Qt::Key_A}, {Qt::Key_A}, {Qt::Key_Return}}, {}, {}, "sv::desktop::TAnalysisForm"},
        {"merge assistant", {{Qt::Key_F, alt}, {Qt::Key_E}, {Qt::Key_Down}, {Qt::Key_Return}}, {}, {},
         "sv::wordproc::TwprDlg"},
        {"preview", {{Qt::Key_F, alt}, {Qt::Key_V}}, {}, {}, "sv::desktop::TForm2"},
        {"control panel", {{Qt::Key_T, alt}, {Qt::Key_S}}, {}, {}, "sv::desktop::TControlForm"},
        {"quick dialog", {{Qt::Key_Menu}, {Qt::Key_Down}, {Qt::Key_Down}, {Qt::Key_Return}}, {}, {},
         "sv::desktop::TQDlgForm"},
        {"copy", utility(0), QString::fromStdString(spare), at("Copied.svi"), "QFileDialog QInputDialog QMessageBox"},
        {"rename", utility(1), at("Copied.svi"), at("Renamed.svi"), "QFileDialog QInputDialog QMessageBox"},
        {"delete", utility(2), at("Renamed.svi"), {}, "QFileDialog QMessageBox QMessageBox"},
        {"rebuild", utility(3), QString::fromStdString(spare), {}, "QFileDialog QMessageBox"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ActivateWindow(Main());
        t->DBGrid1()->View()->setFocus(Qt::MouseFocusReason);
        ASSERT_EQ(QApplication::focusWidget(), t->DBGrid1()->View());
        opened.clear();
        seen.clear();
        finished.clear();
        Operate(c.file, c.name);
        for (const Stroke& k : c.keys) Key(k.key, k.mods);
        Settle();
        // A window left open (a modeless one) is closed with Escape.
        for (int i = 0; i < 50 && QApplication::activeWindow() != main.get(); ++i) QTest::qWait(10);
        operatorTimer->stop();
        EXPECT_EQ(opened.join(" ").toStdString(), c.windows);
        for (const QString& e : errors) ADD_FAILURE() << e.toStdString();
        errors.clear();
        ExpectKeyboardBack(*t, c.what);
    }
}

}  // namespace
}  // namespace svdesk
