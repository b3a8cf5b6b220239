#pragma once
// The uninstaller as the user runs it ("Uninstall/uninstall" or
// "--uninstall FOLDER"): the question, the removal and the report of what
// was kept.
#include <QString>
#include <string>

#include "setup/install.h"

namespace sv::setup {

// The report shown when the removal is done: the folder, the tables kept
// whole, the other files kept, and log entries refused.
QString UninstallReport(const std::string& folder, const TUninstallResult& result);

// Asks, removes the installation in Folder and shows the report (or the
// error); answers the program's exit code.
int RunUninstall(const std::string& folder);

}  // namespace sv::setup
