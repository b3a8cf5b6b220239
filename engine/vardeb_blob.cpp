// Blob fields of the open table, and the compaction of the data file.
#include <algorithm>
#include <cstring>

#include "definitions/fieldtypes.h"
#include "engine/bytes.h"
#include "engine/errors.h"
#include "engine/keys.h"
#include "engine/vardeb.h"

namespace sv::engine {

namespace {
// A blob token is the blob's place in the table's list (1-based, low 8 bits)
// and the open life it was handed out in (next 16 bits): a token kept across
// a close, or any other number, is refused.
int32_t MakeToken(uint32_t generation, std::size_t slot) {
    return static_cast<int32_t>(((generation & 0xFFFF) << 8) | (slot & 0xFF));
}
}  // namespace

TBlob* TSVVardeb::OpenBlob(int32_t fieldNo, int32_t recordNo, const uint8_t* recBuf) {
    auto it = std::find_if(blobs_.begin(), blobs_.end(), [&](const TBlob& b) { return b.FieldNo == fieldNo; });
    if (it == blobs_.end()) return nullptr;
    TBlob& blob = *it;
    if (blob.State != bsNotLoaded && blob.RecordNo == recordNo) return &blob;
    if (recBuf[fieldNo] == kStatusPresent) {
        const int32_t ref = GetI32(recBuf + defs_.Fields[fieldNo].Offset);
        int32_t total = 0, storedField = 0;
        if (blobFile_->ReadHeader(ref, total, storedField) != recordNo) throw EBlobError("Blob access mismatch");
        blob.Load(recordNo, blobFile_->ReadChain(ref));
    } else {
        blob.Load(recordNo, {});
    }
    return &blob;
}

TBlob* TSVVardeb::OpenBlobShared(int32_t fieldNo, int32_t recordNo, const uint8_t* recBuf) {
    // The caller's image of the record may be older than the files: the
    // writer can have replaced the blob since, and the old chain's blocks
    // gone to another blob, even one of the same record. The blob read is
    // the one of the record as the files hold it now: none when the record
    // has gone (or its number holds another record).
    if (recordNo < 0 || recordNo >= RecordCount()) return OpenBlob(fieldNo, recordNo, recBuf);
    const auto size = static_cast<std::size_t>(RecordSize());
    std::vector<uint8_t> now(size);
    if (!ReadShared(now.data(), recordNo) || CompareRecords(defs_, now.data(), recBuf, true, 0) != 0) {
        auto it = std::find_if(blobs_.begin(), blobs_.end(), [&](const TBlob& b) { return b.FieldNo == fieldNo; });
        if (it == blobs_.end()) return nullptr;
        it->Load(recordNo, {});
        // Not kept for the number: the next load reads the files again.
        TBlob* blob = &*it;
        blob->RecordNo = -1;
        return blob;
    }
    return OpenBlob(fieldNo, recordNo, std::memcmp(now.data(), recBuf, size) == 0 ? recBuf : now.data());
}

int32_t TSVVardeb::WriteChangedBlobs(int32_t recordNo, uint8_t* recBuf, std::vector<int32_t>& written,
                                     std::vector<int32_t>& replaced) {
    // Every new chain is measured first: a record whose second blob does not
    // fit must not cost the first one's blocks either.
    int64_t blocks = 0;
    for (const TBlob& blob : blobs_)
        if (blob.State == bsChanged) blocks += blobFile_->BlocksFor(blob.Data.Bytes().size());
    try {
        if (blocks > 0) blobFile_->CheckRoomFor(blocks);
    } catch (const EBlobFileFull& e) {
        RaiseTableError(e.Message());
    }
    int32_t changedRefs = 0;
    for (TBlob& blob : blobs_) {
        if (blob.State != bsChanged) continue;
        uint8_t* refField = recBuf + defs_.Fields[blob.FieldNo].Offset;
        const auto bytes = blob.Data.Bytes();
        const bool had = recBuf[blob.FieldNo] == kStatusPresent;
        if (!had && bytes.empty()) {
            blob.State = bsLoaded;
            continue;
        }
        const int32_t oldRef = had ? GetI32(refField) : -1;
        if (had) blobFile_->CheckUpdatable(oldRef);
        int32_t newRef = -1;
        if (!bytes.empty()) {
            newRef = blobFile_->WriteBlob(static_cast<int32_t>(bytes.size()), bytes, -1, blob.FieldNo, recordNo);
            written.push_back(newRef);
        }
        if (had) replaced.push_back(oldRef);
        PutI32(refField, newRef < 0 ? 0 : newRef);
        recBuf[blob.FieldNo] = newRef < 0 ? kStatusNull : kStatusPresent;
        blob.State = bsLoaded;
        ++changedRefs;
    }
    return changedRefs;
}

void TSVVardeb::FreeChainsQuietly(const std::vector<int32_t>& firsts) {
    if (!blobFile_) return;
    for (const int32_t first : firsts) {
        try {
            blobFile_->FreeChain(first);
        } catch (const EBlobError&) {
        }
    }
}

void TSVVardeb::FreeRecordBlobs(const uint8_t* recBuf) {
    for (const TBlob& blob : blobs_)
        if (recBuf[blob.FieldNo] == kStatusPresent)
            blobFile_->FreeChain(GetI32(recBuf + defs_.Fields[blob.FieldNo].Offset));
}

void TSVVardeb::ResetBlobs() {
    for (TBlob& blob : blobs_) blob.Reset();
}

void TSVVardeb::SetBlobRef(int32_t recordNo, int32_t fieldNo, int32_t newRef, int32_t oldRef) {
    // Only a live record whose field still names the moved chain is
    // repointed: the owner word of a damaged file may name anything.
    if (recordNo < 0 || recordNo >= RecordCount() || fieldNo < 0 || fieldNo >= FieldCount()) return;
    if (!IsBlobType(defs_.Fields[fieldNo].TypeChar)) return;
    std::vector<uint8_t> rec(static_cast<std::size_t>(RecordSize()));
    try {
        CacheRead(rec.data(), recordNo);
    } catch (const ESorvdlDBError&) {
        return;   // a deleted record
    }
    uint8_t* ref = rec.data() + defs_.Fields[fieldNo].Offset;
    if (rec[fieldNo] != kStatusPresent || GetI32(ref) != oldRef) return;
    PutI32(ref, newRef);
    CachePin::Write(*this, recordNo, rec.data()).Release();
}

int32_t TSVVardeb::AccessBlob(int32_t op, int32_t fieldNo, int32_t recordNoOrPosition, int32_t count,
                              int32_t token, uint8_t* buffer) {
    if (!hasBlob_ || !blobFile_ || blobs_.empty()) return 0;
    if (op == 0) {
        if (fieldNo < 0 || fieldNo >= FieldCount() || buffer == nullptr) return 0;
        TBlob* blob = readOnly_ ? Viewed([&] { return OpenBlobShared(fieldNo, recordNoOrPosition, buffer); })
                                : OpenBlob(fieldNo, recordNoOrPosition, buffer);
        if (!blob) return 0;
        return MakeToken(openGeneration_, static_cast<std::size_t>(blob - blobs_.data()) + 1);
    }
    const std::size_t slot = static_cast<uint32_t>(token) & 0xFF;
    if (token <= 0 || slot == 0 || slot > blobs_.size() || MakeToken(openGeneration_, slot) != token) return 0;
    TBlob& blob = blobs_[slot - 1];
    if (recordNoOrPosition < 0) return 0;
    switch (op) {
        case 1:
            if (count < 0 || buffer == nullptr) return 0;
            return blob.ReadAt(recordNoOrPosition, buffer, count);
        case 2:
            if (count < 0 || buffer == nullptr) return 0;
            return blob.WriteAt(recordNoOrPosition, buffer, count);
        case 3:
            blob.Data.SetPosition(recordNoOrPosition);
            blob.Empty();
            return 0;
        case 4:
            blob.Data.SetPosition(recordNoOrPosition);
            return blob.Size();
        default:
            return 0;
    }
}

int32_t TSVVardeb::CompactDataFile() {
    const TChangeMark mark(readOnly_ ? nullptr : &changes_);
    ScanEmptyRecords();
    if (EmptyList.size() <= 10) return -1;
    const int32_t total = CheckedRecordCount();
    const int32_t live = total - static_cast<int32_t>(EmptyList.size());
    TIndex& primary = indexes_.GetIndex(0);
    primary.LoadBlockCounts();
    if (primary.EntryCount() != live) return -1;
    if (!readOnly_) MarkChanging();
    const int32_t target = live + 10;
    std::vector<int32_t> moves;
    {
        std::size_t e = 0;
        for (int32_t m = target; m < total; ++m) {
            while (e < EmptyList.size() && EmptyList[e] < m) ++e;
            if (e < EmptyList.size() && EmptyList[e] == m) continue;
            moves.push_back(m);
        }
    }
    uint8_t* saved = Buffer(kSaved);
    for (const int32_t m : moves) {
        const int32_t e = EmptyList.front();
        CacheRead(saved, m);
        if (e >= target) return -1;
        // The copy before the entries that move to it: a kill in between
        // leaves two whole copies, never an entry naming an empty record;
        // the next writable open keeps the one the primary index names.
        CachePin::Write(*this, e, saved).Release();
        for (int32_t i = 0; i < IndexCount(); ++i) {
            int32_t at = -1;
            if (!SearchIndex(saved, i, at)) return -1;
            indexes_.GetIndex(i).ReplaceEntry(e);
        }
        if (hasBlob_ && blobFile_)
            for (const TBlob& b : blobs_)
                if (saved[b.FieldNo] != kStatusNull)
                    blobFile_->SetOwner(GetI32(saved + defs_.Fields[b.FieldNo].Offset), e);
        saved[0] = kDeletedMark;
        CachePin::Write(*this, m, saved).Release();
        CachePurge(m);
        EmptyList.erase(EmptyList.begin());
    }
    if (EmptyList.size() > 10) EmptyList.resize(10);
    TruncateDataFile(total - target);
    return 1;
}

}  // namespace sv::engine
