#pragma once
// A child process that runs one disabled test of this same program (this
// program started again), for tests that need a second process on the same
// files: a writer beside a reader, readers beside a copy. The child learns
// its part from one environment variable, "VALUE|input fd|output fd", and
// talks with the parent in lines over two pipes.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace svtest {

struct ChildTest {
    pid_t pid = -1;
    int commands = -1;   // the parent's end of the child's input
    int answers = -1;    // the parent's end of the child's output
    std::string pending;

    ChildTest() = default;
    ChildTest(const ChildTest&) = delete;
    ChildTest& operator=(const ChildTest&) = delete;
    ~ChildTest() { Finish(); }

    // Ends the child's input and waits for it; answers its wait status.
    int Finish() {
        int status = 0;
        if (commands >= 0) close(commands);
        if (pid > 0) waitpid(pid, &status, 0);
        if (answers >= 0) close(answers);
        commands = answers = pid = -1;
        return status;
    }

    bool Send(const std::string& line) {
        const std::string l = line + "\n";
        return write(commands, l.data(), l.size()) == static_cast<ssize_t>(l.size());
    }

    // One line of the child's answers, waiting at most TimeoutMs (0: only
    // what has come already); false when none came or the child ended.
    bool ReadLine(std::string& line, int timeoutMs) {
        for (;;) {
            const std::size_t nl = pending.find('\n');
            if (nl != std::string::npos) {
                line = pending.substr(0, nl);
                pending.erase(0, nl + 1);
                return true;
            }
            pollfd p{answers, POLLIN, 0};
            if (poll(&p, 1, timeoutMs) != 1) return false;
            char buf[4096];
            const ssize_t n = read(answers, buf, sizeof buf);
            if (n <= 0) return false;
            pending.append(buf, static_cast<std::size_t>(n));
        }
    }

    bool Running() const { return pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0; }
};

// Starts the disabled test TestName ("Suite.DISABLED_Name") of this program
// with Variable = "Value|input fd|output fd"; the child's standard output
// goes to /dev/null.
inline bool SpawnChildTest(ChildTest& c, const char* variable, const std::string& value,
                           const std::string& testName) {
    int toChild[2], fromChild[2];
    if (pipe2(toChild, O_CLOEXEC) != 0) return false;
    if (pipe2(fromChild, O_CLOEXEC) != 0) {
        close(toChild[0]);
        close(toChild[1]);
        return false;
    }
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
        if (std::string_view(*e).rfind(variable, 0) != 0) env.emplace_back(*e);
    env.push_back(std::string(variable) + "=" + value + "|" + std::to_string(toChild[0]) + "|" +
                  std::to_string(fromChild[1]));
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string exe = "/proc/self/exe", all = "--gtest_also_run_disabled_tests", filter = "--gtest_filter=" + testName;
    char* argv[] = {exe.data(), all.data(), filter.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // The child's ends stay open across the start (duplicating them onto
    // themselves clears close-on-exec).
    posix_spawn_file_actions_adddup2(&actions, toChild[0], toChild[0]);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], fromChild[1]);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(toChild[0]);
    close(fromChild[1]);
    c.commands = toChild[1];
    c.answers = fromChild[0];
    if (rc != 0) return false;
    c.pid = pid;
    return true;
}

// In the child: its value and its two pipe ends; false when this process is
// not such a child.
struct ChildEnds {
    std::string value;
    FILE* in = nullptr;
    int out = -1;
    bool Say(const std::string& line) const {
        const std::string l = line + "\n";
        return write(out, l.data(), l.size()) == static_cast<ssize_t>(l.size());
    }
};

inline bool ChildOf(const char* variable, ChildEnds& ends) {
    const char* spec = getenv(variable);
    if (spec == nullptr) return false;
    const std::string s = spec;
    const std::size_t b = s.rfind('|');
    const std::size_t a = s.rfind('|', b - 1);
    if (a == std::string::npos || b == std::string::npos) return false;
    ends.value = s.substr(0, a);
    ends.in = fdopen(std::stoi(s.substr(a + 1, b - a - 1)), "r");
    ends.out = std::stoi(s.substr(b + 1));
    return ends.in != nullptr;
}

}  // namespace svtest
