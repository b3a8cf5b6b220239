#pragma once
// Small helpers shared by the merge drivers' sources.
#include <string>

#include "platform/data/dataset.h"
#include "platform/data/field.h"
#include "platform/data/fielddefs.h"

namespace sv::wordproc::detail {

// Letters a-z upper-cased, other bytes kept (names compare this way).
inline std::string UpperAscii(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return s;
}

inline bool ContainsNoCase(const std::string& text, const std::string& part) {
    return UpperAscii(text).find(UpperAscii(part)) != std::string::npos;
}

// The field a merge name stands for. The assistant's lists and a data
// source's header carry display names (a field's label, else its name); a
// program may name a field by its field name. A display name is looked for
// first, so a label that matches another field's name means the labelled
// field, the one the lists showed. Null when no field answers.
inline sv::db::TField* FindMergeField(sv::db::TDataSet& ds, const std::string& name) {
    for (int i = 0; i < ds.FieldCount(); ++i)
        if (sv::db::SameName(ds.Fields(i).DisplayName(), name)) return &ds.Fields(i);
    return ds.FindField(name);
}

// The dataset's controls disabled for a scope.
class ControlsDisabled {
public:
    explicit ControlsDisabled(sv::db::TDataSet& ds) : ds_(ds) { ds_.DisableControls(); }
    ~ControlsDisabled() { ds_.EnableControls(); }
    ControlsDisabled(const ControlsDisabled&) = delete;
    ControlsDisabled& operator=(const ControlsDisabled&) = delete;

private:
    sv::db::TDataSet& ds_;
};

}  // namespace sv::wordproc::detail
