// The key sweep: every window that takes keys, with each of its focusable
// kinds of widget focused, gets every key of a keyboard the way a window
// system delivers it (to the window with the keyboard, which hands it to its
// focused widget; a key that widget ignores goes on to its parents). The
// program must survive each key, no key may start a modal loop that only a
// person could end, and the window must still answer afterwards.
//
// One table of (window, widget) rows, one list of keys. Each window is built
// once per row group and only built again when a key closed it or left it
// where the row cannot start from.
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QPointer>
#include <QRadioButton>
#include <QSpontaneKeyEvent>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QWheelEvent>
#include <QWindow>
#include <filesystem>
#include <fstream>

#include "component/sorvandel.h"
#include "desktop/analwiz.h"
#include "desktop/blobviewer.h"
#include "desktop/control.h"
#include "desktop/deswiz.h"
#include "desktop/formhooks.h"
#include "desktop/qdlg.h"
#include "desktop/tbdesigner.h"
#include "desktop_fixture.h"
#include "platform/dbctrls/dbgrid.h"
#include "platform/dbctrls/dbimage.h"
#include "platform/dbctrls/dbrichedit.h"
#include "platform/gui/finddialog.h"
#include "platform/rtl/convert.h"
#include "wordproc/mrgdlg.h"
#include "wordproc/prgfrm.h"
#include "wordproc/mrgeng_env.h"

namespace svdesk {
namespace {

using sv::desktop::TMDIChild;

// ---- Keys --------------------------------------------------------------------------------

enum class Clip { Keep, Empty, Text };

// One press with its release. The defaults let a table entry such as {Qt::Key_Home} leave out
// modifiers and text. Qt's text widgets insert an event's text, not its key code, so a key that
// types something needs its text here.
struct Stroke {
    Stroke(int k, Qt::KeyboardModifiers m = Qt::NoModifier, QString t = {}) : key(k), mods(m), text(std::move(t)) {}
    int key;
    Qt::KeyboardModifiers mods;
    QString text;
};

// One step of the sweep. Its strokes go out in one run, with no preparing of the row in between,
// so the later letters of a typed word land in whatever the first one opened or changed.
struct SweepKey {
    std::string name;
    std::vector<Stroke> strokes;   // pressed and released one after another
    // Keep leaves the clipboard as the earlier keys left it; the other two values set its content
    // just before the strokes.
    Clip clip = Clip::Keep;
    // Turns the wheel before any strokes are sent; the one entry that sets it has no strokes.
    bool wheel = false;
};

// Gives one stroke per UTF-16 unit, with Shift on upper-case letters only. "Qty" becomes Key_Q
// with Shift, then Key_T and Key_Y without. Shift itself is not pressed as a key of its own; it is
// only set as a modifier.
std::vector<Stroke> Typed(const QString& word) {
    std::vector<Stroke> strokes;
    for (const QChar c : word) {
        if (c == QLatin1Char(' ')) {
            strokes.push_back({Qt::Key_Space, Qt::NoModifier, " "});
        } else if (c.isUpper()) {
            // Qt numbers its letter keys like upper-case ASCII, so 'W' gives Key_A + 22, which is
            // Key_W.
            strokes.push_back({Qt::Key_A + (c.unicode() - 'A'), Qt::ShiftModifier, QString(c)});
        } else if (c.unicode() < 0x80) {
            // Lower-case letters, digits and signs come through here, and the offset may be
            // negative. For '3' it is 0x33 - 0x41 = -14, and Key_A - 14 is 0x33, which is Key_3,
            // because Qt's codes follow ASCII for these too.
            strokes.push_back({Qt::Key_A + (c.toUpper().unicode() - 'A'), Qt::NoModifier, QString(c)});
        } else {
            // Latin-1 letters have key codes of their upper case; others their code point.
            const int key = c.unicode() < 0x100 ? c.toUpper().unicode() : c.unicode();
            // The text keeps the character as typed while the key code may differ: é (0xE9) goes
            // out with key 0xC9, and the euro sign with its own 0x20AC.
            strokes.push_back({key, Qt::NoModifier, QString(c)});
        }
    }
    return strokes;
}

// The keys each row gets: 12 here, 12 function keys and 27 more, 51 in all. The order carries
// meaning where one key leaves something for the next, as with the clipboard.
std::vector<SweepKey> Keys() {
    const auto ctrl = Qt::ControlModifier;
    std::vector<SweepKey> keys = {
        {"Shift", {{Qt::Key_Shift, Qt::ShiftModifier}}},
        {"Control", {{Qt::Key_Control, Qt::ControlModifier}}},
        {"Alt", {{Qt::Key_Alt, Qt::AltModifier}}},
        {"Meta", {{Qt::Key_Meta, Qt::MetaModifier}}},
        {"Caps Lock", {{Qt::Key_CapsLock}}},
        {"Num Lock", {{Qt::Key_NumLock}}},
        {"Menu", {{Qt::Key_Menu}}},
        {"Tab", {{Qt::Key_Tab, Qt::NoModifier, "\t"}}},
        {"Shift+Tab", {{Qt::Key_Backtab, Qt::ShiftModifier}}},
        {"Escape", {{Qt::Key_Escape, Qt::NoModifier, "\x1b"}}},
        {"Return", {{Qt::Key_Return, Qt::NoModifier, "\r"}}},
        {"Enter", {{Qt::Key_Enter, Qt::KeypadModifier, "\r"}}},
    };
    // Relies on the function keys having consecutive codes: f = 12 gives Key_F1 + 11, which is
    // Key_F12.
    for (int f = 1; f <= 12; ++f) keys.push_back({"F" + std::to_string(f), {{Qt::Key_F1 + f - 1}}});
    // Ctrl+C stands before the plain Ctrl+V, so that paste gets whatever the row's widget let
    // itself be copied, if anything. The entries that name the clipboard's state set it themselves
    // and do not depend on their place in the list.
    const std::vector<SweepKey> more = {
        {"Insert", {{Qt::Key_Insert}}},
        {"Delete", {{Qt::Key_Delete, Qt::NoModifier, "\x7f"}}},
        {"Backspace", {{Qt::Key_Backspace, Qt::NoModifier, "\b"}}},
        {"Home", {{Qt::Key_Home}}},
        {"End", {{Qt::Key_End}}},
        {"Page Up", {{Qt::Key_PageUp}}},
        {"Page Down", {{Qt::Key_PageDown}}},
        {"Left", {{Qt::Key_Left}}},
        {"Right", {{Qt::Key_Right}}},
        {"Up", {{Qt::Key_Up}}},
        {"Down", {{Qt::Key_Down}}},
        {"Ctrl+Home", {{Qt::Key_Home, ctrl}}},
        {"Ctrl+End", {{Qt::Key_End, ctrl}}},
        {"Ctrl+A", {{Qt::Key_A, ctrl, "\x01"}}},
        {"Ctrl+C", {{Qt::Key_C, ctrl, "\x03"}}},
        {"Ctrl+V", {{Qt::Key_V, ctrl, "\x16"}}},
        {"Ctrl+X", {{Qt::Key_X, ctrl, "\x18"}}},
        {"Ctrl+Z", {{Qt::Key_Z, ctrl, "\x1a"}}},
        {"Ctrl+Delete", {{Qt::Key_Delete, ctrl}}},
        {"Ctrl+V, empty clipboard", {{Qt::Key_V, ctrl, "\x16"}}, Clip::Empty},
        {"Ctrl+V, text on the clipboard", {{Qt::Key_V, ctrl, "\x16"}}, Clip::Text},
        {"Shift+Insert, empty clipboard", {{Qt::Key_Insert, Qt::ShiftModifier}}, Clip::Empty},
        {"Shift+Insert, text on the clipboard", {{Qt::Key_Insert, Qt::ShiftModifier}}, Clip::Text},
        {"Alt+Down", {{Qt::Key_Down, Qt::AltModifier}}},
        {"an upper-case word", Typed("WORD")},
        {"\xc3\xa9 \xc3\xbc \xe2\x82\xac", Typed(QString::fromUtf8("\xc3\xa9 \xc3\xbc \xe2\x82\xac"))},
        {"a wheel turn", {}, Clip::Keep, true},
    };
    keys.insert(keys.end(), more.begin(), more.end());
    return keys;
}

// ---- Delivery as a window system does it ---------------------------------------------------------

// The window the keyboard goes to: the active popup's, else the focus window.
QWindow* KeyboardWindow() {
    // A popup, such as a combo box's list, takes the keyboard without becoming the focus window,
    // so it has to be asked for first. The answer may be null when no window of the program has
    // the focus.
    if (QWidget* popup = QApplication::activePopupWidget()) return popup->windowHandle();
    return QGuiApplication::focusWindow();
}

// Presses, then releases, each to the window that has the keyboard at that
// moment (a key may move the focus to another window or close one).
void Deliver(const Stroke& s) {
    QWindow* window = KeyboardWindow();
    // Without a window the whole stroke is dropped, release included. Sweep still counts the key
    // as sent, so its count says that a key was tried, not that it arrived.
    if (!window) return;
    // Goes in at the window, not at a widget, so shortcuts, event filters and the way up through
    // the parents get their turn as with a real key.
    QTest::sendKeyEvent(QTest::Press, window, static_cast<Qt::Key>(s.key), s.text, s.mods);
    if (s.key == Qt::Key_Menu) {
        // The display asks for the keyboard's context menu with the key.
        if (QWidget* focus = QApplication::focusWidget()) {
            // The menu is asked for at the middle of the focused widget. The focus is read after
            // the press, so a press that moved it takes the menu along.
            const QPoint at = focus->rect().center();
            QContextMenuEvent menu(QContextMenuEvent::Keyboard, at, focus->mapToGlobal(at), s.mods);
            // Marks the event as coming from the window system. Code that asks spontaneous() would
            // otherwise take it for one the program made itself.
            QSpontaneKeyEvent::setSpontaneous(&menu);
            qApp->notify(focus, &menu);
        }
    }
    // The press may have closed the last window, and then there is nobody to release the key to.
    if ((window = KeyboardWindow()))
        QTest::sendKeyEvent(QTest::Release, window, static_cast<Qt::Key>(s.key), s.text, s.mods);
}

// A wheel turn reaches the widget under the pointer, put on the focused widget.
void WheelTurn() {
    QWidget* target = QApplication::focusWidget();
    if (!target) return;
    const QPointF at = QRectF(target->rect()).center();
    // One notch downwards: angles count in eighths of a degree, so 120 is 15 degrees, and the
    // minus sign turns the wheel towards the user. The pixel delta stays empty, as with a plain
    // wheel mouse.
    QWheelEvent wheel(at, target->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QSpontaneKeyEvent::setSpontaneous(&wheel);
    qApp->notify(target, &wheel);
}

// ---- Rows ------------------------------------------------------------------------------------------

// A (window, widget) row: Prepare brings the window to the row's state
// (building it again when a key closed it or moved it on) and focuses the
// widget; it answers the widget, or nullptr when the row cannot start.
struct Row {
    std::string name;
    // Called before each key, so it should cost little while the row's state still holds. Sweep
    // compares the answer with the widget that has the focus, so it must be that very widget and
    // not a container around it.
    std::function<QWidget*()> prepare;
};

// The fixture behind the sweeps. A test describes its rows with the helpers below and hands them
// to Sweep, which prepares, sends and settles key by key. Meanwhile the watchdog timer looks for
// modal loops whenever delivering is set, and notes them in blocked for Sweep to report at the end
// of the group.
class KeySweep : public DesktopTest {
protected:
    void SetUp() override {
        DesktopTest::SetUp();
        // Taken before the form hooks go in, so that TearDown puts back the seams as they stood
        // without them.
        savedSeams = sv::desktop::Seams();
        sv::desktop::InstallFormHooks();
        // F1 asks for help; no viewer is started.
        previousHelp = sv::gui::SetHelpHandler([this](int context) { helpAsked.push_back(context); });
        // A real find dialog behind the scripted message boxes.
        sv::gui::SetDialogs(nullptr);
        // Fetched between the two SetDialogs calls, while no scripted dialogs are installed. After
        // the next line dialogs() would answer the scripted ones, and the real ones could no
        // longer be reached this way.
        qtDialogs = &sv::gui::dialogs();
        sv::gui::SetDialogs(sweepDialogs);
        sv::desktop::SetScratchFolders({dir / "scratch/"});
        // The timer fires only while events are processed. A key that is handled at once does not
        // let it in; a key that starts its own loop runs the timer inside that loop and is noticed
        // after about 25 ms.
        watchdog.setInterval(25);
        QObject::connect(&watchdog, &QTimer::timeout, [this] { EndModalLoop(); });
        watchdog.start();
    }
    // Undoes SetUp. The watchdog stops first, so it cannot fire while windows close, and the
    // clipboard is emptied because it belongs to the application and outlives the test.
    void TearDown() override {
        watchdog.stop();
        QApplication::clipboard()->clear();
        // Closes whatever a row or a key left on the screen, so the next test does not start with
        // a foreign window holding the focus. The main window is passed over here.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && w != main.get()) w->close();
        Settle();
        sv::desktop::SetScratchFolders({});
        sv::gui::SetHelpHandler(previousHelp);
        DesktopTest::TearDown();
        // Put back last, so the base class still tears down with the hooks in place that the
        // windows were used with.
        sv::desktop::Seams() = savedSeams;
    }

    // Scripted message boxes and files; the find dialog is the real one.
    class SweepDialogs : public sv::gui::ScriptedDialogs {
    public:
        explicit SweepDialogs(KeySweep& sweep) : sweep_(sweep) {}
        void ShowFind(QWidget* parent, const sv::gui::FindRequest& initial, sv::gui::FindHandlers handlers) override {
            // Must go to the saved pointer: sv::gui::dialogs() now answers this very object, and
            // calling ShowFind on that would come back here without end.
            sweep_.qtDialogs->ShowFind(parent, initial, std::move(handlers));
        }
        void CloseFind() override { sweep_.qtDialogs->CloseFind(); }

    private:
        KeySweep& sweep_;
    };

    // Runs while a key is being delivered: a key that started a modal loop
    // of its own (a window only a person could close) fails the row, and the
    // loop is ended so the sweep goes on.
    void EndModalLoop() {
        // Two conditions tell a loop started by a key from ordinary work. The flag leaves out the
        // preparing of rows and the closing checks, and a loop level above zero means somebody
        // called exec(), which the sweep does not do. A row's prepare must therefore not open a
        // modal loop itself, since nothing would end it.
        if (!delivering || QThread::currentThread()->loopLevel() == 0) return;
        // A popup may lie over a modal dialog, so it is looked for first. When both are open, the
        // dialog's turn comes with a later tick of the timer.
        QWidget* modal = QApplication::activePopupWidget();
        if (!modal) modal = QApplication::activeModalWidget();
        const QString what = modal ? QString(modal->metaObject()->className()) + " \"" + modal->windowTitle() + "\""
                                   : QString("an event loop");
        // Only noted here, since this runs deep inside the key's own call. The text carries the
        // current row and key, because Sweep reports it when their trace is gone.
        blocked.push_back(current + ": opened " + what.toStdString() + " and waited for it");
        // Rejecting a dialog makes its exec() return as if it had been cancelled; another kind of
        // window is simply closed.
        if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
        else if (modal) modal->close();
    }

    void CloseStrayPopups() {
        // Popups can be nested, a submenu over its menu for example, so one close may not be
        // enough. The limit of five keeps a popup that refuses to close from holding up the sweep.
        for (int i = 0; i < 5 && QApplication::activePopupWidget(); ++i) QApplication::activePopupWidget()->close();
        Settle();
    }

    void SetClipboard(Clip clip) {
        // The clipboard takes ownership of the new QMimeData, so it is not deleted here.
        if (clip == Clip::Empty) QApplication::clipboard()->setMimeData(new QMimeData);   // as X offers it unowned
        if (clip == Clip::Text) QApplication::clipboard()->setText("Pasted text");
    }

    // Sends every key to every row, then checks the window still answers.
    void Sweep(const std::string& groupName, const std::vector<Row>& rows, const std::function<void()>& answers) {
        // Fetched once, so that all rows get the same list and the count at the end can be checked
        // against it.
        const std::vector<SweepKey> keys = Keys();
        for (const Row& row : rows) {
            for (const SweepKey& key : keys) {
                current = groupName + " / " + row.name + " / " + key.name;
                SCOPED_TRACE(current);
                // The row is prepared anew for each key, so a key starts from the row's state even
                // when the one before closed the window or moved the focus.
                QWidget* widget = row.prepare();
                // Both halves are needed: prepare may fail, or it may answer a widget that has
                // since lost the focus, and then the key would be tried on something else than the
                // row names.
                if (!widget || QApplication::focusWidget() != widget) {
                    ADD_FAILURE() << "the row could not start; the focus is on "
                                  << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className()
                                                                  : "nothing");
                    // Gives up this row only; the next one still runs. The keys left out also make
                    // the count at the end fall short.
                    break;
                }
                // Set after prepare, because preparing a row sends keys of its own and could
                // change the clipboard.
                SetClipboard(key.clip);
                // Opens the watch for modal loops just around the delivery. Settle and the closing
                // of popups come after it is switched off.
                delivering = true;
                if (key.wheel) WheelTurn();
                for (const Stroke& s : key.strokes) Deliver(s);
                delivering = false;
                Settle();
                // A list or menu that a key opened without a loop of its own is no failure, but it
                // would catch the next key, so it goes before the next prepare.
                CloseStrayPopups();
                ++sent;
            }
            current = groupName + " / " + row.name + " / afterwards";
            SCOPED_TRACE(current);
            QWidget* widget = row.prepare();
            // An ASSERT leaves Sweep at once, so the rows after this one and the closing check are
            // not run.
            ASSERT_NE(widget, nullptr) << "the row no longer starts";
            // Grabbing paints the whole window into a pixmap, which runs the paint code on
            // whatever state the keys left behind.
            EXPECT_FALSE(widget->window()->grab().isNull());
        }
        if (answers) {
            // An ASSERT inside the answers function leaves only that function; Sweep goes on to
            // report the blocked keys and to check the count.
            current = groupName + " / answers";
            SCOPED_TRACE(current);
            answers();
        }
        for (const std::string& b : blocked) ADD_FAILURE() << b;
        blocked.clear();
        // Catches a sweep that passed because it did little. The table window's 8 rows with 51
        // keys must come to 408 sent.
        EXPECT_EQ(sent, static_cast<int>(rows.size() * keys.size()));
        sent = 0;
    }

    // Focuses W (in its window) and answers it, or nullptr when it cannot
    // take the focus.
    static QWidget* Focus(QWidget* w) {
        // A hidden or disabled widget cannot hold the focus, so the row is refused here, before
        // any window is activated.
        if (!w || !w->isVisible() || !w->isEnabled()) return nullptr;
        w->window()->activateWindow();
        // With OtherFocusReason a QLineEdit keeps its selection as it is; focus by Tab would
        // select the whole text. Settle then lets the activation take effect before the focus is
        // asked for.
        w->setFocus(Qt::OtherFocusReason);
        Settle();
        QWidget* focus = QApplication::focusWidget();
        // The focus may end up in a child of W, an open editor for example. That child is
        // answered, so the caller gets the widget that will really receive the keys.
        return focus == w || (focus && w->isAncestorOf(focus)) ? focus : nullptr;
    }

    // Focus(Get(Owner)) when there is an owner.
    template <typename T, typename Get>
    static QWidget* FocusIn(T* owner, Get get) {
        // Lets a row chain "bring up the window" and "pick its widget" in one line: a window that
        // could not be brought up passes through as nullptr, and Get is not called.
        return owner ? Focus(get(*owner)) : nullptr;
    }

    // Sends one key now, outside the sweep (to set a row up).
    static void Press(int key, Qt::KeyboardModifiers mods = Qt::NoModifier, const QString& text = {}) {
        // Settles after the stroke, which Deliver alone does not. The watchdog ignores these
        // presses, since delivering is off while rows are set up.
        Deliver({key, mods, text});
        Settle();
    }

    // ---- The tables the windows show -------------------------------------------------------

    // Every field type the desktop shows: Name S(20), Qty I, Price C,
    // Amount F, When D, Paid B, Notes M, Styled E, Photo G.
    std::string Everything() {
        using sv::samples::TBlobBytes;
        const std::string path = dir / "Everything.svi";
        // Written on the first call only, so a window opened again shows the table with the
        // changes earlier keys posted to it.
        if (std::filesystem::exists(path)) return path;
        sv::samples::TTableWriter w(path,
                                    {{"Name", 'S', 20}, {"Qty", 'I'}, {"Price", 'C'}, {"Amount", 'F'}, {"When", 'D'},
                                     {"Paid", 'B'}, {"Notes", 'M'}, {"Styled", 'E'}, {"Photo", 'G'}},
                                    {{"", {0}}, {"ByQty", {1}}});
        // One small picture serves all records.
        const std::string picture = sv::samples::MakeBmp(16, 16, 0x2040C0, 0xF0F0F0);
        for (int i = 0; i < 40; ++i) {
            // Record i = 30 reads "Item 130", Qty 90, Price 75, Amount 7.5, the 3rd of July 2001,
            // Paid true. Days run from 1 to 28, so they are valid in any month, and the added 0.5
            // gives the date a time part.
            w.Append({"Item " + std::to_string(100 + i), int32_t(i * 3), 2.5 * i, 0.25 * i,
                      sv::rtl::EncodeDate(2001, 1 + i % 12, 1 + i % 28) + 0.5, i % 2 == 0,
                      TBlobBytes{"Line one\r\nLine two of " + std::to_string(i)},
                      TBlobBytes{"{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\f0 Styled \\b text\\b0  " + std::to_string(i) + "}"},
                      TBlobBytes{picture}});
        }
        return path;
    }

    // The table window on Everything, opened once and opened again when a key
    // closed it.
    TMDIChild* Child() {
        // Child is a QPointer, so it turns null by itself when the window is destroyed, and that
        // is what makes the next call open a new one.
        if (!child) child = Open(Everything());
        return child;
    }

    // Drops whatever a key left unposted, closes the editor, and shows the
    // grid with column Col selected and focused.
    QWidget* GridRow(int col) {
        TMDIChild* t = Child();
        if (!t) return nullptr;
        // A row of the form view test may have left the form showing, and then the grid could not
        // take the focus.
        if (t->FormViewShown()) t->Gridview1Click();
        try {
            // Drops a half-finished edit before the editor closes and the column changes, so a
            // value typed by the sweep is not in the way. An exception from Cancel is passed over;
            // what counts is whether the grid takes the focus below.
            t->Sorvdl().Cancel();
        } catch (...) {
        }
        t->DBGrid1()->SetEditorMode(false);
        t->DBGrid1()->SetSelectedIndex(col);
        return Focus(t->DBGrid1()->View());
    }

    // GridRow with the cell editor opened by F2 (on a new row: by Insert and F2).
    QWidget* EditorRow(int col, bool newRow = false) {
        if (!GridRow(col)) return nullptr;
        // The new record has to exist before F2, so that the editor opens on its empty cell and
        // not on the record the grid stood on.
        if (newRow) Press(Qt::Key_Insert);
        Press(Qt::Key_F2);
        // A column or state that refuses the editor answers nullptr. Otherwise the keys would go
        // to the grid while the row's name speaks of an editor.
        return Child()->DBGrid1()->EditorMode() ? QApplication::focusWidget() : nullptr;
    }

    QWidget* FormRow(const char* field) {
        TMDIChild* t = Child();
        if (!t) return nullptr;
        try {
            t->Sorvdl().Cancel();
        } catch (...) {
        }
        if (!t->FormViewShown()) t->Formview1Click();
        // The form's controls are found by object name, "Form_Notes" for the field Notes. A name
        // that is not there gives nullptr, which Focus hands on.
        return Focus(t->FormCanvas()->findChild<QWidget*>(QString("Form_") + field));
    }

    std::string Text(const char* field) { return Child()->Sorvdl().FieldByName(field).Text(); }

    // The grid shows and moves to the first record, whatever the keys left.
    void TableWindowAnswers() {
        TMDIChild* t = Child();
        ASSERT_NE(t, nullptr);
        // Also cancels pending edits and leaves the form view, so the steps below start from the
        // plain grid.
        ASSERT_NE(GridRow(0), nullptr);
        // Two moves with known results: Ctrl+Home must land on record 1 and Down on record 2. This
        // needs at least two records to be left in the table, and no filter that hides them.
        Press(Qt::Key_Home, Qt::ControlModifier);
        EXPECT_EQ(t->Sorvdl().RecNo(), 1);
        Press(Qt::Key_Down);
        EXPECT_EQ(t->Sorvdl().RecNo(), 2);
        EXPECT_FALSE(t->DBGrid1()->grab().isNull());
    }

    QPointer<TMDIChild> child;
    sv::desktop::TDesktopSeams savedSeams;
    sv::gui::HelpHandler previousHelp;
    std::vector<int> helpAsked;
    // Not owned; set in SetUp and used by SweepDialogs for the find dialog.
    sv::gui::Dialogs* qtDialogs = nullptr;
    // The object only stores the reference to the fixture, so it may be built while the fixture's
    // other members are still being set up.
    std::shared_ptr<SweepDialogs> sweepDialogs = std::make_shared<SweepDialogs>(*this);
    QTimer watchdog;
    // True only while Sweep sends a key; it tells the watchdog that a modal loop now is the key's
    // doing.
    bool delivering = false;
    std::string current;
    std::vector<std::string> blocked;
    int sent = 0;
};

// ---- The table window ---------------------------------------------------------------------------

TEST_F(KeySweep, TableWindowGrid) {
    // Column numbers in the order of the fields in Everything, from Name = 0 to Paid = 5. The
    // memo, formatted and picture fields that follow are swept in the form view instead.
    enum { Name, Qty, Price, Amount, When, Paid };
    Sweep("table window",
          {
              {"grid", [this] { return GridRow(Name); }},
              {"text cell editor", [this] { return EditorRow(Name); }},
              {"integer cell editor", [this] { return EditorRow(Qty); }},
              {"currency cell editor", [this] { return EditorRow(Price); }},
              {"number cell editor", [this] { return EditorRow(Amount); }},
              {"date-time cell editor", [this] { return EditorRow(When); }},
              {"boolean cell editor", [this] { return EditorRow(Paid); }},
              {"new row's editor", [this] { return EditorRow(Name, true); }},
          },
          [this] { TableWindowAnswers(); });
}

TEST_F(KeySweep, TableWindowFormView) {
    Sweep("form view",
          {
              {"text edit", [this] { return FormRow("Name"); }},
              {"number edit", [this] { return FormRow("Price"); }},
              {"date-time edit", [this] { return FormRow("When"); }},
              {"boolean edit", [this] { return FormRow("Paid"); }},
              {"memo", [this] { return FormRow("Notes"); }},
              {"rich edit", [this] { return FormRow("Styled"); }},
              {"picture", [this] { return FormRow("Photo"); }},
          },
          [this] {
              ASSERT_NE(FormRow("Name"), nullptr);
              // Puts the cursor at the start of the text, so the typed word goes in front of what
              // is there. A generated name such as "Item 100" has 8 characters and with "Typed"
              // 13, well within the field's 20.
              Press(Qt::Key_Home, Qt::ControlModifier);
              for (const Stroke& s : Typed("Typed")) Deliver(s);
              Settle();
              EXPECT_EQ(Child()->Sorvdl().State(), sv::db::dsEdit);
              // Has to come before TableWindowAnswers, whose way to the grid cancels an edit that
              // is still open.
              Child()->Sorvdl().Post();
              EXPECT_NE(Text("Name").find("Typed"), std::string::npos) << Text("Name");
              TableWindowAnswers();
          });
}

// ---- The field viewer ------------------------------------------------------------------------------

TEST_F(KeySweep, FieldViewer) {
    std::unique_ptr<sv::desktop::TBlobForm> viewer;
    std::string shown;
    auto viewerOn = [&](const std::string& field) -> sv::desktop::TBlobForm* {
        // The field name is kept in shown because the memo and the formatted memo use the same
        // widget; from the widget alone the two rows could not be told apart.
        if (!viewer || viewer->isHidden() || shown != field) {
            viewer.reset();
            // Brings the table window back to a plain grid first, with no edit pending, so the new
            // viewer starts on a settled record.
            if (!GridRow(0)) return nullptr;
            viewer = std::make_unique<sv::desktop::TBlobForm>(Child());
            viewer->SetupViewer(Child()->DataSource1(), Child()->Sorvdl().FieldByName(field));
            viewer->show();
            shown = field;
            Settle();
        }
        return viewer.get();
    };
    Sweep("field viewer",
          {
              {"memo", [&] { return FocusIn(viewerOn("Notes"), [](auto& v) { return v.DBRichEdit1; }); }},
              {"formatted memo", [&] { return FocusIn(viewerOn("Styled"), [](auto& v) { return v.DBRichEdit1; }); }},
              {"picture", [&] { return FocusIn(viewerOn("Photo"), [](auto& v) { return v.DBImage1; }); }},
          },
          [&] {
              ASSERT_NE(FocusIn(viewerOn("Notes"), [](auto& v) { return v.DBRichEdit1; }), nullptr);
              for (const Stroke& s : Typed("Seen")) Deliver(s);
              Settle();
              EXPECT_TRUE(viewer->DBRichEdit1->toPlainText().contains("Seen"));
          });
    viewer.reset();
}

// ---- The control panel, the quick dialog and the find dialog -----------------------------------

TEST_F(KeySweep, ControlPanel) {
    using sv::desktop::TControlForm;
    auto panelOn = [this](int page) -> TControlForm* {
        if (!Child()) return nullptr;
        // The panel is asked for, not built here, so the test does not own it and does not delete
        // it at the end.
        TControlForm* panel = sv::desktop::ControlForm();
        if (!panel) return nullptr;
        // The page is part of the row's state: the range and the search rows both use StringGrid1
        // and differ only by page. Comparing the table window catches a panel that still belongs
        // to one a key has closed.
        if (panel->isHidden() || panel->TableWindow() != Child() || panel->CurrentPage() != page) {
            if (!GridRow(0)) return nullptr;
            panel->AttachTable(Child(), page);
            Settle();
        }
        return panel;
    };
    Sweep("control panel",
          {
              {"index selector", [&] { return FocusIn(panelOn(TControlForm::RangePage), [](TControlForm& p) { return p.ComboBox1(); }); }},
              {"range grid", [&] { return FocusIn(panelOn(TControlForm::RangePage), [](TControlForm& p) { return p.StringGrid1(); }); }},
              {"filter text", [&] { return FocusIn(panelOn(TControlForm::FilterPage), [](TControlForm& p) { return p.FilterEdit(); }); }},
              {"filtering check box", [&] { return FocusIn(panelOn(TControlForm::FilterPage), [](TControlForm& p) { return p.FilteringCB(); }); }},
              {"bookmark list", [&] { return FocusIn(panelOn(TControlForm::BookmarkPage), [](TControlForm& p) { return p.ListBox1(); }); }},
              {"search grid", [&] { return FocusIn(panelOn(TControlForm::SearchPage), [](TControlForm& p) { return p.StringGrid1(); }); }},
          },
          [&] {
              TControlForm* panel = panelOn(TControlForm::FilterPage);
              ASSERT_NE(FocusIn(panel, [](TControlForm& p) { return p.FilterEdit(); }), nullptr);
              panel->FilterEdit()->clear();
              // Qty runs 0, 3, 6 and so on, so the first two generated records fall out of the
              // filter and the least value that may be left to see is 6.
              for (const Stroke& s : Typed("Qty > 3")) Deliver(s);
              panel->FilteringCB()->setChecked(true);
              panel->ApplyFilter();
              Settle();
              EXPECT_TRUE(Child()->Sorvdl().Filtered());
              EXPECT_GT(Child()->Sorvdl().FieldByName("Qty").AsInteger(), 3);
              // The filter comes off again before the last check, which counts on records 1 and 2
              // of the whole table.
              panel->FilteringCB()->setChecked(false);
              panel->ApplyFilter();
              TableWindowAnswers();
          });
}

TEST_F(KeySweep, QuickAndFindDialogs) {
    auto quick = [this]() -> sv::desktop::TQDlgForm* {
        if (!Child()) return nullptr;
        sv::desktop::TQDlgForm* q = sv::desktop::QDlgForm();
        if (!q) return nullptr;
        // Compares the data set's address, since a table window opened again has a new one while
        // the dialog may still be set to the old.
        if (q->isHidden() || q->QuickDataSet() != &Child()->Sorvdl()) {
            if (!GridRow(0)) return nullptr;
            sv::desktop::Seams().QuickFilter(*Child(), Child()->Sorvdl().FieldByName("Name"));
            Settle();
        }
        return q;
    };
    auto find = [this]() -> sv::gui::FindDialog* {
        if (!Child()) return nullptr;
        // The dialog is looked up as a child of the table window, because the click that opens it
        // does not hand it back. It is searched for again after opening.
        auto* f = Child()->findChild<sv::gui::FindDialog*>();
        if (!f || f->isHidden()) {
            if (!GridRow(0)) return nullptr;
            Child()->Quicksearch1Click();
            Settle();
            f = Child()->findChild<sv::gui::FindDialog*>();
        }
        // Find Next takes the focus only with a text to find.
        if (f && f->TextEdit()->text().isEmpty()) f->TextEdit()->setText("Item");
        return f;
    };
    Sweep("quick and find dialogs",
          {
              {"quick dialog's starting value", [&] { return FocusIn(quick(), [](auto& q) { return q.Edit2(); }); }},
              {"quick dialog's ending value", [&] { return FocusIn(quick(), [](auto& q) { return q.Edit3(); }); }},
              {"quick dialog's check box", [&] { return FocusIn(quick(), [](auto& q) { return q.FiltCICB(); }); }},
              {"find dialog's text", [&] { return FocusIn(find(), [](auto& f) { return f.TextEdit(); }); }},
              {"find dialog's button", [&] { return FocusIn(find(), [](auto& f) { return f.FindNextButton(); }); }},
          },
          [&] {
              // The quick dialog takes its filter off; the find dialog finds.
              ASSERT_NE(quick(), nullptr);
              // Takes off any filter the sweep set through the dialog, so the search below runs
              // over all records.
              quick()->Clear();
              EXPECT_FALSE(Child()->Sorvdl().Filtered());
              sv::gui::FindDialog* f = find();
              ASSERT_NE(Focus(f ? f->TextEdit() : nullptr), nullptr);
              f->TextEdit()->clear();
              // The generated names run from "Item 100" to "Item 139", and "Item 13" is the start
              // of ten of them. The first of these is "Item 130", the record for i = 30.
              for (const Stroke& s : Typed("Item 13")) Deliver(s);
              Press(Qt::Key_Return, Qt::NoModifier, "\r");
              EXPECT_EQ(Text("Name"), "Item 130");
          });
}

// ---- The table designer -----------------------------------------------------------------------

class DesignerSweep : public KeySweep {
protected:
    // Answers a designer that is visible, has no edit pending and holds at least one field. It is
    // built once; a key that deleted the last field gets a Name field of 20 characters put back,
    // so the grid has a row to edit.
    sv::desktop::TTableDesigner& Designer() {
        if (!designer) {
            designer = std::make_unique<sv::desktop::TTableDesigner>();
            designer->LoadDesign("", false);
        }
        auto& tb = designer->FieldTb();
        try {
            tb.Cancel();
            if (tb.RecordCount() == 0) {
                designer->AddFldBtnClick();
                tb.FieldByName("FieldName").SetAsString("Name");
                tb.FieldByName("FieldType").SetAsString("String");
                tb.FieldByName("FieldSize").SetAsInteger(20);
                tb.Post();
            }
        } catch (...) {
        }
        if (designer->isHidden()) designer->show();
        return *designer;
    }
    // The field grid on column Col; with the cell editor open (and its list
    // dropped down).
    QWidget* DesignerGrid(int col, bool editor, bool dropDown = false) {
        // Goes up step by step, from grid to cell editor to dropped-down list, and answers nullptr
        // at the first step that does not come about. An editor left open by the last key is
        // closed first, so each call starts from the grid.
        auto& d = Designer();
        if (d.Page() != 0) d.ChangePage(0);
        d.Grid()->SetEditorMode(false);
        d.Grid()->SetSelectedIndex(col);
        if (!Focus(d.Grid()->View())) return nullptr;
        if (!editor) return QApplication::focusWidget();
        Press(Qt::Key_F2);
        if (!d.Grid()->EditorMode()) return nullptr;
        if (!dropDown) return QApplication::focusWidget();
        Press(Qt::Key_Down, Qt::AltModifier);
        QWidget* popup = QApplication::activePopupWidget();
        // The list lives in a popup window of its own, so its focused widget is asked of the popup
        // and not of the designer.
        return popup ? popup->focusWidget() : nullptr;
    }
    std::unique_ptr<sv::desktop::TTableDesigner> designer;
};

TEST_F(DesignerSweep, FieldGrid) {
    Sweep("table designer",
          {
              {"field grid", [this] { return DesignerGrid(0, false); }},
              {"name editor", [this] { return DesignerGrid(0, true); }},
              {"type combo", [this] { return DesignerGrid(1, true); }},
              {"type combo's list", [this] { return DesignerGrid(1, true, true); }},
              {"size editor", [this] { return DesignerGrid(2, true); }},
              {"required combo", [this] { return DesignerGrid(3, true); }},
              {"default value box",
               [this] { return DesignerGrid(0, false) ? Focus(Designer().findChild<QWidget*>("DBEdit1")) : nullptr; }},
          },
          [this] {
              // The design is still there and takes a new field typed in.
              auto& d = Designer();
              ASSERT_NE(DesignerGrid(0, false), nullptr);
              // The name goes into the first column of the new row, Tab moves on to the type
              // column, and "i" is typed there. Up then leaves the row, which has to post it: the
              // table must be back in dsBrowse and list the name "Extra".
              d.AddFldBtnClick();
              Settle();
              for (const Stroke& s : Typed("Extra")) Deliver(s);
              Press(Qt::Key_Tab, Qt::NoModifier, "\t");
              for (const Stroke& s : Typed("i")) Deliver(s);
              Press(Qt::Key_Up);
              EXPECT_EQ(d.FieldTb().State(), sv::db::dsBrowse);
              EXPECT_NE(std::find(d.FieldNames().begin(), d.FieldNames().end(), "Extra"), d.FieldNames().end());
          });
}

// ---- Wizards and assistants --------------------------------------------------------------------

// The first widget of Area that takes the focus by Tab, preferring a grid.
QWidget* FirstFocusable(QWidget* area) {
    if (!area) return nullptr;
    // Only the first table found is looked at; if it is hidden, the general search below decides.
    if (auto* grid = area->findChild<QTableWidget*>(); grid && grid->isVisible()) return grid;
    for (QWidget* w : area->findChildren<QWidget*>())
        if (w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus)) return w;
    return nullptr;
}

TEST_F(KeySweep, TransferWizard) {
    using sv::desktop::TDataConvertForm;
    std::unique_ptr<TDataConvertForm> wizard;
    std::string kind;
    std::unique_ptr<sv::component::TSorvandel> source;
    const std::string text = dir / "lines.txt";
    // The temporary stream closes at the end of the statement, so the file is complete before a
    // wizard reads it. Binary mode keeps the written line ends as they are.
    std::ofstream(text, std::ios::binary) << "Item 900,5\r\nItem 901,6\r\n";
    // The wizard set up as Kind ("export", "text", "fixed", "table") on Page.
    auto wizardOn = [&](const std::string& k, int page) -> QWidget* {
        // The wizard is only good for a row while it is visible, of the same kind and on the same
        // page. Anything else, such as a key that went on a page, has it built again from the
        // start.
        if (!wizard || wizard->isHidden() || kind != k || wizard->PageIndex() != page) {
            wizard.reset();
            if (!GridRow(0)) return nullptr;
            wizard = std::make_unique<TDataConvertForm>(Child());
            sv::component::TSorvandel& dest = Child()->Sorvdl();
            if (k == "export") {
                wizard->SetupExport(dest, "Everything.svi");
            } else if (k == "table") {
                // Opened once and kept while wizards come and go, since it is the same source for
                // each table import.
                if (!source) {
                    source = std::make_unique<sv::component::TSorvandel>();
                    source->SetTableName(sv::samples::MakeInventory(dir / "Inventory.svi"));
                    source->Open();
                }
                wizard->SetupTableImport(*source, dest, "Everything.svi", "Inventory.svi");
            } else {
                wizard->SetupTextImport(text, dest, "Everything.svi", "lines.txt");
                // Chosen before the first Next, because the choice decides whether the field
                // widths page comes up at all.
                if (k == "fixed") wizard->findChild<QRadioButton*>("FixedRB")->setChecked(true);
            }
            wizard->show();
            Settle();
            // Counts by the page reached and not by clicks, since a kind may leave out pages. The
            // limit of five ends the loop when a page will not let go; the check below then
            // answers nullptr.
            for (int i = 0; i < 5 && wizard->PageIndex() < page; ++i) wizard->NextBtnClick();
            Settle();
            kind = k;
            if (wizard->PageIndex() != page) return nullptr;
        }
        // Looks only inside the current page, so a widget of another page cannot be picked.
        auto* pages = wizard->findChild<QStackedWidget*>("PC1");
        return Focus(FirstFocusable(pages ? pages->currentWidget() : nullptr));
    };
    using P = TDataConvertForm::TPage;
    Sweep("transfer wizard",
          {
              {"export, text format", [&] { return wizardOn("export", P::pgText); }},
              {"export, format settings", [&] { return wizardOn("export", P::pgFormat); }},
              {"export, sample output", [&] { return wizardOn("export", P::pgOutput); }},
              {"text import, field widths", [&] { return wizardOn("fixed", P::pgFixedWidth); }},
              {"text import, field mapping", [&] { return wizardOn("text", P::pgMapping); }},
              {"table import, field mapping", [&] { return wizardOn("table", P::pgMapping); }},
          },
          [&] {
              ASSERT_NE(wizardOn("text", P::pgMapping), nullptr);
              wizard->NextBtnClick();
              EXPECT_EQ(wizard->PageIndex(), P::pgOutput);
              TableWindowAnswers();
          });
    // Locals are destroyed in reverse order, which would free source before the wizard that was
    // set up on it. These two lines turn that round.
    wizard.reset();
    source.reset();
}

TEST_F(KeySweep, AnalysisWizard) {
    std::unique_ptr<sv::desktop::TAnalysisForm> wizard;
    auto wizardOn = [&](int page) -> QWidget* {
        if (!wizard || wizard->isHidden() || wizard->PageIndex() != page) {
            wizard.reset();
            if (!GridRow(0)) return nullptr;
            wizard = std::make_unique<sv::desktop::TAnalysisForm>(Child());
            wizard->SetupAnalysis(Child()->Sorvdl(), Everything());
            wizard->show();
            // Done before the first Next, so that the later pages have a field to work on.
            if (wizard->CLB1->count() > 0) wizard->CLB1->item(0)->setCheckState(Qt::Checked);
            for (int i = 0; i < page; ++i) wizard->NextBtnClick();
            Settle();
            if (wizard->PageIndex() != page) return nullptr;
        }
        // Indexed by page, so page must be 0, 1 or 2.
        QWidget* widgets[] = {wizard->CLB1, wizard->MinCB, wizard->StringGrid1};
        return Focus(widgets[page]);
    };
    Sweep("analysis wizard",
          {
              {"field list", [&] { return wizardOn(0); }},
              {"statistics check boxes", [&] { return wizardOn(1); }},
              {"results grid", [&] { return wizardOn(2); }},
          },
          [&] {
              ASSERT_NE(wizardOn(1), nullptr);
              wizard->NextBtnClick();
              // The last row leaves the wizard on the results page, so it was built anew for this
              // check with only its first field ticked. One ticked field gives one summary.
              ASSERT_EQ(wizard->Summaries().size(), 1u);
              EXPECT_GT(wizard->Summaries()[0].Count, 0);
          });
    wizard.reset();
}

TEST_F(KeySweep, NewTableAssistant) {
    using sv::desktop::TDesWizForm;
    // Two templates of three lines each. The file must be in place before an assistant is built on
    // the same folder.
    std::ofstream(dir / "Template.lst", std::ios::binary)
        << "Address book\r\n\"Last name\",0,0,City,0,0,Birthday,5,0\r\n\"Last name\",1,1,0\r\n"
           "Expenses\r\nDate,5,0,Amount,3,0,Paid,4,0\r\nDate,1,1,0\r\n";
    std::unique_ptr<TDesWizForm> assistant;
    auto assistantOn = [&](int page) -> TDesWizForm* {
        // A field dialog left open belongs to page 2 only. Over another page it would hold the
        // keyboard, so the assistant is then built again.
        if (!assistant || assistant->isHidden() || assistant->PageIndex() != page ||
            (page != 2 && assistant->DesDlgForm->isVisible())) {
            assistant.reset();
            assistant = std::make_unique<TDesWizForm>(main.get(), dir.path());
            // The field dialog answers Cancel, as a person closing it would.
            assistant->runDialog = [](sv::desktop::TDesDlgForm&) { return sv::gui::ModalResult::Cancel; };
            assistant->show();
            // The template page is reached only with this choice; the other rows keep the default
            // and go on without it.
            if (page == 1) assistant->TemplateRB->setChecked(true);
            for (int i = 0; i < 3 && assistant->PageIndex() < page; ++i) assistant->NextBtnClick();
            Settle();
            if (assistant->PageIndex() != page) return nullptr;
        }
        return assistant.get();
    };
    // The field dialog shown over the field page.
    auto fieldDialog = [&](bool name) -> QWidget* {
        TDesWizForm* a = assistantOn(2);
        if (!a) return nullptr;
        if (a->DesDlgForm->isHidden()) {
            // Prepared and shown without exec(), so the dialog is on the screen but no modal loop
            // runs. A key that hides it makes the next call prepare it afresh.
            a->DesDlgForm->Prepare("", false, 0);
            a->DesDlgForm->show();
            Settle();
        }
        // The cast gives both branches one pointer type, as the two members are of different
        // widget classes.
        return Focus(name ? static_cast<QWidget*>(a->DesDlgForm->FNameEdit) : a->DesDlgForm->CB1);
    };
    Sweep("new-table assistant",
          {
              {"table kind", [&] { return FocusIn(assistantOn(0), [](TDesWizForm& a) { return a.BlankRB; }); }},
              {"template list", [&] { return FocusIn(assistantOn(1), [](TDesWizForm& a) { return a.TemplateLB; }); }},
              {"field list", [&] { return FocusIn(assistantOn(2), [](TDesWizForm& a) { return a.LB1; }); }},
              {"field dialog's name", [&] { return fieldDialog(true); }},
              {"field dialog's type", [&] { return fieldDialog(false); }},
              {"finish page", [&] { return FocusIn(assistantOn(3), [](TDesWizForm& a) { return a.FinishBtn; }); }},
          },
          [&] {
              ASSERT_NE(fieldDialog(true), nullptr);
              // Cleared first, because the keys of the last rows may have left text in the field.
              assistant->DesDlgForm->FNameEdit->clear();
              for (const Stroke& s : Typed("Abc")) Deliver(s);
              Settle();
              EXPECT_EQ(assistant->DesDlgForm->FNameEdit->text(), "Abc");
              EXPECT_GE(assistant->LB1->count(), 1);
          });
    assistant.reset();
}

TEST_F(KeySweep, MergeAssistant) {
    using sv::wordproc::TwprDlg;
    // Stands before merge and assistant so that it outlives them: locals go in reverse order, and
    // the replaced environment must hold while they exist.
    sv::wordproc::ScopedMergeEnvironment env{{[] {}, [](const std::string&) {}, [this] { return dir.path(); }}};
    std::unique_ptr<sv::wordproc::TMergeDlg> merge;
    std::unique_ptr<TwprDlg> assistant;
    auto assistantOn = [&](int page) -> TwprDlg* {
        if (!assistant || assistant->isHidden() || assistant->PageControl1->currentIndex() != page) {
            // The assistant goes before merge is replaced below, because Prepare has tied it to
            // the old one.
            assistant.reset();
            if (!GridRow(0)) return nullptr;
            merge = std::make_unique<sv::wordproc::TMergeDlg>();
            merge->DataSet = &Child()->Sorvdl();
            merge->DataSetName = "Everything.svi";
            merge->WordProcessor = sv::wordproc::wtWord97;
            assistant = std::make_unique<TwprDlg>(Child());
            merge->Prepare(*assistant);
            assistant->Start();
            assistant->show();
            // One click per page, so page is both the number of clicks and the index to arrive at;
            // the check after the loop refuses the row when a page held back.
            for (int i = 0; i < page; ++i) assistant->NextBtnClick();
            Settle();
            if (assistant->PageControl1->currentIndex() != page) return nullptr;
        }
        return assistant.get();
    };
    Sweep("merge assistant",
          {
              {"word processor choice", [&] { return FocusIn(assistantOn(0), [](TwprDlg& a) { return FirstFocusable(a.PageControl1->currentWidget()); }); }},
              {"document page", [&] { return FocusIn(assistantOn(1), [](TwprDlg& a) { return a.DocEdit; }); }},
          },
          [&] {
              ASSERT_NE(assistantOn(1), nullptr);
              EXPECT_FALSE(assistant->grab().isNull());
          });
    assistant.reset();
}

}  // namespace
}  // namespace svdesk
