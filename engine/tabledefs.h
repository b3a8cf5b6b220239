#pragma once
// The descriptors of an open table: its fields (TFieldSpec with the stored
// size and the offset in the record), its index definitions and their key
// layouts. Read from the table-information file at open; fixed while the table
// stays open.
#include <array>
#include <cstdint>
#include <vector>

#include "definitions/fielddescriptor.h"
#include "platform/rtl/shortstring.h"

namespace sv::engine {

inline constexpr int kMaxFields = 76;
inline constexpr int kMaxIndexes = 13;
inline constexpr int kMaxIndexFields = 10;

// Field status bytes of a record image.
inline constexpr uint8_t kStatusNull = 0;
inline constexpr uint8_t kStatusPresent = 1;
inline constexpr uint8_t kStatusHigh = 2;       // key buffers only: above every value
inline constexpr uint8_t kDeletedMark = 255;    // byte 0 of a deleted record in the data file

// One segment of a key prefix: FieldNo -1 ends the layout.
struct TKeySegment {
    int32_t FieldNo = -1;
    int32_t Length = 0;
    int32_t Offset = 0;
};

struct TKeyLayout {
    std::array<TKeySegment, 3> Segments{};
};

struct TIndexDef {
    rtl::ShortString Name;
    std::array<int16_t, kMaxIndexFields> Fields{};
    int16_t FieldCount = 0;
    int16_t Reserved = 0;
    TKeyLayout Layout;
};

struct TTableDefs {
    int32_t RecordSize = 0;
    std::vector<TFieldSpec> Fields;
    std::vector<TIndexDef> Indexes;
    // Where the table's last message lives; comparison errors are table errors.
    rtl::ShortString* TableMessage = nullptr;

    int FieldCount() const { return static_cast<int>(Fields.size()); }
    int IndexCount() const { return static_cast<int>(Indexes.size()); }
};

}  // namespace sv::engine
