#pragma once

#include <span>
#include <string>

#include "fileops/progress.h"

namespace zorvaku {

// Appends the files named by slots, in order, to the end of output, which is
// created when missing and never truncated. A slot is skipped and keeps its
// path when it names the output itself: byte for byte, or in another form
// (a relative name, a link) that opens the same file. Every other slot is
// emptied once its file has been appended and the output's file system has
// taken its bytes as far as a close would (see AppendStream::Checkpoint); an
// empty slot is just left empty. Of each file, the join appends the bytes it
// held when its copy began.
//
// Throws OperationError and then leaves things so that running the join again
// after the cause is gone finishes it with no byte lost or doubled:
// - when the output cannot be opened, nothing changes;
// - when a file cannot be opened or read, or the output cannot be written or
//   does not store what was written, the output is cut back to its length
//   before that file, and that slot and the later ones keep their paths;
// - a file that grows with what the join appends to the output is the output
//   under a name the identity check missed (another mount of it): it fails
//   so, with the output cut back, before a second copy of it is written;
// - when another program has written to the output meanwhile, the output is
//   not cut back but left as it is, and the error says so (see TakeBack);
// - a stop request (see RequestStop) ends the program, and the list with it:
//   the output is cut back to its length before the join, and every slot
//   keeps its path. The same is done on the way out when the process ends in
//   the middle (exit() from the window system).
// If only the final close fails, every file has been stored already: the
// error is reported and the slots are empty.
//
// While the join runs, a record beside the output (see RunRecord) says what
// it is doing; it is removed however the join ends, unless the process is
// killed. A join onto an output with such a record left by a killed join
// first cuts the output back to its length before that join, then joins as
// usual; when the output is another file now or was written since, it fails
// with Fault::Interrupted and changes nothing. When no record can be written
// beside the output (a directory that takes no new file), the join goes on
// without one.
//
// progress hears of every file as it starts and of the bytes appended.
void JoinFiles(std::span<std::string> slots, const std::string& output, const ProgressFn& progress = {});

}  // namespace zorvaku
