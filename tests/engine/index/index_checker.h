#pragma once
// Test support for the index files: writers of the files a new table starts
// with, and a checker that reads an index's two files straight from disk and
// reports every broken invariant.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/index.h"
#include "engine/keyprefix.h"

namespace sv::engine::test {

// New files as a table creation leaves them: level 1 with blocks 0, 1 and an
// empty data block 2; level 2 with the single entry {2, -1}.
void WriteFreshLevel1(const std::string& path, int32_t version10);
void WriteFreshLevel2(const std::string& path, int32_t version10);
// Both files of index 0 of the table TablePath; answers the level-1 name.
std::string WriteFreshIndex(const std::string& tablePath, int32_t version10, char letter = 'a');

// What the checker read, in index order.
struct TIndexContents {
    int32_t Blocks = 0;                  // blocks in the level-1 file
    std::vector<int32_t> BlockOrder;     // level-2 blocks, in key order
    std::vector<int32_t> BlockCounts;    // Count of each of those blocks
    std::vector<int32_t> FreeBlocks;     // sorted
    std::vector<int32_t> Records;        // every entry, in index order
    std::vector<TKeyPrefix> Prefixes;    // new format: the entries' prefixes
};

struct TCheckOptions {
    // New format: prefixes must not decrease along the index (the test keys
    // encode their whole key in the prefix).
    bool PrefixOrder = false;
};

// Checks a closed pair of files; the free list comes from block 0.
TIndexContents CheckIndexFiles(const std::string& level1, int32_t version10,
                               std::vector<std::string>& problems, TCheckOptions options = {});
// Checks an open index: the files as written so far, with the free list and
// BlockCounts taken from memory (block 0 is only written at close).
TIndexContents CheckOpenIndex(TIndex& index, std::vector<std::string>& problems,
                              TCheckOptions options = {});

std::string Join(const std::vector<std::string>& problems);

// A fresh directory under /tmp, removed with the object.
class TTempDir {
public:
    TTempDir();
    ~TTempDir();
    TTempDir(const TTempDir&) = delete;
    TTempDir& operator=(const TTempDir&) = delete;
    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Raw access for building damaged files.
std::vector<uint8_t> ReadAll(const std::string& path);
void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes);
void PutWord(std::vector<uint8_t>& bytes, size_t offset, int32_t value);
int32_t GetWord(const std::vector<uint8_t>& bytes, size_t offset);

}  // namespace sv::engine::test
