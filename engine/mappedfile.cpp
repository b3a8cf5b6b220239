#include "engine/mappedfile.h"

#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/rtl/errors.h"

namespace sv::engine {

namespace {

// The jump target of the copy running on this thread, null outside one.
thread_local sigjmp_buf* volatile tCopyJump = nullptr;
struct sigaction gPreviousBus;

void OnSigbus(int sig, siginfo_t* info, void* context) {
    if (sigjmp_buf* jump = tCopyJump) {
        tCopyJump = nullptr;
        siglongjmp(*jump, 1);
    }
    // Not a fault of ours: whoever handled SIGBUS before handles it now.
    if (gPreviousBus.sa_flags & SA_SIGINFO) {
        if (gPreviousBus.sa_sigaction != nullptr) gPreviousBus.sa_sigaction(sig, info, context);
        return;
    }
    if (gPreviousBus.sa_handler == SIG_IGN) return;
    if (gPreviousBus.sa_handler == SIG_DFL) {
        signal(SIGBUS, SIG_DFL);
        raise(SIGBUS);
        return;
    }
    gPreviousBus.sa_handler(sig);
}

void InstallSigbusHandler() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action {};
        action.sa_sigaction = OnSigbus;
        // NODEFER: the jump out of the handler leaves SIGBUS unblocked, so
        // the copy need not save and restore the signal mask on every call.
        action.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        sigaction(SIGBUS, &action, &gPreviousBus);
    });
}

constexpr std::size_t kPage = 4096;
constexpr std::size_t kMinHeadroom = 1 << 20;

}  // namespace

bool GuardedCopy(void* dest, const void* src, std::size_t n) noexcept {
    sigjmp_buf jump;
    if (sigsetjmp(jump, 0) != 0) return false;
    // The handler reads the target: the stores must stay around the copy.
    tCopyJump = &jump;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    std::memcpy(dest, src, n);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    tCopyJump = nullptr;
    return true;
}

TMappedFile::~TMappedFile() { Close(); }

TMappedFile::TMappedFile(TMappedFile&& other) noexcept { *this = std::move(other); }

TMappedFile& TMappedFile::operator=(TMappedFile&& other) noexcept {
    if (this == &other) return *this;
    Close();
    file_ = std::move(other.file_);
    map_ = other.map_;
    mapLength_ = other.mapLength_;
    knownSize_ = other.knownSize_;
    reads_ = other.reads_;
    mapFailed_ = other.mapFailed_;
    bytesRead_ = other.bytesRead_;
    notes_ = other.notes_;
    noteFile_ = other.noteFile_;
    other.notes_ = nullptr;
    other.map_ = nullptr;
    other.mapLength_ = 0;
    other.reads_ = 0;
    return *this;
}

TMappedFile TMappedFile::Open(const std::string& path, io::Access access) {
    TMappedFile f(io::File::Open(path, access));
    // SV_NO_MAP=1 keeps every read on pread (for measurements).
    static const bool noMap = [] {
        const char* v = std::getenv("SV_NO_MAP");
        return v != nullptr && std::strcmp(v, "1") == 0;
    }();
    f.mapFailed_ = noMap;
    return f;
}

void TMappedFile::Unmap() const noexcept {
    if (map_ != nullptr) munmap(map_, mapLength_);
    map_ = nullptr;
    mapLength_ = 0;
}

void TMappedFile::Close() noexcept {
    Unmap();
    file_.Close();
    notes_ = nullptr;
    reads_ = 0;
    mapFailed_ = false;
}

// Maps at least Needed bytes, with headroom for growth. A failure leaves the
// file on pread for good.
void TMappedFile::Map(uint64_t needed) const {
    Unmap();
    InstallSigbusHandler();
    const uint64_t headroom = std::max<uint64_t>(needed / 4, kMinHeadroom);
    const uint64_t length = (needed + headroom + kPage - 1) / kPage * kPage;
    if (length > SIZE_MAX / 2) {
        mapFailed_ = true;
        return;
    }
    // A descriptor of our own for the map: the mapping outlives it.
    const int fd = ::open(file_.Path().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        mapFailed_ = true;
        return;
    }
    void* p = mmap(nullptr, static_cast<std::size_t>(length), PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    if (p == MAP_FAILED) {
        mapFailed_ = true;
        return;
    }
    map_ = static_cast<uint8_t*>(p);
    mapLength_ = static_cast<std::size_t>(length);
}

std::size_t TMappedFile::ReadAt(uint64_t offset, void* buf, std::size_t n) const {
    bytesRead_ += n;
    if (mapFailed_ || n > kLargeRead || reads_ < kMapAfterReads) {
        if (reads_ < kMapAfterReads) ++reads_;
        return file_.ReadAt(offset, buf, n);
    }
    const uint64_t end = offset + n;
    if (map_ == nullptr || end > mapLength_) {
        // Past the map: learn the size once, remap when the read lies inside.
        knownSize_ = file_.Size();
        if (end > knownSize_) return file_.ReadAt(offset, buf, n);
        Map(knownSize_);
        if (map_ == nullptr) return file_.ReadAt(offset, buf, n);
    }
    if (end > knownSize_) {
        // Another process may have made a read-only file longer.
        if (file_.Writable()) return file_.ReadAt(offset, buf, n);
        knownSize_ = file_.Size();
        if (end > knownSize_) return file_.ReadAt(offset, buf, n);
    }
    if (!GuardedCopy(buf, map_ + offset, n)) {
        Unmap();
        if (!file_.Writable()) {
            // Another process cut the file: the read answers what it holds
            // now, and the map is made again at the size it has now.
            knownSize_ = file_.Size();
            return file_.ReadAt(offset, buf, n);
        }
        mapFailed_ = true;
        throw rtl::EInOutError(EIO, "Read error on " + file_.Path() + ": the file was cut or could not be read");
    }
    return n;
}

uint64_t TMappedFile::Size() const {
    const uint64_t size = file_.Size();
    // A read-only file's size is learnt whenever it is asked: reads through
    // the map stay inside what the file held then.
    if (!file_.Writable()) knownSize_ = size;
    return size;
}

void TMappedFile::MapNow() const {
    if (mapFailed_ || map_ != nullptr) return;
    reads_ = kMapAfterReads;
    knownSize_ = file_.Size();
    Map(knownSize_);
}

std::size_t TMappedFile::WriteAt(uint64_t offset, const void* buf, std::size_t n) {
    if (notes_ != nullptr) notes_->NotePiece(noteFile_, offset, n);
    const std::size_t done = file_.WriteAt(offset, buf, n);
    if (map_ != nullptr) knownSize_ = std::max<uint64_t>(knownSize_, offset + done);
    return done;
}

void TMappedFile::Truncate(uint64_t size) {
    if (notes_ != nullptr) notes_->NotePiece(TSharedChanges::kWholeTable, 0, 0);
    file_.Truncate(size);
    if (map_ != nullptr) knownSize_ = size;
}

const uint8_t* TMappedFile::MappedAt(uint64_t offset, std::size_t n) const {
    if (map_ == nullptr || offset + n > knownSize_ || offset + n > mapLength_) return nullptr;
    return map_ + offset;
}

}  // namespace sv::engine
