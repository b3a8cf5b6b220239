// Table windows in the main form's frame as the user arranges them with the
// keyboard and the mouse: a window opened while another is maximized fills
// the frame, the Window menu's list brings a minimized window back, and
// Ctrl+F4 closes the active one.
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QTimer>

#include "desktop/deswiz.h"
#include "desktop_fixture.h"
#include "user_input.h"
#include "wizard_clicks.h"

namespace svdesk {
namespace {

class MdiWindowsTest : public DesktopTest {
protected:
    void SetUp() override {
        DesktopTest::SetUp();
        saved = sv::desktop::Seams();
        Main().resize(800, 560);
        Settle();
        ActivateWindow(Main());
    }
    void TearDown() override {
        sv::desktop::Seams() = saved;
        DesktopTest::TearDown();
    }
    QMdiArea& Area() { return *Main().Area(); }
    // The window fills the frame's area as a maximized window does.
    void ExpectFillsTheFrame(TMDIChild* t, const char* how) {
        ASSERT_NE(t, nullptr) << how;
        QMdiSubWindow* sub = t->SubWindow();
        EXPECT_TRUE(sub->isMaximized()) << how;
        EXPECT_EQ(sub->geometry(), Area().viewport()->rect()) << how;
        // Its grid has the room too, well beyond the designed size.
        EXPECT_GT(t->DBGrid1()->width(), Area().viewport()->width() - 40) << how;
        EXPECT_GT(t->DBGrid1()->height(), TMDIChild::kDesignHeight) << how;
    }
    sv::desktop::TDesktopSeams saved;
};

TEST_F(MdiWindowsTest, ATableOpenedWhileTheActiveOneIsMaximizedFillsTheFrame) {
    TMDIChild* first = Open(sv::samples::MakeNumbered(dir / "First.svi", 3));
    ASSERT_NE(first, nullptr);
    first->SubWindow()->showMaximized();
    Settle();

    // File > Open (Ctrl+O).
    dialogs->QueueFile(QString::fromStdString(sv::samples::MakeNumbered(dir / "Second.svi", 3)));
    Press(Qt::Key_O, Qt::ControlModifier);
    Settle();
    ExpectFillsTheFrame(Main().ActiveTable(), "opened");
    EXPECT_EQ(Main().ActiveTable()->windowTitle(), "Second.svi");

    // The new-table assistant's Finish, on its first page: the blank table.
    sv::desktop::Seams().NewTableAssistant = [this](QWidget* parent) {
        sv::desktop::TDesWizForm assistant(parent, dir.path());
        QTimer::singleShot(0, &assistant, [&] {
            ActivateWindow(assistant);
            ClickButton(assistant, "FinishBtn");
        });
        assistant.exec();
        return assistant.NewFileName;
    };
    dialogs->QueueFile(QString::fromStdString(dir / "Third.svi"));
    Main().Item("Newtableassistant1")->trigger();
    Settle();
    ExpectFillsTheFrame(Main().ActiveTable(), "created");
    EXPECT_EQ(Main().ActiveTable()->windowTitle(), "Third.svi");

    // Restored, each has its own size again.
    Main().ActiveTable()->SubWindow()->showNormal();
    Settle();
    EXPECT_FALSE(Main().ActiveTable()->SubWindow()->isMaximized());
    EXPECT_LT(Main().ActiveTable()->SubWindow()->width(), Area().viewport()->width());
}

TEST_F(MdiWindowsTest, TheWindowListRestoresAMinimizedWindowAndCtrlF4ClosesIt) {
    TMDIChild* first = Open(sv::samples::MakeNumbered(dir / "First.svi", 3));
    TMDIChild* second = Open(sv::samples::MakeNumbered(dir / "Second.svi", 3));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ActivateWindow(Main());

    // Window > Minimize All, then the first window from the list.
    Press(Qt::Key_W, Qt::AltModifier);
    Press(Qt::Key_M);
    Settle();
    ASSERT_TRUE(first->SubWindow()->isMinimized());
    ASSERT_TRUE(second->SubWindow()->isMinimized());
    Press(Qt::Key_W, Qt::AltModifier);
    Press(Qt::Key_1);
    Settle();
    EXPECT_EQ(Main().ActiveTable(), first);
    EXPECT_FALSE(first->SubWindow()->isMinimized());
    EXPECT_TRUE(second->SubWindow()->isMinimized());

    // Ctrl+F4 closes the active table window, then the next.
    Press(Qt::Key_F4, Qt::ControlModifier);
    Settle();
    ASSERT_EQ(Main().Tables().size(), 1);
    EXPECT_EQ(Main().Tables().front(), second);
    Press(Qt::Key_F4, Qt::ControlModifier);
    Settle();
    EXPECT_TRUE(Main().Tables().isEmpty());
}

}  // namespace
}  // namespace svdesk
