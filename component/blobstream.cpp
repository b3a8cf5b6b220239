// TBlobStream and the pending blob values of the record being edited.
//
// The engine keeps one blob object per field and drops its changes whenever
// it re-reads its current record (a filtered record count, a cancel, a failed
// post) or loads the field's blob of another record (a grid painting a memo).
// So an edit's blob bytes live here until InternalPost hands them over, and
// the engine's blob objects are only ever read between posts.
#include <algorithm>
#include <climits>
#include <cstring>

#include "component/sorvandel.h"
#include "engine/errors.h"
#include "platform/data/application.h"

namespace sv::component {

using db::TRecordBuffer;

namespace {

// Opens field FieldNo's blob of the record in Buffer; 0 when the engine has none.
int32_t OpenEngineBlob(TUserHandle handle, int fieldNo, int32_t recordNo, TRecordBuffer buffer) {
    try {
        return DLL_AccessBlob(handle, 0, fieldNo, recordNo, 0, 0, buffer);
    } catch (const engine::ETableChanged& e) {
        // Another program's writes are reported as the dataset's moves
        // report them; the engine's other blob failures pass as they are.
        throw ESorvandelError(e.what());
    }
}

int32_t ClampCount(int64_t count) {
    return static_cast<int32_t>(std::clamp<int64_t>(count, 0, INT32_MAX));
}

}  // namespace

// ---- Pending values held by the dataset ----------------------------------------

bool TSorvandel::IsEditedBuffer(TRecordBuffer buffer) const {
    if (!buffer || buffer != editBuffer_) return false;
    const db::TDataSetState s = State();
    return s == db::dsEdit || s == db::dsInsert || s == db::dsCalcFields || s == db::dsNewValue ||
           s == db::dsInternalCalc;
}

std::vector<uint8_t>* TSorvandel::PendingBlob(TRecordBuffer buffer, int engineFieldNo) {
    if (!IsEditedBuffer(buffer)) return nullptr;
    const auto it = pendingBlobs_.find(engineFieldNo);
    return it == pendingBlobs_.end() ? nullptr : &it->second;
}

std::vector<uint8_t>& TSorvandel::MakePendingBlob(TRecordBuffer buffer, int engineFieldNo) {
    if (!IsEditedBuffer(buffer)) db::DatabaseError(db::texts::SNotEditing);
    auto [it, added] = pendingBlobs_.try_emplace(engineFieldNo);
    if (added && RecInfo(buffer).RecNo != -1 && buffer[engineFieldNo] != 0) {
        // Start from the stored value.
        const int32_t blob = OpenEngineBlob(handle_, engineFieldNo, BookmarkOf(buffer).RecordNo, buffer);
        if (blob == 0) {
            pendingBlobs_.erase(it);
            db::DatabaseError(texts::SBlobAccess);
        }
        const int32_t size = DLL_AccessBlob(handle_, 4, engineFieldNo, 0, 0, blob, nullptr);
        it->second.resize(static_cast<std::size_t>(std::max(size, 0)));
        if (size > 0) {
            const int32_t got = DLL_AccessBlob(handle_, 1, engineFieldNo, 0, size, blob, it->second.data());
            it->second.resize(static_cast<std::size_t>(std::max(got, 0)));
        }
    }
    return it->second;
}

void TSorvandel::WritePendingBlobs(TRecordBuffer buffer) {
    if (pendingBlobs_.empty() || buffer != editBuffer_) return;
    const int32_t recordNo = RecInfo(buffer).RecNo == -1 ? -1 : BookmarkOf(buffer).RecordNo;
    for (auto& [fieldNo, bytes] : pendingBlobs_) {
        const int32_t blob = OpenEngineBlob(handle_, fieldNo, recordNo, buffer);
        if (blob == 0) db::DatabaseError(texts::SBlobAccess);
        DLL_AccessBlob(handle_, 3, fieldNo, 0, 0, blob, buffer);
        if (!bytes.empty()) {
            DLL_AccessBlob(handle_, 2, fieldNo, 0, static_cast<int32_t>(bytes.size()), blob, bytes.data());
        }
    }
}

void TSorvandel::DropPendingBlobs() {
    pendingBlobs_.clear();
    editBuffer_ = nullptr;
    for (db::TBlobField* blob : blobFields_) blob->Modified = false;
}

std::unique_ptr<db::TStream> TSorvandel::CreateBlobStream(db::TField& field, db::TBlobStreamMode mode) {
    auto* blob = dynamic_cast<db::TBlobField*>(&field);
    if (!blob) {
        db::DatabaseErrorFmt(db::texts::SFieldAccessError, {field.DisplayName(), "Blob"});
    }
    return std::make_unique<TBlobStream>(*blob, mode);
}

// ---- The stream ------------------------------------------------------------------

TBlobStream::TBlobStream(db::TBlobField& field, db::TBlobStreamMode mode)
    : field_(field),
      dataSet_(dynamic_cast<TSorvandel&>(*field.DataSet())),
      mode_(mode),
      fieldNo_(field.FieldNo() - 1) {
    // The filter state reads raw records inside an engine call: no blob of
    // any record may be loaded from there.
    if (dataSet_.State() == db::dsFilter) db::DatabaseError(texts::SBlobFilterMode);
    if (fieldNo_ < 0 || fieldNo_ >= dataSet_.EngineFieldCount()) {
        db::DatabaseErrorFmt(db::texts::SFieldAccessError, {field.DisplayName(), "Blob"});
    }
    TRecordBuffer record = nullptr;
    if (dataSet_.GetActiveRecBuf(record)) {
        record_ = record;
        pending_ = dataSet_.PendingBlob(record, fieldNo_);
        const bool newRecord = dataSet_.IsEditedBuffer(record) && dataSet_.RecInfo(record).RecNo == -1;
        if (!pending_ && !newRecord) {
            blob_ = OpenEngineBlob(dataSet_.Handle(), fieldNo_, dataSet_.BookmarkOf(record).RecordNo, record);
            if (blob_ == 0) db::DatabaseError(texts::SBlobAccess);
            if (!dataSet_.CanWrite()) TakeWhole();
        }
    }
    if (mode_ != db::bmRead && !field_.Modified) {
        if (field_.ReadOnly) db::DatabaseErrorFmt(db::texts::SFieldReadOnly, {field_.DisplayName()});
        const db::TDataSetState s = dataSet_.State();
        if (s != db::dsEdit && s != db::dsInsert) db::DatabaseError(db::texts::SNotEditing);
    }
    if (mode_ == db::bmWrite && record_) {
        Writable().clear();
        modified_ = true;
    }
}

TBlobStream::~TBlobStream() {
    if (!record_ || !modified_) return;
    field_.Modified = true;
    try {
        dataSet_.DataEvent(db::deFieldChange, &field_);
    } catch (...) {
        db::Application().HandleException();
    }
}

std::vector<uint8_t>& TBlobStream::Writable() {
    if (!pending_) pending_ = &dataSet_.MakePendingBlob(record_, fieldNo_);
    return *pending_;
}

void TBlobStream::TakeWhole() {
    // The engine loaded the blob whole from one state of the files; nothing
    // reaches the files between the load and these two calls.
    const int32_t size = DLL_AccessBlob(dataSet_.Handle(), 4, fieldNo_, 0, 0, blob_, nullptr);
    whole_.resize(static_cast<std::size_t>(std::max(size, 0)));
    if (size > 0) {
        const int32_t got = DLL_AccessBlob(dataSet_.Handle(), 1, fieldNo_, 0, size, blob_, whole_.data());
        whole_.resize(static_cast<std::size_t>(std::max(got, 0)));
    }
    hasWhole_ = true;
}

int64_t TBlobStream::EngineSize() {
    if (hasWhole_) return static_cast<int64_t>(whole_.size());
    // Another stream may have loaded another record's blob into the engine's
    // one object for this field since; reopening for this record is cheap
    // when it is still loaded.
    blob_ = OpenEngineBlob(dataSet_.Handle(), fieldNo_, dataSet_.BookmarkOf(record_).RecordNo, record_);
    if (blob_ == 0) return 0;
    return DLL_AccessBlob(dataSet_.Handle(), 4, fieldNo_, 0, 0, blob_, nullptr);
}

int64_t TBlobStream::Read(void* buffer, int64_t count) {
    if (!record_ || count <= 0 || position_ < 0) return 0;
    if (!pending_ && blob_ == 0) return 0;   // a new record without a value
    int64_t got = 0;
    if (pending_ || hasWhole_) {
        const std::vector<uint8_t>& value = pending_ ? *pending_ : whole_;
        const int64_t size = static_cast<int64_t>(value.size());
        got = std::clamp<int64_t>(size - position_, 0, count);
        if (got > 0) std::memcpy(buffer, value.data() + position_, static_cast<std::size_t>(got));
    } else {
        if (position_ > INT32_MAX) return 0;
        blob_ = OpenEngineBlob(dataSet_.Handle(), fieldNo_, dataSet_.BookmarkOf(record_).RecordNo, record_);
        if (blob_ == 0) return 0;
        got = DLL_AccessBlob(dataSet_.Handle(), 1, fieldNo_, static_cast<int32_t>(position_), ClampCount(count),
                             blob_, static_cast<uint8_t*>(buffer));
        if (got < 0) got = 0;
    }
    position_ += got;
    return got;
}

int64_t TBlobStream::Write(const void* buffer, int64_t count) {
    if (!record_ || count <= 0 || mode_ == db::bmRead) return 0;
    std::vector<uint8_t>& value = Writable();
    const std::size_t end = static_cast<std::size_t>(position_ + count);
    if (value.size() < end) value.resize(end);
    std::memcpy(value.data() + position_, buffer, static_cast<std::size_t>(count));
    position_ += count;
    modified_ = true;
    return count;
}

int64_t TBlobStream::Seek(int64_t offset, db::TSeekOrigin origin) {
    if (!record_) return 0;   // no record, no engine blob: every operation answers 0
    switch (origin) {
        case db::soBeginning: position_ = offset; break;
        case db::soCurrent: position_ += offset; break;
        case db::soEnd: {
            int64_t size = 0;
            if (pending_) size = static_cast<int64_t>(pending_->size());
            else if (record_ && blob_ != 0) size = EngineSize();
            position_ = size + offset;
            break;
        }
    }
    if (position_ < 0) position_ = 0;
    return position_;
}

void TBlobStream::SetSize(int64_t size) {
    if (!record_ || mode_ == db::bmRead || size < 0) return;
    Writable().resize(static_cast<std::size_t>(size));
    modified_ = true;
}

void TBlobStream::Truncate() { SetSize(position_); }

}  // namespace sv::component
