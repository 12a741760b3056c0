#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "command/commandline.h"

namespace zorvaku {

// The work without a window: a join, split or check asked for on the
// command line (see ReadWorkLine), done by the same core as the window's,
// with the same run record, piece order, restore check and texts. Nothing
// here loads the window's toolkit.

// Runs the work line asks for (Want::Join, Split or Check) and returns the
// exit status: 0 when it is done; 1 when it failed, with one message on
// standard error naming the operation, the file and the reason; a stop
// signal (SIGINT, SIGTERM, SIGHUP) ends the process as that signal does
// (status 128 + the signal) once the work is taken back whole. What was
// done is said on standard output. On a terminal, progress redraws one line
// of standard error; elsewhere nothing is said until the end.
//
// The work itself and all that decides its outcome is the core's (see
// JoinAndTell, SplitAndTell and CheckAndTell), as for the window: this
// only prints what it tells, its outcome on standard output, what it tells
// on its way and its failure on standard error. --join refuses, with
// status 1 and nothing written, files that are the pieces of one split with
// a fault the restore check finds (a piece missing, cut or out of place,
// the original among them), unless line.force; files from the command line
// that are such pieces are first put in piece order. --split writes its
// checksum file unless line.checksum is false. --check tells whether the
// files are a whole run of pieces and whether their bytes match the
// checksum files that apply: status 0 when both hold, 1 otherwise.
int RunWithoutWindow(const WorkLine& line);

// The progress line's text for done of total bytes after elapsed, reading
// file: percentage, bytes, rate and the time left, in the user's language.
std::string ProgressLineText(std::uint64_t done, std::uint64_t total, std::chrono::steady_clock::duration elapsed,
    const std::string& file);

}  // namespace zorvaku
