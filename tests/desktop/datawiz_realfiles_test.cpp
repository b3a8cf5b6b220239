// The transfer wizard with real files nobody here wrote (tests/fixtures):
// Debian's and Ubuntu's release tables, whose header line is wider than
// their first records; the time-zone table zone1970.tab, whose comment
// column first shows after a block of comment lines; and exports that other
// programs read back as UTF-8. Everything goes through the wizard's pages
// with clicks and keys, into and out of real tables.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "component/sorvandel.h"
#include "component/tablestructure.h"
#include "desktop/datawiz.h"
#include "platform/data/field.h"
#include "platform/gui/dialogs_double.h"
#include "platform/gui/services.h"
#include "platform/gui/text.h"
#include "platform/rtl/cp1252.h"
#include "support/files.h"
#include "support/shots.h"
#include "support/tempdir.h"
#include "wizard_clicks.h"

namespace sv::desktop {
namespace {

using component::TSorvandel;

std::string Fixture(const char* name) { return std::string(SV_TEST_FIXTURES) + "/" + name; }

// Lines of a UTF-8 text, each cut at Delimiter and given in table text
// (a character Windows-1252 lacks becomes '?', as the import makes it).
std::vector<std::vector<std::string>> FileRows(const std::string& path, char delimiter) {
    const std::string bytes = svtest::ReadFileBytes(path);
    std::vector<std::vector<std::string>> rows;
    for (std::size_t at = 0; at < bytes.size();) {
        std::size_t end = bytes.find('\n', at);
        if (end == std::string::npos) end = bytes.size();
        std::string line = bytes.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        int replaced = 0;
        line = rtl::Utf8ToCp1252(line, &replaced).value();
        std::vector<std::string> cells;
        for (std::size_t from = 0;;) {
            const std::size_t to = line.find(delimiter, from);
            cells.push_back(line.substr(from, to - from));
            if (to == std::string::npos) break;
            from = to + 1;
        }
        rows.push_back(cells);
        at = end + 1;
    }
    return rows;
}

// Every record as its fields' texts joined by '|' (the numbering field
// left out), sorted.
std::vector<std::string> Records(TSorvandel& ds) {
    std::vector<std::string> out;
    for (ds.First(); !ds.Eof(); ds.Next()) {
        std::string r;
        for (int i = 0; i < ds.FieldCount(); ++i)
            if (ds.Fields(i).DataType() != db::ftAutoInc) r += ds.Fields(i).AsString() + "|";
        out.push_back(r);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The same form for file rows, each padded to Width cells.
std::vector<std::string> Records(const std::vector<std::vector<std::string>>& rows, std::size_t width) {
    std::vector<std::string> out;
    for (std::vector<std::string> cells : rows) {
        cells.resize(width);
        std::string r;
        for (const std::string& c : cells) r += c + "|";
        out.push_back(r);
    }
    std::sort(out.begin(), out.end());
    return out;
}

class WizardRealFiles : public testing::Test {
protected:
    void SetUp() override {
        previousHandler = gui::SetExceptionHandler([this](const QString& m) { shown.push_back(m); });
    }
    void TearDown() override { gui::SetExceptionHandler(previousHandler); }

    // An open table of the given fields (a string size, or 0 for an
    // integer), keyed by its integer field or else by a numbering field
    // added last, which no column of a file fills.
    TSorvandel& NewTable(const std::string& name, const std::vector<std::pair<std::string, int>>& fields) {
        const std::string path = dir / (name + ".svi");
        {
            TSorvandel maker;
            component::TTableStructure s(maker);
            std::string key = "SEQ";
            for (const auto& [field, size] : fields) {
                s.AddNewField(field, size > 0 ? db::ftString : db::ftInteger, size, false, "", "", "");
                if (size == 0) key = field;
            }
            if (key == "SEQ") s.AddNewField(key, db::ftAutoInc, 0, false, "", "", "");
            s.AddNewIndex("", {key});
            EXPECT_GE(s.CreateNewTable(path), 0);
        }
        auto& t = tables.emplace_back(std::make_unique<TSorvandel>());
        t->SetTableName(path);
        t->Open();
        return *t;
    }

    // The user's hands: clicks, and keys to the focused widget.
    static void Show(TDataConvertForm& wiz) {
        wiz.show();
        wiz.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&wiz));
    }
    static void Click(TDataConvertForm& wiz, const char* button) {
        svdesk::ClickButton(wiz, button);
        gui::FlushExceptions();
    }
    template <class W>
    static W* Child(TDataConvertForm& wiz, const char* name) {
        W* w = wiz.findChild<W*>(name);
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    static void Tick(TDataConvertForm& wiz, const char* name) {
        auto* box = Child<QAbstractButton>(wiz, name);
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
        ASSERT_TRUE(box->isChecked()) << name;
    }
    static void Keys(QWidget* target, std::initializer_list<Qt::Key> keys, Qt::KeyboardModifiers mods = {}) {
        target->setFocus(Qt::TabFocusReason);
        for (Qt::Key k : keys) QTest::keyClick(QApplication::focusWidget(), k, mods);
    }
    static void Type(QWidget* target, const QString& text) {
        target->setFocus(Qt::TabFocusReason);
        QTest::keyClicks(QApplication::focusWidget(), text);
    }
    static std::vector<std::string> Choices(TDataConvertForm& wiz) {
        std::vector<std::string> l;
        auto* cb = Child<QComboBox>(wiz, "CB1");
        for (int i = 0; i < cb->count(); ++i) l.push_back(cb->itemText(i).toStdString());
        return l;
    }

    std::shared_ptr<gui::ScriptedDialogs> dialogs = std::make_shared<gui::ScriptedDialogs>();
    gui::ScopedDialogs useDialogs{dialogs};
    gui::ExceptionHandler previousHandler;
    // The messages shown, readable in a failure report.
    std::vector<std::string> Messages() const {
        std::vector<std::string> out;
        for (const QString& m : dialogs->MessageTexts()) out.push_back(m.toStdString());
        return out;
    }

    std::vector<QString> shown;
    svtest::TempDir dir;
    std::vector<std::unique_ptr<TSorvandel>> tables;
};

// ---- Ragged files ---------------------------------------------------------------------

// Both release tables name more columns in their header than their first
// records fill; the later records fill them.
TEST_F(WizardRealFiles, ReleaseTablesAreImportedWholeFromTheirWiderHeader) {
    struct Case {
        const char* file;
        std::vector<std::string> fields;
        int records;
        std::vector<std::string> lastChoices;
    };
    const Case cases[] = {
        {"debian.csv",
         {"VERSION", "CODENAME", "SERIES", "CREATED", "RELEASE", "EOL", "EOL_LTS", "EOL_ELTS"},
         22,
         {"Field 7 {2016-02-29}", "Field 8 {2020-06-30}"}},
        {"ubuntu.csv",
         {"VERSION", "CODENAME", "SERIES", "CREATED", "RELEASE", "EOL", "EOL_SERVER", "EOL_ESM", "EOL_LEGACY"},
         44,
         {"Field 8 {2019-04-26}", "Field 9 {2026-04-28}"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        dialogs->ClearCalls();
        const int columns = static_cast<int>(c.fields.size());
        std::vector<std::pair<std::string, int>> fields;
        for (const std::string& f : c.fields) fields.emplace_back(f, 40);
        TSorvandel& releases = NewTable(std::string("releases-") + c.file, fields);
        TDataConvertForm wiz;
        wiz.SetupTextImport(Fixture(c.file), releases, "releases", c.file);
        Show(wiz);
        Click(wiz, "NextBtn");
        Click(wiz, "NextBtn");  // the header line is no record
        const std::vector<std::string> choices = Choices(wiz);
        ASSERT_EQ(choices.size(), c.fields.size() + 1);
        EXPECT_EQ(std::vector<std::string>(choices.end() - 2, choices.end()), c.lastChoices);
        // Each field takes the column of its number.
        for (int r = 0; r < columns; ++r)
            EXPECT_EQ(Child<QTableWidget>(wiz, "SG1")->item(r, 0)->text().toStdString(),
                      choices[static_cast<std::size_t>(r) + 1]) << r;
        if (svtest::ShotsWanted() && columns == 8)
            wiz.grab().save(QString::fromStdString(svtest::ShotPath("datawiz-mapping-debian")));
        Click(wiz, "NextBtn");
        Click(wiz, "FinishBtn");
        EXPECT_EQ(Messages(), std::vector<std::string>{"Data import complete\r\nErrors detected = 0\n\rRecords inserted = " +
                                                       std::to_string(c.records)});
        auto rows = FileRows(Fixture(c.file), ',');
        rows.erase(rows.begin());
        EXPECT_EQ(Records(releases), Records(rows, c.fields.size()));
    }
    EXPECT_TRUE(shown.empty());
}

// Line 0 is data here, the tab separates the columns, and the fourth column
// first shows on line 37, after the comment block.
TEST_F(WizardRealFiles, TimeZoneTableOffersAndKeepsItsCommentColumn) {
    TSorvandel& zones = NewTable("zones", {{"CODES", 100}, {"COORDINATES", 100}, {"TZ", 100}, {"COMMENTS", 100}});
    TDataConvertForm wiz;
    wiz.SetupTextImport(Fixture("zone1970.tab"), zones, "zones", "zone1970.tab");
    Show(wiz);
    Click(wiz, "NextBtn");
    Keys(Child<QComboBox>(wiz, "FldDelimCB"), {Qt::Key_Down});
    ASSERT_EQ(Child<QComboBox>(wiz, "FldDelimCB")->currentText(), "[Tab]");
    Tick(wiz, "FirstRowCB");
    Click(wiz, "NextBtn");
    EXPECT_EQ(Choices(wiz), (std::vector<std::string>{"no field", "Field 1 {# tzdb timezone descriptions}",
                                                      "Field 2 {coordinates}", "Field 3 {TZ}", "Field 4 {comments}"}));
    if (svtest::ShotsWanted()) wiz.grab().save(QString::fromStdString(svtest::ShotPath("datawiz-mapping-zone1970")));
    Click(wiz, "NextBtn");
    Click(wiz, "FinishBtn");
    // The last letters of Mangghystau and Atyrau carry a macron, which the
    // table's code page lacks: each is an error (and a '?').
    EXPECT_EQ(Messages(), std::vector<std::string>{"Data import complete\r\nErrors detected = 2\n\rRecords inserted = 375"});
    const auto rows = FileRows(Fixture("zone1970.tab"), '\t');
    ASSERT_EQ(rows.size(), 375u);
    EXPECT_EQ(Records(zones), Records(rows, 4));
    std::size_t comments = 0;
    for (const auto& r : rows) comments += r.size() == 4;
    EXPECT_EQ(comments, 202u);  // the column's title and 201 comments
    EXPECT_TRUE(shown.empty());
}

// The summary in the real message box, with every line it can have.
TEST_F(WizardRealFiles, SummaryScreenshotOnRequest) {
    if (!svtest::ShotsWanted()) GTEST_SKIP() << "SV_SCREENSHOT_DIR not set";
    std::string text;
    for (int i = 0; i < kChoiceSampleLines; ++i) text += "n,1\r\n";
    svtest::WriteFileBytes(dir / "late.txt", text + "wide,2,x,,y\r\n");
    TSorvandel& t = NewTable("late", {{"NAME", 3}, {"N", 5}});
    TDataConvertForm wiz;
    wiz.SetupTextImport(dir / "late.txt", t, "late", "late.txt");
    Show(wiz);
    Click(wiz, "NextBtn");
    Tick(wiz, "FirstRowCB");
    Click(wiz, "NextBtn");
    Click(wiz, "NextBtn");
    const std::shared_ptr<gui::Dialogs> scripted = gui::SetDialogs(nullptr);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            poll.stop();
            box->grab().save(QString::fromStdString(svtest::ShotPath("datawiz-import-summary")));
            box->accept();
        }
    });
    poll.start(0);
    Click(wiz, "FinishBtn");
    gui::SetDialogs(scripted);
    EXPECT_EQ(wiz.LastNotImported(), 2);
}

// ---- Export read back -------------------------------------------------------------------

struct RoundTrip {
    const char* what;
    bool fixed;
};

// Places with characters beyond ASCII, as a UTF-8 import leaves them in a
// table (Windows-1252 bytes).
const std::vector<std::string> kPlaces = {
    "Tucum\xE1n", "Tucuman", "B\xFCsingen", "Caf\xE9 cr\xE8me", "\x80 5 \xBD off", "\x93" "curly\x94 \x91quotes\x92",
    "say \"hi\""};

// An export with a header line through the wizard's pages.
void ExportThroughTheWizard(TSorvandel& table, const std::string& path, bool fixed,
                            gui::ScriptedDialogs& dialogs) {
    TDataConvertForm wiz;
    wiz.SetupExport(table, "places.svi");
    wiz.show();
    wiz.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&wiz));
    if (fixed) QTest::mouseClick(wiz.findChild<QRadioButton*>("FixedRB"), Qt::LeftButton, {}, QPoint(8, 8));
    svdesk::ClickButton(wiz, "NextBtn");
    if (!fixed) {
        // The qualifier box starts empty; the user types the double quote.
        wiz.findChild<QComboBox*>("StrDelimCB")->setFocus(Qt::TabFocusReason);
        QTest::keyClicks(QApplication::focusWidget(), "\"");
    }
    auto* first = wiz.findChild<QCheckBox*>("FirstRowCB");
    QTest::mouseClick(first, Qt::LeftButton, {}, QPoint(8, first->height() / 2));
    ASSERT_TRUE(first->isChecked());
    svdesk::ClickButton(wiz, "NextBtn");
    dialogs.QueueFile(QString::fromStdString(path));
    svdesk::ClickButton(wiz, "FinishBtn");
    ASSERT_EQ(dialogs.MessageTexts().back(), "Export of data complete");
}

TEST_F(WizardRealFiles, ExportedTextIsUtf8AndReadsBackWhole) {
    for (const RoundTrip& c : {RoundTrip{"delimited", false}, RoundTrip{"fixed width", true}}) {
        SCOPED_TRACE(c.what);
        const std::string name = c.fixed ? "fixed" : "delimited";
        TSorvandel& places = NewTable("places-" + name, {{"PLACE", 30}, {"N", 0}});
        for (std::size_t i = 0; i < kPlaces.size(); ++i) {
            places.Append();
            places.FieldByName("PLACE").SetAsString(kPlaces[i]);
            places.FieldByName("N").SetAsInteger(static_cast<int>(i) + 1);
            places.Post();
        }
        const std::string path = dir / (name + ".txt");
        ASSERT_NO_FATAL_FAILURE(ExportThroughTheWizard(places, path, c.fixed, *dialogs));
        const std::string bytes = svtest::ReadFileBytes(path);
        ASSERT_EQ(bytes.substr(0, 5), c.fixed ? "PLACE" : "\"PLAC");  // no byte-order mark

        // Every line is UTF-8 and, in fixed width, N starts at the same
        // character whatever the place before it holds.
        std::vector<std::size_t> starts;
        for (std::size_t at = 0, end; at < bytes.size(); at = end + 2) {
            end = bytes.find("\r\n", at);
            ASSERT_NE(end, std::string::npos);
            const std::optional<std::string> line = rtl::Utf8ToCp1252(bytes.substr(at, end - at));
            ASSERT_TRUE(line.has_value()) << bytes.substr(at, end - at);
            starts.push_back(line->find_first_not_of(' ', 30));
        }
        ASSERT_EQ(starts.size(), kPlaces.size() + 1);
        if (c.fixed) {
            EXPECT_EQ(starts, std::vector<std::size_t>(starts.size(), 36)) << "PLACE is 30 wide, plus 6";
        }

        TSorvandel& back = NewTable("back-" + name, {{"PLACE", 30}, {"N", 0}});
        TDataConvertForm wiz;
        wiz.SetupTextImport(path, back, "back.svi", name + ".txt");
        Show(wiz);
        if (c.fixed) {
            Tick(wiz, "FixedRB");
            Click(wiz, "NextBtn");
            Keys(Child<QSpinBox>(wiz, "SpinEdit1"), {Qt::Key_A}, Qt::ControlModifier);
            Type(QApplication::focusWidget(), "36");
            Click(wiz, "WidthBtn");
            Click(wiz, "NextBtn");
            // The columns hold no qualifiers: a place may end with a quote.
            Keys(Child<QComboBox>(wiz, "StrDelimCB"), {Qt::Key_Down, Qt::Key_Down});
            ASSERT_EQ(Child<QComboBox>(wiz, "StrDelimCB")->currentText(), "(none)");
        } else {
            Click(wiz, "NextBtn");
            Keys(Child<QComboBox>(wiz, "FldDelimCB"), {Qt::Key_Down, Qt::Key_Down});
            ASSERT_EQ(Child<QComboBox>(wiz, "FldDelimCB")->currentText(), "[Semicolon]");
        }
        Click(wiz, "NextBtn");
        Click(wiz, "NextBtn");
        Click(wiz, "FinishBtn");
        EXPECT_EQ(wiz.LastErrors(), 0);
        EXPECT_EQ(Records(back), Records(places));
    }
    EXPECT_TRUE(shown.empty());
}

// Another program's reader: Python's csv module with encoding utf-8.
TEST_F(WizardRealFiles, PythonReadsTheDelimitedExportBackEqual) {
    const QString python = QStandardPaths::findExecutable("python3");
    if (python.isEmpty()) GTEST_SKIP() << "python3 is not installed";
    TSorvandel& places = NewTable("places", {{"PLACE", 30}, {"N", 0}});
    for (std::size_t i = 0; i < kPlaces.size(); ++i) {
        places.Append();
        places.FieldByName("PLACE").SetAsString(kPlaces[i]);
        places.FieldByName("N").SetAsInteger(static_cast<int>(i) + 1);
        places.Post();
    }
    const std::string path = dir / "places.txt";
    ASSERT_NO_FATAL_FAILURE(ExportThroughTheWizard(places, path, false, *dialogs));

    QProcess p;
    p.start(python, {"-c",
                     "import csv, json, sys\n"
                     "with open(sys.argv[1], encoding='utf-8', newline='') as f:\n"
                     "    print(json.dumps(list(csv.reader(f, delimiter=';'))))\n",
                     QString::fromStdString(path)});
    ASSERT_TRUE(p.waitForFinished(-1));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    // Appended, not braced: compilers differ on whether a braced array that
    // holds one array copies it or nests it.
    QJsonArray expected;
    expected.append(QJsonArray{"PLACE", "N"});
    for (std::size_t i = 0; i < kPlaces.size(); ++i)
        expected.append(QJsonArray{gui::FromCp1252(kPlaces[i]), QString::number(i + 1)});
    EXPECT_EQ(QJsonDocument::fromJson(p.readAllStandardOutput()).array(), expected);
}

}  // namespace
}  // namespace sv::desktop
