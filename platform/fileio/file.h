#pragma once
// File layer: the file behaviour the engine relies on, on POSIX.
//
// Share modes follow the Windows convention the engine's callers speak:
//   bits 0-1 access (0 read, 1 write, 2 read/write),
//   bits 4-6 sharing (16 exclusive, 32 deny write, 48 deny read, 64 deny none).
// The deny rules hold between any two opens, inside one process too: each
// open holds open-file-description locks on marker bytes far beyond any real
// file data ("I read", "I write", "I deny read", "I deny write") and checks the
// opposite markers of every other open. Files opened with OpenMode::Plain*
// take no part in sharing.
//
// Names: the tables were written for a file system that ignores letter case.
// Files are created with the case given; an existing file is found by its
// exact name first, then by a unique case-insensitive match in its folder.
//
// Every failure raises rtl::EInOutError carrying errno, the file's name and a
// clear message; an open refused by another open's share mode carries EBUSY.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/rtl/errors.h"

namespace sv::io {

// Windows-style share mode values used by the engine.
inline constexpr int kShareReadDenyNone = 64;   // read, deny none
inline constexpr int kShareRWDenyWrite = 34;    // read/write, deny others writing
inline constexpr int kShareRWExclusive = 18;    // read/write, exclusive

enum class Access { Read, ReadWrite };

// What a write to a file changes: its size and the times of its last change
// (nanoseconds since the epoch). Timestamps move in ticks of the file
// system's granularity, so a write in the tick of an earlier stamp may leave
// them as they were: equal stamps prove nothing about a file changed less
// than a tick before the first of them was taken.
struct FileStamp {
    uint64_t Size = 0;
    int64_t ModifiedNs = 0;
    int64_t ChangedNs = 0;
    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// Which file an open file is, whatever name it was opened by.
struct FileId {
    uint64_t Device = 0;
    uint64_t Inode = 0;
};

// Who owns an open file and who may write it.
struct FileOwner {
    uint32_t Uid = 0;
    uint32_t Gid = 0;
    uint32_t Mode = 0;  // the permission bits
};

class File {
public:
    File() = default;
    ~File();
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Opens an existing file with a Windows share mode (see above).
    static File OpenShared(const std::string& path, int shareMode);
    // Opens an existing file with no share rules (data, index, blob files).
    static File Open(const std::string& path, Access access);
    // Creates the file (replacing an existing one, emptied) for read/write.
    static File Create(const std::string& path);

    bool IsOpen() const { return fd_ >= 0; }
    const std::string& Path() const { return path_; }
    bool Writable() const { return writable_; }

    // Positional I/O with 64-bit offsets; answer the count transferred
    // (short at end of file). Errors other than end of file raise.
    std::size_t ReadAt(uint64_t offset, void* buf, std::size_t n) const;
    std::size_t WriteAt(uint64_t offset, const void* buf, std::size_t n);

    uint64_t Size() const;
    FileStamp Stamp() const;
    FileId Identity() const;
    // When the file was made (nanoseconds since the epoch), or 0 where the
    // file system does not keep it: with Identity, it tells this file from
    // a later one that took a removed file's inode.
    int64_t BirthNs() const;
    // True when another open of this file (in any process) may write it: an
    // open made with a share mode that writes, still open. Files opened with
    // Open or Create take no part and are never seen.
    bool OthersWrite() const;
    FileOwner Owner() const;
    // Signs: a shared mark at Sign (1..kMaxSign) that this open holds until
    // it closes, for another process to find (a table's writer names the
    // change page it marks its changes on this way). Another process's open
    // of the same file tells whether any open but itself holds a sign.
    static constexpr uint64_t kMaxSign = (uint64_t{1} << 40) - 1;
    bool HoldSign(uint64_t sign);
    bool OthersHoldSign(uint64_t sign) const;
    void Truncate(uint64_t size);
    void Close() noexcept;

private:
    File(int fd, std::string path, bool writable) : fd_(fd), path_(std::move(path)), writable_(writable) {}
    int fd_ = -1;
    std::string path_;
    bool writable_ = false;
    // Holds share markers: a forked child gets a description of its own for
    // it, so that the parent's markers end with the parent (see file.cpp).
    bool marked_ = false;
};

// Finds an existing file: the exact name, else the unique case-insensitive
// match in its folder. Answers the path to use (the given one when nothing
// exists, so that creation keeps the caller's case).
std::string ResolveName(const std::string& path);

bool FileExists(const std::string& path);
// Deletes the file; false when it did not exist or could not be deleted.
bool DeleteFile(const std::string& path);
// Renames, never replacing an existing target; works across file systems.
// False when the source is missing, the target exists or the move failed.
bool RenameFile(const std::string& from, const std::string& to);
// Copies; fails (false) when the target exists; leaves no partial target.
bool CopyFile(const std::string& from, const std::string& to);

// Replaces the extension of the last path component (ext includes the dot).
std::string ChangeFileExt(const std::string& path, std::string_view ext);
// The last path component.
std::string ExtractFileName(const std::string& path);
// The folder part with a trailing '/', or "" when the path has none.
std::string ExtractFilePath(const std::string& path);

#ifdef SV_IO_COUNTERS
// Counts of this thread's ReadAt and WriteAt calls since the last reset
// (benchmark build).
struct IoCounters { uint64_t reads = 0, writes = 0; };
IoCounters& Counters();
#endif

}  // namespace sv::io
