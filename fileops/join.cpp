#include "fileops/join.h"

#include <vector>

#include <sys/stat.h>

#include "fileops/copier.h"
#include "fileops/interruption.h"
#include "fileops/record.h"
#include "fileops/streamsguard.h"

namespace zorvaku {

namespace {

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

// Appends the open SourceStream to TargetStream and has it stored. Copies
// until a read yields nothing; after every copy buffer, looks whether a stop
// was requested and whether the source grows with the output, and keeps the
// record up to date.
void AppendSource(const std::string& source, ProgressMeter& meter, RunRecord& record)
{
    for (std::span<const char> bytes; !(bytes = SourceStream.Next()).empty();) {
        StopIfRequested(Operation::Join, source);
        TargetStream.Write(bytes);
        meter.Add(bytes.size());
        RefuseOutputAsSource(source);
        record.KeepUp(TargetStream.Descriptor());
    }
    TargetStream.Checkpoint();
}

// A join onto output that was cut short left earlier, its record: when the
// open TargetStream is the same file and nobody has written to it since, cuts
// it back to its length before that join and removes the record. Otherwise
// it changes nothing and fails with Fault::Interrupted.
void TakeBackCutShortJoin(const std::map<std::string, std::string>& earlier, const RunRecord& record,
    const std::string& output)
{
    const std::uint64_t lengthBefore = RunRecord::Number(earlier, "length-before");
    struct stat status;
    const bool untouched = ::fstat(TargetStream.Descriptor(), &status) == 0
        && RunRecord::IsAbout(earlier, TargetStream.Identity()) && static_cast<std::uint64_t>(status.st_size) >= lengthBefore
        && RunRecord::ModifiedAt(status) <= RunRecord::WrittenUntil(earlier);
    if (!untouched)
        throw OperationError(Operation::Join, Action::Open, output, Fault::Interrupted, record.Path(), lengthBefore);
    TargetStream.CutTo(lengthBefore);
    record.RemoveEarlier();
}

}  // namespace

void JoinFiles(std::span<std::string> slots, const std::string& output, const ProgressFn& progress)
{
    StreamsGuard guard;
    RunRecord record = RunRecord::ForJoin(output);
    const auto earlier = record.Find(output);
    if (earlier && !RunRecord::ModifiedAt(output))  // the output is gone: nothing to make of the record
        throw OperationError(Operation::Join, Action::Open, output, Fault::Interrupted, record.Path(),
            RunRecord::Number(*earlier, "length-before"));
    TargetStream.Open(output, Operation::Join);
    if (earlier)
        TakeBackCutShortJoin(*earlier, record, output);
    TargetStream.MarkStart();
    const FileIdentity outputFile = TargetStream.Identity();
    ProgressMeter meter(progress, progress ? BytesToJoin(slots, output, outputFile) : 0);
    const std::vector<std::string> listed(slots.begin(), slots.end());

    WithUndo([&] {
        for (std::string& slot : slots) {
            if (slot == output)
                continue;
            if (!slot.empty()) {
                SourceStream.Open(slot, Operation::Join);
                if (SourceStream.Identity() == outputFile) {
                    SourceStream.Close();
                    continue;
                }
                if (!record.Created())
                    record.Create(outputFile,
                        {{"output", output}, {"length-before", std::to_string(TargetStream.StartLength())}},
                        TargetStream.Descriptor());
                meter.StartFile(slot);
                AppendSource(slot, meter, record);
                TargetStream.Mark();
                SourceStream.Close();
            }
            slot.clear();
        }
        TargetStream.Close();
    }, [&](OperationError* error) noexcept {
        // A stop request or the end of the process ends the program, and the
        // list goes with it: the whole join is taken back and every slot
        // keeps its path, so that joining the same list again gives the
        // result this join would have given.
        const bool whole = !error || error->fault() == Fault::Stopped;
        TargetStream.TakeBack(error, whole ? AppendStream::Since::Start : AppendStream::Since::Mark);
        if (whole)
            std::copy(listed.begin(), listed.end(), slots.begin());
        record.Remove();
    });
    meter.Finish();
    record.Remove();
}

}  // namespace zorvaku
