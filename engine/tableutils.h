#pragma once
// Operations on whole table file sets: rename, delete, copy and re-create
// (TableUtils), and the rebuild of a damaged table from its data and blob
// files (RebuildTable).
//
// Rebuild working files, in the table's own folder (so that moving a file
// aside is a rename, and the current folder is never written):
//   "__new.*"       the new file set ("__new.svd", "__new.sXn", "__new.blb",
//                   and "__new.svi", a copy of the table-information file
//                   with the new version), built while the table's own files
//                   stay whole and in place
//   "__temp.svd"    the table's old data file, moved aside by the swap
//   "__temp.blb"    the table's old blob file, moved aside (tables with blobs)
//   "__temp.sXn"    the table's old index files (X = a..m, n = 1, 2), moved
//                   aside by the swap and removed after it
//   "test.txt"      the progress log, rewritten whole after each step; its
//                   lines, as the steps pass: "1-", "1-", "1", "1", "new OK",
//                   "Open OK", "Rec size=<record size>", one line per cut
//                   blob, "Swap <table's file name without extension>",
//                   "rebuild OK"; each rewrite goes to "test.txt.new"
//                   first and is renamed over it
// The swap puts the new set in the table's place once it is whole and
// closed: the data file goes aside first and the new one comes in last, so
// an open meets the old set whole, the new set whole, or no data file. A
// kill during the swap leaves the log ending in the "Swap" line; the next
// open of that table (it finds no data file) or the next rebuild in the
// folder finishes the swap (FinishInterruptedRebuild). A kill before the
// swap leaves the table as it was and the "__new" files, which the next
// rebuild removes.
// The log marks the "__temp" and "__new" files beside it as a rebuild's own.
// The rebuild refuses to start, changing nothing, when one of these names is
// a symbolic link or holds a file that is not its own: a "test.txt" whose
// first line is not "1-" (an empty one is a log cut short), a working file
// with no log beside it, a "__new.svi" beside a finished rebuild's log, or
// the "__temp.svd" or "__temp.blb" of a rebuild that did not finish (its log
// does not end in "rebuild OK"): they may hold the only copy of a table's
// data, to be put back by hand.
//
// A rebuild claims its table's folder exclusively for its whole run
// (TFolderClaim, folderclaim.h): a second rebuild in that folder, by any
// process and under any name of the folder, refuses at once, changing
// nothing, with "Rebuild refused: a rebuild is running in the table's folder;
// nothing was changed". The claim goes with the process, so a killed rebuild
// never blocks the next one. A table utility at work in the folder (below)
// makes a rebuild refuse in the same way.
#include <cstdint>
#include <string>

#include "engine/vardeb.h"

namespace sv::engine {

inline constexpr const char* kRebuildTempData = "__temp.svd";
inline constexpr const char* kRebuildTempBlob = "__temp.blb";
inline constexpr const char* kRebuildLog = "test.txt";

// Op: 0 rename to DestName, 1 delete, 2 copy to DestName, 3 re-create the
// data, index and blob files empty, 4 create them where none exists. The
// table is opened first (mode 64 for a copy, 34 otherwise), so a table held
// open for writing elsewhere cannot be renamed, deleted or re-created; then
// the whole set is checked before anything is changed. The source's folder
// and, for a rename or copy, the destination's are claimed shared first: no
// utility runs beside a rebuild there (the engine's message then says so).
// Before the files are checked, the folders the operation changes must take
// new and removed entries (the destination's for rename and copy, the
// table's for every operation but copy).
// Answers 1 done; the open's negative result when the source cannot be
// opened; -1 for every other failure and for an Op outside 0..4. Never raises;
// a failure's reason is left as the engine's last message, such as "Copy
// failed: the destination folder cannot be written: Permission denied".
int32_t TableUtils(const std::string& sourceName, const std::string& destName, int32_t op);

// The copy of a table that another process has open for writing, Source
// being this process's read-only open of it (checked already: the
// destination set does not exist). The files are copied while the writer
// makes no change (it is asked for a pause; a copy that a change still met
// is removed and taken again, a few times); the copy's empty records and
// free blob blocks are then written as the writer's close would write them,
// and the copy is read back whole (every record through its primary index,
// every blob, the count). Answers 1, or -1 with Why and no file of the copy
// left. Closes Source.
int32_t CopyBesideWriter(TSVVardeb& source, const std::string& sourceName, const std::string& destName,
                         std::string& why);

// What keeps the table TableName (closed, opened here read-only) from
// reading back whole: every record through its primary index, every blob
// chain with the checks the blob file's reads make, the count of live
// records; empty when nothing does. A copy beside a writer is kept only when
// it reads back whole; its blob file, which nothing else has open, is read
// through a map rather than block by block.
std::string ReadBackProblem(const std::string& tableName);

struct TRebuildCounts {
    int32_t Recovered = -1;   // records copied into the new data file
    int32_t Damaged = -1;     // records dropped; deleted records are not counted
};

// Rebuilds TableName with Table, which must be closed (else -1, nothing
// touched): holds the table-information file exclusively (no program opens
// the table meanwhile), builds the new set under the "__new" names (a
// version below 3.0 becomes 4.0 in the new information file), opens it with
// mode 34, inserts every readable live record of the old data file, closes
// it, and swaps it in (above). Each record keeps its AutoInc value
// (a detail table's keys point at it): a second record with a value that
// index 0 holds already is a key violation and counts as damaged like any
// other; the counter ends at least where the old one stood and above every
// kept value.
//
// Answers the open result of the rebuilt table (0 or more: success), -1 when
// the rebuild could not start (the working files above) or failed, or the
// negative result of the file creation or of the open. A failure before the
// swap removes the new set and leaves the table's files as they were.
// Counts stay -1 when the rebuild stops before the copy. With DeleteTemp, a
// successful rebuild removes "__temp.svd" and "__temp.blb"; otherwise they
// stay as the old data. An old
// blob file that cannot be opened does not stop the rebuild: the records that
// refer to blobs count as damaged, and both working files stay whatever
// DeleteTemp says. Never raises; a failure's text is left as the engine's
// last message.
int32_t RebuildTable(TSVVardeb& table, const std::string& tableName, bool deleteTemp, TRebuildCounts& counts);

// Finishes the swap of a rebuild that was killed while it put the new files
// in place (the log beside TableName ends in "Swap <TableName's name>"; the
// table then has no data file): every new file goes to its place, the old
// ones to the working names, and the log is marked finished. Does nothing
// while a rebuild claims the folder. Answers whether it finished one. The
// open of a table without a data file asks for it, and so does every rebuild
// (for whatever table of its folder the log names).
bool FinishInterruptedRebuild(const std::string& tableName);

}  // namespace sv::engine
