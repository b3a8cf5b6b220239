// Printing a table leaves the table window on the record it was on: the
// listing's print and preview, the spreadsheet export and the print via
// word processor each walk every record, then go back to the one the user
// had.
#include <QPointer>
#include <QTimer>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "desktop/formhooks.h"
#include "desktop/kvprev.h"
#include "desktop_fixture.h"
#include "user_input.h"

namespace svdesk {
namespace {

class PrintPositionTest : public DesktopTest {
protected:
    void SetUp() override {
        DesktopTest::SetUp();
        saved = sv::desktop::Seams();
        sv::desktop::InstallFormHooks();
        // The word processor's document is written, not opened.
        sv::desktop::Seams().PrintViaWordProcessor = [this](TMDIChild& window, const std::string&) {
            ++documents;
            auto& ds = window.Sorvdl();
            for (ds.First(); !ds.Eof(); ds.Next()) {
            }
        };
    }
    void TearDown() override {
        sv::desktop::Seams() = saved;
        DesktopTest::TearDown();
    }
    sv::desktop::TDesktopSeams saved;
    int documents = 0;
};

TEST_F(PrintPositionTest, PrintingKeepsTheCurrentRecord) {
    TMDIChild* t = Open(sv::samples::MakeNumbered(dir / "Ten.svi", 10));
    ASSERT_NE(t, nullptr);
    ActivateWindow(Main());
    t->DBGrid1()->setFocus();
    Press(Qt::Key_Down);
    Press(Qt::Key_Down);
    ASSERT_EQ(Main().StatusText(0).toStdString(), "Rec 3 of 10");
    const std::string sheet = dir / "ten.xls";
    const struct {
        const char* what;
        std::vector<std::pair<int, Qt::KeyboardModifiers>> keys;
        bool choosesFile = false;
    } commands[] = {
        {"File > Print Preview", {{Qt::Key_F, Qt::AltModifier}, {Qt::Key_V, Qt::NoModifier}}},
        // No printer is installed here: the print fails after the listing
        // was made, and says so.
        {"File > Print", {{Qt::Key_F, Qt::AltModifier}, {Qt::Key_P, Qt::NoModifier}}},
        {"Table > Export data > in Excel format",
         {{Qt::Key_T, Qt::AltModifier}, {Qt::Key_X, Qt::NoModifier}, {Qt::Key_Down, Qt::NoModifier},
          {Qt::Key_Return, Qt::NoModifier}},
         true},
        {"File > Print Special > Print via word processor",
         {{Qt::Key_F, Qt::AltModifier}, {Qt::Key_E, Qt::NoModifier}, {Qt::Key_Return, Qt::NoModifier}}},
    };
    int previews = 0;
    for (const auto& c : commands) {
        SCOPED_TRACE(c.what);
        // The preview is closed as soon as it shows.
        QPointer<QTimer> closer = WhenModal([&previews](QWidget* w) {
            auto* preview = qobject_cast<sv::desktop::TForm2*>(w);
            if (preview) {
                ++previews;
                QTimer::singleShot(0, preview, [preview] { preview->close(); });
            }
            return preview != nullptr;
        });
        if (c.choosesFile) dialogs->QueueFile(QString::fromStdString(sheet));
        for (const auto& [key, mods] : c.keys) Press(key, mods);
        Settle();
        delete closer;
        EXPECT_EQ(Main().StatusText(0).toStdString(), "Rec 3 of 10");
        EXPECT_EQ(t->Sorvdl().RecNo(), 3);
        // The next record is the fourth, not a new one.
        Press(Qt::Key_Down);
        EXPECT_EQ(Main().StatusText(0).toStdString(), "Rec 4 of 10");
        EXPECT_EQ(Main().StatusText(1).toStdString(), "Browse");
        Press(Qt::Key_Up);
    }
    // Each command ran.
    EXPECT_EQ(previews, 1);
    EXPECT_TRUE(std::filesystem::exists(sheet));
    EXPECT_EQ(documents, 1);
}

}  // namespace
}  // namespace svdesk
