// libFuzzer target: the open of a table set built from the input (patches
// over a valid set; see fuzz_entries.h), and every operation on it.
#include <cstdio>
#include <cstdlib>

#include "fuzz/fuzz_entries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string broken = svfuzz::OpenTableEntry(data, size);
    if (!broken.empty()) {
        std::fprintf(stderr, "%s", broken.c_str());
        std::abort();
    }
    return 0;
}
