#include "engine/sharedchanges.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <chrono>
#include <cstdio>
#include <string_view>
#include <thread>

namespace sv::engine {

struct TSharedChanges::Page {
    std::atomic<uint64_t> Sequence;
    std::atomic<int64_t> PauseUntilNs;
    std::atomic<uint32_t> Removed;
};
static_assert(offsetof(TSharedChanges::Page, Removed) == 16, "the remover writes the mark by its offset");
static_assert(std::atomic<uint64_t>::is_always_lock_free && std::atomic<int64_t>::is_always_lock_free,
              "the page is shared between processes: its atomics must not need a lock");

namespace {

constexpr std::size_t kPageSize = 4096;

int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Byte offset of Page::Removed, for a remover that has not mapped the page.
constexpr off_t kRemovedAt = 16;

// Marks the object Fd holds as removed and removes its name; the caller
// holds the object's exclusive lock, so nobody is attached to it.
void Remove(int fd, const std::string& name) {
    const uint32_t one = 1;
    if (::pwrite(fd, &one, sizeof one, kRemovedAt) == static_cast<ssize_t>(sizeof one)) ::shm_unlink(name.c_str());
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
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) Remove(fd, name);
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
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            ::close(fd);
            return false;
        }
        if (static_cast<std::size_t>(st.st_size) < kPageSize) {
            // New: another user's umask may have narrowed its mode; the page
            // tells nothing of the table, and every user of it must write it.
            ::fchmod(fd, 0666);
            if (::ftruncate(fd, static_cast<off_t>(kPageSize)) != 0) {
                ::close(fd);
                return false;
            }
        }
        void* map = ::mmap(nullptr, kPageSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (map == MAP_FAILED) {
            ::close(fd);
            return false;
        }
        // Opened just before its last user removed it: a fresh one takes
        // the name.
        if (static_cast<Page*>(map)->Removed.load() != 0) {
            ::munmap(map, kPageSize);
            ::close(fd);
            continue;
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
    // The last one out removes the name. While attached we held the
    // object's shared lock, so nobody removed it meanwhile: the name is ours.
    bool last = false;
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
        Remove(fd_, name_);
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
