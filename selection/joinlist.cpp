/*
 * Keeps this process's join list as two tables that move together: a slot table of paths, and
 * display rows with, for each row, the slot it shows. Adding a file grows both tables at their
 * end. Removing a file's row empties its slot, packs the slots and rebuilds every row, and
 * RowsRebuilt counts each rebuild. JoinListed and SplitFirst send a Starting notice and then hand
 * the work to JoinAndTell or SplitAndTell. After a failed join, JoinListed compares the slots with
 * a copy taken before the join to find the files that were joined.
 */
#include "selection/joinlist.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <span>

#include <sys/stat.h>

#include "fileops/join.h"
#include "fileops/split.h"
#include "fileops/system/paths.h"
#include "fileops/system/systemcalls.h"
#include "fileops/words/operationerror.h"

namespace zorvaku {

JoinList TheJoinList;

const std::string& Slot(const JoinList& list, int i)
{
    static const std::string none;
    // The bound is FileCount, not FileSlots.size(). A static empty string gives callers a
    // reference that stays valid, so Slot(list, -1) and Slot(list, FileCount) both read "".
    return i >= 0 && i < list.FileCount ? list.FileSlots[static_cast<std::size_t>(i)] : none;
}

std::string DisplayRow(int i, const std::string& path)
{
    return std::to_string(i) + ": " + path;
}

void AddFile(JoinList& list, const std::string& fullFileName)
{
    if (fullFileName.empty())
        return;
    list.FileSlots.push_back(fullFileName);
    // The row takes FileCount before it is raised, so the first file added shows as "0: path" and
    // sits in slot 0.
    list.Rows.push_back(DisplayRow(list.FileCount, fullFileName));
    list.RowSlots.push_back(list.FileCount);
    ++list.FileCount;
}

void AddFilesFromOutside(JoinList& list, std::span<const std::string> paths)
{
    std::vector<OperationError> refused;
    for (const std::string& given : paths) {
        // The absolute path is both what stat checks and what goes into the slot.
        const std::string path = AbsolutePath(given);
        try {
            struct stat status;
            // stat follows links, so a link to a regular file passes S_ISREG and is listed under
            // the link's own path.
            if (::stat(path.c_str(), &status) != 0)
                throw OperationError(Operation::Add, Action::Add, path, errno);
            if (S_ISDIR(status.st_mode))
                throw OperationError(Operation::Add, Action::Add, path, EISDIR);
            if (!S_ISREG(status.st_mode))
                throw OperationError(Operation::Add, Action::Add, path, Fault::NotRegular);
            AddFile(list, path);
        } catch (OperationError& error) {
            // Each refusal is kept here so the remaining paths are still tried.
            refused.push_back(std::move(error));
        }
    }
    if (!refused.empty())
        throw FilesRefused(std::move(refused));
}

int SlotOfRow(const JoinList& list, int row)
{
    if (row < 0 || static_cast<std::size_t>(row) >= list.RowSlots.size())
        return NoSlot;
    return list.RowSlots[static_cast<std::size_t>(row)];
}

bool RemoveSelectedRow(JoinList& list, int row)
{
    if (row < 0 || static_cast<std::size_t>(row) >= list.Rows.size())
        return false;
    const int slot = SlotOfRow(list, row);
    // Rows after this one move up a place, so the rebuild count rises even though no slot changes.
    if (slot == NoSlot) {
        list.Rows.erase(list.Rows.begin() + row);
        list.RowSlots.erase(list.RowSlots.begin() + row);
        ++list.RowsRebuilt;
        return true;
    }
    list.FileSlots[static_cast<std::size_t>(slot)].clear();

    // Erasing every empty string also drops slots that an earlier join emptied. With slots {a, "",
    // c}, removing c's row leaves {a} and FileCount 1.
    std::erase(list.FileSlots, std::string());
    list.FileCount = static_cast<int>(list.FileSlots.size());

    list.Rows.clear();
    list.RowSlots.clear();
    for (int i = 0; i < list.FileCount; ++i) {
        list.Rows.push_back(DisplayRow(i, list.FileSlots[static_cast<std::size_t>(i)]));
        list.RowSlots.push_back(i);
    }
    ++list.RowsRebuilt;
    return true;
}

namespace {

// The size of path, 0 when it cannot be looked at (the work that reads it
// says why).
std::uint64_t SizeOf(const std::string& path)
{
    struct stat status;
    return ::stat(path.c_str(), &status) == 0 ? static_cast<std::uint64_t>(status.st_size) : 0;
}

}  // namespace

std::string ListCheckText(const JoinList& list, const std::string& output)
{
    return PlanText(PlanRestore(list.FileSlots, output));
}

Outcome JoinListed(JoinList& list, const std::string& output, const ProgressFn& progress, const NoticeFn& notice)
{
    const std::span slots(list.FileSlots);
    // The span lets JoinAndTell empty the list's own slots. The copy in listed keeps the names as
    // they were before the join.
    const std::vector<std::string> listed(slots.begin(), slots.end());
    if (notice && !output.empty()) {  // an output with no name is refused at once
        const RestorePlan plan = PlanRestore(slots, output);
        std::uint64_t files = 0, size = 0;
        for (std::size_t i = 0; i < slots.size(); ++i) {
            // A slot counts only when the plan does not mark it as a checksum slot and JoinsOnto
            // holds for it. A file whose stat fails adds 0 bytes.
            if (!plan.checksumSlots[i] && JoinsOnto(slots[i], output)) {
                ++files;
                size += SizeOf(slots[i]);
            }
        }
        // The checksum file named is the first one the plan uses, or "" when it uses none.
        const std::string compared = plan.sums.Any() && !plan.sums.used.empty() ? plan.sums.used.front().path : std::string();
        notice({Notice::Kind::Starting, Operation::Join, output, files, compared, size});
    }
    try {
        return JoinAndTell(slots, output, Broken::JoinAsListed, progress, notice);
    } catch (OperationError& error) {
        // The files this join emptied the slots of: it joined them.
        std::vector<std::string> files;
        for (std::size_t i = 0; i < listed.size(); ++i) {
            // A slot that was already empty before the join is not counted as joined.
            if (!listed[i].empty() && slots[i].empty())
                files.push_back(listed[i]);
        }
        if (!files.empty()) {
            // The file it stopped at is the first slot still listed that JoinsOnto output, or ""
            // when there is none.
            const auto next = std::find_if(
                slots.begin(), slots.end(), [&](const std::string& slot) { return JoinsOnto(slot, output); });
            error.SetJoined(std::move(files), next == slots.end() ? std::string() : *next);
        }
        throw;
    }
}

Outcome SplitFirst(JoinList& list, const ProgressFn& progress, const NoticeFn& notice)
{
    const std::string source = Slot(list, 0);
    if (source.empty())
        throw OperationError(Operation::Split, Action::Open, "", Fault::EmptyName);
    // The bare row is added before the split, so it stays even when the split throws.
    list.Rows.push_back(BaseName(source));
    list.RowSlots.push_back(NoSlot);
    if (notice) {
        const std::uint64_t size = SizeOf(source);
        // The count passed is PiecesOf(size), the number of pieces, and no checksum file is named.
        notice({Notice::Kind::Starting, Operation::Split, source, static_cast<std::uint64_t>(PiecesOf(size)), {}, size});
    }
    return SplitAndTell(source, {}, progress, notice);
}

}  // namespace zorvaku
