// Read-only tables beside a writer: catching up with the files, and steps
// that keep to key order whatever the files do meanwhile.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "engine/errors.h"
#include "engine/keys.h"
#include "engine/vardeb.h"

namespace sv::engine {

namespace {
// Fresh searches one step may make before it calls the walk ended.
constexpr int kStepSeeks = 3;
}  // namespace

void TSVVardeb::TakeStamps(std::vector<io::FileStamp>& out) {
    out.clear();
    out.push_back(DataStamp());
    for (int32_t i = 0; i < indexes_.IndexCount(); ++i) indexes_.GetIndex(i).AddStamps(out);
}

bool TSVVardeb::FilesMoved() {
    std::vector<io::FileStamp> now;
    TakeStamps(now);
    return watch_.MovedSince(now);
}

void TSVVardeb::PauseForWriter(int attempt) {
    // The writer's call is most likely over in a moment.
    std::this_thread::sleep_for(std::chrono::microseconds(200 * attempt));
}

bool TSVVardeb::CatchUp() {
    if (!readOnly_ || !IsOpen()) return false;
    if (!ReadsByPage()) return CatchUpByStamps();
    // Inside a call the view is the one the call caught up to.
    if (viewDepth_ > 0) return false;
    const uint64_t seq = QuietSequence();
    if (viewKnown_ && viewSequence_ == seq) return false;
    CatchUpTo(seq);
    return true;
}

bool TSVVardeb::ReadsByPage() {
    if (!changes_.Attached()) return false;
    const int64_t now = SteadyNs();
    if (pageLooked_ && now - pageLookedNs_ < kPageLookNs) return pageBelieved_;
    // A writer that does not mark its changes on this page (no page of its
    // own, or a fresh one after this one's name went) never moves its
    // sequence: its changes show in the files' stamps only.
    const bool believed = changes_.Writer(info_) != TSharedChanges::TWriter::Elsewhere;
    if (!pageLooked_ || believed != pageBelieved_) {
        if (believed) {
            viewKnown_ = false;  // read again at the page's sequence
        } else {
            watch_.Forget();      // and the stamps read again too
            // Changes the page never showed: its pieces no longer tell all.
            piecesKnown_ = false;
        }
    }
    pageLooked_ = true;
    pageBelieved_ = believed;
    pageLookedNs_ = now;
    return believed;
}

int64_t TSVVardeb::SteadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool TSVVardeb::CatchUpByStamps() {
    if (!readOnly_ || !IsOpen()) return false;
    std::vector<io::FileStamp> now;
    TakeStamps(now);
    if (!watch_.Look(now, TChangeWatch::NowNs())) return false;
    try {
        Reload();
    } catch (...) {
        watch_.Forget();  // read in part: the next look reads again
        throw;
    }
    return true;
}

void TSVVardeb::CatchUpTo(uint64_t sequence) {
    if (viewKnown_ && viewSequence_ == sequence) return;
    viewKnown_ = false;  // read in part until Reload is through
    // What the writer changed since the files were last read whole or in
    // the changed part: every piece since then is read again, so a view a
    // failed call left half-read is made whole as well.
    const bool pieces = piecesKnown_ && changes_.PiecesSince(piecesSequence_, pieces_) && !WholeTableIn(pieces_);
    Reload(pieces ? &pieces_ : nullptr);
    if (hasBlob_) ResetBlobs();
    viewSequence_ = sequence;
    viewKnown_ = true;
    piecesSequence_ = sequence;
    piecesKnown_ = true;
}

bool TSVVardeb::WholeTableIn(const std::vector<TSharedChanges::TPiece>& pieces) {
    for (const TSharedChanges::TPiece& p : pieces)
        if (p.File == TSharedChanges::kWholeTable) return true;
    return false;
}

void TSVVardeb::CatchUpIndex(TIndex& idx, const std::vector<TSharedChanges::TPiece>* pieces) {
    if (pieces == nullptr) {
        idx.CatchUp();
        return;
    }
    const uint8_t level1 = TSharedChanges::IndexFile(idx.IndexNo(), 1);
    const uint8_t level2 = TSharedChanges::IndexFile(idx.IndexNo(), 2);
    if (level1 == TSharedChanges::kWholeTable) {
        idx.CatchUp();
        return;
    }
    // Pieces this large are read whole anyway; a page that names more (a
    // damaged or hostile one) costs a whole catch-up, never a huge list.
    constexpr uint64_t kMostPieceBytes = uint64_t{64} << 20;
    uint64_t total = 0;
    for (const TSharedChanges::TPiece& p : *pieces)
        if (p.File == level1 || p.File == level2) total += p.Length;
    if (total > kMostPieceBytes) {
        idx.CatchUp();
        return;
    }
    std::vector<int32_t> blocks, records;
    bool level2Changed = false;
    for (const TSharedChanges::TPiece& p : *pieces) {
        if (p.File == level1) {
            idx.BlocksOf(p.Offset, p.Length, blocks);
        } else if (p.File == level2) {
            level2Changed = true;
            constexpr uint64_t kRecord = TKeyBufSecondIndex::kRecordSize;
            for (uint64_t r = p.Offset / kRecord; r <= (p.Offset + std::max<uint64_t>(p.Length, 1) - 1) / kRecord &&
                                                  r < uint64_t(INT32_MAX);
                 ++r)
                records.push_back(int32_t(r));
        }
    }
    std::sort(blocks.begin(), blocks.end());
    blocks.erase(std::unique(blocks.begin(), blocks.end()), blocks.end());
    std::sort(records.begin(), records.end());
    records.erase(std::unique(records.begin(), records.end()), records.end());
    idx.CatchUpChanged(blocks, level2Changed ? &records : nullptr);
}

uint64_t TSVVardeb::FileBytesRead() {
    uint64_t bytes = DataBytesRead();
    for (int32_t i = 0; i < indexes_.IndexCount(); ++i) {
        TIndex& idx = indexes_.GetIndex(i);
        bytes += idx.BytesRead();
        if (idx.SecondIndex() != nullptr) bytes += idx.SecondIndex()->BytesRead();
    }
    return bytes;
}

void TSVVardeb::NoteWrites() {
    if (readOnly_ || !changes_.Attached()) return;
    NoteDataWritesOn(&changes_);
    for (int32_t i = 0; i < indexes_.IndexCount(); ++i) indexes_.GetIndex(i).NoteWritesOn(&changes_, i);
}

uint64_t TSVVardeb::QuietSequence() {
    uint64_t s = changes_.Sequence();
    // An unfinished change whose writer is gone is over: the files are what
    // it left, until the sequence moves again.
    if (!TSharedChanges::InChange(s) || s == deadSequence_) return s;
    const int64_t start = SteadyNs();
    int64_t nextLook = start;
    for (int i = 0;; ++i) {
        // Most changes are over in microseconds; a long one (emptying a large
        // table) is waited for with longer sleeps.
        std::this_thread::sleep_for(std::chrono::microseconds(i < 50 ? 20 : 1000));
        s = changes_.Sequence();
        if (!TSharedChanges::InChange(s)) return s;
        const int64_t now = SteadyNs();
        if (now >= nextLook) {
            // A writer killed in the middle of a change no longer holds its
            // sign; one that is stopped still does, and is waited for only
            // so long.
            if (changes_.Writer(info_) != TSharedChanges::TWriter::Here) {
                deadSequence_ = s;
                return s;
            }
            nextLook = now + kPageLookNs;
        }
        if (now - start > kLongestChangeNs) RaiseTableChanged();
    }
}

bool TSVVardeb::RunBetweenChanges(const std::function<void()>& work, int64_t pauseNs) {
    if (!ReadsByPage() || !changes_.Writable()) return false;
    struct PauseEnd {
        TSharedChanges& c;
        ~PauseEnd() { c.EndPause(); }
    } pauseEnd{changes_};
    changes_.AskPause(pauseNs);
    const uint64_t seq = QuietSequence();
    work();
    return changes_.Sequence() == seq;
}

void TSVVardeb::RaiseTableChanged() {
    tableMessage_.Assign(kTableChangedMessage);
    throw ETableChanged(kTableChangedMessage);
}

TSVVardeb::TViewPlace TSVVardeb::SavePlace() const {
    TViewPlace p;
    p.Record = currentRecord_;
    const auto size = static_cast<std::size_t>(RecordSize());
    p.Image.assign(Buffer(kCurrent), Buffer(kCurrent) + size);
    p.Bof = bof_;
    p.Eof = eof_;
    p.Found = findResult_;
    p.Pos = currentPos_;
    p.Filtered = filtered_;
    return p;
}

void TSVVardeb::RestoreViewPlace(const TViewPlace& place) {
    // The next catch-up puts the index cursor back on this record's key.
    currentRecord_ = place.Record;
    std::memcpy(Buffer(kCurrent), place.Image.data(), place.Image.size());
    bof_ = place.Bof;
    eof_ = place.Eof;
    findResult_ = place.Found;
    currentPos_ = place.Pos;
    if (filtered_ != place.Filtered) {
        // A filter switch cut short: the catch-up asks the verdicts afresh.
        filtered_ = place.Filtered;
        filter_.Clear();
        filter_.PassingCount = 0;
    }
    if (hasBlob_) ResetBlobs();
}

void TSVVardeb::Reload(const std::vector<TSharedChanges::TPiece>* pieces) {
    const auto size = static_cast<std::size_t>(RecordSize());
    const bool hadCurrent = currentRecord_ != -1;
    const std::vector<uint8_t> key(Buffer(kCurrent), Buffer(kCurrent) + size);
    const bool wasBof = bof_, wasEof = eof_;

    CatchUpDataFile();
    for (int32_t i = 0; i < indexes_.IndexCount(); ++i) CatchUpIndex(indexes_.GetIndex(i), pieces);
    emptyListStale_ = true;

    const int ino = CurrentIndexNo();
    TIndex& idx = CurIndex();
    if (wholeRange_) {
        WholeIndexRange(ino);
        rangeStartPos_ = currentPos_ = 1;
        rangeCountPending_ = true;
    } else {
        // The range's keys stay; its ends are searched for again.
        currentRecord_ = -1;
        ApplyRangeStart();
        ApplyRangeEnd();
    }
    if (filtered_) {
        // Verdicts are asked again of the records the calls reach, not of
        // the whole range here: the count of passing records is made only
        // when it is asked for.
        filter_.Clear();
        filter_.PassingCount = 0;
    }
    bof_ = false;
    if (CheckRangeEmpty()) {
        if (hasBlob_) ResetBlobs();
        return;
    }
    if (!hadCurrent) {
        GoFirst();
    } else {
        // The cursor keeps to the current record's key: the record itself,
        // or the one that now follows it, inside the range.
        int32_t r = -1;
        const bool found = SearchIndex(key.data(), ino, r);
        if (!found && r == -1) r = idx.EntryAtOrAfter();
        bool same = found;
        if (r != -1) {
            std::vector<uint8_t> image(size);
            CacheRead(image.data(), r);
            if (CompareRecords(defs_, image.data(), Buffer(kLastInRange), true, ino) > 0) {
                r = -1;
            } else if (CompareRecords(defs_, image.data(), Buffer(kFirstInRange), true, ino) < 0) {
                r = firstInRange_;
                same = false;
            }
        }
        if (r == -1) {
            r = lastInRange_;
            same = false;
        }
        PlaceCursorOn(r);
        ReadCurrent();
        bof_ = same && wasBof && r == firstInRange_;
        eof_ = same && wasEof && r == lastInRange_;
        currentPos_ = idx.AbsolutePosition();
    }
    if (filtered_) SyncCurrent();
    // Where the cursor went when the current record did not stay: a step
    // that caught up has then already reached the record it was after.
    if (hadCurrent && currentRecord_ != -1) {
        const int c = CompareRecords(defs_, Buffer(kCurrent), key.data(), true, ino);
        replacedToward_ = c > 0 ? 1 : c < 0 ? -1 : 0;
    }
}

void TSVVardeb::LearnEmptyRecords() {
    if (!emptyListStale_) return;
    bool loaded = false;
    // While another process writes the table, the chain in the file is the
    // one its open found; the records' own marks tell what is empty now.
    if (!info_.OthersWrite()) {
        const rtl::ShortString message = EngineMessage();
        try {
            int32_t count = 0, first = -1, autoInc = 0;
            indexes_.GetIndex(0).AccessCounters(count, first, false, autoInc);
            LoadEmptyChain(count, first);
            autoIncCounter_ = autoInc;
            loaded = true;
        } catch (const std::exception&) {
            SetEngineMessage(message.view());
        }
    }
    if (!loaded) ScanEmptyRecords();
    emptyListStale_ = false;
}

int32_t TSVVardeb::SeekBeside(const uint8_t* key, bool forward) {
    CatchUpDataFile();
    TIndex& idx = CurIndex();
    // Everything changed since the view's catch-up; the next catch-up reads
    // the same pieces again, so nothing read here outlives a change.
    const bool pieces = piecesKnown_ && changes_.PiecesSince(piecesSequence_, pieces_) && !WholeTableIn(pieces_);
    CatchUpIndex(idx, pieces ? &pieces_ : nullptr);
    int32_t r = -1;
    if (SearchIndex(key, CurrentIndexNo(), r)) {
        if (forward) idx.NextEntry();
        else idx.PriorEntry();
        return idx.CurrentEntry();
    }
    if (forward) return r != -1 ? r : idx.EntryAtOrAfter();
    return idx.EntryBefore();
}

int32_t TSVVardeb::StepShared(bool forward, const uint8_t* prev, uint8_t* out) {
    TIndex& idx = CurIndex();
    const int ino = CurrentIndexNo();
    const int dir = forward ? 1 : -1;
    // Over the whole index the range ends where the index does.
    const uint8_t* end = wholeRange_ ? nullptr : Buffer(forward ? kLastInRange : kFirstInRange);
    const bool quiet = EngineMessage().empty();
    int seeks = 0;
    bool seek = false;
    for (;;) {
        bool sought = false;  // the candidate came straight from a fresh search
        bool lagging = false;
        try {
            int32_t r;
            if (seek) {
                seek = false;
                sought = true;
                r = SeekBeside(prev, forward);
            } else {
                if (forward) idx.NextEntry();
                else idx.PriorEntry();
                r = idx.CurrentEntry();
            }
            if (r == -1) {
                if (sought) return -1;
                lagging = true;
            } else if (!ReadShared(out, r)) {
                continue;  // the record went, or is not written yet: not in the table now
            } else if (dir * CompareRecords(defs_, out, prev, true, ino) <= 0) {
                lagging = true;  // not beyond the walk: the view lags behind the files
            } else if (end != nullptr && dir * CompareRecords(defs_, out, end, true, ino) > 0) {
                if (sought) return -1;
                lagging = true;
            } else {
                return r;
            }
        } catch (const std::exception&) {
            // A block or an entry changed under the read.
            if (quiet) SetEngineMessage("");
            if (seeks >= kStepSeeks) throw;
            lagging = true;
        }
        if (lagging) {
            if (seeks >= kStepSeeks) return -1;
            ++seeks;
            seek = true;
        }
    }
}

bool TSVVardeb::AtRangeEnd(bool forward) {
    return CompareRecords(defs_, Buffer(kCurrent), Buffer(forward ? kLastInRange : kFirstInRange), true,
                          CurrentIndexNo()) == 0;
}

void TSVVardeb::ReturnToCurrent() {
    if (currentRecord_ == -1) return;
    const bool quiet = EngineMessage().empty();
    try {
        int32_t r = -1;
        SearchIndex(Buffer(kCurrent), CurrentIndexNo(), r);
    } catch (const std::exception&) {
        // The next step searches afresh from the current record's key.
        if (quiet) SetEngineMessage("");
    }
}

int32_t TSVVardeb::MoveShared(bool forward) {
    const auto size = static_cast<std::size_t>(RecordSize());
    if (stepImage_.size() != size) stepImage_.resize(size);
    const int32_t r = StepShared(forward, Buffer(kCurrent), stepImage_.data());
    if (r == -1) {
        if (forward) eof_ = true;
        else bof_ = true;
        ReturnToCurrent();
        return currentRecord_;
    }
    currentRecord_ = r;
    std::memcpy(Buffer(kCurrent), stepImage_.data(), size);
    if (hasBlob_) ResetBlobs();
    currentPos_ += forward ? 1 : -1;
    return r;
}

bool TSVVardeb::PassesShared(int32_t r, const uint8_t* rec) {
    // The verdict kept for number R may be another record's: the writer can
    // have put a new record under the number of one it deleted.
    const bool e = !filter_.ExprOn || CallFilter(filter_.ExprProc, rec);
    filter_.Set(r, e ? fsPasses : fsFails);
    return e && (!filter_.ProcOn || CallFilter(filter_.EventProc, rec));
}

int32_t TSVVardeb::FindPassingShared(bool checkCurrent, bool forward, bool move) {
    if (currentRecord_ == -1) return -1;
    const auto size = static_cast<std::size_t>(RecordSize());
    if (stepImage_.size() != size) stepImage_.resize(size);
    if (stepPrev_.size() != size) stepPrev_.resize(size);
    const int ino = CurrentIndexNo();
    const int32_t bound = forward ? lastInRange_ : firstInRange_;
    const uint8_t* boundImage = Buffer(forward ? kLastInRange : kFirstInRange);
    int32_t answer = -1;
    if (checkCurrent && PassesShared(currentRecord_, Buffer(kCurrent))) {
        answer = currentRecord_;
        std::memcpy(stepImage_.data(), Buffer(kCurrent), size);
    } else if (!(currentRecord_ == bound && AtRangeEnd(forward))) {
        std::memcpy(stepPrev_.data(), Buffer(kCurrent), size);
        for (;;) {
            const int32_t r = StepShared(forward, stepPrev_.data(), stepImage_.data());
            if (r == -1) break;
            if (PassesShared(r, stepImage_.data())) {
                answer = r;
                break;
            }
            if (r == bound && CompareRecords(defs_, stepImage_.data(), boundImage, true, ino) == 0) break;
            std::swap(stepPrev_, stepImage_);
        }
    }
    if (move && answer != -1) {
        currentRecord_ = answer;
        std::memcpy(Buffer(kCurrent), stepImage_.data(), size);
        if (hasBlob_) ResetBlobs();
        bof_ = eof_ = false;
        currentPos_ = CurIndex().AbsolutePosition();
    } else {
        ReturnToCurrent();
    }
    return answer;
}

bool TSVVardeb::ReadRecord() {
    return Viewed([&] { return SyncCurrent(); });
}

}  // namespace sv::engine
