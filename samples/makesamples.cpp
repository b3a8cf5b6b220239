// Makes the sample tables the program starts with:
//   kelvaret_samples [--million] [--] FOLDER
// prints the table paths, one a line. Existing tables are kept.
//
// An argument that starts with "-" and is not an option below is refused
// with the usage and exit code 2 before anything is made, so a mistyped
// option never becomes a folder full of tables; "--help" and "-h" print the
// usage and exit 0. A folder whose name starts with "-" follows "--".
#include <cstdio>
#include <exception>
#include <string>

#include "samples/sampletables.h"

namespace {

void Usage(std::FILE* to, const char* program) {
    std::fprintf(to,
                 "usage: %s [--million] [--] FOLDER\n"
                 "Makes the sample tables in FOLDER (created when missing) and prints their paths;\n"
                 "tables that exist already are kept.\n"
                 "  --million  also the 1,000,000-record table\n"
                 "  -h, --help this text\n",
                 program);
}

}  // namespace

int main(int argc, char** argv) {
    std::string folder;
    bool million = false;
    bool optionsEnd = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (!optionsEnd && arg == "--") {
            optionsEnd = true;
        } else if (!optionsEnd && (arg == "--help" || arg == "-h")) {
            Usage(stdout, argv[0]);
            return 0;
        } else if (!optionsEnd && arg == "--million") {
            million = true;
        } else if (!optionsEnd && !arg.empty() && arg[0] == '-') {
            std::fprintf(stderr, "%s: unknown option %s\n", argv[0], arg.c_str());
            Usage(stderr, argv[0]);
            return 2;
        } else if (folder.empty() && !arg.empty()) {
            folder = arg;
        } else {
            std::fprintf(stderr, "%s: %s\n", argv[0], arg.empty() ? "an empty folder name" : "one folder only");
            Usage(stderr, argv[0]);
            return 2;
        }
    }
    if (folder.empty()) {
        Usage(stderr, argv[0]);
        return 2;
    }
    try {
        for (const auto& path : sv::samples::MakeSampleTables(folder, million)) std::printf("%s\n", path.c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
