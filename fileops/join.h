#pragma once

#include <functional>
#include <span>
#include <string>

#include "fileops/copy/progress.h"
#include "fileops/words/notice.h"

namespace zorvaku {

// Whether a slot of the join list holds a file that a join onto output
// appends: one that is neither emptied (joined already) nor the output's
// own name.
bool JoinsOnto(const std::string& slot, const std::string& output);

// Appends the files named by slots, in order, to the end of output, which is
// created when missing and never truncated. A slot is skipped and keeps its
// path when it names the output itself: byte for byte, or in another form
// (a relative name, a link) that opens the same file. Every other slot is
// emptied once its file has been appended and the output's file system has
// taken its bytes as far as a close would (see AppendStream::Checkpoint); an
// empty slot is just left empty. Of each file, the join appends the bytes it
// held when the join opened it, which is while the last bytes of the file
// before it are being written (one reader reads ahead across the files; see
// ReadStream::OpenEach). It returns once the output's bytes are on the disk
// (fdatasync) and its record is gone.
//
// Throws OperationError and then leaves things so that running the join again
// after the cause is gone finishes it with no byte lost or doubled:
// - when the output cannot be opened, is of a kind that cannot be appended
//   to (a block device: Fault::CannotAppend), or another run of the program
//   is working on it (Fault::Busy), nothing changes;
// - when a file cannot be opened or read, or the output cannot be written or
//   does not store what was written, the output is cut back to its length
//   before that file and synced, and that slot and the later ones keep their
//   paths; where the bytes joined before cannot be synced, the whole join is
//   taken back instead, as for a stop;
// - a file that grows with what the join appends to the output is the output
//   under a name the identity check missed (another mount of it): it fails
//   so, with the output cut back, before a second copy of it is written;
// - when another program has written to the output meanwhile, the output is
//   not cut back but left as it is, and the error says so (see TakeBack);
// - a stop request (see RequestStop) ends the join, and in the window the
//   program with it: the output is cut back to its length before the join,
//   and every slot keeps its path. The same is done on the way out when the
//   process ends in the middle (exit() from the window system).
// - when another run took this join's record meanwhile, for a killed run's
//   (this one was stopped or held up for longer than it watched), it fails
//   with Fault::TakenOver before its next buffer, and touches nothing more:
//   the output and the record are that run's, which finishes the work;
//   every slot gets its path back (see RunRecord::ConfirmOwn).
// If only the final close fails, every file is on the disk already: the
// error is reported and the slots are empty.
//
// While the join runs, it holds its record beside the output (see
// RunRecord), which names the output's length before the join and each file
// it appends with its size; that length is read once the record stands,
// when no other run can append any more. The record goes once the output is back at that
// length, or the join's bytes are on the disk; it stays where the output
// could not be put back (another program wrote to it), so that the next join
// explains instead of doubling. When no record can be made there, notice
// hears so before the first byte is written, and the join goes on.
//
// What killed joins onto output left is finished first, one record at a
// time (see RunRecord::TakeKilled): when every byte of the output past a
// record's length is the start of what that join was to append, the output
// is cut back to that length (notice hears how much); otherwise the join
// fails with Fault::Interrupted and changes nothing. A record whose output
// is gone is stale and goes. See TakeBackKilledJoin.
//
// progress hears of every file as it starts and of the bytes appended.
//
// watch, where given, hears the bytes the output holds from its first byte
// as the join makes them (see ContentWatch): first the output's own bytes
// before the join, where it asks for them (read once, after any killed
// join's bytes are taken back), then every file appended, in order, as it
// is written. So a content check needs no second read of the output. When
// it refuses a file (End) or the whole (Finish), the join is taken back
// whole as for a stop, and every slot keeps its path; the error goes on.
class ContentWatch;
void JoinFiles(std::span<std::string> slots, const std::string& output, const ProgressFn& progress = {},
    const NoticeFn& notice = {}, ContentWatch* watch = nullptr);

// What hears the bytes of a join as the join writes them, file by file, so
// that they can be checked against what was sent without being read again.
// The join calls it from its own thread, in this order: Start, then Hear
// and Settle for each stretch of bytes, then End, for each file; Finish
// once, after the last file and before anything is synced for good.
class ContentWatch {
public:
    virtual ~ContentWatch() = default;
    // Whether the output's own bytes before the join are to be heard first
    // (Start with outputPrefix): where it restores a file whose first piece
    // is the output itself, or checks the output from its first byte.
    virtual bool HearsOutputPrefix() const = 0;
    // The bytes of file follow: a file appended, as its slot names it, or
    // (outputPrefix) the output's bytes before the join.
    virtual void Start(const std::string& file, bool outputPrefix) = 0;
    // The next bytes of the file, before they are written. The watch may
    // go on reading them beside the caller until Settle returns.
    virtual void Hear(std::span<const char> bytes) = 0;
    // Returns once the watch is done with every byte it heard, so that
    // their buffer can be filled again; also on the way out of a failure.
    virtual void Settle() noexcept = 0;
    // Every byte of the file started has been heard (and written). Throws
    // OperationError to stop the join there: its bytes are not what was sent.
    virtual void End() = 0;
    // Every file has been appended. Throws OperationError to fail the join:
    // the output is not what was sent.
    virtual void Finish() = 0;
};

}  // namespace zorvaku
