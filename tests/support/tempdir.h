#pragma once
// A fresh folder under /tmp for one test, removed with the object.
#include <cstdlib>
#include <filesystem>
#include <string>

namespace svtest {

class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/svtest-XXXXXX";
        path_ = mkdtemp(tmpl);
        path_ += "/";
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string operator/(const std::string& name) const { return path_ + name; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace svtest
