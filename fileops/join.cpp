#include "fileops/join.h"

#include <sys/stat.h>

#include "fileops/copier.h"
#include "fileops/interruption.h"
#include "fileops/streamsguard.h"

namespace zorvaku {

namespace {

// Blocks between two looks at whether the source grows with the output:
// about 1.3 MB, so that a file that is the output under another name is
// caught long before a second copy of it fills the disk.
constexpr int BlocksPerGrowthCheck = 64;

// The bytes the join will copy, as far as the files can be looked at now:
// what a file that cannot be looked at holds is found out when it is opened.
std::uint64_t BytesToJoin(std::span<const std::string> slots, const std::string& output, FileIdentity outputFile)
{
    std::uint64_t total = 0;
    struct stat status;
    for (const std::string& slot : slots) {
        if (!slot.empty() && slot != output && ::stat(slot.c_str(), &status) == 0 && S_ISREG(status.st_mode)
            && !(FileIdentity{status.st_dev, status.st_ino} == outputFile))
            total += static_cast<std::uint64_t>(status.st_size);
    }
    return total;
}

// Fails when the source has grown by at least what has been appended to the
// output since the source was opened: the join is reading its own output.
void RefuseOutputAsSource(const std::string& source)
{
    const std::uint64_t appended = TargetStream.Appended();
    if (appended > 0 && SourceStream.GrownBy() >= appended)
        throw OperationError(Operation::Join, Action::Read, source, Fault::OutputIsSource);
}

// Appends the open SourceStream to TargetStream and has it stored.
void AppendSource(const std::string& source, ProgressMeter& meter)
{
    int blocks = 0;
    while (const std::size_t count = SourceStream.ReadBlock()) {
        StopIfRequested(Operation::Join, source);
        TargetStream.WriteBlock(count);
        meter.Add(count);
        if (++blocks % BlocksPerGrowthCheck == 0)
            RefuseOutputAsSource(source);
    }
    TargetStream.Flush();
    RefuseOutputAsSource(source);
    TargetStream.Checkpoint();
}

}  // namespace

void JoinFiles(std::span<std::string> slots, const std::string& output, const ProgressFn& progress)
{
    StreamsGuard guard;
    TargetStream.Open(output, Operation::Join);
    const FileIdentity outputFile = TargetStream.Identity();
    ProgressMeter meter(progress, progress ? BytesToJoin(slots, output, outputFile) : 0);

    for (std::string& slot : slots) {
        if (slot == output)
            continue;
        if (!slot.empty()) {
            SourceStream.Open(slot, Operation::Join);
            if (SourceStream.Identity() == outputFile) {
                SourceStream.Close();
                continue;
            }
            TargetStream.Mark();
            meter.StartFile(slot);
            WithUndo([&] { AppendSource(slot, meter); },
                [](OperationError* error) noexcept { TargetStream.TakeBack(error); });
            SourceStream.Close();
        }
        slot.clear();
    }
    TargetStream.Close();
    meter.Finish();
}

}  // namespace zorvaku
