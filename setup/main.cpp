// SorvdlInstall: the setup program. Run as "Uninstall/uninstall" (the copy
// an install leaves behind) or with --uninstall FOLDER it removes an
// installation instead.
#include <unistd.h>

#include <QStringList>
#include <cstdio>
#include <filesystem>

#include "platform/gui/services.h"
#include "setup/install.h"
#include "setup/mainform.h"
#include "setup/payload_hash.h"
#include "setup/uninstall.h"

int main(int argc, char** argv) {
    sv::gui::Application app(argc, argv);
    QApplication::setApplicationName("Sorvandel");
    // The link is resolved by the system, so the payload beside the program is found whatever the
    // working directory is.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::filesystem::path dir = std::filesystem::path(self).parent_path();
    QStringList args = QApplication::arguments();
    // Tested before the program's name, so a folder given here wins even when the installed copy
    // is run.
    if (args.size() >= 3 && args[1] == "--uninstall") return sv::setup::RunUninstall(args[2].toStdString());
    // From "/opt/Sorvandel/Uninstall/uninstall", dir is "/opt/Sorvandel/Uninstall" and its parent
    // "/opt/Sorvandel" is removed.
    if (std::filesystem::path(self).filename() == "uninstall") return sv::setup::RunUninstall(dir.parent_path().string());

    sv::setup::TSetupOptions options;
    options.payload = (dir / "sorvandel-payload.tar.gz").string();
    options.payloadSha256 = kPayloadSha256;
    options.uninstaller = self;
    // Without an argument the destination stays empty and the form fills in DefaultDestination().
    if (args.size() >= 2) options.destination = args[1].toStdString();
    sv::setup::TSetupMainForm form(options);
    form.show();
    return QApplication::exec();
}
