#pragma once
// Whole files as byte strings, for tests that write a fixture or check what
// the code under test wrote.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace svtest {

// The file's bytes; empty when it cannot be read.
inline std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Bytes as the whole file, its folder made first.
inline void WriteFileBytes(const std::string& path, const std::string& bytes) {
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    if (!folder.empty()) std::filesystem::create_directories(folder);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace svtest
