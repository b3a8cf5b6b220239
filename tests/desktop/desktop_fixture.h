#pragma once
// A main form with scripted dialogs, a recording exception handler and a
// settings store of its own, over sample tables in a temporary folder.
#include <QApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "component/sorvandel.h"
#include "desktop/childwin.h"
#include "desktop/datawiz.h"
#include "desktop/mainform.h"
#include "desktop/seams.h"
#include "desktop/tbdesigner.h"
#include "platform/data/field.h"
#include "platform/gui/dialogs_double.h"
#include "platform/gui/services.h"
#include "platform/registry/registry.h"
#include "samples/sampletables.h"
#include "support/tempdir.h"

// Readable QString values in failure messages.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace svdesk {

using sv::desktop::TMainForm;
using sv::desktop::TMDIChild;

// Lets deferred deletes and queued calls run.
inline void Settle() {
    for (int i = 0; i < 3; ++i) {
        QApplication::processEvents();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

class DesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        sv::reg::SetStorePath(sv::reg::Root::CurrentUser, dir / "user.reg");
        previousHandler = sv::gui::SetExceptionHandler([this](const QString& m) { errors.push_back(m); });
    }
    void TearDown() override {
        main.reset();
        Settle();
        sv::gui::SetExceptionHandler(previousHandler);
        sv::reg::SetStorePath(sv::reg::Root::CurrentUser, "");
    }

    // Makes the base key so settings are read and written.
    void MakeBaseKey() {
        sv::reg::Registry r;
        ASSERT_TRUE(r.OpenKey(sv::desktop::kBaseKey, true));
        r.CloseKey();
    }

    TMainForm& Main() {
        if (!main) {
            main = std::make_unique<TMainForm>();
            main->SetCommandLine({});
            main->show();
            Settle();
        }
        return *main;
    }

    TMDIChild* Open(const std::string& path) {
        Main().OpenTable(path);
        Settle();
        return Main().ActiveTable();
    }

    // Runs Step on the modal windows shown until it answers true; the timer
    // that runs it may be stopped sooner by deleting it.
    static QPointer<QTimer> WhenModal(std::function<bool(QWidget*)> step) {
        auto* timer = new QTimer(qApp);
        timer->setInterval(10);
        QObject::connect(timer, &QTimer::timeout, [timer, step] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (w->isVisible() && w->isModal() && step(w)) {
                    timer->deleteLater();
                    return;
                }
            }
        });
        timer->start();
        return timer;
    }

    // Restructures the window's table through the designer and the transfer
    // wizard as the user does (the designer hooks must be installed): adds a
    // String field Name of Size, then goes through the wizard's pages to
    // Finish. Prepare sees the designer first. Answers whether the wizard
    // was shown.
    bool RestructureAddingField(TMDIChild& child, const std::string& name, int size,
                                std::function<void(sv::desktop::TTableDesigner&)> prepare = {}) {
        return RestructureWith(child, [&](sv::desktop::TTableDesigner& d) {
            if (prepare) prepare(d);
            d.AddFldBtnClick();
            d.FieldTb().FieldByName("FieldName").SetAsString(name);
            d.FieldTb().FieldByName("FieldType").SetAsString("String");
            d.FieldTb().FieldByName("FieldSize").SetAsInteger(size);
            d.FieldTb().Post();
        });
    }

    // The same with Change making the design's changes. A restructure that
    // does not complete leaves the designer open; the user then cancels it
    // (the first Cancel is refused, the second asks "Restructure this
    // table?", which the test answers).
    bool RestructureWith(TMDIChild& child, std::function<void(sv::desktop::TTableDesigner&)> change) {
        bool wizardSeen = false, designed = false, finished = false;
        QPointer<QTimer> timer = WhenModal([&](QWidget* w) {
            if (auto* d = qobject_cast<sv::desktop::TTableDesigner*>(w)) {
                // Clicked from the event loop: a timer does not fire again while
                // its own slot runs the nested loops of the designer and wizard.
                if (!designed) {
                    designed = true;
                    change(*d);
                    QTimer::singleShot(0, d->findChild<QPushButton*>("OKBtn"), &QPushButton::click);
                } else if (finished && QApplication::activeModalWidget() == d) {
                    QTimer::singleShot(0, d->findChild<QPushButton*>("CancelBtn"), &QPushButton::click);
                }
                return false;
            }
            if (auto* wiz = qobject_cast<sv::desktop::TDataConvertForm*>(w)) {
                wizardSeen = true;
                auto* finish = wiz->findChild<QPushButton*>("FinishBtn");
                if (!finish->isEnabled()) {
                    wiz->findChild<QPushButton*>("NextBtn")->click();
                    return false;
                }
                if (!finished) QTimer::singleShot(0, finish, &QPushButton::click);
                finished = true;
            }
            return false;
        });
        sv::desktop::Seams().Restructure(child);
        delete timer;
        Settle();
        return wizardSeen;
    }

    std::vector<QString> MessageTexts() const {
        return dialogs->MessageTexts();
    }

    svtest::TempDir dir;
    std::shared_ptr<sv::gui::ScriptedDialogs> dialogs = std::make_shared<sv::gui::ScriptedDialogs>();
    sv::gui::ScopedDialogs useDialogs{dialogs};
    std::vector<QString> errors;
    sv::gui::ExceptionHandler previousHandler;
    std::unique_ptr<TMainForm> main;
};

// The desktop with the table designer's and the restructure's seams in
// place, and the designer's scratch table in the test's folder.
class DesignerHooksTest : public DesktopTest {
protected:
    void SetUp() override {
        DesktopTest::SetUp();
        sv::desktop::SetScratchFolders({dir / "scratch/"});
        saved = sv::desktop::Seams();
        sv::desktop::InstallDesignerHooks();
    }
    void TearDown() override {
        sv::desktop::Seams() = saved;
        DesktopTest::TearDown();
        sv::desktop::SetScratchFolders({});
    }

    sv::desktop::TDesktopSeams saved;
};

}  // namespace svdesk
