#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include <sys/stat.h>

#include "fileops/copier.h"

namespace zorvaku {

// The record of a join or split in progress, kept on disk beside the files it
// writes only while it runs, so that a run cut short by what the program
// cannot see (SIGKILL, a crash of the system, a power loss) is finished
// exactly by running it again: the next run onto the same files finds the
// record, takes back what the cut-short run wrote, and starts afresh.
//
// A record is a small text file named after the file it is about, hidden by
// its leading dot (".data.bin.zorvaku-join" beside the output data.bin,
// ".data.bin.zorvaku-split" beside the pieces of data.bin), written whole and
// put in place by a rename, with no extended attributes, so that it works on
// the FAT and exFAT sticks people carry pieces on. It holds the facts the
// next run checks, one per line, under two lines that say what it is.
//
// "Written by no one else since" is judged by time: the record says by when
// the run's own last write was made at the latest (written-until); a file
// modified later was written by someone else. The record is brought up to
// date as the run goes on, on a time basis, never per block.
class RunRecord {
public:
    // How often a running record is brought up to date.
    static constexpr std::chrono::milliseconds UpdateInterval{500};

    // The record of a join onto output: beside it, named after it.
    static RunRecord ForJoin(const std::string& output);
    // The record of a split of a source of base name baseName: in the
    // working directory, where the pieces go.
    static RunRecord ForSplit(const std::string& baseName);

    const std::string& Path() const { return path_; }
    // This run has written its record, and not removed it yet.
    bool Created() const { return created_; }

    // The facts of a record found on disk, key by key; none when there is no
    // record. Throws OperationError (Fault::RecordUnreadable, about file)
    // when one is there but is not a whole record of this kind.
    std::optional<std::map<std::string, std::string>> Find(const std::string& file) const;

    // The record's number for key in facts (0 when missing or no number).
    static std::uint64_t Number(const std::map<std::string, std::string>& facts, const std::string& key);
    // The record with facts is about file: the one it was created about.
    static bool IsAbout(const std::map<std::string, std::string>& facts, FileIdentity file);

    // Writes the record with facts, and the identity of the file the run is
    // about (a join's output, a split's source), then has it and its
    // directory stored, so that it is on disk before the run writes its first
    // byte; written is the file the run writes (-1 before there is one),
    // whose times written-until follows. Returns false when the record cannot
    // be written (a directory that takes no new file): the run then goes on
    // without one.
    bool Create(FileIdentity about, std::map<std::string, std::string> facts, int written) noexcept;
    // Brings written-until up to date when UpdateInterval has passed since
    // the last time. A record that cannot be brought up to date keeps the
    // old time, which only makes the next run refuse to take anything back.
    void KeepUp(int written) noexcept
    {
        if (created_ && std::chrono::steady_clock::now() >= nextUpdate_)
            Update(written);
    }
    // Removes the record, if this run made it. Never throws: a record that
    // cannot be removed only makes the next run check the files.
    void Remove() noexcept;
    // Removes the record an earlier run left. Throws OperationError.
    void RemoveEarlier() const;

    // written-until in a record's facts, as a time; the modification time of
    // a file after it is someone else's.
    static std::chrono::nanoseconds WrittenUntil(const std::map<std::string, std::string>& facts);
    // The modification time of the file at path; none when it is not there.
    static std::optional<std::chrono::nanoseconds> ModifiedAt(const std::string& path);
    // The modification time in status.
    static std::chrono::nanoseconds ModifiedAt(const struct stat& status);

private:
    RunRecord(std::string path, Operation operation);
    // Writes the record afresh with written-until from written; false when
    // it cannot.
    bool Update(int written) noexcept;
    // The record's kind, as its "kind" line says it.
    const char* Kind() const { return operation_ == Operation::Join ? "join" : "split"; }

    std::string path_;
    Operation operation_;  // a join's or a split's record
    std::map<std::string, std::string> facts_;
    bool created_ = false;
    std::chrono::steady_clock::time_point nextUpdate_;
};

}  // namespace zorvaku
