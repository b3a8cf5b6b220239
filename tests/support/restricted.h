#pragma once
// Work run in a child process under the file-system restrictions a user
// meets and root does not: permission bits, a read-only file system.
//
// Root ignores permission bits, and the tests run as root in CI. So a child
// that is to meet them gives up root for the unprivileged user nobody
// (65534), and the folder it works in is handed to that user first: the bits
// then hold for the child as they hold for an ordinary owner of the files.
// Run as an ordinary user, the child keeps its user.
//
// Work answers an empty text when every check held, else what broke. The
// child ends with _exit: it runs no destructors of the test process.
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace svtest {

inline constexpr uid_t kNobody = 65534;

namespace detail {

// Exit code of a child that could not set up its restriction.
inline constexpr int kNoRestriction = 77;

inline void WriteAllTo(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
}

// Forks; the child runs Restrict (false: no restriction possible, exit 77),
// then Work, and reports Work's text. Answers nullopt for exit 77.
inline std::optional<std::string> RunChild(const std::function<bool()>& restrict,
                                           const std::function<std::string()>& work) {
    int fds[2];
    if (::pipe(fds) != 0) return "pipe failed";
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return "fork failed";
    if (pid == 0) {
        ::close(fds[0]);
        if (!restrict()) ::_exit(kNoRestriction);
        std::string text;
        try {
            text = work();
        } catch (const std::exception& e) {
            text = std::string("exception: ") + e.what();
        } catch (...) {
            text = "unknown exception";
        }
        WriteAllTo(fds[1], text);
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == kNoRestriction) return std::nullopt;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "the child ended abnormally (status " + std::to_string(status) + ") " + text;
    return text;
}

}  // namespace detail

// Runs Work in a child as the owner of Folder's contents, without root's
// disregard of permission bits (see above). Folder itself and everything in
// it change owner when run as root. Nullopt when root cannot give the files
// to nobody or become nobody here (a container without those capabilities).
inline std::optional<std::string> RunAsOwner(const std::string& folder, const std::function<std::string()>& work) {
    const bool root = ::geteuid() == 0;
    if (root) {
        if (::lchown(folder.c_str(), kNobody, kNobody) != 0) return std::nullopt;
        for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
            if (::lchown(e.path().c_str(), kNobody, kNobody) != 0) return std::nullopt;
    }
    return detail::RunChild(
        [root] {
            if (!root) return true;
            return ::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0;
        },
        work);
}

// Runs Work in a child that sees Folder as a read-only file system: a
// read-only bind mount in a mount namespace of its own (in a user namespace
// too when not run as root), gone with the child. Nullopt when the system
// allows no such mount here.
inline std::optional<std::string> RunOnReadOnlyMount(const std::string& folder,
                                                     const std::function<std::string()>& work) {
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    return detail::RunChild(
        [&] {
            auto put = [](const char* file, const std::string& text) {
                const int fd = ::open(file, O_WRONLY | O_CLOEXEC);
                if (fd < 0) return false;
                const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
                ::close(fd);
                return ok;
            };
            if (uid == 0) {
                if (::unshare(CLONE_NEWNS) != 0) return false;
            } else {
                if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
                if (!put("/proc/self/setgroups", "deny") ||
                    !put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
                    !put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
                    return false;
            }
            // Private first, so that nothing of this reaches the test's own
            // mounts; the remount keeps the flags a user namespace may not drop.
            struct statvfs vfs {};
            if (::statvfs(folder.c_str(), &vfs) != 0) return false;
            unsigned long keep = 0;
            if (vfs.f_flag & ST_NOSUID) keep |= MS_NOSUID;
            if (vfs.f_flag & ST_NODEV) keep |= MS_NODEV;
            if (vfs.f_flag & ST_NOEXEC) keep |= MS_NOEXEC;
            if (vfs.f_flag & ST_NOATIME) keep |= MS_NOATIME;
            if (vfs.f_flag & ST_NODIRATIME) keep |= MS_NODIRATIME;
            if (vfs.f_flag & ST_RELATIME) keep |= MS_RELATIME;
            return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                   ::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
                   ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY | keep, nullptr) == 0;
        },
        work);
}

}  // namespace svtest
