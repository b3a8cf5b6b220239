#include <gtest/gtest.h>

#include "engine/changewatch.h"

using sv::engine::TChangeWatch;
using sv::io::FileStamp;

namespace {

constexpr int64_t kSecond = 1'000'000'000;
constexpr int64_t kNow = 1'700'000'000 * kSecond;

// A file last changed Age before Now.
FileStamp Stamp(uint64_t size, int64_t age) { return FileStamp{size, kNow - age, kNow - age}; }

TEST(ChangeWatch, AnswersChangedUntilTheFilesHaveBeenQuietLongEnough) {
    TChangeWatch w;
    const std::vector<FileStamp> quiet{Stamp(4096, 60 * kSecond), Stamp(512, 10 * kSecond)};
    EXPECT_TRUE(w.Look(quiet, kNow));    // the first look
    EXPECT_FALSE(w.Look(quiet, kNow));   // settled and the same
    EXPECT_FALSE(w.MovedSince(quiet));

    // A change of size, then of a time alone.
    std::vector<FileStamp> grown = quiet;
    grown[1].Size = 1024;
    EXPECT_TRUE(w.MovedSince(grown));
    EXPECT_TRUE(w.Look(grown, kNow));
    EXPECT_FALSE(w.Look(grown, kNow));
    std::vector<FileStamp> touched = grown;
    touched[0].ChangedNs += 1;
    EXPECT_TRUE(w.Look(touched, kNow));

    // Changed less than the settling time before the reads began: a write in
    // the same tick would leave the same stamps, so every look reads again.
    const std::vector<FileStamp> recent{Stamp(4096, 60 * kSecond), Stamp(512, TChangeWatch::kSettledNs - 1)};
    EXPECT_TRUE(w.Look(recent, kNow));
    EXPECT_TRUE(w.Look(recent, kNow));
    EXPECT_FALSE(w.MovedSince(recent));
    // Once the reads begin late enough, the same stamps settle.
    EXPECT_TRUE(w.Look(recent, kNow + kSecond));
    EXPECT_FALSE(w.Look(recent, kNow + kSecond));

    w.Forget();
    EXPECT_TRUE(w.MovedSince(recent));
    EXPECT_TRUE(w.Look(recent, kNow + kSecond));
}

}  // namespace
