#include "fileops/record.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "fileops/paths.h"

namespace zorvaku {

namespace {

// The longest name a file system takes, in bytes (FAT and exFAT count
// UTF-16 units, of which a byte is never fewer).
constexpr std::size_t NameMax = 255;
// The longest tag: the machine's and the boot's hashes, 8 hex digits each,
// "-", the process id and "-", its start, in hex.
constexpr std::size_t TagMax = 8 + 8 + 1 + 8 + 1 + 16;
// What a made file's name adds to the record's: "." tag "." and its state,
// "new" or "claim".
constexpr std::size_t MadeExtra = 1 + TagMax + 1 + 5;
constexpr std::string_view FreshState = "new", ClaimState = "claim";

std::string Hex(std::uint64_t value, int digits)
{
    char text[17];
    std::snprintf(text, sizeof text, "%0*llx", digits, static_cast<unsigned long long>(value));
    return text;
}

// The name, hidden, of a file the program keeps beside name: "." name
// suffix, or, where that and a made file's name would be too long, the
// start of name cut before a UTF-8 character (never inside one), "~" and a
// hash of the whole.
std::string HiddenName(const std::string& name, const std::string& suffix)
{
    const std::size_t room = NameMax - MadeExtra - suffix.size() - 1;
    if (name.size() <= room)
        return "." + name + suffix;
    // Appended piece by piece: GCC 12 at -O2 warns, wrongly, of overlapping
    // copies (-Wrestrict) where a literal goes before a temporary string.
    std::string hash = "~";
    hash += Hex(Fnv1a(name), 16);
    std::size_t keep = room - hash.size();
    for (int back = 0; back < 3 && keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80; ++back)
        --keep;
    std::string hidden = ".";
    hidden.append(name, 0, keep);
    hidden += hash;
    hidden += suffix;
    return hidden;
}

// The directory part of path and the name after it: "a/b" gives "a", "b";
// "/b" gives "/", "b"; "b" gives "", "b".
std::pair<std::string, std::string> SplitPath(const std::string& path)
{
    std::string name = BaseName(path);
    if (name.size() == path.size())
        return {"", std::move(name)};
    const std::size_t slash = path.size() - name.size() - 1;
    return {slash == 0 ? "/" : path.substr(0, slash), std::move(name)};
}

// directory made absolute, through its links where it exists.
std::string AbsoluteDirectory(const std::string& directory)
{
    int err = 0;
    std::string real = RealPath(directory.empty() ? "." : directory, err);
    return err == 0 ? real : AbsolutePath(directory.empty() ? "." : directory);
}

std::string Joined(const std::string& directory, const std::string& name)
{
    if (directory.empty())
        return name;
    return directory == "/" ? "/" + name : directory + "/" + name;
}

// Where path leads through symbolic links, also to a name that does not
// exist yet (a link to a file a join is about to make): the record lies
// beside the file, whichever of its names a run is given.
std::string LinkTarget(std::string path)
{
    for (int hops = 0; hops < 40; ++hops) {
        struct stat status;
        if (::lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode))
            break;
        char target[PATH_MAX];
        const ssize_t length = ::readlink(path.c_str(), target, sizeof target);
        if (length <= 0 || static_cast<std::size_t>(length) == sizeof target)
            break;
        const std::string to(target, static_cast<std::size_t>(length));
        const std::string directory = SplitPath(path).first;
        path = to[0] == '/' || directory.empty() ? to : Joined(directory, to);
    }
    return path;
}

// When process pid started, in clock ticks since the boot; none when no
// such process is running here. Throws OperationError of operation when
// the system cannot tell: whether a run lives is never guessed.
std::optional<std::uint64_t> StartedAt(std::uint64_t pid, Operation operation)
{
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    int err = 0;
    const std::string stat = FirstLineOf(path, err);
    if (err == ENOENT || err == ESRCH)
        return std::nullopt;
    if (err != 0)
        throw OperationError(operation, Action::Read, path, err);
    const std::size_t name = stat.rfind(')');  // the command's name may hold anything but ends here
    if (name == std::string::npos)
        return std::nullopt;
    std::istringstream fields(stat.substr(name + 1));
    std::string field;
    for (int i = 3; i <= 22 && fields >> field; ++i) {
        if (i == 22)
            return std::strtoull(field.c_str(), nullptr, 10);
    }
    return std::nullopt;
}

// What the run that wrote a record, or made a file, is doing.
enum class Writer { Gone, Alive, Elsewhere };

// What the run of process pid, started at started, of the machine and boot
// of the hashes given is doing. Throws as StartedAt.
Writer RunOf(std::uint64_t host, std::uint64_t boot, std::uint64_t pid, std::uint64_t started, Operation operation)
{
    const RecordWriter& self = ThisProcess();
    if (host != (Fnv1a(self.host) & 0xFFFFFFFFu))
        return Writer::Elsewhere;
    if (boot != (Fnv1a(self.boot) & 0xFFFFFFFFu))
        return Writer::Gone;  // this machine has started again since
    return StartedAt(pid, operation) == started ? Writer::Alive : Writer::Gone;
}

// What the writer of a record is doing, told by its machine's name itself
// (not a hash of it), so that a record of another machine never passes for
// this one's. Throws as StartedAt.
Writer WriterOf(const RecordWriter& writer, Operation operation)
{
    if (writer.host != ThisProcess().host)
        return Writer::Elsewhere;
    return RunOf(Fnv1a(writer.host) & 0xFFFFFFFFu, Fnv1a(writer.boot) & 0xFFFFFFFFu, writer.pid, writer.started, operation);
}

// A run's tag read back: the hashes of its machine and boot, its process
// and start (see TagOf).
struct Tag {
    std::uint64_t host, boot, pid, started;
};

std::optional<Tag> ReadTag(std::string_view tag)
{
    const std::size_t first = tag.find('-'), second = tag.rfind('-');
    if (first != 16 || second == first || tag.size() > TagMax)
        return std::nullopt;
    const auto hex = [](std::string_view digits) -> std::optional<std::uint64_t> {
        if (digits.empty() || digits.size() > 16 || digits.find_first_not_of("0123456789abcdef") != std::string_view::npos)
            return std::nullopt;
        return std::strtoull(std::string(digits).c_str(), nullptr, 16);
    };
    const auto host = hex(tag.substr(0, 8)), boot = hex(tag.substr(8, 8));
    const auto pid = hex(tag.substr(first + 1, second - first - 1)), started = hex(tag.substr(second + 1));
    if (!host || !boot || !pid || !started)
        return std::nullopt;
    return Tag{*host, *boot, *pid, *started};
}

// What the run a tag names is doing. Throws as StartedAt.
Writer RunOf(const Tag& run, Operation operation)
{
    return RunOf(run.host, run.boot, run.pid, run.started, operation);
}

}  // namespace

std::string TagOf(const RecordWriter& writer)
{
    return Hex(Fnv1a(writer.host) & 0xFFFFFFFFu, 8) + Hex(Fnv1a(writer.boot) & 0xFFFFFFFFu, 8) + "-"
        + Hex(writer.pid, 1) + "-" + Hex(writer.started, 1);
}

namespace {

const std::string& ThisRunsTag()
{
    // Made once and never destroyed: the way back of a run cut short by
    // exit() needs it after the program's other statics are gone.
    static const std::string& tag = *new std::string(TagOf(ThisProcess()));
    return tag;
}

// A file the program made beside the user's: "<stem>.<tag>.<state>".
struct Made {
    std::string stem;
    Tag run;  // the run that made it
    std::string state;
};

// The parts of name, when it is the name of a file the program made.
std::optional<Made> ReadMadeName(const std::string& name)
{
    if (name.empty() || name[0] != '.' || name.find(".zorvaku-") == std::string::npos)
        return std::nullopt;
    const std::size_t last = name.rfind('.');
    if (last == std::string::npos || last == 0)
        return std::nullopt;
    const std::size_t before = name.rfind('.', last - 1);
    if (before == std::string::npos || before == 0)
        return std::nullopt;
    const std::string state = name.substr(last + 1);
    const auto run = ReadTag(std::string_view(name).substr(before + 1, last - before - 1));
    if ((state != FreshState && state != ClaimState) || !run)
        return std::nullopt;
    return Made{name.substr(0, before), *run, state};
}

// Whether what lies at path (not followed) is this user's.
bool IsThisUsers(const std::string& path)
{
    struct stat status;
    return ::lstat(path.c_str(), &status) == 0 && status.st_uid == ::geteuid();
}

// The first bytes of the file open in fd, as many as a record's head holds
// at most. err: the errno of a read that failed.
std::string HeadOf(int fd, std::uint64_t size, int& err)
{
    std::string text(static_cast<std::size_t>(std::min<std::uint64_t>(size, RecordHeadMax)), '\0');
    text.resize(FullReadAt(fd, text.data(), text.size(), 0, err));
    return text;
}

// What the record file open in fd, of size bytes, holds: all of it, when it
// is no longer than a record that starts as it starts can be (see
// RecordSizeBound) and may hold a record (see MayHoldRecord); none
// otherwise, and then it has not been held in memory. err: the errno of a
// read that failed.
std::optional<std::string> ReadBounded(int fd, std::uint64_t size, int& err)
{
    std::string text = HeadOf(fd, size, err);
    if (err != 0 || size > RecordSizeBound(text) || !MayHoldRecord(fd, size, err))
        return std::nullopt;
    const std::size_t head = text.size();
    text.resize(static_cast<std::size_t>(size));
    text.resize(head + FullReadAt(fd, text.data() + head, text.size() - head, head, err));
    return err == 0 ? std::optional(std::move(text)) : std::nullopt;
}

// Whether the record file at path is a join's whose output leads now to the
// file of identity output: read as untrusted, unlocked, only to know whose
// it is.
bool LeadsTo(const std::string& path, std::optional<FileIdentity> output)
{
    int err = 0;
    const Descriptor fd = OpenRegularNoFollow(path, err);
    struct stat status;
    if (!output || !fd.IsOpen() || ::fstat(fd.Get(), &status) != 0)
        return false;
    const std::string head = HeadOf(fd.Get(), static_cast<std::uint64_t>(status.st_size), err);
    const auto named = err == 0 ? JoinOutputIn(head) : std::nullopt;
    return named && IdentityAt(*named, true) == output;
}

// Whether the file open in fd is the one path names now.
bool StillAt(int fd, const std::string& path)
{
    struct stat held, named;
    return ::fstat(fd, &held) == 0 && held.st_nlink > 0 && ::lstat(path.c_str(), &named) == 0
        && IdentityOf(held) == IdentityOf(named);
}

}  // namespace

const RecordWriter& ThisProcess()
{
    // Never destroyed, as ThisRunsTag.
    static const RecordWriter& self = *new RecordWriter([] {
        char host[256] = {};
        ::gethostname(host, sizeof host - 1);
        const auto pid = static_cast<std::uint64_t>(::getpid());
        int err = 0;
        const std::string boot = FirstLineOf("/proc/sys/kernel/random/boot_id", err);
        if (err != 0)
            throw OperationError(Operation::Join, Action::Read, "/proc/sys/kernel/random/boot_id", err);
        return RecordWriter{host, boot, pid, StartedAt(pid, Operation::Join).value_or(0)};
    }());
    return self;
}

std::string MadeName(const std::string& directory, const std::string& name, const std::string& what)
{
    return Joined(directory, HiddenName(name, ".zorvaku-" + what) + "." + ThisRunsTag() + "." + std::string(FreshState));
}

// A record found and read: its open file and what it says.
struct RunRecord::Found {
    Descriptor fd;
    RecordFacts facts;
};

// What lies beside the files, in the record's directory: this run's record
// name and its other names (a join's records under other names of the
// output), and the claims of runs that are gone.
struct RunRecord::Beside {
    std::vector<std::string> records;  // whole paths, this record's first when it is there
    std::vector<std::string> claims;   // of killed runs
};

RunRecord::RunRecord(std::string directory, std::string name, std::string file, Operation operation)
    : directory_(std::move(directory))
    , path_(Joined(directory_, name))
    , file_(std::move(file))
    , operation_(operation)
{
}

RunRecord RunRecord::ForJoin(const std::string& output)
{
    auto [directory, name] = SplitPath(LinkTarget(output));
    directory = AbsoluteDirectory(directory);
    std::string file = Joined(directory, name);
    return RunRecord(directory, HiddenName(name, ".zorvaku-join"), std::move(file), Operation::Join);
}

RunRecord RunRecord::ForSplit(const std::string& baseName)
{
    const std::string directory = AbsoluteDirectory("");
    return RunRecord(directory, HiddenName(baseName, ".zorvaku-split"), baseName, Operation::Split);
}

void RunRecord::RemoveHalfMade(const std::vector<std::string>& names) const
{
    for (const std::string& name : names) {
        const auto made = ReadMadeName(name);
        if (!made || made->state != FreshState || RunOf(made->run, operation_) != Writer::Gone)
            continue;
        // Another user's is not this run's to remove.
        if (const std::string path = Joined(directory_, name); IsThisUsers(path))
            ::unlink(path.c_str());
    }
}

RunRecord::Beside RunRecord::Look(
    const std::vector<std::string>& names, const std::string& file, std::optional<FileIdentity> output) const
{
    Beside beside;
    const std::string kind = operation_ == Operation::Join ? ".zorvaku-join" : ".zorvaku-split";
    const std::string own = BaseName(path_);

    for (const std::string& name : names) {
        if (name[0] != '.' || name.find(".zorvaku-") == std::string::npos)
            continue;
        const std::string path = Joined(directory_, name);
        if (name == own) {
            beside.records.insert(beside.records.begin(), path);
            continue;
        }
        if (operation_ == Operation::Join && name.ends_with(kind)) {
            if (LeadsTo(path, output))
                beside.records.push_back(path);  // a record under another name of the output
            continue;
        }
        // A claim: of this record, or of a join's under another name of its
        // output; a claim of any other file is another matter.
        const auto made = ReadMadeName(name);
        if (!made || made->state != ClaimState || !made->stem.ends_with(kind)
            || (made->stem != own && !LeadsTo(path, output)))
            continue;
        const Writer writer = RunOf(made->run, operation_);
        if (writer == Writer::Alive)
            throw OperationError(operation_, Action::Open, file, Fault::Busy, path);
        if (writer == Writer::Elsewhere) {
            OperationError error(operation_, Action::Open, file, Fault::Busy, path);
            error.SetEvidence(Evidence{Evidence::Kind::OtherMachine, {}, 0, 0});
            throw error;
        }
        if (IsThisUsers(path))
            beside.claims.push_back(path);
    }
    return beside;
}

std::optional<RunRecord::Found> RunRecord::Examine(const std::string& path, const std::string& file) const
{
    const auto refuse = [&](Fault fault, Evidence evidence) {
        OperationError error(operation_, fault == Fault::Busy ? Action::Open : Action::Read, file, fault, path);
        error.SetEvidence(std::move(evidence));
        throw error;
    };
    int err = 0;
    Descriptor fd = OpenRegularNoFollow(path, err);
    if (!fd.IsOpen() && err == ENOENT)
        return std::nullopt;
    if (!fd.IsOpen() && err == 0)
        refuse(Fault::RecordUnreadable, Evidence{});  // a link, a FIFO, a directory …
    if (!fd.IsOpen())
        throw OperationError(operation_, Action::Read, path, err);
    if (const int locked = TryLock(fd.Get(), LOCK_EX); locked == EWOULDBLOCK)
        refuse(Fault::Busy, Evidence{});
    else if (locked != 0)
        throw OperationError(operation_, Action::Read, path, locked);
    struct stat status;
    if (::fstat(fd.Get(), &status) != 0)
        throw OperationError(operation_, Action::Read, path, errno);
    std::optional<RecordContents> record;
    if (const auto text = ReadBounded(fd.Get(), static_cast<std::uint64_t>(status.st_size), err))
        record = ParseRecord(*text);
    else if (err != 0)
        throw OperationError(operation_, Action::Read, path, err);
    const bool ofThisKind =
        record && (operation_ == Operation::Join ? std::holds_alternative<JoinFacts>(record->facts)
                                                 : std::holds_alternative<SplitFacts>(record->facts));
    if (!ofThisKind)
        refuse(Fault::RecordUnreadable, Evidence{});
    switch (WriterOf(record->writer, operation_)) {
    case Writer::Alive: refuse(Fault::Busy, Evidence{}); break;
    case Writer::Elsewhere: refuse(Fault::Busy, Evidence{Evidence::Kind::OtherMachine, record->writer.host, 0, 0}); break;
    case Writer::Gone: break;
    }
    return Found{std::move(fd), std::move(record->facts)};
}

bool RunRecord::Claim(const std::string& from, Found& found, const std::string& file)
{
    const std::string claim = path_ + "." + ThisRunsTag() + "." + std::string(ClaimState);
    if (const int err = MoveToOwnName(from, claim); err == ENOENT)
        return false;  // another run took it first
    else if (err != 0)
        throw OperationError(operation_, Action::Write, from, err);
    if (!StillAt(found.fd.Get(), claim)) {
        // Another file came under from since it was read: it goes back, and
        // whoever put it there is at work on these files.
        if (RenameNoReplace(claim, from) != 0)
            throw OperationError(operation_, Action::Open, file, Fault::Busy, claim);
        return false;
    }
    taken_ = std::move(found.fd);
    takenFrom_ = from;
    claimPath_ = claim;
    return true;
}

void RunRecord::ReleaseTaken() noexcept
{
    if (taken_.IsOpen() && StillAt(taken_.Get(), claimPath_))
        RenameNoReplace(claimPath_, takenFrom_);
    taken_.Reset();
}

std::optional<RecordFacts> RunRecord::TakeKilled(const std::string& file, std::optional<FileIdentity> output)
{
    // A record renamed or replaced between the look and the claim is looked
    // at again; one that keeps changing is another run's.
    for (int attempt = 0; attempt < 16; ++attempt) {
        int err = 0;
        const std::vector<std::string> names = NamesIn(directory_, err);
        if (attempt == 0)
            RemoveHalfMade(names);
        const Beside beside = Look(names, file, output);
        std::vector<std::string> candidates = beside.claims;
        for (const std::string& record : beside.records) {
            struct stat status;
            if (record == path_ && ::lstat(record.c_str(), &status) == 0 && S_ISREG(status.st_mode)
                && status.st_uid != ::geteuid()) {
                blocked_ = true;  // another user's: left alone, and this run makes no record
                continue;
            }
            candidates.insert(record == path_ ? candidates.begin() : candidates.end(), record);
        }
        bool lost = false;
        for (const std::string& candidate : candidates) {
            std::optional<Found> found = Examine(candidate, file);
            if (!found)
                continue;
            if (!Claim(candidate, *found, file)) {
                lost = true;
                break;
            }
            return std::move(found->facts);
        }
        if (!lost)
            return std::nullopt;
    }
    throw OperationError(operation_, Action::Open, file, Fault::Busy, path_);
}

void RunRecord::ConfirmTaken() const
{
    if (!taken_.IsOpen() || !StillAt(taken_.Get(), claimPath_))
        throw OperationError(operation_, Action::Open, file_, Fault::Busy, takenFrom_);
}

void RunRecord::DropTaken()
{
    ConfirmTaken();
    if (::unlink(claimPath_.c_str()) != 0 && errno != ENOENT)
        throw OperationError(operation_, Action::Remove, takenFrom_, errno);
    taken_.Reset();
    if (const int err = SyncDirectory(directory_))
        throw OperationError(operation_, Action::Sync, directory_, err);
}

bool RunRecord::Write(const RecordFacts& facts)
{
    const bool first = !written_;
    if (first && blocked_)
        return false;
    // The text is made before the fresh file, so that nothing is left half
    // made when the memory runs out making it.
    const std::string text = RecordText({ThisProcess(), facts});
    const std::string freshPath = path_ + "." + ThisRunsTag() + "." + std::string(FreshState);
    // The name Remove takes the record out under is made before the record
    // stands, so that removing it, which a take-back does, needs no memory.
    if (leaving_.empty())
        leaving_ = path_ + "." + ThisRunsTag() + "." + std::string(ClaimState);
    int err = 0;
    Action failed = Action::Create;
    Descriptor fresh = WriteFresh(freshPath, text, err, failed);
    if (!fresh.IsOpen()) {
        if (first && failed != Action::Sync)
            return false;  // no record can be made here: the run goes on without one
        throw OperationError(operation_, failed, path_, err);
    }
    try {
        PutInPlace(freshPath, first);
    } catch (...) {
        ::unlink(freshPath.c_str());
        throw;
    }
    held_ = std::move(fresh);
    written_ = true;
    if ((err = SyncDirectory(directory_)) != 0)
        throw OperationError(operation_, Action::Sync, directory_, err);
    return true;
}

Descriptor RunRecord::WriteFresh(const std::string& freshPath, const std::string& text, int& err, Action& failed)
{
    // A new file, so that nothing that is there (a user's file, a link) is
    // ever written over; written by its user alone, since what it says
    // decides what a rerun cuts.
    FileIdentity made;
    Descriptor fresh = CreateNew(freshPath, made, err, 0644);
    if (!fresh.IsOpen()) {
        failed = Action::Create;
        return fresh;
    }
    std::uint64_t written = 0;
    failed = Action::Write;
    if ((err = TryLock(fresh.Get(), LOCK_EX)) == 0 && (err = FullWrite(fresh.Get(), text, written)) == 0) {
        failed = Action::Sync;
        err = SyncData(fresh.Get());
    }
    if (err != 0) {
        ::unlink(freshPath.c_str());
        fresh.Reset();
    }
    return fresh;
}

void RunRecord::PutInPlace(const std::string& freshPath, bool first)
{
    const auto busy = [&] { return OperationError(operation_, Action::Open, file_, Fault::Busy, path_); };
    int err = 0;
    if (first) {
        // Where no record is: a record that came meanwhile is another run's.
        if ((err = RenameNoReplace(freshPath, path_)) == EEXIST)
            throw busy();
    } else if (!StillAt(held_.Get(), path_)) {
        throw busy();  // another run took it
    } else if ((err = ExchangeNames(freshPath, path_)) == 0) {
        // Over this run's own version alone: what the swap took out of
        // place must be it, or it goes back.
        if (!StillAt(held_.Get(), freshPath)) {
            ExchangeNames(freshPath, path_);
            throw busy();
        }
        ::unlink(freshPath.c_str());
    } else if (err == EINVAL || err == ENOSYS || err == EOPNOTSUPP) {
        err = ::rename(freshPath.c_str(), path_.c_str()) == 0 ? 0 : errno;  // no swap here: looked at just before
    }
    if (err != 0)
        throw OperationError(operation_, Action::Write, path_, err);
}

void RunRecord::Remove()
{
    if (held_.IsOpen()) {
        // Taken out of its name first, to a name of this run's own, and only
        // then removed, once it proves to be this run's: a record another
        // run put there meanwhile goes back, and this run has not ended well.
        const std::string& leaving = leaving_;
        if (const int err = MoveToOwnName(path_, leaving); err != 0) {
            if (err != ENOENT)
                throw OperationError(operation_, Action::Remove, path_, err);
            struct stat held;
            if (::fstat(held_.Get(), &held) != 0 || held.st_nlink > 0)
                throw OperationError(operation_, Action::Open, file_, Fault::Busy, path_);  // under another name
        } else if (!StillAt(held_.Get(), leaving)) {
            RenameNoReplace(leaving, path_);
            throw OperationError(operation_, Action::Open, file_, Fault::Busy, path_);
        } else if (::unlink(leaving.c_str()) != 0 && errno != ENOENT) {
            throw OperationError(operation_, Action::Remove, leaving, errno);
        }
    }
    if (const int err = SyncDirectory(directory_))
        throw OperationError(operation_, Action::Sync, directory_, err);
    held_.Reset();
    written_ = false;
}

}  // namespace zorvaku
