#pragma once
// The field classes, one per data type (buffer formats in field.h).
#include <cstdint>
#include <memory>
#include <string>

#include "platform/data/field.h"

namespace sv::db {

class TStringField : public TField {
public:
    explicit TStringField(std::string name, int size = 20) : TField(std::move(name), ftString, size) {}
    int DataSize() const override { return Size() + 1; }
    std::string AsString() const override;
    // Keeps the first Size characters.
    void SetAsString(const std::string& value) override;
    int32_t AsInteger() const override;
    void SetAsInteger(int32_t value) override;
    double AsFloat() const override;
    void SetAsFloat(double value) override;
    bool AsBoolean() const override;
    void SetAsBoolean(bool value) override;
    double AsDateTime() const override;
    void SetAsDateTime(double value) override;
    TVariant Value() const override;

protected:
    int DefaultWidth() const override { return Size(); }
};

// MinValue/MaxValue limit assignments when either is not 0.
class TIntegerField : public TField {
public:
    explicit TIntegerField(std::string name) : TIntegerField(std::move(name), ftInteger) {}
    int DataSize() const override { return 4; }
    int32_t AsInteger() const override;
    void SetAsInteger(int32_t value) override;
    std::string AsString() const override;
    void SetAsString(const std::string& value) override;
    double AsFloat() const override;
    void SetAsFloat(double value) override;   // rounded to the nearest integer
    TVariant Value() const override;
    int32_t MinValue = 0, MaxValue = 0;

protected:
    TIntegerField(std::string name, TFieldType type) : TField(std::move(name), type) {}
};

// Given by the data source on post; read-only for the user.
class TAutoIncField : public TIntegerField {
public:
    explicit TAutoIncField(std::string name) : TIntegerField(std::move(name), ftAutoInc) {}
};

// Text values come from DisplayValues "TrueText;FalseText" ("True;False");
// SetAsString accepts any leading part of either, ignoring case.
class TBooleanField : public TField {
public:
    explicit TBooleanField(std::string name) : TField(std::move(name), ftBoolean) {}
    int DataSize() const override { return 2; }
    bool AsBoolean() const override;
    void SetAsBoolean(bool value) override;
    std::string AsString() const override;
    void SetAsString(const std::string& value) override;
    TVariant Value() const override;
    std::string DisplayValues() const { return trueText_ + ";" + falseText_; }
    void SetDisplayValues(const std::string& value);

protected:
    int DefaultWidth() const override;

private:
    std::string trueText_ = "True", falseText_ = "False";
};

// MinValue/MaxValue limit assignments when either is not 0.
class TFloatField : public TField {
public:
    explicit TFloatField(std::string name) : TFloatField(std::move(name), ftFloat) {}
    int DataSize() const override { return 8; }
    double AsFloat() const override;
    void SetAsFloat(double value) override;
    int32_t AsInteger() const override;
    void SetAsInteger(int32_t value) override;
    std::string AsString() const override;
    void SetAsString(const std::string& value) override;
    TVariant Value() const override;
    double MinValue = 0, MaxValue = 0;

protected:
    TFloatField(std::string name, TFieldType type) : TField(std::move(name), type) {}
};

// DisplayText shows two decimals with thousand separators.
class TCurrencyField : public TFloatField {
public:
    explicit TCurrencyField(std::string name) : TFloatField(std::move(name), ftCurrency) {}

protected:
    std::string GetText(bool displayText) const override;
};

class TDateTimeField : public TField {
public:
    explicit TDateTimeField(std::string name) : TDateTimeField(std::move(name), ftDateTime) {}
    int DataSize() const override { return 8; }
    double AsDateTime() const override;
    void SetAsDateTime(double value) override;
    double AsFloat() const override { return AsDateTime(); }
    void SetAsFloat(double value) override { SetAsDateTime(value); }
    std::string AsString() const override;
    void SetAsString(const std::string& value) override;
    TVariant Value() const override;

protected:
    TDateTimeField(std::string name, TFieldType type) : TField(std::move(name), type) {}
    // The longest text the field's format gives (two-digit month, day and
    // hour, the longest month and day names, AM and PM), so no value is cut.
    int DefaultWidth() const override;
};

class TDateField : public TDateTimeField {
public:
    explicit TDateField(std::string name) : TDateTimeField(std::move(name), ftDate) {}
    int DataSize() const override { return 4; }
};

class TTimeField : public TDateTimeField {
public:
    explicit TTimeField(std::string name) : TDateTimeField(std::move(name), ftTime) {}
    int DataSize() const override { return 4; }
};

// Blob fields reach their value through the dataset's CreateBlobStream.
// Text and DisplayText show "(Blob)", "(Memo)", ... and upper case when the
// field holds data; a memo's AsString is its text.
class TBlobField : public TField {
public:
    explicit TBlobField(std::string name) : TBlobField(std::move(name), ftBlob) {}
    bool IsBlob() const override { return true; }
    std::string AsString() const override;
    void SetAsString(const std::string& value) override;
    TVariant Value() const override;
    void Clear() override;
    int64_t BlobSize() const;
    void LoadFromStream(TStream& stream);
    void SaveToStream(TStream& stream) const;
    // Set by a blob stream that changed the value while editing.
    bool Modified = false;

protected:
    TBlobField(std::string name, TFieldType type) : TField(std::move(name), type) {}
    bool GetIsNull() const override;
    std::string GetText(bool displayText) const override;
};

class TMemoField : public TBlobField {
public:
    explicit TMemoField(std::string name) : TBlobField(std::move(name), ftMemo) {}
};

class TFmtMemoField : public TBlobField {
public:
    explicit TFmtMemoField(std::string name) : TBlobField(std::move(name), ftFmtMemo) {}
};

class TGraphicField : public TBlobField {
public:
    explicit TGraphicField(std::string name) : TBlobField(std::move(name), ftGraphic) {}
};

// The field object for a data type (Size applies to strings); nullptr for a
// type without a field class.
std::unique_ptr<TField> CreateFieldForType(TFieldType type, std::string name, int size);

}  // namespace sv::db
