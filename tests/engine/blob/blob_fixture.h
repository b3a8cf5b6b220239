#pragma once
// Shared scaffolding of the blob file tests: a scratch folder, raw file
// images built and inspected word by word, and an owner that records the
// references it is told about.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "engine/blobfile.h"

namespace sv::engine::blobtest {

inline int32_t Word(const std::vector<uint8_t>& b, std::size_t at) {
    return static_cast<int32_t>(uint32_t{b.at(at)} | uint32_t{b.at(at + 1)} << 8 |
                                uint32_t{b.at(at + 2)} << 16 | uint32_t{b.at(at + 3)} << 24);
}
inline void SetWord(std::vector<uint8_t>& b, std::size_t at, int32_t v) {
    const auto u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) b.at(at + i) = static_cast<uint8_t>(u >> (8 * i));
}

// The six words of a block header, compared whole for readable failures.
struct Hdr {
    int32_t next, prev, used, owner, total, field;
    friend bool operator==(const Hdr&, const Hdr&) = default;
    friend std::ostream& operator<<(std::ostream& os, const Hdr& h) {
        return os << "{next " << h.next << ", prev " << h.prev << ", used " << h.used << ", owner "
                  << h.owner << ", total " << h.total << ", field " << h.field << "}";
    }
};
inline Hdr FreeHdr(int32_t nextFree) { return {-1, -1, -1, -1, nextFree, -1}; }

inline Hdr HeaderAt(const std::vector<uint8_t>& b, std::size_t at) {
    return {Word(b, at), Word(b, at + 4), Word(b, at + 8), Word(b, at + 12), Word(b, at + 16),
            Word(b, at + 20)};
}

// A blob file image of Blocks blocks (the header block included), all zero
// but the header: B and no free block.
class Image {
public:
    explicit Image(int blocks, int32_t blockSize = 512)
        : b_(static_cast<std::size_t>(blocks) * blockSize, 0), bs_(blockSize) {
        SetWord(b_, 0, blockSize);
        SetWord(b_, 4, -1);
    }
    Image& FirstFree(int32_t off) { SetWord(b_, 4, off); return *this; }
    Image& Block(int32_t off, const Hdr& h) {
        const int32_t w[6] = {h.next, h.prev, h.used, h.owner, h.total, h.field};
        for (int i = 0; i < 6; ++i) SetWord(b_, off + 4 * i, w[i]);
        return *this;
    }
    Image& Payload(int32_t off, const uint8_t* data, std::size_t n) {
        std::copy(data, data + n, b_.begin() + off + 24);
        return *this;
    }
    // Free blocks at the given offsets, chained in the order given.
    Image& FreeChain(const std::vector<int32_t>& offs) {
        FirstFree(offs.empty() ? -1 : offs.front());
        for (std::size_t i = 0; i < offs.size(); ++i)
            Block(offs[i], FreeHdr(i + 1 < offs.size() ? offs[i + 1] : -1));
        return *this;
    }
    // A chain of Data in the given blocks, as the engine writes it.
    Image& Chain(const std::vector<int32_t>& offs, const std::vector<uint8_t>& data, int32_t owner,
                 int32_t field) {
        const std::size_t p = static_cast<std::size_t>(bs_ - 24);
        std::size_t done = 0;
        for (std::size_t i = 0; i < offs.size(); ++i) {
            const std::size_t piece = std::min(p, data.size() - done);
            Block(offs[i], {i + 1 < offs.size() ? offs[i + 1] : -1, i ? offs[i - 1] : -1,
                            static_cast<int32_t>(piece), i ? -1 : owner,
                            static_cast<int32_t>(data.size()), field});
            Payload(offs[i], data.data() + done, piece);
            done += piece;
        }
        return *this;
    }
    std::vector<uint8_t>& Bytes() { return b_; }

private:
    std::vector<uint8_t> b_;
    int32_t bs_;
};

// Bytes 0, 1, 2, ... with a period that is no divisor of the payload size, so
// a block copied to the wrong place shows.
inline std::vector<uint8_t> Pattern(std::size_t n, uint8_t seed = 1) {
    std::vector<uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i % 251);
    return v;
}

struct RecordingOwner : IBlobOwner {
    struct Call {
        int32_t recordNo, fieldNo, newRef, oldRef;
        friend bool operator==(const Call&, const Call&) = default;
        friend std::ostream& operator<<(std::ostream& os, const Call& c) {
            return os << "SetBlobRef(" << c.recordNo << ", " << c.fieldNo << ", " << c.newRef << ", "
                      << c.oldRef << ")";
        }
    };
    std::vector<Call> calls;
    void SetBlobRef(int32_t recordNo, int32_t fieldNo, int32_t newRef, int32_t oldRef) override {
        calls.push_back({recordNo, fieldNo, newRef, oldRef});
    }
};

class BlobFileFixture : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/svblob-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        path_ = dir_ + "/table.blb";
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    const std::string& Path() const { return path_; }

    void WriteFile(const std::vector<uint8_t>& bytes) {
        std::ofstream out(path_, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    // The new file of a table: the header block alone.
    void WriteNewFile() { WriteFile(Image(1).Bytes()); }

    std::vector<uint8_t> FileBytes() const {
        std::ifstream in(path_, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    std::string dir_;
    std::string path_;
};

// The size limit of the blob files opened while it lives.
class SizeLimit {
public:
    explicit SizeLimit(int64_t bytes) { TBlobFile::SetSizeLimitForTesting(bytes); }
    ~SizeLimit() { TBlobFile::SetSizeLimitForTesting(0); }
    SizeLimit(const SizeLimit&) = delete;
    SizeLimit& operator=(const SizeLimit&) = delete;
};

// Runs Op and answers the EBlobError text ("" when nothing was raised).
template <class Op>
std::string BlobErrorOf(Op&& op) {
    try {
        op();
    } catch (const EBlobError& e) {
        return e.Message();
    }
    return "";
}

}  // namespace sv::engine::blobtest
