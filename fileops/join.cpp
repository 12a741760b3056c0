#include "fileops/join.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include "fileops/copy/copier.h"
#include "fileops/copy/interruption.h"
#include "fileops/record/record.h"
#include "fileops/record/recovery.h"
#include "fileops/system/paths.h"

namespace zorvaku {

namespace {

// Opens output in target for this join alone, once.
void OpenOutput(const std::string& output, AppendStream& target)
{
    if (target.IsOpen())
        return;
    target.Open(output, Operation::Join);
    target.Lock();
}

// The record of the join onto output, with what killed joins onto it left
// taken back first (see FinishKilledRuns and TakeBackKilledJoin). Opens
// target on output and takes it for this run.
RunRecord TakeJoinRecord(const std::string& output, AppendStream& target, const NoticeFn& notice)
{
    if (output.empty())
        throw OperationError(Operation::Join, Action::Open, output, Fault::EmptyName);
    RunRecord record = RunRecord::ForJoin(output);
    const std::optional<FileIdentity> existing = IdentityAt(output, true);
    FinishKilledRuns(record, Operation::Join, output, output, existing, [&](const RecordFacts& killed) -> TakenBack {
        const auto& facts = std::get<JoinFacts>(killed);
        // Under this output's record name, a record of a join onto a file of
        // another name (a record copied here) is no record of this output's.
        // The name is looked at first: the file it names is looked for only
        // when it differs (the killed run may have reached the output
        // through a file system that is held up now).
        if (BaseName(facts.output) != BaseName(record.File()) && IdentityAt(facts.output, true) != existing)
            throw OperationError(Operation::Join, Action::Read, output, Fault::RecordUnreadable, record.TakenPath());
        if (!existing)
            return {};  // a record about an output that is gone has nothing left to take back
        OpenOutput(output, target);
        return {TakeBackKilledJoin(facts, target, record), {}};
    }, notice);
    OpenOutput(output, target);
    return record;
}

// The files the join will append, as far as they can be looked at now, in
// the order of their slots: one for each slot that JoinsOnto the output,
// with its size, or 0 for one that is the output under another name or
// cannot be looked at (what it holds is found out when it is opened, and
// the record then follows).
JoinFacts PlanJoin(
    std::span<const std::string> slots, const std::string& output, const AppendStream& target, const RunRecord& record)
{
    JoinFacts plan{record.File(), target.StartLength(), {}};
    struct stat status;
    for (const std::string& slot : slots) {
        if (!JoinsOnto(slot, output))
            continue;
        const bool joined = ::stat(slot.c_str(), &status) == 0 && S_ISREG(status.st_mode)
            && !(IdentityOf(status) == target.Identity());
        plan.sources.push_back({AbsolutePath(slot), joined ? static_cast<std::uint64_t>(status.st_size) : 0});
    }
    return plan;
}

// Writes the plan as the join's record, before its first byte, starting
// where the output ends once the record stands. What a pipe or device takes
// cannot be taken back: no record is made for one. Where no record can be
// made, notice hears so, and the join goes on.
//
// The record is written twice. The first version names no source: it only
// takes the record's name, after which no other run appends to the output
// (a run that reached the output through another view of its directory,
// whose locks never meet this run's, meets a live run's record); only then
// is the output's length read for good, and the second version says what
// follows it. A killed run's record that names no source wrote nothing.
void WriteFirstRecord(RunRecord& record, JoinFacts& plan, AppendStream& target, const NoticeFn& notice)
{
    if (plan.sources.empty() || !target.IsRegular())
        return;
    if (!record.Write(JoinFacts{plan.output, plan.lengthBefore, {}})) {
        if (notice)
            notice({Notice::Kind::NoRecord, Operation::Join, target.Name(), 0, record.Path()});
        return;
    }
    target.MarkStart();
    plan.lengthBefore = target.StartLength();
    record.Write(plan);
}

// Fails when the source has grown by at least what has been appended to the
// output since the source's copy began: the join is reading its own output.
void RefuseOutputAsSource(const ReadStream& source, const AppendStream& target)
{
    const std::uint64_t appended = target.Appended();
    if (appended > 0 && source.GrownBy() >= appended)
        throw OperationError(Operation::Join, Action::Read, source.Name(), Fault::OutputIsSource);
}

// Hands watch (where there is one) each stretch of bytes read from source
// before they are written, and has it done with them before their buffer
// is read into again, also when the writing fails.
class Watching {
public:
    explicit Watching(ContentWatch* watch)
        : watch_(watch)
    {
    }
    ~Watching() { Settle(); }
    Watching(const Watching&) = delete;
    Watching& operator=(const Watching&) = delete;

    void Hear(std::span<const char> bytes)
    {
        if (watch_) {
            watch_->Hear(bytes);
            heard_ = true;
        }
    }
    void Settle() noexcept
    {
        if (std::exchange(heard_, false))
            watch_->Settle();
    }

private:
    ContentWatch* watch_;
    bool heard_ = false;
};

// Appends the source the stream is at to target and has it stored. Copies
// until a read yields nothing; after every copy buffer, looks whether a stop
// was requested and whether the source grows with the output. watch hears
// the source's bytes as they are written, and says at the end whether they
// are what was sent.
//
// Just before each buffer is written (and so before each chunk, should the
// kernel copy it), the record is confirmed this run's own (see
// RunRecord::ConfirmOwn): a run that was stopped or held up, and taken for
// gone by another meanwhile, writes nothing more than the one write it was
// inside, at most CopyBufferSize bytes.
void AppendSource(ReadStream& source, AppendStream& target, const RunRecord& record, ProgressMeter& meter,
    ContentWatch* watch)
{
    if (watch)
        watch->Start(source.Name(), false);
    Watching watching(watch);
    for (std::span<const char> bytes; !(bytes = source.Next()).empty();) {
        StopIfRequested(Operation::Join, source.Name());
        watching.Hear(bytes);
        record.ConfirmOwn();
        target.Write(bytes);
        watching.Settle();
        meter.Add(bytes.size());
        RefuseOutputAsSource(source, target);
    }
    if (watch)
        watch->End();
    target.Checkpoint();
}

// Appends the files of slots to target in turn, each slot emptied once its
// file is stored, with one reader reading ahead across them. The record
// says what each file adds before its first byte is written: a file that
// changed since plan is put right in it.
void AppendListed(std::span<std::string> slots, const std::string& output, ReadStream& source, AppendStream& target,
    RunRecord& record, JoinFacts& plan, ProgressMeter& meter, ContentWatch* watch)
{
    std::vector<std::string> names;
    for (const std::string& slot : slots) {
        if (JoinsOnto(slot, output))
            names.push_back(slot);
    }
    source.OpenEach(std::move(names), Operation::Join, target.Identity());
    std::size_t planned = 0;
    for (std::string& slot : slots) {
        if (!JoinsOnto(slot, output))
            continue;
        source.NextFile();
        const bool itself = source.Identity() == target.Identity();
        JoinedSource& entry = plan.sources[planned++];
        if (const std::uint64_t size = itself ? 0 : source.Size(); entry.size != size) {
            entry.size = size;
            if (record.HasOwnRecord())
                record.Write(plan);
        }
        if (itself)
            continue;  // the output under another name: never appended to itself, and its slot stays
        meter.StartFile(slot);
        AppendSource(source, target, record, meter, watch);
        target.Mark();
        slot.clear();
    }
    source.Close();
}

// Hands watch the output's bytes before the join, its first StartLength
// bytes, read through source, which is closed again after; where there are
// none, only their start and end.
void WatchOutputPrefix(const std::string& output, ReadStream& source, const AppendStream& target, ContentWatch* watch)
{
    if (!watch || !watch->HearsOutputPrefix())
        return;
    watch->Start(output, true);
    std::uint64_t left = target.StartLength();
    if (left > 0) {
        source.Open(output, Operation::Join);
        Watching watching(watch);
        for (std::span<const char> bytes; left > 0 && !(bytes = source.Next()).empty();) {
            StopIfRequested(Operation::Join, output);
            const std::size_t taken = static_cast<std::size_t>(std::min<std::uint64_t>(left, bytes.size()));
            watching.Hear(bytes.first(taken));
            watching.Settle();
            left -= taken;
        }
        source.Close();
    }
    if (left > 0)
        throw OperationError(Operation::Join, Action::Read, output, Fault::Shrank);
    watch->End();
}

// Removes the record, saying only whether that worked.
bool RemoveQuietly(RunRecord& record) noexcept
{
    try {
        record.Remove();
        return true;
    } catch (...) {
        return false;
    }
}

// The way back of a join that failed (error), or was stopped (a stop request,
// or null on the way out of the process). A failed file is taken back; the
// files joined before it stay, once they are on the disk, and then the
// record goes. A stop or the end of the process ends the program, and the
// list goes with it; so does the window's list after a failure whose joined
// files cannot be made sure of, and a content check that refused what was
// joined (no part of it is the file asked for): then the whole join is taken back, every
// slot gets its path back (listed), and joining the same list again gives
// the result this join would have given. Where another program wrote to the
// output meanwhile, nothing is cut and the record stays, to explain.
//
// A join taken over by another run (Fault::TakenOver, or found so on the
// way back of another failure) touches nothing more:
// the output and the record are that run's now, which took back what this
// one wrote, or will. Its slots get their paths back, as after a stop, since
// none of its files is this join's to have joined.
void TakeBackFailedJoin(OperationError* error, std::span<std::string> slots, const std::vector<std::string>& listed,
    ReadStream& source, AppendStream& target, RunRecord& record) noexcept
{
    source.Close();
    if ((error && error->fault() == Fault::TakenOver) || !record.StillOwn()) {
        std::copy(listed.begin(), listed.end(), slots.begin());
        return;
    }
    if (!target.IsOpen())
        return;  // only the close failed, after the bytes were on the disk and the record gone
    // A stop, or a content check that refused the bytes, takes the whole
    // join back: none of it is the file the user asked for.
    const bool stop = !error || error->fault() == Fault::Stopped || error->fault() == Fault::ContentDiffers;
    if (!stop) {
        if (!target.TakeBack(error, AppendStream::Since::Mark))
            return;
        if (target.SyncQuietly() == 0 && RemoveQuietly(record))
            return;
    }
    std::copy(listed.begin(), listed.end(), slots.begin());
    if (target.TakeBack(error, AppendStream::Since::Start) && target.SyncQuietly() == 0)
        RemoveQuietly(record);
}

// The join JoinFiles promises, whose failures are OperationErrors or not.
void JoinOnto(std::span<std::string> slots, const std::string& output, const ProgressFn& progress, const NoticeFn& notice,
    ContentWatch* watch)
{
    AppendStream target;
    RunRecord record = TakeJoinRecord(output, target, notice);
    target.MarkStart();
    JoinFacts plan = PlanJoin(slots, output, target, record);
    std::uint64_t total = 0;
    for (const JoinedSource& source : plan.sources)
        total += source.size;
    ProgressMeter meter(progress, total);
    const std::vector<std::string> listed(slots.begin(), slots.end());
    ReadStream source;
    // From the record's first version on, whatever fails is taken back, the
    // record with it.
    WithUndo(Operation::Join, [&] {
        WriteFirstRecord(record, plan, target, notice);
        WatchOutputPrefix(output, source, target, watch);
        AppendListed(slots, output, source, target, record, plan, meter, watch);
        if (watch)
            watch->Finish();
        target.Sync();
        // The end is told before the record goes, so that between the
        // record's going and the caller's success nothing is left to do.
        meter.Finish();
        record.Remove();
        target.Close();
    }, [&](OperationError* error) noexcept { TakeBackFailedJoin(error, slots, listed, source, target, record); });
}

}  // namespace

bool JoinsOnto(const std::string& slot, const std::string& output)
{
    return !slot.empty() && slot != output;
}

void JoinFiles(std::span<std::string> slots, const std::string& output, const ProgressFn& progress,
    const NoticeFn& notice, ContentWatch* watch)
{
    ReportingFailures(Operation::Join, [&] { JoinOnto(slots, output, progress, notice, watch); });
}

}  // namespace zorvaku
