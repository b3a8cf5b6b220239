#pragma once
// TMainForm: the program's multiple-document frame. It owns the File, Window
// and Help menus (the active table window merges its own menus between File
// and Window), the tool bar, the four-panel status bar, the recent-table list
// and the commands on whole tables.
//
// The File menu holds 13 entries before any recent-table entry (N4 at index
// 10, N3 at 11, Exit at 12); up to three recent entries are inserted at 11,
// newest first. The recent list and the settings are read at creation and
// written at destruction, only while the base key exists in the store.
#include <QPointer>
#include <QStringList>
#include <string>

#include "desktop/recentlist.h"
#include "platform/gui/dialogs.h"
#include "platform/gui/mdiframe.h"

class QAction;
class QLabel;
class QMenu;
class QToolBar;
class QToolButton;

namespace sv::desktop {

class TMDIChild;
class TSplashForm;

// The store key the program's settings live under; nothing is read or
// written unless it exists.
inline constexpr const char* kBaseKey = "Software\\Tavon\\Kelvaret";

class TMainForm : public gui::MdiFrame {
    Q_OBJECT
public:
    // Status-bar panel widths, left to right. Each panel is at least this
    // wide and at least as wide as the texts it shows in the status bar's
    // font ("Rec 1000000 of 1000000" or any longer count, the state names,
    // "Filter on"), and grows with a longer text; panel 2 (hints) may be
    // squeezed by a narrow window; panel 3 reaches to the bar's right end.
    static constexpr int kPanelWidths[4] = {100, 100, 230, 50};

    explicit TMainForm(QWidget* parent = nullptr);
    ~TMainForm() override;

    // ---- For the table windows and the other forms ---------------------------
    // Opens the table in a new window with its stored preferences. Raises the
    // open's exception (the window has closed itself).
    void OpenTable(const std::string& path);
    void SetStatusText(int panel, const QString& text);
    QString StatusText(int panel) const;
    // What a panel shows of its text: the whole text, or the text cut with
    // an ellipsis where the bar is too narrow for it.
    QString StatusShown(int panel) const;
    void ShowAppHint(const QString& hint);
    void AddRecentTable(const std::string& path, const std::string& prefs);
    QAction* QSortBtn() const { return qSortBtn_; }
    const std::string& AppDir() const { return appDir_; }

    // ---- Settings and recent tables --------------------------------------------
    void LoadSettings();
    // Throws reg::ERegistryError when the store cannot be written.
    void SaveSettings();
    void BuildRecentMenu();
    void RecentItemClick(QAction* item);
    TRecentList& Recent() { return recent_; }

    // ---- Start-up ---------------------------------------------------------------------
    // The arguments the first activation opens (tables among them).
    void SetCommandLine(const QStringList& args) { commandLine_ = args; }
    void SetSplash(TSplashForm* splash);
    // The first activation's work; later calls do nothing.
    void FormActivate();
    bool Activated() const { return activated_; }

    // ---- State rules ----------------------------------------------------------------
    void UpdateMenuItems();
    void File1Click();

    // ---- Commands -------------------------------------------------------------------
    void FileNewItemClick();
    void QNewBtnClick();
    void FileOpenItemClick();
    void FileCloseItemClick();
    void FileExitItemClick();
    void Copytable1Click();
    void Renametable1Click();
    void Deletstable1Click();
    void Rebuildtable1Click();
    void Print2Click();
    void PrintPreview1Click();
    void Print1Click();
    void Printviawordprocessor1Click();
    void Mailmergetowordprocessor1Click();
    void Contents1Click();
    void HelpAboutItemClick();
    void ViewBtnClick();
    void CutBtnClick();
    void CopyBtnClick();
    void PasteBtnClick();
    void ControlPanelBtnClick();
    void QFilterBtnClick();
    void QSearchBtnClick();
    void QSortBtnClick();

    // ---- Parts, for tests -----------------------------------------------------------
    TMDIChild* ActiveTable() const;
    QList<TMDIChild*> Tables() const;
    QMenu* File1() const { return file1_; }
    QMenu* Window1() const { return window1_; }
    QMenu* Help1() const { return help1_; }
    QToolBar* ToolBar1() const { return toolBar1_; }
    // A menu item or tool button by its object name ("FileCloseItem", "PrintBtn").
    QAction* Item(const QString& name) const;
    gui::FileDialogOptions& OpenDialog() { return openDialog_; }

protected:
    bool event(QEvent* e) override;
    void showEvent(QShowEvent* e) override;

private:
    QAction* AddItem(QMenu* menu, const QString& name, const QString& caption, const QString& hint,
                     void (TMainForm::*handler)());
    QAction* AddButton(const QString& name, int image, const QString& hint, void (TMainForm::*handler)());
    void BuildMenus();
    void BuildToolBar();
    void BuildStatusBar();
    // Runs a table utility's file choice with its own title; the dialog's
    // title is restored afterwards, also after an exception.
    std::optional<QString> ChooseTable(const QString& title);
    void CopyOrRename(bool copy);

    std::string appDir_;
    TRecentList recent_;
    bool activated_ = false;
    QStringList commandLine_;
    QPointer<TSplashForm> splash_;
    gui::FileDialogOptions openDialog_;

    QMenu* file1_ = nullptr;
    QMenu* window1_ = nullptr;
    QMenu* help1_ = nullptr;
    QMenu* newPopUp_ = nullptr;
    QMenu* printSpecial1_ = nullptr;
    QAction* n3_ = nullptr;
    QAction* n4_ = nullptr;
    QToolBar* toolBar1_ = nullptr;
    QAction* qSortBtn_ = nullptr;
    QLabel* panels_[4] = {};
};

// The program's main form while one exists (the table windows report to it).
TMainForm* MainForm();

}  // namespace sv::desktop
