#pragma once
// A grid over a synthetic table, shown offscreen, with the question and error
// hooks answered by the test.
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QHeaderView>
#include <QTableView>
#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "platform/data/datasource.h"
#include "platform/dbctrls/dbgrid.h"
#include "platform/dbctrls/uiservices.h"
#include "platform/gui/dialogs_double.h"
#include "platform/gui/services.h"
#include "synthtable.h"

namespace svtest {

inline std::vector<SynthColumn> StandardColumns() {
    return {{"ID", sv::db::ftInteger}, {"Name", sv::db::ftString, 12}, {"Amount", sv::db::ftFloat},
            {"Flag", sv::db::ftBoolean}, {"Notes", sv::db::ftMemo}, {"Picture", sv::db::ftGraphic}};
}

// Answers every question with `answer` and collects the errors shown.
class UiHooks : public sv::gui::ScriptedDialogs {
public:
    bool answer = true;
    int questions = 0;

    UiHooks() {
        previous_ = sv::gui::SetExceptionHandler([this](const QString& text) { errors_.push_back(text.toStdString()); });
    }
    ~UiHooks() override { sv::gui::SetExceptionHandler(previous_); }
    // The errors shown so far (queued ones included).
    const std::vector<std::string>& Errors() {
        sv::gui::FlushExceptions();
        return errors_;
    }
    sv::gui::ModalResult Message(sv::gui::MsgKind kind, const QString& text, sv::gui::MsgButtons buttons) override {
        ++questions;
        QueueResult(answer ? sv::gui::ModalResult::Ok : sv::gui::ModalResult::Cancel);
        return ScriptedDialogs::Message(kind, text, buttons);
    }

private:
    sv::gui::ExceptionHandler previous_;
    std::vector<std::string> errors_;
};

// Installs a UiHooks as the dialogs for its lifetime.
struct ScopedUi {
    std::shared_ptr<UiHooks> hooks = std::make_shared<UiHooks>();
    std::shared_ptr<sv::gui::Dialogs> previous = sv::gui::SetDialogs(hooks);
    ~ScopedUi() { sv::gui::SetDialogs(previous); }
    UiHooks* operator->() const { return hooks.get(); }
};

struct GridFixture {
    ScopedUi hooks;
    SynthTable table;
    sv::db::TDataSource source{&table};
    sv::dbctrls::TDBGrid grid;

    explicit GridFixture(int records, std::vector<SynthColumn> columns = StandardColumns(), int height = 260)
        : table(std::move(columns), records) {
        grid.resize(420, height);
        grid.SetDataSource(&source);
        grid.show();
        grid.activateWindow();
        (void)QTest::qWaitForWindowExposed(&grid);
        table.Open();
        grid.View()->setFocus();
        QApplication::processEvents();
    }

    sv::dbctrls::TDBGrid& g() { return grid; }
    int Rows() const { return grid.VisibleRowCount(); }
    // Where a key goes: the focused widget, as a window system sends it (the
    // editor when one is open, else the view).
    QWidget* Target() {
        if (QWidget* focus = QApplication::focusWidget()) return focus;
        return grid.InplaceEditor() ? grid.InplaceEditor() : grid.View();
    }
    void Key(int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QTest::keyClick(Target(), static_cast<Qt::Key>(key), mods);
    }
    void Type(const QString& text) { QTest::keyClicks(Target(), text); }
    // Paints the grid now and answers the fetches the paint needed.
    int Paint() {
        const int before = table.fetches;
        grid.View()->viewport()->repaint();
        return table.fetches - before;
    }
    // Fetches Action needs, painting included.
    template <typename F>
    int FetchesOf(F action) {
        const int before = table.fetches;
        action();
        QApplication::processEvents();
        grid.View()->viewport()->repaint();
        return table.fetches - before;
    }
};

}  // namespace svtest
