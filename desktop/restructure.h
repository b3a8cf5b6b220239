#pragma once
// Reading the structure of an existing table into a TTableStructure, and the
// file swap that ends a restructure.
//
// Reading keeps what a table of ours can hold (String, Integer, Boolean,
// Float, Currency, Date, Time, DateTime, AutoInc, Blob, Memo, Graphic,
// FmtMemo; Date and Time become DateTime) and lists one warning line per
// field or index left out. A 0 minimum or maximum counts as none.
//
// The swap that ends a restructure, and its recovery after a kill, are in
// tableswap.h.
#include <QDialog>
#include <functional>
#include <string>
#include <vector>

#include "desktop/tableswap.h"
#include "platform/gui/modalform.h"

class QListWidget;

namespace sv::db {
class TDataSet;
}
namespace sv::component {
class TSorvandel;
class TTableStructure;
}  // namespace sv::component

namespace sv::desktop {

// One index of a dataset: its name ("" for the primary index) and its field
// names each followed by ";" (as the component lists them).
struct TStructureIndex {
    std::string name;
    std::string fields;
};

// Adds the dataset's fields and the given indexes to Structure; answers the
// warning lines (empty when everything was taken over). Raises what the
// structure's checks raise.
std::vector<std::string> ReadDataSetStructure(db::TDataSet& dataSet, const std::vector<TStructureIndex>& indexes,
                                              component::TTableStructure& structure);
// The indexes of an open table, the primary one first (its current index is
// switched while they are read).
std::vector<TStructureIndex> ReadTableIndexes(component::TSorvandel& table);
// Opens FileName read-only (so a table a window holds can be read) and reads
// its structure. An open failure reaches the caller.
std::vector<std::string> ReadTableStructure(const std::string& fileName, component::TTableStructure& structure);

// The warning list: a modal dialog with one line per warning and OK.
class TBDEWarningForm : public gui::ModalForm {
    Q_OBJECT
public:
    explicit TBDEWarningForm(QWidget* parent = nullptr);
    QListWidget* LB1 = nullptr;
};
// Shows the list when there are warnings. Tests replace it with SetWarningDisplay.
void ShowStructureWarnings(QWidget* owner, const std::vector<std::string>& warnings);
using TWarningDisplay = std::function<void(const std::vector<std::string>&)>;
TWarningDisplay SetWarningDisplay(TWarningDisplay display);

// Settles a restructure of the table at Path that a kill cut short, before
// the table is opened, and tells the user which way it went.
void SettleInterruptedRestructure(const std::string& path);

}  // namespace sv::desktop
