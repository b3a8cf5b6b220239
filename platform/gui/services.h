#pragma once
// Application-wide services the windows share: the exception catcher, the
// hint handler, the busy cursor, help, the clipboard, shell requests, the
// program's folders and text measuring.
//
// Exceptions never cross Qt's event loop. `Application::notify` catches
// whatever an event handler throws (a slot, a paint, a key handler) and hands
// it to the exception handler after the event is over, never in the middle
// of a paint; the same text failing again while its box is up, or again from
// the same widget's painting, is shown only once. sv::db::EAbort is silent.
// The catch in notify() is the last line: Qt's own frames between the throw
// and notify() are unwound without their clean-up (Qt is built without
// exception support), which may leak what they held. So handlers of ours
// catch first where they can: connect Guarded() lambdas, bind form buttons
// through ModalForm::BindButton, and wrap callbacks in Protect().
#include <QApplication>
#include <QFont>
#include <QImage>
#include <QString>
#include <QStringList>
#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>

namespace sv::gui {

// ---- Exceptions ---------------------------------------------------------

// Shows one failure to the user. The default shows an error message box
// through dialogs(); a test installs one that records.
using ExceptionHandler = std::function<void(const QString& message)>;
// Installs `h` (empty: the default); answers the previous handler.
ExceptionHandler SetExceptionHandler(ExceptionHandler h);

// The text to show for an exception: its message read as FromMessage reads
// (a file name in it as UTF-8, table text as Windows-1252). Unknown
// exceptions get a fixed text.
QString ExceptionMessage(std::exception_ptr e);

// Queues `e` to be shown once control is back in the event loop (nothing for
// sv::db::EAbort). Safe to call inside any event handler.
void HandleException(std::exception_ptr e);
// Shows it now, synchronously (for code already outside any event handler).
void ShowException(std::exception_ptr e);
// Shows every queued failure now (tests; the event loop does it by itself).
void FlushExceptions();

// Runs f; an exception is handed to HandleException and false answered.
template <class F>
bool Protect(F&& f) noexcept {
    try {
        std::forward<F>(f)();
        return true;
    } catch (...) {
        HandleException(std::current_exception());
        return false;
    }
}
namespace detail {
// Calls f with args when it takes them, else with none. A function of its
// own: clang 14 instantiates both branches of an `if constexpr` written in a
// lambda nested inside a generic lambda.
template <class F, class... Args>
void CallWithOrWithout(F& f, Args&&... args) {
    if constexpr (std::is_invocable_v<F&, Args...>)
        f(std::forward<Args>(args)...);
    else
        f();
}
}  // namespace detail

// A callable that runs f under Protect, for connect() and callbacks. A
// signal's arguments are passed on when f takes them, else dropped.
template <class F>
auto Guarded(F f) {
    return [f = std::move(f)](auto&&... args) mutable noexcept {
        Protect([&] { detail::CallWithOrWithout(f, std::forward<decltype(args)>(args)...); });
    };
}

// The program's QApplication: catches exceptions in notify(), routes status
// tips (Qt's hints) to the hint handler and keeps the window rules
// (windowrules.h).
class Application : public QApplication {
    Q_OBJECT
public:
    Application(int& argc, char** argv);
    ~Application() override;
    bool notify(QObject* receiver, QEvent* event) override;
};

// For a QApplication that is not an Application (a shared test main): routes
// status tips to the hint handler through an event filter. A filter cannot
// catch what the receiver throws, so such a program must catch in its own
// handlers (Guarded, Protect). On an Application this does nothing.
void InstallExceptionCatcher();

// ---- Hints ----------------------------------------------------------------

// The one hint handler: called with a control's or menu item's hint (its
// status tip) when the pointer reaches it, and with "" when it leaves.
using HintHandler = std::function<void(const QString& hint)>;
// Installs `h`; answers the previous one so a command can put it back.
HintHandler SetHintHandler(HintHandler h);
const HintHandler& CurrentHintHandler();
// Sets the application's hint text and calls the handler.
void ShowHint(const QString& hint);
// The last hint text shown.
QString CurrentHint();

// Puts the previous hint handler back at the end of a scope.
class ScopedHintHandler {
public:
    explicit ScopedHintHandler(HintHandler h) : previous_(SetHintHandler(std::move(h))) {}
    ~ScopedHintHandler() { SetHintHandler(std::move(previous_)); }
    ScopedHintHandler(const ScopedHintHandler&) = delete;
    ScopedHintHandler& operator=(const ScopedHintHandler&) = delete;

private:
    HintHandler previous_;
};

// ---- Cursor and event processing ----------------------------------------

// The hourglass for the life of the object (nests; restored on unwinding).
class BusyCursor {
public:
    BusyCursor();
    ~BusyCursor();
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

// Lets pending events run (paint, input) inside a long operation.
void ProcessEvents();

// ---- Clipboard ------------------------------------------------------------

void SetClipboardText(const QString& text);
QString ClipboardText();
void SetClipboardImage(const QImage& image);
// A null image when the clipboard holds no picture.
QImage ClipboardImage();
bool ClipboardHasImage();

// ---- Help -------------------------------------------------------------------

// The help file of the program (the default handler opens it with the
// desktop's viewer; context numbers select nothing further there).
void SetHelpFile(const QString& path);
QString HelpFile();
using HelpHandler = std::function<void(int context)>;
HelpHandler SetHelpHandler(HelpHandler h);
// Help for a context number. Without a readable help file the user is told
// so (information box) instead of nothing happening.
void ShowHelp(int context);

// ---- Shell requests ---------------------------------------------------------

// Starts a program detached with an argument vector; no shell ever parses it.
// The default runs QProcess::startDetached; tests install a recorder.
using Launcher = std::function<bool(const QString& program, const QStringList& args)>;
Launcher SetLauncher(Launcher l);

// The desktop's "open" of a document and its "print": the path is made
// absolute first, so it can never be read as an option. False when nothing
// could be started.
bool ShellOpen(const std::string& path);
bool ShellPrint(const std::string& path);

// ---- Folders ----------------------------------------------------------------

// The folder of the running program, with a trailing '/'.
std::string ProgramDir();

// The user's private temporary folder, with a trailing '/': a directory of
// the user's own, mode 0700, not a link (created on first use under
// $TMPDIR or /tmp). Fixed file names are safe inside it. Throws
// rtl::EInOutError when no such folder can be had.
std::string PrivateTempDir();

// Writes `bytes` as the whole file, created 0600 or emptied, refusing to
// follow a link at the last component. Throws rtl::EInOutError.
void WriteFileNoFollow(const std::string& path, std::string_view bytes);

// ---- Measuring -----------------------------------------------------------------

// Width in device-independent pixels of `text` in `font`.
int TextWidth(const QFont& font, const QString& text);
// Logical pixels per inch of the primary screen (96 unless the user scales).
// Sizes given in pixels are device-independent pixels: Qt scales them.
int LogicalDpi();

}  // namespace sv::gui
