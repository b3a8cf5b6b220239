// Record filtering, filtered navigation, locate and the status texts.
#include <algorithm>
#include <cstring>
#include <exception>
#include <functional>
#include <system_error>
#include <thread>

#include "engine/errors.h"
#include "engine/keys.h"
#include "engine/vardeb.h"

namespace sv::engine {

namespace {

// Restores the cursor, BOF and EOF when a filter method (or a read) fails in
// the middle of a move, so that a throwing method leaves the table as it was.
class MoveGuard {
public:
    MoveGuard(int32_t& current, bool& bof, bool& eof, std::function<void(int32_t)> place)
        : current_(current), bof_(bof), eof_(eof), savedRecord_(current), savedBof_(bof), savedEof_(eof),
          place_(std::move(place)) {}
    ~MoveGuard() {
        if (done_) return;
        try {
            place_(savedRecord_);
        } catch (...) {
            current_ = savedRecord_;
        }
        bof_ = savedBof_;
        eof_ = savedEof_;
    }
    void Done() { done_ = true; }

private:
    int32_t& current_;
    bool& bof_;
    bool& eof_;
    int32_t savedRecord_;
    bool savedBof_, savedEof_;
    std::function<void(int32_t)> place_;
    bool done_ = false;
};

}  // namespace

void TSVVardeb::SetFilterProcs(const TRecordFilterProc& eventProc, const TRecordFilterProc& exprProc) {
    filter_.EventProc = eventProc;
    filter_.ExprProc = exprProc;
}

void TSVVardeb::SetFilterSwitches(bool procOn, bool exprOn) {
    filter_.ProcOn = procOn;
    filter_.ExprOn = exprOn;
}

bool TSVVardeb::Evaluate(int32_t r, const uint8_t* rec, bool countIt) {
    const bool e = filter_.ExprOn ? CallFilter(filter_.ExprProc, rec) : true;
    const bool v = (countIt && e) ? (filter_.ProcOn ? CallFilter(filter_.EventProc, rec) : true) : false;
    filter_.Set(r, e ? fsPasses : fsFails);
    if (e && v) ++filter_.PassingCount;
    return e && v && countIt;
}

void TSVVardeb::SwitchFilter(bool on) {
    if (!on && filtered_) {
        // Off holds whatever the catch-up and the repositioning after it
        // meet: the verdicts go first.
        filtered_ = false;
        filter_.Clear();
        filter_.PassingCount = 0;
        Viewed([&] { PlaceAfterFilterOff(); });
        return;
    }
    Viewed([&] { SwitchFilterNow(on); });
}

void TSVVardeb::SwitchFilterNow(bool on) {
    if (on == filtered_) return;
    filtered_ = on;
    if (on) {
        if (filter_.ExprProc.Code == nullptr && filter_.EventProc.Code == nullptr)
            RaiseTableError("Error in Filter procedure initialization");
        filter_.Clear();
        if (readOnly_) {
            // A writer beside may change any record at any moment: the
            // filter is asked only of the records the calls reach, and the
            // count of passing records only when it is asked for. The cursor
            // goes to the nearest passing record.
            filter_.PassingCount = 0;
            SyncCurrent();
            return;
        }
        filter_.Reserve(RecordCount());
        CountPassing(true);
    } else {
        filter_.Clear();
        filter_.PassingCount = 0;
        PlaceAfterFilterOff();
    }
}

void TSVVardeb::PlaceAfterFilterOff() {
    if (currentRecord_ == -1) {
        currentRecord_ = CurIndex().RestoreCursor();
        if (currentRecord_ != -1) {
            ReadCurrent();
            currentPos_ = CurIndex().AbsolutePosition();
        }
    }
    CheckRangeEmpty();
    if (currentRecord_ == -1 && !bof_) GoFirst();
}

void TSVVardeb::CountPassing(bool reevaluate) {
    const bool bof = bof_, eof = eof_;
    filter_.PassingCount = 0;
    TIndex& idx = CurIndex();
    idx.SaveCursor(currentRecord_ != -1);
    bool failed = true;
    try {
        bof_ = false;
        GoFirst();
        CheckRangeEmpty();
        std::vector<uint8_t> rec(static_cast<std::size_t>(RecordSize()));
        // A damaged index must not walk forever.
        const int64_t limit = static_cast<int64_t>(RecordCount()) + 1;
        int64_t steps = 0;
        for (int32_t r = currentRecord_; r != -1;) {
            const TFilterState s = reevaluate ? fsNotAsked : filter_.Get(r);
            if (s == fsNotAsked) {
                CacheRead(rec.data(), r);
                Evaluate(r, rec.data(), true);
            } else if (s == fsPasses) {
                if (filter_.ProcOn) {
                    CacheRead(rec.data(), r);
                    if (CallFilter(filter_.EventProc, rec.data())) ++filter_.PassingCount;
                } else {
                    ++filter_.PassingCount;
                }
            }
            if (r == lastInRange_) break;
            if (++steps > limit)
                RaiseTableError("Internal Error in locating record. (" + std::to_string(firstInRange_) + "/" +
                                std::to_string(lastInRange_) + ")");
            idx.NextEntry();
            r = idx.CurrentEntry();
        }
        failed = false;
    } catch (...) {
        currentRecord_ = idx.RestoreCursor();
        try { ReadCurrent(); } catch (...) {}
        bof_ = bof;
        eof_ = eof;
        throw;
    }
    (void)failed;
    currentRecord_ = idx.RestoreCursor();
    ReadCurrent();
    bof_ = bof;
    eof_ = eof;
    if (filter_.PassingCount == 0) NoCurrentRecordState();
}

bool TSVVardeb::CheckState(int32_t r) {
    const TFilterState s = filter_.Get(r);
    if (s == fsNotAsked) RaiseTableError("Error - filter list corrupted.Turn off filter to correct");
    if (s == fsPasses && filter_.ProcOn) {
        CachePin pin(*this, r);
        return CallFilter(filter_.EventProc, pin.data());
    }
    return s == fsPasses;
}

int32_t TSVVardeb::FindPassing(bool checkCurrent, bool forward, bool move) {
    if (readOnly_) return FindPassingShared(checkCurrent, forward, move);
    TIndex& idx = CurIndex();
    idx.SaveCursor(currentRecord_ != -1);
    int32_t result = currentRecord_;
    const int32_t bound = forward ? lastInRange_ : firstInRange_;
    bool passed = checkCurrent && currentRecord_ != -1 && CheckState(currentRecord_);
    bool atBound = currentRecord_ == -1 || currentRecord_ == bound;
    const int64_t limit = RecordCount();
    for (int64_t steps = 0;; ++steps) {
        if (passed || atBound) {
            const int32_t answer = passed ? result : -1;
            if (move && answer != -1) {
                currentRecord_ = answer;
                currentPos_ = idx.AbsolutePosition();
                bof_ = eof_ = false;
                ReadCurrent();
            } else {
                idx.RestoreCursor();
            }
            return answer;
        }
        if (steps >= limit)
            RaiseTableError("Internal Error in locating record. (" + std::to_string(firstInRange_) + "/" +
                            std::to_string(lastInRange_) + ")");
        if (forward) idx.NextEntry();
        else idx.PriorEntry();
        result = idx.CurrentEntry();
        atBound = result == bound;
        passed = CheckState(result);
    }
}

bool TSVVardeb::FilteredFirst() {
    bof_ = false;
    CheckRangeEmpty();
    GoFirst();
    const int32_t a = FindPassing(true, true, true);
    if (a == -1) NoCurrentRecordState();
    bof_ = true;
    return findResult_ = a >= 0;
}

bool TSVVardeb::FilteredLast() {
    eof_ = false;
    CheckRangeEmpty();
    GoLast();
    const int32_t a = FindPassing(true, false, true);
    if (a == -1) NoCurrentRecordState();
    eof_ = true;
    return findResult_ = a >= 0;
}

bool TSVVardeb::FilteredNext() {
    if (eof_) return findResult_ = false;
    const int32_t a = FindPassing(false, true, true);
    bof_ = false;
    eof_ = a == -1;
    return findResult_ = a >= 0;
}

bool TSVVardeb::FilteredPrior() {
    if (bof_) return findResult_ = false;
    const int32_t a = FindPassing(false, false, true);
    eof_ = false;
    bof_ = a == -1;
    return findResult_ = a >= 0;
}

int32_t TSVVardeb::First() {
    return Viewed([&] {
        replacedToward_ = 0;  // a step after this one is the caller's own
        if (filtered_) {
            MoveGuard guard(currentRecord_, bof_, eof_, [this](int32_t r) { RestorePlace(r); });
            const bool ok = FilteredFirst();
            guard.Done();
            return ok ? 1 : 0;
        }
        const int32_t r = GoFirst();
        findResult_ = currentRecord_ != -1;
        return r;
    });
}

int32_t TSVVardeb::Last() {
    return Viewed([&] {
        replacedToward_ = 0;  // a step after this one is the caller's own
        if (filtered_) {
            MoveGuard guard(currentRecord_, bof_, eof_, [this](int32_t r) { RestorePlace(r); });
            const bool ok = FilteredLast();
            guard.Done();
            return ok ? 1 : 0;
        }
        const int32_t r = GoLast();
        findResult_ = currentRecord_ != -1;
        return r;
    });
}

int32_t TSVVardeb::Next() { return Step(true); }

int32_t TSVVardeb::Prior() { return Step(false); }

int32_t TSVVardeb::Step(bool forward) {
    return Viewed([&] {
        if (StepDoneByCatchUp(forward ? 1 : -1)) return filtered_ ? 1 : currentRecord_;
        if (filtered_) {
            MoveGuard guard(currentRecord_, bof_, eof_, [this](int32_t r) { RestorePlace(r); });
            const bool ok = forward ? FilteredNext() : FilteredPrior();
            guard.Done();
            return ok ? 1 : 0;
        }
        const int32_t before = currentRecord_;
        const bool wasAtEnd = forward ? eof_ : bof_;
        const int32_t r = forward ? GoNext() : GoPrior();
        const bool atEnd = forward ? eof_ : bof_;
        // A read-only table's step may land on a new record under the old number.
        findResult_ = currentRecord_ != -1 && (currentRecord_ != before || (readOnly_ && !wasAtEnd && !atEnd));
        return r;
    });
}

bool TSVVardeb::StepDoneByCatchUp(int direction) {
    // Only the call's first step can have been made by its catch-up: a
    // call that steps on and on (a locate) must move each time.
    const int toward = replacedToward_;
    replacedToward_ = 0;
    if (!readOnly_ || toward != direction || currentRecord_ == -1) return false;
    bof_ = eof_ = false;
    findResult_ = true;
    currentPos_ = CurIndex().AbsolutePosition();
    return true;
}

void TSVVardeb::RestorePlace(int32_t r) {
    PlaceCursorOn(r);
    ReadCurrent();
    if (r != -1) currentPos_ = CurIndex().AbsolutePosition();
}

bool TSVVardeb::RecordPasses(const uint8_t* rec, int32_t r) {
    if (currentRecord_ == -1) return false;
    if (!filtered_) return true;
    if (readOnly_) return PassesShared(r, rec);
    return filter_.Get(r) == fsPasses && (!filter_.ProcOn || CallFilter(filter_.EventProc, rec));
}

bool TSVVardeb::SyncCurrent() {
    bool a = currentRecord_ != -1;
    if (filtered_ && a) {
        ReadCurrent();
        if (!RecordPasses(Buffer(kCurrent), currentRecord_)) {
            a = FilteredNext();
            if (!a) a = FilteredPrior();
            if (a) {
                bof_ = eof_ = false;
                ReadCurrent();
            }
        }
    }
    if (a) ReadCurrent();
    else NoCurrentRecordState();
    return a;
}

bool TSVVardeb::LocateByFields(std::vector<int32_t> fieldNos, uint8_t* keyRecord, int32_t indexNo,
                               int32_t partialLength, bool caseInsensitive, bool syncCursor) {
    try {
        if (!IsOpen() || keyRecord == nullptr || indexNo >= IndexCount()) return false;
        for (int32_t f : fieldNos)
            if (f < 0 || f >= FieldCount()) return false;
        return Viewed([&] {
            if (indexNo < 0)
                return LocateWithoutIndex(fieldNos, keyRecord, partialLength, caseInsensitive, syncCursor);
            return LocateThroughIndex(fieldNos, keyRecord, indexNo, partialLength, caseInsensitive, syncCursor);
        });
    } catch (const ETableChanged&) {
        // Not an answer about the records: the caller hears it as from any
        // other call that could not read one state of the table.
        throw;
    } catch (const std::exception& e) {
        if (tableMessage_.empty() && EngineMessage().empty()) SetEngineMessage(e.what());
        return false;
    }
}

bool TSVVardeb::ScanForLocate(int32_t from, int32_t to, const TFieldMatcher& matches, bool direct,
                              std::vector<uint8_t>& run, TLocateBest& best) const {
    const int ino = CurrentIndexNo();
    const auto rs = static_cast<std::size_t>(RecordSize());
    const auto perRun = static_cast<int32_t>(run.size() / rs);
    best.No = -1;
    const uint8_t* first = Buffer(kFirstInRange);
    const uint8_t* last = Buffer(kLastInRange);
    for (int32_t start = from; start < to; start += perRun) {
        const int32_t want = std::min(perRun, to - start);
        const int32_t got = ReadRawRun(start, want, run.data(), direct);
        if (got <= 0) return false;
        for (int32_t i = 0; i < got; ++i) {
            const uint8_t* rec = run.data() + static_cast<std::size_t>(i) * rs;
            if (rec[0] == kDeletedMark) continue;
            if (!matches.Matches(rec)) continue;
            if (CompareRecords(defs_, rec, first, true, ino) < 0 || CompareRecords(defs_, rec, last, true, ino) > 0)
                continue;
            if (best.No != -1 && CompareRecords(defs_, rec, best.Record.data(), true, ino) >= 0) continue;
            std::memcpy(best.Record.data(), rec, rs);
            best.No = start + i;
        }
    }
    return true;
}

// Without a filter, and with an index that holds exactly the live records,
// the scan in index order is answered by one pass over the data file in
// file order (large reads, no index walk): of the records that match and lie
// in the range, the first in index order is the one the scan would stop at.
// The cursor, BOF, EOF and FindResult are then left as the scan leaves them.
// Most of the pass's time goes into copying the file's bytes from the page
// cache, which several threads do faster than one.
bool TSVVardeb::LocateInFileOrder(const std::vector<int32_t>& fieldNos, uint8_t* keyRecord, int32_t partialLength,
                                  bool caseInsensitive, bool syncCursor) {
    const int ino = CurrentIndexNo();
    const auto rs = static_cast<std::size_t>(RecordSize());
    const int32_t total = RecordCount();
    const TFieldMatcher matches(defs_, fieldNos, keyRecord, caseInsensitive, partialLength);
    // A large file is cut into parts passed over side by side, one thread
    // each; one part is one pass.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    unsigned parts = uint64_t(total) * rs >= locateSplitAt_ && matches.Plain() && IndexComparesPlainly(defs_, ino)
                         ? std::min(cores, kLocateParts)
                         : 1;
    parts = std::min<unsigned>(parts, static_cast<unsigned>(std::max(total, 1)));
    std::vector<TLocateBest> found(parts);
    std::vector<char> read(parts, 1);
    const std::size_t runBytes = std::max<std::size_t>(1, (128 * 1024) / rs) * rs;
    if (locateRuns_.size() < parts) locateRuns_.resize(parts);
    for (unsigned k = 0; k < parts; ++k) {
        if (locateRuns_[k].size() != runBytes) locateRuns_[k].assign(runBytes, 0);
        found[k].Record.assign(rs, 0);
    }
    if (parts == 1) {
        read[0] = ScanForLocate(0, total, matches, false, locateRuns_[0], found[0]);
    } else {
        // No part touches shared state: the reads go straight to the file,
        // the comparisons only read the definitions and the range ends.
        auto bound = [&](unsigned k) { return static_cast<int32_t>(int64_t(total) * k / parts); };
        std::vector<std::exception_ptr> failures(parts);
        std::vector<std::thread> helpers;
        auto part = [&](unsigned k) {
            try {
                read[k] = ScanForLocate(bound(k), bound(k + 1), matches, true, locateRuns_[k], found[k]);
            } catch (...) {
                failures[k] = std::current_exception();
            }
        };
        for (unsigned k = 1; k < parts; ++k) {
            try {
                helpers.emplace_back(part, k);
            } catch (const std::system_error&) {
                part(k);  // no thread to be had: this one does that part too
            }
        }
        part(0);
        for (std::thread& h : helpers) h.join();
        for (const std::exception_ptr& f : failures)
            if (f) std::rethrow_exception(f);
    }
    for (char ok : read)
        if (!ok) RaiseTableError("Error on data file read2. Sorvandel may be corrupted - suggest rebuild.");
    // Equal keys cannot happen (index 0 breaks ties); an earlier part keeps
    // the lower record number, as one pass would.
    TLocateBest& best = found[0];
    for (unsigned k = 1; k < parts; ++k)
        if (found[k].No != -1 &&
            (best.No == -1 || CompareRecords(defs_, found[k].Record.data(), best.Record.data(), true, ino) < 0))
            std::swap(best, found[k]);
    const int32_t bestNo = best.No;
    {
        MoveGuard guard(currentRecord_, bof_, eof_, [this](int32_t r) { RestorePlace(r); });
        findResult_ = bestNo != -1;
        if (bestNo != -1) {
            std::memcpy(keyRecord, best.Record.data(), rs);
            if (syncCursor) {
                PlaceCursorOn(bestNo);
                ReadCurrent();
                bof_ = bestNo == firstInRange_;
                eof_ = false;
                currentPos_ = CurIndex().AbsolutePosition();
                guard.Done();
            }
        }
    }
    CheckIndexPosition("Error in locate without an index");
    return bestNo != -1;
}

bool TSVVardeb::LocateWithoutIndex(const std::vector<int32_t>& fieldNos, uint8_t* keyRecord, int32_t partialLength,
                                   bool caseInsensitive, bool syncCursor) {
    if (fileOrderLocate_ && !filtered_ && currentRecord_ != -1 && CurIndex().EntryCount() == LiveRecordCount())
        return LocateInFileOrder(fieldNos, keyRecord, partialLength, caseInsensitive, syncCursor);
    bool found = false;
    {
        MoveGuard guard(currentRecord_, bof_, eof_, [this](int32_t r) { RestorePlace(r); });
        const TFieldMatcher matches(defs_, fieldNos, keyRecord, caseInsensitive, partialLength);
        First();
        while (!found && !eof_ && currentRecord_ != -1) {
            found = matches.Matches(Buffer(kCurrent));
            if (!found) Next();
        }
        if (found) std::memcpy(keyRecord, Buffer(kCurrent), static_cast<std::size_t>(RecordSize()));
        // Unless the cursor is to follow a find, the guard puts the cursor, BOF
        // and EOF back where they were.
        if (found && syncCursor) {
            guard.Done();
            currentPos_ = CurIndex().AbsolutePosition();
        }
    }
    CheckIndexPosition("Error in locate without an index");
    return found;
}

bool TSVVardeb::LocateThroughIndex(const std::vector<int32_t>& fieldNos, uint8_t* keyRecord, int32_t indexNo,
                                   int32_t partialLength, bool caseInsensitive, bool syncCursor) {
    if (currentRecord_ == -1) RaiseTableError("Unable to search. Range is empty.");
    TIndex& cur = CurIndex();
    const int ino = CurrentIndexNo();
    cur.SaveCursor(true);
    int32_t candidate = -1;
    if (!SearchIndex(keyRecord, indexNo, candidate)) candidate = indexes_.GetIndex(indexNo).SettleNearest();
    cur.RestoreCursor();
    bool accepted = false;
    if (candidate != -1) {
        uint8_t* sk = Buffer(kSearchKey);
        CacheRead(sk, candidate);
        int32_t at = -1;
        SearchIndex(sk, ino, at);
        accepted = CompareRecords(defs_, sk, Buffer(kFirstInRange), true, ino) >= 0 &&
                   CompareRecords(defs_, sk, Buffer(kLastInRange), true, ino) <= 0 &&
                   CompareFieldList(defs_, fieldNos, sk, caseInsensitive, partialLength, keyRecord) == 0 &&
                   (!filtered_ || RecordPasses(sk, candidate));
        if (accepted) {
            std::memcpy(keyRecord, sk, static_cast<std::size_t>(RecordSize()));
            if (syncCursor) {
                currentRecord_ = candidate;
                ReadCurrent();
                bof_ = eof_ = false;
                currentPos_ = cur.AbsolutePosition();
            }
        }
    }
    if (!accepted || !syncCursor) currentRecord_ = cur.RestoreCursor();
    CheckIndexPosition("Error in index position");
    return accepted;
}

rtl::ShortString TSVVardeb::StatusText(int32_t kind) {
    if (kind != 0) {
        rtl::ShortString text = tableMessage_;
        if (text.empty()) text = TakeEngineMessage();
        tableMessage_.Assign("");
        return text;
    }
    auto b = [](bool v) { return v ? "1" : "0"; };
    const int32_t atCursor = (IsOpen() && indexes_.Current()) ? CurIndex().CurrentEntry() : -1;
    const std::string text = "CR " + std::to_string(currentRecord_) + ":FS " + std::to_string(RecordCount()) +
                             ":CP " + std::to_string(atCursor) + "INo" + std::to_string(CurrentIndexNo()) +
                             "BOF " + b(bof_) + ":" + std::to_string(firstInRange_) + "EOF " + b(eof_) + ":" +
                             std::to_string(lastInRange_) + " Filt=" + b(filtered_);
    return rtl::ShortString(text);
}

}  // namespace sv::engine
