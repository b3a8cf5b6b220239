/*
 * Turns text files into lines, pieces and field values, and table records back into text files. On
 * import, FromBytes decodes the bytes into one Windows-1252 text and notes where each line lies,
 * CutImportLine picks the splitter for a line, and StoreFieldText converts a piece by the field's
 * type. PieceChoices runs the same splitters over the first lines to offer columns. On export, a
 * TExportWriter lays out the table's current record, while BuildExportLines and ExportTable do the
 * walking under a TablePositionGuard. The text in between has one byte per character, so widths,
 * sizes and offsets count both.
 */
#include "desktop/textformats.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "platform/data/dataset.h"
#include "platform/data/field.h"
#include "platform/rtl/convert.h"
#include "platform/rtl/cp1252.h"
#include "platform/rtl/errors.h"
#include "platform/rtl/formatsettings.h"

namespace sv::desktop {

namespace {

// ---- Decoding ----------------------------------------------------------------

// One UTF-8 sequence at I: the code point and its length, or length 0 when
// the bytes are no well-formed sequence (overlong forms and surrogates too).
struct Utf8Step {
    char32_t cp;
    std::size_t len;
};

Utf8Step NextUtf8(std::string_view s, std::size_t i) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    if (c < 0x80) return {c, 1};
    std::size_t len = 0;
    char32_t cp = 0, min = 0;
    if (c >= 0xC2 && c <= 0xDF) len = 2, cp = c & 0x1F, min = 0x80;
    else if (c >= 0xE0 && c <= 0xEF) len = 3, cp = c & 0x0F, min = 0x800;
    else if (c >= 0xF0 && c <= 0xF4) len = 4, cp = c & 0x07, min = 0x10000;
    else return {0, 0};
    // A sequence cut off by the end of the text is refused here, before the loop would read past
    // it.
    if (i + len > s.size()) return {0, 0};
    for (std::size_t k = 1; k < len; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return {0, 0};
        cp = cp << 6 | (b(i + k) & 0x3F);
    }
    // The smallest value for the length catches overlong forms: E0 80 80 decodes to 0, below
    // 0x800. Two-byte forms are already covered by the lead byte starting at C2.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0, 0};
    return {cp, len};
}

// True when S is valid UTF-8 with at least one multi-byte sequence.
bool LooksUtf8(std::string_view s) {
    bool multi = false;
    for (std::size_t i = 0; i < s.size();) {
        const Utf8Step st = NextUtf8(s, i);
        if (st.len == 0) return false;
        multi |= st.len > 1;
        i += st.len;
    }
    // Plain ASCII answers false. Its bytes mean the same in Windows-1252, so FromBytes can keep
    // them as they are.
    return multi;
}

// Appends the code page's byte for CP, or '?' counted in Replaced.
void PutChar(std::string& out, char32_t cp, std::vector<int>& replacedAt) {
    if (const auto byte = rtl::UnicodeToCp1252(cp)) {
        out.push_back(static_cast<char>(*byte));
    } else {
        // The offset is taken before the '?' is appended, so it points at the '?' itself. Offsets
        // are therefore added in ascending order, which FromBytes relies on when it shares them
        // out among the lines.
        replacedAt.push_back(static_cast<int>(out.size()));
        out.push_back('?');
    }
}

std::string DecodeUtf8(std::string_view s, std::vector<int>& replacedAt) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const Utf8Step st = NextUtf8(s, i);
        if (st.len == 0) {
            replacedAt.push_back(static_cast<int>(out.size()));
            out.push_back('?');
            ++i;
        } else {
            PutChar(out, st.cp, replacedAt);
            i += st.len;
        }
    }
    return out;
}

std::string DecodeUtf16(std::string_view s, bool bigEndian, std::vector<int>& replacedAt) {
    std::string out;
    out.reserve(s.size() / 2);
    const auto unit = [&](std::size_t i) -> char32_t {
        const auto lo = static_cast<unsigned char>(s[i + (bigEndian ? 1 : 0)]);
        const auto hi = static_cast<unsigned char>(s[i + (bigEndian ? 0 : 1)]);
        return static_cast<char32_t>(hi << 8 | lo);
    };
    std::size_t i = 0;
    for (; i + 1 < s.size(); i += 2) {
        char32_t u = unit(i);
        // The test on i + 3 makes sure both bytes of the second unit exist. A pair is joined into
        // one code point, so it costs one '?' at most: D83D DE00 gives 0x10000 + (0x3D << 10) +
        // 0x200 = 0x1F600.
        if (u >= 0xD800 && u <= 0xDBFF && i + 3 < s.size()) {
            const char32_t v = unit(i + 2);
            if (v >= 0xDC00 && v <= 0xDFFF) {
                i += 2;
                PutChar(out, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00), replacedAt);
                continue;
            }
        }
        // A surrogate without its partner is replaced alone. The unit after it has not been
        // consumed and is decoded on its own in the next turn.
        if (u >= 0xD800 && u <= 0xDFFF) {
            replacedAt.push_back(static_cast<int>(out.size()));
            out.push_back('?');
        } else {
            PutChar(out, u, replacedAt);
        }
    }
    if (i < s.size()) {  // an odd byte at the end
        replacedAt.push_back(static_cast<int>(out.size()));
        out.push_back('?');
    }
    return out;
}

// ---- Small text helpers -------------------------------------------------------

bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

// The result is a view into S and lives no longer than the text behind it. IsBlank compares
// unsigned values; with a signed char, accented letters from 0x80 up would be negative and be
// trimmed as blanks.
std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

// Changes ASCII letters alone, whatever the locale; bytes from 0x80 up stay as they are.
std::string Upper(std::string_view s) {
    std::string u(s);
    for (char& c : u) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    }
    return u;
}

// The short date format for a part order: "d/m/yyyy" for "DMY".
std::string DateFormatFor(std::string_view order, char separator) {
    std::string f;
    for (char c : order) {
        if (!f.empty()) f.push_back(separator);
        switch (c) {
            case 'D': case 'd': f += "d"; break;
            case 'M': case 'm': f += "m"; break;
            // Whatever is neither day nor month stands for the year, so the order string is not
            // checked here.
            default: f += "yyyy"; break;
        }
    }
    return f;
}

}  // namespace

// ---- TTextLines -----------------------------------------------------------------

TTextLines TTextLines::LoadFromFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw rtl::EInOutError(errno, "Cannot open file \"" + path + "\". " + std::strerror(errno));
    std::string bytes;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    in.seekg(0, std::ios::beg);
    if (size > 0) {
        bytes.resize(static_cast<std::size_t>(size));
        in.read(bytes.data(), size);
    }
    // An empty file skips the read, leaving gcount at 0, and passes as a text without lines. A
    // failed seek or tell leaves the stream in a failed state and is caught here together with a
    // short read.
    if (!in || in.gcount() != std::max<std::streamoff>(size, 0))
        throw rtl::EInOutError(EIO, "Read error on file \"" + path + "\"");
    return FromBytes(std::move(bytes));
}

TTextLines TTextLines::FromBytes(std::string bytes) {
    TTextLines t;
    std::vector<int> replacedAt;  // offsets into the decoded text
    const std::string_view b(bytes);
    // The marks must be tested before LooksUtf8: EF BB BF is itself a valid multi-byte sequence,
    // so a marked file would pass as plain UTF-8 and keep its mark as a character of the first
    // line.
    if (b.substr(0, 3) == "\xEF\xBB\xBF") {
        t.encoding_ = TTextEncoding::Utf8Bom;
        t.text_ = DecodeUtf8(b.substr(3), replacedAt);
    } else if (b.substr(0, 2) == "\xFF\xFE") {
        t.encoding_ = TTextEncoding::Utf16LE;
        t.text_ = DecodeUtf16(b.substr(2), false, replacedAt);
    } else if (b.substr(0, 2) == "\xFE\xFF") {
        t.encoding_ = TTextEncoding::Utf16BE;
        t.text_ = DecodeUtf16(b.substr(2), true, replacedAt);
    } else if (LooksUtf8(b)) {
        t.encoding_ = TTextEncoding::Utf8;
        t.text_ = DecodeUtf8(b, replacedAt);
    } else {
        t.text_ = std::move(bytes);
    }

    // Lines are searched in the decoded text, not in the raw bytes, because in UTF-16 a byte 0A or
    // 0D can be half of another character, as in U+010A.
    const std::string& s = t.text_;
    std::size_t start = 0, i = 0;
    auto next = replacedAt.begin();
    // Ends the line that began at Start. The walk through the replaced offsets moves forward
    // alongside the lines, so each offset is counted once, and a line without replacements gets no
    // entry in the list.
    const auto close = [&](std::size_t end) {
        int count = 0;
        while (next != replacedAt.end() && static_cast<std::size_t>(*next) < end) ++count, ++next;
        if (count) t.replaced_.emplace_back(static_cast<int>(t.lines_.size()), count);
        t.lines_.push_back({start, end - start});
    };
    while (i < s.size()) {
        const char c = s[i];
        if (c == '\r' || c == '\n') {
            close(i);
            // CR LF is stepped over as one end, otherwise each such line would be followed by an
            // empty one. "a\r\n\r\nb" gives the spans (0, 1), (3, 0) and (5, 1).
            i += (c == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ? 2 : 1;
            start = i;
        } else {
            ++i;
        }
    }
    // Text after the last line end is a line too. When the text finishes with a line end, Start
    // equals the size and no empty extra line is made.
    if (start < s.size()) close(s.size());
    return t;
}

// The view points into the held text, so it must not outlive this object. An index outside the
// lines raises std::out_of_range; a negative one becomes a huge unsigned value and fails the same
// way.
std::string_view TTextLines::Line(int index) const {
    const Span& sp = lines_.at(static_cast<std::size_t>(index));
    return std::string_view(text_).substr(sp.offset, sp.length);
}

int TTextLines::Replaced(int index) const {
    // Stored counts are at least 1, so searching for (index, 0) lands on the line's own entry if
    // it has one, else on that of a later line.
    const auto it = std::lower_bound(replaced_.begin(), replaced_.end(), std::make_pair(index, 0));
    return (it != replaced_.end() && it->first == index) ? it->second : 0;
}

// ---- Format settings ----------------------------------------------------------------

char FieldDelimiterFromText(std::string_view boxText) {
    if (boxText == "[Comma]") return ',';
    if (boxText == "[Tab]") return '\t';
    if (boxText == "[Semicolon]") return ';';
    if (boxText == "[Space]") return ' ';
    // Of a longer typed text only the first character counts, so ";x" gives ';'.
    return boxText.empty() ? ',' : boxText.front();
}

char StringQualifierFromText(std::string_view boxText) {
    if (boxText.empty() || boxText == "(none)") return 0;
    return boxText.front();
}

// The extension is looked for after the last slash, so a dot in a folder name does not count. Only
// the last extension matters: "a.csv.txt" is no CSV file.
bool IsCsvFile(std::string_view path) {
    const auto slash = path.find_last_of('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.find_last_of('.');
    return dot != std::string_view::npos && Upper(name.substr(dot)) == ".CSV";
}

// ---- Splitters ---------------------------------------------------------------------

bool SplitDelimited(std::vector<std::string>& pieces, char delimiter, std::string_view line, char qualifier,
                    std::size_t maxPieces) {
    pieces.clear();
    const std::size_t n = line.size();
    std::size_t i = 0;
    // NUL counts as a blank: a plain piece stops at it, so something must
    // step over it or the walk would never move on.
    const auto skipBlanks = [&] {
        while (i < n && IsBlank(line[i])) ++i;
    };
    // From here on, each turn starts at a character that is either no blank or the delimiter.
    // Every turn then consumes something: a quoted piece takes its qualifier, a plain one its
    // text, and an empty one the delimiter after it.
    skipBlanks();
    while (i < n) {
        // Something is left after the last piece that can be kept.
        if (pieces.size() >= maxPieces) return true;
        if (qualifier != 0 && line[i] == qualifier) {
            std::string piece;
            std::size_t j = i + 1;
            while (j < n) {
                if (line[j] == qualifier) {
                    // A doubled qualifier adds one to the piece and reading goes on: with '"', the
                    // input "a""b" in quotes gives a"b. This undoes the doubling that
                    // TExportWriter::Line does.
                    if (j + 1 < n && line[j + 1] == qualifier) {
                        piece.push_back(qualifier);
                        j += 2;
                        continue;
                    }
                    ++j;
                    break;
                }
                piece.push_back(line[j++]);
            }
            // A quote left open keeps everything up to the line's end.
            pieces.push_back(std::move(piece));
            i = j;
        } else {
            const std::size_t start = i;
            while (i < n && line[i] != delimiter && static_cast<unsigned char>(line[i]) >= 32) ++i;
            pieces.emplace_back(line.substr(start, i - start));
        }
        skipBlanks();
        // Takes one delimiter per piece, so "a,,b" gives "a", "" and "b": the second turn starts
        // on a comma and yields an empty piece. A delimiter at the very end adds no piece, so "a,"
        // gives just "a".
        if (i < n && line[i] == delimiter) {
            ++i;
            skipBlanks();
        }
    }
    return false;
}

bool SplitFixedLine(std::vector<std::string>& pieces, std::vector<int>* widths, std::string_view line,
                    const std::vector<std::string>& widthCells, int defaultWidth, std::size_t maxPieces) {
    pieces.clear();
    if (widths) widths->clear();
    const int fallback = defaultWidth >= 1 ? defaultWidth : 1;
    std::size_t pos = 0;
    // Rows of the width grid and pieces advance together. With cells "3" and "" and a default of
    // 4, "12345678" is cut into "123", "4567" and "8", with widths 3, 4 and 4; the last piece is
    // short because substr stops at the line's end.
    for (std::size_t row = 0; pos < line.size(); ++row) {
        if (pieces.size() >= maxPieces) return true;
        int width = fallback;
        if (row < widthCells.size() && !widthCells[row].empty()) {
            width = rtl::StrToInt(widthCells[row]);
            // A width below 1 could never move the cut on.
            if (width < 1) width = fallback;
        }
        pieces.emplace_back(TrimBlanks(line.substr(pos, static_cast<std::size_t>(width))));
        if (widths) widths->push_back(width);
        pos += static_cast<std::size_t>(width);
    }
    return false;
}

bool SplitFixedFields(std::vector<std::string>& pieces, std::string_view line,
                      const std::vector<std::string>& widthCells, int defaultWidth, char qualifier) {
    const bool more = SplitFixedLine(pieces, nullptr, line, widthCells, defaultWidth);
    for (std::string& p : pieces) {
        std::string_view v = TrimBlanks(p);
        // Blanks inside the qualifiers survive, as nothing is trimmed after they are removed. The
        // second emptiness test matters for a piece that is a single qualifier, which the first
        // removal has already used up.
        if (qualifier != 0) {
            if (!v.empty() && v.front() == qualifier) v.remove_prefix(1);
            if (!v.empty() && v.back() == qualifier) v.remove_suffix(1);
        }
        // V is a view into P, so the new text is built as a separate string before P is
        // overwritten.
        p = std::string(v);
    }
    return more;
}

// Fixed width wins over the CSV rule: a .CSV file imported with fixed width is cut by the width
// cells and uses the chosen qualifier.
bool CutImportLine(std::vector<std::string>& pieces, std::string_view line, const TTextFormat& format,
                   bool csvFile) {
    if (format.FixedWidth) return SplitFixedFields(pieces, line, format.WidthCells, format.DefaultWidth, format.Qualifier);
    if (csvFile) return SplitDelimited(pieces, ',', line, '"');
    return SplitDelimited(pieces, format.Delimiter, line, format.Qualifier);
}

TPieceChoices PieceChoices(const TTextLines& lines, int firstDataLine, const TTextFormat& format, bool csvFile) {
    TPieceChoices choices;
    std::vector<std::string> pieces;
    std::size_t shown = 0;  // pieces that have their text from a data line
    const int sampled = std::min(lines.Count(), kChoiceSampleLines);
    for (int i = 0; i < sampled; ++i) {
        const std::string_view line = lines.Line(i);
        if (format.FixedWidth) choices.More |= SplitFixedLine(pieces, nullptr, line, format.WidthCells, format.DefaultWidth);
        else if (csvFile) choices.More |= SplitDelimited(pieces, ',', line, '"');
        else choices.More |= SplitDelimited(pieces, format.Delimiter, line, format.Qualifier);
        // Header and empty lines get this far and can widen the choice, but the test below keeps
        // their text from being shown.
        if (pieces.size() > choices.Samples.size()) choices.Samples.resize(pieces.size());
        if (i < firstDataLine || IsEmptyLine(line)) continue;
        // Shown only grows, so the first data line reaching a piece keeps it. If one data line has
        // 2 pieces and the next has 4, the second supplies just pieces 2 and 3, counted from 0.
        // Moving the strings out is fine because the splitter clears Pieces for the next line.
        for (; shown < pieces.size(); ++shown) choices.Samples[shown] = std::move(pieces[shown]);
    }
    return choices;
}

// ---- Text to field ----------------------------------------------------------------------

std::string SetFieldFromText(std::string_view text, db::TField& field, std::string_view dateOrder,
                             const TDateNames& names) {
    StoreFieldText(text, field, dateOrder, names);
    return field.Text();
}

void StoreFieldText(std::string_view text, db::TField& field, std::string_view dateOrder, const TDateNames& names) {
    std::string s(text);
    const db::TFieldType type = field.DataType();
    // Brings a number into the form handed to SetText. With ',' as thousand separator, the
    // currency text "$1,234.50 " becomes " 1234.50": the '$' turns into a blank rather than being
    // erased.
    if (type == db::ftInteger || type == db::ftFloat || type == db::ftCurrency) {
        const char sep = rtl::DefaultFormatSettings().ThousandSeparator;
        s.erase(std::remove(s.begin(), s.end(), sep), s.end());
        while (!s.empty() && IsBlank(s.back())) s.pop_back();
        if (type == db::ftCurrency) {
            if (const auto dollar = s.find('$'); dollar != std::string::npos) s[dollar] = ' ';
        }
        field.SetText(s);
    } else if (type == db::ftDateTime) {
        double date = 0;
        const int p = ParseDate(s, dateOrder, 1, date, names);
        if (p < 1) {
            field.Clear();
        } else {
            double time = 0;
            ParseTime(s, p, time);
            // Before day zero the time counts away from zero, so it is subtracted: date -2 with
            // time 0.25 is stored as -2.25. Adding it would give -1.75, which belongs to another
            // day.
            field.SetAsDateTime(date >= 0 ? date + time : date - time);
        }
    } else {
        field.SetText(s);
    }
}

bool CutToFit(std::string_view text, const db::TField& field) {
    return field.DataType() == db::ftString && text.size() > static_cast<std::size_t>(field.Size());
}

// ---- Export -------------------------------------------------------------------------------

TExportWriter::TExportWriter(db::TDataSet& table, TTextFormat format)
    : table_(table), format_(std::move(format)) {
    // Reads the order from the member, because the parameter has been moved from by now.
    dateFormat_ = DateFormatFor(format_.DateOrder, rtl::DefaultFormatSettings().DateSeparator);
}

std::string TExportWriter::FieldText(db::TField& field, bool fixed) const {
    // A null number or date gives an empty text here instead of being formatted as a zero value; a
    // null string goes on to the field's own text.
    if (field.IsNull() && field.DataType() != db::ftString) return {};
    char buf[512];
    switch (field.DataType()) {
        case db::ftFloat:
            if (fixed) {
                // The decimals follow from the display width, so a width of 10 gives 6. With at
                // most 40 decimals even the largest double stays well below the buffer's 512
                // characters.
                const int decimals = std::clamp(field.DisplayWidth() - 4, 0, 40);
                const int n = std::snprintf(buf, sizeof buf, "%.*f ", decimals, field.AsFloat());
                std::string out(buf, static_cast<std::size_t>(std::clamp(n, 0, static_cast<int>(sizeof buf) - 1)));
                // The locale's decimal separator, as the field's own text uses.
                for (char& c : out) if (c == '.') c = rtl::DefaultFormatSettings().DecimalSeparator;
                return out;
            }
            return field.Text();
        case db::ftCurrency: {
            const int n = std::snprintf(buf, sizeof buf, "$%.2f ", field.AsFloat());
            std::string out(buf, static_cast<std::size_t>(std::clamp(n, 0, static_cast<int>(sizeof buf) - 1)));
            for (char& c : out) if (c == '.') c = rtl::DefaultFormatSettings().DecimalSeparator;
            return out;
        }
        case db::ftDateTime: {
            // Works on a copy of the settings, so the chosen part order does not affect dates
            // formatted elsewhere.
            rtl::FormatSettings fs = rtl::DefaultFormatSettings();
            fs.ShortDateFormat = dateFormat_;
            return rtl::DateTimeToStr(field.AsDateTime(), fs);
        }
        default:
            return field.Text();
    }
}

// Writes Text at Pos, cut to Room characters (counted when CountCut), and
// the line grows when an added qualifier reaches past its end.
void TExportWriter::Place(std::string& line, std::size_t& pos, std::string_view text, std::size_t room,
                          bool quoted, bool countCut) {
    // Pos is moved past what was written, which need not fill the column. The callers therefore
    // pass a copy and advance their own position by the full column.
    const auto put = [&](char c) {
        if (pos >= line.size()) line.resize(pos + 1, ' ');
        line[pos++] = c;
    };
    if (quoted) put(format_.Qualifier);
    if (text.size() > room) {
        text = text.substr(0, room);
        if (countCut) ++cut_;
    }
    for (char c : text) put(c);
    if (quoted) put(format_.Qualifier);
}

std::string TExportWriter::Header() {
    std::string line;
    const int count = table_.FieldCount();
    if (format_.FixedWidth) {
        std::size_t width = 1;
        for (int i = 0; i < count; ++i) {
            db::TField& f = table_.Fields(i);
            width += static_cast<std::size_t>(std::max<int>(f.DisplayWidth(), static_cast<int>(f.FieldName.size())) + 6);
        }
        line.assign(width, ' ');
        std::size_t pos = 0;
        for (int i = 0; i < count; ++i) {
            db::TField& f = table_.Fields(i);
            if (f.IsBlob()) continue;
            const bool quoted = format_.Qualifier != 0;
            const std::size_t column = static_cast<std::size_t>(f.DisplayWidth() + 6);
            // Each name starts at its column whatever the length of the one before, since P is a
            // throwaway copy of the position.
            std::size_t p = pos;
            Place(line, p, f.FieldName, quoted ? column - 1 : column, quoted, false);
            pos += column + (quoted ? 1 : 0);
        }
        return line;
    }
    for (int i = 0; i < count; ++i) {
        db::TField& f = table_.Fields(i);
        if (f.IsBlob()) continue;
        if (format_.Qualifier) line.push_back(format_.Qualifier);
        line += f.FieldName;
        if (format_.Qualifier) line.push_back(format_.Qualifier);
        if (i != count - 1) line.push_back(format_.Delimiter);
    }
    return line;
}

std::string TExportWriter::Line() {
    std::string line;
    const int count = table_.FieldCount();
    if (format_.FixedWidth) {
        std::size_t width = 1;
        for (int i = 0; i < count; ++i) width += static_cast<std::size_t>(table_.Fields(i).DisplayWidth() + 6);
        line.assign(width, ' ');
        std::size_t pos = 0;
        for (int i = 0; i < count; ++i) {
            db::TField& f = table_.Fields(i);
            if (f.IsBlob()) continue;
            const bool quoted = format_.Qualifier != 0 && f.DataType() == db::ftString;
            const std::size_t column = static_cast<std::size_t>(f.DisplayWidth() + 6);
            // The closing qualifier must stay inside the column too.
            std::size_t p = pos;
            // With a display width of 10 a quoted column is 16 and the room 15: the opening
            // qualifier is at 0, the text at 1 to 15 at most, and the closing one at 16 or
            // directly after a shorter text. The next field starts at 17. An unquoted value gets
            // all 16 characters.
            Place(line, p, FieldText(f, true), quoted ? column - 1 : column, quoted, true);
            pos += column + (quoted ? 1 : 0);
        }
        return line;
    }
    for (int i = 0; i < count; ++i) {
        db::TField& f = table_.Fields(i);
        if (f.IsBlob()) continue;
        const bool quoted = format_.Qualifier != 0 && f.DataType() == db::ftString;
        const std::string text = FieldText(f, false);
        if (quoted) {
            line.push_back(format_.Qualifier);
            for (char c : text) {
                // Doubled, as the splitter reads it back.
                if (c == format_.Qualifier) line.push_back(c);
                line.push_back(c);
            }
            line.push_back(format_.Qualifier);
        } else {
            line += text;
        }
        if (i != count - 1) line.push_back(format_.Delimiter);
    }
    return line;
}

namespace {

// Keeps the table's record and its controls as they were around a walk.
class TablePositionGuard {
public:
    // The bookmark is taken before the controls are disabled. If taking it fails, the destructor
    // does not run, and no disabled controls are left behind.
    explicit TablePositionGuard(db::TDataSet& table) : table_(table), mark_(table.GetBookmark()) {
        table_.DisableControls();
    }
    // An exception leaving a destructor would end the program, so each risky step has its own try.
    // Freeing the bookmark and enabling the controls thus happen even when going back fails, and
    // the controls come on last, after the position is restored.
    ~TablePositionGuard() {
        try {
            if (mark_ && table_.BookmarkValid(mark_)) table_.GotoBookmark(mark_);
        } catch (...) {
            // the position is a courtesy; the walk's own failure matters more
        }
        try {
            table_.FreeBookmark(mark_);
        } catch (...) {
        }
        table_.EnableControls();
    }
    // The guard owns its bookmark; a copy would free it twice and enable the controls once too
    // often.
    TablePositionGuard(const TablePositionGuard&) = delete;
    TablePositionGuard& operator=(const TablePositionGuard&) = delete;

private:
    db::TDataSet& table_;
    db::TBookmark mark_;
};

}  // namespace

std::vector<std::string> BuildExportLines(db::TDataSet& table, const TTextFormat& format, int max) {
    std::vector<std::string> lines;
    // Must come before First, which moves the record the guard has to remember.
    TablePositionGuard guard(table);
    TExportWriter writer(table, format);
    table.First();
    while ((max < 0 || static_cast<int>(lines.size()) < max) && !table.Eof()) {
        lines.push_back(writer.Line());
        table.Next();
    }
    return lines;
}

TExportResult ExportTable(db::TDataSet& table, const TTextFormat& format, const std::string& path,
                          const std::function<void(int percent)>& progress) {
    // The old file stays until the new one is whole.
    std::string tmpl = path + ".XXXXXX";
    // mkstemp replaces the X's in the string itself, so Tmpl is the real file name from here on.
    // Lying in the same directory as Path, the file can be renamed over it without crossing file
    // systems.
    const int fd = mkstemp(tmpl.data());
    if (fd < 0) throw rtl::EInOutError(errno, "Cannot create file \"" + path + "\". " + std::strerror(errno));
    // The umask can be read only by setting it, hence the second call to put it back. mkstemp
    // creates files for the owner alone; with a umask of 022 this gives the usual 0644.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    FILE* out = fdopen(fd, "wb");
    if (!out) {
        const int e = errno;
        ::close(fd);
        std::remove(tmpl.c_str());
        throw rtl::EInOutError(e, "Cannot create file \"" + path + "\". " + std::strerror(e));
    }
    TExportResult result;
    try {
        // The lines are laid out in table text; the file holds UTF-8.
        const auto write = [&](const std::string& cp1252) {
            const std::string line = rtl::Cp1252ToUtf8(cp1252);
            if (std::fwrite(line.data(), 1, line.size(), out) != line.size() || std::fputs("\r\n", out) < 0)
                throw rtl::EInOutError(errno, "Write error on file \"" + path + "\". " + std::strerror(errno));
        };
        // Lives inside the try block, so the table is back at its record before the handler below
        // deletes the file.
        TablePositionGuard guard(table);
        TExportWriter writer(table, format);
        if (format.FirstRow) write(writer.Header());
        const int total = table.RecordCount();
        int shown = -1;
        table.First();
        while (!table.Eof()) {
            write(writer.Line());
            ++result.Records;
            table.Next();
            // The 100LL makes the product 64-bit, as an int would overflow beyond some 21 million
            // records. Three records report 33, 66 and 100; an empty table reports nothing.
            const int percent = total > 0 ? static_cast<int>(100LL * result.Records / total) : 100;
            if (progress && percent != shown) progress(shown = percent);
        }
        result.CutValues = writer.CutValues();
        // fflush hands the buffered text to the system and fsync waits for it to reach the disk.
        // Both come before the rename, so the old file is not replaced by one whose contents are
        // still unwritten.
        if (std::fflush(out) != 0 || fsync(fileno(out)) != 0)
            throw rtl::EInOutError(errno, "Write error on file \"" + path + "\". " + std::strerror(errno));
    } catch (...) {
        std::fclose(out);
        std::remove(tmpl.c_str());
        throw;
    }
    // The rename is tried only after a successful close, which can still report a write error. The
    // stream is gone either way, so just the file is removed, and errno is saved first because the
    // removal may change it.
    if (std::fclose(out) != 0 || std::rename(tmpl.c_str(), path.c_str()) != 0) {
        const int e = errno;
        std::remove(tmpl.c_str());
        throw rtl::EInOutError(e, "Cannot write file \"" + path + "\". " + std::strerror(e));
    }
    return result;
}

}  // namespace sv::desktop
