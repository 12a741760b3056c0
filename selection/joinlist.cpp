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

bool RemoveSelectedRow(JoinList& list, int row)
{
    if (row < 0 || static_cast<std::size_t>(row) >= list.Rows.size())
        return false;
    if (row < list.FileCount)
        list.FileSlots[static_cast<std::size_t>(row)].clear();

    std::erase(list.FileSlots, std::string());
    list.FileCount = static_cast<int>(list.FileSlots.size());

    list.Rows.clear();
    for (int i = 0; i < list.FileCount; ++i)
        list.Rows.push_back(DisplayRow(i, list.FileSlots[static_cast<std::size_t>(i)]));
    ++list.RowsRebuilt;
    return true;
}

std::string ListCheckText(const JoinList& list, const std::string& output)
{
    return PlanText(PlanRestore(list.FileSlots, output));
}

Outcome JoinListed(JoinList& list, const std::string& output, const ProgressFn& progress, const NoticeFn& notice)
{
    const std::span slots(list.FileSlots);
    const std::vector<std::string> listed(slots.begin(), slots.end());
    try {
        return JoinAndTell(slots, output, Broken::JoinAsListed, progress, notice);
    } catch (OperationError& error) {
        // The files this join emptied the slots of: it joined them.
        std::vector<std::string> files;
        for (std::size_t i = 0; i < listed.size(); ++i) {
            if (!listed[i].empty() && slots[i].empty())
                files.push_back(listed[i]);
        }
        if (!files.empty()) {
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
    list.Rows.push_back(BaseName(source));
    return SplitAndTell(source, {}, progress, notice);
}

}  // namespace zorvaku
