/*
 * Keeps the lists of field and index definitions and turns a field definition into a live field.
 * Lookups by name scan the list in order and ignore case through SameName. Update asks the owning
 * dataset to refresh a list unless its Updated flag is set, and a list without an owner is left as
 * it is.
 */
#include "platform/data/fielddefs.h"

#include "platform/data/dataset.h"
#include "platform/data/fields.h"
#include "platform/data/texts.h"
#include "platform/rtl/errors.h"
#include "platform/rtl/text.h"

namespace sv::db {

bool SameName(std::string_view a, std::string_view b) { return rtl::SameText(a, b); }

TField* TFieldDef::CreateField(TDataSet& dataSet) const {
    // Only name, type and size reach the factory, so Required is copied separately. AddField then
    // takes ownership, and the returned pointer stays the dataset's. Nothing is added for an
    // unsupported type.
    auto field = CreateFieldForType(DataType, Name, Size);
    if (!field) return nullptr;
    field->Required = Required;
    return &dataSet.AddField(std::move(field));
}

// ---- TFieldDefs ------------------------------------------------------------

TFieldDef& TFieldDefs::Add(std::string name, TFieldType type, int size, bool required) {
    // Numbers by position from 1: the third definition added this way gets 3.
    return Add(std::move(name), type, size, required, Count() + 1);
}

TFieldDef& TFieldDefs::Add(std::string name, TFieldType type, int size, bool required, int fieldNo) {
    // Checked before anything is stored, so a duplicate leaves the list unchanged; "ID" and "id"
    // collide.
    if (IndexOf(name) >= 0) DatabaseErrorFmt(texts::SDuplicateFieldName, {name});
    // Each definition is allocated on its own, so references handed out survive growth of the
    // vector, though not Clear.
    items_.push_back(std::make_unique<TFieldDef>(std::move(name), type, size, required, fieldNo));
    return *items_.back();
}

TFieldDef& TFieldDefs::operator[](int i) {
    if (i < 0 || i >= Count()) throw rtl::EListError::OutOfBounds(i);
    return *items_[static_cast<std::size_t>(i)];
}

const TFieldDef& TFieldDefs::operator[](int i) const {
    if (i < 0 || i >= Count()) throw rtl::EListError::OutOfBounds(i);
    return *items_[static_cast<std::size_t>(i)];
}

int TFieldDefs::IndexOf(std::string_view name) const {
    for (int i = 0; i < Count(); ++i) {
        if (SameName(items_[static_cast<std::size_t>(i)]->Name, name)) return i;
    }
    return -1;
}

TFieldDef* TFieldDefs::Find(std::string_view name) {
    const int i = IndexOf(name);
    return i < 0 ? nullptr : items_[static_cast<std::size_t>(i)].get();
}

TFieldDef& TFieldDefs::FieldDefByName(std::string_view name) {
    TFieldDef* def = Find(name);
    if (!def) DatabaseErrorFmt(texts::SFieldNotFound, {name});
    return *def;
}

void TFieldDefs::Update() {
    // The flag is only read here, not set.
    if (Updated || !owner_) return;
    owner_->InitFieldDefs();
}

// ---- TIndexDefs --------------------------------------------------------------

TIndexDef& TIndexDefs::Add(std::string name, std::string fields, unsigned options) {
    items_.push_back(std::make_unique<TIndexDef>(std::move(name), std::move(fields), options));
    return *items_.back();
}

TIndexDef& TIndexDefs::operator[](int i) {
    if (i < 0 || i >= Count()) throw rtl::EListError::OutOfBounds(i);
    return *items_[static_cast<std::size_t>(i)];
}

const TIndexDef& TIndexDefs::operator[](int i) const {
    if (i < 0 || i >= Count()) throw rtl::EListError::OutOfBounds(i);
    return *items_[static_cast<std::size_t>(i)];
}

// Index names may repeat, so this gives the first match, and Find inherits that.
int TIndexDefs::IndexOf(std::string_view name) const {
    for (int i = 0; i < Count(); ++i) {
        if (SameName(items_[static_cast<std::size_t>(i)]->Name, name)) return i;
    }
    return -1;
}

TIndexDef* TIndexDefs::Find(std::string_view name) {
    const int i = IndexOf(name);
    return i < 0 ? nullptr : items_[static_cast<std::size_t>(i)].get();
}

TIndexDef* TIndexDefs::GetIndexForFields(std::string_view fields) {
    for (auto& def : items_) {
        // The whole list is compared as one string, so order matters: "A;B" does not match "B;A",
        // nor does "A" alone.
        if (SameName(def->Fields, fields)) return def.get();
    }
    return nullptr;
}

void TIndexDefs::Update() {
    if (Updated || !owner_) return;
    owner_->UpdateIndexDefs();
    // Set only after the refresh returns, so if it raises, the next Update tries again.
    Updated = true;
}

}  // namespace sv::db
