#pragma once
// TFieldSpec: the 1302-byte packed field-definition record, copied whole across
// the engine interface and used for the engine's descriptors of an open table.
//
//  offset width field
//     0   256  Name          short string
//   256     1  TypeChar
//   257     2  Size          int16 (definition list: declared S length; engine: stored size)
//   259     2  Offset        int16
//   261     4  RequiredFlag  int32, parameter flag kind 0
//   265     4  HasDefault    kind 1
//   269     4  HasMin        kind 2
//   273     4  HasMax        kind 3
//   277     1  Required      Boolean byte
//   278   256  DefaultText   short string
//   534   256  MinText
//   790   256  MaxText
//  1046   256  reserved (zero)
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/rtl/shortstring.h"

namespace sv {

static_assert(std::endian::native == std::endian::little, "on-disk layouts assume little-endian");

#pragma pack(push, 1)
struct TFieldSpec {
    uint8_t Name[256];
    char TypeChar;
    int16_t Size;
    int16_t Offset;
    int32_t RequiredFlag;
    int32_t HasDefault;
    int32_t HasMin;
    int32_t HasMax;
    uint8_t Required;
    uint8_t DefaultText[256];
    uint8_t MinText[256];
    uint8_t MaxText[256];
    uint8_t Reserved[256];

    TFieldSpec() { std::memset(this, 0, sizeof(*this)); }

    rtl::ShortString GetName() const { return rtl::ShortString::FromArea(Name); }
    void SetName(const rtl::ShortString& s) { std::memset(Name, 0, 256); s.ToArea(Name); }
    rtl::ShortString GetDefault() const { return rtl::ShortString::FromArea(DefaultText); }
    rtl::ShortString GetMin() const { return rtl::ShortString::FromArea(MinText); }
    rtl::ShortString GetMax() const { return rtl::ShortString::FromArea(MaxText); }
    // Parameter flag of kind 0..3 (the word at 261 + 4k).
    int32_t ParamFlag(int kind) const {
        switch (kind) {
            case 0: return RequiredFlag;
            case 1: return HasDefault;
            case 2: return HasMin;
            case 3: return HasMax;
            default: return 0;
        }
    }
};
#pragma pack(pop)

static_assert(sizeof(TFieldSpec) == 1302);
static_assert(offsetof(TFieldSpec, Name) == 0);
static_assert(offsetof(TFieldSpec, TypeChar) == 256);
static_assert(offsetof(TFieldSpec, Size) == 257);
static_assert(offsetof(TFieldSpec, Offset) == 259);
static_assert(offsetof(TFieldSpec, RequiredFlag) == 261);
static_assert(offsetof(TFieldSpec, HasDefault) == 265);
static_assert(offsetof(TFieldSpec, HasMin) == 269);
static_assert(offsetof(TFieldSpec, HasMax) == 273);
static_assert(offsetof(TFieldSpec, Required) == 277);
static_assert(offsetof(TFieldSpec, DefaultText) == 278);
static_assert(offsetof(TFieldSpec, MinText) == 534);
static_assert(offsetof(TFieldSpec, MaxText) == 790);
static_assert(offsetof(TFieldSpec, Reserved) == 1046);

// A filter method: called with its object and the address of a raw record
// image; only the low byte of the answer is read (non-zero: the record passes).
using TRecordFilterCode = int32_t (*)(void* data, const uint8_t* record);
struct TRecordFilterProc {
    TRecordFilterCode Code = nullptr;
    void* Data = nullptr;
};

}  // namespace sv
