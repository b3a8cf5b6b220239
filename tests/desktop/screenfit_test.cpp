// Every window of the program opens wholly within the screen's available
// area, its frame included: the windows are opened the way their commands
// open them, on whatever screen the run has. The suite runs them on the
// offscreen platform's screen, and again in child runs on an 800x600 screen
// and at scale factor 2 on a 1280x1024 screen (the real-display test runs the
// same children on Xvfb under a window manager, where frames are real, and
// keeps pictures of each window when SV_SCREENSHOT_DIR is set).
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFontDialog>
#include <QGuiApplication>
#include <QInputDialog>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QtMath>
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "desktop/about.h"
#include "desktop/analwiz.h"
#include "desktop/kvprev.h"
#include "desktop/deswiz.h"
#include "desktop/blobviewer.h"
#include "desktop/control.h"
#include "desktop/qdlg.h"
#include "desktop/formhooks.h"
#include "desktop/restructure.h"
#include "desktop/splash.h"
#include "desktop_fixture.h"
#include "platform/gui/finddialog.h"
#include "platform/gui/modalform.h"
#include "platform/gui/windowrules.h"
#include "support/files.h"
#include "support/shots.h"
#include "user_input.h"
#include "wizard_clicks.h"
#include "wordproc/mrgdlg.h"
#include "wordproc/prgfrm.h"

namespace svdesk {
namespace {

using Clock = std::chrono::steady_clock;

// On a display with a window manager, a window's frame comes some moments
// after it is shown; offscreen it is there at once.
bool RealDisplay() { return QGuiApplication::platformName() == "xcb"; }

// Lets events run until Condition holds or a second has passed.
bool Await(const std::function<bool()>& condition) {
    const auto end = Clock::now() + std::chrono::seconds(RealDisplay() ? 3 : 1);
    while (!condition()) {
        if (Clock::now() > end) return false;
        QTest::qWait(10);
    }
    return true;
}

class ScreenFit : public DesktopTest {
protected:
    void SetUp() override {
        DesktopTest::SetUp();
        savedSeams = sv::desktop::Seams();
        sv::desktop::InstallFormHooks();
        sv::desktop::SetScratchFolders({dir / "scratch/"});
    }
    void TearDown() override {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && w != main.get()) w->close();
        Settle();
        sv::desktop::SetScratchFolders({});
        DesktopTest::TearDown();
        sv::desktop::Seams() = savedSeams;
    }

    // Where Window's frame stands, and the available area, in the same
    // pixels: on a display as the window manager and the X server say (the
    // frame's sides as the window manager gives them, the window as the
    // server has it; Qt learns of the frame late, and may read it wrong
    // while it is being built); offscreen as Qt has them.
    struct Placement {
        QRect frame, area;
        bool known = false;
    };
    static Placement Where(QWidget* window, bool frameless) {
        const QRect area = sv::gui::AvailableArea(window);
        if (!RealDisplay()) return {window->frameGeometry(), area, true};
        const QString id = QString::number(window->winId());
        const QString geometry = Run("xwininfo", {"-id", id});
        auto number = [&](const char* label) {
            return QRegularExpression(QString(label) + ":\\s+(-?\\d+)").match(geometry).captured(1).toInt();
        };
        QRect frame(number("Absolute upper-left X"), number("Absolute upper-left Y"), number("Width"), number("Height"));
        if (!frameless) {
            const QRegularExpressionMatch m = QRegularExpression("= (\\d+), (\\d+), (\\d+), (\\d+)")
                                                  .match(Run("xprop", {"-id", id, "_NET_FRAME_EXTENTS"}));
            if (!m.hasMatch()) return {};
            // left, right, top, bottom
            frame = frame.marginsAdded(QMargins(m.captured(1).toInt(), m.captured(3).toInt(), m.captured(2).toInt(),
                                                m.captured(4).toInt()));
        }
        const qreal scale = window->devicePixelRatioF();
        const QRect native(QPoint(qRound(area.x() * scale), qRound(area.y() * scale)),
                           QSize(qRound(area.width() * scale), qRound(area.height() * scale)));
        return {frame, native, true};
    }
    static QString Run(const QString& program, const QStringList& args) {
        QProcess p;
        p.start(program, args);
        if (!p.waitForFinished(5000)) {
            p.kill();
            p.waitForFinished();
        }
        return QString::fromUtf8(p.readAllStandardOutput());
    }

    // Checks that Window, once shown and framed, lies within the available
    // area and stays there; keeps its picture when pictures are wanted.
    void Measure(QWidget* window, const std::string& name) {
        SCOPED_TRACE(name);
        ASSERT_NE(window, nullptr);
        const QPointer<QWidget> guard(window);
        ASSERT_TRUE(Await([&] { return guard && guard->isVisible(); })) << "not shown";
        const bool frameless =
            (window->windowFlags() & Qt::FramelessWindowHint) || window->windowType() == Qt::SplashScreen;
        // A window manager frames a window and may move it in some moments
        // after it shows: what counts is where it settles.
        Placement at;
        auto inside = [&] {
            if (!guard) return true;
            at = Where(guard, frameless);
            return at.known && at.area.contains(at.frame);
        };
        Await([&] { return inside() && (!RealDisplay() || (QTest::qWait(50), inside())); });
        ASSERT_TRUE(guard) << "gone before it was measured";
        ASSERT_TRUE(at.known) << "the window manager never framed it";
        measured.push_back(name);
        EXPECT_TRUE(at.area.contains(at.frame))
            << "frame " << Text(at.frame) << " beyond the available area " << Text(at.area)
            << "; the window's least size is " << window->minimumSize().width() << "x"
            << window->minimumSize().height();
        if (svtest::ShotsWanted()) Picture(window, name);
    }

    // The whole screen on a display (the frame shows); the window elsewhere.
    static void Picture(QWidget* window, const std::string& name) {
        QScreen* screen = window->screen();
        const QString size = screen ? QString("%1x%2").arg(screen->geometry().width() * screen->devicePixelRatio())
                                          .arg(screen->geometry().height() * screen->devicePixelRatio())
                                    : QString();
        const std::string file = svtest::ShotPath("fit-" + size.toStdString() + "-" + name);
        const QPixmap picture = RealDisplay() && screen ? screen->grabWindow(0) : window->grab();
        EXPECT_TRUE(picture.save(QString::fromStdString(file))) << file;
    }

    static std::string Text(const QRect& r) {
        return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
               std::to_string(r.height());
    }

    // Runs Command, which shows a modal window of class T; measures it when
    // shown, then closes it as Cancel would.
    template <class T>
    void MeasureModal(const std::string& name, const std::function<void()>& command) {
        bool seen = false;
        WhenModal([&](QWidget* w) {
            auto* form = qobject_cast<T*>(w);
            if (!form || seen) return false;
            seen = true;
            Measure(form, name);
            QTimer::singleShot(0, form, [form] {
                auto* modal = qobject_cast<sv::gui::ModalForm*>(form);
                if (modal && modal->CancelButton()) modal->CancelButton()->click();
                else if (auto* d = qobject_cast<QDialog*>(form)) d->reject();
                else form->close();
            });
            return true;
        });
        command();
        Settle();
        EXPECT_TRUE(seen) << name << ": not shown";
    }

    sv::desktop::TDesktopSeams savedSeams;
    std::vector<std::string> measured;
};

TEST_F(ScreenFit, EveryWindowOpensWithinTheScreen) {
    MakeBaseKey();
    Main();
    Measure(&Main(), "main-window");
    TMDIChild* t = Open(sv::samples::MakeContacts(dir / "Contacts.svi"));
    ASSERT_NE(t, nullptr);
    const std::string csv = dir / "air.csv";
    // Long lines, one with spaces before a long run: the sample shows each
    // as far as the grid allows.
    const std::string run = "KC10A" + std::string(90, '7');
    svtest::WriteFileBytes(csv, "Name,Code,Kind,Note\r\nANDREWS FIELD MUNICIPAL AIRPORT,KC-135,Some," + run +
                                    "\r\nBARKSDALE AIR FORCE BASE ARPT,KC-10A,None," + run + "\r\n");
    const std::string other = sv::samples::MakeContacts(dir / "Other.svi");

    dialogs->QueueFile(QString::fromStdString(csv));
    MeasureModal<sv::desktop::TDataConvertForm>("text-import", [&] { t->importdata21Click(); });
    dialogs->QueueFile(QString::fromStdString(other));
    MeasureModal<sv::desktop::TDataConvertForm>("table-import", [&] { t->importdata21Click(); });
    MeasureModal<sv::desktop::TDataConvertForm>("export", [&] { t->totextfile1Click(); });
    MeasureModal<sv::desktop::TTableDesigner>("table-designer", [&] { t->Tabledesign1Click(); });
    MeasureModal<sv::desktop::TDesWizForm>("new-table-assistant", [&] { Main().QNewBtnClick(); });
    {
        sv::desktop::TDesWizForm assistant(&Main(), dir.path());
        assistant.show();
        ClickButton(assistant, "NextBtn");
        MeasureModal<sv::desktop::TDesDlgForm>("field-details", [&] { assistant.AddBtnClick(); });
    }
    MeasureModal<sv::desktop::TAnalysisForm>("analysis", [&] { t->Analyze1Click(); });
    MeasureModal<sv::desktop::TForm2>("preview", [&] { t->PrintTable(0); });
    MeasureModal<sv::wordproc::TwprDlg>("merge-assistant", [&] { Main().Mailmergetowordprocessor1Click(); });
    MeasureModal<sv::desktop::TAboutBox>("about", [&] { Main().HelpAboutItemClick(); });
    {
        sv::desktop::TBlobForm viewer(t);
        viewer.SetupViewer(t->DataSource1(), t->Sorvdl().FieldByName("Notes"));
        MeasureModal<sv::desktop::TBlobForm>("field-viewer", [&] { viewer.ShowModal(); });
    }
    {
        sv::desktop::TBDEWarningForm warning(&Main());
        MeasureModal<sv::desktop::TBDEWarningForm>("restructure-warning", [&] { warning.ShowModal(); });
    }
    t->Sort1Click();
    Measure(sv::desktop::ExistingControlForm(), "control-panel");
    Main().QFilterBtnClick();
    Measure(sv::desktop::ExistingQDlgForm(), "quick-dialog");
    {
        sv::gui::FindDialog find(t);
        find.show();
        Measure(&find, "find");
    }
    {
        sv::wordproc::TProgressForm progress(&Main());
        progress.show();
        Measure(&progress, "merge-progress");
    }
    {
        auto* splash = new sv::desktop::TSplashForm;
        Measure(splash, "splash");
        splash->close();
    }

    // Qt's own boxes and dialogs, as the program shows them.
    const auto scripted = sv::gui::SetDialogs(nullptr);
    const QString longText = QString("Unable to copy table - check the destination table does not already exist\n\n") +
                             QString("The folder cannot be written. ").repeated(12);
    MeasureModal<QMessageBox>("message-box", [&] {
        sv::gui::dialogs().Message(sv::gui::MsgKind::Error, longText, sv::gui::MsgButtons::Ok);
    });
    MeasureModal<QInputDialog>("input-box", [&] {
        sv::gui::dialogs().InputQuery("Copy table", "Enter the new table name", "");
    });
    MeasureModal<QFileDialog>("open-dialog", [&] { sv::gui::dialogs().OpenFile(Main().OpenDialog()); });
    MeasureModal<QFontDialog>("font-dialog", [&] { sv::gui::dialogs().ChooseFont({QFont(), 0}); });
    sv::gui::SetDialogs(scripted);
    EXPECT_EQ(measured.size(), 22u);
}

// The main window comes back at its saved size where that fits, cut to the
// screen where it does not, and wholly on the screen wherever it was put.
TEST_F(ScreenFit, MainWindowComesBackWithinTheScreen) {
    MakeBaseKey();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const struct {
        const char* what;
        int height, width;
        QPoint placed;   // where a caller moves it before it shows; null: not moved
    } cases[] = {
        {"larger than the screen", area.height() + 300, area.width() + 500, {}},
        {"the screen's size", area.height(), area.width(), {}},
        {"just inside", area.height() - 8, area.width() - 8, {}},
        {"small", 200, 300, {}},
        {"off the top left", 300, 400, area.topLeft() - QPoint(350, 250)},
        {"over the bottom right edge", 300, 400, area.bottomRight() - QPoint(20, 20)},
        {"larger, off the screen", area.height() * 2, area.width() * 2, area.bottomRight() + QPoint(50, 50)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        {
            sv::reg::Registry r;
            ASSERT_TRUE(r.OpenKey(std::string(sv::desktop::kBaseKey) + "\\Settings", true));
            r.WriteString("Height", std::to_string(c.height));
            r.WriteString("Width", std::to_string(c.width));
            r.CloseKey();
        }
        main = std::make_unique<TMainForm>();
        if (!c.placed.isNull()) main->move(c.placed);
        main->show();
        // The saved size where it fits, else the most the screen holds; cut,
        // it may fall short by what the frame's odd pixels round to in a
        // scaled window's whole units. Until the window manager has framed
        // the window, the frame is guessed (and the window cut by the guess).
        const qreal scale = main->devicePixelRatioF();
        const int slack = qCeil(2 * scale) - 2;
        struct Check {
            int got, saved, room;
            bool Holds(int slack) const { return saved <= room ? got == saved : got <= room && got >= room - slack; }
        };
        auto checks = [&] {
            const Placement at = Where(main.get(), false);
            const QSize inside(qRound(main->width() * scale), qRound(main->height() * scale));
            return std::pair<Check, Check>{
                {inside.height(), qRound(c.height * scale), at.area.height() - (at.frame.height() - inside.height())},
                {inside.width(), qRound(c.width * scale), at.area.width() - (at.frame.width() - inside.width())}};
        };
        Await([&] {
            const auto [height, width] = checks();
            return height.Holds(slack) && width.Holds(slack);
        });
        std::string slug = c.what;
        std::replace_if(slug.begin(), slug.end(), [](char ch) { return !std::isalnum(static_cast<unsigned char>(ch)); }, '-');
        Measure(main.get(), "main-" + slug);
        const auto [height, width] = checks();
        EXPECT_TRUE(height.Holds(slack)) << "height " << height.got << ", saved " << height.saved << ", room " << height.room;
        EXPECT_TRUE(width.Holds(slack)) << "width " << width.got << ", saved " << width.saved << ", room " << width.room;
        main.reset();   // stores its size: the next case writes its own
        Settle();
    }
}

// Runs this program's window table on a screen of the given size and scale
// factor, in a child process of its own (the platform cannot change within
// a run).
class ScreenFitSizes : public ::testing::TestWithParam<std::tuple<int, int, int>> {};

TEST_P(ScreenFitSizes, EveryWindowOpensWithinTheScreen) {
    if (std::getenv("SV_SCREENFIT_CHILD")) GTEST_SKIP() << "a child run";
    const auto [width, height, scale] = GetParam();
    svtest::TempDir dir;
    const std::string config = dir / "screen.json";
    std::ofstream(config) << "{\"screens\":[{\"name\":\"fit\",\"x\":0,\"y\":0,\"width\":" << width
                          << ",\"height\":" << height << ",\"logicalDpi\":96,\"logicalBaseDpi\":96,\"dpr\":1}]}";
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", QString::fromStdString("offscreen:configfile=" + config));
    env.insert("QT_SCALE_FACTOR", QString::number(scale));
    env.insert("SV_SCREENFIT_CHILD", "1");
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_filter=ScreenFit.*", "--gtest_brief=1"});
    ASSERT_TRUE(child.waitForStarted(10000));
    if (!child.waitForFinished(120000)) {
        child.kill();
        child.waitForFinished();
        FAIL() << "the child run did not end";
    }
    const std::string output = child.readAll().toStdString();
    EXPECT_EQ(child.exitCode(), 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 2 tests."), std::string::npos) << output;
}

INSTANTIATE_TEST_SUITE_P(Screens, ScreenFitSizes,
                         ::testing::Values(std::make_tuple(800, 600, 1), std::make_tuple(1280, 1024, 2)),
                         [](const auto& info) {
                             return std::to_string(std::get<0>(info.param)) + "x" +
                                    std::to_string(std::get<1>(info.param)) + "at" +
                                    std::to_string(std::get<2>(info.param));
                         });

}  // namespace
}  // namespace svdesk
