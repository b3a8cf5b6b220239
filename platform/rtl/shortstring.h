#pragma once
// ShortString: a length byte followed by up to 255 characters, the form in
// which names, key values and messages cross the engine interface. The 256
// bytes are laid out exactly as stored, so a ShortString can be copied to or
// from any 256-byte short-string area.
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace sv::rtl {

class ShortString {
public:
    static constexpr std::size_t kMax = 255;

    ShortString() { bytes_.fill(0); }
    ShortString(std::string_view s) { Assign(s); }   // NOLINT: implicit by design
    ShortString(const char* s) : ShortString(std::string_view(s)) {}
    ShortString(const std::string& s) : ShortString(std::string_view(s)) {}

    // Keeps the first 255 characters.
    void Assign(std::string_view s) {
        bytes_.fill(0);
        const std::size_t n = s.size() < kMax ? s.size() : kMax;
        bytes_[0] = static_cast<uint8_t>(n);
        if (n) std::memcpy(bytes_.data() + 1, s.data(), n);
    }

    std::size_t size() const { return bytes_[0]; }
    bool empty() const { return bytes_[0] == 0; }
    std::string_view view() const {
        return {reinterpret_cast<const char*>(bytes_.data() + 1), size()};
    }
    std::string str() const { return std::string(view()); }

    // The first n characters (all when n >= size()).
    ShortString Cut(std::size_t n) const { return ShortString(view().substr(0, n)); }

    // Raw 256-byte image (length byte first).
    const uint8_t* data() const { return bytes_.data(); }
    uint8_t* data() { return bytes_.data(); }

    // Reads a short-string area; a length byte above MaxLen is cut to MaxLen.
    static ShortString FromArea(const uint8_t* area, std::size_t maxLen = kMax) {
        std::size_t n = area[0];
        if (n > maxLen) n = maxLen;
        return ShortString(std::string_view(reinterpret_cast<const char*>(area + 1), n));
    }
    // Writes at most maxLen characters and the length byte: maxLen + 1 bytes at most.
    void ToArea(uint8_t* area, std::size_t maxLen = kMax) const {
        std::size_t n = size() < maxLen ? size() : maxLen;
        area[0] = static_cast<uint8_t>(n);
        if (n) std::memcpy(area + 1, bytes_.data() + 1, n);
    }

    friend bool operator==(const ShortString& a, const ShortString& b) { return a.view() == b.view(); }
    friend bool operator==(const ShortString& a, std::string_view b) { return a.view() == b; }
    friend bool operator==(const ShortString& a, const char* b) { return a.view() == std::string_view(b); }

private:
    std::array<uint8_t, 256> bytes_;
};

static_assert(sizeof(ShortString) == 256, "ShortString is a 256-byte area");

}  // namespace sv::rtl
