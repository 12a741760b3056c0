#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zorvaku {

// Reading file names back as the pieces a split makes: piece k of a file of
// base name B is named k in plain decimal followed by B (see PieceName), in
// the directory the split wrote into. Only names are read here, never what
// the files hold; whether a list of pieces is whole is judged from their
// numbers and sizes.

// Puts paths in piece order when they are pieces of one split: one
// directory (the same bytes before the last '/'), one base name B, every
// other name a number in plain decimal followed by B, with numbers missing
// or given twice; or those pieces and the original file B itself in that
// directory; and checksum files among them (see ChecksumNameOf). The pieces
// then stand by number (the same number's in the order given), the
// original after them, where End and Delete take it away, and the checksum
// files last, in the order given.
// A shell's * sorts 10B before 2B, and B among its pieces, so that joined
// in the order given they make a wrong file without a word. Returns whether
// it changed the order; any other set is left in the order given.
bool PutInPieceOrder(std::vector<std::string>& paths);

// What a list of files about to be joined looks like as the restore of one
// split, told before the join so that a missing or cut piece shows before it
// is joined in. The join itself still does what it is asked.
struct RestoreCheck {
    enum class Kind {
        NotPieces,    // not two or more pieces of one split: nothing to tell
        Original,     // `name`, the file the pieces were cut from, is listed among them
        Stranger,     // `name` is no piece of `other`, whose pieces the others are
        Interrupted,  // a join onto `name`, the first piece, was cut short: its record lies beside it
        IsOutput,     // `name` is the output under another name: the join passes it over
        OutOfOrder,   // `name` is listed before `other`, whose number is lower
        Twice,        // `name` is listed twice
        Missing,      // `name`, a piece between the first and the last listed, is not listed;
                      // or `name`, listed, has gone from its directory since
        WrongSize,    // `name` holds `bytes` bytes, which no split gives that piece with these others
        Extra,        // `name` and those after it are empty pieces no split of these bytes makes
        Unreadable,   // `name` cannot be looked at: `err`
        MoreAfter,    // `name`, the piece after the last listed, lies beside it, unlisted
        Whole,        // `first` to `last`, `count` pieces of `bytes` bytes in all, as a split makes them;
                      // where `other` is not empty, onto that file, which holds `outputBytes` already
    };
    Kind kind = Kind::NotPieces;
    std::string first, last;  // Whole: the first and last pieces' bare names
    std::string name, other;  // the bare names of the pieces the fault is about
    std::uint64_t count = 0;
    std::uint64_t bytes = 0;
    std::uint64_t outputBytes = 0;
    int err = 0;
    bool operator==(const RestoreCheck&) const = default;
};

// Looks at listed, the paths to be joined in their order onto output ("":
// the first of them), as the restore of one split: whether they are pieces
// of one base name (read off the first two names; where a name could be
// read two ways, the pieces beside it tell), and if so, the first thing
// wrong with them, in this order: a listed file gone from its directory
// (missing, whatever its name), a file that is no piece of them (the
// original file aside), a killed join onto the first of them, one of them
// that is the output under another name, the order, the first piece
// missing from 0 to the last one listed, a piece listed twice, the file
// they were cut from listed among them (a shell's * over name matches
// name), a size no split gives (every piece holds 1,000,000 bytes but the
// last one or two: see PiecesOf), empty pieces past those, a next piece
// beside the last that is not listed. Otherwise Kind::Whole, saying when
// output is a file already there. Looks at sizes and names; reads no file.
RestoreCheck CheckRestore(std::span<const std::string> listed, const std::string& output = {});

// Whether name is the name of a piece of a file of base name base: a
// number in plain decimal followed by base.
bool IsPieceName(std::string_view name, std::string_view base);

// The bare name of the file that files restore, as their names tell it: B
// of this program's pieces 0B, 1B … (the base name the restore check reads
// them by), or R of R.001, R.002 … that other splitters make; "" when
// their names tell none.
std::string RestoredName(std::span<const std::string> files);

// Whether files look like the pieces of one split, this program's (see
// CheckRestore) or another splitter's: two or more files in one directory
// whose names differ only in a number of one length (x00, x01;
// movie.mp4.001; part1.rar) or, with nothing after it, in lowercase letters
// of one length (xaa, xab).
bool LookLikePieces(std::span<const std::string> files);

// The strip's text for check, in the user's language; "" for
// Kind::NotPieces.
std::string RestoreText(const RestoreCheck& check);

// What check found wrong, in a few words, to follow what was done ("" for
// Kind::NotPieces): "“3x” is missing".
std::string RestoreFaultText(const RestoreCheck& check);

// The strip's text for files from outside that PutInPieceOrder put in
// order: checkText, the check of the list (see RestoreText), first, and
// then that they were put in order.
std::string AfterPieceOrderText(const std::string& checkText);

}  // namespace zorvaku
