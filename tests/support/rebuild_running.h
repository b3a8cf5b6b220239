#pragma once
// A folder held as a rebuild at work holds it (an exclusive flock on the
// folder itself), for tests that reach the engine only through its exported
// interface: what a second rebuild, or a table utility, meets there. The
// engine's own tests hold it with sv::engine::TFolderClaim.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>

namespace svtest {

class RebuildRunning {
public:
    explicit RebuildRunning(const std::string& folder)
        : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        held_ = fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
    }
    ~RebuildRunning() {
        if (fd_ >= 0) ::close(fd_);
    }
    RebuildRunning(const RebuildRunning&) = delete;
    RebuildRunning& operator=(const RebuildRunning&) = delete;
    bool Held() const { return held_; }

private:
    int fd_;
    bool held_ = false;
};

}  // namespace svtest
