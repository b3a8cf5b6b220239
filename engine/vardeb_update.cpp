// Record insert, edit, delete, emptying and bookmarks.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "definitions/fieldtypes.h"
#include "engine/bytes.h"
#include "engine/errors.h"
#include "engine/keys.h"
#include "engine/vardeb.h"

namespace sv::engine {

void TSVVardeb::RecoverCursor() {
    try {
        currentRecord_ = CurIndex().RestoreCursor();
        ReadCurrent();
    } catch (...) {
    }
}

void TSVVardeb::InsertIntoIndex(int32_t i, int32_t r, const uint8_t* rec) {
    TIndex& idx = indexes_.GetIndex(i);
    if (idx.IsCurrent()) idx.SaveCursor(true);
    idx.InsertEntry(r, MakeKeyPrefix(defs_, i, rec));
}

void TSVVardeb::MarkChanging() {
    if (changesMarked_) return;
    WriteCounters();
    changesMarked_ = true;
}

TTableCounters TSVVardeb::InUseCounters() const {
    return {static_cast<int32_t>(EmptyList.size()) + 1, EmptyList.empty() ? -1 : EmptyList.front(),
            autoIncCounter_};
}

void TSVVardeb::WriteCounters() {
    TTableCounters c = InUseCounters();
    indexes_.GetIndex(0).AccessCounters(c.EmptyCount, c.FirstEmpty, true, c.AutoInc);
}

void TSVVardeb::ResetIndexInUse(int32_t i) {
    if (i != 0) {
        indexes_.GetIndex(i).ResetIndex();
        return;
    }
    const TTableCounters c = InUseCounters();
    indexes_.GetIndex(0).ResetIndex(&c);
    changesMarked_ = true;
}

void TSVVardeb::ResetAllIndexes() {
    const TTableCounters c = InUseCounters();
    indexes_.ResetAll(&c);
    changesMarked_ = true;
}

void TSVVardeb::ClearBlobRefs(uint8_t* rec) const {
    for (const TBlob& b : blobs_) {
        rec[b.FieldNo] = kStatusNull;
        PutI32(rec + defs_.Fields[b.FieldNo].Offset, 0);
    }
}

void TSVVardeb::CopyBlobRefs(uint8_t* to, const uint8_t* from) const {
    for (const TBlob& b : blobs_) {
        const int off = defs_.Fields[b.FieldNo].Offset;
        to[b.FieldNo] = from[b.FieldNo];
        std::memcpy(to + off, from + off, 4);
    }
}

void TSVVardeb::RaiseAutoIncCounter(int32_t atLeast) {
    if (atLeast <= autoIncCounter_) return;
    if (readOnly_) RaiseTableError("Table is open read-only");
    const TChangeMark mark(&changes_);
    const int32_t before = autoIncCounter_;
    autoIncCounter_ = atLeast;
    try {
        WriteCounters();
    } catch (...) {
        autoIncCounter_ = before;
        throw;
    }
}

template <bool KeepAutoInc>
int32_t TSVVardeb::Insert() {
    if (readOnly_) RaiseTableError("Table is open read-only");
    const TChangeMark mark(&changes_);
    uint8_t* cur = Buffer(kCurrent);
    TIndex& idx = CurIndex();
    idx.SaveCursor(currentRecord_ != -1);
    // Blob chains written for a record that never got stored belong to no one.
    std::vector<int32_t> unstoredBlobs, replaced;
    int32_t written = -1;   // stored, not yet in every index
    try {
        // The counter once this record is stored.
        int32_t nextCounter = autoIncCounter_;
        if (autoIncField_ >= 0) {
            uint8_t* value = cur + defs_.Fields[autoIncField_].Offset;
            if (KeepAutoInc && cur[autoIncField_] == kStatusPresent) {
                // A kept INT32_MAX leaves the counter at its top: exhausted,
                // never handed out again.
                const int32_t kept = GetI32(value);
                if (kept >= nextCounter) nextCounter = kept == INT32_MAX ? INT32_MAX : kept + 1;
            } else {
                // The counter only grows; at its top it has no next value to hand out.
                if (autoIncCounter_ == INT32_MAX) RaiseTableError("AutoInc counter exhausted: rebuild the table");
                cur[autoIncField_] = kStatusPresent;
                PutI32(value, autoIncCounter_);
                nextCounter = autoIncCounter_ + 1;
            }
        }
        // The key check comes before anything is written: a violation must
        // leave every file as it was.
        int32_t at = -1;
        if (SearchIndex(cur, 0, at)) RaiseTableError("Insertion Error. Key violation in Sorvandel.");
        MarkChanging();
        if (EmptyList.empty()) GrowEmptyChain();
        const int32_t r = EmptyList.front();
        // A record image handed in may carry another record's blob references;
        // a new record owns only the blobs written for it now.
        if (hasBlob_) {
            ClearBlobRefs(cur);
            WriteChangedBlobs(r, cur, unstoredBlobs, replaced);
        }
        // The record before its entries: a kill in between leaves a whole
        // record that an index misses, which the next writable open enters
        // (vardeb_open.cpp), never an entry naming an empty record.
        CachePin::Write(*this, r, cur).Release();
        written = r;
        for (int32_t i = 0; i < IndexCount(); ++i) {
            if (i > 0 && SearchIndex(cur, i, at)) RaiseTableError("Insertion Error. Key violation in Sorvandel.");
            InsertIntoIndex(i, r, cur);
        }
        written = -1;
        unstoredBlobs.clear();
        // Once stored, the record's number and AutoInc value are used up, even
        // if the cursor upkeep below fails: handing them out again would
        // overwrite a live record.
        EmptyList.erase(EmptyList.begin());
        if (autoIncField_ >= 0) {
            autoIncCounter_ = nextCounter;
            WriteCounters();
        }
        idx.RestoreCursor();
        AdjustRange(cur, r);
        if (filtered_) {
            Evaluate(r, cur, r == currentRecord_);
            if (filter_.PassingCount == 0) NoCurrentRecordState();
        }
        SyncCurrent();
        CheckIndexPosition("Error in index position");
    } catch (...) {
        try {
            if (written >= 0) {
                FillBuffer(kSaved, 0);
                Buffer(kSaved)[0] = kDeletedMark;
                CachePin::Write(*this, written, Buffer(kSaved)).Release();
                CachePurge(written);
            }
            FreeChainsQuietly(unstoredBlobs);
        } catch (...) {
        }
        RecoverCursor();
        throw;
    }
    return 0;
}

int32_t TSVVardeb::InsertRecord() { return Insert<false>(); }

int32_t TSVVardeb::InsertCopiedRecord() { return Insert<true>(); }

void TSVVardeb::BeginEdit() {
    std::memcpy(Buffer(kSaved), Buffer(kCurrent), static_cast<std::size_t>(RecordSize()));
}

void TSVVardeb::PostEdit() {
    if (readOnly_) RaiseTableError("Table is open read-only");
    const TChangeMark mark(&changes_);
    const int32_t r = currentRecord_;
    const bool wasFirst = firstInRange_ == r, wasLast = lastInRange_ == r;
    TIndex& idx = CurIndex();
    idx.SaveCursor(true);
    if (r == -1) RaiseTableError("Edit error. Sorv Andel range is empty.");
    uint8_t* cur = Buffer(kCurrent);
    uint8_t* saved = Buffer(kSaved);
    // Changed blobs go to new chains before the record is written, so the one
    // record write switches the record from all its old values to all its new
    // ones; the old chains are freed only after it.
    std::vector<int32_t> newChains, oldChains;
    // Indexes of a one-record table reset and not yet entered again.
    std::vector<int32_t> emptied;
    bool stored = false;
    auto store = [&] {
        CachePin::Write(*this, r, cur).Release();
        stored = true;
    };
    try {
        CacheRead(saved, r);
        MarkChanging();
        // Blob references belong to the stored record; the caller's copy of
        // them is not trusted.
        if (hasBlob_) {
            CopyBlobRefs(cur, saved);
            WriteChangedBlobs(r, cur, newChains, oldChains);
        }
        const int ino = CurrentIndexNo();
        if (LiveRecordCount() == 1) {
            // Only the indexes whose key changed start afresh, and before the
            // record is written: until every one holds the new entry, one of
            // them is empty, so a kill anywhere leaves index counts that
            // disagree with the record, which the open mends from the record
            // itself (one that kept its old entry would agree in count).
            std::vector<int32_t> changed;
            for (int32_t i = 0; i < IndexCount(); ++i)
                if (CompareRecords(defs_, cur, saved, true, i) != 0) changed.push_back(i);
            for (const int32_t i : changed) {
                emptied.push_back(i);
                ResetIndexInUse(i);
            }
            store();
            FillBuffer(kFirstInRange, kStatusHigh);
            FillBuffer(kLastInRange, kStatusNull);
            firstInRange_ = lastInRange_ = currentRecord_ = -1;
            int32_t at = -1;
            for (const int32_t i : changed) {
                SearchIndex(cur, i, at);
                InsertIntoIndex(i, r, cur);
                emptied.erase(emptied.begin());
            }
            rangeStartPos_ = currentPos_ = 1;
            SetRangeCount(0);
            idx.RestoreCursor();
            AdjustRange(cur, r);
        } else {
            int32_t other = -1;
            if (SearchIndex(cur, 0, other) && other != r)
                RaiseTableError("Error. Edit changes will create a key violation in Sorvandel.");
            std::vector<bool> changed(static_cast<std::size_t>(IndexCount()));
            std::vector<int32_t> oldAnswer(changed.size(), -1);
            for (int32_t i = 0; i < IndexCount(); ++i) changed[i] = CompareRecords(defs_, cur, saved, true, i) != 0;
            const bool upkeep = !(wasFirst || wasLast);
            for (int32_t i = 0; i < IndexCount(); ++i) {
                if (!changed[i]) continue;
                if (!SearchIndex(saved, i, oldAnswer[i]))
                    RaiseTableError("Error on record edit(1). Sorvandel may be corrupted - suggest rebuild.");
                indexes_.GetIndex(i).DeleteEntry(upkeep);
            }
            store();
            if (changed[ino]) {
                currentRecord_ = idx.RestoreCursor();
                RefreshRangeEnds(wasFirst, wasLast);
            }
            for (int32_t i = 0; i < IndexCount(); ++i) {
                if (!changed[i]) continue;
                int32_t answer = -1;
                if (SearchIndex(cur, i, answer))
                    RaiseTableError("Error on record edit(2). Sorvandel may be corrupted - suggest rebuild (" +
                                    std::to_string(i) + "/" + std::to_string(other) + "/" + std::to_string(r) +
                                    "/" + std::to_string(currentRecord_) + "/e1 " + std::to_string(oldAnswer[i]) +
                                    "/e2 " + std::to_string(answer) + ")");
                InsertIntoIndex(i, r, cur);
            }
            if (idx.RestoreCursor() != r) RaiseTableError("Error on ins rec no");
            if (changed[ino]) AdjustRange(cur, r);
        }
        FreeChainsQuietly(oldChains);
        oldChains.clear();
        if (filtered_) {
            if (filter_.Get(r) == fsPasses && filter_.PassingCount > 0) --filter_.PassingCount;
            filter_.Set(r, fsNotAsked);
            Evaluate(r, cur, r == currentRecord_);
            if (filter_.PassingCount == 0) NoCurrentRecordState();
        }
        SyncCurrent();
        CheckIndexPosition("Error in index position after edit");
    } catch (...) {
        try {
            FreeChainsQuietly(stored ? oldChains : newChains);
        } catch (...) {
        }
        // A failure part way leaves the emptied indexes naming nothing: they
        // name the record again as the file holds it, so the calls that
        // follow see the one record under every index.
        try {
            std::vector<uint8_t> image(static_cast<std::size_t>(RecordSize()));
            if (!emptied.empty() && ReadRaw(image.data(), r) && image[0] != kDeletedMark) {
                for (const int32_t i : emptied) {
                    ResetIndexInUse(i);
                    int32_t at = -1;
                    SearchIndex(image.data(), i, at);
                    InsertIntoIndex(i, r, image.data());
                }
            }
        } catch (...) {
        }
        RecoverCursor();
        throw;
    }
}

// The table's only live record goes: the data file is cut to nothing and
// every index starts afresh, so no index ever loses its last data block.
void TSVVardeb::DeleteOnly(int32_t r) {
    (void)r;
    CacheReset();
    TruncateDataFile(-1);
    EmptyList.clear();
    ResetAllIndexes();
    bof_ = eof_ = true;
    currentRecord_ = firstInRange_ = lastInRange_ = -1;
    FillBuffer(kFirstInRange, kStatusHigh);
    FillBuffer(kLastInRange, kStatusNull);
    SetRangeCount(0);
    if (hasBlob_) {
        if (blobFile_) blobFile_->ClearBlobFile();
        ResetBlobs();
    }
}

int32_t TSVVardeb::DeleteCurrent() {
    if (readOnly_) RaiseTableError("Table is open read-only");
    const TChangeMark mark(&changes_);
    if (currentRecord_ == -1) RaiseTableError("Unable to delete. Range is empty.");
    const int32_t r = currentRecord_;
    const bool wasFirst = firstInRange_ == r, wasLast = lastInRange_ == r;
    TIndex& idx = CurIndex();
    idx.SaveCursor(true);
    if (CheckRangeEmpty()) RaiseTableError("Unable to delete. Range is empty.");
    MarkChanging();
    try {
        if (LiveRecordCount() == 1) {
            DeleteOnly(r);
        } else {
            // The stored image, not the caller's buffer, names the entries.
            // A record on the empty list carries the deleted mark in the file
            // (the list is loaded from marked records only and every change
            // to it writes the mark), so the read that refuses a marked
            // record is the check, without searching the list.
            uint8_t* stored = Buffer(kSaved);
            try {
                CacheRead(stored, r);
            } catch (const ESorvdlDBError&) {
                if (ReadRaw(stored, r) && stored[0] == kDeletedMark)
                    RaiseTableError("Error on index1 file list append.");
                throw;
            }
            const bool upkeep = !(wasFirst || wasLast);
            int32_t at = -1;
            for (int32_t i = 0; i < IndexCount(); ++i) {
                if (!SearchIndex(stored, i, at))
                    RaiseTableError("Error on record deletion (1). Sorvandel may be corrupted - suggest rebuild.");
                indexes_.GetIndex(i).DeleteEntry(upkeep);
            }
            EmptyList.push_back(r);
            uint8_t* cur = Buffer(kCurrent);
            FillBuffer(kCurrent, 0);
            cur[0] = kDeletedMark;
            // Linked to nothing until the close writes the chain: a zero link
            // would name record 0, and counters written by a later insert
            // can make this record the chain's head, so a kill before the
            // close would leave a chain that runs into a live record.
            PutI32(cur + 4, -1);
            try {
                CachePin::Write(*this, r, cur).Release();
                CachePurge(r);
            } catch (...) {
                // The close rewrites the whole empty chain.
            }
            // Only once the record is marked deleted: a kill before the mark
            // leaves the record whole, blobs included.
            if (hasBlob_) {
                std::vector<int32_t> chains;
                for (const TBlob& b : blobs_)
                    if (stored[b.FieldNo] == kStatusPresent)
                        chains.push_back(GetI32(stored + defs_.Fields[b.FieldNo].Offset));
                FreeChainsQuietly(chains);
            }
            currentRecord_ = idx.RestoreCursor();
            RefreshRangeEnds(wasFirst, wasLast);
        }
        std::replace(bookmarks_.begin(), bookmarks_.end(), r, -1);
        if (filtered_) {
            if (filter_.Get(r) == fsPasses && filter_.PassingCount > 0) --filter_.PassingCount;
            filter_.Set(r, fsNotAsked);
            if (filter_.PassingCount == 0) NoCurrentRecordState();
        }
    } catch (...) {
        RecoverCursor();
        throw;
    }
    const int32_t result = SyncCurrent() ? 1 : 0;
    CheckIndexPosition("Error in index position after deletion");
    return result;
}

void TSVVardeb::InitRecord(uint8_t* buffer) {
    std::memset(buffer, 0, static_cast<std::size_t>(RecordSize()));
    if (hasBlob_) ResetBlobs();
}

void TSVVardeb::EmptyAllRecords() {
    if (readOnly_) RaiseTableError("Table is open read-only");
    const TChangeMark mark(&changes_);
    MarkChanging();
    CacheReset();
    TruncateDataFile(-1);
    EmptyList.clear();
    autoIncCounter_ = 0;
    ResetAllIndexes();
    if (filtered_) filter_.Clear();
    // Old slots would otherwise land on new records that reuse their numbers.
    std::fill(bookmarks_.begin(), bookmarks_.end(), -1);
    ChangeIndex(0);
    if (hasBlob_) {
        if (blobFile_) blobFile_->ClearBlobFile();
        ResetBlobs();
    }
}

void TSVVardeb::AdjustRange(const uint8_t* rec, int32_t r) {
    const int ino = CurrentIndexNo();
    TIndex& idx = CurIndex();
    // With no first or last record the range end buffers hold filler bytes:
    // an all-null key would compare equal to the zeroed last buffer. "None"
    // sorts above every record at the start and below every record at the end.
    int a = firstInRange_ == -1 ? -1 : CompareRecords(defs_, rec, Buffer(kFirstInRange), true, ino);
    int b = lastInRange_ == -1 ? 1 : CompareRecords(defs_, rec, Buffer(kLastInRange), true, ino);
    bof_ = eof_ = false;
    if (a < 0 && CompareRecords(defs_, rec, Buffer(kRangeStartKey), true, ino) >= 0) {
        std::memcpy(Buffer(kFirstInRange), rec, static_cast<std::size_t>(RecordSize()));
        firstInRange_ = r;
        a = 0;
    }
    if (b > 0 && CompareRecords(defs_, rec, Buffer(kRangeEndKey), true, ino) <= 0) {
        std::memcpy(Buffer(kLastInRange), rec, static_cast<std::size_t>(RecordSize()));
        lastInRange_ = r;
        b = 0;
    }
    int32_t at = -1;
    const bool rangeEmpty =
        firstInRange_ == -1 || lastInRange_ == -1 ||
        CompareRecords(defs_, Buffer(kFirstInRange), Buffer(kLastInRange), true, ino) > 0;
    if (currentRecord_ == -1 && rangeEmpty) {
        bof_ = eof_ = true;
    } else if (a < 0) {
        SearchIndex(Buffer(kFirstInRange), ino, at);
        currentRecord_ = at;
        rangeStartPos_ = currentPos_ = idx.AbsolutePosition();
    } else if (b <= 0) {
        currentRecord_ = r;
        idx.RestoreCursor();
        currentPos_ = idx.AbsolutePosition();
        // A pending count is the index's own, which has the new entry.
        if (!rangeCountPending_) {
            if (rangeCount_ == 0) rangeStartPos_ = currentPos_;
            ++rangeCount_;
        }
    } else {
        SearchIndex(Buffer(kLastInRange), ino, at);
        currentRecord_ = at;
        currentPos_ = rangeStartPos_ + RangeCountNow() - 1;
    }
    idx.SaveCursor(currentRecord_ != -1);
}

void TSVVardeb::RefreshRangeEnds(bool wasFirst, bool wasLast) {
    const bool both = wasFirst && wasLast;
    int32_t at = -1;
    if (wasFirst) {
        ApplyRangeStart();
        if (!both) {
            currentRecord_ = firstInRange_;
            if (firstInRange_ != -1) SearchIndex(Buffer(kFirstInRange), CurrentIndexNo(), at);
        }
    }
    if (wasLast) {
        ApplyRangeEnd();
        if (!both) {
            currentRecord_ = lastInRange_;
            if (lastInRange_ != -1) SearchIndex(Buffer(kLastInRange), CurrentIndexNo(), at);
            --currentPos_;
        }
    }
    if (both) currentRecord_ = -1;
    bof_ = eof_ = both;
    if (!wasLast && !rangeCountPending_) --rangeCount_;
}

int32_t TSVVardeb::AddBookmark(int32_t recordNo) {
    auto it = std::find(bookmarks_.begin(), bookmarks_.end(), -2);
    if (it != bookmarks_.end()) *it = recordNo;
    else it = bookmarks_.insert(bookmarks_.end(), recordNo);
    const auto slot = static_cast<std::size_t>(it - bookmarks_.begin());
    if (readOnly_) {
        // The record as this table's view shows it: the current one's image
        // is that view's; another record is read as the files hold it now.
        if (bookmarkImages_.size() <= slot) bookmarkImages_.resize(slot + 1);
        std::vector<uint8_t>& image = bookmarkImages_[slot];
        image.assign(static_cast<std::size_t>(RecordSize()), 0);
        if (recordNo != -1 && recordNo == currentRecord_) {
            std::memcpy(image.data(), Buffer(kCurrent), image.size());
        } else if (recordNo < 0 ||
                   !Viewed([&] { return recordNo < RecordCount() && ReadShared(image.data(), recordNo); })) {
            bookmarks_[slot] = -1;
        }
    }
    return static_cast<int32_t>(slot);
}

void TSVVardeb::DeleteBookmark(int32_t slot) {
    if (slot < 0 || slot >= static_cast<int32_t>(bookmarks_.size())) return;
    bookmarks_[slot] = -2;
    while (!bookmarks_.empty() && bookmarks_.back() == -2) bookmarks_.pop_back();
    if (bookmarkImages_.size() > bookmarks_.size()) bookmarkImages_.resize(bookmarks_.size());
}

int32_t TSVVardeb::CheckBookmark(int32_t slot) {
    if (!readOnly_) return CheckBookmarkNow(slot);
    if (slot < 0 || slot >= static_cast<int32_t>(bookmarks_.size()) || bookmarks_[slot] < 0) return -1;
    return Viewed([&] { return CheckBookmarkNow(slot); });
}

int32_t TSVVardeb::CheckBookmarkNow(int32_t slot) {
    if (slot < 0 || slot >= static_cast<int32_t>(bookmarks_.size())) return -1;
    const int32_t r = bookmarks_[slot];
    if (r < 0 || r >= RecordCount()) return -1;
    if (!readOnly_) return r;
    // The number may hold another record now, or none.
    if (static_cast<std::size_t>(slot) >= bookmarkImages_.size()) return -1;
    std::vector<uint8_t> now(static_cast<std::size_t>(RecordSize()));
    if (!ReadShared(now.data(), r)) return -1;
    return CompareRecords(defs_, now.data(), bookmarkImages_[slot].data(), false, 0) == 0 ? r : -1;
}

bool TSVVardeb::GoToBookmark(int32_t slot) {
    return Viewed([&] {
        const int32_t r = CheckBookmarkNow(slot);
        if (r == -1) return false;
        CacheRead(Buffer(kSearchKey), r);
        return SeekKeyBuffer();
    });
}

}  // namespace sv::engine
