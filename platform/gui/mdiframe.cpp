#include "platform/gui/mdiframe.h"

#include <QAction>
#include <QCloseEvent>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QTimer>
#include <QWheelEvent>
#include <QWindowStateChangeEvent>
#include <algorithm>
#include <utility>

#include "platform/gui/services.h"

namespace sv::gui {

namespace {
const char* kClosedProperty = "svClosed";
const QKeySequence kCloseChildKey(Qt::CTRL | Qt::Key_F4);
}

std::vector<QRect> IconLayout(const std::vector<QSize>& icons, int width, int height) {
    std::vector<QRect> out;
    out.reserve(icons.size());
    std::size_t first = 0;
    int bottom = height;
    while (first < icons.size()) {
        // The row: as many icons as fit across, never none.
        std::size_t end = first;
        int x = 0, rowHeight = 0;
        while (end < icons.size() && (end == first || x + icons[end].width() <= width)) {
            x += icons[end].width();
            rowHeight = std::max(rowHeight, icons[end].height());
            ++end;
        }
        x = 0;
        for (std::size_t i = first; i < end; ++i) {
            out.emplace_back(QPoint(x, bottom - icons[i].height()), icons[i]);
            x += icons[i].width();
        }
        bottom -= rowHeight;
        first = end;
    }
    return out;
}

namespace {

// The frame's area. Qt lays the icons back along the bottom edge whenever
// the area scrolls, so icons the area cannot hold at once would never come
// into sight: here they scroll with the windows.
class IconScrollingArea : public QMdiArea {
public:
    using QMdiArea::QMdiArea;

protected:
    void scrollContentsBy(int dx, int dy) override {
        std::vector<std::pair<QPointer<QMdiSubWindow>, QPoint>> icons;
        for (QMdiSubWindow* sub : subWindowList())
            if (sub->isMinimized() && sub->isVisible()) icons.emplace_back(sub, sub->pos());
        QMdiArea::scrollContentsBy(dx, dy);
        const QPoint by(isLeftToRight() ? dx : -dx, dy);
        for (const auto& [sub, at] : icons)
            if (sub) sub->move(at + by);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        // An icon keeps the wheel from the area behind it; where icons
        // cover the area, the wheel over them scrolls it.
        if (event->type() == QEvent::Wheel) {
            auto* sub = qobject_cast<QMdiSubWindow*>(watched);
            if (sub && sub->isMinimized() && subWindowList().contains(sub)) {
                wheelEvent(static_cast<QWheelEvent*>(event));
                return true;
            }
        }
        return QMdiArea::eventFilter(watched, event);
    }
};

}  // namespace

// ---- MdiChild ----

MdiChild::MdiChild(QWidget* parent) : QWidget(parent) {}
MdiChild::~MdiChild() = default;

void MdiChild::AddMergedMenu(QMenu* menu, int groupIndex) {
    if (menu->parent() != this) menu->setParent(this, menu->windowFlags());
    menus_.push_back({menu, groupIndex});
}

QSize MdiChild::sizeHint() const { return designed_.isValid() ? designed_ : QWidget::sizeHint(); }

QMdiSubWindow* MdiChild::SubWindow() const { return qobject_cast<QMdiSubWindow*>(parentWidget()); }

void MdiChild::closeEvent(QCloseEvent* event) {
    if (!property(kClosedProperty).toBool()) {
        bool allowed = false;
        Protect([&] { allowed = CloseQuery(); });
        if (!allowed) {
            frameClosing_ = false;
            event->ignore();
            return;
        }
        setProperty(kClosedProperty, true);
    }
    event->accept();
    // Closing the form itself also takes its frame window away.
    const bool viaFrame = frameClosing_;
    frameClosing_ = false;
    if (QMdiSubWindow* sub = SubWindow(); sub && !viaFrame)
        QTimer::singleShot(0, sub, [sub] { sub->close(); });
}

bool MdiChild::eventFilter(QObject* watched, QEvent* event) {
    QMdiSubWindow* sub = SubWindow();
    if (event->type() == QEvent::Close && watched == sub) frameClosing_ = true;
    if (event->type() == QEvent::WindowStateChange && watched == sub) {
        const Qt::WindowStates before = static_cast<QWindowStateChangeEvent*>(event)->oldState();
        const Qt::WindowStates now = sub->windowState();
        if ((now & Qt::WindowMinimized) && !(before & Qt::WindowMinimized)) {
            maximizedBeforeIcon_ = before & Qt::WindowMaximized;
        } else if ((before & Qt::WindowMinimized) && !(now & Qt::WindowMinimized)) {
            // Qt brings every window back from its icon at its normal size;
            // a maximized one comes back maximized, however it is asked
            // back. Once Qt has restored it, so its normal size stays kept.
            if (std::exchange(maximizedBeforeIcon_, false) && !(now & Qt::WindowMaximized))
                QTimer::singleShot(0, sub, [sub] {
                    if (!sub->isMinimized() && !sub->isMaximized() && sub->isVisible()) sub->showMaximized();
                });
        }
    }
    return QWidget::eventFilter(watched, event);
}

// ---- MdiFrame ----

MdiFrame::MdiFrame(QWidget* parent) : QMainWindow(parent), area_(new IconScrollingArea(this)) {
    setCentralWidget(area_);
    // Ctrl+F4 closes the active child wherever the focus is in the frame (a
    // child's own shortcut works only while the focus is inside it, which
    // it need not be after a choice from the Window menu).
    auto* closeChild = new QAction(this);
    closeChild->setObjectName("CloseActiveChild");
    closeChild->setShortcut(kCloseChildKey);
    closeChild->setShortcutContext(Qt::WindowShortcut);
    addAction(closeChild);
    connect(closeChild, &QAction::triggered, this, [this] {
        if (QMdiSubWindow* sub = area_->activeSubWindow()) sub->close();
    });
    area_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    area_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    connect(area_, &QMdiArea::subWindowActivated, this, [this, alive = alive_] {
        if (*alive) ScheduleActiveChange();
    });
}

MdiFrame::~MdiFrame() {
    // The children outlive this part of the frame (a closed one may still
    // wait for its deferred delete): their destruction must not call back.
    *alive_ = false;
}

void MdiFrame::AddMenu(QMenu* menu, int groupIndex) {
    menus_.push_back({menu, groupIndex});
    RebuildMenuBar();
}

void MdiFrame::SetWindowMenu(QMenu* menu) {
    windowMenu_ = menu;
    connect(menu, &QMenu::aboutToShow, this, [this] { FillWindowMenu(); });
}

QMdiSubWindow* MdiFrame::AddChild(MdiChild* child) {
    if (child->testAttribute(Qt::WA_Resized)) child->designed_ = child->size();
    QMdiSubWindow* sub = area_->addSubWindow(child);
    sub->setAttribute(Qt::WA_DeleteOnClose);
    // The frame's Ctrl+F4 closes it; the same key on the child's own close
    // item would make the key ambiguous while the focus is inside it.
    if (QMenu* system = sub->systemMenu()) {
        for (QAction* a : system->actions()) {
            QList<QKeySequence> keys = a->shortcuts();
            if (keys.removeAll(kCloseChildKey) > 0) a->setShortcuts(keys);
        }
    }
    sub->installEventFilter(child);
    // A form keeps the size it was designed with; the frame adds its border.
    if (child->designed_.isValid()) {
        const QMargins m = sub->contentsMargins();
        sub->resize(child->designed_.width() + m.left() + m.right(), child->designed_.height() + m.top() + m.bottom());
    }
    sub->setWindowIcon(child->windowIcon());
    auto changed = [this, alive = alive_] {
        if (*alive) ScheduleActiveChange();
    };
    connect(sub, &QObject::destroyed, this, changed);
    connect(child, &QObject::destroyed, this, changed);
    sub->show();
    area_->setActiveSubWindow(sub);
    ScheduleActiveChange();
    return sub;
}

QList<MdiChild*> MdiFrame::Children() const {
    QList<MdiChild*> out;
    for (QMdiSubWindow* sub : area_->subWindowList(QMdiArea::CreationOrder)) {
        auto* c = qobject_cast<MdiChild*>(sub->widget());
        if (c && !c->property(kClosedProperty).toBool()) out << c;
    }
    return out;
}

int MdiFrame::ChildCount() const { return static_cast<int>(Children().size()); }

MdiChild* MdiFrame::ActiveChild() const {
    QMdiSubWindow* sub = area_->activeSubWindow();
    if (!sub) return nullptr;
    auto* c = qobject_cast<MdiChild*>(sub->widget());
    return c && !c->property(kClosedProperty).toBool() ? c : nullptr;
}

void MdiFrame::Activate(MdiChild* child) {
    if (child && child->SubWindow()) area_->setActiveSubWindow(child->SubWindow());
}

void MdiFrame::Cascade() { area_->cascadeSubWindows(); }
void MdiFrame::Tile() { area_->tileSubWindows(); }

void MdiFrame::ArrangeIcons() {
    std::vector<QMdiSubWindow*> icons;
    std::vector<QSize> sizes;
    for (QMdiSubWindow* sub : area_->subWindowList(QMdiArea::CreationOrder)) {
        if (!sub->isMinimized() || !sub->isVisible()) continue;
        icons.push_back(sub);
        sizes.push_back(sub->size());
    }
    // From the visible part's bottom edge upward: rows the part cannot hold
    // lie above it, where the area's scroll bar reaches them.
    const QRect visible = area_->viewport()->rect();
    const auto places = IconLayout(sizes, visible.width(), visible.height());
    for (std::size_t i = 0; i < icons.size(); ++i) icons[i]->move(places[i].topLeft());
}

void MdiFrame::MinimizeAll() {
    const auto subs = area_->subWindowList(QMdiArea::CreationOrder);
    for (auto it = subs.rbegin(); it != subs.rend(); ++it) (*it)->showMinimized();
    ArrangeIcons();
}

QStringList MdiFrame::MenuBarTitles() const {
    QStringList out;
    for (QAction* a : menuBar()->actions()) out << a->text();
    return out;
}

void MdiFrame::AttachStayOnTop(QWidget* form) {
    form->setParent(this, Qt::Tool);
}

void MdiFrame::ScheduleActiveChange() {
    if (changePending_) return;
    changePending_ = true;
    // Run once the activation and any closing have settled, so a closed
    // child is no longer counted.
    QTimer::singleShot(0, this, [this] {
        changePending_ = false;
        RebuildMenuBar();
        Protect([this] { emit ActiveFormChanged(); });
    });
}

void MdiFrame::RebuildMenuBar() {
    struct Entry {
        QMenu* menu;
        int group;
        int from;  // 0 frame, 1 child
        std::size_t order;
    };
    std::vector<Entry> entries;
    MdiChild* active = ActiveChild();
    std::vector<int> childGroups;
    if (active) {
        std::size_t i = 0;
        for (const auto& m : active->MergedMenus())
            if (m.menu) {
                entries.push_back({m.menu, m.groupIndex, 1, i++});
                childGroups.push_back(m.groupIndex);
            }
    }
    std::size_t i = 0;
    for (const auto& m : menus_) {
        if (!m.menu) continue;
        // A child menu of the same group replaces the frame's.
        if (std::find(childGroups.begin(), childGroups.end(), m.groupIndex) != childGroups.end()) continue;
        entries.push_back({m.menu, m.groupIndex, 0, i++});
    }
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (a.group != b.group) return a.group < b.group;
        if (a.from != b.from) return a.from < b.from;
        return a.order < b.order;
    });
    QMenuBar* bar = menuBar();
    const auto current = bar->actions();
    bool same = current.size() == static_cast<qsizetype>(entries.size());
    for (std::size_t k = 0; same && k < entries.size(); ++k)
        same = current[static_cast<qsizetype>(k)] == entries[k].menu->menuAction();
    if (same) return;
    for (QAction* a : current) bar->removeAction(a);
    for (const auto& e : entries) bar->addAction(e.menu->menuAction());
    merged_ = active;
}

void MdiFrame::FillWindowMenu() {
    if (!windowMenu_) return;
    for (QAction* a : windowMenuChildren_) {
        windowMenu_->removeAction(a);
        a->deleteLater();
    }
    windowMenuChildren_.clear();
    const auto children = Children();
    if (children.isEmpty()) return;
    windowMenuChildren_ << windowMenu_->addSeparator();
    MdiChild* active = ActiveChild();
    int n = 0;
    for (MdiChild* c : children) {
        ++n;
        QString title = c->windowTitle();
        title.replace('&', "&&");
        QString text = n < 10 ? QString("&%1 %2").arg(n).arg(title) : QString("%1 %2").arg(n).arg(title);
        QAction* a = windowMenu_->addAction(text);
        a->setCheckable(true);
        a->setChecked(c == active);
        QPointer<MdiChild> target = c;
        connect(a, &QAction::triggered, this, [this, target] {
            if (!target) return;
            // A window chosen from the list comes back from its icon, as it
            // was before it was minimized.
            if (QMdiSubWindow* sub = target->SubWindow(); sub && sub->isMinimized())
                sub->setWindowState(sub->windowState() & ~Qt::WindowMinimized);
            Activate(target);
        });
        windowMenuChildren_ << a;
    }
}

}  // namespace sv::gui
