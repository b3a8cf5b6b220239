#pragma once
// The settings store: a tree of keys holding typed values, kept in one file
// per root (the user's and the machine's). It stands in for the Windows
// registry the desktop and setup programs were written against.
//
// Names: a key path is split at '\' (a leading '\' is allowed); value names
// may hold any character, '/' and '\' included. Names compare without regard
// to the case of a-z but are kept as first written. Values and sub-keys keep
// the order in which they were first written.
//
// Changes go to one open key and commit at CloseKey (or destruction) in one
// step: the store is locked, read again, the key's changes applied in order,
// written to a temporary file, synced and renamed over the store. A failure
// leaves the old file whole. Two stores open on one file (two processes) thus
// never lose each other's keys; on one key the later commit's changes win.
// A store file that cannot be read is renamed aside (".damaged-<time>"),
// reported through the damage reporter, and the store starts empty.
//
// Reads of a missing value or a value of another type throw ERegistryError.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/rtl/errors.h"

namespace sv::reg {

class __attribute__((visibility("default"))) ERegistryError : public rtl::Exception {
public:
    using rtl::Exception::Exception;
};

enum class Root { CurrentUser, LocalMachine };
enum class ValueType { None, String, Integer, Binary };

// Where a root's file lives: $SORVANDEL_REGISTRY_DIR/{user,machine}.reg when
// that is set; else the user's store in $XDG_CONFIG_HOME (or ~/.config)
// "/sorvandel/user.reg" and the machine's in the install prefix (the folder
// above the program's) "etc/sorvandel/machine.reg" (/etc for /usr). SetStorePath overrides
// one root for this process (empty: back to the default).
std::string StorePath(Root root);
void SetStorePath(Root root, const std::string& path);

// Called with a message when a damaged store was set aside (default: standard
// error). Answers the previous reporter.
using DamageReporter = std::function<void(const std::string& message)>;
DamageReporter SetDamageReporter(DamageReporter r);

class Registry {
public:
    explicit Registry(Root root = Root::CurrentUser);
    // A store at an explicit file.
    explicit Registry(std::string storeFile);
    ~Registry();  // closes the open key (errors there are reported, not thrown)
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;

    const std::string& FileName() const { return file_; }

    // Opens a key (closing the one open before); with canCreate missing keys
    // are created (committed at once). False when it does not exist.
    bool OpenKey(const std::string& path, bool canCreate);
    // Commits the open key's changes; throws ERegistryError when the store
    // cannot be written (the changes stay pending for another try).
    void CloseKey();
    bool HasOpenKey() const;
    const std::string& CurrentPath() const { return currentPath_; }

    bool KeyExists(const std::string& path);
    // Deletes a key and everything below it (committed at once).
    bool DeleteKey(const std::string& path);

    // On the open key:
    std::vector<std::string> GetValueNames() const;
    std::vector<std::string> GetKeyNames() const;
    bool ValueExists(const std::string& name) const;
    ValueType GetDataType(const std::string& name) const;

    std::string ReadString(const std::string& name) const;
    std::int32_t ReadInteger(const std::string& name) const;
    std::string ReadBinary(const std::string& name) const;

    void WriteString(const std::string& name, const std::string& value);
    void WriteInteger(const std::string& name, std::int32_t value);
    void WriteBinary(const std::string& name, const std::string& bytes);
    bool DeleteValue(const std::string& name);
    // Removes every value of the open key (its sub-keys stay). At commit it
    // removes every value the key then holds, also those another writer
    // stored after this key was opened, before the later changes are applied:
    // clearing and writing a list replaces the key's values in one step, so
    // the store holds exactly one writer's list, never a mix.
    void ClearValues();

    struct Impl;

private:
    std::string file_;
    std::string currentPath_;
    std::unique_ptr<Impl> impl_;
};

namespace testing {
// Makes the next commit's final rename fail (to test that the store stays).
void FailNextRename();
// Runs `f` once, at the next commit of changes to the key at `keyPath`,
// before the store is locked and read again: another writer's commit can be
// made to fall between that key's opening and its commit.
void BeforeNextCommit(const std::string& keyPath, std::function<void()> f);
}  // namespace testing

}  // namespace sv::reg
