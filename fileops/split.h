#pragma once

#include <cstdint>
#include <string>

#include "fileops/progress.h"

namespace zorvaku {

// Reads of BlockSize bytes that fill one piece: a full piece holds one
// million bytes.
inline constexpr int BlocksPerPiece = 50;

// The number of pieces SplitFile makes of a source of size bytes.
std::int64_t PiecesOf(std::uint64_t size);

// Cuts source into new pieces named 0<base>, 1<base>, 2<base> … (see
// PieceName) in the working directory, where <base> is the source's base
// name. Piece k gets the source's bytes from k million on, up to one million
// of them, of the bytes the source held when it was opened. A piece is closed
// after BlocksPerPiece reads, and the next one opened at once: when the
// source ends exactly on its last block, one further empty piece is made. An
// empty source gives an empty piece 0.
//
// A split only ever creates pieces: before anything is written, it fails
// with Fault::PieceExists, naming the first, when any piece it is to make
// exists already in any form (a file, a directory, a link, a dangling one),
// and nothing on disk changes. Each piece is created exclusively, so a piece
// that appears meanwhile is refused too.
//
// Throws OperationError, and then leaves the directory as it was before the
// split: the pieces it made are removed (only those, and only while they are
// still the files it made), so that running it again once the cause is gone
// gives every piece exactly once. The same holds when a stop is requested
// (see RequestStop) and when the process ends in the middle. The source is
// opened before any piece is made.
//
// progress hears of the source as the split starts and of the bytes copied.
void SplitFile(const std::string& source, const ProgressFn& progress = {});

}  // namespace zorvaku
