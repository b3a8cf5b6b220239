/*
 * Walks, searches and edits an ordered list of record numbers held in two levels: level 2 lists
 * data blocks in key order, and each block holds a run of records with their key prefixes. The
 * cursor has three parts that must agree: level 2's own cursor, block_ and the 1-based position_
 * in that block; GoToEntry moves the first two and its callers set the third. A search runs
 * StartSearch, then ProbeSearch and StepSearch in turn with the caller's comparison in between,
 * then SearchPosition. Records per block are counted when first needed and turn absolute positions
 * into block positions. TSorvandelIndex owns a table's indexes and tracks the current one.
 */
#include "engine/index.h"

#include <algorithm>
#include <numeric>

#include "engine/errors.h"
#include "platform/fileio/file.h"
#include "platform/rtl/errors.h"

namespace sv::engine {

namespace {

// The level-2 file has the level digit 2 where the level-1 name has 1.
std::string Level2Name(const std::string& level1) {
    std::string name = level1;
    // An empty name has no last character to replace, so it stays empty.
    if (!name.empty()) name.back() = '2';
    return name;
}

}  // namespace

TIndex::TIndex(const std::string& fileName, int32_t version10, int32_t indexNo, bool readOnly)
    : TInd1FOps(fileName, version10, readOnly), indexNo_(indexNo), isCurrent_(indexNo == 0) {
    // A failure to make level 2 does not fail the constructor: its text is kept, and RequireLevel2
    // raises it at the first operation that needs level 2.
    try {
        ownedLevel2_ = MakeSecondIndex(Level2Name(fileName), version10, readOnly);
        SetLevel2(ownedLevel2_.get());
    } catch (const std::exception& e) {
        level2Error_ = e.what();
    }
}

TIndex::~TIndex() { CloseIndex(); }

void TIndex::RequireLevel2() const {
    if (!ownedLevel2_) throw rtl::Exception(level2Error_.empty() ? "Index 2 file missing" : level2Error_);
}

std::string TIndex::LastRecordText() const { return std::to_string(LastRecordNo()); }

int32_t TIndex::OpenIndex() {
    RequireLevel2();
    ownedLevel2_->MarkOpen();
    // Every index has at least one data block, even when empty.
    if (ownedLevel2_->Count() < 1) RaiseReadError();
    OpenIndexFile();
    // What reading every block would find wrong at once: a level-2 entry
    // naming a block the file does not hold. The counts come later.
    countsLoaded_ = false;
    // Has to follow OpenIndexFile, since block numbers are checked against the opened level-1
    // file.
    for (int32_t block : ownedLevel2_->AllBlocks()) CheckDataBlockNo(block);
    ownedLevel2_->SetCursor(0);
    GoToEntry(0);
    position_ = 1;
    savedEntry_ = 0;
    // A saved position below 1 means that no place is saved; RestoreCursor then answers -1.
    savedPosition_ = -1;
    return 1;
}

// Runs twice when CloseAll drops an index: once called directly and once from the destructor.
void TIndex::CloseIndex() noexcept {
    CloseIndexFile();
    if (ownedLevel2_) ownedLevel2_->Close();
}

// Fills blockCounts_ with one count per level-2 entry. countsLoaded_ turns true at the very end,
// so a failure on the way makes the next call of Counts load everything again.
void TIndex::LoadBlockCounts() {
    RequireLevel2();
    const int32_t n = ownedLevel2_->Count();
    countsLoaded_ = false;
    blockCounts_.Assign(size_t(std::max(n, 0)), 0);
    // The Count words are read in block order, whatever the index order.
    const std::vector<int32_t> entryBlocks = ownedLevel2_->AllBlocks();
    std::vector<std::pair<int32_t, int32_t>> byBlock;   // (block, level-2 entry)
    byBlock.reserve(entryBlocks.size());
    for (int32_t e = 0; e < n; ++e) byBlock.emplace_back(entryBlocks[size_t(e)], e);
    // Sorting the pairs gives the read order while each pair keeps its entry. If entries 0, 1, 2
    // name blocks 7, 3, 5, the counts are read for 3, 5, 7 and go to entries 1, 2, 0.
    std::sort(byBlock.begin(), byBlock.end());
    std::vector<int32_t> blocks, counts;
    blocks.reserve(byBlock.size());
    for (const auto& [block, e] : byBlock) blocks.push_back(block);
    ReadBlockCounts(blocks, counts);
    for (std::size_t k = 0; k < byBlock.size(); ++k) {
        // Only the single block of an empty index may be empty.
        if (counts[k] == 0 && n > 1) RaiseReadError();
        blockCounts_.Set(size_t(byBlock[k].second), counts[k]);
    }
    // The maps serve CatchUpChanged, which uses them for read-only indexes; a writable index does
    // a full CatchUp there.
    if (ReadOnly()) KeepBlockMaps(entryBlocks);
    countsLoaded_ = true;
}

// Builds two arrays indexed by block number, with -1 for a block that no entry names. Entry blocks
// {2, 5, 3} give arrays of size 6 and entryOfBlock_ {-1, -1, 0, 2, -1, 1}. blockCounts_ must
// already match entryBlocks, entry for entry, because the counts are copied from it.
void TIndex::KeepBlockMaps(const std::vector<int32_t>& entryBlocks) {
    int32_t top = 0;
    for (int32_t b : entryBlocks) top = std::max(top, b + 1);
    countOfBlock_.assign(size_t(top), -1);
    entryOfBlock_.assign(size_t(top), -1);
    for (std::size_t e = 0; e < entryBlocks.size(); ++e) {
        countOfBlock_[size_t(entryBlocks[e])] = blockCounts_[e];
        entryOfBlock_[size_t(entryBlocks[e])] = int32_t(e);
    }
    entryBlocks_ = entryBlocks;
}

void TIndex::NoteWritesOn(TSharedChanges* changes, int32_t indexNo) {
    TInd1FOps::NoteWritesOn(changes, TSharedChanges::IndexFile(indexNo, 1));
    // The answer of level 2 is not needed: the old format notes nothing, and CatchUpChanged reads
    // it again whenever HasPrefixes is false.
    if (ownedLevel2_) ownedLevel2_->NoteWritesOn(changes, TSharedChanges::IndexFile(indexNo, 2));
}

// Brings a read-only index up to date from the level-1 blocks and level-2 records that a writer
// changed. A null level2Records means that level 2 did not change, which is believed for the new
// format alone. Afterwards the cursor stands on the first entry and the saved place is gone, since
// entries may have shifted under it.
void TIndex::CatchUpChanged(const std::vector<int32_t>& blocks, const std::vector<int32_t>* level2Records) {
    RequireLevel2();
    if (!ReadOnly()) {
        CatchUp();
        return;
    }
    savedEntry_ = 0;
    savedPosition_ = -1;
    const bool level2 = level2Records != nullptr || !ownedLevel2_->HasPrefixes();
    try {
        std::vector<int32_t> entryBlocks;
        if (level2) {
            // The old list is taken over without a copy, as the base that CatchUpRecords updates;
            // KeepBlockMaps stores the new list when CatchUpCounts ends.
            entryBlocks.swap(entryBlocks_);
            // The old format's level 2 is small and notes nothing: it is read again.
            if (level2Records == nullptr || !ownedLevel2_->CatchUpRecords(*level2Records, entryBlocks)) {
                ownedLevel2_->CatchUp();
                if (countsLoaded_) entryBlocks = ownedLevel2_->AllBlocks();
            }
        }
        CatchUpFile();
        const int32_t n = ownedLevel2_->Count();
        if (n < 1) RaiseReadError();
        // Counts not read yet are read whole when first needed.
        if (countsLoaded_) CatchUpCounts(blocks, level2 ? &entryBlocks : nullptr, n);
    } catch (...) {
        // The maps may be half updated here, so the counts are marked as not loaded and the next
        // use reads them all.
        countsLoaded_ = false;
        throw;
    }
    ownedLevel2_->SetCursor(0);
    GoToEntry(0);
    position_ = 1;
}

// Updates the counts with as few reads as it can. A null entryBlocksNow says that level 2 is
// unchanged, so each block keeps its entry. Otherwise the counts are laid out anew in the new
// entry order, taken from countOfBlock_ where the block is known.
void TIndex::CatchUpCounts(const std::vector<int32_t>& blocks, const std::vector<int32_t>* entryBlocksNow, int32_t n) {
    // A count of -1 means unknown. Marking every changed block first keeps the code below from
    // reusing an outdated count.
    for (int32_t b : blocks)
        if (b >= 0 && std::size_t(b) < countOfBlock_.size()) countOfBlock_[size_t(b)] = -1;
    if (entryBlocksNow != nullptr) {
        const std::vector<int32_t>& entryBlocks = *entryBlocksNow;
        // Blocks moved along level 2 (a split, a block that emptied): the
        // counts follow their blocks, and only unknown ones are read.
        if (entryBlocks.size() != size_t(n)) RaiseReadError();
        std::vector<int32_t> unknown, unknownCounts;
        for (int32_t b : entryBlocks) {
            // Must come before the block number is used as an array index below.
            CheckDataBlockNo(b);
            if (std::size_t(b) >= countOfBlock_.size() || countOfBlock_[size_t(b)] < 0) unknown.push_back(b);
        }
        std::sort(unknown.begin(), unknown.end());
        // Sorted and without duplicates, the list can be bisected and runs parallel to
        // unknownCounts: {9, 4, 9} becomes {4, 9}, and block 9 finds its count at index 1.
        unknown.erase(std::unique(unknown.begin(), unknown.end()), unknown.end());
        ReadBlockCounts(unknown, unknownCounts);
        blockCounts_.Assign(size_t(n), 0);
        for (std::size_t e = 0; e < entryBlocks.size(); ++e) {
            const int32_t b = entryBlocks[e];
            int32_t c;
            if (std::size_t(b) < countOfBlock_.size() && countOfBlock_[size_t(b)] >= 0) {
                c = countOfBlock_[size_t(b)];
            } else {
                c = unknownCounts[size_t(std::lower_bound(unknown.begin(), unknown.end(), b) - unknown.begin())];
            }
            if (c == 0 && n > 1) RaiseReadError();
            blockCounts_.Set(e, c);
        }
        // Comes after the loop because it copies the finished blockCounts_ into the maps.
        KeepBlockMaps(entryBlocks);
    } else {
        // The same blocks in the same order: only changed counts change.
        for (int32_t b : blocks) {
            // A changed block that no entry names has no count to keep, so it is passed over.
            if (b < 0 || std::size_t(b) >= entryOfBlock_.size() || entryOfBlock_[size_t(b)] < 0) continue;
            const int32_t c = ReadBlockCount(b);
            if (c == 0 && n > 1) RaiseReadError();
            countOfBlock_[size_t(b)] = c;
            blockCounts_.Set(size_t(entryOfBlock_[size_t(b)]), c);
        }
    }
}

// The way to the counts for code that needs sums or totals: the first call after an open, a reset
// or a failed update pays for reading the count of every block.
TBlockCounts& TIndex::Counts() {
    if (!countsLoaded_) LoadBlockCounts();
    return blockCounts_;
}

void TIndex::ResetIndex(const TTableCounters* keep) {
    RequireLevel2();
    // Level 2 first: the level-1 file's reset ends with the counters.
    ownedLevel2_->Reset();
    ClearIndexFile(keep);
    countsLoaded_ = false;
    position_ = 1;
}

void TIndex::CatchUp() {
    RequireLevel2();
    countsLoaded_ = false;
    savedEntry_ = 0;
    savedPosition_ = -1;
    ownedLevel2_->CatchUp();
    CatchUpFile();
    if (ownedLevel2_->Count() < 1) RaiseReadError();
    ownedLevel2_->SetCursor(0);
    GoToEntry(0);
    position_ = 1;
}

void TIndex::AddStamps(std::vector<io::FileStamp>& out) const {
    out.push_back(FileStamp());
    if (ownedLevel2_) out.push_back(ownedLevel2_->Stamp());
}

// Makes entry e the cursor's block and reads it into buf_. ReadEntry moves level 2's cursor and
// raises when e is outside the list; block_ changes only once the block number has passed its
// check. position_ is left as it was, so a caller that moves to another block must set it.
void TIndex::GoToEntry(int32_t e) {
    int32_t block = 0, first = 0;
    ownedLevel2_->ReadEntry(e, block, first);
    CheckDataBlockNo(block);
    block_ = block;
    ReadBlock(block);
}

// A failed update leaves the cached block and the counts unknown: both are
// read again from the files before the failure is reported.
void TIndex::FailUpdate(const std::string& message) {
    // Dropping the cached image matters because buf_ may already hold changes that did not reach
    // the file.
    InvalidateCache();
    countsLoaded_ = false;
    RaiseEngineError(message);
}



// ---------------------------------------------------------------------------
// Moving the cursor

int32_t TIndex::FirstEntry() {
    RequireLevel2();
    GoToEntry(0);
    position_ = 1;
    // Words[0] holds the count, so the k-th record is Words[k], while its prefix is Prefixes[k -
    // 1].
    return buf_.Count() > 0 ? buf_.Words[1] : -1;
}

int32_t TIndex::LastEntry() {
    RequireLevel2();
    GoToEntry(ownedLevel2_->Count() - 1);
    const int32_t count = buf_.Count();
    if (count == 0) {
        position_ = 1;
        return -1;
    }
    position_ = count;
    return buf_.Words[size_t(count)];
}

// Accepts 1 to EntryCount and is the reverse of AbsolutePositionCounted.
void TIndex::MoveToAbsolute(int32_t pos) {
    RequireLevel2();
    if (pos < 1 || pos > EntryCount()) throw rtl::EListError::OutOfBounds(pos);
    std::size_t e = 0;
    int32_t inBlock = 0;
    Counts().Locate(pos, e, inBlock);
    GoToEntry(static_cast<int32_t>(e));
    position_ = inBlock;
}

// Steps to the next record, across block borders. At the end of the index position_ becomes Count
// + 1 and stays there on further calls, so one PriorEntry leads back to the last record.
void TIndex::NextEntry() {
    RequireLevel2();
    ReadBlock(block_);
    if (position_ >= buf_.Count()) {
        const int32_t e = ownedLevel2_->Cursor();
        if (e + 1 >= ownedLevel2_->Count()) {
            position_ = buf_.Count() + 1;  // past the end
            return;
        }
        GoToEntry(e + 1);
        // Place 0 of the new block, which the increment below turns into its first record.
        position_ = 0;
    }
    ++position_;
}

// The mirror of NextEntry: before the first record position_ stays 0, and one NextEntry leads back
// to record 1.
void TIndex::PriorEntry() {
    RequireLevel2();
    ReadBlock(block_);
    if (position_ <= 1) {
        const int32_t e = ownedLevel2_->Cursor();
        if (e <= 0) {
            position_ = 0;  // before the start
            return;
        }
        GoToEntry(e - 1);
        // One past the end of the earlier block; the decrement below makes it that block's last
        // record.
        position_ = buf_.Count() + 1;
    }
    --position_;
}

int32_t TIndex::CurrentEntryRead() {
    RequireLevel2();
    ReadBlock(block_);
    return EntryAt(position_);
}

// Adds the records of all blocks before the cursor's to position_. With counts {3, 4, 2}, entry 1
// and position 2, the answer is 3 + 2 = 5. In the first block position_ is the answer already, so
// no counts are loaded.
int32_t TIndex::AbsolutePositionCounted() {
    const int32_t e = CurrentBlockEntry();
    if (e <= 0) return position_;
    TBlockCounts& counts = Counts();
    const int32_t before = std::min(e, int32_t(counts.size()));
    return static_cast<int32_t>(counts.SumBefore(static_cast<std::size_t>(before)) + position_);
}

int32_t TIndex::EntryCount() { return static_cast<int32_t>(Counts().Total()); }

// Compares each level-2 entry with the first record and prefix really stored in its block and
// rewrites those that differ. Answers how many entries were changed or removed. Count is asked
// afresh in each round because entries may go, and the last one left stays even when its block is
// empty.
int32_t TIndex::MendLevel2() {
    RequireLevel2();
    const bool prefixes = ownedLevel2_->HasPrefixes();
    int32_t mended = 0;
    for (int32_t e = 0; e < ownedLevel2_->Count(); ++e) {
        int32_t block = 0, first = -1;
        ownedLevel2_->ReadEntry(e, block, first);
        TKeyPrefix prefix{};
        // ReadEntry gives no prefix. A bisect from e to e can probe nothing but e, so it serves to
        // read the prefix.
        if (prefixes) ownedLevel2_->Bisect(e, e, first, &prefix);
        CheckDataBlockNo(block);
        ReadBlock(block);
        if (buf_.Count() == 0 && ownedLevel2_->Count() > 1) {
            // An empty block named beside others (a delete cut short, as an
            // older writer ordered it): the entry goes, the block is freed.
            ownedLevel2_->DeleteBlockEntry(e);
            ReleaseBlock(block);
            // The following entry has moved down into place e, so the loop must visit e once more.
            --e;
            ++mended;
            continue;
        }
        const int32_t want = buf_.Count() > 0 ? buf_.Words[1] : -1;
        const bool samePrefix = !prefixes || buf_.Count() == 0 || prefix == buf_.Prefixes[0];
        if (first == want && samePrefix) continue;
        ownedLevel2_->WriteEntry(e, block, prefixes && buf_.Count() > 0 ? &buf_.Prefixes[0] : nullptr, want);
        ++mended;
    }
    InvalidateCache();
    countsLoaded_ = false;
    savedEntry_ = 0;
    savedPosition_ = -1;
    ownedLevel2_->SetCursor(0);
    GoToEntry(0);
    position_ = 1;
    return mended;
}

// ---------------------------------------------------------------------------
// Changing entries

void TIndex::InsertEntry(int32_t recordNo, const TKeyPrefix& prefix) {
    // Inserts at position_, pushing the record there and those after it up by one; Count + 1
    // appends. Any standard exception on the way goes through FailUpdate, so no half-changed image
    // or count stays in memory.
    try {
        RequireLevel2();
        const int32_t e = ownedLevel2_->Cursor();
        GoToEntry(e);
        const int32_t p = position_;
        const int32_t count = buf_.Count();
        if (p < 1 || p > count + 1) RaiseReadError();

        // A record put first changes what level 2 says of this block, so its entry takes the new
        // number and prefix.
        if (p == 1) ownedLevel2_->WriteEntry(e, block_, &prefix, recordNo);

        // The block holds one spare entry beyond its capacity, so the tail
        // moves up in place; an overfull block splits below.
        for (int32_t k = count; k >= p; --k) {
            // Working from the top down copies each entry before its slot is overwritten.
            buf_.Words[size_t(k + 1)] = buf_.Words[size_t(k)];
            buf_.Prefixes[size_t(k)] = buf_.Prefixes[size_t(k - 1)];
        }
        buf_.Words[size_t(p)] = recordNo;
        buf_.Prefixes[size_t(p - 1)] = prefix;
        buf_.Words[0] = count + 1;

        // Keeps the saved cursor on its record when that record moved up. A saved position equal
        // to p is left alone and names the new record from now on.
        if (isCurrent_ && savedEntry_ == e && savedPosition_ > p) ++savedPosition_;

        const int32_t capacity = Capacity();
        if (count + 1 <= capacity) {
            WriteBlock(block_);
            if (countsLoaded_) blockCounts_.Set(size_t(e), buf_.Count());
            position_ = p;
            return;
        }

        // Split: Keep entries stay, the rest go to a new block that level 2
        // lists right after this one.
        const int32_t keep = (capacity + 1) / 2;
        // The overfull block holds capacity + 1 entries. With a capacity of 4 that is 5: 2 stay
        // and 3 move, so entries 3 to 5 become 1 to 3 of the new block.
        const int32_t moving = capacity + 1 - keep;
        TBlockImage fresh;
        fresh.Words.fill(-1);
        fresh.Words[0] = moving;
        for (int32_t j = 1; j <= moving; ++j) {
            fresh.Words[size_t(j)] = buf_.Words[size_t(keep + j)];
            fresh.Prefixes[size_t(j - 1)] = buf_.Prefixes[size_t(keep + j - 1)];
        }
        // The new block is allocated and listed in level 2 before the old block is written
        // shorter, so the moved entries have a new place before their old copies are cut off.
        const int32_t newBlock = AllocBlock(fresh);
        buf_.Words[0] = keep;
        for (int32_t k = keep + 1; k <= capacity + 1; ++k) buf_.Words[size_t(k)] = -1;

        if (isCurrent_) {
            if (savedEntry_ > e) {
                ++savedEntry_;
            } else if (savedEntry_ == e) {
                // The saved record moved with the upper part: with keep 2, saved position 4
                // becomes position 2 of the next entry.
                if (savedPosition_ > keep) {
                    ++savedEntry_;
                    savedPosition_ -= keep;
                } else if (savedPosition_ < 1 && p > keep) {
                    ++savedEntry_;
                }
            }
        }
        ownedLevel2_->InsertBlockEntry(e + 1, newBlock, &fresh.Prefixes[0], fresh.Words[1]);
        if (countsLoaded_) blockCounts_.Insert(size_t(e + 1), moving);

        WriteBlock(block_);
        if (countsLoaded_) blockCounts_.Set(size_t(e), keep);

        // The cursor stays on the new entry.
        if (p > keep) {
            // The new record went to the new block: with keep 2, p = 4 becomes position 2 there.
            // AdoptImage hands over the image at hand as the block's content.
            ownedLevel2_->SetCursor(e + 1);
            block_ = newBlock;
            position_ = p - keep;
            AdoptImage(newBlock, fresh);
        } else {
            // InsertBlockEntry left level 2's cursor on e + 1, while the new record is in the old
            // block, so the cursor goes back.
            ownedLevel2_->SetCursor(e);
            position_ = p;
        }
    } catch (const std::exception&) {
        FailUpdate("Error on index1 record insertion. Sorvandel may be corrupted - suggest rebuild (" +
                   LastRecordText() + ")");
    }
}

// Removes the record at position_ and leaves the cursor on the one that followed it, or on the new
// last record when there was none. With upkeep, the saved cursor of the current index is corrected
// too, before any block changes.
void TIndex::DeleteEntry(bool upkeep) {
    try {
        RequireLevel2();
        const int32_t e = ownedLevel2_->Cursor();
        GoToEntry(e);
        const int32_t p = position_;
        const int32_t old = buf_.Count();
        if (p < 1 || p > old) RaiseReadError();
        const int32_t count = old - 1;
        const int32_t entries = ownedLevel2_->Count();
        const bool last = e == entries - 1;
        const bool onlyBlock = entries == 1;

        if (isCurrent_ && upkeep) {
            if (savedEntry_ == e) {
                if (savedPosition_ > p) --savedPosition_;
                if (count == 0) {
                    if (onlyBlock) {
                        savedPosition_ = 1;  // the index is empty now
                    } else if (last) {
                        savedEntry_ = e - 1;
                        // Asked before anything is written, so counts loaded here are those from
                        // before the deletion, which the updates further down expect.
                        savedPosition_ = Counts()[size_t(e - 1)];
                    } else {
                        savedPosition_ = 1;  // level 2 drops E: E is the next block
                    }
                } else if (count < savedPosition_) {
                    // The saved record was the block's last and is gone. With 5 records and both
                    // places at 5, count is 4: the saved place becomes the first record of the
                    // next block, or 4 in the last block.
                    if (last) {
                        savedPosition_ = count;
                    } else {
                        ++savedEntry_;
                        savedPosition_ = 1;
                    }
                }
            } else if (savedEntry_ > e && count == 0 && !onlyBlock) {
                // The emptied block's entry will leave level 2, so later entries move down by one.
                --savedEntry_;
            }
        }

        if (count > 0) {
            for (int32_t k = p; k <= count; ++k) {
                buf_.Words[size_t(k)] = buf_.Words[size_t(k + 1)];
                buf_.Prefixes[size_t(k - 1)] = buf_.Prefixes[size_t(k)];
            }
            buf_.Words[size_t(old)] = -1;
            buf_.Words[0] = count;
            WriteBlock(block_);
            // The block has a new first record, and level 2 must repeat it with its prefix.
            if (p == 1) ownedLevel2_->WriteEntry(e, block_, &buf_.Prefixes[0], buf_.Words[1]);
            if (countsLoaded_) blockCounts_.Set(size_t(e), count);
            if (p <= count) {
                position_ = p;
            } else if (!last) {
                GoToEntry(e + 1);
                position_ = 1;
            } else {
                position_ = count;
            }
            return;
        }

        // The block is empty now.
        std::fill(buf_.Words.begin() + 1, buf_.Words.end(), -1);
        buf_.Words[0] = 0;
        if (onlyBlock) {
            // The last entry of the index: keep the block as the empty data
            // block that level 2 must always name.
            WriteBlock(block_);
            // FirstRecord -1 marks the empty index, which StartSearch tests. No prefix is given,
            // so the stored one is not replaced.
            ownedLevel2_->WriteEntry(0, block_, nullptr, -1);
            if (countsLoaded_) blockCounts_.Set(0, 0);
            position_ = 1;
            return;
        }
        // Level 2 lets go of the block before it is written empty: a kill in
        // between leaves a block no entry names, never an entry naming an
        // empty block, which only an empty index may have.
        const int32_t freed = block_;
        ownedLevel2_->DeleteBlockEntry(e);
        WriteBlock(freed);
        ReleaseBlock(freed);
        if (countsLoaded_) blockCounts_.Erase(size_t(e));
        if (!last) {
            // Level 2 has closed the gap, so e now names the block that followed the removed one.
            GoToEntry(e);
            position_ = 1;
        } else {
            GoToEntry(e - 1);
            position_ = buf_.Count();
        }
    } catch (const std::exception&) {
        FailUpdate("Error on index record deletion. Sorvandel may be corrupted - suggest rebuild.(" +
                   LastRecordText() + ")");
    }
}

// Puts another record number in the cursor's place. The prefixes in the block and in level 2 stay
// as they are, so the new record must have the same key prefix as the old one.
void TIndex::ReplaceEntry(int32_t recordNo) {
    try {
        RequireLevel2();
        const int32_t e = ownedLevel2_->Cursor();
        GoToEntry(e);
        const int32_t p = position_;
        if (p < 1 || p > buf_.Count()) RaiseReadError();
        buf_.Words[size_t(p)] = recordNo;
        WriteBlock(block_);
        if (p == 1) ownedLevel2_->WriteEntry(e, block_, nullptr, recordNo);
    } catch (const std::exception&) {
        // No count changes here, so the loaded counts stay in use, unlike after FailUpdate.
        InvalidateCache();
        RaiseEngineError("Error on index1 record update. Sorvandel may be corrupted - suggest rebuild.");
    }
}

// ---------------------------------------------------------------------------
// Search primitives

void TIndex::StartSearch() {
    RequireLevel2();
    // Phase 2 bisects the first records of the blocks, phase 1 the records inside one block. With
    // a single entry, or an empty index (first record -1), there is nothing to choose in level 2
    // and the search starts in block 0.
    phase_ = 2;
    lo_ = 0;
    hi_ = ownedLevel2_->Count() - 1;
    mid_ = -1;
    int32_t block = 0, first = 0;
    ownedLevel2_->ReadEntry(0, block, first);
    if (lo_ < hi_ && first != -1) return;
    phase_ = 1;
    GoToEntry(0);
    lo_ = 1;
    hi_ = buf_.Count();
}

// Answers the record to compare next and remembers its place in mid_ for StepSearch. When
// HasPrefix is false the caller has just the record number to go by.
TProbe TIndex::ProbeSearch() {
    RequireLevel2();
    TProbe probe;
    if (phase_ == 2) {
        probe.HasPrefix = ownedLevel2_->HasPrefixes();
        mid_ = ownedLevel2_->Bisect(lo_, hi_, probe.RecordNo, probe.HasPrefix ? &probe.Prefix : nullptr);
        return probe;
    }
    ReadBlock(block_);
    mid_ = (lo_ + hi_) / 2;
    // A probe makes sense only while lo_ <= hi_. An empty block starts with lo_ 1 and hi_ 0, which
    // gives 0 here and raises.
    if (mid_ < 1 || mid_ > buf_.Count()) RaiseReadError();
    probe.RecordNo = buf_.Words[size_t(mid_)];
    probe.HasPrefix = IsNewFormat();
    if (probe.HasPrefix) probe.Prefix = buf_.Prefixes[size_t(mid_ - 1)];
    return probe;
}

// Takes the comparison for the last probe: negative goes on before it, positive after it, and 0
// settles on it.
void TIndex::StepSearch(int32_t result) {
    if (phase_ == 2) {
        if (result == 0) {
            lo_ = mid_;
            hi_ = -1;
        } else if (result < 0) {
            hi_ = mid_ - 1;
        } else {
            // The probed block itself may hold the key, so it stays in the range; the range still
            // shrinks because level 2 rounds its probe up. From 0 to 3 the probe is 2; a positive
            // result leaves 2 to 3, the next probe is 3, and a negative result leaves entry 2.
            lo_ = mid_;
        }
        if (lo_ >= hi_) {
            phase_ = 1;
            GoToEntry(lo_);
            lo_ = 1;
            hi_ = buf_.Count();
        }
        return;
    }
    if (result == 0) {
        lo_ = mid_;
        // Ends the search with lo_ on the match, as lo_ is then greater than hi_.
        hi_ = -1;
    } else if (result < 0) {
        hi_ = mid_ - 1;
    } else {
        // Without a match lo_ ends where the key belongs. For a key between records 2 and 3 of
        // three, the probes are 2 and 3, and lo_ ends at 3 with hi_ at 2.
        lo_ = mid_ + 1;
    }
}

// Makes the search's result the cursor. -1 means that the place lies behind the block's last
// record; position_ is then Count + 1, which InsertEntry takes as an append.
int32_t TIndex::SearchPosition() {
    RequireLevel2();
    ReadBlock(block_);
    position_ = lo_;
    return lo_ > buf_.Count() ? -1 : EntryAt(lo_);
}

int32_t TIndex::SettleNearest() {
    RequireLevel2();
    ReadBlock(block_);
    if (position_ > buf_.Count()) {
        const int32_t e = ownedLevel2_->Cursor();
        if (e >= ownedLevel2_->Count() - 1) {
            // Nothing follows in the whole index, so the last record is the nearest one.
            // EntryAtOrAfter answers -1 in this case and leaves the cursor alone.
            position_ = buf_.Count();
        } else {
            GoToEntry(e + 1);
            position_ = 1;
        }
    }
    return EntryAt(position_);
}

int32_t TIndex::EntryAtOrAfter() {
    RequireLevel2();
    ReadBlock(block_);
    if (position_ <= buf_.Count()) return EntryAt(position_);
    const int32_t e = ownedLevel2_->Cursor();
    if (e >= ownedLevel2_->Count() - 1) return -1;
    GoToEntry(e + 1);
    position_ = 1;
    return EntryAt(1);
}

int32_t TIndex::EntryBefore() {
    RequireLevel2();
    ReadBlock(block_);
    if (position_ <= 1) {
        const int32_t e = ownedLevel2_->Cursor();
        // Unlike PriorEntry, this leaves the cursor where it was when no record comes before it.
        if (e <= 0) return -1;
        GoToEntry(e - 1);
        position_ = buf_.Count();
        return EntryAt(position_);
    }
    // A position more than one past the end is brought back to the block's last record.
    position_ = std::min(position_ - 1, buf_.Count());
    return EntryAt(position_);
}

// With keep false the entry is noted without a position, and RestoreCursor will answer -1.
void TIndex::SaveCursor(bool keep) {
    savedEntry_ = CurrentBlockEntry();
    savedPosition_ = keep ? position_ : -1;
}

int32_t TIndex::RestoreCursor() {
    RequireLevel2();
    if (savedPosition_ < 1) {
        position_ = 1;
        return -1;
    }
    // Level 2 may have become shorter since the save, so the entry is kept inside the list.
    savedEntry_ = std::clamp(savedEntry_, 0, std::max(ownedLevel2_->Count() - 1, 0));
    GoToEntry(savedEntry_);
    position_ = savedPosition_;
    // A place beyond the block's end (its record went away unseen) means the
    // entry that follows it.
    if (position_ > buf_.Count()) return EntryAtOrAfter();
    return EntryAt(position_);
}

// ---------------------------------------------------------------------------
// TSorvandelIndex

TSorvandelIndex::~TSorvandelIndex() { CloseAll(); }

// Opens the level-1 and level-2 files of each index and makes index 0 current. Answers 1, or -1
// with the reason in the openError_ fields; a single failure closes all indexes again.
int32_t TSorvandelIndex::OpenAll(const std::string& tableFile, int32_t indexCount, int32_t version10,
                                 bool readOnly) {
    CloseAll();
    openError_.clear();
    openErrorCode_ = 0;
    openErrorFile_.clear();
    try {
        for (int32_t i = 0; i < indexCount; ++i) {
            // Index 0 gets the extension .sa1, index 1 gets .sb1; TIndex derives the level-2 name
            // from it.
            const std::string ext = std::string(".s") + char('a' + i) + "1";
            indexes_.push_back(std::make_unique<TIndex>(io::ChangeFileExt(tableFile, ext), version10, i, readOnly));
        }
        for (auto& index : indexes_) index->OpenIndex();
        if (!indexes_.empty()) {
            currentNo_ = 0;
            current_ = indexes_.front().get();
            current_->SetIsCurrent(true);
        }
        return 1;
    } catch (const rtl::EInOutError& e) {
        // File errors also keep their code and path; after other failures the code stays 0 and the
        // path empty.
        openError_ = e.what();
        openErrorCode_ = e.Code();
        openErrorFile_ = e.Path();
    } catch (const std::exception& e) {
        openError_ = e.what();
    }
    // CloseAll leaves the error fields alone, so the caller can still read them after the -1.
    CloseAll();
    return -1;
}

void TSorvandelIndex::CloseAll() noexcept {
    for (auto& index : indexes_) index->CloseIndex();
    indexes_.clear();
    // current_ pointed into the list just cleared.
    current_ = nullptr;
    currentNo_ = -1;
}

// Three indexes are reset in the order 2, 1, 0, and keep goes to index 0 alone; the others get
// null.
void TSorvandelIndex::ResetAll(const TTableCounters* keep) {
    // Index 0 last: its level-1 file holds the table's counters, so a kill in
    // between leaves counters that still say the table is in use while other
    // indexes name records that are gone.
    for (auto it = indexes_.rbegin(); it != indexes_.rend(); ++it)
        (*it)->ResetIndex(it + 1 == indexes_.rend() ? keep : nullptr);
}

TIndex& TSorvandelIndex::GetIndex(int32_t indexNo) {
    if (indexNo < 0 || indexNo >= IndexCount()) throw rtl::EListError::OutOfBounds(indexNo);
    return *indexes_[size_t(indexNo)];
}

void TSorvandelIndex::SetCurrent(int32_t indexNo) {
    // Raises for a bad number before anything has changed, so the old index then stays current.
    TIndex& next = GetIndex(indexNo);
    if (current_) current_->SetIsCurrent(false);
    // Set after the old flag is cleared, so choosing the current index again leaves it marked as
    // current.
    next.SetIsCurrent(true);
    current_ = &next;
    currentNo_ = indexNo;
}

}  // namespace sv::engine
