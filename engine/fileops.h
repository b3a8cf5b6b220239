#pragma once
// The file set of a table and its table-information file.
//
// A table is named by the path of its table-information file; every other
// file of the set is that path with another extension:
//
//   ".svi"           table information                    always
//   ".svd"           data (record n at n x record size)   always
//   ".blb"           blobs                                when a field is L, G, M or E
//   ".sa1", ".sa2"   level-1 and level-2 file of index 0  one pair per index,
//   ".sb1", ".sb2"   ... of index 1                       letters a to m
//
// Table-information file (".svi"): 520-byte records, every integer 32-bit
// signed little-endian, every byte not named here zero. A text is a short
// string in a 64-byte area: a length byte and at most 63 characters.
//
//   record 0, header             records 1..F, fields          records F+1..F+X, indexes
//   320  field count F (1..76)   0    name (64-byte text)      0    name (64-byte text;
//   324  index count X (1..13)   64   zero                          empty for index 0)
//   328  data record size        65   type letter              320  field count K (1..10)
//   332  has-blob flag (1/0)     128  default text             324+4k  field number of
//   418  version, 6-byte real    192  minimum text                     key field k
//        (new tables: 4.0,       256  maximum text
//        83 00 00 00 00 00)      320  stored size
//                                324  offset in the record
//                                328  required (1/0)
//                                332+4k  parameter flag k: 0 required,
//                                        1 default, 2 minimum, 3 maximum
//
// The version decides the formats of the other files: Round(version x 10)
// below 30 selects the old index formats; the field parameter words and the
// three texts are meaningful only from version 2.0 on.
//
// Data record image: status bytes 0..F-1 (one per field), then the fields in
// field-number order, the first at F rounded up to a multiple of 4 and each
// next at the end of the previous one rounded up to a multiple of 4; the
// record size is the end of the last field rounded up to a multiple of 4. A
// field's stored size is the type's fixed size, and for S the declared length
// + 1 (the text and its zero byte). Example: I, S(10), R -> offsets 4, 8, 20,
// record size 28.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "definitions/deflists.h"

namespace sv::engine {

namespace svi {
inline constexpr std::size_t kRecordSize = 520;
inline constexpr std::size_t kTextArea = 64;
inline constexpr std::size_t kTextMax = 63;

// record 0
inline constexpr std::size_t kHeaderFieldCount = 320;
inline constexpr std::size_t kHeaderIndexCount = 324;
inline constexpr std::size_t kHeaderRecordSize = 328;
inline constexpr std::size_t kHeaderHasBlob = 332;
inline constexpr std::size_t kHeaderVersion = 418;   // 6 bytes
inline constexpr double kNewTableVersion = 4.0;

// records 1..F
inline constexpr std::size_t kFieldName = 0;
inline constexpr std::size_t kFieldType = 65;
inline constexpr std::size_t kFieldDefault = 128;
inline constexpr std::size_t kFieldMin = 192;
inline constexpr std::size_t kFieldMax = 256;
inline constexpr std::size_t kFieldSize = 320;
inline constexpr std::size_t kFieldOffset = 324;
inline constexpr std::size_t kFieldRequired = 328;
inline constexpr std::size_t kFieldParamFlags = 332;   // flag k at 332 + 4k, k = 0..3

// records F+1..F+X
inline constexpr std::size_t kIndexName = 0;
inline constexpr std::size_t kIndexFieldCount = 320;
inline constexpr std::size_t kIndexFieldNumbers = 324;   // field k at 324 + 4k

// Limits the writer checks and the open can rely on.
inline constexpr int kMaxFields = 76;
inline constexpr int kMaxIndexes = 13;
inline constexpr int kMaxIndexFields = 10;
inline constexpr int kMaxStringLength = 255;
}  // namespace svi

// ---- file names -------------------------------------------------------------

inline constexpr std::string_view kInfoExt = ".svi";
inline constexpr std::string_view kDataExt = ".svd";
inline constexpr std::string_view kBlobExt = ".blb";

// ".sa1" for level 1 of index 0, ".sb2" for level 2 of index 1, ...
// index 0..12, level 1 or 2.
std::string IndexFileExt(int index, int level);

// ---- record layout ----------------------------------------------------------

// One field as a definition list gives it: the type letter and, for S, the
// declared length.
struct TFieldShape {
    char TypeChar = 0;
    int DeclaredLength = 0;
};

// Offsets[i] and Sizes[i] of field i; RecordSize as stored in the header.
struct TRecordLayout {
    std::vector<int32_t> Offsets;
    std::vector<int32_t> Sizes;
    int32_t RecordSize = 0;
};

// The stored size of a field: declared length + 1 for S, else the type's
// fixed size. ESVBError for a letter outside the type table or an S length
// outside 0..255.
int32_t StoredFieldSize(char typeChar, int declaredLength);

// The layout of a record from the stored sizes (as read from field records).
// ESVBError for more than 76 fields or a size outside 1..256.
TRecordLayout LayoutFromStoredSizes(std::span<const int32_t> storedSizes);

// The layout of a record from letters and declared lengths.
TRecordLayout ComputeRecordLayout(std::span<const TFieldShape> fields);

// ---- writing a new table ----------------------------------------------------

// Refuses definitions the table files cannot hold, with ESVBError: a field
// count outside 1..76, an index count outside 1..13, an index with 0 or more
// than 10 fields or a field number outside the table, a type letter outside
// the type table, an S length outside 0..255.
void CheckTableDefinition(const TSVFieldList& fields, const TSVIndexList& indexes);

// Writes the table-information file Name with the extension ".svi" and
// creates the empty data, index and (when a blob field exists) blob files,
// replacing the files of the same names. Answers the number of records after
// the header (F + X).
//
// Definitions are checked first (CheckTableDefinition): a refused definition
// touches no file. When a file cannot be written the call removes every file
// it has written, the ".svi" included, before the platform's input/output
// error leaves it: a new table-information file never stands beside a set it
// does not describe. Old files of the set that were already replaced are
// lost; their content cannot be brought back.
int WriteTableInfo(std::string_view name, const TSVFieldList& fields, const TSVIndexList& indexes);

// ---- operations on a whole set ----------------------------------------------

inline constexpr int kFileSetRename = 0;
inline constexpr int kFileSetDelete = 1;
inline constexpr int kFileSetCopy = 2;
inline constexpr int kFileSetCreateOver = 3;
inline constexpr int kFileSetCreateNew = 4;

// Visits the files of the set Name1 in a fixed order: the blob file (when
// HasBlob and DoData), the table-information file (when DoInfo and Op is
// rename, delete or copy), the data file (when DoData), then level 1 and
// level 2 of each index 0..IndexCount-1 (when DoIndexes). Each visited file is
// checked (CheckOnly) or acted on; N1 and N2 are Name1 and Name2 with its
// extension:
//
//   Op            check                       action
//   0 rename      N1 exists, N2 does not      rename N1 to N2 (never replacing)
//   1 delete      N1 exists                   delete N1
//   2 copy        N1 exists, N2 does not      copy N1 to N2 (never replacing)
//   3 create over N1 exists                   create N1 empty
//   4 create new  N1 does not exist           create N1 empty
//
// "Create empty" writes the initial image of the file's kind (data: no bytes);
// the table-information file is never created here. Answers 1 when every
// visited step succeeded, -1 otherwise; an unknown Op or an IndexCount outside
// 0..13 answers -1 without touching anything. The callers check the whole set
// first (CheckOnly) and then act.
//
// The first failed step ends the operation, and what this call already did
// is undone before it answers: renamed files are renamed back, copies are
// deleted. A failed creation raises the platform's input/output error after
// the files this call created are removed. Deletions cannot be undone; the
// check pass is what protects a set from a partial delete.
//
// RecordSize is accepted for the callers' sake; the data file starts empty.
//
// Why, when given, gets the reason of a -1 in words a user can act on: the
// file a check refused ("the destination table already exists (copy.svd)"),
// or the step that failed with the system's reason and what became of the
// steps before it. It is left alone when the call answers 1.
int FileSetOperation(int op, int indexCount, int recordSize, std::string_view name1, std::string_view name2,
                     bool doData, bool doInfo, bool doIndexes, bool checkOnly, bool hasBlob,
                     std::string* why = nullptr);

// ---- initial files ----------------------------------------------------------
// Each creates (or empties) the file and writes its initial image; a file that
// cannot be written completely is removed and rtl::EInOutError raised.

// Twelve 1024-byte records (three 4096-byte blocks: free-block header, table
// counters, one empty data block), each {0, -1, zeros}.
inline constexpr std::size_t kLevel1InitialSize = 12 * 1024;
void CreateLevel1File(const std::string& fileName);

// Two 4096-byte records, the word at 4 + 20k (k = 0..199) -1 in both, word 0
// 1 in record 0 (one entry) and 2 in record 1 (entry 0: block 2, first
// record -1, zero prefix); every other byte zero.
inline constexpr std::size_t kLevel2InitialSize = 2 * 4096;
void CreateLevel2File(const std::string& fileName);

// One header block of B bytes, B = (max(payloadSize, 488) + 24) rounded down to
// a multiple of 512 (512 for every request below 1000), holding B in bytes
// 0-3, -1 (no free block) in bytes 4-7 and zero elsewhere. A request whose B
// would exceed 4096, the largest block the blob file accepts, raises
// rtl::EInOutError (EINVAL) before any file is touched.
inline constexpr int32_t kMaxBlobBlockSize = 4096;
int32_t BlobBlockSize(int payloadSize);
void CreateBlobFile(const std::string& fileName, int payloadSize);

}  // namespace sv::engine
