// Settings and the recent-table list of the main form.
//
// Store layout (user root; every value a string):
//   Software\Tavon\Kelvaret            must exist, or nothing is read or written
//   ...\Settings  "Height"             main window height; "0" = maximized
//                 "Width"              main window width
//                 "SDF"                the short date format
//   ...\TbPrefs   <table path>         that table's window preferences text;
//                                      values in recent-list order, oldest
//                                      first, at most ten
#include <QAction>
#include <QMenu>
#include <QScreen>

#include "desktop/mainform.h"
#include "platform/gui/services.h"
#include "platform/gui/text.h"
#include "platform/registry/registry.h"
#include "platform/rtl/convert.h"
#include "platform/rtl/formatsettings.h"

namespace sv::desktop {

namespace {

const std::string kSettingsKey = std::string(kBaseKey) + "\\Settings";
const std::string kPrefsKey = std::string(kBaseKey) + "\\TbPrefs";

// Menu positions of the File menu before any recent entry.
constexpr int kFileItemsBeforeRecent = 13;
constexpr int kFirstRecentPosition = 11;

void CloseQuietly(reg::Registry& r) {
    try {
        r.CloseKey();
    } catch (const reg::ERegistryError&) {
    }
}

}  // namespace

void TMainForm::LoadSettings() {
    recent_.Clear();
    reg::Registry r;
    if (!r.KeyExists(kBaseKey)) return;
    if (r.OpenKey(kSettingsKey, true)) {
        // The first bad value ends the reading of this key, silently.
        try {
            if (r.ValueExists("Height")) {
                const int h = rtl::StrToInt(r.ReadString("Height"));
                if (h == 0) {
                    setWindowState(windowState() | Qt::WindowMaximized);
                } else if (r.ValueExists("Width")) {
                    const int w = rtl::StrToInt(r.ReadString("Width"));
                    QSize avail = screen() ? screen()->availableGeometry().size() : QSize(h, w);
                    resize(width(), std::min(h, avail.height()));
                    if (w > 50) resize(std::min(w, avail.width()), height());
                }
            }
            if (r.ValueExists("SDF")) rtl::DefaultFormatSettings().ShortDateFormat = r.ReadString("SDF");
        } catch (const rtl::Exception&) {
        }
        CloseQuietly(r);
    }
    if (r.OpenKey(kPrefsKey, true)) {
        for (const std::string& name : r.GetValueNames()) {
            try {
                recent_.Load(name, r.ReadString(name));
            } catch (const rtl::Exception&) {
                // A value of another kind is no table of ours.
            }
        }
        CloseQuietly(r);
    }
}

void TMainForm::SaveSettings() {
    reg::Registry r;
    if (!r.KeyExists(kBaseKey)) return;
    if (r.OpenKey(kSettingsKey, true)) {
        const bool maximized = isMaximized();
        r.WriteString("Height", maximized ? "0" : std::to_string(height()));
        r.WriteString("Width", std::to_string(width()));
        r.WriteString("SDF", rtl::DefaultFormatSettings().ShortDateFormat);
        r.CloseKey();
    }
    if (r.OpenKey(kPrefsKey, true)) {
        // One open key, one commit: the old list stays whole if the write fails,
        // and a list another desktop stored meanwhile is replaced, not merged.
        r.ClearValues();
        for (int i = recent_.FirstStored(); i < recent_.Count(); ++i)
            r.WriteString(recent_.Names()[static_cast<std::size_t>(i)], recent_.Prefs()[static_cast<std::size_t>(i)]);
        r.CloseKey();
    }
}

void TMainForm::AddRecentTable(const std::string& path, const std::string& prefs) {
    recent_.Add(path, prefs);
    BuildRecentMenu();
}

void TMainForm::BuildRecentMenu() {
    const int count = recent_.Count();
    int e = static_cast<int>(file1_->actions().size()) - kFileItemsBeforeRecent;
    while (e < count && e < TRecentList::kMaxMenuEntries) {
        QAction* before = file1_->actions().at(kFirstRecentPosition);
        auto* item = new QAction(file1_);
        item->setObjectName(QString("RecentItem%1").arg(e + 1));
        connect(item, &QAction::triggered, this, [this, item] {
            try {
                RecentItemClick(item);
            } catch (...) {
                gui::HandleException(std::current_exception());
            }
        });
        file1_->insertAction(before, item);
        ++e;
    }
    for (int k = 1; k <= TRecentList::kMaxMenuEntries && k <= count; ++k) {
        QAction* item = file1_->actions().at(10 + k);
        const int tag = count - k;
        item->setText(gui::FromPath(FileNameOf(recent_.Names()[static_cast<std::size_t>(tag)])).replace("&", "&&"));
        item->setData(tag);
    }
}

void TMainForm::RecentItemClick(QAction* item) {
    const int tag = item->data().toInt();
    if (tag < 0 || tag >= recent_.Count()) return;
    OpenTable(recent_.Names()[static_cast<std::size_t>(tag)]);
}

}  // namespace sv::desktop
