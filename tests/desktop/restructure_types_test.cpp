// A restructure that changes a field's type: the transfer wizard's mapping
// and copy, then the designer with the real wizard on a table on disk.
#include <QCoreApplication>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <filesystem>

#include "desktop/datawiz.h"
#include "wizard_clicks.h"
#include "support/memdataset.h"
#include "tbdesigner_fixture.h"

namespace sv::desktop {
namespace {

using db::TVariant;
using db::test::MemDataSet;
using gui::ModalResult;

// Each test copies rows between two tables whose fields differ in type, size or mapping, then
// checks the values, the exact message texts and the result. The first half feeds in-memory
// datasets straight to the wizard, whose Finish step copies, reports a summary and asks a question
// if data would be lost. The second half runs the same wizard inside a callback of the designer,
// so the wizard's result decides whether the table on disk is replaced. Both halves answer message
// boxes from a script, in the order the boxes appear.
constexpr const char* kLossQuestion =
    "Some records or values were not copied and will be lost.\r\nComplete the restructure?";

class RestructureMapping : public testing::Test {
protected:
    static void Click(TDataConvertForm& wiz, const char* name) { svdesk::ClickButton(wiz, name); }
    std::vector<QString> MessageTexts() const {
        return dialogs->MessageTexts();
    }

    std::shared_ptr<gui::ScriptedDialogs> dialogs = std::make_shared<gui::ScriptedDialogs>();
    // Members are built in declaration order, so this must stay below dialogs, whose pointer it
    // takes. It is also destroyed first.
    gui::ScopedDialogs useDialogs{dialogs};
};

// ---- The wizard ------------------------------------------------------------------

struct TypeChange {
    // Becomes the last part of the test's name, so it must be unique in the list and hold only
    // letters, digits or underscores.
    const char* what;
    db::TFieldType from;
    int fromSize;
    TVariant value;
    db::TFieldType to;
    int toSize;
    const char* mappedFrom;  // the mapping grid's source for X
    // Counts values that could not be converted at all, such as "abc" into an Integer, which
    // leaves X empty. A value that arrives shortened or rounded counts in cut instead.
    int errors;
    int cut;                 // values cut to fit (or rounded)
    // Not simply errors or cut above zero: an unmapped field holding a value also asks, with both
    // counts at 0, while an unmapped field holding only nulls does not.
    bool asks;
    const char* kept;        // X's text in the new table when the copy went on
};

class RestructureTypeChange : public RestructureMapping, public testing::WithParamInterface<TypeChange> {};

// No answers are queued here, so the dialogs' default reply lets the copy go on even when the loss
// question appears. That is why each case, including the lossy ones, can check the new table
// afterwards.
TEST_P(RestructureTypeChange, KeepsConvertibleValuesAndAsksBeforeLosingAny) {
    const TypeChange& c = GetParam();
    MemDataSet oldTable({{"ID", db::ftInteger}, {"X", c.from, c.fromSize}});
    oldTable.AddRow({TVariant(1), c.value});
    oldTable.Open();
    MemDataSet newTable({{"ID", db::ftInteger}, {"X", c.to, c.toSize}});
    newTable.Open();

    TDataConvertForm wiz;
    wiz.SetupRestructure(oldTable, newTable, "old.svi", "new.svi");
    wiz.show();
    // Grid rows follow the new table's fields, so row 1 is X, and column 0 names its source. Types
    // other than strings have size 0 in the cases, so the size test below matters only between
    // strings: 10 to 4 is marked, 4 to 10 is not.
    EXPECT_EQ(wiz.findChild<QTableWidget*>("SG1")->item(1, 0)->text(), c.mappedFrom);
    // A changed type or a shorter string is shown as a possible mismatch.
    EXPECT_EQ(wiz.RowMarked(1), c.from != c.to || c.fromSize > c.toSize);
    Click(wiz, "NextBtn");
    Click(wiz, "FinishBtn");

    // The texts are compared exactly, line breaks included: the summary's own lines are joined by
    // \n\r, but the line about cut values is added after \r\n.
    QString summary = QString("Restructure complete\n\rErrors detected = %1\n\rRecords inserted = 1").arg(c.errors);
    if (c.cut > 0) summary += QString("\r\nValues cut to fit their fields = %1").arg(c.cut);
    std::vector<QString> want{summary};
    if (c.asks) want.push_back(kLossQuestion);
    EXPECT_EQ(MessageTexts(), want);
    EXPECT_EQ(wiz.Result(), ModalResult::Ok);  // the question was answered Yes
    newTable.First();
    EXPECT_EQ(newTable.FieldByName("X").AsString(), c.kept);
    EXPECT_EQ(newTable.FieldByName("ID").AsInteger(), 1);
}

// Numbers round to the nearest whole rather than being chopped: 2.25 arrives as 2 and 2.75 as 3,
// and each counts as one cut value. Text is cut from the end, so 123456 in a string of size 3
// becomes "123".
INSTANTIATE_TEST_SUITE_P(
    Wizard, RestructureTypeChange,
    testing::Values(
        TypeChange{"IntegerToFloat", db::ftInteger, 0, TVariant(7), db::ftFloat, 0, "X", 0, 0, false, "7"},
        TypeChange{"IntegerToString", db::ftInteger, 0, TVariant(-123), db::ftString, 10, "X", 0, 0, false, "-123"},
        TypeChange{"IntegerTooLongForString", db::ftInteger, 0, TVariant(123456), db::ftString, 3, "X", 0, 1, true,
                   "123"},
        TypeChange{"FloatToInteger", db::ftFloat, 0, TVariant(4.0), db::ftInteger, 0, "X", 0, 0, false, "4"},
        TypeChange{"FractionRoundedAway", db::ftFloat, 0, TVariant(2.25), db::ftInteger, 0, "X", 0, 1, true, "2"},
        TypeChange{"NumberText", db::ftString, 10, TVariant("42"), db::ftInteger, 0, "X", 0, 0, false, "42"},
        TypeChange{"TextThatIsNoNumber", db::ftString, 10, TVariant("abc"), db::ftInteger, 0, "X", 1, 0, true, ""},
        TypeChange{"BooleanToString", db::ftBoolean, 0, TVariant(true), db::ftString, 1, "X", 0, 0, false, "T"},
        TypeChange{"ShorterString", db::ftString, 10, TVariant("abcdef"), db::ftString, 4, "X", 0, 1, true, "abcd"},
        TypeChange{"LongerString", db::ftString, 4, TVariant("abcd"), db::ftString, 10, "X", 0, 0, false, "abcd"},
        // AutoInc converts as Integer does.
        TypeChange{"IntegerToAutoInc", db::ftInteger, 0, TVariant(7), db::ftAutoInc, 0, "X", 0, 0, false, "7"},
        TypeChange{"FractionToAutoInc", db::ftFloat, 0, TVariant(2.75), db::ftAutoInc, 0, "X", 0, 1, true, "3"},
        TypeChange{"AutoIncToInteger", db::ftAutoInc, 0, TVariant(5), db::ftInteger, 0, "X", 0, 0, false, "5"},
        // No conversion: the field is left unmapped and its values would go.
        TypeChange{"IntegerToBoolean", db::ftInteger, 0, TVariant(1), db::ftBoolean, 0, "no field", 0, 0, true, ""},
        TypeChange{"OnlyNullsLeftBehind", db::ftInteger, 0, TVariant::Null(), db::ftBoolean, 0, "no field", 0, 0,
                   false, ""}),
    [](const testing::TestParamInfo<TypeChange>& info) { return std::string(info.param.what); });

// The same Integer to Float pair that a restructure maps to "X" stays unmapped in a table import.
// The setup call alone fills the grid, so the wizard is neither shown nor run.
TEST_F(RestructureMapping, TableImportStillTakesOnlyTheSameType) {
    MemDataSet source({{"X", db::ftInteger}});
    source.AddRow({TVariant(5)});
    source.Open();
    MemDataSet dest({{"X", db::ftFloat}});
    dest.Open();
    TDataConvertForm wiz;
    wiz.SetupTableImport(source, dest, "dest", "source");
    EXPECT_EQ(wiz.findChild<QTableWidget*>("SG1")->item(0, 0)->text(), "no field");
}

// One value among nulls is enough to bring up the question. Both records still count as inserted,
// because leaving out a field does not drop its record.
TEST_F(RestructureMapping, UnmappedFieldWithValuesAsksAndNoKeepsTheOldTable) {
    MemDataSet oldTable({{"ID", db::ftInteger}, {"Note", db::ftString, 10}});
    oldTable.AddRow({TVariant(1), TVariant::Null()});
    oldTable.AddRow({TVariant(2), TVariant("kept?")});
    oldTable.Open();
    MemDataSet newTable({{"ID", db::ftInteger}, {"Note", db::ftString, 10}});
    newTable.Open();
    TDataConvertForm wiz;
    wiz.SetupRestructure(oldTable, newTable, "old.svi", "new.svi");
    wiz.show();
    wiz.ChooseSource(1, 0);  // Note <- "no field"
    Click(wiz, "NextBtn");
    // Answers are used in order, so the summary needs its own Ok for the No to reach the loss
    // question.
    dialogs->QueueResult(ModalResult::Ok);
    dialogs->QueueResult(ModalResult::No);
    Click(wiz, "FinishBtn");
    EXPECT_EQ(MessageTexts(), (std::vector<QString>{"Restructure complete\n\rErrors detected = 0\n\rRecords inserted = 2",
                                                    kLossQuestion}));
    EXPECT_EQ(wiz.Result(), ModalResult::Cancel);
}

TEST_F(RestructureMapping, FieldCarriedIntoAnotherNewFieldIsNotLost) {
    MemDataSet oldTable({{"ID", db::ftInteger}, {"Note", db::ftString, 10}});
    oldTable.AddRow({TVariant(1), TVariant("moved")});
    oldTable.Open();
    MemDataSet newTable({{"ID", db::ftInteger}, {"Note", db::ftString, 10}, {"Remark", db::ftString, 10}});
    newTable.Open();
    TDataConvertForm wiz;
    wiz.SetupRestructure(oldTable, newTable, "old.svi", "new.svi");
    wiz.show();
    wiz.ChooseSource(1, 0);  // Note <- "no field"
    // Choice 0 is "no field" and the source fields count from 1, so 2 is Note. Loss is judged by
    // whether a source field goes anywhere, not by whether the new field of the same name gets it.
    wiz.ChooseSource(2, 2);  // Remark <- Note
    Click(wiz, "NextBtn");
    Click(wiz, "FinishBtn");
    EXPECT_EQ(MessageTexts(),
              (std::vector<QString>{"Restructure complete\n\rErrors detected = 0\n\rRecords inserted = 1"}));
    EXPECT_EQ(wiz.Result(), ModalResult::Ok);
}

}  // namespace
}  // namespace sv::desktop

// ---- Through the designer ----------------------------------------------------------

namespace svdesign {
namespace {

using sv::gui::ModalResult;
namespace fs = std::filesystem;

class RestructureTypes : public DesignerTest {
protected:
    void SetUp() override {
        DesignerTest::SetUp();
        fs::create_directory(dir / "t");
        path = dir / "t/parts.svi";
        sv::samples::TTableWriter w(path, {{"Name", 'S', 20}, {"Qty", 'I'}}, {{"", {0}}});
        // Gives Qty the values -30, -5, 20 and 45, so conversions meet negative numbers as well as
        // positive ones.
        for (int i = 0; i < 4; ++i) w.Append({std::string("N") + std::to_string(i), int32_t(i * 25 - 30)});
        w.Append({std::string("N4")});  // Qty null
    }

    // Gives Qty another type in the design and restructures, the wizard
    // going from its mapping page to Finish as the user does.
    bool RestructureQtyAs(const char* type, int size) {
        // The window is still open on the table when this method returns, so tests can inspect the
        // field's type. They close it before Qty() reads the same path or another restructure
        // begins.
        window.SetTableName(path);
        window.Open();
        d->LoadDesign(path, false);
        d->SetRestructureTable(&window);
        // The body is empty because the condition does the work: it stops on the design row for
        // Qty, which the table from SetUp contains.
        for (Tb().First(); F("FieldName").AsString() != "Qty"; Tb().Next()) {
        }
        Tb().Edit();
        F("FieldType").SetAsString(type);
        // A size of 0 leaves the design's FieldSize unwritten.
        if (size > 0) F("FieldSize").SetAsInteger(size);
        Tb().Post();
        // RestructureTable calls this with the old and new tables open. The wizard lives only for
        // the call, and its result tells the designer whether to go on: Cancel makes
        // RestructureTable return false.
        d->SetCopier([this](sv::db::TDataSet& from, sv::db::TDataSet& to, const std::string& oldName,
                            const std::string& newName) {
            sv::desktop::TDataConvertForm wiz;
            wiz.SetupRestructure(from, to, oldName, newName);
            wiz.show();
            // Read while the mapping page is up, before Next leaves it. Row 1 is Qty, the table's
            // second field.
            qtyMarked = wiz.RowMarked(1);
            wiz.NextBtnClick();
            QTest::mouseClick(wiz.findChild<QPushButton*>("FinishBtn"), Qt::LeftButton);
            QCoreApplication::processEvents();
            return wiz.Result();
        });
        return d->RestructureTable();
    }

    // Reads the table through a component of its own, so it sees what is on disk rather than the
    // window's state. Nulls are spelled out to keep them distinct from empty text.
    std::vector<std::string> Qty() {
        std::vector<std::string> out;
        sv::component::TSorvandel t;
        t.SetTableName(path);
        t.Open();
        for (t.First(); !t.Eof(); t.Next())
            out.push_back(t.FieldByName("Qty").IsNull() ? "null" : t.FieldByName("Qty").AsString());
        return out;
    }

    std::string path;
    sv::component::TSorvandel window;
    bool qtyMarked = false;
};

TEST_F(RestructureTypes, IntegerToFloatOrStringKeepsEveryValue) {
    struct Case {
        const char* type;
        int size;
        sv::db::TFieldType now;
    } cases[] = {{"Float", 0, sv::db::ftFloat}, {"String", 10, sv::db::ftString}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        dialogs->ClearCalls();
        // Taken anew in each round, so the second case also proves that the first one restored the
        // table.
        const auto before = Qty();
        ASSERT_EQ(before, (std::vector<std::string>{"-30", "-5", "20", "45", "null"}));
        ASSERT_TRUE(RestructureQtyAs(c.type, c.size));
        EXPECT_TRUE(qtyMarked);
        ASSERT_EQ(dialogs->Messages().size(), 1u);
        EXPECT_EQ(dialogs->Messages()[0].text, "Restructure complete\n\rErrors detected = 0\n\rRecords inserted = 5");
        EXPECT_EQ(window.FieldByName("Qty").DataType(), c.now);
        window.Close();
        EXPECT_EQ(Qty(), before);
        // Back to Integer for the next case: the values come back too.
        dialogs->ClearCalls();
        ASSERT_TRUE(RestructureQtyAs("Integer", 0));
        window.Close();
        EXPECT_EQ(Qty(), before);
    }
}

// A field made AutoInc keeps its values; the record without one, and the
// next one added, are numbered above them all. Back to Integer, nothing
// changes.
TEST_F(RestructureTypes, IntegerToAutoIncAndBackKeepsEveryValue) {
    {
        // The first record copied has no value either.
        sv::component::TSorvandel t;
        // The inner scope destroys t before the restructure opens the same table.
        t.SetTableName(path);
        t.Open();
        t.First();
        t.Edit();
        t.FieldByName("Qty").Clear();
        t.Post();
    }
    ASSERT_TRUE(RestructureQtyAs("AutoInc", 0));
    EXPECT_EQ(dialogs->MessageTexts(),
              std::vector<QString>{"Restructure complete\n\rErrors detected = 0\n\rRecords inserted = 5"});
    EXPECT_EQ(window.FieldByName("Qty").DataType(), sv::db::ftAutoInc);
    window.Append();
    window.FieldByName("Name").SetAsString("N5");
    window.Post();
    window.Close();
    // The highest existing value is 45. The cleared first record gets 46 although it is copied
    // before 45 is reached, so numbering cannot just follow the values seen so far. The last
    // copied record gets 47 and the appended one 48.
    const std::vector<std::string> numbered{"46", "-5", "20", "45", "47", "48"};
    EXPECT_EQ(Qty(), numbered);
    dialogs->ClearCalls();
    ASSERT_TRUE(RestructureQtyAs("Integer", 0));
    EXPECT_EQ(dialogs->MessageTexts(),
              std::vector<QString>{"Restructure complete\n\rErrors detected = 0\n\rRecords inserted = 6"});
    window.Close();
    EXPECT_EQ(Qty(), numbered);
}

TEST_F(RestructureTypes, FieldWhoseValuesCannotComeAcrossAsksBeforeTheOldTableGoes) {
    dialogs->QueueResult(ModalResult::Ok);  // the summary
    dialogs->QueueResult(ModalResult::No);  // keep the old table
    EXPECT_FALSE(RestructureQtyAs("Boolean", 0));
    const auto messages = dialogs->Messages();
    // The third message follows the wizard's Cancel. The size is asserted first because the checks
    // below index the list.
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0].text, "Restructure complete\n\rErrors detected = 0\n\rRecords inserted = 5");
    EXPECT_EQ(messages[1].text,
              "Some records or values were not copied and will be lost.\r\nComplete the restructure?");
    EXPECT_EQ(messages[2].text, "Unable to complete restructure.\r\nRestructure aborted");
    // After the refusal the window shows the old table again, with Qty still an Integer.
    EXPECT_EQ(window.FieldByName("Qty").DataType(), sv::db::ftInteger);
    window.Close();
    EXPECT_EQ(Qty(), (std::vector<std::string>{"-30", "-5", "20", "45", "null"}));
}

}  // namespace
}  // namespace svdesign
