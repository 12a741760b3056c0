#include "fileops/record/recovery.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "fileops/checks/checksum.h"
#include "fileops/copy/interruption.h"
#include "fileops/split.h"
#include "fileops/system/paths.h"
#include "fileops/system/systemcalls.h"

namespace zorvaku {

namespace {

// Bytes compared at a time.
constexpr std::size_t CompareChunk = std::size_t{1} << 20;

// Compares stretches of two files, through buffers made at the first
// comparison and kept for all the others of one proof (a join's record may
// name thousands of files).
class Comparison {
public:

    // Where two files first differ: the bytes of `a` from aAt on and of `b`
    // from bAt on, count of them at most. Returns how many of them are the
    // same, fewer than count when a byte differs or either file ends first.
    // errA and errB are the errno of a read of either that failed (0 if
    // none). A stop request ends the comparison, which may read gigabytes,
    // at its next chunk (Fault::Stopped, about file).
    std::uint64_t SameBytes(int a, std::uint64_t aAt, int b, std::uint64_t bAt, std::uint64_t count, int& errA,
        int& errB, Operation operation, const std::string& file)
    {
        if (!buffers_)
            buffers_ = std::make_unique_for_overwrite<char[]>(2 * CompareChunk);
        char* const bytesA = buffers_.get();
        char* const bytesB = buffers_.get() + CompareChunk;
        std::uint64_t same = 0;
        errA = errB = 0;
        while (same < count) {
            StopIfRequested(operation, file);
            const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(CompareChunk, count - same));
            const std::size_t gotA = FullReadAt(a, bytesA, want, aAt + same, errA);
            const std::size_t gotB = FullReadAt(b, bytesB, want, bAt + same, errB);
            const std::size_t both = std::min(gotA, gotB);
            const std::size_t equal =
                static_cast<std::size_t>(std::mismatch(bytesA, bytesA + both, bytesB).first - bytesA);
            same += equal;
            if (equal < want || errA != 0 || errB != 0)
                break;
        }
        return same;
    }

private:
    std::unique_ptr<char[]> buffers_;  // CompareChunk for each side
};

// A file the proof reads, opened without blocking: what was a regular file
// may be a FIFO now. Throws the Interrupted error built by refuse when it
// cannot be read.
template <typename Refuse>
Descriptor OpenToCompare(const std::string& path, Refuse refuse)
{
    Descriptor fd(Retrying([&] { return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); }));
    if (!fd.IsOpen())
        refuse(Evidence{Evidence::Kind::Unreadable, path, 0, errno});
    struct stat status;
    if (::fstat(fd.Get(), &status) != 0)
        refuse(Evidence{Evidence::Kind::Unreadable, path, 0, errno});
    if (!S_ISREG(status.st_mode))
        refuse(Evidence{Evidence::Kind::NotAFile, path, 0, 0});
    return fd;
}

}  // namespace

namespace {

// Proves that the bytes of the output read through readBack, from
// earlier.lengthBefore to end, are the start of what the join earlier
// recorded was to append, file after file; refuse throws where they are not.
template <typename Refuse>
void ProveJoined(const JoinFacts& earlier, const Descriptor& readBack, std::uint64_t end, const AppendStream& output,
    const RunRecord& record, Refuse refuse)
{
    std::uint64_t at = earlier.lengthBefore;
    Comparison comparison;
    for (const JoinedSource& source : earlier.sources) {
        if (at == end)
            break;
        const std::uint64_t count = std::min(source.size, end - at);
        if (count == 0)
            continue;
        const Descriptor bytes = OpenToCompare(source.path, refuse);
        // A join never appends its output to itself: a record that says so
        // is no record of the program's, and would prove anything.
        struct stat status;
        if (::fstat(bytes.Get(), &status) == 0 && IdentityOf(status) == output.Identity())
            throw OperationError(Operation::Join, Action::Read, output.Name(), Fault::RecordUnreadable, record.TakenPath());
        int errOutput = 0, errSource = 0;
        const std::uint64_t same = comparison.SameBytes(
            readBack.Get(), at, bytes.Get(), 0, count, errOutput, errSource, Operation::Join, output.Name());
        if (errOutput != 0)
            refuse(Evidence{Evidence::Kind::Unreadable, output.Name(), 0, errOutput});
        if (errSource != 0)
            refuse(Evidence{Evidence::Kind::Unreadable, source.path, 0, errSource});
        if (same < count)
            refuse(Evidence{Evidence::Kind::Differs, output.Name(), at + same, 0});
        at += count;
    }
    if (at < end)
        refuse(Evidence{Evidence::Kind::Differs, output.Name(), at, 0});  // more than the join had to write
}

}  // namespace

std::uint64_t TakeBackKilledJoin(const JoinFacts& earlier, AppendStream& output, const RunRecord& record)
{
    const auto refuse = [&](Evidence evidence) {
        OperationError error(Operation::Join, Action::Open, output.Name(), Fault::Interrupted, record.TakenPath(),
            earlier.lengthBefore);
        error.SetEvidence(std::move(evidence));
        throw error;
    };

    const std::int64_t length = LengthOf(output.Descriptor());
    if (length < 0)
        throw OperationError(Operation::Join, Action::Read, output.Name(), errno);
    const auto end = static_cast<std::uint64_t>(length);
    if (end <= earlier.lengthBefore || earlier.sources.empty())
        return 0;  // nothing past its start, or a record that only took its name (see JoinFiles)

    // The output read through a descriptor of its own, which must be the
    // file the stream appends to.
    const Descriptor readBack = OpenToCompare(output.Name(), refuse);
    struct stat status;
    if (::fstat(readBack.Get(), &status) != 0 || !(IdentityOf(status) == output.Identity()))
        refuse(Evidence{Evidence::Kind::Unreadable, output.Name(), 0, ESTALE});
    ProveJoined(earlier, readBack, end, output, record, refuse);

    // Still as it was proved: nobody has written to it in the meantime, and
    // the record is still this run's.
    if (LengthOf(output.Descriptor()) != length)
        refuse(Evidence{Evidence::Kind::Differs, output.Name(), end, 0});
    record.ConfirmTaken();
    output.CutTo(earlier.lengthBefore);
    output.Sync();
    return end - earlier.lengthBefore;
}

namespace {

// A piece proved to be a killed split's: its name and the file proved.
struct ProvedPiece {
    std::string name;
    FileIdentity file;
};

// Proves each piece of the killed split earlier that is there, in the
// working directory, to hold the bytes of its source that the split gave it
// (or to be the empty piece it makes, once every piece before it is there);
// refuse throws where one does not. Returns the pieces proved.
template <typename Refuse>
std::vector<ProvedPiece> ProvePieces(const SplitFacts& earlier, const std::string& source, Refuse refuse)
{
    std::vector<ProvedPiece> proved;
    bool allBefore = true;  // every piece so far is there and proved
    std::optional<Descriptor> sourceBytes;  // opened at the first piece there is
    Comparison comparison;
    for (std::uint64_t piece = 0; piece < earlier.pieces; ++piece) {
        const std::string name = PieceName(static_cast<std::int64_t>(piece), earlier.base);
        int err = 0;
        const Descriptor bytes = OpenRegularNoFollow(name, err);
        if (!bytes.IsOpen() && (err == ENOENT || err == ENAMETOOLONG)) {
            allBefore = false;
            continue;
        }
        if (!bytes.IsOpen())
            refuse(Evidence{err == 0 ? Evidence::Kind::NotAFile : Evidence::Kind::Unreadable, name, 0, err});
        struct stat status;
        if (::fstat(bytes.Get(), &status) != 0)
            refuse(Evidence{Evidence::Kind::Unreadable, name, 0, errno});

        const std::uint64_t from = piece * PieceSize;
        const std::uint64_t expected = from >= earlier.size ? 0 : std::min(PieceSize, earlier.size - from);
        const auto length = static_cast<std::uint64_t>(status.st_size);
        if (length == 0 && !(expected == 0 && allBefore))
            refuse(Evidence{Evidence::Kind::Empty, name, 0, 0});
        if (length > 0 && !sourceBytes)
            sourceBytes = OpenToCompare(earlier.source, refuse);
        int errPiece = 0, errSource = 0;
        const std::uint64_t same = length == 0 ? 0
                                               : comparison.SameBytes(bytes.Get(), 0, sourceBytes->Get(), from,
                                                     std::min(length, expected), errPiece, errSource,
                                                     Operation::Split, source);
        if (errPiece != 0)
            refuse(Evidence{Evidence::Kind::Unreadable, name, 0, errPiece});
        if (errSource != 0)
            refuse(Evidence{Evidence::Kind::Unreadable, earlier.source, 0, errSource});
        if (same < length)
            refuse(Evidence{Evidence::Kind::Differs, name, same, 0});
        proved.push_back({name, IdentityOf(status)});
    }
    return proved;
}

// The checksum file the killed split earlier put in place, proved by its
// bytes: a regular file under the recorded name, not a link, of the
// recorded size, whose sha256 is the recorded one. None when there is
// none, or what is there is another file, which is not the split's.
std::optional<ProvedPiece> ProveChecksumFile(const SplitFacts& earlier, const std::string& source)
{
    if (earlier.checksumName.empty())
        return std::nullopt;
    int err = 0;
    const Descriptor bytes = OpenRegularNoFollow(earlier.checksumName, err);
    struct stat status;
    if (!bytes.IsOpen() || ::fstat(bytes.Get(), &status) != 0
        || static_cast<std::uint64_t>(status.st_size) != earlier.checksumSize)
        return std::nullopt;
    ContentHash hash(HashAlgorithm::Sha256);
    std::vector<char> chunk(CompareChunk);
    for (std::uint64_t at = 0; at < earlier.checksumSize;) {
        StopIfRequested(Operation::Split, source);
        const std::size_t got = FullReadAt(bytes.Get(), chunk.data(),
            static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), earlier.checksumSize - at)), at, err);
        if (err != 0 || got == 0)
            return std::nullopt;
        hash.Add({chunk.data(), got});
        at += got;
    }
    if (hash.HexDigest() != earlier.checksumSha256)
        return std::nullopt;
    return ProvedPiece{earlier.checksumName, IdentityOf(status)};
}

}  // namespace

TakenBack RemoveKilledSplit(const SplitFacts& earlier, const std::string& source, const RunRecord& record)
{
    const auto refuse = [&](Evidence evidence) {
        OperationError error(
            Operation::Split, Action::Create, source, Fault::Interrupted, record.TakenPath(), earlier.pieces);
        error.SetEvidence(std::move(evidence));
        throw error;
    };
    std::vector<ProvedPiece> proved = ProvePieces(earlier, source, refuse);
    const std::uint64_t pieces = proved.size();
    const std::optional<ProvedPiece> checksum = ProveChecksumFile(earlier, source);
    if (checksum)
        proved.insert(proved.begin(), *checksum);

    record.ConfirmTaken();
    for (const ProvedPiece& piece : proved) {
        // Only the file that was proved: one put in its place since stays.
        struct stat status;
        if (::lstat(piece.name.c_str(), &status) != 0 || !(IdentityOf(status) == piece.file))
            continue;
        if (::unlink(piece.name.c_str()) != 0 && errno != ENOENT)
            throw OperationError(Operation::Split, Action::Remove, piece.name, errno);
    }
    if (const int err = SyncDirectory(""))
        throw OperationError(Operation::Split, Action::Sync, ".", err);
    return TakenBack{pieces, checksum ? checksum->name : std::string()};
}

void FinishKilledRuns(RunRecord& record, Operation operation, const std::string& file, const std::string& shown,
    std::optional<FileIdentity> output, const std::function<TakenBack(const RecordFacts&)>& takeBack,
    const NoticeFn& notice)
{
    while (const auto killed = record.TakeKilled(file, output, notice)) {
        const TakenBack taken = takeBack(*killed);
        if ((taken.count > 0 || !taken.checksumFile.empty()) && notice) {
            Notice told{Notice::Kind::TookBack, operation, shown, taken.count, record.TakenPath()};
            told.checksum.path = taken.checksumFile;
            notice(told);
        }
        record.DropTaken();
    }
}

}  // namespace zorvaku
