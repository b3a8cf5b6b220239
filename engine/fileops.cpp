#include "engine/fileops.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "definitions/fieldtypes.h"
#include "definitions/real48.h"
#include "engine/bytes.h"
#include "engine/tabledefs.h"
#include "platform/fileio/file.h"
#include "platform/rtl/errors.h"

namespace sv::engine {

// The open reads what the writer writes: both sides share one set of limits.
static_assert(svi::kMaxFields == kMaxFields);
static_assert(svi::kMaxIndexes == kMaxIndexes);
static_assert(svi::kMaxIndexFields == kMaxIndexFields);
// The widest index record still fits its 520 bytes.
static_assert(svi::kIndexFieldNumbers + 4 * svi::kMaxIndexFields <= svi::kRecordSize);

namespace {

constexpr int32_t kMaxStoredSize = svi::kMaxStringLength + 1;
constexpr std::size_t kLevel1RecordSize = 1024;
constexpr std::size_t kLevel2RecordSize = 4096;
constexpr int kLevel2EntriesPerRecord = 200;
constexpr std::size_t kLevel2EntrySize = 20;
constexpr int kBlobPayloadRequest = 512;   // what every table asks for

int32_t RoundUp4(int32_t v) { return (v + 3) & ~3; }

// A 64-byte text area of the table-information file.
void PutText(uint8_t* area, const rtl::ShortString& s) { s.Cut(svi::kTextMax).ToArea(area, svi::kTextMax); }

std::string Describe(char letter) {
    const auto code = static_cast<unsigned char>(letter);
    if (code > 32 && code < 127) return std::string("'") + letter + "'";
    return "#" + std::to_string(code);
}

std::string FieldLabel(int i, const TFieldSpec& spec) {
    return "Field " + std::to_string(i) + " (" + spec.GetName().str() + ")";
}

std::string IndexLabel(int i, const rtl::ShortString& name) {
    return "Index " + std::to_string(i) + (name.empty() ? std::string() : " (" + name.str() + ")");
}

// Writes all n bytes or raises: a short count means the disk is full.
void WriteAll(io::File& f, uint64_t offset, const uint8_t* buf, std::size_t n) {
    if (f.WriteAt(offset, buf, n) != n)
        throw rtl::EInOutError(ENOSPC, "Disk full while writing '" + f.Path() + "'");
}

// Creates (or empties) the file and writes its image; a file that could not
// be written completely is removed, so no partial file outlives the error.
void CreateWithImage(const std::string& fileName, const std::vector<uint8_t>& image) {
    io::File f = io::File::Create(fileName);
    try {
        if (!image.empty()) WriteAll(f, 0, image.data(), image.size());
    } catch (...) {
        const std::string path = f.Path();
        f.Close();
        io::DeleteFile(path);
        throw;
    }
}

// ---- file-set steps ---------------------------------------------------------

enum class SetFile { Blob, Info, Data, Level1, Level2 };

struct SetStep {
    SetFile kind;
    std::string ext;
};

// The files an operation visits, in the fixed order blob, information, data,
// then the two files of each index.
std::vector<SetStep> VisitedFiles(int op, int indexCount, bool doData, bool doInfo, bool doIndexes,
                                  bool hasBlob) {
    std::vector<SetStep> steps;
    if (hasBlob && doData) steps.push_back({SetFile::Blob, std::string(kBlobExt)});
    if (doInfo && (op == kFileSetRename || op == kFileSetDelete || op == kFileSetCopy))
        steps.push_back({SetFile::Info, std::string(kInfoExt)});
    if (doData) steps.push_back({SetFile::Data, std::string(kDataExt)});
    if (doIndexes) {
        for (int i = 0; i < indexCount; ++i) {
            steps.push_back({SetFile::Level1, IndexFileExt(i, 1)});
            steps.push_back({SetFile::Level2, IndexFileExt(i, 2)});
        }
    }
    return steps;
}

// What an operation has changed so far, in order, so that a failure can put
// the set back the way the call found it.
class UndoJournal {
public:
    void Renamed(std::string from, std::string to) { entries_.push_back({Kind::Renamed, std::move(from), std::move(to)}); }
    void Copied(std::string to) { entries_.push_back({Kind::Copied, {}, std::move(to)}); }
    void Created(std::string path) { entries_.push_back({Kind::Created, {}, std::move(path)}); }

    // Best effort, newest first; nothing here can raise. False when a step
    // could not be undone.
    bool Rollback() noexcept {
        bool ok = true;
        for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
            try {
                const bool undone = it->kind == Kind::Renamed ? io::RenameFile(it->target, it->source)
                                                              : io::DeleteFile(it->target);
                ok = ok && undone;
            } catch (...) {
                ok = false;
            }
        }
        entries_.clear();
        return ok;
    }

private:
    enum class Kind { Renamed, Copied, Created };
    struct Entry {
        Kind kind;
        std::string source;
        std::string target;
    };
    std::vector<Entry> entries_;
};

// Messages name a file without its folder: the user typed the folder, and a
// message keeps to the short string a caller reads it through.
std::string Name(const std::string& path) { return io::ExtractFileName(path); }

std::string Missing(const std::string& path) { return "the table's file " + Name(path) + " is missing"; }

// ": " and the system's text for Code; nothing when it gave none.
std::string SystemReason(int code) { return code == 0 ? std::string() : std::string(": ") + std::strerror(code); }

// Empty when the step may go ahead, else why not.
std::string CheckStep(int op, const std::string& n1, const std::string& n2) {
    switch (op) {
        case kFileSetRename:
        case kFileSetCopy:
            if (!io::FileExists(n1)) return Missing(n1);
            if (io::FileExists(n2)) return "the destination table already exists (" + Name(n2) + ")";
            return {};
        case kFileSetDelete:
        case kFileSetCreateOver: return io::FileExists(n1) ? std::string() : Missing(n1);
        case kFileSetCreateNew:
            return io::FileExists(n1) ? "the table's file " + Name(n1) + " already exists" : std::string();
        default: return "no such operation";
    }
}

void CreateEmpty(SetFile kind, const std::string& fileName) {
    switch (kind) {
        case SetFile::Blob: CreateBlobFile(fileName, kBlobPayloadRequest); break;
        case SetFile::Data: CreateWithImage(fileName, {}); break;
        case SetFile::Level1: CreateLevel1File(fileName); break;
        case SetFile::Level2: CreateLevel2File(fileName); break;
        case SetFile::Info: break;   // refused by the caller
    }
}

// Failure gets what went wrong when the step answers false. The file layer
// answers false, not an error: the system's reason is the errno its last
// call left.
bool ActStep(int op, SetFile kind, const std::string& n1, const std::string& n2, UndoJournal& journal,
             std::string& failure) {
    // A destination that appeared since the check is named as such, whatever
    // errno the file layer's own look-ups left.
    auto failed = [&](const std::string& what) {
        const int code = errno;
        failure = (op == kFileSetRename || op == kFileSetCopy) && io::FileExists(n2)
                      ? "the destination table already exists (" + Name(n2) + ")"
                      : Name(n1) + what + SystemReason(code);
        return false;
    };
    errno = 0;
    switch (op) {
        case kFileSetRename: {
            const std::string source = io::ResolveName(n1);
            if (!io::RenameFile(source, n2)) return failed(" cannot be renamed to " + Name(n2));
            journal.Renamed(source, n2);
            return true;
        }
        case kFileSetDelete:
            if (!io::DeleteFile(n1)) return failed(" cannot be deleted");
            return true;
        case kFileSetCopy:
            if (!io::CopyFile(n1, n2)) return failed(" cannot be copied to " + Name(n2));
            journal.Copied(n2);
            return true;
        case kFileSetCreateOver:
        case kFileSetCreateNew:
            if (kind == SetFile::Info) {
                failure = "a table-information file is not created here";
                return false;
            }
            CreateEmpty(kind, n1);
            journal.Created(io::ResolveName(n1));
            return true;
        default:
            failure = "no such operation";
            return false;
    }
}

}  // namespace

std::string IndexFileExt(int index, int level) {
    if (index < 0 || index >= svi::kMaxIndexes || (level != 1 && level != 2))
        throw rtl::Exception("No index file for index " + std::to_string(index) + ", level " +
                             std::to_string(level));
    return std::string(".s") + static_cast<char>('a' + index) + static_cast<char>('0' + level);
}

// ---- record layout ----------------------------------------------------------

int32_t StoredFieldSize(char typeChar, int declaredLength) {
    if (SVFieldTypeToOrdinal(typeChar) < 0)
        throw ESVBError("The type letter " + Describe(typeChar) + " is not a field type.");
    if (typeChar != 'S') return GetFieldSize(typeChar);
    if (declaredLength < 0 || declaredLength > svi::kMaxStringLength)
        throw ESVBError("A string field holds 0 to 255 characters, not " + std::to_string(declaredLength) + ".");
    return declaredLength + 1;
}

TRecordLayout LayoutFromStoredSizes(std::span<const int32_t> storedSizes) {
    if (storedSizes.size() > static_cast<std::size_t>(svi::kMaxFields))
        throw ESVBError("A table has at most 76 fields, not " + std::to_string(storedSizes.size()) + ".");
    TRecordLayout layout;
    int32_t offset = RoundUp4(static_cast<int32_t>(storedSizes.size()));
    for (std::size_t i = 0; i < storedSizes.size(); ++i) {
        const int32_t size = storedSizes[i];
        if (size < 1 || size > kMaxStoredSize)
            throw ESVBError("Field " + std::to_string(i) + " has the stored size " + std::to_string(size) +
                            "; a field holds 1 to 256 bytes.");
        layout.Offsets.push_back(offset);
        layout.Sizes.push_back(size);
        offset = RoundUp4(offset + size);
    }
    layout.RecordSize = offset;
    return layout;
}

TRecordLayout ComputeRecordLayout(std::span<const TFieldShape> fields) {
    std::vector<int32_t> sizes;
    sizes.reserve(fields.size());
    for (const TFieldShape& f : fields) sizes.push_back(StoredFieldSize(f.TypeChar, f.DeclaredLength));
    return LayoutFromStoredSizes(sizes);
}

// ---- writing a new table ----------------------------------------------------

void CheckTableDefinition(const TSVFieldList& fields, const TSVIndexList& indexes) {
    const int fieldCount = fields.GetFieldCount();
    if (fieldCount < 1 || fieldCount > svi::kMaxFields)
        throw ESVBError("A table must have 1 to 76 fields; this one has " + std::to_string(fieldCount) + ".");
    const int indexCount = indexes.GetIndexCount();
    if (indexCount < 1 || indexCount > svi::kMaxIndexes)
        throw ESVBError("A table must have 1 to 13 indexes; this one has " + std::to_string(indexCount) + ".");

    for (int i = 0; i < fieldCount; ++i) {
        const TFieldSpec spec = fields.Field(i);
        if (SVFieldTypeToOrdinal(spec.TypeChar) < 0)
            throw ESVBError(FieldLabel(i, spec) + " has the unknown type letter " + Describe(spec.TypeChar) + ".");
        if (spec.TypeChar == 'S' && (spec.Size < 0 || spec.Size > svi::kMaxStringLength))
            throw ESVBError(FieldLabel(i, spec) + " is a string of length " + std::to_string(spec.Size) +
                            "; a string holds 0 to 255 characters.");
    }

    for (int i = 0; i < indexCount; ++i) {
        const TFieldNumberList& numbers = indexes.IndexFields(i);
        const rtl::ShortString name = indexes.IndexName(i);
        if (numbers.empty() || numbers.size() > static_cast<std::size_t>(svi::kMaxIndexFields))
            throw ESVBError(IndexLabel(i, name) + " has " + std::to_string(numbers.size()) +
                            " fields; an index must have 1 to 10.");
        for (intptr_t n : numbers)
            if (n < 0 || n >= fieldCount)
                throw ESVBError(IndexLabel(i, name) + " names field " + std::to_string(n) +
                                ", but the table's fields are numbered 0 to " + std::to_string(fieldCount - 1) +
                                ".");
    }
}

int WriteTableInfo(std::string_view name, const TSVFieldList& fields, const TSVIndexList& indexes) {
    if (name.empty()) throw ESVBError("A new table needs a file name.");
    // The system's file calls end a name at its first NUL byte: every file of
    // the set would land on the one shortened path.
    if (name.find('\0') != std::string_view::npos)
        throw ESVBError("A table name may not contain a NUL character.");
    CheckTableDefinition(fields, indexes);

    const int fieldCount = fields.GetFieldCount();
    const int indexCount = indexes.GetIndexCount();
    std::vector<TFieldSpec> specs;
    std::vector<int32_t> sizes;
    for (int i = 0; i < fieldCount; ++i) {
        specs.push_back(fields.Field(i));
        sizes.push_back(StoredFieldSize(specs.back().TypeChar, specs.back().Size));
    }
    const TRecordLayout layout = LayoutFromStoredSizes(sizes);

    // The whole file is built in memory and written once.
    std::vector<uint8_t> image(svi::kRecordSize * static_cast<std::size_t>(1 + fieldCount + indexCount), 0);
    auto record = [&](int r) { return image.data() + svi::kRecordSize * static_cast<std::size_t>(r); };

    bool hasBlob = false;
    for (int i = 0; i < fieldCount; ++i) {
        const TFieldSpec& spec = specs[static_cast<std::size_t>(i)];
        uint8_t* rec = record(1 + i);
        PutText(rec + svi::kFieldName, spec.GetName());
        rec[svi::kFieldType] = static_cast<uint8_t>(spec.TypeChar);
        PutI32(rec + svi::kFieldSize, layout.Sizes[static_cast<std::size_t>(i)]);
        PutI32(rec + svi::kFieldOffset, layout.Offsets[static_cast<std::size_t>(i)]);
        hasBlob = hasBlob || IsBlobType(spec.TypeChar);
        for (int k = 0; k < 4; ++k) PutI32(rec + svi::kFieldParamFlags + 4 * k, spec.ParamFlag(k));
        PutI32(rec + svi::kFieldRequired, spec.RequiredFlag != 0 ? spec.Required : 0);

        const rtl::ShortString texts[3] = {
            spec.HasDefault ? spec.GetDefault().Cut(svi::kTextMax) : rtl::ShortString(),
            spec.HasMin ? spec.GetMin().Cut(svi::kTextMax) : rtl::ShortString(),
            spec.HasMax ? spec.GetMax().Cut(svi::kTextMax) : rtl::ShortString(),
        };
        const std::size_t places[3] = {svi::kFieldDefault, svi::kFieldMin, svi::kFieldMax};
        for (int t = 0; t < 3; ++t)
            PutText(rec + places[t], spec.TypeChar == 'C' ? ValidateStrAsCurrency(texts[t]) : texts[t]);
    }

    for (int i = 0; i < indexCount; ++i) {
        uint8_t* rec = record(1 + fieldCount + i);
        const TFieldNumberList& numbers = indexes.IndexFields(i);
        PutText(rec + svi::kIndexName, indexes.IndexName(i));
        PutI32(rec + svi::kIndexFieldCount, static_cast<int32_t>(numbers.size()));
        for (std::size_t k = 0; k < numbers.size(); ++k)
            PutI32(rec + svi::kIndexFieldNumbers + 4 * k, static_cast<int32_t>(numbers[k]));
    }

    uint8_t* header = record(0);
    PutI32(header + svi::kHeaderFieldCount, fieldCount);
    PutI32(header + svi::kHeaderIndexCount, indexCount);
    PutI32(header + svi::kHeaderRecordSize, layout.RecordSize);
    PutI32(header + svi::kHeaderHasBlob, hasBlob ? 1 : 0);
    DoubleToReal48(svi::kNewTableVersion, header + svi::kHeaderVersion);

    const std::string base(name);
    const std::string infoName = io::ChangeFileExt(base, kInfoExt);
    // A table open elsewhere holds its information file for as long as it is
    // open: taking that file exclusively first refuses to replace the files
    // under a reader or writer, and keeps a second creator out meanwhile.
    io::File guard;
    if (const std::string existing = io::ResolveName(infoName); io::FileExists(existing)) {
        try {
            guard = io::File::OpenShared(existing, io::kShareRWExclusive);
        } catch (const rtl::EInOutError& e) {
            throw rtl::EInOutError(e.Code(), "The table '" + infoName +
                                                 "' is in use and cannot be replaced by a new table");
        }
    }
    CreateWithImage(infoName, image);
    // The other files replace whatever stands under their names; if one of
    // them cannot be made, the new information file goes too.
    try {
        if (FileSetOperation(kFileSetCreateNew, indexCount, layout.RecordSize, base, "", true, false, true, false,
                             hasBlob) != 1)
            throw rtl::EInOutError(EIO, "The files of table '" + infoName + "' could not be created");
    } catch (...) {
        io::DeleteFile(infoName);
        throw;
    }
    return fieldCount + indexCount;
}

// ---- operations on a whole set ----------------------------------------------

int FileSetOperation(int op, int indexCount, int /*recordSize*/, std::string_view name1, std::string_view name2,
                     bool doData, bool doInfo, bool doIndexes, bool checkOnly, bool hasBlob, std::string* why) {
    auto refuse = [why](std::string text) {
        if (why != nullptr) *why = std::move(text);
        return -1;
    };
    if (op < kFileSetRename || op > kFileSetCreateNew) return refuse("no such operation");
    if (indexCount < 0 || indexCount > svi::kMaxIndexes) return refuse("the index count is out of range");
    if (name1.empty()) return refuse("no table name");
    if ((op == kFileSetRename || op == kFileSetCopy) && name2.empty()) return refuse("no destination name");
    if (name1.find('\0') != std::string_view::npos || name2.find('\0') != std::string_view::npos)
        return refuse("a name holds a NUL character");

    const std::string base1(name1);
    const std::string base2(name2);
    UndoJournal journal;
    int deleted = 0;
    for (const SetStep& step : VisitedFiles(op, indexCount, doData, doInfo, doIndexes, hasBlob)) {
        const std::string n1 = io::ChangeFileExt(base1, step.ext);
        const std::string n2 = io::ChangeFileExt(base2, step.ext);
        if (checkOnly) {
            if (std::string failure = CheckStep(op, n1, n2); !failure.empty()) return refuse(std::move(failure));
            continue;
        }
        std::string failure;
        bool ok;
        try {
            ok = ActStep(op, step.kind, n1, n2, journal, failure);
        } catch (...) {
            journal.Rollback();
            throw;
        }
        if (ok) {
            if (op == kFileSetDelete) ++deleted;
            continue;
        }
        // What the steps before this one left is part of the answer: a
        // delete cannot be undone, an undo can fail.
        if (!journal.Rollback())
            failure += "; the files changed before it could not all be put back";
        else if (deleted > 0)
            failure += "; " + std::to_string(deleted) + " of the table's files were deleted before it";
        else
            failure += "; nothing was changed";
        return refuse(std::move(failure));
    }
    return 1;
}

// ---- initial files ----------------------------------------------------------

void CreateLevel1File(const std::string& fileName) {
    std::vector<uint8_t> image(kLevel1InitialSize, 0);
    for (std::size_t r = 0; r < kLevel1InitialSize / kLevel1RecordSize; ++r)
        PutI32(image.data() + r * kLevel1RecordSize + 4, -1);
    CreateWithImage(fileName, image);
}

void CreateLevel2File(const std::string& fileName) {
    std::vector<uint8_t> image(kLevel2InitialSize, 0);
    for (std::size_t r = 0; r < kLevel2InitialSize / kLevel2RecordSize; ++r) {
        uint8_t* rec = image.data() + r * kLevel2RecordSize;
        for (int k = 0; k < kLevel2EntriesPerRecord; ++k) PutI32(rec + 4 + kLevel2EntrySize * k, -1);
    }
    PutI32(image.data(), 1);                       // one entry
    PutI32(image.data() + kLevel2RecordSize, 2);   // entry 0: data block 2, no first record
    CreateWithImage(fileName, image);
}

int32_t BlobBlockSize(int payloadSize) {
    int64_t size = std::max<int64_t>(payloadSize, 488) + 24;
    size -= size % 512;
    if (size > kMaxBlobBlockSize)
        throw rtl::EInOutError(EINVAL, "A blob block of " + std::to_string(size) + " bytes is larger than " +
                                           std::to_string(kMaxBlobBlockSize) + " bytes");
    return static_cast<int32_t>(size);
}

void CreateBlobFile(const std::string& fileName, int payloadSize) {
    const int32_t blockSize = BlobBlockSize(payloadSize);
    std::vector<uint8_t> image(static_cast<std::size_t>(blockSize), 0);
    PutI32(image.data(), blockSize);
    PutI32(image.data() + 4, -1);   // no free block
    CreateWithImage(fileName, image);
}

}  // namespace sv::engine
