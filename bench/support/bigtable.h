#pragma once
// A large table for the component, filter and grid benchmarks: laid out by
// the component's table structure, filled through the engine's exports (the
// fastest way in), in a fresh folder under /tmp.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/data/fieldtype.h"

namespace svbench {

struct BenchField {
    const char* Name;
    sv::db::TFieldType Type;
    int Size = 0;
};

// Where one row's fields lie in the engine's record, and the record itself;
// every field is marked present and the strings are zero-filled before Fill.
struct RowImage {
    std::vector<uint8_t> Record;
    std::vector<int32_t> Offsets, Sizes;
    void PutInt(int field, int32_t v);
    void PutDouble(int field, double v);
    void PutText(int field, const std::string& text);
};

struct BigTable {
    std::string Dir;
    std::string Path;
};

// Makes Folder-XXXXXX/File under /tmp with Fields and an index on the first
// one, and Records rows; Fill(i, row) sets row i (1-based). Aborts on failure:
// a benchmark without its table measures nothing.
BigTable MakeBigTable(const char* folder, const char* file, const std::vector<BenchField>& fields, int32_t records,
                      const std::function<void(int32_t, RowImage&)>& fill);

}  // namespace svbench
