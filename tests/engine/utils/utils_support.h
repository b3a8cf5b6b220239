#pragma once
// Helpers of the table-utility and rebuild tests: a scratch folder that is
// also the working directory, and a small people table.
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <string>

#include "engine/support/table_support.h"

namespace svtest {

// A temporary folder that is the current directory while the object lives.
class WorkDir {
public:
    WorkDir() {
        char buf[PATH_MAX];
        old_ = getcwd(buf, sizeof buf) ? buf : "/";
        EXPECT_EQ(chdir(dir_.path().c_str()), 0);
    }
    ~WorkDir() { (void)!chdir(old_.c_str()); }
    std::string operator/(const std::string& name) const { return dir_ / name; }
    bool Has(const std::string& name) const { return std::filesystem::exists(dir_ / name); }

private:
    TempDir dir_;
    std::string old_;
};

// People(Id I, Name S(20)); index 0 on Id, index 1 "ByName" on Name.
inline void CreatePeople(const std::string& path) {
    CreateTable(path, {{"Id", 'I'}, {"Name", 'S', 20}}, {{0}, {1}}, {"", "ByName"});
}

inline void InsertPerson(sv::engine::TSVVardeb& t, int32_t id, const std::string& name) {
    Rec r(t);
    r.Int(0, id).Str(1, name);
    r.Insert();
}

// The Id values in the order of index IndexNo.
inline std::vector<int32_t> IdsInOrder(sv::engine::TSVVardeb& t, int indexNo) {
    std::vector<int32_t> ids;
    t.ChangeIndex(indexNo);
    t.GoFirst();
    while (!t.NoCurrentRecord()) {
        ids.push_back(IntField(t, Current(t), 0));
        t.GoNext();
        if (t.Eof()) break;
    }
    return ids;
}

}  // namespace svtest
