// Damaged table sets: a valid table is damaged the ways a disk or a crash
// damages files (cut short, blocks zeroed, random bytes, counts and pointers
// out of range, cycles in the free chains and blob chains). For every case:
//
//   - opening answers 0 or a negative code; when it opens, every operation
//     (walks, key searches, blob reads, inserts, edits, deletes, close) works
//     or raises an engine exception with a message: no crash, hang or
//     sanitizer report (each case runs in a child process to tell);
//   - the rebuild brings back every record whose data-file bytes are intact,
//     with its values; a record's memo comes back too when the blocks of its
//     chain are intact.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <set>

#include "engine/reliability/reliability_support.h"
#include "fuzz/fuzz_entries.h"

using namespace svrel;
using svfuzz::Tolerate;
using sv::engine::GetI32;
using sv::engine::PutI32;
using Bytes = std::vector<uint8_t>;

namespace {

// The snapshot of the pristine table and the damages common to all files both loop over this list.
// An extension added here also needs an entry in blockOf in MakeDamages, because blockOf.at throws
// for an unknown one.
const std::vector<std::string> kExts = {".svi", ".svd", ".blb", ".sa1", ".sa2", ".sb1", ".sb2"};

// The pristine table, built once: 300 records with codes 10, 20, ..., every
// third with a memo of up to three blob blocks, 8 deleted and 12 edited (so
// the empty-record chain and the blob free chain are not empty).
struct Pristine {
    // The directory lives as long as the object, but the cases work from the bytes in files and
    // write them to directories of their own.
    svtest::TempDir dir;
    std::string path;
    std::map<std::string, Bytes> files;   // by extension
    Rows rows;                            // what the table holds
    int32_t recordSize = 0;
    int32_t codeOffset = 0;
    int32_t noteOffset = 0;
    // Zero-based position in the data file, so record n starts at byte n * recordSize. Deleted
    // records have no entry.
    std::map<int32_t, int32_t> recordOf;  // code -> record number in the data file

    // Throws when the table cannot be opened, so no case runs against a half-built reference. rows
    // is updated next to each insert, delete and edit and must stay in step with them, since it is
    // the expected result of every later comparison.
    Pristine() {
        path = dir / "items.svi";
        CreateItems(path);
        TSVVardeb t;
        if (t.Open(path, 34) != 0) throw std::runtime_error("pristine table does not open");
        for (int32_t i = 1; i <= 300; ++i) {
            Row r{"item" + std::to_string(i), i * 1.25, i % 3 == 0 ? NoteFor(i, 0) : ""};
            InsertRow(t, i * 10, r);
            rows[i * 10] = r;
        }
        // Deletes i = 7, 44, 81 and so on up to 266, which are codes 70 to 2660.
        for (int32_t i = 7; i <= 300; i += 37) {
            DeleteRow(t, i * 10);
            rows.erase(i * 10);
        }
        // Edits i = 3, 28, 53 and so on up to 278. The edited row always gets a memo, also where
        // the insert gave none, as for i = 28.
        for (int32_t i = 3; i <= 300; i += 25) {
            // Guards against editing a deleted code. With the present steps of 37 and 25 no number
            // falls in both series.
            if (!rows.count(i * 10)) continue;
            Row r{"edited" + std::to_string(i), -i * 0.5, NoteFor(i, 1)};
            EditRow(t, i * 10, r);
            rows[i * 10] = r;
        }
        recordSize = t.RecordSize();
        codeOffset = t.Defs().Fields[kCode].Offset;
        noteOffset = t.Defs().Fields[kNote].Offset;
        t.Close();
        // The files are read only after Close, so the snapshot is a closed table's set.
        for (const auto& ext : kExts) files[ext] = svtest::ReadAll(sv::io::ChangeFileExt(path, ext));
        const Bytes& svd = files[".svd"];
        // Testing the end of record n, not its start, keeps a partial record at the end of the
        // file from being read.
        for (std::size_t n = 0; (n + 1) * recordSize <= svd.size(); ++n) {
            const uint8_t* rec = svd.data() + n * recordSize;
            // Byte 0 of a record holds the deleted mark. Without this test the leftover code of a
            // deleted record would be entered as if it were live.
            if (rec[0] == sv::engine::kDeletedMark) continue;
            recordOf[GetI32(rec + codeOffset)] = static_cast<int32_t>(n);
        }
    }

    // The byte ranges of the memo chain of record N in the pristine blob file.
    std::vector<std::pair<std::size_t, std::size_t>> ChainOf(int32_t n) const {
        // Pairs of start and length. For a block size of 512 and a memo in the blocks at 512 and
        // 1024 the answer is (0, 4), (512, 512), (1024, 512).
        std::vector<std::pair<std::size_t, std::size_t>> out;
        const Bytes& svd = files.at(".svd");
        const uint8_t* rec = svd.data() + static_cast<std::size_t>(n) * recordSize;
        // The status byte of the note sits at index kNote of the record. A record without a memo
        // answers an empty list, which CheckRebuild reads as nothing to verify.
        if (rec[kNote] != sv::engine::kStatusPresent) return out;
        const Bytes& blb = files.at(".blb");
        const std::size_t bs = static_cast<std::size_t>(GetI32(blb.data()));
        out.emplace_back(0, 4);   // the block size word
        int32_t at = GetI32(rec + noteOffset);
        // The first word of a block is the byte offset of the next one, and a value of zero or
        // less ends the chain. The guard bounds the walk at 100 blocks.
        for (int guard = 0; at > 0 && guard < 100; ++guard) {
            out.emplace_back(static_cast<std::size_t>(at), bs);
            at = GetI32(blb.data() + at);
        }
        return out;
    }
};

// The table is built on the first call and shared by all tests of the process. The damages call
// this only when they are applied, so listing them does not build the table.
Pristine& Table() {
    static Pristine p;
    return p;
}

// ---- the damage generator ----------------------------------------------------

struct Damage {
    // Becomes the test name, so it must be unique in the list and hold only letters, digits and
    // underscores.
    std::string name;
    std::string ext;                       // the file damaged
    // Changes the bytes in place. It is applied more than once, each time to a fresh copy of the
    // pristine file, so it must give the same result every time.
    std::function<void(Bytes&)> apply;
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the raw bytes
// of the struct.
void PrintTo(const Damage& d, std::ostream* os) { *os << d.name; }

// A write that does not fit completely in the file is dropped without a sign. A damage aimed past
// the end therefore changes nothing, which EveryCaseChangesTheSet reports.
void Word(Bytes& b, std::size_t at, int32_t v) {
    if (at + 4 <= b.size()) PutI32(b.data() + at, v);
}

// The functions in the list run long after this one has returned, so they capture loop values and
// helpers by copy. A captured reference would dangle.
std::vector<Damage> MakeDamages() {
    std::vector<Damage> out;
    auto add = [&](std::string name, std::string ext, std::function<void(Bytes&)> f) {
        std::string id = ext.substr(1) + "_" + name;
        // A minus sign becomes an underscore of its own, which keeps negative and positive values
        // apart: free_count_-1 on .sa1 gives sa1_free_count__1, free_count_1 gives
        // sa1_free_count_1.
        for (char& c : id)
            if (!isalnum(static_cast<unsigned char>(c))) c = '_';
        out.push_back({id, ext, std::move(f)});
    };
    // The unit that the zero_block damages clear in each file. The 0 for .svd stands for the
    // record size, which is looked up in Table() when the damage is applied.
    const std::map<std::string, std::size_t> blockOf = {{".svi", 520}, {".svd", 0}, {".blb", 512},
                                                        {".sa1", 4096}, {".sa2", 4096}, {".sb1", 4096},
                                                        {".sb2", 4096}};
    // Damage every file of the set suffers alike.
    for (const auto& ext : kExts) {
        add("empty", ext, [](Bytes& b) { b.clear(); });
        add("half", ext, [](Bytes& b) { b.resize(b.size() / 2); });
        add("one_byte_short", ext, [](Bytes& b) { if (!b.empty()) b.pop_back(); });
        add("one_byte_long", ext, [](Bytes& b) { b.push_back(0x5A); });
        for (int which = 0; which < 3; ++which) {
            add("zero_block_" + std::to_string(which), ext, [ext, which, bs0 = blockOf.at(ext)](Bytes& b) {
                const std::size_t bs = bs0 ? bs0 : static_cast<std::size_t>(Table().recordSize);
                const std::size_t blocks = b.size() / bs;
                // A file shorter than one block has nothing to clear, and blocks - 1 below would
                // wrap around.
                if (blocks == 0) return;
                // First, middle and last whole block: with 9 blocks these are 0, 4 and 8. A
                // partial block at the end is not counted.
                const std::size_t k = which == 0 ? 0 : which == 1 ? blocks / 2 : blocks - 1;
                std::fill(b.begin() + k * bs, b.begin() + (k + 1) * bs, 0);
            });
        }
        for (int seed = 1; seed <= 4; ++seed) {
            add("random_run_" + std::to_string(seed), ext, [seed](Bytes& b) {
                // The seed is fixed and the output of mt19937 is set by the standard, so a failing
                // case can be repeated exactly.
                std::mt19937 g(seed * 7919);
                if (b.empty()) return;
                const std::size_t at = g() % b.size();
                // The run is up to 24 bytes long and is cut at the end of the file when it starts
                // close to it.
                for (std::size_t i = at; i < std::min(b.size(), at + 24); ++i) b[i] = static_cast<uint8_t>(g());
            });
        }
        add("random_spray", ext, [](Bytes& b) {
            std::mt19937 g(4242);
            // About one write for every 50 bytes and at least one: a file of 4096 bytes gets 82.
            // Offsets may repeat, so the number of changed bytes can be lower.
            for (std::size_t i = 0; i < b.size() / 50 + 1 && !b.empty(); ++i) b[g() % b.size()] = g();
        });
        add("all_ff", ext, [](Bytes& b) { std::fill(b.begin(), b.end(), 0xFF); });
    }

    // Table information: counts and sizes out of range.
    for (int32_t v : {0, -1, 77, 1000000, INT32_MIN}) {
        add("field_count_" + std::to_string(v), ".svi", [v](Bytes& b) { Word(b, 320, v); });
        add("index_count_" + std::to_string(v), ".svi", [v](Bytes& b) { Word(b, 324, v); });
    }
    for (int32_t v : {0, 7, -8, 32, 40000, INT32_MAX}) {
        add("record_size_" + std::to_string(v), ".svi", [v](Bytes& b) { Word(b, 328, v); });
    }
    // Near misses: a size only 4 bytes off still looks plausible, unlike the extreme values above.
    add("record_size_plus_4", ".svi", [](Bytes& b) { Word(b, 328, Table().recordSize + 4); });
    add("record_size_minus_4", ".svi", [](Bytes& b) { Word(b, 328, Table().recordSize - 4); });
    add("no_blob_flag", ".svi", [](Bytes& b) { Word(b, 332, 0); });
    add("version_nan", ".svi", [](Bytes& b) { std::fill(b.begin() + 418, b.begin() + 424, 0xFF); });
    add("version_old", ".svi", [](Bytes& b) {
        const uint8_t v[6] = {0x82, 0, 0, 0, 0, 0x20};   // 2.5
        std::copy(v, v + 6, b.begin() + 418);
    });
    // The information file is handled in units of 520 bytes: the header is unit 0, the field
    // entries are units 1 to 5 and the two index entries units 6 and 7.
    for (int f = 1; f <= 5; ++f) {
        const std::size_t rec = 520 * static_cast<std::size_t>(f);
        add("field" + std::to_string(f) + "_offset_huge", ".svi", [rec](Bytes& b) { Word(b, rec + 324, 1 << 30); });
        add("field" + std::to_string(f) + "_offset_negative", ".svi", [rec](Bytes& b) { Word(b, rec + 324, -4); });
        add("field" + std::to_string(f) + "_size_huge", ".svi", [rec](Bytes& b) { Word(b, rec + 320, 1 << 20); });
        // Indexes directly, without the bounds check of Word, so it counts on the pristine file
        // reaching this far.
        add("field" + std::to_string(f) + "_type_bad", ".svi", [rec](Bytes& b) { b[rec + 65] = 'Q'; });
        add("field" + std::to_string(f) + "_name_len_255", ".svi", [rec](Bytes& b) { b[rec] = 255; });
    }
    // The number in these three names counts fields from 0, unlike in the loop above: field2 here
    // is unit 3, which the loop calls field3.
    add("field2_type_S_to_I", ".svi", [](Bytes& b) { b[520 * 3 + 65] = 'I'; });
    add("field4_memo_to_I", ".svi", [](Bytes& b) { b[520 * 5 + 65] = 'I'; });
    add("field1_int_to_memo", ".svi", [](Bytes& b) { b[520 * 2 + 65] = 'M'; });
    for (int x = 0; x < 2; ++x) {
        const std::size_t rec = 520 * static_cast<std::size_t>(6 + x);
        for (int32_t v : {0, 11, -1})
            add("index" + std::to_string(x) + "_field_count_" + std::to_string(v), ".svi",
                [rec, v](Bytes& b) { Word(b, rec + 320, v); });
        for (int32_t v : {5, -1, 1 << 24})
            add("index" + std::to_string(x) + "_field_no_" + std::to_string(v), ".svi",
                [rec, v](Bytes& b) { Word(b, rec + 324, v); });
    }

    // Level-1 files: the free-block header, the table counters, data blocks.
    for (const std::string ext : {".sa1", ".sb1"}) {
        for (int32_t v : {-1, 1, 1000000, INT32_MAX})
            add("free_count_" + std::to_string(v), ext, [v](Bytes& b) { Word(b, 0, v); });
        for (int32_t v : {0, 1, 2, 3, 1000000, -7})
            add("first_free_" + std::to_string(v), ext, [v](Bytes& b) {
                Word(b, 0, 1);
                Word(b, 4, v);
            });
        // Two free blocks appended, naming each other: a cycle in the free chain.
        add("free_cycle", ext, [](Bytes& b) {
            // Taken before the resize, so n is the number of the first appended block. With 5
            // blocks in the file, 5 and 6 are appended, word 1 of block 5 names 6 and word 1 of
            // block 6 names 5.
            const int32_t n = static_cast<int32_t>(b.size() / 4096);
            b.resize(b.size() + 2 * 4096, 0);
            // The count is one more than the two blocks in the cycle, so a walk that trusts it
            // comes back to a block it has already visited.
            Word(b, 0, 3);
            Word(b, 4, n);
            Word(b, 4096 * static_cast<std::size_t>(n) + 4, n + 1);
            Word(b, 4096 * static_cast<std::size_t>(n + 1) + 4, n);
        });
        add("free_self_loop", ext, [](Bytes& b) {
            const int32_t n = static_cast<int32_t>(b.size() / 4096);
            b.resize(b.size() + 4096, 0);
            // Two free blocks are claimed but the chain has one, which names itself.
            Word(b, 0, 2);
            Word(b, 4, n);
            Word(b, 4096 * static_cast<std::size_t>(n) + 4, n);
        });
        add("free_names_data_block", ext, [](Bytes& b) {
            Word(b, 0, 1);
            Word(b, 4, 2);
        });
        for (int32_t v : {-1, 251, 1000, INT32_MIN})
            add("block2_count_" + std::to_string(v), ext, [v](Bytes& b) { Word(b, 4096 * 2, v); });
        for (int32_t v : {-1, 100000, INT32_MAX})
            add("block2_entry_" + std::to_string(v), ext, [v](Bytes& b) { Word(b, 4096 * 2 + 4 * 5, v); });
        // Copies word 1 of the block over word 2, so two neighbouring entries name the same thing.
        add("block2_duplicate_entry", ext, [](Bytes& b) { Word(b, 4096 * 2 + 8, GetI32(b.data() + 4096 * 2 + 4)); });
    }
    for (int32_t v : {-1, 5, 1000000, INT32_MAX})
        add("empty_count_" + std::to_string(v), ".sa1", [v](Bytes& b) { Word(b, 4096, v); });
    for (int32_t v : {-2, 0, 1, 1000000, INT32_MAX})
        add("first_empty_" + std::to_string(v), ".sa1", [v](Bytes& b) {
            // The count is raised to at least 1, so the bad chain start is not hidden behind a
            // count that says the chain is empty.
            Word(b, 4096, std::max(GetI32(b.data() + 4096), 1));
            Word(b, 4096 + 4, v);
        });
    for (int32_t v : {-1, INT32_MAX})
        add("autoinc_" + std::to_string(v), ".sa1", [v](Bytes& b) { Word(b, 4096 + 8, v); });

    // Level-2 files: the entry count, the entries' blocks and first records.
    for (const std::string ext : {".sa2", ".sb2"}) {
        for (int32_t v : {0, -1, 3, 201, 1000000, INT32_MAX})
            add("count_" + std::to_string(v), ext, [v](Bytes& b) { Word(b, 0, v); });
        for (int32_t v : {0, 1, -1, 99, 1000000})
            add("entry0_block_" + std::to_string(v), ext, [v](Bytes& b) { Word(b, 4096, v); });
        for (int32_t v : {-5, 1000000})
            add("entry0_first_record_" + std::to_string(v), ext, [v](Bytes& b) { Word(b, 4096 + 4, v); });
        // Entries are 20 bytes apart, so this gives entry 1 the block of entry 0.
        add("entries_same_block", ext, [](Bytes& b) { Word(b, 4096 + 20, GetI32(b.data() + 4096)); });
    }

    // Data file: the empty-record chain and the deleted marks.
    auto recordWith = [](const Bytes& b, bool deleted, int skip) -> std::ptrdiff_t {
        const std::size_t rs = static_cast<std::size_t>(Table().recordSize);
        // Finds the byte offset of a record by its state, passing over the first skip matches:
        // deleted with skip 3 gives the fourth deleted record. skip goes down only on a match,
        // because && stops before it otherwise. The answer is -1 when there are too few.
        for (std::size_t n = 0; (n + 1) * rs <= b.size(); ++n)
            if ((b[n * rs] == sv::engine::kDeletedMark) == deleted && skip-- == 0)
                return static_cast<std::ptrdiff_t>(n * rs);
        return -1;
    };
    add("empty_chain_cycle", ".svd", [recordWith](Bytes& b) {
        const auto a = recordWith(b, true, 0), c = recordWith(b, true, 3);
        // Links are record numbers, not byte offsets, hence the division: with a record size of
        // 100, offset 600 is record 6.
        if (a >= 0 && c >= 0) Word(b, static_cast<std::size_t>(c) + 4, static_cast<int32_t>(a / Table().recordSize));
        if (a >= 0) Word(b, static_cast<std::size_t>(a) + 4, static_cast<int32_t>(c / Table().recordSize));
    });
    add("empty_chain_self", ".svd", [recordWith](Bytes& b) {
        // Covers the eight deleted records of the pristine table. The link at byte 4 leaves the
        // mark in byte 0 alone, so the search for the next k still counts the same records.
        for (int k = 0; k < 8; ++k) {
            const auto a = recordWith(b, true, k);
            if (a >= 0) Word(b, static_cast<std::size_t>(a) + 4, static_cast<int32_t>(a / Table().recordSize));
        }
    });
    for (int32_t v : {-2, 1000000, INT32_MIN})
        add("empty_next_" + std::to_string(v), ".svd", [recordWith, v](Bytes& b) {
            const auto a = recordWith(b, true, 0);
            if (a >= 0) Word(b, static_cast<std::size_t>(a) + 4, v);
        });
    add("live_marked_deleted", ".svd", [recordWith](Bytes& b) {
        const auto a = recordWith(b, false, 17);
        // Only the mark changes. The record is not linked into the empty-record chain, so mark and
        // chain disagree.
        if (a >= 0) b[static_cast<std::size_t>(a)] = sv::engine::kDeletedMark;
    });
    add("deleted_unmarked", ".svd", [recordWith](Bytes& b) {
        const auto a = recordWith(b, true, 1);
        if (a >= 0) b[static_cast<std::size_t>(a)] = 1;
    });
    add("note_ref_garbage", ".svd", [recordWith](Bytes& b) {
        for (int k = 0; k < 40; k += 3) {
            const auto a = recordWith(b, false, k);
            if (a < 0) continue;
            b[static_cast<std::size_t>(a) + kNote] = 1;
            // Three kinds of bad reference: negative for k = 0, not on a block boundary for k = 3,
            // and an aligned but distant offset for the rest, such as 512 * 1006 = 515072 for k =
            // 6.
            Word(b, static_cast<std::size_t>(a) + Table().noteOffset, k == 0 ? -512 : k == 3 ? 7 : 512 * (1000 + k));
        }
    });
    add("status_bytes_bad", ".svd", [recordWith](Bytes& b) {
        for (int k = 0; k < 10; ++k) {
            const auto a = recordWith(b, false, k * 5);
            // Walks over the status bytes 1 to 4 with values from 2 to 11. For k = 6 the live
            // record at position 30 gets 8 in byte 3.
            if (a >= 0) b[static_cast<std::size_t>(a) + 1 + k % 4] = static_cast<uint8_t>(2 + k);
        }
    });

    // Blob file: header, free chain, used chains.
    for (int32_t v : {0, -512, 24, 513, 1024, 8192, INT32_MIN})
        add("block_size_" + std::to_string(v), ".blb", [v](Bytes& b) { Word(b, 0, v); });
    for (int32_t v : {0, 1, 511, 100 * 512, -2})
        add("first_free_" + std::to_string(v), ".blb", [v](Bytes& b) { Word(b, 4, v); });
    add("free_chain_cycle", ".blb", [](Bytes& b) {
        const int32_t n = static_cast<int32_t>(b.size() / 512);
        b.resize(b.size() + 3 * 512, 0);
        for (int k = 0; k < 3; ++k) {
            const std::size_t at = 512 * static_cast<std::size_t>(n + k);
            // Fills the first six words, including the link at byte 16, so the link has to be
            // written after this loop.
            for (int w = 0; w < 6; ++w) Word(b, at + 4 * w, -1);
            // Blob links are byte offsets. With n = 100 the blocks at 51200, 51712 and 52224 link
            // to 51712, 52224 and back to 51200.
            Word(b, at + 16, 512 * (n + (k + 1) % 3));
        }
        Word(b, 4, 512 * n);
    });
    add("free_chain_into_used", ".blb", [](Bytes& b) {
        int32_t at = GetI32(b.data() + 4);
        // Redirects the link of the first free block to byte 512, the first block after the
        // header.
        if (at > 0 && static_cast<std::size_t>(at) + 20 <= b.size()) Word(b, static_cast<std::size_t>(at) + 16, 512);
    });
    auto usedChainStarts = [](const Bytes& b) {
        std::vector<std::size_t> out;
        // A chain starts at a block whose word 1, the link back, is -1. Word 2 must differ from
        // -1, which leaves out blocks filled the way free_chain_cycle fills its free ones.
        for (std::size_t at = 512; at + 512 <= b.size(); at += 512)
            if (GetI32(b.data() + at + 4) == -1 && GetI32(b.data() + at + 8) != -1) out.push_back(at);
        return out;
    };
    add("chain_cycle", ".blb", [usedChainStarts](Bytes& b) {
        for (std::size_t first : usedChainStarts(b)) {
            const int32_t second = GetI32(b.data() + first);
            // A memo of a single block has no second block to close a cycle with, so the search
            // goes on to the next chain.
            if (second <= 0) continue;
            Word(b, static_cast<std::size_t>(second), static_cast<int32_t>(first));
            // The link back is set to match, so the two blocks agree with each other and comparing
            // forward and back links does not reveal the cycle. One chain is enough, hence the
            // return.
            Word(b, first + 4, second);
            return;
        }
    });
    add("chain_self_loop", ".blb", [usedChainStarts](Bytes& b) {
        for (std::size_t first : usedChainStarts(b)) Word(b, first, static_cast<int32_t>(first));
    });
    add("chain_next_out_of_file", ".blb", [usedChainStarts](Bytes& b) {
        int k = 0;
        // Alternates between 100, which lies inside the header block, and 1 << 30, far past the
        // end.
        for (std::size_t first : usedChainStarts(b))
            Word(b, first, k++ % 2 ? 1 << 30 : 100);
    });
    add("chain_counts_bad", ".blb", [usedChainStarts](Bytes& b) {
        int k = 0;
        for (std::size_t first : usedChainStarts(b)) {
            const int32_t v[] = {-1, 0, 489, 1 << 30, INT32_MIN};
            // The position alternates between bytes 8 and 16 while the value steps through five.
            // As 2 and 5 share no factor, ten chains cover every pair: k = 0 puts -1 at byte 8, k
            // = 5 puts it at byte 16.
            Word(b, first + 8 + 8 * (k % 2), v[k % 5]);   // used or total
            ++k;
        }
    });
    add("chain_owner_wrong", ".blb", [usedChainStarts](Bytes& b) {
        int k = 0;
        // Writes -1, 0 and 1 in turn.
        for (std::size_t first : usedChainStarts(b)) Word(b, first + 12, k++ % 3 - 1);
    });
    return out;
}

const std::vector<Damage>& Damages() {
    static const std::vector<Damage> d = MakeDamages();
    return d;
}

// ---- what a case checks --------------------------------------------------------

void WriteSet(const std::string& path, const Damage& d) {
    // Each file is copied before it is changed, so the pristine bytes stay as they are. An
    // extension that matches no file writes the set undamaged.
    for (const auto& [ext, bytes] : Table().files) {
        Bytes b = bytes;
        if (ext == d.ext) d.apply(b);
        svtest::WriteAll(sv::io::ChangeFileExt(path, ext), b);
    }
}

// Opens the damaged set in Mode and drives every kind of operation on it.
std::string Exercise(const std::string& path, int32_t mode) {
    // Collects one line of text for each broken rule; an empty answer means that the case passed.
    std::string broken;
    TSVVardeb t;
    const int32_t rc = t.Open(path, mode);
    // kOpenPositionFailed is the lowest code accepted here, so a new open error below it would be
    // reported as a broken rule.
    if (rc > 0 || rc < sv::engine::kOpenPositionFailed)
        return "open answered " + std::to_string(rc) + "\n";
    // A refused open is a valid outcome and ends the exercise, provided that the table does not
    // count as open afterwards.
    if (rc < 0) {
        if (t.IsOpen()) broken += "a failed open left the table open\n";
        return broken;
    }
    broken += Tolerate("walk", [&] { ReadRows(t, 5000); });
    broken += Tolerate("walk back", [&] {
        int steps = 0;
        // The pristine table holds 292 records, so only a walk that goes in circles gets near 5000
        // steps. The limit turns an endless walk into one that ends.
        for (t.GoLast(); !t.NoCurrentRecord() && !t.Bof() && ++steps < 5000; t.GoPrior()) {
        }
    });
    // The first, a middle and the last code of the pristine table, then one below and one above
    // its range.
    for (int32_t code : {10, 1500, 3000, 5, 99999}) {
        broken += Tolerate("seek", [&] {
            if (t.SeekKey({std::to_string(code)}, 0)) ReadNote(t);
        });
    }
    broken += Tolerate("by name", [&] {
        t.ChangeIndex(1);
        t.SeekKey({"item150"}, 0);
        t.MoveToPosition(100);
        // Goes back to index 0, since the steps that follow work by code.
        t.ChangeIndex(0);
    });
    // The pass opened with kShareReadDenyNone only reads. Each update below has its own Tolerate,
    // so an exception in one does not keep the next from running.
    if (mode != sv::io::kShareReadDenyNone) {
        broken += Tolerate("insert", [&] { InsertRow(t, 7777, {"new", 1, NoteFor(2, 2)}); });
        broken += Tolerate("insert", [&] { InsertRow(t, 7778, {"new2", 2, ""}); });
        broken += Tolerate("edit", [&] { EditRow(t, 30, {"changed", 3, NoteFor(5, 5)}); });
        // Takes the memo away from the row inserted above, while the edit of 30 replaces an
        // existing memo. The delete of 60 then removes a pristine record that has one.
        broken += Tolerate("edit", [&] { EditRow(t, 7777, {"changed2", 4, ""}); });
        broken += Tolerate("delete", [&] { DeleteRow(t, 60); });
        broken += Tolerate("delete", [&] { DeleteRow(t, 7778); });
        broken += Tolerate("walk after updates", [&] { ReadRows(t, 5000); });
    }
    broken += Tolerate("close", [&] { t.Close(); });
    return broken;
}

// What the rebuild must bring back from the damaged set: every record whose
// bytes in the data file are intact (with its memo when the memo's blocks are
// intact too). Answers the broken rule, or nothing.
std::string CheckRebuild(const std::string& path, const Damage& d) {
    const Pristine& p = Table();
    // A damaged table-information file leaves nothing to rebuild by: the
    // rebuild must only fail cleanly.
    const bool infoIntact = d.ext != ".svi" || svtest::ReadAll(path) == p.files.at(".svi");
    // Both files must be read before the rebuild, because the rebuilt table appears under the same
    // path and the damaged bytes are then gone.
    const Bytes svd = svtest::ReadAll(sv::io::ChangeFileExt(path, ".svd"));
    const Bytes blb = svtest::ReadAll(sv::io::ChangeFileExt(path, ".blb"));
    // A range counts as intact only when it lies completely inside both files and all its bytes
    // are equal, so a record cut off by a shortened file is not intact.
    auto intact = [](const Bytes& now, const Bytes& was, std::size_t at, std::size_t n) {
        return at + n <= now.size() && at + n <= was.size() &&
               std::equal(now.begin() + at, now.begin() + at + n, was.begin() + at);
    };

    // The rebuild reads the old chains without the free list; only a blob
    // file whose header is unreadable costs the memos (their records then
    // count as damaged).
    bool blobFileRefused = false;
    try {
        // Probes the damaged blob file ahead of the rebuild. Only an engine exception counts as a
        // refusal; any other exception leaves this function.
        sv::engine::TBlobFile::OpenChainsOnly(sv::io::ChangeFileExt(path, ".blb"));
    } catch (const sv::rtl::Exception&) {
        blobFileRefused = true;
    }

    RebuildResult rr;
    std::string broken = Tolerate("rebuild", [&] { rr = Rebuild(path); });
    // With a changed information file the check ends here: nothing is asked about the records.
    if (!broken.empty() || !infoIntact) return broken;
    if (rr.result < 0) return "rebuild answered " + std::to_string(rr.result) + "\n";

    TSVVardeb t;
    const int32_t rc = t.Open(path, 34);
    if (rc != 0) return "the rebuilt table does not open: " + std::to_string(rc) + "\n";
    Rows got;
    broken += Tolerate("walk of the rebuilt table", [&] { got = ReadRows(t, 5000); });
    t.Close();
    int lost = 0, wrong = 0, lostNotes = 0;
    std::string sample;
    for (const auto& [code, row] : p.rows) {
        const int32_t n = p.recordOf.at(code);
        // Records with even one changed byte are passed over, whatever the rebuild made of them.
        if (!intact(svd, p.files.at(".svd"), static_cast<std::size_t>(n) * p.recordSize,
                    static_cast<std::size_t>(p.recordSize)))
            continue;
        bool noteIntact = true;
        const auto chain = p.ChainOf(n);
        // The ranges come from the pristine chain and begin with the block size word, so damage to
        // that word makes every memo count as damaged. A record without a memo has no ranges and
        // stays intact.
        for (const auto& [at, len] : chain) noteIntact = noteIntact && intact(blb, p.files.at(".blb"), at, len);
        if (blobFileRefused && !chain.empty()) noteIntact = false;
        auto it = got.find(code);
        if (it == got.end()) {
            // A missing record is a failure only when its memo was intact or it had none. With a
            // damaged memo the loss is tolerated.
            if (noteIntact) {
                ++lost;
                // Names some of the codes until the text reaches 200 characters; the counters
                // still cover all of them.
                if (sample.size() < 200) sample += " lost " + std::to_string(code);
            } else {
                ++lostNotes;
            }
            continue;
        }
        Row want = row;
        if (!noteIntact) want.note = it->second.note;   // a damaged memo may come back any way
        if (it->second != want) {
            ++wrong;
            if (sample.size() < 200) sample += " wrong " + std::to_string(code);
        }
    }
    if (lost || wrong)
        broken += "rebuild (recovered " + std::to_string(rr.recovered) + ", damaged " + std::to_string(rr.damaged) +
                  "): " + std::to_string(lost) + " intact records lost, " + std::to_string(wrong) +
                  " with wrong values:" + sample + "\n";
    return broken;
}

class DamagedTable : public ::testing::TestWithParam<Damage> {
protected:
    // Builds the pristine table before the first case, so its cost does not fall under the time
    // limit of a case.
    static void SetUpTestSuite() { Table(); }
    // GoogleTest makes a new fixture for each test, so every case writes its set into a directory
    // of its own.
    svtest::TempDir dir_;
};

constexpr int kCaseTimeoutMs = 30000;

TEST_P(DamagedTable, OpenAndOperationsFailCleanly) {
    const Damage& d = GetParam();
    const std::string path = dir_ / "items.svi";
    WriteSet(path, d);
    // Both passes run in one child on the same files, and their texts are joined, so a broken rule
    // in either one fails the case.
    const ChildOutcome out = RunIsolated(
        [&] { return Exercise(path, sv::io::kShareReadDenyNone) + Exercise(path, sv::io::kShareRWDenyWrite); },
        kCaseTimeoutMs);
    EXPECT_EQ(out.kind, ChildOutcome::kOk) << d.name << ": " << out.text;
}

TEST_P(DamagedTable, RebuildRecoversIntactRecords) {
    const Damage& d = GetParam();
    const std::string path = dir_ / "items.svi";
    WriteSet(path, d);
    const ChildOutcome out = RunIsolated([&] { return CheckRebuild(path, d); }, kCaseTimeoutMs);
    EXPECT_EQ(out.kind, ChildOutcome::kOk) << d.name << ": " << out.text;
}

// The suffix of each test is the name of its damage, so a single case can be picked with a filter.
// GoogleTest rejects duplicate names.
INSTANTIATE_TEST_SUITE_P(Damages, DamagedTable, ::testing::ValuesIn(Damages()),
                         [](const ::testing::TestParamInfo<Damage>& info) { return info.param.name; });

// The generator must damage something in every case, or a case tests nothing.
TEST(DamageGenerator, EveryCaseChangesTheSet) {
    for (const Damage& d : Damages()) {
        // Catches damages that Word dropped as out of range and those that write the value already
        // there, such as a count of 3 over a 3.
        Bytes b = Table().files.at(d.ext);
        d.apply(b);
        EXPECT_NE(b, Table().files.at(d.ext)) << d.name;
    }
}

// Checks the ground the other cases stand on: written back without damage, the set must open and
// hold exactly the expected rows.
TEST(DamageGenerator, PristineTableReadsBack) {
    svtest::TempDir dir;
    const std::string path = dir / "items.svi";
    // No file has the extension .none, so WriteSet never calls the empty function.
    WriteSet(path, Damage{"none", ".none", [](Bytes&) {}});
    TSVVardeb t;
    ASSERT_EQ(t.Open(path, 34), 0);
    EXPECT_EQ(ReadRows(t), Table().rows);
}

}  // namespace
