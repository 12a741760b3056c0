#include "selection/joinlist.h"

#include <algorithm>
#include <cerrno>
#include <span>

#include <sys/stat.h>

#include "fileops/join.h"
#include "fileops/operationerror.h"
#include "fileops/paths.h"
#include "fileops/split.h"
#include "fileops/systemcalls.h"

namespace zorvaku {

JoinList TheJoinList;

std::string DisplayRow(int i, const std::string& path)
{
    return std::to_string(i) + ": " + path;
}

void AddFile(JoinList& list, const std::string& fullFileName)
{
    if (fullFileName.empty())
        return;
    if (list.FileCount >= MaxSlots)
        throw OperationError(Operation::Add, Action::Add, fullFileName, Fault::ListFull);
    list.FileSlots[list.FileCount] = fullFileName;
    list.Rows.push_back(DisplayRow(list.FileCount, fullFileName));
    ++list.FileCount;
}

void AddFilesFromOutside(JoinList& list, std::span<const std::string> paths)
{
    std::vector<OperationError> refused;
    for (const std::string& given : paths) {
        const std::string path = AbsolutePath(given);
        try {
            struct stat status;
            if (::stat(path.c_str(), &status) != 0)
                throw OperationError(Operation::Add, Action::Add, path, errno);
            if (S_ISDIR(status.st_mode))
                throw OperationError(Operation::Add, Action::Add, path, EISDIR);
            if (!S_ISREG(status.st_mode))
                throw OperationError(Operation::Add, Action::Add, path, Fault::NotRegular);
            AddFile(list, path);
        } catch (OperationError& error) {
            refused.push_back(std::move(error));
        }
    }
    if (!refused.empty())
        throw FilesRefused(std::move(refused));
}

bool RemoveRow(JoinList& list, int row)
{
    if (row < 0 || row >= MaxSlots)
        return false;
    list.FileSlots[row].clear();

    int kept = 0;
    for (int i = 0; i < list.FileCount; ++i) {
        if (!list.FileSlots[i].empty())
            list.FileSlots[kept++] = list.FileSlots[i];
    }
    list.FileCount = kept;
    if (kept < MaxSlots)
        list.FileSlots[kept].clear();

    list.Rows.clear();
    for (int i = 0; i < list.FileCount; ++i) {
        if (!list.FileSlots[i].empty())
            list.Rows.push_back(DisplayRow(i, list.FileSlots[i]));
    }
    return true;
}

void JoinListed(JoinList& list, const std::string& output, const ProgressFn& progress, const NoticeFn& notice)
{
    const std::span slots(list.FileSlots.data(), static_cast<std::size_t>(list.FileCount));
    const std::vector<std::string> listed(slots.begin(), slots.end());
    std::uint64_t bytes = 0;
    const ProgressFn counting = [&](const Progress& now) {
        bytes = now.total;
        if (progress)
            progress(now);
    };
    // The files this join emptied the slots of: it joined them.
    const auto joined = [&] {
        std::vector<std::string> files;
        for (std::size_t i = 0; i < listed.size(); ++i) {
            if (!listed[i].empty() && slots[i].empty())
                files.push_back(listed[i]);
        }
        return files;
    };
    try {
        JoinFiles(slots, output, counting, notice);
    } catch (OperationError& error) {
        std::vector<std::string> files = joined();
        if (!files.empty()) {
            const auto next = std::find_if(slots.begin(), slots.end(),
                [&](const std::string& slot) { return !slot.empty() && slot != output; });
            error.SetJoined(std::move(files), next == slots.end() ? std::string() : *next);
        }
        throw;
    }
    if (notice)
        notice({Notice::Kind::Joined, Operation::Join, output, joined().size(), {}, bytes});
}

void SplitFirst(JoinList& list, const ProgressFn& progress, const NoticeFn& notice)
{
    if (list.FileSlots[0].empty())
        throw OperationError(Operation::Split, Action::Open, "", Fault::EmptyName);
    list.Rows.push_back(BaseName(list.FileSlots[0], PlatformPaths));
    std::uint64_t bytes = 0;
    SplitFile(
        list.FileSlots[0],
        [&](const Progress& now) {
            bytes = now.total;
            if (progress)
                progress(now);
        },
        notice);
    if (notice)
        notice({Notice::Kind::Split, Operation::Split, list.FileSlots[0], static_cast<std::uint64_t>(PiecesOf(bytes)), {}, bytes});
}

}  // namespace zorvaku
