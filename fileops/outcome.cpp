#include "fileops/outcome.h"

#include <algorithm>
#include <optional>
#include <set>

#include <sys/stat.h>
#include <unistd.h>

#include "fileops/checks/checksum.h"
#include "fileops/copy/interruption.h"
#include "fileops/join.h"
#include "fileops/system/paths.h"
#include "fileops/system/systemcalls.h"

namespace zorvaku {

namespace {

// Whether check finds the files no whole run of pieces, which joined do
// not give back the file they were cut from. A killed join onto the first
// piece is none: the join takes it back first.
bool NoWholeRun(const RestoreCheck& check)
{
    using Kind = RestoreCheck::Kind;
    return check.kind != Kind::NotPieces && check.kind != Kind::Whole && check.kind != Kind::Interrupted;
}

// Whether the checksum file at path, named as one (kind), names one of
// files in its own directory, or restored.
bool NamesAny(const std::string& path, const ChecksumName& kind, std::span<const std::string> files,
    const std::string& restored)
{
    const std::string_view directory = DirectoryAndName(path).first;
    std::vector<std::string> names;
    for (const std::string& file : files) {
        if (DirectoryAndName(file).first == directory)
            names.emplace_back(DirectoryAndName(file).second);
    }
    if (!restored.empty())
        names.push_back(restored);
    return ReadChecksumFileAt(path, kind.algorithm, names, kind.about).state == ChecksumFile::State::Found;
}

// The failure of a check found before anything is read: two checksum files
// that give different digests of one file.
OperationError DisagreeError(Operation operation, const Disagreement& disagreement)
{
    OperationError error(operation, Action::Read, disagreement.file, Fault::ChecksumsDisagree, disagreement.first);
    error.AddMismatch(
        Mismatch{disagreement.file, disagreement.first, AlgorithmName(disagreement.algorithm), disagreement.second});
    return error;
}

// Tells notice of each checksum file of sums that cannot be used.
void TellUnusable(const RestoreSums& sums, Operation operation, const NoticeFn& notice)
{
    if (!notice)
        return;
    for (const ChecksumFile& unusable : sums.unusable) {
        Notice told{Notice::Kind::ChecksumUnused, operation, unusable.path};
        told.checksum = unusable;
        notice(told);
    }
}

// The outcome's word of each checksum file compared: the bytes match it.
void TellMatched(const std::vector<std::pair<std::string, HashAlgorithm>>& compared, Operation operation,
    Outcome& outcome)
{
    for (const auto& [checksums, algorithm] : compared)
        outcome.push_back({Notice::Kind::Matched, operation, checksums, 0, AlgorithmName(algorithm)});
}

// A progress receiver that notes the bytes done, as last heard, for the
// outcome, and passes every report on.
class CountingProgress {
public:
    explicit CountingProgress(const ProgressFn& progress)
        : counting_([this, &progress](const Progress& now) {
            done_ = now.done;
            if (progress)
                progress(now);
        })
    {
    }
    const ProgressFn& Receiver() const { return counting_; }
    std::uint64_t Done() const { return done_; }

private:
    std::uint64_t done_ = 0;
    ProgressFn counting_;
};

// After a join that a file's content stopped (error, whose first mismatch
// is that file's): reads the files of plan after it to their ends, without
// writing, and adds every one that does not match to error. The output's
// own bytes were that of the first file, where it is that file.
void CheckTheRest(OperationError& error, const RestorePlan& plan, const std::string& output, const ProgressFn& progress)
{
    const auto outputIs = IdentityAt(output, true);
    std::size_t failed = 0;
    const auto at = std::find(plan.files.begin(), plan.files.end(), error.file());
    if (at != plan.files.end())
        failed = static_cast<std::size_t>(at - plan.files.begin());
    std::vector<std::string> rest;
    std::vector<std::vector<ExpectedDigest>> expected;
    for (std::size_t i = failed + 1; i < plan.files.size(); ++i) {
        if (!JoinsOnto(plan.files[i], output) || (outputIs && IdentityAt(plan.files[i], true) == outputIs))
            continue;  // the output itself: its bytes were heard first
        rest.push_back(plan.files[i]);
        expected.push_back(plan.sums.pieces[i]);
    }
    for (Mismatch& more : CheckFiles(rest, expected, Operation::Join, progress))
        error.AddMismatch(std::move(more));
}

// The files joined of slots as they were before the join (listed): those
// whose slot it emptied, leaving the checksum files aside.
std::uint64_t JoinedCount(std::span<const std::string> slots, const std::vector<std::string>& listed,
    const std::vector<bool>& checksumSlots)
{
    std::uint64_t joined = 0;
    for (std::size_t i = 0; i < listed.size(); ++i)
        joined += !listed[i].empty() && slots[i].empty() && !checksumSlots[i];
    return joined;
}

// Removes the output a checked join made, once the check refused what was
// joined and the join was taken back: only the file made (identity), and
// only while it is empty, so that nothing of the join is left.
void RemoveMadeOutput(const std::string& output, const FileIdentity& made) noexcept
{
    struct stat status;
    if (::lstat(output.c_str(), &status) != 0 || !(IdentityOf(status) == made) || !S_ISREG(status.st_mode)
        || status.st_size != 0)
        return;
    if (::unlink(output.c_str()) == 0)
        SyncDirectory(std::string(DirectoryAndName(output).first));
}

}  // namespace

RestorePlan PlanRestore(std::span<const std::string> slots, const std::string& output)
{
    RestorePlan plan;
    plan.checksumSlots.assign(slots.size(), false);
    std::vector<std::string> listed;
    for (const std::string& slot : slots) {
        if (!slot.empty())
            listed.push_back(slot);
    }
    // The checksum files among them: named as one, and no piece of the run
    // the listed files are (a split of a file named data.md5 makes 0data.md5 …).
    const std::string ofAll = RestoredName(listed);
    std::vector<std::size_t> candidates;
    std::vector<std::string> others;
    for (std::size_t i = 0; i < slots.size(); ++i) {
        if (slots[i].empty())
            continue;
        const std::string_view name = DirectoryAndName(slots[i]).second;
        if (ChecksumNameOf(name) && !(!ofAll.empty() && IsPieceName(name, ofAll)))
            candidates.push_back(i);
        else
            others.push_back(slots[i]);
    }
    std::string restored = RestoredName(others);
    for (std::size_t i = 0; restored.empty() && i < candidates.size(); ++i)
        restored = ChecksumNameOf(DirectoryAndName(slots[candidates[i]]).second)->about;
    // Those that check the others: all of them where the others look like
    // pieces, else those that name one of them.
    const bool pieces = LookLikePieces(others);
    std::vector<std::string> given;
    for (const std::size_t i : candidates) {
        const auto kind = ChecksumNameOf(DirectoryAndName(slots[i]).second);
        if (pieces || NamesAny(slots[i], *kind, others, restored)) {
            plan.checksumSlots[i] = true;
            given.push_back(slots[i]);
        }
    }
    for (std::size_t i = 0; i < slots.size(); ++i) {
        if (!slots[i].empty() && !plan.checksumSlots[i])
            plan.files.push_back(slots[i]);
    }
    plan.check = CheckRestore(plan.files, output);
    if (pieces || !given.empty())
        plan.sums = FindRestoreSums(plan.files, restored, given);
    else
        plan.sums.pieces.resize(plan.files.size());
    return plan;
}

std::string PlanText(const RestorePlan& plan)
{
    // The faults first: a checksum file passed over is named before the
    // pieces' count, so that a strip too short for both still says which
    // file is wrong.
    std::string text;
    for (const ChecksumFile& unusable : plan.sums.unusable)
        text = WithChecksumText(text, ChecksumText(unusable));
    text = WithChecksumText(text, RestoreText(plan.check));
    for (const ChecksumFile& used : plan.sums.used)
        text = WithChecksumText(text, ChecksumText(used));
    return text;
}

namespace {

Outcome JoinAndTellOnto(std::span<std::string> slots, const std::string& output, Broken broken,
    const ProgressFn& progress, const NoticeFn& notice)
{
    const RestorePlan plan = PlanRestore(slots, output);
    if (broken == Broken::Refuse && NoWholeRun(plan.check)) {
        OperationError refused(Operation::Join, Action::Open, output, Fault::NotWhole);
        refused.SetRestore(plan.check);
        throw refused;
    }
    TellUnusable(plan.sums, Operation::Join, notice);
    if (const auto disagreement = DisagreementIn(plan.sums, plan.files))
        throw DisagreeError(Operation::Join, *disagreement);
    // A set joined as listed though it is no whole run of pieces is not the
    // file the pieces restore: each piece is still checked, the whole not.
    RestoreSums sums = plan.sums;
    if (NoWholeRun(plan.check))
        sums.whole.clear();
    std::optional<JoinContentCheck> content;
    if (sums.Any())
        content.emplace(plan.files, sums, output);

    // The checksum files' slots are no files to join.
    const std::vector<std::string> listed(slots.begin(), slots.end());
    std::vector<std::string> work = listed;
    for (std::size_t i = 0; i < work.size(); ++i) {
        if (plan.checksumSlots[i])
            work[i].clear();
    }
    const auto giveBack = [&] {
        for (std::size_t i = 0; i < slots.size(); ++i) {
            if (!plan.checksumSlots[i])
                slots[i] = work[i];
        }
    };
    // A checked join onto a file not there yet makes it first, so that a
    // check that refuses what was joined leaves nothing of the join.
    std::optional<FileIdentity> made;
    if (content && content->Checks() && !IdentityAt(output, false)) {
        FileIdentity identity;
        int err = 0;
        if (CreateNew(output, identity, err).IsOpen())
            made = identity;  // else the join's own open says why, or makes it
    }
    const CountingProgress counting(progress);
    try {
        JoinFiles(work, output, counting.Receiver(), notice, content ? &*content : nullptr);
    } catch (OperationError& error) {
        giveBack();
        if (made && error.fault() == Fault::ContentDiffers)
            RemoveMadeOutput(output, *made);
        if (error.fault() == Fault::ContentDiffers && !error.mismatches().empty() && !error.mismatches().front().whole)
            CheckTheRest(error, plan, output, progress);
        throw;
    }
    giveBack();
    const std::uint64_t joined = JoinedCount(slots, listed, plan.checksumSlots);
    if (joined > 0) {
        // The checksum files have served the join: listed no longer.
        for (std::size_t i = 0; i < slots.size(); ++i) {
            if (plan.checksumSlots[i])
                slots[i].clear();
        }
    }
    // A slot still listed after a join that went well is the output under
    // another name, which a join never appends to itself.
    const auto passedOver = static_cast<std::uint64_t>(
        std::count_if(slots.begin(), slots.end(), [&](const std::string& slot) { return JoinsOnto(slot, output); }));
    Outcome outcome;
    Notice told{joined == 0 ? Notice::Kind::NothingJoined
            : NoWholeRun(plan.check) ? Notice::Kind::JoinedAsListed
                                     : Notice::Kind::Joined,
        Operation::Join, output, joined, {}, counting.Done(), passedOver};
    told.restore = plan.check;
    outcome.push_back(told);
    if (content)
        TellMatched(content->Compared(), Operation::Join, outcome);
    return outcome;
}

}  // namespace

Outcome JoinAndTell(std::span<std::string> slots, const std::string& output, Broken broken,
    const ProgressFn& progress, const NoticeFn& notice)
{
    Outcome outcome;
    ReportingFailures(Operation::Join, [&] { outcome = JoinAndTellOnto(slots, output, broken, progress, notice); });
    return outcome;
}

Outcome SplitAndTell(const std::string& source, const SplitOptions& options, const ProgressFn& progress,
    const NoticeFn& notice)
{
    Outcome outcome;
    ReportingFailures(Operation::Split, [&] {
        const SplitResult split = SplitFile(source, progress, notice, options);
        outcome.push_back(
            {Notice::Kind::Split, Operation::Split, source, static_cast<std::uint64_t>(split.pieces), {}, split.size});
        if (!split.checksumFile.empty())
            outcome.push_back({Notice::Kind::ChecksumWritten, Operation::Split, split.checksumFile});
    });
    return outcome;
}

namespace {

// Checks the bytes of plan's files against the checksum files that apply:
// each file against its own digests where one is given; where not every
// file has one, also all of them in turn against the digests of the file
// they restore, whose path is restoredPath. Throws OperationError
// Fault::ContentDiffers naming every file that does not match; returns the
// checksum files matched.
std::vector<std::pair<std::string, HashAlgorithm>> CheckContent(
    const RestorePlan& plan, const std::string& restoredPath, const ProgressFn& progress)
{
    std::vector<std::pair<std::string, HashAlgorithm>> compared;
    const auto note = [&](const ExpectedDigest& digest) {
        const std::pair<std::string, HashAlgorithm> noted{digest.checksums, digest.algorithm};
        if (std::find(compared.begin(), compared.end(), noted) == compared.end())
            compared.push_back(noted);
    };
    std::vector<Mismatch> mismatches = CheckFiles(plan.files, plan.sums.pieces, Operation::Check, progress);
    const bool allGiven = std::all_of(
        plan.sums.pieces.begin(), plan.sums.pieces.end(), [](const auto& given) { return !given.empty(); });
    for (const auto& given : plan.sums.pieces) {
        for (const ExpectedDigest& digest : given)
            note(digest);
    }
    if (!allGiven) {
        std::set<HashAlgorithm> algorithms;
        for (const ExpectedDigest& digest : plan.sums.whole)
            algorithms.insert(digest.algorithm);
        for (const HashAlgorithm algorithm : algorithms) {
            const std::string made = DigestOfFiles(plan.files, algorithm, Operation::Check, progress);
            for (const ExpectedDigest& digest : plan.sums.whole) {
                if (digest.algorithm != algorithm)
                    continue;
                if (made == digest.digest)
                    note(digest);
                else
                    mismatches.push_back(
                        Mismatch{restoredPath, digest.checksums, AlgorithmName(algorithm), {}, true, plan.sums.restored});
            }
        }
    }
    if (!mismatches.empty()) {
        OperationError differs(Operation::Check, Action::Read, mismatches.front().file, Fault::ContentDiffers,
            mismatches.front().checksums);
        for (Mismatch& mismatch : mismatches)
            differs.AddMismatch(std::move(mismatch));
        throw differs;
    }
    return compared;
}

}  // namespace

namespace {

Outcome CheckFilesAndTell(std::vector<std::string> files, const ProgressFn& progress, const NoticeFn& notice)
{
    PutInPieceOrder(files);
    const RestorePlan plan = PlanRestore(files, {});
    TellUnusable(plan.sums, Operation::Check, notice);
    if (const auto disagreement = DisagreementIn(plan.sums, plan.files))
        throw DisagreeError(Operation::Check, *disagreement);
    Outcome outcome;
    if (plan.files.empty())
        throw OperationError(Operation::Check, Action::Read, files.front(), Fault::NothingToCheck, {}, files.size());
    const std::string& first = plan.files.front();
    if (plan.check.kind == RestoreCheck::Kind::NotPieces) {
        const bool everyOneGiven = !plan.files.empty()
            && std::all_of(plan.sums.pieces.begin(), plan.sums.pieces.end(), [](const auto& given) { return !given.empty(); });
        if (plan.files.size() > 1 || everyOneGiven) {
            // Another splitter's pieces, or files a checksum file lists:
            // every one of them against its own digest.
            if (!everyOneGiven)
                throw OperationError(Operation::Check, Action::Read, first, Fault::NothingToCheck, {}, plan.files.size());
            TellMatched(CheckContent(plan, {}, progress), Operation::Check, outcome);
            return outcome;
        }
        // One file that is no piece: its own checksum, where there is one.
        const auto [directory, name] = DirectoryAndName(first);
        const ChecksumFile checksum = FindChecksum(std::string(directory), std::string(name));
        if (checksum.state == ChecksumFile::State::Ignored && notice) {
            Notice told{Notice::Kind::ChecksumUnused, Operation::Check, checksum.path};
            told.checksum = checksum;
            notice(told);
        }
        if (checksum.state != ChecksumFile::State::Found)
            throw OperationError(Operation::Check, Action::Read, first, Fault::NothingToCheck, {}, 1);
        RestorePlan own = plan;
        own.sums.restored = std::string(name);
        own.sums.pieces.assign(1, {});
        own.sums.whole = {ExpectedDigest{checksum.algorithm, checksum.digests.begin()->second, checksum.path}};
        TellMatched(CheckContent(own, first, progress), Operation::Check, outcome);
        return outcome;
    }
    if (plan.check.kind != RestoreCheck::Kind::Whole) {
        OperationError fault(Operation::Check, Action::Read, first, Fault::NotWhole);
        fault.SetRestore(plan.check);
        throw fault;
    }
    Notice whole{Notice::Kind::PiecesWhole, Operation::Check, first};
    whole.restore = plan.check;
    outcome.push_back(whole);
    if (!plan.sums.Any()) {
        outcome.push_back({Notice::Kind::ContentUnchecked, Operation::Check, first});
        return outcome;
    }
    const std::string directory(DirectoryAndName(first).first);
    TellMatched(CheckContent(plan, directory + plan.sums.restored, progress), Operation::Check, outcome);
    return outcome;
}

}  // namespace

Outcome CheckAndTell(std::vector<std::string> files, const ProgressFn& progress, const NoticeFn& notice)
{
    Outcome outcome;
    ReportingFailures(Operation::Check, [&] { outcome = CheckFilesAndTell(std::move(files), progress, notice); });
    return outcome;
}

}  // namespace zorvaku
