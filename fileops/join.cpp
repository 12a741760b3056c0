#include "fileops/join.h"

#include <vector>

#include <sys/stat.h>

#include "fileops/copier.h"
#include "fileops/interruption.h"
#include "fileops/paths.h"
#include "fileops/record.h"
#include "fileops/recovery.h"

namespace zorvaku {

namespace {

// The files the join will append, as far as they can be looked at now, in
// the order of their slots: one for each slot that is neither empty nor the
// output's name, with its size, or 0 for one that is the output under
// another name or cannot be looked at (what it holds is found out when it is
// opened, and the record then follows).
JoinFacts PlanJoin(
    std::span<const std::string> slots, const std::string& output, const AppendStream& target, const RunRecord& record)
{
    JoinFacts plan{record.File(), target.StartLength(), {}};
    struct stat status;
    for (const std::string& slot : slots) {
        if (slot.empty() || slot == output)
            continue;
        const bool joined = ::stat(slot.c_str(), &status) == 0 && S_ISREG(status.st_mode)
            && !(IdentityOf(status) == target.Identity());
        plan.sources.push_back({AbsolutePath(slot), joined ? static_cast<std::uint64_t>(status.st_size) : 0});
    }
    return plan;
}

// The record of the join onto output, held by this join, with a killed
// join's work taken back first (see TakeBackKilledJoin) and its record gone:
// the record under the output's name, or one under another name of the
// output. Opens target on output and takes it for this run.
RunRecord TakeRecord(const std::string& output, AppendStream& target, const NoticeFn& notice)
{
    if (output.empty())
        throw OperationError(Operation::Join, Action::Open, output, Fault::EmptyName);
    RunRecord record = RunRecord::ForJoin(output);
    auto earlier = record.Acquire(output);
    if (earlier && BaseName(std::get<JoinFacts>(*earlier).output, PlatformPaths) != BaseName(record.File(), PlatformPaths))
        throw OperationError(Operation::Join, Action::Read, output, Fault::RecordUnreadable, record.Path());
    const std::optional<FileIdentity> existing = IdentityAt(output, true);
    auto other = record.LookAround(output, earlier ? std::nullopt : existing);
    if (!earlier)
        earlier = std::move(other);
    if (earlier && !existing) {
        record.Remove();  // about an output that is gone: nothing is left to take back
        earlier.reset();
    }
    target.Open(output, Operation::Join);
    target.Lock();
    if (earlier) {
        const std::uint64_t cut = TakeBackKilledJoin(std::get<JoinFacts>(*earlier), target, record.HeldPath());
        if (cut > 0 && notice)
            notice({Notice::Kind::TookBack, Operation::Join, output, cut, record.HeldPath()});
        record.Remove();
    }
    return record;
}

// Fails when the source has grown by at least what has been appended to the
// output since the source's copy began: the join is reading its own output.
void RefuseOutputAsSource(const ReadStream& source, const AppendStream& target)
{
    const std::uint64_t appended = target.Appended();
    if (appended > 0 && source.GrownBy() >= appended)
        throw OperationError(Operation::Join, Action::Read, source.Name(), Fault::OutputIsSource);
}

// Appends the source the stream is at to target and has it stored. Copies
// until a read yields nothing; after every copy buffer, looks whether a stop
// was requested and whether the source grows with the output.
void AppendSource(ReadStream& source, AppendStream& target, ProgressMeter& meter)
{
    for (std::span<const char> bytes; !(bytes = source.Next()).empty();) {
        StopIfRequested(Operation::Join, source.Name());
        target.Write(bytes);
        meter.Add(bytes.size());
        RefuseOutputAsSource(source, target);
    }
    target.Checkpoint();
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
    AppendStream target;
    RunRecord record = TakeRecord(output, target, notice);
    target.MarkStart();
    JoinFacts plan = PlanJoin(slots, output, target, record);
    // What a pipe or device took cannot be taken back: no record is made for it.
    if (!plan.sources.empty() && target.IsRegular() && !record.Write(plan) && notice)
        notice({Notice::Kind::NoRecord, Operation::Join, output, 0, record.Path()});

    std::uint64_t total = 0;
    for (const JoinedSource& source : plan.sources)
        total += source.size;
    ProgressMeter meter(progress, total);
    const std::vector<std::string> listed(slots.begin(), slots.end());

    // One reader for the whole join: it opens and reads each file while the
    // one before is still being written.
    ReadStream source;
    std::vector<std::string> names;
    for (const std::string& slot : slots) {
        if (!slot.empty() && slot != output)
            names.push_back(slot);
    }

    WithUndo(Operation::Join, [&] {
        source.OpenEach(std::move(names), Operation::Join, target.Identity());
        std::size_t planned = 0;
        for (std::string& slot : slots) {
            if (slot == output)
                continue;
            if (!slot.empty()) {
                source.NextFile();
                const bool itself = source.Identity() == target.Identity();
                // The record says what this file adds before its first byte
                // is written: a file that changed since the plan is put right.
                JoinedSource& entry = plan.sources[planned++];
                if (const std::uint64_t size = itself ? 0 : source.Size(); entry.size != size) {
                    entry.size = size;
                    if (record.Held())
                        record.Write(plan);
                }
                if (itself)
                    continue;
                meter.StartFile(slot);
                AppendSource(source, target, meter);
                target.Mark();
            }
            slot.clear();
        }
        source.Close();
        target.Sync();
        record.Remove();
        target.Close();
    }, [&](OperationError* error) noexcept {
        source.Close();
        if (!target.IsOpen())
            return;  // only the close failed, after the bytes were on the disk and the record gone
        // A failed file is taken back; the files joined before it stay,
        // once they are on the disk, and then the record goes.
        const bool stop = !error || error->fault() == Fault::Stopped;
        if (!stop) {
            if (!target.TakeBack(error, AppendStream::Since::Mark))
                return;  // another program wrote to it: the record stays and explains
            if (target.SyncQuietly() == 0 && RemoveQuietly(record))
                return;
        }
        // A stop or the end of the process ends the program, and the list
        // goes with it; so does the window's list after a failure whose
        // joined files cannot be made sure of. The whole join is taken back,
        // every slot keeps its path, and joining the same list again gives
        // the result this join would have given.
        std::copy(listed.begin(), listed.end(), slots.begin());
        if (target.TakeBack(error, AppendStream::Since::Start) && target.SyncQuietly() == 0)
            RemoveQuietly(record);
    });
    meter.Finish();
}

}  // namespace zorvaku
