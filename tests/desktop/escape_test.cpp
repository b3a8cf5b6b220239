// Escape in the desktop's dialogs: in every dialog with a Cancel button it
// does what a click on Cancel does, whatever the dialog holds (an empty
// field name, an unsaved memo) and without a question or a message.
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include "desktop/analwiz.h"
#include "desktop/blobviewer.h"
#include "desktop/deswiz.h"
#include "platform/dbctrls/dbrichedit.h"
#include "desktop_fixture.h"
#include "user_input.h"
#include "wizard_clicks.h"

namespace svdesk {
namespace {

using sv::desktop::TDesDlgForm;
using sv::desktop::TDesWizForm;

class EscapeTest : public DesignerHooksTest {
protected:
    // Once a modal dialog of class T shows, runs Prepare on it (the user's
    // typing), then presses Escape Presses times where the window system
    // would send it: to the dialog's focus widget. A dialog still open a
    // while later is noted and hidden, so a failure cannot hang the run.
    template <class T>
    void EscapeWhenShown(std::function<void(T&)> prepare = {}, int presses = 1) {
        stillOpen.clear();
        WhenModal([this, prepare, presses](QWidget* w) {
            auto* dialog = qobject_cast<T*>(w);
            if (!dialog) return false;
            dialog->activateWindow();
            if (prepare) prepare(*dialog);
            QPointer<QWidget> guard(dialog);
            for (int i = 0; i < presses && guard && guard->isVisible(); ++i) {
                QWidget* focus = QApplication::focusWidget();
                if (!focus || focus->window() != dialog) focus = dialog->focusWidget() ? dialog->focusWidget() : dialog;
                QTest::keyClick(focus, Qt::Key_Escape);
                QApplication::processEvents();
            }
            QTimer::singleShot(2000, qApp, [this, guard] {
                if (!guard || !guard->isVisible()) return;
                stillOpen = guard->windowTitle();
                guard->hide();
            });
            return true;
        });
    }

    QString stillOpen;
};

TEST_F(EscapeTest, FieldDetailsFormCancelsWhateverTheNameHolds) {
    TDesWizForm assistant(&Main(), dir.path());
    assistant.show();
    ClickButton(assistant, "NextBtn");   // the field page: the table counter only
    ASSERT_EQ(assistant.Entries().size(), 1u);

    // Adding, with the name box still empty.
    EscapeWhenShown<TDesDlgForm>();
    assistant.AddBtnClick();
    EXPECT_EQ(stillOpen, "");
    EXPECT_EQ(assistant.Entries().size(), 1u);

    // Adding a field as the user types it, then editing it with the name
    // box emptied.
    WhenModal([](QWidget* w) {
        auto* d = qobject_cast<TDesDlgForm*>(w);
        if (!d) return false;
        QTest::keyClicks(d->FNameEdit, "Alpha");
        QTest::mouseClick(d->BitBtn1, Qt::LeftButton);
        return true;
    });
    assistant.AddBtnClick();
    ASSERT_EQ(assistant.Entries().size(), 2u);
    assistant.LB1->setCurrentRow(1);
    EscapeWhenShown<TDesDlgForm>([](TDesDlgForm& d) { d.FNameEdit->clear(); });
    assistant.EditBtnClick();
    EXPECT_EQ(stillOpen, "");
    EXPECT_EQ(assistant.Entries()[1].name, "Alpha");
    EXPECT_TRUE(MessageTexts().empty()) << MessageTexts().front().toStdString();
}

// In a data-aware control holding a change, the first Escape puts the
// field's text back, as such controls do; the next is Cancel.
TEST_F(EscapeTest, FieldViewerDropsTheChangeWithoutAsking) {
    TMDIChild* t = Open(sv::samples::MakeContacts(dir / "Contacts.svi"));
    ASSERT_NE(t, nullptr);
    const std::string before = t->Sorvdl().FieldByName("Notes").AsString();
    EscapeWhenShown<sv::desktop::TBlobForm>(
        [](sv::desktop::TBlobForm& f) {
            f.DBRichEdit1->setFocus();
            QTest::keyClicks(f.DBRichEdit1, "More");
        },
        2);
    sv::desktop::TBlobForm viewer(t);
    viewer.SetupViewer(t->DataSource1(), t->Sorvdl().FieldByName("Notes"));
    EXPECT_EQ(viewer.ShowModal(), sv::gui::ModalResult::Cancel);
    EXPECT_EQ(stillOpen, "");
    EXPECT_TRUE(MessageTexts().empty()) << MessageTexts().front().toStdString();
    EXPECT_EQ(t->Sorvdl().State(), sv::db::dsBrowse);
    EXPECT_EQ(t->Sorvdl().FieldByName("Notes").AsString(), before);
}

// The dialogs whose Escape already was their Cancel stay so.
TEST_F(EscapeTest, AssistantsWizardsAndTheDesignerCloseAsCancelled) {
    TMDIChild* t = Open(sv::samples::MakeNumbered(dir / "Ten.svi", 10));
    ASSERT_NE(t, nullptr);
    const struct {
        const char* dialog;
        std::function<void()> escapeWhenShown;
        std::function<int()> run;   // the modal result
        int cancelled;
    } cases[] = {
        {"Table Design Assistant", [this] { EscapeWhenShown<TDesWizForm>(); },
         [this] {
             TDesWizForm f(&Main(), dir.path());
             return f.exec();
         },
         QDialog::Rejected},
        {"Data transfer wizard", [this] { EscapeWhenShown<sv::desktop::TDataConvertForm>(); },
         [t] {
             sv::desktop::TDataConvertForm f(t);
             f.SetupExport(t->Sorvdl(), "Ten.svi");
             return static_cast<int>(f.ShowModal());
         },
         static_cast<int>(sv::gui::ModalResult::Cancel)},
        {"Analysis wizard", [this] { EscapeWhenShown<sv::desktop::TAnalysisForm>(); },
         [t] {
             sv::desktop::TAnalysisForm f(t);
             f.SetupAnalysis(t->Sorvdl(), t->Sorvdl().TableName());
             return f.exec();
         },
         QDialog::Rejected},
        {"Table designer", [this] { EscapeWhenShown<sv::desktop::TTableDesigner>(); },
         [this] {
             Main().FileNewItemClick();
             return QDialog::Rejected;
         },
         QDialog::Rejected},
    };
    for (const auto& c : cases) {
        dialogs->ClearCalls();
        c.escapeWhenShown();
        EXPECT_EQ(c.run(), c.cancelled) << c.dialog;
        EXPECT_EQ(stillOpen, "") << c.dialog;
        EXPECT_TRUE(MessageTexts().empty()) << c.dialog;
    }
    EXPECT_EQ(Main().Tables().size(), 1);
}

}  // namespace
}  // namespace svdesk
