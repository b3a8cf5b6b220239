// A program of the kind a user of the engine and the dataset component
// writes: it creates a table with a primary and a secondary index, inserts
// records, searches by key, restricts a range, filters with an expression,
// keeps a memo through a blob stream, and rebuilds the table.
//
//   phonebook [FOLDER]    makes FOLDER/people.svi (the current folder without one)
//
// The README quotes this program and its output; a test runs it.
#include <cstdio>
#include <string>
#include <vector>

#include "component/sorvandel.h"
#include "platform/rtl/cp1252.h"
#include "platform/rtl/errors.h"

namespace {

using sv::component::TSorvandel;

// Table strings are Windows-1252 bytes; this program's own texts are UTF-8.
std::string ToTable(const std::string& utf8) { return sv::rtl::Utf8ToCp1252(utf8).value_or("?"); }

std::string Shown(const sv::db::TField& field) {
    return field.IsNull() ? "(null)" : sv::rtl::Cp1252ToUtf8(field.AsString());
}

void PrintRecord(TSorvandel& people) {
    std::printf("  %d %s, %s\n", people.FieldByName("ID").AsInteger(), Shown(people.FieldByName("NAME")).c_str(),
                Shown(people.FieldByName("BORN")).c_str());
}

void PrintAll(TSorvandel& people) {
    for (people.First(); !people.Eof(); people.Next()) PrintRecord(people);
}

void Add(TSorvandel& people, int id, const std::string& name, const std::string& born) {
    people.Append();
    people.FieldByName("ID").SetAsInteger(id);
    people.FieldByName("NAME").SetAsString(ToTable(name));
    people.FieldByName("BORN").SetAsString(born);
    people.Post();
}

}  // namespace

int main(int argc, char** argv) {
    const std::string table = (argc > 1 ? std::string(argv[1]) + "/" : std::string()) + "people.svi";
    try {
        TSorvandel people;
        people.SetTableName(table);
        people.FieldDefs().Add("ID", sv::db::ftInteger);
        people.FieldDefs().Add("NAME", sv::db::ftString, 20);
        people.FieldDefs().Add("BORN", sv::db::ftDate);
        people.FieldDefs().Add("NOTES", sv::db::ftMemo);
        people.IndexDefs().Add("", "ID", sv::db::ixPrimary);   // the first index is the primary one
        people.IndexDefs().Add("ByBorn", "BORN;ID", 0);
        people.CreateTable();
        people.Open();

        Add(people, 1, "Anna Berg", "3/15/1968");
        Add(people, 2, "Zoë Lindqvist", "7/4/1976");
        Add(people, 3, "Carl Öberg", "12/31/1979");
        Add(people, 4, "Bo Ek", "1/1/1980");
        Add(people, 5, "Maximiliane von Hohenberg", "2/29/1984");   // cut to the field's 20 bytes
        Add(people, 6, "", "5/5/1955");                            // stored as null
        std::printf("All, by ID:\n");
        PrintAll(people);

        // A key search on the current index (the primary one): key values
        // are texts, one per leading field of the index.
        std::printf("FindKey 3:\n");
        if (people.FindKey({"3"})) PrintRecord(people);

        // A memo written and read through a blob stream; the value goes to
        // the table with the record's post.
        people.Edit();
        {
            const std::string memo = ToTable("Met at the Göteborg fair.");
            auto out = people.CreateBlobStream(people.FieldByName("NOTES"), sv::db::bmWrite);
            out->WriteBuffer(memo.data(), static_cast<int64_t>(memo.size()));
        }
        people.Post();
        {
            auto in = people.CreateBlobStream(people.FieldByName("NOTES"), sv::db::bmRead);
            std::string memo(static_cast<std::size_t>(in->Size()), '\0');
            in->ReadBuffer(memo.data(), static_cast<int64_t>(memo.size()));
            std::printf("Memo of 3: %s\n", sv::rtl::Cp1252ToUtf8(memo).c_str());
        }

        // A range on the secondary index: the values given cover its first
        // field; the others are open at both ends.
        people.SetIndexName("ByBorn");
        people.setRange({"1/1/1970"}, {"12/31/1979"});
        std::printf("Range 1/1/1970 to 12/31/1979 on ByBorn:\n");
        PrintAll(people);
        people.CancelRange();

        // A filter expression: fields against constants; a date constant is
        // a text, and 'B*' matches the names that begin with B.
        people.SetFilterText("BORN < '1/1/1970' OR NAME = 'B*'");
        people.SetFiltered(true);
        std::printf("Filter BORN < '1/1/1970' OR NAME = 'B*':\n");
        PrintAll(people);
        people.SetFiltered(false);

        // A failure inside an engine call leaves as ESorvandelError with the
        // engine's message; the record stays in insert mode until cancelled.
        try {
            Add(people, 1, "Anna Again", "1/1/2000");
        } catch (const sv::component::ESorvandelError& e) {
            std::printf("Second ID 1: %s\n", e.what());
            people.Cancel();
        }

        // The rebuild works on a closed table: it makes the data and index
        // files anew from the records that can be read.
        people.Close();
        int recovered = 0, damaged = 0;
        if (people.RebuildSorvandel(recovered, damaged) >= 0)
            std::printf("Rebuilt: %d records recovered, %d damaged\n", recovered, damaged);
        return 0;
    } catch (const sv::rtl::Exception& e) {
        std::fprintf(stderr, "phonebook: %s\n", e.what());
        return 1;
    }
}
