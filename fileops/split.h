#pragma once

#include <cstdint>
#include <string>

#include "fileops/copy/copier.h"
#include "fileops/copy/progress.h"
#include "fileops/words/notice.h"

namespace zorvaku {

// The split's pieces are counted as if it read the source in blocks of
// BlockSize bytes, BlocksPerPiece of them to a piece, and ended at the first
// read that yields one byte or none (see PiecesOf). The bytes themselves
// move in copy buffers or inside the kernel; the blocks only count.
inline constexpr std::size_t BlockSize = 20000;
inline constexpr int BlocksPerPiece = 50;

// Bytes in a full piece: one million.
inline constexpr std::uint64_t PieceSize = std::uint64_t{BlockSize} * BlocksPerPiece;

// The number of pieces SplitFile makes of a source of size bytes: as many
// as the reads of blocks above fill, the last read counted too. When that
// last read is the first of a new piece, the new piece is made and stays
// empty: a source of one million bytes, or of 49 blocks and two bytes or
// more, gives two pieces, the second empty; an empty source gives piece 0.
std::int64_t PiecesOf(std::uint64_t size);

// Cuts source into new pieces named 0<base>, 1<base>, 2<base> … (see
// PieceName) in the working directory, where <base> is the source's base
// name: PiecesOf(its size) of them. Piece k gets the source's bytes from k
// million on, up to one million of them, of the bytes the source held when
// it was opened.
//
// A split only ever creates pieces: before anything is written, it fails
// with Fault::PieceExists, naming the first, when any piece it is to make
// exists already in any form (a file, a directory, a link, a dangling one),
// and nothing on disk changes. Each piece is created exclusively, so a piece
// that appears meanwhile is refused too.
//
// With options.checksumFile, the split also writes NAME.sha256 beside the
// pieces (NAME: the source's base name), in sha256sum's own format: a line
// for each piece in piece order, then one for the whole file under NAME,
// so that sha256sum -c --ignore-missing NAME.sha256 checks, in the
// pieces' directory, the pieces before a restore and the restored file
// after one. It is part of the run: written whole under a hidden name of
// the run's own (see MadeName) and synced, named in the record's last
// version, and put under its name, never over anything, only once every
// piece is on the disk. Where something is under that name already (or it
// would be too long), notice hears so before the first piece, and the
// split goes on without one: a file the split cannot prove it wrote is
// never replaced or changed.
//
// Without the checksum file, the bytes go from the source into the pieces
// inside the kernel (copy_file_range), two threads taking alternate pieces,
// each piece synced while the next ones are copied; the copy runs at most a
// few MiB ahead of what progress has heard, so that a slow receiver holds
// it back. With it, and where the file systems refuse that copy at piece 0
// (another file system, one that has no such copy), every piece goes
// through a ring of copy buffers instead, one after another, each byte read
// once: with the checksum file it is hashed for its piece on the copying
// thread and for the whole file on a thread beside it.
//
// It returns once every piece is on the disk (fdatasync), with its name
// (the directory synced), then the checksum file, and its record is gone.
//
// Throws OperationError, and then leaves the directory as it was before the
// split: the pieces and the checksum file it made are removed (only those,
// and only while they are still the files it made), so that running it
// again once the cause is gone gives every piece exactly once. The same holds when a stop is requested
// (see RequestStop; looked at after every MiB copied, at least) and when
// the process ends in the middle: the copying threads end before any piece
// is removed.
// The source is opened before any piece is made. When another run of the
// program is splitting a file of the same base name into this directory, it
// fails with Fault::Busy before anything is made. When another run took
// this split's record meanwhile, for a killed run's (this one was stopped
// or held up for longer than it watched), it fails with Fault::TakenOver
// before its next MiB or piece, removes only the pieces not yet under their
// names, and leaves the rest to that run (see RunRecord::ConfirmOwn).
//
// While the split runs, it holds its record beside the pieces (see
// RunRecord), which names the source, its size and the pieces. The record
// goes once the pieces are removed again, or are all on the disk; it stays
// where one of them could not be removed. When no record can be made there,
// notice hears so before the first piece is made, and the split goes on.
//
// A record left by a killed split is finished first: when each of its
// pieces that is there holds exactly the bytes of the recorded source at
// that piece's place, they are removed, with the checksum file the record
// proves it wrote (notice hears how many); otherwise the split fails with
// Fault::Interrupted and changes nothing. See RemoveKilledSplit.
//
// progress hears of the source as the split starts and of the bytes copied.
struct SplitOptions {
    bool checksumFile = true;  // NAME.sha256 beside the pieces
};
// What a split made: the source's size, all of it split, into how many
// pieces, and the checksum file it wrote ("" when none).
struct SplitResult {
    std::uint64_t size = 0;
    std::int64_t pieces = 0;
    std::string checksumFile;
};
SplitResult SplitFile(const std::string& source, const ProgressFn& progress = {}, const NoticeFn& notice = {},
    const SplitOptions& options = {});

}  // namespace zorvaku
