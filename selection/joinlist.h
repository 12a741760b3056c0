#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "fileops/checks/pieces.h"
#include "fileops/copy/progress.h"
#include "fileops/outcome.h"
#include "fileops/words/notice.h"

namespace zorvaku {

// The files picked for joining (or, one alone, for splitting), kept side by
// side as a table of paths that the join and the split read, and as the text
// rows that the window's list box shows and never reads back. The table
// holds as many files as are listed: it grows with each add and shrinks at
// each remove, so that its memory is that of the files listed.
struct JoinList {
    // Listed paths, byte strings as the file system holds them; "" marks a
    // slot a join emptied. Always FileCount of them: a slot past the table
    // reads as empty (see Slot).
    std::vector<std::string> FileSlots;
    // The slot the next added file goes into, and the end of every walk over the slots.
    int FileCount = 0;
    // The display rows, "i: path" for slot i, plus a bare name for each split.
    std::vector<std::string> Rows;
    // For each row, the slot it shows, or NoSlot for a split's bare name, so
    // that a row taken away is the row clicked: the split's rows stand
    // among the files' rows, and a row's index is no slot's index.
    std::vector<int> RowSlots;
    // How often Rows was built afresh rather than grown at its end: a view
    // that has seen the same count needs to show only the rows added since.
    std::uint64_t RowsRebuilt = 0;
};

// The slot of a row that shows none (a split's bare name).
inline constexpr int NoSlot = -1;

// The join list of this process, which the window's handlers work on.
extern JoinList TheJoinList;

// Slot i of list; "" for a slot past the table, as for an emptied one.
const std::string& Slot(const JoinList& list, int i);

// The display row of slot i holding path: i in decimal, ": ", the path.
std::string DisplayRow(int i, const std::string& path);

// Adds fullFileName at slot FileCount with its display row and counts it.
// An empty name (no file selected) adds nothing.
void AddFile(JoinList& list, const std::string& fullFileName);

// Lists each of paths as if picked, in order, under AddFile's rules: a
// relative path is taken from the working directory; only a regular file
// (or a link to one) is listed. The others (missing, a directory, a device)
// are refused, and once every path has been tried, FilesRefused names them;
// the ones listed stay.
void AddFilesFromOutside(JoinList& list, std::span<const std::string> paths);

// The slot row `row` of the display shows: NoSlot for a split's bare name,
// and for a row that is not on show.
int SlotOfRow(const JoinList& list, int row);

// Removes row `row` of the display, the row the user chose. A split's bare
// name goes alone: no slot changes, and every other row stays as it is.
// A file's row empties the slot that row shows (not the slot of the row's
// index: a split's rows may stand before it), packs the non-empty slots of
// 0..FileCount-1 to the front in their order, sets FileCount to their
// number, and rebuilds the rows from the slots, which drops the bare rows
// of splits and the slots a join emptied. A row of -1 (none selected) or
// past the rows on show does nothing; the result says whether anything was
// done.
bool RemoveSelectedRow(JoinList& list, int row);

// The strip's text of how the files still listed (the slots not emptied by
// a join), in their order, look as the restore of one split onto output
// ("": the first of them), with the checksum files that apply to it and
// those that cannot be used, and why (see PlanRestore and PlanText).
std::string ListCheckText(const JoinList& list, const std::string& output = {});

// Joins the listed files onto output as the window does (see JoinAndTell):
// slots 0..FileCount-1 are emptied as they are joined; FileCount and the
// rows stay as they are. A set that is no whole run of pieces is joined as
// listed, and its outcome says so. Before anything else, notice hears what
// the join is to do (Notice::Starting: the files it is to append, their
// bytes as they are now, the checksum file it compares with); then what the
// join tells on its way. Returns the outcome. A failure names the files
// joined before it and the one it stopped at (see
// OperationError::joined).
Outcome JoinListed(JoinList& list, const std::string& output, const ProgressFn& progress = {},
    const NoticeFn& notice = {});

// Splits the file of slot 0 into pieces in the working directory, with its
// checksum file (see SplitAndTell), after adding a row that holds its bare
// name and shows no slot. Slots and FileCount stay as they are. An empty
// slot 0 (a join onto another file emptied it) is refused before anything
// is added. Before the split begins, notice hears what it is to do
// (Notice::Starting: the file, its size as it is now, and the pieces that
// size makes). Returns the outcome.
Outcome SplitFirst(JoinList& list, const ProgressFn& progress = {}, const NoticeFn& notice = {});

}  // namespace zorvaku
