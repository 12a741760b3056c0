#include "selection/joinlist.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <span>

#include <sys/stat.h>

#include "fileops/checks/checksum.h"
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
    list.RowSlots.push_back(list.FileCount);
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
    if (slot == NoSlot) {
        list.Rows.erase(list.Rows.begin() + row);
        list.RowSlots.erase(list.RowSlots.begin() + row);
        ++list.RowsRebuilt;
        return true;
    }
    list.FileSlots[static_cast<std::size_t>(slot)].clear();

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

// The files still listed, in their order.
std::vector<std::string> Listed(const JoinList& list)
{
    std::vector<std::string> listed;
    std::copy_if(list.FileSlots.begin(), list.FileSlots.end(), std::back_inserter(listed),
        [](const std::string& slot) { return !slot.empty(); });
    return listed;
}

}  // namespace

RestoreCheck CheckListed(const JoinList& list, const std::string& output)
{
    return CheckRestore(Listed(list), output);
}

std::string ListCheckText(const JoinList& list, const std::string& output)
{
    const std::vector<std::string> listed = Listed(list);
    const RestoreCheck check = CheckRestore(listed, output);
    const ChecksumFile checksum = ChecksumOfPieces(check, listed);
    // The fault first: a checksum file passed over is named before the
    // pieces' count, so that a strip too short for both still says which
    // file is wrong.
    if (checksum.state == ChecksumFile::State::Ignored)
        return WithChecksumText(ChecksumText(checksum), RestoreText(check));
    return WithChecksumText(RestoreText(check), ChecksumText(checksum));
}

void JoinListed(JoinList& list, const std::string& output, const ProgressFn& progress, const NoticeFn& notice)
{
    const std::span slots(list.FileSlots);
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
    // The content check, where a checksum file lies beside a run of pieces.
    const std::vector<std::string> pieces = Listed(list);
    const ChecksumFile checksum = ChecksumOfPieces(CheckRestore(pieces, output), pieces);
    JoinContentCheck content(checksum, pieces.empty() ? std::string() : pieces.front(), output);
    if (notice && !output.empty()) {  // an output with no name is refused at once
        std::uint64_t files = 0, size = 0;
        for (const std::string& slot : slots) {
            if (JoinsOnto(slot, output)) {
                ++files;
                size += SizeOf(slot);
            }
        }
        const bool compared = checksum.state == ChecksumFile::State::Found;
        notice({Notice::Kind::Starting, Operation::Join, output, files, compared ? checksum.path : std::string(), size});
    }
    try {
        JoinFiles(slots, output, counting, notice, content.Watch());
    } catch (OperationError& error) {
        std::vector<std::string> files = joined();
        if (!files.empty()) {
            const auto next = std::find_if(
                slots.begin(), slots.end(), [&](const std::string& slot) { return JoinsOnto(slot, output); });
            error.SetJoined(std::move(files), next == slots.end() ? std::string() : *next);
        }
        throw;
    }
    // A slot still listed after a join that went well is the output under
    // another name, which a join never appends to itself: the notice says
    // how many it passed over.
    const std::size_t files = joined().size();
    const auto passedOver = static_cast<std::uint64_t>(
        std::count_if(slots.begin(), slots.end(), [&](const std::string& slot) { return JoinsOnto(slot, output); }));
    if (notice)
        notice({files == 0 ? Notice::Kind::NothingJoined : Notice::Kind::Joined, Operation::Join, output, files, {}, bytes,
            passedOver});
    if (content.Verify() && notice)
        notice({Notice::Kind::Matched, Operation::Join, checksum.path, 0, AlgorithmName(checksum.algorithm), 0, 0});
}

void SplitFirst(JoinList& list, const ProgressFn& progress, const NoticeFn& notice)
{
    const std::string source = Slot(list, 0);
    if (source.empty())
        throw OperationError(Operation::Split, Action::Open, "", Fault::EmptyName);
    list.Rows.push_back(BaseName(source));
    list.RowSlots.push_back(NoSlot);
    if (notice) {
        const std::uint64_t size = SizeOf(source);
        notice({Notice::Kind::Starting, Operation::Split, source, static_cast<std::uint64_t>(PiecesOf(size)), {}, size});
    }
    std::uint64_t bytes = 0;
    SplitFile(
        source,
        [&](const Progress& now) {
            bytes = now.total;
            if (progress)
                progress(now);
        },
        notice);
    if (notice)
        notice({Notice::Kind::Split, Operation::Split, source, static_cast<std::uint64_t>(PiecesOf(bytes)), {}, bytes});
}

}  // namespace zorvaku
