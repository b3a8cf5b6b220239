#pragma once
// TRTFFile / TRTFTable: a data grid, with every record of its dataset, as an
// RTF document that the desktop's program for RTF files then opens.
//
// Lengths in the document are twips (1/1440 inch); grid column widths are
// screen pixels. The columns are split into groups (TRTFTable) that fit the
// printable width; each group is its own RTF table carrying every record and
// its own header row, and groups are separated by a page break.
//
// The writer knows nothing of the engine: it sees the grid through
// TRTFGridView and the records through the grid's dataset.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sv::db {
class TDataSet;
class TField;
}  // namespace sv::db

namespace sv::wordproc {

// What the writer reads of a data grid. Columns below FieldCount() are each
// bound to a field (a column without one is skipped like a blob column).
class TRTFGridView {
public:
    virtual ~TRTFGridView() = default;
    virtual sv::db::TDataSet* DataSet() const = 0;  // of the grid's data source; may be null
    virtual int ColumnCount() const = 0;
    virtual int FieldCount() const = 0;             // fields the grid shows
    virtual sv::db::TField* ColumnField(int index) const = 0;
    virtual int ColumnWidth(int index) const = 0;   // pixels
    // The grid font's size in points, <= 0 when it is set in pixels only.
    virtual double FontPointSize() const = 0;
    virtual int FontPixelSize() const = 0;          // <= 0 when set in points
    virtual int HashWidth() const = 0;              // pixels of "#" in the grid font
};

// The paper and margins a page-setup dialog answered, in the locale's unit:
// thousandths of an inch (U.S.) or hundredths of a millimetre (metric).
struct TPageSetupValues {
    int PaperWidth = 0, PaperHeight = 0;
    int MarginLeft = 0, MarginTop = 0, MarginRight = 0, MarginBottom = 0;
};

class TRTFTable {
public:
    struct Column {
        sv::db::TField* Field;
    };
    std::vector<Column> Columns;
    std::vector<int> CellRights;  // parallel to Columns, twips from the left margin
    std::vector<std::string> Lines;
    bool HeaderRow = false;

    void AddColumn(sv::db::TField* field, int right);
    void WriteHeaderRow();
    void WriteDataRow();
    void EndTable();

private:
    void WriteCellDefinitions(const char* inner, const char* last);
};

class TRTFFile {
public:
    // `screenDpi`: the screen's horizontal logical pixels per inch. The
    // launcher, warning and page-setup dialog start as the GUI layer's.
    explicit TRTFFile(int screenDpi);

    std::vector<std::unique_ptr<TRTFTable>> Tables;
    const TRTFGridView* Grid = nullptr;
    sv::db::TDataSet* DataSet = nullptr;
    bool LaunchFile = false;
    bool PrintFile = false;
    std::string FileName;  // a path: UTF-8 as the file system gives it
    std::string HeaderText;
    int PaperWidth = 15840, PaperHeight = 12240;
    int MarginLeft = 1440, MarginRight = 1440, MarginTop = 1440, MarginBottom = 1440;
    int TwipsPerPixel = 0;
    int CellGap = 0;
    bool Landscape = true;

    // Hands the saved file to the desktop ("open", or "print" when `print`);
    // answers false when that failed. Empty: the GUI layer's shell.
    std::function<bool(const std::string& path, bool print)> Launcher;
    // Shows a warning. Empty: the GUI layer's message box.
    std::function<void(const std::string& text)> Warn;

    // Runs the page-setup dialog; a cancelled dialog changes nothing.
    void PageSetup();
    // The locale's measurement system: U.S. units (thousandths of an inch
    // from the dialog) or metric (hundredths of a millimetre).
    bool UsUnits = false;
    // Applies what a page-setup dialog answered; `usUnits` is the locale's
    // measurement system (true: thousandths of an inch).
    void ApplyPageSetup(const TPageSetupValues& values, bool usUnits);

    void Execute();
    void BuildTables();
    // The document head, every table and the closing brace.
    std::vector<std::string> BuildDocument();
    void SaveAndOpen(const std::vector<std::string>& lines);

    // Runs the page-setup dialog; nothing when cancelled. Empty: the GUI
    // layer's dialog.
    std::function<std::optional<TPageSetupValues>()> PageSetupDialog;

private:
    void ScaleToGridFont();
    int screenDpi_;
};

// Literal text for the document, 7-bit: backslash and braces escaped, a
// Windows-1252 byte above 127 written as \'hh. `Cp1252` takes table bytes
// as they are; `Path` takes UTF-8 and writes a character outside
// Windows-1252 as \uN? (N the signed 16-bit code unit).
std::string RtfEscapeCp1252(const std::string& bytes);
std::string RtfEscapePath(const std::string& utf8);

// Round to the nearest integer, exact halves to the even one.
int RoundEven(double value);

}  // namespace sv::wordproc
