#pragma once
// TChangeWatch: whether another process changed a table's files since the
// last look, told from the files' stamps (size and change times) alone.
//
// A stamp cannot show a write made in the timestamp tick of the write before
// it (coarse clocks, or whole seconds on some file systems). A look is
// therefore only trusted when every file was last changed at least
// kSettledNs before it: then any later write moves a time forward. Until the
// files have been quiet that long, every look answers "changed", and the
// caller reads them again each time.
#include <cstdint>
#include <vector>

#include "platform/fileio/file.h"

namespace sv::engine {

class TChangeWatch {
public:
    // Longer than any file system's timestamp granularity (FAT: 2 s).
    static constexpr int64_t kSettledNs = 3'000'000'000;

    // Keeps Now, taken before reads that began at ReadsBeganNs (the clock of
    // NowNs), as the last look. True when there was none, when the last look
    // was not settled, or when Now differs from it.
    bool Look(const std::vector<io::FileStamp>& now, int64_t readsBeganNs);
    // True when Now differs from the last look: the files changed since.
    bool MovedSince(const std::vector<io::FileStamp>& now) const { return !looked_ || now != stamps_; }
    // The next Look answers "changed".
    void Forget() { looked_ = false; }
    // The time files' stamps are told in, nanoseconds since the epoch.
    static int64_t NowNs();

private:
    std::vector<io::FileStamp> stamps_;
    bool looked_ = false;
    bool settled_ = false;
};

}  // namespace sv::engine
