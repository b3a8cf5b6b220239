// Print via word processor from the table window: the RTF document it hands
// to the desktop.
#include "desktop/rtfprint.h"

#include "desktop_fixture.h"
#include "support/files.h"

namespace svdesk {
namespace {

class RtfPrintTest : public DesktopTest {
protected:
    void SetUp() override {
        DesktopTest::SetUp();
        previousLauncher = sv::gui::SetLauncher([this](const QString& program, const QStringList& args) {
            launched.push_back(program + " " + args.join(' '));
            return true;
        });
    }
    void TearDown() override {
        sv::gui::SetLauncher(previousLauncher);
        DesktopTest::TearDown();
    }
    sv::gui::Launcher previousLauncher;
    std::vector<QString> launched;
};

// With no header text of its own the listing is headed by the window's
// dataset name.
TEST_F(RtfPrintTest, PageHeaderIsTheDatasetName) {
    TMDIChild* t = Open(sv::samples::MakeNumbered(dir / "Three.svi", 3));
    ASSERT_NE(t, nullptr);
    dialogs->QueueAccept(false);  // page set-up cancelled: the defaults stay
    const std::string file = dir / "list.rtf";
    sv::desktop::PrintGridAsRtf(*t, file);
    const std::string doc = svtest::ReadFileBytes(file);
    EXPECT_NE(doc.find("{\\header \\pard \\qc\\sl0 \r\n{\\plain \\b\\f2 Sorvdl \\par}}\r\n"), std::string::npos) << doc;
    EXPECT_EQ(launched.size(), 1u);
}

}  // namespace
}  // namespace svdesk
