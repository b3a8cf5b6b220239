#pragma once
// Shared set-up for the merge tests: a recording word processor whose log
// also receives the drivers' event pumps, warnings caught as text, the
// private temporary folder inside a test folder, and small datasets.
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/automation/recorder.h"
#include "support/memdataset.h"
#include "support/tempdir.h"
#include "wordproc/mrgeng.h"
#include "wordproc/mrgeng_env.h"
#include "support/files.h"

namespace svtest {

using Log = std::vector<std::string>;

struct MergeRig {
    TempDir dir;
    sv::ole::RecordingServer server;
    std::vector<std::string> warnings;
    sv::wordproc::ScopedMergeEnvironment env{{
        [this] { server.Pump(); },
        [this](const std::string& text) { warnings.push_back(text); },
        [this] { return dir.path(); },
    }};

    // Creates a file holding Text and answers its path.
    std::string MakeFile(const std::string& name, const std::string& text = "x") {
        std::ofstream(dir / name, std::ios::binary) << text;
        return dir / name;
    }
};

// ID (integer) and Name (string) with Count rows: 1/"N1", 2/"N2", ...
inline std::unique_ptr<sv::db::test::MemDataSet> NumberedRows(int count) {
    using namespace sv::db;
    auto ds = std::make_unique<test::MemDataSet>(
        std::vector<test::ColumnDef>{{"ID", ftInteger}, {"Name", ftString, 20}});
    for (int i = 1; i <= count; ++i) ds->AddRow({TVariant(i), TVariant("N" + std::to_string(i))});
    ds->Open();
    return ds;
}

}  // namespace svtest
