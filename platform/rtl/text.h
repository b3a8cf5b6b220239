#pragma once
// Text helpers shared by the layers.
#include <cstddef>
#include <string_view>

namespace sv::rtl {

// Equal ignoring the case of the letters a-z only (as names compare here).
inline bool SameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
        if (x != y) return false;
    }
    return true;
}

// The longest start of `text` of at most maxBytes bytes that does not end
// inside a UTF-8 sequence: a message or a name naming a file is cut between
// characters, never through one (bytes that are no UTF-8 are cut anywhere).
inline std::string_view CutOnCharacter(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const auto continuation = [&](std::size_t i) { return (at(i) & 0xC0) == 0x80; };
    // Only a cut before a continuation byte can split a sequence; its lead
    // byte stands at most three bytes back.
    if (!continuation(maxBytes)) return text.substr(0, maxBytes);
    for (std::size_t back = 1; back <= 3 && back <= maxBytes; ++back) {
        const std::size_t lead = maxBytes - back;
        if (continuation(lead)) continue;
        const unsigned char c = at(lead);
        const std::size_t len = (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        return text.substr(0, len > back ? lead : maxBytes);
    }
    return text.substr(0, maxBytes);
}

}  // namespace sv::rtl
