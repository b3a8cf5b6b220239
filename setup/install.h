#pragma once
// The install engine: the install configuration as data, copying the files
// of the included containers out of the payload, the registry entries, the
// install log, and the uninstaller's work.
//
// Install log "<install folder>/Uninstall/install.log", one record a line,
// fields separated by tabs, paths relative to the install folder:
//   file   <sha256> <path>          a file the install put there
//   folder <path>                    a folder it made ("." the install folder)
//   store  <path>                    a settings store file it made
//   key    user|machine <key>        a key it made
//   value  user|machine <key> <name> a value it wrote
// The user store is the settings layer's own; the machine store is the one
// inside the install folder (MachineStoreOf), where the installed programs
// look for it.
//
// Invariants: nothing is written before the payload passed its checks;
// nothing is written through a link found inside the install folder (each
// folder is opened without following links, files are renamed into place);
// a file that is already there and not the unchanged one of an earlier
// install is left as it is; a failed or cancelled install undoes every step
// it took, in reverse order.
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/registry/registry.h"
#include "setup/payload.h"

namespace sv::setup {

struct TContainer {
    std::string name;
    std::string folder;        // relative to the install folder ("" the folder itself)
    bool onRequest = false;    // included only when its Delphi version is chosen
    int delphi = -1;           // 0, 1, 2 for Delphi 3, 4, 5
};

struct TRegistryEntry {
    reg::Root root;
    std::string key;
    std::string value;  // "" for a key without values
    std::string data;   // "%p" stands for the install folder
};

struct TInstallConfig {
    std::string company, product, version;
    std::vector<TContainer> containers;
    std::vector<TRegistryEntry> registry;
    const TContainer* Find(const std::string& name) const;
};

// Sorvandel's configuration.
const TInstallConfig& SorvandelConfig();

// "~/.local/share/Sorvandel" (XDG_DATA_HOME when set), "/opt/Sorvandel" for root.
std::string DefaultDestination();
// The machine settings store the installed programs use.
std::string MachineStoreOf(const std::string& destination);

struct TInstallRequest {
    std::string destination;              // absolute
    std::vector<PayloadEntry> entries;    // checked payload
    std::set<std::string> included;       // container names
    std::string uninstaller;              // program copied as "Uninstall/uninstall" ("" none)
    // Called after each file with (done, total); false cancels.
    std::function<bool(int, int)> progress;
};

struct TInstallResult {
    std::vector<std::string> written;  // relative paths
    std::vector<std::string> kept;     // already there and changed: left alone
};

// Throws rtl::Exception (or EInstallCancelled) after undoing what it did.
TInstallResult Install(const TInstallConfig& config, const TInstallRequest& request);

class EInstallCancelled : public rtl::Exception {
public:
    EInstallCancelled() : rtl::Exception("The installation was cancelled; nothing was left installed.") {}
};

// A table is one set of files: one base name with ".svi", ".svd", ".blb" and
// the index files ".sa1" to ".sm2", in any letter case (the engine finds them
// so). When any file of a set the install wrote differs from what it wrote,
// is gone, or the set has a file the install did not write, the uninstall
// leaves every file of the set: part of a table cannot be opened.
struct TUninstallResult {
    std::vector<std::string> removed;  // relative paths of removed files
    std::vector<std::string> tables;   // information files of the tables kept whole
    std::vector<std::string> kept;     // other changed or new files left in place
    std::vector<std::string> refused;  // log records naming something outside the folder
};
TUninstallResult Uninstall(const std::string& destination);

namespace testing {
// Makes the Nth file moved into place (1-based) fail; 0 turns it off.
void FailAtFile(int n);
}  // namespace testing

}  // namespace sv::setup
