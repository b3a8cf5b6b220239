#include "platform/gui/windowrules.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QGuiApplication>
#include <QMainWindow>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <unordered_map>

namespace sv::gui {

QRect FitWithin(const QRect& frame, const QRect& area) {
    if (area.isEmpty()) return frame;
    QRect r(frame.topLeft(), frame.size().boundedTo(area.size()));
    if (r.right() > area.right()) r.moveRight(area.right());
    if (r.bottom() > area.bottom()) r.moveBottom(area.bottom());
    if (r.left() < area.left()) r.moveLeft(area.left());
    if (r.top() < area.top()) r.moveTop(area.top());
    return r;
}

QRect AvailableArea(const QWidget* window) {
    QScreen* screen = window->isVisible() ? QGuiApplication::screenAt(window->frameGeometry().center()) : nullptr;
    if (!screen) screen = window->screen();
    if (!screen) screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

namespace {

bool Frameless(const QWidget* w) {
    return (w->windowFlags() & Qt::FramelessWindowHint) || w->windowType() == Qt::SplashScreen;
}

QMargins OwnFrame(const QWidget* w) {
    const QRect f = w->frameGeometry(), g = w->geometry();
    return {g.left() - f.left(), g.top() - f.top(), f.right() - g.right(), f.bottom() - g.bottom()};
}

// Whether the window manager has framed the window. While it builds the
// frame the margins read may for a moment be nonsense (negative, or the size
// of the window): only a frame of sides none negative and each well short of
// the window counts.
bool Framed(const QWidget* w) {
    const QMargins m = OwnFrame(w);
    if (m.isNull() || m.left() < 0 || m.top() < 0 || m.right() < 0 || m.bottom() < 0) return false;
    const QSize s = w->size();
    return m.left() + m.right() < std::max(s.width(), 64) && m.top() + m.bottom() < std::max(s.height(), 64);
}

}  // namespace

bool FitToScreen(QWidget* window, const QMargins& frame, bool move, QSize wanted) {
    const QRect area = AvailableArea(window);
    if (area.isEmpty() || window->isMaximized() || window->isFullScreen() || window->isMinimized()) return true;
    const QSize room = area.size().shrunkBy(frame);
    const QSize size = (wanted.isValid() ? wanted : window->size()).boundedTo(room);
    if (size != window->size()) window->resize(size);  // never below the layout's minimum
    // A framed window's pos() is its frame's corner, and move() puts the
    // frame there. Until Qt knows the frame, both are the inside's corner:
    // the window manager puts the frame around where the inside was asked.
    const QPoint inset(frame.left(), frame.top());
    const bool framed = Framed(window);
    const QRect placed(framed ? window->pos() : window->pos() - inset, window->size().grownBy(frame));
    const QRect fitted = move ? FitWithin(placed, area) : placed;
    if (fitted.topLeft() != placed.topLeft()) window->move(framed ? fitted.topLeft() : fitted.topLeft() + inset);
    return area.contains(QRect(fitted.topLeft(), window->size().grownBy(frame)));
}

namespace {

// Windows the rules apply to: not menus, tips, or the desktop.
bool Ruled(const QWidget* w) {
    if (!w->isWindow()) return false;
    switch (w->windowType()) {
        case Qt::Window:
        case Qt::Dialog:
        case Qt::Sheet:
        case Qt::Tool:
        case Qt::SplashScreen:
            return true;
        default:
            return false;
    }
}

// What a window manager's frame is taken to be before any window of the
// program has been framed: a title bar and thin borders, generously. A
// window cut by it too far gets its size back once its real frame is known.
constexpr QMargins kGuessedFrame(8, 32, 8, 8);

// The window's own frame once it has one, else the largest frame of the
// program's framed windows (a window manager frames them alike), else the
// guess; none for a window without a frame.
QMargins LikelyFrame(const QWidget* w) {
    if (Frameless(w)) return {};
    if (Framed(w)) return OwnFrame(w);
    QMargins m;
    bool known = false;
    for (const QWidget* other : QApplication::topLevelWidgets()) {
        if (other == w || !other->isVisible() || !Ruled(other) || Frameless(other) || !Framed(other)) continue;
        const QMargins o = OwnFrame(other);
        m = QMargins(std::max(m.left(), o.left()), std::max(m.top(), o.top()), std::max(m.right(), o.right()),
                     std::max(m.bottom(), o.bottom()));
        known = true;
    }
    return known ? m : kGuessedFrame;
}

// The window a window opening now belongs to: the active one, else its
// parent's, else the program's main window (a box shown at start-up, before
// any window was activated).
QWidget* OpenerOf(const QWidget* w) {
    QWidget* active = QApplication::activeWindow();
    if (active && active != w && active->isVisible()) return active;
    if (w->parentWidget()) return w->parentWidget()->window();
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top != w && top->isVisible() && qobject_cast<QMainWindow*>(top)) return top;
    return nullptr;
}

// Hands the activation back to `opener` after `closed` has gone.
void GiveBack(QWidget* opener, QWidget* focus, QWidget* closed) {
    if (!opener || !opener->isVisible() || opener->isMinimized()) return;
    if (closed && closed->isVisible()) return;  // shown again meanwhile
    if (QWidget* modal = QApplication::activeModalWidget(); modal && modal != opener) return;
    QWidget* active = QApplication::activeWindow();
    if (active && active != opener && active != closed && active->isVisible()) return;  // the user went on
    if (focus && focus->window() == opener && focus->isVisible() && focus->isEnabled()) {
        const QWidget* now = opener->focusWidget();
        if (!now || !now->isVisible() || !now->isEnabled()) focus->setFocus(Qt::ActiveWindowFocusReason);
    }
    // Asked even when Qt believes the opener active: the window manager may
    // still hold the activation for the window that went.
    opener->activateWindow();
}

class WindowRules : public QObject {
public:
    using QObject::QObject;

    bool eventFilter(QObject* object, QEvent* event) override {
        switch (event->type()) {
            case QEvent::Show:
            case QEvent::Hide:
            case QEvent::Move:
            case QEvent::Resize:
            case QEvent::Paint:
                break;
            default:
                return false;
        }
        if (!object->isWidgetType()) return false;
        auto* w = static_cast<QWidget*>(object);
        if (!Ruled(w)) return false;
        switch (event->type()) {
            case QEvent::Show:
                if (!event->spontaneous()) Shown(w);
                break;
            case QEvent::Hide:
                if (!event->spontaneous()) Hidden(w);
                break;
            default:
                Framing(w);
                break;
        }
        return false;
    }

private:
    struct Note {
        QPointer<QWidget> opener;
        QPointer<QWidget> focus;
        QSize wanted;  // the size it opened at, before a cut
        QSize cutTo;   // the size a cut left it at, while still so
        int framingLooks = 0;  // looks left at the window once framed

        // Fits the window (from the size it opened at while nothing else
        // has sized it since the cut) and notes a cut.
        bool Fit(QWidget* w, const QMargins& frame, bool move) {
            const QSize before = w->size();
            const bool fits = FitToScreen(w, frame, move, before == cutTo ? wanted : QSize());
            if (w->size() != before && !wanted.isValid()) wanted = before;
            if (w->size() != before) cutTo = w->size();
            return fits;
        }
    };

    Note& NoteOf(QWidget* w) {
        auto [it, added] = notes_.try_emplace(w);
        if (added) connect(w, &QObject::destroyed, this, [this](QObject* gone) { notes_.erase(gone); });
        return it->second;
    }

    void Shown(QWidget* w) {
        Note& n = NoteOf(w);
        QWidget* opener = OpenerOf(w);
        n.opener = opener;
        n.focus = opener ? opener->focusWidget() : nullptr;
        // Cut before the window lays itself out. A dialog without a place of
        // its own is centred on its parent by Qt after this, and some size
        // themselves as they show (message boxes): once the showing is over
        // the window is checked again, place and all.
        const bool qtPlaces = qobject_cast<QDialog*>(w) && !w->testAttribute(Qt::WA_Moved);
        n.wanted = n.cutTo = QSize();
        n.Fit(w, LikelyFrame(w), !qtPlaces);
        n.framingLooks = !Frameless(w) && !Framed(w) ? 3 : 0;
        QMetaObject::invokeMethod(
            w, [this, w] { Settled(w); }, Qt::QueuedConnection);
        if (n.framingLooks > 0) {
            // Not every window manager moves a window as it frames it, nor
            // is the window painted again after: look again a little later.
            for (int ms : {250, 1000}) QTimer::singleShot(ms, w, [this, w] { Framing(w); });
        }
    }

    // The showing is over (the window's own handlers have placed and sized
    // it).
    void Settled(QWidget* w) {
        auto it = notes_.find(w);
        if (it == notes_.end() || !w->isVisible()) return;
        it->second.Fit(w, LikelyFrame(w), true);
    }

    void Hidden(QWidget* w) {
        auto it = notes_.find(w);
        if (it == notes_.end()) return;
        it->second.framingLooks = 0;
        QTimer::singleShot(0, this, [opener = it->second.opener, focus = it->second.focus, closed = QPointer<QWidget>(w)] {
            GiveBack(opener, focus, closed);
        });
    }

    // Once the window manager has framed a window, its real frame decides;
    // a window cut by a guessed frame gets back what the real one leaves.
    // The frame may come without the
    // window moving (placed where it was asked to be): its first painting
    // after the frame came is the sign, else the looks a little later.
    void Framing(QWidget* w) {
        auto it = notes_.find(w);
        if (it == notes_.end() || it->second.framingLooks <= 0 || !w->isVisible() || !Framed(w)) return;
        --it->second.framingLooks;
        QMetaObject::invokeMethod(
            w,
            [this, w] {
                // A window manager may still be placing the window when it is
                // moved: the move is looked at again once it has come.
                auto at = notes_.find(w);
                if (at != notes_.end() && at->second.Fit(w, OwnFrame(w), true)) at->second.framingLooks = 0;
            },
            Qt::QueuedConnection);
    }

    std::unordered_map<QObject*, Note> notes_;
};

}  // namespace

void InstallWindowRules() {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app) return;
    static QPointer<WindowRules> rules;
    if (rules) return;
    rules = new WindowRules(app);
    app->installEventFilter(rules);
}

}  // namespace sv::gui
