#pragma once
// TDBGrid: a table view of a dataset that reads only the records it shows.
//
// The dataset has one cursor and its active record is the user's current
// record, so the grid never reaches records at random: its rows are the
// window of record buffers its data link holds (one buffer per visible row),
// and every move goes through the dataset. Lines, pages and wheel steps are
// MoveBy; a thumb jump is one SetRecNo (a drag only applies its last
// position); Ctrl+Home/End are First/Last. The vertical scroll bar is the
// grid's own and shows RecNo of RecordCount, read once per data change; while
// the dataset is filtered record numbers are no positions, so the bar has
// three: first, somewhere between, last.
//
// Painting a row makes that row the dataset's active record for the time of
// the paint (the draw-cell hook sees the row's own values) and restores it.
// Nothing raised while painting leaves the paint: an unreadable cell draws
// empty.
//
// Keys: arrows, PgUp/PgDn, Home/End (columns), Ctrl+Home/End (records), Tab
// and Shift+Tab, F2 and Enter (editor), Esc (drop the editor's change, then
// cancel the record's), Insert, Ctrl+Del (asks), Down past the last record
// appends; leaving a changed row posts it. The key hooks see the keys of the
// in-place editor too and can swallow them (key set to 0, character to null).
// A key the editor ignores (a lone modifier, an F-key, a Ctrl combination it
// has no use for) ends at the grid: it never goes back to the editor.
#include <QFrame>
#include <QPointer>
#include <QRegion>
#include <functional>
#include <memory>

#include "platform/data/datasource.h"
#include "platform/dbctrls/gridcolumns.h"

#include <QMenu>
class QScrollBar;
class QTableView;

namespace sv::dbctrls {

enum TGridDrawStateBit : unsigned { gdSelected = 1, gdFocused = 2, gdFixed = 4 };
using TGridDrawState = unsigned;

class TGridView;
class TGridModel;

// Where a menu asked for from the keyboard opens for Cell when Visible is
// the part of its widget the user sees: the middle of the cell's largest
// visible piece, else the visible point nearest to the cell's middle (the
// middle itself when nothing is visible).
QPoint NearestVisiblePoint(const QRegion& visible, const QRect& cell);
// The top left corner for a menu of Size opened at At that keeps it within
// Window: to the right of and below the point where it fits there, else to
// its left or above it, where it fits that way.
QPoint MenuCornerWithin(QPoint at, QSize size, const QRect& window);

class TDBGrid : public QFrame {
    Q_OBJECT
public:
    using TDrawColumnCellEvent =
        std::function<void(TDBGrid&, QPainter&, const QRect&, int dataCol, TColumn&, TGridDrawState)>;
    using TNotifyEvent = std::function<void(TDBGrid&)>;
    using TKeyEvent = std::function<void(TDBGrid&, int& key, Qt::KeyboardModifiers)>;
    using TKeyPressEvent = std::function<void(TDBGrid&, QChar& key)>;

    explicit TDBGrid(QWidget* parent = nullptr);
    ~TDBGrid() override;

    // ---- Binding -------------------------------------------------------------
    void SetDataSource(db::TDataSource* source);
    db::TDataSource* DataSource() const;
    db::TDataLink& DataLink();
    TColumns& Columns() { return columns_; }

    // ---- Appearance -------------------------------------------------------------
    QFont TitleFont() const { return titleFont_; }
    void SetTitleFont(const QFont& font);
    bool RowLines() const { return rowLines_; }
    void SetRowLines(bool value);
    bool ColLines() const { return colLines_; }
    void SetColLines(bool value);
    // Off: cells are drawn only by OnDrawColumnCell.
    bool DefaultDrawing = true;
    void SetHint(const QString& hint);
    void SetPopupMenu(QMenu* menu) { popupMenu_ = menu; }
    QMenu* PopupMenu() const { return popupMenu_; }
    // Standard drawing of one data cell: background, the field's display text
    // in the column's font, selection colours.
    void DefaultDrawColumnCell(QPainter& painter, const QRect& rect, int dataCol, TColumn& column,
                               TGridDrawState state);
    // The picture of a graphic field stretched over Rect; nothing for bytes
    // that hold no readable picture. Never throws.
    static void DrawGraphicCell(QPainter& painter, const QRect& rect, const db::TField& field);

    // ---- Selection and editing -----------------------------------------------
    int SelectedIndex() const { return selectedIndex_; }
    void SetSelectedIndex(int index);
    db::TField* SelectedField() const;
    void SetSelectedField(const db::TField* field);
    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool value);
    // Allows the in-place editor at all.
    bool AllowEditing = true;
    bool EditorMode() const { return editor_ != nullptr; }
    void SetEditorMode(bool value);
    QWidget* InplaceEditor() const { return editor_; }
    int ClientWidth() const;
    int VisibleRowCount() const { return visibleRows_; }
    int DefaultRowHeight() const { return rowHeight_; }
    // Where the pop-up menu opens when asked for from the keyboard, in the
    // view's viewport: on the current cell's visible part, else at the
    // point of the visible part nearest to the cell; the visible part is
    // what the user sees, within the windows around the grid and the screen.
    QPoint KeyboardMenuPoint() const;

    // ---- Parts, for programs and tests ---------------------------------------------
    QTableView* View() const;
    QScrollBar* RecordBar() const { return recordBar_; }

    // ---- Events -------------------------------------------------------------------
    TDrawColumnCellEvent OnDrawColumnCell;
    TNotifyEvent OnColEnter, OnColExit, OnDblClick;
    TKeyEvent OnKeyDown;
    TKeyPressEvent OnKeyPress;

protected:
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class TGridView;
    friend class TGridModel;
    friend class TGridDelegate;
    friend class TColumns;
    class Link;

    // Link notifications.
    void LinkActiveChanged();
    void LinkDataChanged();
    void LinkScrolled();
    void LinkRecordChanged(db::TField* field);
    void LinkEditingChanged();
    void LinkLayoutChanged();
    void LinkUpdateData();

    // Layout.
    void BindColumns();
    void ApplyColumnLayout();
    void UpdateRowMetrics();
    void UpdateBufferCount();
    void RefreshRows(bool reset);
    void UpdateRecordBar();
    void ScrollToSelected();
    friend class TColumn;
    friend class TColumnTitle;
    void ColumnChanged();

    // Painting.
    void PaintCell(QPainter& painter, const QRect& rect, int row, int col);
    QString IndicatorText(int row) const;
    int ActiveRow() const;

    // Moves and keys.
    bool KeyDown(int key, Qt::KeyboardModifiers mods);
    bool HandleGridKey(int key, Qt::KeyboardModifiers mods);
    void HandleChar(QKeyEvent& event);
    void MoveColumn(int delta, bool wrapRows);
    void ClickCell(int row, int col, bool focusedBefore);
    void Wheel(int angleDelta);
    void BarAction(int action);
    void BarDragged(int position);
    void ApplyThumb();
    void JumpTo(int position);
    bool CanAppend() const;
    bool CanEditCell() const;

    // The in-place editor.
    void ShowEditor();
    void HideEditor();
    void PlaceEditor();
    bool EnsureEditing();
    void EditorEdited();
    QString EditorText() const;
    void SetEditorText(const QString& text);
    bool EditorKey(QKeyEvent& event);
    // Writes the editor's change into the field (no post).
    bool WriteEditor();

    std::unique_ptr<Link> link_;
    TColumns columns_;
    TGridView* view_ = nullptr;
    TGridModel* model_ = nullptr;
    QScrollBar* recordBar_ = nullptr;
    QPointer<QWidget> editor_;
    QPointer<QMenu> popupMenu_;
    QFont titleFont_;
    bool titleFontAssigned_ = false;
    bool rowLines_ = true, colLines_ = true, readOnly_ = false;
    int selectedIndex_ = 0;
    int visibleRows_ = 1;
    int rowHeight_ = 18;
    int recordCount_ = 0;           // cached per data change
    bool editorModified_ = false;
    bool settingEditor_ = false;
    bool replacingKey_ = false;     // EditorKey is handing the editor a changed key
    bool layingOut_ = false;
    int wheelRest_ = 0;
    int pendingThumb_ = -1;
};

}  // namespace sv::dbctrls
