#include "desktop/mainform.h"

#include <algorithm>

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QMdiArea>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPrinter>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include "component/sorvandel.h"
#include "desktop/about.h"
#include "desktop/childrules.h"
#include "desktop/childwin.h"
#include "desktop/rtfprint.h"
#include "desktop/seams.h"
#include "desktop/splash.h"
#include "desktop/tableops.h"
#include "desktop/toolbaricons.h"
#include "platform/gui/services.h"
#include "platform/gui/text.h"
#include "platform/gui/windowrules.h"

namespace sv::desktop {

namespace {

TMainForm* g_mainForm = nullptr;

// A status panel: never narrower than its set width nor than the texts it
// is known to show, and wider still for a longer text while there is room,
// so what it shows is not clipped whatever the font or scale factor. A
// panel whose texts cannot be known in advance (hints) may be squeezed by a
// narrow window rather than widen it.
class TStatusPanel : public QLabel {
public:
    TStatusPanel(int width, QStringList texts, bool mayBeSqueezed, QWidget* parent)
        : QLabel(parent), width_(width), texts_(std::move(texts)), mayBeSqueezed_(mayBeSqueezed) {}
    QSize sizeHint() const override { return Widened(QLabel::sizeHint(), true); }
    QSize minimumSizeHint() const override { return Widened(QLabel::minimumSizeHint(), !mayBeSqueezed_); }

    // What the panel shows: its text whole, or, where a window too narrow
    // for the bar cut the panel, the text ended with an ellipsis (a count
    // cut short would read as another count).
    QString Shown() const { return fontMetrics().elidedText(text(), Qt::ElideRight, Room().width()); }

protected:
    void paintEvent(QPaintEvent* event) override {
        const QString shown = Shown();
        if (shown == text()) return QLabel::paintEvent(event);
        QPainter painter(this);
        drawFrame(&painter);
        style()->drawItemText(&painter, Room(), int(alignment()), palette(), isEnabled(), shown, foregroundRole());
    }

private:
    // Where the label puts its text: inside the frame and margin, indented
    // on the side it is aligned to.
    QRect Room() const {
        const int indent = this->indent() >= 0 ? this->indent()
                                               : (frameWidth() > 0 ? fontMetrics().horizontalAdvance('x') / 2 : 0);
        QRect room = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
        if (alignment() & Qt::AlignRight) room.setRight(room.right() - indent);
        else room.setLeft(room.left() + indent);
        return room;
    }

    QSize Widened(QSize hint, bool withCurrent) const {
        // What the label adds around its text (frame, margin, indent) stays
        // the same for any text of one line.
        const int around = QLabel::sizeHint().width() - TextWidth(text());
        int widest = 0;
        for (const QString& t : texts_) widest = std::max(widest, TextWidth(t));
        if (withCurrent) widest = std::max(widest, TextWidth(text()));
        hint.setWidth(std::max(width_, around + widest));
        return hint;
    }
    int TextWidth(const QString& s) const {
        return fontMetrics().boundingRect(QRect(0, 0, 10000, 1000), int(alignment()), s).width();
    }

    int width_;
    QStringList texts_;
    bool mayBeSqueezed_;
};

// A table utility's own line, and below it the engine's reason when it gave
// one: the line guesses at the usual cause, the reason names the real one.
QString WithReason(const char* line, const std::string& why) {
    return QString(line) + (why.empty() ? QString() : "\n\n" + gui::FromPath(why));
}

// Puts a file dialog's title back when a command ends, however it ends.
class TitleGuard {
public:
    TitleGuard(gui::FileDialogOptions& options, const QString& title) : options_(options), saved_(options.title) {
        options_.title = title;
    }
    ~TitleGuard() { options_.title = saved_; }
    TitleGuard(const TitleGuard&) = delete;
    TitleGuard& operator=(const TitleGuard&) = delete;

private:
    gui::FileDialogOptions& options_;
    QString saved_;
};

void Info(const QString& text) { gui::ShowMessage(gui::MsgKind::Information, text); }
void Error(const QString& text) { gui::ShowMessage(gui::MsgKind::Error, text); }

}  // namespace

TMainForm* MainForm() { return g_mainForm; }

TMainForm::TMainForm(QWidget* parent) : gui::MdiFrame(parent) {
    g_mainForm = this;
    setObjectName("MainForm");
    setWindowTitle("Kelvaret");
    setWindowIcon(ProgramIcon());
    // Windows keep to the screen and hand the keyboard back as they close,
    // also where the application is not the program's own (tests).
    gui::InstallWindowRules();
    resize(542, 373);

    openDialog_.filter = "All files (*.SVI)|*.SVI";
    openDialog_.initialDir = "./tables";

    BuildMenus();
    BuildToolBar();
    BuildStatusBar();

    gui::SetHintHandler([this](const QString& hint) { ShowAppHint(hint); });
    appDir_ = gui::ProgramDir();
    gui::SetHelpFile(gui::FromPath(appDir_ + "Kelvaret.hlp"));
    connect(this, &gui::MdiFrame::ActiveFormChanged, this, [this] {
        UpdateMenuItems();
        if (TMDIChild* t = ActiveTable()) gui::Protect([t] { t->FormActivate(); });
    });

    if (!Seams().PrintViaWordProcessor) Seams().PrintViaWordProcessor = PrintGridAsRtf;

    LoadSettings();
    // Centred at the size it comes back with; the window rules cut it and
    // keep its frame on the screen once shown.
    if (!isMaximized()) move(gui::AvailableArea(this).center() - rect().center());
    BuildRecentMenu();
    UpdateMenuItems();
}

TMainForm::~TMainForm() {
    try {
        SaveSettings();
    } catch (const std::exception& e) {
        // The window is going: there is no one left to show a box to.
        fprintf(stderr, "Kelvaret: settings not saved: %s\n", e.what());
    }
    gui::SetHintHandler({});
    if (g_mainForm == this) g_mainForm = nullptr;
}

// ---- Building ---------------------------------------------------------------

QAction* TMainForm::AddItem(QMenu* menu, const QString& name, const QString& caption, const QString& hint,
                            void (TMainForm::*handler)()) {
    QAction* a = menu->addAction(caption);
    a->setObjectName(name);
    if (!hint.isEmpty()) a->setStatusTip(hint);
    if (handler) connect(a, &QAction::triggered, this, [this, handler] { gui::Protect([&] { (this->*handler)(); }); });
    return a;
}

void TMainForm::BuildMenus() {
    file1_ = new QMenu("&File", this);
    file1_->setObjectName("File1");
    file1_->menuAction()->setStatusTip("File related commands");
    AddItem(file1_, "FileNewItem", "&New table", "Create a new file", &TMainForm::FileNewItemClick);
    AddItem(file1_, "FileOpenItem", "&Open table", "Open an existing file", &TMainForm::FileOpenItemClick)
        ->setShortcut(QKeySequence::Open);
    AddItem(file1_, "FileCloseItem", "&Close table", "Close current file", &TMainForm::FileCloseItemClick);
    file1_->addSeparator()->setObjectName("N1");
    QMenu* utilities = file1_->addMenu("Table utilities ...");
    utilities->setObjectName("Utilities1");
    utilities->menuAction()->setObjectName("Utilities1");
    AddItem(utilities, "Copytable1", "Copy table", {}, &TMainForm::Copytable1Click);
    AddItem(utilities, "Renametable1", "Rename table", {}, &TMainForm::Renametable1Click);
    AddItem(utilities, "Deletstable1", "Delete table", {}, &TMainForm::Deletstable1Click);
    AddItem(utilities, "Rebuildtable1", "Rebuild table", {}, &TMainForm::Rebuildtable1Click);
    file1_->addSeparator()->setObjectName("N2");
    AddItem(file1_, "Print2", "Printer &Setup", {}, &TMainForm::Print2Click);
    AddItem(file1_, "PrintPreview1", "Print Pre&view", {}, &TMainForm::PrintPreview1Click);
    AddItem(file1_, "Print1", "&Print", {}, &TMainForm::Print1Click)->setShortcut(QKeySequence::Print);
    printSpecial1_ = file1_->addMenu("Print Sp&ecial");
    printSpecial1_->setObjectName("PrintSpecial1");
    printSpecial1_->menuAction()->setObjectName("PrintSpecial1");
    AddItem(printSpecial1_, "Printviawordprocessor1", "Print via word processor", {},
            &TMainForm::Printviawordprocessor1Click);
    AddItem(printSpecial1_, "Mailmergetowordprocessor1", "Mail merge via word processor", {},
            &TMainForm::Mailmergetowordprocessor1Click);
    n4_ = file1_->addSeparator();
    n4_->setObjectName("N4");
    n3_ = file1_->addSeparator();
    n3_->setObjectName("N3");
    AddItem(file1_, "FileExitItem", "E&xit", "Exit the application", &TMainForm::FileExitItemClick);
    connect(file1_, &QMenu::aboutToShow, this, [this] { gui::Protect([this] { File1Click(); }); });
    AddMenu(file1_, 0);

    window1_ = new QMenu("&Window", this);
    window1_->setObjectName("Window1");
    window1_->menuAction()->setStatusTip("Window related commands such as Tile and Cascade");
    AddItem(window1_, "WindowCascadeItem", "&Cascade", "Arrange windows to overlap", nullptr);
    AddItem(window1_, "WindowTileItem", "&Tile", "Arrange windows without overlap", nullptr);
    AddItem(window1_, "WindowArrangeItem", "&Arrange Icons", "Arrange window icons at bottom of main window",
            nullptr);
    AddItem(window1_, "WindowMinimizeItem", "&Minimize All", "Minimize all windows", nullptr);
    connect(Item("WindowCascadeItem"), &QAction::triggered, this, [this] { Cascade(); });
    connect(Item("WindowTileItem"), &QAction::triggered, this, [this] { Tile(); });
    connect(Item("WindowArrangeItem"), &QAction::triggered, this, [this] { ArrangeIcons(); });
    connect(Item("WindowMinimizeItem"), &QAction::triggered, this, [this] { MinimizeAll(); });
    AddMenu(window1_, 10);
    SetWindowMenu(window1_);

    help1_ = new QMenu("&Help", this);
    help1_->setObjectName("Help1");
    help1_->menuAction()->setStatusTip("Help topics");
    AddItem(help1_, "Contents1", "&Contents", {}, &TMainForm::Contents1Click)->setShortcut(QKeySequence::HelpContents);
    help1_->addSeparator()->setObjectName("N5");
    AddItem(help1_, "HelpAboutItem", "&About", {}, &TMainForm::HelpAboutItemClick);
    AddMenu(help1_, 10);

    newPopUp_ = new QMenu(this);
    newPopUp_->setObjectName("NewPopUp");
    AddItem(newPopUp_, "Tabledesigner1", "Table designer", {}, &TMainForm::FileNewItemClick);
    AddItem(newPopUp_, "Newtableassistant1", "New table assistant", {}, &TMainForm::QNewBtnClick);
}

QAction* TMainForm::AddButton(const QString& name, int image, const QString& hint, void (TMainForm::*handler)()) {
    QAction* a = toolBar1_->addAction(ToolbarImage(image), hint);
    a->setObjectName(name);
    a->setToolTip(hint);
    a->setStatusTip(hint);
    if (handler) connect(a, &QAction::triggered, this, [this, handler] { gui::Protect([&] { (this->*handler)(); }); });
    return a;
}

void TMainForm::BuildToolBar() {
    toolBar1_ = new QToolBar("ToolBar1", this);
    toolBar1_->setObjectName("ToolBar1");
    toolBar1_->setMovable(false);
    toolBar1_->setFloatable(false);
    toolBar1_->setIconSize(QSize(20, 20));
    addToolBar(Qt::TopToolBarArea, toolBar1_);

    AddButton("OpenBtn", 0, "Open table", &TMainForm::FileOpenItemClick);
    QAction* newBtn = AddButton("NewBtn", 1, "New table", nullptr);
    newBtn->setMenu(newPopUp_);
    if (auto* button = qobject_cast<QToolButton*>(toolBar1_->widgetForAction(newBtn)))
        button->setPopupMode(QToolButton::InstantPopup);
    AddButton("PrintBtn", 2, "Print table contents", &TMainForm::Print1Click);
    AddButton("ViewBtn", 3, "Set view mode", &TMainForm::ViewBtnClick);
    toolBar1_->addSeparator();
    AddButton("CutBtn", 4, "Cut", &TMainForm::CutBtnClick);
    AddButton("CopyBtn", 5, "Copy", &TMainForm::CopyBtnClick);
    AddButton("PasteBtn", 6, "Paste", &TMainForm::PasteBtnClick);
    toolBar1_->addSeparator();
    AddButton("ControlPanelBtn", 7, "Open control panel", &TMainForm::ControlPanelBtnClick);
    toolBar1_->addSeparator();
    AddButton("QFilterBtn", 8, "Quick filter", &TMainForm::QFilterBtnClick);
    AddButton("QSearchBtn", 9, "Quick search", &TMainForm::QSearchBtnClick);
    qSortBtn_ = AddButton("QSortBtn", 11, "Sort", &TMainForm::QSortBtnClick);
    qSortBtn_->setEnabled(false);
    qSortBtn_->setData(-1);
    toolBar1_->addSeparator();
    AddButton("HelpBtn", 10, "Help", &TMainForm::Contents1Click);
}

void TMainForm::BuildStatusBar() {
    QStatusBar* bar = statusBar();
    bar->setObjectName("StatusBar");
    bar->setSizeGripEnabled(true);
    // The texts each panel shows besides the hints and messages of panel 2;
    // the record count of the largest sample table stands for any count.
    const QStringList texts[4] = {{"Rec 1000000 of 1000000"}, {"Closed", "Browse", "Edit", "Insert"}, {}, {"Filter on"}};
    for (int i = 0; i < 4; ++i) {
        panels_[i] = new TStatusPanel(kPanelWidths[i], texts[i], i == 2, bar);
        panels_[i]->setObjectName(QString("Panel%1").arg(i));
        panels_[i]->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        panels_[i]->setTextFormat(Qt::PlainText);
        // The last panel reaches to the bar's right end.
        bar->addWidget(panels_[i], i == 3 ? 1 : 0);
    }
}

QAction* TMainForm::Item(const QString& name) const { return findChild<QAction*>(name); }

// ---- Events ---------------------------------------------------------------------

bool TMainForm::event(QEvent* e) {
    // Hints go to panel 2 through the one hint handler, not over the panels.
    if (e->type() == QEvent::StatusTip) {
        gui::ShowHint(static_cast<QStatusTipEvent*>(e)->tip());
        return true;
    }
    return gui::MdiFrame::event(e);
}

void TMainForm::showEvent(QShowEvent* e) {
    gui::MdiFrame::showEvent(e);
    // Without a window manager no activation may ever come: the first
    // activation's work runs once the window has been shown.
    if (!activated_) QTimer::singleShot(0, this, [this] { gui::Protect([this] { FormActivate(); }); });
}

void TMainForm::SetSplash(TSplashForm* splash) { splash_ = splash; }

void TMainForm::FormActivate() {
    if (activated_) return;
    activated_ = true;
    // The splash may have closed itself already.
    if (splash_) {
        splash_->show();
        splash_->raise();
    }
    gui::ProcessEvents();
    for (const QString& arg : commandLine_) {
        const std::string path = gui::ToPath(arg);
        if (!IsTableArgument(path)) continue;
        // One table that fails must not keep the others from opening.
        try {
            OpenTable(path);
        } catch (...) {
            gui::ShowException(std::current_exception());
        }
    }
}

// ---- Status and hints -------------------------------------------------------------

void TMainForm::SetStatusText(int panel, const QString& text) {
    if (panel < 0 || panel > 3) return;
    panels_[panel]->setText(text);
}

QString TMainForm::StatusText(int panel) const {
    return panel < 0 || panel > 3 ? QString() : panels_[panel]->text();
}

QString TMainForm::StatusShown(int panel) const {
    return panel < 0 || panel > 3 ? QString() : static_cast<const TStatusPanel*>(panels_[panel])->Shown();
}

void TMainForm::ShowAppHint(const QString& hint) { SetStatusText(2, hint); }

// ---- State rules -------------------------------------------------------------------

QList<TMDIChild*> TMainForm::Tables() const {
    QList<TMDIChild*> tables;
    for (gui::MdiChild* c : Children())
        if (auto* t = qobject_cast<TMDIChild*>(c)) tables.push_back(t);
    return tables;
}

TMDIChild* TMainForm::ActiveTable() const {
    if (auto* t = qobject_cast<TMDIChild*>(ActiveChild())) return t;
    return nullptr;
}

void TMainForm::UpdateMenuItems() {
    const bool any = ChildCount() > 0;
    for (const char* name : {"FileCloseItem", "WindowCascadeItem", "WindowTileItem", "WindowArrangeItem",
                             "WindowMinimizeItem", "QSearchBtn", "QFilterBtn", "ControlPanelBtn", "CutBtn",
                             "CopyBtn", "PasteBtn", "PrintBtn", "ViewBtn"})
        if (QAction* a = Item(name)) a->setEnabled(any);
}

void TMainForm::File1Click() {
    const bool any = ChildCount() > 0;
    Item("Print1")->setEnabled(any);
    Item("PrintPreview1")->setEnabled(any);
    printSpecial1_->menuAction()->setEnabled(any);
    n3_->setVisible(!recent_.Empty());
}

// ---- Opening -------------------------------------------------------------------------

void TMainForm::OpenTable(const std::string& path) {
    const std::string prefs = recent_.PrefsFor(path);
    auto* child = new TMDIChild;
    AddChild(child);
    QPointer<TMDIChild> guard(child);
    child->SetupTable(path, prefs);   // closes itself and raises on failure
    if (guard && !child->Sorvdl().Active()) child->close();
}

void TMainForm::FileOpenItemClick() {
    const auto chosen = gui::dialogs().OpenFile(openDialog_);
    if (chosen) OpenTable(gui::ToPath(*chosen));
}

void TMainForm::FileNewItemClick() {
    auto& seam = Seams().NewTableDesigner;
    if (!seam) return NotAvailable("The table designer");
    std::string created;
    {
        // The designer installs its own hint handler; ours comes back after.
        struct Reinstall {
            TMainForm* form;
            ~Reinstall() { gui::SetHintHandler([f = form](const QString& hint) { f->ShowAppHint(hint); }); }
        } reinstall{this};
        created = seam(this);
    }
    if (!created.empty()) OpenTable(created);
}

void TMainForm::QNewBtnClick() {
    auto& seam = Seams().NewTableAssistant;
    if (!seam) return NotAvailable("The new table assistant");
    const std::string created = seam(this);
    if (!created.empty()) OpenTable(created);
}

void TMainForm::FileCloseItemClick() {
    if (TMDIChild* t = ActiveTable()) t->close();
}

void TMainForm::FileExitItemClick() { close(); }

// ---- Table utilities --------------------------------------------------------------------

std::optional<QString> TMainForm::ChooseTable(const QString& title) {
    TitleGuard keep(openDialog_, title);
    return gui::dialogs().OpenFile(openDialog_);
}

void TMainForm::CopyOrRename(bool copy) {
    // The title stays set through the whole command, as the dialog is the
    // command's, and comes back at its end whatever happens.
    TitleGuard keep(openDialog_, copy ? "Select a table to copy" : "Select a table to rename");
    const auto chosen = gui::dialogs().OpenFile(openDialog_);
    if (!chosen) return;
    const auto answer = gui::dialogs().InputQuery(copy ? "Copy table" : "Rename table", "Enter the new table name", "");
    if (!answer || answer->isEmpty()) return;
    const std::string source = gui::ToPath(*chosen);
    // The engine takes a relative name from the working folder; the user
    // means the folder of the table just chosen.
    const std::string dest = DestinationBeside(source, gui::ToPath(*answer));
    // A longer name would reach the engine cut short and could name another
    // table.
    if (!TablePathFits(source) || !TablePathFits(dest))
        return Error(QString::fromUtf8(component::texts::STableNameTooLong.data(),
                                       static_cast<qsizetype>(component::texts::STableNameTooLong.size())));
    std::string why;
    const int result = TableUtils(source, dest, copy ? TTableUtil::Copy : TTableUtil::Rename, &why);
    if (result >= 0)
        // The table may have gone to another folder than the one the user
        // looked at: the message says where.
        Info(QString(copy ? "Table successfully copied" : "Table successfully renamed") + " to " +
             gui::FromPath(WhereTableWent(dest)));
    else
        Error(WithReason(copy ? "Unable to copy table - check the destination table does not already exist"
                              : "Unable to rename table - check the table is not in use and that the destination "
                                "table does not already exist",
                         why));
}

void TMainForm::Copytable1Click() { CopyOrRename(true); }
void TMainForm::Renametable1Click() { CopyOrRename(false); }

void TMainForm::Deletstable1Click() {
    TitleGuard keep(openDialog_, "Select a table to delete");
    const auto chosen = gui::dialogs().OpenFile(openDialog_);
    if (!chosen) return;
    const auto answer = gui::dialogs().Message(gui::MsgKind::Warning,
                                               "Warning, all data will be lost and all table files deleted!\n\r"
                                               "Proceed?",
                                               gui::MsgButtons::YesNoCancel);
    if (answer != gui::ModalResult::Yes) return;
    const std::string source = gui::ToPath(*chosen);
    if (!TablePathFits(source))
        return Error(QString::fromUtf8(component::texts::STableNameTooLong.data(),
                                       static_cast<qsizetype>(component::texts::STableNameTooLong.size())));
    std::string why;
    if (TableUtils(source, "", TTableUtil::Delete, &why) >= 0)
        Info("Table successfully deleted");
    else
        Error(WithReason("Unable to delete table - check that the table is not in use.", why));
}

void TMainForm::Rebuildtable1Click() {
    TitleGuard keep(openDialog_, "Select a table to rebuild");
    const auto chosen = gui::dialogs().OpenFile(openDialog_);
    if (!chosen) return;
    const std::string path = gui::ToPath(*chosen);
    gui::BusyCursor busy;
    component::TSorvandel table;
    table.SetTableName(path);   // refuses names the engine would cut
    int recovered = 0, damaged = 0;
    std::string why;
    // The engine answers 0 or more for a rebuilt table.
    if (RebuildTable(table, recovered, damaged, &why) >= 0)
        // One arg() call fills every marker at once: a '%2' in the file name
        // stays as it is.
        Info(QString("Rebuild of table %1 complete. Records recovered = %2, records damaged = %3")
                 .arg(gui::FromPath(FileNameOf(path)), QString::number(recovered), QString::number(damaged)));
    else  // the engine's reason names what stopped it (a file it would not replace)
        Error(WithReason("Sorry, Kelvaret was unable to rebuild this table.", why));
}

// ---- Printing ----------------------------------------------------------------------------

void TMainForm::Print2Click() {
    QPrinter printer;
    gui::dialogs().PrinterSetup(printer);
}

void TMainForm::PrintPreview1Click() {
    if (TMDIChild* t = ActiveTable()) t->PrintTable(0);
}

void TMainForm::Print1Click() {
    if (TMDIChild* t = ActiveTable()) t->PrintTable(1);
}

void TMainForm::Printviawordprocessor1Click() {
    TMDIChild* t = ActiveTable();
    if (!t) return;
    auto& seam = Seams().PrintViaWordProcessor;
    if (!seam) return NotAvailable("Printing via a word processor");
    const std::string file = gui::PrivateTempDir() + "$kelvaret.rtf";
    TKeptPosition keep(t->Sorvdl());
    seam(*t, file);
    lower();   // the word processor stays in front
}

void TMainForm::Mailmergetowordprocessor1Click() {
    TMDIChild* t = ActiveTable();
    if (!t) return;
    auto& seam = Seams().MailMerge;
    if (!seam) return NotAvailable("Mail merge");
    seam(*t);
}

// ---- Help ------------------------------------------------------------------------------

void TMainForm::Contents1Click() { gui::ShowHelp(0); }

void TMainForm::HelpAboutItemClick() {
    TAboutBox box(this);
    box.exec();
}

// ---- Buttons that act on the active window ------------------------------------------------

void TMainForm::ViewBtnClick() {
    TMDIChild* t = ActiveTable();
    if (!t) return;
    if (t->FormViewShown())
        t->Gridview1Click();
    else
        t->Formview1Click();
}

void TMainForm::CutBtnClick() {
    if (TMDIChild* t = ActiveTable()) t->Cut1Click();
}
void TMainForm::CopyBtnClick() {
    if (TMDIChild* t = ActiveTable()) t->Copy1Click();
}
void TMainForm::PasteBtnClick() {
    if (TMDIChild* t = ActiveTable()) t->Paste1Click();
}
void TMainForm::ControlPanelBtnClick() {
    if (TMDIChild* t = ActiveTable()) t->Sort1Click();
}
void TMainForm::QFilterBtnClick() {
    if (TMDIChild* t = ActiveTable()) t->Quickrestrict1Click();
}
void TMainForm::QSearchBtnClick() {
    if (TMDIChild* t = ActiveTable()) t->Quicksearch1Click();
}
void TMainForm::QSortBtnClick() {
    if (TMDIChild* t = ActiveTable()) t->SetIndexByNumber(qSortBtn_->data().toInt());
}

}  // namespace sv::desktop
