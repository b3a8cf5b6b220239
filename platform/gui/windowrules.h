#pragma once
// How the program's top-level windows meet the screen and hand on the
// keyboard. Installed once for the whole application; covers every window,
// whoever shows it (our forms, Qt's message boxes and file dialogs).
//
// On the screen: a window (main window, dialog, tool window; not a menu or
// a tip) opens wholly within the available area of its screen, its frame
// included. A window larger than the area is cut to it, as far as its
// layout's minimum allows; one that reaches past an edge is moved in. The
// window is looked at as it shows (before it lays itself out), once the
// showing is over (Qt centres a dialog on its parent then, and a message box
// sizes itself), and once the window manager has framed it. Until then the
// frame of another framed window of the program stands for its frame, or,
// before any, a generous guess; a window the guess cut too far gets back
// what its real frame leaves room for.
//
// The keyboard: a window that closes hands the activation back to the
// window that was active when it opened (else to its parent's window, else
// to the program's main window), and
// there to the control that had the focus, when that window has lost it.
// Nothing is taken back when the user has meanwhile activated another
// window, when a modal window is up over it, or when it is hidden or
// minimized. Window managers do not do this reliably themselves: a modal
// dialog closing right after a message box over it can leave the activation
// with a window that no longer exists.
#include <QMargins>
#include <QRect>
#include <QSize>

class QWidget;

namespace sv::gui {

// Installs the rules on the running QApplication; later calls do nothing.
void InstallWindowRules();

// The frame rectangle `frame` moved the least, and cut on a side where it is
// larger than `area`, so that it lies wholly within the area. An empty area
// leaves the frame as it is.
QRect FitWithin(const QRect& frame, const QRect& area);

// Applies the screen rule to a top-level window now, with `frame` as the
// frame's margins: the window takes `wanted` (else its own size) as far as
// the area allows, and with `move` its frame is moved into the area.
// Answers whether the frame now fits the area (false when the window's
// minimum size is larger than the area allows). A maximized, full-screen or
// minimized window is left as it is.
bool FitToScreen(QWidget* window, const QMargins& frame, bool move, QSize wanted = {});

// The available area of the screen a top-level window is on (or will open
// on); an empty rectangle when there is no screen.
QRect AvailableArea(const QWidget* window);

}  // namespace sv::gui
