#include "engine/sharedchanges.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string_view>
#include <thread>

namespace sv::engine {

struct TSharedChanges::Page {
    std::atomic<uint64_t> Sequence;
    std::atomic<int64_t> PauseUntilNs;
};
static_assert(std::atomic<uint64_t>::is_always_lock_free && std::atomic<int64_t>::is_always_lock_free,
              "the page is shared between processes: its atomics must not need a lock");

namespace {

constexpr std::size_t kPageSize = 4096;

int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The object the name gives is still the one Fd holds.
bool StillNamed(int fd, const std::string& name) {
    struct stat mine {}, named {};
    if (::fstat(fd, &mine) != 0) return false;
    const std::string path = "/dev/shm" + name;
    if (::stat(path.c_str(), &named) != 0) return false;
    return mine.st_ino == named.st_ino && mine.st_dev == named.st_dev;
}

// Pages that no process is attached to any more: their last user died
// without removing the name (a killed process). Bounded, so a close never
// pays for a folder full of them at once.
void SweepUnused() {
    DIR* dir = ::opendir("/dev/shm");
    if (dir == nullptr) return;
    int looked = 0;
    while (const dirent* e = ::readdir(dir)) {
        if (std::string_view(e->d_name).rfind("sorvandel.", 0) != 0) continue;
        if (++looked > 64) break;
        const std::string name = std::string("/") + e->d_name;
        const int fd = ::shm_open(name.c_str(), O_RDWR | O_CLOEXEC, 0);
        if (fd < 0) continue;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && StillNamed(fd, name)) ::shm_unlink(name.c_str());
        ::close(fd);
    }
    ::closedir(dir);
}

}  // namespace

std::string TSharedChanges::NameFor(const io::File& info) {
    const io::FileId id = info.Identity();
    char name[64];
    std::snprintf(name, sizeof name, "/sorvandel.%llx.%llx", static_cast<unsigned long long>(id.Device),
                  static_cast<unsigned long long>(id.Inode));
    return name;
}

bool TSharedChanges::Attach(const io::File& info) {
    Detach();
    std::string name;
    try {
        name = NameFor(info);
    } catch (const std::exception&) {
        return false;
    }
    // A page removed between our open and our lock is left for a fresh one.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const int fd = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0) return false;
        int rc;
        do rc = ::flock(fd, LOCK_SH);
        while (rc != 0 && errno == EINTR);
        if (rc != 0) {
            ::close(fd);
            return false;
        }
        if (!StillNamed(fd, name)) {
            ::close(fd);
            continue;
        }
        // Another user's umask may have narrowed the mode; the page itself
        // tells nothing of the table, and every user of it must write it.
        ::fchmod(fd, 0666);
        struct stat st {};
        if (::fstat(fd, &st) != 0 || (static_cast<std::size_t>(st.st_size) < kPageSize &&
                                       ::ftruncate(fd, static_cast<off_t>(kPageSize)) != 0)) {
            ::close(fd);
            return false;
        }
        void* map = ::mmap(nullptr, kPageSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (map == MAP_FAILED) {
            ::close(fd);
            return false;
        }
        // A fresh object is zero-filled: sequence 0 (no change), no pause.
        page_ = static_cast<Page*>(map);
        fd_ = fd;
        name_ = name;
        depth_ = 0;
        myPause_ = 0;
        return true;
    }
    return false;
}

void TSharedChanges::Detach() noexcept {
    if (page_ == nullptr) return;
    if (depth_ > 0) {
        depth_ = 1;
        EndChange();
    }
    EndPause();
    // The last one out removes the name; the check under the exclusive lock
    // keeps us from removing a newer object that took the name meanwhile.
    bool last = false;
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0 && StillNamed(fd_, name_)) {
        ::shm_unlink(name_.c_str());
        last = true;
    }
    ::munmap(page_, kPageSize);
    page_ = nullptr;
    ::close(fd_);
    fd_ = -1;
    if (last) SweepUnused();
}

void TSharedChanges::SettleAfterCrash() {
    if (page_ == nullptr) return;
    uint64_t s = page_->Sequence.load();
    while (InChange(s) && !page_->Sequence.compare_exchange_weak(s, s + 1)) {
    }
}

void TSharedChanges::BeginChange() {
    if (page_ == nullptr || depth_++ > 0) return;
    if (page_->PauseUntilNs.load() != 0) {
        // A reader asked for a moment without changes; it gets at most the
        // time it named.
        for (int64_t until; (until = page_->PauseUntilNs.load()) != 0 && NowNs() < until;)
            std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    page_->Sequence.fetch_add(1);
}

void TSharedChanges::EndChange() {
    if (page_ == nullptr || depth_ == 0 || --depth_ > 0) return;
    page_->Sequence.fetch_add(1);
}

uint64_t TSharedChanges::Sequence() const { return page_ == nullptr ? 0 : page_->Sequence.load(); }

void TSharedChanges::AskPause(int64_t forNs) {
    if (page_ == nullptr) return;
    const int64_t until = NowNs() + forNs;
    int64_t cur = page_->PauseUntilNs.load();
    // Never shorten another reader's pause.
    while (cur < until && !page_->PauseUntilNs.compare_exchange_weak(cur, until)) {
    }
    myPause_ = until;
}

void TSharedChanges::EndPause() {
    if (page_ == nullptr || myPause_ == 0) return;
    int64_t mine = myPause_;
    page_->PauseUntilNs.compare_exchange_strong(mine, 0);
    myPause_ = 0;
}

}  // namespace sv::engine
