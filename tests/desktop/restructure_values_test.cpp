// A table's values through the desktop's own tools, driven as the user
// does: the rebuild and the restructure keep every AutoInc value (a detail
// table's keys point at them), and a restructure that would cut values says
// how many and asks before the old table goes.
#include <QMessageBox>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "component/tablestructure.h"
#include "desktop_fixture.h"
#include "platform/data/datasource.h"
#include "support/shots.h"

namespace svdesk {
namespace {

using sv::component::TSorvandel;
using sv::desktop::TTableDesigner;
using sv::gui::ModalResult;
namespace fs = std::filesystem;

constexpr const char* kLossQuestion =
    "Some records or values were not copied and will be lost.\r\nComplete the restructure?";

std::map<std::string, std::string> Snapshot(const std::string& folder) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) {
        std::ifstream in(e.path(), std::ios::binary);
        out[e.path().filename().string()] = std::string(std::istreambuf_iterator<char>(in), {});
    }
    return out;
}

class TableValues : public DesignerHooksTest {
protected:
    // t/names.svi: ID AutoInc (key), NAME S20: ann, bob, cat, dan, eve (0-4),
    // bob deleted, fay (5). t/items.svi: OWNER I, ITEM S20 (key both), two
    // items per name pointing at its ID.
    void SetUp() override {
        DesignerHooksTest::SetUp();
        fs::create_directory(dir / "t");
        Create(names, {{"ID", sv::db::ftAutoInc}, {"NAME", sv::db::ftString}}, {"ID"});
        Create(items, {{"OWNER", sv::db::ftInteger}, {"ITEM", sv::db::ftString}}, {"OWNER", "ITEM"});
        TSorvandel n, i;
        n.SetTableName(names);
        n.Open();
        i.SetTableName(items);
        i.Open();
        for (const std::string name : {"ann", "bob", "cat", "dan", "eve", "fay"}) {
            if (name == "fay") {
                ASSERT_TRUE(n.Locate("NAME", sv::db::TVariant("bob"), {}));
                n.Delete();
            }
            n.Append();
            n.FieldByName("NAME").SetAsString(name);
            n.Post();
            for (int k = 1; k <= 2; ++k) {
                i.Append();
                i.FieldByName("OWNER").SetAsInteger(n.FieldByName("ID").AsInteger());
                i.FieldByName("ITEM").SetAsString(name + "-" + std::to_string(k));
                i.Post();
            }
        }
    }

    static void Create(const std::string& path, const std::vector<std::pair<std::string, sv::db::TFieldType>>& fields,
                       const std::vector<std::string>& key) {
        TSorvandel ds;
        sv::component::TTableStructure s(ds);
        for (const auto& [name, type] : fields)
            s.AddNewField(name, type, type == sv::db::ftString ? 20 : 0, false, "", "", "");
        s.AddNewIndex("", key);
        ASSERT_GE(s.CreateNewTable(path), 0);
    }

    // Every record as "A=B" of the two fields named, in key order; read
    // beside the window that holds the table.
    static std::string Contents(const std::string& path, const char* a, const char* b) {
        TSorvandel t;
        t.SetTableName(path);
        t.OpenReadOnly = true;
        t.Open();
        std::string out;
        for (t.First(); !t.Eof(); t.Next())
            out += (out.empty() ? "" : " ") + t.FieldByName(a).AsString() + "=" + t.FieldByName(b).AsString();
        return out;
    }

    // Each name with the items its detail shows.
    std::string Details() {
        TSorvandel master, detail;
        master.SetTableName(names);
        master.OpenReadOnly = true;
        detail.SetTableName(items);
        detail.OpenReadOnly = true;
        sv::db::TDataSource source(&master);
        master.Open();
        detail.SetMasterFields("ID");
        detail.SetDataSource(&source);
        detail.Open();
        std::string out;
        for (master.First(); !master.Eof(); master.Next()) {
            out += (out.empty() ? "" : " ") + master.FieldByName("NAME").AsString() + ":";
            for (detail.First(); !detail.Eof(); detail.Next()) out += " " + detail.FieldByName("ITEM").AsString();
        }
        detail.SetDataSource(nullptr);
        return out;
    }

    // The value the next record the user adds in the window gets.
    static int NextValue(TSorvandel& t) {
        t.Append();
        t.FieldByName("NAME").SetAsString("gus");
        t.Post();
        return t.FieldByName("ID").AsInteger();
    }

    // Gives the design's field Name the type and size.
    static void Retype(TTableDesigner& d, const char* name, const char* type, int size) {
        sv::component::TSorvandel& rows = d.FieldTb();
        for (rows.First(); !rows.Eof() && rows.FieldByName("FieldName").AsString() != name; rows.Next()) {
        }
        ASSERT_FALSE(rows.Eof());
        rows.Edit();
        rows.FieldByName("FieldType").SetAsString(type);
        rows.FieldByName("FieldSize").SetAsInteger(size);
        rows.Post();
    }

    std::string names = dir / "t/names.svi";
    std::string items = dir / "t/items.svi";
    const std::string kept = "0=ann 2=cat 3=dan 4=eve 5=fay";
};

TEST_F(TableValues, TheRebuildCommandKeepsTheValues) {
    const std::string details = Details();
    dialogs->QueueFile(QString::fromStdString(names));
    Main().Rebuildtable1Click();
    EXPECT_EQ(MessageTexts(), std::vector<QString>{
                                  "Rebuild of table names.svi complete. Records recovered = 5, records damaged = 0"});
    EXPECT_EQ(Contents(names, "ID", "NAME"), kept);
    EXPECT_EQ(Details(), details);
    TSorvandel t;
    t.SetTableName(names);
    t.Open();
    EXPECT_EQ(NextValue(t), 6);
}

// Widening a field is harmless: no error, no question, every value and
// every master's details as they were, and the numbering goes on.
TEST_F(TableValues, WideningAFieldOfAnAutoIncTableKeepsTheValuesAndAsksNothing) {
    const std::string details = Details();
    TMDIChild* child = Open(names);
    ASSERT_NE(child, nullptr);
    EXPECT_TRUE(RestructureWith(*child, [](TTableDesigner& d) { Retype(d, "NAME", "String", 30); }));
    EXPECT_TRUE(errors.empty()) << (errors.empty() ? "" : errors.front().toStdString());
    EXPECT_EQ(MessageTexts(),
              std::vector<QString>{"Restructure complete\n\rErrors detected = 0\n\rRecords inserted = 5"});
    EXPECT_EQ(child->Sorvdl().FieldByName("NAME").Size(), 30);
    EXPECT_EQ(Contents(names, "ID", "NAME"), kept);
    EXPECT_EQ(Details(), details);
    EXPECT_EQ(NextValue(child->Sorvdl()), 6);
}

// A new AutoInc field has nothing to keep: the records are numbered afresh.
TEST_F(TableValues, AnAddedAutoIncFieldNumbersTheRecords) {
    TMDIChild* child = Open(items);
    ASSERT_NE(child, nullptr);
    EXPECT_TRUE(RestructureWith(*child, [](TTableDesigner& d) {
        d.AddFldBtnClick();
        d.FieldTb().FieldByName("FieldName").SetAsString("SEQ");
        d.FieldTb().FieldByName("FieldType").SetAsString("AutoInc");
        d.FieldTb().Post();
    }));
    EXPECT_EQ(MessageTexts(),
              std::vector<QString>{"Restructure complete\n\rErrors detected = 0\n\rRecords inserted = 12"});
    EXPECT_EQ(Contents(items, "SEQ", "ITEM"),
              "0=ann-1 1=ann-2 2=bob-1 3=bob-2 4=cat-1 5=cat-2 6=dan-1 7=dan-2 8=eve-1 9=eve-2 10=fay-1 11=fay-2");
}

// Shortening a field cuts values: the summary counts them, the user is
// asked, and No keeps the old table byte for byte.
TEST_F(TableValues, ShorteningAFieldCountsTheCutValuesAndAsks) {
    const auto before = Snapshot(dir / "t");
    TMDIChild* child = Open(names);
    ASSERT_NE(child, nullptr);
    dialogs->QueueResult(ModalResult::Ok);
    dialogs->QueueResult(ModalResult::No);   // keep the old table
    dialogs->QueueResult(ModalResult::Ok);
    dialogs->QueueResult(ModalResult::No);   // and leave the designer
    RestructureWith(*child, [](TTableDesigner& d) { Retype(d, "NAME", "String", 2); });
    EXPECT_EQ(MessageTexts(), (std::vector<QString>{"Restructure complete\n\rErrors detected = 0\n\rRecords inserted = "
                                                    "5\r\nValues cut to fit their fields = 5",
                                                    kLossQuestion,
                                                    "Unable to complete restructure.\r\nRestructure aborted",
                                                    "Restructure this table?"}));
    EXPECT_EQ(child->Sorvdl().FieldByName("NAME").Size(), 20);
    child->close();
    Settle();
    EXPECT_EQ(Snapshot(dir / "t"), before);
}

// The summary and the question as the Qt message boxes show them.
TEST_F(TableValues, CutValuesScreenshotsOnRequest) {
    if (!svtest::ShotsWanted()) GTEST_SKIP() << "SV_SCREENSHOT_DIR not set";
    const std::string shorter = dir / "t/shorter.svi";
    {
        TSorvandel ds;
        sv::component::TTableStructure s(ds);
        s.AddNewField("ID", sv::db::ftAutoInc, 0, false, "", "", "");
        s.AddNewField("NAME", sv::db::ftString, 2, false, "", "", "");
        s.AddNewIndex("", {"ID"});
        ASSERT_GE(s.CreateNewTable(shorter), 0);
    }
    TSorvandel from, to;
    from.SetTableName(names);
    from.Open();
    to.SetTableName(shorter);
    to.SetKeepAutoInc(true);
    to.Open();
    sv::desktop::TDataConvertForm wiz;
    wiz.SetupRestructure(from, to, "names.svi", "shorter.svi");
    wiz.show();
    wiz.NextBtnClick();
    const std::shared_ptr<sv::gui::Dialogs> scripted = sv::gui::SetDialogs(nullptr);
    int shots = 0;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            box->grab().save(QString::fromStdString(
                svtest::ShotPath(shots++ == 0 ? "restructure-cut-summary" : "restructure-cut-question")));
            box->accept();
        }
    });
    poll.start(0);
    QTest::mouseClick(wiz.findChild<QPushButton*>("FinishBtn"), Qt::LeftButton);
    poll.stop();
    sv::gui::SetDialogs(scripted);
    EXPECT_EQ(shots, 2);
    EXPECT_EQ(wiz.LastCut(), 5);
}

}  // namespace
}  // namespace svdesk
