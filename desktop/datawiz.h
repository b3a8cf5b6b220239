#pragma once
// TDataConvertForm: the data transfer wizard. One modal form, four set-ups:
//   export     a table to a delimited or fixed-width text file;
//   table      import of another table's records into a table;
//   text       import of a text file's lines into a table;
//   restructure the record copy of a table restructure (old into new table).
// The creator calls exactly one Setup*, shows the form with ShowModal and
// frees it; the form owns no table. Pages (hidden tabs, in this order):
//   0 text format, 1 field widths, 2 format settings, 3 field mapping,
//   4 sample output.
// A text import runs 0, (1), 2, 3, 4; a table import or restructure starts on
// 3 and cannot go back; an export runs 0, 2, 4.
//
// Finish copies or writes and closes with OK; Cancel transfers nothing. The
// records a transfer posted stay (there is no undo). A restructure closes
// with OK only when every record went in without error or the user agreed to
// lose what was not copied; the designer goes on only on OK. A restructure
// also maps a same-named field whose type changed when its values convert,
// and asks as well when a same-named field is left unmapped while its old
// values are not all null. A value refused counts as an error; a value that
// came across shortened (a text cut to a shorter string field, a fraction
// rounded away) counts as a value cut to fit, in the summary and, in a
// restructure, in the question. A field made AutoInc keeps its converted
// values, and its counter starts above them, so a record without one gets a
// number no kept value has.
//
// The format and mapping logic sits in textformats.h; this class reads its
// controls and runs the pages and the record loops. Handlers may raise: the
// buttons run them under the program's exception catcher.
#include <QString>
#include <string>
#include <vector>

#include "desktop/tavonutils.h"
#include "desktop/textformats.h"
#include "platform/gui/modalform.h"
#include "platform/gui/text.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QStackedWidget;
class QStatusBar;
class QTableWidget;

namespace sv::db {
class TDataSet;
}

namespace sv::desktop {

class TDataConvertForm : public gui::ModalForm {
    Q_OBJECT
public:
    enum TPage { pgText = 0, pgFixedWidth = 1, pgFormat = 2, pgMapping = 3, pgOutput = 4 };

    explicit TDataConvertForm(QWidget* parent = nullptr);
    ~TDataConvertForm() override;

    // ---- Set-ups (exactly one, before ShowModal) -----------------------------
    // The names are file names, shown in captions, labels and mapping titles.
    void SetupExport(db::TDataSet& table, const gui::PathName& tableName);
    void SetupTableImport(db::TDataSet& source, db::TDataSet& dest, const gui::PathName& destName,
                          const gui::PathName& sourceName);
    // Raises rtl::EInOutError when the file cannot be read.
    void SetupTextImport(const std::string& path, db::TDataSet& dest, const gui::PathName& destName,
                         const gui::PathName& sourceName);
    void SetupRestructure(db::TDataSet& oldTable, db::TDataSet& newTable, const gui::PathName& oldFileName,
                          const gui::PathName& newFileName);

    // ---- Pages and buttons (what the buttons run) ----------------------------
    void NextBtnClick();
    void PriorBtnClick();
    void FinishBtnClick();
    int PageIndex() const;
    QString StatusText() const;

    // ---- State for callers and tests ----------------------------------------
    // The format controls read into settings.
    TTextFormat Format() const;
    const std::vector<int>& FieldMap() const { return fieldMap_; }
    const std::vector<std::string>& Pieces() const { return pieces_; }
    // The source's rows in the mapping grid that are drawn red.
    bool RowMarked(int row) const;
    // Summary of the last transfer: errors counted, records inserted.
    int LastErrors() const { return lastErrors_; }
    int LastInserted() const { return lastInserted_; }
    // Values cut to fit their fields: texts cut to a string field's size
    // (and, in a restructure, fractions rounded away by a change of type).
    int LastCut() const { return lastCut_; }
    // Text import: values in columns the mapping never offered.
    int LastNotImported() const { return lastNotImported_; }
    // Replaces today and the names the date parser uses (tests).
    void SetDateNames(const TDateNames& names) { dateNames_ = names; namesSet_ = true; }

    // The mapping page's choice box and grid: choosing entry `index` for
    // the grid's current row, as the user does.
    void ChooseSource(int row, int comboIndex);
    // Rebuilds the width grid from the sample line (what leaving the grid
    // does when a width was changed).
    void RefreshFixedWidthGrid();
    void SetDefaultWidths();

protected:
    bool CloseQuery() override;

private:
    void BuildUi();
    void ShowPage(int page);
    void UpdateButtons();
    void SetStatus(const QString& text);
    void SetBusyStatus(const QString& text, bool bold);
    QString StatusFor(int page) const;

    void ShowSourceSample();
    void ShowTextSample();
    void PrepareOutputGrid();
    int SampleRows() const;

    void MapTableFields();
    void MapTextFields();
    void BuildFieldMap();
    void RefreshMarks();
    void PostPendingEdit();
    void PreviewTextImport();
    void PreviewTableImport();
    void ShowExportSample();

    void CopyTableRecords();
    void NumberAboveConvertedValues();
    void ImportTextRecords();
    void EndOnFailedInsert();
    void TellTooManyPieces();
    std::vector<int> DroppedSourceFields() const;
    void ExportToFile();

    const TDateNames& DateNames();
    bool IsCsv() const;
    std::string SampleLine() const;
    std::vector<std::string> WidthCells() const;
    void WidthGridChanged(int row, int column);

    // Controls (object names as the form description names them).
    QLabel* importLabel_ = nullptr;
    QTableWidget* inputSG_ = nullptr;
    QStackedWidget* pc1_ = nullptr;
    QRadioButton* rgDelimited_ = nullptr;
    QRadioButton* rgFixed_ = nullptr;
    QTableWidget* fixedWidthSG_ = nullptr;
    QSpinBox* spinEdit1_ = nullptr;
    QPushButton* widthBtn_ = nullptr;
    QLabel* fldDelimLabel_ = nullptr;
    QComboBox* fldDelimCB_ = nullptr;
    QLabel* strDelimLabel_ = nullptr;
    QComboBox* strDelimCB_ = nullptr;
    QComboBox* dateFormatCB_ = nullptr;
    QCheckBox* firstRowCB_ = nullptr;
    QLabel* label5_ = nullptr;
    QTableWidget* sg1_ = nullptr;
    QComboBox* cb1_ = nullptr;
    QLabel* label4_ = nullptr;
    QLabel* targetLabel_ = nullptr;
    QTableWidget* outputSG_ = nullptr;
    QPushButton* cancelBtn_ = nullptr;
    QPushButton* priorBtn_ = nullptr;
    QPushButton* nextBtn_ = nullptr;
    QPushButton* finishBtn_ = nullptr;
    QStatusBar* statusBar1_ = nullptr;
    QLabel* statusText_ = nullptr;

    db::TDataSet* source_ = nullptr;
    db::TDataSet* dest_ = nullptr;
    std::string fileName_;
    TTextLines lines_;
    std::vector<std::string> pieces_;
    std::vector<int> fieldMap_;
    bool exporting_ = false;
    bool restructuring_ = false;
    bool keepOpen_ = false;
    bool widthChanged_ = false;
    bool refilling_ = false;
    int lastErrors_ = 0;
    int lastInserted_ = 0;
    int lastCut_ = 0;
    int lastNotImported_ = 0;
    std::size_t offeredPieces_ = 0;  // text import: pieces the mapping offers
    bool toldTooManyPieces_ = false;
    TDateNames dateNames_;
    bool namesSet_ = false;
};

// ---- Entry points for the table window and the table designer ---------------
// Each builds the wizard over `parent`, runs it modally and answers its
// modal result (Ok after a transfer, Cancel otherwise).
gui::ModalResult RunDataExport(QWidget* parent, db::TDataSet& table, const gui::PathName& tableName);
gui::ModalResult RunTableImport(QWidget* parent, db::TDataSet& source, db::TDataSet& dest,
                                const gui::PathName& destName, const gui::PathName& sourceName);
gui::ModalResult RunTextImport(QWidget* parent, const std::string& path, db::TDataSet& dest,
                               const gui::PathName& destName, const gui::PathName& sourceName);
gui::ModalResult RunRestructureCopy(QWidget* parent, db::TDataSet& oldTable, db::TDataSet& newTable,
                                    const gui::PathName& oldFileName, const gui::PathName& newFileName);

}  // namespace sv::desktop
