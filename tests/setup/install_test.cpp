#include "setup/install.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <sys/stat.h>

#include <QProcess>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/registry/registry.h"
#include "setup/payload.h"
#include "support/tempdir.h"
#include "support/files.h"

namespace fs = std::filesystem;
using namespace sv::setup;
using sv::reg::Registry;
using sv::reg::Root;

namespace {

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
        archive_entry_set_size(e, it.type == AE_IFREG && it.link.empty() ? it.data.size() : 0);
        archive_write_header(a, e);
        if (it.type == AE_IFREG && it.link.empty()) archive_write_data(a, it.data.data(), it.data.size());
        archive_entry_free(e);
    }
    archive_write_close(a);
    archive_write_free(a);
    return std::string(buf.data(), used);
}

const std::vector<TarItem> kGood = {
    {"Directory/Readme.txt", "read me\n"},
    {"Directory1/kelvaret", "#!/bin/sh\n", AE_IFREG, "", 0755},
    {"Directory2/Expenses.SVI", "table"},
    {"D4Full/sorvdD44.bpl", "package"},
};

class InstallTest : public ::testing::Test {
protected:
    void SetUp() override {
        sv::reg::SetStorePath(Root::CurrentUser, tmp / "user.reg");
        dest = tmp / "home/.local/share/Sorvandel";
    }
    void TearDown() override {
        sv::setup::testing::FailAtFile(0);
        sv::reg::SetStorePath(Root::CurrentUser, "");
    }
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
    EXPECT_THROW(ParsePayload(good.substr(0, good.size() / 2)), sv::rtl::Exception) << "truncated";
    EXPECT_THROW(ParsePayload("plain text, no archive"), sv::rtl::Exception);
}

TEST_F(InstallTest, WrongHashWritesNothing) {
    const std::string archive = tmp / "payload.tar.gz";
    svtest::WriteFileBytes(archive, MakeTar(kGood));
    try {
        ReadPayload(archive, std::string(64, '0'));
        FAIL();
    } catch (const sv::rtl::Exception& e) {
        EXPECT_NE(std::string(e.what()).find("checksum"), std::string::npos);
    }
    EXPECT_FALSE(fs::exists(dest));
    EXPECT_EQ(ReadPayload(archive, Sha256Hex(svtest::ReadFileBytes(archive))).size(), kGood.size());
}

TEST_F(InstallTest, InstallsFilesModesKeysAndLog) {
    const auto result = Install(SorvandelConfig(), Request(kGood));
    EXPECT_EQ(svtest::ReadFileBytes(dest + "/Readme.txt"), "read me\n");
    EXPECT_EQ(fs::status(dest + "/Kelvaret/kelvaret").permissions() & fs::perms::all,
              fs::perms(0755) & fs::perms::all);
    EXPECT_EQ(fs::status(dest + "/Kelvaret/Tables/Expenses.SVI").permissions() & fs::perms::all,
              fs::perms(0644) & fs::perms::all);
    EXPECT_FALSE(fs::exists(dest + "/Delphi4")) << "a version not chosen gets nothing";
    EXPECT_TRUE(UserKey("\\SOFTWARE\\Tavon\\Kelvaret\\Settings"));
    EXPECT_TRUE(UserKey("\\SOFTWARE\\Tavon\\Kelvaret\\TbPrefs"));
    Registry machine(MachineStoreOf(dest));
    ASSERT_TRUE(machine.OpenKey("\\SOFTWARE\\Tavon Software\\Sorvandel\\4.2", false));
    EXPECT_EQ(machine.ReadString("RootDir"), dest);
    const std::string log = svtest::ReadFileBytes(dest + "/Uninstall/install.log");
    EXPECT_NE(log.find("file\t" + Sha256Hex("table") + "\tKelvaret/Tables/Expenses.SVI\n"), std::string::npos);
    EXPECT_NE(log.find("key\tuser\t\\SOFTWARE\\Tavon\\Kelvaret\n"), std::string::npos);
    EXPECT_NE(log.find("value\tmachine\t\\SOFTWARE\\Tavon Software\\Sorvandel\\4.2\tRootDir\n"), std::string::npos);
    EXPECT_EQ(result.written.size(), 3u);
    for (const auto& name : Tree(dest)) EXPECT_EQ(name.find(".sorvdl-stage"), std::string::npos) << name;

    // Uninstall: everything goes, the folder and the keys too.
    const auto un = Uninstall(dest);
    EXPECT_TRUE(un.kept.empty());
    EXPECT_FALSE(fs::exists(dest));
    EXPECT_FALSE(UserKey("\\SOFTWARE\\Tavon\\Kelvaret"));
}

TEST_F(InstallTest, FailureMidCopyLeavesNothing) {
    for (int at : {1, 3}) {
        sv::setup::testing::FailAtFile(at);
        EXPECT_THROW(Install(SorvandelConfig(), Request(kGood)), sv::rtl::Exception);
        EXPECT_FALSE(fs::exists(dest)) << at;
        EXPECT_TRUE(Tree(tmp / "home").empty()) << at;
        EXPECT_FALSE(UserKey("\\SOFTWARE\\Tavon\\Kelvaret"));
    }
}

TEST_F(InstallTest, CancelLeavesNothingAndKeepsWhatWasThere) {
    svtest::WriteFileBytes(dest + "/mine.txt", "user file");
    auto r = Request(kGood);
    r.progress = [](int done, int) { return done < 2; };
    EXPECT_THROW(Install(SorvandelConfig(), r), EInstallCancelled);
    EXPECT_EQ(Tree(dest), std::vector<std::string>{"mine.txt"});
}

TEST_F(InstallTest, LinksPlantedInTheDestinationGetNothing) {
    const std::string outside = tmp / "outside";
    fs::create_directories(outside);
    svtest::WriteFileBytes(outside + "/target.txt", "precious");
    fs::create_directories(dest);
    fs::create_symlink(outside, dest + "/Kelvaret");  // a folder link
    EXPECT_THROW(Install(SorvandelConfig(), Request(kGood)), sv::rtl::Exception);
    EXPECT_EQ(Tree(outside), std::vector<std::string>{"target.txt"});
    EXPECT_EQ(Tree(dest), std::vector<std::string>{"Kelvaret"});

    fs::remove(dest + "/Kelvaret");
    fs::create_symlink(outside + "/target.txt", dest + "/Readme.txt");  // a file link
    Install(SorvandelConfig(), Request(kGood));
    EXPECT_EQ(svtest::ReadFileBytes(outside + "/target.txt"), "precious");
    EXPECT_FALSE(fs::is_symlink(dest + "/Readme.txt"));
    EXPECT_EQ(svtest::ReadFileBytes(dest + "/Readme.txt"), "read me\n");
}

TEST_F(InstallTest, OverAnEarlierInstallChangedFilesStay) {
    Install(SorvandelConfig(), Request(kGood));
    svtest::WriteFileBytes(dest + "/Kelvaret/Tables/Expenses.SVI", "edited by the user");
    auto items = kGood;
    items[0].data = "read me, version two\n";
    items[2].data = "table, version two";
    const auto r = Install(SorvandelConfig(), Request(items));
    EXPECT_EQ(svtest::ReadFileBytes(dest + "/Readme.txt"), "read me, version two\n");
    EXPECT_EQ(svtest::ReadFileBytes(dest + "/Kelvaret/Tables/Expenses.SVI"), "edited by the user");
    EXPECT_EQ(r.kept, std::vector<std::string>{"Kelvaret/Tables/Expenses.SVI"});

    // The second install failing puts the first one's files back.
    items[0].data = "version three\n";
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
    fs::create_symlink(outside, dest + "/Demos");
    {
        std::ofstream log(dest + "/Uninstall/install.log", std::ios::app);
        log << "file\t" << Sha256Hex("read me\n") << "\t../outside/victim\n";
        log << "file\t" << Sha256Hex("read me\n") << "\tDemos/victim\n";
        log << "file\t" << Sha256Hex("read me\n") << "\t/tmp/x\n";
    }
    const auto r = Uninstall(dest);
    EXPECT_TRUE(fs::exists(outside + "/victim"));
    EXPECT_EQ(r.refused, (std::vector<std::string>{"../outside/victim", "/tmp/x"}));
    EXPECT_EQ(r.kept, (std::vector<std::string>{"Demos", "Demos/victim", "Kelvaret/Tables/Expenses.SVI",
                                                "Kelvaret/Tables/Mine.svi"}));
    EXPECT_FALSE(fs::exists(dest + "/Readme.txt"));
    EXPECT_FALSE(fs::exists(dest + "/Kelvaret/kelvaret"));
}

#ifdef SV_PAYLOAD_FILE
// The payload the build makes, installed into a temporary home; the
// installed desktop program starts on the installed sample table.
TEST_F(InstallTest, RealPayloadInstallsAndRuns) {
    const std::string payload = SV_PAYLOAD_FILE;
    ASSERT_TRUE(fs::exists(payload));
    auto entries = ReadPayload(payload, Sha256Hex(svtest::ReadFileBytes(payload)));
    TInstallRequest r;
    r.destination = dest;
    r.entries = entries;
    for (const auto& c : SorvandelConfig().containers)
        if (!c.onRequest) r.included.insert(c.name);
    Install(SorvandelConfig(), r);
    const std::string exe = dest + "/Kelvaret/kelvaret";
    EXPECT_EQ(fs::status(exe).permissions() & fs::perms::all, fs::perms(0755) & fs::perms::all);
    EXPECT_TRUE(fs::exists(dest + "/lib/libsorvandel.so.4"));
    EXPECT_TRUE(fs::exists(dest + "/Kelvaret/Tables/Expenses.SVI"));
    EXPECT_TRUE(fs::exists(dest + "/Kelvaret/Tables/Expenses.SA1"));
    EXPECT_TRUE(fs::exists(dest + "/Demos/Contacts.svi"));

    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("HOME", QString::fromStdString(tmp / "home"));
    env.insert("XDG_CONFIG_HOME", QString::fromStdString(tmp / "home/.config"));
    env.remove("SORVANDEL_REGISTRY_DIR");
    env.remove("LD_LIBRARY_PATH");
    p.setProcessEnvironment(env);
    p.start(QString::fromStdString(exe), {QString::fromStdString(dest + "/Kelvaret/Tables/Expenses.SVI")});
    ASSERT_TRUE(p.waitForStarted(5000));
    // Still running after a while: the library was found and the table opened
    // without an error box ending the run.
    EXPECT_FALSE(p.waitForFinished(2500)) << p.readAllStandardError().toStdString();
    p.kill();
    p.waitForFinished(3000);

    // The user changes one sample table; uninstall leaves only that.
    {
        std::ofstream f(dest + "/Demos/Contacts.svd", std::ios::binary | std::ios::app);
        f << "x";
    }
    const auto un = Uninstall(dest);
    std::vector<std::string> left = Tree(dest);
    EXPECT_EQ(un.kept, std::vector<std::string>{"Demos/Contacts.svd"});
    EXPECT_EQ(left, (std::vector<std::string>{"Demos", "Demos/Contacts.svd"}));
}
#endif
