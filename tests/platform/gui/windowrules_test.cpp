// The window rules: windows open within the screen's available area, and a
// window that closes hands the keyboard back to the one it was opened from.
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QMainWindow>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "platform/gui/windowrules.h"

namespace sv::gui {
namespace {

void Settle() {
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

TEST(FitWithin, MovesAndCutsAFrameIntoTheArea) {
    const QRect area(0, 0, 800, 600);
    const struct {
        const char* what;
        QRect frame, fitted;
    } cases[] = {
        {"inside", {10, 20, 300, 200}, {10, 20, 300, 200}},
        {"touching every edge", {0, 0, 800, 600}, {0, 0, 800, 600}},
        {"past the right", {700, 20, 300, 200}, {500, 20, 300, 200}},
        {"past the bottom", {10, 500, 300, 200}, {10, 400, 300, 200}},
        {"above and left", {-50, -70, 300, 200}, {0, 0, 300, 200}},
        {"wholly off beyond", {900, 700, 300, 200}, {500, 400, 300, 200}},
        {"wider than the area", {100, 100, 1000, 200}, {0, 100, 800, 200}},
        {"larger every way", {-10, 300, 2000, 2000}, {0, 0, 800, 600}},
    };
    for (const auto& c : cases) EXPECT_EQ(FitWithin(c.frame, area), c.fitted) << c.what;
    EXPECT_EQ(FitWithin({5, 5, 10, 10}, QRect()), QRect(5, 5, 10, 10)) << "no area: as it was";
    // An area that does not start at the origin (a panel on the left).
    EXPECT_EQ(FitWithin({0, 0, 300, 200}, {40, 0, 760, 600}), QRect(40, 0, 300, 200));
}

// A window's frame is wholly within the area once shown and settled.
void ExpectWithinScreen(QWidget& w, const char* what) {
    for (int i = 0; i < 20 && !AvailableArea(&w).contains(w.frameGeometry()); ++i) QTest::qWait(10);
    EXPECT_TRUE(AvailableArea(&w).contains(w.frameGeometry()))
        << what << ": frame " << w.frameGeometry().x() << "," << w.frameGeometry().y() << " "
        << w.frameGeometry().width() << "x" << w.frameGeometry().height();
}

TEST(WindowRules, WindowsOpenWithinTheScreen) {
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    {
        QMainWindow main;
        main.resize(area.width() + 400, area.height() + 300);
        main.show();
        Settle();
        ExpectWithinScreen(main, "a main window larger than the screen");
        EXPECT_LT(main.width(), area.width() + 400);

        QDialog dialog(&main);
        dialog.resize(area.width() * 2, area.height() * 2);
        dialog.show();
        Settle();
        ExpectWithinScreen(dialog, "a dialog larger than the screen");
    }
    for (const QPoint at : {area.topLeft() - QPoint(500, 400), area.bottomRight() - QPoint(10, 10),
                            area.bottomRight() + QPoint(300, 300)}) {
        QWidget window;
        window.resize(300, 200);
        window.move(at);
        window.show();
        Settle();
        ExpectWithinScreen(window, "a window placed off the screen");
        EXPECT_EQ(window.size(), QSize(300, 200)) << "one that fits keeps its size";
    }
}

// A layout's least size is kept: the window is then as small as it can be.
TEST(WindowRules, ALayoutsLeastSizeIsKept) {
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    QDialog dialog;
    auto* layout = new QVBoxLayout(&dialog);
    auto* tall = new QWidget(&dialog);
    tall->setMinimumSize(100, area.height() + 100);
    layout->addWidget(tall);
    dialog.show();
    Settle();
    EXPECT_GE(dialog.height(), area.height() + 100);
    EXPECT_FALSE(FitToScreen(&dialog, {}, true));
}

// A window with a focused edit opens a modal dialog (Exec), which closes:
// the activation and the focus come back.
class KeyboardBack : public ::testing::Test {
protected:
    void SetUp() override {
        opener.setWindowTitle("opener");
        auto* layout = new QVBoxLayout(&opener);
        first = new QLineEdit(&opener);
        second = new QLineEdit(&opener);
        layout->addWidget(first);
        layout->addWidget(second);
        opener.show();
        opener.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&opener));
        second->setFocus();
        ASSERT_EQ(QApplication::focusWidget(), second);
    }

    QWidget opener;
    QLineEdit* first = nullptr;
    QLineEdit* second = nullptr;
};

TEST_F(KeyboardBack, AModalDialogGivesTheActivationAndFocusBack) {
    for (int round = 0; round < 2; ++round) {
        QDialog dialog(&opener);
        QTimer::singleShot(20, &dialog, [&] { dialog.accept(); });
        dialog.exec();
        for (int i = 0; i < 20 && QApplication::activeWindow() != &opener; ++i) QTest::qWait(10);
        EXPECT_EQ(QApplication::activeWindow(), &opener) << "round " << round;
        EXPECT_EQ(QApplication::focusWidget(), second) << "round " << round;
    }
}

TEST_F(KeyboardBack, NestedDialogsEndAtTheFirstOpener) {
    QDialog outer(&opener);
    QTimer::singleShot(20, &outer, [&] {
        QDialog inner(&outer);
        QTimer::singleShot(20, &inner, [&] { inner.accept(); });
        inner.exec();
        outer.accept();   // right after the inner one, as a wizard closes after its summary
    });
    outer.exec();
    for (int i = 0; i < 20 && QApplication::activeWindow() != &opener; ++i) QTest::qWait(10);
    EXPECT_EQ(QApplication::activeWindow(), &opener);
    EXPECT_EQ(QApplication::focusWidget(), second);
}

// The user went on to another window meanwhile: that one keeps the keyboard.
TEST_F(KeyboardBack, AnotherWindowTheUserActivatedKeepsIt) {
    QWidget elsewhere;
    elsewhere.setWindowTitle("elsewhere");
    elsewhere.show();
    auto* modeless = new QDialog(&opener);
    modeless->setAttribute(Qt::WA_DeleteOnClose);
    modeless->show();
    Settle();
    elsewhere.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&elsewhere));
    modeless->close();
    QTest::qWait(30);
    Settle();
    EXPECT_EQ(QApplication::activeWindow(), &elsewhere);
}

}  // namespace
}  // namespace sv::gui
