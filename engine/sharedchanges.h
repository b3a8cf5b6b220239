#pragma once
// TSharedChanges: the page through which a table's one writer tells the
// other processes that have the table open (read-only opens, a copy) when it
// changes the files, so that they read only what a finished change left.
//
// The page is a POSIX shared memory object named after the device and inode
// of the table's information file ("/sorvandel.<dev>.<ino>"), so every open
// of the same table finds the same page whatever name it used. It adds no
// file to the table's folder and changes no table file.
//
// Page layout (host byte order, 40960 bytes, all fields atomics but the
// bytes of the write in flight):
//   0  sequence (64-bit): even while no change is under way; the writer
//      makes it odd when a change begins and even again when it ends, so a
//      reader that saw the same even value before and after its reads read
//      one state.
//   8  pause request (64-bit): 0, or a reader's ticket (high 32 bits) and the
//      microseconds (low 32 bits) it asks the writer to begin no change for.
//      The writer times the pause on its own clock from when it first sees
//      the ticket, so no clock is shared (readers may run in another time
//      namespace).
//  16  removed (32-bit): set by the process that removes the page's name, so
//      one that opened the page just before sees it is gone.
//  24  writer's sign (64-bit): the sign (1..2^40-1) of the writer that marks
//      its changes on this page; the writer holds it as a lock on its open of
//      the information file (io::File::HoldSign) for as long as it has the
//      table open. A reader believes the page only when the writer that has
//      the table open holds this page's sign: a writer that could not have
//      the page (another /dev/shm, a full one), or that took a fresh page
//      after this one's name was removed, holds none, and the reader then
//      watches the files instead.
//  32..127 zero.
// 128.. the writer's list of changed file pieces (below, "Changed pieces").
// 4096.. the writer's last write that crosses a 4 KB boundary of its file
//      (below, "A write in flight").
//
// Owned like the table: the page belongs to the table's owner and is no more
// writable than the information file (its group write only for the file's
// group). Only a process of the table's owner (or root, which hands it to
// the owner) creates it; every other user opens it as it is, writable when
// its mode lets it, else read-only (such a reader asks for no pauses). A page
// of another owner, of a wider mode or of another size is not used: only a
// user who may write the table itself can write, cut or remove it.
//
// The writer never waits long, whatever the page holds: a pause is honoured
// for at most kMostWaitNs at one change, after which the writer is free of
// pauses for kFreeForWaited times as long as it waited (readers take at most
// a third of its time); a
// sequence found odd at a change's start (a change some other process left
// unfinished) is made even first.
//
// A writer killed in the middle of a change leaves the sequence odd; a
// reader that finds the writer's sign no longer held reads on, and the next
// writer's open makes the sequence even again.
//
// Lifetime: a process maps a page once for all its opens of the table and
// holds a shared flock on it while mapped; it keeps a page no open uses any
// more mapped until eight others are idle after it or the process ends, so
// a table opened again and again pays for the mapping once. The process of
// the page's owner that unmaps it last (its exclusive try succeeds) marks it
// removed and removes the name, and then also the names of its user's pages
// whose last process was killed before it could; a page whose killed
// writer left a write in flight (below) is kept for the table's next
// writer, whose close removes it. A mapper reads the mark
// once it holds its lock, so it never keeps a page that was just removed. A
// forked child locks its inherited pages afresh (its own flock), so that
// neither process removes a page the other still uses.
//
// Where no page can be had (no /dev/shm, no permission), Attached() is false
// and the table falls back on watching the files' stamps.
//
// Changed pieces: so that a reader's catch-up costs what the writer changed,
// not the size of the table, the writer notes every write to the table's
// data and index files as a piece (which file, which bytes) in a ring:
//  128  head (64-bit): the number of pieces ever noted; piece i lies in
//       slot i % kPieceSlots, written before the head moves past it.
//  192  kPieceSlots slots of two 64-bit words:
//         word 0  the sequence when noted (odd inside a change)
//         word 1  file (bits 56-63) | first 512-byte sector (bits 24-55) |
//                 sectors (bits 0-23)
// A piece the writer notes right after the last one of the same change,
// on the same file and touching it, widens that slot instead of taking a
// new one. File kWholeTable (a file cut, an open, a close, a piece too large
// for a slot) means: everything may have changed. A reader whose view was
// read at sequence S takes every piece noted at sequence S or later; when
// the oldest piece the ring still holds is one of them (the ring overflowed:
// the reader fell behind), it reads everything again; the oldest slot is
// the one the writer's next piece takes, so the last kPieceSlots - 1 pieces
// are the ones a reader can trust. A piece is never
// missed, only over-counted: a reader may take a piece of a change that
// began after its view, which costs a read again and nothing else.
//
// A write in flight: the system may stop a write between two pages of the
// file when the process is killed, which would leave a record part new and
// part old. Before each such write the writer notes it:
//  4096  sequence (64-bit): the change the write belongs to; 0 while the
//        note is being made
//  4104  device, 4112 inode and 4120 birth time (ns; 64-bit each) of the
//        file written
//  4128  offset (64-bit) and 4136 length (32-bit) of the write
//  4144  its bytes (at most kMostInFlight)
// A writer's open after a kill finishes the write that the unfinished
// change (the sequence still odd) noted, when the file is the one named
// (device, inode and a birth time the file system keeps: a later file that
// took the inode of a removed one is another) and already holds the
// write's first page part: the write had begun, so
// its whole image is what the writer meant. Anything else is left alone,
// so a note of another table or a stale one writes nothing. Readers do not
// finish it: until a writer opens the table they read the record as the
// kill left it.
#include <cstdint>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/fileio/file.h"

namespace sv::engine {

class TSharedChanges {
public:
    // The longest a writer waits at one change for a pause.
    static constexpr int64_t kMostWaitNs = 1'000'000'000;
    // After a wait the writer is free of pauses for this many times as long.
    static constexpr int64_t kFreeForWaited = 2;

    TSharedChanges() = default;
    ~TSharedChanges() { Detach(); }
    TSharedChanges(const TSharedChanges&) = delete;
    TSharedChanges& operator=(const TSharedChanges&) = delete;

    // Attaches to the page of the table whose information file is Info.
    // Never raises; false when no page could be had (or, for a writer, none
    // it may write).
    bool Attach(const io::File& info, bool writer = false);
    void Detach() noexcept;
    bool Attached() const { return page_ != nullptr; }
    // Whether this process may write the page (ask pauses, mark changes).
    bool Writable() const { return writable_; }

    // ---- the writer ----
    // A writer's open: a change left unfinished by a killed writer is over.
    void SettleAfterCrash();
    // Puts this writer's sign on the page and holds it on Info (the writer's
    // open of the information file). False when it could not: readers then
    // do not believe the page.
    bool Announce(io::File& info);
    // Marks a change begun / ended; nested marks count as one change. Begin
    // first waits out a pause a reader asked for (bounded, see above).
    void BeginChange() {
        if (page_ == nullptr || depth_++ > 0) return;
        BeginOuterChange();
    }
    void EndChange();

    // ---- a write in flight (see the header comment) ----
    // The note holds the longest record (32,767 bytes) whole.
    static constexpr std::size_t kPageBytes = 40960;
    static constexpr std::size_t kMostInFlight = kPageBytes - 4096 - 48;
    // The part of the file's bytes the system writes as one.
    static constexpr uint64_t kWritePage = 4096;
    static bool CrossesPages(uint64_t offset, std::size_t n) {
        return n > 0 && offset / kWritePage != (offset + n - 1) / kWritePage;
    }
    struct TWriteInFlight {
        io::FileId File;
        int64_t BirthNs = 0;
        uint64_t Offset = 0;
        std::vector<uint8_t> Bytes;
    };
    // The writer, just before a write that CrossesPages: notes it (nothing
    // for one longer than kMostInFlight).
    void NoteWriteInFlight(const io::FileId& file, int64_t birthNs, uint64_t offset, const void* bytes,
                           std::size_t n) noexcept;
    // A writer's open, before SettleAfterCrash: the write the change a
    // killed writer left unfinished noted, if any.
    std::optional<TWriteInFlight> WriteLeftInFlight() const;

    // ---- readers ----
    uint64_t Sequence() const;
    static bool InChange(uint64_t sequence) { return (sequence & 1) != 0; }
    // Who writes the table, as Info (this process's open of its information
    // file) and the page tell: nobody, a writer marking its changes on this
    // page, or a writer that does not (whose changes the page never shows).
    enum class TWriter { None, Here, Elsewhere };
    TWriter Writer(const io::File& info) const;
    // Asks the writer to begin no change for the next ForNs nanoseconds (at
    // most kMostWaitNs; renewable; another reader's longer request is kept);
    // EndPause withdraws this process's request early.
    void AskPause(int64_t forNs);
    void EndPause();

    // ---- changed pieces (see the header comment) ----
    // File numbers: the data file, and level 1 / level 2 of index I.
    static constexpr uint8_t kDataFile = 0;
    static constexpr uint8_t kWholeTable = 255;
    static uint8_t IndexFile(int32_t index, int level) {
        return index >= 0 && index < 127 ? static_cast<uint8_t>(1 + 2 * index + (level - 1)) : kWholeTable;
    }
    struct TPiece {
        uint8_t File = kWholeTable;
        uint64_t Offset = 0;  // bytes, a multiple of 512
        uint64_t Length = 0;  // bytes, a multiple of 512
    };
    static constexpr std::size_t kPieceSlots = 244;
    // The writer: bytes [Offset, Offset + Length) of File were written.
    void NotePiece(uint8_t file, uint64_t offset, uint64_t length) noexcept;
    // A reader: the pieces noted at Sequence or later into Out (cleared
    // first); false when some may have been lost (read everything again).
    bool PiecesSince(uint64_t sequence, std::vector<TPiece>& out) const;

    // The page's name for Info (tests).
    static std::string NameFor(const io::File& info);
    // Unmaps this process's pages that no open uses and removes the pages
    // no process has mapped (tests; the process's end does it too).
    static void ReleaseIdle() noexcept;

    struct Page;

private:
    void BeginOuterChange();
    void HonourPause(uint64_t request);

    Page* page_ = nullptr;
    bool writable_ = false;
    int depth_ = 0;
    uint64_t myRequest_ = 0;
    uint64_t mySign_ = 0;
    // The writer's view of pauses: the request it last saw, when that
    // request's pause ends, and until when it is free of pauses.
    uint64_t seenRequest_ = 0;
    int64_t pauseEndNs_ = 0;
    int64_t freeUntilNs_ = 0;
};

// Marks one change of a writable table for the time it lives; nothing when
// Changes is null or not attached.
class TChangeMark {
public:
    explicit TChangeMark(TSharedChanges* changes) : changes_(changes && changes->Attached() ? changes : nullptr) {
        if (changes_) changes_->BeginChange();
    }
    ~TChangeMark() {
        if (changes_) changes_->EndChange();
    }
    TChangeMark(const TChangeMark&) = delete;
    TChangeMark& operator=(const TChangeMark&) = delete;

private:
    TSharedChanges* changes_;
};

}  // namespace sv::engine
