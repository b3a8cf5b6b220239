// The merge component: settings, connection, merge and data source runs,
// the document scan and the reading of source field names.
#include <gtest/gtest.h>

#include <filesystem>

#include "merge_rig.h"
#include "platform/gui/dialogs_double.h"
#include "platform/rtl/errors.h"
#include "wordproc/merge.h"
#include "wordproc/wpdatfile.h"

namespace sv::wordproc {
namespace {

using svtest::Log;
using svtest::MergeRig;
using Names = std::vector<std::string>;

// Runs the callable and answers the text of the rtl::Exception it throws, or an empty string when
// it returns normally. An exception of another type passes through and fails the test. An
// exception with an empty message would look the same as success, so comparing with "" means
// "nothing raised" as long as the messages hold text.
template <class F>
std::string ErrorOf(F&& f) {
    try {
        f();
    } catch (const rtl::Exception& e) {
        return e.what();
    }
    return "";
}

// Widens ASCII text to little-endian UTF-16 by putting a zero byte after each character, so "AB"
// becomes the four bytes 41 00 42 00. It holds for ASCII alone, and the result is twice as long as
// the input, which matters for the scan limits that are counted in bytes. The zero bytes mean that
// the result must travel as a std::string with its length, not as a C string.
std::string Utf16(const std::string& ascii) {
    std::string out;
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

TEST(Merge, DefaultsAndAbout) {
    TMerge m;
    EXPECT_EQ(m.MergeOptions(), TWprMergeOptions{moKeepRunning});
    EXPECT_EQ(m.About(), "1.00");
    // The setter accepts a value but drops it: the text read back on the next line is still the
    // first one.
    m.SetAbout("2.00");
    EXPECT_EQ(m.About(), "1.00");
    EXPECT_EQ(m.DocType(), dtOld);
    EXPECT_EQ(m.SourceType(), stNew);
    EXPECT_EQ(m.WordProcessor(), wtUnknown);
    EXPECT_EQ(m.MergeDestination(), umoPreview);
    EXPECT_TRUE(m.Fields().empty());
    EXPECT_EQ(m.DataSet(), nullptr);
    EXPECT_FALSE(m.Connected());
}

// Connects first and then tries each guarded setter. The settings are made before
// SetConnected(true), because afterwards the same calls are refused.
TEST(Merge, ConnectedSettingsAreGuarded) {
    MergeRig rig;
    rig.server.InstallRunning("Word.Application");
    TMerge m;
    m.SetWordProcessor(wtWord97);
    m.SetMergeDestination(umoDataOnly);
    m.SetMergeOptions({moRestrictRecords});
    m.SetConnected(true);
    ASSERT_TRUE(m.Connected());
    const std::function<void()> writes[] = {
        [&] { m.SetFields({"A"}); },           [&] { m.SetDataSet(nullptr); },
        [&] { m.SetDocType(dtNew); },          [&] { m.SetSourceType(stStatic); },
        [&] { m.SetWordProcessor(wtWord95); }, [&] { m.SetSourceName("x.txt"); },
        [&] { m.SetDocName("x.doc"); },        [&] { m.SetMergeDestination(umoPrint); },
    };
    // Each refused write must report twice: through the exception and through LastMergeError,
    // which keeps the same text.
    for (const auto& write : writes) {
        EXPECT_EQ(ErrorOf(write), "Cannot set this property on a connected merge object");
        EXPECT_EQ(LastMergeError(), "Cannot set this property on a connected merge object");
    }
    // Reading back two of the refused settings shows that the guard acts before the value is
    // stored: wtWord95 and umoPrint left no trace.
    EXPECT_EQ(m.WordProcessor(), wtWord97);
    EXPECT_EQ(m.MergeDestination(), umoDataOnly);
    // Options may change and reach the driver; without the range option its
    // range is cleared.
    m.MergeStartRecord = 3;
    m.SetMergeOptions({moNoPageBreak});
    EXPECT_EQ(m.Driver()->MergeOptions, TWprMergeOptions{moNoPageBreak});
    // The component still holds the start record 3 assigned above. The new option set lacks
    // moRestrictRecords, so the driver gets 0 in place of it.
    EXPECT_EQ(m.Driver()->MergeStartRecord, 0);
    m.SetConnected(false);
    EXPECT_FALSE(m.Connected());
    // Disconnecting drops the driver altogether, and with it the guard: the SetDocName call
    // refused earlier in this test now takes effect.
    EXPECT_EQ(m.Driver(), nullptr);
    m.SetDocName("x.doc");
    EXPECT_EQ(m.DocName(), "x.doc");
}

TEST(Merge, NoWordProcessorHereRefusesToConnect) {
    MergeRig rig;  // nothing registered, as on this system
    TMerge m;
    // With wtUnknown, connecting first looks for an installed word processor. A failed search must
    // leave the type at wtUnknown and no connection behind.
    EXPECT_EQ(ErrorOf([&] { m.SetConnected(true); }), "Unable to connect - no valid word processor found");
    EXPECT_EQ(m.WordProcessor(), wtUnknown);
    EXPECT_FALSE(m.Connected());
    // A chosen word processor that cannot start leaves no driver either.
    m.SetWordProcessor(wtWordPerfect);
    EXPECT_EQ(ErrorOf([&] { m.SetConnected(true); }), "Unable to start Word Perfect - check it is installed");
    EXPECT_FALSE(m.Connected());
    EXPECT_EQ(m.Driver(), nullptr);
    // The word processor that just failed to start raises nothing here. A source run needs a
    // chosen type but no running program, and that is why wtUnknown is refused below while
    // wtWordPerfect is not.
    EXPECT_EQ(ErrorOf([&] { m.UpdateSource(); }), "");
    m.SetWordProcessor(wtUnknown);
    EXPECT_EQ(ErrorOf([&] { m.UpdateSource(); }),
              "Unable to create merge data source - no valid word processor specified");
}

// The type is left at wtUnknown and a single server is registered, so the connection has one
// candidate to find. The type found is stored in the component and can be read back afterwards.
TEST(Merge, DetectionChoosesTheWordProcessor) {
    MergeRig rig;
    rig.server.Install("WordPerfect.PerfectScript");
    TMerge m;
    m.SetMergeDestination(umoDataOnly);
    m.SetConnected(true);
    EXPECT_EQ(m.WordProcessor(), wtWordPerfect);
    m.SetConnected(false);
}

// A component ready to merge against scripted server answers. The rig is declared before the
// component, so the component is destroyed first, while the server and the merge environment it
// may still use exist. With executeFails the script raises at MailMerge.Execute, after the
// document and its source have been set up.
struct WordMerge {
    MergeRig rig;
    TMerge m;
    explicit WordMerge(bool executeFails = false) {
        rig.server.Install("Word.Application");
        rig.server.Answer("Visible", false);
        rig.server.Answer("ActiveDocument.Name", "letter.doc");
        rig.server.Answer("ActiveDocument.MailMerge.SuppressBlankLines", 0);
        rig.server.Answer("ActiveDocument.MailMerge.MainDocumentType", 0);
        rig.server.Answer("ActiveDocument.MailMerge.Fields.Count", 1);
        // The one path serves twice: as the data source name that the server reports for the
        // document and as the component's own source name, so the two agree.
        const std::string source = rig.MakeFile("names.txt", "Name\r\n");
        rig.server.Answer("ActiveDocument.MailMerge.DataSource.Name", source);
        if (executeFails) rig.server.Raise("ActiveDocument.MailMerge.Execute", "merge failed");
        m.SetWordProcessor(wtWord97);
        m.SetDocName(rig.MakeFile("letter.doc"));
        m.SetSourceName(source);
        // Clears the default moKeepRunning. The merge test below relies on this when it looks for
        // the Quit call in the log.
        m.SetMergeOptions({});
    }
};

// Three rounds cover the ways into and out of Merge: it connects by itself, it uses a connection
// made earlier, or the driver raises halfway. After each of them the component must be
// disconnected. The first and last rounds also check that no server object is still held.
TEST(Merge, MergeEndsDisconnectedAlsoWhenTheDriverRaises) {
    WordMerge ok;
    EXPECT_EQ(ok.m.Merge(), 1);
    EXPECT_FALSE(ok.m.Connected());
    EXPECT_EQ(ok.rig.server.LiveRoots(), 0);
    const Log log = ok.rig.server.TakeLog();
    EXPECT_EQ(log.front(), "create Word.Application");
    EXPECT_NE(std::find(log.begin(), log.end(), "call Quit(-2)"), log.end());

    WordMerge connected;
    connected.m.SetConnected(true);
    connected.m.MergeStartRecord = 2;
    connected.m.MergeEndRecord = 4;
    // The range is assigned before the options because this call passes the options on to the
    // connected driver, and moRestrictRecords is what lets the range count. The end record 4 then
    // shows up in the log as LastRecord=&4.
    connected.m.SetMergeOptions({moRestrictRecords});
    EXPECT_EQ(connected.m.Merge(), 1);
    EXPECT_FALSE(connected.m.Connected());
    const Log log2 = connected.rig.server.TakeLog();
    EXPECT_NE(std::find(log2.begin(), log2.end(), "put ActiveDocument.MailMerge.DataSource.LastRecord=&4"), log2.end());

    WordMerge failing(true);
    // The driver's exception must reach the caller with its own type, after the connection has
    // been taken down. A clean-up placed merely after the driver call would be skipped on this
    // path.
    EXPECT_THROW(failing.m.Merge(), sv::ole::EOleException);
    EXPECT_FALSE(failing.m.Connected());
    EXPECT_EQ(failing.rig.server.LiveRoots(), 0);
}

TEST(Merge, UpdateSourceRunsTheDriversWriterWithItsEvents) {
    MergeRig rig;
    auto ds = svtest::NumberedRows(3);
    // The first two cases differ in the destination alone: a static source is left unwritten for a
    // preview (result 0) but is written for umoDataOnly (result 3, one for each row). The last
    // case shows that WordPerfect changes the extension, so the name src.txt yields src.dat.
    const struct {
        TWprType wp;
        TWprSourceType type;
        TWprMergeDest dest;
        int result;
        const char* file;
    } cases[] = {
        {wtWord97, stStatic, umoPreview, 0, nullptr},
        {wtWord97, stStatic, umoDataOnly, 3, "src.txt"},
        {wtWord95, stNew, umoPrint, 3, "src.txt"},
        {wtWordPerfect, stRefreshed, umoPreview, 3, "src.dat"},
    };
    for (const auto& c : cases) {
        // The rounds share the same file names. Without removing them, a file from the round
        // before would satisfy the existence check or upset the count of files.
        std::filesystem::remove(rig.dir / "src.txt");
        std::filesystem::remove(rig.dir / "src.dat");
        TMerge m;
        m.SetWordProcessor(c.wp);
        m.SetDataSet(ds.get());
        m.SetFields({"Name"});
        m.SetSourceName(rig.dir / "src.txt");
        m.SetSourceType(c.type);
        m.SetMergeDestination(c.dest);
        Log events;
        m.BeforeUpdateSource = [&](TMerge&) { events.push_back("before"); };
        m.AfterUpdateSource = [&](TMerge&) { events.push_back("after"); };
        m.OnSourceUpdating = [&](int percent, bool&) { events.push_back(std::to_string(percent)); };
        EXPECT_EQ(m.UpdateSource(), c.result);
        // The before and after events fire even when nothing is written; the progress calls
        // between them come from the writer and are missing in that case. The order counts too: -2
        // arrives ahead of the percentages.
        EXPECT_EQ(events, c.file ? (Log{"before", "-2", "0", "10", "20", "after"}) : (Log{"before", "after"}));
        if (c.file) {
            EXPECT_TRUE(MergeFileExists(rig.dir / c.file)) << c.file;
        }
        // Adding the two bools counts the files. A sum of 1, together with the check above, proves
        // that the expected file exists and that the other name was not written as well.
        EXPECT_EQ(MergeFileExists(rig.dir / "src.txt") + MergeFileExists(rig.dir / "src.dat"), c.file ? 1 : 0);
        EXPECT_FALSE(m.Connected());
    }
    // Cancelled at the first call: 0 and no file.
    TMerge m;
    m.SetWordProcessor(wtWord97);
    m.SetDataSet(ds.get());
    m.SetFields({"Name"});
    m.SetSourceName(rig.dir / "none.txt");
    m.OnSourceUpdating = [](int, bool& proceed) { proceed = false; };
    EXPECT_EQ(m.UpdateSource(), 0);
    EXPECT_FALSE(MergeFileExists(rig.dir / "none.txt"));
}

// A source run on a connected component must borrow the existing driver and neither replace nor
// release it. Comparing the pointers before and after catches a silent disconnect and reconnect,
// which Connected() alone would miss.
TEST(Merge, UpdateSourceKeepsAConnectedDriver) {
    MergeRig rig;
    rig.server.InstallRunning("Word.Application");
    auto ds = svtest::NumberedRows(2);
    TMerge m;
    m.SetWordProcessor(wtWord97);
    m.SetDataSet(ds.get());
    m.SetFields({"ID", "Name"});
    m.SetSourceName(rig.dir / "src.txt");
    m.SetMergeDestination(umoDataOnly);
    m.SetConnected(true);
    const TwprMerge* driver = m.Driver();
    EXPECT_EQ(m.UpdateSource(), 2);
    EXPECT_TRUE(m.Connected());
    EXPECT_EQ(m.Driver(), driver);
    // Comparing raw bytes fixes the layout: a header line in the order given to SetFields, then
    // one line per row, each ended by CR LF, with no quotes around these plain values.
    EXPECT_EQ(svtest::ReadFileBytes(rig.dir / "src.txt"), "ID,Name\r\n1,N1\r\n2,N2\r\n");
}

// ---- Document scans -------------------------------------------------------------------

TEST(DocumentScan, PathsInDocumentBytes) {
    // The marker fills offsets 0 to 4 of each wtWord95 case. With three filler bytes the letter D
    // sits at offset 8 and its colon at 9, and the path is found. Without filler the colon is at
    // offset 6, too near the marker, and the result is empty. The byte after ".TXT" is kept when
    // it is "!" but does not appear when it is zero.
    const std::string w95 = std::string("\xFF\x95\x80\x13\x3B", 5);
    const struct {
        TWprType kind;
        std::string bytes;
        const char* path;
    } cases[] = {
        // Word 97: the query in UTF-16, then the path through ".TXT".
        {wtWord97, "junk" + Utf16("SELECT * FROM C:\\Data\\names.txt") + std::string(6, '\0'), "C:\\Data\\names.txt"},
        {wtWord97, Utf16("SELECT * FROM \"names.TXT\" ORDER"), "\"names.TXT"},
        {wtWord97, Utf16("select * from C:\\Data\\names.txt"), ""},
        {wtWord97, "abc" + Utf16("SELECT * FROM"), ""},
        {wtWord97, Utf16("SELECT * FROM C:\\Data\\na"), ""},
        {wtWord97, Utf16("SELECT * FROM ") + Utf16(std::string(160, 'x') + ".txt"), ""},  // beyond 300 bytes
        {wtWord97, Utf16("SELECT * FROM a.TX"), ""},
        // Word 95: the marker, 8 bytes on the drive letter's ":", through
        // ".TXT" and one more byte.
        {wtWord95, w95 + "abcXYZC:\\MERGE\\LIST.TXT" + std::string(1, '\0') + "tail", "C:\\MERGE\\LIST.TXT"},
        {wtWord95, w95 + "...D:\\a.txt!", "D:\\a.txt!"},
        {wtWord95, w95 + "...D:\\a.tx", ""},
        {wtWord95, w95 + "D:\\", ""},
        {wtWord95, w95, ""},
        {wtWord95, w95 + "...D:" + std::string(300, 'y') + ".TXT", ""},
        // WordPerfect: the nearest ":\" before ".DAT".
        {wtWordPerfect, Utf16("xx C:\\Merge\\clients.dat rest"), "C:\\Merge\\clients.dat"},
        {wtWordPerfect, Utf16("C:\\a:b\\c.DAT"), "C:\\a:b\\c.DAT"},
        {wtWordPerfect, Utf16(":\\c.DAT"), ""},
        {wtWordPerfect, Utf16("C:\\") + Utf16(std::string(200, 'z') + ".DAT"), ""},
        {wtWordPerfect, Utf16("C:\\c.DA"), ""},
        {wtUnknown, Utf16("SELECT * FROM C:\\a.txt"), ""},
    };
    // An empty path means that nothing was found. The comparison covers the full length, so a
    // stray trailing byte would fail. The long Word 97 name has 164 characters, which is 328 bytes
    // in UTF-16 and so past the limit of 300. For the quoted name the opening quote stays in the
    // result, while the closing one falls after ".TXT" and is cut off.
    for (const auto& c : cases) EXPECT_EQ(ScanDocumentSource(c.bytes, c.kind), c.path) << c.kind << " " << c.path;
}

TEST(DocumentScan, FindSourceSetsNameAndFields) {
    MergeRig rig;
    const std::string source = rig.MakeFile("names.txt", "Name,\"Home town\"\r\nSmith,\"New York\"\r\n");
    const struct {
        std::string query;  // what follows the query in the document
        int result;
    } cases[] = {
        {" " + source, 1},
        {" names.txt", 1},               // relative to the document's folder
        {" " + rig.dir / "gone.txt", -1},
    };
    for (const auto& c : cases) {
        TMerge m;
        m.SetWordProcessor(wtWord97);
        // The document is written anew in each round, in the same folder as names.txt, which is
        // what makes the relative name resolvable. The zero bytes after the query stand between
        // the path and the end of the file.
        m.SetDocName(rig.MakeFile("letter.doc", "head" + Utf16("SELECT * FROM" + c.query) + std::string(4, '\0')));
        EXPECT_EQ(m.FindSource(), c.result) << c.query;
        // A relative name comes back as the full path. When the query names a file that does not
        // exist, the result is -1 and the name is not kept, so both the source name and the fields
        // stay empty.
        EXPECT_EQ(m.SourceName(), c.result == 1 ? source : "");
        EXPECT_EQ(m.Fields(), c.result == 1 ? (Names{"Name", "Home town"}) : Names{});
    }
    // A lower-case query is not found; nor is anything for a document of
    // another kind, whose source is then left as it was.
    TMerge m;
    m.SetWordProcessor(wtWord97);
    m.SetDocName(rig.MakeFile("lower.doc", Utf16("select * from " + source)));
    EXPECT_EQ(m.FindSource(), -1);
    std::string kept = "kept";
    // The two calls differ in what they do to the caller's string: a .wpd document leaves it
    // untouched, while a .frm name whose file is missing empties it. A caller therefore cannot
    // take a non-empty string as proof that a source was found.
    FindDocumentSource(rig.MakeFile("letter.wpd", Utf16(source)), wtWordPerfect, kept);
    EXPECT_EQ(kept, "kept");
    FindDocumentSource(rig.dir / "missing.frm", wtWordPerfect, kept);
    EXPECT_EQ(kept, "");
    TMerge none;
    EXPECT_EQ(none.FindSource(), -1);
}

// Every kept input of the scan's fuzz target scans without leaving its bytes.
TEST(DocumentScan, FuzzCorpusReplays) {
    namespace fs = std::filesystem;
    // The build has to define SV_SOURCE_ROOT. If the folder is missing, the directory iterator
    // throws and the test fails instead of passing with nothing scanned.
    const fs::path dir =
        fs::path(SV_SOURCE_ROOT) / "fuzz" / "corpus" / "docsource";
    int files = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        ++files;
        const std::string bytes = svtest::ReadFileBytes(entry.path().string());
        // Each input goes through all three scans, whatever kind it was kept for. The results are
        // dropped because the check is that the scan returns; a read just outside the bytes may
        // need a memory checker to show up.
        for (TWprType kind : {wtWord95, wtWord97, wtWordPerfect}) ScanDocumentSource(bytes, kind);
    }
    // Without this count an empty folder would pass unnoticed.
    EXPECT_GT(files, 0) << dir;
}

// ---- Source fields -----------------------------------------------------------------------------

TEST(SourceFields, FirstLineOfATextSource) {
    // Commas and blanks both separate names, so "a b" gives two fields. An empty name between two
    // commas is kept, but a trailing comma adds none. Inside quotes a doubled quote stands for
    // one, and a missing closing quote is tolerated. A blank first line gives no fields, and the
    // second line is not tried in its place.
    const struct {
        const char* text;
        Names fields;
    } cases[] = {
        {"Name,\"Home town\"\r\nSmith,\"New York\"\r\n", {"Name", "Home town"}},
        {"  a , b ,c\r\n", {"a", "b", "c"}},
        {"a,,b\n", {"a", "", "b"}},
        {"a,\n", {"a"}},
        {"\"x\"\"y\",z", {"x\"y", "z"}},
        {"a b\r\n", {"a", "b"}},
        {"\"open", {"open"}},
        {"\r\nA,B\r\n", {}},
    };
    MergeRig rig;
    for (const auto& c : cases) {
        TMerge m;
        m.SetWordProcessor(wtWord95);
        // The old entry shows that reading replaces the list and does not append to it, even when
        // the new list is empty.
        m.SetFields({"old"});
        m.ReadSourceFields(rig.MakeFile("s.txt", c.text));
        EXPECT_EQ(m.Fields(), c.fields) << c.text;
    }
    // An empty file has no first line: the fields stay.
    TMerge m;
    m.SetWordProcessor(wtWord97);
    m.SetFields({"old"});
    // The upper-case extension is accepted as a text source. A file of no bytes differs from one
    // with a blank first line: here the list is kept, there it is cleared.
    m.ReadSourceFields(rig.MakeFile("empty.TXT", ""));
    EXPECT_EQ(m.Fields(), Names{"old"});
}

TEST(SourceFields, NamesOfAMergeDataFile) {
    MergeRig rig;
    const struct {
        const char* names;
        Names fields;
    } cases[] = {
        {"First Name;City;Zip", {"First Name", "City", "Zip"}},
        {"A;B;", {"A", "B"}},
        {";A", {"", "A"}},
        {" A ; B", {"A", "B"}},
    };
    for (const auto& c : cases) {
        TWPDatFile file;
        const std::string path = rig.dir / "s.dat";
        file.CreateDataFile(path, 2);
        file.WriteFieldNames(c.names, 2);
        // The file has to be closed before it is read back, since ReadSourceFields opens it by
        // path through a different object.
        file.CloseDataFile();
        TMerge m;
        m.SetWordProcessor(wtWordPerfect);
        m.ReadSourceFields(path);
        // Only semicolons separate here, so "First Name" keeps its inner blank, while blanks
        // around a name are trimmed. A leading semicolon gives an empty first name; a trailing one
        // adds nothing.
        EXPECT_EQ(m.Fields(), c.fields) << c.names;
    }
}

TEST(SourceFields, Refusals) {
    MergeRig rig;
    TMerge m;
    m.SetWordProcessor(wtWord97);
    EXPECT_EQ(ErrorOf([&] { m.ReadSourceFields("x.csv"); }), "Unable to process the source file type: x.csv");
    const std::string missing = rig.dir / "gone.txt";
    EXPECT_EQ(ErrorOf([&] { m.ReadSourceFields(missing); }), "The data Source " + missing + " cannot be found");
    m.SetWordProcessor(wtWordPerfect);
    EXPECT_EQ(ErrorOf([&] { m.ReadSourceFields("x.txt"); }), "Unable to process the source file type: x.txt");
    m.SetWordProcessor(wtUnknown);
    EXPECT_EQ(ErrorOf([&] { m.ReadSourceFields("x.csv"); }), "");
}

// Positions count from 1, and the position returned lies just behind the separator. In "A;B;" the
// token A starts at 1 and the next one at 3; B then ends at the semicolon in position 4, giving 5.
// A last token without a separator ends one past the text, so ";A" read from 2 gives 3. Starting
// past the end yields an empty token and leaves the position alone.
TEST(SourceFields, TokensAndByteComparison) {
    const struct {
        const char* text;
        int from;
        const char* token;
        int next;
    } tokens[] = {
        {"A;B;", 1, "A", 3}, {"A;B;", 3, "B", 5}, {";A", 1, "", 2}, {";A", 2, "A", 3}, {"  x \t;y", 1, "x", 7},
        {"abc", 4, "", 4},
    };
    for (const auto& t : tokens) {
        int position = t.from;
        // The old content shows that an empty token really overwrites the string.
        std::string token = "stale";
        NextFieldToken(t.text, position, token);
        EXPECT_EQ(token, t.token) << t.text << t.from;
        EXPECT_EQ(position, t.next) << t.text << t.from;
    }
    const auto* a = reinterpret_cast<const uint8_t*>("select * fRom");
    const auto* b = reinterpret_cast<const uint8_t*>("SELECT * FROM");
    EXPECT_EQ(CompareBytesNoCase(a, b, 13), 0);
    // The result is the difference of the first unequal pair after case folding, here D against C,
    // which gives 1 and not merely a sign.
    EXPECT_EQ(CompareBytesNoCase(reinterpret_cast<const uint8_t*>("ABD"), reinterpret_cast<const uint8_t*>("abc"), 3), 1);
    // The two characters lie 32 apart, just like the two cases of a letter, so folding by that
    // distance without testing for letters would wrongly give 0. A length of 0 still compares one
    // byte, so both pointers must have at least one to read.
    EXPECT_EQ(CompareBytesNoCase(reinterpret_cast<const uint8_t*>("{"), reinterpret_cast<const uint8_t*>("["), 0),
              '{' - '[');  // at least the first byte; braces are not letters
}

}  // namespace
}  // namespace sv::wordproc
