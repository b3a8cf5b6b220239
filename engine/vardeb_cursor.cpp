// Cursor, navigation, key search and ranges.
#include <algorithm>
#include <cstring>

#include "definitions/fieldtypes.h"
#include "engine/errors.h"
#include "engine/keys.h"
#include "engine/vardeb.h"

namespace sv::engine {

namespace {
// Keeps one current record inside a range of the current index and moves it by steps, positions
// and keys. BuildKey turns text into range or search keys; ApplyRange or ChangeIndex sets the two
// range ends, and RangeInit then goes to the first record. The moves share currentRecord_, bof_,
// eof_ and currentPos_ with the index's own cursor, which must stand on currentRecord_ when
// CheckIndexPosition compares them. Positions are kept as absolute places in the index and turned
// into range positions through rangeStartPos_. The kCurrent buffer holds the current record's
// image, so a move has to end with ReadCurrent.
enum KeyTarget { kStartKey = 1, kEndKey = 2, kSavedKey = 3, kSearchKeyTarget = 6 };
// How far ahead a walk hints the record it will read: far enough to cover
// a memory miss behind the work of a few steps, near enough to stay inside
// the current index block most of the time.
constexpr int32_t kPrefetchDistance = 8;

// The match is exact: "NULL" gives a null field, while "null" goes on to the field's conversion as
// ordinary text. An empty value counts as null too.
bool IsNullSpelling(const rtl::ShortString& v) {
    return v.empty() || v == "Nil" || v == "Null" || v == "NIL" || v == "NULL";
}
}  // namespace

void TSVVardeb::FillBuffer(BufferId id, uint8_t value) {
    std::memset(Buffer(id), value, static_cast<std::size_t>(RecordSize()));
}

void TSVVardeb::CheckIndexPosition(const char* message) {
    if (currentRecord_ != -1 && CurIndex().CurrentEntry() != currentRecord_) RaiseTableError(message);
}

// Walks the index to the place of the key and leaves the index cursor there, so callers that only
// want an answer save and restore the cursor around it. On a miss, recordNo is whatever position
// the search ended on, which callers settle with EntryAtOrAfter, EntryBefore or SettleNearest.
bool TSVVardeb::SearchIndex(const uint8_t* key, int32_t indexNo, int32_t& recordNo) {
    TIndex& idx = indexes_.GetIndex(indexNo);
    bool found = false;
    try {
        idx.StartSearch();
        while (!idx.SearchDone()) {
            const TProbe probe = idx.ProbeSearch();
            int r = probe.HasPrefix ? ComparePrefix(defs_, key, probe.Prefix, indexNo) : 0;
            // Zero here means undecided: the prefixes are equal or the probe has none. The record
            // itself is then read and compared; a prefix that differs saves that read.
            if (r == 0) {
                CachePin pin(*this, probe.RecordNo);
                r = CompareRecords(defs_, key, pin.data(), true, indexNo);
            }
            // The step is taken on a match as well, since the index decides when the search is
            // done. The match is therefore remembered in found.
            idx.StepSearch(r);
            if (r == 0) found = true;
        }
        recordNo = idx.SearchPosition();
    } catch (const std::exception&) {
        throw rtl::Exception("Search error in database");
    }
    return found;
}

// Puts the index cursor on a record by searching for the record's own image, read into a local
// buffer so that kCurrent keeps its content. BOF, EOF and currentPos_ are left to the caller, and
// for -1 the index cursor is not moved.
void TSVVardeb::PlaceCursorOn(int32_t r) {
    currentRecord_ = r;
    if (r == -1) return;
    std::vector<uint8_t> image(static_cast<std::size_t>(RecordSize()));
    CacheRead(image.data(), r);
    int32_t at = -1;
    SearchIndex(image.data(), CurrentIndexNo(), at);
}

// Builds a key from text values in a scratch record, so that a value that
// does not convert leaves every buffer as it was.
std::vector<uint8_t> TSVVardeb::BuildKey(const TKeyValues& values, int32_t high, int which) {
    if (which == kSavedKey) RaiseTableError("Unable to fill Record");
    std::vector<uint8_t> key(static_cast<std::size_t>(RecordSize()), 0);
    // Fields without a value keep this status, which is what makes a short key cover a group. With
    // one value "5" on a two-field index, the start key is (5, null) and the end key (5, high), so
    // the range takes in the records whose first field is 5.
    std::memset(key.data(), which == kEndKey ? kStatusHigh : kStatusNull, static_cast<std::size_t>(FieldCount()));
    const TIndexDef& index = defs_.Indexes[CurrentIndexNo()];
    try {
        // high is the last place used, not a count: 0 takes one value and -1 takes none, which
        // leaves the key fully open.
        for (int32_t i = 0; i <= high && i < index.FieldCount && i < static_cast<int32_t>(values.size()); ++i) {
            const int fieldNo = index.Fields[i];
            const TFieldSpec& f = defs_.Fields[fieldNo];
            if (IsNullSpelling(values[i])) {
                // Needed for the end key, where the field would otherwise keep the high status and
                // the range would run on past the null values.
                key[fieldNo] = kStatusNull;
                continue;
            }
            StringToSVField(&key[fieldNo], key.data() + f.Offset, values[i], f.TypeChar, f.Size);
        }
    } catch (const std::exception&) {
        RaiseTableError("Unable to convert array to field values");
    }
    return key;
}

void TSVVardeb::ReadCurrent() {
    if (currentRecord_ == -1)
        FillBuffer(kCurrent, 0);
    else
        CacheRead(Buffer(kCurrent), currentRecord_);
    // OpenBlob hands out a loaded blob again when the record number matches, so blobs are reset
    // even when the same record is read again.
    if (hasBlob_) ResetBlobs();
}

void TSVVardeb::WholeIndexRange(int32_t indexNo) {
    TIndex& idx = indexes_.GetIndex(indexNo);
    // The last entry is asked for before the first so that the index cursor ends on the first one.
    // currentRecord_ is set to that entry without a search, and GoFirst then checks that the two
    // agree.
    lastInRange_ = idx.LastEntry();
    firstInRange_ = idx.FirstEntry();
    // A data file of deleted records only still exists: ask the index.
    eof_ = firstInRange_ == -1;
    currentRecord_ = firstInRange_;
    bof_ = true;
    FillBuffer(kRangeStartKey, kStatusNull);
    FillBuffer(kRangeEndKey, kStatusHigh);
    // In an empty index the first image is high and the last one null. The ends are crossed, so a
    // key cannot lie between them.
    if (firstInRange_ == -1) FillBuffer(kFirstInRange, kStatusHigh);
    else CacheRead(Buffer(kFirstInRange), firstInRange_);
    if (lastInRange_ == -1) FillBuffer(kLastInRange, kStatusNull);
    else CacheRead(Buffer(kLastInRange), lastInRange_);
    ReadCurrent();
}

bool TSVVardeb::CheckRangeEmpty() {
    // Ends can both exist and still enclose nothing. With records 4 and 9 and a range of 5 to 7,
    // the start settles on 9 and the end on 4, and last before first means empty.
    const bool empty = firstInRange_ == -1 || lastInRange_ == -1 ||
                       CompareRecords(defs_, Buffer(kLastInRange), Buffer(kFirstInRange), true, CurrentIndexNo()) < 0;
    // Both flags are overwritten, so a range with records leaves here with BOF and EOF cleared,
    // and GoFirst or GoLast called next does its work.
    bof_ = eof_ = empty;
    if (empty) {
        FillBuffer(kCurrent, 0);
        currentRecord_ = -1;
        SetRangeCount(0);
    }
    return empty;
}

void TSVVardeb::NoCurrentRecordState() {
    currentRecord_ = -1;
    bof_ = eof_ = true;
    // One before the start makes the position within the range come out as 0.
    currentPos_ = rangeStartPos_ - 1;
}

void TSVVardeb::RangeInit() {
    bof_ = false;
    CheckRangeEmpty();
    GoFirst();
    // A read-only table counts the passing records only when asked for.
    if (filtered_ && !readOnly_) CountPassing(false);
    // The cursor stands on the first record of the range, which the filter may refuse; SyncCurrent
    // moves on to one that passes.
    if (filtered_ && readOnly_) SyncCurrent();
    CheckIndexPosition("Error in index position after range initialize");
}

int32_t TSVVardeb::ChangeIndex(int32_t indexNo) {
    if (indexNo < 0 || indexNo >= IndexCount()) RaiseTableError("Invalid index number used.");
    return Viewed([&] { return ChangeIndexNow(indexNo); });
}

int32_t TSVVardeb::ChangeIndexNow(int32_t indexNo) {
    indexes_.SetCurrent(indexNo);
    wholeRange_ = true;
    WholeIndexRange(indexNo);
    rangeStartPos_ = 1;
    currentPos_ = 1;
    // The count is left until RangeCountNow is asked for it, so changing the index does not have
    // to count its entries.
    rangeCountPending_ = true;
    RangeInit();
    return CurIndex().CurrentEntry();
}

// Selecting the current index again rebuilds the full range. The cursor goes to the first record;
// the old place is not kept.
int32_t TSVVardeb::ClearRange() { return ChangeIndex(CurrentIndexNo()); }

void TSVVardeb::ApplyRangeStart() {
    TIndex& idx = CurIndex();
    idx.SaveCursor(currentRecord_ != -1);
    int32_t r = -1;
    // Without an exact match the range starts at the next entry, the usual case for a key with
    // open fields.
    if (!SearchIndex(Buffer(kRangeStartKey), CurrentIndexNo(), r)) r = idx.EntryAtOrAfter();
    if (r == -1) {
        FillBuffer(kFirstInRange, kStatusHigh);
        firstInRange_ = -1;
    } else {
        firstInRange_ = r;
        CacheRead(Buffer(kFirstInRange), r);
        // Must be read before RestoreCursor, while the index cursor is still on the start entry.
        rangeStartPos_ = currentPos_ = idx.AbsolutePosition();
    }
    idx.RestoreCursor();
}

void TSVVardeb::ApplyRangeEnd() {
    TIndex& idx = CurIndex();
    idx.SaveCursor(currentRecord_ != -1);
    int32_t r = -1;
    if (!SearchIndex(Buffer(kRangeEndKey), CurrentIndexNo(), r)) r = idx.EntryBefore();
    if (r == -1) {
        FillBuffer(kLastInRange, kStatusNull);
        lastInRange_ = -1;
        SetRangeCount(0);
    } else {
        lastInRange_ = r;
        CacheRead(Buffer(kLastInRange), r);
        // Both ends count: a start at 4 and an end at 9 give 6. This relies on rangeStartPos_ from
        // ApplyRangeStart, which is why ApplyRange runs that first; for crossed or missing ends
        // CheckRangeEmpty sets the count to 0 afterwards.
        SetRangeCount(idx.AbsolutePosition() - rangeStartPos_ + 1);
    }
    idx.RestoreCursor();
}

int32_t TSVVardeb::ApplyRange(const TKeyValues& startValues, int32_t startHigh, const TKeyValues& endValues,
                              int32_t endHigh) {
    // Both keys convert before either replaces the range.
    const std::vector<uint8_t> start = BuildKey(startValues, startHigh, kStartKey);
    const std::vector<uint8_t> end = BuildKey(endValues, endHigh, kEndKey);
    return Viewed([&] {
        std::memcpy(Buffer(kRangeStartKey), start.data(), start.size());
        std::memcpy(Buffer(kRangeEndKey), end.data(), end.size());
        wholeRange_ = false;
        ApplyRangeStart();
        ApplyRangeEnd();
        RangeInit();
        return CurIndex().CurrentEntry();
    });
}

// Does nothing but check the position while bof_ is set, so a caller that needs the move made
// clears bof_ first. The target is found by searching for the first record's image, which brings
// the index cursor along.
int32_t TSVVardeb::GoFirst() {
    TIndex& idx = CurIndex();
    if (!bof_) {
        if (currentRecord_ != firstInRange_) {
            int32_t r = -1;
            SearchIndex(Buffer(kFirstInRange), CurrentIndexNo(), r);
            currentRecord_ = r;
            ReadCurrent();
        }
        eof_ = false;
        bof_ = true;
        currentPos_ = idx.AbsolutePosition();
    }
    CheckIndexPosition("Error in index position after First");
    return idx.CurrentEntry();
}

// The mirror of GoFirst, guarded by eof_. In a range of one record it leaves EOF set and BOF
// clear, although the record is both ends.
int32_t TSVVardeb::GoLast() {
    TIndex& idx = CurIndex();
    if (!eof_) {
        if (currentRecord_ != lastInRange_) {
            int32_t r = -1;
            SearchIndex(Buffer(kLastInRange), CurrentIndexNo(), r);
            currentRecord_ = r;
            ReadCurrent();
        }
        eof_ = true;
        bof_ = false;
        currentPos_ = idx.AbsolutePosition();
    }
    CheckIndexPosition("Error in index position after Last");
    return idx.CurrentEntry();
}

int32_t TSVVardeb::GoNext() {
    TIndex& idx = CurIndex();
    if (!eof_) {
        bof_ = false;
        // A read-only table's end record may have gone and its number come
        // back for another record.
        if (currentRecord_ == lastInRange_ && (!readOnly_ || AtRangeEnd(true))) {
            // Reaching the last record does not set EOF; the step after it does, and the cursor
            // stays on that record.
            eof_ = true;
        } else if (readOnly_) {
            return MoveShared(true);
        } else {
            idx.NextEntry();
            currentRecord_ = idx.CurrentEntry();
            // A walk in index order visits the data file in any order: the
            // record a few steps on starts loading while this one is read.
            HintRecord(idx.EntryAhead(kPrefetchDistance));
            ReadCurrent();
            ++currentPos_;
            // The current record was just taken from the index: the
            // position check could only compare it with itself.
            return currentRecord_;
        }
    }
    // After a read-only walk's end the current record may have gone from
    // the index: the cursor then stands where its key belongs.
    if (readOnly_) return currentRecord_;
    CheckIndexPosition("Error in index position after Next");
    return idx.CurrentEntry();
}

int32_t TSVVardeb::GoPrior() {
    TIndex& idx = CurIndex();
    if (!bof_) {
        eof_ = false;
        if (currentRecord_ == firstInRange_ && (!readOnly_ || AtRangeEnd(false))) {
            bof_ = true;
        } else if (readOnly_) {
            return MoveShared(false);
        } else {
            idx.PriorEntry();
            currentRecord_ = idx.CurrentEntry();
            HintRecord(idx.EntryAhead(-kPrefetchDistance));
            ReadCurrent();
            --currentPos_;
            return currentRecord_;
        }
    }
    if (readOnly_) return currentRecord_;
    CheckIndexPosition("Error in index position after Prior");
    return idx.CurrentEntry();
}

int32_t TSVVardeb::CurrentPosition() {
    if (currentRecord_ == -1) return 0;
    // Notes whether a message was already waiting, so that clearing the one left by a failed
    // attempt cannot wipe an earlier one.
    const bool quiet = readOnly_ && EngineMessage().empty();
    try {
        currentPos_ = CurIndex().AbsolutePosition();
    } catch (const std::exception&) {
        // A read-only table's block counts come from files another process
        // may be writing: when they cannot be read now, the position the
        // steps kept answers.
        if (!readOnly_) throw;
        if (quiet) SetEngineMessage("");
    }
    // The position is 1-based within the range: absolute place 12 in a range starting at 10 is
    // position 3.
    return currentPos_ - rangeStartPos_ + 1;
}

int32_t TSVVardeb::MoveToPosition(int32_t target) {
    if (target == -1) return 0;
    return Viewed([&] { return MoveToPositionNow(target); });
}

int32_t TSVVardeb::MoveToPositionNow(int32_t target) {
    const int32_t old = CurrentPosition();
    // Any target is a distance within 64 bits; the room in the range bounds
    // the steps actually taken.
    const int64_t d = static_cast<int64_t>(target) - old;
    int32_t steps = 0;
    TIndex& idx = CurIndex();
    // The moves ignore any filter and land where stepping record by record
    // would, but jump through the block counts and read only the landing
    // block and record.
    if (d > 0 && !eof_ && currentRecord_ != -1) {
        bof_ = false;
        // Places left up to the range's last entry: a start at 11 with 5 records ends at 15, so
        // from 13 the room is 2. A request for 7 steps then takes 2 and sets EOF, while a request
        // for exactly 2 lands on the last record with EOF clear.
        const int32_t room = (rangeStartPos_ + RangeCountNow() - 1) - idx.AbsolutePosition();
        steps = static_cast<int32_t>(std::min<int64_t>(d, std::max(room, 0)));
        if (steps > 0) {
            idx.MoveToAbsolute(idx.AbsolutePosition() + steps);
            currentRecord_ = idx.CurrentEntry();
            currentPos_ += steps;
            ReadCurrent();
        }
        if (d > steps) eof_ = true;
    } else if (d < 0 && !bof_ && currentRecord_ != -1) {
        eof_ = false;
        const int32_t room = idx.AbsolutePosition() - rangeStartPos_;
        steps = static_cast<int32_t>(std::min<int64_t>(-d, std::max(room, 0)));
        if (steps > 0) {
            idx.MoveToAbsolute(idx.AbsolutePosition() - steps);
            currentRecord_ = idx.CurrentEntry();
            currentPos_ -= steps;
            ReadCurrent();
        }
        if (-d > steps) bof_ = true;
        steps = -steps;
    }
    SyncCurrent();
    const int32_t now = CurrentPosition();
    // now is asked of the index afresh, so this compares the steps taken with the place the index
    // reports.
    if (old + steps != now) RaiseTableError("Error in MoveBy function. Filter probably corrupt.");
    return now - old;
}

int32_t TSVVardeb::RangeCount() {
    return Viewed([&] {
        if (filtered_) {
            // The count walks the range, and when no record passes it also leaves the table
            // without a current record.
            CountPassing(false);
            return filter_.PassingCount;
        }
        return RangeCountNow();
    });
}

int32_t TSVVardeb::RangeCountNow() {
    if (rangeCountPending_) SetRangeCount(CurIndex().EntryCount());
    return rangeCount_;
}

int32_t TSVVardeb::LiveRecordCount() {
    return Viewed([&] {
        // Has to come first, because the subtraction relies on EmptyList being known. The result
        // is for the whole table, whatever the range or filter.
        LearnEmptyRecords();
        return RecordCount() - static_cast<int32_t>(EmptyList.size());
    });
}

bool TSVVardeb::SeekKeyBuffer() {
    TIndex& idx = CurIndex();
    idx.SaveCursor(currentRecord_ != -1);
    const uint8_t* key = Buffer(kSearchKey);
    const int ino = CurrentIndexNo();
    bool result = false;
    int32_t r = -1;
    if (CompareRecords(defs_, key, Buffer(kFirstInRange), false, ino) >= 0 &&
        CompareRecords(defs_, key, Buffer(kLastInRange), false, ino) <= 0) {
        if (!SearchIndex(key, ino, r) && r == -1) r = idx.EntryAtOrAfter();
        if (r != -1) {
            CachePin pin(*this, r);
            // One candidate is tested; when it differs from the key or the filter refuses it, the
            // seek fails without trying later entries.
            result = CompareRecords(defs_, pin.data(), key, false, ino) == 0 &&
                     (!filtered_ || RecordPasses(pin.data(), r));
        }
    }
    if (result) {
        currentRecord_ = r;
        bof_ = eof_ = false;
        ReadCurrent();
        currentPos_ = idx.AbsolutePosition();
    } else {
        // A failed seek goes back to the saved entry. BOF, EOF, currentPos_ and the kCurrent image
        // were not touched.
        currentRecord_ = idx.RestoreCursor();
    }
    CheckIndexPosition("Error in index position after Find Key");
    return result;
}

bool TSVVardeb::SeekKey(const TKeyValues& values, int32_t high) {
    return Viewed([&] {
        if (currentRecord_ == -1) RaiseTableError("Unable to search. Range is empty.");
        const std::vector<uint8_t> key = BuildKey(values, high, kSearchKeyTarget);
        std::memcpy(Buffer(kSearchKey), key.data(), key.size());
        return SeekKeyBuffer();
    });
}

int32_t TSVVardeb::GoToImage(const uint8_t* image) {
    return Viewed([&]() -> int32_t {
        // Nothing current: the range is empty or no record passes the filter.
        if (currentRecord_ == -1) return -2;
        const int ino = CurrentIndexNo();
        int32_t r = -1;
        // Images outside the range are drawn to its nearer end, so the cursor cannot leave the
        // range.
        if (CompareRecords(defs_, image, Buffer(kFirstInRange), true, ino) <= 0)
            r = firstInRange_;
        else if (CompareRecords(defs_, image, Buffer(kLastInRange), true, ino) >= 0)
            r = lastInRange_;
        else if (!SearchIndex(image, ino, r) && r == -1)
            r = CurIndex().EntryAtOrAfter();
        if (r == -1) r = lastInRange_;
        PlaceCursorOn(r);
        ReadCurrent();
        // Cleared before SyncCurrent, because FilteredNext and FilteredPrior give up at once when
        // EOF or BOF is set.
        bof_ = eof_ = false;
        currentPos_ = CurIndex().AbsolutePosition();
        if (filtered_) SyncCurrent();
        if (currentRecord_ == -1) return -2;
        if (!readOnly_) CheckIndexPosition("Error in index position");
        const int c = CompareRecords(defs_, Buffer(kCurrent), image, true, ino);
        // The sign tells where the landing record lies from the image. With records 10, 20 and 30,
        // image 15 lands on 20 and gives 1, image 99 lands on 30 and gives -1, and image 20 gives
        // 0.
        return c == 0 ? 0 : c > 0 ? 1 : -1;
    });
}

int32_t TSVVardeb::SeekNearest(const TKeyValues& values, int32_t high) {
    return Viewed([&] { return SeekNearestNow(values, high); });
}

int32_t TSVVardeb::SeekNearestNow(const TKeyValues& values, int32_t high) {
    if (currentRecord_ == -1) RaiseTableError("Unable to search. Range is empty.");
    const std::vector<uint8_t> key = BuildKey(values, high, kSearchKeyTarget);
    std::memcpy(Buffer(kSearchKey), key.data(), key.size());
    const int ino = CurrentIndexNo();
    const uint8_t* target = Buffer(kSearchKey);
    // A key beyond either end is replaced by the image of that end's record, so the search below
    // looks for a record of the range.
    if (CompareRecords(defs_, target, Buffer(kFirstInRange), true, ino) <= 0)
        target = Buffer(kFirstInRange);
    else if (CompareRecords(defs_, target, Buffer(kLastInRange), true, ino) >= 0)
        target = Buffer(kLastInRange);
    int32_t r = -1;
    if (!SearchIndex(target, ino, r)) r = CurIndex().SettleNearest();
    currentRecord_ = r;
    bof_ = eof_ = false;
    SyncCurrent();
    // Taken after SyncCurrent, which may have moved on to a record that passes the filter.
    currentPos_ = CurIndex().AbsolutePosition();
    CheckIndexPosition("Error in index position after find nearest");
    return CurIndex().CurrentEntry();
}

// Finds an index whose leading fields are the given ones in any order, and reorders fieldNos to
// match it. Higher index numbers are tried first, and an empty list matches the last index. Even
// when the answer is -1 the list may come back reordered.
int32_t TSVVardeb::MapFieldsToIndex(std::vector<int32_t>& fieldNos, bool caseSensitive) const {
    if (!caseSensitive) return -1;
    const std::size_t n = fieldNos.size();
    for (int32_t i = IndexCount() - 1; i >= 0; --i) {
        const TIndexDef& d = defs_.Indexes[i];
        if (static_cast<std::size_t>(d.FieldCount) < n) continue;
        bool match = true;
        for (std::size_t k = 0; k < n && match; ++k) {
            // The search starts at k, so places already matched stay fixed. For {4, 2} and index
            // fields {2, 4, 7}, 2 is found at the second place and swapped forward, giving {2, 4},
            // and 4 then matches where it stands.
            auto it = std::find(fieldNos.begin() + static_cast<std::ptrdiff_t>(k), fieldNos.end(),
                                static_cast<int32_t>(d.Fields[k]));
            if (it == fieldNos.end()) match = false;
            else std::iter_swap(fieldNos.begin() + static_cast<std::ptrdiff_t>(k), it);
        }
        if (match) return i;
    }
    return -1;
}

int32_t TSVVardeb::FindIndexName(const rtl::ShortString& name) const {
    for (int32_t i = 0; i < IndexCount(); ++i)
        if (defs_.Indexes[i].Name == name) return i;
    return -1;
}

TFieldSpec TSVVardeb::GetFieldSpec(int32_t fieldNo) {
    if (fieldNo < 0 || fieldNo >= FieldCount())
        RaiseTableError(std::to_string(fieldNo) + " is not a valid field number.");
    return defs_.Fields[fieldNo];
}

}  // namespace sv::engine
