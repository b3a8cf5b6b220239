/*
 * Checks a pair of index files by reading their raw bytes, without going through the engine's own
 * readers, and builds fresh pairs for tests to start from. One shared routine walks level 2 in
 * order, compares each entry with the level-1 block it names, then accounts for the remaining
 * blocks through the free list. Closed files supply that list from their own chain; an open index
 * supplies it from memory and has its counters compared too. Findings are collected as text, so
 * one run can report several problems.
 */
#include "index_checker.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>

namespace sv::engine::test {

namespace {

// 200 entries of 20 bytes (block, first record, 12-byte prefix) fill 4000 bytes of a 4096-byte
// record.
constexpr int32_t kL2Record = 4096;
constexpr int32_t kL2PerRecord = 200;

// Only the last character changes, so "t.sa1" gives "t.sa2". The name must not be empty.
std::string L2Name(const std::string& level1) {
    std::string s = level1;
    s.back() = '2';
    return s;
}

// Capacity follows from the block layout. An old block is a count and 7 record words, 4 + 7 * 4 =
// 32 bytes. A new one keeps 250 record words below byte 1024 and 250 prefixes of 12 bytes from
// there, ending at 4024.
struct TFormat {
    bool New;
    int32_t BlockBytes;
    int32_t Capacity;
};

TFormat FormatOf(int32_t version10) {
    return version10 > 29 ? TFormat{true, 4096, 250} : TFormat{false, 32, 7};
}

// Everything but the free list, which differs between open and closed files.
TIndexContents CheckCommon(const std::string& level1, int32_t version10, std::vector<std::string>& problems,
                           const TCheckOptions& options, std::vector<int32_t> freeBlocks, bool freeFromFile) {
    // A finding is appended and checking goes on; an early return happens only where the sizes
    // make further reading meaningless, and then the result is partial.
    TIndexContents out;
    const TFormat f = FormatOf(version10);
    const auto l1 = ReadAll(level1);
    const auto l2 = ReadAll(L2Name(level1));
    auto problem = [&](const std::string& text) { problems.push_back(text); };

    if (l1.size() % size_t(f.BlockBytes) != 0) problem("level-1 size not a whole number of blocks");
    out.Blocks = int32_t(l1.size() / size_t(f.BlockBytes));
    // Blocks 0 and 1 hold no data, and even an empty index has one data block, so 3 is the
    // minimum.
    if (out.Blocks < 3) {
        problem("level-1 file has fewer than 3 blocks");
        return out;
    }
    // Word 0 is the entry count, or for a free block 0; words 1 and up are record numbers.
    auto blockWord = [&](int32_t block, int32_t word) { return GetWord(l1, size_t(block) * f.BlockBytes + 4 * word); };
    // Entries count from 1. The copy has no bounds check, so callers must first have checked both
    // the block number and the entry against the block's count.
    auto blockPrefix = [&](int32_t block, int32_t entry) {
        TKeyPrefix p{};
        const size_t at = size_t(block) * f.BlockBytes + 1024 + 12 * size_t(entry - 1);
        std::memcpy(p.data(), &l1[at], 12);
        return p;
    };

    // Level 2.
    struct Entry {
        int32_t Block, First;
        TKeyPrefix Prefix;
    };
    std::vector<Entry> entries;
    if (f.New) {
        if (l2.size() < size_t(kL2Record) || l2.size() % kL2Record != 0) {
            problem("level-2 size not a whole number of records");
            return out;
        }
        const int32_t count = GetWord(l2, 0);
        // Rounds up: 200 entries need 1 record, 201 need 2.
        const int32_t records = count <= 0 ? 0 : (count + kL2PerRecord - 1) / kL2PerRecord;
        if (count < 1) problem("level-2 count below 1");
        // The loop below copies prefixes straight out of l2, so a file whose size doesn't match
        // the count has to be left here.
        if (int64_t(l2.size() / kL2Record) != 1 + records) {
            problem("level-2 file holds " + std::to_string(l2.size() / kL2Record) + " records, count " +
                    std::to_string(count) + " needs " + std::to_string(1 + records));
            return out;
        }
        for (int32_t e = 0; e < count; ++e) {
            // Record 0 is the header, hence the + 1: entry 201 is at 2 * 4096 + 20.
            const size_t at = size_t(e / kL2PerRecord + 1) * kL2Record + size_t(e % kL2PerRecord) * 20;
            Entry en{GetWord(l2, at), GetWord(l2, at + 4), {}};
            std::memcpy(en.Prefix.data(), &l2[at + 8], 12);
            entries.push_back(en);
        }
    } else {
        if (l2.size() % 8 != 0) problem("old level-2 size not a multiple of 8");
        for (size_t at = 0; at + 8 <= l2.size(); at += 8) entries.push_back(Entry{GetWord(l2, at), GetWord(l2, at + 4), {}});
        if (entries.empty()) problem("old level-2 file empty");
    }

    // Collects the blocks level 2 uses, to catch duplicates here and overlap with the free list
    // later.
    std::set<int32_t> named;
    for (size_t e = 0; e < entries.size(); ++e) {
        const Entry& en = entries[e];
        const std::string where = "level-2 entry " + std::to_string(e) + " (block " + std::to_string(en.Block) + ")";
        if (en.Block < 2 || en.Block >= out.Blocks) {
            problem(where + ": block outside the file");
            continue;
        }
        if (!named.insert(en.Block).second) problem(where + ": block named twice");
        const int32_t c = blockWord(en.Block, 0);
        out.BlockOrder.push_back(en.Block);
        out.BlockCounts.push_back(c);
        if (c < 0 || c > f.Capacity) {
            problem(where + ": count " + std::to_string(c) + " outside 0.." + std::to_string(f.Capacity));
            continue;
        }
        // An empty block is allowed only as the sole entry, with first record -1; that is how an
        // empty index looks.
        if (c == 0) {
            if (entries.size() != 1) problem(where + ": empty data block in a non-empty index");
            if (en.First != -1) problem(where + ": empty index with first record " + std::to_string(en.First));
            continue;
        }
        // Level 2 repeats the first record number and prefix of each block, so a change to a
        // block's first entry has to reach both files.
        if (en.First != blockWord(en.Block, 1))
            problem(where + ": first record " + std::to_string(en.First) + " but block starts with " +
                    std::to_string(blockWord(en.Block, 1)));
        if (f.New && en.Prefix != blockPrefix(en.Block, 1)) problem(where + ": prefix differs from the block's first");
        for (int32_t k = 1; k <= c; ++k) {
            out.Records.push_back(blockWord(en.Block, k));
            if (f.New) out.Prefixes.push_back(blockPrefix(en.Block, k));
        }
    }

    // Free list.
    if (freeFromFile) {
        // The chain starts in word 1 of block 0, continues through word 1 of each free block and
        // ends at -1.
        const int32_t count = blockWord(0, 0);
        int32_t next = blockWord(0, 1);
        std::set<int32_t> seen;
        while (next != -1) {
            if (next < 2 || next >= out.Blocks) {
                problem("free chain leaves the file at " + std::to_string(next));
                break;
            }
            // Without the seen set a damaged chain that returns to an earlier block would never
            // end.
            if (!seen.insert(next).second) {
                problem("free chain loops at " + std::to_string(next));
                break;
            }
            if (blockWord(next, 0) != 0) problem("free block " + std::to_string(next) + " has a count");
            freeBlocks.push_back(next);
            next = blockWord(next, 1);
        }
        if (count != int32_t(freeBlocks.size()))
            problem("free header says " + std::to_string(count) + ", chain holds " + std::to_string(freeBlocks.size()));
    }
    // Sorting brings duplicates together for adjacent_find, which matters for a list handed in
    // from memory. The returned FreeBlocks are thus ascending, not in chain order.
    std::sort(freeBlocks.begin(), freeBlocks.end());
    if (std::adjacent_find(freeBlocks.begin(), freeBlocks.end()) != freeBlocks.end()) problem("free block listed twice");
    for (int32_t b : freeBlocks) {
        if (b < 2 || b >= out.Blocks) problem("free block " + std::to_string(b) + " outside the data blocks");
        if (named.count(b)) problem("free block " + std::to_string(b) + " is named by level 2");
    }
    out.FreeBlocks = freeBlocks;
    // Every block past the first two must be either named or free. A fresh index has 3 = 2 + 1
    // entry + 0 free; a larger number means a leaked block.
    if (out.Blocks != 2 + int32_t(entries.size()) + int32_t(freeBlocks.size()))
        problem("blocks " + std::to_string(out.Blocks) + " != 2 + " + std::to_string(entries.size()) + " entries + " +
                std::to_string(freeBlocks.size()) + " free");

    // Runs across block borders, since the prefixes were gathered in level-2 order. Equal
    // neighbours are accepted, and only the first break is reported.
    if (options.PrefixOrder && f.New) {
        for (size_t i = 1; i < out.Prefixes.size(); ++i)
            if (std::memcmp(out.Prefixes[i - 1].data(), out.Prefixes[i].data(), 12) > 0) {
                problem("prefixes out of order at entry " + std::to_string(i));
                break;
            }
    }
    return out;
}

}  // namespace

TIndexContents CheckIndexFiles(const std::string& level1, int32_t version10, std::vector<std::string>& problems,
                               TCheckOptions options) {
    return CheckCommon(level1, version10, problems, options, {}, true);
}

// The free list comes from the index because the one in the file can differ while it is open. The
// other comparisons need the blocks on disk to be current.
TIndexContents CheckOpenIndex(TIndex& index, std::vector<std::string>& problems, TCheckOptions options) {
    TIndexContents out =
        CheckCommon(index.FileName(), index.Version10(), problems, options, index.FreeBlocks(), false);
    if (index.BlockCounts() != out.BlockCounts) problems.push_back("BlockCounts in memory differ from the blocks");
    if (index.BlocksInFile() != out.Blocks) problems.push_back("block count in memory differs from the file");
    if (index.EntryCount() != int32_t(out.Records.size())) problems.push_back("EntryCount differs from the entries");
    return out;
}

std::string Join(const std::vector<std::string>& problems) {
    std::string s;
    for (const auto& p : problems) s += p + "\n";
    return s;
}

// ---------------------------------------------------------------------------
// Fresh files

void WriteFreshLevel1(const std::string& path, int32_t version10) {
    // New: 12 records of 1024 bytes make 3 blocks of 4096. Old: 3 blocks of 32 bytes. Starting
    // each with 0 and -1 gives block 0 an empty free chain and block 2 no entries.
    const bool isNew = version10 > 29;
    const size_t recordSize = isNew ? 1024 : 32;
    const size_t records = isNew ? 12 : 3;
    std::vector<uint8_t> bytes(recordSize * records, 0);
    for (size_t r = 0; r < records; ++r) {
        PutWord(bytes, r * recordSize, 0);
        PutWord(bytes, r * recordSize + 4, -1);
    }
    WriteAll(path, bytes);
}

void WriteFreshLevel2(const std::string& path, int32_t version10) {
    std::vector<uint8_t> bytes;
    if (version10 > 29) {
        bytes.assign(2 * kL2Record, 0);
        // Sets the first-record word of all 200 slots to -1, in the header as well as in the entry
        // record. Afterwards the count becomes 1 and entry 0 names block 2.
        for (size_t r = 0; r < 2; ++r)
            for (size_t k = 0; k < size_t(kL2PerRecord); ++k) PutWord(bytes, r * kL2Record + 4 + 20 * k, -1);
        PutWord(bytes, 0, 1);
        PutWord(bytes, kL2Record, 2);
    } else {
        bytes.assign(8, 0);
        PutWord(bytes, 0, 2);
        PutWord(bytes, 4, -1);
    }
    WriteAll(path, bytes);
}

std::string WriteFreshIndex(const std::string& tablePath, int32_t version10, char letter) {
    std::string base = tablePath;
    const auto dot = base.find_last_of('.');
    // Cuts the extension only if no slash follows the dot, so a dot in a directory name is left
    // alone. With letter 'a', "t.dat" gives "t.sa1".
    if (dot != std::string::npos && base.find('/', dot) == std::string::npos) base.resize(dot);
    const std::string l1 = base + ".s" + letter + "1";
    WriteFreshLevel1(l1, version10);
    WriteFreshLevel2(L2Name(l1), version10);
    return l1;
}

// ---------------------------------------------------------------------------
// Files and bytes

TTempDir::TTempDir() {
    // mkdtemp replaces the X characters in place, so this must be a writable array.
    char tmpl[] = "/tmp/sv-index-XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TTempDir::~TTempDir() {
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

// A file that can't be opened yields an empty vector, which the size checks then report.
std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Writes the low byte first; at() throws when the word would pass the end.
void PutWord(std::vector<uint8_t>& bytes, size_t offset, int32_t value) {
    const auto u = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i) bytes.at(offset + size_t(i)) = static_cast<uint8_t>(u >> (8 * i));
}

int32_t GetWord(const std::vector<uint8_t>& bytes, size_t offset) {
    // Returns a value instead of throwing, so a short file ends as a reported problem: INT32_MIN
    // fails the count and block range checks.
    if (offset + 4 > bytes.size()) return INT32_MIN;
    return static_cast<int32_t>(uint32_t{bytes[offset]} | uint32_t{bytes[offset + 1]} << 8 |
                                uint32_t{bytes[offset + 2]} << 16 | uint32_t{bytes[offset + 3]} << 24);
}

}  // namespace sv::engine::test
