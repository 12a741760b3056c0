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
#include "fileops/streamsguard.h"

namespace zorvaku {

namespace {

// Bytes in a full piece: BlocksPerPiece reads of BlockSize bytes.
constexpr std::uint64_t PieceSize = std::uint64_t{BlockSize} * BlocksPerPiece;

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

// A split of a file of this base name into the working directory was cut
// short earlier and left its record: when it was a split of the same source
// and none of the pieces it was to make has been changed since, removes
// those pieces (only those) and the record. Otherwise it changes nothing and
// fails with Fault::Interrupted.
void RemoveCutShortSplit(const std::map<std::string, std::string>& earlier, const RunRecord& record,
    const std::string& source, const std::string& baseName)
{
    const std::uint64_t pieces = RunRecord::Number(earlier, "pieces");
    bool untouched = RunRecord::IsAbout(earlier, SourceStream.Identity()) && earlier.count("base")
        && earlier.at("base") == baseName;
    for (std::uint64_t piece = 0; untouched && piece < pieces; ++piece) {
        const auto modified = RunRecord::ModifiedAt(PieceName(static_cast<std::int64_t>(piece), baseName));
        untouched = !modified || *modified <= RunRecord::WrittenUntil(earlier);
    }
    if (!untouched)
        throw OperationError(Operation::Split, Action::Create, source, Fault::Interrupted, record.Path(), pieces);
    for (std::uint64_t piece = 0; piece < pieces; ++piece) {
        const std::string name = PieceName(static_cast<std::int64_t>(piece), baseName);
        if (::unlink(name.c_str()) != 0 && errno != ENOENT)
            throw OperationError(Operation::Split, Action::Write, name, errno);
    }
    record.RemoveEarlier();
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
    RunRecord record = RunRecord::ForSplit(baseName);
    if (const auto earlier = record.Find(source))
        RemoveCutShortSplit(*earlier, record, source, baseName);
    RefuseExistingPieces(baseName, pieces);
    record.Create(
        SourceStream.Identity(), {{"source", source}, {"base", baseName}, {"pieces", std::to_string(pieces)}}, -1);
    ProgressMeter meter(progress, SourceStream.Size());
    meter.StartFile(source);

    std::vector<MadePiece> made;
    made.reserve(static_cast<std::size_t>(pieces));
    WithUndo([&] {
        // The pieces follow on counts: piece k holds bytes k * PieceSize on,
        // of a copy buffer that may end one piece and begin the next.
        std::uint64_t inPiece = 0, copied = 0;
        const auto nextPiece = [&] {
            if (!made.empty())
                TargetStream.Close();
            const std::string name = PieceName(static_cast<std::int64_t>(made.size()), baseName);
            TargetStream.Create(name, Operation::Split);
            made.push_back({name, TargetStream.Identity()});
            inPiece = 0;
        };
        nextPiece();
        for (std::span<const char> bytes; !(bytes = SourceStream.Next()).empty();) {
            StopIfRequested(Operation::Split, source);
            while (!bytes.empty()) {
                if (inPiece == PieceSize)
                    nextPiece();
                const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), PieceSize - inPiece));
                TargetStream.Write(bytes.first(take));
                bytes = bytes.subspan(take);
                inPiece += take;
                copied += take;
                meter.Add(take);
            }
            record.KeepUp(TargetStream.Descriptor());
        }
        // The read that ends the split (one byte or none) may fall into a
        // piece of its own, which then stays empty.
        if (static_cast<std::int64_t>(made.size()) < PiecesOf(copied))
            nextPiece();
        TargetStream.Close();
    }, [&](OperationError* error) noexcept {
        TargetStream.Discard();
        RemovePieces(made, error);
        record.Remove();
    });
    meter.Finish();
    record.Remove();
}

}  // namespace zorvaku
