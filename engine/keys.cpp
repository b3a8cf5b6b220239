/*
 * Cuts records into 12-byte key prefixes and decides how records, prefixes and key buffers order
 * against each other. SetKeyLayout plans which field bytes go where, and its result has to be in
 * the index's Layout before MakeKeyPrefix or ComparePrefix runs, since both walk that plan.
 * CompareField holds the full rule for one field: CompareRecords and CompareFieldList apply it
 * field by field, while ComparePrefix and TFieldMatcher repeat it on stored or decoded values. A
 * change to one type's ordering therefore has to reach all of them, or index searches and scans
 * disagree.
 */
#include "engine/keys.h"

#include <cmath>
#include <cstring>

#include "definitions/real48.h"
#include "engine/bytes.h"
#include "engine/errors.h"

namespace sv::engine {

namespace {

constexpr double kSmallestReal48 = 2.938735877055719e-39;   // 2^-128

// Sign of a difference as the 6-byte real would keep it: magnitudes that round
// below the format's smallest value count as 0; no size makes it fail.
int DifferenceSign(double d) {
    if (std::isnan(d) || d == 0.0) return 0;
    const double m = std::fabs(d);
    if (m < kSmallestReal48 * 0.5) return 0;
    // Only differences from 2^-129 up to 2^-128 need the conversion: 1e-39 has already been
    // dropped above, 1e-38 keeps its sign below, and 2.5e-39 counts only if it rounds up to a
    // nonzero exponent byte.
    if (m < kSmallestReal48) {
        uint8_t r[6];
        DoubleToReal48(d, r);
        if (r[0] == 0) return 0;
    }
    return d < 0 ? -1 : 1;
}

// Compares instead of subtracting, because -2147483648 minus 1 would overflow an int32_t.
int CompareInts(int32_t a, int32_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

// StrLComp / StrLIComp: at most len bytes, stopping at the first difference
// or at a zero byte in both. The case-blind form folds only a-z.
int CompareText(const uint8_t* a, const uint8_t* b, int len, bool caseInsensitive) {
    for (int i = 0; i < len; ++i) {
        uint8_t ca = a[i], cb = b[i];
        if (caseInsensitive) {
            if (ca >= 'a' && ca <= 'z') ca = static_cast<uint8_t>(ca - 32);
            if (cb >= 'a' && cb <= 'z') cb = static_cast<uint8_t>(cb - 32);
        }
        // A string that ends first holds its zero byte here and sorts lower, so "ab" comes before
        // "abc".
        if (ca != cb) return ca < cb ? -1 : 1;
        if (ca == 0) return 0;
    }
    return 0;
}

bool AllZero(const uint8_t* p, int n) {
    for (int i = 0; i < n; ++i)
        if (p[i] != 0) return false;
    return true;
}

[[noreturn]] void RaiseTableError(const TTableDefs& defs, const std::string& msg) {
    if (defs.TableMessage) defs.TableMessage->Assign(msg);
    throw ESorvdlDBError(msg);
}

}  // namespace

// A zero exponent byte means zero whatever the other five bytes hold, so it is tested before the
// sign bit in byte 5.
int RealSign(const uint8_t real[6]) {
    if (real[0] == 0) return 0;
    return (real[5] & 0x80) ? -1 : 1;
}

// Returns the plan without storing it. Example: a 4-byte integer followed by a string of Size 21
// gives length 4 at offset 0 and length 8 at offset 4, which fills the 12 bytes.
TKeyLayout SetKeyLayout(const TTableDefs& defs, int indexNo) {
    TKeyLayout layout;
    const TIndexDef* list = &defs.Indexes[indexNo];
    bool onPrimary = indexNo == 0;
    int pos = 0, segs = 0, offset = 0;
    for (;;) {
        // Once the index's own fields are used up, the walk goes on with index 0's fields, the
        // same order CompareRecords uses to break ties.
        if (pos >= list->FieldCount) {
            if (onPrimary || segs >= 3) break;
            list = &defs.Indexes[0];
            onPrimary = true;
            pos = 0;
            // The field list is read right after this without another count check, so an empty
            // index 0 has to end the walk here.
            if (list->FieldCount == 0) break;
        }
        const int fieldNo = list->Fields[pos];
        const TFieldSpec& f = defs.Fields[fieldNo];
        int length = f.Size;
        // Only a string may be cut. No later field may decide once text is missing, so the cut
        // length fills the prefix exactly and the test below ends the layout.
        if (f.TypeChar == 'S' && offset + length > 11) length = 12 - offset;
        // A field of another type that does not fit ends the layout instead of being skipped,
        // since a later field must not decide before an earlier one.
        if (offset + length > 12) break;
        layout.Segments[segs++] = {fieldNo, length, offset};
        ++pos;
        if (segs == 3 || offset + length >= 12) break;
        offset += length;
    }
    return layout;
}

// Starts from twelve zero bytes, so null fields and unused room read as zero in ComparePrefix.
// Byte FieldNo of the record is that field's status, and a negative FieldNo ends the used
// segments.
TKeyPrefix MakeKeyPrefix(const TTableDefs& defs, int indexNo, const uint8_t* record) {
    TKeyPrefix prefix{};
    for (const TKeySegment& seg : defs.Indexes[indexNo].Layout.Segments) {
        if (seg.FieldNo < 0) break;
        uint8_t* out = prefix.data() + seg.Offset;
        if (record[seg.FieldNo] == kStatusNull) continue;   // zero bytes
        const TFieldSpec& f = defs.Fields[seg.FieldNo];
        const uint8_t* value = record + f.Offset;
        std::memcpy(out, value, seg.Length);
        switch (f.TypeChar) {
            case 'A':
            case 'I':
                // Byte 3 is the high byte: 1 is stored as 01 00 00 80 and -1 as FF FF FF 7F.
                out[3] ^= 0x80;
                break;
            case 'C':
            case 'D':
            case 'F':
                // Positive zero is stored as negative zero, which still compares equal to zero
                // when read back.
                if (GetF64(value) == 0.0) out[7] = 0x80;
                break;
            case 'R':
                if (RealSign(value) == 0) out[5] = 0x80;
                break;
            case 'B':
                out[0] = value[0] == 0 ? 2 : 3;
                break;
            default:
                break;
        }
    }
    return prefix;
}

// Answers below 0 when the record sorts before the prefix and above 0 when it sorts after. A tied
// segment passes the decision to the next one, but an ambiguous segment must return 0 at once:
// letting a later field decide could contradict CompareRecords.
int ComparePrefix(const TTableDefs& defs, const uint8_t* record, const TKeyPrefix& prefix, int indexNo) {
    for (const TKeySegment& seg : defs.Indexes[indexNo].Layout.Segments) {
        if (seg.FieldNo < 0) break;
        const uint8_t status = record[seg.FieldNo];
        if (status == kStatusHigh) return 1;
        const TFieldSpec& f = defs.Fields[seg.FieldNo];
        const uint8_t* value = record + f.Offset;
        const uint8_t* s = prefix.data() + seg.Offset;
        int r = 0;
        switch (f.TypeChar) {
            case 'A':
            case 'I': {
                // Null and -2147483648 both give four zero bytes, so not even a null record can be
                // ranked here.
                if (AllZero(s, 4)) return 0;
                if (status == kStatusNull) return -1;
                uint8_t back[4] = {s[0], s[1], s[2], static_cast<uint8_t>(s[3] ^ 0x80)};
                r = CompareInts(GetI32(value), GetI32(back));
                break;
            }
            case 'C':
            case 'D':
            case 'F':
            case 'R': {
                const bool real = f.TypeChar == 'R';
                const bool segNull = AllZero(s, real ? 6 : 8);
                const bool recNull = status == kStatusNull;
                if (segNull && recNull) break;
                if (recNull) return -1;
                if (segNull) return 1;
                const double a = real ? Real48ToDouble(value) : GetF64(value);
                const double b = real ? Real48ToDouble(s) : GetF64(s);
                r = DifferenceSign(a - b);
                break;
            }
            case 'B': {
                const bool segNull = s[0] == 0;
                const bool recNull = status == kStatusNull;
                if (segNull && recNull) break;
                if (recNull) return -1;
                if (segNull) return 1;
                r = static_cast<int>(value[0]) - static_cast<int>(s[0] & 1);
                break;
            }
            case 'S': {
                // An empty string and a null share a leading zero byte. A record with text is
                // above both; a null or empty one stays undecided.
                if (s[0] == 0) {
                    if (status != kStatusNull && value[0] != 0) return 1;
                    return 0;
                }
                if (status == kStatusNull) return -1;
                r = CompareText(value, s, seg.Length, false);
                break;
            }
            default:
                break;
        }
        if (r != 0) return r;
    }
    return 0;
}

// Only the sign of the answer counts, as status and byte differences are returned raw. Two nulls
// are equal, and unless both fields are present the value bytes are not read.
int CompareField(const TTableDefs& defs, const uint8_t* rec1, const uint8_t* rec2,
                 bool caseInsensitive, int partialLength, int fieldNo) {
    const uint8_t s1 = rec1[fieldNo], s2 = rec2[fieldNo];
    if (s1 != kStatusPresent || s2 != kStatusPresent)
        return static_cast<int>(s1) - static_cast<int>(s2);
    const TFieldSpec& f = defs.Fields[fieldNo];
    const uint8_t* a = rec1 + f.Offset;
    const uint8_t* b = rec2 + f.Offset;
    switch (f.TypeChar) {
        case 'A':
        case 'I':
            return CompareInts(GetI32(a), GetI32(b));
        case 'B':
            return static_cast<int>(a[0]) - static_cast<int>(b[0]);
        case 'C':
        case 'D':
        case 'F':
            return DifferenceSign(GetF64(a) - GetF64(b));
        case 'R':
            return DifferenceSign(Real48ToDouble(a) - Real48ToDouble(b));
        case 'S': {
            // Size is one byte more than the declared text. With Size 21, a partial length of 3
            // compares three bytes, 0 compares up to 20 and 50 is cut to 21.
            const int declared = f.Size - 1;
            int len = partialLength > 0 ? partialLength : declared;
            if (len > f.Size) len = f.Size;   // never beyond the field
            return CompareText(a, b, len, caseInsensitive);
        }
        default:
            RaiseTableError(defs, "Field type compare error in Sorvandel");
    }
}

int CompareRecords(const TTableDefs& defs, const uint8_t* rec1, const uint8_t* rec2,
                   bool tieBreak, int indexNo) {
    const TIndexDef& index = defs.Indexes[indexNo];
    for (int k = 0; k < index.FieldCount; ++k) {
        const int r = CompareField(defs, rec1, rec2, false, 0, index.Fields[k]);
        if (r != 0) return r;
    }
    // The nested call passes false, so the recursion ends after one pass over index 0's fields.
    return tieBreak ? CompareRecords(defs, rec1, rec2, false, 0) : 0;
}

int CompareFieldList(const TTableDefs& defs, const std::vector<int32_t>& fieldNos,
                     const uint8_t* rec, bool caseInsensitive, int partialLength,
                     const uint8_t* key) {
    const std::size_t n = fieldNos.size();
    for (std::size_t k = 0; k < n; ++k) {
        // The partial length belongs to the last field only; those before it have to match in
        // full. An empty list answers 0, so every record matches.
        const int partial = (k + 1 == n) ? partialLength : 0;
        const int r = CompareField(defs, rec, key, caseInsensitive, partial, fieldNos[k]);
        if (r != 0) return r;
    }
    return 0;
}

// Keeps a reference to defs and the key pointer, so both must outlive the matcher. Numbers are
// decoded here, but text is read from the key during Matches, so changing the key afterwards would
// mix old and new values.
TFieldMatcher::TFieldMatcher(const TTableDefs& defs, const std::vector<int32_t>& fieldNos, const uint8_t* key,
                             bool caseInsensitive, int partialLength)
    : defs_(defs), key_(key), caseInsensitive_(caseInsensitive) {
    const std::size_t n = fieldNos.size();
    tests_.reserve(n);
    for (std::size_t k = 0; k < n; ++k) {
        Test t;
        t.FieldNo = fieldNos[k];
        t.Partial = (k + 1 == n) ? partialLength : 0;
        const TFieldSpec& f = defs.Fields[t.FieldNo];
        t.Offset = f.Offset;
        t.KeyStatus = key[t.FieldNo];
        const uint8_t* v = key + f.Offset;
        if (t.KeyStatus != kStatusPresent) {
            t.What = Kind::kStatusOnly;
        } else {
            switch (f.TypeChar) {
                case 'A':
                case 'I':
                    t.What = Kind::kInt;
                    t.Int = GetI32(v);
                    break;
                case 'B':
                    t.What = Kind::kByte;
                    t.Int = v[0];
                    break;
                case 'C':
                case 'D':
                case 'F':
                    t.What = Kind::kFloat;
                    t.Float = GetF64(v);
                    break;
                case 'R':
                    t.What = Kind::kReal;
                    t.Float = Real48ToDouble(v);
                    break;
                case 'S': {
                    t.What = Kind::kText;
                    int len = t.Partial > 0 ? t.Partial : f.Size - 1;
                    if (len > f.Size) len = f.Size;
                    t.TextLength = len;
                    break;
                }
                default:
                    t.What = Kind::kOther;
                    break;
            }
        }
        tests_.push_back(t);
    }
}

bool TFieldMatcher::Matches(const uint8_t* rec) const {
    for (const Test& t : tests_) {
        const uint8_t status = rec[t.FieldNo];
        if (t.What == Kind::kStatusOnly) {
            if (status != t.KeyStatus) return false;
            continue;
        }
        // The key field is present here, so a null or high record field differs and its value
        // bytes are not compared.
        if (status != kStatusPresent) return false;
        const uint8_t* v = rec + t.Offset;
        switch (t.What) {
            case Kind::kInt:
                if (GetI32(v) != t.Int) return false;
                break;
            case Kind::kByte:
                if (v[0] != t.Int) return false;
                break;
            case Kind::kFloat:
            case Kind::kReal: {
                const double d = (t.What == Kind::kFloat ? GetF64(v) : Real48ToDouble(v)) - t.Float;
                // Only a zero, a NaN or a difference below the 6-byte real's
                // smallest value can count as equal.
                if (d != 0.0 && std::fabs(d) >= kSmallestReal48) return false;
                if (DifferenceSign(d) != 0) return false;
                break;
            }
            case Kind::kText:
                if (CompareText(v, key_ + t.Offset, t.TextLength, caseInsensitive_) != 0) return false;
                break;
            default:
                if (CompareField(defs_, rec, key_, caseInsensitive_, t.Partial, t.FieldNo) != 0) return false;
                break;
        }
    }
    return true;
}

// A null key field of an unknown type still counts as plain, because Matches then looks at the
// status alone.
bool TFieldMatcher::Plain() const {
    for (const Test& t : tests_)
        if (t.What == Kind::kOther) return false;
    return true;
}

bool IndexComparesPlainly(const TTableDefs& defs, int indexNo) {
    // Index 0 is checked too because the tie break of CompareRecords runs through its fields; for
    // index 0 itself the same list is simply checked twice.
    for (int ix : {indexNo, 0}) {
        const TIndexDef& index = defs.Indexes[ix];
        for (int k = 0; k < index.FieldCount; ++k)
            if (!std::strchr("AIBCDFRS", defs.Fields[index.Fields[k]].TypeChar)) return false;
    }
    return true;
}

}  // namespace sv::engine
