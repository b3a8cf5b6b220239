#pragma once
// A click on one of a window's buttons as the user gives it: the button must
// be there and enabled; the events it posts run before the click returns.
#include <QCoreApplication>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace svdesk {

inline void ClickButton(QWidget& window, const char* name) {
    auto* b = window.findChild<QPushButton*>(name);
    ASSERT_NE(b, nullptr) << name;
    ASSERT_TRUE(b->isEnabled()) << name;
    QTest::mouseClick(b, Qt::LeftButton);
    QCoreApplication::processEvents();
}

}  // namespace svdesk
