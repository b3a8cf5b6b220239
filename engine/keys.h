#pragma once
// Index keys: prefix layouts, prefix building and the comparisons that order
// every index.
//
// Every index orders records by its own fields and then by the fields of
// index 0, so only index 0's key has to be unique. Within a field: null first,
// then values ascending (strings by unsigned bytes, case-sensitive); status 2
// ("high", key buffers only) sorts above every value.
//
// A 12-byte key prefix holds up to three segments of the index's fields
// (continuing with index 0's fields), in the record's own byte form with these
// changes so that zero never looks like null:
//   A, I     top bit inverted (so the bytes order like the signed values;
//            -2147483648 therefore reads as four zero bytes: undecided)
//   C, D, F  a zero value gets 0x80 in byte 7
//   R        a zero value gets 0x80 in byte 5
//   B        byte 0 becomes 2 (false) or 3 (true)
//   S        the text cut to the room left (a cut string ends the layout)
// Null fields are zero bytes. A prefix comparison that decides always agrees
// with CompareRecords; when it cannot decide it answers 0 and the caller reads
// the record.
#include <cstdint>
#include <vector>

#include "engine/keyprefix.h"
#include "engine/tabledefs.h"

namespace sv::engine {

TKeyLayout SetKeyLayout(const TTableDefs& defs, int indexNo);
TKeyPrefix MakeKeyPrefix(const TTableDefs& defs, int indexNo, const uint8_t* record);
int ComparePrefix(const TTableDefs& defs, const uint8_t* record, const TKeyPrefix& prefix, int indexNo);
int CompareField(const TTableDefs& defs, const uint8_t* rec1, const uint8_t* rec2,
                 bool caseInsensitive, int partialLength, int fieldNo);
int CompareRecords(const TTableDefs& defs, const uint8_t* rec1, const uint8_t* rec2,
                   bool tieBreak, int indexNo);
int CompareFieldList(const TTableDefs& defs, const std::vector<int32_t>& fieldNos,
                     const uint8_t* rec, bool caseInsensitive, int partialLength,
                     const uint8_t* key);
// CompareFieldList(...) == 0 prepared once for one key record: the key's
// values decoded and every field's type resolved before a scan, so testing
// a record is a few loads and compares. Agrees with CompareFieldList on
// every record, field types it does not know included (those it hands to
// CompareField, which raises).
class TFieldMatcher {
public:
    TFieldMatcher(const TTableDefs& defs, const std::vector<int32_t>& fieldNos, const uint8_t* key,
                  bool caseInsensitive, int partialLength);
    bool Matches(const uint8_t* rec) const;
    // True when every field is of a type compared without CompareField (which
    // may raise and set the table's message): then Matches never raises.
    bool Plain() const;

private:
    enum class Kind : uint8_t { kStatusOnly, kInt, kByte, kFloat, kReal, kText, kOther };
    struct Test {
        int32_t FieldNo = 0;
        int32_t Offset = 0;
        Kind What = Kind::kOther;
        uint8_t KeyStatus = 0;
        int TextLength = 0;
        int Partial = 0;
        int32_t Int = 0;
        double Float = 0;
    };
    const TTableDefs& defs_;
    const uint8_t* key_;
    bool caseInsensitive_;
    std::vector<Test> tests_;
};

// True when CompareRecords on index IndexNo (index 0's fields included) can
// never raise: every field it compares has a comparable type.
bool IndexComparesPlainly(const TTableDefs& defs, int indexNo);

// -1, 0 or 1 by the sign of a 6-byte real.
int RealSign(const uint8_t real[6]);

}  // namespace sv::engine
