#include "engine/blobfile.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <limits>
#include <stdexcept>

#include "engine/bytes.h"

namespace sv::engine {

namespace {

constexpr int64_t kMaxOffset = std::numeric_limits<int32_t>::max();

// The size limit a test set for the files opened after it (0: none).
std::atomic<int64_t> testSizeLimit{0};

// 2147483136 as "2,147,483,136".
std::string Grouped(int64_t n) {
    std::string digits = std::to_string(n);
    for (auto at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0; at -= 3) digits.insert(at, ",");
    return digits;
}

[[noreturn]] void Full(int64_t limit) {
    throw EBlobFileFull("Blob file full: a blob file cannot grow past " + Grouped(limit) + " bytes");
}

[[noreturn]] void Corrupted() { throw EBlobError("Blob file corrupted"); }
[[noreturn]] void AccessError() { throw EBlobError("File access error"); }

// Header block words.
constexpr uint64_t kHeaderBlockSizeAt = 0;
constexpr uint64_t kHeaderFirstFreeAt = 4;

// Block header word offsets.
constexpr uint64_t kNextAt = 0;
constexpr uint64_t kPrevAt = 4;
constexpr uint64_t kOwnerAt = 12;

}  // namespace

// The 24-byte block header; for a free block every word is -1 but Total,
// which links to the next free block.
struct TBlobFile::BlockHeader {
    int32_t Next = -1;
    int32_t Prev = -1;
    int32_t Used = -1;
    int32_t Owner = -1;
    int32_t Total = -1;
    int32_t FieldNo = -1;

    static BlockHeader Free(int32_t nextFree) {
        BlockHeader h;
        h.Total = nextFree;
        return h;
    }
    bool IsFree() const { return Used < 0; }
    int32_t NextFree() const { return Total; }

    static BlockHeader Decode(const uint8_t* p) {
        BlockHeader h;
        h.Next = GetI32(p + 0);
        h.Prev = GetI32(p + 4);
        h.Used = GetI32(p + 8);
        h.Owner = GetI32(p + 12);
        h.Total = GetI32(p + 16);
        h.FieldNo = GetI32(p + 20);
        return h;
    }
    void Encode(uint8_t* p) const {
        PutI32(p + 0, Next);
        PutI32(p + 4, Prev);
        PutI32(p + 8, Used);
        PutI32(p + 12, Owner);
        PutI32(p + 16, Total);
        PutI32(p + 20, FieldNo);
    }
};

// ---------------------------------------------------------------------------
// Open and close

// A writable file's free chain is loaded whole: a writer killed before its
// close leaves it longer than a closed file's ten blocks (the close trims),
// and its blocks are free all the same.
TBlobFile::TBlobFile(const std::string& name, IBlobOwner* owner, bool readOnly)
    : TBlobFile(name, owner, readOnly, readOnly ? FreeListUse::Load : FreeListUse::LoadLong) {}

std::unique_ptr<TBlobFile> TBlobFile::OpenChainsOnly(const std::string& name) {
    return std::unique_ptr<TBlobFile>(new TBlobFile(name, nullptr, true, FreeListUse::Ignore));
}

std::unique_ptr<TBlobFile> TBlobFile::OpenCopiedWhileOpen(const std::string& name, IBlobOwner* owner) {
    return std::unique_ptr<TBlobFile>(new TBlobFile(name, owner, false, FreeListUse::LoadLong));
}

TBlobFile::TBlobFile(const std::string& name, IBlobOwner* owner, bool readOnly, FreeListUse freeList)
    : file_(io::File::Open(name, readOnly ? io::Access::Read : io::Access::ReadWrite)),
      name_(name),
      owner_(owner),
      readOnly_(readOnly) {
    const int64_t size = FileSize();
    if (size < 8) Corrupted();
    uint8_t head[8];
    ReadAll(0, head, sizeof head);
    const int32_t b = GetI32(head + kHeaderBlockSizeAt);
    if (b < kStandardBlockSize || b > kMaxBlockSize || b % kStandardBlockSize != 0) Corrupted();
    // Offsets are 32-bit: a larger file cannot be one the engine wrote.
    if (size < b || size > kMaxOffset) Corrupted();
    blockSize_ = b;
    payloadSize_ = b - kBlockHeaderSize;
    sizeLimit_ = kMaxOffset - kMaxOffset % b;
    if (const int64_t test = testSizeLimit.load(); test > 0) sizeLimit_ = std::min(sizeLimit_, test - test % b);
    buffer_.assign(static_cast<std::size_t>(b), 0);

    if (freeList == FreeListUse::Ignore) return;
    LoadFreeList(GetI32(head + kHeaderFirstFreeAt), freeList == FreeListUse::LoadLong);
    // A file at its limit opens with the free blocks it has: its contents
    // stay readable and deletes make room again.
    if (!readOnly_ && freeList_.size() < kMinFree && RoomToGrow(1)) GrowFreeList();
}

void TBlobFile::SetSizeLimitForTesting(int64_t limit) { testSizeLimit.store(limit > 0 ? limit : 0); }

TBlobFile::~TBlobFile() = default;

void TBlobFile::CloseBlobFile() {
    if (!file_.IsOpen()) return;
    std::exception_ptr failure;
    if (!readOnly_ && owner_ != nullptr && freeList_.size() > kMaxClosedFree) {
        try {
            Trim();
        } catch (...) {
            failure = std::current_exception();
        }
    }
    file_.Close();
    freeList_.clear();
    if (failure) std::rethrow_exception(failure);
}

void TBlobFile::ClearBlobFile() {
    file_.Truncate(static_cast<uint64_t>(blockSize_));
    std::fill(buffer_.begin(), buffer_.end(), 0);
    PutI32(buffer_.data() + kHeaderBlockSizeAt, blockSize_);
    PutI32(buffer_.data() + kHeaderFirstFreeAt, -1);
    WriteAll(0, buffer_.data(), buffer_.size());
    freeList_.clear();
}

// ---------------------------------------------------------------------------
// Free list

// The chain ends at -1, at an offset past the file and at a block that is in
// use (a lost tail: the trim finds such blocks again). Anything else that is
// not a whole block above the previous one is damage: more than ten entries
// (where the chain may not be long),
// a cycle, a link backwards or off a block boundary.
void TBlobFile::LoadFreeList(int32_t first, bool long_) {
    freeList_.clear();
    const std::size_t most = long_ ? static_cast<std::size_t>(BlockCount()) : kMaxClosedFree;
    const int64_t size = FileSize();
    int64_t cur = first;
    while (cur > 0 && cur < size) {
        if (!IsBlockOffset(cur)) Corrupted();
        if (!freeList_.empty() && cur <= freeList_.back()) Corrupted();
        const BlockHeader h = ReadBlockHeader(static_cast<int32_t>(cur));
        if (!h.IsFree()) break;
        freeList_.push_back(static_cast<int32_t>(cur));
        if (freeList_.size() > most) Corrupted();
        cur = h.NextFree();
    }
}

// New blocks start at the last whole block boundary: a torn partial block at
// the end of a damaged file is overwritten rather than shifting every later
// block off the block grid.
void TBlobFile::GrowFreeList() {
    const int64_t size = FileSize();
    const int64_t start = size - size % blockSize_;
    const int64_t count = static_cast<int64_t>(kMinFree);
    if (!RoomToGrow(1)) Full(sizeLimit_);

    std::vector<uint8_t> blocks(static_cast<std::size_t>(count * blockSize_), 0);
    std::vector<int32_t> added;
    for (int64_t i = 0; i < count; ++i) {
        const auto offset = static_cast<int32_t>(start + i * blockSize_);
        if (std::binary_search(freeList_.begin(), freeList_.end(), offset))
            throw EBlobError("Duplicate empty block error");
        const int32_t next = i + 1 < count ? static_cast<int32_t>(offset + blockSize_) : -1;
        BlockHeader::Free(next).Encode(blocks.data() + i * blockSize_);
        added.push_back(offset);
    }
    WriteAll(static_cast<uint64_t>(start), blocks.data(), blocks.size());

    const bool hadFree = !freeList_.empty();
    const int32_t last = hadFree ? freeList_.back() : -1;
    freeList_.insert(freeList_.end(), added.begin(), added.end());
    if (hadFree)
        WriteFreeHeader(last, static_cast<int32_t>(start));
    else
        WriteFirstFree(static_cast<int32_t>(start));
}

void TBlobFile::AddFree(int32_t x) {
    CheckBlockOffset(x);
    const auto it = std::lower_bound(freeList_.begin(), freeList_.end(), x);
    if (it != freeList_.end() && *it == x) throw EBlobError("Duplicate entry in empty list");
    const std::size_t i = static_cast<std::size_t>(it - freeList_.begin());
    freeList_.insert(it, x);
    WriteFreeHeader(x, i + 1 < freeList_.size() ? freeList_[i + 1] : -1);
    if (i == 0)
        WriteFirstFree(x);
    else
        WriteFreeHeader(freeList_[i - 1], x);
}

void TBlobFile::EnsureFree() {
    while (freeList_.size() < kMinFree) GrowFreeList();
}

bool TBlobFile::RoomToGrow(int64_t grows) const {
    const int64_t size = FileSize();
    return size - size % blockSize_ + grows * static_cast<int64_t>(kMinFree) * blockSize_ <= sizeLimit_;
}

// WriteBlob keeps five free blocks ready before each block it writes, so the
// last of Blocks blocks needs Blocks + 4 free blocks in all; each shortfall of
// up to five costs one grow.
void TBlobFile::CheckRoomFor(int64_t blocks) const {
    if (blocks <= 0) return;
    const auto ready = static_cast<int64_t>(freeList_.size());
    const int64_t need = blocks + static_cast<int64_t>(kMinFree) - 1;
    if (need <= ready) return;
    const int64_t grows = (need - ready + static_cast<int64_t>(kMinFree) - 1) / static_cast<int64_t>(kMinFree);
    if (!RoomToGrow(grows)) Full(sizeLimit_);
}

// ---------------------------------------------------------------------------
// Chains

int32_t TBlobFile::ReadHeader(int32_t first, int32_t& total, int32_t& fieldNo) {
    CheckBlockOffset(first);
    const BlockHeader h = ReadBlockHeader(first);
    total = h.Total;
    fieldNo = h.FieldNo;
    return h.Owner;
}

std::vector<uint8_t> TBlobFile::ReadChain(int32_t first) {
    CheckBlockOffset(first);
    const int32_t total = ReadBlockHeader(first).Total;
    // The walk checks the total against the file's capacity before anything
    // is copied; an implausible total must not size the buffer either.
    const int64_t capacity = static_cast<int64_t>(BlockCount() - 1) * payloadSize_;
    if (total <= 0 || total > capacity) AccessError();
    std::vector<uint8_t> contents(static_cast<std::size_t>(total));
    std::span<uint8_t> dest(contents);
    WalkChain(first, true, &dest);
    return contents;
}

int32_t TBlobFile::ReadChain(int32_t first, std::span<uint8_t> dest) {
    WalkChain(first, true, &dest);
    return first;
}

std::vector<uint8_t> TBlobFile::SalvageChain(int32_t first, bool& whole) {
    whole = false;
    try {
        std::vector<uint8_t> contents = ReadChain(first);
        whole = true;
        return contents;
    } catch (const EBlobError&) {
    }
    std::vector<uint8_t> out;
    if (!IsBlockOffset(first)) return out;
    ReadBlock(first);
    BlockHeader h = BlockHeader::Decode(buffer_.data());
    if (h.IsFree()) return out;
    const int64_t blocks = BlockCount() - 1;
    const int64_t capacity = blocks * payloadSize_;
    const auto want = static_cast<std::size_t>(h.Total > 0 && h.Total <= capacity ? h.Total : capacity);
    const int32_t fieldNo = h.FieldNo;
    std::vector<bool> seen(static_cast<std::size_t>(blocks) + 1, false);
    int64_t cur = first;
    for (int64_t n = 0; n < blocks; ++n) {
        if (n > 0) {
            if (!IsBlockOffset(cur) || seen[static_cast<std::size_t>(cur / blockSize_)]) break;
            ReadBlock(static_cast<int32_t>(cur));
            h = BlockHeader::Decode(buffer_.data());
            if (h.IsFree() || h.Owner != -1 || h.FieldNo != fieldNo) break;
        }
        seen[static_cast<std::size_t>(cur / blockSize_)] = true;
        const auto used = static_cast<std::size_t>(std::clamp(h.Used, 0, payloadSize_));
        const std::size_t take = std::min(used, want - out.size());
        const uint8_t* payload = buffer_.data() + kBlockHeaderSize;
        out.insert(out.end(), payload, payload + take);
        if (out.size() >= want || h.Next == -1) break;
        cur = h.Next;
    }
    return out;
}

std::vector<int32_t> TBlobFile::WalkChain(int32_t first, bool strict, std::span<uint8_t>* dest) {
    CheckBlockOffset(first);
    const int32_t total = ReadBlockHeader(first).Total;
    const int64_t maxBlocks = BlockCount() - 1;
    int64_t limit = maxBlocks;   // a chain cannot hold more blocks than the file
    if (strict) {
        if (total <= 0 || total > maxBlocks * payloadSize_) AccessError();
        if (dest != nullptr && static_cast<uint64_t>(total) > dest->size()) AccessError();
        limit = (static_cast<int64_t>(total) + payloadSize_ - 1) / payloadSize_;
    }

    std::vector<int32_t> blocks;
    int64_t cur = first;
    int64_t got = 0;
    for (;;) {
        CheckBlockOffset(cur);
        if (static_cast<int64_t>(blocks.size()) >= limit) AccessError();
        const auto offset = static_cast<int32_t>(cur);
        BlockHeader h;
        if (dest != nullptr) {
            ReadBlock(offset);
            h = BlockHeader::Decode(buffer_.data());
        } else {
            h = ReadBlockHeader(offset);
        }
        if (!blocks.empty() && h.Prev != blocks.back() && !IsMovedCopyAt(h.Prev, blocks.back(), offset))
            AccessError();
        if (h.Total != total) AccessError();
        if (h.Used < 1 || h.Used > payloadSize_) AccessError();
        if (strict) {
            if (got + h.Used > total) AccessError();
            if (h.Next != -1 && h.Used != payloadSize_) AccessError();
            if (dest != nullptr)
                std::memcpy(dest->data() + got, buffer_.data() + kBlockHeaderSize,
                            static_cast<std::size_t>(h.Used));
        }
        got += h.Used;
        blocks.push_back(offset);
        if (h.Next == -1) break;
        cur = h.Next;
    }
    if (strict && got != total) AccessError();
    return blocks;
}

bool TBlobFile::IsMovedCopy(std::span<const uint8_t> a, std::span<const uint8_t> b, int32_t next) {
    if (a.size() != b.size() || a.size() < static_cast<std::size_t>(kBlockHeaderSize)) return false;
    const BlockHeader ha = BlockHeader::Decode(a.data()), hb = BlockHeader::Decode(b.data());
    if (ha.Next != next || hb.Next != next || ha.Used < 1 ||
        static_cast<std::size_t>(ha.Used) > a.size() - kBlockHeaderSize)
        return false;
    // Every header word but the first (Next) and the payload in use.
    const std::size_t compared = static_cast<std::size_t>(kBlockHeaderSize + ha.Used) - 4;
    return std::memcmp(a.data() + 4, b.data() + 4, compared) == 0;
}

bool TBlobFile::IsMovedCopyAt(int32_t a, int32_t b, int32_t next) const {
    if (a == b || !IsBlockOffset(a) || !IsBlockOffset(b)) return false;
    std::vector<uint8_t> ia(static_cast<std::size_t>(blockSize_)), ib(ia.size());
    ReadAll(static_cast<uint64_t>(a), ia.data(), ia.size());
    ReadAll(static_cast<uint64_t>(b), ib.data(), ib.size());
    return IsMovedCopy(ia, ib, next);
}

int32_t TBlobFile::WriteBlob(int32_t total, std::span<const uint8_t> data, int32_t prev,
                             int32_t fieldNo, int32_t owner) {
    if (data.empty()) return -1;
    if (total < 0 || data.size() > static_cast<std::size_t>(total))
        throw std::invalid_argument("WriteBlob: total below the data size");
    CheckRoomFor(BlocksFor(data.size()));
    EnsureFree();
    const int32_t first = freeList_.front();
    const std::size_t p = static_cast<std::size_t>(payloadSize_);
    std::size_t done = 0;
    int32_t previous = prev;
    while (done < data.size()) {
        EnsureFree();
        const int32_t block = freeList_.front();
        const std::size_t piece = std::min(p, data.size() - done);
        const bool last = done + piece == data.size();

        BlockHeader h;
        h.Next = last ? -1 : freeList_[1];
        h.Prev = previous;
        h.Used = static_cast<int32_t>(piece);
        h.Owner = done == 0 ? owner : -1;
        h.Total = total;
        h.FieldNo = fieldNo;
        h.Encode(buffer_.data());
        uint8_t* payload = buffer_.data() + kBlockHeaderSize;
        std::memcpy(payload, data.data() + done, piece);
        std::fill(payload + piece, payload + p, 0);
        WriteAll(static_cast<uint64_t>(block), buffer_.data(), buffer_.size());

        freeList_.erase(freeList_.begin());
        previous = block;
        done += piece;
    }
    WriteFirstFree(freeList_.empty() ? -1 : freeList_.front());
    return first;
}

int32_t TBlobFile::UpdateBlob(int32_t first, std::span<const uint8_t> data) {
    if (data.empty()) throw EBlobError("Illlegal update operation (Size = 0)");
    if (data.size() > static_cast<std::size_t>(kMaxOffset))
        throw std::invalid_argument("UpdateBlob: blob too large");
    const auto total = static_cast<int32_t>(data.size());

    // The old chain is checked whole first, so a damaged one is refused
    // before any of its blocks is rewritten.
    CheckUpdatable(first);
    const std::vector<int32_t> old = WalkChain(first, true, nullptr);
    const std::size_t p = static_cast<std::size_t>(payloadSize_);
    const std::size_t newBlocks = (data.size() + p - 1) / p;
    const std::size_t common = std::min(old.size(), newBlocks);
    if (newBlocks > old.size()) CheckRoomFor(static_cast<int64_t>(newBlocks - old.size()));

    std::size_t done = 0;
    int32_t fieldNo = -1;
    for (std::size_t i = 0; i < common; ++i) {
        const int32_t block = old[i];
        BlockHeader h = ReadBlockHeader(block);
        if (i == 0) fieldNo = h.FieldNo;
        const std::size_t rest = data.size() - done;
        const std::size_t piece = rest > p ? p : rest;
        if (rest <= p) h.Next = -1;
        h.Used = static_cast<int32_t>(piece);
        h.Total = total;
        h.Encode(buffer_.data());
        uint8_t* payload = buffer_.data() + kBlockHeaderSize;
        std::memcpy(payload, data.data() + done, piece);
        std::fill(payload + piece, payload + p, 0);
        WriteAll(static_cast<uint64_t>(block), buffer_.data(), buffer_.size());
        done += piece;
    }

    const int32_t lastRewritten = old[common - 1];
    if (newBlocks > old.size()) {
        const int32_t appended = WriteBlob(total, data.subspan(done), lastRewritten, fieldNo, -1);
        uint8_t word[4];
        PutI32(word, appended);
        WriteAll(static_cast<uint64_t>(lastRewritten) + kNextAt, word, sizeof word);
    } else if (newBlocks < old.size()) {
        FreeChain(old[common]);
    }
    return first;
}

void TBlobFile::CheckUpdatable(int32_t first) {
    try {
        WalkChain(first, true, nullptr);
    } catch (const EBlobError&) {
        throw EBlobError("Unable to update binary data - file may be corrupt");
    }
}

void TBlobFile::FreeChain(int32_t first) {
    for (const int32_t block : WalkChain(first, false, nullptr)) AddFree(block);
}

void TBlobFile::SetOwner(int32_t first, int32_t owner) {
    CheckBlockOffset(first);
    uint8_t word[4];
    PutI32(word, owner);
    WriteAll(static_cast<uint64_t>(first) + kOwnerAt, word, sizeof word);
}

// ---------------------------------------------------------------------------
// Trim

void TBlobFile::Trim() {
    // Without an owner a moved chain's record could not be told its new place.
    if (owner_ == nullptr || freeList_.size() < kMinFree + 1) return;
    const int64_t size = FileSize();
    if (size % blockSize_ != 0) throw EBlobError("Block parity error");

    // Free blocks that the chain had lost (every block but the file's last),
    // and the blocks that name each used block as their next. After a trim
    // cut short, a block may be named by two: its predecessor and the copy
    // of it the trim left. Both are repointed when the block moves, the
    // copy's link harmlessly, as the chain no longer reaches it.
    std::vector<std::pair<int32_t, int32_t>> namers;   // (next, block)
    for (int64_t off = blockSize_; off < size; off += blockSize_) {
        const auto offset = static_cast<int32_t>(off);
        if (std::binary_search(freeList_.begin(), freeList_.end(), offset)) continue;
        const BlockHeader h = ReadBlockHeader(offset);
        if (off < size - blockSize_ && h.Next == -1 && h.Prev == -1 && h.Owner == -1) {
            AddFree(offset);
            continue;
        }
        if (h.Next > 0) namers.emplace_back(h.Next, offset);
    }

    const int64_t blocks = size / blockSize_;
    const int64_t used = blocks - static_cast<int64_t>(freeList_.size()) - 1;
    const int64_t cut = (used + static_cast<int64_t>(kMinFree) + 1) * blockSize_;
    auto isFree = [this](int32_t offset) {
        return std::binary_search(freeList_.begin(), freeList_.end(), offset);
    };
    std::erase_if(namers, [cut](const auto& n) { return n.first < cut; });
    std::sort(namers.begin(), namers.end());

    // Neighbour links of the blocks to move are written through: check them
    // all before the first move so a damaged link stops the trim untouched.
    // A link on the block grid past the end of the file is stale, not
    // damaged: an orphan (see below) keeps naming a neighbour that an
    // earlier trim cut off, and no block there can link back to it.
    auto isNeighbour = [this](int32_t link) { return link > 0 && IsBlockOffset(link); };
    auto isStale = [this, size](int32_t link) { return link >= size && link % blockSize_ == 0; };
    for (int64_t m = cut; m < size; m += blockSize_) {
        const auto offset = static_cast<int32_t>(m);
        if (isFree(offset)) continue;
        const BlockHeader h = ReadBlockHeader(offset);
        if (h.Next > 0 && !isNeighbour(h.Next) && !isStale(h.Next)) AccessError();
        if (h.Prev > 0 && !isNeighbour(h.Prev) && !isStale(h.Prev)) AccessError();
    }

    // Where each block moved so far went: a namer past the cut has moved
    // below it before the blocks it names (blocks move in file order).
    std::vector<std::pair<int32_t, int32_t>> moved;   // (from, to), ascending
    auto nowAt = [&moved](int32_t block) {
        const auto it = std::lower_bound(moved.begin(), moved.end(), std::make_pair(block, INT32_MIN));
        return it != moved.end() && it->first == block ? it->second : block;
    };
    for (int64_t m = cut; m < size; m += blockSize_) {
        const auto from = static_cast<int32_t>(m);
        if (isFree(from)) continue;
        if (freeList_.empty() || freeList_.front() >= cut)
            throw EBlobError("Fatal error in blob file trim [" + std::to_string(freeList_.size()) + "]");
        const int32_t to = freeList_.front();
        ReadBlock(from);
        const BlockHeader h = BlockHeader::Decode(buffer_.data());
        // The free chain lets go of the block before it is written: a kill
        // after it loses the block, never links the chain into a live one.
        freeList_.erase(freeList_.begin());
        WriteFirstFree(freeList_.empty() ? -1 : freeList_.front());
        WriteAll(static_cast<uint64_t>(to), buffer_.data(), buffer_.size());
        moved.emplace_back(from, to);
        // A neighbour is repointed only when it links back to the moved
        // block. A block cut off by an interrupted edit still names its old
        // neighbours, which have moved on (to -1, or into the free chain):
        // repointing them would stitch the orphan into a live chain.
        uint8_t word[4];
        PutI32(word, to);
        if (isNeighbour(h.Next) && ReadBlockHeader(h.Next).Prev == from)
            WriteAll(static_cast<uint64_t>(h.Next) + kPrevAt, word, sizeof word);
        for (auto it = std::lower_bound(namers.begin(), namers.end(), std::make_pair(from, INT32_MIN));
             it != namers.end() && it->first == from; ++it) {
            const int32_t namer = nowAt(it->second);
            if (namer != to && isNeighbour(namer) && ReadBlockHeader(namer).Next == from)
                WriteAll(static_cast<uint64_t>(namer) + kNextAt, word, sizeof word);
        }
        if (h.Owner != -1) owner_->SetBlobRef(h.Owner, h.FieldNo, to, from);
    }

    file_.Truncate(static_cast<uint64_t>(cut));
    freeList_.erase(std::lower_bound(freeList_.begin(), freeList_.end(), cut), freeList_.end());
    if (!freeList_.empty()) WriteFreeHeader(freeList_.back(), -1);
    WriteFirstFree(freeList_.empty() ? -1 : freeList_.front());
    if (freeList_.size() != kMinFree)
        throw EBlobError("Fatal error in blob file trim [" + std::to_string(freeList_.size()) + "]");
}

// ---------------------------------------------------------------------------
// Block access

int64_t TBlobFile::FileSize() const { return static_cast<int64_t>(file_.Size()); }

int32_t TBlobFile::BlockCount() const { return static_cast<int32_t>(FileSize() / blockSize_); }

bool TBlobFile::IsBlockOffset(int64_t offset) const {
    return offset >= blockSize_ && offset % blockSize_ == 0 && offset + blockSize_ <= FileSize();
}

void TBlobFile::CheckBlockOffset(int64_t offset) const {
    if (!IsBlockOffset(offset)) AccessError();
}

TBlobFile::BlockHeader TBlobFile::ReadBlockHeader(int32_t offset) const {
    uint8_t raw[kBlockHeaderSize];
    ReadAll(static_cast<uint64_t>(offset), raw, sizeof raw);
    return BlockHeader::Decode(raw);
}

void TBlobFile::ReadBlock(int32_t offset) {
    ReadAll(static_cast<uint64_t>(offset), buffer_.data(), buffer_.size());
}

void TBlobFile::WriteBlockHeader(int32_t offset, const BlockHeader& h) {
    uint8_t raw[kBlockHeaderSize];
    h.Encode(raw);
    WriteAll(static_cast<uint64_t>(offset), raw, sizeof raw);
}

void TBlobFile::WriteFreeHeader(int32_t offset, int32_t nextFree) {
    WriteBlockHeader(offset, BlockHeader::Free(nextFree));
}

void TBlobFile::WriteFirstFree(int32_t offset) {
    uint8_t word[4];
    PutI32(word, offset);
    WriteAll(kHeaderFirstFreeAt, word, sizeof word);
}

void TBlobFile::ReadAll(uint64_t offset, void* data, std::size_t n) const {
    if (file_.ReadAt(offset, data, n) != n) AccessError();
}

void TBlobFile::WriteAll(uint64_t offset, const void* data, std::size_t n) {
    if (file_.WriteAt(offset, data, n) != n) AccessError();
}

// ---------------------------------------------------------------------------
// In-memory blobs

int32_t TByteStream::Read(void* buffer, int32_t count) {
    if (count <= 0 || position_ < 0 || position_ >= Size()) return 0;
    const int32_t n = std::min(count, Size() - position_);
    std::memcpy(buffer, bytes_.data() + position_, static_cast<std::size_t>(n));
    position_ += n;
    return n;
}

int32_t TByteStream::Write(const void* buffer, int32_t count) {
    if (count <= 0 || position_ < 0) return 0;
    const int64_t end = static_cast<int64_t>(position_) + count;
    if (end > kMaxOffset) return 0;
    if (end > Size()) bytes_.resize(static_cast<std::size_t>(end));   // zero-fills a gap
    std::memcpy(bytes_.data() + position_, buffer, static_cast<std::size_t>(count));
    position_ = static_cast<int32_t>(end);
    return count;
}

void TByteStream::Clear() {
    bytes_.clear();
    bytes_.shrink_to_fit();
    position_ = 0;
}

void TByteStream::Assign(std::vector<uint8_t> bytes) {
    if (bytes.size() > static_cast<std::size_t>(kMaxOffset))
        throw std::invalid_argument("TByteStream: contents too large");
    bytes_ = std::move(bytes);
    position_ = 0;
}

void TBlob::Load(int32_t recordNo, std::vector<uint8_t> bytes) {
    Data.Assign(std::move(bytes));
    RecordNo = recordNo;
    State = bsLoaded;
}

void TBlob::Reset() {
    Data.Clear();
    RecordNo = -1;
    State = bsNotLoaded;
}

int32_t TBlob::ReadAt(int32_t position, void* buffer, int32_t count) {
    Data.SetPosition(position);
    return Data.Read(buffer, count);
}

int32_t TBlob::WriteAt(int32_t position, const void* buffer, int32_t count) {
    Data.SetPosition(position);
    const int32_t n = Data.Write(buffer, count);
    State = bsChanged;
    return n;
}

void TBlob::Empty() {
    Data.Clear();
    State = bsChanged;
}

}  // namespace sv::engine
