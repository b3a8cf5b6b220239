#include "platform/rtl/formatsettings.h"

namespace sv::rtl {

// One process-wide instance, built on first use with the fixed defaults of
// the struct; it never follows the machine's locale.
FormatSettings& DefaultFormatSettings() {
    static FormatSettings settings;
    return settings;
}

}  // namespace sv::rtl
