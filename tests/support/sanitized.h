#pragma once
// Whether this test program is built with AddressSanitizer: its runs cost
// several times as much, so the long kill and size tests do fewer rounds.
namespace svtest {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif

}  // namespace svtest
