#pragma once
// A table designer over a scratch table in a temporary folder, with scripted
// dialogs and a recording exception handler.
#include <gtest/gtest.h>

#include <QApplication>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "component/sorvandel.h"
#include "desktop_fixture.h"
#include "desktop/tbdesigner.h"
#include "platform/data/field.h"
#include "platform/gui/dialogs_double.h"
#include "platform/gui/services.h"
#include "samples/sampletables.h"
#include "support/tempdir.h"

namespace svdesign {

using sv::desktop::TTableDesigner;

// Opens the close question to the tests.
class Designer : public TTableDesigner {
public:
    using TTableDesigner::CloseQuery;
};

class DesignerTest : public ::testing::Test {
protected:
    void SetUp() override {
        sv::desktop::SetScratchFolders({dir / "scratch/"});
        previousHandler = sv::gui::SetExceptionHandler([this](const QString& m) { errors.push_back(m); });
        previousWarnings = sv::desktop::SetWarningDisplay(
            [this](const std::vector<std::string>& w) { warnings.insert(warnings.end(), w.begin(), w.end()); });
        d = std::make_unique<Designer>();
    }
    void TearDown() override {
        d.reset();
        sv::desktop::SetWarningDisplay(previousWarnings);
        sv::gui::SetExceptionHandler(previousHandler);
        sv::desktop::SetScratchFolders({});
    }

    sv::component::TSorvandel& Tb() { return d->FieldTb(); }
    sv::db::TField& F(const char* name) { return Tb().FieldByName(name); }

    // The message of what Body raises; nothing when it succeeds.
    template <class Body>
    static std::optional<std::string> Fails(Body&& body) {
        try {
            body();
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
        return std::nullopt;
    }

    // Appends a row as the grid would; size < 0 leaves it empty.
    void AddRow(const std::string& name, const std::string& type, int size = -1) {
        d->AddFldBtnClick();
        F("FieldName").SetAsString(name);
        F("FieldType").SetAsString(type);
        if (size >= 0) F("FieldSize").SetAsInteger(size);
        Tb().Post();
    }

    // Rows in position order: "name:type:size:no".
    std::vector<std::string> Rows() {
        std::vector<std::string> out;
        Tb().First();
        while (!Tb().Eof()) {
            out.push_back(F("FieldName").AsString() + ":" + F("FieldType").AsString() + ":" + F("FieldSize").AsString() +
                          ":" + F("FieldNo").AsString());
            Tb().Next();
        }
        return out;
    }

    std::vector<std::string> IndexNames() const {
        std::vector<std::string> out;
        for (const auto& i : d->Indexes()) out.push_back(i.name);
        return out;
    }

    std::vector<QString> MessageTexts() const {
        return dialogs->MessageTexts();
    }

    // A small table of ours: Name S(20) primary, Qty I, Price F, Weight R.
    std::string MakeTable(const std::string& name, int records = 3) {
        const std::string path = dir / name;
        sv::samples::TTableWriter w(path, {{"Name", 'S', 20}, {"Qty", 'I'}, {"Price", 'F'}, {"Weight", 'R'}},
                                    {{"", {0}}, {"ByQty", {1}}});
        for (int i = 0; i < records; ++i)
            w.Append({std::string("N") + std::to_string(i), int32_t(i * 10), 1.5 * i, 0.25 * i});
        return path;
    }

    svtest::TempDir dir;
    std::shared_ptr<sv::gui::ScriptedDialogs> dialogs = std::make_shared<sv::gui::ScriptedDialogs>();
    sv::gui::ScopedDialogs useDialogs{dialogs};
    std::vector<QString> errors;
    std::vector<std::string> warnings;
    sv::gui::ExceptionHandler previousHandler;
    sv::desktop::TWarningDisplay previousWarnings;
    std::unique_ptr<Designer> d;
};

}  // namespace svdesign
