// The kept corpus of the filter parser's fuzz target as regression cases:
// every file in fuzz/corpus/filter must pass the entry's checks.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "fuzz/filter_entry.h"

namespace {

namespace fs = std::filesystem;

// The kept corpus in the source tree.
fs::path CorpusDir() {
    return fs::path(SV_SOURCE_ROOT) / "fuzz" / "corpus" / "filter";
}

TEST(FilterFuzzCorpusTest, EveryKeptInputHoldsTheRules) {
    int files = 0;
    for (const auto& entry : fs::directory_iterator(CorpusDir())) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(sv::fuzz::FilterEntry(reinterpret_cast<const uint8_t*>(data.data()), data.size()), "")
            << entry.path().filename();
        ++files;
    }
    EXPECT_GT(files, 0) << "no corpus in " << CorpusDir();
}

}  // namespace
