#include "engine/sharedchanges.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <chrono>
#include <cstdio>
#include <string_view>
#include <cstdlib>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace sv::engine {

struct TSharedChanges::Page {
    std::atomic<uint64_t> Sequence;
    std::atomic<uint64_t> PauseRequest;
    std::atomic<uint32_t> Removed;
    uint32_t Unused;
    std::atomic<uint64_t> WriterSign;
};
static_assert(offsetof(TSharedChanges::Page, PauseRequest) == 8 && offsetof(TSharedChanges::Page, Removed) == 16 &&
                  offsetof(TSharedChanges::Page, WriterSign) == 24,
              "the page's layout is shared with other processes");
static_assert(std::atomic<uint64_t>::is_always_lock_free && std::atomic<uint32_t>::is_always_lock_free,
              "the page is shared between processes: its atomics must not need a lock");

namespace {

constexpr std::size_t kPageSize = TSharedChanges::kPageBytes;
struct TInFlight {
    std::atomic<uint64_t> Sequence;
    uint64_t Device;
    uint64_t Inode;
    int64_t BirthNs;
    uint64_t Offset;
    uint32_t Length;
    uint32_t Unused;
    unsigned char Bytes[TSharedChanges::kMostInFlight];
};
constexpr std::size_t kInFlightOffset = 4096;
static_assert(offsetof(TInFlight, Bytes) == 48, "the bytes begin at byte 4144 of the page");
static_assert(kInFlightOffset + sizeof(TInFlight) <= kPageSize, "the write in flight fits the page");

TInFlight& InFlightOf(TSharedChanges::Page* page) {
    return *reinterpret_cast<TInFlight*>(reinterpret_cast<unsigned char*>(page) + kInFlightOffset);
}

// A page whose killed writer left a write in flight: the table's next writer
// finishes that write, so the page is kept for it.
bool KeptForNextWriter(TSharedChanges::Page* page) {
    const uint64_t seq = page->Sequence.load();
    return TSharedChanges::InChange(seq) && InFlightOf(page).Sequence.load() == seq;
}

// Where the system keeps shared memory objects by their names.
constexpr const char* kShmFolder = "/dev/shm";
// Pages of killed processes one sweep opens at the most.
constexpr int kMostSwept = 1024;

int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Whether this process may create the page of a table its owner owns: only
// the owner, or root, which hands the page to the owner.
bool MayCreate(const io::FileOwner& table) {
    const uid_t me = ::geteuid();
    return me == 0 || me == table.Uid;
}

// The mode a new page of the table takes: what the table's information file
// allows, group write only where the page can take the file's group.
mode_t PageMode(const io::FileOwner& table, bool groupIsTables) {
    mode_t mode = table.Mode & 0666;
    if (!groupIsTables) mode &= ~mode_t{0020};
    return mode;
}

// Whether a page in state St may be used for the table owned as Table: its
// owner's, no more writable than the table, whole.
bool OwnedLikeTable(const struct stat& st, const io::FileOwner& table) {
    if (static_cast<std::size_t>(st.st_size) != kPageSize) return false;
    if (st.st_uid != table.Uid) return false;
    if ((st.st_mode & 0222 & ~(table.Mode & 0222)) != 0) return false;
    if ((st.st_mode & 0020) != 0 && st.st_gid != table.Gid) return false;
    return true;
}

// Gives a page this process just created its owner, mode and size; the
// caller holds its exclusive lock, so nobody uses it before.
bool MakeWhole(int fd, const io::FileOwner& table) {
    bool groupIsTables;
    if (::geteuid() == 0)
        groupIsTables = ::fchown(fd, table.Uid, table.Gid) == 0;
    else
        groupIsTables = ::fchown(fd, static_cast<uid_t>(-1), table.Gid) == 0;
    if (::geteuid() == 0 && !groupIsTables) return false;  // the owner would not be the table's
    if (::fchmod(fd, PageMode(table, groupIsTables)) != 0) return false;
    return ::fallocate(fd, 0, 0, static_cast<off_t>(kPageSize)) == 0;
}

bool LockWait(int fd, int how) {
    int rc;
    do rc = ::flock(fd, how);
    while (rc != 0 && errno == EINTR);
    return rc == 0;
}

// Marks the page as removed and removes its name; the caller holds the
// object's exclusive lock, so no process has it mapped. A name that cannot
// be removed (another user's, in the sticky /dev/shm) keeps the page
// unmarked. (The page's calls are kept apart from the table files' writes:
// no pwrite or ftruncate.)
void Remove(TSharedChanges::Page* page, const std::string& name) {
    if (page != nullptr) page->Removed.store(1);
    if (::shm_unlink(name.c_str()) != 0 && page != nullptr) page->Removed.store(0);
}

// Pages of this user that no process is attached to any more: their last
// user died without removing the name (a killed process), or died while it
// made the page. Other users' pages are not this process's to remove.
void SweepUnused() {
    DIR* dir = ::opendir(kShmFolder);
    if (dir == nullptr) return;
    const uid_t me = ::geteuid();
    int opened = 0;
    while (const dirent* e = ::readdir(dir)) {
        if (std::string_view(e->d_name).rfind("sorvandel.", 0) != 0) continue;
        struct stat st {};
        if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        if (me != 0 && st.st_uid != me) continue;
        if (++opened > kMostSwept) break;
        const std::string name = std::string("/") + e->d_name;
        const int fd = ::shm_open(name.c_str(), O_RDWR | O_CLOEXEC, 0);
        if (fd < 0) continue;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &st) == 0) {
            void* map = static_cast<std::size_t>(st.st_size) == kPageSize
                            ? ::mmap(nullptr, kPageSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)
                            : MAP_FAILED;
            auto* page = map == MAP_FAILED ? nullptr : static_cast<TSharedChanges::Page*>(map);
            if (page == nullptr || !KeptForNextWriter(page)) Remove(page, name);
            if (map != MAP_FAILED) ::munmap(map, kPageSize);
        }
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

namespace {

// The pages this process has mapped. A page stays mapped (and its lock held)
// while some open uses it and, idle, until kKeptIdle others are idle after
// it or the process ends: a table opened again and again pays for the
// mapping once.
struct TMapping {
    std::string Name;
    int Fd = -1;
    TSharedChanges::Page* Page = nullptr;
    bool Writable = false;
    // This process may remove the name (the page's owner, or root).
    bool MayRemove = false;
    int Users = 0;
    uint64_t IdleSince = 0;  // a tick of the cache, for the oldest idle
};

constexpr std::size_t kKeptIdle = 8;

// Opens the page Name as it is, writable when its mode lets this process,
// else read-only; creates it when there is none and this process may.
// Answers the descriptor (-1: none; errno EEXIST or EAGAIN when another
// process made the page or took the draft meanwhile: try again).
int OpenPage(const std::string& name, const io::FileOwner& table, bool& writable) {
    writable = true;
    int fd = ::shm_open(name.c_str(), O_RDWR | O_CLOEXEC, 0);
    if (fd < 0 && errno == EACCES) {
        writable = false;
        fd = ::shm_open(name.c_str(), O_RDONLY | O_CLOEXEC, 0);
    }
    if (fd >= 0 || errno != ENOENT || !MayCreate(table)) return fd;
    // Made whole under a name of its own and then linked into place, so that
    // no process ever finds the page half made, and one killed meanwhile
    // leaves only its own name (swept like any page nobody holds).
    static std::atomic<unsigned> made{0};
    const std::string draft =
        name + ".new." + std::to_string(::getpid()) + "." + std::to_string(made.fetch_add(1));
    fd = ::shm_open(draft.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    bool placed = LockWait(fd, LOCK_EX) && MakeWhole(fd, table);
    int why = EPERM;
    if (placed) {
        placed = ::linkat(AT_FDCWD, (std::string(kShmFolder) + draft).c_str(), AT_FDCWD,
                          (std::string(kShmFolder) + name).c_str(), 0) == 0;
        // A sweep that took the draft for a killed maker's (before our lock)
        // leaves nothing to link: made again.
        why = errno == ENOENT ? EAGAIN : errno;
    }
    ::shm_unlink(draft.c_str());
    if (!placed) {
        ::close(fd);
        errno = why;
        return -1;
    }
    return fd;
}

// Maps the page Name of a table owned as Table, or nothing. Never raises.
bool MapPage(const std::string& name, const io::FileOwner& table, TMapping& m) {
    // A page removed between our open and our lock is left for a fresh one.
    for (int attempt = 0; attempt < 8; ++attempt) {
        bool writable = false;
        const int fd = OpenPage(name, table, writable);
        if (fd < 0) {
            if (errno == EEXIST || errno == EAGAIN) continue;
            return false;
        }
        struct stat st {};
        if (!LockWait(fd, LOCK_SH) || ::fstat(fd, &st) != 0) {
            ::close(fd);
            return false;
        }
        const bool mayRemove = ::geteuid() == 0 || st.st_uid == ::geteuid();
        if (st.st_nlink == 0) {  // removed before we held our lock
            ::close(fd);
            continue;
        }
        if (!OwnedLikeTable(st, table)) {
            // One of ours in a wrong state (cut short by a killed maker, or
            // of a wider mode) nobody uses goes, and a fresh one is made.
            if (mayRemove && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
                Remove(nullptr, name);
                ::close(fd);
                continue;
            }
            ::close(fd);
            return false;
        }
        void* map = ::mmap(nullptr, kPageSize, PROT_READ | (writable ? PROT_WRITE : 0), MAP_SHARED, fd, 0);
        if (map == MAP_FAILED) {
            ::close(fd);
            return false;
        }
        auto* page = static_cast<TSharedChanges::Page*>(map);
        // The name is still this page's (its link count says so), so a
        // removal mark is one whose removal failed: the page stands.
        if (page->Removed.load() != 0) {
            if (!writable) {
                ::munmap(map, kPageSize);
                ::close(fd);
                return false;
            }
            page->Removed.store(0);
        }
        // A fresh object is zero-filled: sequence 0 (no change), no pause.
        m = TMapping{name, fd, page, writable, mayRemove, 0, 0};
        return true;
    }
    return false;
}

// Lets the page go; the last process holding it removes its name.
void UnmapPage(TMapping& m) noexcept {
    bool last = false;
    if (m.MayRemove && m.Writable && !KeptForNextWriter(m.Page) && ::flock(m.Fd, LOCK_EX | LOCK_NB) == 0) {
        // While mapped we held the shared lock, so nobody removed it
        // meanwhile: the name is ours.
        Remove(m.Page, m.Name);
        last = true;
    }
    ::munmap(m.Page, kPageSize);
    ::close(m.Fd);
    m.Fd = -1;
    m.Page = nullptr;
    if (last) SweepUnused();
}

class TMappings;
TMappings& Mappings();

// Never destroyed: tables still open when the process ends are closed by
// other static objects' destructors, which may run after this one's would.
// At exit the idle pages go, and from then on every page no open uses.
class TMappings {
public:
    TMappings() {
        ::pthread_atfork([] { Mappings().mu_.lock(); }, [] { Mappings().mu_.unlock(); },
                         [] {
                             Mappings().ForkedChild();
                             Mappings().mu_.unlock();
                         });
        std::atexit([] { Mappings().AtExit(); });
    }

    void AtExit() noexcept {
        {
            const std::lock_guard<std::mutex> lock(mu_);
            exiting_ = true;
        }
        ReleaseIdle();
    }

    // A forked child shares its parent's open descriptions of the pages, and
    // so their flocks: it opens each page afresh under the same descriptor
    // and takes a shared lock of its own, so that neither process takes the
    // other's lock for its own when it looks whether it is the last user.
    // (Async-signal-safe calls only.)
    void ForkedChild() noexcept {
        for (TMapping& m : list_) {
            char path[40];
            std::snprintf(path, sizeof path, "/proc/self/fd/%d", m.Fd);
            const int fresh = ::openat(AT_FDCWD, path, (m.Writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
            if (fresh < 0) {
                m.MayRemove = false;  // the lock is the parent's too: never taken for ours
                continue;
            }
            ::flock(fresh, LOCK_SH);
            ::dup3(fresh, m.Fd, O_CLOEXEC);
            ::close(fresh);
        }
    }

    TSharedChanges::Page* Use(const std::string& name, const io::FileOwner& table, bool& writable) {
        const std::lock_guard<std::mutex> lock(mu_);
        for (TMapping& m : list_)
            if (m.Name == name) {
                ++m.Users;
                writable = m.Writable;
                return m.Page;
            }
        TMapping m;
        if (!MapPage(name, table, m)) return nullptr;
        m.Users = 1;
        writable = m.Writable;
        list_.push_back(std::move(m));
        return list_.back().Page;
    }

    void Leave(TSharedChanges::Page* page) noexcept {
        const std::lock_guard<std::mutex> lock(mu_);
        for (TMapping& m : list_)
            if (m.Page == page && --m.Users == 0) m.IdleSince = ++tick_;
        std::size_t idle = 0;
        for (const TMapping& m : list_) idle += m.Users == 0;
        const std::size_t keep = exiting_ ? 0 : kKeptIdle;
        while (idle > keep) {
            auto oldest = list_.end();
            for (auto it = list_.begin(); it != list_.end(); ++it)
                if (it->Users == 0 && (oldest == list_.end() || it->IdleSince < oldest->IdleSince)) oldest = it;
            UnmapPage(*oldest);
            list_.erase(oldest);
            --idle;
        }
    }

    void ReleaseIdle() noexcept {
        const std::lock_guard<std::mutex> lock(mu_);
        for (auto it = list_.begin(); it != list_.end();) {
            if (it->Users == 0) {
                UnmapPage(*it);
                it = list_.erase(it);
            } else {
                ++it;
            }
        }
    }

private:
    std::mutex mu_;
    std::vector<TMapping> list_;
    uint64_t tick_ = 0;
    bool exiting_ = false;
};

// A T made once and never destroyed.
template <class T>
class TNoDestructor {
public:
    TNoDestructor() { ::new (static_cast<void*>(storage_)) T(); }
    TNoDestructor(const TNoDestructor&) = delete;
    TNoDestructor& operator=(const TNoDestructor&) = delete;
    T& get() { return *std::launder(reinterpret_cast<T*>(storage_)); }

private:
    alignas(T) unsigned char storage_[sizeof(T)];
};

TMappings& Mappings() {
    static TNoDestructor<TMappings> mappings;
    return mappings.get();
}

constexpr uint64_t kDurationMask = 0xFFFFFFFFu;

int64_t DurationNs(uint64_t request) {
    return std::min<int64_t>(static_cast<int64_t>(request & kDurationMask) * 1000, TSharedChanges::kMostWaitNs);
}

// A sign no other writer is likely to have taken: the process, the time and
// a count mixed (splitmix64).
uint64_t NewSign() {
    static std::atomic<uint64_t> count{0};
    uint64_t z = (static_cast<uint64_t>(::getpid()) << 32) ^ static_cast<uint64_t>(NowNs()) ^
                 (count.fetch_add(1) * 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    z ^= z >> 31;
    z &= io::File::kMaxSign;
    return z == 0 ? 1 : z;
}

}  // namespace

bool TSharedChanges::Attach(const io::File& info, bool writer) {
    Detach();
    try {
        page_ = Mappings().Use(NameFor(info), info.Owner(), writable_);
    } catch (const std::exception&) {
        page_ = nullptr;
    }
    if (page_ != nullptr && writer && !writable_) {
        Mappings().Leave(page_);
        page_ = nullptr;
    }
    if (page_ == nullptr) writable_ = false;
    depth_ = 0;
    myRequest_ = mySign_ = seenRequest_ = 0;
    pauseEndNs_ = freeUntilNs_ = 0;
    return page_ != nullptr;
}

void TSharedChanges::Detach() noexcept {
    if (page_ == nullptr) return;
    if (depth_ > 0) {
        depth_ = 1;
        EndChange();
    }
    EndPause();
    if (mySign_ != 0) {
        uint64_t mine = mySign_;
        page_->WriterSign.compare_exchange_strong(mine, 0);
        mySign_ = 0;
    }
    Mappings().Leave(page_);
    page_ = nullptr;
    writable_ = false;
}

void TSharedChanges::ReleaseIdle() noexcept {
    Mappings().ReleaseIdle();
    // A page of another table may share a name with one let go here (a
    // deleted table's inode reused), so ours may not have been the last:
    // the pages killed processes left are looked for all the same.
    SweepUnused();
}

void TSharedChanges::SettleAfterCrash() {
    if (page_ == nullptr || !writable_) return;
    uint64_t s = page_->Sequence.load();
    while (InChange(s) && !page_->Sequence.compare_exchange_weak(s, s + 1)) {
    }
}

bool TSharedChanges::Announce(io::File& info) {
    if (page_ == nullptr || !writable_) return false;
    const uint64_t sign = NewSign();
    if (!info.HoldSign(sign)) return false;
    mySign_ = sign;
    page_->WriterSign.store(sign);
    return true;
}

void TSharedChanges::BeginOuterChange() {
    const uint64_t request = page_->PauseRequest.load(std::memory_order_relaxed);
    if (request != 0) HonourPause(request);
    // An odd sequence here is a change another process left unfinished: the
    // extra step makes this change's mark odd, as readers expect.
    if (InChange(page_->Sequence.fetch_add(1))) page_->Sequence.fetch_add(1);
}

void TSharedChanges::HonourPause(uint64_t request) {
    int64_t now = NowNs();
    if (now < freeUntilNs_) return;
    const int64_t start = now;
    const int64_t bound = start + kMostWaitNs;
    for (;;) {
        if (request != seenRequest_) {
            seenRequest_ = request;
            pauseEndNs_ = now + DurationNs(request);
        }
        if (now >= pauseEndNs_ || now >= bound) break;
        std::this_thread::sleep_for(std::chrono::microseconds(50));
        now = NowNs();
        request = page_->PauseRequest.load();
        if (request == 0) break;
    }
    // A request whose time ran out goes, so that later changes need not
    // look at the clock; a reader that still needs a pause asks again.
    if (request != 0 && now >= pauseEndNs_) page_->PauseRequest.compare_exchange_strong(request, 0);
    if (now > start) freeUntilNs_ = now + kFreeForWaited * (now - start);
}

void TSharedChanges::EndChange() {
    if (page_ == nullptr || depth_ == 0 || --depth_ > 0) return;
    page_->Sequence.fetch_add(1);
}

uint64_t TSharedChanges::Sequence() const { return page_ == nullptr ? 0 : page_->Sequence.load(); }

TSharedChanges::TWriter TSharedChanges::Writer(const io::File& info) const {
    if (page_ != nullptr) {
        const uint64_t sign = page_->WriterSign.load();
        if (sign != 0 && info.OthersHoldSign(sign)) return TWriter::Here;
    }
    return info.OthersWrite() ? TWriter::Elsewhere : TWriter::None;
}

void TSharedChanges::AskPause(int64_t forNs) {
    if (page_ == nullptr || !writable_) return;
    const uint64_t us = static_cast<uint64_t>(std::clamp<int64_t>(forNs / 1000, 1, kMostWaitNs / 1000));
    uint64_t cur = page_->PauseRequest.load();
    for (;;) {
        // Never shorten another reader's pause.
        const uint64_t want = cur == 0 ? us : std::max(us, cur & kDurationMask);
        uint64_t ticket = ((cur >> 32) + 1) & kDurationMask;
        if (ticket == 0) ticket = 1;
        const uint64_t next = (ticket << 32) | want;
        if (page_->PauseRequest.compare_exchange_weak(cur, next)) {
            myRequest_ = next;
            return;
        }
    }
}

void TSharedChanges::EndPause() {
    if (page_ == nullptr || myRequest_ == 0) return;
    uint64_t mine = myRequest_;
    page_->PauseRequest.compare_exchange_strong(mine, 0);
    myRequest_ = 0;
}

}  // namespace sv::engine

// ---- changed pieces ----
namespace sv::engine {

namespace {

// The ring of changed pieces, from byte 128 of the page (bytes 0-127 are the
// fields above). Layout in the header comment.
struct TPieceRing {
    std::atomic<uint64_t> Head;
    uint64_t Unused[7];
    struct Slot {
        std::atomic<uint64_t> Sequence;
        std::atomic<uint64_t> What;
    } Slots[TSharedChanges::kPieceSlots];
};
constexpr std::size_t kRingOffset = 128;
static_assert(offsetof(TPieceRing, Slots) == 64, "the slots begin at byte 192 of the page");
static_assert(kRingOffset + sizeof(TPieceRing) <= kPageSize, "the ring fits the page");

TPieceRing& RingOf(TSharedChanges::Page* page) {
    return *reinterpret_cast<TPieceRing*>(reinterpret_cast<unsigned char*>(page) + kRingOffset);
}

constexpr uint64_t kSector = 512;
constexpr uint64_t kMaxSectors = (uint64_t{1} << 24) - 1;
constexpr uint64_t kMaxFirstSector = (uint64_t{1} << 32) - 1;

uint64_t Pack(uint8_t file, uint64_t first, uint64_t count) {
    return (uint64_t{file} << 56) | (first << 24) | count;
}

}  // namespace

void TSharedChanges::NotePiece(uint8_t file, uint64_t offset, uint64_t length) noexcept {
    if (page_ == nullptr || !writable_) return;
    TPieceRing& ring = RingOf(page_);
    const uint64_t seq = page_->Sequence.load(std::memory_order_relaxed);  // the writer's own
    uint64_t first = offset / kSector;
    uint64_t last = length == 0 ? first : (offset + length - 1) / kSector;
    if (file != kWholeTable && (last > kMaxFirstSector || last - first + 1 > kMaxSectors)) file = kWholeTable;
    if (file == kWholeTable) first = last = 0;
    // Only the writer stores. A slot's stores are releases, so a reader that
    // sees a slot taken for a newer piece also sees the head that tells it
    // so; the head is published after its slot, the change's end after both.
    const uint64_t head = ring.Head.load(std::memory_order_relaxed);
    if (head > 0) {
        // Widens the last piece when this one continues it in the same change.
        TPieceRing::Slot& prev = ring.Slots[(head - 1) % kPieceSlots];
        const uint64_t what = prev.What.load(std::memory_order_relaxed);
        const uint8_t prevFile = static_cast<uint8_t>(what >> 56);
        const uint64_t prevFirst = (what >> 24) & kMaxFirstSector;
        const uint64_t prevLast = prevFirst + (what & kMaxSectors) - 1;
        if (prev.Sequence.load(std::memory_order_relaxed) == seq && prevFile == file &&
            (file == kWholeTable || (first <= prevLast + 1 && last + 1 >= prevFirst))) {
            const uint64_t lo = std::min(first, prevFirst), hi = std::max(last, prevLast);
            if (file == kWholeTable || hi - lo + 1 <= kMaxSectors) {
                prev.What.store(Pack(file, lo, hi - lo + 1), std::memory_order_release);
                return;
            }
        }
    }
    TPieceRing::Slot& slot = ring.Slots[head % kPieceSlots];
    slot.Sequence.store(seq, std::memory_order_release);
    slot.What.store(Pack(file, first, last - first + 1), std::memory_order_release);
    ring.Head.store(head + 1, std::memory_order_release);
}

bool TSharedChanges::PiecesSince(uint64_t sequence, std::vector<TPiece>& out) const {
    out.clear();
    if (page_ == nullptr) return false;
    const TPieceRing& ring = RingOf(page_);
    const uint64_t head = ring.Head.load(std::memory_order_acquire);
    // A hostile or damaged page may name any head: only slots of the ring
    // are read, and what they say is only a hint of what to read again.
    uint64_t i = head;
    bool complete = false;
    while (i > 0 && head - i < kPieceSlots) {
        const TPieceRing::Slot& slot = ring.Slots[(i - 1) % kPieceSlots];
        if (slot.Sequence.load(std::memory_order_acquire) < sequence) {
            complete = true;
            break;
        }
        const uint64_t what = slot.What.load(std::memory_order_acquire);
        TPiece p;
        p.File = static_cast<uint8_t>(what >> 56);
        p.Offset = ((what >> 24) & kMaxFirstSector) * kSector;
        p.Length = (what & kMaxSectors) * kSector;
        out.push_back(p);
        --i;
    }
    if (i == 0) complete = true;  // every piece ever noted was looked at
    // The slots read must not have been taken for newer pieces meanwhile.
    std::atomic_thread_fence(std::memory_order_acquire);
    const uint64_t after = ring.Head.load(std::memory_order_relaxed);
    const uint64_t lowest = complete && i > 0 ? i - 1 : i;  // the oldest piece whose slot was read
    if (after < head || lowest + kPieceSlots <= after) return false;
    return complete;
}

}  // namespace sv::engine

// ---- a write in flight ----
namespace sv::engine {

void TSharedChanges::NoteWriteInFlight(const io::FileId& file, int64_t birthNs, uint64_t offset, const void* bytes,
                                       std::size_t n) noexcept {
    if (page_ == nullptr || !writable_ || n > kMostInFlight || birthNs == 0) return;
    TInFlight& note = InFlightOf(page_);
    // Void while it is made: a kill meanwhile leaves no note, and the write
    // it was for has not begun.
    note.Sequence.store(0);
    note.Device = file.Device;
    note.Inode = file.Inode;
    note.BirthNs = birthNs;
    note.Offset = offset;
    note.Length = static_cast<uint32_t>(n);
    std::memcpy(note.Bytes, bytes, n);
    note.Sequence.store(page_->Sequence.load(std::memory_order_relaxed));
}

std::optional<TSharedChanges::TWriteInFlight> TSharedChanges::WriteLeftInFlight() const {
    if (page_ == nullptr || !writable_) return std::nullopt;
    const uint64_t seq = page_->Sequence.load();
    TInFlight& note = InFlightOf(page_);
    if (!InChange(seq) || note.Sequence.load() != seq) return std::nullopt;
    const uint32_t length = note.Length;
    if (length == 0 || length > kMostInFlight) return std::nullopt;
    TWriteInFlight w;
    w.File = io::FileId{note.Device, note.Inode};
    w.BirthNs = note.BirthNs;
    w.Offset = note.Offset;
    w.Bytes.assign(note.Bytes, note.Bytes + length);
    return w;
}

}  // namespace sv::engine
