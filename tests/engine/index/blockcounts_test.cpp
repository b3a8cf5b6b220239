// The block-count sums against plain sums over random changes, with the
// shapes the index produces: set, split (insert after), empty (erase).
#include <gtest/gtest.h>

#include <numeric>
#include <random>

#include "engine/blockcounts.h"

using sv::engine::TBlockCounts;

namespace {

void ExpectSums(const TBlockCounts& c, const std::vector<int32_t>& model) {
    ASSERT_EQ(c.Counts(), model);
    int64_t before = 0;
    for (std::size_t e = 0; e <= model.size(); ++e) {
        ASSERT_EQ(c.SumBefore(e), before) << "block " << e;
        if (e == model.size()) break;
        for (int32_t k = 1; k <= model[e]; ++k) {
            std::size_t at = 99;
            int32_t in = 0;
            c.Locate(before + k, at, in);
            ASSERT_EQ(at, e) << "position " << before + k;
            ASSERT_EQ(in, k);
        }
        before += model[e];
    }
    EXPECT_EQ(c.Total(), before);
    EXPECT_EQ(c.SumBefore(model.size() + 5), before);
}

TEST(BlockCounts, SumsAndLookupsFollowEveryChange) {
    std::mt19937 g(7);
    TBlockCounts c;
    c.Assign(1, 0);   // the empty index: one empty block
    std::vector<int32_t> model{0};
    ExpectSums(c, model);
    for (int step = 0; step < 400; ++step) {
        // One block's sum asked before the change, as a walk asks it again
        // and again: the kept answer must follow the change.
        const std::size_t asked = g() % (model.size() + 1);
        c.SumBefore(asked);
        const std::size_t e = g() % model.size();
        const int dice = static_cast<int>(g() % 10);
        if (dice < 6) {
            model[e] = 1 + static_cast<int32_t>(g() % 20);
            c.Set(e, model[e]);
        } else if (dice < 8 || model.size() == 1) {
            const auto n = 1 + static_cast<int32_t>(g() % 20);
            model.insert(model.begin() + static_cast<std::ptrdiff_t>(e) + 1, n);
            c.Insert(e + 1, n);
        } else {
            model.erase(model.begin() + static_cast<std::ptrdiff_t>(e));
            c.Erase(e);
        }
        // Queries between changes keep the tree fresh, so the O(log n)
        // updates are checked as well as the rebuilds.
        ASSERT_EQ(c.SumBefore(asked), std::accumulate(model.begin(),
                                                        model.begin() + static_cast<std::ptrdiff_t>(
                                                                            std::min(asked, model.size())),
                                                        int64_t{0}))
            << "step " << step;
        if (step % 3 == 0) ExpectSums(c, model);
    }
    ExpectSums(c, model);
}

}  // namespace
