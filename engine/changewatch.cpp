#include "engine/changewatch.h"

#include <time.h>

namespace sv::engine {

int64_t TChangeWatch::NowNs() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

bool TChangeWatch::Look(const std::vector<io::FileStamp>& now, int64_t readsBeganNs) {
    const bool changed = !looked_ || !settled_ || now != stamps_;
    // A write after the reads began sets a time no earlier than one tick
    // before it: when every time lies further back, the next write moves one.
    const int64_t quietSince = readsBeganNs - kSettledNs;
    settled_ = true;
    for (const io::FileStamp& s : now)
        if (s.ModifiedNs >= quietSince || s.ChangedNs >= quietSince) settled_ = false;
    if (changed) stamps_ = now;
    looked_ = true;
    return changed;
}

}  // namespace sv::engine
