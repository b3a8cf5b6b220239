/*
 * Runs one wizard dialog for four jobs: exporting a dataset to text, importing from a table,
 * importing from a text file, and copying records from an old table into its restructured form. A
 * Setup method fixes the job through exporting_, restructuring_ and source_ (null only for a text
 * import), and later branches read these. Next moves through the pages and does the work of the
 * page being left, so the mapping is turned into fieldMap_ before the preview and before Finish,
 * which is enabled on the last page only. Previews write into the destination's current record and
 * cancel it; Finish posts real records or writes the file. The Run functions at the end each build
 * a form, set it up and show it modally.
 */
#include "desktop/datawiz.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStatusBar>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>
#include <cmath>
#include <filesystem>

#include "component/sorvandel.h"
#include "platform/data/dataset.h"
#include "platform/data/field.h"
#include "platform/gui/dialogs.h"
#include "platform/gui/services.h"
#include "platform/gui/text.h"
#include "platform/rtl/convert.h"
#include "platform/rtl/errors.h"

namespace sv::desktop {

namespace {

using gui::FromCp1252;

// Indexed by page number in StatusFor, so the order must stay that in which BuildUi adds the pages
// to the stack.
const char* const kImportStatus[] = {
    "Data Import assistant", "Field width separating fields in the import text",
    "Formatting information used to process the import text data",
    "Map import data fields from the pull down list to the target table's fields",
    "Sample processed data using the current import settings"};
// The two empty texts stand for the width and mapping pages, which an export steps over; they keep
// the other entries at their page's index.
const char* const kExportStatus[] = {"Data Export assistant", "",
                                     "Formatting information used to prepare the export data", "",
                                     "Sample output data using the current export settings"};

// In a text import the same role holds the position of a piece in the cut line, not a field index.
constexpr int kSourceRole = Qt::UserRole + 1;  // a mapping row's source field index
// Must stay negative, and exactly -1: BuildFieldMap and the previews take any value from 0 up as a
// real source, and MapTextFields gets this value by subtracting 1 from combo entry 0.
constexpr int kNoField = -1;

std::string BaseName(const std::string& path) { return std::filesystem::path(path).filename().string(); }

// When the text has no conversion the result is an empty string, so callers see such a cell or
// combo text as if it were blank.
std::string ToBytes(const QString& s) { return gui::ToCp1252(s).value_or(std::string()); }

// The samples show the start of a text only: a grid cell or list entry lays
// out the whole text each time it is painted, and a line of megabytes would
// make every repaint take seconds while the cell shows a few dozen characters.
constexpr std::size_t kShownLineChars = 4096;  // a sample line
constexpr std::size_t kShownPieceChars = 255;  // a piece (the longest string field)

// The cut counts bytes, which is also characters here because code page 1252 uses one byte for
// each, so no character can be split. A text shorter than the limit comes back whole.
QString Shown(std::string_view text, std::size_t most) { return FromCp1252(text.substr(0, most)); }

// Rows as high as one line of text, as the string grids were: a text is
// shown in that one line as far as its column allows, never wrapped onto a
// second line the row cannot show.
void CompactRows(QTableWidget* grid) {
    grid->verticalHeader()->setVisible(false);
    // The row height follows the grid's own font: a font 16 pixels high gives rows of 22.
    grid->verticalHeader()->setDefaultSectionSize(QFontMetrics(grid->font()).height() + 6);
    grid->setWordWrap(false);
}

// A grid the user only looks at or picks a row of: Tab leaves it for the
// next control (the wizard's buttons) instead of walking its cells.
void LookOnly(QTableWidget* grid) {
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->setTabKeyNavigation(false);
}

// A field's column: its display width in digits, never narrower than its name.
int ColumnWidth(QTableWidget* grid, const db::TField& field, const QString& title) {
    // Example: display width 10 with digits 7 pixels wide is 70; a title of 50 pixels loses to it,
    // and the 12 pixels of margin make the column 82 wide.
    const QFontMetrics fm(grid->font());
    return std::max(field.DisplayWidth() * fm.horizontalAdvance(QLatin1Char('0')), fm.horizontalAdvance(title)) + 12;
}

// The width column takes no letters; anything else may be typed (a text that
// is no number is reported when the line is cut).
class WidthDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override {
        QWidget* w = QStyledItemDelegate::createEditor(parent, option, index);
        // Only a line edit gets the validator; should the base class make another kind of editor,
        // it is used as it comes.
        if (auto* edit = qobject_cast<QLineEdit*>(w)) {
            // The validator is a child of the editor and is deleted with it. Digits, signs and
            // spaces pass, and so does an empty text, so the cell's content still has to be
            // checked when it is used.
            edit->setValidator(new QRegularExpressionValidator(QRegularExpression("[^A-Za-z]*"), edit));
        }
        return w;
    }
};

// The table's record and controls as they were, around a sample walk.
class KeepPosition {
public:
    // The bookmark is taken before the controls are switched off. If taking it raises, no
    // DisableControls is left without its EnableControls.
    explicit KeepPosition(db::TDataSet& ds) : ds_(ds), mark_(ds.GetBookmark()) { ds_.DisableControls(); }
    ~KeepPosition() {
        // Nothing may leave a destructor: while another exception is on its way this would end the
        // program. A null or no longer valid mark, as from an empty dataset, simply leaves the
        // cursor where the walk ended.
        try {
            if (mark_ && ds_.BookmarkValid(mark_)) ds_.GotoBookmark(mark_);
            ds_.FreeBookmark(mark_);
        } catch (...) {
            // the position is a courtesy; never let it mask the walk's own error
        }
        // Stands outside the try block so that the controls come back on even when returning to
        // the record failed.
        ds_.EnableControls();
    }
    // A copy would free the same bookmark and enable the controls a second time.
    KeepPosition(const KeepPosition&) = delete;
    KeepPosition& operator=(const KeepPosition&) = delete;

private:
    db::TDataSet& ds_;
    db::TBookmark mark_;
};

// Controls off, hourglass on, status bold; all undone on the way out.
class TransferScope {
public:
    TransferScope(db::TDataSet& dest, QStatusBar* bar, QLabel* label)
        : dest_(dest), bar_(bar), label_(label) {
        dest_.DisableControls();
        // Starts from the label's present font and changes the weight alone, so its family and
        // size survive both here and in the destructor.
        QFont f = label_->font();
        f.setBold(true);
        label_->setFont(f);
    }
    // Runs on a normal end, on the early return after a failed insert and on an exception alike.
    // The label's text is not restored: the last progress text stays until someone calls
    // SetStatus.
    ~TransferScope() {
        dest_.EnableControls();
        QFont f = label_->font();
        f.setBold(false);
        label_->setFont(f);
        bar_->repaint();
    }
    TransferScope(const TransferScope&) = delete;
    TransferScope& operator=(const TransferScope&) = delete;

private:
    db::TDataSet& dest_;
    QStatusBar* bar_;
    QLabel* label_;
    gui::BusyCursor busy_;
};

// Shows "<title> ...<n>%" whenever the whole percentage changes.
class Progress {
public:
    // Shows 0% at once, before the first record is handled. The title is moved into the object, so
    // the label text can be rebuilt at each step.
    Progress(QLabel* label, QString title) : label_(label), title_(std::move(title)) { Show(0); }
    void Update(long long done, long long total) {
        // With 200 records, done = 1 gives 100 / 200 = 0 and draws nothing, while done = 2 gives 1
        // and draws. The product is formed in long long, as 100 times 30 million records would
        // overflow an int. A total of zero counts as 0%.
        const int percent = total > 0 ? static_cast<int>(100 * done / total) : 0;
        if (percent != shown_) Show(percent);
    }

private:
    void Show(int percent) {
        shown_ = percent;
        label_->setText(title_ + " ..." + QString::number(percent) + "%");
        // Draws immediately. setText alone only schedules a paint, which would wait until the copy
        // loop gives control back to the event loop.
        label_->repaint();
    }
    QLabel* label_;
    QString title_;
    int shown_ = -1;
};

// Whether a restructure can carry a field's values into a field of another
// type: the class library's assignment converts them (a value it refuses, or
// one it can only shorten, is counted when it happens).
bool Convertible(db::TFieldType from, db::TFieldType to) {
    using namespace db;
    const auto number = [](TFieldType t) { return t == ftInteger || t == ftAutoInc || t == ftFloat || t == ftCurrency; };
    // Meant for two different types. A string into a string answers false here, which does no harm
    // because MapTableFields tests for equal types first and asks this only when they differ.
    switch (to) {
        case ftString:
            return number(from) || from == ftDateTime || from == ftBoolean || from == ftMemo;
        case ftInteger:
        case ftAutoInc:
        case ftFloat:
        case ftCurrency:
            return number(from) || from == ftString;
        case ftDateTime:
        case ftBoolean:
        case ftMemo:
            return from == ftString;
        default:
            // A target type not listed above takes values from its own type only; otherwise its
            // row starts as "no field".
            return false;
    }
}

// Whether a value of From can lose something on its way into To: only then
// does the copy look at each value with ValueShortened.
bool MayShorten(const db::TField& from, const db::TField& to) {
    // Different types answer true without looking closer, since ValueShortened decides for each
    // value. Between equal types only strings matter: size 40 into size 20 is true, 20 into 40 is
    // false.
    if (from.DataType() != to.DataType()) return true;
    return to.DataType() == db::ftString && from.Size() > to.Size();
}

// True when the destination now holds less than the source gave it: a text
// cut to the string field's size, or a fraction rounded away by an integer
// field. (A Boolean becomes one letter in a string field.)
bool ValueShortened(const db::TField& from, const db::TField& to) {
    // A null has nothing to lose, and returning early also avoids reading it as text or number.
    if (from.IsNull()) return false;
    switch (to.DataType()) {
        case db::ftString:
            return from.DataType() != db::ftBoolean && CutToFit(from.AsString(), to);
        case db::ftInteger:
        case db::ftAutoInc:
            if (from.DataType() == db::ftFloat || from.DataType() == db::ftCurrency) {
                const double v = from.AsFloat();
                // 2.5 rounds to 2, which differs, so it counts as shortened; 3.0 rounds to itself
                // and does not.
                return std::nearbyint(v) != v;
            }
            return false;
        default:
            return false;
    }
}

}  // namespace

// ---- Construction -------------------------------------------------------------

TDataConvertForm::TDataConvertForm(QWidget* parent) : gui::ModalForm(parent) {
    // Has to come first: the two calls after it use the combo box, page stack, buttons and status
    // label made here. The form still needs one of the Setup methods before it can be shown, as
    // the datasets are set there.
    BuildUi();
    dateFormatCB_->setCurrentIndex(0);  // "MDY"
    ShowPage(pgText);
}

TDataConvertForm::~TDataConvertForm() = default;

// Builds the five pages in the order of their numbers: text 0, widths 1, format 2, mapping 3,
// output 4. ShowPage passes such a number straight to the stack and to the status texts, so a page
// inserted between them shifts everything behind it. The input sample sits above the stack and
// stays visible on every page.
void TDataConvertForm::BuildUi() {
    setObjectName("DataConvertForm");
    setWindowTitle("Data Import Guide");
    auto* main = new QVBoxLayout(this);
    main->setContentsMargins(8, 8, 8, 0);

    importLabel_ = new QLabel(this);
    importLabel_->setObjectName("ImportLabel");
    main->addWidget(importLabel_);
    inputSG_ = new QTableWidget(this);
    inputSG_->setObjectName("InputSG");
    LookOnly(inputSG_);
    CompactRows(inputSG_);
    // Room for the title row and the five records a table sample shows at most, plus 4 pixels for
    // the frame. With a font 16 pixels high that is 6 * 22 + 4 = 136.
    inputSG_->setMinimumHeight(6 * (QFontMetrics(font()).height() + 6) + 4);
    main->addWidget(inputSG_);

    pc1_ = new QStackedWidget(this);
    pc1_->setObjectName("PC1");
    main->addWidget(pc1_, 1);

    // Page 0: text format.
    auto* textPage = new QWidget;
    textPage->setObjectName("TextPage");
    {
        auto* l = new QVBoxLayout(textPage);
        auto* box = new QGroupBox("Text file field format ", textPage);
        box->setObjectName("RG1");
        auto* bl = new QVBoxLayout(box);
        rgDelimited_ = new QRadioButton("Delimited fields", box);
        rgFixed_ = new QRadioButton("Fixed width fields", box);
        rgDelimited_->setObjectName("DelimitedRB");
        rgFixed_->setObjectName("FixedRB");
        // Both buttons have the group box as parent, which makes them exclusive. Code elsewhere
        // may therefore test just one of them.
        rgDelimited_->setChecked(true);
        bl->addWidget(rgDelimited_);
        bl->addWidget(rgFixed_);
        l->addWidget(box);
        l->addStretch();
    }
    pc1_->addWidget(textPage);

    // Page 1: field widths.
    auto* fixedPage = new QWidget;
    fixedPage->setObjectName("FixedWPage");
    {
        auto* l = new QVBoxLayout(fixedPage);
        l->addWidget(new QLabel("Import field widths", fixedPage));
        auto* row = new QHBoxLayout;
        fixedWidthSG_ = new QTableWidget(0, 2, fixedPage);
        fixedWidthSG_->setObjectName("FixedWidthSG");
        fixedWidthSG_->setHorizontalHeaderLabels({"sample data", "field width"});
        CompactRows(fixedWidthSG_);
        fixedWidthSG_->setItemDelegateForColumn(1, new WidthDelegate(fixedWidthSG_));
        fixedWidthSG_->setColumnWidth(0, 240);
        fixedWidthSG_->horizontalHeader()->setStretchLastSection(true);
        row->addWidget(fixedWidthSG_, 1);
        auto* side = new QVBoxLayout;
        spinEdit1_ = new QSpinBox(fixedPage);
        spinEdit1_->setObjectName("SpinEdit1");
        // The upper end agrees with the longest string field, the same 255 that limits a shown
        // piece.
        spinEdit1_->setRange(1, 255);
        spinEdit1_->setValue(40);
        widthBtn_ = new QPushButton("Set default field width", fixedPage);
        widthBtn_->setObjectName("WidthBtn");
        side->addWidget(spinEdit1_);
        side->addWidget(widthBtn_);
        side->addStretch();
        row->addLayout(side);
        l->addLayout(row);
        connect(widthBtn_, &QPushButton::clicked, this, [this] { gui::Protect([this] { SetDefaultWidths(); }); });
        // This signal also comes for items set by code, so the methods that fill the grid block
        // its signals; otherwise their own writes would count as edits by the user.
        connect(fixedWidthSG_, &QTableWidget::cellChanged, this,
                [this](int r, int c) { WidthGridChanged(r, c); });
        // Selecting another cell, or leaving the grid, re-cuts the sample.
        connect(fixedWidthSG_, &QTableWidget::currentCellChanged, this, [this](int, int, int, int) {
            // Queued rather than called directly, because the re-cut replaces the grid's items and
            // may change its row count, which must not happen while the grid is still changing its
            // current cell. The flag is tested again on arrival, since Next or an earlier queued
            // call may have done the re-cut by then.
            if (widthChanged_ && !refilling_)
                QMetaObject::invokeMethod(this, gui::Guarded([this] {
                    if (widthChanged_) RefreshFixedWidthGrid();
                }), Qt::QueuedConnection);
        });
    }
    pc1_->addWidget(fixedPage);

    // Page 2: format settings.
    auto* formatPage = new QWidget;
    formatPage->setObjectName("StrDelimiterPage");
    {
        auto* l = new QVBoxLayout(formatPage);
        l->addWidget(new QLabel("Format settings", formatPage));
        auto* grid = new QHBoxLayout;
        fldDelimLabel_ = new QLabel("Field delimiter", formatPage);
        fldDelimCB_ = new QComboBox(formatPage);
        fldDelimCB_->setObjectName("FldDelimCB");
        fldDelimCB_->setEditable(true);
        fldDelimCB_->addItems({"[Comma]", "[Tab]", "[Semicolon]", "[Space]"});
        // As long as "[Semicolon]", the longest of the listed names. Since the box is editable,
        // Format reads its text and not its index.
        fldDelimCB_->lineEdit()->setMaxLength(11);
        fldDelimLabel_->setBuddy(fldDelimCB_);
        strDelimLabel_ = new QLabel("String qualifier", formatPage);
        strDelimCB_ = new QComboBox(formatPage);
        strDelimCB_->setObjectName("StrDelimCB");
        strDelimCB_->setEditable(true);
        strDelimCB_->addItems({"\"", "'", "(none)"});
        strDelimLabel_->setBuddy(strDelimCB_);
        grid->addWidget(fldDelimLabel_);
        grid->addWidget(fldDelimCB_, 1);
        grid->addSpacing(12);
        grid->addWidget(strDelimLabel_);
        grid->addWidget(strDelimCB_, 1);
        l->addLayout(grid);
        auto* dateBox = new QGroupBox("Date format for text to date field conversion ", formatPage);
        auto* dl = new QHBoxLayout(dateBox);
        dateFormatCB_ = new QComboBox(dateBox);
        dateFormatCB_->setObjectName("DateFormatCB");
        dateFormatCB_->addItems({"MDY", "DMY", "MYD", "DYM", "YMD", "YDM"});
        dl->addWidget(dateFormatCB_);
        dl->addStretch();
        l->addWidget(dateBox);
        firstRowCB_ = new QCheckBox("Include first row in data (first row may contain field names only)", formatPage);
        firstRowCB_->setObjectName("FirstRowCB");
        l->addWidget(firstRowCB_);
        l->addStretch();
    }
    pc1_->addWidget(formatPage);

    // Page 3: mapping.
    auto* mappingPage = new QWidget;
    mappingPage->setObjectName("MappingPage");
    {
        auto* l = new QVBoxLayout(mappingPage);
        label5_ = new QLabel("Import data mapped to table fields", mappingPage);
        label5_->setObjectName("Label5");
        l->addWidget(label5_);
        auto* row = new QHBoxLayout;
        // Row r stands for field r of the destination: column 0 holds the chosen source, column 1
        // the field's name. BuildFieldMap and RowMarked use the row number as the field index, so
        // the rows must never be sorted or moved.
        sg1_ = new QTableWidget(0, 2, mappingPage);
        sg1_->setObjectName("SG1");
        CompactRows(sg1_);
        LookOnly(sg1_);
        sg1_->setSelectionMode(QAbstractItemView::SingleSelection);
        sg1_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
        row->addWidget(sg1_, 2);
        auto* side = new QVBoxLayout;
        cb1_ = new QComboBox(mappingPage);
        cb1_->setObjectName("CB1");
        cb1_->setMinimumContentsLength(18);
        side->addWidget(cb1_);
        auto* note = new QLabel("(Red = possible data mismatch)", mappingPage);
        side->addWidget(note);
        side->addStretch();
        row->addLayout(side, 1);
        l->addLayout(row);
        connect(sg1_, &QTableWidget::currentCellChanged, this, [this](int r, int c, int, int) {
            // The grid reports -1 when it has no current cell, for instance after its rows were
            // removed.
            if (r < 0 || c < 0) return;
            const QTableWidgetItem* item = sg1_->item(r, c);
            const QSignalBlocker block(cb1_);
            // Searches by the text shown in the cell; with no entry of exactly that text the combo
            // box shows no selection.
            cb1_->setCurrentIndex(item ? cb1_->findText(item->text(), Qt::MatchExactly) : -1);
        });
        // The activated signal comes only from a choice by the user. Index changes made in code,
        // such as following the selected row, therefore never write back into the mapping.
        connect(cb1_, QOverload<int>::of(&QComboBox::activated), this,
                gui::Guarded([this](int index) { ChooseSource(sg1_->currentRow(), index); }));
    }
    pc1_->addWidget(mappingPage);

    // Page 4: sample output.
    auto* outputPage = new QWidget;
    outputPage->setObjectName("OutputPage");
    {
        auto* l = new QVBoxLayout(outputPage);
        label4_ = new QLabel("Sample data prepared for import", outputPage);
        label4_->setObjectName("Label4");
        targetLabel_ = new QLabel(outputPage);
        targetLabel_->setObjectName("TargetLabel");
        l->addWidget(label4_);
        l->addWidget(targetLabel_);
        outputSG_ = new QTableWidget(outputPage);
        outputSG_->setObjectName("OutputSG");
        CompactRows(outputSG_);
        LookOnly(outputSG_);
        l->addWidget(outputSG_, 1);
    }
    pc1_->addWidget(outputPage);

    auto* buttons = new QHBoxLayout;
    cancelBtn_ = new QPushButton("Cancel", this);
    cancelBtn_->setObjectName("CancelBtn");
    priorBtn_ = new QPushButton("<<  Prior", this);
    priorBtn_->setObjectName("PriorBtn");
    nextBtn_ = new QPushButton("Next  >>", this);
    nextBtn_->setObjectName("NextBtn");
    finishBtn_ = new QPushButton("Finish", this);
    finishBtn_->setObjectName("FinishBtn");
    // Otherwise Enter pressed in an edit field of the dialog would also press one of these
    // buttons.
    for (QPushButton* b : {cancelBtn_, priorBtn_, nextBtn_, finishBtn_}) b->setAutoDefault(false);
    buttons->addStretch();
    buttons->addWidget(cancelBtn_);
    buttons->addWidget(priorBtn_);
    buttons->addWidget(nextBtn_);
    buttons->addWidget(finishBtn_);
    main->addLayout(buttons);
    // Prior and Next carry no modal result because they only change the page. Finish carries Ok,
    // which CloseQuery can still hold back after an export that did not take place.
    BindButton(cancelBtn_, gui::ModalResult::Cancel);
    BindButton(priorBtn_, gui::ModalResult::None, [this] { PriorBtnClick(); });
    BindButton(nextBtn_, gui::ModalResult::None, [this] { NextBtnClick(); });
    BindButton(finishBtn_, gui::ModalResult::Ok, [this] { FinishBtnClick(); });

    statusBar1_ = new QStatusBar(this);
    statusBar1_->setObjectName("StatusBar1");
    statusBar1_->setSizeGripEnabled(false);
    statusText_ = new QLabel(statusBar1_);
    statusText_->setObjectName("StatusText");
    statusBar1_->addWidget(statusText_, 1);
    main->addWidget(statusBar1_);

    // The mapping grid's columns share its width.
    resize(620, 520);
}

// ---- Set-ups ---------------------------------------------------------------------

void TDataConvertForm::SetupExport(db::TDataSet& table, const gui::PathName& tableName) {
    // Set before ShowPage, since the choice of status texts and the state of the Prior button
    // depend on it.
    exporting_ = true;
    // Both pointers name the one table: the input sample reads through source_, while the export
    // itself reads through dest_. So a non-null source_ alone does not mean a table transfer.
    source_ = dest_ = &table;
    importLabel_->setText("Export data");
    targetLabel_->setText("Sample output");
    setWindowTitle("Data Export from " + tableName.Shown());
    firstRowCB_->setText("Include field names in first export row");
    label4_->setText("Sample data prepared for export");
    ShowSourceSample();
    outputSG_->clear();
    outputSG_->setColumnCount(1);
    outputSG_->setRowCount(7);
    outputSG_->horizontalHeader()->setVisible(false);
    outputSG_->setColumnWidth(0, 500);
    fldDelimCB_->setCurrentIndex(2);  // "[Semicolon]"
    strDelimCB_->setCurrentIndex(-1);
    // The selection is cleared first and the text emptied after, so an export starts with no
    // qualifier text unless the user picks or types one.
    strDelimCB_->setEditText("");
    ShowPage(pgText);
    // Has to follow ShowPage, which puts the page's own text into the status bar. This one lasts
    // until the next page change.
    SetStatus("Data export assistant");
}

void TDataConvertForm::SetupTableImport(db::TDataSet& source, db::TDataSet& dest, const gui::PathName& destName,
                                        const gui::PathName& sourceName) {
    // A table import needs no text settings, so the wizard opens on the mapping page. The order of
    // the calls below matters: the output grid takes its height from the input sample, and the
    // mapping needs both datasets set.
    source_ = &source;
    dest_ = &dest;
    importLabel_->setText("Import data from " + sourceName.Shown());
    targetLabel_->setText("Import data to " + destName.Shown());
    sg1_->setHorizontalHeaderLabels({sourceName.Shown(), destName.Shown()});
    setWindowTitle("Data Import from " + sourceName.Shown() + " to " + destName.Shown());
    ShowSourceSample();
    MapTableFields();
    PrepareOutputGrid();
    ShowPage(pgMapping);
}

void TDataConvertForm::SetupTextImport(const std::string& path, db::TDataSet& dest, const gui::PathName& destName,
                                       const gui::PathName& sourceName) {
    // Loaded before any member or caption changes, so an exception here leaves the form as it was
    // built.
    lines_ = TTextLines::LoadFromFile(path);
    fileName_ = path;
    dest_ = &dest;
    // The null pointer is what marks a text import: it decides the layout of fieldMap_, the count
    // in SampleRows, the way back from the mapping page and what Finish runs.
    source_ = nullptr;
    importLabel_->setText("Import data from " + sourceName.Shown());
    targetLabel_->setText("Import data to " + destName.Shown());
    sg1_->setHorizontalHeaderLabels({sourceName.Shown() + " data", destName.Shown() + " fields"});
    setWindowTitle("Data Import from " + sourceName.Shown() + " to " + destName.Shown());
    fixedWidthSG_->setHorizontalHeaderLabels({"sample data", "field width"});
    ShowTextSample();
    {
        const QSignalBlocker block(fixedWidthSG_);
        for (int r = 0; r < fixedWidthSG_->rowCount(); ++r) fixedWidthSG_->setItem(r, 1, new QTableWidgetItem("40"));
    }
    if (lines_.Count() > 0) RefreshFixedWidthGrid();
    fldDelimCB_->setCurrentIndex(0);   // "[Comma]"
    strDelimCB_->setCurrentIndex(0);   // the double quote
    // For a CSV file the comma and double quote just selected are not open to change, so both
    // boxes are locked. NextBtnClick tests IsCsv again so that it does not unlock the delimiter.
    if (IsCsv()) {
        fldDelimCB_->setEnabled(false);
        strDelimCB_->setEnabled(false);
    }
    PrepareOutputGrid();
    ShowPage(pgText);
}

void TDataConvertForm::SetupRestructure(db::TDataSet& oldTable, db::TDataSet& newTable,
                                        const gui::PathName& oldFileName, const gui::PathName&) {
    // Must be set before MapTableFields runs: with it, old and new fields of different types are
    // paired when their values convert.
    restructuring_ = true;
    source_ = &oldTable;
    dest_ = &newTable;
    importLabel_->setText("Original table data");
    targetLabel_->setText("Restructured data");
    sg1_->setHorizontalHeaderLabels({"Original fields", "New fields"});
    // The caption's spelling is the one users have always seen.
    setWindowTitle("Restrucure of table " + oldFileName.Shown());
    label5_->setText("Restructure field mapping");
    label4_->setText("Sample data after restructure");
    ShowSourceSample();
    MapTableFields();
    PrepareOutputGrid();
    ShowPage(pgMapping);
}

// ---- Samples -------------------------------------------------------------------------

void TDataConvertForm::ShowSourceSample() {
    db::TDataSet& src = *source_;
    const int count = src.FieldCount();
    inputSG_->clear();
    inputSG_->setColumnCount(count);
    inputSG_->horizontalHeader()->setVisible(true);
    inputSG_->horizontalHeader()->setStretchLastSection(false);
    inputSG_->setTextElideMode(Qt::ElideRight);  // a value cut short says so
    QStringList names;
    for (int i = 0; i < count; ++i) {
        names << FromCp1252(src.Fields(i).FieldName);
        inputSG_->setColumnWidth(i, ColumnWidth(inputSG_, src.Fields(i), names.back()));
    }
    inputSG_->setHorizontalHeaderLabels(names);
    const int records = src.RecordCount();
    // An empty table gives max(1, 2) = 2, hence one blank row; 3 records give 4, hence 3 rows; 5
    // or more give 6, hence 5 rows.
    const int rows = records < 5 ? std::max(records + 1, 2) : 6;  // the title row included
    inputSG_->setRowCount(rows - 1);
    // Created before First moves the cursor, as it has to remember the record the user was on.
    KeepPosition keep(src);
    src.First();
    // The end of the data is tested as well as the row count, because an empty table has one grid
    // row but no record to fill it.
    for (int r = 0; r < rows - 1 && !src.Eof(); ++r, src.Next()) {
        for (int i = 0; i < count; ++i) {
            QString text;
            // A value that cannot be turned into text marks its own cell only; the rest of the
            // sample still appears.
            try {
                text = FromCp1252(src.Fields(i).Text());
            } catch (const std::exception&) {
                text = "Unable to convert";
            }
            inputSG_->setItem(r, i, new QTableWidgetItem(text));
        }
    }
}

void TDataConvertForm::ShowTextSample() {
    inputSG_->clear();
    inputSG_->setColumnCount(1);
    inputSG_->horizontalHeader()->setVisible(false);
    // The line fills the grid whatever its size at the time, and shows as
    // much of itself as fits: an ellipsis would read as the file's own dots.
    inputSG_->horizontalHeader()->setStretchLastSection(true);
    inputSG_->setTextElideMode(Qt::ElideNone);
    // An empty file still gets one blank row. The loop's second condition then keeps it from
    // asking for a line that does not exist.
    const int rows = lines_.Count() == 0 ? 1 : std::min(5, lines_.Count());
    inputSG_->setRowCount(rows);
    for (int r = 0; r < rows && r < lines_.Count(); ++r)
        inputSG_->setItem(r, 0, new QTableWidgetItem(Shown(lines_.Line(r), kShownLineChars)));
}

// The sample grid's row count as the form counts it: a table sample's
// title row included.
int TDataConvertForm::SampleRows() const {
    // The preview loops count from 1 and stop below this number. Five table records give 6, so
    // five are previewed; five text lines give 5, so at most four are, the first line being
    // possibly just field names.
    return source_ ? inputSG_->rowCount() + 1 : inputSG_->rowCount();
}

void TDataConvertForm::PrepareOutputGrid() {
    db::TDataSet& d = *dest_;
    outputSG_->clear();
    outputSG_->setColumnCount(d.FieldCount());
    // One row fewer than SampleRows, which keeps the previews' row r - 1 inside the grid for every
    // r they reach. A text file of one line gives 0 rows and therefore no preview.
    outputSG_->setRowCount(std::max(SampleRows() - 1, 0));
    outputSG_->horizontalHeader()->setVisible(true);
    QStringList names;
    for (int i = 0; i < d.FieldCount(); ++i) {
        names << FromCp1252(d.Fields(i).FieldName);
        outputSG_->setColumnWidth(i, ColumnWidth(outputSG_, d.Fields(i), names.back()));
    }
    outputSG_->setHorizontalHeaderLabels(names);
}

// ---- Width grid -------------------------------------------------------------------------

std::string TDataConvertForm::SampleLine() const {
    if (lines_.Count() == 0) return {};
    // Prefers the second line, because the first may contain field names whose lengths say little
    // about the data.
    return std::string(lines_.Line(lines_.Count() >= 2 ? 1 : 0));
}

std::vector<std::string> TDataConvertForm::WidthCells() const {
    std::vector<std::string> cells;
    for (int r = 0; r < fixedWidthSG_->rowCount(); ++r) {
        const QTableWidgetItem* item = fixedWidthSG_->item(r, 1);
        // Hands on the text as typed, without judging it. A row without an item counts as empty,
        // so there is one entry for each row.
        cells.push_back(item ? ToBytes(item->text()) : std::string());
    }
    return cells;
}

void TDataConvertForm::RefreshFixedWidthGrid() {
    std::vector<std::string> pieces;
    std::vector<int> widths;
    // Cuts the line before anything in the grid changes. If a width is refused, the exception
    // leaves the typed text in place and widthChanged_ still set, so the next attempt cuts again.
    SplitFixedLine(pieces, &widths, SampleLine(), WidthCells(), spinEdit1_->value());
    refilling_ = true;
    {
        const QSignalBlocker block(fixedWidthSG_);
        // The row count follows the number of pieces, so changing one width can add or remove rows
        // below it.
        fixedWidthSG_->setRowCount(static_cast<int>(pieces.size()));
        for (int r = 0; r < static_cast<int>(pieces.size()); ++r) {
            auto* sample = new QTableWidgetItem(Shown(pieces[static_cast<std::size_t>(r)], kShownPieceChars));
            // Only the width may be edited; the sample is the result of the cut.
            sample->setFlags(sample->flags() & ~Qt::ItemIsEditable);
            fixedWidthSG_->setItem(r, 0, sample);
            fixedWidthSG_->setItem(r, 1, new QTableWidgetItem(QString::number(widths[static_cast<std::size_t>(r)])));
        }
    }
    refilling_ = false;
    // Cleared only once the grid shows the new cut, so that Next does not repeat it.
    widthChanged_ = false;
}

void TDataConvertForm::WidthGridChanged(int, int column) {
    if (column == 1 && !refilling_) widthChanged_ = true;
}

void TDataConvertForm::SetDefaultWidths() {
    {
        const QSignalBlocker block(fixedWidthSG_);
        for (int r = 0; r < fixedWidthSG_->rowCount(); ++r)
            fixedWidthSG_->setItem(r, 1, new QTableWidgetItem(QString::number(spinEdit1_->value())));
    }
    // Called directly because the blocked signals above left widthChanged_ untouched; the sample
    // is cut anew with the equal widths.
    RefreshFixedWidthGrid();
}

// ---- Format -------------------------------------------------------------------------------

TTextFormat TDataConvertForm::Format() const {
    // A fresh snapshot of the controls, taken by each preview and again by Finish. The widths and
    // the delimiter are both filled in whatever the kind of file; FixedWidth records which kind
    // the user chose.
    TTextFormat f;
    f.FixedWidth = rgFixed_->isChecked();
    f.Delimiter = FieldDelimiterFromText(ToBytes(fldDelimCB_->currentText()));
    f.Qualifier = StringQualifierFromText(ToBytes(strDelimCB_->currentText()));
    f.FirstRow = firstRowCB_->isChecked();
    f.DateOrder = dateFormatCB_->currentText().toStdString();
    f.WidthCells = WidthCells();
    f.DefaultWidth = spinEdit1_->value();
    return f;
}

bool TDataConvertForm::IsCsv() const { return IsCsvFile(fileName_); }

const TDateNames& TDataConvertForm::DateNames() {
    // Read once, at the first date conversion, and kept for the life of the form. The import asks
    // for these names for each value it stores, so they must not be fetched anew each time.
    if (!namesSet_) {
        dateNames_ = CurrentDateNames();
        namesSet_ = true;
    }
    return dateNames_;
}

// ---- Pages ----------------------------------------------------------------------------------

int TDataConvertForm::PageIndex() const { return pc1_->currentIndex(); }
QString TDataConvertForm::StatusText() const { return statusText_->text(); }

QString TDataConvertForm::StatusFor(int page) const {
    // The page number is used as an index without a check, so it has to be one of the five pages.
    return exporting_ ? kExportStatus[page] : kImportStatus[page];
}

void TDataConvertForm::SetStatus(const QString& text) { statusText_->setText(text); }

void TDataConvertForm::ShowPage(int page) {
    // The stack has to switch first, as UpdateButtons asks it for the current page.
    pc1_->setCurrentIndex(page);
    UpdateButtons();
    SetStatus(StatusFor(page));
}

void TDataConvertForm::UpdateButtons() {
    const int page = PageIndex();
    // Finish and Next are never enabled together. Since the output page is reached only through
    // Next, the mapping and the preview have been done before any import or restructure can start.
    finishBtn_->setEnabled(page == pgOutput);
    nextBtn_->setEnabled(!finishBtn_->isEnabled());
    if (exporting_) priorBtn_->setEnabled(page != pgText);
    else priorBtn_->setEnabled(page != pgText && !(source_ && page == pgMapping));
}

// Does the work that belongs to leaving the current page, then shows the next one. ShowPage comes
// last throughout, so if cutting, mapping or a preview raises, the wizard stays on the page where
// the user can correct the setting.
void TDataConvertForm::NextBtnClick() {
    const int page = PageIndex();
    const bool delimited = rgDelimited_->isChecked();
    if (exporting_) {
        // A fixed width export has no use for a delimiter. The choice is made on the page before,
        // so the controls are set again on each click.
        fldDelimCB_->setEnabled(delimited);
        fldDelimLabel_->setEnabled(delimited);
        if (page == pgText) {
            ShowPage(pgFormat);
        } else if (page == pgFormat) {
            ShowExportSample();
            ShowPage(pgOutput);
        }
        return;
    }
    // Fixed width files go through pages 0, 1, 2, 3, 4. Delimited ones skip the widths: 0, 2, 3,
    // 4.
    int target = page + 1;
    switch (page) {
        case pgText:
            if (delimited) target = pgFormat;
            // Coming back from the width page must not leave the delimiter
            // locked for a delimited file.
            fldDelimCB_->setEnabled(delimited && !IsCsv());
            fldDelimLabel_->setEnabled(delimited && !IsCsv());
            break;
        case pgFixedWidth:
            // An edited width may not have been applied yet if the user went straight from the
            // cell to the button.
            if (widthChanged_) RefreshFixedWidthGrid();
            fldDelimCB_->setEnabled(false);
            fldDelimLabel_->setEnabled(false);
            break;
        case pgFormat:
            // Rebuilds the mapping from the current settings on every pass, so choices made on the
            // mapping page are lost once the user goes back to the format page and forward again.
            MapTextFields();
            break;
        case pgMapping:
            // Comes before the preview, which reads fieldMap_ and not the grid.
            BuildFieldMap();
            if (source_) PreviewTableImport();
            else PreviewTextImport();
            break;
        default:
            return;
    }
    ShowPage(target);
}

void TDataConvertForm::PriorBtnClick() {
    const int page = PageIndex();
    if (exporting_) {
        if (page == pgFormat) ShowPage(pgText);
        else if (page == pgOutput) ShowPage(pgFormat);
        return;
    }
    // The same limits as in UpdateButtons: a table transfer begins at the mapping page and has
    // nothing before it.
    if (page == pgText || (source_ && page == pgMapping)) return;
    // Mirrors Next: from the format page a delimited file returns to page 0, a fixed width file to
    // page 1.
    ShowPage(page == pgFormat && rgDelimited_->isChecked() ? pgText : page - 1);
}

// ---- Mapping ----------------------------------------------------------------------------------

void TDataConvertForm::MapTableFields() {
    db::TDataSet& src = *source_;
    db::TDataSet& dst = *dest_;
    cb1_->clear();
    // Entry 0 is "no field", so source field i is entry i + 1. The index stored with each entry is
    // what gets used, not its position.
    cb1_->addItem("no field", kNoField);
    for (int i = 0; i < src.FieldCount(); ++i) cb1_->addItem(FromCp1252(src.Fields(i).FieldName), i);
    cb1_->setCurrentIndex(src.FieldCount() > 0 ? 1 : 0);
    sg1_->setRowCount(dst.FieldCount());
    for (int r = 0; r < dst.FieldCount(); ++r) {
        db::TField& d = dst.Fields(r);
        // Fields are paired by name. Without a partner, or with one of an unsuitable type, the row
        // starts as "no field", and the user can still choose a source by hand.
        db::TField* s = src.FindField(d.FieldName);
        // A restructure that changes a field's type keeps its values where
        // they convert; an import takes only a field of the same type.
        const bool same = s && (s->DataType() == d.DataType() ||
                                (restructuring_ && Convertible(s->DataType(), d.DataType())));
        auto* from = new QTableWidgetItem(same ? FromCp1252(s->FieldName) : QString("no field"));
        from->setData(kSourceRole, same ? s->Index() : kNoField);
        sg1_->setItem(r, 0, from);
        sg1_->setItem(r, 1, new QTableWidgetItem(FromCp1252(d.FieldName)));
    }
    RefreshMarks();
    // Making a cell current also brings the combo box into line with that row, through the handler
    // connected in BuildUi.
    if (dst.FieldCount() > 0) sg1_->setCurrentCell(0, 0);
}

void TDataConvertForm::MapTextFields() {
    const TTextFormat f = Format();
    // Starts at the second line when the first is not to be imported, so that field names do not
    // appear as sample data.
    const TPieceChoices choices = PieceChoices(lines_, f.FirstRow ? 0 : 1, f, IsCsv());
    const std::vector<std::string>& pieces = choices.Samples;
    // Remembered for the import, which counts the non-empty pieces beyond this number as not
    // imported. With 5 offered, a line of 7 filled pieces adds 2.
    offeredPieces_ = pieces.size();
    if (choices.More) TellTooManyPieces();
    cb1_->clear();
    cb1_->addItem("no field", kNoField);
    for (std::size_t k = 0; k < pieces.size(); ++k) {
        const QString n = QString::number(k + 1);
        cb1_->addItem(pieces[k].empty() ? "Field " + n + " {no data}"
                                        : "Field " + n + " {" + Shown(pieces[k], kShownPieceChars) + "}",
                      static_cast<int>(k));
    }
    cb1_->setCurrentIndex(pieces.empty() ? 0 : 1);
    db::TDataSet& dst = *dest_;
    sg1_->setRowCount(dst.FieldCount());
    for (int r = 0; r < dst.FieldCount(); ++r) {
        // Fields are paired by position. With 3 pieces the combo box has 4 entries: rows 0 to 2
        // get entries 1 to 3, and from row 3 on, r + 1 < 4 fails and entry 0 is taken.
        const int entry = r + 1 < cb1_->count() ? r + 1 : 0;
        auto* from = new QTableWidgetItem(cb1_->itemText(entry));
        // Entry 1 is piece 0, and entry 0 becomes -1, which is kNoField.
        from->setData(kSourceRole, entry - 1);
        sg1_->setItem(r, 0, from);
        sg1_->setItem(r, 1, new QTableWidgetItem(FromCp1252(dst.Fields(r).FieldName)));
    }
    RefreshMarks();
    if (dst.FieldCount() > 0) sg1_->setCurrentCell(0, 0);
}

void TDataConvertForm::ChooseSource(int row, int comboIndex) {
    // The row is -1 when the grid has no current row; such a choice is ignored.
    if (row < 0 || row >= sg1_->rowCount() || comboIndex < 0 || comboIndex >= cb1_->count()) return;
    cb1_->setCurrentIndex(comboIndex);
    QTableWidgetItem* item = sg1_->item(row, 0);
    item->setText(cb1_->itemText(comboIndex));
    // The stored index decides what is imported; the text set above is for display and for the
    // search that keeps the combo box in step. The two must change together.
    item->setData(kSourceRole, cb1_->itemData(comboIndex));
    RefreshMarks();
}

bool TDataConvertForm::RowMarked(int row) const {
    // Pieces of a text file have no type to compare, so a text import marks no row.
    if (!source_ || row < 0 || row >= sg1_->rowCount()) return false;
    const int s = sg1_->item(row, 0)->data(kSourceRole).toInt();
    // A row with no source is marked too, since that field will receive nothing.
    if (s < 0 || s >= source_->FieldCount()) return true;
    db::TField& from = source_->Fields(s);
    db::TField& to = dest_->Fields(row);
    if (from.DataType() != to.DataType()) return true;
    return from.DataType() == db::ftString && from.Size() > to.Size();
}

// Table transfers show a possible mismatch in bold red.
void TDataConvertForm::RefreshMarks() {
    for (int r = 0; r < sg1_->rowCount(); ++r) {
        QTableWidgetItem* item = sg1_->item(r, 0);
        const bool marked = RowMarked(r);
        QFont f = sg1_->font();
        // Font and colour are set for unmarked rows as well, so a row loses its red as soon as a
        // fitting source is chosen. The empty brush returns to the default text colour.
        f.setBold(marked);
        item->setFont(f);
        item->setForeground(marked ? QBrush(Qt::red) : QBrush());
    }
}

void TDataConvertForm::BuildFieldMap() {
    fieldMap_.clear();
    for (int r = 0; r < sg1_->rowCount(); ++r) {
        const int s = sg1_->item(r, 0)->data(kSourceRole).toInt();
        if (source_) {
            // Packs both indexes into one number: source 3 into destination 5 is 3 * 256 + 5 =
            // 773, read back as 773 / 256 = 3 and 773 % 256 = 5. This needs destination indexes
            // below 256. Rows without a source are left out.
            if (s >= 0) fieldMap_.push_back(s * 256 + r);
        } else {
            // Here the position in the list is the destination field, so every row needs an entry,
            // with -1 for those that get nothing.
            fieldMap_.push_back(s);
        }
    }
}

// ---- Previews --------------------------------------------------------------------------------

// The preview borrows the destination's current record; a change the user
// left pending there is posted first rather than lost with the preview.
void TDataConvertForm::PostPendingEdit() {
    const db::TDataSetState s = dest_->State();
    // If posting is refused, the exception ends the preview before it has begun and the pending
    // change is still there for the user.
    if (s == db::dsEdit || s == db::dsInsert) dest_->Post();
}

void TDataConvertForm::PreviewTextImport() {
    PostPendingEdit();
    const TTextFormat f = Format();
    const bool csv = IsCsv();
    db::TDataSet& dst = *dest_;
    const QSignalBlocker block(outputSG_);
    // Gives every cell a new empty item. That wipes an earlier preview and guarantees that the
    // item() calls below find something to write to.
    for (int r = 0; r < outputSG_->rowCount(); ++r)
        for (int c = 0; c < outputSG_->columnCount(); ++c) outputSG_->setItem(r, c, new QTableWidgetItem);
    bool more = false;
    // Values go through the real fields so that they appear exactly as the table would format
    // them. Both ways out call Cancel, so none of this reaches the table.
    dst.Edit();
    try {
        std::vector<std::string> pieces;
        int line = f.FirstRow ? 0 : 1;
        for (int r = 1; r < SampleRows(); ++r, ++line) {
            // Empty lines make no record, so they make no preview row.
            while (line < lines_.Count() && IsEmptyLine(lines_.Line(line))) ++line;
            if (line >= lines_.Count()) break;
            more |= CutImportLine(pieces, lines_.Line(line), f, csv);
            for (int i = 0; i < dst.FieldCount() && i < static_cast<int>(fieldMap_.size()); ++i) {
                const int s = fieldMap_[static_cast<std::size_t>(i)];
                QString shown;
                // A line with fewer pieces than the mapping expects leaves the remaining cells
                // blank.
                if (s >= 0 && s < static_cast<int>(pieces.size()) && !pieces[static_cast<std::size_t>(s)].empty()) {
                    try {
                        shown = FromCp1252(
                            SetFieldFromText(pieces[static_cast<std::size_t>(s)], dst.Fields(i), f.DateOrder, DateNames()));
                    } catch (const std::exception&) {
                        shown.clear();
                    }
                }
                outputSG_->item(r - 1, i)->setText(shown);
            }
        }
    } catch (...) {
        dst.Cancel();
        throw;
    }
    dst.Cancel();
    // Told only after Cancel, so the message box does not open while the table is still in edit
    // mode.
    if (more) TellTooManyPieces();
}

void TDataConvertForm::PreviewTableImport() {
    PostPendingEdit();
    db::TDataSet& src = *source_;
    db::TDataSet& dst = *dest_;
    for (int r = 0; r < outputSG_->rowCount(); ++r)
        for (int c = 0; c < outputSG_->columnCount(); ++c) outputSG_->setItem(r, c, new QTableWidgetItem);
    // Leaves before the destination is put into edit mode; the grid has already been blanked.
    if (src.IsEmpty()) return;
    KeepPosition keep(src);
    dst.Edit();
    try {
        src.First();
        for (int r = 1; r < SampleRows() && !src.Eof(); ++r, src.Next()) {
            // Only mapped fields have an entry here, so the cells of the others keep the empty
            // item made above.
            for (const int entry : fieldMap_) {
                db::TField& from = src.Fields(entry / 256);
                db::TField& to = dst.Fields(entry % 256);
                QString shown;
                // A newly numbered AutoInc field shows the preview row, 1, 2, 3 and so on, because
                // no record is posted that could give it a true number.
                try {
                    // A restructure keeps the AutoInc values; an import numbers.
                    if (to.DataType() == db::ftAutoInc && !restructuring_) to.SetAsInteger(r);
                    else to.SetValue(from.Value());
                    shown = FromCp1252(to.Text());
                } catch (const std::exception&) {
                    shown.clear();
                }
                outputSG_->item(r - 1, entry % 256)->setText(shown);
            }
        }
    } catch (...) {
        dst.Cancel();
        throw;
    }
    dst.Cancel();
}

void TDataConvertForm::ShowExportSample() {
    const std::vector<std::string> lines = BuildExportLines(*dest_, Format(), 6);
    // Walks all rows and not just the lines received, so that a shorter sample clears what an
    // earlier one left.
    for (int r = 0; r < outputSG_->rowCount(); ++r) {
        const QString text = r < static_cast<int>(lines.size()) ? FromCp1252(lines[static_cast<std::size_t>(r)]) : QString();
        outputSG_->setItem(r, 0, new QTableWidgetItem(text));
    }
}

// ---- Finish ------------------------------------------------------------------------------------

void TDataConvertForm::FinishBtnClick() {
    // The export has to be tested first, because source_ is set for an export as well.
    if (exporting_) ExportToFile();
    else if (source_) CopyTableRecords();
    else ImportTextRecords();
}

bool TDataConvertForm::CloseQuery() {
    const bool allow = !keepOpen_;
    // The refusal holds for one attempt. ExportToFile sets it, and without the reset the user
    // could not close the form with Cancel afterwards.
    keepOpen_ = false;
    return allow;
}

// A field that a restructure makes AutoInc keeps the values that convert;
// a record left without one (a null, a text that is no number) is numbered
// when it is posted, and that number must lie above every value kept.
void TDataConvertForm::NumberAboveConvertedValues() {
    auto* table = dynamic_cast<component::TSorvandel*>(dest_);
    if (!table) return;
    // Collects the old fields that become AutoInc from another type. Those that were AutoInc
    // already are left out, and with none to look at the pass over the whole table is saved.
    std::vector<int> sources;
    for (const int entry : fieldMap_)
        if (dest_->Fields(entry % 256).DataType() == db::ftAutoInc &&
            source_->Fields(entry / 256).DataType() != db::ftAutoInc)
            sources.push_back(entry / 256);
    if (sources.empty()) return;
    double highest = -1;
    // Leaves the old table at its end, so CopyTableRecords has to call First after this and not
    // before.
    for (source_->First(); !source_->Eof(); source_->Next()) {
        for (const int i : sources) {
            const db::TField& from = source_->Fields(i);
            if (from.IsNull()) continue;
            try {
                // Rounds up so that the mark is not below the value once it is stored: 41.5 counts
                // as 42. A text that is no number raises and is passed over.
                highest = std::max(highest, std::ceil(from.AsFloat()));
            } catch (const std::exception&) {
            }
        }
    }
    // A highest value of 42 raises the counter to 43. The sum is formed and limited in double,
    // because 1 added to the largest int would overflow. Without any value from 0 up the counter
    // is left alone.
    if (highest >= 0) table->RaiseAutoIncCounter(static_cast<int>(std::min<double>(highest + 1, INT32_MAX)));
}

void TDataConvertForm::CopyTableRecords() {
    db::TDataSet& src = *source_;
    db::TDataSet& dst = *dest_;
    const QString title = restructuring_ ? "Restructure" : "Data import";
    int errors = 0;
    int cut = 0;
    int done = 0;
    if (restructuring_) NumberAboveConvertedValues();
    src.First();
    const int total = src.RecordCount();
    // The number inserted is reported as the growth of the table, not as a count of loop passes.
    const int before = dst.RecordCount();
    // Worked out once, as it depends only on the mapping. The loop below then checks these fields
    // for values only until it has found the first one.
    const std::vector<int> dropped = restructuring_ ? DroppedSourceFields() : std::vector<int>();
    bool droppedValues = false;
    std::vector<bool> mayShorten;
    for (const int entry : fieldMap_) mayShorten.push_back(MayShorten(src.Fields(entry / 256), dst.Fields(entry % 256)));
    {
        TransferScope scope(dst, statusBar1_, statusText_);
        Progress progress(statusText_, title);
        // With nothing mapped no blank records are made. In a restructure done then stays 0, so
        // the question at the end still comes up if the old table had records.
        if (!fieldMap_.empty()) {
            while (!src.Eof()) {
                if (!droppedValues)
                    droppedValues = std::any_of(dropped.begin(), dropped.end(),
                                                [&](int i) { return !src.Fields(i).IsNull(); });
                try {
                    dst.Insert();
                } catch (...) {
                    // Returns without advancing or reporting; the scope object restores the
                    // controls, label and cursor on the way out.
                    EndOnFailedInsert();
                    return;
                }
                try {
                    // Cut values of this record, counted once it is posted.
                    int recordCut = 0;
                    for (std::size_t k = 0; k < fieldMap_.size(); ++k) {
                        // Entry k of fieldMap_ and entry k of mayShorten describe the same pair of
                        // fields.
                        db::TField& from = src.Fields(fieldMap_[k] / 256);
                        db::TField& to = dst.Fields(fieldMap_[k] % 256);
                        try {
                            to.SetValue(from.Value());
                            // A text cut to a shorter field or a fraction
                            // rounded away did not come across whole; the
                            // user hears of it (and, before a restructure
                            // lets the old table go, is asked).
                            if (mayShorten[k] && ValueShortened(from, to)) ++recordCut;
                        } catch (const std::exception&) {
                            // One value that does not convert costs only that value; the other
                            // fields of the record are still copied and it is still posted.
                            ++errors;
                        }
                    }
                    dst.Post();
                    cut += recordCut;
                    src.Next();
                    ++done;
                    progress.Update(done, total);
                } catch (const std::exception&) {
                    dst.Cancel();
                    // Moves on after a rejected record too, or the loop would try the same one for
                    // ever. As done is not raised, it ends up below total.
                    src.Next();
                    ++errors;
                }
            }
        }
    }
    lastErrors_ = errors;
    lastInserted_ = dst.RecordCount() - before;
    lastCut_ = cut;
    QString summary = title + " complete\n\rErrors detected = " + QString::number(errors) +
                      "\n\rRecords inserted = " + QString::number(lastInserted_);
    if (cut > 0) summary += "\r\nValues cut to fit their fields = " + QString::number(cut);
    gui::dialogs().Message(gui::MsgKind::Information, summary, gui::MsgButtons::Ok);
    // Whatever did not come across is gone once the designer replaces the
    // old table, so that needs the user's word.
    if (restructuring_ && (errors != 0 || cut != 0 || done != total || droppedValues)) {
        // Example: 100 old records with one rejected give errors = 1 and done = 99, and either is
        // enough to ask.
        const gui::ModalResult answer = gui::dialogs().Message(
            gui::MsgKind::Warning,
            "Some records or values were not copied and will be lost.\r\nComplete the restructure?",
            gui::MsgButtons::YesNo);
        // Replaces the Ok that Finish carries, so the caller learns that the old table is to be
        // kept.
        if (answer != gui::ModalResult::Yes) SetResult(gui::ModalResult::Cancel);
    }
}

// Old fields whose values a restructure would leave behind: the new table
// has a field of the same name, but nothing fills it and no other new field
// takes the old one's values.
std::vector<int> TDataConvertForm::DroppedSourceFields() const {
    std::vector<int> out;
    // Looks for an index in one half of the packed entries; the function passed in picks the half,
    // e % 256 for the destination and e / 256 for the source.
    const auto mapped = [this](auto part, int index) {
        return std::any_of(fieldMap_.begin(), fieldMap_.end(), [&](int e) { return part(e) == index; });
    };
    for (int r = 0; r < dest_->FieldCount(); ++r) {
        if (mapped([](int e) { return e % 256; }, r)) continue;
        const db::TField* s = source_->FindField(dest_->Fields(r).FieldName);
        // Example: the new "Price" is set to "no field". The old "Price" is listed unless its
        // values go into some other new field. An old field whose name is absent from the new
        // table is not listed.
        if (s && !mapped([](int e) { return e / 256; }, s->Index())) out.push_back(s->Index());
    }
    return out;
}

// An insert that fails ends the transfer without a summary. What was posted
// stays; the wizard closes (a restructure with Cancel, so the designer keeps
// the old table) rather than offering a second run over the same records.
void TDataConvertForm::EndOnFailedInsert() {
    // To be called from inside a catch block only, as there is no current exception anywhere else.
    gui::HandleException(std::current_exception());
    SetResult(restructuring_ ? gui::ModalResult::Cancel : gui::ModalResult::Ok);
}

void TDataConvertForm::ImportTextRecords() {
    db::TDataSet& dst = *dest_;
    const TTextFormat f = Format();
    const bool csv = IsCsv();
    const int first = f.FirstRow ? 0 : 1;
    int errors = 0;
    int cut = 0;
    int notImported = 0;
    bool more = false;
    const int before = dst.RecordCount();
    const int total = lines_.Count();
    {
        TransferScope scope(dst, statusBar1_, statusText_);
        Progress progress(statusText_, "Importing data");
        int posted = 0;
        int skipped = 0;
        std::vector<std::string>& pieces = pieces_;
        for (int line = first; line < total; ++line) {
            if (IsEmptyLine(lines_.Line(line))) {
                progress.Update(posted + ++skipped, total);
                continue;
            }
            try {
                dst.Insert();
            } catch (...) {
                EndOnFailedInsert();
                return;
            }
            try {
                more |= CutImportLine(pieces, lines_.Line(line), f, csv);
                errors += lines_.Replaced(line);
                // A column further right than any the mapping offered has no
                // field to go to; the user hears how many values stayed out.
                for (std::size_t k = offeredPieces_; k < pieces.size(); ++k)
                    if (!pieces[k].empty()) ++notImported;
                for (int i = 0; i < dst.FieldCount() && i < static_cast<int>(fieldMap_.size()); ++i) {
                    const int s = fieldMap_[static_cast<std::size_t>(i)];
                    // An unmapped field, a missing piece or an empty one leaves the field as
                    // Insert set it up, and none of these is an error.
                    if (s < 0 || s >= static_cast<int>(pieces.size()) || pieces[static_cast<std::size_t>(s)].empty())
                        continue;
                    db::TField& field = dst.Fields(i);
                    try {
                        const std::string& piece = pieces[static_cast<std::size_t>(s)];
                        StoreFieldText(piece, field, f.DateOrder, DateNames());
                        // The text was stored as far as it fits; this compares the whole piece
                        // with the field so that the summary can say how many lost their end.
                        if (CutToFit(piece, field)) ++cut;
                    } catch (const std::exception&) {
                        ++errors;
                        // A value that failed must not leave anything behind in the field.
                        // Clearing has a handler of its own, because a refusal here would
                        // otherwise throw away the whole record.
                        try {
                            field.Clear();
                        } catch (const std::exception&) {
                        }
                    }
                }
                dst.Post();
                ++posted;
                progress.Update(posted + skipped, total);
            } catch (const std::exception&) {
                // A record the table refuses is dropped and counted, and the import goes on with
                // the next line.
                dst.Cancel();
                ++errors;
            }
        }
    }
    lastErrors_ = errors;
    lastInserted_ = dst.RecordCount() - before;
    lastCut_ = cut;
    lastNotImported_ = notImported;
    // Waits until the transfer scope has ended, so the controls, cursor and label are back to
    // normal when the message opens.
    if (more) TellTooManyPieces();
    QString summary = "Data import complete\r\nErrors detected = " + QString::number(errors) +
                      "\n\rRecords inserted = " + QString::number(lastInserted_);
    if (cut > 0) summary += "\r\nValues cut to fit their fields = " + QString::number(cut);
    if (notImported > 0) summary += "\r\nValues not imported = " + QString::number(notImported);
    gui::dialogs().Message(gui::MsgKind::Information, summary, gui::MsgButtons::Ok);
}

// Pieces past the last that a table can hold are never read; the user hears
// of it once per wizard, the first time a line has them.
void TDataConvertForm::TellTooManyPieces() {
    if (toldTooManyPieces_) return;
    toldTooManyPieces_ = true;
    const QString most = QString::number(kMaxLinePieces);
    gui::dialogs().Message(gui::MsgKind::Information,
                           "The import file has lines with more than " + most +
                               " fields.\r\nOnly the first " + most + " fields of a line can be imported.",
                           gui::MsgButtons::Ok);
}

void TDataConvertForm::ExportToFile() {
    keepOpen_ = false;
    gui::FileDialogOptions o;
    o.title = "Save as export text file";
    o.filter = "Text files (*.txt)|*.txt";
    o.defaultExt = "txt";
    const std::optional<QString> chosen = gui::dialogs().SaveFile(o);
    // Leaving the file dialog without a name writes nothing, and as keepOpen_ is false the wizard
    // may close.
    if (!chosen) return;
    const std::string path = gui::ToPath(*chosen);
    gui::BusyCursor busy;
    if (std::filesystem::exists(path)) {
        const gui::ModalResult answer = gui::dialogs().Message(
            gui::MsgKind::Warning,
            gui::FromPath(BaseName(path)) + " already exists - do you" + " want to replace the existing file?",
            gui::MsgButtons::YesNo);
        if (answer != gui::ModalResult::Yes) {
            // Declining to overwrite keeps the wizard open with its settings, so that Finish can
            // be pressed again for another name.
            keepOpen_ = true;
            return;
        }
    }
    TExportResult result;
    try {
        // Lives inside the try block, so the label and controls are restored before the handler
        // below sets the status text.
        TransferScope scope(*dest_, statusBar1_, statusText_);
        Progress progress(statusText_, "Exporting data");
        // The callback already delivers a percentage, and against a total of 100 Update passes it
        // through unchanged.
        result = ExportTable(*dest_, Format(), path, [&](int percent) { progress.Update(percent, 100); });
    } catch (...) {
        // The old file is untouched; the user may pick another one.
        keepOpen_ = true;
        // Replaces the progress text, which would otherwise stop at the percentage reached.
        SetStatus(StatusFor(PageIndex()));
        throw;
    }
    SetStatus(StatusFor(PageIndex()));
    QString text = "Export of data complete";
    if (result.CutValues > 0) text += "\r\nValues cut to fit their columns = " + QString::number(result.CutValues);
    gui::dialogs().Message(gui::MsgKind::Confirmation, text, gui::MsgButtons::Ok);
}

// ---- Entry points ------------------------------------------------------------------------------

gui::ModalResult RunDataExport(QWidget* parent, db::TDataSet& table, const gui::PathName& tableName) {
    TDataConvertForm form(parent);
    form.SetupExport(table, tableName);
    return form.ShowModal();
}

gui::ModalResult RunTableImport(QWidget* parent, db::TDataSet& source, db::TDataSet& dest,
                                const gui::PathName& destName, const gui::PathName& sourceName) {
    TDataConvertForm form(parent);
    form.SetupTableImport(source, dest, destName, sourceName);
    return form.ShowModal();
}

gui::ModalResult RunTextImport(QWidget* parent, const std::string& path, db::TDataSet& dest,
                               const gui::PathName& destName, const gui::PathName& sourceName) {
    // The file is read during the setup, so a failure to load it reaches the caller before any
    // dialog appears.
    TDataConvertForm form(parent);
    form.SetupTextImport(path, dest, destName, sourceName);
    return form.ShowModal();
}

// Cancel tells the caller to keep the old table. It is also the answer when an insert failed or
// the user declined to lose values, and the new table may by then already hold copied records.
gui::ModalResult RunRestructureCopy(QWidget* parent, db::TDataSet& oldTable, db::TDataSet& newTable,
                                    const gui::PathName& oldFileName, const gui::PathName& newFileName) {
    TDataConvertForm form(parent);
    form.SetupRestructure(oldTable, newTable, oldFileName, newFileName);
    return form.ShowModal();
}

}  // namespace sv::desktop
