#include "engine/sharedchanges.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

// Marks the page as removed and removes its name; the caller holds the
// object's exclusive lock, so no process has it mapped. (The page's calls
// are kept apart from the table files' writes: no pwrite or ftruncate.)
void Remove(TSharedChanges::Page* page, const std::string& name) {
    page->Removed.store(1);
    ::shm_unlink(name.c_str());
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
        struct stat st {};
        // A page cut short by a process killed while it made it is left:
        // it cannot carry the mark.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &st) == 0 &&
            static_cast<std::size_t>(st.st_size) >= kPageSize) {
            void* map = ::mmap(nullptr, kPageSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (map != MAP_FAILED) {
                Remove(static_cast<TSharedChanges::Page*>(map), name);
                ::munmap(map, kPageSize);
            }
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
    int Users = 0;
    uint64_t IdleSince = 0;  // a tick of the cache, for the oldest idle
    // Mapped before this process was forked from its parent: the lock is
    // the parent's too (flock belongs to the open file), so it is left alone.
    bool Inherited = false;
};

constexpr std::size_t kKeptIdle = 8;

// Maps the page Name, or nothing. Never raises.
bool MapPage(const std::string& name, TMapping& m) {
    // A page removed between our open and our lock is left for a fresh one.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const int fd = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0) return false;
        int rc;
        do rc = ::flock(fd, LOCK_SH);
        while (rc != 0 && errno == EINTR);
        struct stat st {};
        if (rc != 0 || ::fstat(fd, &st) != 0) {
            ::close(fd);
            return false;
        }
        if (static_cast<std::size_t>(st.st_size) < kPageSize) {
            // New: another user's umask may have narrowed its mode; the page
            // tells nothing of the table, and every user of it must write it.
            ::fchmod(fd, 0666);
            if (::fallocate(fd, 0, 0, static_cast<off_t>(kPageSize)) != 0) {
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
        if (static_cast<TSharedChanges::Page*>(map)->Removed.load() != 0) {
            ::munmap(map, kPageSize);
            ::close(fd);
            continue;
        }
        // A fresh object is zero-filled: sequence 0 (no change), no pause.
        m = TMapping{name, fd, static_cast<TSharedChanges::Page*>(map), 0, 0};
        return true;
    }
    return false;
}

// Lets the page go; the last process holding it removes its name.
void UnmapPage(TMapping& m) noexcept {
    bool last = false;
    if (!m.Inherited && ::flock(m.Fd, LOCK_EX | LOCK_NB) == 0) {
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
        ::pthread_atfork(nullptr, nullptr, [] { Mappings().ForkedChild(); });
        std::atexit([] { Mappings().AtExit(); });
    }

    void AtExit() noexcept {
        {
            const std::lock_guard<std::mutex> lock(mu_);
            exiting_ = true;
        }
        ReleaseIdle();
    }

    void ForkedChild() noexcept {
        for (TMapping& m : list_) m.Inherited = true;
    }

    TSharedChanges::Page* Use(const std::string& name) {
        const std::lock_guard<std::mutex> lock(mu_);
        for (TMapping& m : list_)
            if (m.Name == name) {
                ++m.Users;
                return m.Page;
            }
        TMapping m;
        if (!MapPage(name, m)) return nullptr;
        m.Users = 1;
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

}  // namespace

namespace {
TMappings& Mappings() {
    static TNoDestructor<TMappings> mappings;
    return mappings.get();
}
}  // namespace

bool TSharedChanges::Attach(const io::File& info) {
    Detach();
    try {
        page_ = Mappings().Use(NameFor(info));
    } catch (const std::exception&) {
        page_ = nullptr;
    }
    depth_ = 0;
    myPause_ = 0;
    return page_ != nullptr;
}

void TSharedChanges::Detach() noexcept {
    if (page_ == nullptr) return;
    if (depth_ > 0) {
        depth_ = 1;
        EndChange();
    }
    EndPause();
    Mappings().Leave(page_);
    page_ = nullptr;
}

void TSharedChanges::ReleaseIdle() noexcept {
    Mappings().ReleaseIdle();
    // A page of another table may share a name with one let go here (a
    // deleted table's inode reused), so ours may not have been the last:
    // the pages killed processes left are looked for all the same.
    SweepUnused();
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
    if (page_ == nullptr) return;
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
