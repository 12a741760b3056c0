#include "fileops/split.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "fileops/checks/checksum.h"
#include "fileops/copy/copier.h"
#include "fileops/copy/interruption.h"
#include "fileops/copy/syncbehind.h"
#include "fileops/record/record.h"
#include "fileops/record/recovery.h"
#include "fileops/system/paths.h"

namespace zorvaku {

namespace {

// A piece of the split: its name, the hidden name it is made under until it
// is whole, and, once the split has made it, the file it created and the
// bytes it wrote there.
struct MadePiece {
    std::string name;
    std::string making;    // see MadeName
    bool made = false;     // created, under `making`
    bool placed = false;   // put under `name`
    FileIdentity file;
    std::uint64_t size = 0;
};

// Bytes a copying thread copies between two looks at a stop request.
constexpr std::uint64_t CopyStep = std::uint64_t{1} << 20;
// Bytes the copying threads may copy beyond what progress has heard of, so
// that a slow receiver of progress (the window) holds the copy back as the
// ring's buffers hold back the join.
constexpr std::uint64_t CopyAhead = 4 * CopyStep;

// The name of the checksum file of the pieces of baseName.
std::string ChecksumFileOf(const std::string& baseName)
{
    return baseName + ".sha256";
}

// Fails before anything is made when one of the pieces of baseName cannot
// be made: the name of the last, the longest, is too long for the
// directory, or one of them exists in any form. A name the system cannot
// look at is left to the exclusive creation, which reports why.
void RefuseUnmakeablePieces(const std::string& baseName, std::int64_t pieces)
{
    const std::string longest = PieceName(pieces - 1, baseName);
    const long most = ::pathconf(".", _PC_NAME_MAX);
    if (most > 0 && longest.size() > static_cast<std::size_t>(most))
        throw OperationError(Operation::Split, Action::Create, longest, ENAMETOOLONG);
    for (std::int64_t piece = 0; piece < pieces; ++piece) {
        const std::string name = PieceName(piece, baseName);
        if (IdentityAt(name, false))
            throw OperationError(Operation::Split, Action::Create, name, Fault::PieceExists);
    }
}

// Creates piece, under the hidden name it is made under, as a new file of
// the split's own, and notes it as made. Throws OperationError about the
// piece; nothing is made then.
Descriptor CreatePiece(MadePiece& piece)
{
    int err = 0;
    Descriptor fd = CreateNew(piece.making, piece.file, err);
    if (err != 0)
        throw OperationError(Operation::Split, Action::Create, piece.name, err);
    piece.made = true;
    return fd;
}

// Puts piece, whole, under its name: never over a file that came there
// meanwhile (Fault::PieceExists). So a piece's name shows only a whole
// piece, and a file under a piece's name that the split did not place is
// never taken for one of its own. Throws OperationError.
void PlacePiece(MadePiece& piece)
{
    const int err = RenameNoReplace(piece.making, piece.name);
    if (err == EEXIST)
        throw OperationError(Operation::Split, Action::Create, piece.name, Fault::PieceExists);
    if (err != 0)
        throw OperationError(Operation::Split, Action::Create, piece.name, err);
    piece.placed = true;
}

// Where a piece's bytes lie in the source, and how many it gets.
struct PieceBytes {
    std::uint64_t from;
    std::uint64_t count;
};

// Piece number piece of a source of sourceSize bytes: PieceSize bytes from
// piece * PieceSize on, fewer in the last, none in an empty last piece.
PieceBytes BytesOf(std::size_t piece, std::uint64_t sourceSize)
{
    const std::uint64_t from = piece * PieceSize;
    return {from, from >= sourceSize ? 0 : std::min(PieceSize, sourceSize - from)};
}

// Copies count bytes of the source from at on to the end of piece, open
// in fd, counting them in piece.size as they land: inside the kernel while
// buffer is empty; where that stops short (the end of the source, a failure,
// a file system that copies no further this way), through buffer, made
// then, whose read and write say which file failed and why. Throws
// OperationError; piece.size holds what landed.
void CopyStepOf(const ReadStream& source, MadePiece& piece, int fd, std::uint64_t at, std::uint64_t count,
    std::unique_ptr<char[]>& buffer)
{
    if (!buffer) {
        int err = 0;
        const std::uint64_t copied = KernelCopy(source.Descriptor(), at, fd, count, err);
        piece.size += copied;
        if (copied == count)
            return;
        at += copied;
        count -= copied;
        buffer = std::make_unique_for_overwrite<char[]>(CopyStep);
    }
    int err = 0;
    const std::size_t got = FullReadAt(source.Descriptor(), buffer.get(), count, at, err);
    std::uint64_t written = 0;
    const int writeErr = FullWrite(fd, {buffer.get(), got}, written);
    piece.size += written;
    if (writeErr != 0)
        throw OperationError(Operation::Split, Action::Write, piece.name, writeErr);
    if (err != 0)
        throw OperationError(Operation::Split, Action::Read, source.Name(), err);
    if (got < count)
        throw OperationError(Operation::Split, Action::Read, source.Name(), Fault::Shrank);
}

// The pieces of a split that hold bytes, copied by two threads, which take
// every second piece each (the one even, the other odd): each makes its
// pieces as new files, copies their bytes from the source into them inside
// the kernel (see KernelCopy), puts each in place once it is whole and
// hands it to be synced (see SyncBehind). Where a copy inside the kernel
// stops short, the thread goes on through a buffer of its own, whose reads
// and writes say which file failed and why.
//
// The threads copy at most CopyAhead bytes beyond what AwaitCopied has
// handed on, look at a stop request at least once per CopyStep, confirm the
// record this split's own before every CopyStep and every piece put in
// place (see RunRecord::ConfirmOwn), and end at the first failure of
// either; AwaitCopied then throws it. What they made is in `made`, for the
// split's way back, once Stop has returned.
class PieceCopiers {
public:
    PieceCopiers(const ReadStream& source, std::vector<MadePiece>& made, std::size_t withBytes, SyncBehind& synced,
        const RunRecord& record)
        : source_(source)
        , made_(made)
        , withBytes_(withBytes)
        , synced_(synced)
        , record_(record)
    {
    }
    ~PieceCopiers() { Stop(); }
    PieceCopiers(const PieceCopiers&) = delete;
    PieceCopiers& operator=(const PieceCopiers&) = delete;

    // Starts the two threads at pieces first and first + 1. Throws
    // OperationError when they cannot be started; a thread already started
    // is stopped then.
    void Start(std::size_t first)
    {
        for (std::size_t lane = 0; lane < threads_.size(); ++lane) {
            if (StartThread(threads_[lane], [this, first, lane] { CopyPieces(first + lane); }) != 0) {
                Stop();
                throw OperationError(Operation::Split, Action::Read, source_.Name(), EAGAIN);
            }
        }
    }

    // What the threads did since the last AwaitCopied.
    struct Copied {
        std::uint64_t bytes;  // copied
        bool done;            // both threads have ended well
    };
    // Waits for the threads to copy more, or to end. Throws what ended the
    // first that failed: its OperationError, or std::bad_alloc.
    Copied AwaitCopied()
    {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, ProgressMeter::ReportInterval,
            [this] { return failure_ || done_ == threads_.size() || copied_ - handed_ >= CopyAhead / 2; });
        if (failure_)
            std::rethrow_exception(failure_);
        const std::uint64_t news = copied_ - handed_;
        handed_ = copied_;
        changed_.notify_all();
        return {news, done_ == threads_.size()};
    }

    // Has the threads end at their next step and waits for them. Safe to
    // call again, and on the way out of the process.
    void Stop() noexcept
    {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        for (std::thread& thread : threads_) {
            if (thread.joinable())
                thread.join();
        }
    }

private:
    // One thread: pieces first, first + 2 … until the last with bytes, a
    // failure or a stop.
    void CopyPieces(std::size_t first) noexcept
    {
        std::unique_ptr<char[]> buffer;  // made when the kernel stops copying
        try {
            bool goOn = true;
            for (std::size_t piece = first; goOn && piece < withBytes_; piece += threads_.size())
                goOn = CopyPiece(made_[piece], BytesOf(piece, source_.Size()), buffer);
        } catch (...) {
            // An OperationError, or the memory running out: AwaitCopied throws it.
            std::lock_guard lock(mutex_);
            if (!failure_)
                failure_ = std::current_exception();
            stopping_ = true;
        }
        std::lock_guard lock(mutex_);
        ++done_;
        changed_.notify_all();
    }

    // Makes piece whole, puts it in place and hands it to be synced.
    // Returns false when the threads are to stop first.
    bool CopyPiece(MadePiece& piece, PieceBytes bytes, std::unique_ptr<char[]>& buffer)
    {
        Descriptor fd = CreatePiece(piece);
        while (piece.size < bytes.count) {
            StopIfRequested(Operation::Split, source_.Name());
            const std::uint64_t step = std::min(CopyStep, bytes.count - piece.size);
            record_.ConfirmOwn();
            CopyStepOf(source_, piece, fd.Get(), bytes.from + piece.size, step, buffer);
            if (!Count(step))
                return false;
        }
        record_.ConfirmOwn();
        PlacePiece(piece);
        synced_.Hand(fd.Release(), piece.name);
        return true;
    }

    // Counts bytes copied, and waits while the threads are CopyAhead beyond
    // what AwaitCopied handed on. Returns false when the threads are to stop
    // (a failure of the other, or Stop).
    bool Count(std::uint64_t bytes)
    {
        std::unique_lock lock(mutex_);
        copied_ += bytes;
        if (copied_ - handed_ >= CopyAhead / 2)
            changed_.notify_all();
        changed_.wait(lock, [this] { return stopping_ || copied_ - handed_ < CopyAhead; });
        return !stopping_;
    }

    const ReadStream& source_;
    std::vector<MadePiece>& made_;  // each thread writes only its own pieces' entries
    std::size_t withBytes_;         // the pieces that hold bytes: all but an empty last one
    SyncBehind& synced_;
    const RunRecord& record_;
    std::array<std::thread, 2> threads_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t copied_ = 0;  // bytes the threads have copied
    std::uint64_t handed_ = 0;  // of those, bytes AwaitCopied handed on
    std::size_t done_ = 0;      // threads that have ended
    bool stopping_ = false;
    std::exception_ptr failure_;  // what ended the first thread that failed
};

// The digests of a split that writes its checksum file, made as the bytes
// are copied: each piece's on the copying thread, the whole file's, which
// is one digest of every byte in order, on a lane beside it.
struct SplitDigests {
    ContentHash piece{HashAlgorithm::Sha256};
    ContentHash whole{HashAlgorithm::Sha256};
    std::vector<std::string> pieces;  // of the pieces made, in piece order
    HashLane lane{[this](std::span<const char> bytes) { whole.Add(bytes); }};
};

// Has the lane of digests done with a copy buffer before the buffer is
// read into again, or freed, however the copy of it ends.
class LaneSettled {
public:
    explicit LaneSettled(SplitDigests* digests)
        : digests_(digests)
    {
    }
    ~LaneSettled()
    {
        if (digests_)
            digests_->lane.Wait();
    }
    LaneSettled(const LaneSettled&) = delete;
    LaneSettled& operator=(const LaneSettled&) = delete;

private:
    SplitDigests* digests_;
};

// Copies every piece that holds bytes through the source stream's ring of
// copy buffers, one after another, where the file systems copy nothing
// inside the kernel or the pieces are hashed as they are copied (digests):
// piece k takes bytes k * PieceSize on, of a copy buffer that may end one
// piece and begin the next. fd is piece 0, made and empty. The record is
// confirmed this split's own before every write and every piece put in
// place. Throws OperationError; made says what was made and what landed in
// it.
void CopyThroughRing(ReadStream& source, std::vector<MadePiece>& made, Descriptor fd, SyncBehind& synced,
    const RunRecord& record, ProgressMeter& meter, SplitDigests* digests)
{
    std::size_t piece = 0;
    for (std::span<const char> bytes; !(bytes = source.Next()).empty();) {
        StopIfRequested(Operation::Split, source.Name());
        const LaneSettled settled(digests);
        if (digests)
            digests->lane.Hand(bytes);
        while (!bytes.empty()) {
            record.ConfirmOwn();
            if (made[piece].size == PieceSize) {
                if (digests)
                    digests->pieces.push_back(digests->piece.HexDigest());
                PlacePiece(made[piece]);
                synced.Hand(fd.Release(), made[piece].name);
                fd = CreatePiece(made[++piece]);
            }
            const auto take =
                static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), PieceSize - made[piece].size));
            if (digests)
                digests->piece.Add(bytes.first(take));
            std::uint64_t written = 0;
            const int err = FullWrite(fd.Get(), bytes.first(take), written);
            made[piece].size += written;
            meter.Add(written);
            if (err != 0)
                throw OperationError(Operation::Split, Action::Write, made[piece].name, err);
            bytes = bytes.subspan(take);
        }
    }
    if (digests)
        digests->pieces.push_back(digests->piece.HexDigest());
    record.ConfirmOwn();
    PlacePiece(made[piece]);
    synced.Hand(fd.Release(), made[piece].name);
}

// Copies the pieces of input that hold bytes. With digests, the ring
// copies every piece, each byte read once and hashed as it goes. Otherwise
// piece 0 first, inside the kernel; where that copies nothing at all, the
// file systems copy only through buffers, and the ring copies every piece;
// otherwise two threads copy the rest.
void CopyPiecesWithBytes(ReadStream& input, std::vector<MadePiece>& made, std::size_t withBytes, SyncBehind& synced,
    PieceCopiers& copiers, const RunRecord& record, ProgressMeter& meter, SplitDigests* digests)
{
    record.ConfirmOwn();
    Descriptor fd = CreatePiece(made[0]);
    if (digests) {
        CopyThroughRing(input, made, std::move(fd), synced, record, meter, digests);
        return;
    }
    const std::uint64_t count = BytesOf(0, input.Size()).count;
    int refused = 0;  // why is the ring's to find out: it reads and writes apart
    made[0].size = KernelCopy(input.Descriptor(), 0, fd.Get(), count, refused);
    if (made[0].size == 0) {
        CopyThroughRing(input, made, std::move(fd), synced, record, meter, nullptr);
        return;
    }
    if (made[0].size < count) {
        std::unique_ptr<char[]> buffer;
        CopyStepOf(input, made[0], fd.Get(), made[0].size, count - made[0].size, buffer);
    }
    meter.Add(static_cast<std::size_t>(count));
    record.ConfirmOwn();
    PlacePiece(made[0]);
    synced.Hand(fd.Release(), made[0].name);
    if (withBytes == 1)
        return;
    copiers.Start(1);
    for (bool done = false; !done;) {
        const auto [news, ended] = copiers.AwaitCopied();
        meter.Add(static_cast<std::size_t>(news));
        StopIfRequested(Operation::Split, input.Name());
        done = ended;
    }
    copiers.Stop();
}

// Removes a file the split made (a piece, or its checksum file) only while
// its name still leads to the file the split created, holding what it
// wrote; of a split taken over by another run (placedToo false), only one
// not yet put in place: under its hidden name, which no other run makes, it
// is this split's alone, while its own name may lead to the other run's
// file by now. error (null on the way out of the process) hears which could
// not be removed; removed and left note what was done.
void RemoveMade(const MadePiece& piece, OperationError* error, bool& removed, bool& left, bool placedToo = true) noexcept
{
    if (!piece.made || (piece.placed && !placedToo))
        return;
    struct stat status;
    const std::string& path = piece.placed ? piece.name : piece.making;
    if (::lstat(path.c_str(), &status) != 0 || !(IdentityOf(status) == piece.file))
        return;  // gone, or another file now: nothing of the split's is left there
    if (static_cast<std::uint64_t>(status.st_size) != piece.size) {
        left = true;  // another program wrote to it: it stays, with that program's bytes
        if (error)
            error->AddNotPutBack(piece.name, 0);
        return;
    }
    if (::unlink(path.c_str()) == 0) {
        removed = true;
        return;
    }
    left = true;
    if (error)
        error->AddNotPutBack(piece.name, errno);
}

// Removes the checksum file made, then the pieces made, last first (see
// RemoveMade, placedToo as there); then syncs the directory. error (null on
// the way out of the process) hears that they were removed, or which could
// not be. Returns whether none is left.
bool RemovePieces(
    const std::vector<MadePiece>& made, const MadePiece& checksum, OperationError* error, bool placedToo = true) noexcept
{
    bool removed = false, left = false;
    RemoveMade(checksum, error, removed, left, placedToo);
    for (auto piece = made.rbegin(); piece != made.rend(); ++piece)
        RemoveMade(*piece, error, removed, left, placedToo);
    if (removed && error)
        error->SetUndone();
    return !left && SyncDirectory("") == 0;
}

// The record of the split of source into pieces of baseName, held by this
// split, with what killed splits of it left taken back first (see
// FinishKilledRuns and RemoveKilledSplit).
RunRecord TakeSplitRecord(const std::string& source, const std::string& baseName, const NoticeFn& notice)
{
    RunRecord record = RunRecord::ForSplit(baseName);
    FinishKilledRuns(record, Operation::Split, source, baseName, std::nullopt, [&](const RecordFacts& killed) {
        // The record of a split of this base name, whose pieces are the
        // ones it names: any other is no record of the program's.
        const auto& facts = std::get<SplitFacts>(killed);
        if (facts.base != baseName || facts.pieces != static_cast<std::uint64_t>(PiecesOf(facts.size))
            || (!facts.checksumName.empty() && facts.checksumName != ChecksumFileOf(baseName)))
            throw OperationError(Operation::Split, Action::Read, source, Fault::RecordUnreadable, record.TakenPath());
        return RemoveKilledSplit(facts, source, record);
    }, notice);
    return record;
}

// The pieces a split of a source of size bytes makes, by name.
std::vector<MadePiece> PiecesToMake(const std::string& baseName, std::uint64_t size)
{
    std::vector<MadePiece> made(static_cast<std::size_t>(PiecesOf(size)));
    for (std::size_t piece = 0; piece < made.size(); ++piece) {
        made[piece].name = PieceName(static_cast<std::int64_t>(piece), baseName);
        made[piece].making = MadeName("", made[piece].name, "piece");
    }
    return made;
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

namespace {

// Makes the empty pieces from first on, after every piece with bytes is in
// place, each handed to synced, the record confirmed this split's own
// before each; with digests, each empty piece's goes with the others.
void MakeEmptyPieces(std::vector<MadePiece>& made, std::size_t first, SyncBehind& synced, const RunRecord& record,
    SplitDigests* digests)
{
    for (std::size_t piece = first; piece < made.size(); ++piece) {
        record.ConfirmOwn();
        Descriptor empty = CreatePiece(made[piece]);
        if (digests)
            digests->pieces.push_back(digests->piece.HexDigest());
        PlacePiece(made[piece]);
        synced.Hand(empty.Release(), made[piece].name);
    }
}

// Whether the split of baseName can write its checksum file: nothing is
// under its name, in any form, and the name is not too long for the
// directory. Where it cannot, notice hears so, and the split goes on
// without one.
bool ChecksumFileWanted(const MadePiece& checksum, const NoticeFn& notice)
{
    const long most = ::pathconf(".", _PC_NAME_MAX);
    int err = 0;
    if (most > 0 && checksum.name.size() > static_cast<std::size_t>(most))
        err = ENAMETOOLONG;
    else if (IdentityAt(checksum.name, false))
        err = EEXIST;
    if (err != 0 && notice) {
        Notice told{Notice::Kind::NoChecksumFile, Operation::Split, checksum.name};
        told.err = err;
        notice(told);
    }
    return err == 0;
}

// Writes the checksum file of the pieces made, with the digests made of
// them, and puts it under its name, never over anything: written whole and
// synced under its hidden name, named with the sha256 of its text in the
// record's last version, then renamed. Where something came under its name
// meanwhile, the hidden file goes again, notice hears so, and the split
// ends without one. A stop requested meanwhile is carried out first (see
// StopIfRequested, about source). Throws OperationError; checksum says
// what was made.
void PutChecksumFile(MadePiece& checksum, const std::vector<MadePiece>& made, SplitDigests& digests,
    const std::string& source, RunRecord& record, SplitFacts facts, const NoticeFn& notice)
{
    StopIfRequested(Operation::Split, source);
    const std::string& baseName = facts.base;
    std::string text;
    for (std::size_t piece = 0; piece < made.size(); ++piece)
        text += ChecksumLine(digests.pieces[piece], made[piece].name);
    text += ChecksumLine(digests.whole.HexDigest(), baseName);
    int err = 0;
    record.ConfirmOwn();
    Descriptor fd = CreateNew(checksum.making, checksum.file, err);
    if (err != 0)
        throw OperationError(Operation::Split, Action::Create, checksum.name, err);
    checksum.made = true;
    if ((err = FullWrite(fd.Get(), text, checksum.size)) != 0)
        throw OperationError(Operation::Split, Action::Write, checksum.name, err);
    if ((err = SyncData(fd.Get())) != 0)
        throw OperationError(Operation::Split, Action::Sync, checksum.name, err);
    if (const int closed = CloseDescriptor(fd.Release()))
        throw OperationError(Operation::Split, Action::Close, checksum.name, closed);
    if (record.HasOwnRecord()) {
        ContentHash hash(HashAlgorithm::Sha256);
        hash.Add(text);
        facts.checksumName = checksum.name;
        facts.checksumSize = text.size();
        facts.checksumSha256 = hash.HexDigest();
        record.Write(facts);
    }
    record.ConfirmOwn();
    if ((err = RenameNoReplace(checksum.making, checksum.name)) == EEXIST) {
        bool removed = false, left = false;
        RemoveMade(checksum, nullptr, removed, left);
        checksum.made = false;
        if (notice) {
            Notice told{Notice::Kind::NoChecksumFile, Operation::Split, checksum.name};
            told.err = EEXIST;
            notice(told);
        }
        return;
    }
    if (err != 0)
        throw OperationError(Operation::Split, Action::Create, checksum.name, err);
    checksum.placed = true;
    if ((err = SyncDirectory("")) != 0)
        throw OperationError(Operation::Split, Action::Sync, ".", err);
}

// The way back of a split that failed (error) or was stopped (null on the
// way out of the process): the copying threads, the syncs and the reader
// end before anything is taken back, so that no piece is made, written or
// open after that; then the checksum file and the pieces it made go, and
// the record with them. A split taken over by another run (Fault::TakenOver,
// or found so here) removes only what lies under its hidden names, and
// leaves the record and the names of the pieces and the checksum file to
// that run.
void TakeBackFailedSplit(OperationError* error, std::vector<MadePiece>& made, const MadePiece& checksum,
    PieceCopiers& copiers, SyncBehind& synced, ReadStream& input, RunRecord& record) noexcept
{
    copiers.Stop();
    synced.Abandon();
    input.Close();
    if ((error && error->fault() == Fault::TakenOver) || !record.StillOwn()) {
        RemovePieces(made, checksum, nullptr, false);
        return;
    }
    if (RemovePieces(made, checksum, error)) {
        try {
            record.Remove();
        } catch (...) {
            // it stays, and the next split proves and removes what is left
        }
    }
}

// The split SplitFile promises, whose failures are OperationErrors or not.
SplitResult SplitInto(const std::string& source, const ProgressFn& progress, const NoticeFn& notice,
    const SplitOptions& options)
{
    ReadStream input;
    input.Open(source, Operation::Split);
    input.LockShared();
    const std::string baseName = BaseName(source);
    RunRecord record = TakeSplitRecord(source, baseName, notice);
    std::vector<MadePiece> made = PiecesToMake(baseName, input.Size());
    RefuseUnmakeablePieces(baseName, static_cast<std::int64_t>(made.size()));
    MadePiece checksum;
    checksum.name = ChecksumFileOf(baseName);
    checksum.making = MadeName("", checksum.name, "checksum");
    // Made before any piece, so that the digests' lane is the only thread
    // beside the copy, and nothing is made when the memory runs out here.
    std::optional<SplitDigests> digests;
    if (options.checksumFile && ChecksumFileWanted(checksum, notice))
        digests.emplace();
    const SplitFacts facts{AbsolutePath(source), input.Size(), baseName, made.size()};
    ProgressMeter meter(progress, input.Size());
    // The pieces that hold bytes are made first; an empty last piece is
    // made last, after every other is in place (see RemoveKilledSplit).
    const auto withBytes = static_cast<std::size_t>((input.Size() + PieceSize - 1) / PieceSize);
    SyncBehind synced(Operation::Split);  // each piece goes to the disk while the next ones are written
    PieceCopiers copiers(input, made, withBytes, synced, record);
    SplitDigests* const hashing = digests ? &*digests : nullptr;
    // Made before the work, so that nothing is allocated once it is done:
    // a split on the disk is never reported as failed.
    SplitResult result{input.Size(), static_cast<std::int64_t>(made.size()), checksum.name};
    // From the record's first version on, whatever fails is taken back, the
    // record with it.
    WithUndo(Operation::Split, [&] {
        if (!record.Write(facts) && notice)
            notice({Notice::Kind::NoRecord, Operation::Split, baseName, 0, record.Path()});
        meter.StartFile(source);
        if (withBytes > 0)
            CopyPiecesWithBytes(input, made, withBytes, synced, copiers, record, meter, hashing);
        MakeEmptyPieces(made, withBytes, synced, record, hashing);
        synced.Finish();
        if (const int err = SyncDirectory(""))
            throw OperationError(Operation::Split, Action::Sync, ".", err);
        // The checksum file comes only once every piece is on the disk, so
        // that it never names a piece that a power cut could take away.
        if (hashing)
            PutChecksumFile(checksum, made, *hashing, source, record, facts, notice);
        // The end is told before the record goes, so that between the
        // record's going and the caller's success nothing is left to do.
        meter.Finish();
        record.Remove();
    }, [&](OperationError* error) noexcept {
        TakeBackFailedSplit(error, made, checksum, copiers, synced, input, record);
    });
    if (!checksum.placed)
        result.checksumFile.clear();
    return result;
}

}  // namespace

SplitResult SplitFile(const std::string& source, const ProgressFn& progress, const NoticeFn& notice,
    const SplitOptions& options)
{
    SplitResult result;
    ReportingFailures(Operation::Split, [&] { result = SplitInto(source, progress, notice, options); });
    return result;
}

}  // namespace zorvaku
