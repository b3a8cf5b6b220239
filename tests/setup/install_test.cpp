/*
 * Builds small payload archives in memory, installs them under a temporary home and compares the
 * folder tree, the registry and the log with what is expected, before and after an uninstall. The
 * fixture keeps the user's registry store in the temporary folder, and its Request turns a list of
 * items into an install request by way of MakeTar and ParsePayload. The machine store belongs to
 * the install folder and is reached through MachineStoreOf. Where the build names a payload file,
 * a derived fixture installs that one, starts the installed program, and has a second process open
 * a table that the uninstall kept.
 */
#include "setup/install.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <sys/stat.h>

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "component/sorvandel.h"
#include "platform/gui/dialogs_double.h"
#include "platform/registry/registry.h"
#include "samples/sampletables.h"
#include "setup/payload.h"
#include "setup/uninstall.h"
#include "support/shots.h"
#include "support/tempdir.h"
#include "support/files.h"

namespace fs = std::filesystem;
using namespace sv::setup;
using sv::reg::Registry;
using sv::reg::Root;

namespace {

// A regular file with a link set is written as a hard link, and its data is then ignored. Data
// counts for regular files without a link.
struct TarItem {  // aggregate; later members default
    std::string name;
    std::string data;
    unsigned type = AE_IFREG;
    std::string link;  // symlink target or hard-link name
    unsigned mode = 0644;
};

// A gzip-compressed tar written the way an attacker might.
std::string MakeTar(const std::vector<TarItem>& items) {
    std::string out;
    archive* a = archive_write_new();
    archive_write_set_format_pax_restricted(a);
    archive_write_add_filter_gzip(a);
    // The archive is written into this fixed buffer of 1 MiB, so the items of a test must fit in
    // it once compressed.
    std::vector<char> buf(1 << 20);
    size_t used = 0;
    archive_write_open_memory(a, buf.data(), buf.size(), &used);
    for (const auto& it : items) {
        archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, it.name.c_str());
        archive_entry_set_filetype(e, it.type);
        archive_entry_set_perm(e, it.mode);
        if (it.type == AE_IFLNK) archive_entry_set_symlink(e, it.link.c_str());
        if (it.type == AE_IFREG && !it.link.empty()) archive_entry_set_hardlink(e, it.link.c_str());
        // The header carries the size, so it is set before the header is written. Links, folders
        // and devices have no content and get 0; a size there would announce bytes that never
        // follow.
        archive_entry_set_size(e, it.type == AE_IFREG && it.link.empty() ? it.data.size() : 0);
        archive_write_header(a, e);
        if (it.type == AE_IFREG && it.link.empty()) archive_write_data(a, it.data.data(), it.data.size());
        archive_entry_free(e);
    }
    // Closing writes the end of the tar and of the gzip stream. The count in used is complete
    // after that, which is why the string is cut last.
    archive_write_close(a);
    archive_write_free(a);
    return std::string(buf.data(), used);
}

// One file for each of four containers. They land in the install folder itself, in Kelvaret, in
// Kelvaret/Tables and in Delphi4; the last is installed on request, so a default request writes
// three of the four.
const std::vector<TarItem> kGood = {
    {"Directory/Readme.txt", "read me\n"},
    {"Directory1/kelvaret", "#!/bin/sh\n", AE_IFREG, "", 0755},
    {"Directory2/Expenses.SVI", "table"},
    {"D4Full/sorvdD44.bpl", "package"},
};

class InstallTest : public ::testing::Test {
protected:
    // The user store is moved into the temporary folder so that the tests don't touch the registry
    // of whoever runs them. The destination is named but not made, which lets tests check that a
    // failed install leaves no folder behind.
    void SetUp() override {
        sv::reg::SetStorePath(Root::CurrentUser, tmp / "user.reg");
        dest = tmp / "home/.local/share/Sorvandel";
    }
    void TearDown() override {
        // The failure point and the store path live outside the fixture, so they are reset here;
        // otherwise a test that ends early could hand its settings to the next one.
        sv::setup::testing::FailAtFile(0);
        sv::reg::SetStorePath(Root::CurrentUser, "");
    }
    // An empty set of names means the default choice, every container that isn't on request, so a
    // request for no container at all can't be made this way. Items that ParsePayload refuses make
    // this throw before any install starts.
    TInstallRequest Request(const std::vector<TarItem>& items, std::set<std::string> included = {}) {
        TInstallRequest r;
        r.destination = dest;
        r.entries = ParsePayload(MakeTar(items));
        if (included.empty())
            for (const auto& c : SorvandelConfig().containers)
                if (!c.onRequest) included.insert(c.name);
        r.included = included;
        return r;
    }
    bool UserKey(const std::string& k) { return Registry(Root::CurrentUser).KeyExists(k); }
    // Sorted, because the iterator gives entries in no fixed order. A missing folder and an empty
    // one both give an empty list, so tests that care check fs::exists as well. Linked folders are
    // listed but not entered.
    std::vector<std::string> Tree(const std::string& dir) {
        std::vector<std::string> out;
        if (!fs::exists(dir)) return out;
        for (auto& e : fs::recursive_directory_iterator(dir)) out.push_back(e.path().lexically_relative(dir).string());
        std::sort(out.begin(), out.end());
        return out;
    }
    svtest::TempDir tmp;
    std::string dest;
};

}  // namespace

// An entry is accepted as a container name, one slash and a file name; each case breaks that form,
// uses a type other than a plain file, or repeats a name. Where a good entry comes first, the call
// must still throw and not return the good part.
TEST(Payload, BadArchivesAreRefusedWholly) {
    const std::string file = "data";
    struct Case {
        const char* what;
        std::vector<TarItem> items;
    } cases[] = {
        {"dot-dot", {{"Directory/a", "ok"}, {"../x", file}}},
        {"dot-dot inside", {{"Directory/../../x", file}}},
        {"absolute", {{"/x", file}}},
        {"absolute in container", {{"/Directory/x", file}}},
        {"symlink", {{"Directory/x", "", AE_IFLNK, "/etc/passwd"}}},
        {"hard link", {{"Directory/a", "ok"}, {"Directory/x", "", AE_IFREG, "Directory/a"}}},
        {"device", {{"Directory/x", "", AE_IFCHR}}},
        {"fifo", {{"Directory/x", "", AE_IFIFO}}},
        {"folder", {{"Directory/", "", AE_IFDIR, "", 0755}}},
        {"deeper", {{"Directory/sub/x", file}}},
        {"no container", {{"x", file}}},
        {"twice", {{"Directory/x", file}, {"Directory/x", file}}},
    };
    for (const auto& c : cases) EXPECT_THROW(ParsePayload(MakeTar(c.items)), sv::rtl::Exception) << c.what;

    const std::string good = MakeTar(kGood);
    EXPECT_EQ(ParsePayload(good).size(), kGood.size());
    // The first half still starts as a proper gzip stream, so the error has to be noticed while
    // reading; entries read before the break must not be returned as a short payload.
    EXPECT_THROW(ParsePayload(good.substr(0, good.size() / 2)), sv::rtl::Exception) << "truncated";
    EXPECT_THROW(ParsePayload("plain text, no archive"), sv::rtl::Exception);
}

TEST_F(InstallTest, WrongHashWritesNothing) {
    const std::string archive = tmp / "payload.tar.gz";
    svtest::WriteFileBytes(archive, MakeTar(kGood));
    try {
        ReadPayload(archive, std::string(64, '0'));
        // Reached when no exception came. The message is checked below because a parsing error
        // would be the same exception type.
        FAIL();
    } catch (const sv::rtl::Exception& e) {
        EXPECT_NE(std::string(e.what()).find("checksum"), std::string::npos);
    }
    EXPECT_FALSE(fs::exists(dest));
    // The same archive with its own digest is accepted, so the refusal above was due to the digest
    // alone.
    EXPECT_EQ(ReadPayload(archive, Sha256Hex(svtest::ReadFileBytes(archive))).size(), kGood.size());
}

TEST_F(InstallTest, InstallsFilesModesKeysAndLog) {
    const auto result = Install(SorvandelConfig(), Request(kGood));
    EXPECT_EQ(svtest::ReadFileBytes(dest + "/Readme.txt"), "read me\n");
    // The mode comes from the archive entry: 0755 for the program here, the default 0644 for the
    // table below.
    EXPECT_EQ(fs::status(dest + "/Kelvaret/kelvaret").permissions() & fs::perms::all,
              fs::perms(0755) & fs::perms::all);
    EXPECT_EQ(fs::status(dest + "/Kelvaret/Tables/Expenses.SVI").permissions() & fs::perms::all,
              fs::perms(0644) & fs::perms::all);
    EXPECT_FALSE(fs::exists(dest + "/Delphi4")) << "a version not chosen gets nothing";
    EXPECT_TRUE(UserKey("\\SOFTWARE\\Tavon\\Kelvaret\\Settings"));
    EXPECT_TRUE(UserKey("\\SOFTWARE\\Tavon\\Kelvaret\\TbPrefs"));
    // The store is found from the install folder, so two installs in different folders keep their
    // machine values apart. ReadString needs an open key, hence the assertion before it.
    Registry machine(MachineStoreOf(dest));
    ASSERT_TRUE(machine.OpenKey("\\SOFTWARE\\Tavon Software\\Sorvandel\\4.2", false));
    EXPECT_EQ(machine.ReadString("RootDir"), dest);
    // Log lines are fields parted by tabs. A file line holds the SHA-256 of the content as
    // installed and the path relative to the install folder; key and value lines name the store
    // first. The uninstall works from these lines, so a change of format here must be made on both
    // sides.
    const std::string log = svtest::ReadFileBytes(dest + "/Uninstall/install.log");
    EXPECT_NE(log.find("file\t" + Sha256Hex("table") + "\tKelvaret/Tables/Expenses.SVI\n"), std::string::npos);
    EXPECT_NE(log.find("key\tuser\t\\SOFTWARE\\Tavon\\Kelvaret\n"), std::string::npos);
    EXPECT_NE(log.find("value\tmachine\t\\SOFTWARE\\Tavon Software\\Sorvandel\\4.2\tRootDir\n"), std::string::npos);
    // Three of the four items: the one in D4Full is not in the default choice, and the log is not
    // counted.
    EXPECT_EQ(result.written.size(), 3u);
    // Nothing with the staging name may remain once the install has returned.
    for (const auto& name : Tree(dest)) EXPECT_EQ(name.find(".sorvdl-stage"), std::string::npos) << name;

    // Uninstall: everything goes, the folder and the keys too.
    const auto un = Uninstall(dest);
    EXPECT_TRUE(un.kept.empty());
    EXPECT_FALSE(fs::exists(dest));
    EXPECT_FALSE(UserKey("\\SOFTWARE\\Tavon\\Kelvaret"));
}

TEST_F(InstallTest, FailureMidCopyLeavesNothing) {
    // The default request writes three files, so 1 fails at the first and 3 at the last, with two
    // already handled.
    for (int at : {1, 3}) {
        sv::setup::testing::FailAtFile(at);
        EXPECT_THROW(Install(SorvandelConfig(), Request(kGood)), sv::rtl::Exception);
        EXPECT_FALSE(fs::exists(dest)) << at;
        // Stricter than the line above: the parent folders .local and share, made on the way to
        // the destination, must be gone too.
        EXPECT_TRUE(Tree(tmp / "home").empty()) << at;
        EXPECT_FALSE(UserKey("\\SOFTWARE\\Tavon\\Kelvaret"));
    }
}

TEST_F(InstallTest, CancelLeavesNothingAndKeepsWhatWasThere) {
    svtest::WriteFileBytes(dest + "/mine.txt", "user file");
    auto r = Request(kGood);
    // Returning false cancels. Counts 0 and 1 go on and 2 stops, so with three files to write the
    // cancel falls in the middle.
    r.progress = [](int done, int) { return done < 2; };
    EXPECT_THROW(Install(SorvandelConfig(), r), EInstallCancelled);
    // The folder existed before the install, so undoing it must leave the folder and the user's
    // file in it.
    EXPECT_EQ(Tree(dest), std::vector<std::string>{"mine.txt"});
}

TEST_F(InstallTest, LinksPlantedInTheDestinationGetNothing) {
    const std::string outside = tmp / "outside";
    fs::create_directories(outside);
    svtest::WriteFileBytes(outside + "/target.txt", "precious");
    fs::create_directories(dest);
    // Files of two containers go below Kelvaret, so following this link would write them outside.
    // The install must throw, and both trees must stay as they were, the link included.
    fs::create_symlink(outside, dest + "/Kelvaret");  // a folder link
    EXPECT_THROW(Install(SorvandelConfig(), Request(kGood)), sv::rtl::Exception);
    EXPECT_EQ(Tree(outside), std::vector<std::string>{"target.txt"});
    EXPECT_EQ(Tree(dest), std::vector<std::string>{"Kelvaret"});

    fs::remove(dest + "/Kelvaret");
    // Unlike a folder link, this one doesn't stop the install. The link itself is replaced by a
    // plain file; writing through it would overwrite target.txt.
    fs::create_symlink(outside + "/target.txt", dest + "/Readme.txt");  // a file link
    Install(SorvandelConfig(), Request(kGood));
    EXPECT_EQ(svtest::ReadFileBytes(outside + "/target.txt"), "precious");
    EXPECT_FALSE(fs::is_symlink(dest + "/Readme.txt"));
    EXPECT_EQ(svtest::ReadFileBytes(dest + "/Readme.txt"), "read me\n");
}

TEST_F(InstallTest, OverAnEarlierInstallChangedFilesStay) {
    Install(SorvandelConfig(), Request(kGood));
    // The content no longer matches the digest in the log, which is how the next install can tell
    // that the user changed it.
    svtest::WriteFileBytes(dest + "/Kelvaret/Tables/Expenses.SVI", "edited by the user");
    // Two of the three installed files are new in this payload. Readme.txt is as the first install
    // left it and is replaced; the table was edited, so the user's version stays and is named in
    // kept.
    auto items = kGood;
    items[0].data = "read me, version two\n";
    items[2].data = "table, version two";
    const auto r = Install(SorvandelConfig(), Request(items));
    EXPECT_EQ(svtest::ReadFileBytes(dest + "/Readme.txt"), "read me, version two\n");
    EXPECT_EQ(svtest::ReadFileBytes(dest + "/Kelvaret/Tables/Expenses.SVI"), "edited by the user");
    EXPECT_EQ(r.kept, std::vector<std::string>{"Kelvaret/Tables/Expenses.SVI"});

    // The second install failing puts the first one's files back.
    items[0].data = "version three\n";
    // Readme.txt must read version two afterwards, not three, and the log must survive, since
    // without it the earlier install could no longer be removed.
    sv::setup::testing::FailAtFile(3);
    EXPECT_THROW(Install(SorvandelConfig(), Request(items)), sv::rtl::Exception);
    EXPECT_EQ(svtest::ReadFileBytes(dest + "/Readme.txt"), "read me, version two\n");
    EXPECT_TRUE(fs::exists(dest + "/Uninstall/install.log"));
}

TEST_F(InstallTest, UninstallKeepsChangedAndNewFilesAndRefusesOutsideEntries) {
    Install(SorvandelConfig(), Request(kGood));
    svtest::WriteFileBytes(dest + "/Kelvaret/Tables/Expenses.SVI", "changed");
    svtest::WriteFileBytes(dest + "/Kelvaret/Tables/Mine.svi", "new");
    const std::string outside = tmp / "outside";
    svtest::WriteFileBytes(outside + "/victim", "read me\n");  // same bytes as a logged file
    // With this link, Demos/victim looks like a path inside the install folder but leads to the
    // file outside.
    fs::create_symlink(outside, dest + "/Demos");
    {
        // Appended, so the genuine lines of the install stay and are worked off in the same run.
        // The digests match the victim's content, so a comparison of content alone would let it be
        // deleted.
        std::ofstream log(dest + "/Uninstall/install.log", std::ios::app);
        log << "file\t" << Sha256Hex("read me\n") << "\t../outside/victim\n";
        log << "file\t" << Sha256Hex("read me\n") << "\tDemos/victim\n";
        log << "file\t" << Sha256Hex("read me\n") << "\t/tmp/x\n";
    }
    const auto r = Uninstall(dest);
    EXPECT_TRUE(fs::exists(outside + "/victim"));
    // A path that climbs out or is absolute is refused by its form. Demos/victim has a proper form
    // and is found out through the link instead, so it appears under kept, along with the link
    // itself.
    EXPECT_EQ(r.refused, (std::vector<std::string>{"../outside/victim", "/tmp/x"}));
    // The edited table is reported as a table. Mine.svi was never in the log, so it counts as a
    // kept file.
    EXPECT_EQ(r.tables, std::vector<std::string>{"Kelvaret/Tables/Expenses.SVI"});
    EXPECT_EQ(r.kept, (std::vector<std::string>{"Demos", "Demos/victim", "Kelvaret/Tables/Mine.svi"}));
    EXPECT_FALSE(fs::exists(dest + "/Readme.txt"));
    EXPECT_FALSE(fs::exists(dest + "/Kelvaret/kelvaret"));
}

// A table is one set of files: when any file of a set the install wrote is
// changed, gone or joined by another, the uninstall leaves the whole set and
// names the table; an unchanged table goes whole, in any letter case.
TEST_F(InstallTest, UninstallKeepsAChangedTableWhole) {
    // Two tables and one file that belongs to none. Orders is left alone in each case below, so
    // its two files must vanish, which is why it is missing from the expected lists.
    const std::vector<TarItem> items = {
        {"Demos/Contacts.svi", "information"}, {"Demos/Contacts.svd", "data"}, {"Demos/Contacts.blb", "blobs"},
        {"Demos/Contacts.sa1", "index a1"},    {"Demos/Contacts.sa2", "index a2"},
        {"Demos/Orders.SVI", "information 2"}, {"Demos/Orders.SVD", "data 2"},   {"Demos/lookup.dpr", "program"},
    };
    const std::string demos = dest + "/Demos/";
    struct Case {
        const char* what;
        // Run between install and uninstall, since the files it touches don't exist when the list
        // of cases is built.
        std::function<void()> change;
        std::vector<std::string> left;  // below the install folder afterwards
    };
    const std::vector<std::string> contacts = {"Demos", "Demos/Contacts.blb", "Demos/Contacts.sa1", "Demos/Contacts.sa2",
                                               "Demos/Contacts.svd", "Demos/Contacts.svi"};
    // Takes the names by value and sorts again, because Tree returns sorted names. Capitals sort
    // first: Demos/CONTACTS.SB2 comes before Demos/Contacts.blb.
    auto with = [&](std::vector<std::string> names, std::string name) {
        names.push_back(std::move(name));
        std::sort(names.begin(), names.end());
        return names;
    };
    // An index file belongs to a table by its name, even one the install never wrote. A missing
    // index also counts as a change, and the four files that remain are then kept.
    const Case cases[] = {
        {"data changed", [&] { svtest::WriteFileBytes(demos + "Contacts.svd", "data, edited"); }, contacts},
        {"index added", [&] { svtest::WriteFileBytes(demos + "Contacts.sb1", "new index"); },
         with(contacts, "Demos/Contacts.sb1")},
        {"index added in other letter case", [&] { svtest::WriteFileBytes(demos + "CONTACTS.SB2", "new index"); },
         with(contacts, "Demos/CONTACTS.SB2")},
        {"index removed", [&] { fs::remove(demos + "Contacts.sa2"); },
         {"Demos", "Demos/Contacts.blb", "Demos/Contacts.sa1", "Demos/Contacts.svd", "Demos/Contacts.svi"}},
    };
    for (const Case& c : cases) {
        Install(SorvandelConfig(), Request(items));
        c.change();
        const auto r = Uninstall(dest);
        EXPECT_EQ(Tree(dest), c.left) << c.what;
        EXPECT_EQ(r.tables, std::vector<std::string>{"Demos/Contacts.svi"}) << c.what;
        EXPECT_TRUE(r.kept.empty()) << c.what;  // the table is named, not its files
        const QString report = UninstallReport(dest, r);
        // In the report each table stands on its own line, indented by two spaces.
        EXPECT_TRUE(report.contains("\n  Demos/Contacts.svi")) << c.what << "\n" << report.toStdString();
        // Clears the kept table, or the next case would install over it and find a changed file
        // from the start.
        fs::remove_all(dest);
    }

    // Unchanged, every table goes whole; a changed file of no table is kept alone.
    Install(SorvandelConfig(), Request(items));
    svtest::WriteFileBytes(demos + "lookup.dpr", "program, edited");
    const auto r = Uninstall(dest);
    EXPECT_TRUE(r.tables.empty());
    EXPECT_EQ(r.kept, std::vector<std::string>{"Demos/lookup.dpr"});
    EXPECT_EQ(Tree(dest), (std::vector<std::string>{"Demos", "Demos/lookup.dpr"}));
}

// With SV_SCREENSHOT_DIR set, the uninstaller's question and report as the
// user sees them, with a table kept whole and a file kept.
TEST_F(InstallTest, UninstallScreenshotsOnRequest) {
    if (!svtest::ShotsWanted()) GTEST_SKIP() << "SV_SCREENSHOT_DIR not set";
    Install(SorvandelConfig(), Request({{"Demos/Contacts.svi", "information"},
                                        {"Demos/Contacts.svd", "data"},
                                        {"Demos/lookup.dpr", "program"}}));
    svtest::WriteFileBytes(dest + "/Demos/Contacts.svd", "data, edited");
    svtest::WriteFileBytes(dest + "/Demos/lookup.dpr", "program, edited");
    int shots = 0;
    QTimer timer;
    // A QPointer turns null when its box is destroyed, so a second box made at the same address is
    // still taken as new.
    QPointer<QWidget> seen;
    // RunUninstall blocks while a message box is open, but the box runs its own event loop. The
    // timer fires in that loop, takes the picture and closes the box, which lets the call go on.
    QObject::connect(&timer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || box == seen) return;
        // Set before processEvents, which may fire the timer again inside this call; the inner
        // call then returns at the check above and no box is shot twice.
        seen = box;
        QApplication::processEvents();
        box->grab().save(QString::fromStdString(svtest::ShotPath("uninstall-" + std::to_string(++shots))));
        QTest::keyClick(box, Qt::Key_Return);
    });
    timer.start(5);
    EXPECT_EQ(RunUninstall(dest), 0);
    // One box for the question and one for the report.
    EXPECT_EQ(shots, 2);
}

#ifdef SV_PAYLOAD_FILE
// The payload the build makes, installed into a temporary home.
class RealPayloadTest : public InstallTest {
protected:
    void InstallRealPayload() {
        const std::string payload = SV_PAYLOAD_FILE;
        ASSERT_TRUE(fs::exists(payload));
        TInstallRequest r;
        r.destination = dest;
        // The digest is taken from the same file, so it matches by construction; what is tried
        // here is the parsing and installing of the built payload.
        r.entries = ReadPayload(payload, Sha256Hex(svtest::ReadFileBytes(payload)));
        for (const auto& c : SorvandelConfig().containers)
            if (!c.onRequest) r.included.insert(c.name);
        Install(SorvandelConfig(), r);
    }
    // Every file of the installed sample table Contacts.
    const std::vector<std::string> contacts = {"Demos",              "Demos/Contacts.blb", "Demos/Contacts.sa1",
                                               "Demos/Contacts.sa2", "Demos/Contacts.sb1", "Demos/Contacts.sb2",
                                               "Demos/Contacts.svd", "Demos/Contacts.svi"};
};

// The installed desktop program starts on the installed sample table.
TEST_F(RealPayloadTest, RealPayloadInstallsAndRuns) {
    InstallRealPayload();
    const std::string exe = dest + "/Kelvaret/kelvaret";
    EXPECT_EQ(fs::status(exe).permissions() & fs::perms::all, fs::perms(0755) & fs::perms::all);
    EXPECT_TRUE(fs::exists(dest + "/lib/libsorvandel.so.4"));
    EXPECT_TRUE(fs::exists(dest + "/Kelvaret/Tables/Expenses.SVI"));
    EXPECT_TRUE(fs::exists(dest + "/Kelvaret/Tables/Expenses.SA1"));
    EXPECT_TRUE(fs::exists(dest + "/Demos/Contacts.svi"));

    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Lets the program run without a display. The two folders set next keep its settings inside
    // the temporary home.
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("HOME", QString::fromStdString(tmp / "home"));
    env.insert("XDG_CONFIG_HOME", QString::fromStdString(tmp / "home/.config"));
    // Both variables could come from the shell that started the tests. Without the library path
    // the program must find libsorvandel by itself, as it would for a user.
    env.remove("SORVANDEL_REGISTRY_DIR");
    env.remove("LD_LIBRARY_PATH");
    p.setProcessEnvironment(env);
    p.start(QString::fromStdString(exe), {QString::fromStdString(dest + "/Kelvaret/Tables/Expenses.SVI")});
    ASSERT_TRUE(p.waitForStarted(5000));
    // Still running after a while: the library was found and the table opened
    // without an error box ending the run.
    EXPECT_FALSE(p.waitForFinished(2500)) << p.readAllStandardError().toStdString();
    // The program has the table open, so it must be gone before the files are changed and removed.
    p.kill();
    p.waitForFinished(3000);

    // The user changes one sample table; uninstall leaves only that, whole.
    {
        // One more byte is enough to change the digest of this file and so to keep all files of
        // the table.
        std::ofstream f(dest + "/Demos/Contacts.svd", std::ios::binary | std::ios::app);
        f << "x";
    }
    const auto un = Uninstall(dest);
    std::vector<std::string> left = Tree(dest);
    EXPECT_EQ(un.tables, std::vector<std::string>{"Demos/Contacts.svi"});
    EXPECT_TRUE(un.kept.empty());
    EXPECT_EQ(left, contacts);
}

// The sample table edited as a user edits it, a memo and a picture through
// the dataset component, then the uninstaller run: the table is left whole,
// the report names it, and a fresh process opens it with the edits.
TEST_F(RealPayloadTest, UninstallLeavesAnEditedTableThatOpens) {
    InstallRealPayload();
    const std::string table = dest + "/Demos/Contacts.svi";
    const std::string picture = sv::samples::MakeBmp(16, 16, 0x204060, 0xF0E0D0);
    {
        // The dataset lives in its own block, so it is closed and destroyed before the uninstaller
        // looks at the files.
        sv::component::TSorvandel ds;
        ds.SetTableName(table);
        ds.Open();
        ds.First();
        ds.Edit();
        ds.FieldByName("Notes").SetAsString("Changed after the install.");
        ds.FieldByName("Photo").SetAsString(picture);
        // Puts both edits into the first record, the one the child process reads back.
        ds.Post();
        ds.Close();
    }
    auto scripted = std::make_shared<sv::gui::ScriptedDialogs>();
    {
        // While this object lives, messages go to the scripted dialogs and are recorded, so
        // RunUninstall doesn't wait for a user.
        sv::gui::ScopedDialogs use(scripted);
        EXPECT_EQ(RunUninstall(dest), 0);
    }
    const auto messages = scripted->Messages();
    // Fatal, because the next lines index both messages.
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].kind, sv::gui::MsgKind::Confirmation);
    EXPECT_EQ(messages[1].kind, sv::gui::MsgKind::Information);
    EXPECT_TRUE(messages[1].text.contains("were kept with all their files:\n  Demos/Contacts.svi"))
        << messages[1].text.toStdString();
    EXPECT_EQ(Tree(dest), contacts);

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("SV_KEPT_TABLE", QString::fromStdString(table));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // Starts this same test program again with a filter for one test. A new process has none of
    // this one's state, so what it reads must come from the files. The second option is needed
    // because gtest leaves out tests whose names begin with DISABLED_.
    child.start(QString::fromStdString(fs::read_symlink("/proc/self/exe").string()),
                {"--gtest_filter=KeptTableChild.DISABLED_Opens", "--gtest_also_run_disabled_tests"});
    ASSERT_TRUE(child.waitForFinished(120000));
    const std::string out = child.readAll().toStdString();
    EXPECT_EQ(child.exitCode(), 0) << out;
    // A skipped test also exits with 0, so these printed lines are the proof that the table was
    // opened.
    EXPECT_NE(out.find("Records 4\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Notes Changed after the install.\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Photo " + std::to_string(picture.size()) + " bytes\n"), std::string::npos) << out;
}

// Run by UninstallLeavesAnEditedTableThatOpens in a process of its own.
TEST(KeptTableChild, DISABLED_Opens) {
    const char* table = std::getenv("SV_KEPT_TABLE");
    // Someone running all disabled tests by hand has no kept table to open, so the test is
    // skipped.
    if (!table) GTEST_SKIP() << "run by UninstallLeavesAnEditedTableThatOpens only";
    sv::component::TSorvandel ds;
    ds.SetTableName(table);
    ds.Open();
    ds.First();
    // The parent searches for these exact lines, so the two must change together. The photo is
    // compared by its length.
    std::printf("Records %d\nNotes %s\nPhoto %zu bytes\n", ds.RecordCount(),
                ds.FieldByName("Notes").AsString().c_str(), ds.FieldByName("Photo").AsString().size());
    std::fflush(stdout);
}
#endif
