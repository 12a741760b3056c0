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
// output data.bin, ".data.bin.zorvaku-split" beside the pieces of data.bin.
// A name too long for that keeps its start, cut at a character, and a hash
// of the whole name, so that the record's name stays within 255 bytes (what
// FAT, exFAT and ext4 take) and two names never share a record.
//
// The run that owns a record holds an flock(2) on it for its whole run; the
// kernel drops it when the process ends, however it ends. So a record that
// nobody holds is a killed run's, and one that is held is a live run's,
// which no other run touches. Every version of the record is written whole
// under a fresh name of its own, synced, and put in place by one rename (the
// first one only where no record is), so that what lies under the record's
// name is always a whole record; the name's directory is synced after it.
//
// What lies under a record's name is read as untrusted: never through a
// link, never from anything but a regular file, never more than
// RecordMaxSize bytes, and only as a whole, undamaged record.
class RunRecord {
public:
    // The record of a join onto output: beside the file output leads to
    // (through a symbolic link, to where the link points), named after it.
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

    // The record's path, absolute.
    const std::string& Path() const { return path_; }
    // A join's output as its record names it: absolute, through the links
    // that lead to it.
    const std::string& File() const { return file_; }

    // Takes the record's place for this run, before anything is written.
    // Returns what a killed run's record there says, held by this run from
    // now on; none when no record is there. Throws OperationError about
    // file: Fault::Busy when another run holds the record;
    // Fault::RecordUnreadable when something is there that is no whole
    // record of this kind (a damaged record, a link, a FIFO, a file of
    // someone else's); an errno when it cannot be looked at or locked.
    std::optional<RecordFacts> Acquire(const std::string& file);

    // Writes facts as this run's record, synced, in place of the record this
    // run holds (a killed run's, or its own earlier version). The first
    // version returns false when no record can be made here (a directory
    // that takes no new file, a full disk): the run then goes on without
    // one. Throws OperationError: Fault::Busy when another run made a record
    // here in the meantime, and for a later version that cannot be written.
    bool Write(const RecordFacts& facts);

    // This run holds a record on disk (its own or a killed run's).
    bool Held() const { return held_.IsOpen(); }

    // Removes the record this run holds, and syncs its directory: only once
    // the files are as the record's removal says (back as they were, or the
    // run's work on the disk). Throws OperationError when it cannot.
    void Remove();

private:
    RunRecord(std::string directory, std::string name, std::string file, Operation operation);
    // Reads and checks the record held open in fd.
    std::optional<RecordFacts> Read(int fd, const std::string& file) const;

    std::string directory_;  // absolute, with no trailing slash (but "/")
    std::string path_;
    std::string file_;
    Operation operation_;
    Descriptor held_;      // the record on disk this run holds locked
    bool written_ = false;  // this run has written its own version
};

}  // namespace zorvaku
