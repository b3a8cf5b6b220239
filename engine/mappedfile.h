#pragma once
// A data or index file of an open table: writes go to the file as they come
// (pwrite), reads of a file that is read again and again come from a
// read-only shared memory map of it. The Linux page cache backs both, so a
// read through the map sees every write at once.
//
// The map is made only once a file has been read kMapAfterReads times (a
// table opened and closed again never pays for page tables), covers the size
// the file is known to have with headroom for growth, and is remade larger
// when reads reach past it. Reads outside the known size, large reads and
// everything after a failed mapping go through pread.
//
// Known size: the file's size when mapped, then kept by this object's own
// writes and truncations. A file opened read-only is written by another
// process: its known size is learnt again whenever Size() is asked and
// whenever a read reaches past it (growth). A cut made by another process is
// not known: the read of a page that no longer exists raises SIGBUS, which
// the copy catches (see GuardedCopy). A writable file then raises
// rtl::EInOutError and reads by pread from then on; a read-only one learns
// its size again, answers the read by pread (short, as the file is now) and
// maps again on a later read.
//
// A writable file may note its writes on the table's change page
// (NoteWritesOn): every write as a piece of its file, a cut as a change of
// everything.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/sharedchanges.h"
#include "platform/fileio/file.h"

namespace sv::engine {

class TMappedFile {
public:
    static constexpr int kMapAfterReads = 64;
    static constexpr std::size_t kLargeRead = 64 * 1024;

    TMappedFile() = default;
    ~TMappedFile();
    TMappedFile(TMappedFile&& other) noexcept;
    TMappedFile& operator=(TMappedFile&& other) noexcept;
    TMappedFile(const TMappedFile&) = delete;
    TMappedFile& operator=(const TMappedFile&) = delete;

    static TMappedFile Open(const std::string& path, io::Access access);

    bool IsOpen() const { return file_.IsOpen(); }
    const std::string& Path() const { return file_.Path(); }
    std::size_t ReadAt(uint64_t offset, void* buf, std::size_t n) const;
    // A read straight from the file, never through the map and touching no
    // state of this object: safe from several threads at once.
    std::size_t ReadDirect(uint64_t offset, void* buf, std::size_t n) const { return file_.ReadAt(offset, buf, n); }
    std::size_t WriteAt(uint64_t offset, const void* buf, std::size_t n);
    uint64_t Size() const;
    io::FileStamp Stamp() const { return file_.Stamp(); }
    void Truncate(uint64_t size);
    void Close() noexcept;

    // Notes every later write on Changes as a piece of file File (null: no
    // more notes).
    void NoteWritesOn(TSharedChanges* changes, uint8_t file) {
        notes_ = changes;
        noteFile_ = file;
    }

    io::FileId Identity() const { return file_.Identity(); }
    int64_t BirthNs() const { return file_.BirthNs(); }

    // Maps the file now, whatever the reads so far, when it may be mapped at
    // all: for a caller about to read many scattered pieces of it.
    void MapNow() const;

    // The mapped bytes of [Offset, Offset + N) when a read of them would come
    // from the map, else null; for prefetch hints only.
    const uint8_t* MappedAt(uint64_t offset, std::size_t n) const;
    bool Mapped() const { return map_ != nullptr; }
    // Bytes read through ReadAt since the open, from the map or the file
    // (tests count what a catch-up reads).
    uint64_t BytesRead() const { return bytesRead_; }

private:
    explicit TMappedFile(io::File file) : file_(std::move(file)) {}
    void Map(uint64_t needed) const;
    void Unmap() const noexcept;

    io::File file_;
    // The map is a cache of the file's bytes: reads (const) fill it.
    mutable uint8_t* map_ = nullptr;
    mutable std::size_t mapLength_ = 0;
    mutable uint64_t knownSize_ = 0;
    mutable int reads_ = 0;
    mutable bool mapFailed_ = false;
    mutable uint64_t bytesRead_ = 0;
    TSharedChanges* notes_ = nullptr;
    uint8_t noteFile_ = 0;
};

// Copies N bytes from mapped memory; false when a page of the source could
// not be read (SIGBUS: the file was cut below it, or the disk failed), in
// which case Dest holds an undefined part of the bytes.
bool GuardedCopy(void* dest, const void* src, std::size_t n) noexcept;

}  // namespace sv::engine
