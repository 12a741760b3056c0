#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "fileops/copy/copier.h"
#include "fileops/record/record.h"
#include "fileops/record/recordtext.h"
#include "fileops/words/notice.h"

namespace zorvaku {

// Taking back what a killed join or split wrote, once the run about to start
// has taken the killed run's record (see RunRecord::TakeKilled): record, at
// record.TakenPath(), which is confirmed to be still this run's just before
// anything is cut or removed (see RunRecord::ConfirmTaken). What is taken back
// is proved to be the killed run's by its bytes alone, compared with the
// files it copied from as they are now; the files' identities and times
// never decide it (they change with a remount, and another file can get an
// old one). Whatever cannot be proved is left as it is.

// What a rerun took back of a killed run: the bytes cut or the pieces
// removed, and the checksum file a split had put beside them, where it
// removed that too.
struct TakenBack {
    std::uint64_t count = 0;
    std::string checksumFile;
};

// Finishes what killed runs onto the same files as record left, before this
// run begins, one record at a time: takes each (see RunRecord::TakeKilled,
// about file, the output's identity given for a join; notice hears of a
// lease watched), has takeBack take back what it says (TakeBackKilledJoin,
// RemoveKilledSplit), which notice hears as taken back from shown, then
// drops it. Throws what they throw; a record taken and not dropped goes
// back where it was found.
void FinishKilledRuns(RunRecord& record, Operation operation, const std::string& file, const std::string& shown,
    std::optional<FileIdentity> output, const std::function<TakenBack(const RecordFacts&)>& takeBack,
    const NoticeFn& notice);

// The killed join of earlier, onto the file open in output: when every byte
// of output past earlier.lengthBefore is the start of what that join was to
// append (its sources read now, in order, each up to its recorded size),
// cuts output back to earlier.lengthBefore and syncs it; returns the bytes
// cut. An output no longer than earlier.lengthBefore, or a record that
// names no source (a run's first version, under which it wrote nothing),
// holds nothing of the killed join's: nothing is cut and 0 is returned.
//
// Otherwise changes nothing and throws OperationError of Fault::Interrupted
// about output, naming where the record lies, with the Evidence: where the
// output first holds what the join did not write (also past all it was to
// write), or which of its sources cannot be read to tell. A failed cut or
// sync is an OperationError of its own.
std::uint64_t TakeBackKilledJoin(const JoinFacts& earlier, AppendStream& output, const RunRecord& record);

// The killed split of earlier, whose pieces lie in the working directory:
// when each of its pieces that is there is a regular file holding the
// source's bytes at that piece's place (all of them, or after a power cut
// their start), removes them all and syncs the directory; returns how many
// it removed. Pieces that are gone, or whose names are too long to exist,
// hold nothing to take back. An empty file under a piece's name holds no
// byte to prove: a split puts one there only as its empty last piece, after
// every piece before it (see SplitFile), so an empty file is the split's
// only as that piece, with every piece before it there and proved.
//
// The checksum file the record names goes with them, when what lies under
// its name is a regular file of the recorded size whose sha256 is the
// recorded one; any other file there is not the split's, and stays as it
// is, whatever the pieces are.
//
// Otherwise removes nothing and throws OperationError of Fault::Interrupted
// about source (the file now being split), naming where the record lies,
// with the Evidence: the first piece that is not the split's, and where.
TakenBack RemoveKilledSplit(const SplitFacts& earlier, const std::string& source, const RunRecord& record);

}  // namespace zorvaku
