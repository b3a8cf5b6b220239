/*
 * Gives the GUI code its process-wide services: error display, hints, wait cursor, clipboard,
 * help, launching of external programs, private temporary files and text measuring. An exception
 * that escapes event delivery is caught around notify, turned into text, queued without duplicates
 * and shown later from the event loop through a replaceable handler. Status tips are diverted on
 * the same path, before delivery, to a hint handler. Handlers and the launcher live in file-level
 * state, and each setter swaps the new one in and returns the old, so a caller can put it back. Of
 * this state, only the temporary folder's cache is guarded by a mutex.
 */
#include "platform/gui/services.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QClipboard>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QMimeData>
#include <QPaintEvent>
#include <QPointer>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QStatusTipEvent>
#include <QTimer>
#include <QWidget>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <set>

#include "platform/data/texts.h"
#include "platform/gui/dialogs.h"
#include "platform/gui/text.h"
#include "platform/gui/windowrules.h"
#include "platform/rtl/errors.h"

namespace sv::gui {

// ---- Exceptions ----------------------------------------------------------

namespace {

struct ExceptionState {
    ExceptionHandler handler;
    std::deque<QString> queue;
    QString showing;  // the text whose box is up
    bool flushScheduled = false;
    // Paint failures already shown, per widget and text: a paint that keeps
    // failing must not bring its box back on every repaint.
    std::set<std::pair<const QObject*, QString>> paintShown;
};

// A function-local static is built on first use, so a handler may be set before the application
// object exists.
ExceptionState& Ex() {
    static ExceptionState s;
    return s;
}

// Without a QApplication no box can be shown, so the text goes to stderr instead.
void DefaultExceptionHandler(const QString& message) {
    if (qobject_cast<QApplication*>(QCoreApplication::instance()))
        dialogs().Message(MsgKind::Error, message, MsgButtons::Ok);
    else
        std::fprintf(stderr, "%s\n", message.toUtf8().constData());
}

// Rethrowing is the only way to inspect the type behind an exception_ptr. EAbort and its
// subclasses end an operation without telling the user anything.
bool IsSilent(std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const sv::db::EAbort&) {
        return true;
    } catch (...) {
        return false;
    }
}

// Shows one text at once. The handler is copied first, so it may be replaced while it runs, and
// whatever it throws ends on stderr rather than coming back into the error path.
void ShowText(const QString& message) {
    auto& s = Ex();
    ExceptionHandler h = s.handler ? s.handler : ExceptionHandler(DefaultExceptionHandler);
    // A box runs its own event loop, in which another text can be shown. Restoring the previous
    // value keeps the outer box's text recognised as a duplicate once the inner box has closed.
    QString before = s.showing;
    s.showing = message;
    try {
        h(message);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n(while showing: %s)\n", e.what(), message.toUtf8().constData());
    } catch (...) {
        std::fprintf(stderr, "%s\n", message.toUtf8().constData());
    }
    s.showing = before;
}

// Queues a text unless it is on screen or already waiting. With A showing, the arrivals A, B, B
// leave just one B in the queue. Without an application there is no event loop to wait for, so the
// queue is emptied on the spot.
void QueueText(const QString& message) {
    auto& s = Ex();
    if (message == s.showing) return;
    for (const auto& q : s.queue)
        if (q == message) return;
    s.queue.push_back(message);
    if (!QCoreApplication::instance()) {
        FlushExceptions();
        return;
    }
    // One zero-delay timer serves every text queued before it fires; the box then opens from the
    // event loop, not from inside the event handler that failed.
    if (!s.flushScheduled) {
        s.flushScheduled = true;
        QTimer::singleShot(0, QCoreApplication::instance(), [] { FlushExceptions(); });
    }
}

}  // namespace

ExceptionHandler SetExceptionHandler(ExceptionHandler h) {
    std::swap(Ex().handler, h);
    return h;
}

QString ExceptionMessage(std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& x) {
        return FromMessage(x.what());
    } catch (...) {
        return "An unknown error occurred";
    }
}

// The deferred route, for failures caught in the middle of event delivery. ShowException puts the
// text up before it returns and skips the duplicate check. Both ignore a null pointer and EAbort.
void HandleException(std::exception_ptr e) {
    if (!e || IsSilent(e)) return;
    QueueText(ExceptionMessage(e));
}

void ShowException(std::exception_ptr e) {
    if (!e || IsSilent(e)) return;
    ShowText(ExceptionMessage(e));
}

void FlushExceptions() {
    auto& s = Ex();
    // Cleared before any box opens, so that an error raised while one is up can schedule its own
    // flush, which runs in the box's event loop.
    s.flushScheduled = false;
    while (!s.queue.empty()) {
        QString m = s.queue.front();
        // Removed before it is shown, since a nested flush would otherwise take the same text from
        // the front again.
        s.queue.pop_front();
        ShowText(m);
    }
}

namespace {

// Routes status tips to the hint handler; true when consumed.
bool RouteHint(QEvent* event);

// What notify() does around the delivery of one event.
template <class Deliver>
bool GuardedNotify(QObject* receiver, QEvent* event, Deliver deliver) {
    if (RouteHint(event)) return true;
    try {
        return deliver();
    } catch (...) {
        auto e = std::current_exception();
        if (event->type() == QEvent::Paint && !IsSilent(e)) {
            auto key = std::make_pair(static_cast<const QObject*>(receiver), ExceptionMessage(e));
            // A text already recorded for this widget is dropped here. A different text from the
            // same widget still gets through, once.
            if (!Ex().paintShown.insert(key).second) return true;
            // The property marks that the cleanup is connected, so a widget failing with several
            // texts gets one connection. The cleanup matters because a later object may be
            // allocated at the same address and would inherit the old entries.
            if (!receiver->property("svPaintFailed").toBool()) {
                receiver->setProperty("svPaintFailed", true);
                QObject::connect(receiver, &QObject::destroyed, QCoreApplication::instance(), [receiver] {
                    auto& shown = Ex().paintShown;
                    for (auto it = shown.begin(); it != shown.end();)
                        it = it->first == receiver ? shown.erase(it) : std::next(it);
                });
            }
        }
        HandleException(e);
        // The event counts as handled; letting the exception travel on through Qt's event loop is
        // not supported.
        return true;
    }
}

}  // namespace

Application::Application(int& argc, char** argv) : QApplication(argc, argv) { InstallWindowRules(); }
Application::~Application() = default;

bool Application::notify(QObject* receiver, QEvent* event) {
    return GuardedNotify(receiver, event, [&] { return QApplication::notify(receiver, event); });
}

namespace {

// The test executables' QApplication gets what a filter can give: hints.
class HintFilter : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject*, QEvent* event) override { return RouteHint(event); }
};

}  // namespace

void InstallExceptionCatcher() {
    auto* app = QCoreApplication::instance();
    // Application already routes hints in notify, so a filter there would be redundant. The filter
    // is a child of the application and dies with it; the QPointer then turns null, and a later
    // application gets a new one.
    if (!app || qobject_cast<Application*>(app)) return;
    static QPointer<HintFilter> filter;
    if (!filter) {
        filter = new HintFilter(app);
        app->installEventFilter(filter);
    }
}

// ---- Hints ------------------------------------------------------------------

namespace {

struct HintState {
    HintHandler handler;
    QString current;
};

HintState& Hints() {
    static HintState s;
    return s;
}

bool RouteHint(QEvent* event) {
    if (event->type() != QEvent::StatusTip) return false;
    auto& h = Hints();
    // With no handler set, the event goes on to Qt's normal status tip handling.
    if (!h.handler) return false;
    ShowHint(static_cast<QStatusTipEvent*>(event)->tip());
    return true;
}

}  // namespace

HintHandler SetHintHandler(HintHandler h) {
    std::swap(Hints().handler, h);
    return h;
}

const HintHandler& CurrentHintHandler() { return Hints().handler; }

void ShowHint(const QString& hint) {
    auto& h = Hints();
    h.current = hint;
    if (h.handler) {
        // The call runs on a copy, so a handler that calls SetHintHandler does not destroy itself
        // while running.
        HintHandler copy = h.handler;
        Protect([&] { copy(hint); });
    }
}

QString CurrentHint() { return Hints().current; }

// ---- Cursor and events --------------------------------------------------------

BusyCursor::BusyCursor() {
    // Qt stacks override cursors, so nested instances work: each destructor takes off one level,
    // and the wait cursor stays until the outermost is gone.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) QGuiApplication::setOverrideCursor(Qt::WaitCursor);
}

BusyCursor::~BusyCursor() {
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) QGuiApplication::restoreOverrideCursor();
}

void ProcessEvents() { QCoreApplication::processEvents(); }

// ---- Clipboard ------------------------------------------------------------------

void SetClipboardText(const QString& text) { QGuiApplication::clipboard()->setText(text); }
QString ClipboardText() { return QGuiApplication::clipboard()->text(); }
void SetClipboardImage(const QImage& image) { QGuiApplication::clipboard()->setImage(image); }
QImage ClipboardImage() { return QGuiApplication::clipboard()->image(); }
bool ClipboardHasImage() {
    const QMimeData* d = QGuiApplication::clipboard()->mimeData();
    return d && d->hasImage();
}

// ---- Help -------------------------------------------------------------------------

namespace {
QString gHelpFile;
HelpHandler gHelpHandler;
}  // namespace

void SetHelpFile(const QString& path) { gHelpFile = path; }
QString HelpFile() { return gHelpFile; }

HelpHandler SetHelpHandler(HelpHandler h) {
    std::swap(gHelpHandler, h);
    return h;
}

// A help handler takes over completely; the file is looked at only without one. Backslashes become
// slashes first, so "help\main.pdf" is looked up as "help/main.pdf".
void ShowHelp(int context) {
    if (gHelpHandler) {
        gHelpHandler(context);
        return;
    }
    QString file = gHelpFile;
    file.replace('\\', '/');
    if (file.isEmpty() || !QFileInfo(file).isReadable()) {
        dialogs().Message(MsgKind::Information,
                          file.isEmpty() ? QString("No help file is set.") : "The help file " + file + " was not found.",
                          MsgButtons::Ok);
        return;
    }
    if (!ShellOpen(ToPath(file)))
        dialogs().Message(MsgKind::Information, "The help file " + file + " could not be opened.", MsgButtons::Ok);
}

// ---- Shell ----------------------------------------------------------------------------

namespace {
Launcher gLauncher;

bool Launch(const QString& program, const QStringList& args) {
    if (gLauncher) return gLauncher(program, args);
    return QProcess::startDetached(program, args);
}

// Makes the path independent of the launched program's working directory: from /home/u,
// "docs/../a.pdf" becomes "/home/u/a.pdf". The leading slash also keeps a name such as "-x" from
// being read as an option. If the current directory cannot be determined, the path is passed
// unchanged.
QString AbsoluteArg(const std::string& path) {
    std::error_code ec;
    auto abs = std::filesystem::absolute(std::filesystem::path(path), ec);
    return FromPath(ec ? path : abs.lexically_normal().string());
}
}  // namespace

Launcher SetLauncher(Launcher l) {
    std::swap(gLauncher, l);
    return l;
}

bool ShellOpen(const std::string& path) {
    if (path.empty()) return false;
    return Launch("xdg-open", {AbsoluteArg(path)});
}

// True means the program was started, not that anything was printed.
bool ShellPrint(const std::string& path) {
    if (path.empty()) return false;
    QString file = AbsoluteArg(path);
    // Documents print through an office suite when there is one, which reads
    // formats the print spooler would send raw.
    for (const char* office : {"libreoffice", "soffice"}) {
        QString exe = QStandardPaths::findExecutable(office);
        if (!exe.isEmpty()) return Launch(exe, {"--headless", "-p", file});
    }
    return Launch("lp", {file});
}

// ---- Folders ------------------------------------------------------------------------

std::string ProgramDir() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return "./";
    std::string dir = exe.parent_path().string();
    // The result ends in exactly one slash: /usr/bin/app gives "/usr/bin/", and /app gives "/",
    // not "//".
    return dir.empty() || dir.back() != '/' ? dir + "/" : dir;
}

namespace {

// A folder we may use for fixed names: ours, 0700, a real directory.
bool IsPrivateDir(const std::string& dir) {
    struct stat st {};
    // lstat does not follow a symbolic link, so a link fails the directory test even when its
    // target would pass. Any group or other permission bit fails too: 0750 & 077 leaves 050.
    if (::lstat(dir.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

}  // namespace

std::string PrivateTempDir() {
    static std::mutex m;
    static std::string cachedBase, cached;
    std::lock_guard<std::mutex> lock(m);
    std::string base = "/tmp";
    if (const char* t = std::getenv("TMPDIR"); t && *t == '/') base = t;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    // The cached folder is checked again on each call, as it may have been removed or changed
    // since; a different TMPDIR also drops the cache.
    if (base == cachedBase && IsPrivateDir(cached.substr(0, cached.size() - 1))) return cached;
    std::string dir = base + "/sorvandel-" + std::to_string(::getuid());
    // An existing folder is no error yet; the check below decides whether it can be used.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        throw rtl::EInOutError(errno, "Cannot create the temporary folder " + dir + ": " + std::strerror(errno));
    if (!IsPrivateDir(dir)) {
        // Someone else's, a link, or open to others: a fresh one of our own.
        std::string tmpl = dir + "-XXXXXX";
        if (!::mkdtemp(tmpl.data()))
            throw rtl::EInOutError(errno, "Cannot create a private temporary folder under " + base + ": " +
                                              std::strerror(errno));
        dir = tmpl;
    }
    cachedBase = base;
    cached = dir + "/";
    return cached;
}

void WriteFileNoFollow(const std::string& path, std::string_view bytes) {
    // O_NOFOLLOW refuses a link only in the last part of the path. The 0600 mode applies to a
    // newly created file; an existing one is emptied and keeps its permissions.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) throw rtl::EInOutError(errno, "Cannot create " + path + ": " + std::strerror(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw rtl::EInOutError(EINVAL, "Cannot create " + path + ": not a regular file");
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        // A write may take fewer bytes than asked. If 4096 of 10000 are taken, the next round
        // starts at offset 4096 with 5904 left.
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved because close may overwrite errno before the exception is built.
            int e = errno;
            ::close(fd);
            throw rtl::EInOutError(e, "Cannot write " + path + ": " + std::strerror(e));
        }
        done += static_cast<std::size_t>(n);
    }
    // Some file systems report a failed write only at close, so its result counts as well.
    if (::close(fd) != 0) throw rtl::EInOutError(errno, "Cannot write " + path + ": " + std::strerror(errno));
}

// ---- Measuring ----------------------------------------------------------------------------

int TextWidth(const QFont& font, const QString& text) { return QFontMetrics(font).horizontalAdvance(text); }

int LogicalDpi() {
    QScreen* s = QGuiApplication::primaryScreen();
    if (!s) return 96;
    // Rounds to the nearest whole number, so 95.6 gives 96 where a plain cast would give 95.
    return static_cast<int>(std::lround(s->logicalDotsPerInchX()));
}

}  // namespace sv::gui
