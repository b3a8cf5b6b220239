/*
 * Checks how a component package is registered with several versions of a development environment,
 * by comparing registry values and help files before and after. The fixture keeps both registry
 * roots in files of a temporary folder. Its helpers write the state a test starts from: a machine
 * key marks an environment as installed, and user keys hold its palette, package lists and library
 * path. A TPackageInstaller is then made and called, and the result is read back through new
 * Registry objects. Two tests without the fixture cover the list and path functions.
 */
#include "setup/vclinstall.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/registry/registry.h"
#include "support/tempdir.h"
#include "support/files.h"

namespace fs = std::filesystem;
using sv::reg::Registry;
using sv::reg::Root;
using namespace sv::setup;

namespace {

class Stores : public ::testing::Test {
protected:
    // Both roots are moved, as the installer reads environments from the machine store and changes
    // values in the user store. TearDown undoes this because the setting outlives the fixture.
    void SetUp() override {
        sv::reg::SetStorePath(Root::CurrentUser, tmp / "user.reg");
        sv::reg::SetStorePath(Root::LocalMachine, tmp / "machine.reg");
    }
    void TearDown() override {
        sv::reg::SetStorePath(Root::CurrentUser, "");
        sv::reg::SetStorePath(Root::LocalMachine, "");
    }
    // An installed environment with its root folder (empty: no "RootDir").
    void Install(std::uint8_t i, const std::string& root) {
        Registry r(Root::LocalMachine);
        r.OpenKey(TPackageInstaller::MachineKey(i), true);
        if (!root.empty()) r.WriteString("RootDir", root);
        r.CloseKey();
    }
    void UserValue(const std::string& key, const std::string& name, const std::string& value) {
        Registry r(Root::CurrentUser);
        r.OpenKey(key, true);
        r.WriteString(name, value);
        r.CloseKey();
    }
    // Makes a key without values. Several steps of the installer depend on whether a key exists,
    // so tests need to create one empty.
    void UserKey(const std::string& key) {
        Registry r(Root::CurrentUser);
        r.OpenKey(key, true);
        r.CloseKey();
    }
    std::vector<std::string> Names(const std::string& key) {
        Registry r(Root::CurrentUser);
        // A missing key gives the same empty list as a key without values; a test that must tell
        // them apart asks KeyExists.
        if (!r.OpenKey(key, false)) return {};
        return r.GetValueNames();
    }
    std::string Value(const std::string& key, const std::string& name) {
        Registry r(Root::CurrentUser);
        r.OpenKey(key, false);
        return r.ReadString(name);
    }
    svtest::TempDir tmp;
};

}  // namespace

TEST(ListTokens, TokenRule) {
    // A separator ends a token, and spaces, tabs and line ends around a token are cut. Text after
    // the last separator counts unless it is empty: "a;b;;" gives a, b and one empty token, while
    // "a;" gives just a.
    struct Case {
        const char* text;
        std::vector<std::string> tokens;
    } cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a;", {"a"}},
        {"a;;b", {"a", "", "b"}},
        {" a \t; b\n", {"a", "b"}},
        {";", {""}},
        {"a;b;;", {"a", "b", ""}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> got;
        SplitList(got, ';', c.text);
        EXPECT_EQ(got, c.tokens) << '"' << c.text << '"';
    }
    EXPECT_EQ(JoinList({}, ';'), "");
    // No separator is added at the end, so splitting "a;" and joining it again gives "a".
    EXPECT_EQ(JoinList({"a", "", "b"}, ';'), "a;;b");
}

TEST(ListTokens, PathParts) {
    // Both kinds of slash count, even mixed in one path. JoinPath keeps a slash that is already
    // there and adds "/" where there is none.
    EXPECT_EQ(PackageDirOf("/opt/S/Delphi4/sorvdD44.bpl"), "/opt/S/Delphi4");
    EXPECT_EQ(PackageDirOf("C:\\S\\Delphi4\\sorvdD44.bpl"), "C:\\S\\Delphi4");
    EXPECT_EQ(PackageDirOf("x.bpl"), "");
    EXPECT_EQ(FilePartOf("C:\\a/b\\c.bpl"), "c.bpl");
    EXPECT_EQ(JoinPath("/a/", "b"), "/a/b");
    EXPECT_EQ(JoinPath("C:\\a\\", "b"), "C:\\a\\b");
    EXPECT_EQ(JoinPath("/a", "b"), "/a/b");
}

TEST_F(Stores, DetectsOnlyInstalledEnvironments) {
    Install(kDelphi4, "/d4");
    // The slash at the end must not be doubled in the help path expected below.
    Install(kDelphi5, "/d5/");
    TPackageInstaller p;
    EXPECT_FALSE(p.GetIDE(kDelphi3).Present);
    EXPECT_EQ(p.GetIDE(kDelphi3).RootDir, "");
    EXPECT_EQ(p.GetIDE(kDelphi3).RegKey, "");
    EXPECT_FALSE(p.GetIDE(kBuilder4).Present);
    EXPECT_TRUE(p.GetIDE(kDelphi4).Present);
    EXPECT_EQ(p.GetIDE(kDelphi4).RootDir, "/d4");
    EXPECT_EQ(p.GetIDE(kDelphi4).RegKey, "\\software\\Borland\\Delphi\\4.0");
    EXPECT_EQ(p.GetIDE(kDelphi4).HelpConfig, "/d4/Help/delphi4.ohl");
    EXPECT_EQ(p.GetIDE(kDelphi5).HelpConfig, "/d5/Help/delphi5.ohl");
}

TEST_F(Stores, EnvironmentWithoutRootDirHasNoHelpConfiguration) {
    Install(kDelphi3, "");
    TPackageInstaller p;
    // The key alone makes an environment present. Without a root folder there is no help file to
    // find, and registering one returns -1.
    EXPECT_TRUE(p.GetIDE(kDelphi3).Present);
    EXPECT_EQ(p.GetIDE(kDelphi3).HelpConfig, "");
    EXPECT_EQ(p.RegisterHelpFile(kDelphi3, "sorvdl.hlp"), -1);
}

TEST_F(Stores, PaletteValues) {
    const std::string key = TPackageInstaller::PaletteKey(kDelphi4);
    // A page that doesn't exist is written without a closing semicolon, while an existing one,
    // even empty, gets the component and a semicolon. A component already in the list leaves the
    // text untouched, with no semicolon added.
    struct Case {
        bool exists;
        const char* before;
        const char* after;
    } cases[] = {
        {false, "", "TSorvandel"},
        {true, "TTable;TQuery", "TTable;TQuery;TSorvandel;"},
        {true, "", "TSorvandel;"},
        {true, "TTable;TSorvandel;TQuery", "TTable;TSorvandel;TQuery"},
        {true, "TTable;", "TTable;TSorvandel;"},
    };
    for (const auto& c : cases) {
        // Deleted and made anew, so that no page from the case before is found.
        Registry(Root::CurrentUser).DeleteKey(key);
        UserKey(key);
        if (c.exists) UserValue(key, "data access", c.before);  // page names match case-blind
        TPackageInstaller p;
        p.RegisterPaletteComponents(kDelphi4, "Data Access", {"TSorvandel"});
        EXPECT_EQ(Value(key, c.exists ? "data access" : "Data Access"), c.after) << c.before;
    }
}

TEST_F(Stores, NoPaletteKeyNoChange) {
    TPackageInstaller p;
    p.RegisterPaletteComponents(kDelphi5, "Data Access", {"TSorvandel"});
    EXPECT_FALSE(Registry(Root::CurrentUser).KeyExists(TPackageInstaller::PaletteKey(kDelphi5)));
}

TEST_F(Stores, KnownAndDisabledPackages) {
    Install(kDelphi4, "/d4");
    const std::string key = "\\software\\Borland\\Delphi\\4.0";
    const std::string pkg = tmp / "S/Delphi4/sorvdD44.bpl";
    // The package's own entry is found by file name, whatever its folder and letter case. The
    // entry for sorvdD43.bpl goes because the call names it as replaced; other packages stay.
    UserValue(key + "\\Disabled Packages", "/old/place/SORVDD44.BPL", "Sorvandel");
    UserValue(key + "\\Disabled Packages", "/old/sorvdD43.bpl", "older");
    UserValue(key + "\\Disabled Packages", "/x/other.bpl", "keep");
    UserValue(key + "\\Known Packages", "/old/sorvdD43.bpl", "older");
    UserValue(key + "\\Known Packages", "/y/dclstd40.bpl", "standard");
    TPackageInstaller p;
    p.RegisterPackage(kDelphi4, pkg, "Sorvandel", {"sorvdD43.bpl"});
    EXPECT_EQ(Names(key + "\\Disabled Packages"), std::vector<std::string>{"/x/other.bpl"});
    EXPECT_EQ(Names(key + "\\Known Packages"), (std::vector<std::string>{"/y/dclstd40.bpl", pkg}));
    EXPECT_EQ(Value(key + "\\Known Packages", pkg), "Sorvandel");
}

TEST_F(Stores, KnownPackageInOtherCaseIsNotWrittenAgain) {
    Install(kDelphi4, "/d4");
    const std::string key = "\\software\\Borland\\Delphi\\4.0";
    // The same path in capitals counts as registered already, so neither a second entry nor a new
    // description is written.
    UserValue(key + "\\Known Packages", "/S/DELPHI4/SORVDD44.BPL", "as it was");
    TPackageInstaller p;
    p.RegisterPackage(kDelphi4, "/S/Delphi4/sorvdD44.bpl", "Sorvandel", {});
    EXPECT_EQ(Names(key + "\\Known Packages"), std::vector<std::string>{"/S/DELPHI4/SORVDD44.BPL"});
    EXPECT_EQ(Value(key + "\\Known Packages", "/S/DELPHI4/SORVDD44.BPL"), "as it was");
}

TEST_F(Stores, WithoutKnownPackagesKeyNothingMoreHappens) {
    Install(kDelphi5, "/d5");
    const std::string key = "\\software\\Borland\\Delphi\\5.0";
    UserValue(key + "\\Library", "Search Path", "/a");
    TPackageInstaller p;
    p.RegisterPackage(kDelphi5, "/S/Delphi5/sorvdD54.bpl", "Sorvandel", {});
    // The call stops when there is no list of known packages, before it gets to the search path.
    EXPECT_EQ(Value(key + "\\Library", "Search Path"), "/a");
    EXPECT_FALSE(Registry(Root::CurrentUser).KeyExists(key + "\\Known Packages"));
}

TEST_F(Stores, SearchPathRunTwiceAndValueNames) {
    for (std::uint8_t i : {kDelphi3, kDelphi4}) {
        Install(i, "/d");
        const std::string key = TPackageInstaller::MachineKey(i);
        // The two versions differ in the name of the value, with or without a space, and in the
        // extension of the package file.
        const std::string value = i == kDelphi3 ? "SearchPath" : "Search Path";
        const std::string file = i == kDelphi3 ? "sorvdD34.dpl" : "sorvdD44.bpl";
        const std::string older = tmp / ("old" + std::to_string(i));
        const std::string mine = tmp / ("S" + std::to_string(i) + "/Delphi");
        // What makes this folder an old one is the package file in it, found here in another
        // letter case. The path below also ends in a slash, which must not hide the match.
        svtest::WriteFileBytes(older + "/" + (i == kDelphi3 ? "SORVDD34.DPL" : "sorvdd44.bpl"), "x");
        // Without this key the call would end before the search path is updated.
        UserKey(key + "\\Known Packages");
        UserValue(key + "\\Library", value, "$(DELPHI)\\Lib;" + older + "/;/keep");
        TPackageInstaller p;
        p.RegisterPackage(i, mine + "/" + file, "Sorvandel", {});
        // The old folder is dropped, the two unrelated entries keep their order and text, and the
        // new folder comes last.
        EXPECT_EQ(Value(key + "\\Library", value), "$(DELPHI)\\Lib;/keep;" + mine);
        // Now the folder holds the package: a second run moves it to the end once.
        svtest::WriteFileBytes(mine + "/" + file, "pkg");
        // The new folder now stands first. It is taken out and added at the end, giving /keep and
        // then the folder; the second call must give the same text and not add it twice.
        UserValue(key + "\\Library", value, mine + ";/keep");
        p.RegisterPackage(i, mine + "/" + file, "Sorvandel", {});
        p.RegisterPackage(i, mine + "/" + file, "Sorvandel", {});
        EXPECT_EQ(Value(key + "\\Library", value), "/keep;" + mine) << int(i);
    }
}

TEST_F(Stores, SearchPathDropsFoldersOfReplacedPackages) {
    Install(kDelphi5, "/d5");
    const std::string key = "\\software\\Borland\\Delphi\\5.0";
    svtest::WriteFileBytes(tmp / "old/sorvdD53.bpl", "x");
    UserKey(key + "\\Known Packages");
    // The old folder holds the replaced package and is dropped, but the empty entry behind it
    // stays, so the new value begins with a semicolon.
    UserValue(key + "\\Library", "Search Path", tmp / "old;;/keep");
    TPackageInstaller p;
    p.RegisterPackage(kDelphi5, "/S/Delphi5/sorvdD54.bpl", "Sorvandel", {"sorvdD53.bpl"});
    EXPECT_EQ(Value(key + "\\Library", "Search Path"), ";/keep;/S/Delphi5");
}

TEST_F(Stores, MissingSearchPathValueIsReported) {
    Install(kDelphi4, "/d4");
    const std::string key = "\\software\\Borland\\Delphi\\4.0";
    UserKey(key + "\\Known Packages");
    // The key exists but has no search path value. That is an error with a fixed message, unlike
    // the missing key for known packages, which ends the call quietly.
    UserKey(key + "\\Library");
    TPackageInstaller p;
    try {
        p.RegisterPackage(kDelphi4, "/S/Delphi4/sorvdD44.bpl", "Sorvandel", {});
        FAIL() << "no error";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Unable to update Library");
    }
}

TEST_F(Stores, HelpConfiguration) {
    const std::string root = tmp / "D5";
    Install(kDelphi5, root);
    // The added line takes the line ending the file already uses, and CRLF when the file is empty.
    // A last line without an ending gets one first, so the link doesn't run into it.
    struct Case {
        const char* before;
        const char* after;
    } cases[] = {
        {":Title Delphi\r\n:Index Delphi=delphi5.hlp\r\n",
         ":Title Delphi\r\n:Index Delphi=delphi5.hlp\r\n:Link sorvdl.hlp\r\n"},
        {":Title\n;Third-party Help\n:Link sorvdl.hlp\n", ":Title\n;Third-party Help\n:Link sorvdl.hlp\n"},
        // A link above the third-party heading is not seen: one is added.
        {":Link sorvdl.hlp\n;THIRD-PARTY HELP\n:Link other.hlp", ":Link sorvdl.hlp\n;THIRD-PARTY HELP\n:Link other.hlp\n:Link sorvdl.hlp\n"},
        {"", ":Link sorvdl.hlp\r\n"},
    };
    for (const auto& c : cases) {
        fs::remove_all(root);
        svtest::WriteFileBytes(root + "/HELP/Delphi5.OHL", c.before);  // found whatever its letter case
        svtest::WriteFileBytes(root + "/HELP/Delphi5.GID", "cache");
        TPackageInstaller p;
        // The result is 1 even where the link was there already and the text stays the same.
        EXPECT_EQ(p.RegisterHelpFile(kDelphi5, "sorvdl.hlp"), 1);
        EXPECT_EQ(svtest::ReadFileBytes(root + "/HELP/Delphi5.OHL"), c.after);
        // The cache file next to the configuration is deleted in every case, also when nothing was
        // added.
        EXPECT_FALSE(fs::exists(root + "/HELP/Delphi5.GID"));
    }
    fs::remove_all(root);
    TPackageInstaller p;
    // This environment is installed but its help file is gone; the one below isn't installed. Both
    // give -1.
    EXPECT_EQ(p.RegisterHelpFile(kDelphi5, "sorvdl.hlp"), -1);
    EXPECT_EQ(p.RegisterHelpFile(kDelphi4, "sorvdl.hlp"), -1);
}
