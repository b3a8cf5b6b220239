// The program on a real X display (Xvfb) under a window manager (openbox),
// worked with real key presses and clicks (xdotool): it opens a sample
// table, takes a word with capitals typed into a grid cell and posts it,
// shows its windows' titles to the window system exactly as captioned,
// brings a minimized window back from the Window menu as it was (maximized)
// and closes it with Ctrl+F4, and exits; a fresh read of the table holds the
// edit, and the settings hold the state the window had when it was closed. A main window
// saved larger than the screen comes back on it, and after an import done
// with the keyboard alone the keyboard still reaches the menus. Every window
// opens within an 800x600 screen, and within a 1280x1024 one at scale
// factor 2, frames and all; there, minimized windows stay in sight when
// their icons are arranged, or come into sight with the wheel, and the
// grid's menu keys open its menu where the user sees the grid.
//
// Runs when Xvfb, openbox, xdotool, xprop and xwininfo are installed (make
// test installs them); every wait is on a condition with a time limit, and
// every process started here is ended here.
#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

#include "component/sorvandel.h"
#include "desktop/mainform.h"
#include "platform/data/field.h"
#include "platform/registry/registry.h"
#include "samples/sampletables.h"
#include "support/files.h"
#include "support/tempdir.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kPatience = std::chrono::seconds(20);

// Polls Condition until it holds or the time is up.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = kPatience) {
    const auto end = Clock::now() + limit;
    while (true) {
        if (condition()) return true;
        if (Clock::now() > end) return false;
        QThread::msleep(40);
    }
}

class RealDisplay : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"Xvfb", "openbox", "xdotool", "xprop", "xwininfo"})
            if (QStandardPaths::findExecutable(tool).isEmpty()) GTEST_SKIP() << tool << " is not installed";
    }
    // The display (a screen of Size), its window manager, the environment
    // for programs on it. A display or manager that does not come up is
    // ended and started again (a loaded machine has been seen to lose one);
    // the test fails with what each attempt reported.
    void Start(const QString& size = "1024x768") {
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("HOME", QString::fromStdString(dir.path()));
        env.insert("XDG_RUNTIME_DIR", QString::fromStdString(dir.path()));
        env.insert("SORVANDEL_REGISTRY_DIR", QString::fromStdString(dir.path()));
        env.remove("QT_SCALE_FACTOR");
        env.remove("XAUTHORITY");
        std::string reports;
        for (int attempt = 1; attempt <= 3; ++attempt) {
            std::string why;
            if (StartDisplay(size, why) && StartWindowManager(why)) return;
            reports += "attempt " + std::to_string(attempt) + ": " + why + "\n";
            TearDown();
            processes.clear();
        }
        FAIL() << reports;
    }
    void TearDown() override {
        // The program first, then the window manager, then the display.
        for (auto it = processes.rbegin(); it != processes.rend(); ++it) End(**it);
    }

    std::unique_ptr<QProcess>& Started(const QString& program, const QStringList& args) {
        auto p = std::make_unique<QProcess>();
        p->setProcessEnvironment(env);
        p->setWorkingDirectory(QString::fromStdString(dir.path()));
        p->start(program, args);
        EXPECT_TRUE(p->waitForStarted(10000)) << program.toStdString() << " did not start";
        processes.push_back(std::move(p));
        return processes.back();
    }
    // Whether the process has ended, once what it reported is taken in.
    static bool Ended(QProcess& p) {
        p.waitForFinished(0);
        return p.state() == QProcess::NotRunning;
    }
    static void End(QProcess& p) {
        if (p.state() == QProcess::NotRunning) return;
        p.terminate();
        if (!p.waitForFinished(3000)) {
            p.kill();
            p.waitForFinished(3000);
        }
    }

    // Xvfb picks a free display and tells its number; false with Why when
    // it does not.
    bool StartDisplay(const QString& size, std::string& why) {
        QProcess& x = *Started("Xvfb", {"-displayfd", "1", "-screen", "0", size + "x24", "-nolisten", "tcp"});
        QString number;
        const bool told = WaitFor([&] {
            x.waitForReadyRead(40);
            number += QString::fromLatin1(x.readAllStandardOutput());
            return number.contains('\n') || Ended(x);
        });
        if (!told || number.trimmed().isEmpty()) {
            why = "Xvfb did not start: " + x.readAllStandardError().toStdString();
            return false;
        }
        display = ":" + number.trimmed();
        env.insert("DISPLAY", display);
        return true;
    }
    // Openbox, once it has taken the display; false with Why when it does
    // not.
    bool StartWindowManager(std::string& why) {
        QProcess& wm = *Started("openbox", {"--sm-disable"});
        const bool up = WaitFor([&] {
            return Ended(wm) || Tool("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"}).contains("window id");
        });
        if (up && !Ended(wm)) return true;
        why = "openbox did not start on " + display.toStdString() + " (" +
              (Ended(wm) ? "it ended, code " + std::to_string(wm.exitCode()) : std::string("no answer")) +
              "): " + wm.readAllStandardError().toStdString();
        return false;
    }

    // Runs a short tool on the display and answers its output.
    QString Tool(const QString& program, const QStringList& args) {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(program, args);
        if (!p.waitForFinished(10000)) {
            p.kill();
            p.waitForFinished();
        }
        return QString::fromUtf8(p.readAllStandardOutput());
    }
    void Keys(const QStringList& keys) {
        for (const QString& k : keys) Tool("xdotool", {"key", "--clearmodifiers", k});
    }

    struct Window {
        QString id, title;
    };
    // The visible windows (titled or not) with their titles as the window
    // manager reads them.
    std::vector<Window> Windows() {
        std::vector<Window> out;
        for (const QString& id : Tool("xdotool", {"search", "--onlyvisible", "--class", "."}).split('\n', Qt::SkipEmptyParts)) {
            const QString line = Tool("xprop", {"-id", id, "_NET_WM_NAME"});
            const QRegularExpressionMatch m = QRegularExpression("= \"(.*)\"\\s*$").match(line);
            out.push_back({id, m.hasMatch() ? m.captured(1) : QString()});
        }
        return out;
    }
    QStringList Titles() {
        QStringList titles;
        for (const Window& w : Windows()) titles << w.title;
        return titles;
    }
    // Waits until the visible windows are exactly these, by title; fails at
    // once should the program end meanwhile.
    void ExpectTitles(const QStringList& expected, const char* when) {
        QStringList seen;
        QStringList want = expected;
        want.sort();
        const bool ok = WaitFor([&] {
            if (program && Ended(*program)) return true;
            seen = Titles();
            seen.sort();
            return seen == want;
        });
        ASSERT_FALSE(program && Ended(*program))
            << when << ": the program ended (exit status " << program->exitStatus() << ", code "
            << program->exitCode() << ")";
        EXPECT_TRUE(ok) << when << ": expected " << expected.join(" | ").toStdString() << ", seen "
                        << seen.join(" | ").toStdString();
    }

    // A window's frame as the X server and the window manager have it (the
    // window's own rectangle grown by the sides the manager gives its
    // frame); empty until the window is framed.
    QRect Frame(const QString& id) {
        const QString info = Tool("xwininfo", {"-id", id});
        auto number = [&](const char* label) {
            return QRegularExpression(QString(label) + ":\\s+(-?\\d+)").match(info).captured(1).toInt();
        };
        const QRegularExpressionMatch sides =
            QRegularExpression("= (\\d+), (\\d+), (\\d+), (\\d+)").match(Tool("xprop", {"-id", id, "_NET_FRAME_EXTENTS"}));
        if (!sides.hasMatch()) return {};
        // _NET_FRAME_EXTENTS: left, right, top, bottom.
        return QRect(number("Absolute upper-left X"), number("Absolute upper-left Y"), number("Width"), number("Height"))
            .marginsAdded(QMargins(sides.captured(1).toInt(), sides.captured(3).toInt(), sides.captured(2).toInt(),
                                   sides.captured(4).toInt()));
    }
    static std::string Text(const QRect& r) {
        return QString("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).toStdString();
    }

    // Runs this test program's table of windows (ScreenFit) on the display,
    // at Scale, in a child process: the windows are the program's own, the
    // frames the window manager's.
    void WindowsFit(int scale) { ChildRun("ScreenFit.*", "SV_SCREENFIT_CHILD", scale, 2); }

    // Runs this test program's tests Filter on the display at Scale in a
    // child process with Variable set; all Count of them pass.
    void ChildRun(const QString& filter, const QString& variable, int scale, int count) {
        QProcessEnvironment e = env;
        e.insert("QT_SCALE_FACTOR", QString::number(scale));
        e.insert(variable, "1");
        QProcess child;
        child.setProcessEnvironment(e);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=" + filter, "--gtest_brief=1"});
        ASSERT_TRUE(child.waitForStarted(10000));
        if (!child.waitForFinished(120000)) {
            child.kill();
            child.waitForFinished();
            FAIL() << "the child run did not end";
        }
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
        const std::string output = child.readAll().toStdString();
        EXPECT_EQ(child.exitCode(), 0) << output;
        EXPECT_NE(output.find("[  PASSED  ] " + std::to_string(count) + (count == 1 ? " test." : " tests.")),
                  std::string::npos)
            << output;
    }

    svtest::TempDir dir;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    QString display;
    std::vector<std::unique_ptr<QProcess>> processes;
    // The program under test, once started.
    QProcess* program = nullptr;
};

TEST_F(RealDisplay, TypeInAGridCellTitlesMinimizeAndClose) {
    ASSERT_NO_FATAL_FAILURE(Start());
    const std::string table = sv::samples::MakeInventory(dir / "Inventory.svi");
    // The table window opens maximized (its stored preferences), so the main
    // window's title names it.
    sv::reg::SetStorePath(sv::reg::Root::CurrentUser, dir / "user.reg");
    {
        sv::reg::Registry r;
        ASSERT_TRUE(r.OpenKey(std::string(sv::desktop::kBaseKey) + "\\TbPrefs", true));
        r.WriteString(table, "0,0,1,1");
        r.CloseKey();
    }
    sv::reg::SetStorePath(sv::reg::Root::CurrentUser, "");

    program = Started(SV_KELVARET, {QString::fromStdString(table)}).get();
    // The splash goes by itself; then only the main window shows.
    ASSERT_NO_FATAL_FAILURE(ExpectTitles({"Kelvaret - [Inventory.svi]"}, "started"));
    const QString main = Windows().empty() ? QString() : Windows().front().id;
    ASSERT_FALSE(main.isEmpty());

    // Click the Item cell of a row (the grid fills the window: a point 40 %
    // down the middle lies in the Item column, a few rows down), type a word
    // with capitals and post it by moving down a row.
    const QString shell = Tool("xdotool", {"getwindowgeometry", "--shell", main});
    auto value = [&](const char* name) {
        return QRegularExpression(QString("%1=(\\d+)").arg(name)).match(shell).captured(1).toInt();
    };
    const int x = value("X") + value("WIDTH") / 2, y = value("Y") + value("HEIGHT") * 4 / 10;
    Tool("xdotool", {"mousemove", QString::number(x), QString::number(y), "click", "1"});
    Tool("xdotool", {"type", "--delay", "30", "WidGet"});
    Keys({"Down"});
    ASSERT_FALSE(Ended(*program)) << "the program died while the cell was edited";

    // A dialog's title is its caption alone: the find dialog, then Escape.
    Keys({"ctrl+f"});
    ASSERT_NO_FATAL_FAILURE(ExpectTitles({"Kelvaret - [Inventory.svi]", "Find"}, "find dialog"));
    Keys({"Escape"});
    ASSERT_NO_FATAL_FAILURE(ExpectTitles({"Kelvaret - [Inventory.svi]"}, "find dialog closed"));

    // Window > Minimize All, then the window from the Window menu's list,
    // which comes back maximized as it was (the main window's title names
    // it again); Ctrl+F4 closes it (its closing stores its state, read
    // below).
    Keys({"alt+w", "m"});
    ASSERT_NO_FATAL_FAILURE(ExpectTitles({"Kelvaret"}, "minimized"));
    Keys({"alt+w", "1"});
    ASSERT_NO_FATAL_FAILURE(ExpectTitles({"Kelvaret - [Inventory.svi]"}, "back from its icon"));
    Keys({"ctrl+F4"});
    ASSERT_NO_FATAL_FAILURE(ExpectTitles({"Kelvaret"}, "closed with Ctrl+F4"));

    // File > Exit.
    Keys({"alt+f", "x"});
    ASSERT_TRUE(WaitFor([&] { return Ended(*program); })) << "the program did not exit";
    EXPECT_EQ(program->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program->exitCode(), 0) << program->readAllStandardError().toStdString();

    // Closed while maximized: stored as maximized, with its lines.
    sv::reg::SetStorePath(sv::reg::Root::CurrentUser, dir / "user.reg");
    std::string prefs;
    {
        sv::reg::Registry r;
        ASSERT_TRUE(r.OpenKey(std::string(sv::desktop::kBaseKey) + "\\TbPrefs", false));
        prefs = r.ReadString(table);
        r.CloseKey();
    }
    sv::reg::SetStorePath(sv::reg::Root::CurrentUser, "");
    EXPECT_EQ(prefs, "0,0,1,1");

    // A fresh read: exactly one record took the word, the others are as made.
    sv::component::TSorvandel t;
    t.SetTableName(table);
    t.Open();
    std::vector<std::string> items;
    for (t.First(); !t.Eof(); t.Next()) items.push_back(t.FieldByName("Item").AsString());
    const std::vector<std::string> made = {"Ballpoint pens (box)", "Stapler", "Ring binder", "Archive box",
                                           "Envelopes C5 (500)", "Whiteboard markers"};
    ASSERT_EQ(items.size(), made.size());
    int changed = 0;
    for (std::size_t i = 0; i < made.size(); ++i) {
        if (items[i] == made[i]) continue;
        ++changed;
        EXPECT_EQ(items[i], "WidGet") << "row " << i;
    }
    EXPECT_EQ(changed, 1);
}

// A main window saved larger than the screen comes back wholly on it; after
// an import run with the keyboard alone, the keyboard is the main window's:
// Alt+T opens the Table menu.
TEST_F(RealDisplay, ComesBackOnTheScreenAndKeepsTheKeyboardAfterAnImport) {
    ASSERT_NO_FATAL_FAILURE(Start("1024x768"));
    const QRect screen(0, 0, 1024, 768);
    const std::string table = sv::samples::MakeInventory(dir / "Inventory.svi");
    const std::string csv = dir / "bases.csv";
    svtest::WriteFileBytes(csv, "Code,Item\r\nBARKSDALE,KC-10A tanker\r\nDOVER,C-5M transport\r\n");
    sv::reg::SetStorePath(sv::reg::Root::CurrentUser, dir / "user.reg");
    {
        sv::reg::Registry r;
        ASSERT_TRUE(r.OpenKey(std::string(sv::desktop::kBaseKey) + "\\Settings", true));
        r.WriteString("Height", "1400");
        r.WriteString("Width", "1900");
        r.CloseKey();
        ASSERT_TRUE(r.OpenKey(std::string(sv::desktop::kBaseKey) + "\\TbPrefs", true));
        r.WriteString(table, "0,0,1,1");   // maximized: the main window's title names the table
        r.CloseKey();
    }
    sv::reg::SetStorePath(sv::reg::Root::CurrentUser, "");

    program = Started(SV_KELVARET, {QString::fromStdString(table)}).get();
    const QString title = "Kelvaret - [Inventory.svi]";
    ASSERT_NO_FATAL_FAILURE(ExpectTitles({title}, "started"));
    const QString main = Windows().empty() ? QString() : Windows().front().id;
    ASSERT_FALSE(main.isEmpty());
    QRect frame;
    EXPECT_TRUE(WaitFor([&] {
        frame = Frame(main);
        return !frame.isEmpty() && screen.contains(frame);
    })) << "the main window's frame " << Text(frame) << " is not within the screen";

    // Table > Import data, the file, then the wizard's pages with Tab and
    // Space alone: from the sample to the format choice, Cancel, Next;
    // Next three times, and Finish (where the focus goes as Next goes off).
    Keys({"alt+t", "m"});
    ASSERT_NO_FATAL_FAILURE(ExpectTitles({title, "Open"}, "file dialog"));
    Tool("xdotool", {"type", "--delay", "10", QString::fromStdString(csv)});
    Keys({"Return"});
    const QString wizard = "Data Import from bases.csv to Inventory.svi";
    ASSERT_NO_FATAL_FAILURE(ExpectTitles({title, wizard}, "wizard"));
    Keys({"Tab", "Tab", "Tab", "space", "space", "space", "space"});
    ASSERT_NO_FATAL_FAILURE(ExpectTitles({title, wizard, "Information"}, "import summary"));
    Keys({"Return"});
    ASSERT_NO_FATAL_FAILURE(ExpectTitles({title}, "import done"));

    // The keyboard came back: Alt+T opens the Table menu (one more window
    // shows), and its M is Import again.
    Keys({"alt+t"});
    EXPECT_TRUE(WaitFor([&] { return Windows().size() == 2; })) << "Alt+T opened no menu";
    Keys({"m"});
    ASSERT_NO_FATAL_FAILURE(ExpectTitles({title, "Open"}, "the Table menu's Import"));
    Keys({"Escape"});
    ASSERT_NO_FATAL_FAILURE(ExpectTitles({title}, "file dialog closed"));

    Keys({"alt+f", "x"});
    ASSERT_TRUE(WaitFor([&] { return Ended(*program); })) << "the program did not exit";
    EXPECT_EQ(program->exitCode(), 0) << program->readAllStandardError().toStdString();
    sv::component::TSorvandel t;
    t.SetTableName(table);
    t.Open();
    EXPECT_EQ(t.RecordCount(), 8);   // the six made and the two imported
}

// Every window opens within the screen at 800x600, and at scale factor 2 on
// a 1280x1024 screen (pictures of each when SV_SCREENSHOT_DIR is set).
TEST_F(RealDisplay, EveryWindowFitsAt800x600) {
    ASSERT_NO_FATAL_FAILURE(Start("800x600"));
    WindowsFit(1);
}

TEST_F(RealDisplay, EveryWindowFitsAt1280x1024ScaleFactor2) {
    ASSERT_NO_FATAL_FAILURE(Start("1280x1024"));
    WindowsFit(2);
}

// Window > Minimize All, then Window > Arrange Icons, pressed on the display
// with three tables open in the main window as it opens on an 800x600
// screen, and on a 1280x1024 one at scale factor 2: every minimized window
// stays within the main window's visible area; with twelve in a small main
// window, the wheel brings each into sight (pictures of the screen when
// SV_SCREENSHOT_DIR is set).
TEST_F(RealDisplay, MinimizedWindowsStayInSightAt800x600) {
    ASSERT_NO_FATAL_FAILURE(Start("800x600"));
    ChildRun("IconsOnDisplay.*", "SV_ICONS_CHILD", 1, 2);
}

TEST_F(RealDisplay, MinimizedWindowsStayInSightAt1280x1024ScaleFactor2) {
    ASSERT_NO_FATAL_FAILURE(Start("1280x1024"));
    ChildRun("IconsOnDisplay.*", "SV_ICONS_CHILD", 2, 2);
}

// The grid's menu asked for with the Menu key and with Shift+F10, pressed on
// the display, opens where the user sees the grid, also when the main
// window's edge hides the current cell; at 800x600, and at scale factor 2
// on a 1920x1080 screen (pictures when SV_SCREENSHOT_DIR is set).
TEST_F(RealDisplay, GridMenuKeysAt800x600) {
    ASSERT_NO_FATAL_FAILURE(Start("800x600"));
    ChildRun("GridMenuOnDisplay.*", "SV_GRIDMENU_CHILD", 1, 1);
}

TEST_F(RealDisplay, GridMenuKeysAt1920x1080ScaleFactor2) {
    ASSERT_NO_FATAL_FAILURE(Start("1920x1080"));
    ChildRun("GridMenuOnDisplay.*", "SV_GRIDMENU_CHILD", 2, 1);
}

}  // namespace
