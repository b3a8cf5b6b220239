#pragma once
// TSVFieldList and TSVIndexList: the definitions of a new table, built by the
// caller and read by the engine's table writer through GetFieldCount, Field,
// GetIndexCount, IndexName and IndexFields only.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "definitions/fielddescriptor.h"
#include "definitions/fieldtypes.h"
#include "platform/rtl/shortstring.h"

namespace sv {

class TSVFieldList {
public:
    void Clear();
    int GetFieldCount() const;
    // A copy of record i; rtl::EListError outside the list.
    TFieldSpec Field(int i) const;
    int IndexOfName(const rtl::ShortString& name) const;
    void Trim();
    void AddField(bool isNew, int index, const rtl::ShortString& name, char typeChar,
                  int size, int offset, bool required, const rtl::ShortString& def,
                  const rtl::ShortString& min, const rtl::ShortString& max);
private:
    std::vector<std::unique_ptr<TFieldSpec>> items_;
};

// A list of field numbers (pointer-sized integers in the original layout).
using TFieldNumberList = std::vector<intptr_t>;

class TSVIndexList {
public:
    void Clear();
    int GetIndexCount() const;
    rtl::ShortString IndexName(int i) const;
    // Stays owned by the index list.
    const TFieldNumberList& IndexFields(int i) const;
    int IndexOfName(const rtl::ShortString& name) const;
    void Trim();
    // Overwriting with a longer list than the stored one raises rtl::EListError
    // and changes nothing.
    void AddIndex(bool isNew, int index, const rtl::ShortString& name, const TFieldNumberList& fields);
private:
    std::vector<std::string> names_;
    std::vector<TFieldNumberList> fields_;
};

}  // namespace sv
