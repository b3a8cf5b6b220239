#pragma once
// The table operations the desktop asks of a TSorvandel beyond the data
// layer: indexes, range, emptying, rebuild, and the engine's whole-table
// utilities. Kept in one place so the windows do not depend on how the
// component spells them.
#include <string>
#include <vector>

#include "platform/data/dataset.h"

namespace sv::component {
class TSorvandel;
}

namespace sv::desktop {

// For a command that walks every record (printing, the listing's
// spreadsheet): while it lives the dataset's controls are off and its
// current record is held in a bookmark; when it goes, the dataset is back
// on that record and the controls on again, however the walk ended.
class TKeptPosition {
public:
    explicit TKeptPosition(db::TDataSet& dataSet);
    ~TKeptPosition();
    TKeptPosition(const TKeptPosition&) = delete;
    TKeptPosition& operator=(const TKeptPosition&) = delete;

private:
    db::TDataSet& dataSet_;
    db::TBookmark mark_;
};

struct TIndexInfo {
    std::string Name;     // "" for the primary index
    std::string Fields;   // field names joined by ";"
};

// The table's indexes, number 0 first (refreshed from the table).
std::vector<TIndexInfo> IndexList(component::TSorvandel& table);
std::string CurrentIndexName(component::TSorvandel& table);
// Switches the index; the dataset shows the first record of the new order.
void SetIndexName(component::TSorvandel& table, const std::string& name);
void CancelRange(component::TSorvandel& table);
void EmptyTable(component::TSorvandel& table);
// Rebuilds the closed table named by TableName(); the engine's result:
// 0 or more on success. On a failure, Why (when given) gets the engine's
// reason, such as a file beside the table the rebuild would not replace.
int RebuildTable(component::TSorvandel& table, int& recovered, int& damaged, std::string* why = nullptr);

// The engine's copy (2), rename (0) and delete (1) of a whole table; a
// negative answer is a failure. Both names must fit a short string. On a
// failure, Why (when given) gets the engine's reason, such as a destination
// folder that cannot be written.
enum class TTableUtil { Rename = 0, Delete = 1, Copy = 2 };
int TableUtils(const std::string& source, const std::string& dest, TTableUtil op, std::string* why = nullptr);

}  // namespace sv::desktop
