#pragma once
// Putting a restructured table in the place of the old one so that a kill at
// any moment leaves the table whole, old or new.
//
// The swap moves the files of both sets one at a time, and keeps a journal
// beside the table from before the first file is moved until after the last
// one. The journal names the table, the backup name the old set moves to and
// the temporary table that holds the new set, and the stage reached:
//   1 aside   the old set is being renamed to the backup name
//   2 place   the new set is being renamed to the table's name
//   3 drop    the new set is in place; the backup is being deleted
// A stage begins only once the journal says so (written beside, synced and
// renamed over the old journal), and every step of a stage is one move that
// never replaces, or one delete, so doing a stage again after a kill does
// only the steps that were not done. A set is every file under its base name
// with a table extension (".svi", ".svd", ".blb", ".sa1" to ".sm2"), so a
// stray file of an older structure moves with the set and never blocks it.
//
// Recovery reads the journal: a new set that is whole (its information file
// and every file that file names, under either name) is finished forward;
// anything else puts the old set back and deletes the new one. The table's
// folder is locked while a swap or a recovery runs, so a second desktop never
// works on a swap under way.
//
// Journal file "__@@swap" in the table's folder: "SVSWAP1", the stage digit,
// the table's file name, the backup base name and the temporary base name,
// each followed by a NUL byte. Names carry no folder. A journal whose backup
// or temporary name is not one of ours is refused, so a damaged or planted
// journal can never move or delete other files.
#include <functional>
#include <string>
#include <vector>

namespace sv::desktop {

// The file operations the swap is made of; tests wrap them to fail or to
// stop the process at a chosen step.
struct TTableFileOps {
    // Renames one file, never replacing an existing one.
    std::function<bool(const std::string& from, const std::string& to)> move;
    std::function<bool(const std::string& name)> remove;
    // Replaces the whole file durably (written beside, synced, renamed over).
    std::function<bool(const std::string& name, const std::string& bytes)> write;
};
TTableFileOps DefaultTableFileOps();

// The temporary table of a restructure: beside the table it will replace.
std::string TemporaryTableName(const std::string& tableName);
// The journal of the swaps in the table's folder.
std::string SwapJournalName(const std::string& tableName);

// The outcome of a swap or a recovery.
enum class TSwapOutcome {
    Nothing,    // no swap of this table was under way
    Finished,   // the new table is in place
    Undone,     // the old table is in place, the new one is gone
    Busy,       // another process is swapping in this folder
    Failed,     // a file could not be moved or removed: File names it
};
struct TSwapResult {
    TSwapOutcome outcome = TSwapOutcome::Nothing;
    std::string file;     // with Failed: the file that stopped it
    std::string backup;   // with Failed: where the old table's files are, when not under its name
};

// Puts the closed table NewTable in the place of the closed table OldTable
// (names of their information files; both in one folder). On a failure the
// old table is put back where it can be; Finished or Undone otherwise.
TSwapResult SwapTableFiles(const std::string& oldTable, const std::string& newTable, const TTableFileOps& ops);

// Finishes or undoes a swap of TableName that was cut short. Nothing when the
// folder's journal names no swap of this table.
TSwapResult RecoverTableSwap(const std::string& tableName, const TTableFileOps& ops);
// The text that tells the user how a recovery of TableName went; empty for
// Nothing and Busy.
std::string RecoveryText(const std::string& tableName, const TSwapResult& result);

// Before a restructure in TableName's folder: settles any swap under way there
// and removes every file of a temporary or backup table that no journal names,
// whether or not it opens. Answers the file that could not be settled or
// removed, empty when the folder is clear.
std::string ClearSwapLeftovers(const std::string& tableName, const TTableFileOps& ops);

// Removes every file of the set named Base (a name without extension);
// answers the first file that could not be removed, empty when none.
std::string RemoveTableSet(const std::string& base, const TTableFileOps& ops);

}  // namespace sv::desktop
