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
// Page layout (host byte order, all 64-bit atomics):
//   0  sequence: even while no change is under way; the writer makes it odd
//      when a change begins and even again when it ends, so a reader that
//      saw the same even value before and after its reads read one state.
//   8  pause: a time (the system's monotonic clock, in ns) before which the writer begins no new
//      change; a reader that keeps meeting changes asks for a short one.
//  16  removed (32-bit): set by the user that removes the page's name, so one
//      that opened the page just before sees it is gone and takes a fresh one.
//
// The writer's cost is two atomic additions and one load per change; it
// never waits unless a reader asked for a pause, and then at most until the
// pause's time (a reader that dies leaves a pause that simply runs out).
//
// A writer killed in the middle of a change leaves the sequence odd; the
// next writer's open makes it even again, and a reader that meets an odd
// sequence while no process has the table open for writing reads on.
//
// Lifetime: a process maps a page once for all its opens of the table and
// holds a shared flock on it while mapped; it keeps a page no open uses any
// more mapped until eight others are idle after it or the process ends, so
// a table opened again and again pays for the mapping once. The process
// that unmaps a page last (its exclusive try succeeds) marks it removed and
// removes the name, and then also the names of pages whose last process was
// killed before it could. A mapper reads the mark once it holds its lock, so
// it never keeps a page that was just removed.
//
// Where no page can be had (no /dev/shm, no permission), Attached() is false
// and the table falls back on watching the files' stamps.
#include <cstdint>
#include <string>

#include "platform/fileio/file.h"

namespace sv::engine {

class TSharedChanges {
public:
    TSharedChanges() = default;
    ~TSharedChanges() { Detach(); }
    TSharedChanges(const TSharedChanges&) = delete;
    TSharedChanges& operator=(const TSharedChanges&) = delete;

    // Attaches to the page of the table whose information file is Info.
    // Never raises; false when no page could be had.
    bool Attach(const io::File& info);
    void Detach() noexcept;
    bool Attached() const { return page_ != nullptr; }

    // ---- the writer ----
    // A writer's open: a change left unfinished by a killed writer is over.
    void SettleAfterCrash();
    // Marks a change begun / ended; nested marks count as one change. Begin
    // first waits out a pause a reader asked for.
    void BeginChange();
    void EndChange();

    // ---- readers ----
    uint64_t Sequence() const;
    static bool InChange(uint64_t sequence) { return (sequence & 1) != 0; }
    // Asks the writer to begin no change for the next ForNs nanoseconds
    // (renewable); EndPause withdraws this process's request early.
    void AskPause(int64_t forNs);
    void EndPause();

    // The page's name for Info (tests).
    static std::string NameFor(const io::File& info);
    // Unmaps this process's pages that no open uses and removes the pages
    // no process has mapped (tests; the process's end does it too).
    static void ReleaseIdle() noexcept;

private:
public:
    struct Page;

private:
    Page* page_ = nullptr;
    int depth_ = 0;
    int64_t myPause_ = 0;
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
