// TSorvandel: connection, opening and closing, field layout and parameters,
// record buffers, fetching, field data, editing and positioning.
#include "component/sorvandel.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "definitions/fieldtypes.h"
#include "definitions/real48.h"
#include "platform/data/application.h"
#include "platform/data/timestamp.h"
#include "platform/rtl/convert.h"
#include "platform/rtl/shortstring.h"
#include "platform/rtl/text.h"

namespace sv::component {

using db::TBookmarkFlag;
using db::TDataSetState;
using db::TField;
using db::TFieldType;
using db::TGetResult;
using db::TRecordBuffer;

namespace {

// The time stamp of a stored date-time; false when the data layer cannot
// represent it (the (0, 0) stamp stored for an out-of-range value, damage).
bool StoredTimeStamp(const uint8_t* src, std::size_t size, db::TTimeStamp& ts) {
    double stored = 0;
    std::memcpy(&stored, src, std::min(size, sizeof stored));
    if (!std::isfinite(stored) || std::fabs(stored) > 1e7) return false;
    ts = db::DateTimeToTimeStamp(stored);
    return ts.Date >= 1 && ts.Date <= db::kMaxDateDay;
}

// The message of a failed open. A file the file system refused to open as
// asked, or did not find, is named with its reason, so that a table the user
// may not write, or one that is not there, is not taken for one another
// program holds.
std::string OpenFailureText(const std::string& tableName, int32_t result, bool writing, TUserHandle handle) {
    uint8_t file[256] = {0};
    int32_t cause = 0;
    try {
        cause = DLL_OpenFailure(handle, file);
    } catch (...) {
        cause = 0;
    }
    // Another file of the table's set than the one the user named.
    const std::string name = rtl::ShortString::FromArea(file).str();
    const std::size_t slash = tableName.find_last_of('/');
    const bool otherFile = !rtl::SameText(name, slash == std::string::npos ? tableName : tableName.substr(slash + 1));
    if (cause == EACCES || cause == EPERM || cause == EROFS) {
        std::string text = "The table " + tableName + " cannot be opened for " + (writing ? "writing" : "reading") +
                           ": " + (cause == EROFS ? "read-only file system" : "permission denied");
        if (otherFile) text += " on " + name;
        return text;
    }
    if (cause == ENOENT) {
        if (!otherFile) return "The table " + tableName + " cannot be opened: no such file";
        // The rebuild makes a table's index files anew, so a lost one is
        // mended there; a lost data or blob file is not.
        const std::size_t dot = name.find_last_of('.');
        const std::string ext = dot == std::string::npos ? std::string() : name.substr(dot);
        const bool index = ext.size() == 4 && (ext[1] == 's' || ext[1] == 'S') && (ext[3] == '1' || ext[3] == '2');
        return "The table " + tableName + " cannot be opened: its file " + name + " is missing" +
               (index ? ". Suggest rebuild" : "");
    }
    if (result == -1) return "The table " + tableName + " cannot be opened for exclusive use";
    return "The table " + tableName + " cannot be opened - it may be corrupted. Suggest rebuild";
}

std::string TrimName(std::string_view s) {
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
    return std::string(s);
}

}  // namespace

// ---- Construction ----------------------------------------------------------

TSorvandel::TSorvandel(int32_t callerId) { handle_ = DLL_Connect(callerId); }

TSorvandel::~TSorvandel() {
    // Nothing may leave a destructor: every failure goes to the application's
    // handler, and the connection is released whatever happened before.
    try {
        Close();
    } catch (...) {
        db::Application().HandleException();
    }
    if (Active() || cursorOpen_) {
        // A Before/AfterClose handler refused; close without them.
        BeforeClose = nullptr;
        AfterClose = nullptr;
        try {
            Close();
        } catch (...) {
            db::Application().HandleException();
        }
    }
    if (cursorOpen_) {
        cursorOpen_ = false;
        try {
            DLL_CloseTable(handle_);
        } catch (...) {
            db::Application().HandleException();
        }
    }
    if (handle_ != 0) {
        try {
            DLL_Disconnect(handle_);
        } catch (...) {
            db::Application().HandleException();
        }
        handle_ = 0;
    }
}

// ---- Properties --------------------------------------------------------------

void TSorvandel::SetTableName(const std::string& name) {
    if (Active()) db::DatabaseError("Sorvandel must be closed to set new table name.");
    if (name.size() > rtl::ShortString::kMax) db::DatabaseError(texts::STableNameTooLong);
    tableName_ = name;
}

void TSorvandel::SetReadOnly(bool value) {
    CheckInactive();
    readOnly_ = value;
}

// ---- Error rule ------------------------------------------------------------------

void TSorvandel::ClearLastMessage() {
    uint8_t text[256];
    try {
        DLL_InternalStatus(text, handle_, 1);
    } catch (...) {
    }
}

void TSorvandel::GetDBError() {
    uint8_t text[256] = {0};
    try {
        DLL_InternalStatus(text, handle_, 1);
    } catch (...) {
        text[0] = 0;
    }
    const std::string message = rtl::ShortString::FromArea(text).str();
    throw ESorvandelError(message.empty() ? std::string(texts::SUnexpectedError) : message);
}

// ---- Record buffer parts ---------------------------------------------------------

TRecInfo& TSorvandel::RecInfo(TRecordBuffer buffer) const {
    return *reinterpret_cast<TRecInfo*>(buffer + recInfoOfs_);
}

TPassingNo& TSorvandel::PassingNoOf(TRecordBuffer buffer) const {
    return *reinterpret_cast<TPassingNo*>(buffer + passingNoOfs_);
}

TTableBookmark& TSorvandel::BookmarkOf(TRecordBuffer buffer) const {
    return *reinterpret_cast<TTableBookmark*>(buffer + bookmarkOfs_);
}

TRecordStatus TSorvandel::GetRecordStatus(TRecordBuffer buffer) const {
    return static_cast<TRecordStatus>(RecInfo(buffer).Status);
}

void TSorvandel::SetRecordStatus(TRecordBuffer buffer, TRecordStatus status) { RecInfo(buffer).Status = status; }

void TSorvandel::MoveFromDBBuffer(TRecordBuffer buffer) { DLL_MoveFromDB(handle_, buffer); }

void TSorvandel::MoveToDBBuffer(TRecordBuffer buffer) { DLL_MoveToDB(handle_, buffer); }

const TSorvandel::TEngineField& TSorvandel::EngineField(int engineFieldNo) const {
    if (engineFieldNo < 0 || engineFieldNo >= EngineFieldCount()) throw rtl::EListError::OutOfBounds(engineFieldNo);
    return engineFields_[static_cast<std::size_t>(engineFieldNo)];
}

TRecordBuffer TSorvandel::AllocRecordBuffer() {
    // The data layer hands record buffers around as plain pointers; this
    // class owns them from here to FreeRecordBuffer.
    return std::make_unique<uint8_t[]>(static_cast<std::size_t>(recBufSize_)).release();
}

void TSorvandel::FreeRecordBuffer(TRecordBuffer& buffer) {
    if (buffer == editBuffer_) DropPendingBlobs();
    std::unique_ptr<uint8_t[]> owned(buffer);
    buffer = nullptr;
}

void TSorvandel::GetBookmarkData(TRecordBuffer buffer, uint8_t* data) {
    std::memcpy(data, buffer + bookmarkOfs_, sizeof(TTableBookmark));
}

void TSorvandel::SetBookmarkData(TRecordBuffer buffer, const uint8_t* data) {
    std::memcpy(buffer + bookmarkOfs_, data, sizeof(TTableBookmark));
}

TBookmarkFlag TSorvandel::GetBookmarkFlag(TRecordBuffer buffer) {
    return static_cast<TBookmarkFlag>(RecInfo(buffer).BookmarkFlag);
}

void TSorvandel::SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) { RecInfo(buffer).BookmarkFlag = flag; }

void TSorvandel::ClearCalcFields(TRecordBuffer buffer) {
    std::memset(buffer + calcFieldsOfs_, 0, static_cast<std::size_t>(CalcFieldsSize()));
}

bool TSorvandel::GetCurrentRecord(TRecordBuffer buffer) {
    if (IsEmpty() || !ActiveBuffer() || !buffer) return false;
    std::memcpy(buffer, ActiveBuffer(), static_cast<std::size_t>(recBufSize_));
    return true;
}

// ---- Opening and closing -------------------------------------------------------------

void TSorvandel::InternalOpen() {
    const bool readOnlyOpen = Designing() || OpenReadOnly || readOnly_;
    const int32_t mode = readOnlyOpen ? 0 : SV_OPEN_READ_WRITE;
    canWrite_ = !readOnlyOpen;
    const rtl::ShortString name(tableName_);
    const int32_t result = DLL_OpenTable(handle_, name.data(), mode);
    if (result < 0) db::DatabaseError(OpenFailureText(tableName_, result, canWrite_, handle_));
    cursorOpen_ = true;
    positionMarker_ = tpAtFirst;
    PassingSetChanged();
    bookmarkSlots_.clear();
    // A table opens on its first index, without a range.
    viewIndex_ = 0;
    viewRange_.reset();
    viewStale_ = false;

    InternalInitFieldDefs();
    FieldDefs().Updated = true;
    if (DefaultFields()) CreateFields();
    BindFields(true);

    SetBookmarkSize(sizeof(TTableBookmark));
    ReadEngineFields();
    calcFieldsOfs_ = recSize_ + 1;
    recInfoOfs_ = calcFieldsOfs_ + CalcFieldsSize();
    bookmarkOfs_ = recInfoOfs_ + static_cast<int>(sizeof(TRecInfo));
    passingNoOfs_ = bookmarkOfs_ + static_cast<int>(sizeof(TTableBookmark));
    recBufSize_ = passingNoOfs_ + static_cast<int>(sizeof(TPassingNo));

    SetFieldParams();
    blobFields_.clear();
    for (int i = 0; i < FieldCount(); ++i) {
        if (auto* blob = dynamic_cast<db::TBlobField*>(&Fields(i))) blobFields_.push_back(blob);
    }
    filterBuffer_.assign(static_cast<std::size_t>(recBufSize_), 0);
    oldValueBuffer_.assign(static_cast<std::size_t>(recBufSize_), 0);
    DLL_SetFilterProc(handle_, &TSorvandel::RecordProcFilterCode, this, &TSorvandel::RecordExprFilterCode, this);
    procFilterOn_ = static_cast<bool>(OnFilterRecord());
    filterPending_ = true;
}

void TSorvandel::ReadEngineFields() {
    Wrapped([&] {
        recSize_ = DLL_RecordSize(handle_);
        const int32_t count = DLL_FieldCount(handle_);
        engineFields_.assign(static_cast<std::size_t>(count > 0 ? count : 0), TEngineField{});
        for (int32_t i = 0; i < count; ++i) {
            TEngineField& f = engineFields_[static_cast<std::size_t>(i)];
            DLL_FieldInfo(handle_, i, &f.Offset, &f.Size, &f.Type);
        }
    });
}

void TSorvandel::InternalClose() {
    DropPendingBlobs();
    blobFields_.clear();
    if (FieldsBound()) BindFields(false);
    if (DefaultFields()) DestroyFields();
    canWrite_ = false;
    filterBuffer_.clear();
    filterBuffer_.shrink_to_fit();
    oldValueBuffer_.clear();
    bookmarkSlots_.clear();
    if (cursorOpen_) {
        cursorOpen_ = false;
        DLL_CloseTable(handle_);
    }
}

void TSorvandel::InternalInitFieldDefs() {
    Wrapped([&] {
        bool openedHere = false;
        if (!DLL_CheckOpen(handle_)) {
            const rtl::ShortString name(tableName_);
            if (DLL_OpenTable(handle_, name.data(), 0) < 0) return;
            openedHere = true;
        }
        try {
            FieldDefs().Clear();
            const int32_t count = DLL_FieldCount(handle_);
            for (int32_t i = 0; i < count; ++i) {
                int32_t offset = 0, size = 0;
                char type = 'X';
                DLL_FieldInfo(handle_, i, &offset, &size, &type);
                uint8_t name[256] = {0};
                DLL_FieldName(name, handle_, i);
                const std::string fieldName = TrimName(rtl::ShortString::FromArea(name).view());
                const TFieldType dataType = LetterToDBFieldType(type);
                FieldDefs().Add(fieldName, dataType, dataType == db::ftString ? size - 1 : 0, false, i + 1);
            }
        } catch (...) {
            if (openedHere) DLL_CloseTable(handle_);
            throw;
        }
        if (openedHere) DLL_CloseTable(handle_);
    });
}

void TSorvandel::SetFieldParams() {
    for (int p = 0; p < FieldCount(); ++p) {
        TField& field = Fields(p);
        if (field.FieldKind != db::fkData || field.FieldNo() < 1 || field.FieldNo() > EngineFieldCount()) continue;
        if (field.DataType() == db::ftAutoInc) field.ReadOnly = !keepAutoInc_;
        const int32_t engineNo = field.FieldNo() - 1;
        bool hasMin = false, hasMax = false;
        try {
            for (int32_t kind = 0; kind <= 3; ++kind) {
                uint8_t present = 0;
                uint8_t value[256] = {0};
                DLL_GetFieldParams(handle_, engineNo, kind, &present, value, 255);
                if (!present) continue;
                const std::string text = rtl::ShortString::FromArea(value).str();
                if (kind == 0) {
                    field.Required = !text.empty();
                } else if (kind == 1) {
                    field.DefaultExpression = text;
                } else if (auto* i = dynamic_cast<db::TIntegerField*>(&field); i && field.DataType() == db::ftInteger) {
                    (kind == 2 ? i->MinValue : i->MaxValue) = rtl::StrToInt(text);
                    (kind == 2 ? hasMin : hasMax) = true;
                } else if (auto* f = dynamic_cast<db::TFloatField*>(&field)) {
                    (kind == 2 ? f->MinValue : f->MaxValue) = rtl::StrToFloat(text);
                    (kind == 2 ? hasMin : hasMax) = true;
                }
            }
        } catch (const rtl::Exception&) {
            // A limit that does not convert: the field's other parameters
            // stay as they are.
        }
        // The data layer reads a zero bound as "no limit" only when both are
        // zero; a single limit must leave the other side open.
        if (hasMin != hasMax) {
            if (auto* i = dynamic_cast<db::TIntegerField*>(&field)) {
                if (!hasMin) i->MinValue = std::numeric_limits<int32_t>::min();
                if (!hasMax) i->MaxValue = std::numeric_limits<int32_t>::max();
            } else if (auto* f = dynamic_cast<db::TFloatField*>(&field)) {
                if (!hasMin) f->MinValue = std::numeric_limits<double>::lowest();
                if (!hasMax) f->MaxValue = std::numeric_limits<double>::max();
            }
        }
    }
}

// ---- Fetching -------------------------------------------------------------------------

TGetResult TSorvandel::GetRecord(TRecordBuffer buffer, db::TGetMode mode, bool) {
    TGetResult result = db::grOK;
    int32_t no = 0;
    // Set when the dataset's record was found gone: the engine stands on the
    // record after it (1) or before it (-1), a step in that direction made.
    int side = std::exchange(besideStep_, 0);
    auto fetch = [&] {
        if (viewStale_) {
            EnsureView();
            side = std::exchange(besideStep_, 0);
        }
        if (filterPending_) SetNewActiveFilter();
        const int32_t before = CursorPassingNo();
        switch (mode) {
            case db::gmNext:
                if (side > 0) {
                    no = 0;
                } else if (positionMarker_ != tpAtFirst) {
                    DLL_Next(handle_);
                    no = before > 0 ? before + 1 : before < -1 ? before + 1 : 0;
                } else {
                    no = 1;
                }
                if (DLL_EOF(handle_)) result = db::grEOF;
                break;
            case db::gmPrior:
                if (side < 0) {
                    no = 0;
                } else if (positionMarker_ != tpAtLast) {
                    DLL_Prior(handle_);
                    no = before > 1 ? before - 1 : before < 0 ? before - 1 : 0;
                } else {
                    no = -1;
                }
                if (DLL_BOF(handle_)) result = db::grBOF;
                break;
            case db::gmCurrent:
                no = before;
                if (DLL_RangeEmpty(handle_)) result = db::grError;
                break;
        }
        DLL_MoveFromDB(handle_, buffer);
        positionMarker_ = tpInTable;
        if (result == db::grOK) {
            TRecInfo& info = RecInfo(buffer);
            info.RecNo = DLL_CurrentRecordPosition(handle_);
            info.Status = rsBrowse;
            info.BookmarkFlag = db::bfCurrent;
            const int32_t recordNo = DLL_GetCurrentBookMarkData(handle_);
            BookmarkOf(buffer) = TTableBookmark{recordNo, recordNo};
            PassingNoOf(buffer) = TPassingNo{no, passingEpoch_};
            SetCursorPassingNo(no, recordNo);
        }
    };
    try {
        Wrapped(fetch);
    } catch (...) {
        // Where the engine's cursor stands is not known now: the next move
        // finds the dataset's record again first.
        CursorPosChanged();
        throw;
    }
    // The buffer of an edited record that a fetch overwrites holds a stored
    // record now; a scroll ends whatever a blob field had changed.
    if (buffer == editBuffer_) DropPendingBlobs();
    if (mode != db::gmCurrent && State() == db::dsBrowse) {
        for (db::TBlobField* blob : blobFields_) blob->Modified = false;
    }
    if (result == db::grOK) GetCalcFields(buffer);
    return result;
}

int TSorvandel::GetRecordSize() {
    int32_t size = 0;
    Wrapped([&] { size = DLL_RecordSize(handle_); });
    return size;
}

int TSorvandel::GetRecordCount() {
    int32_t count = 0;
    Wrapped([&] {
        EnsureView();
        count = DLL_RangeCount(handle_);
    });
    countEpoch_ = passingEpoch_;
    lastCount_ = count;
    return count;
}

// ---- Field data ----------------------------------------------------------------------------

bool TSorvandel::GetActiveRecBuf(TRecordBuffer& buffer) {
    buffer = nullptr;
    switch (State()) {
        case db::dsBrowse:
            if (!IsEmpty()) buffer = ActiveBuffer();
            break;
        case db::dsEdit:
        case db::dsInsert:
        case db::dsNewValue: buffer = ActiveBuffer(); break;
        case db::dsCalcFields: buffer = CalcBuffer(); break;
        case db::dsFilter: buffer = filterBuffer_.empty() ? nullptr : filterBuffer_.data(); break;
        case db::dsOldValue: buffer = oldValueBuffer_.empty() ? nullptr : oldValueBuffer_.data(); break;
        default: break;
    }
    return buffer != nullptr;
}

bool TSorvandel::GetFieldData(const TField& field, void* buffer) {
    TRecordBuffer record = nullptr;
    if (!GetActiveRecBuf(record)) return false;
    const int n = field.FieldNo();
    if (n >= 1) {
        if (n > EngineFieldCount() || record[n - 1] == 0) return false;
        const TEngineField& info = engineFields_[static_cast<std::size_t>(n - 1)];
        if (info.Type == 'D') {
            // A stamp no date-time field can show reads as no value rather
            // than failing every time it is displayed.
            db::TTimeStamp ts;
            if (!StoredTimeStamp(record + info.Offset, static_cast<std::size_t>(std::max(info.Size, 0)), ts)) {
                return false;
            }
        }
        if (buffer) ReadDataField(field, record, buffer);
        return true;
    }
    const uint8_t* slot = record + calcFieldsOfs_ + field.Offset();
    if (slot[0] && buffer) std::memcpy(buffer, slot + 1, static_cast<std::size_t>(field.DataSize()));
    return slot[0] != 0;
}

void TSorvandel::ReadDataField(const TField& field, const uint8_t* record, void* buffer) const {
    const std::size_t dataSize = static_cast<std::size_t>(field.DataSize());
    if (dataSize == 0) return;   // blobs are read through streams
    std::memset(buffer, 0, dataSize);
    const TEngineField& info = engineFields_[static_cast<std::size_t>(field.FieldNo() - 1)];
    const uint8_t* src = record + info.Offset;
    const std::size_t engineSize = static_cast<std::size_t>(info.Size > 0 ? info.Size : 0);
    switch (field.DataType()) {
        case db::ftString: {
            // Either side may be the shorter one; the copy always ends in a zero.
            std::memcpy(buffer, src, std::min(engineSize, dataSize));
            static_cast<char*>(buffer)[dataSize - 1] = 0;
            break;
        }
        case db::ftFloat:
            if (info.Type == 'R') {
                const double v = Real48ToDouble(src);
                std::memcpy(buffer, &v, sizeof v);
            } else {
                std::memcpy(buffer, src, std::min(engineSize, dataSize));
            }
            break;
        case db::ftDateTime:
        case db::ftDate:
        case db::ftTime: {
            db::TTimeStamp ts;
            StoredTimeStamp(src, engineSize, ts);
            if (field.DataType() == db::ftDateTime) {
                const double msecs = db::TimeStampToMSecs(ts);
                std::memcpy(buffer, &msecs, sizeof msecs);
            } else {
                const int32_t v = field.DataType() == db::ftDate ? ts.Date : ts.Time;
                std::memcpy(buffer, &v, sizeof v);
            }
            break;
        }
        default: std::memcpy(buffer, src, std::min(engineSize, dataSize)); break;
    }
}

void TSorvandel::SetFieldData(TField& field, const void* buffer) {
    const TDataSetState s = State();
    const bool writable = s == db::dsEdit || s == db::dsInsert || s == db::dsSetKey || s == db::dsCalcFields ||
                          s == db::dsFilter || s == db::dsNewValue || s == db::dsInternalCalc;
    if (!writable) db::DatabaseError(db::texts::SNotEditing);
    TRecordBuffer record = nullptr;
    if (!GetActiveRecBuf(record)) return;
    if (field.FieldNo() < 1) {
        uint8_t* slot = record + calcFieldsOfs_ + field.Offset();
        slot[0] = buffer != nullptr ? 1 : 0;
        if (buffer) std::memcpy(slot + 1, buffer, static_cast<std::size_t>(field.DataSize()));
    } else {
        if (s == db::dsCalcFields) db::DatabaseError(db::texts::SNotEditing);
        if (field.FieldNo() > EngineFieldCount()) return;
        field.Validate(buffer);
        WriteDataField(field, record, buffer);
    }
    // The filter state writes the key record of a locate: no control or
    // detail may take those values for the current record's.
    if (s != db::dsCalcFields && s != db::dsFilter) DataEvent(db::deFieldChange, &field);
}

void TSorvandel::WriteDataField(const TField& field, uint8_t* record, const void* buffer) const {
    const int n = field.FieldNo() - 1;
    const TEngineField& info = engineFields_[static_cast<std::size_t>(n)];
    uint8_t* dest = record + info.Offset;
    const std::size_t engineSize = static_cast<std::size_t>(info.Size > 0 ? info.Size : 0);
    const std::size_t dataSize = static_cast<std::size_t>(field.DataSize());
    const bool isNull = buffer == nullptr ||
                        (field.DataType() == db::ftString && static_cast<const char*>(buffer)[0] == 0);
    if (isNull) {
        std::memset(dest, 0, engineSize);
        record[n] = 0;
        return;
    }
    switch (field.DataType()) {
        case db::ftString: {
            const std::size_t copy = std::min(engineSize, dataSize);
            std::memset(dest, 0, engineSize);
            std::memcpy(dest, buffer, copy);
            if (engineSize > 0) dest[engineSize - 1] = 0;
            break;
        }
        case db::ftFloat:
            if (info.Type == 'R') {
                double v = 0;
                std::memcpy(&v, buffer, sizeof v);
                uint8_t real[6];
                DoubleToReal48(v, real);   // raises on overflow before anything is stored
                std::memcpy(dest, real, sizeof real);
            } else {
                std::memcpy(dest, buffer, std::min(engineSize, dataSize));
            }
            break;
        case db::ftDateTime:
        case db::ftDate:
        case db::ftTime: {
            db::TTimeStamp ts;
            if (field.DataType() == db::ftDate) {
                std::memcpy(&ts.Date, buffer, sizeof ts.Date);
            } else if (field.DataType() == db::ftTime) {
                ts.Date = db::kDateDelta;
                std::memcpy(&ts.Time, buffer, sizeof ts.Time);
            } else {
                double msecs = 0;
                std::memcpy(&msecs, buffer, sizeof msecs);
                try {
                    ts = db::MSecsToTimeStamp(std::round(msecs));
                } catch (const rtl::Exception&) {
                    ts = db::TTimeStamp{};   // out of range: the stamp (0, 0)
                }
            }
            const double dt = db::TimeStampToDateTime(ts);
            std::memcpy(dest, &dt, std::min(engineSize, sizeof dt));
            break;
        }
        default: std::memcpy(dest, buffer, std::min(engineSize, dataSize)); break;
    }
    record[n] = 1;
}

db::TVariant TSorvandel::GetStateFieldValue(TDataSetState state, TField& field) {
    if (state == db::dsOldValue) {
        // A new record has no stored version to compare with.
        if (State() == db::dsInsert) return db::TVariant::Null();
        if (oldValueBuffer_.empty() || !ActiveBuffer() || IsEmpty()) return db::TVariant::Null();
        std::memcpy(oldValueBuffer_.data(), ActiveBuffer(), static_cast<std::size_t>(recBufSize_));
        if (State() == db::dsEdit) {
            // While editing, the engine still holds the stored record.
            UpdateCursorPos();
            DLL_MoveFromDB(handle_, oldValueBuffer_.data());
        }
    }
    return TDataSet::GetStateFieldValue(state, field);
}

// ---- New records, editing, posting ------------------------------------------------------------

void TSorvandel::SetKeepAutoInc(bool value) {
    keepAutoInc_ = value;
    if (!Active()) return;
    for (int p = 0; p < FieldCount(); ++p)
        if (TField& field = Fields(p); field.FieldKind == db::fkData && field.DataType() == db::ftAutoInc)
            field.ReadOnly = !value;
}

int TSorvandel::AutoIncCounter() {
    CheckActive();
    int32_t counter = 0;
    Wrapped([&] { counter = DLL_AutoIncCounter(handle_, INT32_MIN); });
    return counter;
}

void TSorvandel::RaiseAutoIncCounter(int atLeast) {
    CheckActive();
    Wrapped([&] { DLL_AutoIncCounter(handle_, atLeast); });
}

void TSorvandel::InternalInitRecord(TRecordBuffer buffer) {
    DLL_InitNewRecord(handle_, buffer);
    RecInfo(buffer).RecNo = -1;
    PassingNoOf(buffer) = TPassingNo{0, 0};
    RecInfo(buffer).Status = rsBrowse;
    // A new record of the dataset (not a scratch record of a search) is the
    // one whose blob values are kept until the post.
    bool ringBuffer = false;
    for (int i = 0; BufferCount() > 0 && i <= BufferCount() && !ringBuffer; ++i) ringBuffer = Buffer(i) == buffer;
    if (ringBuffer) {
        DropPendingBlobs();
        editBuffer_ = buffer;
    }
    for (int p = 0; p < FieldCount(); ++p) {
        TField& field = Fields(p);
        if (field.FieldKind != db::fkData || field.DefaultExpression.empty()) continue;
        const int n = field.FieldNo() - 1;
        if (n < 0 || n >= EngineFieldCount()) continue;
        const TEngineField& info = engineFields_[static_cast<std::size_t>(n)];
        StringToSVField(buffer + n, buffer + info.Offset, rtl::ShortString(field.DefaultExpression), info.Type,
                        info.Size);
    }
}

void TSorvandel::InternalInsert() {
    // InitRecord named the new buffer already; the ring may have moved it.
    editBuffer_ = ActiveBuffer();
}

void TSorvandel::InternalEdit() {
    TRecordBuffer buffer = ActiveBuffer();
    if (GetRecordStatus(buffer) != rsBrowse) db::DatabaseError(texts::SRecordLocked);
    Wrapped([&] { DLL_EditRecord(handle_); });
    SetRecordStatus(buffer, rsEdit);
    DropPendingBlobs();
    editBuffer_ = buffer;
}

void TSorvandel::InternalPost() {
    TRecordBuffer buffer = ActiveBuffer();
    DLL_MoveToDB(handle_, buffer);
    // The engine drops blob changes whenever it re-reads its current record,
    // so they go over only now, right before the post.
    WritePendingBlobs(buffer);
    const bool editing = State() == db::dsEdit;
    PassingSetChanged();
    Wrapped([&] {
        if (editing) DLL_PostEditedRecord(handle_);
        else if (keepAutoInc_) DLL_PostCopiedRecord(handle_);
        else DLL_PostNewRecord(handle_);
    });
    SetRecordStatus(buffer, rsBrowse);
    DropPendingBlobs();
}

void TSorvandel::InternalAddRecord(TRecordBuffer buffer, bool) {
    PassingSetChanged();
    Wrapped([&] {
        DLL_MoveToDB(handle_, buffer);
        WritePendingBlobs(buffer);
        if (keepAutoInc_) DLL_PostCopiedRecord(handle_);
        else DLL_PostNewRecord(handle_);
    });
    DropPendingBlobs();
}

void TSorvandel::InternalCancel() {
    Wrapped([&] { DLL_ReadRecord(handle_); });
    if (TRecordBuffer buffer = ActiveBuffer()) SetRecordStatus(buffer, rsBrowse);
    DropPendingBlobs();
}

void TSorvandel::InternalDelete() {
    PassingSetChanged();
    Wrapped([&] { DLL_DeleteRecord(handle_); });
    SetRecordStatus(ActiveBuffer(), rsInvalid);
}

// ---- Positioning ------------------------------------------------------------------------------------

// A read-only open may share the table with a writer in another process:
// the engine catches up with the files at First, Last and when it reads the
// current record again, so the numbers of the passing records are counted
// afresh after those.
void TSorvandel::InternalFirst() {
    if (State() == db::dsInsert) return;
    besideStep_ = 0;
    Wrapped([&] {
        if (viewStale_) SendView();
        DLL_First(handle_);
    });
    positionMarker_ = tpAtFirst;
    if (!canWrite_) PassingSetChanged();
}

void TSorvandel::InternalLast() {
    if (State() == db::dsInsert) return;
    besideStep_ = 0;
    Wrapped([&] {
        if (viewStale_) SendView();
        DLL_Last(handle_);
    });
    positionMarker_ = tpAtLast;
    if (!canWrite_) PassingSetChanged();
}

// A read-only open reads the table as it is now and sends its whole view
// again, so that nothing an earlier failure left behind in the engine (a
// filter switch, verdicts, a range, an index) outlives the Refresh: it shows
// what a fresh open with the same settings shows. A writable open has no
// other writer to catch up with; its view is sent again only when a failure
// left it unsent.
void TSorvandel::InternalRefresh() {
    if (canWrite_ && !viewStale_) return;
    PassingSetChanged();
    Wrapped([&] {
        // The record the cursor stood on, or the one that follows it now,
        // found again by its key once the view is sent.
        std::vector<uint8_t> image;
        if (!canWrite_) {
            DLL_ReadRecord(handle_);
            if (!DLL_RangeEmpty(handle_)) {
                image.resize(static_cast<std::size_t>(recSize_));
                DLL_MoveFromDB(handle_, image.data());
            }
        }
        SendView();
        if (!image.empty()) ReturnToImage(image.data());
        // Resync reads the record the cursor stands on, whichever it is.
        besideStep_ = 0;
    });
    PassingSetChanged();
}

// The buffer's record is found by its key, not by the position it was read
// at: a writer beside a read-only open moves positions and reuses record
// numbers, and a view sent again after a failure stands elsewhere. When the
// record is no longer in the view, the cursor stands beside its key (see
// ReturnToImage), so the next step goes on from where the record was.
void TSorvandel::InternalSetToRecord(TRecordBuffer buffer) {
    if (Designing()) return;
    // A new record is not in the table: the cursor stays where it is.
    if (RecInfo(buffer).RecNo == -1) return;
    int32_t where = 0;
    try {
        Wrapped([&] {
            if (viewStale_) SendView();
            where = ReturnToImage(buffer);
        });
    } catch (...) {
        CursorPosChanged();
        throw;
    }
    const TPassingNo& tag = PassingNoOf(buffer);
    SetCursorPassingNo(where == 0 && tag.Epoch == passingEpoch_ ? tag.No : 0, BookmarkOf(buffer).RecordNo);
}

int TSorvandel::GetRecNo() {
    if (IsEmpty() || !ActiveBuffer()) return -1;
    return RecInfo(ActiveBuffer()).RecNo;
}

void TSorvandel::SetRecNo(int value) {
    CheckBrowseMode();
    if (IsEmpty()) return;
    // A read-only open's buffers keep the positions they were read at, which
    // a writer beside it moves: the record's position now is asked for.
    if (canWrite_ && value == RecNo()) return;
    const int32_t target = value < 0 ? 0 : value;
    // The cursor goes to the dataset's record first, found by its key.
    auto toActive = [&] {
        CursorPosChanged();
        UpdateCursorPos();
        besideStep_ = 0;
    };
    if (Filtered()) {
        // Positions count every record of the range, passing or not, so the
        // engine cannot jump: step through the passing records to the first
        // one at (or beyond) the position, so that a record's own RecNo
        // leads back to it.
        MoveToCursor([&] {
            toActive();
            int edge = 0;
            Wrapped([&] {
                int32_t position = DLL_CurrentRecordPosition(handle_);
                const bool forward = position < target;
                while (forward && position < target) {
                    DLL_Next(handle_);
                    if (DLL_EOF(handle_)) {
                        edge = 1;
                        break;
                    }
                    position = DLL_CurrentRecordPosition(handle_);
                }
                while (!forward && position > target) {
                    DLL_Prior(handle_);
                    if (DLL_BOF(handle_)) {
                        edge = -1;
                        break;
                    }
                    position = DLL_CurrentRecordPosition(handle_);
                }
            });
            positionMarker_ = tpInTable;
            return edge;
        });
        return;
    }
    MoveToCursor([&] {
        toActive();
        int32_t now = 0;
        Wrapped([&] {
            DLL_MoveTo(handle_, target);
            now = DLL_CurrentRecordPosition(handle_);
        });
        positionMarker_ = tpInTable;
        // Judged by where the cursor landed: the move counts from the
        // engine's own position, which may differ from the buffer's.
        return now == target ? 0 : now < target ? 1 : -1;
    });
}

// ---- Numbers among the passing records --------------------------------------------------------------

int32_t TSorvandel::CursorPassingNo() {
    if (cursorEpoch_ != passingEpoch_ || cursorNo_ == 0) return 0;
    return DLL_GetCurrentBookMarkData(handle_) == cursorRecord_ ? cursorNo_ : 0;
}

void TSorvandel::SetCursorPassingNo(int32_t no, int32_t recordNo) {
    cursorNo_ = no;
    cursorRecord_ = recordNo;
    cursorEpoch_ = passingEpoch_;
}

int TSorvandel::FilteredRecNo() {
    const int recNo = RecNo();
    if (!Filtered() || recNo < 0) return recNo;
    TRecordBuffer active = ActiveBuffer();
    const TPassingNo& tag = PassingNoOf(active);
    int32_t no = tag.Epoch == passingEpoch_ ? tag.No : 0;
    // Counting moves the engine cursor, which only a browsing dataset
    // between its moves may do.
    if (no == 0 && State() == db::dsBrowse && positionMarker_ == tpInTable) no = CountPassingNo(active);
    if (no == 0) return -1;
    if (no > 0) return no;
    // A filtered count walks the whole range: the one just taken serves
    // while the passing records stay the same.
    const int count = countEpoch_ == passingEpoch_ ? lastCount_ : RecordCount();
    return count + 1 + no;
}

int32_t TSorvandel::CountPassingNo(TRecordBuffer target) {
    const int32_t position = RecInfo(target).RecNo;
    int32_t no = 0;
    // Back to the record of the buffer the data layer knows the cursor on,
    // however the count ended.
    const int current = CurrentRecord();
    TRecordBuffer home = current >= 0 && current < BufferedRecords() ? Buffer(current) : target;
    // Records are found by their keys: a position may have moved under a
    // writer, and the engine refuses to land by position on a filtered one.
    auto goHome = [&] {
        const int32_t where = ReturnToImage(home);
        const TPassingNo& tag = PassingNoOf(home);
        SetCursorPassingNo(where == 0 && tag.Epoch == passingEpoch_ ? tag.No : 0, BookmarkOf(home).RecordNo);
    };
    try {
        Wrapped([&] {
            if (ReturnToImage(target) != 0 || DLL_CurrentRecordPosition(handle_) != position) return;
            // Step to the nearer end: the position tells roughly how far it is.
            int32_t steps = 0;
            if (position > DLL_TotalRecords(handle_) / 2) {
                for (DLL_Next(handle_); !DLL_EOF(handle_); DLL_Next(handle_)) ++steps;
                no = -(steps + 1);
            } else {
                for (DLL_Prior(handle_); !DLL_BOF(handle_); DLL_Prior(handle_)) ++steps;
                no = steps + 1;
            }
        });
    } catch (...) {
        Wrapped(goHome);
        throw;
    }
    if (no != 0) {
        // The ring's buffers hold consecutive records, in the order their
        // positions rise: the others' numbers follow from the target's.
        const int count = BufferedRecords();
        int at = -1;
        bool rising = true;
        for (int i = 0; i < count; ++i) {
            if (Buffer(i) == target) at = i;
            if (i > 0 && RecInfo(Buffer(i)).RecNo <= RecInfo(Buffer(i - 1)).RecNo) rising = false;
        }
        PassingNoOf(target) = TPassingNo{no, passingEpoch_};
        if (at >= 0 && rising) {
            for (int i = 0; i < count; ++i) {
                const int32_t n = no + (i - at);
                const bool sameEnd = no > 0 ? n > 0 : n < 0;
                PassingNoOf(Buffer(i)) = TPassingNo{sameEnd ? n : 0, passingEpoch_};
            }
        }
    }
    Wrapped(goHome);
    return no;
}

// ---- Bookmarks ------------------------------------------------------------------------------------------

db::TBookmark TSorvandel::GetBookmark() {
    db::TBookmark bookmark = TDataSet::GetBookmark();
    if (!bookmark) return bookmark;
    auto* data = reinterpret_cast<TTableBookmark*>(bookmark->data());
    if (!canWrite_ && State() == db::dsBrowse) {
        // The engine keeps the key of the record it stands on with the slot,
        // so the cursor goes to the active record first. A record the writer
        // beside this open took away since it was read has no bookmark.
        int32_t where = -2;
        Wrapped([&] {
            CursorPosChanged();
            UpdateCursorPos();
            where = besideStep_ == 0 && DLL_RangeEmpty(handle_) == 0 ? 0 : 1;
            if (where == 0) data->RecordNo = DLL_GetCurrentBookMarkData(handle_);
        });
        if (where != 0) {
            data->Slot = -1;
            return bookmark;
        }
    }
    data->Slot = DLL_AddBookmark(handle_, data->RecordNo);
    bookmarkSlots_[data->Slot] = bookmark->data();
    return bookmark;
}

int32_t TSorvandel::OwnedSlot(const uint8_t* bookmark) const {
    TTableBookmark data;
    std::memcpy(&data, bookmark, sizeof data);
    const auto it = bookmarkSlots_.find(data.Slot);
    if (it == bookmarkSlots_.end() || it->second != bookmark) return -1;
    if (DLL_CheckBookmarkValid(handle_, data.Slot) != data.RecordNo) return -1;
    return data.Slot;
}

void TSorvandel::FreeBookmark(db::TBookmark& bookmark) {
    if (!bookmark) return;
    CheckActive();
    if (bookmark->size() >= sizeof(TTableBookmark)) {
        const int32_t slot = OwnedSlot(bookmark->data());
        if (slot >= 0) {
            bookmarkSlots_.erase(slot);
            DLL_DeleteBookmark(handle_, slot);
        }
    }
    TDataSet::FreeBookmark(bookmark);
}

bool TSorvandel::BookmarkValid(const db::TBookmark& bookmark) {
    CheckActive();
    if (!bookmark || bookmark->size() < sizeof(TTableBookmark)) return false;
    return OwnedSlot(bookmark->data()) >= 0;
}

int TSorvandel::CompareBookmarks(const db::TBookmark& a, const db::TBookmark& b) {
    if (a == b) return 0;
    if (!a || !b) return 1;
    if (a->size() < sizeof(TTableBookmark) || b->size() < sizeof(TTableBookmark)) return 1;
    TTableBookmark x, y;
    std::memcpy(&x, a->data(), sizeof x);
    std::memcpy(&y, b->data(), sizeof y);
    return x.RecordNo == y.RecordNo ? 0 : 1;
}

void TSorvandel::InternalGotoBookmark(const uint8_t* bookmark) {
    TTableBookmark data;
    std::memcpy(&data, bookmark, sizeof data);
    int32_t slot = OwnedSlot(bookmark);
    bool temporary = false;
    if (slot < 0) {
        // A bookmark copied out of a record buffer names its record in both
        // words; anything else lost its slot (freed, or from an earlier open).
        if (data.Slot != data.RecordNo || data.RecordNo < 0) db::DatabaseError(texts::SBookmarkUnavailable);
        slot = DLL_AddBookmark(handle_, data.RecordNo);
        temporary = true;
    }
    bool found = false;
    try {
        // The bookmark is followed in the view the dataset shows.
        Wrapped([&] { EnsureView(); });
        found = DLL_GoToBookmark(handle_, slot) != 0;
    } catch (const ESorvandelError&) {
        if (temporary) DLL_DeleteBookmark(handle_, slot);
        throw;
    } catch (const rtl::Exception&) {
        found = false;   // the record is gone (deleted); the engine stays where it was
        uint8_t text[256];
        try {
            DLL_InternalStatus(text, handle_, 1);
        } catch (...) {
        }
    }
    if (temporary) DLL_DeleteBookmark(handle_, slot);
    if (!found) {
        // A read-only open may have caught up with a writer meanwhile.
        CursorPosChanged();
        db::DatabaseError(texts::SBookmarkUnavailable);
    }
}

}  // namespace sv::component
