#include "definitions/deflists.h"

#include <algorithm>
#include <cstring>

#include "platform/rtl/errors.h"

namespace sv {

namespace {

bool HasRangeLimits(char typeChar) {
    return typeChar == 'C' || typeChar == 'F' || typeChar == 'I' || typeChar == 'R';
}

template <typename List>
void CheckIndex(const List& list, int i) {
    if (i < 0 || static_cast<std::size_t>(i) >= list.size()) throw rtl::EListError::OutOfBounds(i);
}

}  // namespace

// ---- TSVFieldList -----------------------------------------------------------

void TSVFieldList::Clear() { items_.clear(); }

int TSVFieldList::GetFieldCount() const { return static_cast<int>(items_.size()); }

TFieldSpec TSVFieldList::Field(int i) const {
    CheckIndex(items_, i);
    return *items_[static_cast<std::size_t>(i)];
}

int TSVFieldList::IndexOfName(const rtl::ShortString& name) const {
    for (int i = GetFieldCount() - 1; i >= 0; --i)
        if (items_[static_cast<std::size_t>(i)]->GetName() == name) return i;
    return -1;
}

// Drops the unnamed rows an editor grid leaves at the end; a list with no
// named row at all simply becomes empty.
void TSVFieldList::Trim() {
    while (!items_.empty() && items_.back()->GetName().empty()) items_.pop_back();
}

void TSVFieldList::AddField(bool isNew, int index, const rtl::ShortString& name, char typeChar, int size,
                            int offset, bool required, const rtl::ShortString& def,
                            const rtl::ShortString& min, const rtl::ShortString& max) {
    TFieldSpec* spec;
    if (isNew) {
        items_.push_back(std::make_unique<TFieldSpec>());
        spec = items_.back().get();
    } else {
        CheckIndex(items_, index);
        spec = items_[static_cast<std::size_t>(index)].get();
        *spec = TFieldSpec();
    }

    spec->SetName(name);
    spec->TypeChar = typeChar;
    // Only a string's declared length is part of its definition; the other
    // sizes follow from the type.
    if (typeChar == 'S') spec->Size = static_cast<int16_t>(size);
    spec->Offset = static_cast<int16_t>(offset);
    spec->Required = required ? 1 : 0;
    spec->RequiredFlag = required ? 1 : 0;

    if (!def.empty() && !IsBlobType(typeChar)) {
        spec->HasDefault = 1;
        def.ToArea(spec->DefaultText);
    }
    if (HasRangeLimits(typeChar)) {
        if (!min.empty()) {
            spec->HasMin = 1;
            min.ToArea(spec->MinText);
        }
        if (!max.empty()) {
            spec->HasMax = 1;
            max.ToArea(spec->MaxText);
        }
    }
}

// ---- TSVIndexList -----------------------------------------------------------

void TSVIndexList::Clear() {
    names_.clear();
    fields_.clear();
}

int TSVIndexList::GetIndexCount() const { return static_cast<int>(names_.size()); }

rtl::ShortString TSVIndexList::IndexName(int i) const {
    CheckIndex(names_, i);
    return rtl::ShortString(names_[static_cast<std::size_t>(i)]);
}

const TFieldNumberList& TSVIndexList::IndexFields(int i) const {
    CheckIndex(fields_, i);
    return fields_[static_cast<std::size_t>(i)];
}

int TSVIndexList::IndexOfName(const rtl::ShortString& name) const {
    for (int i = GetIndexCount() - 1; i >= 0; --i)
        if (names_[static_cast<std::size_t>(i)] == name.view()) return i;
    return -1;
}

// An index whose first field number is -1 is an unused editor row. An index
// with no field numbers at all is unused as well, and the loop stops at an
// empty list instead of reading past it.
void TSVIndexList::Trim() {
    while (!fields_.empty() && (fields_.back().empty() || fields_.back().front() == -1)) {
        fields_.pop_back();
        names_.pop_back();
    }
    for (TFieldNumberList& list : fields_)
        while (!list.empty() && list.back() == -1) list.pop_back();
}

void TSVIndexList::AddIndex(bool isNew, int index, const rtl::ShortString& name, const TFieldNumberList& fields) {
    if (isNew) {
        // Both lists grow together or not at all.
        std::string newName = name.str();
        TFieldNumberList newFields = fields;
        names_.reserve(names_.size() + 1);
        fields_.reserve(fields_.size() + 1);
        names_.push_back(std::move(newName));
        fields_.push_back(std::move(newFields));
        return;
    }
    CheckIndex(names_, index);
    TFieldNumberList& stored = fields_[static_cast<std::size_t>(index)];
    // Checked before anything changes, so a refused call leaves the index as it was.
    if (fields.size() > stored.size()) throw rtl::EListError::OutOfBounds(static_cast<long long>(stored.size()));
    names_[static_cast<std::size_t>(index)] = name.str();
    std::copy(fields.begin(), fields.end(), stored.begin());
}

}  // namespace sv
