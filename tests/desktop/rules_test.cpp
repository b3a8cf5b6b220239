// The table window's and main form's decisions that need no window.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "desktop/childrules.h"
#include "desktop/childwin.h"
#include "desktop/launch.h"
#include "desktop/recentlist.h"
#include "desktop/windowprefs.h"
#include "support/tempdir.h"

namespace {

using namespace sv::desktop;
using sv::db::TFieldType;

// With whole word off the search text has to open the field's text; with it on the two have to be
// equal. Case folding is a separate choice that applies to both ways of matching.
TEST(FindDlgMatchRule, CaseWholeWordAndEmptyText) {
    struct Case {
        const char* text;
        const char* search;
        bool matchCase, wholeWord, expected;
    };
    // In the last row the bytes E9 and C9 are the small and the capital accented e of Latin-1. The
    // t would fold to T, but the first bytes stay different, so the row expects no match even with
    // case ignored.
    const Case cases[] = {
        {"abc", "AB", false, false, true},    // prefix, case folded
        {"cab", "AB", false, false, false},   // inside, not a prefix
        {"abc", "AB", true, false, false},    // case kept
        {"ABC", "AB", true, false, true},
        {"abc", "ABC", false, true, true},    // whole word: equal
        {"abcd", "ABC", false, true, false},
        {"abc", "", false, false, false},     // empty text finds nothing ...
        {"", "", false, false, false},
        {"", "", false, true, true},          // ... unless whole word meets an empty field
        {"abc", "", false, true, false},
        {"\xE9t\xE9", "\xC9T", false, false, false},   // only a-z fold
    };
    for (const Case& c : cases)
        EXPECT_EQ(FindDlgMatch(c.text, c.search, c.matchCase, c.wholeWord), c.expected)
            << c.text << " / " << c.search << " case " << c.matchCase << " word " << c.wholeWord;
}

// The result is a position in the index list, or -1 when no index serves the column or its type
// cannot be sorted on.
TEST(SortButtonRule, TextPrefixLowestIndexAndRefusedTypes) {
    // The order of this list matters: "Names;City" at 1 stands before "Name;Id" at 2, and both
    // begin with "Name", so the lookup shows that the lower position wins. "City" also occurs
    // inside entry 1, but not at its start, so that column gets 3.
    const std::vector<std::string> indexes = {"Id", "Names;City", "Name;Id", "City"};
    EXPECT_EQ(IndexForColumn(sv::db::ftString, "Name", indexes), 1);   // "Names;City" begins with "Name"
    EXPECT_EQ(IndexForColumn(sv::db::ftString, "City", indexes), 3);
    EXPECT_EQ(IndexForColumn(sv::db::ftInteger, "Id", indexes), 0);
    EXPECT_EQ(IndexForColumn(sv::db::ftString, "name", indexes), -1);  // case-sensitive
    EXPECT_EQ(IndexForColumn(sv::db::ftString, "Zip", indexes), -1);
    // "Id" is the column that gave 0 for an integer field above, so the -1 here and in the loop
    // below can only come from the field type.
    EXPECT_EQ(IndexForColumn(sv::db::ftBoolean, "Id", indexes), -1);
    for (TFieldType blob : {sv::db::ftMemo, sv::db::ftGraphic, sv::db::ftFmtMemo, sv::db::ftBlob})
        EXPECT_EQ(IndexForColumn(blob, "Id", indexes), -1);
}

TEST(LaunchRule, AddressPrefixes) {
    struct Case {
        const char* text;
        const char* address;
    };
    const Case cases[] = {
        {"www.example.com", "http://www.example.com"},
        {"http://www.example.com", "http://www.example.com"},
        {"ada@example.com", "mailto:ada@example.com"},
        {"mailto:ada@example.com", "mailto:ada@example.com"},
        {"/home/ada/notes.txt", "/home/ada/notes.txt"},
        {"plain words", "plain words"},
        {"ada@example", "ada@example"},   // no "." : no mail address
        // An address with a scheme of its own keeps it and gains nothing.
        {"https://www.tavon.com", "https://www.tavon.com"},
        {"ftp://www.tavon.com/pub", "ftp://www.tavon.com/pub"},
        {"HTTPS://www.tavon.com", "HTTPS://www.tavon.com"},
        {"ftp://ada@www.tavon.com", "ftp://ada@www.tavon.com"},
        {"www.tavon.com:8080", "http://www.tavon.com:8080"},  // a port is no scheme
    };
    for (const Case& c : cases) EXPECT_EQ(LaunchAddress(c.text), c.address) << c.text;
}

TEST(LaunchRule, OnlyInertTargetsArePermitted) {
    svtest::TempDir dir;
    const std::string doc = dir / "notes.txt", script = dir / "run.sh", entry = dir / "x.desktop";
    // The files must exist, because a path is judged by what is on disk. Each stream is a
    // temporary that closes at the end of its statement, and new files get no execute bit, so
    // after the chmod only the script is executable.
    for (const auto& p : {doc, script, entry}) std::ofstream(p) << "text";
    ::chmod(script.c_str(), 0755);
    // The address is a std::string because some rows are built from the temporary folder's path
    // while the test runs; a plain pointer into such a temporary would dangle.
    struct Case {
        std::string address;
        bool permitted;
    };
    const Case cases[] = {
        {"http://example.com/a?b=c", true},
        {"HTTPS://example.com", true},
        {"ftp://example.com/file", true},
        {"mailto:ada@example.com", true},
        {doc, true},
        {script, false},                  // executable
        {entry, false},                   // desktop entry runs its command
        {dir.path(), false},              // a folder
        {dir / "missing.txt", false},
        {"-e http://example.com", false}, // an option
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"http://exa mple.com", false},   // a blank splits nothing here, but is refused
        {"http://example.com\n--help", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(LaunchPermitted(c.address), c.permitted) << c.address;
    EXPECT_EQ(LaunchFailedMessage("x"), "The launch failed for: x. Check it is a valid format to launch for another program");
}

TEST(WindowPrefsText, ParseCases) {
    // An empty optional means the text asks for no change to that setting, which differs from a
    // request for 0 or false.
    struct Case {
        const char* text;
        bool maximize;
        std::optional<int> height, width;
        std::optional<bool> h, v;
    };
    // Fields are read from the left, and a size that is no number ends the reading: "300,y,1,1"
    // keeps height 300 but sets neither width nor lines. Height and width both 0 ask for a
    // maximized window, so the first row leaves the two sizes empty.
    const Case cases[] = {
        {"0,0,0,1", true, {}, {}, false, true},
        {"300,500,1", false, 300, 500, {}, {}},      // lines left alone
        {"215,429,1,0", false, 215, 429, true, false},
        {"", false, {}, {}, {}, {}},
        {"x,1,1,1", false, {}, {}, {}, {}},
        {"300,y,1,1", false, 300, {}, {}, {}},       // height kept, the rest stops
        {"300,500,x,1", false, 300, 500, true, true}, // not exactly "0": lines shown
        {" 300 ,500,0,0", false, 300, 500, false, false},
    };
    for (const Case& c : cases) {
        const TPrefsRequest r = ParseWindowPrefs(c.text);
        EXPECT_EQ(r.Maximize, c.maximize) << c.text;
        EXPECT_EQ(r.Height, c.height) << c.text;
        EXPECT_EQ(r.Width, c.width) << c.text;
        EXPECT_EQ(r.HLines, c.h) << c.text;
        EXPECT_EQ(r.VLines, c.v) << c.text;
    }
    EXPECT_EQ(FormatWindowPrefs({215, 429, true, false}), "215,429,1,0");
    // Zero sizes are written out as they are, and the parser above reads "0,0" back as maximized.
    EXPECT_EQ(FormatWindowPrefs({0, 0, true, true}), "0,0,1,1");
}

TEST(RecentListRule, MovesToNewestWithoutRegardToCase) {
    TRecentList list;
    list.Add("/t/A.svi", "1,1,1,1");
    list.Add("/t/B.svi", "2,2,1,1");
    list.Add("/T/a.SVI", "3,3,0,0");
    // The third name equals the first when case is ignored, so the older entry goes and the new
    // one joins the end with its own spelling and settings: two entries, the newest at index 1.
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.Names()[1], "/T/a.SVI");
    EXPECT_EQ(list.PrefsFor("/t/a.svi"), "3,3,0,0");
    EXPECT_EQ(list.PrefsFor("/t/none.svi"), "");
    for (int i = 0; i < 12; ++i) list.Add("/t/" + std::to_string(i) + ".svi", "");
    // The list itself is not cut: 2 entries and 12 new names make 14. Storing starts at index 4,
    // which leaves out the oldest four and keeps the ten newest, 4 to 13.
    EXPECT_EQ(list.Count(), 14);
    EXPECT_EQ(list.FirstStored(), 4);
    EXPECT_EQ(FileNameOf("/a/b/c.svi"), "c.svi");
    EXPECT_EQ(FileNameOf("c.svi"), "c.svi");
}

TEST(StatusTexts, PositionAndState) {
    EXPECT_EQ(RecordPositionText(1, 3), "Rec 1 of 3");
    // A position of -1 on an empty table is shown as 0.
    EXPECT_EQ(RecordPositionText(-1, 0), "Rec 0 of 0");
    EXPECT_EQ(StateText(sv::db::dsInactive), "Closed");
    EXPECT_EQ(StateText(sv::db::dsBrowse), "Browse");
    EXPECT_EQ(StateText(sv::db::dsEdit), "Edit");
    EXPECT_EQ(StateText(sv::db::dsInsert), "Insert");
    EXPECT_EQ(StateText(sv::db::dsSetKey), "");
    // The separator goes between values and an empty value keeps its place, so the text ends with
    // a separator.
    EXPECT_EQ(JoinRecordText({"1", "Ada", ""}), "1 , Ada , ");
}

TEST(PopupRule, ItemsPerFieldType) {
    struct Case {
        TFieldType type;
        bool quick, third, launch;
    };
    // The untyped blob goes with the integer here, not with the memo and graphic types: it has the
    // quick item and no third one.
    const Case cases[] = {
        {sv::db::ftMemo, false, true, false},    {sv::db::ftGraphic, false, true, false},
        {sv::db::ftFmtMemo, false, true, false}, {sv::db::ftString, true, true, true},
        {sv::db::ftInteger, true, false, false}, {sv::db::ftBlob, true, false, false},
    };
    for (const Case& c : cases) {
        const TPopupItems items = PopupItemsFor(c.type);
        EXPECT_EQ(items.Quick, c.quick) << c.type;
        EXPECT_EQ(items.Third, c.third) << c.type;
        EXPECT_EQ(items.ThirdIsLaunch, c.launch) << c.type;
    }
}

TEST(CommandLineRule, ExistingTablesInAnyCase) {
    svtest::TempDir dir;
    // Each name tests one condition: the case of the ending, a different ending, or ".svi" that is
    // not last. The folder made next has the right ending but is no file.
    for (const char* name : {"a.svi", "B.SVI", "c.Svi", "notes.txt", "d.svi.bak"}) std::ofstream(dir / name) << "x";
    ::mkdir((dir / "folder.svi").c_str(), 0755);
    EXPECT_TRUE(IsTableArgument(dir / "a.svi"));
    EXPECT_TRUE(IsTableArgument(dir / "B.SVI"));
    EXPECT_TRUE(IsTableArgument(dir / "c.Svi"));
    EXPECT_FALSE(IsTableArgument(dir / "notes.txt"));
    EXPECT_FALSE(IsTableArgument(dir / "d.svi.bak"));
    EXPECT_FALSE(IsTableArgument(dir / "missing.svi"));
    EXPECT_FALSE(IsTableArgument(dir / "folder.svi"));
}

TEST(CopyRenameRule, ARelativeNameIsTakenFromTheChosenTablesFolder) {
    // The folder part of the chosen path is put before the typed name as plain text, so ".." and
    // "." stay in the result. An absolute name is taken as typed, and a chosen table without a
    // folder adds nothing.
    const struct {
        const char* chosen;
        const char* typed;
        const char* expected;
    } cases[] = {
        {"/home/ann/tables/Expenses.svi", "backup", "/home/ann/tables/backup"},
        {"/home/ann/tables/Expenses.svi", "Copy.svi", "/home/ann/tables/Copy.svi"},
        {"/home/ann/tables/Expenses.svi", "/tmp/Copy.svi", "/tmp/Copy.svi"},
        {"/home/ann/tables/Expenses.svi", "old/Copy.svi", "/home/ann/tables/old/Copy.svi"},
        {"/home/ann/tables/Expenses.svi", "../Up", "/home/ann/tables/../Up"},
        {"/home/ann/tables/Expenses.svi", "./here", "/home/ann/tables/./here"},
        {"/Expenses.svi", "backup", "/backup"},
        {"Expenses.svi", "backup", "backup"},
        {"data/Expenses.svi", "sub/x", "data/sub/x"},
    };
    for (const auto& c : cases) EXPECT_EQ(DestinationBeside(c.chosen, c.typed), c.expected) << c.chosen << " " << c.typed;
}

TEST(CopyRenameRule, TheMessageNamesTheTablesInformationFileWhole) {
    // Here "." and ".." are resolved and the ending becomes ".svi", whether the destination had
    // none or another: "Copy.old" is shown as "Copy.svi".
    const struct {
        const char* destination;
        const char* shown;
    } cases[] = {
        {"/home/ann/tables/backup", "/home/ann/tables/backup.svi"},
        {"/home/ann/tables/../Up", "/home/ann/Up.svi"},
        {"/home/ann/./tables/sub/Copy.svi", "/home/ann/tables/sub/Copy.svi"},
        {"/home/ann/tables/Copy.old", "/home/ann/tables/Copy.svi"},
    };
    for (const auto& c : cases) EXPECT_EQ(WhereTableWent(c.destination), c.shown) << c.destination;
    // A relative name is shown from the working folder, where the engine
    // takes it from.
    EXPECT_EQ(WhereTableWent("rel/t"), (std::filesystem::current_path() / "rel/t.svi").string());
}

TEST(FormViewLayout, RowsStepsAndWidths) {
    const int w = 11;
    // A memo then a string: 40 and 460, the label 10 above.
    auto rows = LayoutFormView({{sv::db::ftMemo, 10}, {sv::db::ftString, 20}}, w);
    // Each row pairs the field's index with its placement. The memo takes a fixed 400 width
    // whatever its display width, and the next row starts 420 lower, at 40 + 420 = 460.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].second.Top, 40);
    EXPECT_EQ(rows[0].second.Left, 100);
    EXPECT_EQ(rows[0].second.Width, 400);
    EXPECT_EQ(rows[1].second.Top, 460);
    EXPECT_EQ(rows[1].second.LabelTop, 450);
    EXPECT_EQ(rows[1].second.Left, 140);
    EXPECT_EQ(rows[1].second.Width, 20 * w);
    // Display width 3 (and up to 5) gets six "W"; 6 gets its own.
    rows = LayoutFormView({{sv::db::ftString, 3}, {sv::db::ftString, 5}, {sv::db::ftString, 6}}, w);
    // Six characters is the least width, so display widths 3, 5 and 6 all come to 6 * 11 = 66.
    EXPECT_EQ(rows[0].second.Width, 6 * w);
    EXPECT_EQ(rows[1].second.Width, 6 * w);
    EXPECT_EQ(rows[2].second.Width, 6 * w);
    // An untyped blob gets no row and leaves no gap.
    rows = LayoutFormView({{sv::db::ftInteger, 10}, {sv::db::ftBlob, 0}, {sv::db::ftString, 10}}, w);
    ASSERT_EQ(rows.size(), 2u);
    // The first member still counts the skipped blob, so the string is field 2 although it is the
    // second row. Its top is 40 + 40 = 80, one plain row below the integer.
    EXPECT_EQ(rows[1].first, 2);
    EXPECT_EQ(rows[1].second.Top, 80);
}

}  // namespace
