#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fileops/record/recordtext.h"
#include "fileops/system/systemcalls.h"
#include "fileops/words/notice.h"
#include "fileops/words/operationerror.h"

namespace zorvaku {

// What a rerun knows of the run that wrote a record or made a file.
enum class Writer {
    Gone,
    Alive,
    // It cannot be looked up from here: it ran on another machine, in
    // another pid namespace, as its namespace's init, or where /proc was not
    // its own (or this process's /proc is not). Its lease decides.
    Unknown,
};

// A run as the names it makes carry it (see TagOf): the hashes of its
// machine, its boot and its pid namespace, its process id and start; a
// start of 0 where it could not name itself.
struct RunId {
    std::uint64_t machine = 0, boot = 0, space = 0, pid = 0, started = 0;
};

// How long a rerun watches the leases of runs it cannot look up (see
// RunRecord::TakeKilled): a few seconds, said in the strip and the error.
inline constexpr int LeaseWatchSeconds = 4;

// Whether a run's record is still its own (see record.cpp).
struct RecordOwnership;

// The record of a join or split in progress, kept on disk beside the files
// it writes only while it runs, so that a run cut short by what the program
// cannot see (SIGKILL, a crash, a power loss) is finished exactly by running
// it again: the next run onto the same files finds the record, proves by
// their bytes what the killed run wrote, takes back that and nothing else,
// and starts afresh.
//
// A record is a small text file (see RecordText) named after the file it is
// about and hidden by its leading dot: ".data.bin.zorvaku-join" beside the
// output data.bin (through symbolic links, beside the file they lead to),
// ".data.bin.zorvaku-split" beside the pieces of data.bin. A name too long
// for that keeps its start, cut at a character, and a hash of the whole
// name, so that every name the program makes stays within 255 bytes (what
// FAT, exFAT and ext4 take) and two names never share a record.
//
// Who may touch a record is decided by names only one run can win and by
// its bytes, so that it holds where locks do not reach (one directory seen
// through two file systems, a share without a lock service); where locks
// reach, a run also holds its record locked. The names a run makes, the
// order of its writes and the rules a rerun follows are numbered in the
// state comment at the top of record.cpp and in docs/recovery.md, which
// use the same words: record, version, claim, tag, lease, writer.
class RunRecord {
public:
    // The record of a join onto output: beside the file output leads to
    // (through symbolic links, also one that leads to no file yet), named
    // after it.
    static RunRecord ForJoin(const std::string& output);
    // The record of a split of a source of base name baseName: in the
    // working directory, where the pieces go.
    static RunRecord ForSplit(const std::string& baseName);

    RunRecord(RunRecord&&) noexcept;
    RunRecord& operator=(RunRecord&&) noexcept;
    RunRecord(const RunRecord&) = delete;
    RunRecord& operator=(const RunRecord&) = delete;
    // Leaves this run's own record on disk as it is (see Remove); puts a
    // killed run's record it took and did not drop (a refusal to take back
    // what it says, a failure) back under the name it was found under.
    ~RunRecord();

    // The record's path, absolute: where this run writes its own.
    const std::string& Path() const { return path_; }
    // Where the killed run's record this run took was found (see
    // TakeKilled), and where it is put back unless it is dropped.
    const std::string& TakenPath() const { return takenFrom_; }
    // A join's output as its record names it: absolute, through the links
    // that lead to it.
    const std::string& File() const { return file_; }

    // Looks beside the files, before anything is written, for what killed
    // runs left: removes their half-made files (fresh versions of records,
    // pieces not yet in place, leases), and, where a killed run's record
    // lies under this record's name, under a claim or ending name of a run
    // that is gone, or (given
    // the join's output) under another name of the output (a link made
    // since, a hard link), takes one of them for this run and returns what
    // it says; none when none is left. Call it until it returns none, each
    // record taken being finished and dropped (see DropTaken) first.
    //
    // Throws OperationError about file: Fault::Busy when another run holds
    // the record or a claim of it, or wrote it and is alive (the Evidence
    // says so where its lease told it); Fault::RecordUnreadable when
    // something of this user's is there that is no whole record of this
    // kind; an errno when it cannot be looked at.
    //
    // Only this user's files are looked at: another user's records, claims,
    // half-made files and leases are left alone, decide nothing and cost no
    // wait. Whether the run that wrote a record or made a file is alive is
    // told by the lock on the record, then by looking it up (see LookUp in
    // record.cpp: /proc, also that of pid namespaces below this one); the
    // runs that cannot be looked up from here are watched together, once,
    // for LeaseWatchSeconds (notice hears so first): each alive when its
    // lease changes meanwhile, gone when it does not (see Decide).
    std::optional<RecordFacts> TakeKilled(
        const std::string& file, std::optional<FileIdentity> output, const NoticeFn& notice = {});

    // Throws Fault::Busy unless the record TakeKilled took still lies under
    // this run's claim, the file that was read: called just before anything
    // is cut or removed on its word.
    void ConfirmTaken() const;
    // Removes the record TakeKilled took, once what it said is taken back
    // (or was stale), and syncs its directory. Throws OperationError.
    void DropTaken();

    // Writes facts as this run's record, synced, in place of the record this
    // run holds (its own earlier version). The first version returns false
    // when no record can be made here (a directory that takes no new file, a
    // full disk, a file of another user's under the record's name): the run
    // then goes on without one. Throws OperationError: Fault::Busy when
    // another run made a record here in the meantime, or took this run's;
    // and for a later version that cannot be written.
    bool Write(const RecordFacts& facts);

    // This run holds a record of its own on disk.
    bool HasOwnRecord() const { return held_.IsOpen(); }

    // Throws OperationError of Fault::TakenOver when the record this run
    // holds is no longer its own: its open file has no name left, or its
    // name leads to another file, or the lease's renewal found so (see
    // LeaseRenewer). Another run then took this run for gone, stopped or
    // held up as it was, and may be taking back what it wrote: from there
    // the run writes, cuts and removes nothing. Nothing is thrown where the
    // run holds no record of its own (none could be made; a pipe). Two
    // looks at the file (fstat, lstat), safe from any thread of the run:
    // called before every buffer or chunk the kernel copies is written and
    // before a piece is put in place, so that a run that was stopped or held
    // up writes at most the one write it was inside (see
    // docs/guarantees.md). Throws OperationError of the look that failed
    // otherwise.
    void ConfirmOwn() const;
    // ConfirmOwn, saying only whether the record is still this run's: for
    // the way back of a failure, which cuts or removes nothing of a run
    // that was taken over. A look that fails says yes.
    bool StillOwn() const noexcept;

    // Removes the record this run holds, and syncs its directory, also when
    // it holds none (a join's output made new lies there): only once the
    // files are as the record's removal says (back as they were, or the
    // run's work on the disk). So the removal is the run's proof, at its
    // end, that its record was its own all along: only after it is a
    // success told. Throws OperationError when it cannot, or
    // (Fault::TakenOver) when the record under its name is no longer this
    // run's: another run took it (it is under another name, or gone, or
    // another file is under its name), and may be taking back what this run
    // did; called again after a failure that came once the record was
    // taken out of its name, it goes on from there.
    void Remove();

private:
    RunRecord(std::string directory, std::string name, std::string file, Operation operation);

    class Lease;
    struct KilledRecord;
    // Opens and reads the record at path, held by no other run: its facts,
    // all its text and the open file, or none when nothing is there. Throws
    // as TakeKilled.
    std::optional<KilledRecord> ReadKilledRecord(const std::string& path, const std::string& file);
    // Renames the record found at from to this run's claim, and keeps it
    // only where what lies under the claim is, by its bytes, the record that
    // was read (see HoldsRead). Returns false when another run renamed it
    // first, or another record came under from meanwhile (put back). Throws
    // OperationError.
    bool Claim(const std::string& from, KilledRecord& found, const std::string& file);
    // Puts the record taken and not dropped back where it was found, where
    // nothing has come meanwhile.
    void ReleaseTaken() noexcept;
    // Writes text, whole and synced, under freshPath, a new file of this
    // run's own, locked where it can be. Returns it open; or closed, nothing
    // left at freshPath, err the errno and failed the step that failed.
    static Descriptor WriteFresh(const std::string& freshPath, const std::string& text, int& err, Action& failed);
    // Puts the fresh version at freshPath in the record's place: the first
    // where no record is, a later one over this run's own version alone.
    // Throws OperationError (Fault::Busy where another run's record is in
    // the way); freshPath is left for the caller then.
    void PutInPlace(const std::string& freshPath, bool first);
    // Removes, of names in the record's directory, the fresh versions of
    // records, the pieces not yet in place and the leases that runs now
    // gone left: never put in place, nothing of them is needed. Another
    // user's stay.
    void RemoveHalfMade(const std::vector<std::string>& names, const std::string& file);
    // The records and claims of killed runs, of names in the record's
    // directory, that may be about the files (this record's, and a join's
    // under other names of its output). Throws Fault::Busy at a claim of a
    // run at work on them.
    struct Candidates;
    Candidates FindCandidates(const std::vector<std::string>& names, const std::string& file, std::optional<FileIdentity> output);
    // Whether run, a run of this user's, is alive: looked up (see LookUp),
    // or where it cannot be, by its lease watched for LeaseWatchSeconds
    // together with those of every other run of this user's in names_ that
    // cannot be looked up (once: the answers are kept), notice_ hearing of
    // the watch about file first. Throws as TakeKilled, and Fault::Stopped at
    // a stop request while it watches.
    Writer Decide(const RunId& run, const std::string& file);
    // Fault::Busy about file, at path, the record or claim of the live run.
    OperationError BusyWith(const std::string& file, const std::string& path, const RunId& run) const;
    // Starts this run's lease, once: before it makes a claim or a record in
    // the record's directory (and so before any piece of a split).
    void StartLease();

    std::string directory_;  // absolute, with no trailing slash (but "/")
    std::string path_;
    std::string file_;
    Operation operation_;
    std::string leaving_;        // the name Remove takes this run's record out under
    std::string removeScratch_;  // what Remove reads it back into
    bool takenOut_ = false;      // Remove took this run's record out under leaving_, proved its own
    std::shared_ptr<RecordOwnership> own_;  // whether held_ is still under path_, shared with the lease's renewal
    Descriptor held_;         // this run's own record on disk, held open (and locked where it can be)
    std::string heldText_;    // all it holds
    Descriptor taken_;        // a killed run's record this run took, at claimPath_
    std::string takenText_;   // all it held when it was read and proved
    std::string takenFrom_;   // where it was found
    std::string claimPath_;
    bool written_ = false;    // this run has put its own version in place
    bool othersUnderName_ = false;    // a file of another user's lies under the record's name
    std::unique_ptr<Lease> lease_;              // this run's, from its first claim or record on
    std::map<std::string, Writer> watched_;     // the runs whose leases were watched, by tag
    std::vector<std::string> names_;            // the record's directory, as TakeKilled last listed it
    NoticeFn notice_;
};

// The writer of the records this process writes.
const RecordWriter& ThisProcess();

// The tag that names writer's run in the names of what it makes beside the
// files: the hashes of its machine and boot, 8 hex digits each, "-", its
// process id and "-", its start, in hex.
std::string TagOf(const RecordWriter& writer);

// The name, hidden beside name in directory, under which this process makes
// a file that is to lie under name once it is whole: "." name "." what and
// this process's tag, cut as record names are. What a killed process left
// under such a name goes at the next look of a run there (see TakeKilled).
std::string MadeName(const std::string& directory, const std::string& name, const std::string& what);

}  // namespace zorvaku
