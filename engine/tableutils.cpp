#include "engine/tableutils.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "definitions/fieldtypes.h"
#include "definitions/real48.h"
#include "engine/blobfile.h"
#include "engine/bytes.h"
#include "engine/errors.h"
#include "engine/fileops.h"
#include "engine/folderclaim.h"
#include "engine/ind1.h"
#include "engine/mappedfile.h"
#include "engine/tabledefs.h"
#include "platform/fileio/file.h"
#include "platform/rtl/convert.h"

namespace sv::engine {

// ---- table utilities ----------------------------------------------------------

namespace {

const char* OperationName(int32_t op) {
    switch (op) {
        case kFileSetRename: return "Rename";
        case kFileSetDelete: return "Delete";
        case kFileSetCopy: return "Copy";
        case kFileSetCreateOver: return "Re-create";
        default: return "Create";
    }
}

// Why the table could not be opened, from what the file system said of the
// file that failed, else from what the open found in the files.
std::string OpenFailureReason(TSVVardeb& table, const std::string& sourceName, int32_t opened, bool writing) {
    const TOpenFailure& f = table.LastOpenFailure();
    const std::string file = io::ExtractFileName(f.File);
    switch (f.Code) {
        case 0: break;
        case EBUSY:
            // A copy reads beside any writer: only an open that denies
            // readers (an exclusive one) refuses it.
            return writing ? "the table is open for writing elsewhere" : "the table is in use exclusively elsewhere";
        case ENOENT:
            if (strcasecmp(file.c_str(), io::ExtractFileName(sourceName).c_str()) == 0)
                return "there is no table " + file;
            return "the table's file " + file + " is missing";
        case EACCES:
        case EPERM:
        case EROFS:
            return std::string("the table cannot be opened for ") + (writing ? "writing" : "reading") + ": " +
                   std::strerror(f.Code) + " (" + file + ")";
        default: return "the table's file " + file + " cannot be opened: " + std::strerror(f.Code);
    }
    if (!table.TableMessage().empty()) return table.TableMessage().str();
    return "the table cannot be opened (open result " + std::to_string(opened) + ")";
}

// Empty when the folder of Name takes new and removed entries, else why not.
// The check asks with the process's effective ids, as the later calls will;
// root passes it wherever the file system is writable.
std::string FolderRefusal(const std::string& name, const char* which) {
    std::string folder = io::ExtractFilePath(name);
    if (folder.empty()) folder = ".";
    if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0) return {};
    const int code = errno;
    if (code == ENOENT || code == ENOTDIR) return std::string("the ") + which + " folder does not exist";
    return std::string("the ") + which + " folder cannot be written: " + std::strerror(code);
}

}  // namespace

// ---- a copy beside a writer ---------------------------------------------------------

namespace {

// Tries before a copy that keeps meeting the writer's changes is refused.
constexpr int kCopyTries = 4;

uint64_t SetBytes(const std::string& sourceName, int indexCount, bool hasBlob) {
    std::vector<std::string> exts{std::string(kInfoExt), std::string(kDataExt)};
    if (hasBlob) exts.emplace_back(kBlobExt);
    for (int i = 0; i < indexCount; ++i)
        for (int level = 1; level <= 2; ++level) exts.push_back(IndexFileExt(i, level));
    uint64_t total = 0;
    for (const std::string& e : exts) {
        struct stat st {};
        if (::stat(io::ResolveName(io::ChangeFileExt(sourceName, e)).c_str(), &st) == 0)
            total += static_cast<uint64_t>(st.st_size);
    }
    return total;
}

void DeleteCopy(const std::string& destName, int indexCount, int recordSize, bool hasBlob) {
    FileSetOperation(kFileSetDelete, indexCount, recordSize, destName, "", true, true, true, false, hasBlob);
}

// The copy's blob file read through a map, chain by chain, with the checks
// the blob file's own reads make (its layout: engine/blobfile.h): nobody
// else has the copy open, so neither its size nor its blocks change while
// it is read, and a chain costs copies from memory, not a read and a size
// check per block.
class TChainReader {
public:
    explicit TChainReader(const std::string& blobName)
        : file_(TMappedFile::Open(blobName, io::Access::Read)), size_(file_.Size()) {
        file_.MapNow();
        uint8_t head[4];
        if (file_.ReadAt(0, head, 4) < 4) throw EBlobError("the blob file has no header");
        block_ = GetI32(head);
        if (block_ < 512 || block_ % 512 != 0 || block_ > TBlobFile::kMaxBlockSize)
            throw EBlobError("the blob file's block size is damaged");
        payload_.resize(static_cast<std::size_t>(block_ - TBlobFile::kBlockHeaderSize));
    }

    // Reads the chain at First whole; false when a read of the blob of
    // record Owner would not accept it.
    bool ReadWhole(int32_t first, int32_t owner) {
        const int64_t p = block_ - TBlobFile::kBlockHeaderSize;
        const int64_t blocks = static_cast<int64_t>(size_) / block_;
        int64_t cur = first, got = 0, total = -1, count = 0, prev = -1;
        for (;;) {
            if (cur < block_ || cur % block_ != 0 || cur + block_ > static_cast<int64_t>(size_)) return false;
            if (++count >= blocks) return false;
            uint8_t h[TBlobFile::kBlockHeaderSize];
            if (file_.ReadAt(static_cast<uint64_t>(cur), h, sizeof h) < sizeof h) return false;
            const int32_t next = GetI32(h), back = GetI32(h + 4), used = GetI32(h + 8), own = GetI32(h + 12),
                          tot = GetI32(h + 16);
            if (count > 1 && back != prev && !MovedCopy(back, prev, cur)) return false;
            if (count == 1) {
                if (own != owner || tot <= 0 || tot > (blocks - 1) * p) return false;
                total = tot;
            }
            if (tot != total || used < 1 || used > p || got + used > total) return false;
            if (next != -1 && used != p) return false;
            if (file_.ReadAt(static_cast<uint64_t>(cur) + sizeof h, payload_.data(), static_cast<std::size_t>(used)) <
                static_cast<std::size_t>(used))
                return false;
            got += used;
            if (next == -1) break;
            prev = cur;
            cur = next;
        }
        return got == total;
    }

private:
    // The block at A the other copy of the block at B, both linking to Next
    // (a trim cut short): the chain reads whole all the same.
    bool MovedCopy(int64_t a, int64_t b, int64_t next) {
        const auto at = static_cast<uint64_t>(a), bt = static_cast<uint64_t>(b);
        const auto n = static_cast<std::size_t>(block_);
        if (a < block_ || a % block_ != 0 || at + n > size_) return false;
        std::vector<uint8_t> ia(n), ib(n);
        if (file_.ReadAt(at, ia.data(), n) < n || file_.ReadAt(bt, ib.data(), n) < n) return false;
        return TBlobFile::IsMovedCopy(ia, ib, static_cast<int32_t>(next));
    }

    TMappedFile file_;
    uint64_t size_;
    int32_t block_ = 512;
    std::vector<uint8_t> payload_;
};

}  // namespace

std::string ReadBackProblem(const std::string& destName) {
    TSVVardeb copy;
    if (copy.Open(destName, io::kShareReadDenyNone) < 0) return "the copy does not open";
    try {
        std::vector<int32_t> blobFields;
        for (int32_t f = 0; f < copy.FieldCount(); ++f)
            if (IsBlobType(copy.Defs().Fields[f].TypeChar)) blobFields.push_back(f);
        std::optional<TChainReader> chains;
        if (!blobFields.empty()) chains.emplace(io::ChangeFileExt(destName, ".blb"));
        int32_t walked = 0;
        for (int32_t r = copy.First(); !copy.NoCurrentRecord() && !copy.Eof(); r = copy.Next()) {
            ++walked;
            const uint8_t* rec = copy.Buffer(TSVRecBase::kCurrent);
            for (int32_t f : blobFields) {
                if (rec[f] != kStatusPresent) continue;
                const int32_t ref = GetI32(rec + copy.Defs().Fields[f].Offset);
                if (!chains->ReadWhole(ref, copy.CurrentRecord()))
                    return "the blob of field " + std::to_string(f + 1) + " of record " +
                           std::to_string(copy.CurrentRecord()) + " does not read back whole";
            }
            if (walked > copy.RecordCount()) return "its index walks more records than it holds";
            (void)r;
        }
        if (walked != copy.LiveRecordCount()) return "its index and its records disagree";
        copy.Close();
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

int32_t CopyBesideWriter(TSVVardeb& source, const std::string& sourceName, const std::string& destName,
                         std::string& why) {
    const int indexCount = source.IndexCount();
    const int recordSize = source.RecordSize();
    const bool hasBlob = source.HasBlob();
    // Long enough for the files to be read at a slow disk's pace; asked
    // again, longer, when the writer still got in.
    const int64_t pauseNs = 1'000'000'000 + static_cast<int64_t>(SetBytes(sourceName, indexCount, hasBlob) / 20) * 1000;
    bool between = false;
    for (int attempt = 0; attempt < kCopyTries && !between; ++attempt) {
        int copied = -1;
        between = source.RunBetweenChanges(
            [&] {
                copied = FileSetOperation(kFileSetCopy, indexCount, recordSize, sourceName, destName, true, true,
                                          true, false, hasBlob, &why);
            },
            pauseNs << attempt);
        if (copied != 1) return -1;   // nothing of the copy stays (the operation undoes itself)
        if (!between) DeleteCopy(destName, indexCount, recordSize, hasBlob);
    }
    if (!between) {
        why = "another program kept changing the table while it was copied; nothing was created";
        return -1;
    }
    source.Close();
    // The file-set copy names the copy's files by the destination with each
    // file's extension in place of its own: its information file is
    // DestName with ".svi", whatever extension the name was given with.
    const std::string destInfo = io::ChangeFileExt(destName, kInfoExt);
    // The copy holds the files as the writer's last change left them: its
    // empty records and free blob blocks are written as a close writes them.
    std::string problem;
    try {
        TSVVardeb copy;
        copy.SetCopiedWhileOpen(true);
        const int32_t opened = copy.Open(destInfo, io::kShareRWDenyWrite);
        if (opened < 0) problem = copy.TableMessage().empty() ? EngineMessage().str() : copy.TableMessage().str();
        else copy.Close();
    } catch (const std::exception& e) {
        problem = e.what();
    }
    if (problem.empty()) problem = ReadBackProblem(destInfo);
    if (!problem.empty()) {
        DeleteCopy(destName, indexCount, recordSize, hasBlob);
        // The program writing the table may be this very one.
        why = "the copy of the table, taken while it was open for writing, did not read back whole (" + problem +
              "); nothing was created";
        return -1;
    }
    return 1;
}

int32_t TableUtils(const std::string& sourceName, const std::string& destName, int32_t op) {
    // Anything else would open (and perhaps compact) the table for nothing.
    if (op < kFileSetRename || op > kFileSetCreateNew) {
        SetEngineMessage("Table utilities: " + std::to_string(op) + " is not an operation");
        return -1;
    }
    const std::string prefix = std::string(OperationName(op)) + " failed: ";
    auto fail = [&](int32_t result, const std::string& why) {
        SetEngineMessage(prefix + why);
        return result;
    };
    if (destName.find('\0') != std::string::npos) return fail(-1, "the destination name holds a NUL character");
    try {
        // Never beside a rebuild: it holds none of a table's files open while
        // it moves them aside and creates them anew, so the open below would
        // not keep it out. Where the folder cannot be claimed at all, no
        // rebuild can run either.
        const TFolderClaim sourceFolder(io::ExtractFilePath(io::ResolveName(sourceName)),
                                        TFolderClaim::TKind::kShared);
        std::optional<TFolderClaim> destFolder;
        if (op == kFileSetRename || op == kFileSetCopy)
            destFolder.emplace(io::ExtractFilePath(io::ResolveName(destName)), TFolderClaim::TKind::kShared);
        auto besideRebuild = [](const TFolderClaim& claim, const char* whose) {
            if (claim.State() != TFolderClaim::TState::kRebuildRunning) return false;
            SetEngineMessage(std::string("A rebuild is running in the ") + whose + " folder; nothing was changed");
            return true;
        };
        if (besideRebuild(sourceFolder, "table's") || (destFolder && besideRebuild(*destFolder, "destination's")))
            return -1;
        TSVVardeb table;
        const bool writing = op != kFileSetCopy;
        const int32_t opened = table.Open(sourceName, writing ? io::kShareRWDenyWrite : io::kShareReadDenyNone);
        if (opened < 0) return fail(opened, OpenFailureReason(table, sourceName, opened, writing));
        const int indexCount = table.IndexCount();
        const int recordSize = table.RecordSize();
        const bool hasBlob = table.HasBlob();
        // A copy beside a writer is taken between its changes and made whole
        // as its close would leave it; the source stays open meanwhile, so
        // the writer's change page stays the same one.
        if (op == kFileSetCopy && table.WriterBeside()) {
            if (const std::string no = FolderRefusal(destName, "destination"); !no.empty()) return fail(-1, no);
            std::string why;
            if (FileSetOperation(op, indexCount, recordSize, sourceName, destName, true, true, true, true, hasBlob,
                                 &why) != 1)
                return fail(-1, why);
            const int32_t result = CopyBesideWriter(table, sourceName, destName, why);
            return result == 1 ? result : fail(result, why);
        }
        table.Close();
        // Only a folder that takes new entries lets files be created,
        // renamed or removed in it; asked first, so a refusal changes nothing.
        if (op == kFileSetRename || op == kFileSetCopy)
            if (const std::string no = FolderRefusal(destName, "destination"); !no.empty()) return fail(-1, no);
        if (op != kFileSetCopy)
            if (const std::string no = FolderRefusal(sourceName, "table's"); !no.empty()) return fail(-1, no);
        std::string why;
        if (FileSetOperation(op, indexCount, recordSize, sourceName, destName, true, true, true, true, hasBlob,
                             &why) != 1)
            return fail(-1, why);
        const int32_t result =
            FileSetOperation(op, indexCount, recordSize, sourceName, destName, true, true, true, false, hasBlob, &why);
        return result == 1 ? result : fail(result, why);
    } catch (const std::exception& e) {
        return fail(-1, e.what());
    } catch (...) {
        return fail(-1, "an unexpected error");
    }
}

// ---- rebuild --------------------------------------------------------------------

namespace {

// Backups of the old index files, beside the table.
constexpr const char* kTempBase = "__temp";
// The new file set, built beside the table and put in its place last.
constexpr const char* kNewBase = "__new";
// The log line written once the new set is whole, before its first rename:
// "Swap " and the table's file name without its extension.
constexpr std::string_view kSwapLine = "Swap ";

// A directory entry of any kind under the name (a dangling link too).
bool EntryExists(const std::string& name) {
    struct stat st {};
    return ::lstat(io::ResolveName(name).c_str(), &st) == 0;
}

bool IsSymlink(const std::string& name) {
    struct stat st {};
    return ::lstat(io::ResolveName(name).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool IsRegularFile(const std::string& name) {
    struct stat st {};
    return ::lstat(io::ResolveName(name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The names of the working files a rebuild may meet beside a table.
std::vector<std::string> WorkingFileNames() {
    std::vector<std::string> names{kRebuildTempData, kRebuildTempBlob, kRebuildLog};
    for (int i = 0; i < kMaxIndexes; ++i)
        for (int level = 1; level <= 2; ++level) names.push_back(kTempBase + IndexFileExt(i, level));
    for (const std::string_view ext : {kInfoExt, kDataExt, kBlobExt}) names.push_back(kNewBase + std::string(ext));
    for (int i = 0; i < kMaxIndexes; ++i)
        for (int level = 1; level <= 2; ++level) names.push_back(kNewBase + IndexFileExt(i, level));
    return names;
}

// The working files of one rebuild: in the table's own folder, so that
// moving a file aside is a rename on one file system, and the user's current
// folder is never written.
class TWorkFolder {
public:
    // Folder: the table's folder with its trailing '/', or "" for the
    // current folder when the table's name has none.
    explicit TWorkFolder(std::string folder) : folder_(std::move(folder)) {}
    std::string operator/(const std::string& name) const { return folder_ + name; }
    std::string Data() const { return folder_ + kRebuildTempData; }
    std::string Blob() const { return folder_ + kRebuildTempBlob; }
    std::string Log() const { return folder_ + kRebuildLog; }

private:
    std::string folder_;
};

// What stands under the log's name, as far as the rebuild may touch it.
enum class TLogState {
    kNone,         // no file: the working files there are not a rebuild's
    kFinished,     // a rebuild log whose last line is "rebuild OK"
    kUnfinished,   // a rebuild log of a rebuild that stopped before its end
    kForeign,      // something else: never replaced
};

// A rebuild log starts with the line "1-" (a Windows one ends its lines in
// CR LF). An empty file is a log cut while it was rewritten.
TLogState ReadLogState(const std::string& path, std::vector<std::string>* linesOut = nullptr) {
    if (!EntryExists(path)) return TLogState::kNone;
    if (!IsRegularFile(path)) return TLogState::kForeign;
    constexpr std::size_t kMaxLog = 64 * 1024;   // a log is a hundred short lines at most
    const int fd = ::open(io::ResolveName(path).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return TLogState::kForeign;
    std::string text;
    char buf[4096];
    for (ssize_t n; text.size() <= kMaxLog && (n = ::read(fd, buf, sizeof buf)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return TLogState::kForeign;
        }
        text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (text.empty()) return TLogState::kUnfinished;
    if (text.size() > kMaxLog) return TLogState::kForeign;
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        at = end + 1;
    }
    if (lines.front() != "1-") return TLogState::kForeign;
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    const bool finished = lines.back() == "rebuild OK";
    if (linesOut != nullptr) *linesOut = std::move(lines);
    return finished ? TLogState::kFinished : TLogState::kUnfinished;
}

// Writes N bytes to Fd and closes it; false when any of it failed.
bool WriteWholeAndClose(int fd, const void* data, std::size_t n) {
    const auto* p = static_cast<const char*>(data);
    std::size_t done = 0;
    while (done < n) {
        const ssize_t w = ::write(fd, p + done, n - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        done += static_cast<std::size_t>(w);
    }
    return ::close(fd) == 0 && done == n;
}

// The progress log: each step rewrites the whole file, so its last line tells
// how far the rebuild came; its first line marks the working files beside it
// as a rebuild's. Writing never follows a link. Add answers false when the
// log could not be written; after the first line the rebuild passes over
// that (the log reports progress, it is not the rebuild).
class TRebuildLog {
public:
    explicit TRebuildLog(std::string path, std::vector<std::string> lines = {})
        : path_(std::move(path)), lines_(std::move(lines)) {}

    // The log is written whole under a draft name and renamed over the old
    // one, so a kill leaves the old log or the new one, never an empty one
    // (which would hide a finished rebuild).
    bool Add(std::string line) {
        lines_.push_back(std::move(line));
        std::string text;
        for (const std::string& l : lines_) text += l + "\n";
        const std::string draft = io::ResolveName(path_ + kLogDraftSuffix);
        const int fd = ::open(draft.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) return false;
        if (!WriteWholeAndClose(fd, text.data(), text.size()) ||
            ::rename(draft.c_str(), io::ResolveName(path_).c_str()) != 0) {
            ::unlink(draft.c_str());
            return false;
        }
        return true;
    }

    static constexpr const char* kLogDraftSuffix = ".new";

private:
    std::string path_;
    std::vector<std::string> lines_;
};

// The header of a table-information file, as the rebuild needs it.
struct TInfoHeader {
    int32_t FieldCount = 0;
    int32_t IndexCount = 0;
    int32_t RecordSize = 0;
    bool HasBlob = false;
    std::array<uint8_t, 6> Version{};
    int32_t VersionX10 = 0;
};

// Opens the file exclusively (mode 18), so a table open anywhere is refused.
bool ReadInfoHeader(const io::File& info, TInfoHeader& h) {
    try {
        uint8_t rec[svi::kRecordSize];
        if (info.ReadAt(0, rec, sizeof rec) != sizeof rec) return false;
        h.FieldCount = GetI32(rec + svi::kHeaderFieldCount);
        h.IndexCount = GetI32(rec + svi::kHeaderIndexCount);
        h.RecordSize = GetI32(rec + svi::kHeaderRecordSize);
        // As the open decides it: the flag alone, whatever the version.
        h.HasBlob = GetI32(rec + svi::kHeaderHasBlob) != 0;
        std::memcpy(h.Version.data(), rec + svi::kHeaderVersion, h.Version.size());
        const double v = Real48ToDouble(h.Version.data());
        h.VersionX10 = (std::isfinite(v) && std::fabs(v) < 1e6) ? static_cast<int32_t>(std::nearbyint(v * 10)) : 0;
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Copies the table-information file to the new set's name, which must be
// free; a copy cut short is a working file, removed by the next rebuild.
bool CopyInfoFile(const io::File& info, const std::string& to) {
    std::vector<uint8_t> bytes(static_cast<std::size_t>(info.Size()));
    if (info.ReadAt(0, bytes.data(), bytes.size()) != bytes.size()) return false;
    const int fd = ::open(io::ResolveName(to).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    return WriteWholeAndClose(fd, bytes.data(), bytes.size());
}

bool WriteInfoVersion(const std::string& name, const std::array<uint8_t, 6>& version) {
    try {
        io::File info = io::File::OpenShared(name, io::kShareRWExclusive);
        return info.WriteAt(svi::kHeaderVersion, version.data(), version.size()) == version.size();
    } catch (const std::exception&) {
        return false;
    }
}

// The new file set the rebuild builds under the kNewBase names beside the
// table, and the swap that puts it in the table's place.
//
// Swap order: the table's data file goes out (to "__temp.svd") first and the
// new one comes in last. In between the table has no data file, so no open
// reads a mix of old and new files: it meets the old set whole, no set (and
// finishes the swap, FinishInterruptedRebuild), or the new set whole. Every
// step is a rename that is skipped once done, so a swap cut by a kill and
// finished later ends as one run straight through would.
std::vector<std::string> SetExtensions(bool hasBlob, int indexCount) {
    std::vector<std::string> exts;
    if (hasBlob) exts.emplace_back(kBlobExt);
    for (int i = 0; i < indexCount; ++i)
        for (int level = 1; level <= 2; ++level) exts.push_back(IndexFileExt(i, level));
    return exts;
}

// A rename that replaces its target in one step (a kill point like every
// rename of the engine).
bool ReplaceFile(const std::string& from, const std::string& to) {
#ifdef SYS_renameat2
    return ::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0) == 0;
#else
    return ::rename(from.c_str(), to.c_str()) == 0;
#endif
}

bool RollSwapForward(const TWorkFolder& work, const std::string& tableName, const std::vector<std::string>& exts) {
    bool ok = true;
    auto fresh = [&](const std::string& ext) { return work / (kNewBase + ext); };
    auto own = [&](const std::string& ext) { return io::ResolveName(io::ChangeFileExt(tableName, ext)); };
    auto out = [&](const std::string& ext) {
        if (!EntryExists(fresh(ext)) || !EntryExists(own(ext))) return;
        // A file under the backup name was not this rebuild's: never replaced.
        if (!io::RenameFile(own(ext), work / (kTempBase + ext))) ok = false;
    };
    auto in = [&](const std::string& ext) {
        if (EntryExists(fresh(ext)) && !EntryExists(own(ext)) && !io::RenameFile(fresh(ext), own(ext))) ok = false;
    };
    const std::string data(kDataExt);
    out(data);
    for (const std::string& ext : exts) {
        out(ext);
        in(ext);
    }
    // A new table-information file exists only when the version changed.
    const std::string info(kInfoExt);
    if (EntryExists(fresh(info)) && !ReplaceFile(fresh(info), own(info))) ok = false;
    in(data);
    return ok && !EntryExists(fresh(data));
}

// The swap a log records as begun and not finished: rolled forward, and the
// log marked finished. Answers false when there was none or it could not be
// finished. The caller holds the folder's exclusive claim.
bool FinishSwap(const TWorkFolder& work, const std::string& folder) {
    std::vector<std::string> lines;
    if (ReadLogState(work.Log(), &lines) != TLogState::kUnfinished || lines.empty()) return false;
    const std::string& last = lines.back();
    if (last.rfind(kSwapLine, 0) != 0 || last.size() == kSwapLine.size()) return false;
    const std::string base = last.substr(kSwapLine.size());
    if (base.find('/') != std::string::npos) return false;
    const std::string tableName = folder + base + std::string(kInfoExt);
    std::vector<std::string> exts{std::string(kBlobExt)};
    for (const std::string& ext : SetExtensions(false, kMaxIndexes)) exts.push_back(ext);
    if (!RollSwapForward(work, tableName, exts)) return false;
    TRebuildLog log(work.Log(), std::move(lines));
    log.Add("rebuild OK");
    return true;
}

class TNewSet {
public:
    TNewSet(const TWorkFolder& work, const TInfoHeader& h) : work_(work), header_(h) {}
    std::string Info() const { return work_ / (kNewBase + std::string(kInfoExt)); }
    std::string File(std::string_view ext) const { return work_ / (kNewBase + std::string(ext)); }

    // Removes every file of the new set (a failed or refused rebuild).
    void Remove() const noexcept {
        try {
            io::DeleteFile(Info());
            io::DeleteFile(File(kDataExt));
            for (const std::string& ext : SetExtensions(header_.HasBlob, header_.IndexCount)) io::DeleteFile(File(ext));
        } catch (...) {
        }
    }

private:
    const TWorkFolder& work_;
    TInfoHeader header_;
};

// Whether a present field value has a text form, the check each value passes
// before its record is copied. Numbers always have one (NaN shows as "NAN");
// a date-time outside the calendar has none.
bool FieldValueReadable(const TFieldSpec& f, const uint8_t* p) {
    if (f.TypeChar != 'D') return true;
    try {
        rtl::DateTimeToStr(GetF64(p));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Copies one live record image into the new table. False when the record is
// damaged or cannot be inserted; nothing of it stays in the new table then.
//
// Blob contents are read from the old blob file first and handed to the table
// as changed blobs of the new record, so they are written only by the insert
// itself, after its key check: a record that is dropped leaves no chain behind
// in the new blob file.
// A blob the copy could not take whole: where it was and what was kept.
struct TCutBlob {
    uint64_t OldRecordNo;
    int FieldNo;
    std::size_t Kept;
    int32_t StoredTotal;   // -1 when not even the first block could be read
};

bool CopyRecord(TSVVardeb& table, const uint8_t* rec, uint64_t oldRecordNo, TBlobFile* oldBlobs,
                int32_t newRecordNo, std::vector<TCutBlob>& cuts) {
    const TTableDefs& defs = table.Defs();
    try {
        for (int i = 0; i < defs.FieldCount(); ++i) {
            const uint8_t status = rec[i];
            if (status == kStatusNull) continue;
            if (status != kStatusPresent) return false;
            if (!FieldValueReadable(defs.Fields[i], rec + defs.Fields[i].Offset)) return false;
        }
        // A kill can leave a chain imperfect (a stale back link, a used count
        // or total that disagrees): the record keeps its fields and as much of
        // the blob as reads safely; the loss is logged, not the record.
        std::vector<std::pair<int, std::vector<uint8_t>>> contents;
        std::vector<TCutBlob> recordCuts;
        for (int i = 0; i < defs.FieldCount(); ++i) {
            if (!IsBlobType(defs.Fields[i].TypeChar) || rec[i] != kStatusPresent) continue;
            const int32_t ref = GetI32(rec + defs.Fields[i].Offset);
            std::vector<uint8_t> bytes;
            bool whole = false;
            int32_t total = -1;
            if (oldBlobs != nullptr) {
                try {
                    int32_t fieldNo = 0;
                    oldBlobs->ReadHeader(ref, total, fieldNo);
                    bytes = oldBlobs->SalvageChain(ref, whole);
                } catch (const EBlobError&) {
                }
            }
            if (!whole) recordCuts.push_back({oldRecordNo, i, bytes.size(), total});
            contents.emplace_back(i, std::move(bytes));
        }

        uint8_t* cur = table.Buffer(TSVRecBase::kCurrent);
        table.ResetBlobs();
        std::memcpy(cur, rec, static_cast<std::size_t>(table.RecordSize()));
        // The references in the image are the old file's.
        for (int i = 0; i < defs.FieldCount(); ++i) {
            if (!IsBlobType(defs.Fields[i].TypeChar)) continue;
            cur[i] = kStatusNull;
            PutI32(cur + defs.Fields[i].Offset, 0);
        }
        for (auto& [fieldNo, bytes] : contents) {
            if (bytes.empty()) continue;   // nothing to write: the field stays null
            const auto size = static_cast<int32_t>(bytes.size());
            const int32_t token = table.AccessBlob(0, fieldNo, newRecordNo, 0, 0, cur);
            if (token == 0 || table.AccessBlob(2, fieldNo, 0, size, token, bytes.data()) != size) {
                table.ResetBlobs();
                return false;
            }
        }
        table.InsertCopiedRecord();
        cuts.insert(cuts.end(), recordCuts.begin(), recordCuts.end());
        return true;
    } catch (const std::exception&) {
        table.ResetBlobs();
        return false;
    }
}

// The AutoInc counter an old level-1 file of index 0 holds (in block 1, whose
// place the version's format decides); 0 when it cannot be read.
int32_t ReadOldAutoIncCounter(const std::string& path, int32_t versionX10) {
    try {
        if (!IsRegularFile(path)) return 0;
        io::File index = io::File::Open(path, io::Access::Read);
        uint8_t counters[12];
        const uint64_t block1 = versionX10 > 29 ? TInd1FOps::kNewBlockSize : TInd1FOps::kOldRecordSize;
        if (index.ReadAt(block1, counters, sizeof counters) != sizeof counters) return 0;
        return std::max(GetI32(counters + 8), 0);
    } catch (const std::exception&) {
        return 0;
    }
}

// Reads the old data file record by record into the open, empty table. Answers
// false when the table has blob fields and the old blob file could not be
// opened: every record referring to a blob then lost its blobs (each one is
// in Cuts).
//
// Each record keeps its AutoInc value (keys elsewhere point at it), and the
// counter starts at OldCounter and rises above every kept value. A record
// without a value (only damage makes one) comes last, to take a number above
// all kept ones.
bool CopyRecords(TSVVardeb& table, const std::string& oldData, const std::string& oldBlob, int32_t oldCounter,
                 TRebuildCounts& counts, std::vector<TCutBlob>& cuts) {
    counts.Recovered = 0;
    counts.Damaged = 0;
    if (table.AutoIncField() >= 0) table.RaiseAutoIncCounter(oldCounter);
    io::File data = io::File::Open(oldData, io::Access::Read);
    // The old blob file is only read: opened read-only, never trimmed, and its
    // free list never loaded (a crash leaves it long or broken, and the copy
    // needs only the chains). A blob file that does not open at all (a
    // damaged header) costs the records with blobs, not the whole rebuild.
    std::unique_ptr<TBlobFile> oldBlobs;
    bool blobsRead = true;
    if (table.HasBlob()) {
        try {
            oldBlobs = TBlobFile::OpenChainsOnly(oldBlob);
        } catch (const std::exception&) {
            blobsRead = false;
        }
    }

    const auto rs = static_cast<std::size_t>(table.RecordSize());
    const int32_t autoInc = table.AutoIncField();
    std::vector<uint8_t> rec(rs);
    std::vector<uint64_t> unnumbered;
    const auto copy = [&](uint64_t n) {
        if (CopyRecord(table, rec.data(), n, oldBlobs.get(), counts.Recovered, cuts))
            ++counts.Recovered;
        else
            ++counts.Damaged;
    };
    for (uint64_t n = 0;; ++n) {
        std::fill(rec.begin(), rec.end(), 0);
        const std::size_t got = data.ReadAt(n * rs, rec.data(), rs);
        if (got == 0) break;
        if (got < rs) {
            ++counts.Damaged;
            break;
        }
        if (rec[0] == kDeletedMark) continue;
        if (autoInc >= 0 && rec[autoInc] == kStatusNull)
            unnumbered.push_back(n);
        else
            copy(n);
    }
    for (const uint64_t n : unnumbered) {
        if (data.ReadAt(n * rs, rec.data(), rs) == rs)
            copy(n);
        else
            ++counts.Damaged;
    }
    return blobsRead;
}

// One line per cut blob, after the copy, so the log's last line still tells
// how far the rebuild came; a long list ends in a count.
void LogCuts(TRebuildLog& log, const std::vector<TCutBlob>& cuts) {
    constexpr std::size_t kMaxLines = 100;
    for (std::size_t i = 0; i < cuts.size() && i < kMaxLines; ++i) {
        const TCutBlob& c = cuts[i];
        log.Add("Blob cut: record " + std::to_string(c.OldRecordNo) + " field " + std::to_string(c.FieldNo) +
                ", " + std::to_string(c.Kept) + " bytes kept" +
                (c.StoredTotal >= 0 ? " of " + std::to_string(c.StoredTotal) : std::string()));
    }
    if (cuts.size() > kMaxLines) log.Add(std::to_string(cuts.size() - kMaxLines) + " more blobs cut");
}

int32_t Refuse(const std::string& why) {
    SetEngineMessage("Rebuild failed: " + why);
    return -1;
}

// A file beside the table that the rebuild would replace or delete but did
// not write: the rebuild stops before it changes anything.
int32_t RefuseForeign(const std::string& name, const std::string& why) {
    SetEngineMessage("Rebuild refused: " + name + " in the table's folder " + why + "; nothing was changed");
    return -1;
}

// The table's folder is claimed elsewhere, or cannot be claimed at all.
int32_t RefuseUnclaimed(const TFolderClaim& claim) {
    switch (claim.State()) {
        case TFolderClaim::TState::kRebuildRunning:
            SetEngineMessage("Rebuild refused: a rebuild is running in the table's folder; nothing was changed");
            return -1;
        case TFolderClaim::TState::kSharedHeld:
            SetEngineMessage("Rebuild refused: a table in the table's folder is being renamed, deleted or copied; "
                             "nothing was changed");
            return -1;
        default:
            return Refuse("the table's folder cannot be locked against a second rebuild (" +
                          std::string(std::strerror(claim.Error())) + ")");
    }
}

}  // namespace

bool FinishInterruptedRebuild(const std::string& tableName) {
    try {
        const std::string folder = io::ExtractFilePath(io::ResolveName(tableName));
        const TWorkFolder work(folder);
        std::vector<std::string> lines;
        if (ReadLogState(work.Log(), &lines) != TLogState::kUnfinished || lines.empty()) return false;
        const std::string base = io::ExtractFileName(io::ChangeFileExt(io::ResolveName(tableName), ""));
        const std::string swap = std::string(kSwapLine) + base;
        if (strcasecmp(lines.back().c_str(), swap.c_str()) != 0) return false;
        // Never beside a rebuild at work (it may be this very swap).
        const TFolderClaim claim(folder, TFolderClaim::TKind::kExclusive);
        if (!claim.Held()) return false;
        for (const std::string& name : WorkingFileNames())
            if (IsSymlink(work / name)) return false;
        return FinishSwap(work, folder);
    } catch (const std::exception&) {
        return false;
    }
}

int32_t RebuildTable(TSVVardeb& table, const std::string& tableName, bool deleteTemp, TRebuildCounts& counts) {
    counts = TRebuildCounts{};
    if (table.IsOpen()) return Refuse("the table is open on this connection");
    if (tableName.find('\0') != std::string::npos) return Refuse("the table name holds a NUL character");
    try {
        const std::string folder = io::ExtractFilePath(io::ResolveName(tableName));
        // From the first look at the working names to the last file put back
        // or removed: a second rebuild between the checks and the moves
        // below would take this one's files for leftovers.
        const TFolderClaim claim(folder, TFolderClaim::TKind::kExclusive);
        if (!claim.Held()) return RefuseUnclaimed(claim);
        const TWorkFolder work(folder);
        for (const std::string& name : WorkingFileNames())
            if (IsSymlink(work / name)) return Refuse("the working file " + name + " is a symbolic link");
        const std::string base = io::ExtractFileName(io::ChangeFileExt(tableName, ""));
        if (strcasecmp(base.c_str(), kTempBase) == 0) return Refuse("a table may not be named " + base);

        if (strcasecmp(base.c_str(), kNewBase) == 0) return Refuse("a table may not be named " + base);

        // A swap that a kill cut short is finished first: until then the
        // table it belongs to has no data file.
        TLogState logState = ReadLogState(work.Log());
        if (logState == TLogState::kUnfinished && FinishSwap(work, folder)) logState = ReadLogState(work.Log());

        // Only a rebuild's own working files are replaced or deleted: those
        // beside its log. Those of a rebuild that did not finish may hold the
        // only copy of a table's data, and stay.
        if (logState == TLogState::kForeign) return RefuseForeign(kRebuildLog, "is not a rebuild log");
        // A table of the user's under the working files' base names: its data
        // and index files would pass for a rebuild's leftovers.
        const std::string tempTable = kTempBase + std::string(kInfoExt);
        if (EntryExists(work / tempTable))
            return RefuseForeign(tempTable, "is a table whose files carry the working files' names");
        // The new set's information file is a working file only while a
        // rebuild is unfinished: after a finished one it is a user's table.
        const std::string newTable = kNewBase + std::string(kInfoExt);
        if (logState != TLogState::kUnfinished && EntryExists(work / newTable))
            return RefuseForeign(newTable, "is a table whose files carry the working files' names");
        for (const std::string& name : WorkingFileNames()) {
            if (name == kRebuildLog || !EntryExists(work / name)) continue;
            if (logState == TLogState::kNone || !IsRegularFile(work / name))
                return RefuseForeign(name, "was not written by a rebuild");
            if (logState == TLogState::kUnfinished && (name == kRebuildTempData || name == kRebuildTempBlob))
                return RefuseForeign(name, "holds the old data of a rebuild that did not finish");
        }

        // Held exclusively until the new set is in place: no program opens
        // the table, and so changes the data being copied, meanwhile.
        std::optional<io::File> held;
        try {
            held.emplace(io::File::OpenShared(tableName, io::kShareRWExclusive));
        } catch (const std::exception&) {
            return Refuse("the table information file cannot be opened exclusively or read");
        }
        TInfoHeader h;
        if (!ReadInfoHeader(*held, h)) return Refuse("the table information file cannot be opened exclusively or read");
        if (h.FieldCount < 1 || h.FieldCount > kMaxFields || h.IndexCount < 1 || h.IndexCount > kMaxIndexes ||
            h.RecordSize < 1)
            return Refuse("the table information header is damaged");
        const bool upgrade = h.VersionX10 < 30;

        // Leftovers of an earlier rebuild (a finished one's old data, an
        // unfinished one's new set), before the log that marks them as a
        // rebuild's is rewritten.
        for (const std::string& name : WorkingFileNames()) {
            if (name == kRebuildLog) continue;
            if (EntryExists(work / name) && !io::DeleteFile(work / name)) return Refuse(name + " cannot be deleted");
        }
        TRebuildLog log(work.Log());
        if (!log.Add("1-")) return Refuse(std::string(kRebuildLog) + " cannot be written in the table's folder");
        log.Add("1-");

        // The old files stay in place and whole until the swap; a failure
        // before it removes the new set and leaves the table as it was.
        const TNewSet fresh(work, h);
        auto fail = [&](int32_t result, const std::string& why) {
            if (table.IsOpen()) {
                try {
                    table.Close();
                } catch (...) {
                }
            }
            fresh.Remove();
            SetEngineMessage("Rebuild failed: " + why + "; the table's files are as they were");
            return result;
        };

        const std::string oldData = io::ResolveName(io::ChangeFileExt(tableName, kDataExt));
        const std::string oldBlob = io::ResolveName(io::ChangeFileExt(tableName, kBlobExt));
        int32_t result = -1;
        bool blobsRead = true;
        std::vector<TCutBlob> cuts;
        try {
            if (!EntryExists(oldData)) return fail(-1, "the data file is missing");
            if (h.HasBlob && !EntryExists(oldBlob)) return fail(-1, "the blob file is missing");
            if (!CopyInfoFile(*held, fresh.Info())) return fail(-1, "the table information file cannot be copied");
            if (upgrade) {
                std::array<uint8_t, 6> v{};
                DoubleToReal48(svi::kNewTableVersion, v.data());
                if (!WriteInfoVersion(fresh.Info(), v)) return fail(-1, "the new version cannot be written");
            }
            log.Add("1");
            log.Add("1");

            result = FileSetOperation(kFileSetCreateNew, h.IndexCount, h.RecordSize, fresh.Info(), "", true, false,
                                      true, false, h.HasBlob);
            if (result < 0) return fail(result, "the new files cannot be created");
            log.Add("new OK");

            result = table.Open(fresh.Info(), io::kShareRWDenyWrite);
            if (result < 0) return fail(result, "the rebuilt table cannot be opened");
            log.Add("Open OK");
            log.Add("Rec size=" + std::to_string(table.RecordSize()));
            try {
                const int32_t oldCounter =
                    ReadOldAutoIncCounter(io::ResolveName(io::ChangeFileExt(tableName, IndexFileExt(0, 1))),
                                          h.VersionX10);
                blobsRead = CopyRecords(table, oldData, oldBlob, oldCounter, counts, cuts);
                LogCuts(log, cuts);
                table.Close();
            } catch (const std::exception& e) {
                return fail(-1, std::string("the copy failed: ") + e.what());
            }
        } catch (const std::exception& e) {
            return fail(-1, e.what());
        }

        // The new set is whole: from the log's next line on, it goes in.
        if (!upgrade) io::DeleteFile(fresh.Info());
        if (!log.Add(std::string(kSwapLine) + io::ExtractFileName(io::ChangeFileExt(io::ResolveName(tableName), ""))))
            return fail(-1, std::string(kRebuildLog) + " cannot be written before the new files are put in place");
        if (!RollSwapForward(work, tableName, SetExtensions(h.HasBlob, h.IndexCount))) {
            SetEngineMessage("Rebuild failed: the new files could not all be put in place; the next open of the "
                             "table or the next rebuild in its folder finishes that");
            return -1;
        }
        log.Add("rebuild OK");
        held.reset();

        for (const std::string& ext : SetExtensions(false, h.IndexCount)) io::DeleteFile(work / (kTempBase + ext));
        if (!blobsRead || !cuts.empty()) {
            // Blob contents that were cut exist whole only in the old files
            // now, if anywhere: they stay, whatever DeleteTemp says.
            SetEngineMessage(!blobsRead ? "Rebuild: the old blob file could not be read; the records kept their "
                                          "fields without their blobs, and the old data stays in __temp.svd and "
                                          "__temp.blb beside the table"
                                        : "Rebuild: " + std::to_string(cuts.size()) +
                                              " damaged blobs were cut (see test.txt beside the table); the old "
                                              "data stays in __temp.svd and __temp.blb");
        } else if (deleteTemp && EntryExists(work.Data())) {
            FileSetOperation(kFileSetDelete, h.IndexCount, h.RecordSize, work.Data(), "", true, false, false, false,
                             h.HasBlob);
        }
        return result;
    } catch (const std::exception& e) {
        return Refuse(e.what());
    }
}

}  // namespace sv::engine
