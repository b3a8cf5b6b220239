// The main form's status panels as the user works the table windows with
// keys and clicks: each panel holds its whole text, and the panels always
// describe the active table window and its record among the ones shown.
#include <QFontMetrics>
#include <QLabel>
#include <QStatusBar>
#include <string>

#include "desktop_fixture.h"
#include "support/shots.h"
#include "user_input.h"

namespace svdesk {
namespace {

class StatusBarTest : public DesktopTest {
protected:
    QLabel* Panel(int i) { return Main().findChild<QLabel*>(QString("Panel%1").arg(i)); }
    // A table window with the grid focused by a click on the first row's
    // second cell (a click on the current cell would open its editor).
    TMDIChild* OpenFocused(const std::string& path) {
        TMDIChild* t = Open(path);
        if (!t) return nullptr;
        ActivateWindow(Main());
        ClickCell(*t, 0, 1);
        return t;
    }
};

TEST_F(StatusBarTest, RecordPanelCountsOnlyTheRecordsTheFilterLetsThrough) {
    TMDIChild* t = OpenFocused(sv::samples::MakeNumbered(dir / "Ten.svi", 10));
    ASSERT_NE(t, nullptr);
    t->Sorvdl().SetFilterText("Id >= 3 AND Id <= 5");
    t->Sorvdl().SetFiltered(true);
    Settle();
    EXPECT_EQ(Main().StatusText(0).toStdString(), "Rec 1 of 3");
    EXPECT_EQ(Main().StatusText(3).toStdString(), "Filter on");
    const struct {
        const char* key;
        int code;
        Qt::KeyboardModifiers modifiers;
        const char* status;
    } steps[] = {
        {"Down", Qt::Key_Down, Qt::NoModifier, "Rec 2 of 3"},
        {"Down", Qt::Key_Down, Qt::NoModifier, "Rec 3 of 3"},
        // A new row has no number yet.
        {"Down at the last", Qt::Key_Down, Qt::NoModifier, "Rec 0 of 3"},
        {"Ctrl+Home", Qt::Key_Home, Qt::ControlModifier, "Rec 1 of 3"},
        {"Page Down", Qt::Key_PageDown, Qt::NoModifier, "Rec 3 of 3"},
        {"Up", Qt::Key_Up, Qt::NoModifier, "Rec 2 of 3"},
    };
    for (const auto& s : steps) {
        Press(s.code, s.modifiers);
        EXPECT_EQ(Main().StatusText(0).toStdString(), s.status) << s.key;
    }
    t->Sorvdl().SetFiltered(false);
    Settle();
    EXPECT_EQ(Main().StatusText(3).toStdString(), "");
}

TEST_F(StatusBarTest, AnEmptyTableHasRecordZeroOfZero) {
    ASSERT_NE(Open(sv::samples::MakeNumbered(dir / "Empty.svi", 0)), nullptr);
    EXPECT_EQ(Main().StatusText(0).toStdString(), "Rec 0 of 0");
}

TEST_F(StatusBarTest, PanelsDescribeTheWindowJustActivated) {
    TMDIChild* ten = OpenFocused(sv::samples::MakeNumbered(dir / "Ten.svi", 10));
    ASSERT_NE(ten, nullptr);
    Press(Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(Main().StatusText(0).toStdString(), "Rec 10 of 10");
    TMDIChild* three = OpenFocused(sv::samples::MakeNumbered(dir / "Three.svi", 3));
    ASSERT_NE(three, nullptr);
    three->Sorvdl().SetFilterText("Id = 2");
    three->Sorvdl().SetFiltered(true);
    Settle();
    EXPECT_EQ(Main().StatusText(0).toStdString(), "Rec 1 of 1");
    EXPECT_EQ(Main().StatusText(3).toStdString(), "Filter on");

    // The window chosen from the Window menu's list is activated.
    Press(Qt::Key_W, Qt::AltModifier);
    Press(Qt::Key_1);
    Settle();
    ASSERT_EQ(Main().ActiveTable(), ten);
    EXPECT_EQ(Main().StatusText(0).toStdString(), "Rec 10 of 10");
    EXPECT_EQ(Main().StatusText(3).toStdString(), "");
    Press(Qt::Key_W, Qt::AltModifier);
    Press(Qt::Key_2);
    Settle();
    ASSERT_EQ(Main().ActiveTable(), three);
    EXPECT_EQ(Main().StatusText(0).toStdString(), "Rec 1 of 1");
    EXPECT_EQ(Main().StatusText(3).toStdString(), "Filter on");
}

// Each panel is at least as wide as the texts it shows, in the bar's font
// at its usual size and half as large again, in a window wide enough.
TEST_F(StatusBarTest, EveryPanelHoldsItsWholeText) {
    TMainForm& m = Main();
    m.resize(1200, 560);
    const struct {
        int panel;
        const char* text;
    } texts[] = {
        {0, "Rec 1000000 of 1000000"},
        {1, "Closed"}, {1, "Browse"}, {1, "Edit"}, {1, "Insert"},
        {2, "Unable to edit an auto-increment field"},
        {2, "Arrange window icons at bottom of main window"},
        {3, "Filter on"},
    };
    for (double scale : {1.0, 1.5}) {
        QFont font = QApplication::font();
        font.setPointSizeF(font.pointSizeF() * scale);
        m.statusBar()->setFont(font);
        for (const auto& t : texts) {
            m.SetStatusText(t.panel, t.text);
            Settle();
            QLabel* p = Panel(t.panel);
            ASSERT_NE(p, nullptr) << t.panel;
            const QFontMetrics fm(p->font());
            // A framed label indents its text by half an "x".
            EXPECT_GE(p->contentsRect().width(), fm.horizontalAdvance(t.text) + fm.horizontalAdvance('x') / 2)
                << "panel " << t.panel << ": " << t.text << " at " << scale;
            EXPECT_GE(p->width(), TMainForm::kPanelWidths[t.panel]) << t.panel;
            m.SetStatusText(t.panel, "");
        }
    }
}

// In a main window too narrow for the bar, the record panel shows its count
// whole or cut visibly with an ellipsis, never a shorter number; in a wide
// one it shows it whole.
TEST_F(StatusBarTest, TheRecordCountShowsWholeOrVisiblyCut) {
    TMDIChild* t = OpenFocused(sv::samples::MakeNumbered(dir / "Ten.svi", 10));
    ASSERT_NE(t, nullptr);
    const QString ellipsis(QChar(0x2026));
    bool someCut = false;
    for (int width : {1000, 544, 400, 320, 272, 200}) {
        Main().resize(width, 398);
        Settle();
        for (int key : {Qt::Key_Home, Qt::Key_End}) {
            Press(key, Qt::ControlModifier);
            const QString text = Main().StatusText(0), shown = Main().StatusShown(0);
            QLabel* panel = Panel(0);
            ASSERT_NE(panel, nullptr);
            const QFontMetrics fm(panel->font());
            SCOPED_TRACE(QString("%1 wide: \"%2\" shown as \"%3\" in %4").arg(width).arg(text, shown)
                             .arg(panel->contentsRect().width()).toStdString());
            if (shown != text) {
                someCut = true;
                EXPECT_TRUE(shown.endsWith(ellipsis));
                EXPECT_TRUE(text.startsWith(shown.chopped(1)));
            }
            EXPECT_LE(fm.horizontalAdvance(shown) + fm.horizontalAdvance('x') / 2, panel->contentsRect().width());
            if (width == 1000) {
                EXPECT_EQ(shown, text);
            }
            if (svtest::ShotsWanted() && key == Qt::Key_End) {
                EXPECT_TRUE(Main().grab().save(
                    QString::fromStdString(svtest::ShotPath("status-count-" + std::to_string(width) + "-wide"))));
            }
        }
    }
    EXPECT_TRUE(someCut) << "no window was narrow enough to cut the panel";
}

}  // namespace
}  // namespace svdesk
