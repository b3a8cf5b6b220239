#pragma once
// The table window's small decisions, kept apart from the widgets so they can
// be reached without a window.
#include <string>
#include <string_view>
#include <vector>

#include "platform/data/datasettypes.h"
#include "platform/data/fieldtype.h"

namespace sv::desktop {

// The find dialog's record test: Text is the field's text in the record,
// Search the dialog's text. Without case matching both are upper-cased
// (a-z only). Whole word: equal; otherwise Text begins with a non-empty
// Search.
bool FindDlgMatch(std::string_view text, std::string_view search, bool matchCase, bool wholeWord);

// The index the sort button offers for a column: the lowest-numbered index
// whose ";"-separated field list begins, as plain text, with the field's
// name; -1 for blob and Boolean fields and when no index qualifies.
int IndexForColumn(db::TFieldType type, std::string_view fieldName, const std::vector<std::string>& indexFieldLists);

// Copy Record: the column texts in order joined by " , ".
std::string JoinRecordText(const std::vector<std::string>& columnTexts);

// Status panel 0 ("Rec 3 of 10") and panel 1 ("Closed", "Browse", "Edit",
// "Insert", else empty).
std::string RecordPositionText(int recNo, int recordCount);
std::string StateText(db::TDataSetState state);

// Memo, graphic, formatted memo and untyped blob: no quick search, no quick
// filter.
bool IsQuickBlob(db::TFieldType type);
// Memo, graphic and formatted memo: the ones the viewer shows.
bool IsViewerType(db::TFieldType type);

// What the pop-up menu shows for the current field's type.
struct TPopupItems {
    bool Quick = true;             // "Quick search" and "Quick filter"
    bool Third = false;            // the third item ...
    bool ThirdIsLaunch = false;    // ... captioned "Launch", else "Show in viewer"
};
TPopupItems PopupItemsFor(db::TFieldType type);

// The main form's command-line rule: an existing file whose extension,
// upper-cased, is ".SVI".
bool IsTableArgument(const std::string& path);

// The destination of Copy table and Rename table: a relative name, with or
// without folders, is taken from the chosen table's folder (the user sees
// that folder; the program's working folder is no place of theirs); an
// absolute name is used as typed.
std::string DestinationBeside(const std::string& chosenTable, const std::string& typedName);

// The table a copy or rename to Destination made, for the user to find it:
// its information file's absolute name, without "." or ".." steps.
std::string WhereTableWent(const std::string& destination);

// Paths the engine takes are short strings: anything longer would be cut and
// could name another table.
constexpr std::size_t kMaxTablePath = 255;
bool TablePathFits(const std::string& path);

}  // namespace sv::desktop
