// Pictures of the table designer for people to look at; runs only when
// SV_SCREENSHOT_DIR names a folder (not part of the normal suite).
#include <QApplication>
#include <QPixmap>
#include <QTest>
#include <QTabWidget>
#include <cstdlib>

#include <QListWidget>

#include "desktop/restructure.h"
#include "tbdesigner_fixture.h"
#include "support/shots.h"

namespace svdesign {
namespace {

class DesignerShots : public DesignerTest {
protected:
    // The skip returns from here, so no designer is built when no pictures are wanted.
    void SetUp() override {
        if (!svtest::ShotsWanted()) GTEST_SKIP() << "SV_SCREENSHOT_DIR not set";
        DesignerTest::SetUp();
    }
    void Save(const std::string& name) {
        // The window is shown and its pending events are handled first, so that the picture has
        // the final layout.
        d->show();
        svdesk::Settle();
        ASSERT_TRUE(d->grab().save(QString::fromStdString(svtest::ShotPath("designer-" + name))));
    }
};

TEST_F(DesignerShots, DesignAndViewModes) {
    d->LoadDesign("", false);
    AddRow("Name", "String", 30);
    AddRow("Amount", "Currency");
    AddRow("Joined", "DateTime");
    AddRow("Notes", "Memo");
    Tb().First();
    // The second row is Amount, whose Currency type allows a minimum and a maximum.
    Tb().Next();
    Tb().Edit();
    F("MinValue").SetAsString("0");
    F("MaxValue").SetAsString("5000");
    Tb().Post();
    Tb().First();
    Save("design-fields");
    ASSERT_TRUE(d->ChangePage(1));
    // The primary index gets a field so that the picture shows both boxes in use.
    d->shr1BtnClick();
    Save("design-indexes");
    // The same window is loaded again, this time from a table file and in view mode.
    d->LoadDesign(MakeTable("parts.svi"), true);
    Save("view-fields");
    ASSERT_TRUE(d->ChangePage(1));
    Save("view-indexes");
}

// A field typed into the grid: the type column shows the type's own name.
TEST_F(DesignerShots, TypeTypedIntoTheGrid) {
    d->LoadDesign("", false);
    d->show();
    svdesk::Settle();
    d->AddFldBtnClick();
    svdesk::Settle();
    QTest::keyClicks(QApplication::focusWidget(), "Amount");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QTest::keyClicks(QApplication::focusWidget(), "s");
    // The picture is taken with the editor still open and the row not posted, as it is the
    // editor's text that matters.
    Save("type-typed");
}

TEST_F(DesignerShots, WarningList) {
    // The form is filled by hand, which shows the list without a table that would cause such
    // warnings.
    sv::desktop::TBDEWarningForm form(d.get());
    for (const char* w : {"Warning - field Small is not a valid Sorvandel field type",
                          "Warning - field Small excluded from index ByCode",
                          "Index ByCode does not contain any valid fields"})
        form.LB1->addItem(w);
    // It is shown without a modal loop, so the test goes on and can take the picture.
    form.show();
    svdesk::Settle();
    ASSERT_TRUE(form.grab().save(QString::fromStdString(svtest::ShotPath("designer-warnings"))));
}

}  // namespace
}  // namespace svdesign
