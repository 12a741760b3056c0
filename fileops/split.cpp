#include "fileops/split.h"

#include <cerrno>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "fileops/copier.h"
#include "fileops/interruption.h"
#include "fileops/paths.h"
#include "fileops/streamsguard.h"

namespace zorvaku {

namespace {

// A piece the split made: its name and the file it created under it.
struct MadePiece {
    std::string name;
    FileIdentity file;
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
// leads to the file the split created. error (null on the way out of the
// process) hears that they were removed, or which could not be.
void RemovePieces(const std::vector<MadePiece>& made, OperationError* error) noexcept
{
    bool removed = false;
    struct stat status;
    for (auto piece = made.rbegin(); piece != made.rend(); ++piece) {
        if (::lstat(piece->name.c_str(), &status) != 0
            || !(FileIdentity{status.st_dev, status.st_ino} == piece->file))
            continue;  // gone, or another file now: nothing of the split's is left there
        if (::unlink(piece->name.c_str()) == 0)
            removed = true;
        else if (error)
            error->AddNotPutBack({piece->name, errno});
    }
    if (removed && error)
        error->SetUndone();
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

void SplitFile(const std::string& source, const ProgressFn& progress)
{
    StreamsGuard guard;
    SourceStream.Open(source, Operation::Split);
    const std::string baseName = BaseName(source, PlatformPaths);
    const std::int64_t pieces = PiecesOf(SourceStream.Size());
    RefuseExistingPieces(baseName, pieces);
    ProgressMeter meter(progress, SourceStream.Size());
    meter.StartFile(source);

    std::vector<MadePiece> made;
    made.reserve(static_cast<std::size_t>(pieces));
    WithUndo([&] {
        bool sourceEnded = false;
        for (std::int64_t piece = 0; !sourceEnded; ++piece) {
            const std::string pieceName = PieceName(piece, baseName);
            TargetStream.Create(pieceName, Operation::Split);
            made.push_back({pieceName, TargetStream.Identity()});
            for (int block = 0; block < BlocksPerPiece && !sourceEnded; ++block) {
                const std::size_t count = SourceStream.ReadBlock();
                StopIfRequested(Operation::Split, source);
                if (count >= 1) {
                    TargetStream.WriteBlock(count);
                    meter.Add(count);
                }
                // A read of one byte or none ends the split: one byte can only
                // be the last byte of the source.
                sourceEnded = count <= 1;
            }
            TargetStream.Close();
        }
    }, [&made](OperationError* error) noexcept {
        TargetStream.Discard();
        RemovePieces(made, error);
    });
    meter.Finish();
}

}  // namespace zorvaku
