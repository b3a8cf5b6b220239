// The new-table assistant: page flow, the field list's limits and texts,
// templates read from "Template.lst" (bad ones refused), the dialog's name
// checks, and the table it creates read back through the engine.
#include "desktop/deswiz.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "component/sorvandel.h"
#include "platform/gui/dialogs_double.h"
#include "platform/rtl/errors.h"
#include "support/tempdir.h"
#include "support/shots.h"

namespace sv::desktop {
namespace {

using sv::gui::ModalResult;

// Drives the new-table assistant through its button handlers and checks its pages, its messages
// and the table file it leaves. Make writes the template file and builds a form on the temporary
// folder, with the field dialog replaced by a function that takes prepared answers in order. File
// choices and message boxes go to the scripted dialogs, so results must be queued before the click
// that needs them. ReadBack then opens the finished table through the engine, independently of the
// form. The template tests further down call the parsing and creation functions directly, without
// a form.
class Assistant : public ::testing::Test {
protected:
    // SetDialogs answers the dialogs it replaces, and TearDown puts them back so that later tests
    // do not use this fixture's script.
    void SetUp() override { previous = sv::gui::SetDialogs(dialogs); }
    void TearDown() override { sv::gui::SetDialogs(previous); }

    std::unique_ptr<TDesWizForm> Make(const std::string& templates = "") {
        // The stream is a temporary, so the file is written and closed at the end of this
        // statement, before the form is built. Binary mode keeps the line ends as given.
        std::ofstream(dir / "Template.lst", std::ios::binary) << templates;
        auto form = std::make_unique<TDesWizForm>(nullptr, dir.path());
        // With no answer left the dialog counts as cancelled. Otherwise the controls are filled as
        // a user would and CloseQuery runs the dialog's real checks; a refused name ends as Cancel
        // instead of leaving the dialog open. The function holds this fixture, so the form must
        // not outlive it.
        form->runDialog = [this](TDesDlgForm& dlg) {
            if (answers.empty()) return ModalResult::Cancel;
            auto [name, code, sorted] = answers.front();
            answers.erase(answers.begin());
            dlg.FNameEdit->setText(QString::fromStdString(name));
            dlg.CB1->setCurrentIndex(code);
            dlg.SortCB->setChecked(sorted);
            return dlg.CloseQuery() ? ModalResult::Ok : ModalResult::Cancel;
        };
        return form;
    }
    // The answer is taken only if the click runs the dialog; one that is not taken stays queued
    // for the next run.
    void Add(TDesWizForm& f, std::string name, int code, bool sorted) {
        answers.push_back({std::move(name), code, sorted});
        f.AddBtnClick();
    }
    // Opens the created table and answers its fields and index definitions.
    std::pair<std::vector<std::string>, std::vector<std::string>> ReadBack(const std::string& path) {
        sv::component::TSorvandel t;
        t.SetTableName(path);
        t.Open();
        std::vector<std::string> fields, indexes;
        // A field reads as name, colon and type number, an index below as name, equals sign and
        // field list. The primary index has no name, so it reads "=Table Counter".
        for (int i = 0; i < t.FieldCount(); ++i) fields.push_back(t.Fields(i).FieldName + ":" + std::to_string(t.Fields(i).DataType()));
        t.UpdateIndexDefs();
        for (int i = 0; i < t.IndexDefs().Count(); ++i) indexes.push_back(t.IndexDefs()[i].Name + "=" + t.IndexDefs()[i].Fields);
        t.Close();
        return {fields, indexes};
    }
    // Messages pile up over the whole test, questions included, so most checks look at the last
    // one.
    std::vector<std::string> Infos() {
        std::vector<std::string> out;
        for (const auto& m : dialogs->Messages()) out.push_back(m.text.toStdString());
        return out;
    }

    svtest::TempDir dir;
    std::shared_ptr<sv::gui::ScriptedDialogs> dialogs = std::make_shared<sv::gui::ScriptedDialogs>();
    std::shared_ptr<sv::gui::Dialogs> previous;
    // Name, type code and sorted flag for each coming run of the field dialog, first in, first
    // out.
    std::vector<std::tuple<std::string, int, bool>> answers;
};

TEST_F(Assistant, ABlankTableGetsTheCounterAndItsPrimaryIndex) {
    auto f = Make();
    EXPECT_EQ(f->windowTitle(), "Table Design Assistant");
    f->NextBtnClick();
    // A blank table needs no template, so Next goes from page 0 straight to 2.
    EXPECT_EQ(f->PageIndex(), 2);
    ASSERT_EQ(f->Entries().size(), 1u);
    EXPECT_EQ(f->DrawTexts(0), (std::vector<QString>{"Table Counter", "Table Counter", "Sorted"}));
    f->NextBtnClick();
    EXPECT_EQ(f->PageIndex(), 3);
    EXPECT_TRUE(f->FinishBtn->isEnabled());
    dialogs->QueueFile(QString::fromStdString(dir / "blank.dat"));  // another extension: made as .svi
    f->FinishBtnClick();
    EXPECT_EQ(f->NewFileName, dir / "blank.svi");
    EXPECT_EQ(Infos().back(), "New table \"blank.svi\" successfully created");
    const auto [fields, indexes] = ReadBack(dir / "blank.svi");
    EXPECT_EQ(fields, std::vector<std::string>{"Table Counter:" + std::to_string(sv::db::ftAutoInc)});
    EXPECT_EQ(indexes, std::vector<std::string>{"=Table Counter"});
}

TEST_F(Assistant, TemplateSortGroupsBuildIndexesFromPositions) {
    // A template is three lines: a title, fields as name, type code and number, and sort groups as
    // name, count and that many values. The group "name" finds the field "Name" although the case
    // differs.
    auto f = Make("Sample\nName,0,0,A,1,0,B,0,0,C,2,0\nname,3,5,2,4\n");
    f->TemplateRB->setChecked(true);
    f->NextBtnClick();
    EXPECT_EQ(f->PageIndex(), 1);
    f->NextBtnClick();
    ASSERT_EQ(f->Entries().size(), 5u);
    // Entry 0 is the counter, so entry 1 is Name. Bit 0 marks it sorted and the group's values 5,
    // 2 and 4 fill the three upper bytes, one each.
    EXPECT_EQ(f->Entries()[1].word, 1u | 5u << 8 | 2u << 16 | 4u << 24);
    // Next, Prior, Next shows the template afresh.
    Add(*f, "Extra", 1, false);
    f->PriorBtnClick();
    EXPECT_EQ(f->PageIndex(), 1);
    f->NextBtnClick();
    EXPECT_EQ(f->Entries().size(), 5u);
    f->NextBtnClick();
    dialogs->QueueFile(QString::fromStdString(dir / "people.svi"));
    f->FinishBtnClick();
    const auto [fields, indexes] = ReadBack(dir / "people.svi");
    EXPECT_EQ(fields.size(), 5u);
    // The index starts with Name itself, then takes position 2, A, and position 4, C, counting the
    // counter as 0. The group's first value, 5, adds no field.
    EXPECT_EQ(indexes, (std::vector<std::string>{"=Table Counter", "Name=Name;A;C"}));
}

TEST_F(Assistant, LimitsOfEntriesAndSortedFields) {
    auto f = Make();
    f->NextBtnClick();
    // The loop starts at 1 because the counter already takes one entry: 24 additions make 25. F1
    // to F9 are sorted.
    for (int i = 1; i < kWizMaxEntries; ++i) Add(*f, "F" + std::to_string(i), 0, i <= 9);
    EXPECT_EQ(f->Entries().size(), 25u);
    Add(*f, "F26", 0, false);
    EXPECT_EQ(Infos().back(), "The table is full and already contains the maximum number of records");
    EXPECT_EQ(f->Entries().size(), 25u);
    f->NextBtnClick();  // nine sorted, ten with the counter: passes
    EXPECT_EQ(f->PageIndex(), 3);
    f->PriorBtnClick();
    // Entry 10 is F10, as the counter is entry 0. Setting bit 0 makes it the eleventh sorted
    // field, and Next then refuses to leave the page.
    f->Entries()[10].word |= 1;
    f->NextBtnClick();
    EXPECT_EQ(Infos().back(), "Too many fields to sort on - the maximum is 10 (including the table counter)");
    EXPECT_EQ(f->PageIndex(), 2);
}

TEST_F(Assistant, CounterProtectedNamesCheckedAndDelete) {
    auto f = Make();
    f->NextBtnClick();
    // Row 0 is the counter; Edit and Delete must each give the message, hence two equal texts.
    f->LB1->setCurrentRow(0);
    f->EditBtnClick();
    f->DelBtnClick();
    EXPECT_EQ(Infos(), (std::vector<std::string>{"The table counter cannot be deleted or edited",
                                                 "The table counter cannot be deleted or edited"}));
    Add(*f, "Amount", 3, false);
    Add(*f, "", 0, false);
    EXPECT_EQ(Infos().back(), "Unable to accept this field - each field name must contain at least one letter");
    Add(*f, "Amount", 0, false);
    EXPECT_EQ(Infos().back(), "Unable to accept this field - each field name must be unique");
    Add(*f, "amount", 0, true);  // the dialog compares exactly
    // The counter, "Amount" and "amount" remain; the empty and the repeated name were refused
    // without adding an entry.
    ASSERT_EQ(f->Entries().size(), 3u);
    // Editing keeps its own name; the new word drops template bytes.
    f->Entries()[1].word |= 7u << 8;
    f->LB1->setCurrentRow(1);
    // Queued directly, since Add would press the Add button; Edit takes its answer from the same
    // queue.
    answers.push_back({"Amount", 2, true});
    f->EditBtnClick();
    EXPECT_EQ(f->Entries()[1].word, TWizEntry::Word(2, true));
    // Delete asks first, and No must leave the list as it was.
    dialogs->QueueResult(ModalResult::No);
    f->DelBtnClick();
    EXPECT_EQ(f->Entries().size(), 3u);
    f->LB1->setCurrentRow(2);
    dialogs->QueueResult(ModalResult::Yes);
    f->DelBtnClick();
    EXPECT_EQ(f->Entries().size(), 2u);
    // The deleted row was the last, so the selection moves up to the new last row.
    EXPECT_EQ(f->LB1->currentRow(), 1);
}

TEST_F(Assistant, PriorRunsInARingAndSkipsTheTemplatePageForBlankTables) {
    auto f = Make();
    // Going back from page 0 wraps round to 3, and from 2 the way leads to 0 because page 1 is for
    // templates only.
    f->PriorBtnClick();
    EXPECT_EQ(f->PageIndex(), 3);
    f->PriorBtnClick();
    EXPECT_EQ(f->PageIndex(), 2);
    f->PriorBtnClick();
    EXPECT_EQ(f->PageIndex(), 0);
}

// Finish is enabled before the first page move (and Prior on the first page
// leads to the finish page): it makes the table the pages describe.
TEST_F(Assistant, FinishBeforeTheFieldPageMakesWhatThePagesDescribe) {
    const std::string counter = "Table Counter:" + std::to_string(sv::db::ftAutoInc);
    const struct {
        const char* how;
        bool useTemplate;
        const char* firstButton;   // clicked before Finish, or nothing
        std::vector<std::string> fields;
        std::vector<std::string> indexes;
    } cases[] = {
        {"Finish on the first page", false, nullptr, {counter}, {"=Table Counter"}},
        {"Prior on the first page, then Finish", false, "PriorBtn", {counter}, {"=Table Counter"}},
        {"template chosen, Finish on the first page", true, nullptr,
         {counter, "Name:" + std::to_string(sv::db::ftString), "Age:" + std::to_string(sv::db::ftInteger)},
         {"=Table Counter", "Name=Name"}},
    };
    int n = 0;
    for (const auto& c : cases) {
        // The group "Name,0" has no further values, so its index holds Name alone. The counter is
        // not in the template; the assistant puts it first.
        auto f = Make("Sample\nName,0,0,Age,1,0\nName,0\n");
        f->show();
        // A radio button reacts only on its indicator and text. The centre of a wide one can lie
        // beyond both, so the click goes near the left edge.
        if (c.useTemplate) QTest::mouseClick(f->TemplateRB, Qt::LeftButton, {}, QPoint(4, f->TemplateRB->height() / 2));
        if (c.firstButton) QTest::mouseClick(f->findChild<QPushButton*>(c.firstButton), Qt::LeftButton);
        // Each case gets a file name of its own, t1 to t3, so no question about replacing a table
        // comes up.
        const std::string path = dir / ("t" + std::to_string(++n) + ".svi");
        dialogs->QueueFile(QString::fromStdString(path));
        ASSERT_TRUE(f->FinishBtn->isEnabled()) << c.how;
        QTest::mouseClick(f->FinishBtn, Qt::LeftButton);
        EXPECT_EQ(f->NewFileName, path) << c.how;
        EXPECT_EQ(Infos().back(), "New table \"t" + std::to_string(n) + ".svi\" successfully created") << c.how;
        const auto [fields, indexes] = ReadBack(path);
        EXPECT_EQ(fields, c.fields) << c.how;
        EXPECT_EQ(indexes, c.indexes) << c.how;
    }
}

TEST_F(Assistant, ReplaceQuestionYesAndNo) {
    auto f = Make();
    f->NextBtnClick();
    f->NextBtnClick();
    // Any existing file raises the question; its content need not be a table.
    std::ofstream(dir / "old.svi") << "x";
    dialogs->QueueFile(QString::fromStdString(dir / "old.svi"));
    dialogs->QueueResult(ModalResult::No);
    f->FinishBtnClick();
    EXPECT_EQ(Infos().back(),
              "old.svi already exists - do you want to replace the existing table?\r\n(Warning: all existing data will be lost)");
    EXPECT_TRUE(f->NewFileName.empty());
    // The first attempt used up the queued file, so it is queued again. After a No the same form
    // can finish a second time.
    dialogs->QueueFile(QString::fromStdString(dir / "old.svi"));
    dialogs->QueueResult(ModalResult::Yes);
    f->FinishBtnClick();
    EXPECT_EQ(f->NewFileName, dir / "old.svi");
}

TEST(AssistantTemplates, BadFilesAreRefusedClearly) {
    struct Case { const char* what; std::vector<std::string> lines; const char* message; };
    // Each case breaks one rule of the three-line form, and only a part of the message is
    // compared. Sort values end at 255 because each is kept in one byte; "A,3,1" promises three
    // values and gives one.
    const Case cases[] = {
        {"short file", {"Name", "A,0,0"}, "has fewer than three lines"},
        {"non-decimal", {"T", "A,x,0", ""}, "'x' is not a valid integer value"},
        {"hexadecimal", {"T", "A,$1,0", ""}, "is not a valid integer value"},
        {"code 7", {"T", "A,7,0", ""}, "not one of 0 to 6"},
        {"code -1", {"T", "A,-1,0", ""}, "not one of 0 to 6"},
        {"partial triple", {"T", "A,0", ""}, "needs a name, a type code and a number"},
        {"sort value 256", {"T", "A,0,0", "A,1,256"}, "not one of 0 to 255"},
        {"count past the line", {"T", "A,0,0", "A,3,1"}, "more values than the line holds"},
        {"count missing", {"T", "A,0,0", "A"}, "without its count"},
    };
    for (const Case& c : cases) {
        try {
            TemplateEntries(c.lines, 0);
            // Reached only when nothing was thrown, as a refusal jumps to the handler.
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const sv::rtl::Exception& e) {
            EXPECT_NE(std::string(e.Message()).find(c.message), std::string::npos) << c.what << ": " << e.Message();
        }
    }
    // A position past the list is refused when the table is made.
    svtest::TempDir dir;
    // Position 9 fits into a byte, so loading accepts it. Only creation compares it with the list,
    // which here holds just the counter and A, and it must refuse before any file appears.
    auto entries = TemplateEntries({"T", "A,0,0", "A,3,0,9,0"}, 0);
    EXPECT_THROW(CreateWizardTable(entries, dir / "t.svi"), sv::rtl::Exception);
    EXPECT_FALSE(std::filesystem::exists(dir / "t.svi"));
    // Code 6 loads, and the creation refuses a second counter.
    auto counter = TemplateEntries({"T", "Again,6,0", ""}, 0);
    EXPECT_THROW(CreateWizardTable(counter, dir / "c.svi"), sv::rtl::Exception);
}

TEST(AssistantTemplates, CommaText) {
    struct Case { const char* text; std::vector<std::string> items; };
    // Spaces separate as commas do, two commas hold an empty item, a doubled quote inside quotes
    // stands for one, and an unclosed quote runs to the end. Empty text gives no items, not one
    // empty item.
    const Case cases[] = {{"a,b c", {"a", "b", "c"}},
                          {"  \"Last name\" , x", {"Last name", "x"}},
                          {"a,,b", {"a", "", "b"}},
                          {"\"say \"\"hi\"\"\",1", {"say \"hi\"", "1"}},
                          {"\"open", {"open"}},
                          {"", {}}};
    for (const Case& c : cases) EXPECT_EQ(SplitCommaText(c.text), c.items) << c.text;
}

TEST(AssistantTemplates, TheShippedTemplatesLoadAndCreate) {
    const auto lines = ReadTemplateLines(std::filesystem::path(SV_SOURCE_ROOT) /
                                         "desktop" / "Template.lst");
    // Without this check an empty file would skip the loop and pass.
    ASSERT_GE(lines.size(), 3u);
    svtest::TempDir dir;
    // Only whole groups of three lines are taken: with 7 lines, k runs over 0 and 1 and the last
    // line is left. A template passes when nothing is thrown.
    for (std::size_t k = 0; 3 * k + 2 < lines.size(); ++k) {
        const auto entries = TemplateEntries(lines, static_cast<int>(k));
        CreateWizardTable(entries, dir / ("t" + std::to_string(k) + ".svi"));
    }
}

TEST_F(Assistant, ScreenshotsOnRequest) {
    // The test only saves pictures and compares nothing, so it is skipped unless they are asked
    // for.
    if (!svtest::ShotsWanted()) GTEST_SKIP() << "SV_SCREENSHOT_DIR not set";
    auto f = Make("Address book\n\"Last name\",0,0,\"First name with a very long name\",0,0,Birthday,5,0\n\"Last name\",3,1,2,0\n");
    f->show();
    f->grab().save(QString::fromStdString(svtest::ShotPath("deswiz-type")));
    f->TemplateRB->setChecked(true);
    // With the template chosen, two steps are needed to reach the field page, 0 to 1 to 2.
    f->NextBtnClick();
    f->NextBtnClick();
    // Give the form time to handle pending paint and layout events before the picture is taken.
    QTest::qWait(20);
    f->grab().save(QString::fromStdString(svtest::ShotPath("deswiz-fields")));
    f->DesDlgForm->Prepare("Amount", true, 3);
    f->DesDlgForm->show();
    f->DesDlgForm->grab().save(QString::fromStdString(svtest::ShotPath("deswiz-dialog")));
    f->DesDlgForm->hide();
}

}  // namespace
}  // namespace sv::desktop

namespace sv::desktop {
namespace {

// The kept inputs of the template reader's fuzz target (fuzz/corpus/template)
// load or are refused cleanly, template by template.
TEST(AssistantTemplates, FuzzCorpusReplays) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(SV_SOURCE_ROOT) / "fuzz" / "corpus" / "template";
    int files = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        ++files;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto lines = SplitTemplateLines(bytes);
        // Unlike the loop over the shipped templates, this one also tries an incomplete last
        // group: 4 lines give k = 0 and 1, and the second must be refused.
        for (std::size_t k = 0; 3 * k < lines.size(); ++k) {
            try {
                // A loaded entry may not have a code above the counter's. An Exception from the
                // library counts as a refusal; another type would fail the test.
                for (const auto& e : TemplateEntries(lines, static_cast<int>(k))) EXPECT_LE(e.Code(), kWizCounterCode);
            } catch (const sv::rtl::Exception&) {
            }
        }
    }
    // An empty folder would otherwise pass without replaying anything.
    EXPECT_GT(files, 0) << dir;
}

}  // namespace
}  // namespace sv::desktop
