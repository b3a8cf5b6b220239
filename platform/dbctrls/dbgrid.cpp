/*
 * Shows a dataset's records as rows and columns, and lets the user move, edit, add and delete them
 * in place. Dataset changes arrive through the data link, which has the grid rebind its columns,
 * refresh the model and put the editor back over its cell. Keys, clicks, the wheel and the record
 * bar go the other way: they call the dataset's moves, and the notifications that follow redraw
 * the grid. The link buffers as many records as fit the viewport, so rows are places in that
 * window, not record numbers. Typed text waits in one editor widget and must be written before the
 * current record or column changes.
 */
#include "platform/dbctrls/dbgrid.h"

#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QGridLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QScopedValueRollback>
#include <QTimer>
#include <QWheelEvent>
#include <algorithm>

#include "platform/data/dataset.h"
#include "platform/data/field.h"
#include "platform/dbctrls/dbedit.h"
#include "platform/dbctrls/editkeys.h"
#include "platform/dbctrls/graphicdata.h"
#include "platform/dbctrls/gridparts.h"
#include "platform/dbctrls/uiservices.h"

namespace sv::dbctrls {

using db::TDataSet;
using db::TField;

// ---- The grid's data link -----------------------------------------------------------

class TDBGrid::Link : public db::TDataLink {
public:
    explicit Link(TDBGrid& grid) : grid_(grid) {}
    bool Modified = false;

protected:
    void ActiveChanged() override { grid_.LinkActiveChanged(); }
    void DataSetChanged() override { grid_.LinkDataChanged(); }
    // The distance scrolled is not needed: every buffered row is refreshed after a move.
    void DataSetScrolled(int) override { grid_.LinkScrolled(); }
    void EditingChanged() override { grid_.LinkEditingChanged(); }
    void LayoutChanged() override { grid_.LinkLayoutChanged(); }
    void RecordChanged(TField* field) override { grid_.LinkRecordChanged(field); }
    // WriteEditor ends here too, by way of the link's UpdateRecord, so typed text has one path
    // into the field.
    void UpdateData() override { grid_.LinkUpdateData(); }
    void FocusControl(TField* field) override {
        // A field that has no column here changes neither the selection nor the focus.
        if (field && grid_.columns_.IndexOf(field) >= 0) {
            grid_.SetSelectedField(field);
            grid_.view_->setFocus();
        }
    }

private:
    TDBGrid& grid_;
};

namespace {
// Makes Row the dataset's active record while it lives (a painted row's
// fields answer that row's values), then restores the user's record.
class RowGuard {
public:
    // The user's record is saved in the initializer list, before the body moves the link. The
    // destructor puts it back even when reading a value raises.
    RowGuard(db::TDataLink& link, int row) : link_(link), saved_(link.ActiveRecord()) { link_.SetActiveRecord(row); }
    ~RowGuard() { link_.SetActiveRecord(saved_); }
    // A copy would restore the saved record a second time, at a moment nobody chose.
    RowGuard(const RowGuard&) = delete;
    RowGuard& operator=(const RowGuard&) = delete;

private:
    db::TDataLink& link_;
    int saved_;
};

// Decides the alignment in DefaultDrawColumnCell: the listed types go to the right, the others to
// the left.
bool IsNumeric(const TField& f) {
    switch (f.DataType()) {
        case db::ftSmallint:
        case db::ftInteger:
        case db::ftWord:
        case db::ftFloat:
        case db::ftCurrency:
        case db::ftBCD:
        case db::ftAutoInc: return true;
        default: return false;
    }
}

// Tells whether an open editor may outlive a data change or a scroll: while the dataset edits or
// inserts, the text in it still belongs to the active record.
bool IsEditState(db::TDataSetState s) { return s == db::dsEdit || s == db::dsInsert; }
}  // namespace

// ---- Model, delegate, view ---------------------------------------------------------------

int TGridModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows_; }
// Cells have no children, so a valid parent answers zero. The counts are cached and change just
// inside a model reset, so the view does not meet a size it was not told about.
int TGridModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : cols_; }

// Brings the cached size in line with the link. A changed size needs a full reset, say 10 records
// becoming 11; with the size unchanged, announcing new contents is enough and the view keeps its
// state.
void TGridModel::Refresh(bool reset) {
    const int rows = grid_.link_->Active() ? grid_.link_->RecordCount() : 0;
    const int cols = grid_.columns_.Count();
    if (reset || rows != rows_ || cols != cols_) {
        beginResetModel();
        rows_ = rows;
        cols_ = cols;
        endResetModel();
        return;
    }
    // With no rows or no columns there is no last cell to name, so each signal is sent just when
    // its range exists.
    if (rows_ > 0 && cols_ > 0) emit dataChanged(index(0, 0), index(rows_ - 1, cols_ - 1));
    if (rows_ > 0) emit headerDataChanged(Qt::Vertical, 0, rows_ - 1);
    if (cols_ > 0) emit headerDataChanged(Qt::Horizontal, 0, cols_ - 1);
}

QVariant TGridModel::data(const QModelIndex& index, int role) const {
    // The column is checked against the live list, not cols_: between binding new columns and the
    // next Refresh the two can differ.
    if (!index.isValid() || index.column() >= grid_.columns_.Count()) return {};
    TColumn& column = grid_.columns_[index.column()];
    switch (role) {
        case Qt::DisplayRole: {
            TField* f = column.Field();
            // The link may already hold fewer records than the view believes, so the row is
            // checked against its present count.
            if (!f || !grid_.link_->Active() || index.row() >= grid_.link_->RecordCount()) return {};
            try {
                // The field answers for the link's active record, so the asked row has to be
                // active while its text is read.
                RowGuard guard(*grid_.link_, index.row());
                return FromTable(f->DisplayText());
            } catch (...) {
                // An unreadable value shows as an empty cell. The exception must not travel on
                // through Qt, which is the caller here.
                return {};
            }
        }
        case Qt::FontRole: return column.Font();
        default: return {};
    }
}

QVariant TGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Vertical) {
        // The vertical header serves as the indicator column: its text marks the active row and is
        // empty for the others.
        if (role == Qt::DisplayRole) return grid_.IndicatorText(section);
        return {};
    }
    if (section < 0 || section >= grid_.columns_.Count()) return {};
    TColumn& column = grid_.columns_[section];
    if (role == Qt::DisplayRole) return column.Title().Caption();
    if (role == Qt::FontRole) return column.Title().Font();
    if (role == Qt::TextAlignmentRole) return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    return {};
}

void TGridDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // The option's own selection and focus flags are not used: PaintCell works them out from the
    // link's active record and the selected column.
    grid_.PaintCell(*painter, option.rect, index.row(), index.column());
}

// Turns off what the base view would do by itself, such as selecting, opening editors, moving on
// Tab and showing a vertical bar, because the grid does these against the dataset.
TGridView::TGridView(TDBGrid& grid) : QTableView(&grid), grid_(grid) {
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setShowGrid(false);
    setWordWrap(false);
    setTabKeyNavigation(false);
    setFocusPolicy(Qt::StrongFocus);
    setFrameStyle(QFrame::NoFrame);
    // Row heights come from UpdateRowMetrics alone; a row dragged taller would upset the count of
    // records that fit.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultAlignment(Qt::AlignCenter);
    verticalHeader()->setSectionsClickable(true);
    verticalHeader()->setHighlightSections(false);
    horizontalHeader()->setHighlightSections(false);
    // Titles take no clicks, but their edges can still be dragged to resize a column.
    horizontalHeader()->setSectionsClickable(false);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

// An open editor gets the key first. Without one, the grid's commands come before the menu key,
// and what is left is tried as a typed character.
void TGridView::keyPressEvent(QKeyEvent* event) {
    if (QWidget* editor = grid_.editor_) {
        // Keys sent to the view while its editor is open are the editor's.
        // Those the editor ignores end at the viewport (see eventFilter), so
        // none comes back here.
        QApplication::sendEvent(editor, event);
        // Accepted whatever the editor answered, so that the key does not go on to the view's
        // parents.
        event->accept();
        return;
    }
    if (grid_.KeyDown(event->key(), event->modifiers())) {
        event->accept();
        return;
    }
    if (IsContextMenuKey(*event)) {
        event->accept();
        RequestKeyboardMenu(*this);
        return;
    }
    grid_.HandleChar(*event);
}

void TGridView::mousePressEvent(QMouseEvent* event) {
    // Read before setFocus changes it. ClickCell opens the editor just when the view already had
    // the focus, so the click that brings the user into the grid does not start editing.
    const bool focusedBefore = hasFocus();
    setFocus(Qt::MouseFocusReason);
    const QModelIndex index = indexAt(event->position().toPoint());
    // A click beside the cells takes the focus and nothing more.
    if (event->button() == Qt::LeftButton && index.isValid()) grid_.ClickCell(index.row(), index.column(), focusedBefore);
    event->accept();
}

// Swallowed so that dragging over the cells does not start the base view's selecting or scrolling.
void TGridView::mouseMoveEvent(QMouseEvent* event) { event->accept(); }

// Qt sends this in place of the second press, so a double click does not reach ClickCell twice.
void TGridView::mouseDoubleClickEvent(QMouseEvent* event) {
    event->accept();
    if (grid_.OnDblClick) Guarded(&grid_, [this] { grid_.OnDblClick(grid_); });
}

void TGridView::wheelEvent(QWheelEvent* event) {
    // Accepted even when no record moves, so that a scrolling parent does not take over at the
    // first or last record.
    event->accept();
    grid_.Wheel(event->angleDelta().y());
}

void TGridView::contextMenuEvent(QContextMenuEvent* event) {
    if (!grid_.popupMenu_) return;
    event->accept();
    // The keyboard's request comes with the view's idea of its current item,
    // which is not the grid's current cell: the menu goes to the cell.
    QMenu& menu = *grid_.popupMenu_;
    // A mouse request opens the menu at the pointer and needs none of the placing below.
    if (event->reason() != QContextMenuEvent::Keyboard) return menu.popup(event->globalPos());
    // Opened from the keyboard, the menu stays over the window (and the
    // screen) where it can; its size is known once it has filled itself.
    const QPoint at = viewport()->mapToGlobal(grid_.KeyboardMenuPoint());
    menu.popup(at);
    QRect bounds(window()->mapToGlobal(QPoint(0, 0)), window()->size());
    // Where the window hangs over the screen's edge, just the part on the screen counts as room.
    if (const QScreen* screen = this->screen()) bounds &= screen->availableGeometry();
    if (const QPoint corner = MenuCornerWithin(at, menu.size(), bounds); corner != at) menu.move(corner);
}

// The buffer is resized first, since that can change which row holds the active record; the editor
// is then placed over the right row.
void TGridView::resizeEvent(QResizeEvent* event) {
    QTableView::resizeEvent(event);
    grid_.UpdateBufferCount();
    grid_.PlaceEditor();
}

void TGridView::scrollContentsBy(int dx, int dy) {
    // Rows never scroll inside the view: the window of records moves instead.
    QTableView::scrollContentsBy(dx, 0);
    // Setting the bar to zero calls this method again; the test on its value ends the recursion
    // there.
    if (dy != 0 && verticalScrollBar()->value() != 0) verticalScrollBar()->setValue(0);
    // Sideways scrolling moves the cell, and the editor has to follow it.
    grid_.PlaceEditor();
}

void TGridView::focusInEvent(QFocusEvent* event) {
    QTableView::focusInEvent(event);
    // The current cell is highlighted just while the grid has the focus, so gaining or losing it
    // needs a repaint.
    viewport()->update();
}

void TGridView::focusOutEvent(QFocusEvent* event) {
    QTableView::focusOutEvent(event);
    viewport()->update();
}

// ---- TDBGrid ----------------------------------------------------------------------------

TDBGrid::TDBGrid(QWidget* parent) : QFrame(parent), link_(std::make_unique<Link>(*this)), columns_(*this) {
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    // The titles follow the grid's font until SetTitleFont assigns one of their own.
    titleFont_ = font();
    view_ = new TGridView(*this);
    model_ = new TGridModel(*this);
    // setModel and setItemDelegate do not take ownership, so the grid is made the parent of both
    // objects.
    model_->setParent(this);
    auto* delegate = new TGridDelegate(*this);
    delegate->setParent(this);
    view_->setModel(model_);
    view_->setItemDelegate(delegate);
    recordBar_ = new QScrollBar(Qt::Vertical, this);
    recordBar_->setFocusPolicy(Qt::NoFocus);
    recordBar_->setEnabled(false);
    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(frameWidth(), frameWidth(), frameWidth(), frameWidth());
    layout->setSpacing(0);
    layout->addWidget(view_, 0, 0);
    layout->addWidget(recordBar_, 0, 1);
    // Focus given to the grid goes to the view, where the keys are handled.
    setFocusProxy(view_);
    // Clicks and steps on the bar arrive as actions and drags as slider moves. Letting go applies
    // the last dragged position without waiting for the timer.
    connect(recordBar_, &QScrollBar::actionTriggered, this, [this](int action) { BarAction(action); });
    connect(recordBar_, &QScrollBar::sliderMoved, this, [this](int position) { BarDragged(position); });
    connect(recordBar_, &QScrollBar::sliderReleased, this, [this] { ApplyThumb(); });
    // The filters catch wheel turns on the bar, clicks on the indicator column and keys the editor
    // passed up; eventFilter sorts them out.
    recordBar_->installEventFilter(this);
    view_->verticalHeader()->viewport()->installEventFilter(this);
    view_->viewport()->installEventFilter(this);
    // Stores a width the user dragged in its column. With layingOut_ set, a change notice from
    // SetWidth returns at once from ColumnChanged and does not lay the columns out again; widths
    // set by the grid itself are not written back either.
    connect(view_->horizontalHeader(), &QHeaderView::sectionResized, this, [this](int index, int, int size) {
        if (layingOut_ || index < 0 || index >= columns_.Count()) return;
        layingOut_ = true;
        columns_[index].SetWidth(size);
        layingOut_ = false;
    });
    UpdateRowMetrics();
}

TDBGrid::~TDBGrid() {
    // Closed while the view still exists, because HideEditor may hand the focus back to it.
    HideEditor();
    // Detached before anything is destroyed: the link can still notify the grid now, and its
    // handlers use the view and the columns.
    link_->SetDataSource(nullptr);
    // The view asks the model about columns while it goes; let it go first.
    view_->verticalHeader()->viewport()->removeEventFilter(this);
    view_->viewport()->removeEventFilter(this);
    view_->setModel(nullptr);
    // Deleted here and not left to the QWidget destructor, which would run after columns_ and
    // link_ are gone.
    delete view_;
    // eventFilter tests this pointer, so an event arriving later in the teardown does not touch
    // the deleted view.
    view_ = nullptr;
}

QTableView* TDBGrid::View() const { return view_; }
db::TDataLink& TDBGrid::DataLink() { return *link_; }
db::TDataSource* TDBGrid::DataSource() const { return link_->DataSource(); }

void TDBGrid::SetDataSource(db::TDataSource* source) {
    link_->SetDataSource(source);
    UpdateBufferCount();
    // Called directly as well, so the columns and rows are right even if the link sent no notice,
    // as when one closed source replaces another.
    LinkActiveChanged();
}

int TDBGrid::ClientWidth() const { return view_->viewport()->width(); }

// The place of the current record among the buffered rows, counted from 0, or -1 while the dataset
// is closed. It is not a record number.
int TDBGrid::ActiveRow() const { return link_->Active() ? link_->ActiveRecord() : -1; }

// ---- Link notifications --------------------------------------------------------------

void TDBGrid::LinkActiveChanged() {
    HideEditor();
    BindColumns();
    recordCount_ = 0;
    if (link_->Active()) {
        // A dataset that cannot count its records leaves the count at 0; the rows are shown all
        // the same.
        try {
            recordCount_ = link_->DataSet()->RecordCount();
        } catch (...) {
        }
    }
    selectedIndex_ = std::clamp(selectedIndex_, 0, std::max(0, columns_.Count() - 1));
    RefreshRows(true);
}

void TDBGrid::LinkLayoutChanged() {
    // Closed before the columns are bound again: the editor belongs to the selected column, which
    // may vanish or get another field.
    HideEditor();
    BindColumns();
    RefreshRows(true);
}

void TDBGrid::LinkDataChanged() {
    // If the count cannot be read, the previous one stays in use for the bar.
    try {
        recordCount_ = link_->DataSet()->RecordCount();
    } catch (...) {
    }
    // Starting an edit sends notices too, and the editor must survive those. Outside edit and
    // insert the row may now show another record, so the editor goes.
    if (!IsEditState(link_->DataSet()->State())) HideEditor();
    RefreshRows(false);
}

void TDBGrid::LinkScrolled() {
    if (!IsEditState(link_->DataSet()->State())) HideEditor();
    RefreshRows(false);
}

void TDBGrid::LinkRecordChanged(TField* field) {
    // Reloads an open editor that holds no typed text. A null field means the whole record
    // changed; a change to some other field leaves the editor alone.
    if (editor_ && !editorModified_ && (!field || field == SelectedField())) {
        if (TField* f = SelectedField()) {
            try {
                SetEditorText(FromTable(f->Text()));
            } catch (...) {
            }
        }
    }
    if (!field) link_->Modified = false;
    view_->viewport()->update();
    view_->verticalHeader()->viewport()->update();
}

void TDBGrid::LinkEditingChanged() {
    // Once the edit has ended, by post or by cancel, the editor's text no longer counts as a
    // pending change.
    if (!link_->Editing()) {
        editorModified_ = false;
        link_->Modified = false;
    }
    view_->verticalHeader()->viewport()->update();
    view_->viewport()->update();
}

void TDBGrid::LinkUpdateData() {
    if (!editor_ || !editorModified_) return;
    // The text goes to the field of the selected column, so selectedIndex_ must not move while the
    // editor holds unwritten text.
    TField* f = SelectedField();
    if (!f) return;
    // Raises on text that cannot be stored. The flags below then stay set, so the text remains
    // pending in the editor and the user can correct it.
    WriteFieldText(*f, EditorText());
    editorModified_ = false;
    link_->Modified = false;
}

// ---- Layout --------------------------------------------------------------------------------

void TDBGrid::BindColumns() {
    columns_.Bind(link_->Active() ? link_->DataSet() : nullptr);
    // Keeps the selection on an existing column: index 5 becomes 2 when three columns remain, and
    // 0 when none do.
    selectedIndex_ = std::clamp(selectedIndex_, 0, std::max(0, columns_.Count() - 1));
    ApplyColumnLayout();
}

void TDBGrid::ColumnChanged() {
    // Width changes made by the layout itself, or by a dragged title edge, must not start another
    // layout.
    if (layingOut_) return;
    ApplyColumnLayout();
    model_->Refresh(false);
    PlaceEditor();
}

void TDBGrid::ApplyColumnLayout() {
    // The earlier value is restored at the end, not simply cleared, so a call made within a larger
    // layout leaves that one's guard up.
    const bool was = layingOut_;
    layingOut_ = true;
    view_->horizontalHeader()->setFont(titleFont_);
    // Refreshed before the widths are set, because a section must exist before it can be resized.
    model_->Refresh(false);
    for (int i = 0; i < columns_.Count(); ++i) view_->horizontalHeader()->resizeSection(i, columns_[i].Width());
    layingOut_ = was;
    UpdateRowMetrics();
}

void TDBGrid::UpdateRowMetrics() {
    // Each row is as tall as the tallest font among the grid and its columns, plus 4 pixels: fonts
    // 15 and 18 high give 22.
    int h = QFontMetrics(font()).height();
    for (int i = 0; i < columns_.Count(); ++i) h = std::max(h, QFontMetrics(columns_[i].Font()).height());
    h += 4;
    rowHeight_ = h;
    QHeaderView* rows = view_->verticalHeader();
    if (rows->defaultSectionSize() != h || rows->minimumSectionSize() != h) {
        rows->setMinimumSectionSize(h);
        rows->setDefaultSectionSize(h);
    }
    // Wide enough for the arrow that IndicatorText puts on the active row, with 8 pixels to spare.
    const int indicator = QFontMetrics(font()).horizontalAdvance(QChar(0x25B6)) + 8;
    view_->verticalHeader()->setFixedWidth(indicator);
    // A new row height changes how many records fit.
    UpdateBufferCount();
}

void TDBGrid::UpdateBufferCount() {
    // Counts whole rows only: a viewport 200 high with rows of 22 holds 9. The outer bound keeps
    // one record buffered when the viewport is lower than a row, the inner one avoids dividing by
    // zero.
    const int rows = std::max(1, view_->viewport()->height() / std::max(1, rowHeight_));
    // The link's own count is compared as well, so a size it has not taken on is tried again at
    // the next call.
    if (rows == visibleRows_ && link_->BufferCount() == rows) return;
    visibleRows_ = rows;
    const int before = link_->RecordCount();
    Guarded(this, [&] { link_->SetBufferCount(rows); });
    // The rows are refreshed just when the number of buffered records really changed.
    if (link_->Active() && link_->RecordCount() != before) RefreshRows(false);
    UpdateRecordBar();
}

void TDBGrid::RefreshRows(bool reset) {
    model_->Refresh(reset);
    // A model reset can give sections their default size again, so widths that differ are put
    // back. The flag stops the resize signal from storing them as the user's choice.
    for (int i = 0; i < columns_.Count(); ++i) {
        if (view_->horizontalHeader()->sectionSize(i) != columns_[i].Width()) {
            layingOut_ = true;
            view_->horizontalHeader()->resizeSection(i, columns_[i].Width());
            layingOut_ = false;
        }
    }
    UpdateRecordBar();
    // Comes after the rows and widths are settled, since the editor takes its place from them.
    PlaceEditor();
    view_->viewport()->update();
}

void TDBGrid::UpdateRecordBar() {
    // The range and value set below must not come back as the user's own use of the bar.
    const QSignalBlocker block(recordBar_);
    if (!link_->Active()) {
        recordBar_->setRange(0, 0);
        recordBar_->setEnabled(false);
        return;
    }
    TDataSet& ds = *link_->DataSet();
    recordBar_->setEnabled(true);
    if (ds.Filtered()) {
        // Record numbers of a filtered dataset are no positions.
        recordBar_->setRange(0, 2);
        recordBar_->setPageStep(1);
        recordBar_->setSingleStep(1);
        // Three positions are enough: 0 at the first record, 2 at the last, 1 in between. JumpTo
        // reads the same scale.
        recordBar_->setValue(ds.Bof() ? 0 : ds.Eof() ? 2 : 1);
        return;
    }
    // The bar counts from 0 and records from 1: of 100 records the range is 0 to 99, and record 40
    // stands at 39.
    recordBar_->setRange(0, std::max(0, recordCount_ - 1));
    recordBar_->setPageStep(std::max(1, visibleRows_));
    recordBar_->setSingleStep(1);
    // Stays -1 when the dataset cannot tell its number; the bar then keeps its place unless the
    // dataset is empty. A dragged position still waiting in pendingThumb_ also holds the bar, or
    // it would jump away under the pointer.
    int recNo = -1;
    try {
        recNo = ds.RecNo();
    } catch (...) {
    }
    // A new record has no number yet: the bar stays where it was.
    if (pendingThumb_ < 0 && (recNo > 0 || ds.IsEmpty())) recordBar_->setValue(std::max(0, recNo - 1));
}

void TDBGrid::SetTitleFont(const QFont& font) {
    titleFont_ = font;
    // From now on a change of the grid's font leaves the titles alone.
    titleFontAssigned_ = true;
    ColumnChanged();
}

void TDBGrid::SetRowLines(bool value) {
    rowLines_ = value;
    view_->viewport()->update();
}

void TDBGrid::SetColLines(bool value) {
    colLines_ = value;
    view_->viewport()->update();
}

void TDBGrid::SetHint(const QString& hint) {
    setToolTip(hint);
    view_->viewport()->setToolTip(hint);
}

void TDBGrid::changeEvent(QEvent* event) {
    QFrame::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        if (!titleFontAssigned_) titleFont_ = font();
        view_->setFont(font());
        // Fonts decide the row height, so the layout, the buffered records and the editor's place
        // are all worked out again.
        ColumnChanged();
    }
}

// ---- Painting --------------------------------------------------------------------------------

QString TDBGrid::IndicatorText(int row) const {
    // The state belongs to the dataset as a whole, so it is shown on the active row and nowhere
    // else.
    if (!link_->Active() || row != link_->ActiveRecord()) return {};
    switch (link_->DataSet()->State()) {
        case db::dsEdit: return QStringLiteral("I");
        case db::dsInsert: return QStringLiteral("*");
        default: return QString(QChar(0x25B6));
    }
}

void TDBGrid::PaintCell(QPainter& painter, const QRect& rect, int row, int col) {
    // A row beyond the buffered records stays unpainted, as the view may ask for it before it
    // learns of a smaller count.
    if (!link_->Active() || col < 0 || col >= columns_.Count() || row >= link_->RecordCount()) return;
    TColumn& column = columns_[col];
    TGridDrawState state = 0;
    // The open editor counts as the grid's focus, so the current cell keeps its highlight while
    // the user types.
    const bool focused = view_->hasFocus() || (editor_ && editor_->hasFocus());
    // Compared before RowGuard moves the active record. Inside the guard each painted row would
    // pass for the current one.
    if (row == link_->ActiveRecord() && col == selectedIndex_) {
        state |= gdSelected;
        if (focused) state |= gdFocused;
    }
    painter.save();
    // Keeps a draw handler from painting over the neighbouring cells.
    painter.setClipRect(rect);
    try {
        // The guard covers both calls, so a handler can read the painted row's fields directly. It
        // draws after the default and therefore on top of it.
        RowGuard guard(*link_, row);
        if (DefaultDrawing) DefaultDrawColumnCell(painter, rect, col, column, state);
        if (OnDrawColumnCell) OnDrawColumnCell(*this, painter, rect, col, column, state);
    } catch (...) {
        // A cell whose value cannot be read stays as far as it was drawn.
    }
    // Drops the clip and any pen or brush a handler left behind before the grid lines are drawn.
    painter.restore();
    painter.save();
    const QColor line = palette().color(QPalette::Mid);
    painter.setPen(line);
    if (rowLines_) painter.drawLine(rect.bottomLeft(), rect.bottomRight());
    if (colLines_) painter.drawLine(rect.topRight(), rect.bottomRight());
    // While the editor is open it covers the cell, so no focus frame is drawn.
    if ((state & gdFocused) && !editor_) {
        QStyleOptionFocusRect frame;
        frame.initFrom(view_);
        // Where a grid line is drawn on the right or bottom, the frame gives up one more pixel to
        // stay clear of it.
        frame.rect = rect.adjusted(1, 1, colLines_ ? -2 : -1, rowLines_ ? -2 : -1);
        frame.backgroundColor = palette().color(QPalette::Highlight);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &frame, &painter, view_);
        QPen pen(palette().color(QPalette::HighlightedText), 1, Qt::DotLine);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(frame.rect);
    }
    painter.restore();
}

void TDBGrid::DefaultDrawColumnCell(QPainter& painter, const QRect& rect, int, TColumn& column, TGridDrawState state) {
    // A selected cell in a grid without the focus is drawn like any other.
    const bool highlight = (state & gdSelected) && (state & gdFocused);
    painter.fillRect(rect, palette().color(highlight ? QPalette::Highlight : QPalette::Base));
    TField* f = column.Field();
    if (!f) return;
    QString text;
    // Caught here and not in PaintCell, so the background remains and OnDrawColumnCell still gets
    // its turn.
    try {
        text = FromTable(f->DisplayText());
    } catch (...) {
        return;
    }
    painter.setFont(column.Font());
    painter.setPen(palette().color(highlight ? QPalette::HighlightedText : QPalette::Text));
    const QRect area = rect.adjusted(2, 0, -3, 0);
    const Qt::Alignment align = (IsNumeric(*f) ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter;
    painter.drawText(area, static_cast<int>(align),
                     QFontMetrics(column.Font()).elidedText(text, Qt::ElideRight, area.width()));
}

// Stretches the picture over the whole of rect without keeping its proportions. The field answers
// for the active record, which within OnDrawColumnCell is the row being painted.
void TDBGrid::DrawGraphicCell(QPainter& painter, const QRect& rect, const TField& field) {
    try {
        const QImage image = DecodeGraphic(field.AsString());
        if (!image.isNull()) painter.drawImage(rect, image);
    } catch (...) {
        // Unreadable bytes draw nothing.
    }
}

// ---- Selection -----------------------------------------------------------------------------------

void TDBGrid::SetSelectedIndex(int index) {
    if (columns_.Count() == 0) return;
    // An index out of range goes to the nearest column: with four columns, 9 becomes 3. Choosing
    // the column already selected raises no events.
    index = std::clamp(index, 0, columns_.Count() - 1);
    if (index == selectedIndex_) return;
    // Runs while the old column is still selected; OnColEnter runs once the new one is selected
    // and scrolled into view. An open editor is not dealt with here, so MoveColumn and ClickCell
    // write and close it first.
    if (OnColExit) OnColExit(*this);
    selectedIndex_ = index;
    ScrollToSelected();
    view_->viewport()->update();
    if (OnColEnter) OnColEnter(*this);
}

TField* TDBGrid::SelectedField() const {
    // With no columns selectedIndex_ is 0, which this test turns into a null field.
    if (selectedIndex_ < 0 || selectedIndex_ >= columns_.Count()) return nullptr;
    return columns_[selectedIndex_].Field();
}

void TDBGrid::SetSelectedField(const TField* field) {
    const int index = columns_.IndexOf(field);
    if (index >= 0) SetSelectedIndex(index);
}

// Finds a point the user can see for a menu that belongs to cell: inside the cell if any of it
// shows, otherwise the visible point closest to its centre. With nothing visible at all the centre
// itself is the answer.
QPoint NearestVisiblePoint(const QRegion& visible, const QRect& cell) {
    if (visible.isEmpty()) return cell.center();
    const QRegion shown = visible & cell;
    if (!shown.isEmpty()) {
        // The middle of the cell's largest visible piece.
        QRect largest;
        // A partly covered cell comes as several rectangles. Areas are compared in 64 bits so that
        // large sides do not overflow.
        for (const QRect& r : shown)
            if (qint64(r.width()) * r.height() > qint64(largest.width()) * largest.height()) largest = r;
        return largest.center();
    }
    const QPoint c = cell.center();
    QPoint best;
    qint64 bestDistance = -1;
    // Clamping the centre to a rectangle gives that rectangle's nearest point. For a centre at
    // (300, 50) and a rectangle spanning x 0 to 199 and y 0 to 99 it is (199, 50), and squared
    // distances suffice to compare.
    for (const QRect& r : visible) {
        const QPoint p(std::clamp(c.x(), r.left(), r.right()), std::clamp(c.y(), r.top(), r.bottom()));
        const qint64 dx = p.x() - c.x(), dy = p.y() - c.y();
        if (bestDistance < 0 || dx * dx + dy * dy < bestDistance) {
            bestDistance = dx * dx + dy * dy;
            best = p;
        }
    }
    return best;
}

// Turns the menu to the other side of the point when it would cross the right or bottom edge and
// there is room for it there. In a window 800 wide starting at 0, a menu 200 wide at x 700 moves
// to 500; one 750 wide at x 100 fits neither way and stays. The added 1 is there because QRect's
// right and bottom are its last pixels.
QPoint MenuCornerWithin(QPoint at, QSize size, const QRect& window) {
    QPoint corner = at;
    if (at.x() + size.width() > window.right() + 1 && at.x() - size.width() >= window.left())
        corner.setX(at.x() - size.width());
    if (at.y() + size.height() > window.bottom() + 1 && at.y() - size.height() >= window.top())
        corner.setY(at.y() - size.height());
    return corner;
}

QPoint TDBGrid::KeyboardMenuPoint() const {
    QWidget* viewport = view_->viewport();
    // What the user can see of the viewport: not what the frame's area, a
    // window or the screen's edge hides.
    QRegion visible = viewport->visibleRegion();
    if (const QScreen* screen = viewport->screen())
        visible &= QRect(viewport->mapFromGlobal(screen->geometry().topLeft()), screen->geometry().size());
    // Without a current cell the menu goes to the viewport's top left corner, given as a rectangle
    // of one pixel.
    const int row = ActiveRow();
    if (row < 0 || row >= model_->rowCount() || selectedIndex_ >= model_->columnCount())
        return NearestVisiblePoint(visible, QRect(viewport->rect().topLeft(), QSize(1, 1)));
    return NearestVisiblePoint(visible, view_->visualRect(model_->index(row, selectedIndex_)));
}

void TDBGrid::ScrollToSelected() {
    if (model_->rowCount() == 0 || selectedIndex_ >= model_->columnCount()) return;
    // Row 0 serves for any record, since just the sideways position matters; the next line undoes
    // whatever vertical scroll this caused.
    view_->scrollTo(model_->index(0, selectedIndex_));
    view_->verticalScrollBar()->setValue(0);
}

void TDBGrid::SetReadOnly(bool value) {
    readOnly_ = value;
    // Closes the editor without writing it, so text not yet written is dropped.
    if (value) HideEditor();
}

bool TDBGrid::CanEditCell() const {
    if (readOnly_ || !AllowEditing || !link_->Active() || link_->ReadOnly()) return false;
    TField* f = SelectedField();
    // Blob fields are not edited in a cell, so no editor opens on them.
    if (!f || f->IsBlob()) return false;
    try {
        return f->CanModify();
    } catch (...) {
        // A field that cannot answer counts as one that cannot be changed.
        return false;
    }
}

bool TDBGrid::CanAppend() const {
    // Asks about the dataset, not the current cell, so records can be added even when the selected
    // column cannot be edited. Insert and Ctrl+Delete depend on it as well.
    if (readOnly_ || !AllowEditing || !link_->Active() || link_->ReadOnly()) return false;
    try {
        return link_->DataSet()->CanModify();
    } catch (...) {
        return false;
    }
}

// ---- Keys and moves ---------------------------------------------------------------------------------

bool TDBGrid::KeyDown(int key, Qt::KeyboardModifiers mods) {
    if (OnKeyDown) {
        bool ok = Guarded(this, [&] { OnKeyDown(*this, key, mods); });
        // A handler takes a key away by setting it to 0. When the handler fails, the key is used
        // up too and the grid does not act on it.
        if (!ok || key == 0) return true;
    }
    bool handled = false;
    Guarded(this, [&] { handled = HandleGridKey(key, mods); });
    return handled;
}

bool TDBGrid::HandleGridKey(int key, Qt::KeyboardModifiers mods) {
    // Answers true when the key is used up. Both KeyDown and EditorKey come here, so a command
    // works the same with the editor open or closed.
    if (!link_->Active()) return false;
    TDataSet& ds = *link_->DataSet();
    const bool ctrl = mods & Qt::ControlModifier;
    const bool shift = mods & Qt::ShiftModifier;
    // A new record into which nothing was entered, counting text still in the editor. Up and Down
    // drop such a record instead of moving off it.
    const bool unchangedInsert = ds.State() == db::dsInsert && !ds.Modified() && !editorModified_;
    switch (key) {
        case Qt::Key_Up:
            if (unchangedInsert) ds.Cancel();
            else ds.MoveBy(-1);
            return true;
        case Qt::Key_Down:
            if (unchangedInsert) {
                // An untouched record added at the end stays; otherwise pressing Down repeatedly
                // would drop and add it by turns.
                if (ds.Eof()) return true;
                ds.Cancel();
                return true;
            }
            ds.MoveBy(1);
            // Moving past the last record sets Eof, and that is what turns Down on the last row
            // into a new record.
            if (ds.Eof() && CanAppend()) ds.Append();
            return true;
        case Qt::Key_PageUp: ds.MoveBy(-visibleRows_); return true;
        case Qt::Key_PageDown: ds.MoveBy(visibleRows_); return true;
        case Qt::Key_Home:
            if (ctrl) ds.First();
            else SetSelectedIndex(0);
            return true;
        case Qt::Key_End:
            if (ctrl) ds.Last();
            else SetSelectedIndex(columns_.Count() - 1);
            return true;
        // The arrows stop at the first and last column, while Tab goes on into the neighbouring
        // record.
        case Qt::Key_Left: MoveColumn(-1, false); return true;
        case Qt::Key_Right: MoveColumn(1, false); return true;
        case Qt::Key_Tab: MoveColumn(shift ? -1 : 1, true); return true;
        // Qt reports Shift+Tab as a key of its own.
        case Qt::Key_Backtab: MoveColumn(-1, true); return true;
        case Qt::Key_F2:
            SetEditorMode(!EditorMode());
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (editor_) {
                // When the text cannot be written, the editor stays open with it.
                if (WriteEditor()) HideEditor();
            } else {
                ShowEditor();
            }
            return true;
        case Qt::Key_Escape:
            // Esc works in two steps: the first press brings back the field's text and keeps the
            // editor, the next closes it and cancels the record's changes.
            if (editor_ && editorModified_) {
                editorModified_ = false;
                link_->Modified = false;
                if (TField* f = SelectedField()) SetEditorText(FromTable(f->Text()));
                if (auto* line = qobject_cast<QLineEdit*>(editor_.data())) line->selectAll();
                return true;
            }
            HideEditor();
            ds.Cancel();
            return true;
        case Qt::Key_Insert:
            if (mods == Qt::NoModifier && CanAppend()) {
                HideEditor();
                ds.Insert();
                return true;
            }
            return false;
        case Qt::Key_Delete:
            if (ctrl && CanAppend() && !ds.IsEmpty()) {
                if (Confirm(this, QStringLiteral("Delete record?"))) {
                    HideEditor();
                    ds.Delete();
                }
                // The key is used up even when the user declines.
                return true;
            }
            return false;
        default: return false;
    }
}

void TDBGrid::HandleChar(QKeyEvent& event) {
    QString text = event.text();
    // Keys without a printable character, and those held with Ctrl or Alt, do not start an edit.
    if (text.isEmpty() || !text.at(0).isPrint() || (event.modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
        return;
    }
    QChar ch = text.at(0);
    if (OnKeyPress) {
        // The handler may swap the character or clear it to refuse the key.
        if (!Guarded(this, [&] { OnKeyPress(*this, ch); }) || ch.isNull()) return;
    }
    // The edit is started before the editor opens, so a dataset that refuses leaves no editor
    // behind.
    if (!CanEditCell() || !EnsureEditing()) return;
    ShowEditor();
    if (!editor_) return;
    // The key replaces the editor's text, as typing over a selected cell does.
    SetEditorText(QString(ch));
    // Setting text from code does not raise textEdited, so the change is reported by hand; without
    // this it would not count as modified.
    EditorEdited();
}

void TDBGrid::MoveColumn(int delta, bool wrapRows) {
    if (columns_.Count() == 0) return;
    int next = selectedIndex_ + delta;
    const bool hadEditor = EditorMode();
    if (next < 0 || next >= columns_.Count()) {
        // Without wrapping, a step past the edge leaves the editor and its text as they were.
        if (!wrapRows) return;
        // Written while the old record and column are still current. If that fails, the user stays
        // in the cell.
        if (!WriteEditor()) return;
        TDataSet& ds = *link_->DataSet();
        const int moved = ds.MoveBy(delta);
        // At the first or last record nothing moved, so the selection does not jump to the other
        // end of the same row.
        if (moved == 0) return;
        // With four columns, Tab on column 3 lands on column 0 of the next record, and Shift+Tab
        // on column 0 lands on column 3 of the previous one.
        next = delta > 0 ? 0 : columns_.Count() - 1;
    } else if (!WriteEditor()) {
        return;
    }
    HideEditor();
    SetSelectedIndex(next);
    // A user who was editing goes on editing in the new cell.
    if (hadEditor) ShowEditor();
}

void TDBGrid::ClickCell(int row, int col, bool focusedBefore) {
    // A move that raises, for instance because the old record cannot be posted, skips the rest,
    // and the selected column stays.
    Guarded(this, [&] {
        const int active = link_->ActiveRecord();
        const bool sameCell = row == active && col == selectedIndex_;
        if (row != active) {
            if (!WriteEditor()) return;
            // Rows are places in the buffer, so their difference is the distance to move: from
            // active row 2, a click on row 5 moves 3 records on.
            link_->DataSet()->MoveBy(row - active);
        } else if (col != selectedIndex_ && !WriteEditor()) {
            return;
        }
        if (col != selectedIndex_) {
            HideEditor();
            SetSelectedIndex(col);
        }
        // The first click selects the cell and a later one on the same cell opens the editor,
        // provided the view had the focus.
        if (sameCell && focusedBefore && !editor_) ShowEditor();
    });
}

void TDBGrid::Wheel(int angleDelta) {
    if (!link_->Active()) return;
    // One wheel notch is 120 units, and fine devices send less at a time. Deltas of 50, 50 and 50
    // move one record at the third event and leave 30 for the next. Turning the wheel away from
    // the user is positive and goes to earlier records.
    wheelRest_ += angleDelta;
    const int steps = wheelRest_ / 120;
    wheelRest_ -= steps * 120;
    if (steps != 0) Guarded(this, [&] { link_->DataSet()->MoveBy(-steps); });
}

void TDBGrid::BarAction(int action) {
    // Drags arrive as sliderMoved and are coalesced there.
    if (!link_->Active() || action == QAbstractSlider::SliderMove || action == QAbstractSlider::SliderNoAction) return;
    Guarded(this, [&] {
        TDataSet& ds = *link_->DataSet();
        switch (action) {
            case QAbstractSlider::SliderSingleStepAdd: ds.MoveBy(1); break;
            case QAbstractSlider::SliderSingleStepSub: ds.MoveBy(-1); break;
            case QAbstractSlider::SliderPageStepAdd: ds.MoveBy(visibleRows_); break;
            case QAbstractSlider::SliderPageStepSub: ds.MoveBy(-visibleRows_); break;
            case QAbstractSlider::SliderToMinimum: ds.First(); break;
            case QAbstractSlider::SliderToMaximum: ds.Last(); break;
            default: break;
        }
    });
    UpdateRecordBar();
    // Qt has already moved the slider for this action but not yet taken over its value. Setting it
    // back to the value cancels the bar's own step, so it shows where the dataset really stands.
    recordBar_->setSliderPosition(recordBar_->value());
}

void TDBGrid::BarDragged(int position) {
    // A waiting position also means a timer is running. Drags to 10, 20 and 35 before it fires end
    // in one jump, to 35.
    const bool scheduled = pendingThumb_ >= 0;
    pendingThumb_ = position;
    // Positions arriving before the event loop runs again replace each other.
    if (!scheduled) QTimer::singleShot(0, this, [this] { ApplyThumb(); });
}

void TDBGrid::ApplyThumb() {
    // Both the timer and the release of the slider come here; whichever is second finds nothing
    // left to do.
    if (pendingThumb_ < 0) return;
    const int position = pendingThumb_;
    // Cleared before the jump, so that UpdateRecordBar may move the bar again while the dataset
    // reports its new position.
    pendingThumb_ = -1;
    if (link_->Active()) Guarded(this, [&] { JumpTo(position); });
    UpdateRecordBar();
}

void TDBGrid::JumpTo(int position) {
    TDataSet& ds = *link_->DataSet();
    if (ds.Filtered()) {
        // For a filtered dataset the middle position names no record, so nothing moves there.
        if (position <= 0) ds.First();
        else if (position >= 2) ds.Last();
        return;
    }
    // Bar position 39 means record 40. The ends use First and Last, which do not depend on the
    // number of records being exact.
    const int target = position + 1;
    if (target <= 1) {
        ds.First();
    } else if (target >= recordCount_) {
        ds.Last();
    } else if (target != ds.RecNo()) {
        ds.SetRecNo(target);
        // A dataset without positioned moves steps there instead.
        const int now = ds.RecNo();
        // Steps the rest of the way: asked for record 40 but standing on 12, it moves 28. A number
        // of 0 or less gives no distance to go by.
        if (now > 0 && now != target) ds.MoveBy(target - now);
    }
}

// ---- The in-place editor -------------------------------------------------------------------------

void TDBGrid::SetEditorMode(bool value) {
    if (value) ShowEditor();
    else if (WriteEditor()) HideEditor();
}

void TDBGrid::ShowEditor() {
    // Opening the editor does not put the dataset into edit mode; the first change to the text
    // does, through EditorEdited.
    if (editor_ || !CanEditCell()) return;
    TColumn& column = columns_[selectedIndex_];
    TField* f = column.Field();
    QString text;
    try {
        text = FromTable(f->Text());
    } catch (...) {
        return;
    }
    // Scrolled first, because the editor takes its place from where the cell is on screen.
    ScrollToSelected();
    QWidget* editor;
    if (!column.PickList().isEmpty()) {
        auto* combo = new QComboBox(view_->viewport());
        // The list offers values but does not limit the user to them, and typed ones are not added
        // to it.
        combo->setEditable(true);
        combo->setInsertPolicy(QComboBox::NoInsert);
        combo->addItems(column.PickList());
        connect(combo->lineEdit(), &QLineEdit::textEdited, this, [this] { EditorEdited(); });
        connect(combo, &QComboBox::activated, this, [this, combo](int index) {
            // Ignores choices made while the grid sets the text itself, or coming from a combo
            // that is no longer the open editor.
            if (settingEditor_ || editor_ != combo) return;
            if (!EnsureEditing()) return;
            SetEditorText(combo->itemText(index));
            EditorEdited();
        });
        editor = combo;
    } else {
        auto* line = new QLineEdit(view_->viewport());
        line->setFrame(false);
        // Stops typing at the field's size.
        if (f->DataType() == db::ftString && f->Size() > 0) line->setMaxLength(f->Size());
        connect(line, &QLineEdit::textEdited, this, [this] { EditorEdited(); });
        editor = line;
    }
    editor->setFont(column.Font());
    editor->installEventFilter(this);
    // Set before the calls below, since SetEditorText and PlaceEditor work on editor_.
    editor_ = editor;
    editorModified_ = false;
    SetEditorText(text);
    PlaceEditor();
    editor->show();
    editor->setFocus();
    // With the whole text selected, the first character typed replaces it.
    if (auto* line = qobject_cast<QLineEdit*>(editor)) line->selectAll();
    else static_cast<QComboBox*>(editor)->lineEdit()->selectAll();
    view_->viewport()->update();
}

// Closes the editor and drops unwritten text; a caller that wants to keep the text calls
// WriteEditor first.
void TDBGrid::HideEditor() {
    if (!editor_) return;
    QWidget* editor = editor_;
    // Cleared before the widget is hidden: that can bring focus events and further calls here,
    // which then find no editor and return.
    editor_ = nullptr;
    editorModified_ = false;
    // Asked before hiding, which takes the focus away. In a combo the focus may be on its line
    // edit.
    const bool hadFocus = editor->hasFocus() || editor->isAncestorOf(QApplication::focusWidget());
    editor->removeEventFilter(this);
    // A combo losing the focus reports its text as chosen; by then the grid
    // may stand on another record, which must not take it.
    QObject::disconnect(editor, nullptr, this, nullptr);
    if (auto* combo = qobject_cast<QComboBox*>(editor)) QObject::disconnect(combo->lineEdit(), nullptr, this, nullptr);
    editor->hide();
    // Deleted later because this may run inside one of the editor's own key events.
    editor->deleteLater();
    if (hadFocus) view_->setFocus();
    view_->viewport()->update();
}

void TDBGrid::PlaceEditor() {
    if (!editor_) return;
    const int row = ActiveRow();
    // With no current cell to cover, the editor closes and does not stay over an unrelated place.
    if (row < 0 || row >= model_->rowCount() || selectedIndex_ >= model_->columnCount()) {
        HideEditor();
        return;
    }
    QRect r = view_->visualRect(model_->index(row, selectedIndex_));
    // Leaves the grid lines at the right and bottom uncovered.
    r.adjust(0, 0, colLines_ ? -1 : 0, rowLines_ ? -1 : 0);
    editor_->setGeometry(r);
}

QString TDBGrid::EditorText() const {
    if (auto* line = qobject_cast<QLineEdit*>(editor_.data())) return line->text();
    if (auto* combo = qobject_cast<QComboBox*>(editor_.data())) return combo->currentText();
    return {};
}

void TDBGrid::SetEditorText(const QString& text) {
    // While this is set, the edit and choice handlers take the change as the grid's own and do not
    // start an edit.
    settingEditor_ = true;
    if (auto* line = qobject_cast<QLineEdit*>(editor_.data())) {
        // Equal text is not set again, because that would lose the cursor position and the
        // selection.
        if (line->text() != text) line->setText(text);
    } else if (auto* combo = qobject_cast<QComboBox*>(editor_.data())) {
        if (combo->currentText() != text) combo->setEditText(text);
    }
    settingEditor_ = false;
}

bool TDBGrid::EnsureEditing() {
    if (link_->Editing()) return true;
    if (!CanEditCell()) return false;
    bool ok = false;
    // The answer stays false both when the link refuses and when starting the edit raises.
    Guarded(this, [&] { ok = link_->Edit(); });
    return ok;
}

void TDBGrid::EditorEdited() {
    if (settingEditor_ || !editor_) return;
    // Marked first, so that the record shown again as the edit starts does
    // not overwrite what was typed or pasted.
    const bool was = editorModified_;
    editorModified_ = true;
    if (!EnsureEditing()) {
        // The edit was refused: the mark goes back to what it was and the field's text replaces
        // what was typed.
        editorModified_ = was;
        if (TField* f = SelectedField()) SetEditorText(FromTable(f->Text()));
        return;
    }
    link_->Modified = true;
    view_->verticalHeader()->viewport()->update();
}

bool TDBGrid::WriteEditor() {
    // Having nothing to write counts as success, so callers can go on with their move. False means
    // the write failed and the editor must stay.
    if (!editor_ || !editorModified_) return true;
    return Guarded(this, [this] {
        if (link_->Editing()) link_->UpdateRecord();
    });
}

// Answers true when the key is used up and false when the editor widget should handle it itself.
// Commands run from here may close the editor.
bool TDBGrid::EditorKey(QKeyEvent& event) {
    int key = event.key();
    const Qt::KeyboardModifiers mods = event.modifiers();
    if (OnKeyDown) {
        if (!Guarded(this, [&] { OnKeyDown(*this, key, mods); }) || key == 0) return true;
    }
    // Tested before the check at the end, which could otherwise start an edit for a paste that
    // changes nothing.
    if (PasteOfNothing(event)) return true;
    if (IsContextMenuKey(event)) {
        // The menu the Menu key would open: the one of the widget that has
        // the keyboard (a combo's may be its line edit).
        QWidget* focus = QApplication::focusWidget();
        RequestKeyboardMenu(focus ? *focus : *editor_);
        return true;
    }
    const bool ctrl = mods & Qt::ControlModifier;
    switch (key) {
        case Qt::Key_Down:
            // Opens the pick list. An editor without one falls through, and the key moves to the
            // next record.
            if (mods & Qt::AltModifier) {
                if (auto* combo = qobject_cast<QComboBox*>(editor_.data())) {
                    combo->showPopup();
                    return true;
                }
            }
            [[fallthrough]];
        case Qt::Key_Up:
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Escape:
        case Qt::Key_F2: {
            // Used up whatever the grid answers, so the widget does not act on the same key again.
            // Left and Right are not among these keys and keep moving the cursor in the text.
            Guarded(this, [&] { HandleGridKey(key, mods); });
            return true;
        }
        case Qt::Key_Home:
        case Qt::Key_End:
            // With Ctrl these go to the first or last record; alone they move the cursor within
            // the text.
            if (ctrl) {
                Guarded(this, [&] { HandleGridKey(key, mods); });
                return true;
            }
            return false;
        case Qt::Key_Delete:
            if (ctrl) {
                Guarded(this, [&] { HandleGridKey(key, mods); });
                return true;
            }
            // Plain Delete changes the text, so it goes on to the edit check at the end.
            break;
        default: break;
    }
    const QString text = event.text();
    if (OnKeyPress && !text.isEmpty() && text.at(0).isPrint() && !(mods & (Qt::ControlModifier | Qt::AltModifier))) {
        QChar ch = text.at(0);
        if (!Guarded(this, [&] { OnKeyPress(*this, ch); }) || ch.isNull()) return true;
        // The handler swapped the character, say a for A. The replacement is sent as a new key
        // press, with replacingKey_ set so that eventFilter lets it through to the editor and does
        // not bring it here again.
        if (ch != text.at(0)) {
            if (!EnsureEditing()) return true;
            QKeyEvent changed(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
            const QScopedValueRollback<bool> replacing(replacingKey_, true);
            QApplication::sendEvent(editor_.data(), &changed);
            return true;
        }
    }
    // The edit starts before the widget changes its text; if it is refused, the key is swallowed
    // and the text stays as it was.
    if (KeyModifiesText(event, false) && !EnsureEditing()) return true;
    return false;
}

bool TDBGrid::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress && view_ && watched == view_->verticalHeader()->viewport()) {
        // A click on the indicator column moves to that row.
        auto* mouse = static_cast<QMouseEvent*>(event);
        const int row = view_->verticalHeader()->logicalIndexAt(mouse->position().toPoint());
        // Below the last row logicalIndexAt answers -1, and the click does nothing.
        if (mouse->button() == Qt::LeftButton && row >= 0) {
            view_->setFocus(Qt::MouseFocusReason);
            // The column stays the same, and passing false keeps a click here from opening the
            // editor.
            ClickCell(row, selectedIndex_, false);
        }
        return true;
    }
    if (watched == recordBar_ && event->type() == QEvent::Wheel) {
        // The bar's own wheel handling would move the thumb, not the records.
        Wheel(static_cast<QWheelEvent*>(event)->angleDelta().y());
        return true;
    }
    if (event->type() == QEvent::KeyPress && view_ && watched == view_->viewport()) {
        // The viewport never has the focus: a key arriving here is one the
        // in-place editor ignored on its way to the view, which would hand
        // it back to the editor. It ends here.
        event->accept();
        return true;
    }
    // Keys sent by EditorKey itself are let through by replacingKey_; without that test a swapped
    // character would loop.
    if (editor_ && event->type() == QEvent::KeyPress && watched == editor_ && !replacingKey_) {
        // The editor itself has the focus (a combo passes keys on to its line
        // edit directly), so every key typed into it is seen here once.
        return EditorKey(*static_cast<QKeyEvent*>(event));
    }
    if (editor_ && event->type() == QEvent::FocusOut && watched == editor_) {
        // Losing the focus leaves the editor open with its text; just the highlight around it has
        // to be drawn anew.
        view_->viewport()->update();
    }
    return QFrame::eventFilter(watched, event);
}

}  // namespace sv::dbctrls
