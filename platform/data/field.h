#pragma once
// TField: one column of a dataset as seen by code and controls, and its
// subclasses, one per data type. A field reads and writes its value in the
// record buffer of the dataset's current state through GetData/SetData, in the
// field's native buffer format:
//   string      Size + 1 bytes, zero-terminated
//   integer     4 bytes, signed          (also auto-increment)
//   Boolean     2 bytes: 01 00 true, 00 00 false
//   float       8-byte double            (also currency)
//   date-time   8-byte double: milliseconds of the time stamp (timestamp.h)
//   date, time  4-byte integer: the time stamp's Date or Time
//   blob types  no bytes in the buffer: the value is reached through a stream
//
// Invariant: a field belongs to at most one dataset (which owns it); FieldNo
// and Offset are valid only while the dataset's fields are bound.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/data/datasettypes.h"
#include "platform/data/fieldtype.h"
#include "platform/data/variant.h"

namespace sv::db {

class TDataSet;
class TStream;

class TField {
public:
    using TFieldNotifyEvent = std::function<void(TField&)>;
    using TFieldGetTextEvent = std::function<void(TField&, std::string& text, bool displayText)>;
    using TFieldSetTextEvent = std::function<void(TField&, const std::string& text)>;

    TField(std::string fieldName, TFieldType dataType, int size = 0);
    virtual ~TField() = default;
    TField(const TField&) = delete;
    TField& operator=(const TField&) = delete;

    // ---- Identity --------------------------------------------------------
    std::string FieldName;
    TFieldKind FieldKind = fkData;
    TFieldType DataType() const { return dataType_; }
    int Size() const { return size_; }
    void SetSize(int size);                // only while the dataset is inactive
    int FieldNo() const { return fieldNo_; }
    int Offset() const { return offset_; }  // calculated-field slot offset
    virtual int DataSize() const { return 0; }
    TDataSet* DataSet() const { return dataSet_; }
    int Index() const;                      // position among the dataset's fields
    bool Calculated() const { return FieldKind == fkCalculated; }
    bool Lookup() const { return FieldKind == fkLookup; }
    virtual bool IsBlob() const { return false; }

    // ---- Presentation and rules --------------------------------------------
    std::string DisplayLabel() const { return displayLabel_.empty() ? FieldName : displayLabel_; }
    void SetDisplayLabel(std::string label) { displayLabel_ = std::move(label); }
    std::string DisplayName() const { return DisplayLabel(); }
    int DisplayWidth() const { return displayWidth_ >= 0 ? displayWidth_ : DefaultWidth(); }
    void SetDisplayWidth(int width) { displayWidth_ = width; }
    bool Visible = true;
    bool ReadOnly = false;
    bool Required = false;
    std::string DefaultExpression;
    // Lookup fields: KeyFields of this dataset match LookupKeyFields of
    // LookupDataSet, whose LookupResultField gives the value.
    TDataSet* LookupDataSet = nullptr;
    std::string KeyFields, LookupKeyFields, LookupResultField;

    TFieldNotifyEvent OnValidate, OnChange;
    TFieldGetTextEvent OnGetText;
    TFieldSetTextEvent OnSetText;

    // ---- Values ---------------------------------------------------------
    bool IsNull() const { return GetIsNull(); }
    virtual void Clear() { SetData(nullptr); }
    virtual TVariant Value() const;
    virtual void SetValue(const TVariant& value);
    virtual std::string AsString() const;
    virtual void SetAsString(const std::string& value);
    virtual int32_t AsInteger() const;
    virtual void SetAsInteger(int32_t value);
    virtual double AsFloat() const;
    virtual void SetAsFloat(double value);
    virtual bool AsBoolean() const;
    virtual void SetAsBoolean(bool value);
    virtual double AsDateTime() const;
    virtual void SetAsDateTime(double value);
    std::string Text() const { return GetTextOut(false); }
    void SetText(const std::string& text);
    std::string DisplayText() const { return GetTextOut(true); }
    TVariant OldValue() const;
    TVariant NewValue() const;
    // Not read-only, a data field, and the dataset can be modified.
    bool CanModify() const;

    // ---- Buffer access (native format, DataSize bytes) -----------------------
    bool GetData(void* buffer) const;
    // Buffer nullptr clears the field. Raises "Field '%s' cannot be modified"
    // for a read-only field outside the internal states.
    void SetData(const void* buffer);
    // Runs OnValidate while GetData answers the proposed value from Buffer.
    void Validate(const void* buffer);

protected:
    virtual int DefaultWidth() const { return 10; }
    virtual bool GetIsNull() const { return !GetData(nullptr); }
    // Text of the value; DisplayText when displayText.
    virtual std::string GetText(bool displayText) const;
    [[noreturn]] void AccessError(std::string_view typeName) const;
    [[noreturn]] void RangeError(const std::string& value, const std::string& min, const std::string& max) const;
    TDataSet& CheckDataSet() const;

private:
    friend class TDataSet;
    std::string GetTextOut(bool displayText) const;

    TDataSet* dataSet_ = nullptr;
    TFieldType dataType_;
    int size_;
    int fieldNo_ = 0;
    int offset_ = 0;
    int displayWidth_ = -1;
    std::string displayLabel_;
    // While OnValidate runs, GetData answers from here.
    mutable bool validating_ = false;
    const void* validateBuffer_ = nullptr;
};

}  // namespace sv::db
