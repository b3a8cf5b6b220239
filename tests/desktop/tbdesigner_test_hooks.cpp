// The designer as the main form and the table window reach it.
#include <QPushButton>
#include <QTimer>

#include "desktop/datawiz.h"
#include "desktop/seams.h"
#include "desktop/tbdesigner.h"
#include "desktop_fixture.h"
#include "platform/data/field.h"

namespace svdesk {
namespace {

using sv::desktop::TDataConvertForm;
using sv::desktop::TTableDesigner;

using DesignerHooks = DesignerHooksTest;

TEST_F(DesignerHooks, ViewShowsTheStructureAndDoneCloses) {
    TMDIChild* child = Open(sv::samples::MakeInventory(dir / "Inventory.svi"));
    ASSERT_NE(child, nullptr);
    QString title, mode, ok;
    // This has to be set up before the design is opened, because the call below does not return
    // until the modal window closes. The callback answers false for a window that is not a
    // designer.
    WhenModal([&](QWidget* w) {
        auto* d = qobject_cast<TTableDesigner*>(w);
        if (!d) return false;
        // The texts are copied out, since the designer may no longer exist once the call has
        // returned.
        title = d->windowTitle();
        mode = d->ModeText();
        ok = d->OkCaption();
        d->findChild<QPushButton*>("OKBtn")->click();
        return true;
    });
    sv::desktop::Seams().ViewTableDesign(*child);
    EXPECT_EQ(title, "Structure of table Inventory.svi");
    EXPECT_EQ(mode, "View mode");
    EXPECT_EQ(ok, "Done");
    EXPECT_TRUE(dialogs->Messages().empty());
    EXPECT_TRUE(errors.empty());
}

TEST_F(DesignerHooks, RestructureRunsTheTransferWizard) {
    TMDIChild* child = Open(sv::samples::MakeInventory(dir / "Inventory.svi"));
    ASSERT_NE(child, nullptr);
    // The count is taken beforehand, to compare with the table after the wizard has rebuilt it.
    const int records = child->Sorvdl().RecordCount();
    EXPECT_TRUE(RestructureAddingField(*child, "Supplier", 40));
    EXPECT_TRUE(errors.empty()) << (errors.empty() ? "" : errors.front().toStdString());
    ASSERT_TRUE(child->Sorvdl().Active());
    // The new field must be in the table the window shows now, with the same number of records as
    // before.
    EXPECT_NE(child->Sorvdl().FindField("Supplier"), nullptr);
    EXPECT_EQ(child->Sorvdl().RecordCount(), records);
}

}  // namespace
}  // namespace svdesk
