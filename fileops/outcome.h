#pragma once

#include <span>
#include <string>
#include <vector>

#include "fileops/checks/checksumfile.h"
#include "fileops/checks/pieces.h"
#include "fileops/copy/progress.h"
#include "fileops/split.h"
#include "fileops/words/notice.h"

namespace zorvaku {

// A join, a split and a check as the user asks for them, from the window
// or the command alike, with all that decides their outcome: the restore
// check, the checksum files that apply, the work, every content check, and
// one outcome. The window only shows the outcome and the command only
// prints it; neither decides anything of it.

// What a join, split or check that went well tells at its end, in order:
// the window's strip shows it after what the work told on its way, the
// command prints it on standard output. A failure is an OperationError
// instead, and then none of it is told: no success shows under an error.
using Outcome = std::vector<Notice>;

// The files of a join, as the restore of one split: which of the slots are
// checksum files to check the others by rather than files to join, how the
// others look as pieces (see CheckRestore), and what the checksum files
// that apply say of them (see FindRestoreSums).
struct RestorePlan {
    std::vector<bool> checksumSlots;  // for each slot: a checksum file, used and never joined
    std::vector<std::string> files;   // the other slots not emptied, in their order
    RestoreCheck check;               // of files, onto the output
    RestoreSums sums;                 // of files; none where they are no restore
};

// Looks at slots (a join list's, "" for an emptied one), to be joined onto
// output ("": the first of them): a listed file named as a checksum file
// (NAME.sha256, SHA256SUMS …; see ChecksumNameOf) is one to check the
// others by where the others look like pieces of one split (see
// LookLikePieces) or it names one of them; it is never joined then, even
// where it cannot be used. The checksum files apply where the files are a
// restore: pieces of one split, or with a checksum file listed. Looks at
// names and sizes and reads checksum files; reads no piece.
RestorePlan PlanRestore(std::span<const std::string> slots, const std::string& output);

// The strip's text of plan before a join: each checksum file that lies
// beside the files or was listed but cannot be used, with why, first; then
// its restore check (see RestoreText); then each checksum file that applies.
std::string PlanText(const RestorePlan& plan);

// What a join does with files that are no whole run of pieces of one split
// (the restore check finds a piece missing, cut, out of place …): joins
// them as listed, as the user asked (the window, whose strip said so
// before; the command's --force), and says so in the outcome; or refuses
// before anything is written (the command).
enum class Broken { JoinAsListed, Refuse };

// Joins the files of slots onto output (see JoinFiles), as planned by
// PlanRestore: the checksum files among them are not joined, and their
// slots are emptied with the others' once the join has gone well. Before
// anything is written: fails with Fault::NotWhole (restore() saying what)
// where broken says to refuse a set that is no whole run of pieces; notice
// hears of each checksum file that cannot be used, and why; two checksum
// files that give different digests of one file by one algorithm fail the
// join with Fault::ChecksumsDisagree.
//
// Each file is checked as it is read against the digests given of it, and
// the output, from its first byte, against those of the restored file
// (but for a set joined as listed, which is not that file). A
// file that does not match stops the join, which is taken back whole as
// for a stop (every slot keeps its path); the files after it are then read
// to their ends, without writing, on both cores, and the failure,
// Fault::ContentDiffers, names every file that does not match (see
// OperationError::mismatches). So does an output whose bytes do not match
// at the end: taken back whole, its Mismatch saying how many bytes it
// held before the join.
//
// Returns the outcome: what was joined (Notice::Joined, or
// Notice::JoinedAsListed for a set that is no whole run of pieces, or
// Notice::NothingJoined), then each checksum file the bytes match
// (Notice::Matched).
Outcome JoinAndTell(std::span<std::string> slots, const std::string& output, Broken broken,
    const ProgressFn& progress = {}, const NoticeFn& notice = {});

// Splits source (see SplitFile) and returns the outcome: what was split
// into how many pieces (Notice::Split), and the checksum file written
// (Notice::ChecksumWritten), where one was.
Outcome SplitAndTell(const std::string& source, const SplitOptions& options = {}, const ProgressFn& progress = {},
    const NoticeFn& notice = {});

// Checks files without joining them: put in piece order (see
// PutInPieceOrder) and planned as a restore (see PlanRestore), whether they
// are a whole run of pieces of one split, and whether their bytes match
// the checksum files that apply, each piece against its own digest where
// one is given (all of them read on both cores at once; every piece that
// does not match is named), else their bytes in turn against the digest of
// the file they restore. One file that is no piece is checked against its
// own checksum file (see FindChecksum). notice hears of each checksum file
// that cannot be used.
//
// Fails with Fault::NotWhole for pieces that are no whole run,
// Fault::ContentDiffers for bytes that do not match, Fault::ChecksumsDisagree,
// and Fault::NothingToCheck for files that are no pieces of one split and
// of which no checksum file speaks (every one of them, for files of
// another splitter). Returns the outcome: the pieces whole
// (Notice::PiecesWhole), then each checksum file matched (Notice::Matched),
// or that no checksum file speaks of them (Notice::ContentUnchecked).
Outcome CheckAndTell(std::vector<std::string> files, const ProgressFn& progress = {}, const NoticeFn& notice = {});

}  // namespace zorvaku
