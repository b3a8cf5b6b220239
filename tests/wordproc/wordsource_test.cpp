// The Word data source writer, the activation sequence and detection.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include "merge_rig.h"
#include "platform/rtl/errors.h"

namespace sv::wordproc {
namespace {

using sv::db::TVariant;
using sv::db::test::ColumnDef;
using sv::db::test::MemDataSet;
using svtest::Log;
using svtest::MergeRig;

// Checks what the merge drivers write to a Word data source, when SetActive connects to a word
// processor and which one FindWordProcessor reports. Source bundles a numbered data set, two field
// names and a driver that points at both, with its output in the rig's temporary folder.
// UpdateSource answers the number of records written, 0 when there was nothing to write or the
// first progress call refused, -1 for a later cancel and -2 when saving failed. The activation and
// detection tests use the rig's OLE server, whose log shows what was asked of it.
struct Source {
    MergeRig rig;
    // The driver gets a pointer to this list and reads it when it writes, so a test can still
    // change the names after construction.
    std::vector<std::string> fields{"ID", "Name"};
    TWord97Merge driver;
    std::unique_ptr<MemDataSet> ds;

    // Rows are numbered from 1 and named N1, N2 and so on.
    explicit Source(int rows) : ds(svtest::NumberedRows(rows)) {
        driver.DataSet = ds.get();
        driver.SetFields(&fields);
        driver.SourceName = rig.dir / "source.txt";
    }
    std::string Text() const { return svtest::ReadFileBytes(driver.SourceName); }
};

// A name or value with a space is quoted, a null is written as nothing after its comma, and the
// header has the label Home town in place of Town.
TEST(WordSource, ExampleFileIsExact) {
    MergeRig rig;
    MemDataSet ds({{"Name", sv::db::ftString, 20}, {"Town", sv::db::ftString, 20}, {"Notes", sv::db::ftMemo}});
    ds.AddRow({TVariant("Smith"), TVariant("New York")});
    ds.AddRow({TVariant("Brown"), TVariant::Null()});
    ds.Open();
    ds.FieldByName("Town").SetDisplayLabel("Home town");
    std::vector<std::string> fields{"Name", "Notes", "Town"};  // the memo is left out
    TWord95Merge driver;
    driver.DataSet = &ds;
    driver.SetFields(&fields);
    driver.SourceName = rig.dir / "names.txt";
    EXPECT_EQ(driver.UpdateSource(), 2);
    EXPECT_EQ(svtest::ReadFileBytes(driver.SourceName), "Name,\"Home town\"\r\nSmith,\"New York\"\r\nBrown,\r\n");
    // Two and not three, because the memo that was left out isn't counted.
    EXPECT_EQ(driver.FieldCount, 2);
    EXPECT_EQ(driver.RecordsWritten, 2);
    // The data set has been read to its end, and its controls are enabled again.
    EXPECT_TRUE(ds.Eof());
    EXPECT_FALSE(ds.ControlsDisabled());
}

// The assistant hands over the names it shows: a field's label when it has
// one. A field name still answers, and a label wins over another field's
// name, as the lists showed it.
TEST(WordSource, NamesAreDisplayLabelsOrFieldNames) {
    // Columns follow the field list: Town comes first when it is named first, though the data set
    // has it second. The match ignores case, while the header keeps the label's own spelling. In
    // the last case Town is labelled Region beside a field named Region, and New York instead of
    // East shows that the label won.
    const struct {
        std::vector<std::string> labels;  // of Name, Town, Region
        std::vector<std::string> fields;
        const char* text;
    } cases[] = {
        {{"Surname", "Home town", ""}, {"Home town", "Surname"}, "\"Home town\",Surname\r\n\"New York\",Smith\r\n"},
        {{"Surname", "Home town", ""}, {"home TOWN"}, "\"Home town\"\r\n\"New York\"\r\n"},
        {{"Surname", "Home town", ""}, {"Town", "Name"}, "\"Home town\",Surname\r\n\"New York\",Smith\r\n"},
        {{"", "Region", ""}, {"Region"}, "Region\r\n\"New York\"\r\n"},  // the field labelled so
    };
    for (const auto& c : cases) {
        MergeRig rig;
        MemDataSet ds({{"Name", sv::db::ftString, 20}, {"Town", sv::db::ftString, 20}, {"Region", sv::db::ftString, 20}});
        ds.AddRow({TVariant("Smith"), TVariant("New York"), TVariant("East")});
        ds.Open();
        for (int i = 0; i < 3; ++i) ds.Fields(i).SetDisplayLabel(c.labels[static_cast<std::size_t>(i)]);
        std::vector<std::string> fields = c.fields;
        TWord97Merge driver;
        driver.DataSet = &ds;
        driver.SetFields(&fields);
        driver.SourceName = rig.dir / "names.txt";
        EXPECT_EQ(driver.UpdateSource(), 1) << c.text;
        EXPECT_EQ(svtest::ReadFileBytes(driver.SourceName), c.text);
    }
}

TEST(WordSource, CommaTextQuoting) {
    // An item is quoted when it holds a comma, a double quote or a byte up to 32, so a tab or line
    // end counts too, and quotes inside it are doubled. A single empty item is written as a pair
    // of quotes, since an empty line would look like no items at all; with two items the comma
    // already tells.
    const struct {
        std::vector<std::string> items;
        const char* line;
    } cases[] = {
        {{"plain"}, "plain"},
        {{""}, "\"\""},
        {{"", ""}, ","},
        {{"a", ""}, "a,"},
        {{"New York"}, "\"New York\""},
        {{"x,y"}, "\"x,y\""},
        {{"say \"hi\""}, "\"say \"\"hi\"\"\""},
        {{"\"", "b"}, "\"\"\"\",b"},
        {{"tab\there"}, "\"tab\there\""},
        {{"two\r\nlines"}, "\"two\r\nlines\""},
        {{"caf\xE9", "\x7F"}, "caf\xE9,\x7F"},  // bytes above 32 stay bare
        {{"a'b;c"}, "a'b;c"},
    };
    for (const auto& c : cases) EXPECT_EQ(CommaText(c.items), c.line);
}

TEST(WordSource, FirstProgressCallTellsSmallFromLarge) {
    // 50 is the last small count: 0 and 50 open with -2, and 51 with -1. Even an empty data set
    // makes the first call.
    for (int rows : {0, 50, 51}) {
        Source s(rows);
        std::vector<int> calls;
        s.driver.OnSourceUpdating = [&](int percent, bool&) { calls.push_back(percent); };
        EXPECT_EQ(s.driver.UpdateSource(), rows);
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.front(), rows <= 50 ? -2 : -1) << rows;
    }
}

TEST(WordSource, ProgressEveryTenthOfTheAcceptedRecords) {
    Source s(100);
    std::vector<std::pair<int, int>> calls;  // percent, records written then
    s.driver.OnSourceUpdating = [&](int percent, bool&) { calls.emplace_back(percent, s.driver.RecordsWritten); };
    EXPECT_EQ(s.driver.UpdateSource(), 100);
    std::vector<std::pair<int, int>> expected{{-1, 0}};
    // After the opening -1, a call comes on the 11th record and then on each 10th after it: 0 with
    // 11 written, 10 with 21, up to 80 with 91. The next would need 101 records, so 90 and 100 are
    // not reported.
    for (int i = 0; i < 9; ++i) expected.emplace_back(i * 10, i * 10 + 11);
    EXPECT_EQ(calls, expected);

    // Rejected records write nothing, count nothing and move no progress.
    Source odd(100);
    calls.clear();
    odd.driver.OnSourceUpdating = [&](int percent, bool&) { calls.emplace_back(percent, odd.driver.RecordsWritten); };
    odd.driver.OnSelectRecord = [](sv::db::TDataSet& ds, bool& accept) {
        // Keeps the even IDs, 2 to 100.
        accept = ds.FieldByName("ID").AsInteger() % 2 == 0;
    };
    EXPECT_EQ(odd.driver.UpdateSource(), 50);
    // The percentage still counts against all 100 records, so with 50 accepted the last call is 30
    // percent at 41 records; the next would need 51.
    EXPECT_EQ(calls, (std::vector<std::pair<int, int>>{{-1, 0}, {0, 11}, {10, 21}, {20, 31}, {30, 41}}));
    const std::string text = odd.Text();
    EXPECT_EQ(text.substr(0, 17), "ID,Name\r\n2,N2\r\n4,");
    // An even ID can't end in 1, so this text could only come from a rejected record.
    EXPECT_EQ(text.find("1,N1"), std::string::npos);
}

TEST(WordSource, CancellingKeepsTheOldFile) {
    // Call 0 is the opening one, before any record, and refusing it answers 0. Call 3 reports 20
    // percent with 31 records written, and refusing it answers -1. The old contents survive both,
    // so the new text may take the file's place only after a full run.
    const struct {
        int cancelAt;  // index of the progress call that cancels
        int result;
    } cases[] = {{0, 0}, {3, -1}};
    for (const auto& c : cases) {
        Source s(100);
        const std::string old = s.rig.MakeFile("source.txt", "old contents\r\n");
        int call = 0;
        s.driver.OnSourceUpdating = [&](int, bool& proceed) { proceed = call++ != c.cancelAt; };
        EXPECT_EQ(s.driver.UpdateSource(), c.result);
        EXPECT_EQ(s.Text(), "old contents\r\n");
        EXPECT_FALSE(s.ds->ControlsDisabled());
    }
    // Cancelling at the first call of a source that does not exist yet
    // leaves no file.
    Source fresh(10);
    fresh.driver.OnSourceUpdating = [](int, bool& proceed) { proceed = false; };
    EXPECT_EQ(fresh.driver.UpdateSource(), 0);
    EXPECT_FALSE(MergeFileExists(fresh.driver.SourceName));
}

TEST(WordSource, FailedSaveAnswersMinusTwoAndKeepsTheOldFile) {
    Source s(20);
    s.rig.MakeFile("source.txt", "old\r\n");
    // A file size limit makes the write fail part-way, as a full disk would.
    struct rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Writing past the limit raises SIGXFSZ, which ends the process by default; with the signal
    // ignored the write returns an error instead.
    auto* previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Only the soft limit is lowered, so it can be raised again afterwards. The full text would be
    // 151 bytes, well over 64: 9 for the header, 54 for the first nine records and 88 for the
    // other eleven.
    small.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const int result = s.driver.UpdateSource();
    // The limit and the signal setting apply to the whole process, so both go back before the
    // checks, which may write output themselves.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(result, -2);
    EXPECT_EQ(s.Text(), "old\r\n");
    int files = 0;
    for (auto& entry : std::filesystem::directory_iterator(s.rig.dir.path())) files += entry.is_regular_file();
    EXPECT_EQ(files, 1) << "no temporary file is left behind";

    // A folder in the way cannot be replaced either.
    Source dir(3);
    std::filesystem::create_directory(dir.driver.SourceName);
    EXPECT_EQ(dir.driver.UpdateSource(), -2);
}

TEST(WordSource, NothingToWriteCallsNoEvent) {
    // Each pass leaves out one thing: the file name, the field names or the data set.
    for (int missing = 0; missing < 3; ++missing) {
        Source s(5);
        std::vector<std::string> none;
        if (missing == 0) s.driver.SourceName.clear();
        if (missing == 1) s.driver.SetFields(&none);
        if (missing == 2) s.driver.DataSet = nullptr;
        bool called = false;
        s.driver.OnSourceUpdating = [&](int, bool&) { called = true; };
        s.driver.OnSelectRecord = [&](sv::db::TDataSet&, bool&) { called = true; };
        EXPECT_EQ(s.driver.UpdateSource(), 0);
        EXPECT_FALSE(called);
    }
}

TEST(WordSource, UnknownFieldRaisesWithControlsEnabledAgain) {
    Source s(5);
    // The unknown name is met only when UpdateSource runs, and the exception must not leave the
    // controls disabled.
    s.fields = {"ID", "Missing"};
    EXPECT_THROW(s.driver.UpdateSource(), sv::db::EDatabaseError);
    EXPECT_FALSE(s.ds->ControlsDisabled());
}

TEST(WordSource, RefreshSourceSkipsOnlyAStaticSourceOfARealMerge) {
    // A static source is kept as it is for a preview or a print and written only when the data
    // alone is wanted. A new or refreshed one is written for a merge as well.
    const struct {
        TWprSourceType type;
        TWprMergeDest dest;
        bool writes;
    } cases[] = {
        {stStatic, umoPreview, false}, {stStatic, umoPrint, false}, {stStatic, umoDataOnly, true},
        {stNew, umoPreview, true},     {stRefreshed, umoPrint, true},
    };
    for (const auto& c : cases) {
        Source s(4);
        s.driver.SourceType = c.type;
        s.driver.MergeDestination = c.dest;
        // 77 is a marker. It is still there after a skipped refresh, which leaves the count of the
        // last write alone, and becomes 4 after a real one.
        s.driver.RecordsWritten = 77;
        EXPECT_EQ(s.driver.RefreshSource(), c.writes ? 4 : 0);
        EXPECT_EQ(s.driver.RecordsWritten, c.writes ? 4 : 77);
        EXPECT_EQ(MergeFileExists(s.driver.SourceName), c.writes);
    }
}

// ---- Activation --------------------------------------------------------------------------

TEST(Activation, HeldObjectOnlyMarksAttachedAndActive) {
    MergeRig rig;
    rig.server.Install("Word.Application");
    TWord97Merge driver;
    driver.WordApp = sv::ole::CreateOleObject("Word.Application");
    // Drops the entry made by creating the object, so the check below sees only what SetActive
    // does.
    rig.server.TakeLog();
    driver.SetActive(true);
    EXPECT_TRUE(driver.Active);
    EXPECT_TRUE(driver.Attached);
    EXPECT_EQ(rig.server.TakeLog(), Log{});
}

TEST(Activation, DataOnlyConnectsNothingAndNoDriverMergesWithoutAnObject) {
    MergeRig rig;
    // All three servers are installed, so an attempt to connect would succeed and leave an entry
    // in the log.
    for (const char* id : {"Word.Basic", "Word.Application", "WordPerfect.PerfectScript"}) rig.server.Install(id);
    std::unique_ptr<TwprMerge> drivers[] = {std::make_unique<TWord95Merge>(), std::make_unique<TWord97Merge>(),
                                            std::make_unique<TWordPerfectMerge>()};
    for (auto& d : drivers) {
        d->MergeDestination = umoDataOnly;
        d->SetActive(true);
        EXPECT_TRUE(d->Active);
        // Being active is not enough to merge: data-only mode holds no object, so Merge answers -1
        // and asks nothing of a server.
        EXPECT_EQ(d->Merge(), -1);
        d->SetActive(false);
        EXPECT_FALSE(d->Active);
    }
    EXPECT_EQ(rig.server.TakeLog(), Log{});
}

TEST(Activation, FailedConnectRaisesItsMessageAndClearsTheLastOne) {
    MergeRig rig;  // nothing installed
    TWord97Merge driver;
    try {
        driver.SetActive(true);
        FAIL();
    } catch (const rtl::Exception& e) {
        EXPECT_STREQ(e.what(), "Unable to start Word - check it is installed");
    }
    // The text can still be read after the exception has been handled, until the next activation
    // clears it.
    EXPECT_EQ(LastMergeError(), "Unable to start Word - check it is installed");
    EXPECT_EQ(driver.ExpectedWordProcessor, wtUnknown);
    EXPECT_FALSE(driver.Active);
    // Data only needs no server, so the same driver can be activated now, and doing so must wipe
    // the old message.
    driver.MergeDestination = umoDataOnly;
    driver.SetActive(true);
    EXPECT_EQ(LastMergeError(), "");
}

TEST(Activation, MergeOptionsWithoutRangeClearTheRange) {
    TWord97Merge driver;
    driver.MergeStartRecord = 5;
    driver.MergeEndRecord = 9;
    // The range survives while moRestrictRecords is among the options; a set without it puts both
    // ends back to 0.
    driver.SetMergeOptions({moRestrictRecords});
    EXPECT_EQ(driver.MergeEndRecord, 9);
    driver.SetMergeOptions({moKeepRunning});
    EXPECT_EQ(driver.MergeStartRecord, 0);
    EXPECT_EQ(driver.MergeEndRecord, 0);
    // 15 is 1 + 2 + 4 + 8, the four lowest bits, one for each option listed.
    EXPECT_EQ(TWprMergeOptions::FromByte(15),
              (TWprMergeOptions{moSuppressBlankLines, moRestrictRecords, moNoPageBreak, moKeepRunning}));
}

// ---- Detection ----------------------------------------------------------------------------

TEST(Detection, Table) {
    // Word is asked first and settles the matter when it is installed: WordPerfect is then not
    // tried, even when the AppInfo call raises an error. Versions 8.0 and 9.0 both answer
    // wtWord97.
    const struct {
        const char* word;       // AppInfo(2) answer; "" none installed; "!" raises
        bool wordPerfect;
        TWprType expected;
    } cases[] = {
        {"", false, wtUnknown},     {"7.0", true, wtWord95},   {"8.0", true, wtWord97},
        {"9.0", false, wtWord97},   {"10.0", false, wtWord95}, {"!", true, wtUnknown},
        {"", true, wtWordPerfect},  {"X", false, wtUnknown},
    };
    for (const auto& c : cases) {
        MergeRig rig;
        if (*c.word) {
            rig.server.Install("Word.Basic");
            if (std::string(c.word) == "!")
                rig.server.Raise("AppInfo", "Automation error");
            else
                rig.server.Answer("AppInfo", c.word);
        }
        if (c.wordPerfect) rig.server.Install("WordPerfect.PerfectScript");
        EXPECT_EQ(FindWordProcessor(), c.expected) << c.word;
        // Detection creates an object just to ask it, and none may stay alive, not even after the
        // error case.
        EXPECT_EQ(rig.server.LiveRoots(), 0) << "released";
        const Log log = rig.server.TakeLog();
        const bool triedWordPerfect =
            std::find(log.begin(), log.end(), "create WordPerfect.PerfectScript") != log.end();
        // The 7.0, 8.0 and error rows have WordPerfect installed as well and must still leave it
        // alone.
        EXPECT_EQ(triedWordPerfect, !*c.word && c.wordPerfect) << c.word;
    }
}

}  // namespace
}  // namespace sv::wordproc
