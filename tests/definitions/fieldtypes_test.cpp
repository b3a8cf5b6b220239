/*
 * Checks the table of field types and the conversion of text into the binary form of a field. The
 * table tests go from letter to ordinal, name and size and back, including values outside the
 * table. The conversion tests share a fixture: Convert calls StringToSVField on a field set
 * between guard bytes, Read copies the result out, and UntouchedFrom shows how far the write went.
 * Convert does not restore the guards, so a test that converts more than once must refill the
 * buffer before checking them again.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include "definitions/fieldtypes.h"
#include "platform/rtl/convert.h"
#include "platform/rtl/errors.h"

namespace sv {
namespace {

TEST(FieldTypeTable, LettersOrdinalsNamesAndSizes) {
    struct Row { int ordinal; char letter; const char* name; int size; };
    // Ordinal -1 is the entry for unknown types. A size of -1 means the type has no fixed width,
    // as with strings, whose room is passed to the conversion by the caller.
    const Row rows[] = {
        {-1, 'X', "Unknown", -1}, {0, 'B', "Boolean", 2}, {1, 'C', "Currency", 8}, {2, 'D', "DateTime", 8},
        {3, 'F', "Float", 8}, {4, 'I', "Integer", 4}, {5, 'R', "Real", 6}, {6, 'S', "String", -1},
        {7, 'A', "AutoInc", 4}, {8, 'L', "Untyped blob", 4}, {9, 'G', "Graphic", 4}, {10, 'M', "Memo", 4},
        {11, 'E', "Rich Memo", 4},
    };
    for (const auto& r : rows) {
        const TsvFieldRecord& rec = CsvFieldTypeData(r.ordinal);
        EXPECT_EQ(rec.TypeChar, r.letter);
        EXPECT_STREQ(rec.Name, r.name);
        EXPECT_EQ(rec.Size, r.size);
        EXPECT_EQ(OrdinalToSVFieldType(r.ordinal), r.letter);
        EXPECT_EQ(OrdinalToString(r.ordinal), r.name);
        EXPECT_EQ(SVFieldTypeToOrdinal(r.letter), r.ordinal == -1 ? -1 : r.ordinal);
        EXPECT_EQ(GetFieldSize(r.letter), r.size) << r.letter;
        // The blob types are the last four entries, ordinals 8 to 11.
        EXPECT_EQ(IsBlobType(r.letter), r.ordinal >= 8) << r.letter;
    }
}

// Ordinals beyond either end fall back to the unknown entry instead of failing. Letters are
// matched by exact case, names without regard to case but otherwise in full, so "Memo " with its
// trailing blank gives -1. "Unknown" also gives -1, the same answer as a name that is not found.
TEST(FieldTypeTable, LookupsOutsideTheTable) {
    EXPECT_EQ(GetFieldSize('S'), -1);
    EXPECT_EQ(GetFieldSize('b'), -1);   // letters are case-sensitive
    EXPECT_EQ(GetFieldSize('R'), 6);
    EXPECT_EQ(SVFieldTypeToOrdinal('X'), -1);
    EXPECT_EQ(SVFieldTypeToOrdinal('i'), -1);
    EXPECT_EQ(OrdinalToSVFieldType(-1), 'X');
    EXPECT_EQ(OrdinalToSVFieldType(12), 'X');
    EXPECT_EQ(OrdinalToSVFieldType(-7), 'X');
    EXPECT_EQ(OrdinalToString(99), "Unknown");
    EXPECT_EQ(CsvFieldTypeData(1000).TypeChar, 'X');
    EXPECT_EQ(StrToOrdinal("rich memo"), 11);
    EXPECT_EQ(StrToOrdinal("UNTYPED BLOB"), 8);
    EXPECT_EQ(StrToOrdinal("Unknown"), -1);
    EXPECT_EQ(StrToOrdinal("Memo "), -1);
    EXPECT_EQ(StrToOrdinal(""), -1);
}

// The dollar sign is removed wherever it stands, but just once, so "$$1" keeps its second one.
TEST(ValidateStrAsCurrency, RemovesOnlyTheFirstDollar) {
    EXPECT_EQ(ValidateStrAsCurrency("$12.5").str(), "12.5");
    EXPECT_EQ(ValidateStrAsCurrency("12$.5").str(), "12.5");
    EXPECT_EQ(ValidateStrAsCurrency("$$1").str(), "$1");
    EXPECT_EQ(ValidateStrAsCurrency("-3").str(), "-3");
    EXPECT_EQ(ValidateStrAsCurrency("").str(), "");
}

// A destination with guard bytes around the field, to see exactly what a
// conversion writes.
class FieldBuffer : public ::testing::Test {
protected:
    static constexpr uint8_t kGuard = 0xEE;
    void SetUp() override { buf_.fill(kGuard); }
    // The field starts 8 bytes in, leaving guards on both sides.
    uint8_t* Field() { return buf_.data() + 8; }
    // Bytes after the first n field bytes that still hold the guard.
    bool UntouchedFrom(std::size_t n) const {
        for (std::size_t i = 8 + n; i < buf_.size(); ++i)
            if (buf_[i] != kGuard) return false;
        // A write before the start of the field must show up too, so the 8 leading bytes are
        // checked whatever n is.
        for (std::size_t i = 0; i < 8; ++i)
            if (buf_[i] != kGuard) return false;
        return true;
    }
    void Convert(const char* text, char type, int maxLen) {
        // 0x55 is neither of the expected results, 0 and 1, so a status check can pass only if the
        // conversion set the status itself.
        status_ = 0x55;
        StringToSVField(&status_, Field(), rtl::ShortString(text), type, maxLen);
    }
    template <typename T>
    T Read() const {
        T v;
        // Copying avoids reading the bytes through a pointer of another type, which alignment and
        // aliasing rules could forbid. T must be trivially copyable.
        std::memcpy(&v, buf_.data() + 8, sizeof v);
        return v;
    }
    std::array<uint8_t, 64> buf_{};
    uint8_t status_ = 0;
};

// Empty text is handled before the type letter is looked at: even letters that are refused with
// other text, such as 'M' or 'X', give status 0 and no error.
TEST_F(FieldBuffer, EmptyTextLeavesTheFieldNullForEveryLetter) {
    for (char type : std::string("ABCDFIRSLGMEXz?")) {
        Convert("", type, 8);
        EXPECT_EQ(status_, 0) << type;
        EXPECT_TRUE(UntouchedFrom(0)) << type;
    }
}

TEST_F(FieldBuffer, IntegersAndFloats) {
    Convert("-123", 'I', 4);
    EXPECT_EQ(status_, 1);
    EXPECT_EQ(Read<int32_t>(), -123);
    // Has to come before the 8-byte conversions below, which overwrite the guards after the fourth
    // byte.
    EXPECT_TRUE(UntouchedFrom(4));

    // The largest 32-bit signed value must fit without overflow.
    Convert("2147483647", 'A', 4);
    EXPECT_EQ(Read<int32_t>(), 2147483647);

    Convert("2.5e2", 'F', 8);
    EXPECT_EQ(Read<double>(), 250.0);
    EXPECT_TRUE(UntouchedFrom(8));

    Convert("12$.5", 'C', 8);
    EXPECT_EQ(Read<double>(), 12.5);
    Convert("$-7.25", 'C', 8);
    EXPECT_EQ(Read<double>(), -7.25);

    // The month comes first, so this is January 2. Noon adds half a day to the date number.
    Convert("1/2/2000 12:00 PM", 'D', 8);
    EXPECT_EQ(Read<double>(), rtl::EncodeDate(2000, 1, 2) + 0.5);
}

TEST_F(FieldBuffer, BooleanWritesOneByte) {
    for (const char* text : {"true", "True", "TRUE"}) {
        // Without the refill, the 1 written for the previous spelling would satisfy the check for
        // the next.
        buf_.fill(kGuard);
        Convert(text, 'B', 2);
        EXPECT_EQ(status_, 1);
        EXPECT_EQ(buf_[8], 1) << text;
        EXPECT_TRUE(UntouchedFrom(1)) << "the second byte is not written";
    }
    Convert("fAlSe", 'B', 2);
    EXPECT_EQ(buf_[8], 0);
}

// -1 differs from 1 only in the top bit of the last byte. 1e-40 is too small for the format and is
// stored as zero without an error, whereas a number that is too large throws EOverflow.
TEST_F(FieldBuffer, RealStoresSixBytes) {
    struct Case { const char* text; std::array<uint8_t, 6> bytes; };
    const Case cases[] = {
        {"1", {0x81, 0, 0, 0, 0, 0}}, {"-1", {0x81, 0, 0, 0, 0, 0x80}}, {"0", {0, 0, 0, 0, 0, 0}},
        {"1e-40", {0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        buf_.fill(kGuard);
        Convert(c.text, 'R', 6);
        EXPECT_EQ(status_, 1);
        EXPECT_EQ(Read<decltype(c.bytes)>(), c.bytes) << c.text;
        EXPECT_TRUE(UntouchedFrom(6));
    }
}

// maxLen counts the closing zero: with 6, five characters of "abcdefgh" remain. Shorter text is
// not padded, so "ab" writes three bytes, and a maxLen of 1 leaves room for the zero alone.
TEST_F(FieldBuffer, StringIsCutToMaxLenWithItsZero) {
    Convert("abcdefgh", 'S', 6);
    EXPECT_EQ(status_, 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(Field())), "abcde");
    EXPECT_TRUE(UntouchedFrom(6));

    buf_.fill(kGuard);
    Convert("ab", 'S', 6);
    EXPECT_EQ(std::memcmp(Field(), "ab\0", 3), 0);
    EXPECT_TRUE(UntouchedFrom(3));

    buf_.fill(kGuard);
    Convert("abc", 'S', 1);
    EXPECT_EQ(Field()[0], 0);
    EXPECT_TRUE(UntouchedFrom(1));
}

// Every failure leaves Status 0 and the field bytes as they were.
TEST_F(FieldBuffer, FailuresWriteNothing) {
    // A null message marks the cases where only the type letter is looked for in the error text,
    // not the full wording.
    struct Case { const char* text; char type; int maxLen; const char* message; };
    const Case cases[] = {
        {"yes", 'B', 2, "yes is not valid data for a boolean field."},
        {"x", 'M', 4, "Unrecognized field type."},
        {"x", 'L', 4, "Unrecognized field type."},
        {"x", 'X', 4, "Unrecognized field type."},
        {"1", 'q', 4, "Unrecognized field type."},
        // a destination too small for the type's fixed width is refused
        {"1", 'I', 2, nullptr}, {"1", 'A', 3, nullptr}, {"1", 'F', 4, nullptr}, {"1", 'C', 7, nullptr},
        {"1/1/2000", 'D', 0, nullptr}, {"1", 'R', 5, nullptr}, {"true", 'B', 0, nullptr},
        {"abc", 'S', 0, nullptr}, {"abc", 'S', -5, nullptr},
    };
    for (const auto& c : cases) {
        buf_.fill(kGuard);
        // Caught by hand because the message is examined as well. An exception of another type is
        // not caught here and fails the test.
        try {
            Convert(c.text, c.type, c.maxLen);
            ADD_FAILURE() << "no error for " << c.text << " as " << c.type;
        } catch (const ESVBError& e) {
            if (c.message) EXPECT_EQ(e.Message(), c.message);
            else EXPECT_NE(e.Message().find(std::string("type ") + c.type), std::string::npos) << e.Message();
        }
        EXPECT_EQ(status_, 0) << c.text << " " << c.type;
        EXPECT_TRUE(UntouchedFrom(0)) << c.text << " " << c.type;
    }
}

// Errors from the number and date parsers reach the caller with their own type, not as ESVBError.
// "$1,234.50" loses its dollar sign but still fails on the comma.
TEST_F(FieldBuffer, ConversionErrorsPassUnchanged) {
    struct Case { const char* text; char type; };
    const Case convertErrors[] = {{"12a", 'I'}, {"1.5", 'A'}, {"$1,234.50", 'C'}, {"abc", 'F'},
                                  {"1,5", 'R'}, {"13/45/2000", 'D'}, {"inf", 'F'}};
    for (const auto& c : convertErrors) {
        buf_.fill(kGuard);
        // A maxLen of 8 is wide enough for each of these types, so the text alone causes the
        // error.
        EXPECT_THROW(Convert(c.text, c.type, 8), rtl::EConvertError) << c.text;
        EXPECT_EQ(status_, 0);
        EXPECT_TRUE(UntouchedFrom(0)) << c.text;
    }
    buf_.fill(kGuard);
    EXPECT_THROW(Convert("1e39", 'R', 6), rtl::EOverflow);
    EXPECT_EQ(status_, 0);
    EXPECT_TRUE(UntouchedFrom(0));
}

TEST(StringToSVField, NullDestinationIsRefused) {
    // Starts at 7 to show that the status is cleared to 0 even though the call throws.
    uint8_t status = 7;
    EXPECT_THROW(StringToSVField(&status, nullptr, "5", 'I', 4), ESVBError);
    EXPECT_EQ(status, 0);
    // The destination is valid and large enough here, which leaves the null status pointer as the
    // only reason to refuse.
    uint8_t dest[4] = {};
    EXPECT_THROW(StringToSVField(nullptr, dest, "5", 'I', 4), ESVBError);
}

}  // namespace
}  // namespace sv
