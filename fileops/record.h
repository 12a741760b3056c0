#pragma once

#include <optional>
#include <string>

#include "fileops/operationerror.h"
#include "fileops/recordtext.h"
#include "fileops/systemcalls.h"

namespace zorvaku {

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
// name, so that the record's name stays within 255 bytes (what FAT, exFAT
// and ext4 take) and two names never share a record.
//
// The run that owns a record holds an flock(2) on it for its whole run; the
// kernel drops it when the process ends, however it ends. So a record that
// nobody holds is a killed run's, and one that is held is a live run's,
// which no other run touches. Where a lock does not reach (one file seen
// through two file systems, a share used from two machines), the record's
// writer (see RecordWriter) tells a live run from a killed one on this
// machine; a record written on another machine is left alone. Every version
// of the record is written whole under a fresh name of its own, synced, and
// put in place by one rename (the first one only where no record is), so
// that what lies under the record's name is always a whole record; the
// name's directory is synced after it.
//
// What lies under a record's name is read as untrusted: never through a
// link, never from anything but a regular file of this user's, never more
// than a record of its kind can hold (see RecordSizeBound: a join's record
// grows with the files it appends), and only as a whole, undamaged record.
class RunRecord {
public:
    // The record of a join onto output: beside the file output leads to
    // (through symbolic links, also one that leads to no file yet), named
    // after it.
    static RunRecord ForJoin(const std::string& output);
    // The record of a split of a source of base name baseName: in the
    // working directory, where the pieces go.
    static RunRecord ForSplit(const std::string& baseName);

    RunRecord(RunRecord&&) = default;
    RunRecord& operator=(RunRecord&&) = default;
    RunRecord(const RunRecord&) = delete;
    RunRecord& operator=(const RunRecord&) = delete;
    // Leaves the record on disk as it is (see Remove) and lets it go.
    ~RunRecord() = default;

    // The record's path, absolute: where this run writes its own.
    const std::string& Path() const { return path_; }
    // The record this run holds: its own, or a killed run's that Acquire or
    // LookAround found.
    const std::string& HeldPath() const { return heldPath_; }
    // A join's output as its record names it: absolute, through the links
    // that lead to it.
    const std::string& File() const { return file_; }

    // Takes the record's place for this run, before anything is written.
    // Returns what a killed run's record there says, held by this run from
    // now on; none when no record is there. Throws OperationError about
    // file: Fault::Busy when another run holds the record, or wrote it and
    // is alive, or wrote it on another machine (the Evidence names it);
    // Fault::RecordUnreadable when something is there that is no whole
    // record of this kind, or one of another user's (the Evidence says so);
    // an errno when it cannot be looked at or locked.
    std::optional<RecordFacts> Acquire(const std::string& file);

    // Looks through the record's directory once. Removes the fresh versions
    // of records of this kind that killed runs left there before they put
    // them in place: only whole records of this user's that nobody holds.
    // Then, given the join's output, finds a killed join's record under
    // another name of it (a link made since, a hard link): a join record
    // whose output leads now to that same file, taken as Acquire takes
    // one; none when there is none. Throws as Acquire.
    std::optional<RecordFacts> LookAround(const std::string& file, std::optional<FileIdentity> output);

    // Writes facts as this run's record, synced, in place of the record this
    // run holds (its own earlier version). The first version returns false
    // when no record can be made here (a directory that takes no new file,
    // a full disk): the run then goes on without one. Throws OperationError:
    // Fault::Busy when another run made a record here in the meantime, and
    // for a later version that cannot be written.
    bool Write(const RecordFacts& facts);

    // This run holds a record on disk (its own or a killed run's).
    bool Held() const { return held_.IsOpen(); }

    // Removes the record this run holds, and syncs its directory, also when
    // it holds none (a join's output made new lies there): only once the
    // files are as the record's removal says (back as they were, or the
    // run's work on the disk). Throws OperationError when it cannot.
    void Remove();

private:
    RunRecord(std::string directory, std::string name, std::string file, Operation operation);
    // Takes the record at path as Acquire does.
    std::optional<RecordFacts> AcquireAt(const std::string& path, const std::string& file);
    // Reads and checks the record held open in fd, which lies at path.
    std::optional<RecordFacts> Read(int fd, const std::string& path, const std::string& file) const;

    std::string directory_;  // absolute, with no trailing slash (but "/")
    std::string path_;
    std::string heldPath_;
    std::string file_;
    Operation operation_;
    Descriptor held_;       // the record on disk this run holds locked
    bool written_ = false;  // this run has written its own version
};

// The writer of the records this process writes.
const RecordWriter& ThisProcess();

}  // namespace zorvaku
