#pragma once
// The multiple-document frame: a main window over QMdiArea whose children are
// MdiChild forms.
//
// Menus merge by group index, as the forms were designed: the frame's menus
// and the active child's menus stand in the menu bar ordered by group index
// (stable, frame menus first within one index); a child menu whose index
// equals a frame menu's index replaces that menu while the child is active.
// A child's menus (and so their shortcuts) are in the bar only while that
// child is active.
//
// ActiveFormChanged is emitted once the activation has settled: after a
// closed child is gone, ChildCount() no longer counts it.
//
// Keys: Ctrl+F4 closes the active child wherever the focus is in the frame;
// a child chosen from the window menu's list comes back from its icon.
//
// Icons: a child minimized while maximized comes back maximized, however it
// is brought back from its icon; icons the area cannot hold at once scroll
// into sight with the area's scroll bars and the wheel.
#include <QList>
#include <QMainWindow>
#include <QMenu>
#include <QPointer>
#include <QRect>
#include <memory>
#include <vector>

class QMdiArea;
class QMdiSubWindow;

namespace sv::gui {

class MdiFrame;

// Where icons of these sizes go in an area of Width by Height: left to right
// from the bottom left corner, each row as full as the width allows (at
// least one icon), further rows above; each row as tall as its tallest icon.
std::vector<QRect> IconLayout(const std::vector<QSize>& icons, int width, int height);

// A form shown as a child window of an MdiFrame.
class MdiChild : public QWidget {
    Q_OBJECT
public:
    explicit MdiChild(QWidget* parent = nullptr);
    ~MdiChild() override;

    // A menu of this child merged into the frame's bar while it is active.
    // The child owns the menu.
    void AddMergedMenu(QMenu* menu, int groupIndex);
    struct MergedMenu {
        QPointer<QMenu> menu;
        int groupIndex;
    };
    const std::vector<MergedMenu>& MergedMenus() const { return menus_; }

    // The sub-window holding this child (null until added to a frame).
    QMdiSubWindow* SubWindow() const;

    // Asked before the child closes; false keeps it open.
    virtual bool CloseQuery() { return true; }

    // The size the form was given before it was shown (what cascading and
    // the frame keep), else Qt's own hint.
    QSize sizeHint() const override;

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class MdiFrame;
    std::vector<MergedMenu> menus_;
    QSize designed_;
    bool frameClosing_ = false;  // the close came through the frame window
    bool maximizedBeforeIcon_ = false;  // minimized from the maximized state
};

class MdiFrame : public QMainWindow {
    Q_OBJECT
public:
    explicit MdiFrame(QWidget* parent = nullptr);
    ~MdiFrame() override;

    QMdiArea* Area() const { return area_; }

    // A frame menu at a group index (the menu bar shows them by index).
    void AddMenu(QMenu* menu, int groupIndex);
    // The menu that lists the children (below its own items).
    void SetWindowMenu(QMenu* menu);

    // Shows `child` as a new child window (the frame takes ownership).
    QMdiSubWindow* AddChild(MdiChild* child);
    int ChildCount() const;
    // Children in creation order; the active one or null.
    QList<MdiChild*> Children() const;
    MdiChild* ActiveChild() const;
    void Activate(MdiChild* child);

    void Cascade();
    void Tile();
    // Lines the minimized children up along the bottom edge, in creation
    // order, on further rows upward where one row does not hold them.
    void ArrangeIcons();
    // Minimizes every child, from the last to the first, and arranges the
    // icons as ArrangeIcons does.
    void MinimizeAll();

    // Titles of the menu bar's menus as they stand now (tests, checks).
    QStringList MenuBarTitles() const;

    // Makes `form` a stay-on-top tool window of this frame.
    void AttachStayOnTop(QWidget* form);

signals:
    void ActiveFormChanged();

private:
    void RebuildMenuBar();
    void FillWindowMenu();
    void ScheduleActiveChange();

    QMdiArea* area_;
    struct FrameMenu {
        QPointer<QMenu> menu;
        int groupIndex;
    };
    std::vector<FrameMenu> menus_;
    QPointer<QMenu> windowMenu_;
    QList<QAction*> windowMenuChildren_;
    QPointer<MdiChild> merged_;
    bool changePending_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace sv::gui
