// Structure reading and the restructure of an open table.
#include <QPushButton>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "component/tablestructure.h"
#include "desktop/restructure.h"
#include "platform/data/fields.h"
#include "support/memdataset.h"
#include "tbdesigner_fixture.h"

namespace svdesign {
namespace {

using sv::gui::ModalResult;
namespace fs = std::filesystem;

// ---- Reading ----------------------------------------------------------------------

TEST_F(DesignerTest, OurTablesReadWithoutWarnings) {
    d->LoadDesign(MakeTable("parts.svi"), false);
    EXPECT_TRUE(warnings.empty());
    EXPECT_EQ(Tb().RecordCount(), 4);
}

// An in-memory dataset mixes four field types that a table cannot hold with four that it can, and
// lists them in three indexes: one wholly valid, one with no valid field and one half valid.
// ReadDataSetStructure must fill the structure with what survives and answer one line for each
// loss.
TEST_F(DesignerTest, FieldsATableCannotHoldAreWarnedAndLeftOut) {
    sv::db::test::MemDataSet ds({});
    auto add = [&](const char* name, sv::db::TFieldType type) -> sv::db::TField& {
        return ds.AddField(std::make_unique<sv::db::TField>(name, type));
    };
    add("Small", sv::db::ftSmallint);
    add("Unsigned", sv::db::ftWord);
    add("Money", sv::db::ftBCD);
    add("Raw", sv::db::ftBytes);
    // AddField answers the base class, so the cast is needed to reach MinValue and MaxValue; it
    // holds because the object passed in was made as that very type.
    auto& qty = static_cast<sv::db::TIntegerField&>(ds.AddField(std::make_unique<sv::db::TIntegerField>("Qty")));
    qty.MinValue = 0;
    qty.MaxValue = 100;
    auto& price = static_cast<sv::db::TCurrencyField&>(ds.AddField(std::make_unique<sv::db::TCurrencyField>("Price")));
    // Only the minimum is set; the maximum must then read back as empty text, not as a number.
    price.MinValue = 1.5;
    ds.AddField(std::make_unique<sv::db::TDateField>("Day"));
    ds.AddField(std::make_unique<sv::db::TTimeField>("At"));

    sv::component::TTableStructure st(Tb());
    // An index is given as its name and its field names, each ended by a semicolon.
    const auto lines = sv::desktop::ReadDataSetStructure(
        ds, {{"", "Qty;"}, {"Odd", "Small;Raw;"}, {"Mixed", "Unsigned;Day;"}}, st);
    // The comparison is exact, order included: the field warnings come first in field order, then
    // the index lines in index order. Day in Mixed is valid and so gets no line.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "Warning - field Small is not a valid Sorvandel field type",
                         "Warning - field Unsigned is not a valid Sorvandel field type",
                         "Warning - field Money is not a valid Sorvandel field type",
                         "Warning - field Raw is not a valid Sorvandel field type",
                         "Warning - field Small excluded from index Odd",
                         "Warning - field Raw excluded from index Odd",
                         "Index Odd does not contain any valid fields",
                         "Warning - field Unsigned excluded from index Mixed",
                     }));
    // Eight fields went in and four were refused. The date field and the time field both come out
    // as ftDateTime, and the minimum 0 of Qty comes out as empty text while its maximum stays
    // "100".
    ASSERT_EQ(st.GetFieldCount(), 4);
    struct Want {
        const char* name;
        sv::db::TFieldType type;
        const char *min, *max;
    } want[] = {{"Qty", sv::db::ftInteger, "", "100"},
                {"Price", sv::db::ftCurrency, "1.50", ""},
                {"Day", sv::db::ftDateTime, "", ""},
                {"At", sv::db::ftDateTime, "", ""}};
    for (int i = 0; i < 4; ++i) {
        std::string name, def, min, max;
        sv::db::TFieldType type;
        int size, offset;
        bool required;
        st.ReadField(i, name, type, size, offset, required, def, min, max);
        EXPECT_EQ(name, want[i].name);
        EXPECT_EQ(type, want[i].type) << name;
        EXPECT_EQ(min, want[i].min) << name;
        EXPECT_EQ(max, want[i].max) << name;
    }
    // Odd lost both of its fields and is dropped whole, so Mixed moves up to position 1, behind
    // the unnamed index at 0, and keeps Day alone.
    ASSERT_EQ(st.GetIndexCount(), 2);
    std::string name;
    std::vector<std::string> fields;
    st.ReadIndex(1, name, fields);
    EXPECT_EQ(name, "Mixed");
    EXPECT_EQ(fields, std::vector<std::string>{"Day"});
}

TEST_F(DesignerTest, NoValidFieldIsAnError) {
    sv::db::test::MemDataSet ds({});
    ds.AddField(std::make_unique<sv::db::TField>("Small", sv::db::ftSmallint));
    sv::component::TTableStructure st(Tb());
    // Only the last line is compared, since the warnings about the field and the index may come
    // before the error.
    EXPECT_EQ(sv::desktop::ReadDataSetStructure(ds, {{"", "Small;"}}, st).back(),
              "Error - no valid fields for new table");
    EXPECT_EQ(st.GetFieldCount(), 0);
}

// ---- Swap ----------------------------------------------------------------------------------

std::string Bytes(const std::string& path) {
    // Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
    // string, the same as an empty file.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every file of the folder and its bytes.
std::map<std::string, std::string> Snapshot(const std::string& folder) {
    // The map sorts by file name, so two snapshots compare equal whatever order the folder is
    // listed in; subfolders are left out.
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.is_regular_file()) out[e.path().filename().string()] = Bytes(e.path().string());
    return out;
}

// Sets up a table of six records and plays both the window that has it open and the wizard that
// copies it. A test calls Start, then CopyAll, then RestructureTable or CloseQuery, and closes the
// window before it reads the files back through Records or Snapshot.
class RestructureTest : public DesignerTest {
protected:
    void SetUp() override {
        DesignerTest::SetUp();
        // The table gets a folder to itself, so a test can list the folder and take each file
        // there for the table's own or a leftover.
        fs::create_directory(dir / "t");
        path = dir / "t/parts.svi";
        sv::samples::TTableWriter w(path, {{"Name", 'S', 20}, {"Qty", 'I'}, {"Weight", 'R'}}, {{"", {0}}});
        // Record 5, for example, is "N5", 50, 1.25; later checks count on these values.
        for (int i = 0; i < 6; ++i) w.Append({std::string("N") + std::to_string(i), int32_t(i * 10), 0.25 * i});
    }

    // Opens the table as its window does and turns the designer onto it,
    // with a range and a filter that hide most records.
    void Start() {
        window.SetTableName(path);
        window.Open();
        // The range leaves N1 and N2 with Qty 10 and 20, and the filter then drops the 10, so one
        // record shows. A copy that kept to this view would lose the other five.
        window.setRange({"N1"}, {"N2"});
        window.SetFilterText("Qty > 10");
        window.SetFiltered(true);
        // A failed ASSERT here leaves only this helper; the calling test still runs on.
        ASSERT_EQ(window.RecordCount(), 1);
        d->LoadDesign(path, false);
        d->SetRestructureTable(&window);
        EXPECT_EQ(d->OkCaption(), "Restructure");
        EXPECT_FALSE(d->Button("BorrowBtn")->isEnabled());
        // A new field at the end.
        AddRow("Note", "String", 30);
    }

    // The wizard's copy: every record the old table shows, field by field.
    void CopyAll(ModalResult answer = ModalResult::Ok) {
        // The copier runs later, inside RestructureTable, so the answer is captured by value.
        // Fields are matched by name: one that the old table lacks, such as Note, is not set and
        // stays null.
        d->SetCopier([this, answer](sv::db::TDataSet& from, sv::db::TDataSet& to, const std::string& oldName,
                                    const std::string& newName) {
            copyNames = {oldName, newName};
            from.First();
            while (!from.Eof()) {
                to.Append();
                for (int i = 0; i < to.FieldCount(); ++i)
                    if (sv::db::TField* f = from.FindField(to.Fields(i).FieldName); f && !f->IsNull())
                        to.Fields(i).SetValue(f->Value());
                to.Post();
                from.Next();
            }
            // The answer is given after the last record is posted, so with Cancel there is a
            // filled temporary table to get rid of.
            return answer;
        });
    }

    std::vector<std::string> Records() {
        std::vector<std::string> out;
        // A separate table object reads the file, free of the range and filter set on the window.
        // Each record becomes one text, such as "N5|50|1.25|null".
        sv::component::TSorvandel t;
        t.SetTableName(path);
        t.Open();
        for (t.First(); !t.Eof(); t.Next()) {
            std::string r;
            for (int i = 0; i < t.FieldCount(); ++i) r += (i ? "|" : "") + (t.Fields(i).IsNull() ? "null" : t.Fields(i).AsString());
            out.push_back(r);
        }
        return out;
    }

    std::string path;
    sv::component::TSorvandel window;
    std::vector<std::string> copyNames;
};

TEST_F(RestructureTest, KeepsEveryRecordAndAddsANullField) {
    Start();
    CopyAll();
    EXPECT_TRUE(d->RestructureTable());
    // The copier is given bare file names, without the folder.
    EXPECT_EQ(copyNames, (std::vector<std::string>{"parts.svi", "__@@tmp.svi"}));
    EXPECT_TRUE(window.Active());
    EXPECT_FALSE(window.ControlsDisabled());
    EXPECT_EQ(window.GetFieldNames(), (std::vector<std::string>{"Name", "Qty", "Weight", "Note"}));
    EXPECT_EQ(window.FieldByName("Weight").DataType(), sv::db::ftFloat);
    window.Close();
    const auto records = Records();
    ASSERT_EQ(records.size(), 6u);
    // All six records are there although the window showed one, and the added field is null.
    EXPECT_EQ(records[5], "N5|50|1.25|null");
    EXPECT_FALSE(d->Modified());
    EXPECT_FALSE(fs::exists(dir / "t/__@@tmp.svi"));
    EXPECT_FALSE(fs::exists(dir / "t/__@@old.svi"));
    EXPECT_FALSE(Tb().ControlsDisabled());
    // Weight is a Float field now.
    sv::component::TTableStructure st(Tb());
    sv::desktop::ReadTableStructure(path, st);
    std::string name, def, min, max;
    sv::db::TFieldType type;
    int size, offset;
    bool required;
    st.ReadField(2, name, type, size, offset, required, def, min, max);
    EXPECT_EQ(st.FieldList().Field(2).TypeChar, 'F');
}

TEST_F(RestructureTest, CancelledCopyLeavesTheFilesAsTheyWere) {
    // Taken before the window opens and compared after it closes. Names and bytes both count, so a
    // temporary file left behind fails the test as surely as a changed table.
    const auto before = Snapshot(dir / "t");
    Start();
    CopyAll(ModalResult::Cancel);
    EXPECT_FALSE(d->RestructureTable());
    EXPECT_EQ(dialogs->Messages().back().text, "Unable to complete restructure.\r\nRestructure aborted");
    EXPECT_TRUE(d->Modified());
    EXPECT_TRUE(d->KeepOpen());
    EXPECT_TRUE(window.Active());
    window.Close();
    EXPECT_EQ(Snapshot(dir / "t"), before);
}

TEST_F(RestructureTest, AFailureAtEachSwapStepLeavesTheTableWhole) {
    // Moves that fail, by the base name of the file moved.
    struct Case {
        // The trailing dot makes each prefix match all files of one set, whatever their extension.
        std::vector<std::string> failingMoves;
        bool failRemove;
        bool done;
        bool backupNamed;
    } cases[] = {
        {{"parts."}, false, false, false},                // the old set cannot move aside
        {{"__@@tmp."}, false, false, false},              // the new set cannot move into place
        {{"__@@tmp.", "__@@old."}, false, false, true},   // ... and the old one cannot come back
        {{}, true, true, false},                          // the backup cannot be deleted
    };
    // Read once from the table of SetUp; each case writes the same six records again, so this
    // serves for all of them.
    const auto original = Records();
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.failingMoves) + (c.failRemove ? " remove" : ""));
        // A fresh table for each case.
        window.Close();
        for (const auto& e : fs::directory_iterator(dir / "t")) fs::remove(e.path());
        {
            sv::samples::TTableWriter w(path, {{"Name", 'S', 20}, {"Qty", 'I'}, {"Weight", 'R'}}, {{"", {0}}});
            for (int i = 0; i < 6; ++i) w.Append({std::string("N") + std::to_string(i), int32_t(i * 10), 0.25 * i});
        }
        // Old messages are dropped so that the last one belongs to this case.
        dialogs->ClearCalls();
        Start();
        CopyAll();
        auto real = sv::desktop::DefaultTableFileOps();
        auto ops = real;
        ops.move = [&](const std::string& a, const std::string& b) {
            for (const std::string& k : c.failingMoves)
                if (fs::path(a).filename().string().rfind(k, 0) == 0) return false;
            return real.move(a, b);
        };
        ops.remove = [&](const std::string& n) {
            // Only deleting the backup fails; other files, such as the temporary ones, can still
            // be removed.
            if (c.failRemove && n.find("__@@old") != std::string::npos) return false;
            return real.remove(n);
        };
        d->SetFileOps(ops);
        // A backup that cannot be deleted still counts as done, because the new table is already
        // in place by then.
        EXPECT_EQ(d->RestructureTable(), c.done);
        EXPECT_FALSE(window.ControlsDisabled());
        // Neither set is under the table's name now, so the window cannot be open again and the
        // message has to name the backup.
        if (c.backupNamed) {
            EXPECT_FALSE(window.Active());
            EXPECT_NE(dialogs->Messages().back().text.indexOf("__@@old.svi"), -1);
            // The old table is whole under the backup name; the new one is
            // whole too, so the next open finishes the swap.
            sv::component::TSorvandel backup;
            backup.SetTableName(dir / "t/__@@old.svi");
            backup.Open();
            EXPECT_EQ(backup.RecordCount(), 6);
            backup.Close();
            // With the real file operations the swap goes forward, not back: the records come out
            // with the null fourth field of the new structure.
            const auto settled = sv::desktop::RecoverTableSwap(path, real);
            EXPECT_EQ(settled.outcome, sv::desktop::TSwapOutcome::Finished);
            EXPECT_EQ(Records().back(), "N5|50|1.25|null");
            // The checks below expect an open window, which this case does not have.
            continue;
        }
        EXPECT_TRUE(window.Active());
        window.Close();
        const auto now = Records();
        ASSERT_EQ(now.size(), 6u);
        if (c.done) {
            EXPECT_EQ(now[0], "N0|0|0|null");
        } else {
            // After an undone swap the records have three fields again, with no trace of Note.
            EXPECT_EQ(now, original);
        }
        EXPECT_FALSE(fs::exists(dir / "t/__@@tmp.svi"));
    }
}

TEST_F(RestructureTest, StaleTemporaryTableIsRemovedFirst) {
    {
        sv::samples::TTableWriter w(dir / "t/__@@tmp.svi", {{"X", 'I'}}, {{"", {0}}});
    }
    Start();
    CopyAll();
    EXPECT_TRUE(d->RestructureTable());
    // One that cannot be removed stops before anything else.
    {
        sv::samples::TTableWriter w(dir / "t/__@@tmp.svi", {{"X", 'I'}}, {{"", {0}}});
    }
    auto ops = sv::desktop::DefaultTableFileOps();
    // Now no file can be removed, so the stale table stops the restructure at its first file, the
    // .sa1 named in the message, and the window stays open.
    ops.remove = [](const std::string&) { return false; };
    d->SetFileOps(ops);
    EXPECT_FALSE(d->RestructureTable());
    EXPECT_EQ(dialogs->Messages().back().text,
              QString::fromStdString("Unable to create temporary file for restructure.\r\n" + dir / "t/__@@tmp.sa1" +
                                     " cannot be removed.\r\nRestructure aborted"));
    EXPECT_TRUE(window.Active());
}

TEST_F(RestructureTest, LeftoversOfAKilledRestructureDoNotBlockTheNext) {
    // A stray file of a backup beside the table, and a temporary table with
    // one file emptied that the engine cannot open to delete.
    std::ofstream(dir / "t/__@@old.sb2") << "stale";
    {
        sv::samples::TTableWriter w(dir / "t/__@@tmp.svi", {{"X", 'I'}}, {{"", {0}}});
    }
    // Truncating empties the existing file but leaves it in place, so the temporary set is
    // complete by name and broken in content.
    std::ofstream(dir / "t/__@@tmp.sa2", std::ios::trunc);
    Start();
    CopyAll();
    EXPECT_TRUE(d->RestructureTable());
    // The leftovers are cleared without a word to the user.
    EXPECT_TRUE(dialogs->Messages().empty());
    window.Close();
    EXPECT_EQ(Records().size(), 6u);
    for (const auto& e : fs::directory_iterator(dir / "t"))
        EXPECT_EQ(e.path().filename().string().rfind("parts.", 0), 0u) << e.path();
}

TEST_F(RestructureTest, CloseQuestionRestructures) {
    Start();
    CopyAll();
    // The answer must be queued before CloseQuery, which asks the question and runs the
    // restructure before it returns.
    dialogs->QueueResult(ModalResult::Yes);
    EXPECT_TRUE(d->CloseQuery());
    EXPECT_EQ(dialogs->Messages().front().text, "Restructure this table?");
    // The three old fields and Note, seen through the window itself.
    EXPECT_EQ(window.FieldCount(), 4);
}

}  // namespace
}  // namespace svdesign
