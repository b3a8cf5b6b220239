// libFuzzer target: StringToSVField over every type letter (see fuzz_entries.h).
#include <cstdio>
#include <cstdlib>

#include "fuzz/fuzz_entries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string broken = svfuzz::FieldEntry(data, size);
    if (!broken.empty()) {
        std::fprintf(stderr, "%s", broken.c_str());
        std::abort();
    }
    return 0;
}
