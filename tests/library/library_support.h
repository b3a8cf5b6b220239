#pragma once
// Helpers of the tests of the exported interface, which link only the shared
// library and the definition lists.
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "definitions/deflists.h"
#include "engine/include/sorvandel.h"
#include "platform/rtl/errors.h"
#include "support/tempdir.h"

namespace svlib {

// A 256-byte short-string area.
struct Area {
    std::array<uint8_t, 256> bytes{};
    Area() = default;
    Area(const std::string& s) {   // NOLINT: implicit by design
        bytes[0] = static_cast<uint8_t>(s.size());
        std::memcpy(bytes.data() + 1, s.data(), s.size());
    }
    uint8_t* data() { return bytes.data(); }
    const uint8_t* data() const { return bytes.data(); }
    std::string str() const { return std::string(reinterpret_cast<const char*>(bytes.data() + 1), bytes[0]); }
};

inline std::string Stats() {
    Area a;
    ShowStats(a.data());
    return a.str();
}

// The text of the engine failure Call raises, "" when it raises none.
inline std::string Failure(const std::function<void()>& call) {
    try {
        call();
    } catch (const sv::rtl::Exception& e) {
        return e.Message();
    }
    return "";
}

using svtest::TempDir;

// A temporary folder that the processes InFreshProcess starts see too: the
// child runs the test from its start again and finds the folder through the
// environment instead of making its own. The process that made it removes it.
class SharedTempDir {
public:
    SharedTempDir() {
        if (const char* shared = std::getenv(kVariable)) {
            path_ = shared;
            return;
        }
        char tmpl[] = "/tmp/svlib-XXXXXX";
        path_ = std::string(mkdtemp(tmpl)) + "/";
        setenv(kVariable, path_.c_str(), 1);
        owner_ = true;
    }
    ~SharedTempDir() {
        if (!owner_) return;
        unsetenv(kVariable);
        std::filesystem::remove_all(path_);
    }
    std::string operator/(const std::string& name) const { return path_ + name; }

private:
    static constexpr const char* kVariable = "SVLIB_SHARED_DIR";
    std::string path_;
    bool owner_ = false;
};

// Runs Body in a freshly started copy of the test program, where the library
// was just loaded: connection numbering starts anew. Body reports through
// gtest's expectations; the child's exit tells the parent how it went, and
// its failures (sent to stderr) show in the parent's failure message.
inline void InFreshProcess(const std::function<void()>& body) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            body();
            const auto* result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
            for (int i = 0; i < result->total_part_count(); ++i) {
                const auto& part = result->GetTestPartResult(i);
                std::fprintf(stderr, "%s:%d: %s\n", part.file_name(), part.line_number(), part.message());
            }
            std::exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

// People(Id I required, Name S(20) default "Nobody", City S(20), Score F
// 0..100); index 0 on Id, index 1 "NameCity" on Name and City.
inline int32_t CreatePeople(TUserHandle h, const std::string& path) {
    sv::TSVFieldList fl;
    fl.AddField(true, 0, "Id", 'I', 0, 0, true, "", "", "");
    fl.AddField(true, 0, "Name", 'S', 20, 0, false, "Nobody", "", "");
    fl.AddField(true, 0, "City", 'S', 20, 0, false, "", "", "");
    fl.AddField(true, 0, "Score", 'F', 0, 0, false, "", "0", "100");
    sv::TSVIndexList il;
    il.AddIndex(true, 0, "", {0});
    il.AddIndex(true, 0, "NameCity", {1, 2});
    return DLL_SVIFileOps(h, 0, Area(path).data(), &fl, &il);
}

// Appends a person through the record exports.
inline void AddPerson(TUserHandle h, int32_t id, const std::string& name, const std::string& city = "") {
    std::vector<uint8_t> rec(static_cast<std::size_t>(DLL_RecordSize(h)));
    DLL_InitNewRecord(h, rec.data());
    int32_t offset = 0, size = 0;
    char type = 0;
    DLL_FieldInfo(h, 0, &offset, &size, &type);
    rec[0] = 1;
    std::memcpy(rec.data() + offset, &id, 4);
    for (int f : {1, 2}) {
        const std::string& text = f == 1 ? name : city;
        if (text.empty()) continue;
        DLL_FieldInfo(h, f, &offset, &size, &type);
        rec[f] = 1;
        std::memcpy(rec.data() + offset, text.data(), std::min<std::size_t>(text.size(), size - 1));
    }
    DLL_MoveToDB(h, rec.data());
    DLL_PostNewRecord(h);
}

inline int32_t CurrentId(TUserHandle h) {
    std::vector<uint8_t> rec(static_cast<std::size_t>(DLL_RecordSize(h)));
    DLL_MoveFromDB(h, rec.data());
    int32_t offset = 0, size = 0, id = 0;
    char type = 0;
    DLL_FieldInfo(h, 0, &offset, &size, &type);
    std::memcpy(&id, rec.data() + offset, 4);
    return id;
}

// The Ids of the current index, first to last.
inline std::vector<int32_t> Ids(TUserHandle h) {
    std::vector<int32_t> ids;
    DLL_First(h);
    while (!DLL_RangeEmpty(h)) {
        ids.push_back(CurrentId(h));
        DLL_Next(h);
        if (DLL_EOF(h)) break;
    }
    return ids;
}

}  // namespace svlib
