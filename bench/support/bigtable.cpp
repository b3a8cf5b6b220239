/*
 * Builds a benchmark table in two stages: the component's table structure lays out the file, then
 * the engine's exports fill it row by row. MakeBigTable asks the engine for each field's offset
 * and size, and the Put methods write through those. One RowImage buffer serves every row.
 */
#include "bigtable.h"

#include <cstdlib>
#include <cstring>

#include "component/sorvandel.h"
#include "component/tablestructure.h"
#include "platform/rtl/shortstring.h"

namespace svbench {

// memcpy because an offset in the packed record need not be aligned for the type.
void RowImage::PutInt(int field, int32_t v) { std::memcpy(Record.data() + Offsets[size_t(field)], &v, 4); }

void RowImage::PutDouble(int field, double v) { std::memcpy(Record.data() + Offsets[size_t(field)], &v, 8); }

// Copies at most room - 1 bytes, so the zero fill keeps a terminator: with a size of 21, a
// 25-character text is cut to 20.
void RowImage::PutText(int field, const std::string& text) {
    const auto room = static_cast<std::size_t>(Sizes[size_t(field)]);
    std::memcpy(Record.data() + Offsets[size_t(field)], text.data(), std::min(text.size(), room - 1));
}

BigTable MakeBigTable(const char* folder, const char* file, const std::vector<BenchField>& fields, int32_t records,
                      const std::function<void(int32_t, RowImage&)>& fill) {
    BigTable t;
    std::string tmpl = std::string("/tmp/") + folder + "-XXXXXX";
    // mkdtemp replaces the X's in place, so tmpl holds the real folder name afterwards.
    if (!mkdtemp(tmpl.data())) std::abort();
    t.Dir = tmpl;
    t.Path = t.Dir + "/" + file;
    {
        sv::component::TSorvandel owner;
        sv::component::TTableStructure s(owner);
        for (const BenchField& f : fields) s.AddNewField(f.Name, f.Type, f.Size, false, "", "", "");
        // Needs at least one field, as front() on an empty vector is undefined.
        s.AddNewIndex("", {fields.front().Name});
        if (s.CreateNewTable(t.Path) < 0) std::abort();
    }
    const TUserHandle h = DLL_Connect(1);
    const sv::rtl::ShortString name(t.Path);
    if (DLL_OpenTable(h, name.data(), SV_OPEN_READ_WRITE) < 0) std::abort();
    RowImage row;
    row.Record.resize(static_cast<std::size_t>(DLL_RecordSize(h)));
    row.Offsets.resize(fields.size());
    row.Sizes.resize(fields.size());
    for (std::size_t i = 0; i < fields.size(); ++i) {
        char type = 0;
        DLL_FieldInfo(h, static_cast<int32_t>(i), &row.Offsets[i], &row.Sizes[i], &type);
    }
    for (int32_t i = 1; i <= records; ++i) {
        DLL_InitNewRecord(h, row.Record.data());
        for (std::size_t f = 0; f < fields.size(); ++f) {
            // The record starts with one presence byte per field, at the field's own index.
            row.Record[f] = 1;
            if (fields[f].Type == sv::db::ftString)
                std::memset(row.Record.data() + row.Offsets[f], 0, static_cast<std::size_t>(row.Sizes[f]));
        }
        fill(i, row);
        DLL_MoveToDB(h, row.Record.data());
        DLL_PostNewRecord(h);
    }
    DLL_CloseTable(h);
    DLL_Disconnect(h);
    return t;
}

}  // namespace svbench
