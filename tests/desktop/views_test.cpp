// The table window's form view, grid lines, preferences, fonts, captions and
// cell drawing.
#include <QAction>
#include <QClipboard>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QMimeData>
#include <QPainter>
#include <QPlainTextEdit>
#include <QStackedWidget>

#include "desktop_fixture.h"
#include "platform/data/field.h"
#include "platform/dbctrls/dbgrid.h"
#include "platform/rtl/errors.h"

namespace svdesk {
namespace {

using sv::samples::TBlobBytes;
using sv::samples::TTableWriter;

// Drives a table window through its menu handlers, with no real dialogs, and compares the widgets,
// menu check marks, grid state and data that result. The fixture writes a sample table with both
// big and one-line fields and finds the form view's controls by object name. Dialog answers are
// queued in the shared dialogs object before the handler that asks for them, and its recorded
// calls are read afterwards. A test that closes a window calls Settle before it opens another.
class ViewsTest : public DesktopTest {
protected:
    // Notes (memo), Name S(20), Code S(3), Raw (untyped blob), Photo (graphic), Qty I.
    std::string MixedTable() {
        const std::string path = dir / "Mixed.svi";
        TTableWriter w(path,
                       {{"Notes", 'M'}, {"Name", 'S', 20}, {"Code", 'S', 3}, {"Raw", 'L'}, {"Photo", 'G'}, {"Qty", 'I'}},
                       {{"", {1}}});
        // The first record has a value in every field; its picture is 8x8, with a red centre and
        // blue corners.
        w.Append({TBlobBytes{"note"}, std::string("Ada"), std::string("A1"), TBlobBytes{"raw"},
                  TBlobBytes{sv::samples::MakeBmp(8, 8, 0xFF0000, 0x0000FF)}, int32_t{3}});
        // Here Notes and Raw are null, and Photo starts like a bitmap but holds no picture, which
        // the cell drawing test needs as its second record.
        w.Append({std::monostate{}, std::string("Bob"), std::string("B2"), std::monostate{},
                  TBlobBytes{"BMdamaged picture bytes"}, int32_t{4}});
        return path;
    }
    // Gives null when the canvas has no control of that name, which is how the tests see that a
    // field was left out.
    QWidget* Control(TMDIChild* t, const char* field) {
        return t->FormCanvas()->findChild<QWidget*>(QString("Form_") + field);
    }
};

TEST_F(ViewsTest, FormViewPositionsAndSwitching) {
    TMDIChild* t = Open(MixedTable());
    ASSERT_NE(t, nullptr);
    t->View1Click();
    EXPECT_TRUE(t->Item("Gridview1")->isChecked());
    EXPECT_FALSE(t->Item("Formview1")->isChecked());
    t->Formview1Click();
    ASSERT_TRUE(t->FormViewBuilt());
    EXPECT_TRUE(t->FormViewShown());
    EXPECT_TRUE(t->Item("Formview1")->isChecked());

    // Expected widths are counted in this font's W, so they hold on any display font. Name has
    // size 20 and gets 20 W; Code has size 3 and gets 6, not 3.
    const int w = t->fontMetrics().horizontalAdvance('W');
    QWidget* notes = Control(t, "Notes");
    QWidget* name = Control(t, "Name");
    QWidget* code = Control(t, "Code");
    QWidget* photo = Control(t, "Photo");
    QWidget* qty = Control(t, "Qty");
    ASSERT_TRUE(notes && name && code && photo && qty);
    EXPECT_EQ(Control(t, "Raw"), nullptr);
    // The layout runs downwards in field order. A one-line edit takes 40 pixels (460, 500, 540),
    // while a big control takes its height of 400 plus 20: 40 + 420 = 460 for Name and 540 + 420 =
    // 960 for Qty.
    EXPECT_EQ(notes->geometry(), QRect(100, 40, 400, 400));
    EXPECT_EQ(name->pos(), QPoint(140, 460));
    EXPECT_EQ(name->width(), 20 * w);
    EXPECT_EQ(code->pos(), QPoint(140, 500));
    EXPECT_EQ(code->width(), 6 * w);
    EXPECT_EQ(photo->geometry(), QRect(100, 540, 400, 400));   // no gap for Raw
    EXPECT_EQ(qty->pos(), QPoint(140, 960));
    // Name, Code and Qty are edits, Notes and Photo are big controls, and each of these five has a
    // label. Raw adds to none of the lists.
    EXPECT_EQ(t->FormEdits().size(), 3u);
    EXPECT_EQ(t->FormLabels().size(), 5u);
    EXPECT_EQ(t->FormBigControls().size(), 2u);
    QStringList labels;
    // Each label is joined with its top edge, which lies 10 pixels above its control: Notes at 40
    // gives 30.
    for (const auto& l : t->FormLabels()) labels << static_cast<QLabel*>(l.data())->text() + "@" + QString::number(l->y());
    EXPECT_EQ(labels, (QStringList{"Notes:@30", "Name:@450", "Code:@490", "Photo:@530", "Qty:@950"}));

    t->Gridview1Click();
    EXPECT_FALSE(t->FormViewShown());
    t->Formview1Click();   // built once
    // A second build that added to the lists would make this 6.
    EXPECT_EQ(t->FormEdits().size(), 3u);
}

// Edit > Paste (also the tool button) with nothing to paste on the clipboard.
TEST_F(ViewsTest, PasteOfNothingInTheFormViewChangesNothing) {
    TMDIChild* t = Open(MixedTable());
    ASSERT_NE(t, nullptr);
    t->Formview1Click();
    for (const char* field : {"Name", "Notes"}) {
        SCOPED_TRACE(field);
        QWidget* control = Control(t, field);
        control->setFocus();
        QApplication::processEvents();
        ASSERT_EQ(QApplication::focusWidget(), control);
        // With the whole text selected, a paste that replaced the selection with nothing would
        // empty the edit, so an unchanged text proves that nothing was pasted.
        if (auto* line = qobject_cast<QLineEdit*>(control)) line->selectAll();
        // What an X display's clipboard offers while no program owns it.
        QApplication::clipboard()->setMimeData(new QMimeData);
        t->Paste1Click();
        // Browse state shows that the record was not even put into edit mode; comparing the text
        // alone would miss that.
        EXPECT_EQ(t->Sorvdl().State(), sv::db::dsBrowse);
        EXPECT_EQ(t->Sorvdl().FieldByName(field).AsString(), field == std::string("Name") ? "Ada" : "note");
        auto* line = qobject_cast<QLineEdit*>(control);
        auto* memo = qobject_cast<QPlainTextEdit*>(control);
        EXPECT_EQ(line ? line->text() : memo->toPlainText(), field == std::string("Name") ? "Ada" : "note");
    }
}

TEST_F(ViewsTest, FailingBuildRemovesItsControls) {
    TMDIChild* t = Open(MixedTable());
    ASSERT_NE(t, nullptr);
    // Counting from 0 in the table's field order, 4 is Photo, so the build fails after earlier
    // fields have had their turn.
    t->FormViewBuildHook = [](int field) {
        if (field == 4) throw sv::rtl::Exception("no picture control");
    };
    try {
        t->Formview1Click();
        FAIL() << "no exception";
    } catch (const sv::rtl::Exception& e) {
        // The user gets the form's own message, not the text of the exception thrown inside the
        // build.
        EXPECT_EQ(e.Message(), "Sorry, unexpectedly unable to create a form for this table");
    }
    EXPECT_FALSE(t->FormViewBuilt());
    EXPECT_FALSE(t->FormViewShown());
    // An empty name matches every direct child, so leftover labels are caught as well as controls.
    EXPECT_TRUE(t->FormCanvas()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly).isEmpty());
    t->FormViewBuildHook = nullptr;
    // The same window must be able to build after a failure, so the failed attempt may leave no
    // state that blocks it.
    t->Formview1Click();
    EXPECT_TRUE(t->FormViewBuilt());
    t->FreeFormView();
    t->FreeFormView();   // again, as at close
    EXPECT_TRUE(t->FormEdits().empty());
}

TEST_F(ViewsTest, PreferencesTextsApplyAsFarAsTheyAreGood) {
    struct Case {
        const char* text;
        bool maximized;
        int height, width;   // 0: as designed
        bool h, v;
    };
    // The parts are height, width, horizontal lines and vertical lines. A size of 0,0 means
    // maximized; an empty text or a bad first number leaves the window as designed.
    const Case cases[] = {
        {"0,0,0,1", true, 0, 0, false, true},
        {"300,500,1", false, 300, 500, true, true},   // lines stay as they were
        {"215,429,1,0", false, 215, 429, true, false},
        {"", false, 0, 0, true, true},
        {"x,1,1,1", false, 0, 0, true, true},
    };
    // Large enough for the biggest case, 300 by 500, because sizes are limited to the space the
    // main window offers.
    Main().resize(1000, 800);
    int n = 0;
    for (const Case& c : cases) {
        // A table of its own each time: a closed one keeps its preferences.
        TMDIChild* t = Open(sv::samples::MakeNumbered(dir / ("T" + std::to_string(n++) + ".svi"), 3));
        ASSERT_NE(t, nullptr);
        t->ApplyWindowPrefs(c.text);
        QMdiSubWindow* sub = t->SubWindow();
        EXPECT_EQ(sub->isMaximized(), c.maximized) << c.text;
        // A maximized window takes its size from the main window, so only the other cases have a
        // size to compare.
        if (!c.maximized) {
            EXPECT_EQ(sub->height(), c.height ? c.height : TMDIChild::kDesignHeight) << c.text;
            EXPECT_EQ(sub->width(), c.width ? c.width : TMDIChild::kDesignWidth) << c.text;
        }
        EXPECT_EQ(t->Item("Gridlines1")->isChecked(), c.h) << c.text;
        EXPECT_EQ(t->Item("Verticalgridlines1")->isChecked(), c.v) << c.text;
        EXPECT_EQ(t->DBGrid1()->RowLines(), c.h) << c.text;
        EXPECT_EQ(t->DBGrid1()->ColLines(), c.v) << c.text;
        t->close();
        Settle();
    }
}

TEST_F(ViewsTest, PreferencesRoundTripAndOversizeIsLimited) {
    const std::string path = sv::samples::MakeNumbered(dir / "T.svi", 3);
    Main().resize(900, 700);
    TMDIChild* t = Open(path);
    ASSERT_NE(t, nullptr);
    t->ApplyWindowPrefs("250,400,0,1");
    const std::string got = t->GetWindowPrefs();
    EXPECT_EQ(got, "250,400,0,1");
    t->close();
    Settle();
    TMDIChild* again = Open(path);   // from the recent list
    ASSERT_NE(again, nullptr);
    // No preferences are applied to the new window here, so equal text means that the closed one's
    // were kept.
    EXPECT_EQ(again->GetWindowPrefs(), got);
    again->ApplyWindowPrefs("5000,9000,1,1");
    const QSize area = again->SubWindow()->mdiArea()->viewport()->size();
    EXPECT_LE(again->SubWindow()->height(), area.height());
    EXPECT_LE(again->SubWindow()->width(), area.width());
    again->SubWindow()->showMaximized();
    // Maximized is written as 0,0 in place of the size, the same form that is read back as
    // maximized. The line flags are the 1,1 applied above.
    EXPECT_EQ(again->GetWindowPrefs(), "0,0,1,1");
}

TEST_F(ViewsTest, CancelledFontDialogsChangeNothing) {
    TMDIChild* t = Open(sv::samples::MakeNumbered(dir / "T.svi", 3));
    ASSERT_NE(t, nullptr);
    auto& col = t->DBGrid1()->Columns()[0];
    // These are copies taken before any dialog runs, whereas col refers to the live column.
    const QFont gridFont = t->DBGrid1()->font(), titleFont = t->DBGrid1()->TitleFont();
    const QFont colFont = col.Font(), colTitle = col.Title().Font();
    // The order matters: the recorded calls are checked by position below, with the column font's
    // dialog first.
    for (auto handler : {&TMDIChild::ColFontClick, &TMDIChild::Allcolumns1Click, &TMDIChild::Captionfont1Click,
                         &TMDIChild::Defaultfont1Click}) {
        // No font stands for a cancelled dialog; one answer is queued for each handler.
        dialogs->QueueFont(std::nullopt);
        (t->*handler)();
    }
    EXPECT_EQ(t->DBGrid1()->font(), gridFont);
    EXPECT_EQ(t->DBGrid1()->TitleFont(), titleFont);
    EXPECT_EQ(col.Font(), colFont);
    EXPECT_EQ(col.Title().Font(), colTitle);
    // Assigning an equal font would pass the comparisons above, yet the column would no longer
    // follow the grid's font.
    EXPECT_FALSE(col.FontAssigned());
    // Only the column font's dialog limits the size, to the grid font's.
    const auto& calls = dialogs->Calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].font.maxPointSize, gridFont.pointSize());
    EXPECT_EQ(calls[1].font.maxPointSize, 0);
    EXPECT_EQ(calls[2].font.maxPointSize, 0);
}

TEST_F(ViewsTest, TitleFontForAllColumnsKeepsCustomCaptions) {
    TMDIChild* t = Open(sv::samples::MakeNumbered(dir / "T.svi", 3));
    ASSERT_NE(t, nullptr);
    auto& cols = t->DBGrid1()->Columns();
    // The caption handler works on the selected column, here Name, whose present caption the
    // dialog must offer as its starting value.
    t->DBGrid1()->SetSelectedIndex(1);
    dialogs->QueueInput(QString("Full name"));
    t->ColumnCaption1Click();
    EXPECT_EQ(dialogs->Calls().back().text, "Set Column Caption");
    EXPECT_EQ(dialogs->Calls().back().prompt, "Enter a new caption for this column");
    EXPECT_EQ(dialogs->Calls().back().value, "Name");
    QFont big = t->DBGrid1()->TitleFont();
    big.setPointSize(big.pointSize() + 3);
    // Gives one column a title font of its own, which the font for all columns must clear.
    cols[0].Title().SetFont(QFont("DejaVu Serif", 20));
    dialogs->QueueFont(big);
    t->Defaultfont1Click();
    EXPECT_EQ(cols[1].Title().Caption(), "Full name");
    EXPECT_EQ(cols[0].Title().Caption(), "Id");
    // The column has to go back to following the grid's title font, not hold a copy of it; the
    // next check shows that it then reports the new one.
    EXPECT_FALSE(cols[0].Title().FontAssigned());
    EXPECT_EQ(cols[0].Title().Font(), big);
    // An empty caption is taken as it is.
    dialogs->QueueInput(QString());
    t->ColumnCaption1Click();
    EXPECT_EQ(cols[1].Title().Caption(), "");
}

TEST_F(ViewsTest, GraphicCellsDrawStretchedAndDamagedOnesEmpty) {
    TMDIChild* t = Open(MixedTable());
    ASSERT_NE(t, nullptr);
    auto& cols = t->DBGrid1()->Columns();
    const int photo = cols.IndexOf(t->Sorvdl().FindField("Photo"));
    ASSERT_GE(photo, 0);
    // Calls the drawing handler directly on a white image of 40 by 20, so any pixel it leaves
    // alone stays white.
    auto draw = [&] {
        QImage img(40, 20, QImage::Format_RGB32);
        img.fill(Qt::white);
        QPainter p(&img);
        t->DBGrid1()->OnDrawColumnCell(*t->DBGrid1(), p, QRect(0, 0, 40, 20), photo, cols[photo], 0);
        return img;
    };
    QImage good = draw();
    // Corners of the 8x8 picture stretched over the whole cell: blue ground.
    EXPECT_EQ(QColor(good.pixel(0, 0)), QColor(0, 0, 255));
    EXPECT_EQ(QColor(good.pixel(39, 19)), QColor(0, 0, 255));
    // Stretching is 5 times across and 2.5 times down, so (20, 10) falls on picture pixel (4, 4).
    // Drawn at its own 8x8 size, the picture would leave this point and the far corner white.
    EXPECT_EQ(QColor(good.pixel(20, 10)), QColor(255, 0, 0));
    // Drawing uses the current record, so moving on selects the damaged picture.
    t->Next1Click();
    QImage damaged = draw();
    for (QPoint at : {QPoint(0, 0), QPoint(20, 10), QPoint(39, 19)}) EXPECT_EQ(QColor(damaged.pixel(at)), QColor(Qt::white));
}

}  // namespace
}  // namespace svdesk
