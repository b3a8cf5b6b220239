#pragma once
// TControlForm: the desktop's control panel, one for the whole program. A
// fixed-size, stay-on-top tool window bound to one table window at a time,
// with four pages on that window's dataset: the current index and a key
// range, the filter settings, named bookmarks, and a search by field values.
//
// The entries of each page belong to the table window (its Bookmarks(),
// range and search lists), so they come back when the panel is shown again
// for that window. The panel works on copies and writes them back
// (StorePanelState) whenever it lets go of a window or closes.
//
// Invariants:
//   * Whenever the panel stops being bound to a window that still exists
//     (another window attached, none attached, the window closing), that
//     window's lists are stored first, so the window and the panel never
//     disagree about which bookmarks are still held.
//   * A window destroyed without closing (the program ending) unbinds the
//     panel through a guarded pointer; nothing is stored into it.
//   * Every handler acts only while a window is bound; with none it does
//     nothing.
#include <QDialog>
#include <QPointer>
#include <array>
#include <string>
#include <vector>

#include "platform/data/datasettypes.h"
#include "platform/data/variant.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QStackedWidget;
class QTableWidget;
class QToolButton;

namespace sv::db {
class TField;
}
namespace sv::component {
class TSorvandel;
}

namespace sv::desktop {

class TMDIChild;

// Key values as they go to the dataset's range and key search: at most this
// many, each cut to 255 characters.
inline constexpr int kKeyArraySize = 76;
using TKeyArray = std::array<std::string, kKeyArraySize>;

// Empties all of Keys, then copies List's entries in order (each cut to 255
// characters, at most kKeyArraySize); answers how many were copied.
int CopyListToKeyArray(const std::vector<std::string>& list, TKeyArray& keys);

// A search value typed as text, converted to the type of its field the way
// the filter language converts its constants: integers, Booleans by "T" or
// "F" in the text, floats and currency, dates and times; other types keep
// the text. Raises the language's messages (" is not a valid boolean data
// value.") or the conversion's own error.
db::TVariant ConvertSearchValue(const db::TField& field, const std::string& text);

// The quick key search's text: the mode character, one separator, then
// values each ended by ";" (a last piece without ";" is dropped).
struct TQuickKey {
    bool Nearest = false;              // mode "n"; any other: exact key
    std::vector<std::string> Values;
};
TQuickKey ParseQuickKey(const std::string& text);

class TControlForm : public QDialog {
    Q_OBJECT
public:
    enum Page { RangePage = 0, FilterPage = 1, BookmarkPage = 2, SearchPage = 3 };
    static constexpr int kClientWidth = 240;
    static constexpr int kClientHeight = 336;

    explicit TControlForm(QWidget* parent = nullptr);
    ~TControlForm() override;
    // The width a title bar needs to show the form's whole caption.
    static int CaptionRoom(const QWidget& form);

    // ---- Binding -------------------------------------------------------------
    // Binds the panel to Window (nullptr: stores into the bound window and
    // unbinds) and shows it on Page.
    void AttachTable(TMDIChild* window, int page);
    // The window is closing or about to be restructured: stores into it,
    // unbinds and hides, shown or not.
    void DetachTable(TMDIChild& window);
    // Another window became active: a visible panel bound elsewhere closes.
    void CloseForOtherTable(TMDIChild* window);
    // Writes the current page's grid and a changed bookmark list into the
    // bound window.
    void StorePanelState();
    TMDIChild* TableWindow() const { return tableWindow_; }
    // The table window switched its index itself: the selector follows.
    void SetIndexItem(int n);
    int CurrentPage() const;

    // ---- Handlers (the buttons run these under the exception catcher) -------
    void ComboBox1Change();
    void ShowRangeGrid();
    void StoreRangeGrid();
    void ShowSearchGrid();
    void StoreSearchGrid();
    void ApplyRange();        // "&Apply range settings"
    void ClearRange();        // "&Clear range settings"
    void ApplyFilter();       // "&Apply filter settings"
    void AddBookmark();       // "&Add bookmark"
    void DeleteBookmark();    // "D&elete bookmark"
    void ClearBookmarks();    // "&Clear all bookmarks"
    void GotoBookmark();      // "&Go to bookmark"
    void Search();            // "&Search"
    void ClearSearch();       // "&Clear search settings"
    void QuickKeySearch();    // a double-click on the free area, or Ctrl+K
    void ShowPage(int page);

    // ---- The grid as rows and columns, row 0 the headers --------------------
    int GridRowCount() const;      // header row included
    int GridColCount() const;
    QString Cell(int col, int row) const;
    // As if typed by the user (marks the grid modified).
    void SetCell(int col, int row, const QString& text);
    bool GridModified() const { return gridModified_; }

    // ---- Controls, for tests ------------------------------------------------
    QComboBox* ComboBox1() const { return comboBox1_; }
    QTableWidget* StringGrid1() const { return stringGrid1_; }
    QCheckBox* FilteringCB() const { return filteringCB_; }
    QCheckBox* PartialMatchCB() const { return partialMatchCB_; }
    QCheckBox* CaseInsensCB() const { return caseInsensCB_; }
    QLineEdit* FilterEdit() const { return filterEdit_; }
    QListWidget* ListBox1() const { return listBox1_; }
    QCheckBox* LocateKeyCB() const { return locateKeyCB_; }
    QCheckBox* LocateCaseCB() const { return locateCaseCB_; }
    QStackedWidget* PageControl1() const { return pageControl1_; }
    QPushButton* Button(const QString& objectName) const;
    const TKeyArray& RangeStartValues() const { return rangeStart_; }
    const TKeyArray& RangeEndValues() const { return rangeEnd_; }
    // The list box's bookmarks, in order.
    std::vector<std::pair<std::string, db::TBookmark>> ListedBookmarks() const;

protected:
    // Escape, the close box and "&Close" all end here.
    void reject() override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildForm();
    QWidget* BuildRangePage();
    QWidget* BuildFilterPage();
    QWidget* BuildBookmarkPage();
    QWidget* BuildSearchPage();
    QPushButton* AddButton(QWidget* parent, const QString& name, const QString& caption, void (TControlForm::*handler)());
    void FormClose();
    // Ctrl+Tab, Ctrl+Shift+Tab, Ctrl+K; true when the key was the panel's.
    bool PanelKey(QKeyEvent* event);
    void Bind(TMDIChild* window);
    void Unbind();
    void LoadWindow();
    // Puts the shared grid on a page and gives it the shape asked.
    void PlaceGrid(QWidget* slot, int rows, int cols, int colWidth);
    void FillGridColumn(int col, const std::vector<std::string>& values);
    std::vector<std::string> GridColumn(int col) const;
    void ListIndexFields();
    // The bound window's dataset, or nullptr.
    component::TSorvandel* Table() const;

    QPointer<TMDIChild> tableWindow_;
    bool bookmarksChanged_ = false;
    bool gridModified_ = false;
    bool filling_ = false;
    std::vector<std::string> indexFieldList_;
    TKeyArray rangeStart_{}, rangeEnd_{};
    int previousPage_ = RangePage;

    QToolButton* tabs_[4] = {};
    QStackedWidget* pageControl1_ = nullptr;
    QWidget* pages_[4] = {};
    QComboBox* comboBox1_ = nullptr;
    QTableWidget* stringGrid1_ = nullptr;
    QWidget* rangeGridSlot_ = nullptr;
    QWidget* searchGridSlot_ = nullptr;
    QCheckBox* filteringCB_ = nullptr;
    QCheckBox* partialMatchCB_ = nullptr;
    QCheckBox* caseInsensCB_ = nullptr;
    QLineEdit* filterEdit_ = nullptr;
    QListWidget* listBox1_ = nullptr;
    std::vector<db::TBookmark> listMarks_;   // beside ListBox1's rows
    QMetaObject::Connection windowGone_;
    QCheckBox* locateKeyCB_ = nullptr;
    QCheckBox* locateCaseCB_ = nullptr;
};

// The program's panel, made on first use as a stay-on-top tool window of the
// main form; nullptr while there is no main form (it goes with the form).
TControlForm* ControlForm();
// The panel if it exists now, else nullptr.
TControlForm* ExistingControlForm();

}  // namespace sv::desktop
