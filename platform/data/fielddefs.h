#pragma once
// Field definitions (what the table holds, read from the engine) and index
// definitions (the table's indexes). A dataset builds its default field
// objects from its field definitions.
//
// Invariants: TFieldDefs keeps its definitions in the order added, FieldNo is
// whatever the dataset assigned (1-based for data fields); names are unique
// ignoring case in both lists (Add raises on a duplicate).
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/data/fieldtype.h"

namespace sv::db {

class TDataSet;
class TField;

class TFieldDef {
public:
    TFieldDef(std::string name, TFieldType type, int size, bool required, int fieldNo)
        : Name(std::move(name)), DataType(type), Size(size), Required(required), FieldNo(fieldNo) {}

    std::string Name;
    TFieldType DataType;
    int Size;          // declared length for strings, 0 for other types
    bool Required;
    int FieldNo;

    // Creates the field object of the class for DataType, owned by DataSet.
    // Unsupported types (ftUnknown, ftBCD, ftBytes, ...) give nullptr.
    TField* CreateField(TDataSet& dataSet) const;
};

class TFieldDefs {
public:
    TFieldDefs() = default;
    explicit TFieldDefs(TDataSet* owner) : owner_(owner) {}

    void Clear() { items_.clear(); }
    TFieldDef& Add(std::string name, TFieldType type, int size = 0, bool required = false);
    // Add with an explicit field number.
    TFieldDef& Add(std::string name, TFieldType type, int size, bool required, int fieldNo);
    int Count() const { return static_cast<int>(items_.size()); }
    TFieldDef& operator[](int i);
    const TFieldDef& operator[](int i) const;
    int IndexOf(std::string_view name) const;               // -1 when absent
    TFieldDef* Find(std::string_view name);                  // nullptr when absent
    TFieldDef& FieldDefByName(std::string_view name);        // raises "Field '%s' not found"

    // Whether the definitions reflect the data source; Update refreshes them
    // through the owning dataset's InternalInitFieldDefs when they do not.
    bool Updated = false;
    void Update();

private:
    TDataSet* owner_ = nullptr;
    std::vector<std::unique_ptr<TFieldDef>> items_;
};

enum TIndexOption : unsigned { ixPrimary = 1, ixUnique = 2, ixDescending = 4, ixCaseInsensitive = 8 };

class TIndexDef {
public:
    TIndexDef(std::string name, std::string fields, unsigned options)
        : Name(std::move(name)), Fields(std::move(fields)), Options(options) {}
    std::string Name;
    std::string Fields;     // field names separated by ";"
    unsigned Options;       // TIndexOption bits
};

class TIndexDefs {
public:
    TIndexDefs() = default;
    explicit TIndexDefs(TDataSet* owner) : owner_(owner) {}

    void Clear() { items_.clear(); }
    // Unlike field names, index names may repeat as the empty name of a
    // primary index is legal; Add does not check them.
    TIndexDef& Add(std::string name, std::string fields, unsigned options);
    int Count() const { return static_cast<int>(items_.size()); }
    TIndexDef& operator[](int i);
    const TIndexDef& operator[](int i) const;
    int IndexOf(std::string_view name) const;
    TIndexDef* Find(std::string_view name);
    // The first definition whose field list equals Fields (ignoring case).
    TIndexDef* GetIndexForFields(std::string_view fields);

    bool Updated = false;
    // Refreshes through the owning dataset's UpdateIndexDefs.
    void Update();

private:
    TDataSet* owner_ = nullptr;
    std::vector<std::unique_ptr<TIndexDef>> items_;
};

// Case-insensitive (ASCII) name comparison used for field and index names.
bool SameName(std::string_view a, std::string_view b);

}  // namespace sv::db
