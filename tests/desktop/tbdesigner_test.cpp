// The table designer: rows, indexes, pages, saving and the close question.
#include <QClipboard>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "component/tablestructure.h"
#include "platform/data/texts.h"
#include "platform/dbctrls/dbgrid.h"
#include "tbdesigner_fixture.h"

namespace svdesign {
namespace {

using sv::gui::ModalResult;

// An empty path starts a new design. The primary index is there before any field is, but with no
// rows and nothing in that index CanSaveDesign answers false.
TEST_F(DesignerTest, NewDesignStartsEmptyInDesignMode) {
    d->LoadDesign("", false);
    EXPECT_EQ(d->windowTitle(), "Create a new table");
    EXPECT_EQ(d->OkCaption(), "Save");
    EXPECT_EQ(d->ModeText(), "Design mode");
    EXPECT_EQ(IndexNames(), std::vector<std::string>{"PrimaryKey"});
    EXPECT_EQ(Tb().RecordCount(), 0);
    EXPECT_FALSE(d->CanSaveDesign());
    EXPECT_TRUE(d->Button("AddFldBtn")->isEnabled());
}

// One row posted with the given values; the error it gives ("" when taken).
struct RowCase {
    // The values go in from top to bottom in this order, and the type must come before the
    // default, because a default is refused while the row has no type.
    const char* name;
    const char* type;
    int size;                // -1: left empty
    const char* defaultText; // nullptr: left empty
    const char* expected;
};

TEST_F(DesignerTest, RowChecks) {
    // The sizes probe both ends of the range: 1 and 255 are taken, 0 and 256 are refused. The
    // three spellings of Taken show that names are compared without regard to letter case or outer
    // blanks.
    const RowCase cases[] = {
        {"A", "String", 0, nullptr, "0 is not a valid field size"},
        {"A", "String", 256, nullptr, "256 is not a valid field size"},
        {"A", "String", 1, nullptr, ""},
        {"A", "String", 255, nullptr, ""},
        {"A", "String", -1, nullptr, "String fields must specify a field size"},
        {"", "Integer", -1, nullptr, "Each valid field name must contain at least one character"},
        {"A", "Foo", -1, nullptr, "Foo is not a valid field type"},
        {"A", "", -1, "12", "This field does not yet have a data type"},
        {"Taken", "Integer", -1, nullptr, "That field name has already been entered"},
        {"TAKEN", "Integer", -1, nullptr, "That field name has already been entered"},
        {" Taken ", "Integer", -1, nullptr, "That field name has already been entered"},
        {"A", "Integer", -1, "12", ""},
    };
    for (const RowCase& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "/" + c.type + "/" + std::to_string(c.size));
        d->LoadDesign("", false);
        // Each round starts from a fresh design holding one row, which gives the duplicate names
        // something to collide with.
        AddRow("Taken", "Integer");
        // The body stops at the first setter or Post that raises, so a case does not depend on
        // which step refuses the value, only on the message.
        const auto error = Fails([&] {
            d->AddFldBtnClick();
            F("FieldName").SetAsString(c.name);
            // An empty type is not written at all. The row then really has no type when the
            // default "12" arrives, as that case needs.
            if (*c.type) F("FieldType").SetAsString(c.type);
            if (c.size >= 0) F("FieldSize").SetAsInteger(c.size);
            if (c.defaultText) F("DefaultValue").SetAsString(c.defaultText);
            Tb().Post();
        });
        // Success yields no message, and value_or turns that into "", so one comparison covers
        // both accepted and refused rows.
        EXPECT_EQ(error.value_or(""), c.expected);
        if (!error) {
            // The count is Taken plus the row just accepted.
            EXPECT_EQ(Tb().RecordCount(), 2);
        }
        // A refused setter or Post can leave the row in insert or edit state. Cancelling drops it
        // before the next round loads a new design.
        if (Tb().State() != sv::db::dsBrowse) Tb().Cancel();
    }
}

TEST_F(DesignerTest, NonStringRowKeepsNoSizeAndNamesAreTrimmed) {
    d->LoadDesign("", false);
    // The size 12 means nothing for an Integer and is dropped, so the row reads
    // "Amount:Integer::0" with nothing between the colons. The blanks around the name go as well.
    AddRow("  Amount ", "Integer", 12);
    EXPECT_EQ(Rows(), std::vector<std::string>{"Amount:Integer::0"});
    EXPECT_EQ(d->FieldNames(), std::vector<std::string>{"Amount"});
    EXPECT_TRUE(d->Modified());
}

TEST_F(DesignerTest, BadDefaultStopsTheEdit) {
    d->LoadDesign("", false);
    AddRow("Qty", "Integer");
    Tb().Edit();
    // The text is checked against the row's type as soon as it is set, not at Post. The row is
    // still being edited afterwards, hence the Cancel.
    EXPECT_TRUE(Fails([&] { F("DefaultValue").SetAsString("twelve"); }).has_value());
    Tb().Cancel();
}

TEST_F(DesignerTest, TheSeventySixthRowIsRefused) {
    d->LoadDesign("", false);
    // Position numbers make the names unique, so the loop meets no duplicate check and the limit
    // is the only thing left to stop a row.
    for (int i = 0; i < TTableDesigner::kMaxFields; ++i) AddRow("F" + std::to_string(i), "Integer");
    // The refusal comes from the button itself, before a row is posted, so the count below stays
    // exactly at the limit.
    EXPECT_EQ(Fails([&] { d->AddFldBtnClick(); }).value_or(""),
              "This table contains the maximum allowable fields already");
    EXPECT_EQ(Tb().RecordCount(), TTableDesigner::kMaxFields);
}

TEST_F(DesignerTest, BlankRowDisappearsSilently) {
    d->LoadDesign("", false);
    AddRow("A", "Integer");
    d->AddFldBtnClick();
    // Posting an untouched row raises EAbort instead of an error with a message. The row is gone
    // afterwards and the table is back in browse state, so no Cancel is needed.
    EXPECT_THROW(Tb().Post(), sv::db::EAbort);
    EXPECT_EQ(Tb().State(), sv::db::dsBrowse);
    EXPECT_EQ(Tb().RecordCount(), 1);
    EXPECT_TRUE(dialogs->Messages().empty());
}

TEST_F(DesignerTest, RenamingOnlyTheLetterCaseIsRefused) {
    d->LoadDesign("", false);
    AddRow("Name", "String", 10);
    Tb().First();
    Tb().Edit();
    // The comparison ignores letter case and includes the row's own stored name, so "NAME"
    // collides with "Name" in the very same row.
    EXPECT_EQ(Fails([&] { F("FieldName").SetAsString("NAME"); }).value_or(""),
              "That field name has already been entered");
    Tb().Cancel();
}

TEST_F(DesignerTest, RenameAndDeleteKeepEveryIndexRight) {
    d->LoadDesign("", false);
    for (const char* n : {"A", "B", "C", "D"}) AddRow(n, "Integer");
    // Page 1 holds the indexes and page 0 the fields. The index buttons below work on the index
    // that is selected there, at first the primary one.
    ASSERT_TRUE(d->ChangePage(1));
    d->shr1BtnClick();   // A into the primary key
    // The scripted answer must be queued before the click, because the button asks for the index
    // name while it runs.
    dialogs->QueueInput(QString("ix"));
    d->AddIndexBtnClick();
    // The left box offers only fields the selected index does not have yet. Row 1 is B here, and
    // once B has moved over, row 1 is C.
    d->FieldListBox()->setCurrentRow(1);   // B
    d->shr1BtnClick();
    d->FieldListBox()->setCurrentRow(1);   // C
    d->shr1BtnClick();
    dialogs->QueueInput(QString("onlyD"));
    d->AddIndexBtnClick();
    // A new index starts with the full list A, B, C, D again, so D is row 3.
    d->FieldListBox()->setCurrentRow(3);   // D
    d->shr1BtnClick();
    ASSERT_EQ(d->Indexes().size(), 3u);
    EXPECT_EQ(d->Indexes()[1].fields, (std::vector<std::string>{"C", "B"}));   // ">" puts it at the head
    ASSERT_TRUE(d->ChangePage(0));

    // Rename B.
    Tb().First();
    // The second row is B, at position 1.
    Tb().Next();
    Tb().Edit();
    F("FieldName").SetAsString("Bee");
    Tb().Post();
    // The rename reaches the index that holds the field and keeps its place there: {C, B} becomes
    // {C, Bee}.
    EXPECT_EQ(d->Indexes()[1].fields, (std::vector<std::string>{"C", "Bee"}));
    EXPECT_EQ(d->FieldNames(), (std::vector<std::string>{"A", "Bee", "C", "D"}));

    // Delete D: its index goes; delete Bee: ix keeps C; rows renumbered.
    dialogs->QueueResult(ModalResult::Ok);
    // The last row is D, the only field of onlyD. An index left without fields is removed together
    // with the field.
    Tb().Last();
    d->DelFldBtnClick();
    EXPECT_EQ(IndexNames(), (std::vector<std::string>{"PrimaryKey", "ix"}));
    dialogs->QueueResult(ModalResult::Ok);
    Tb().First();
    // Bee is the second row. Without it ix shrinks from {C, Bee} to {C} and survives, and C moves
    // up from position 2 to 1.
    Tb().Next();
    d->DelFldBtnClick();
    EXPECT_EQ(dialogs->Messages().back().text, "Delete the field Bee?");
    EXPECT_EQ(d->Indexes()[1].fields, std::vector<std::string>{"C"});
    EXPECT_EQ(Rows(), (std::vector<std::string>{"A:Integer::0", "C:Integer::1"}));
    EXPECT_EQ(d->FieldNames(), (std::vector<std::string>{"A", "C"}));

    // Cancelled delete keeps the row.
    dialogs->QueueResult(ModalResult::Cancel);
    // The answer queued above is Cancel, so both remaining rows stay.
    d->DelFldBtnClick();
    EXPECT_EQ(Tb().RecordCount(), 2);
}

TEST_F(DesignerTest, MovesSwapPositionsAndStopAtTheEnds) {
    d->LoadDesign("", false);
    for (const char* n : {"A", "B", "C"}) AddRow(n, "Integer");
    Tb().First();
    // The first row has nowhere to go, so moving it up changes nothing and raises nothing.
    d->FldUpBtnClick();
    EXPECT_EQ(Rows(), (std::vector<std::string>{"A:Integer::0", "B:Integer::1", "C:Integer::2"}));
    // Rows() walks the table to its end, so the cursor has to be put back on A before the move.
    Tb().First();
    d->FldDownBtnClick();
    // The cursor follows the moved field: A is still current although it now stands at position 1.
    EXPECT_EQ(F("FieldName").AsString(), "A");
    EXPECT_EQ(Rows(), (std::vector<std::string>{"B:Integer::0", "A:Integer::1", "C:Integer::2"}));
    EXPECT_EQ(d->FieldNames(), (std::vector<std::string>{"B", "A", "C"}));
    Tb().Last();
    // The last row cannot move down, so C keeps position 2.
    d->FldDownBtnClick();
    EXPECT_EQ(Rows().back(), "C:Integer::2");
}

TEST_F(DesignerTest, TypeColumnTakesFirstLetters) {
    d->LoadDesign("", false);
    AddRow("A", "Integer");
    // Column 1 is the type column, where a key picks a type by its first letter.
    d->Grid()->SetSelectedIndex(1);
    struct {
        QChar key;
        const char* type;
    } cases[] = {{'r', "Rich Memo"}, {'5', "Rich Memo"}, {'S', "String"}, {'i', "Integer"}, {'m', "Memo"}, {'f', "Float"}};
    // The cases build on each other. '5' matches no type, so the row keeps the Rich Memo that 'r'
    // chose just before.
    for (const auto& c : cases) {
        // GridKeyPress takes the key by reference and clears it, so it gets a copy and c.key stays
        // usable in the failure message.
        QChar key = c.key;
        d->GridKeyPress(key);
        // The key is cleared even when it matches no type, so the grid has no character left to
        // type into the cell.
        EXPECT_TRUE(key.isNull());
        EXPECT_EQ(F("FieldType").AsString(), c.type) << c.key.toLatin1();
    }
    // The keys above put the row into edit state. It is dropped before the next part appends a
    // row.
    Tb().Cancel();
    // Another column on a nameless row sends the user to the name.
    d->AddFldBtnClick();
    d->Grid()->SetSelectedIndex(2);
    QChar key('7');
    EXPECT_EQ(Fails([&] { d->GridKeyPress(key); }).value_or(""), "A field name must be entered");
    // Besides raising the error, the designer moves the selection back to the name column.
    EXPECT_EQ(d->Grid()->SelectedIndex(), 0);
    Tb().Cancel();
}

// Typed or pasted into the type column in any case, the cell shows the
// type's own name, and that is what the row keeps.
TEST_F(DesignerTest, TypeColumnShowsTheTypesOwnName) {
    d->LoadDesign("", false);
    d->show();
    svdesk::Settle();
    d->AddFldBtnClick();
    svdesk::Settle();
    // The focused widget is looked up for every key, because the grid's editor changes as the
    // selection moves between cells.
    auto focus = [] { return QApplication::focusWidget(); };
    QTest::keyClicks(focus(), "Amount");
    // Tab leaves the name cell and opens the editor of the type column, which has to be a combo
    // box for the rest of the test.
    QTest::keyClick(focus(), Qt::Key_Tab);
    ASSERT_EQ(d->Grid()->SelectedIndex(), 1);
    ASSERT_TRUE(d->Grid()->EditorMode());
    auto* combo = qobject_cast<QComboBox*>(d->Grid()->InplaceEditor());
    ASSERT_NE(combo, nullptr);
    struct Case {
        const char* typed;   // typed, or pasted when it is longer than a letter
        const char* shown;
    };
    for (const Case c : {Case{"s", "String"}, Case{"d", "DateTime"}, Case{"C", "Currency"}, Case{"memo", "Memo"},
                         Case{"rich memo", "Rich Memo"}}) {
        SCOPED_TRACE(c.typed);
        if (std::strlen(c.typed) == 1) {
            QTest::keyClicks(focus(), c.typed);
        } else {
            // Paste brings the whole text in one step, without going through the first letter
            // choice. Selecting all first makes it replace the previous type.
            QApplication::clipboard()->setText(c.typed);
            combo->lineEdit()->selectAll();
            QTest::keyClick(focus(), Qt::Key_V, Qt::ControlModifier);
            QTest::keyClick(focus(), Qt::Key_Return);   // writes the cell
            QTest::keyClick(focus(), Qt::Key_F2);
            // Return and F2 close and reopen the editor, so the combo box is fetched again instead
            // of trusting the old pointer.
            combo = qobject_cast<QComboBox*>(d->Grid()->InplaceEditor());
            ASSERT_NE(combo, nullptr);
        }
        EXPECT_EQ(combo->currentText(), c.shown);
        // The field is checked beside the editor, as the right text on screen alone would not
        // prove that the row holds it.
        EXPECT_EQ(F("FieldType").AsString(), c.shown);
    }
    QTest::keyClick(focus(), Qt::Key_Up);   // posts the row
    // Only the last case survives in the row, since the loop kept changing the same cell.
    EXPECT_EQ(Rows(), std::vector<std::string>{"Amount:Rich Memo::0"});
    // Errors raised while Qt handles a key reach the recording handler and not the test body, so
    // they are looked for here.
    EXPECT_TRUE(errors.empty()) << (errors.empty() ? "" : errors[0].toStdString());
}

TEST_F(DesignerTest, EditBoxesFollowTheRowType) {
    d->LoadDesign("", false);
    AddRow("Memo1", "Memo");
    // The answer depends on the type of the current row. A Memo row refuses keys in both boxes, a
    // Currency row takes them in both.
    EXPECT_FALSE(d->EditKeyAllowed(0));
    EXPECT_FALSE(d->EditKeyAllowed(1));
    AddRow("Qty", "Currency");
    EXPECT_TRUE(d->EditKeyAllowed(0));
    EXPECT_TRUE(d->EditKeyAllowed(1));
    // A type without limits drops them.
    Tb().Edit();
    F("MinValue").SetAsString("1");
    // Changing the type to String clears the limit at once, before Post, so no leftover minimum
    // can be stored with a text field.
    F("FieldType").SetAsString("String");
    EXPECT_EQ(F("MinValue").AsString(), "");
    Tb().Cancel();
}

TEST_F(DesignerTest, PageChangesAreGuarded) {
    d->LoadDesign("", false);
    // A refused page change returns false and shows a message. It raises nothing.
    EXPECT_FALSE(d->ChangePage(1));
    EXPECT_EQ(dialogs->Messages().back().text, "The table must contain at least one field before setting indexes");
    AddRow("A", "Integer");
    AddRow("Pic", "Graphic");
    ASSERT_TRUE(d->ChangePage(1));
    // FieldNames follows the page: the index page leaves the Graphic field out, and the field page
    // lists both again.
    EXPECT_EQ(d->FieldNames(), std::vector<std::string>{"A"});   // blobs are not indexable
    EXPECT_FALSE(d->ChangePage(0));
    EXPECT_EQ(dialogs->Messages().back().text, "The index PrimaryKey must contain at least one field.");
    // One field in the primary index is enough to let the user leave the page.
    d->shr1BtnClick();
    EXPECT_TRUE(d->ChangePage(0));
    EXPECT_EQ(d->FieldNames(), (std::vector<std::string>{"A", "Pic"}));
}

TEST_F(DesignerTest, IndexPageLimitsAndTexts) {
    d->LoadDesign("", false);
    // Eleven fields are one more than an index can hold, which lets both ways of filling an index
    // run into the limit.
    for (int i = 0; i < 11; ++i) AddRow("F" + std::to_string(i), "Integer");
    ASSERT_TRUE(d->ChangePage(1));
    // The primary index: buttons that would rename or delete it are off.
    EXPECT_FALSE(d->Button("DelIndexBtn")->isEnabled());
    EXPECT_FALSE(d->Button("EditIndexBtn")->isEnabled());
    // The handler is called directly, past the disabled button, and still refuses the primary
    // index by itself.
    d->DelIndexBtnClick();
    EXPECT_EQ(dialogs->Messages().back().text, "The primary index cannot be deleted.");
    EXPECT_EQ(dialogs->Messages().back().kind, sv::gui::MsgKind::Warning);
    // An empty index blocks a new one.
    d->AddIndexBtnClick();
    EXPECT_EQ(dialogs->Messages().back().text,
              "The current index is invalid - a new index cannot be entered until the current index is valid. All "
              "indexes must contain at least one field");
    // ">>" with eleven fields, then the eleventh by ">".
    EXPECT_EQ(Fails([&] { d->shrAllBtnClick(); }).value_or(""), "Maximum fields per index is 10");
    for (int i = 0; i < 10; ++i) d->shr1BtnClick();
    EXPECT_EQ(d->Indexes()[0].fields.size(), 10u);
    EXPECT_EQ(Fails([&] { d->shr1BtnClick(); }).value_or(""), "Maximum fields per index is 10");
    // Nine more indexes, then the eleventh is refused; a duplicate name too.
    dialogs->QueueInput(QString("primarykey"));
    EXPECT_EQ(Fails([&] { d->AddIndexBtnClick(); }).value_or(""), "Error. Duplicate index name - primarykey");
    EXPECT_EQ(dialogs->Calls().back().prompt, "Enter an index name (up to 25 letters)");
    // Nine secondary indexes and the primary one make ten. Each gets a field right away, because
    // an empty index blocks the next one.
    for (int i = 1; i < 10; ++i) {
        dialogs->QueueInput(QString("ix%1").arg(i));
        d->AddIndexBtnClick();
        d->shr1BtnClick();
    }
    EXPECT_EQ(d->Indexes().size(), 10u);
    // No name is queued here, as the count is checked before the name is asked for.
    d->AddIndexBtnClick();
    EXPECT_EQ(dialogs->Messages().back().text, "Maximum number of indexes already entered");
    // A secondary index can be renamed and deleted.
    EXPECT_TRUE(d->Button("EditIndexBtn")->isEnabled());
    // The index added last is still selected, so ix9 is the one that is renamed and later deleted.
    dialogs->QueueInput(QString("renamed"));
    d->EditIndexBtnClick();
    EXPECT_EQ(d->Indexes().back().name, "renamed");
    dialogs->QueueResult(ModalResult::No);
    d->DelIndexBtnClick();
    EXPECT_EQ(d->Indexes().size(), 10u);
    dialogs->QueueResult(ModalResult::Yes);
    d->DelIndexBtnClick();
    EXPECT_EQ(dialogs->Messages().back().text, "Delete the index renamed ?");
    EXPECT_EQ(d->Indexes().size(), 9u);
    // After a delete the selection returns to the primary index.
    EXPECT_EQ(d->SelectedIndex(), 0);
}

TEST_F(DesignerTest, IndexFieldOrderButtons) {
    d->LoadDesign("", false);
    for (const char* n : {"A", "B", "C"}) AddRow(n, "Integer");
    ASSERT_TRUE(d->ChangePage(1));
    // ">>" keeps the order of the field list, unlike repeated ">" clicks, which would put each
    // field at the head.
    d->shrAllBtnClick();
    EXPECT_EQ(d->Indexes()[0].fields, (std::vector<std::string>{"A", "B", "C"}));
    // Row 0 is current, and a field at the head cannot move further up.
    EXPECT_FALSE(d->Button("ShUpBtn")->isEnabled());
    d->ShDnBtnClick();
    EXPECT_EQ(d->Indexes()[0].fields, (std::vector<std::string>{"B", "A", "C"}));
    // The selection goes along with the moved field, so a second click would move A again and not
    // B.
    EXPECT_EQ(d->IndexListBox()->currentRow(), 1);
    d->ShUpBtnClick();
    EXPECT_EQ(d->Indexes()[0].fields, (std::vector<std::string>{"A", "B", "C"}));
    d->IndexListBox()->setCurrentRow(2);
    d->shl1BtnClick();
    EXPECT_EQ(d->Indexes()[0].fields, (std::vector<std::string>{"A", "B"}));
    // The removed field was the last one, so the selection falls back to the new last row, 1.
    EXPECT_EQ(d->IndexListBox()->currentRow(), 1);
    d->shlAllBtnClick();
    EXPECT_TRUE(d->Indexes()[0].fields.empty());
    EXPECT_FALSE(d->Button("shl1Btn")->isEnabled());
}

// ---- Saving ---------------------------------------------------------------------------

class SaveTest : public DesignerTest {
protected:
    // Builds the smallest design that can be saved, with Name in the primary index. It starts a
    // new design each time, so a test may call it repeatedly. The visit to page 1 is needed
    // because saving refuses an index without fields.
    void Design() {
        d->LoadDesign("", false);
        AddRow("Name", "String", 20);
        AddRow("Qty", "Integer");
        ASSERT_TRUE(d->ChangePage(1));
        d->shr1BtnClick();
        ASSERT_TRUE(d->ChangePage(0));
    }
    // Reads the names through a separate table object, so the checks see the file on disk and not
    // what the designer holds in memory.
    std::vector<std::string> FieldsOf(const std::string& path) {
        sv::component::TSorvandel t;
        t.SetTableName(path);
        t.Open();
        return t.GetFieldNames();
    }
};

TEST_F(SaveTest, SavesUnderTheInformationFileName) {
    Design();
    EXPECT_TRUE(d->CanSaveDesign());
    EXPECT_TRUE(d->CreateNewTable(dir / "parts.dat"));
    // The extension given is replaced: parts.dat is written as parts.svi, and that is the name the
    // designer keeps.
    EXPECT_EQ(d->GetFileName(), dir / "parts.svi");
    EXPECT_EQ(FieldsOf(dir / "parts.svi"), (std::vector<std::string>{"Name", "Qty"}));
    EXPECT_FALSE(d->Modified());
    EXPECT_FALSE(d->KeepOpen());
}

TEST_F(SaveTest, ReplaceQuestion) {
    // This table has four fields and the design has two, so the number of fields tells which of
    // them is on disk.
    MakeTable("parts.svi");
    Design();
    dialogs->QueueResult(ModalResult::No);
    // A No to the question is an ordinary false, not an error. The old file stays and the design
    // still counts as modified.
    EXPECT_FALSE(d->CreateNewTable(dir / "parts.svi"));
    EXPECT_EQ(dialogs->Messages().back().text,
              "parts.svi already exists - do you want to replace the existing table?\r\n(Warning: all existing data "
              "will be lost)");
    EXPECT_EQ(FieldsOf(dir / "parts.svi").size(), 4u);
    EXPECT_TRUE(d->Modified());
    dialogs->QueueResult(ModalResult::Yes);
    EXPECT_TRUE(d->CreateNewTable(dir / "parts.svi"));
    EXPECT_EQ(FieldsOf(dir / "parts.svi"), (std::vector<std::string>{"Name", "Qty"}));
}

TEST_F(SaveTest, ATableOpenElsewhereIsNotReplaced) {
    const std::string path = MakeTable("parts.svi");
    sv::component::TSorvandel window;
    window.SetTableName(path);
    // This second table keeps the file open for the whole attempt.
    window.Open();
    Design();
    dialogs->QueueResult(ModalResult::Yes);
    // Yes alone does not replace the file. The attempt raises, KeepOpen is set so that the window
    // does not close, and the two design rows are still there for another try.
    EXPECT_TRUE(Fails([&] { d->CreateNewTable(path); }).has_value());
    EXPECT_TRUE(d->Modified());
    EXPECT_TRUE(d->KeepOpen());
    EXPECT_EQ(Tb().RecordCount(), 2);
    EXPECT_EQ(window.RecordCount(), 3);
    // The file is released first, then read back. Its four fields show that the old table was left
    // whole.
    window.Close();
    EXPECT_EQ(FieldsOf(path).size(), 4u);
}

TEST_F(SaveTest, EmptySecondaryIndexIsNamedOnSave) {
    Design();
    ASSERT_TRUE(d->ChangePage(1));
    dialogs->QueueInput(QString("Later"));
    d->AddIndexBtnClick();
    // The save starts from the index page with Later still empty. It is stopped with EAbort once
    // the message is shown, before any file appears.
    EXPECT_THROW(d->CreateNewTable(dir / "x.svi"), sv::db::EAbort);
    EXPECT_EQ(dialogs->Messages().back().text,
              "Error on index: Later. Each table requires at least one index and each index must contain at least one "
              "field");
    EXPECT_FALSE(std::filesystem::exists(dir / "x.svi"));
    EXPECT_TRUE(d->Modified());
}

// Every way through the close question.
TEST_F(SaveTest, CloseQuestion) {
    struct Case {
        std::vector<ModalResult> answers;   // question, then the replace question
        bool file;                          // the save dialog returns a file
        bool exists;                        // the table exists already
        bool closes;
        bool created;
    } cases[] = {
        {{ModalResult::No}, false, false, true, false},
        {{ModalResult::Cancel}, false, false, false, false},
        {{ModalResult::Yes}, false, false, false, false},
        {{ModalResult::Yes}, true, false, true, true},
        {{ModalResult::Yes, ModalResult::No}, true, true, false, false},
        {{ModalResult::Yes, ModalResult::Yes}, true, true, true, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(n);
        const std::string path = dir / ("t" + std::to_string(n++) + ".svi");
        // MakeTable puts the folder in front itself, so it gets only the file name.
        if (c.exists) MakeTable(std::filesystem::path(path).filename().string());
        Design();
        for (ModalResult r : c.answers) dialogs->QueueResult(r);
        // The save dialog appears only after Yes. A file queued for No or Cancel would never be
        // taken and would break the Pending check.
        if (c.answers[0] == ModalResult::Yes)
            dialogs->QueueFile(c.file ? std::optional<QString>(QString::fromStdString(path)) : std::nullopt);
        EXPECT_EQ(d->CloseQuery(), c.closes);
        EXPECT_EQ(dialogs->Messages().front().text, "Save this table structure?");
        // The designer takes over the path only when it wrote the table, so a cancelled save
        // leaves the name different.
        EXPECT_EQ(d->GetFileName() == path, c.created);
        if (c.created) {
            EXPECT_EQ(FieldsOf(path).size(), 2u);
        }
        if (!c.closes) {
            // A design that stays open must still be savable, or the user could not try again.
            EXPECT_TRUE(d->CanSaveDesign());
        }
        // The next request is not refused by a stale flag.
        EXPECT_FALSE(d->KeepOpen());
        // Each scripted answer has been used, so no expected question was left out.
        EXPECT_EQ(dialogs->Pending(), 0u);
        // The calls are cleared so that front() finds the first question of the next round.
        dialogs->ClearCalls();
    }
}

TEST_F(SaveTest, OkSavesOrStaysOpen) {
    Design();
    // An empty answer stands for a save dialog that the user cancels.
    dialogs->QueueFile(std::nullopt);
    d->OKBtnClick();
    EXPECT_TRUE(d->KeepOpen());        // the close after OK is refused once
    // CloseQuery refuses once on account of the flag and clears it. No answer is queued, so it
    // must not ask here.
    EXPECT_FALSE(d->CloseQuery());
    EXPECT_FALSE(d->KeepOpen());
    dialogs->QueueFile(QString::fromStdString(dir / "ok.svi"));
    d->OKBtnClick();
    EXPECT_FALSE(d->KeepOpen());
    EXPECT_EQ(d->GetFileName(), dir / "ok.svi");
    EXPECT_TRUE(d->CloseQuery());     // nothing left to ask
}

TEST_F(SaveTest, ViewModeClosesWithoutAQuestion) {
    const std::string path = MakeTable("parts.svi");
    // The second argument selects view mode, in which the scratch table cannot be modified and
    // closing asks nothing.
    d->LoadDesign(path, true);
    EXPECT_EQ(d->OkCaption(), "Done");
    EXPECT_EQ(d->ModeText(), "View mode");
    EXPECT_EQ(d->windowTitle(), "Structure of table parts.svi");
    EXPECT_FALSE(d->Button("AddFldBtn")->isEnabled());
    EXPECT_FALSE(Tb().CanModify());
    d->shr1BtnClick();   // nothing to include: every field is in the index
    d->OKBtnClick();
    EXPECT_TRUE(d->CloseQuery());
    EXPECT_TRUE(dialogs->Messages().empty());
}

TEST_F(SaveTest, BorrowedDesignIsANewDesign) {
    const std::string path = MakeTable("parts.svi");
    d->LoadDesign("", false);
    dialogs->QueueFile(QString::fromStdString(path));
    d->BorrowBtnClick();
    EXPECT_EQ(dialogs->Calls().front().file.filter, "Sorv andel files (*.svi)|*.svi");
    EXPECT_EQ(d->OkCaption(), "Save");
    // Unlike opening a table to view it, borrowing gives a design that can be saved at once,
    // without a further change.
    EXPECT_TRUE(d->CanSaveDesign());
    EXPECT_EQ(d->windowTitle(), "Structure of table parts.svi");
    // The Real field shows as Float.
    EXPECT_EQ(Rows(), (std::vector<std::string>{"Name:String:20:0", "Qty:Integer::1", "Price:Float::2",
                                                "Weight:Float::3"}));
    EXPECT_EQ(IndexNames(), (std::vector<std::string>{"Primary Key", "ByQty"}));
    EXPECT_EQ(d->Indexes()[1].fields, std::vector<std::string>{"Qty"});
}

TEST_F(SaveTest, UnreadableTableLeavesTheGridWorking) {
    const std::string bad = dir / "bad.svi";
    // The stream is a temporary that closes at the end of the statement, so the text is on disk
    // before the designer reads it.
    std::ofstream(bad) << "not a table";
    EXPECT_TRUE(Fails([&] { d->LoadDesign(bad, false); }).has_value());
    // The grid is cut off from the table during a load. A load that fails must connect it again,
    // or the grid would stay frozen.
    EXPECT_FALSE(Tb().ControlsDisabled());
    d->LoadDesign(MakeTable("parts.svi"), false);
    EXPECT_FALSE(Tb().ControlsDisabled());
    EXPECT_EQ(Tb().RecordCount(), 4);
    AddRow("More", "Integer");
    // The borrowed rows take positions 0 to 3, so the new one gets 4.
    EXPECT_EQ(Rows().back(), "More:Integer::4");
}

TEST_F(SaveTest, ScratchTableIsMadeWithItsFields) {
    EXPECT_TRUE(std::filesystem::exists(dir / "scratch/__flds._sv"));
    EXPECT_EQ(Tb().GetFieldNames(), (std::vector<std::string>{"FieldName", "FieldType", "FieldSize", "RequiredField",
                                                              "DefaultValue", "MinValue", "MaxValue", "FieldNo"}));
    EXPECT_EQ(F("FieldName").Size(), TTableDesigner::kNameLength);
    // A second designer (a second running copy) cannot share it and works
    // in the next folder.
    sv::desktop::SetScratchFolders({dir / "scratch/", dir / "other/"});
    Designer second;
    EXPECT_EQ(second.FieldTb().TableName(), dir / "other/__flds._sv");
}

}  // namespace
}  // namespace svdesign
