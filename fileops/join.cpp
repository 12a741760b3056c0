#include "fileops/join.h"

#include <vector>

#include <sys/stat.h>

#include "fileops/copier.h"
#include "fileops/interruption.h"
#include "fileops/paths.h"
#include "fileops/record.h"
#include "fileops/recovery.h"
#include "fileops/streamsguard.h"

namespace zorvaku {

namespace {

// The files the join will append, as far as they can be looked at now, in
// the order of their slots: one for each slot that is neither empty nor the
// output's name, with its size, or 0 for one that is the output under
// another name or cannot be looked at (what it holds is found out when it is
// opened, and the record then follows).
JoinFacts PlanJoin(std::span<const std::string> slots, const std::string& output, const RunRecord& record)
{
    JoinFacts plan{record.File(), TargetStream.StartLength(), {}};
    struct stat status;
    for (const std::string& slot : slots) {
        if (slot.empty() || slot == output)
            continue;
        const bool joined = ::stat(slot.c_str(), &status) == 0 && S_ISREG(status.st_mode)
            && !(IdentityOf(status) == TargetStream.Identity());
        plan.sources.push_back({AbsolutePath(slot), joined ? static_cast<std::uint64_t>(status.st_size) : 0});
    }
    return plan;
}

// The record of the join onto output, held by this join, with a killed
// join's work taken back first (see TakeBackKilledJoin) and its record gone:
// the record under the output's name, or one under another name of the
// output. Opens TargetStream on output and takes it for this run.
RunRecord TakeRecord(const std::string& output, const NoticeFn& notice)
{
    if (output.empty())
        throw OperationError(Operation::Join, Action::Open, output, Fault::EmptyName);
    RunRecord record = RunRecord::ForJoin(output);
    auto earlier = record.Acquire(output);
    if (earlier && BaseName(std::get<JoinFacts>(*earlier).output, PlatformPaths) != BaseName(record.File(), PlatformPaths))
        throw OperationError(Operation::Join, Action::Read, output, Fault::RecordUnreadable, record.Path());
    struct stat status;
    const bool exists = ::stat(output.c_str(), &status) == 0;
    auto other = record.LookAround(output, !earlier && exists ? std::optional(IdentityOf(status)) : std::nullopt);
    if (!earlier)
        earlier = std::move(other);
    if (earlier && !exists) {
        record.Remove();  // about an output that is gone: nothing is left to take back
        earlier.reset();
    }
    TargetStream.Open(output, Operation::Join);
    TargetStream.Lock();
    if (earlier) {
        const std::uint64_t cut = TakeBackKilledJoin(std::get<JoinFacts>(*earlier), TargetStream, record.HeldPath());
        if (cut > 0 && notice)
            notice({Notice::Kind::TookBack, Operation::Join, output, cut, record.HeldPath()});
        record.Remove();
    }
    return record;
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
// was requested and whether the source grows with the output.
void AppendSource(const std::string& source, ProgressMeter& meter)
{
    for (std::span<const char> bytes; !(bytes = SourceStream.Next()).empty();) {
        StopIfRequested(Operation::Join, source);
        TargetStream.Write(bytes);
        meter.Add(bytes.size());
        RefuseOutputAsSource(source);
    }
    TargetStream.Checkpoint();
}

// Removes the record, saying only whether that worked.
bool RemoveQuietly(RunRecord& record) noexcept
{
    try {
        record.Remove();
        return true;
    } catch (const OperationError&) {
        return false;
    }
}

}  // namespace

void JoinFiles(std::span<std::string> slots, const std::string& output, const ProgressFn& progress,
    const NoticeFn& notice)
{
    StreamsGuard guard;
    RunRecord record = TakeRecord(output, notice);
    TargetStream.MarkStart();
    JoinFacts plan = PlanJoin(slots, output, record);
    // What a pipe or device took cannot be taken back: no record is made for it.
    if (!plan.sources.empty() && TargetStream.IsRegular() && !record.Write(plan) && notice)
        notice({Notice::Kind::NoRecord, Operation::Join, output, 0, record.Path()});

    std::uint64_t total = 0;
    for (const JoinedSource& source : plan.sources)
        total += source.size;
    ProgressMeter meter(progress, total);
    const std::vector<std::string> listed(slots.begin(), slots.end());

    WithUndo([&] {
        std::size_t planned = 0;
        for (std::string& slot : slots) {
            if (slot == output)
                continue;
            if (!slot.empty()) {
                SourceStream.Open(slot, Operation::Join);
                const bool itself = SourceStream.Identity() == TargetStream.Identity();
                if (!itself)
                    SourceStream.LockShared();
                // The record says what this file adds before its first byte
                // is written: a file that changed since the plan is put right.
                JoinedSource& entry = plan.sources[planned++];
                if (const std::uint64_t size = itself ? 0 : SourceStream.Size(); entry.size != size) {
                    entry.size = size;
                    if (record.Held())
                        record.Write(plan);
                }
                if (!itself) {
                    meter.StartFile(slot);
                    AppendSource(slot, meter);
                    TargetStream.Mark();
                }
                SourceStream.Close();
                if (itself)
                    continue;
            }
            slot.clear();
        }
        TargetStream.Sync();
        record.Remove();
        TargetStream.Close();
    }, [&](OperationError* error) noexcept {
        if (!TargetStream.IsOpen())
            return;  // only the close failed, after the bytes were on the disk and the record gone
        // A failed file is taken back; the files joined before it stay,
        // once they are on the disk, and then the record goes.
        const bool stop = !error || error->fault() == Fault::Stopped;
        if (!stop) {
            if (!TargetStream.TakeBack(error, AppendStream::Since::Mark))
                return;  // another program wrote to it: the record stays and explains
            if (TargetStream.SyncQuietly() == 0 && RemoveQuietly(record))
                return;
        }
        // A stop or the end of the process ends the program, and the list
        // goes with it; so does the window's list after a failure whose
        // joined files cannot be made sure of. The whole join is taken back,
        // every slot keeps its path, and joining the same list again gives
        // the result this join would have given.
        std::copy(listed.begin(), listed.end(), slots.begin());
        if (TargetStream.TakeBack(error, AppendStream::Since::Start) && TargetStream.SyncQuietly() == 0)
            RemoveQuietly(record);
    });
    meter.Finish();
}

}  // namespace zorvaku
