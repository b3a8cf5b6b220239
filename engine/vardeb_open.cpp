// Open and close of a table.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <optional>
#include <thread>

#include "definitions/fieldtypes.h"
#include "definitions/real48.h"
#include "engine/bytes.h"
#include "engine/errors.h"
#include "engine/fileops.h"
#include "engine/keys.h"
#include "engine/tableutils.h"
#include "engine/vardeb.h"
#include "platform/rtl/text.h"

namespace sv::engine {

namespace {

constexpr int kInfoRecord = static_cast<int>(svi::kRecordSize);
constexpr int kMaxNameLength = static_cast<int>(svi::kTextMax);
// Offsets in a record are 16-bit in the field descriptors.
constexpr int32_t kMaxRecordSize = 32767;
static_assert(kMaxRecordSize <= static_cast<int32_t>(TSharedChanges::kMostInFlight),
              "the change page notes any record write in flight whole");

// The refusal of a damaged or foreign table-information file: the open turns
// it into result -2 with the text as the table's last message.
struct BadInfo {
    std::string message;
};

rtl::ShortString ReadName(const uint8_t* area, const char* what) {
    if (area[0] > kMaxNameLength)
        throw BadInfo{std::string("Table information damaged: ") + what + " name too long"};
    return rtl::ShortString::FromArea(area);
}

// Texts of defaults and limits: at most 63 characters, as written.
void CopyText(uint8_t* dest, const uint8_t* area) {
    rtl::ShortString::FromArea(area, kMaxNameLength).ToArea(dest);
}

}  // namespace

TSVVardeb::TSVVardeb() { defs_.TableMessage = &tableMessage_; }

TSVVardeb::~TSVVardeb() {
    try {
        Close();
    } catch (...) {
    }
}

void TSVVardeb::RaiseTableError(const std::string& msg) {
    tableMessage_.Assign(rtl::CutOnCharacter(msg, rtl::ShortString::kMax));
    throw ESorvdlDBError(msg);
}

void TSVVardeb::ValidateAndStoreField(int32_t i, const uint8_t* rec) {
    TFieldSpec& f = defs_.Fields[i];
    f = TFieldSpec();
    f.SetName(ReadName(rec, "field"));
    const char type = static_cast<char>(rec[svi::kFieldType]);
    if (SVFieldTypeToOrdinal(type) < 0)
        throw BadInfo{"Table information damaged: unknown type of field " + std::to_string(i)};
    const int32_t size = GetI32(rec + svi::kFieldSize);
    const int32_t offset = GetI32(rec + svi::kFieldOffset);
    const int32_t want = GetFieldSize(type);
    const bool sizeOk = type == 'S' ? (size >= 1 && size <= 256) : size == want;
    if (!sizeOk || offset < FieldCount() || offset > defs_.RecordSize - size)
        throw BadInfo{"Table information damaged: field " + std::to_string(i) + " lies outside the record"};
    f.TypeChar = type;
    f.Size = static_cast<int16_t>(size);
    f.Offset = static_cast<int16_t>(offset);
    if (type == 'A') autoIncField_ = i;
    if (IsBlobType(type)) blobs_.emplace_back(i);
    if (versionX10_ >= 20) {
        f.RequiredFlag = GetI32(rec + svi::kFieldParamFlags);
        f.HasDefault = GetI32(rec + svi::kFieldParamFlags + 4);
        f.HasMin = GetI32(rec + svi::kFieldParamFlags + 8);
        f.HasMax = GetI32(rec + svi::kFieldParamFlags + 12);
        f.Required = GetI32(rec + svi::kFieldRequired) == 1 ? 1 : 0;
        CopyText(f.DefaultText, rec + svi::kFieldDefault);
        CopyText(f.MinText, rec + svi::kFieldMin);
        CopyText(f.MaxText, rec + svi::kFieldMax);
    }
}

void TSVVardeb::ValidateAndStoreIndex(int32_t i, const uint8_t* rec) {
    TIndexDef& d = defs_.Indexes[i];
    d = TIndexDef();
    d.Name = ReadName(rec, "index");
    const int32_t k = GetI32(rec + svi::kIndexFieldCount);
    if (k < 1 || k > kMaxIndexFields)
        throw BadInfo{"Table information damaged: index " + std::to_string(i) + " has " + std::to_string(k) +
                      " fields"};
    for (int32_t j = 0; j < k; ++j) {
        const int32_t fieldNo = GetI32(rec + svi::kIndexFieldNumbers + 4 * j);
        if (fieldNo < 0 || fieldNo >= FieldCount())
            throw BadInfo{"Table information damaged: index " + std::to_string(i) + " names field " +
                          std::to_string(fieldNo)};
        d.Fields[j] = static_cast<int16_t>(fieldNo);
    }
    d.FieldCount = static_cast<int16_t>(k);
}

int32_t TSVVardeb::ReadTableInfo() {
    uint8_t rec[kInfoRecord];
    auto readRecord = [&](int32_t n) {
        if (info_.ReadAt(static_cast<uint64_t>(n) * kInfoRecord, rec, kInfoRecord) != kInfoRecord)
            throw BadInfo{"Table information file is too short"};
    };
    try {
        readRecord(0);
        const int32_t fields = GetI32(rec + svi::kHeaderFieldCount);
        const int32_t indexes = GetI32(rec + svi::kHeaderIndexCount);
        if (fields > kMaxFields) RaiseTableError("Number of fields in table exceeds maximum");
        if (indexes > kMaxIndexes) RaiseTableError("Number of indexes in table exceeds maximum");
        if (fields < 1) throw BadInfo{"Table information damaged: the table has no fields"};
        if (indexes < 1) throw BadInfo{"Table information damaged: the table has no index"};
        defs_.RecordSize = GetI32(rec + svi::kHeaderRecordSize);
        if (defs_.RecordSize < 8 || defs_.RecordSize > kMaxRecordSize)
            throw BadInfo{"Table information damaged: record size " + std::to_string(defs_.RecordSize)};
        hasBlob_ = GetI32(rec + svi::kHeaderHasBlob) != 0;
        const double version = Real48ToDouble(rec + svi::kHeaderVersion);
        versionX10_ = (std::isfinite(version) && std::fabs(version) < 1e6)
                          ? static_cast<int32_t>(std::nearbyint(version * 10))
                          : 0;
        autoIncField_ = -1;
        defs_.Fields.assign(static_cast<std::size_t>(fields), TFieldSpec());
        defs_.Indexes.assign(static_cast<std::size_t>(indexes), TIndexDef());
        for (int32_t i = 0; i < fields; ++i) {
            readRecord(1 + i);
            ValidateAndStoreField(i, rec);
        }
        if (!blobs_.empty() && !hasBlob_)
            throw BadInfo{"Table information damaged: blob fields without a blob file"};
        for (int32_t i = 0; i < indexes; ++i) {
            readRecord(1 + fields + i);
            ValidateAndStoreIndex(i, rec);
        }
        for (int32_t i = 0; i < indexes; ++i) defs_.Indexes[i].Layout = SetKeyLayout(defs_, i);
        return 0;
    } catch (const BadInfo& bad) {
        tableMessage_.Assign(bad.message);
    } catch (const std::exception&) {
    }
    defs_.Fields.clear();
    defs_.Indexes.clear();
    blobs_.clear();
    return kOpenBadInfoFile;
}

int32_t TSVVardeb::Open(const std::string& name, int32_t mode) {
    for (int attempt = 1;; ++attempt) {
        bool changedMeanwhile = false;
        const int32_t result = OpenOnce(name, mode, changedMeanwhile);
        // A read-only open that failed while the writer changed the files is
        // not the table's fault: it opens again over what they hold then.
        if (result == 0 || !changedMeanwhile || attempt >= kChangedTries) return result;
        std::this_thread::sleep_for(std::chrono::milliseconds(attempt));
    }
}

int32_t TSVVardeb::OpenOnce(const std::string& name, int32_t mode, bool& changedMeanwhile) {
    if (IsOpen()) Close();
    openFailure_ = TOpenFailure{};
    if ((mode & 15) == 0) mode = io::kShareReadDenyNone;
    // A NUL byte would end the name early: another file would be opened.
    if (name.find('\0') != std::string::npos) return kOpenNoInfoFile;
    // A table without its data file may be one a rebuild was putting in
    // place when it was killed: the swap is finished before the table is used.
    if (!io::FileExists(io::ChangeFileExt(name, ".SVD"))) FinishInterruptedRebuild(name);
    // What the file system said of a file that failed is kept, so that a
    // caller can tell a table another writer holds from one it may not write.
    auto fileFailed = [this](const rtl::EInOutError& e) { openFailure_ = TOpenFailure{e.Code(), e.Path()}; };
    try {
        info_ = io::File::OpenShared(name, mode);
    } catch (const rtl::EInOutError& e) {
        fileFailed(e);
        return kOpenNoInfoFile;
    } catch (const std::exception&) {
        return kOpenNoInfoFile;
    }
    tableName_ = info_.Path();
    readOnly_ = mode == io::kShareReadDenyNone;
    ++openGeneration_;
    // Every open of the table meets the writer on its change page; a writer
    // marks its open's own writes (the compaction, the blob file's free
    // blocks) as one change.
    changes_.Attach(info_, !readOnly_);
    std::optional<TSharedChanges::TWriteInFlight> leftInFlight;
    if (!readOnly_) {
        leftInFlight = changes_.WriteLeftInFlight();
        changes_.SettleAfterCrash();
        // Readers believe the page only while this writer's sign is on it.
        if (!changes_.Announce(info_)) changes_.Detach();
    }
    viewKnown_ = false;
    pageLooked_ = false;
    deadSequence_ = 0;
    uint64_t openSequence = 0;
    const bool byPage = readOnly_ && ReadsByPage();
    if (byPage) {
        try {
            openSequence = QuietSequence();
        } catch (const std::exception&) {
            // A writer stuck in one change (stopped) stays stuck: opening
            // again would only wait as long again.
            changes_.Detach();
            info_.Close();
            return kOpenNoInfoFile;
        }
    }
    std::optional<TChangeMark> openMark;
    if (!readOnly_) {
        openMark.emplace(&changes_);
        // Readers beside read everything again after a writer's open (its
        // compaction, a killed writer's leftovers).
        changes_.NotePiece(TSharedChanges::kWholeTable, 0, 0);
    }
    const int64_t openedAt = TChangeWatch::NowNs();
    watch_.Forget();
    wholeRange_ = true;
    emptyListStale_ = false;
    changesMarked_ = false;

    // A result code alone does not tell which file to look at (-5 covers
    // three): the step that failed, with its own text, becomes the last
    // message. It is the engine's, not the table's, so that a caller that
    // opens the table as one step of its own work (the rebuild) can replace
    // it with the message of that work.
    auto stepFailed = [this](const std::string& step, const std::string& detail) {
        std::string text = "Cannot open table " + io::ExtractFileName(tableName_) + ": " + step;
        if (!detail.empty()) text += " (" + detail + ")";
        tableMessage_.Assign("");
        SetEngineMessage(text);
    };

    int32_t result = ReadTableInfo();
    if (result == 0) {
        const std::string dataName = io::ChangeFileExt(tableName_, ".SVD");
        if (!io::FileExists(dataName)) {
            result = kOpenNoDataFile;
            // Named as the table's files are made, not as looked for.
            openFailure_ = TOpenFailure{ENOENT, io::ChangeFileExt(tableName_, std::string(kDataExt))};
            stepFailed("the data file is missing", "");
        } else {
            try {
                OpenDataFile(dataName, defs_.RecordSize, readOnly_);
                if (!readOnly_) {
                    // A record a killed writer was writing is whole again
                    // before anything reads it, and this writer's own are
                    // noted before they are written.
                    if (leftInFlight) FinishWriteLeftInFlight(*leftInFlight);
                    if (changes_.Attached()) GuardDataWrites(&changes_);
                }
            } catch (const rtl::EInOutError& e) {
                fileFailed(e);
                result = kOpenNoDataFile;
                stepFailed("the data file cannot be opened", e.what());
            } catch (const std::exception& e) {
                result = kOpenNoDataFile;
                stepFailed("the data file cannot be opened", e.what());
            }
        }
    }
    if (result == 0 && indexes_.OpenAll(tableName_, IndexCount(), versionX10_, readOnly_) < 1) {
        result = kOpenNoIndexFiles;
        openFailure_ = TOpenFailure{indexes_.OpenErrorCode(), indexes_.OpenErrorFile()};
        stepFailed("the index files cannot be opened", indexes_.OpenError());
    }
    if (result == 0 && hasBlob_) {
        try {
            // A read-only open writes no block and so needs no free list; the
            // list of a file a writer has open may also be longer than a
            // closed file's (the writer trims it at its close), which is no
            // damage.
            if (readOnly_)
                blobFile_ = TBlobFile::OpenChainsOnly(io::ChangeFileExt(tableName_, ".blb"));
            else if (copiedWhileOpen_)
                blobFile_ = TBlobFile::OpenCopiedWhileOpen(io::ChangeFileExt(tableName_, ".blb"),
                                                           static_cast<IBlobOwner*>(this));
            else
                blobFile_ = std::make_unique<TBlobFile>(io::ChangeFileExt(tableName_, ".blb"),
                                                       static_cast<IBlobOwner*>(this), readOnly_);
        } catch (const EBlobError& e) {
            result = kOpenChainOrBlobFailed;
            stepFailed("the blob file is damaged", e.what());
        } catch (const rtl::EInOutError& e) {
            fileFailed(e);
            result = kOpenChainOrBlobFailed;
            stepFailed("the blob file cannot be opened", e.what());
        } catch (const std::exception& e) {
            result = kOpenChainOrBlobFailed;
            stepFailed("the blob file cannot be opened", e.what());
        }
    }
    if (result == 0) {
        const char* step = "the table counters cannot be read";
        try {
            int32_t emptyCount = 0, firstEmpty = -1;
            indexes_.GetIndex(0).AccessCounters(emptyCount, firstEmpty, false, autoIncCounter_);
            // Counters whose first empty record lies outside the data file
            // are damaged themselves; otherwise the chain they lead to is.
            const bool countersOutside = emptyCount > 0 && firstEmpty != -1 &&
                                         (firstEmpty < 0 || firstEmpty >= FileRecords());
            step = countersOutside ? "the table counters are damaged" : "the empty-record chain is damaged";
            // The chain in the file is the one a writer open now found: the
            // records' marks are counted when the count is asked for.
            if (readOnly_ && info_.OthersWrite()) {
                emptyListStale_ = true;
            } else if (copiedWhileOpen_ && !readOnly_) {
                ScanEmptyRecords();
            } else {
                // The chain and its exact count reach the file only at a
                // close; a table in use has a count above its chain
                // (WriteCounters). A chain that reads short of its count, or
                // runs into a live record, is what a writer killed before
                // its close left: the records' own marks tell the empty ones.
                bool stale = false;
                try {
                    LoadEmptyChain(emptyCount, firstEmpty);
                    stale = emptyCount > 0 && static_cast<int32_t>(EmptyList.size()) < emptyCount;
                } catch (const ESorvdlDBError&) {
                    stale = true;
                }
                if (stale) ScanEmptyRecords();
                step = "the records and the indexes cannot be reconciled";
                if (stale && !readOnly_) MendAfterKill();
            }
            step = "the data file cannot be compacted";
            if (EmptyList.size() > 20 && !readOnly_ && CompactDataFile() < 0) {
                result = kOpenPositionFailed;
                stepFailed(step, "its records and the primary index disagree");
            }
        } catch (const rtl::EInOutError& e) {
            fileFailed(e);
            result = kOpenChainOrBlobFailed;
            stepFailed(step, e.what());
        } catch (const std::exception& e) {
            result = kOpenChainOrBlobFailed;
            stepFailed(step, e.what());
        }
    }
    if (result == 0) {
        try {
            ChangeIndexNow(0);
            filtered_ = false;
            bookmarks_.clear();
            // The view is the one the open read: a change the reads may have
            // missed shows in the stamps or in their times.
            if (readOnly_) {
                std::vector<io::FileStamp> stamps;
                TakeStamps(stamps);
                watch_.Look(stamps, openedAt);
            }
        } catch (const std::exception& e) {
            result = kOpenPositionFailed;
            stepFailed("the first record cannot be reached", e.what());
        }
    }
    if (byPage) {
        changedMeanwhile = changes_.Sequence() != openSequence;
        viewSequence_ = openSequence;
        viewKnown_ = result == 0 && !changedMeanwhile;
        piecesSequence_ = openSequence;
        piecesKnown_ = viewKnown_;
    }
    if (result == 0) NoteWrites();
    if (result < 0) {
        // A table whose files could not all be read, or whose chain failed to
        // load, must not be written back; after a compaction the chain and
        // counters in memory are the truth and are kept.
        if (result != kOpenPositionFailed) readOnly_ = true;
        try {
            Close();
        } catch (...) {
        }
    }
    return result;
}

// What a writer killed mid-change leaves, and how a writable open mends it.
// Every change writes its parts in an order that keeps each record whole:
// blob chains before the record that names them (old chains freed after
// it), an inserted record before its index entries, a deleted record's
// entries before its mark, a compacted record's copy before the entries
// that move to it. So a kill leaves, besides lost free space:
//   - an empty-record chain and counters that are stale (they reach the
//     file at the close): the marks of the records are the truth;
//   - a live record that some index does not name (a cut insert, delete,
//     edit of a key), or an index naming it twice (a cut edit);
//   - with a cut compaction, two live copies of one record, byte for byte;
//   - a level-2 entry that still names its block's old first record (the
//     block was written, the entry not), which misleads searches.
// All this only when the chain reads stale (see the open), so a table closed
// cleanly pays nothing: then every level-2 entry is checked against its
// block, each index's entry count is compared with the live records, and
// only when they disagree is every index walked.
bool TSVVardeb::IndexCountsAgree() {
    const int32_t live = FileRecords() - static_cast<int32_t>(EmptyList.size());
    for (int32_t i = 0; i < IndexCount(); ++i) {
        TIndex& idx = indexes_.GetIndex(i);
        idx.LoadBlockCounts();
        if (idx.EntryCount() != live) return false;
    }
    return true;
}

void TSVVardeb::MendAfterKill() {
    // Level 2 first: the repair's searches go through it.
    for (int32_t i = 0; i < IndexCount(); ++i) indexes_.GetIndex(i).MendLevel2();
    if (!IndexCountsAgree()) {
        RepairIndexes();
        std::sort(EmptyList.begin(), EmptyList.end());
    }
    // An insert may have stored its AutoInc value without the counter that
    // follows it: the counter only grows.
    if (autoIncField_ >= 0) RaiseCounterAboveRecords();
}

void TSVVardeb::RaiseCounterAboveRecords() {
    const int32_t total = FileRecords();
    const auto rs = static_cast<std::size_t>(RecordSize());
    const int32_t perRun = std::max<int32_t>(1, (1 << 20) / RecordSize());
    std::vector<uint8_t> run(static_cast<std::size_t>(perRun) * rs);
    const int32_t offset = defs_.Fields[autoIncField_].Offset;
    for (int32_t start = 0; start < total; start += perRun) {
        const int32_t got = ReadRawRun(start, std::min(perRun, total - start), run.data());
        for (int32_t k = 0; k < got; ++k) {
            const uint8_t* rec = run.data() + static_cast<std::size_t>(k) * rs;
            if (rec[0] == kDeletedMark || rec[autoIncField_] != kStatusPresent) continue;
            const int32_t value = GetI32(rec + offset);
            if (value >= autoIncCounter_ && value < INT32_MAX) autoIncCounter_ = value + 1;
        }
    }
}

// Index by index: entries naming no live record, and every entry of a
// record named twice, are dropped; then every live record the index does
// not name is entered from its own image. A live record whose primary key
// another record holds is a cut compaction's second copy when the two are
// byte for byte the same (it becomes empty, the kept copy owns the blobs);
// otherwise it stays out of the indexes, for the rebuild to count.
void TSVVardeb::RepairIndexes() {
    const int32_t total = FileRecords();
    enum : uint8_t { kLive = 0, kEmpty = 1 };
    std::vector<uint8_t> state(static_cast<std::size_t>(total), kLive);
    for (const int32_t r : EmptyList)
        if (r >= 0 && r < total) state[static_cast<std::size_t>(r)] = kEmpty;
    const auto rs = static_cast<std::size_t>(RecordSize());
    std::vector<uint8_t> rec(rs), other(rs);
    CacheReset();
    for (int32_t i = 0; i < IndexCount(); ++i) {
        TIndex& idx = indexes_.GetIndex(i);
        std::vector<uint8_t> named(static_cast<std::size_t>(total), 0);
        std::vector<uint8_t> purge(static_cast<std::size_t>(total), 0);
        // An index that names no live record at all (the data file was cut
        // to nothing, the index not yet reset) starts afresh: an index never
        // loses its last entry one by one.
        bool anyLive = false;
        {
            idx.LoadBlockCounts();
            const int64_t limit = static_cast<int64_t>(idx.EntryCount()) + 1;
            int64_t steps = 0;
            for (int32_t r = idx.FirstEntry(); r != -1 && steps++ <= limit && !anyLive;
                 idx.NextEntry(), r = idx.CurrentEntry())
                anyLive = r >= 0 && r < total && state[static_cast<std::size_t>(r)] == kLive;
        }
        if (!anyLive) ResetIndexInUse(i);
        // Each pass drops one entry and starts again: a kill leaves few.
        for (bool again = anyLive; again;) {
            again = false;
            std::fill(named.begin(), named.end(), 0);
            idx.LoadBlockCounts();
            const int64_t limit = static_cast<int64_t>(idx.EntryCount()) + 1;
            int64_t steps = 0;
            for (int32_t r = idx.FirstEntry(); r != -1 && steps++ <= limit; idx.NextEntry(), r = idx.CurrentEntry()) {
                const auto at = static_cast<std::size_t>(r);
                if (r >= 0 && r < total && state[at] == kLive && !purge[at]) {
                    if (named[at] < 2) ++named[at];
                    continue;
                }
                idx.DeleteEntry(false);
                again = true;
                break;
            }
            if (again) continue;
            // A record named twice: every entry of it goes, and its image
            // enters again below.
            for (std::size_t r = 0; r < named.size(); ++r)
                if (named[r] > 1) purge[r] = 1, again = true;
        }
        for (int32_t r = 0; r < total; ++r) {
            if (state[static_cast<std::size_t>(r)] != kLive || named[static_cast<std::size_t>(r)] != 0) continue;
            if (!ReadRaw(rec.data(), r) || rec[0] == kDeletedMark) continue;
            int32_t at = -1;
            if (SearchIndex(rec.data(), i, at)) {
                if (i == 0 && at != r && at >= 0 && at < total && ReadRaw(other.data(), at) &&
                    std::memcmp(rec.data(), other.data(), rs) == 0) {
                    // The kept copy owns the blobs the two share.
                    if (hasBlob_ && blobFile_)
                        for (const TBlob& b : blobs_)
                            if (other[b.FieldNo] == kStatusPresent)
                                blobFile_->SetOwner(GetI32(other.data() + defs_.Fields[b.FieldNo].Offset), at);
                    std::fill(rec.begin(), rec.end(), 0);
                    rec[0] = kDeletedMark;
                    PutI32(rec.data() + 4, -1);
                    WriteDataRecord(rec.data(), r);
                    ForgetCached(r);
                    state[static_cast<std::size_t>(r)] = kEmpty;
                    EmptyList.push_back(r);
                }
                continue;
            }
            InsertIntoIndex(i, r, rec.data());
        }
    }
    CacheReset();
}

void TSVVardeb::Close() {
    locateRuns_.clear();
    filtered_ = false;
    filter_.Clear();
    filter_.PassingCount = 0;
    if (!IsOpen()) {
        defs_.Fields.clear();
        defs_.Indexes.clear();
        return;
    }

    std::exception_ptr failure;
    // The close's writes (the chain, the counters, the blob trim) are one
    // change; the page is let go once every file is.
    std::optional<TChangeMark> closeMark;
    if (!readOnly_) {
        closeMark.emplace(&changes_);
        changes_.NotePiece(TSharedChanges::kWholeTable, 0, 0);
    }
    std::sort(EmptyList.begin(), EmptyList.end());
    int32_t emptyCount = static_cast<int32_t>(EmptyList.size());
    int32_t firstEmpty = EmptyList.empty() ? -1 : EmptyList.front();
    if (indexes_.IndexCount() > 0) {
        if (!readOnly_) {
            try {
                // The chain before the counters: counters naming a chain that
                // was never written would hand out live records as empty.
                WriteEmptyChain();
                indexes_.GetIndex(0).AccessCounters(emptyCount, firstEmpty, true, autoIncCounter_);
            } catch (...) {
                failure = std::current_exception();
            }
        }
        indexes_.CloseAll();
    }
    if (blobFile_) {
        try {
            blobFile_->CloseBlobFile();
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
        blobFile_.reset();
    }
    blobs_.clear();
    // The descriptors go last: the blob trim repoints records through them.
    defs_.Fields.clear();
    defs_.Indexes.clear();
    EmptyList.clear();
    bookmarks_.clear();
    currentRecord_ = firstInRange_ = lastInRange_ = -1;
    bof_ = eof_ = true;
    CloseDataFile();
    // Last: while the file is open, a read-only open beside it knows that a
    // writer is still writing (the chain, the counters, the blob trim).
    info_.Close();
    closeMark.reset();
    changes_.Detach();
    viewKnown_ = false;
    piecesKnown_ = false;
    if (failure) std::rethrow_exception(failure);
}

}  // namespace sv::engine
