#include "engine/folderclaim.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace sv::engine {

namespace {

int OpenFolder(const std::string& folder) {
    const std::string path = folder.empty() ? "." : folder;
    for (;;) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0 || errno != EINTR) return fd;
    }
}

// 0 when the lock was taken, else errno (EWOULDBLOCK when held elsewhere).
int TryLock(int fd, int operation) {
    for (;;) {
        if (::flock(fd, operation | LOCK_NB) == 0) return 0;
        if (errno != EINTR) return errno;
    }
}

}  // namespace

TFolderClaim::TFolderClaim(const std::string& folder, TKind kind) {
    const int fd = OpenFolder(folder);
    if (fd < 0) {
        error_ = errno;
        return;
    }
    const int err = TryLock(fd, kind == TKind::kExclusive ? LOCK_EX : LOCK_SH);
    if (err == 0) {
        fd_ = fd;
        state_ = TState::kHeld;
        return;
    }
    ::close(fd);
    if (err != EWOULDBLOCK) {
        error_ = err;
        return;
    }
    if (kind == TKind::kShared) {
        state_ = TState::kRebuildRunning;
        return;
    }
    // Who holds it: a shared probe passes beside shared claims only. A claim
    // dropped in between shows as shared; the caller refuses either way.
    state_ = TState::kRebuildRunning;
    const int probe = OpenFolder(folder);
    if (probe >= 0) {
        if (TryLock(probe, LOCK_SH) == 0) state_ = TState::kSharedHeld;
        ::close(probe);
    }
}

TFolderClaim::~TFolderClaim() {
    if (fd_ >= 0) ::close(fd_);   // closing the only descriptor drops the lock
}

}  // namespace sv::engine
