#pragma once
// Text import and export formats of the data transfer wizard: reading a text
// file into lines, cutting a line into pieces (delimited or fixed width),
// converting a piece into a field, and writing records as text lines.
//
// Import files. A line ends at CR, LF or CR LF; a final line needs no end.
// The bytes are Windows-1252, except that a file with a UTF-8 or UTF-16
// byte-order mark, or one that is valid UTF-8 holding at least one
// multi-byte sequence, is decoded and converted to Windows-1252; a character
// the code page lacks (or a broken sequence in a marked file) becomes '?',
// and the line keeps the count of such characters.
//
// Export files: UTF-8 lines, each followed by CR LF; no byte-order mark, no
// end marker. The lines are laid out in the table's Windows-1252 text and
// converted as they are written, so fixed-width columns count characters,
// as the import cuts them. Fixed-width lines give each field display width
// + 6 characters (one more before it for an opening qualifier); a value
// longer than its column is cut there and counted. Delimited lines put a
// string field between qualifiers when one is chosen, doubling a qualifier
// inside, and the delimiter after every field but the table's last one (blob
// fields are skipped, so a table ending in a memo gives lines ending with
// the delimiter). Dates are written in the chosen part order with four-digit
// years, day and month without leading zeros, and the time of day when it
// is not midnight.
//
// Records: an empty line (nothing before its line end) makes none. A text
// import offers the columns of the widest of the file's first lines; a
// value in a column further right is not imported, and counted.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/tavonutils.h"
#include "engine/tabledefs.h"

namespace sv::db {
class TDataSet;
class TField;
}  // namespace sv::db

namespace sv::desktop {

// ---- Import file -----------------------------------------------------------

enum class TTextEncoding { Windows1252, Utf8, Utf8Bom, Utf16LE, Utf16BE };

// The lines of a text file, held once with their offsets.
// Invariant: every line lies inside the held text; no line holds CR or LF.
class TTextLines {
public:
    TTextLines() = default;
    // Raises rtl::EInOutError when the file cannot be read.
    static TTextLines LoadFromFile(const std::string& path);
    static TTextLines FromBytes(std::string bytes);

    int Count() const { return static_cast<int>(lines_.size()); }
    std::string_view Line(int index) const;
    // Characters of the line that Windows-1252 lacks (now '?').
    int Replaced(int index) const;
    TTextEncoding Encoding() const { return encoding_; }

private:
    struct Span {
        std::size_t offset;
        std::size_t length;
    };
    std::string text_;
    std::vector<Span> lines_;
    std::vector<std::pair<int, int>> replaced_;  // (line, count), ascending lines
    TTextEncoding encoding_ = TTextEncoding::Windows1252;
};

// ---- Format settings ---------------------------------------------------------

// What the wizard's format controls say.
struct TTextFormat {
    bool FixedWidth = false;
    char Delimiter = ',';
    char Qualifier = 0;            // 0: none
    bool FirstRow = false;         // import: line 0 is data; export: header line first
    std::string DateOrder = "MDY";
    std::vector<std::string> WidthCells;  // width grid column 1, rows 1..
    int DefaultWidth = 40;
};

// The field delimiter box: "[Comma]" ',', "[Tab]" TAB, "[Semicolon]" ';',
// "[Space]" ' ', a typed character, ',' when empty.
char FieldDelimiterFromText(std::string_view boxText);
// The string qualifier box: a quote character stands for itself, "(none)"
// and an empty box for none (0), else the typed character.
char StringQualifierFromText(std::string_view boxText);
// A ".CSV" file (any case) is always split with ',' and '"'.
bool IsCsvFile(std::string_view path);

// ---- Splitters ------------------------------------------------------------

// No table holds more fields than this, so no mapping can use more pieces of
// a line: the splitters stop there, which keeps a line of a million
// delimiters as cheap as a short one. Each splitter answers true when the
// line held more pieces than it kept.
inline constexpr std::size_t kMaxLinePieces = static_cast<std::size_t>(engine::kMaxFields);

// Clears Pieces and fills it with the line's pieces, at most MaxPieces.
// Blanks are the characters 0 to 32: a piece loses its leading blanks; a
// plain piece ends at the delimiter or a character below 32; a quoted piece
// runs to the next single qualifier, a doubled one inside standing for one,
// or to the end of the line when no qualifier closes it.
bool SplitDelimited(std::vector<std::string>& pieces, char delimiter, std::string_view line, char qualifier,
                    std::size_t maxPieces = kMaxLinePieces);

// The fixed-width cut: piece k takes the width in WidthCells[k-1] (the
// default width past the cells, for an empty cell, or for a width below 1),
// trimmed of characters up to ' '. Widths, when given, gets each piece's
// width. A cell that is no number raises rtl::EConvertError.
bool SplitFixedLine(std::vector<std::string>& pieces, std::vector<int>* widths, std::string_view line,
                    const std::vector<std::string>& widthCells, int defaultWidth,
                    std::size_t maxPieces = kMaxLinePieces);
// SplitFixedLine, then each piece trimmed again and, with a qualifier, one
// qualifier removed where it stands at the start and at the end.
bool SplitFixedFields(std::vector<std::string>& pieces, std::string_view line,
                      const std::vector<std::string>& widthCells, int defaultWidth, char qualifier);

// The import cut of one line: fixed width with qualifier removal, or
// delimited (',' and '"' for a CSV file).
bool CutImportLine(std::vector<std::string>& pieces, std::string_view line, const TTextFormat& format,
                   bool csvFile);

// ---- Records and field choices ------------------------------------------------

// A line with nothing before its line end holds no record: the import, its
// preview and the field choices pass it by.
inline bool IsEmptyLine(std::string_view line) { return line.empty(); }

// The field choices look at this many lines from the file's start: enough
// to pass a block of comments or a short first record and meet the columns
// a ragged file has further down.
inline constexpr int kChoiceSampleLines = 100;

// The pieces a text import offers for mapping: as many as the widest of the
// sampled lines has (line 0 counts even when it is a header, not data), at
// most kMaxLinePieces. Piece k is shown with its text in the first data line
// (from FirstDataLine on, empty lines passed by) that reaches it; it stays
// empty when no sampled data line does. Lines are cut as the mapping page
// cuts them: fixed width keeps qualifiers, a CSV file uses ',' and '"'.
struct TPieceChoices {
    std::vector<std::string> Samples;  // one per offered piece
    bool More = false;                 // a sampled line had pieces past the limit
};
TPieceChoices PieceChoices(const TTextLines& lines, int firstDataLine, const TTextFormat& format, bool csvFile);

// ---- Text to field ---------------------------------------------------------

// Stores Text into Field (whose record is in insert or edit state) by the
// field's type and answers the field's text afterwards. Numbers lose the
// thousand separators and trailing blanks, a currency text its first '$';
// a date-time is read with ParseDate in DateOrder then ParseTime, a text
// with fewer than three date parts clearing the field. Conversion errors
// pass to the caller; the field then keeps its value.
std::string SetFieldFromText(std::string_view text, db::TField& field, std::string_view dateOrder,
                             const TDateNames& names);
// The same conversion without the text afterwards (the import loop needs
// none, and making it costs as much as the conversion).
void StoreFieldText(std::string_view text, db::TField& field, std::string_view dateOrder, const TDateNames& names);
// True when storing Text keeps only part of it: a string field holds no more
// than its size.
bool CutToFit(std::string_view text, const db::TField& field);

// ---- Export ------------------------------------------------------------------

// Writes records of one table as lines. Holds no state but the count of
// values cut to fit their fixed-width columns.
class TExportWriter {
public:
    TExportWriter(db::TDataSet& table, TTextFormat format);

    // The field-name line.
    std::string Header();
    // The line of the table's current record.
    std::string Line();
    int CutValues() const { return cut_; }

private:
    std::string FieldText(db::TField& field, bool fixed) const;
    void Place(std::string& line, std::size_t& pos, std::string_view text, std::size_t room, bool quoted,
               bool countCut);

    db::TDataSet& table_;
    TTextFormat format_;
    std::string dateFormat_;
    int cut_ = 0;
};

// Up to Max lines (-1: all) from the first record; the table's position and
// its controls are restored whatever happens.
std::vector<std::string> BuildExportLines(db::TDataSet& table, const TTextFormat& format, int max);

struct TExportResult {
    int Records = 0;
    int CutValues = 0;
};

// Writes the whole table (the header first when FirstRow) into a temporary
// file beside Path, renamed over Path at the end; the temporary file is
// removed on failure. Progress gets the whole percentage each time it
// changes. Raises rtl::EInOutError on a write failure.
TExportResult ExportTable(db::TDataSet& table, const TTextFormat& format, const std::string& path,
                          const std::function<void(int percent)>& progress = {});

}  // namespace sv::desktop
