#pragma once
// TQRPrintForm: a table printed as a listing, one line per record, with the
// grid's columns side by side in the grid's widths and fonts; columns that do
// not fit across the page go to further band pairs (a title band and a data
// band), each listing every record again from a new page.
#include <QFont>
#include <QPageSize>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/gui/text.h"
#include "platform/report/quickreport.h"
#include "platform/report/reportprinter.h"

class QWidget;

namespace sv::db {
class TDataSet;
class TField;
}  // namespace sv::db

namespace sv::desktop {

class TForm2;

// What the listing reads of a data grid.
class TListingGridView {
public:
    virtual ~TListingGridView() = default;
    virtual int FieldCount() const = 0;  // columns, in display order
    virtual sv::db::TField* ColumnField(int index) const = 0;
    virtual int ColumnWidth(int index) const = 0;  // pixels
    virtual QFont Font() const = 0;
    virtual QFont TitleFont() const = 0;
};

// One column placed on a band pair: grid column index, left and width in
// report pixels from the left margin.
struct TColumnPlacement {
    int column;
    int left;
    int width;
    bool operator==(const TColumnPlacement&) const = default;
};

struct TLayoutColumn {
    int width;
    bool blob;
};

// Splits columns into band pairs across a page `pageWidth` wide. Blob
// columns are left out. A column that fits nowhere but on an empty pair is
// placed there at 12, as wide as it is but at most pageWidth - 2.
std::vector<std::vector<TColumnPlacement>> BuildColumnLayout(int pageWidth, const std::vector<TLayoutColumn>& columns);

// The report paper for a printer's paper: the codes that pass through, 0
// (Default: keep the designed size) for every other.
int PrinterPaperSize(QPageSize::PageSizeId printerPaper, bool sizeIsSet = true);
// The page size of a paper code (Letter for Default).
QPageSize::PageSizeId PaperSizeOfCode(int code);

sv::report::TReportFont ReportFontOf(const QFont& font);

class TQRPrintForm {
public:
    TQRPrintForm();
    ~TQRPrintForm();

    sv::report::TQuickReport QuickRep1;
    sv::report::TReportBand* PageHeaderBand1;
    sv::report::TReportBand* DetailBand1;

    // The printer's orientation and paper; both follow the current printer
    // unless a test sets them.
    QPageLayout::Orientation printerOrientation = QPageLayout::Portrait;
    QPageSize::PageSizeId printerPaper = QPageSize::Letter;
    void ReadCurrentPrinter();

    // `title` is report text (UTF-8); it also names the spreadsheet's sheet.
    void SetupReport(sv::db::TDataSet& table, const TListingGridView& grid, const std::string& title,
                     bool frame = false, bool second = false);
    void FreeReportControls();
    void BuildColumns(sv::db::TDataSet& table, const TListingGridView& grid);

    // The prepared pages.
    sv::report::TQRPrinter& Printer() { return printer_; }
    void Prepare();
    // Mode 0: the preview, which returns when its window is closed.
    void Preview(QWidget* parent);
    // Mode 1.
    void Print();
    // Mode 2: an Excel 2003 XML spreadsheet of the printed columns: a row of
    // field names, then one row per record, numbers as numbers.
    void ExportToExcel(const std::string& path);

    // How the preview window runs; the default shows it modally.
    std::function<void(TForm2&)> runPreview;

    const std::vector<sv::report::TReportBand*>& Bands() const { return bands_; }

private:
    sv::report::TReportBand* NewTitleBand(const QFont& font, bool newPage);
    sv::report::TReportBand* NewDataBand(sv::db::TDataSet& table, const QFont& font);

    std::vector<sv::report::TReportBand*> bands_;
    std::vector<sv::db::TField*> printed_;
    sv::db::TDataSet* table_ = nullptr;
    bool frame_ = false;
    bool second_ = false;
    sv::report::TQRPrinter printer_;
};

// The table window's print-table operation on any dataset and grid, titled
// with the table's file name; mode 0 preview, 1 print, 2 spreadsheet to `file`.
void PrintTable(sv::db::TDataSet& table, const TListingGridView& grid, const sv::gui::PathName& title, int mode,
                const std::string& file, QWidget* parent);

}  // namespace sv::desktop
