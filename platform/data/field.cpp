/*
 * Implements the behaviour shared by dataset fields: reaching the record buffer, validation, text
 * conversion and error raising. Reads go through GetData and writes through SetData, both handing
 * the work to the owning dataset. The typed accessors here raise an access error, so a subclass
 * overrides just the conversions its type supports. While Validate runs, it redirects GetData to
 * the proposed value.
 */
#include "platform/data/field.h"

#include <cstring>

#include "platform/data/dataset.h"
#include "platform/data/texts.h"

namespace sv::db {

TField::TField(std::string fieldName, TFieldType dataType, int size)
    : FieldName(std::move(fieldName)), dataType_(dataType), size_(size) {}

void TField::SetSize(int size) {
    if (dataSet_) dataSet_->CheckInactive();
    size_ = size;
}

// Finds the position by comparing addresses, so it costs a scan of the dataset's fields; a field
// without a dataset gives -1.
int TField::Index() const {
    if (!dataSet_) return -1;
    for (int i = 0; i < dataSet_->FieldCount(); ++i) {
        if (&dataSet_->Fields(i) == this) return i;
    }
    return -1;
}

TDataSet& TField::CheckDataSet() const {
    if (!dataSet_) DatabaseErrorFmt(texts::SFieldNoDataSet, {DisplayName()});
    return *dataSet_;
}

bool TField::GetData(void* buffer) const {
    // An OnValidate handler sees the proposed value here, before it is in the record. A null
    // proposed buffer returns false, which IsNull reports as null, and a null destination just
    // asks whether there is a value.
    if (validating_) {
        if (!validateBuffer_) return false;
        if (buffer && DataSize() > 0) std::memcpy(buffer, validateBuffer_, static_cast<std::size_t>(DataSize()));
        return true;
    }
    return CheckDataSet().GetFieldData(*this, buffer);
}

void TField::SetData(const void* buffer) {
    TDataSet& ds = CheckDataSet();
    if (ReadOnly) {
        const TDataSetState s = ds.State();
        // These states let even a read-only field be written, so that search keys, filters and
        // calculated values can be filled in.
        if (s != dsSetKey && s != dsFilter && s != dsCalcFields && s != dsInternalCalc) {
            DatabaseErrorFmt(texts::SFieldReadOnly, {DisplayName()});
        }
    }
    ds.SetFieldData(*this, buffer);
}

void TField::Validate(const void* buffer) {
    if (!OnValidate) return;
    // The destructor ends the redirection even when OnValidate raises to reject the value;
    // otherwise later reads would follow a stale buffer pointer.
    struct Reset {
        TField& f;
        ~Reset() { f.validating_ = false; f.validateBuffer_ = nullptr; }
    } reset{*this};
    validating_ = true;
    validateBuffer_ = buffer;
    OnValidate(*this);
}

TVariant TField::Value() const { AccessError("Variant"); }

void TField::SetValue(const TVariant& value) {
    // Dispatches on the variant's own type, not the field's; the virtual setter then converts or
    // raises an access error.
    switch (value.Type()) {
        case varEmpty:
        case varNull: Clear(); break;
        case varBoolean: SetAsBoolean(value.ToBool()); break;
        case varInteger: SetAsInteger(value.ToInt()); break;
        case varDouble: SetAsFloat(value.ToDouble()); break;
        case varDate: SetAsDateTime(value.ToDateTime()); break;
        case varString: SetAsString(value.ToString()); break;
        case varArray: AccessError("Variant"); break;
    }
}

std::string TField::AsString() const { AccessError("String"); }
void TField::SetAsString(const std::string&) { AccessError("String"); }
int32_t TField::AsInteger() const { AccessError("Integer"); }
void TField::SetAsInteger(int32_t) { AccessError("Integer"); }
double TField::AsFloat() const { AccessError("Float"); }
void TField::SetAsFloat(double) { AccessError("Float"); }
bool TField::AsBoolean() const { AccessError("Boolean"); }
void TField::SetAsBoolean(bool) { AccessError("Boolean"); }
double TField::AsDateTime() const { AccessError("DateTime"); }
void TField::SetAsDateTime(double) { AccessError("DateTime"); }

std::string TField::GetText(bool) const { return AsString(); }

std::string TField::GetTextOut(bool displayText) const {
    // A handler replaces the text entirely, and leaving text untouched yields an empty string. It
    // must not read Text or DisplayText of the same field, as both come back here and would
    // recurse.
    if (OnGetText) {
        std::string text;
        OnGetText(const_cast<TField&>(*this), text, displayText);
        return text;
    }
    return GetText(displayText);
}

void TField::SetText(const std::string& text) {
    if (OnSetText) OnSetText(*this, text);
    else SetAsString(text);
}

TVariant TField::OldValue() const {
    return CheckDataSet().GetStateFieldValue(dsOldValue, const_cast<TField&>(*this));
}

TVariant TField::NewValue() const {
    return CheckDataSet().GetStateFieldValue(dsNewValue, const_cast<TField&>(*this));
}

bool TField::CanModify() const {
    return !ReadOnly && FieldKind == fkData && dataSet_ && dataSet_->CanModify();
}

void TField::AccessError(std::string_view typeName) const {
    DatabaseErrorFmt(texts::SFieldAccessError, {DisplayName(), typeName});
}

void TField::RangeError(const std::string& value, const std::string& min, const std::string& max) const {
    DatabaseErrorFmt(texts::SFieldRangeError, {value, DisplayName(), min, max});
}

}  // namespace sv::db
