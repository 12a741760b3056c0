#include "fileops/split.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "fileops/copier.h"
#include "fileops/interruption.h"
#include "fileops/paths.h"
#include "fileops/record.h"
#include "fileops/recovery.h"
#include "fileops/syncbehind.h"

namespace zorvaku {

namespace {

// A piece the split made: its name, the file it created under it and the
// bytes it wrote there.
struct MadePiece {
    std::string name;
    FileIdentity file;
    std::uint64_t size = 0;
};

// Fails, naming the first, when one of the first `pieces` pieces of baseName
// exists in any form. A name the system cannot look at is left to the
// exclusive creation, which reports why.
void RefuseExistingPieces(const std::string& baseName, std::int64_t pieces)
{
    struct stat status;
    for (std::int64_t piece = 0; piece < pieces; ++piece) {
        const std::string name = PieceName(piece, baseName);
        if (::lstat(name.c_str(), &status) == 0)
            throw OperationError(Operation::Split, Action::Create, name, Fault::PieceExists);
    }
}

// Removes the pieces made, last first, each only while its name still
// leads to the file the split created, holding what it wrote; then syncs
// the directory. error (null on the way out of the process) hears that they
// were removed, or which could not be. Returns whether none is left.
bool RemovePieces(const std::vector<MadePiece>& made, OperationError* error) noexcept
{
    bool removed = false, left = false;
    struct stat status;
    for (auto piece = made.rbegin(); piece != made.rend(); ++piece) {
        if (::lstat(piece->name.c_str(), &status) != 0 || !(IdentityOf(status) == piece->file))
            continue;  // gone, or another file now: nothing of the split's is left there
        if (static_cast<std::uint64_t>(status.st_size) != piece->size) {
            left = true;  // another program wrote to it: it stays, with that program's bytes
            if (error)
                error->AddNotPutBack({piece->name, 0});
            continue;
        }
        if (::unlink(piece->name.c_str()) == 0) {
            removed = true;
            continue;
        }
        left = true;
        if (error)
            error->AddNotPutBack({piece->name, errno});
    }
    if (removed && error)
        error->SetUndone();
    return !left && SyncDirectory("") == 0;
}

// The record of the split of source into pieces of baseName, held by this
// split, with a killed split's pieces removed first (see RemoveKilledSplit)
// and its record gone.
RunRecord TakeRecord(const std::string& source, const std::string& baseName, const NoticeFn& notice)
{
    RunRecord record = RunRecord::ForSplit(baseName);
    if (const auto earlier = record.Acquire(source)) {
        // The record of a split of this base name, whose pieces are the
        // ones it names: any other is no record of the program's.
        const auto& killed = std::get<SplitFacts>(*earlier);
        if (killed.base != baseName || killed.pieces != static_cast<std::uint64_t>(PiecesOf(killed.size)))
            throw OperationError(Operation::Split, Action::Read, source, Fault::RecordUnreadable, record.Path());
        const std::uint64_t removed = RemoveKilledSplit(killed, source, record.Path());
        if (removed > 0 && notice)
            notice({Notice::Kind::TookBack, Operation::Split, baseName, removed, record.Path()});
        record.Remove();
    }
    record.LookAround(source, std::nullopt);
    return record;
}

}  // namespace

std::int64_t PiecesOf(std::uint64_t size)
{
    // The split reads until a read yields one byte or none: the full blocks,
    // then the rest, then (when the rest was two bytes or more) a read of
    // nothing; every BlocksPerPiece reads fill a piece.
    const std::uint64_t rest = size % BlockSize;
    const std::uint64_t reads = size / BlockSize + (rest >= 2 ? 2 : 1);
    return static_cast<std::int64_t>((reads + BlocksPerPiece - 1) / BlocksPerPiece);
}

void SplitFile(const std::string& source, const ProgressFn& progress, const NoticeFn& notice)
{
    ReadStream input;
    AppendStream target;
    input.Open(source, Operation::Split);
    input.LockShared();
    const std::string baseName = BaseName(source, PlatformPaths);
    const std::int64_t pieces = PiecesOf(input.Size());
    RunRecord record = TakeRecord(source, baseName, notice);
    RefuseExistingPieces(baseName, pieces);
    const SplitFacts facts{AbsolutePath(source), input.Size(), baseName, static_cast<std::uint64_t>(pieces)};
    if (!record.Write(facts) && notice)
        notice({Notice::Kind::NoRecord, Operation::Split, baseName, 0, record.Path()});
    ProgressMeter meter(progress, input.Size());
    meter.StartFile(source);

    std::vector<MadePiece> made;
    made.reserve(static_cast<std::size_t>(pieces));
    WithUndo([&] {
        // The pieces follow on counts: piece k holds bytes k * PieceSize on,
        // of a copy buffer that may end one piece and begin the next. Each
        // goes to the disk while the next one is written.
        std::uint64_t copied = 0;
        SyncBehind synced(Operation::Split);
        const auto nextPiece = [&] {
            if (!made.empty())
                synced.Hand(target.Release(), made.back().name);
            const std::string name = PieceName(static_cast<std::int64_t>(made.size()), baseName);
            target.Create(name, Operation::Split);
            made.push_back({name, target.Identity(), 0});
        };
        nextPiece();
        for (std::span<const char> bytes; !(bytes = input.Next()).empty();) {
            StopIfRequested(Operation::Split, source);
            while (!bytes.empty()) {
                if (made.back().size == PieceSize)
                    nextPiece();
                const auto take =
                    static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), PieceSize - made.back().size));
                target.Write(bytes.first(take));
                bytes = bytes.subspan(take);
                made.back().size += take;
                copied += take;
                meter.Add(take);
            }
        }
        // The read that ends the split (one byte or none) may fall into a
        // piece of its own, which then stays empty.
        if (static_cast<std::int64_t>(made.size()) < PiecesOf(copied))
            nextPiece();
        synced.Hand(target.Release(), made.back().name);
        synced.Finish();
        if (const int err = SyncDirectory(""))
            throw OperationError(Operation::Split, Action::Sync, ".", err);
        record.Remove();
    }, [&](OperationError* error) noexcept {
        input.Close();
        if (target.IsOpen())
            made.back().size = target.Appended();  // a write that failed part way wrote some
        target.Discard();
        if (RemovePieces(made, error)) {
            try {
                record.Remove();
            } catch (const OperationError&) {
                // it stays, and the next split proves and removes what is left
            }
        }
    });
    meter.Finish();
}

}  // namespace zorvaku
