/*
 * Runs a modeless panel with four pages that steer one table window: index and range, filter,
 * bookmarks, and search. AttachTable binds a window, LoadWindow copies its state into the
 * controls, and StorePanelState writes the edits back before the panel switches windows, detaches
 * or closes. One grid widget serves both the range and the search page; its parent widget tells
 * which page's data it holds. Two flags guard it: filling_ marks changes made by code, and
 * gridModified_ marks content still to be stored. Button handlers then pass the settings on to the
 * bound window's table.
 */
#include "desktop/control.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QKeyEvent>
#include <QStackedWidget>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "component/sorvandel.h"
#include "desktop/childwin.h"
#include "desktop/mainform.h"
#include "desktop/tableops.h"
#include "platform/data/field.h"
#include "platform/data/texts.h"
#include "platform/gui/dialogs.h"
#include "platform/gui/services.h"
#include "platform/gui/text.h"
#include "platform/rtl/convert.h"

namespace sv::desktop {

namespace {

// Shared by the cell editor's validator and by CopyListToKeyArray, so what the grid accepts and
// what a key slot keeps stay in step. Change it for both or not at all.
constexpr std::size_t kMaxKeyText = 255;
const char* const kPrimaryIndex = "Primary Index";

// Text that has no Windows-1252 form comes back as an empty string, not as a partial conversion,
// so callers cannot tell it from empty input.
std::string Bytes(const QString& text) { return gui::ToCp1252(text).value_or(std::string()); }

// Only a to z are changed; accented letters pass through untouched, and the result does not depend
// on the locale.
std::string Upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// The grid's editor takes only what table text can hold.
class Cp1252Delegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override {
        QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
        // Qt's default editor for text cells is a line edit. Another kind of editor fails the cast
        // and is returned without a validator.
        if (auto* line = qobject_cast<QLineEdit*>(editor))
            line->setValidator(new gui::Cp1252Validator(line, static_cast<int>(kMaxKeyText)));
        return editor;
    }
};

// A QPointer turns null by itself when the panel is destroyed together with its parent, so
// ControlForm can then build a new one and ExistingControlForm returns null.
QPointer<TControlForm> g_panel;

}  // namespace

// ---- Free helpers ----------------------------------------------------------------

int CopyListToKeyArray(const std::vector<std::string>& list, TKeyArray& keys) {
    for (auto& k : keys) k.clear();
    int n = 0;
    for (const auto& item : list) {
        if (n == kKeyArraySize) break;
        keys[static_cast<std::size_t>(n++)] = item.substr(0, kMaxKeyText);
    }
    return n;
}

// Turns typed text into a variant of the field's own kind, so that Locate compares like with like.
// Types not named in the switch are searched as plain text.
db::TVariant ConvertSearchValue(const db::TField& field, const std::string& text) {
    switch (field.DataType()) {
        case db::ftInteger:
            return db::TVariant(rtl::StrToInt(text));
        case db::ftBoolean: {
            // A single letter decides, and T is looked for before F: "false" becomes "FALSE", has
            // no T, and gives false, while "t" or "True" gives true.
            const std::string upper = Upper(text);
            if (upper.find('T') != std::string::npos) return db::TVariant(true);
            if (upper.find('F') != std::string::npos) return db::TVariant(false);
            db::DatabaseError(text + " is not a valid boolean data value.");
        }
        case db::ftFloat:
        case db::ftCurrency:
            return db::TVariant(rtl::StrToFloat(text));
        case db::ftDate:
        case db::ftTime:
        case db::ftDateTime:
            return db::TVariant::DateTime(rtl::StrToDateTime(text));
        default:
            return db::TVariant(text);
    }
}

// Splits quick search input. A leading lowercase n asks for the nearest match, the second
// character is skipped unread, and the values follow, each running up to its closing semicolon.
// "n_12;34;" gives Nearest true and the values "12" and "34"; "=_12;" gives an exact search for
// "12". Empty input gives a key without values.
TQuickKey ParseQuickKey(const std::string& text) {
    TQuickKey key;
    if (text.empty()) return key;
    key.Nearest = text[0] == 'n';
    const std::string rest = text.size() > 2 ? text.substr(2) : std::string();
    std::size_t start = 0;
    for (std::size_t semi; (semi = rest.find(';', start)) != std::string::npos; start = semi + 1)
        key.Values.push_back(rest.substr(start, semi - start));
    return key;
}

// Creates the panel on first use and hands out the same one afterwards. The main form is its
// parent and so owns it; without a main form there is no panel and the result is null.
TControlForm* ControlForm() {
    TMainForm* main = MainForm();
    if (!main) return nullptr;
    if (!g_panel) {
        g_panel = new TControlForm(main);
        main->AttachStayOnTop(g_panel);
    }
    return g_panel;
}

// For callers that must not create the panel as a side effect; the result is null while none
// exists.
TControlForm* ExistingControlForm() { return g_panel; }

// ---- Form ---------------------------------------------------------------------------

TControlForm::TControlForm(QWidget* parent) : QDialog(parent) {
    setObjectName("ControlForm");
    setWindowTitle("Desktop Table Control Panel");
    setModal(false);
    BuildForm();
    // The size is fixed, so the width chosen here holds for the panel's life. PlaceGrid measures
    // it against kClientWidth to widen the columns.
    setFixedSize(std::max(kClientWidth, CaptionRoom(*this)), kClientHeight);
}

// Adds five title bar heights to the width of the bold caption. A 180-pixel caption under a
// 24-pixel title bar asks for 180 + 5 * 24 = 300 pixels.
int TControlForm::CaptionRoom(const QWidget& form) {
    // 240 pixels hold the caption in a small title font; a window manager's
    // title bar draws it in a bold one beside the icon and three buttons.
    QFont bold = form.font();
    bold.setBold(true);
    return QFontMetrics(bold).horizontalAdvance(form.windowTitle()) +
           5 * form.style()->pixelMetric(QStyle::PM_TitleBarHeight);
}

TControlForm::~TControlForm() {
    // The list box's copies of the bookmarks are the window's to free.
    if (windowGone_) disconnect(windowGone_);
}

// Wires a page button to a member function. Auto-default is switched off because QDialog would
// otherwise let Enter in an edit field press one of these buttons.
QPushButton* TControlForm::AddButton(QWidget* parent, const QString& name, const QString& caption,
                                     void (TControlForm::*handler)()) {
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(name);
    b->setAutoDefault(false);
    connect(b, &QPushButton::clicked, this, gui::Guarded([this, handler] { (this->*handler)(); }));
    return b;
}

QPushButton* TControlForm::Button(const QString& objectName) const { return findChild<QPushButton*>(objectName); }

// Builds in a needed order: the grid comes before the pages, the pages create the two slots,
// PlaceGrid then moves the grid into one of them, and the event filters go in last, once the child
// widgets exist.
void TControlForm::BuildForm() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(4);

    // The four tabs stand on two lines: one line of them would not fit the
    // panel's width.
    auto* tabLine = new QGridLayout;
    tabLine->setSpacing(0);
    auto* group = new QButtonGroup(this);
    group->setExclusive(true);
    const char* captions[4] = {"Index/Range", "Filter settings", "Current bookmarks", "Search"};
    const char* names[4] = {"RangePageTab", "FilterPageTab", "BookmarkPageTab", "SearchPageTab"};
    for (int i = 0; i < 4; ++i) {
        auto* tab = new QToolButton(this);
        tab->setObjectName(names[i]);
        tab->setText(captions[i]);
        tab->setCheckable(true);
        tab->setFocusPolicy(Qt::StrongFocus);
        tab->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        group->addButton(tab, i);
        // Two tabs to a line: tab 2 goes to row 2 / 2 = 1, column 2 % 2 = 0. The same number i is
        // the button's id, the index in tabs_ and the page number given to ShowPage.
        tabLine->addWidget(tab, i / 2, i % 2);
        tabs_[i] = tab;
        // The clicked signal comes from the user alone, not from setChecked, so ShowPage can check
        // a tab without calling itself again.
        connect(tab, &QToolButton::clicked, this, gui::Guarded([this, i] { ShowPage(i); }));
    }
    layout->addLayout(tabLine);

    pageControl1_ = new QStackedWidget(this);
    pageControl1_->setObjectName("PageControl1");
    pageControl1_->setFrameShape(QFrame::StyledPanel);
    layout->addWidget(pageControl1_, 1);

    stringGrid1_ = new QTableWidget(this);
    stringGrid1_->setObjectName("StringGrid1");
    stringGrid1_->verticalHeader()->hide();
    stringGrid1_->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    stringGrid1_->horizontalHeader()->setHighlightSections(false);
    // The range headers are wider than their 70-pixel columns: they wrap.
    stringGrid1_->horizontalHeader()->setDefaultAlignment(Qt::Alignment(Qt::AlignCenter | Qt::TextWordWrap));
    stringGrid1_->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    stringGrid1_->setSelectionMode(QAbstractItemView::SingleSelection);
    stringGrid1_->setEditTriggers(QAbstractItemView::AllEditTriggers);
    stringGrid1_->setItemDelegate(new Cp1252Delegate(stringGrid1_));
    // Tab leaves the grid for the next control instead of walking through its cells.
    stringGrid1_->setTabKeyNavigation(false);
    stringGrid1_->installEventFilter(this);
    // Changes made by the panel itself run with filling_ set and are not counted as edits. Code
    // that fills cells without the flag marks the grid for storing.
    connect(stringGrid1_, &QTableWidget::itemChanged, this, [this] {
        if (!filling_) gridModified_ = true;
    });

    pages_[RangePage] = BuildRangePage();
    pages_[FilterPage] = BuildFilterPage();
    pages_[BookmarkPage] = BuildBookmarkPage();
    pages_[SearchPage] = BuildSearchPage();
    const char* pageNames[4] = {"RangePage", "FilterPage", "BookmarkPage", "SearchPage"};
    for (int i = 0; i < 4; ++i) {
        pages_[i]->setObjectName(pageNames[i]);
        pages_[i]->installEventFilter(this);
        pageControl1_->addWidget(pages_[i]);
    }
    // Gives the grid a slot as parent and no data rows before a table is bound; the store methods
    // compare that parent to know whose data the grid shows.
    PlaceGrid(rangeGridSlot_, 1, 3, 70);

    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    auto* closeButton = new QPushButton("&Close", this);
    closeButton->setObjectName("BitBtn1");
    closeButton->setAutoDefault(false);
    connect(closeButton, &QPushButton::clicked, this, [this] { close(); });
    bottom->addWidget(closeButton);
    layout->addLayout(bottom);

    tabs_[RangePage]->setChecked(true);
    // The panel's own keys reach it from whichever control has the focus
    // (a combo box or grid would take Ctrl+Tab for itself).
    for (QWidget* w : findChildren<QWidget*>()) w->installEventFilter(this);
}

QWidget* TControlForm::BuildRangePage() {
    auto* page = new QWidget;
    auto* v = new QVBoxLayout(page);
    v->setContentsMargins(6, 6, 6, 6);
    v->setSpacing(3);
    auto* label3 = new QLabel("Current index:", page);
    label3->setObjectName("Label3");
    comboBox1_ = new QComboBox(page);
    comboBox1_->setObjectName("ComboBox1");
    label3->setBuddy(comboBox1_);
    // The activated signal fires on a user's choice only, so filling the list in LoadWindow or
    // calling SetIndexItem does not change the table's index.
    connect(comboBox1_, &QComboBox::activated, this, gui::Guarded([this] { ComboBox1Change(); }));
    auto* label4 = new QLabel("Range restrictions:", page);
    label4->setObjectName("Label4");
    // An empty holder for the shared grid, which PlaceGrid puts into its layout when this page is
    // shown. The search page has a holder of the same kind.
    rangeGridSlot_ = new QWidget(page);
    auto* slot = new QVBoxLayout(rangeGridSlot_);
    slot->setContentsMargins(0, 0, 0, 0);
    v->addWidget(label3);
    v->addWidget(comboBox1_);
    v->addWidget(label4);
    v->addWidget(rangeGridSlot_, 1);
    v->addWidget(AddButton(page, "BitBtn7", "&Clear range settings", &TControlForm::ClearRange));
    v->addWidget(AddButton(page, "BitBtn8", "&Apply range settings", &TControlForm::ApplyRange));
    return page;
}

QWidget* TControlForm::BuildFilterPage() {
    auto* page = new QWidget;
    auto* v = new QVBoxLayout(page);
    v->setContentsMargins(6, 6, 6, 6);
    auto* box3 = new QGroupBox("Filter status ", page);
    box3->setObjectName("GroupBox3");
    auto* b3 = new QVBoxLayout(box3);
    filteringCB_ = new QCheckBox("Filtering on", box3);
    filteringCB_->setObjectName("FilteringCB");
    b3->addWidget(filteringCB_);
    auto* box2 = new QGroupBox("Filtering options ", page);
    box2->setObjectName("GroupBox2");
    auto* b2 = new QVBoxLayout(box2);
    partialMatchCB_ = new QCheckBox("Partial matches", box2);
    partialMatchCB_->setObjectName("PartialMatchCB");
    caseInsensCB_ = new QCheckBox("Case insensitive matches", box2);
    caseInsensCB_->setObjectName("CaseInsensCB");
    b2->addWidget(partialMatchCB_);
    b2->addWidget(caseInsensCB_);
    auto* label2 = new QLabel("Filter text:", page);
    label2->setObjectName("Label2");
    filterEdit_ = new QLineEdit(page);
    filterEdit_->setObjectName("FilterEdit");
    filterEdit_->setValidator(new gui::Cp1252Validator(filterEdit_));
    label2->setBuddy(filterEdit_);
    v->addWidget(box3);
    v->addWidget(box2);
    v->addWidget(label2);
    v->addWidget(filterEdit_);
    v->addStretch(1);
    v->addWidget(AddButton(page, "BitBtn2", "&Apply filter settings", &TControlForm::ApplyFilter));
    return page;
}

QWidget* TControlForm::BuildBookmarkPage() {
    auto* page = new QWidget;
    auto* v = new QVBoxLayout(page);
    v->setContentsMargins(6, 6, 6, 6);
    auto* label1 = new QLabel("Current Bookmarks:", page);
    label1->setObjectName("Label1");
    listBox1_ = new QListWidget(page);
    listBox1_->setObjectName("ListBox1");
    label1->setBuddy(listBox1_);
    connect(listBox1_, &QListWidget::itemActivated, this, gui::Guarded([this] { GotoBookmark(); }));
    auto* buttons = new QGridLayout;
    buttons->setSpacing(4);
    buttons->addWidget(AddButton(page, "BitBtn3", "&Add bookmark", &TControlForm::AddBookmark), 0, 0);
    buttons->addWidget(AddButton(page, "BitBtn4", "D&elete bookmark", &TControlForm::DeleteBookmark), 0, 1);
    buttons->addWidget(AddButton(page, "BitBtn6", "&Clear all bookmarks", &TControlForm::ClearBookmarks), 1, 0, 1, 2);
    buttons->addWidget(AddButton(page, "BitBtn5", "&Go to bookmark", &TControlForm::GotoBookmark), 2, 0, 1, 2);
    v->addWidget(label1);
    v->addWidget(listBox1_, 1);
    v->addLayout(buttons);
    return page;
}

QWidget* TControlForm::BuildSearchPage() {
    auto* page = new QWidget;
    auto* v = new QVBoxLayout(page);
    v->setContentsMargins(6, 6, 6, 6);
    v->setSpacing(3);
    auto* box4 = new QGroupBox("Searching options ", page);
    box4->setObjectName("GroupBox4");
    auto* b4 = new QVBoxLayout(box4);
    b4->setContentsMargins(6, 2, 6, 2);
    locateKeyCB_ = new QCheckBox("Partial matches", box4);
    locateKeyCB_->setObjectName("LocateKeyCB");
    locateCaseCB_ = new QCheckBox("Case insensitive matches", box4);
    locateCaseCB_->setObjectName("LocateCaseCB");
    // The search options are stored together with the grid, so a click on either box has to mark
    // the grid as modified or StoreSearchGrid would return early.
    for (QCheckBox* cb : {locateKeyCB_, locateCaseCB_}) {
        b4->addWidget(cb);
        connect(cb, &QCheckBox::clicked, this, [this] { gridModified_ = true; });
    }
    searchGridSlot_ = new QWidget(page);
    auto* slot = new QVBoxLayout(searchGridSlot_);
    slot->setContentsMargins(0, 0, 0, 0);
    v->addWidget(box4);
    v->addWidget(searchGridSlot_, 1);
    v->addWidget(AddButton(page, "BitBtn9", "&Clear search settings", &TControlForm::ClearSearch));
    v->addWidget(AddButton(page, "BitBtn10", "&Search", &TControlForm::Search));
    return page;
}

// ---- Binding -------------------------------------------------------------------------

component::TSorvandel* TControlForm::Table() const { return tableWindow_ ? &tableWindow_->Sorvdl() : nullptr; }

int TControlForm::CurrentPage() const { return pageControl1_->currentIndex(); }

// Expects the previous window to have been let go by Unbind; otherwise its destroyed connection
// would be lost from windowGone_ and stay active.
void TControlForm::Bind(TMDIChild* window) {
    tableWindow_ = window;
    // A window destroyed without closing (the program ending) cannot be
    // stored into; the panel just lets go of it.
    windowGone_ = connect(window, &QObject::destroyed, this, [this] {
        Unbind();
        hide();
    });
}

// Drops the bound window and what was copied from it, without storing. Callers that want the edits
// kept run StorePanelState first. Emptying the grid and both change flags keeps one window's
// entries from being written into the next.
void TControlForm::Unbind() {
    if (windowGone_) disconnect(windowGone_);
    windowGone_ = {};
    tableWindow_ = nullptr;
    comboBox1_->clear();
    listBox1_->clear();
    listMarks_.clear();
    bookmarksChanged_ = false;
    indexFieldList_.clear();
    filling_ = true;
    stringGrid1_->setRowCount(0);
    filling_ = false;
    gridModified_ = false;
}

// Copies the window's state into the controls; tableWindow_ must be set. The grid is not filled
// here, which is left to ShowPage and the Show methods.
void TControlForm::LoadWindow() {
    component::TSorvandel& t = tableWindow_->Sorvdl();
    comboBox1_->clear();
    listBox1_->clear();
    listMarks_.clear();
    bookmarksChanged_ = false;

    std::vector<std::string> names;
    t.ListIndexNames(names);
    const std::string current = t.IndexName();
    // Stays at -1 when the current index is not in the list, which leaves the combo box without a
    // selection; ComboBox1Change ignores that state.
    int position = -1;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (position < 0 && names[i] == current) position = static_cast<int>(i);
        // Each item keeps its index's own name: the primary index may have one.
        comboBox1_->addItem(i == 0 ? QString(kPrimaryIndex) : gui::FromCp1252(names[i]),
                            gui::FromCp1252(names[i]));
    }
    comboBox1_->setCurrentIndex(position);

    // listBox1_ and listMarks_ run in parallel: row n of the list box names the bookmark at
    // listMarks_[n]. Code that adds or removes a row must do the same to both.
    for (const auto& [name, mark] : tableWindow_->Bookmarks()) {
        listBox1_->addItem(gui::FromCp1252(name));
        listMarks_.push_back(mark);
    }
    if (listBox1_->count() > 0) listBox1_->setCurrentRow(0);

    filteringCB_->setChecked(t.Filtered());
    // The table's flag is the negative of the check box: foNoPartialCompare set means that partial
    // matches are off. ApplyFilter turns it round in the same way.
    partialMatchCB_->setChecked((t.FilterOptions() & db::foNoPartialCompare) == 0);
    caseInsensCB_->setChecked((t.FilterOptions() & db::foCaseInsensitive) != 0);
    filterEdit_->setText(gui::FromCp1252(t.Filter()));
}

// A null window releases the panel. For a window that is already bound, loading is skipped, so
// bookmark changes not yet stored stay in the panel. On a switch, the old window is stored first
// because Unbind clears the lists that StorePanelState reads.
void TControlForm::AttachTable(TMDIChild* window, int page) {
    if (!window) {
        // Store before letting go: bookmarks freed on the panel must leave
        // the window's list too.
        if (tableWindow_) StorePanelState();
        Unbind();
        return;
    }
    if (window != tableWindow_) {
        if (tableWindow_) StorePanelState();
        Unbind();
        Bind(window);
        LoadWindow();
    }
    show();
    raise();
    activateWindow();
    ShowPage(page);
    if (QWidget* first = pages_[CurrentPage()]->nextInFocusChain()) first->setFocus();
}

// Ignores windows the panel is not bound to. The hide call does not pass through reject, so the
// state has to be stored here explicitly, and before Unbind clears it.
void TControlForm::DetachTable(TMDIChild& window) {
    if (tableWindow_ != &window) return;
    StorePanelState();
    Unbind();
    hide();
}

// Uses close and not hide, so that reject stores the edits. The binding itself remains.
void TControlForm::CloseForOtherTable(TMDIChild* window) {
    if (isVisible() && tableWindow_ != window) close();
}

// Writes pending edits to the window. The grid is stored only if its parent slot and the current
// page agree, and the store methods check gridModified_ as well.
void TControlForm::StorePanelState() {
    if (!tableWindow_) return;
    if (stringGrid1_->parentWidget() == rangeGridSlot_ && CurrentPage() == RangePage) StoreRangeGrid();
    if (stringGrid1_->parentWidget() == searchGridSlot_ && CurrentPage() == SearchPage) StoreSearchGrid();
    // The window's list is replaced as a whole, so additions, deletions and the order on the panel
    // all carry over in one pass.
    if (bookmarksChanged_) {
        auto& marks = tableWindow_->Bookmarks();
        marks.clear();
        for (int i = 0; i < listBox1_->count(); ++i)
            marks.emplace_back(Bytes(listBox1_->item(i)->text()), listMarks_[static_cast<std::size_t>(i)]);
        bookmarksChanged_ = false;
    }
}

void TControlForm::FormClose() {
    if (tableWindow_) StorePanelState();
}

// QDialog sends Escape and the close event of a visible dialog through reject, so this one place
// covers the Close button, the title bar and the keyboard. Overriding it keeps edits from being
// lost on one of those ways out.
void TControlForm::reject() {
    gui::Protect([this] { FormClose(); });
    QDialog::reject();
}

// Selects an entry in the combo box only; the table's index is not set here. The grid is stored
// before it is rebuilt, since ShowRangeGrid refills it from the window's lists. Unlike
// ComboBox1Change, this keeps the range values.
void TControlForm::SetIndexItem(int n) {
    comboBox1_->setCurrentIndex(n);
    // The grid's names follow the new index; what was typed is kept.
    if (tableWindow_ && CurrentPage() == RangePage && isVisible()) {
        StoreRangeGrid();
        ShowRangeGrid();
    }
}

// The single way to change pages. Storing has to come before setCurrentIndex and the Show calls,
// because they move and clear the shared grid. Page numbers outside 0 to 3 are ignored.
void TControlForm::ShowPage(int page) {
    if (page < 0 || page > 3) return;
    // Leaving a page with the grid writes its entries back first.
    if (tableWindow_) {
        if (CurrentPage() == RangePage) StoreRangeGrid();
        if (CurrentPage() == SearchPage) StoreSearchGrid();
    }
    pageControl1_->setCurrentIndex(page);
    tabs_[page]->setChecked(true);
    if (page == RangePage) ShowRangeGrid();
    if (page == SearchPage) ShowSearchGrid();
}

bool TControlForm::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && PanelKey(static_cast<QKeyEvent*>(event))) return true;
    // Merely entering the grid counts as a modification, so the next store writes its columns even
    // if no cell was changed.
    if (watched == stringGrid1_ && event->type() == QEvent::FocusIn) gridModified_ = true;
    if (event->type() == QEvent::MouseButtonDblClick) {
        for (QWidget* page : pages_)
            if (watched == page) {
                gui::Protect([this] { QuickKeySearch(); });
                return true;
            }
    }
    return QDialog::eventFilter(watched, event);
}

// Keyboard: Ctrl+Tab and Ctrl+Shift+Tab switch pages; Ctrl+K is the quick
// key search that the mouse reaches by a double-click on the free area.
bool TControlForm::PanelKey(QKeyEvent* event) {
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    if (ctrl && (event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab)) {
        // Qt reports Shift+Tab as Key_Backtab, so both that key and the Shift modifier are tested.
        const bool back = event->key() == Qt::Key_Backtab || (event->modifiers() & Qt::ShiftModifier);
        // Adding 3 modulo 4 is one step back without going negative: from page 0, (0 + 3) % 4 = 3,
        // and forward from page 3, (3 + 1) % 4 = 0.
        gui::Protect([&] { ShowPage((CurrentPage() + (back ? 3 : 1)) % 4); });
        tabs_[CurrentPage()]->setFocus();
        return true;
    }
    if (ctrl && event->key() == Qt::Key_K) {
        gui::Protect([this] { QuickKeySearch(); });
        return true;
    }
    return false;
}

// The event filter sits on the child widgets; this covers keys that arrive at the dialog itself.
void TControlForm::keyPressEvent(QKeyEvent* event) {
    if (!PanelKey(event)) QDialog::keyPressEvent(event);
}

void TControlForm::mouseDoubleClickEvent(QMouseEvent* event) {
    event->accept();
    gui::Protect([this] { QuickKeySearch(); });
}

// ---- Grid ----------------------------------------------------------------------------------

void TControlForm::PlaceGrid(QWidget* slot, int rows, int cols, int colWidth) {
    if (stringGrid1_->parentWidget() != slot) slot->layout()->addWidget(stringGrid1_);
    filling_ = true;
    stringGrid1_->clear();
    stringGrid1_->setColumnCount(cols);
    stringGrid1_->setRowCount(std::max(rows - 1, 0));
    // A panel made wider for its caption shares the room among the columns.
    const int extra = cols > 0 ? std::max(0, width() - kClientWidth) / cols : 0;
    for (int c = 0; c < cols; ++c) stringGrid1_->setColumnWidth(c, colWidth + extra);
    for (int r = 0; r < stringGrid1_->rowCount(); ++r)
        for (int c = 0; c < cols; ++c) {
            auto* item = new QTableWidgetItem;
            if (c == 0) {
                // The names are the grid's fixed column.
                item->setFlags(Qt::ItemIsEnabled);
                item->setBackground(stringGrid1_->palette().button());
            }
            stringGrid1_->setItem(r, c, item);
        }
    if (stringGrid1_->rowCount() > 0) stringGrid1_->setCurrentCell(0, 1);
    filling_ = false;
    stringGrid1_->show();
}

// Stops at the shorter of the rows and the values. Cells without a value stay empty, as PlaceGrid
// left them.
void TControlForm::FillGridColumn(int col, const std::vector<std::string>& values) {
    filling_ = true;
    for (int r = 0; r < stringGrid1_->rowCount() && r < static_cast<int>(values.size()); ++r)
        stringGrid1_->item(r, col)->setText(gui::FromCp1252(values[static_cast<std::size_t>(r)]));
    filling_ = false;
}

std::vector<std::string> TControlForm::GridColumn(int col) const {
    std::vector<std::string> out;
    for (int r = 0; r < stringGrid1_->rowCount(); ++r) {
        QTableWidgetItem* item = stringGrid1_->item(r, col);
        out.push_back(item ? Bytes(item->text()) : std::string());
    }
    return out;
}

// Cell, SetCell and this count use grid rows in which row 0 is the header, so data row r of the
// widget is row r + 1 here.
int TControlForm::GridRowCount() const { return stringGrid1_->rowCount() + 1; }
int TControlForm::GridColCount() const { return stringGrid1_->columnCount(); }

QString TControlForm::Cell(int col, int row) const {
    if (row == 0) {
        QTableWidgetItem* h = stringGrid1_->horizontalHeaderItem(col);
        return h ? h->text() : QString();
    }
    QTableWidgetItem* item = stringGrid1_->item(row - 1, col);
    return item ? item->text() : QString();
}

// The header row and positions outside the grid are ignored. filling_ is not set, so the new text
// counts as an edit and is stored like typed input.
void TControlForm::SetCell(int col, int row, const QString& text) {
    if (row < 1 || row >= GridRowCount() || col < 0 || col >= GridColCount()) return;
    stringGrid1_->item(row - 1, col)->setText(text);
}

// ---- Index and range page -----------------------------------------------------------------

void TControlForm::ListIndexFields() {
    indexFieldList_.clear();
    const std::string fields = Table()->getIndexFields();
    std::size_t start = 0;
    for (std::size_t semi; (semi = fields.find(';', start)) != std::string::npos; start = semi + 1)
        indexFieldList_.push_back(fields.substr(start, semi - start));
}

// Fills the grid from the window's stored values, so unsaved cells must go through StoreRangeGrid
// before this call. Without a window it shows an empty grid.
void TControlForm::ShowRangeGrid() {
    if (!tableWindow_) return PlaceGrid(rangeGridSlot_, 1, 3, 70);
    ListIndexFields();
    PlaceGrid(rangeGridSlot_, static_cast<int>(indexFieldList_.size()) + 1, 3, 70);
    stringGrid1_->setHorizontalHeaderLabels({"", "Min range vals", "Max range vals"});
    stringGrid1_->horizontalHeader()->setFixedHeight(2 * fontMetrics().height() + 6);
    FillGridColumn(0, indexFieldList_);
    FillGridColumn(1, tableWindow_->RangeMinValues());
    FillGridColumn(2, tableWindow_->RangeMaxValues());
    // The content now equals what the window holds, so there is nothing to store until the user
    // touches the grid.
    gridModified_ = false;
}

// The parent test keeps search entries from being written into the range lists when the grid
// stands on the other page.
void TControlForm::StoreRangeGrid() {
    if (!tableWindow_ || !gridModified_ || stringGrid1_->parentWidget() != rangeGridSlot_) return;
    tableWindow_->RangeMinValues() = GridColumn(1);
    tableWindow_->RangeMaxValues() = GridColumn(2);
    gridModified_ = false;
}

void TControlForm::ComboBox1Change() {
    if (!tableWindow_ || comboBox1_->currentIndex() < 0) return;
    // The item's data holds the real index name; the visible text of the first entry is a fixed
    // label and would not match.
    const std::string name = Bytes(comboBox1_->currentData().toString());
    component::TSorvandel& t = *Table();
    if (name != t.IndexName()) {
        SetIndexName(t, name);
        // Range values belong to the fields of one index, so they are dropped once the new index
        // has been set. ShowRangeGrid then shows empty cells for the new fields.
        tableWindow_->RangeMinValues().clear();
        tableWindow_->RangeMaxValues().clear();
    }
    ShowRangeGrid();
}

void TControlForm::ApplyRange() {
    if (!tableWindow_) return;
    // The arrays are filled from the window's lists, not from the cells, so fresh input has to be
    // stored first.
    StoreRangeGrid();
    const int starts = CopyListToKeyArray(tableWindow_->RangeMinValues(), rangeStart_);
    const int ends = CopyListToKeyArray(tableWindow_->RangeMaxValues(), rangeEnd_);
    // Only the filled front part of each array is passed. With two index fields and both rows
    // stored, two start and two end values go out, and a blank cell goes along as an empty string.
    Table()->setRange({rangeStart_.begin(), rangeStart_.begin() + starts},
                      {rangeEnd_.begin(), rangeEnd_.begin() + ends});
}

void TControlForm::ClearRange() {
    if (!tableWindow_) return;
    filling_ = true;
    for (int r = 0; r < stringGrid1_->rowCount(); ++r)
        for (int c = 1; c <= 2 && c < stringGrid1_->columnCount(); ++c) stringGrid1_->item(r, c)->setText("");
    filling_ = false;
    CancelRange(*Table());
    // The cells were emptied under filling_, which hides the change, so the flag is set by hand.
    // Without it the old values would stay in the window and return on the next ShowRangeGrid.
    gridModified_ = true;
}

// ---- Filter page ---------------------------------------------------------------------------

void TControlForm::ApplyFilter() {
    component::TSorvandel* t = Table();
    if (!t) return;
    // Filtering is off while the options and text change, so the table does not filter with new
    // options and old text in between. The check box decides the final state.
    t->SetFiltered(false);
    // With partial matches checked and case insensitive unchecked, no bit is set and options stays
    // 0.
    db::TFilterOptions options = 0;
    if (!partialMatchCB_->isChecked()) options |= db::foNoPartialCompare;
    if (caseInsensCB_->isChecked()) options |= db::foCaseInsensitive;
    t->SetFilterOptions(options);
    t->SetFilterText(Bytes(filterEdit_->text()));
    t->SetFiltered(filteringCB_->isChecked());
}

// ---- Bookmark page ---------------------------------------------------------------------------

std::vector<std::pair<std::string, db::TBookmark>> TControlForm::ListedBookmarks() const {
    std::vector<std::pair<std::string, db::TBookmark>> out;
    for (int i = 0; i < listBox1_->count(); ++i)
        out.emplace_back(Bytes(listBox1_->item(i)->text()), listMarks_[static_cast<std::size_t>(i)]);
    return out;
}

void TControlForm::AddBookmark() {
    component::TSorvandel* t = Table();
    if (!t || t->IsEmpty()) return;
    const auto name = gui::dialogs().InputQuery("Add bookmark", "Enter the name of your new bookmark", "",
                                                gui::InputText::Cp1252);
    if (!name) return;
    // Taken after the dialog has been confirmed, so a cancelled query leaves no bookmark behind
    // that would need freeing.
    db::TBookmark mark = t->GetBookmark();
    listBox1_->addItem(*name);
    listMarks_.push_back(std::move(mark));
    if (listBox1_->currentRow() < 0) listBox1_->setCurrentRow(0);
    bookmarksChanged_ = true;
}

void TControlForm::DeleteBookmark() {
    component::TSorvandel* t = Table();
    const int row = listBox1_->currentRow();
    if (!t || row < 0) return;
    if (gui::dialogs().Message(gui::MsgKind::Confirmation, "Delete this bookmark ?", gui::MsgButtons::OkCancel) !=
        gui::ModalResult::Ok)
        return;
    // A copy is needed because the erase below destroys the list's element. Both lists are brought
    // in line before the bookmark is freed, so neither still refers to it afterwards.
    db::TBookmark mark = listMarks_[static_cast<std::size_t>(row)];
    listMarks_.erase(listMarks_.begin() + row);
    delete listBox1_->takeItem(row);
    bookmarksChanged_ = true;
    t->FreeBookmark(mark);
}

void TControlForm::ClearBookmarks() {
    component::TSorvandel* t = Table();
    if (!t) return;
    std::vector<db::TBookmark> marks;
    // The panel's lists are emptied before the first FreeBookmark call, so no row points to a
    // freed bookmark while the loop runs.
    marks.swap(listMarks_);
    listBox1_->clear();
    bookmarksChanged_ = true;
    for (auto& mark : marks) t->FreeBookmark(mark);
}

void TControlForm::GotoBookmark() {
    component::TSorvandel* t = Table();
    const int row = listBox1_->currentRow();
    if (!t || row < 0) return;
    t->GotoBookmark(listMarks_[static_cast<std::size_t>(row)]);
}

// ---- Search page -----------------------------------------------------------------------------

void TControlForm::ShowSearchGrid() {
    if (!tableWindow_) return PlaceGrid(searchGridSlot_, 1, 2, 100);
    component::TSorvandel& t = *Table();
    // A reference, so a rebuild below changes the list kept by the window.
    auto& fields = tableWindow_->SearchFields();
    // Rebuilt when short, or when a restructure renamed or dropped a field.
    bool stale = static_cast<int>(fields.size()) < t.FieldCount();
    for (const auto& name : fields) stale = stale || t.FindField(name) == nullptr;
    if (stale) {
        // Blob fields are left out, so a row number is not always a field number. Search therefore
        // looks fields up by the name in column 0.
        fields.clear();
        for (int i = 0; i < t.FieldCount(); ++i)
            if (!t.Fields(i).IsBlob()) fields.push_back(t.Fields(i).FieldName);
    }
    PlaceGrid(searchGridSlot_, static_cast<int>(fields.size()) + 1, 2, 100);
    stringGrid1_->setHorizontalHeaderLabels({"Field names", "Search values"});
    stringGrid1_->horizontalHeader()->setFixedHeight(fontMetrics().height() + 8);
    FillGridColumn(0, fields);
    FillGridColumn(1, tableWindow_->SearchValues());
    locateKeyCB_->setChecked((tableWindow_->SearchOptions & db::loPartialKey) != 0);
    locateCaseCB_->setChecked((tableWindow_->SearchOptions & db::loCaseInsensitive) != 0);
    gridModified_ = false;
}

// Values and options are saved as one unit. Search relies on this, since it reads the options from
// the window and not from the check boxes.
void TControlForm::StoreSearchGrid() {
    if (!tableWindow_ || !gridModified_ || stringGrid1_->parentWidget() != searchGridSlot_) return;
    tableWindow_->SearchValues() = GridColumn(1);
    uint8_t options = 0;
    if (locateKeyCB_->isChecked()) options |= db::loPartialKey;
    if (locateCaseCB_->isChecked()) options |= db::loCaseInsensitive;
    tableWindow_->SearchOptions = options;
    gridModified_ = false;
}

// Builds the field list and the values side by side from the rows with text. With "Smith" for
// Name, nothing for City and "30" for Age, the fields are "Name;Age" and two values go into a
// variant array. If all cells are empty, nothing is searched.
void TControlForm::Search() {
    component::TSorvandel* t = Table();
    if (!t) return;
    StoreSearchGrid();
    const std::vector<std::string> names = GridColumn(0);
    const std::vector<std::string> texts = GridColumn(1);
    std::string keyFields;
    std::vector<db::TVariant> values;
    for (std::size_t i = 0; i < names.size() && i < texts.size(); ++i) {
        if (texts[i].empty()) continue;
        if (!keyFields.empty()) keyFields += ';';
        keyFields += names[i];
        values.push_back(ConvertSearchValue(t->FieldByName(names[i]), texts[i]));
    }
    if (values.empty()) return;
    // One field takes its value directly; only several fields need an array, with values in the
    // same order as the names in keyFields.
    const db::TVariant key = values.size() == 1 ? values.front() : db::VarArrayOf(std::move(values));
    if (!t->Locate(keyFields, key, tableWindow_->SearchOptions))
        gui::dialogs().Message(gui::MsgKind::Information, "Search not successful", gui::MsgButtons::Ok);
}

void TControlForm::ClearSearch() {
    if (!tableWindow_) return;
    filling_ = true;
    for (int r = 0; r < stringGrid1_->rowCount(); ++r)
        if (stringGrid1_->columnCount() > 1) stringGrid1_->item(r, 1)->setText("");
    filling_ = false;
    // Marks the emptied column by hand, as in ClearRange, so that the next store clears the
    // window's values too. The two option boxes keep their state.
    gridModified_ = true;
}

// ---- Quick key search --------------------------------------------------------------------------

void TControlForm::QuickKeySearch() {
    component::TSorvandel* t = Table();
    if (!t) return;
    const auto text = gui::dialogs().InputQuery("Quick search", "Enter criteria for this index (n_**;**)", "",
                                                gui::InputText::Cp1252);
    if (!text || text->isEmpty()) return;
    const TQuickKey key = ParseQuickKey(Bytes(*text));
    // rangeStart_ serves as scratch space for the limits on count and length. ApplyRange refills
    // the array before using it, so a quick search does not alter a later range.
    const int n = CopyListToKeyArray(key.Values, rangeStart_);
    const std::vector<std::string> values(rangeStart_.begin(), rangeStart_.begin() + n);
    if (key.Nearest)
        t->FindNearest(values);
    else
        t->FindKey(values);
}

}  // namespace sv::desktop
