/*
 * Turns a field's text into an address, decides whether that address may be opened, and words the
 * message for a failed launch. LaunchAddress only rewrites and checks nothing, so its result has
 * to pass LaunchPermitted before an opener gets it. No state is kept between calls, but a file's
 * answer depends on the disk at that moment.
 */
#include "desktop/launch.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>

namespace sv::desktop {

namespace {

bool Contains(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

// A leading scheme name and "://" ("https://", "ftp://"): letters, digits,
// "+", "-" and "." after a first letter, as URLs spell it.
bool HasScheme(const std::string& s) {
    const auto end = s.find("://");
    if (end == std::string::npos || end == 0) return false;
    if (!std::isalpha(static_cast<unsigned char>(s[0]))) return false;
    return std::all_of(s.begin() + 1, s.begin() + static_cast<std::ptrdiff_t>(end), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
    });
}

// Only s is lowered, so prefix must be given in lower case or its capitals never match.
bool StartsNoCase(const std::string& s, const std::string& prefix) {
    if (s.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
    return true;
}

bool EndsNoCase(const std::string& s, const std::string& suffix) {
    if (s.size() < suffix.size()) return false;
    return StartsNoCase(s.substr(s.size() - suffix.size()), suffix);
}

bool IsSafeUrl(const std::string& s) {
    static const char* const kSchemes[] = {"http://", "https://", "ftp://", "mailto:"};
    const bool known = std::any_of(std::begin(kSchemes), std::end(kSchemes),
                                   [&](const char* scheme) { return StartsNoCase(s, scheme); });
    if (!known) return false;
    // The unsigned cast matters: where char is signed, a UTF-8 byte such as 0xC3 would be negative
    // and count as a control character.
    return std::none_of(s.begin(), s.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u <= 0x20 || u == 0x7F;
    });
}

bool IsInertFile(const std::string& s) {
    struct stat st {};
    // stat follows symbolic links, so the type and mode tested are the target's, while the
    // ".desktop" test below sees the name as given.
    if (::stat(s.c_str(), &st) != 0) return false;
    if (!S_ISREG(st.st_mode)) return false;
    if (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) return false;
    // A desktop entry runs its Exec line when opened, execute bit or not.
    return !EndsNoCase(s, ".desktop");
}

}  // namespace

std::string LaunchAddress(const std::string& text) {
    // An address that names its own scheme already must not gain a second one.
    if (Contains(text, "http://") || HasScheme(text)) return text;
    if (Contains(text, "www.")) return "http://" + text;
    if (Contains(text, "@") && Contains(text, ".") && !Contains(text, "mailto")) return "mailto:" + text;
    return text;
}

bool LaunchPermitted(const std::string& address) {
    // A leading "-" could be read as an option by the program that receives the address as its
    // argument.
    if (address.empty() || address[0] == '-') return false;
    return IsSafeUrl(address) || IsInertFile(address);
}

std::string LaunchFailedMessage(const std::string& address) {
    return "The launch failed for: " + address + ". Check it is a valid format to launch for another program";
}

}  // namespace sv::desktop
