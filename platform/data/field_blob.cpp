/*
 * Reads and writes blob values through streams obtained from the dataset, and maps field types to
 * field classes. The blob methods go through OpenBlob, whose stream lives only for the one call.
 * Reads treat an absent stream as an empty value, while writes raise an error. CreateFieldForType
 * is the separate factory that field definitions use to build their field objects.
 */
#include <cctype>

#include "platform/data/dataset.h"
#include "platform/data/fields.h"
#include "platform/data/stream.h"

namespace sv::db {

namespace {
// The caller owns the returned stream. With required false a null result is passed on and must be
// checked; with required true it raises instead, so writers can dereference the result directly.
std::unique_ptr<TStream> OpenBlob(const TBlobField& field, TBlobStreamMode mode, bool required) {
    TDataSet* ds = field.DataSet();
    if (!ds) DatabaseErrorFmt(texts::SFieldNoDataSet, {field.DisplayName()});
    auto stream = ds->CreateBlobStream(const_cast<TBlobField&>(field), mode);
    if (!stream && required) DatabaseErrorFmt(texts::SFieldAccessError, {field.DisplayName(), "Blob"});
    return stream;
}
}  // namespace

std::string TBlobField::AsString() const {
    auto stream = OpenBlob(*this, bmRead, false);
    if (!stream) return {};
    const int64_t size = stream->Size();
    // The string is sized first and filled in place, so zero bytes inside the blob are kept. The
    // position is set to 0 because the read has to start at the beginning.
    std::string out(static_cast<std::size_t>(size), '\0');
    stream->SetPosition(0);
    stream->ReadBuffer(out.data(), size);
    return out;
}

void TBlobField::SetAsString(const std::string& value) {
    auto stream = OpenBlob(*this, bmWrite, true);
    stream->WriteBuffer(value.data(), static_cast<int64_t>(value.size()));
}

// Opens a write stream and destroys it at once with nothing written, relying on bmWrite to start
// from an empty value.
void TBlobField::Clear() { OpenBlob(*this, bmWrite, true); }

TVariant TBlobField::Value() const {
    if (IsNull()) return TVariant::Null();
    return TVariant(AsString());
}

int64_t TBlobField::BlobSize() const {
    auto stream = OpenBlob(*this, bmRead, false);
    return stream ? stream->Size() : 0;
}

void TBlobField::LoadFromStream(TStream& source) {
    auto stream = OpenBlob(*this, bmWrite, true);
    stream->CopyFrom(source, 0);
}

void TBlobField::SaveToStream(TStream& target) const {
    auto stream = OpenBlob(*this, bmRead, false);
    if (stream) target.CopyFrom(*stream, 0);
}

bool TBlobField::GetIsNull() const {
    // Once Modified is set, the stream's length decides, and zero length counts as null. Until
    // then the record buffer is asked, which avoids opening a stream.
    if (Modified) {
        auto stream = OpenBlob(*this, bmRead, false);
        return !stream || stream->Size() == 0;
    }
    return TField::GetIsNull();
}

// Shows the type name instead of the content, with upper case marking a value: a type name of
// "Memo" gives "(Memo)" when null and "(MEMO)" otherwise.
std::string TBlobField::GetText(bool) const {
    std::string name(FieldTypeName(DataType()));
    if (!IsNull()) {
        // The cast to unsigned char is needed because toupper is undefined for negative char
        // values.
        for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return "(" + name + ")";
}

// ---- Field classes by type --------------------------------------------------

std::unique_ptr<TField> CreateFieldForType(TFieldType type, std::string name, int size) {
    // Only the string class takes the size; it is ignored for the others. A type without a class
    // gives nullptr, which TFieldDef::CreateField passes on to its caller.
    switch (type) {
        case ftString: return std::make_unique<TStringField>(std::move(name), size);
        case ftInteger: return std::make_unique<TIntegerField>(std::move(name));
        case ftAutoInc: return std::make_unique<TAutoIncField>(std::move(name));
        case ftBoolean: return std::make_unique<TBooleanField>(std::move(name));
        case ftFloat: return std::make_unique<TFloatField>(std::move(name));
        case ftCurrency: return std::make_unique<TCurrencyField>(std::move(name));
        case ftDate: return std::make_unique<TDateField>(std::move(name));
        case ftTime: return std::make_unique<TTimeField>(std::move(name));
        case ftDateTime: return std::make_unique<TDateTimeField>(std::move(name));
        case ftBlob: return std::make_unique<TBlobField>(std::move(name));
        case ftMemo: return std::make_unique<TMemoField>(std::move(name));
        case ftFmtMemo: return std::make_unique<TFmtMemoField>(std::move(name));
        case ftGraphic: return std::make_unique<TGraphicField>(std::move(name));
        default: return nullptr;
    }
}

}  // namespace sv::db
