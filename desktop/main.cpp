// Kelvaret: the desktop program. Start-up order: the application (title and
// help file), the main form, then the splash window, then the event loop;
// the main form opens the command line's tables once it is first shown.
#include <QStringList>

#include "desktop/formhooks.h"
#include "desktop/mainform.h"
#include "desktop/splash.h"
#include "platform/gui/services.h"

int main(int argc, char** argv) {
    sv::gui::Application app(argc, argv);
    QApplication::setApplicationName("Kelvaret");
    sv::gui::SetHelpFile("Kelvaret.hlp");

    sv::desktop::InstallFormHooks();
    sv::desktop::TMainForm mainForm;
    QStringList args = QApplication::arguments();
    args.removeFirst();
    mainForm.SetCommandLine(args);
    // The splash deletes itself when its timer fires; the main form holds it
    // by a guarded pointer.
    auto* splash = new sv::desktop::TSplashForm;
    mainForm.SetSplash(splash);
    mainForm.show();
    return QApplication::exec();
}
