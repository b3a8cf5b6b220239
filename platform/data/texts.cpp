/*
 * Fills message templates and throws the result as EDatabaseError, so a caller reports a formatted
 * failure in one call.
 */
#include "platform/data/texts.h"

namespace sv::db {

std::string FormatText(std::string_view fmt, std::initializer_list<std::string_view> args) {
    std::string out;
    out.reserve(fmt.size() + 32);
    auto arg = args.begin();
    for (std::size_t i = 0; i < fmt.size(); ++i) {
        // Any other use of % is copied unchanged. Surplus arguments are ignored, and inserted text
        // is not scanned for %s again.
        if (fmt[i] == '%' && i + 1 < fmt.size() && fmt[i + 1] == 's') {
            if (arg != args.end()) out.append(*arg++);
            ++i;
        } else {
            out.push_back(fmt[i]);
        }
    }
    return out;
}

void DatabaseError(std::string_view message) { throw EDatabaseError(std::string(message)); }

void DatabaseErrorFmt(std::string_view fmt, std::initializer_list<std::string_view> args) {
    throw EDatabaseError(FormatText(fmt, args));
}

}  // namespace sv::db
