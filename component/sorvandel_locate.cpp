// TSorvandel: locate and lookup by field values, the filter properties and
// their engine switches, and the find-first/next/prior/last moves.
//
// Engine filter switches: DLL_SetFilterStatus(event on, expression on) tells
// the engine which of the two callbacks to ask; DLL_SetFiltered whether
// filtering is in force. The expression is parsed (TExprFilter active) from
// the moment filtering is switched on until it is switched off.
#include <cstring>

#include "component/sorvandel.h"
#include "platform/rtl/shortstring.h"

namespace sv::component {

using db::TVariant;

namespace {

// Puts the dataset back into its previous state however the scope is left.
class TempState {
public:
    TempState(std::function<void()> restore) : restore_(std::move(restore)) {}
    ~TempState() { restore_(); }
    TempState(const TempState&) = delete;
    TempState& operator=(const TempState&) = delete;

private:
    std::function<void()> restore_;
};

}  // namespace

// ---- Locate and lookup ----------------------------------------------------------

bool TSorvandel::LocateRecord(std::string_view keyFields, const TVariant& keyValues, db::TLocateOptions options,
                              bool syncCursor) {
    CheckBrowseMode();
    CursorPosChanged();
    std::vector<db::TField*> fields;
    GetFieldList(fields, keyFields);
    std::vector<int32_t> fieldNos;
    for (db::TField* field : fields) {
        if (field->FieldKind != db::fkData || field->FieldNo() < 1) {
            db::DatabaseError(field->FieldName + " is not a valid locate field.");
        }
        fieldNos.push_back(field->FieldNo() - 1);
    }
    const bool caseInsensitive = (options & db::loCaseInsensitive) != 0;
    int32_t partialLength = 0;
    {
        const db::TDataSetState saved = SetTempState(db::dsFilter);
        TempState restore([&] { RestoreState(saved); });
        // The key record starts from nothing: defaults in fields that are not
        // searched would move an index's candidate past the matches.
        std::memset(filterBuffer_.data(), 0, filterBuffer_.size());
        for (std::size_t j = 0; j < fields.size(); ++j) {
            const TVariant& value = fields.size() == 1 ? keyValues : keyValues.Element(j);
            if (value.IsClear()) fields[j]->Clear();
            else fields[j]->SetValue(value);
        }
        if (!fields.empty() && (options & db::loPartialKey) && fields.back()->DataType() == db::ftString) {
            partialLength = static_cast<int32_t>(fields.back()->AsString().size());
        }
    }
    // The filter callbacks, which the engine may call while it searches, load
    // the filter buffer; the key lives in a buffer of its own.
    locateBuffer_.assign(filterBuffer_.begin(), filterBuffer_.end());

    // The engine reorders the list it maps; the search itself compares the
    // fields in the caller's order, so that a partial length stays on the
    // caller's last field. An index serves a partial key only when that field
    // is the last one it maps.
    int32_t indexNo = -1;
    if (!fieldNos.empty()) {
        std::vector<int32_t> mapped = fieldNos;
        indexNo = DLL_MapFieldsToIndex(handle_, mapped.data(), static_cast<int32_t>(mapped.size()),
                                       caseInsensitive ? 0 : 1);
        if (indexNo >= 0 && partialLength > 0 && mapped.back() != fieldNos.back()) indexNo = -1;
    }
    const std::vector<uint8_t> key = locateBuffer_;
    bool found = false;
    Wrapped([&] {
        // Searched in the view the dataset shows.
        EnsureView();
        const auto count = static_cast<int32_t>(fieldNos.size());
        found = DLL_LocateRecord(handle_, fieldNos.data(), count, locateBuffer_.data(), indexNo, partialLength,
                                 caseInsensitive, syncCursor) != 0;
        // An index offers one candidate: the first match in its order. Under a
        // range or a filter that one may be out of view while a later match is
        // in it, so only a scan of the view can answer "none".
        if (!found && indexNo >= 0 && (Filtered() || DLL_RangeCount(handle_) != DLL_TotalRecords(handle_))) {
            locateBuffer_ = key;
            found = DLL_LocateRecord(handle_, fieldNos.data(), count, locateBuffer_.data(), -1, partialLength,
                                     caseInsensitive, syncCursor) != 0;
        }
    });
    return found;
}

bool TSorvandel::Locate(std::string_view keyFields, const TVariant& keyValues, db::TLocateOptions options) {
    if (BeforeScroll) BeforeScroll(*this);
    const bool found = LocateRecord(keyFields, keyValues, options, true);
    if (found) {
        Resync(db::rmExact | db::rmCenter);
        if (AfterScroll) AfterScroll(*this);
    }
    return found;
}

TVariant TSorvandel::Lookup(std::string_view keyFields, const TVariant& keyValues, std::string_view resultFields) {
    TVariant result = TVariant::Null();
    if (!LocateRecord(keyFields, keyValues, 0, false)) return result;
    // The found record goes where the filter state reads, with its calculated
    // fields worked out.
    std::memcpy(filterBuffer_.data(), locateBuffer_.data(), filterBuffer_.size());
    GetCalcFields(filterBuffer_.data());
    const db::TDataSetState saved = SetTempState(db::dsFilter);
    TempState restore([&] { RestoreState(saved); });
    return FieldValues(resultFields);
}

// ---- Filter properties ---------------------------------------------------------------

void TSorvandel::InternalSetFilter() {
    exprFilterOn_ = exprFilter_.Active();
    PassingSetChanged();
    Wrapped([&] {
        if (Filtered()) DLL_SetFiltered(handle_, 0);
        DLL_SetFilterStatus(handle_, procFilterOn_, exprFilterOn_);
        if (procFilterOn_ || exprFilterOn_) DLL_SetFiltered(handle_, 1);
    });
}

void TSorvandel::SetFiltered(bool value) {
    if (!Active()) {
        TDataSet::SetFiltered(value);
        return;
    }
    CheckBrowseMode();
    if (value != Filtered()) {
        // A text that does not parse stops here, before anything changed.
        exprFilter_.SetActive(value);
        exprFilterOn_ = exprFilter_.Active();
        TDataSet::SetFiltered(value);
        ChangeView(
            [&] {
                Wrapped([&] {
                    // Off goes before the expression's switch, so the engine
                    // never filters with a switch the component took back.
                    if (value) DLL_SetFilterStatus(handle_, procFilterOn_, exprFilterOn_);
                    DLL_SetFiltered(handle_, value);
                    if (!value) DLL_SetFilterStatus(handle_, procFilterOn_, exprFilterOn_);
                });
            },
            [&] {
                // Switching off is never taken back: the engine is made to
                // follow. Switching on that failed leaves the dataset as it was.
                if (!value) return;
                exprFilter_.SetActive(false);
                exprFilterOn_ = false;
                TDataSet::SetFiltered(false);
            });
    }
    First();
}

void TSorvandel::SetFilterOptions(db::TFilterOptions value) {
    if (!Active() || !Filtered()) {
        TDataSet::SetFilterOptions(value);
        return;
    }
    CheckBrowseMode();
    if (value == FilterOptions()) return;
    const db::TFilterOptions old = FilterOptions();
    auto putBack = [&] {
        TDataSet::SetFilterOptions(old);
        exprFilter_.SetActive(true);
        exprFilterOn_ = exprFilter_.Active();
    };
    TDataSet::SetFilterOptions(value);
    try {
        exprFilter_.SetActive(true);
    } catch (...) {
        putBack();
        throw;
    }
    ChangeView([&] { InternalSetFilter(); }, putBack);
    First();
}

void TSorvandel::SetFilterText(const std::string& value) {
    if (!Active() || !Filtered()) {
        TDataSet::SetFilterText(value);
        return;
    }
    CheckBrowseMode();
    if (value == Filter()) return;
    const std::string old = Filter();
    // The text in force stays in force, with its verdicts, when the new one
    // does not parse or the engine fails to take it.
    auto putBack = [&] {
        TDataSet::SetFilterText(old);
        exprFilter_.SetActive(true);
        exprFilterOn_ = exprFilter_.Active();
    };
    TDataSet::SetFilterText(value);
    try {
        exprFilter_.SetActive(true);
    } catch (...) {
        putBack();
        throw;
    }
    ChangeView([&] { InternalSetFilter(); }, putBack);
    First();
}

void TSorvandel::SetOnFilterRecord(TFilterRecordEvent value) {
    procFilterOn_ = static_cast<bool>(value);
    if (!Active()) {
        TDataSet::SetOnFilterRecord(std::move(value));
        return;
    }
    CheckBrowseMode();
    TDataSet::SetOnFilterRecord(std::move(value));
    if (Filtered()) {
        // The new event stays; a failure only makes the engine follow it.
        ChangeView(
            [&] {
                Wrapped([&] {
                    DLL_SetFiltered(handle_, 0);
                    DLL_SetFilterStatus(handle_, procFilterOn_, exprFilterOn_);
                    DLL_SetFiltered(handle_, 1);
                });
            },
            [] {});
    }
    First();
}

std::string TSorvandel::InternalStatus() {
    uint8_t text[256] = {0};
    DLL_InternalStatus(text, handle_, 0);
    return rtl::ShortString::FromArea(text).str();
}

// ---- Find first, next, prior, last ----------------------------------------------------

bool TSorvandel::FindRecord(bool restart, bool goForward) {
    CheckBrowseMode();
    if (BeforeScroll) BeforeScroll(*this);
    // The search starts from the dataset's record in the view it shows.
    Wrapped([&] { EnsureView(); });
    UpdateCursorPos();
    CursorPosChanged();
    const bool unfiltered = !Filtered();
    // For this one move the Filter text (and the event) apply; afterwards the
    // engine is unfiltered again, also when the move failed.
    auto switchOff = [&] {
        exprFilter_.SetActive(false);
        exprFilterOn_ = false;
        try {
            Wrapped([&] { DLL_SetFiltered(handle_, 0); });
        } catch (...) {
            RestoreView();
            throw;
        }
    };
    try {
        if (unfiltered) {
            PassingSetChanged();
            exprFilter_.SetActive(true);
            InternalSetFilter();
        }
        if (restart && goForward) DLL_First(handle_);
        else if (restart) DLL_Last(handle_);
        else if (goForward) DLL_Next(handle_);
        else DLL_Prior(handle_);
        positionMarker_ = tpInTable;
    } catch (...) {
        if (unfiltered) {
            try {
                switchOff();
            } catch (...) {
                // The move's failure is the one to report.
            }
        }
        throw;
    }
    if (unfiltered) switchOff();
    const bool found = DLL_FindResult(handle_) != 0;
    if (found) {
        Resync(db::rmExact | db::rmCenter);
        if (AfterScroll) AfterScroll(*this);
    }
    return found;
}

}  // namespace sv::component
