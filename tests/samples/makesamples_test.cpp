// The sample maker as a user runs it: arguments, exit code, what it prints
// and what it leaves in the folder it was started in.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/tempdir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// The starting -1 is what a program that could not be spawned returns, and one ended by a signal
// gives it too, so neither can match an expected 0 or 2.
struct Outcome {
    int exitCode = -1;
    std::string out, err;
};

// Runs the program with Args in Folder.
Outcome RunSamples(const std::string& folder, const std::vector<std::string>& args) {
    // Both capture files lie in the folder under test and are removed again below; otherwise
    // Entries would count them as made by the program.
    const std::string out = folder + "/.stdout", err = folder + "/.stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // File actions run in the child in the order added, so the test process keeps its own folder.
    // The opens come after the change of folder, so a relative path would be resolved from the new
    // place.
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::string program = SV_SAMPLES_PROGRAM;
    std::vector<std::string> argStore{program};
    argStore.insert(argStore.end(), args.begin(), args.end());
    // The pointers go into the strings of argStore, which must not change from here until the
    // spawn. The null pointer marks the end of the list.
    std::vector<char*> argv;
    for (std::string& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    Outcome r;
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return r;
    int status = 0;
    // A signal can interrupt the wait with EINTR while the child still runs, so the wait is
    // repeated.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = svtest::ReadFileBytes(out);
    r.err = svtest::ReadFileBytes(err);
    fs::remove(out);
    fs::remove(err);
    return r;
}

std::set<std::string> Entries(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(folder)) names.insert(fs::relative(e.path(), folder));
    return names;
}

TEST(MakeSamples, AnUnknownOptionPrintsTheUsageAndMakesNothing) {
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        bool usageOnStdout;
    };
    // Help counts even after a folder name. The rest is misuse, down to an empty argument and no
    // argument at all: code 2 and the usage on the error stream.
    const Case cases[] = {
        {{"--help"}, 0, true},
        {{"-h"}, 0, true},
        {{"tables", "--help"}, 0, true},
        {{"--version"}, 2, false},
        {{"-x"}, 2, false},
        {{"-"}, 2, false},
        {{"--milion", "tables"}, 2, false},
        {{"tables", "--bogus"}, 2, false},
        {{"tables", "more"}, 2, false},
        {{""}, 2, false},
        {{}, 2, false},
    };
    for (const Case& c : cases) {
        std::string label;
        for (const auto& a : c.args) label += "[" + a + "] ";
        SCOPED_TRACE(label);
        svtest::TempDir dir;
        const Outcome r = RunSamples(dir.path(), c.args);
        EXPECT_EQ(r.exitCode, c.exitCode);
        const std::string& usage = c.usageOnStdout ? r.out : r.err;
        EXPECT_NE(usage.find("usage: "), std::string::npos) << r.out << r.err;
        EXPECT_EQ((c.usageOnStdout ? r.err : r.out), "");
        EXPECT_TRUE(Entries(dir.path()).empty());
    }
}

TEST(MakeSamples, MakesTheTablesInTheFolderNamed) {
    svtest::TempDir dir;
    const Outcome r = RunSamples(dir.path(), {"tables"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The paths are printed relative to the start folder. The blob file checked next is made but
    // not printed.
    EXPECT_EQ(r.out, "tables/Expenses.svi\ntables/Contacts.svi\ntables/Inventory.svi\n");
    EXPECT_TRUE(fs::exists(dir / "tables/Contacts.blb"));
    // A folder whose name starts with "-" is named after "--".
    const Outcome dashed = RunSamples(dir.path(), {"--", "-odd"});
    // Without "--" the name would be an unknown option, as "-x" is above, and end with 2.
    ASSERT_EQ(dashed.exitCode, 0) << dashed.err;
    EXPECT_TRUE(fs::exists(dir / "-odd/Expenses.svi"));
}

}  // namespace
