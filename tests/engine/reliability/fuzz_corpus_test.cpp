// The kept fuzz corpus as regression cases: every file in fuzz/corpus/<target>
// goes through the same entry point as the fuzz target.
#include <gtest/gtest.h>

#include <filesystem>

#include "fuzz/fuzz_entries.h"

namespace {

namespace fs = std::filesystem;

// The kept corpus in the source tree.
fs::path CorpusRoot() {
    return fs::path(SV_SOURCE_ROOT) / "fuzz" / "corpus";
}

std::vector<fs::path> CorpusOf(const std::string& target) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(CorpusRoot() / target))
        if (e.is_regular_file()) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

void RunCorpus(const std::string& target, std::string (*entry)(const uint8_t*, std::size_t)) {
    const auto files = CorpusOf(target);
    ASSERT_FALSE(files.empty()) << "no corpus in " << (CorpusRoot() / target);
    for (const auto& f : files) {
        const svfuzz::Bytes input = svfuzz::Slurp(f);
        EXPECT_EQ(entry(input.data(), input.size()), "") << f.filename();
    }
}

TEST(FuzzCorpus, OpenTable) { RunCorpus("open_table", svfuzz::OpenTableEntry); }
TEST(FuzzCorpus, Field) { RunCorpus("field", svfuzz::FieldEntry); }

}  // namespace
