#pragma once
// A main form with scripted dialogs, a recording exception handler and a
// settings store of its own, over sample tables in a temporary folder.
#include <QApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "component/sorvandel.h"
#include "desktop/childwin.h"
#include "desktop/mainform.h"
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

    // Runs Step on the modal windows shown until it answers true.
    static void WhenModal(std::function<bool(QWidget*)> step) {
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
    }

    std::vector<QString> MessageTexts() const {
        std::vector<QString> out;
        for (const auto& c : dialogs->Messages()) out.push_back(c.text);
        return out;
    }

    svtest::TempDir dir;
    std::shared_ptr<sv::gui::ScriptedDialogs> dialogs = std::make_shared<sv::gui::ScriptedDialogs>();
    sv::gui::ScopedDialogs useDialogs{dialogs};
    std::vector<QString> errors;
    sv::gui::ExceptionHandler previousHandler;
    std::unique_ptr<TMainForm> main;
};

}  // namespace svdesk
