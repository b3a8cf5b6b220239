// The example program as a reader of the README runs it: what it prints is
// what the README says it prints, and it can be run again in the same folder.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/tempdir.h"

extern char** environ;

namespace {

struct Outcome {
    int exitCode = -1;
    std::string out, err;
};

// Runs the program with the one argument Folder; its output goes beside it.
Outcome RunPhonebook(const std::string& scratch, const std::string& folder) {
    const std::string out = scratch + "stdout", err = scratch + "stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::string program = SV_PHONEBOOK_PROGRAM;
    std::string arg = folder;
    char* argv[] = {program.data(), arg.data(), nullptr};
    Outcome r;
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return r;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = svtest::ReadFileBytes(out);
    r.err = svtest::ReadFileBytes(err);
    return r;
}

// The indented block that follows the first line of the README naming the
// program's run, without its indent.
std::string ReadmeOutput() {
    std::istringstream readme(svtest::ReadFileBytes(SV_README_FILE));
    std::string line, block;
    bool after = false, inBlock = false;
    while (std::getline(readme, line)) {
        if (!after) {
            after = line.find("build/examples/phonebook FOLDER") != std::string::npos;
            continue;
        }
        const bool indented = line.rfind("    ", 0) == 0;
        if (indented) {
            inBlock = true;
            block += line.substr(4) + "\n";
        } else if (inBlock && !line.empty()) {
            break;
        } else if (inBlock) {
            block += "\n";
        }
    }
    while (block.size() > 1 && block.ends_with("\n\n")) block.pop_back();
    return block;
}

TEST(Phonebook, PrintsWhatTheReadmeShows) {
    svtest::TempDir dir;
    const std::string tables = dir / "tables";
    std::filesystem::create_directory(tables);
    const std::string want = ReadmeOutput();
    ASSERT_FALSE(want.empty()) << "no output block after the program's run in the README";
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        const Outcome r = RunPhonebook(dir.path(), tables);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, want);
    }
    EXPECT_TRUE(std::filesystem::exists(tables + "/people.svi"));
    EXPECT_TRUE(std::filesystem::exists(tables + "/people.blb"));
}

}  // namespace
