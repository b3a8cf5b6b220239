/*
 * Builds exact transfers, sizing and copying on the virtual Read, Write and Seek, and implements
 * those three over a byte vector. The exact forms turn a short count into EStreamError. CopyFrom
 * works through them, so a copy that raises may already have written part of the data.
 */
#include "platform/data/stream.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/data/texts.h"

namespace sv::db {

int64_t TStream::Size() {
    const int64_t pos = Seek(0, soCurrent);
    const int64_t size = Seek(0, soEnd);
    // Puts the caller's position back, since the end was found by moving there.
    Seek(pos, soBeginning);
    return size;
}

void TStream::ReadBuffer(void* buffer, int64_t count) {
    if (count != 0 && Read(buffer, count) != count) throw EStreamError(std::string(texts::SReadError));
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
    if (count != 0 && Write(buffer, count) != count) throw EStreamError(std::string(texts::SWriteError));
}

int64_t TStream::CopyFrom(TStream& source, int64_t count) {
    if (count == 0) {
        source.SetPosition(0);
        count = source.Size();
    }
    const int64_t total = count;
    // Caps the memory used: 100000 bytes go as 61440, then 38560. An empty source gives an empty
    // chunk and skips the loop.
    std::vector<uint8_t> chunk(static_cast<std::size_t>(std::min<int64_t>(count, 61440)));
    while (count > 0) {
        const int64_t n = std::min<int64_t>(count, static_cast<int64_t>(chunk.size()));
        source.ReadBuffer(chunk.data(), n);
        WriteBuffer(chunk.data(), n);
        count -= n;
    }
    return total;
}

int64_t TMemoryStream::Read(void* buffer, int64_t count) {
    if (count <= 0 || pos_ >= static_cast<int64_t>(data_.size())) return 0;
    const int64_t n = std::min<int64_t>(count, static_cast<int64_t>(data_.size()) - pos_);
    std::memcpy(buffer, data_.data() + pos_, static_cast<std::size_t>(n));
    pos_ += n;
    return n;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
    if (count <= 0) return 0;
    // After a seek past the end, the gap is filled with zeros: size 4, position 10 and 2 bytes
    // written give size 12.
    if (pos_ + count > static_cast<int64_t>(data_.size())) data_.resize(static_cast<std::size_t>(pos_ + count));
    std::memcpy(data_.data() + pos_, buffer, static_cast<std::size_t>(count));
    pos_ += count;
    return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
    int64_t base = 0;
    if (origin == soCurrent) base = pos_;
    else if (origin == soEnd) base = static_cast<int64_t>(data_.size());
    // Only the lower bound is clamped; at a position beyond the end Read answers 0.
    pos_ = std::max<int64_t>(0, base + offset);
    return pos_;
}

void TMemoryStream::SetSize(int64_t size) {
    data_.resize(static_cast<std::size_t>(std::max<int64_t>(0, size)));
    if (pos_ > size) pos_ = std::max<int64_t>(0, size);
}

}  // namespace sv::db
