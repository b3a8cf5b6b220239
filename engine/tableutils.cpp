#include "engine/tableutils.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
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
            if (count > 1 && back != prev) return false;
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
    // The copy holds the files as the writer's last change left them: its
    // empty records and free blob blocks are written as a close writes them.
    std::string problem;
    try {
        TSVVardeb copy;
        copy.SetCopiedWhileOpen(true);
        const int32_t opened = copy.Open(destName, io::kShareRWDenyWrite);
        if (opened < 0) problem = copy.TableMessage().empty() ? EngineMessage().str() : copy.TableMessage().str();
        else copy.Close();
    } catch (const std::exception& e) {
        problem = e.what();
    }
    if (problem.empty()) problem = ReadBackProblem(destName);
    if (!problem.empty()) {
        DeleteCopy(destName, indexCount, recordSize, hasBlob);
        why = "the copy taken beside the program writing the table did not read back whole (" + problem +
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
TLogState ReadLogState(const std::string& path) {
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
    return lines.back() == "rebuild OK" ? TLogState::kFinished : TLogState::kUnfinished;
}

// The progress log: each step rewrites the whole file, so its last line tells
// how far the rebuild came; its first line marks the working files beside it
// as a rebuild's. Writing never follows a link. Add answers false when the
// log could not be written; after the first line the rebuild passes over
// that (the log reports progress, it is not the rebuild).
class TRebuildLog {
public:
    explicit TRebuildLog(std::string path) : path_(std::move(path)) {}

    bool Add(std::string line) {
        lines_.push_back(std::move(line));
        std::string text;
        for (const std::string& l : lines_) text += l + "\n";
        const int fd =
            ::open(io::ResolveName(path_).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) return false;
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t w = ::write(fd, text.data() + done, text.size() - done);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) break;
            done += static_cast<std::size_t>(w);
        }
        return ::close(fd) == 0 && done == text.size();
    }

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
bool ReadInfoHeader(const std::string& name, TInfoHeader& h) {
    try {
        io::File info = io::File::OpenShared(name, io::kShareRWExclusive);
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

bool WriteInfoVersion(const std::string& name, const std::array<uint8_t, 6>& version) {
    try {
        io::File info = io::File::OpenShared(name, io::kShareRWExclusive);
        return info.WriteAt(svi::kHeaderVersion, version.data(), version.size()) == version.size();
    } catch (const std::exception&) {
        return false;
    }
}

// The files of the table as the rebuild moves them aside and creates them
// anew, and what it takes to put the originals back.
//
// Invariant: every file in Moved() stands under its working name and its
// original name is free or holds a file this rebuild created.
class TFileSetAside {
public:
    TFileSetAside(std::string tableName, const TInfoHeader& h) : tableName_(std::move(tableName)), header_(h) {}

    // Moves Original (when it exists) to Working; false when it exists and
    // cannot be moved. Missing is allowed only where Required is false.
    bool Move(const std::string& original, const std::string& working, bool required) {
        const std::string source = io::ResolveName(original);
        if (!EntryExists(source)) return !required;
        if (!io::RenameFile(source, working)) return false;
        moved_.emplace_back(source, working);
        return true;
    }

    // The new files stand under the table's names from here on.
    void Created() { created_ = true; }
    void VersionWritten() { versionWritten_ = true; }

    // Removes what the rebuild created and puts every original back, newest
    // first. Answers false when something could not be put back (the old
    // files then stay under their working names).
    bool Restore() noexcept {
        bool ok = true;
        try {
            if (created_) {
                for (const std::string& name : NewFiles())
                    if (EntryExists(name) && !io::DeleteFile(name)) ok = false;
                created_ = false;
            }
            for (auto it = moved_.rbegin(); it != moved_.rend(); ++it)
                if (!io::RenameFile(it->second, it->first)) ok = false;
            moved_.clear();
            if (versionWritten_ && !WriteInfoVersion(tableName_, header_.Version)) ok = false;
            versionWritten_ = false;
        } catch (...) {
            ok = false;
        }
        return ok;
    }

    // After success: the old index files are of no further use.
    void DropIndexBackups(const TWorkFolder& work) noexcept {
        for (const auto& [original, working] : moved_)
            if (working != work.Data() && working != work.Blob()) io::DeleteFile(working);
    }

private:
    std::vector<std::string> NewFiles() const {
        std::vector<std::string> names{io::ChangeFileExt(tableName_, kDataExt)};
        if (header_.HasBlob) names.push_back(io::ChangeFileExt(tableName_, kBlobExt));
        for (int i = 0; i < header_.IndexCount; ++i)
            for (int level = 1; level <= 2; ++level)
                names.push_back(io::ChangeFileExt(tableName_, IndexFileExt(i, level)));
        return names;
    }

    std::string tableName_;
    TInfoHeader header_;
    std::vector<std::pair<std::string, std::string>> moved_;
    bool created_ = false;
    bool versionWritten_ = false;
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

// Reads "__temp.svd" record by record into the open, empty table. Answers
// false when the table has blob fields and the old blob file could not be
// opened: every record referring to a blob then lost its blobs (each one is
// in Cuts).
//
// Each record keeps its AutoInc value (keys elsewhere point at it), and the
// counter starts at OldCounter and rises above every kept value. A record
// without a value (only damage makes one) comes last, to take a number above
// all kept ones.
bool CopyRecords(TSVVardeb& table, const TWorkFolder& work, int32_t oldCounter, TRebuildCounts& counts,
                 std::vector<TCutBlob>& cuts) {
    counts.Recovered = 0;
    counts.Damaged = 0;
    if (table.AutoIncField() >= 0) table.RaiseAutoIncCounter(oldCounter);
    if (IsSymlink(work.Data()) || IsSymlink(work.Blob()))
        throw rtl::Exception("A rebuild working file is a symbolic link");
    io::File data = io::File::Open(work.Data(), io::Access::Read);
    // The old blob file is only read: opened read-only, never trimmed, and its
    // free list never loaded (a crash leaves it long or broken, and the copy
    // needs only the chains). A blob file that does not open at all (a
    // damaged header) costs the records with blobs, not the whole rebuild.
    std::unique_ptr<TBlobFile> oldBlobs;
    bool blobsRead = true;
    if (table.HasBlob()) {
        try {
            oldBlobs = TBlobFile::OpenChainsOnly(work.Blob());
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

        // Only a rebuild's own working files are replaced or deleted: those
        // beside its log. Those of a rebuild that did not finish may hold the
        // only copy of a table's data, and stay.
        const TLogState logState = ReadLogState(work.Log());
        if (logState == TLogState::kForeign) return RefuseForeign(kRebuildLog, "is not a rebuild log");
        // A table of the user's under the working files' base name: its data
        // and index files would pass for a finished rebuild's leftovers.
        const std::string tempTable = kTempBase + std::string(kInfoExt);
        if (EntryExists(work / tempTable))
            return RefuseForeign(tempTable, "is a table whose files carry the working files' names");
        for (const std::string& name : WorkingFileNames()) {
            if (name == kRebuildLog || !EntryExists(work / name)) continue;
            if (logState == TLogState::kNone || !IsRegularFile(work / name))
                return RefuseForeign(name, "was not written by a rebuild");
            if (logState == TLogState::kUnfinished && (name == kRebuildTempData || name == kRebuildTempBlob))
                return RefuseForeign(name, "holds the old data of a rebuild that did not finish");
        }

        TInfoHeader h;
        if (!ReadInfoHeader(tableName, h))
            return Refuse("the table information file cannot be opened exclusively or read");
        if (h.FieldCount < 1 || h.FieldCount > kMaxFields || h.IndexCount < 1 || h.IndexCount > kMaxIndexes ||
            h.RecordSize < 1)
            return Refuse("the table information header is damaged");
        const bool upgrade = h.VersionX10 < 30;

        // Leftovers of an earlier rebuild that finished, before the log that
        // marks them as a rebuild's is rewritten.
        for (const std::string& name : WorkingFileNames()) {
            if (name == kRebuildLog) continue;
            if (EntryExists(work / name) && !io::DeleteFile(work / name)) return Refuse(name + " cannot be deleted");
        }
        TRebuildLog log(work.Log());
        if (!log.Add("1-")) return Refuse(std::string(kRebuildLog) + " cannot be written in the table's folder");
        log.Add("1-");

        TFileSetAside aside(tableName, h);
        auto fail = [&](int32_t result, const std::string& why) {
            if (table.IsOpen()) {
                try {
                    table.Close();
                } catch (...) {
                }
            }
            const bool restored = aside.Restore();
            SetEngineMessage("Rebuild failed: " + why +
                             (restored ? "; the table's files are as they were"
                                       : "; the old files could not all be put back and remain under "
                                         "the working names"));
            return result;
        };

        int32_t result = -1;
        bool blobsRead = true;
        std::vector<TCutBlob> cuts;
        try {
            // Renames within the table's folder: never a copy.
            if (h.HasBlob && !aside.Move(io::ChangeFileExt(tableName, kBlobExt), work.Blob(), true))
                return fail(-1, "the blob file cannot be moved aside");
            if (!aside.Move(io::ChangeFileExt(tableName, kDataExt), work.Data(), true))
                return fail(-1, "the data file cannot be moved aside");
            for (int i = 0; i < h.IndexCount; ++i)
                for (int level = 1; level <= 2; ++level)
                    if (!aside.Move(io::ChangeFileExt(tableName, IndexFileExt(i, level)),
                                    work / (kTempBase + IndexFileExt(i, level)), false))
                        return fail(-1, "an index file cannot be moved aside");
            log.Add("1");
            log.Add("1");

            result = FileSetOperation(kFileSetCreateNew, h.IndexCount, h.RecordSize, tableName, "", true, false,
                                      true, false, h.HasBlob);
            if (result < 0) return fail(result, "the new files cannot be created");
            aside.Created();
            if (upgrade) {
                std::array<uint8_t, 6> v{};
                DoubleToReal48(svi::kNewTableVersion, v.data());
                aside.VersionWritten();   // a partial write is undone as well
                if (!WriteInfoVersion(tableName, v)) return fail(-1, "the new version cannot be written");
            }
            log.Add("new OK");

            result = table.Open(tableName, io::kShareRWDenyWrite);
            if (result < 0) return fail(result, "the rebuilt table cannot be opened");
            log.Add("Open OK");
            log.Add("Rec size=" + std::to_string(table.RecordSize()));
            try {
                const int32_t oldCounter =
                    ReadOldAutoIncCounter(work / (kTempBase + IndexFileExt(0, 1)), h.VersionX10);
                blobsRead = CopyRecords(table, work, oldCounter, counts, cuts);
                LogCuts(log, cuts);
                log.Add("rebuild OK");
                table.Close();
            } catch (const std::exception& e) {
                return fail(-1, std::string("the copy failed: ") + e.what());
            }
        } catch (const std::exception& e) {
            return fail(-1, e.what());
        }

        aside.DropIndexBackups(work);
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
