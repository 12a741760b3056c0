#include "fileops/record/record.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "fileops/copy/interruption.h"
#include "fileops/system/paths.h"

// The state of the files beside a run, and the rules a rerun follows; the
// same, with the test that holds each rule, in docs/recovery.md.
//
// Names (<record>: ".<name>.zorvaku-join" beside a join's output,
// ".<base>.zorvaku-split" where a split's pieces go; <tag>: the run, see
// TagOf):
//   <record>                      a run's record, always whole (layout 4)
//   <record>.<tag>.new            a fresh version being written and synced
//   <record>.<tag>.claim          a killed run's record taken by the run of tag
//   <record>.<tag>.ending         a run's own record, out of its name to be removed
//   .<piece>.zorvaku-piece.<tag>.new  a split's piece not yet in place
//   .<base>.sha256.zorvaku-checksum.<tag>.new  a split's checksum file not yet in place
//   .zorvaku-run.<tag>.lease      the run's lease, a count it renews
//
// A run writes each version of its record as "<record>.<tag>.new", syncs
// it, and renames it onto <record> (the first where nothing is, a later
// one over its own version alone), then syncs the directory; it removes its
// record by renaming it to ".ending", proving it its own by its bytes, and
// removing that. A rerun, before it writes anything:
//  1. removes the ".new" files and leases of runs that are gone;
//  2. finds a killed run's record under <record>, under another name of a
//     join's output, or as the ".claim" or ".ending" of a run that is gone;
//     one of a live run is busy;
//  3. takes a record locked by another open file as busy, unread;
//  4. tells whether a writer lives by looking it up (machine, boot, pid
//     namespace, pid, start; in a namespace below this one or where this
//     /proc is not this namespace's, among the processes /proc shows, by
//     NSpid and state), or where it cannot be looked up (another machine, a
//     namespace /proc does not show, pid 1 here) by watching its lease, and
//     those of all such runs of this user's there, once, for
//     LeaseWatchSeconds: changed is alive, unchanged or missing is gone, a
//     lease of another user's is none;
//  5. reads the record as untrusted;
//  6. renames it to its own ".claim", which holds only when the claim's
//     bytes are the whole record it read;
//  7. proves by the bytes what the record says was written;
//  8. checks 6 again just before every cut and removal;
//  9. takes an empty piece for the split's only as its empty last piece,
//     every piece before it there and proved;
// 10. changes nothing, and puts the claim back, where it cannot prove;
// 11. removes a record with nothing to take back;
// 12. never removes a record but its own;
// 13. leaves another user's file under <record> alone, and runs without a
//     record (and every other file of another user's alone, unwaited for);
// 14. a run confirms its record still its own before every write and at
//     every renewal of its lease, and, once it is not, writes, cuts and
//     removes nothing more and never tells success.

namespace zorvaku {

namespace {

// The longest name a file system takes, in bytes (FAT and exFAT count
// UTF-16 units, of which a byte is never fewer).
constexpr std::size_t NameMax = 255;
// The longest tag: the hashes of the machine, the boot and the pid
// namespace, 8 hex digits each, "-", the process id and "-", its start, in
// hex.
constexpr std::size_t TagMax = 8 + 8 + 8 + 1 + 8 + 1 + 16;
// What a made file's name adds to the record's: "." tag "." and its state,
// "new", "claim", "ending" or "lease".
constexpr std::size_t MadeExtra = 1 + TagMax + 1 + 6;
constexpr std::string_view FreshState = "new", ClaimState = "claim", EndingState = "ending", LeaseState = "lease";
// How often a run renews its lease, and for how long a rerun watches the
// lease of a run it cannot look up.
constexpr auto RenewEvery = std::chrono::milliseconds(250);
constexpr auto WatchStep = std::chrono::milliseconds(50);
// How long a run whose record is away from its name, but not removed, waits
// for it to come back before it takes itself for taken over: a run that
// renamed it to claim it, taking it for a killed run's record it had read,
// puts it back once its bytes show otherwise, within a few looks. The run
// writes nothing while it waits.
constexpr auto PutBackGrace = std::chrono::seconds(1);
constexpr auto PutBackStep = std::chrono::milliseconds(10);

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

// directory made absolute, through its links where it exists, with no
// trailing '/' (but "/").
std::string AbsoluteDirectory(const std::string& directory)
{
    int err = 0;
    std::string absolute = RealPath(directory.empty() ? "." : directory, err);
    if (err != 0)
        absolute = AbsolutePath(directory.empty() ? "." : directory);
    while (absolute.size() > 1 && absolute.back() == '/')
        absolute.pop_back();  // "a/" as "a"
    return absolute;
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
        const std::string_view directory = DirectoryAndName(path).first;  // with its '/'
        path = to[0] == '/' || directory.empty() ? to : std::string(directory) + to;
    }
    return path;
}

// A process as /proc shows it: its state (a letter: 'Z' a zombie, 'X'
// dead, others living, 'T' stopped among them) and when it started, in
// clock ticks since the boot.
struct ProcessSeen {
    char state = 0;
    std::uint64_t started = 0;
};

// The process whose stat file is path (/proc/<pid>/stat, or /proc/self/stat);
// none when no such process is running here. err: the errno of a read that
// failed otherwise (0 when none did).
std::optional<ProcessSeen> SeenAt(const std::string& path, int& err)
{
    const std::string stat = FirstLineOf(path, err);
    if (err == ENOENT || err == ESRCH)
        err = 0;
    const std::size_t name = stat.rfind(')');  // the command's name may hold anything but ends here
    if (err != 0 || name == std::string::npos)
        return std::nullopt;
    std::istringstream fields(stat.substr(name + 1));
    ProcessSeen seen;
    std::string field;
    for (int i = 3; i <= 22 && fields >> field; ++i) {
        if (i == 3)
            seen.state = field[0];
        if (i == 22) {
            seen.started = std::strtoull(field.c_str(), nullptr, 10);
            return seen;
        }
    }
    return std::nullopt;
}

// Whether a process seen is dead: a zombie, which writes nothing ever
// again, or one being torn down.
bool Dead(const ProcessSeen& seen)
{
    return seen.state == 'Z' || seen.state == 'X';
}

// When this process started, as /proc/self shows it: right also where /proc
// is another pid namespace's, since "self" is this process whatever number
// it bears there; 0 when /proc cannot say.
std::uint64_t ThisProcessStarted()
{
    int err = 0;
    const auto seen = SeenAt("/proc/self/stat", err);
    return seen ? seen->started : 0;
}

// The inode of the namespace a link of /proc/<pid>/ns/ leads to
// ("pid:[4026531836]"); none when it cannot be read (another user's
// process, a zombie's, a kernel without it).
std::optional<std::uint64_t> NamespaceAt(const std::string& link)
{
    char text[64] = {};
    const ssize_t length = ::readlink(link.c_str(), text, sizeof text - 1);
    const char* open = length > 0 ? std::strchr(text, '[') : nullptr;
    if (!open)
        return std::nullopt;
    return std::strtoull(open + 1, nullptr, 10);
}

// The number the process of /proc/<pid> (given as process) has in its own
// pid namespace: the last of its "NSpid:" line; none when it cannot be read.
std::optional<std::uint64_t> InnermostPid(const std::string& process)
{
    int err = 0;
    const Descriptor fd(Retrying([&] { return ::open((process + "/status").c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY); }));
    char text[8192];
    const std::size_t got = fd.IsOpen() ? FullRead(fd.Get(), text, sizeof text - 1, err) : 0;
    const std::string_view status(text, got);
    const std::size_t line = status.find("\nNSpid:");
    if (line == std::string_view::npos)
        return std::nullopt;
    const std::size_t end = status.find('\n', line + 1);
    const std::string_view pids = status.substr(line + 7, end == std::string_view::npos ? end : end - line - 7);
    const std::size_t last = pids.find_last_of(" \t");
    if (last == std::string_view::npos || last + 1 == pids.size())
        return std::nullopt;
    return std::strtoull(std::string(pids.substr(last + 1)).c_str(), nullptr, 10);
}

std::uint64_t Hash32(std::string_view text)
{
    return Fnv1a(text) & 0xFFFFFFFFu;
}

RunId RunIdOf(const RecordWriter& writer)
{
    // A writer that could not name itself still knew its start (see
    // ThisProcessStarted); one of the layout before, or of a release that
    // did not say it, has 0 there, and its pid alone tells nothing.
    return {Hash32(writer.machine), Hash32(writer.boot), Hash32(std::to_string(writer.pidNamespace)), writer.pid,
        writer.started};
}

// The run of this process.
const RunId& ThisRun()
{
    static const RunId& self = *new RunId(RunIdOf(ThisProcess()));  // never destroyed, as ThisRunsTag
    return self;
}

// What the processes /proc shows tell of run, whose pid namespace is not
// this process's or whose /proc is not this process's namespace's: every
// process of a pid namespace that /proc shows one of is shown (a namespace
// made below the one /proc was mounted for), with its number in its own
// namespace (NSpid). So, where a process of run's namespace is seen, the
// run is alive when one of them bears its number and start, in whatever
// state but dead (stopped, 'T', is alive), and gone otherwise; where none
// is seen (an ancestor's namespace, a sibling's, one that has ended), it
// cannot be told. A process whose namespace cannot be read (another
// user's) but bears the run's number and start leaves it untold too, and
// so does a start counted in another time namespace, or none at all.
Writer LookUpAmongProcesses(const RunId& run)
{
    int err = 0;
    const std::vector<std::string> names = NamesIn("/proc", err);
    if (err != 0)
        return Writer::Unknown;
    const std::optional<std::uint64_t> ownTime = NamespaceAt("/proc/self/ns/time");
    bool seenSpace = false, perhaps = false;
    for (const std::string& name : names) {
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const std::string process = "/proc/" + name;
        const std::optional<std::uint64_t> space = NamespaceAt(process + "/ns/pid");
        if (space && Hash32(std::to_string(*space)) != run.space)
            continue;
        seenSpace = seenSpace || space.has_value();
        if (InnermostPid(process) != run.pid)
            continue;
        const std::optional<ProcessSeen> seen = SeenAt(process + "/stat", err);
        if (!seen || Dead(*seen))
            continue;  // gone meanwhile, or dead: no writer
        if (!space) {
            perhaps = perhaps || seen->started == run.started;
            continue;
        }
        if (run.started == 0)
            return Writer::Unknown;  // its number alone: perhaps another process's now
        if (seen->started == run.started)
            return Writer::Alive;
        if (NamespaceAt(process + "/ns/time") != ownTime)
            return Writer::Unknown;  // its start is counted from another boot time than this process reads
        return Writer::Gone;  // its number is another process's now
    }
    return seenSpace && !perhaps ? Writer::Gone : Writer::Unknown;
}

// What can be told from here of run, by looking it up: gone when it ran in
// an earlier boot of this machine; in this process's pid namespace, where
// this process's /proc is that namespace's, alive when the process of its
// pid and start lives (a zombie does not) and gone when none does; in
// another pid namespace, or where this /proc is not this namespace's, as
// the processes /proc shows tell it (see LookUpAmongProcesses); unknown
// where it cannot be looked up (another machine). Pid 1 of this process's
// namespace is never looked up: the host's init writes no record, and a run
// that is its namespace's init is told by its lease. The machine is told
// first, since another machine's boot is never this one's. Throws
// OperationError of operation when the system cannot tell: whether a run
// lives is never guessed.
Writer LookUp(const RunId& run, Operation operation)
{
    const RunId& self = ThisRun();
    if (run.machine != self.machine)
        return Writer::Unknown;
    if (run.boot != self.boot)
        return Writer::Gone;  // this machine has started again since
    const bool ownSpace = run.space == self.space;
    if (ownSpace && run.pid == 1)
        return Writer::Unknown;
    if (!ownSpace || !ThisProcess().named || run.started == 0)
        return LookUpAmongProcesses(run);
    const std::string path = "/proc/" + std::to_string(run.pid) + "/stat";
    int err = 0;
    const std::optional<ProcessSeen> seen = SeenAt(path, err);
    if (err != 0)
        throw OperationError(operation, Action::Read, path, err);
    return seen && !Dead(*seen) && seen->started == run.started ? Writer::Alive : Writer::Gone;
}

// A run's tag read back (see TagOf). A tag of the release before, without
// the namespace's hash, reads as a run that cannot be looked up.
std::optional<RunId> ReadTag(std::string_view tag)
{
    const std::size_t first = tag.find('-'), second = tag.rfind('-');
    if ((first != 24 && first != 16) || second == first || tag.size() > TagMax)
        return std::nullopt;
    const auto hex = [](std::string_view digits) -> std::optional<std::uint64_t> {
        if (digits.empty() || digits.size() > 16 || digits.find_first_not_of("0123456789abcdef") != std::string_view::npos)
            return std::nullopt;
        return std::strtoull(std::string(digits).c_str(), nullptr, 16);
    };
    const auto machine = hex(tag.substr(0, 8)), boot = hex(tag.substr(8, 8));
    const auto space = first == 24 ? hex(tag.substr(16, 8)) : std::optional<std::uint64_t>(0);
    const auto pid = hex(tag.substr(first + 1, second - first - 1)), started = hex(tag.substr(second + 1));
    if (!machine || !boot || !space || !pid || !started)
        return std::nullopt;
    return RunId{*machine, *boot, *space, *pid, first == 24 ? *started : 0};
}

std::string TagOf(const RunId& run)
{
    return Hex(run.machine, 8) + Hex(run.boot, 8) + Hex(run.space, 8) + "-" + Hex(run.pid, 1) + "-"
        + Hex(run.started, 1);
}

}  // namespace

std::string TagOf(const RecordWriter& writer)
{
    return TagOf(RunIdOf(writer));
}

namespace {

const std::string& ThisRunsTag()
{
    // Made once and never destroyed: the way back of a run cut short by
    // exit() needs it after the program's other statics are gone.
    static const std::string& tag = *new std::string(TagOf(ThisProcess()));
    return tag;
}

// The name, in directory, of the lease of the run of tag: a file of that
// run's own, holding a count it renews at a steady pace (see Lease).
std::string LeaseName(const std::string& tag)
{
    return ".zorvaku-run." + tag + "." + std::string(LeaseState);
}

// A file the program made beside the user's: "<stem>.<tag>.<state>".
struct Made {
    std::string stem;
    RunId run;  // the run that made it
    std::string tag;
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
    if ((state != FreshState && state != ClaimState && state != EndingState && state != LeaseState) || !run)
        return std::nullopt;
    return Made{name.substr(0, before), *run, name.substr(before + 1, last - before - 1), state};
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

// Whether the file open in fd holds text, every byte of it and no more,
// read into scratch, text.size() + 1 bytes made by the caller: so that
// nothing is allocated between a rename and its check (see HoldsRead).
bool Reads(int fd, const std::string& text, std::string& scratch)
{
    int err = 0;
    const std::size_t got = FullReadAt(fd, scratch.data(), scratch.size(), 0, err);
    return err == 0 && got == text.size() && scratch.compare(0, got, text) == 0;
}

// Whether what lies under path is, by its bytes, the record text that was
// read through fd and proved (or written through it): opened afresh by its
// name, it holds text whole, the writer with the facts; and fd is the file
// the name leads to, as far as the system tells. A view that reports a
// name's file for an open file (a layer that goes by paths) shows another
// run's record under the name by its bytes, whatever identities it
// reports. (A record is never written again in place: what was read
// through fd is what fd holds.) scratch: text.size() + 1 bytes, made before
// the rename this checks, so that the memory running out cannot leave a
// renamed record unchecked; allocates nothing.
bool HoldsRead(int fd, const std::string& path, const std::string& text, std::string& scratch)
{
    int err = 0;
    const Descriptor named = OpenRegularNoFollow(path, err);
    return named.IsOpen() && Reads(named.Get(), text, scratch) && StillAt(fd, path);
}

// Room for HoldsRead to read text back into.
std::string ScratchFor(const std::string& text)
{
    return std::string(text.size() + 1, '\0');
}

// What the lease at path says now, as a rerun of this user's reads it: the
// count of this user's regular file there (read never through a link);
// none where nothing is. A file of another user's there (or no regular
// file) is no lease of a run of this user's, whoever renews it: Foreign.
struct LeaseSeen {
    bool foreign = false;
    std::optional<std::string> count;
    bool operator==(const LeaseSeen&) const = default;
};

LeaseSeen ReadLease(const std::string& path)
{
    int err = 0;
    const Descriptor fd = OpenRegularNoFollow(path, err);
    struct stat status;
    if (!fd.IsOpen())
        return {err == 0, std::nullopt};  // err 0: something that is no regular file
    if (::fstat(fd.Get(), &status) != 0 || status.st_uid != ::geteuid())
        return {true, std::nullopt};
    char text[64];
    const std::size_t got = FullReadAt(fd.Get(), text, sizeof text, 0, err);
    return {false, std::string(text, got)};
}

}  // namespace

// Whether a run's record is still its own, shared by the run (see
// RunRecord::ConfirmOwn) and the thread that renews its lease, which looks
// at every renewal: the record's name, and the version the run holds in
// place (none while it holds none, or is taking it out of its name
// itself): its open file, its identity, its length and its last bytes (its
// check sum line, which every byte before it decides).
struct RecordOwnership {
    // What a look finds under the record's name.
    enum class Seen {
        Own,   // the version held (or none is held)
        Away,  // another file, or none, while the one held still has a name: a
               // run that took it for a killed run's may yet put it back
        Gone,  // none, and the one held has no name left: removed
    };

    std::mutex mutex;  // held while the version in place changes, and while it is looked at
    std::string path;
    int fd = -1;       // the version held, open (the run's own descriptor): -1 for none
    FileIdentity identity;
    std::uint64_t size = 0;
    std::array<char, 64> tail{};
    std::size_t tailSize = 0;
    std::atomic<bool> lost{false};

    // Notes text, open in held, as the version in place. With mutex held.
    void Hold(int held, const std::string& text) noexcept
    {
        struct stat status;
        fd = ::fstat(held, &status) == 0 ? held : -1;
        identity = fd < 0 ? FileIdentity{} : IdentityOf(status);
        size = text.size();
        tailSize = std::min(text.size(), tail.size());
        std::copy(text.end() - static_cast<std::ptrdiff_t>(tailSize), text.end(), tail.begin());
    }

    // What lies under the name now, opened afresh by it: the version held
    // when it is that file and ends in its bytes (a view that reports a
    // name's file for an open one shows another run's record there by its
    // bytes). A look that fails otherwise proves nothing: Own. With mutex
    // held; allocates nothing.
    Seen Look() const noexcept
    {
        if (fd < 0)
            return Seen::Own;
        struct stat held, named;
        const bool heldSeen = ::fstat(fd, &held) == 0;
        const int heldErr = errno;
        if (heldSeen && held.st_nlink == 0)
            return Seen::Gone;
        if (!heldSeen && heldErr != ENOENT && heldErr != ESTALE)
            return Seen::Own;
        const Descriptor name(Retrying(
            [&] { return ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); }));
        if (!name.IsOpen())
            return errno == ENOENT || errno == ELOOP ? Seen::Away : Seen::Own;
        std::array<char, 64> bytes;
        int err = 0;
        const bool same = ::fstat(name.Get(), &named) == 0 && IdentityOf(named) == identity
            && static_cast<std::uint64_t>(named.st_size) == size
            && FullReadAt(name.Get(), bytes.data(), tailSize, size - tailSize, err) == tailSize
            && std::equal(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(tailSize), tail.begin());
        return same ? Seen::Own : Seen::Away;
    }
};

namespace {

// The thread that renews the leases of the runs of this process, one for
// all of them, started with the first and never ended (as ThisRunsTag, it
// outlives the program's other statics on the way out of exit()). It
// waits while no run holds a lease. Each lease is made once its run has
// held it for RenewEvery and written afresh every RenewEvery from then on,
// by its name, so that whatever file lies under the name (a copy put in its
// place by a program that syncs or backs up files) is what is renewed;
// its close hands the change on as a close does (a network share's server
// shows it only then). At every renewal it first looks whether the run's
// record is still the run's own (see RecordOwnership): once it is not,
// another run took the run for gone, and the lease is neither renewed nor
// kept.
class LeaseRenewer {
public:
    static LeaseRenewer& Get()
    {
        static LeaseRenewer& renewer = *new LeaseRenewer;
        return renewer;
    }

    // Starts renewing the lease at path for the run whose record own tells
    // of; its number for Drop. Throws std::bad_alloc, and then renews
    // nothing: the thread is started before the lease is added, so that
    // nothing is left added, unknown to any run, to be renewed for as long
    // as the process lives.
    std::uint64_t Add(const std::string& path, std::shared_ptr<RecordOwnership> own)
    {
        std::lock_guard lock(mutex_);
        if (!started_) {
            std::thread thread;
            started_ = StartThread(thread, [this] { Renew(); }) == 0;
            if (started_)
                thread.detach();
        }
        Lease lease{path, std::move(own), false, std::chrono::steady_clock::now(), 0, std::nullopt};
        const std::uint64_t number = added_ + 1;
        leases_.emplace(number, std::move(lease));  // the last step that may fail: nothing is added where it does
        added_ = number;
        if (leases_.size() == 1)
            changed_.notify_all();
        return number;
    }

    // Stops renewing lease number, and removes its file. Nothing is made
    // or written for it from here on.
    void Drop(std::uint64_t number) noexcept
    {
        std::lock_guard lock(mutex_);
        const auto lease = leases_.find(number);
        if (lease == leases_.end())
            return;
        Unmake(lease->second);
        leases_.erase(lease);
    }

private:
    struct Lease {
        std::string path;
        std::shared_ptr<RecordOwnership> own;
        bool made;
        std::chrono::steady_clock::time_point since;
        unsigned long long count;
        std::optional<std::chrono::steady_clock::time_point> awaySince;  // the record found away from its name
    };

    // Removes the lease's file, where this run made it and it is still this
    // user's regular file.
    static void Unmake(Lease& lease) noexcept
    {
        struct stat status;
        if (lease.made && ::lstat(lease.path.c_str(), &status) == 0 && S_ISREG(status.st_mode)
            && status.st_uid == ::geteuid())
            ::unlink(lease.path.c_str());
        lease.made = false;
    }

    // Whether the run of lease still holds its record (or holds none): no
    // longer once it is removed, or away from its name for PutBackGrace.
    static bool RecordStillOwn(Lease& lease, std::chrono::steady_clock::time_point now) noexcept
    {
        if (!lease.own || lease.own->lost)
            return !lease.own;
        RecordOwnership::Seen seen;
        {
            std::lock_guard lock(lease.own->mutex);
            seen = lease.own->Look();
        }
        if (seen == RecordOwnership::Seen::Own)
            lease.awaySince.reset();
        else if (seen == RecordOwnership::Seen::Gone || (lease.awaySince && now - *lease.awaySince >= PutBackGrace))
            lease.own->lost = true;
        else if (!lease.awaySince)
            lease.awaySince = now;
        return !lease.own->lost;
    }

    // Writes the next count into the file under lease's name, made where
    // none is; never into another user's file or through a link. Allocates
    // nothing.
    static void RenewByName(Lease& lease) noexcept
    {
        Descriptor fd(Retrying(
            [&] { return ::open(lease.path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); }));
        if (!fd.IsOpen() && errno == ENOENT) {
            FileIdentity identity;
            int err = 0;
            fd = CreateNew(lease.path, identity, err, 0644);
            if (!fd.IsOpen() && err != EEXIST) {
                lease.since = std::chrono::steady_clock::time_point::max();  // none can be made here
                return;
            }
            lease.made = lease.made || fd.IsOpen();
        }
        struct stat status;
        if (!fd.IsOpen() || ::fstat(fd.Get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::geteuid())
            return;
        char text[24];
        const int length = std::snprintf(text, sizeof text, "%020llu\n", ++lease.count);
        (void)!::pwrite(fd.Get(), text, static_cast<std::size_t>(length), 0);
        CloseDescriptor(fd.Release());
    }

    void Renew() noexcept
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (leases_.empty())
                changed_.wait(lock, [this] { return !leases_.empty(); });
            else
                changed_.wait_for(lock, RenewEvery);
            const auto now = std::chrono::steady_clock::now();
            for (auto& [number, lease] : leases_) {
                if (now - lease.since < RenewEvery)
                    continue;
                if (!RecordStillOwn(lease, now)) {
                    Unmake(lease);
                    lease.since = std::chrono::steady_clock::time_point::max();
                    continue;
                }
                RenewByName(lease);
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::uint64_t, Lease> leases_;
    std::uint64_t added_ = 0;
    bool started_ = false;
};

}  // namespace

// A run's lease: a file of its own beside the files (see LeaseName),
// holding a count renewed at a steady pace (see LeaseRenewer), so that a
// rerun that cannot look the run up (another machine, a pid namespace it
// cannot see) sees it alive by the count changing. A run shorter than
// RenewEvery makes none. The count is what changes; clocks decide nothing.
// Where no thread can renew it or the file cannot be made, the run has no
// lease, and such a rerun takes it as gone.
class RunRecord::Lease {
public:
    Lease(const std::string& path, std::shared_ptr<RecordOwnership> own)
        : number_(LeaseRenewer::Get().Add(path, std::move(own)))
    {
    }
    ~Lease() { LeaseRenewer::Get().Drop(number_); }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;

private:
    std::uint64_t number_;
};

const RecordWriter& ThisProcess()
{
    // Never destroyed, as ThisRunsTag.
    static const RecordWriter& self = *new RecordWriter([] {
        RecordWriter writer;
        int err = 0;
        writer.boot = FirstLineOf("/proc/sys/kernel/random/boot_id", err);
        if (err != 0)
            throw OperationError(Operation::Join, Action::Read, "/proc/sys/kernel/random/boot_id", err);
        writer.machine = FirstLineOf("/etc/machine-id", err);
        if (err != 0 || writer.machine.empty()) {
            char host[256] = {};
            ::gethostname(host, sizeof host - 1);
            writer.machine = std::string("host ") + host;
        }
        // The namespace this process's pids are counted in.
        writer.pidNamespace = NamespaceAt("/proc/self/ns/pid").value_or(0);
        writer.pid = static_cast<std::uint64_t>(::getpid());
        // /proc names this process by the pid its own namespace gives it
        // only where it was mounted for that namespace: only then are the
        // pids it shows this namespace's (see LookUp). Its start is its own
        // either way.
        char self[32] = {};
        writer.named = ::readlink("/proc/self", self, sizeof self - 1) > 0 && std::to_string(writer.pid) == self
            && writer.pidNamespace != 0;
        writer.started = ThisProcessStarted();
        writer.named = writer.named && writer.started != 0;
        return writer;
    }());
    return self;
}

std::string MadeName(const std::string& directory, const std::string& name, const std::string& what)
{
    return Joined(directory, HiddenName(name, ".zorvaku-" + what) + "." + ThisRunsTag() + "." + std::string(FreshState));
}

// A record found and read: its open file and what it says.
struct RunRecord::KilledRecord {
    Descriptor fd;
    RecordFacts facts;
    std::string text;  // all it holds, as it was read and proved
};

// What lies beside the files, in the record's directory: this run's record
// name and its other names (a join's records under other names of the
// output), and the claims of runs that are gone.
struct RunRecord::Candidates {
    std::vector<std::string> records;  // whole paths, this record's first when it is there
    std::vector<std::string> claims;   // of killed runs
};

RunRecord::RunRecord(std::string directory, std::string name, std::string file, Operation operation)
    : directory_(std::move(directory))
    , path_(Joined(directory_, name))
    , file_(std::move(file))
    , operation_(operation)
    , own_(std::make_shared<RecordOwnership>())
{
    own_->path = path_;
}

RunRecord RunRecord::ForJoin(const std::string& output)
{
    const std::string target = LinkTarget(output);
    const auto [where, name] = DirectoryAndName(target);
    const std::string directory = AbsoluteDirectory(std::string(where));
    std::string file = Joined(directory, std::string(name));
    return RunRecord(directory, HiddenName(std::string(name), ".zorvaku-join"), std::move(file), Operation::Join);
}

RunRecord RunRecord::ForSplit(const std::string& baseName)
{
    const std::string directory = AbsoluteDirectory("");
    return RunRecord(directory, HiddenName(baseName, ".zorvaku-split"), baseName, Operation::Split);
}

void RunRecord::RemoveHalfMade(const std::vector<std::string>& names, const std::string& file)
{
    for (const std::string& name : names) {
        const auto made = ReadMadeName(name);
        // Another user's is neither this run's to remove nor to wait for.
        const std::string path = Joined(directory_, name);
        if (!made || (made->state != FreshState && made->state != LeaseState) || made->tag == ThisRunsTag()
            || !IsThisUsers(path) || Decide(made->run, file) != Writer::Gone)
            continue;
        ::unlink(path.c_str());
    }
}

Writer RunRecord::Decide(const RunId& run, const std::string& file)
{
    const Writer known = LookUp(run, operation_);
    if (known != Writer::Unknown)
        return known;
    const std::string tag = TagOf(run);
    if (tag == ThisRunsTag())
        return Writer::Alive;
    if (const auto decided = watched_.find(tag); decided != watched_.end())
        return decided->second;

    // Every run of this user's that left a file here and cannot be looked up
    // either is watched in the same few seconds: a directory full of them
    // costs one watch, not one each.
    std::map<std::string, RunId> runs{{tag, run}};
    for (const std::string& name : names_) {
        const auto made = ReadMadeName(name);
        if (made && made->tag != ThisRunsTag() && !runs.contains(made->tag) && !watched_.contains(made->tag)
            && IsThisUsers(Joined(directory_, name)) && LookUp(made->run, operation_) == Writer::Unknown)
            runs.emplace(made->tag, made->run);
    }
    struct Watched {
        std::string tag, path;
        LeaseSeen first;
        bool changed = false;
    };
    std::vector<Watched> leases;
    for (const auto& [watchedTag, watchedRun] : runs) {
        const std::string lease = Joined(directory_, LeaseName(watchedTag));
        LeaseSeen first = ReadLease(lease);
        // Another user's file under the lease's name: the run could not make
        // its lease there, and what that file does tells nothing of it.
        if (first.foreign)
            watched_[watchedTag] = Writer::Gone;
        else
            leases.push_back({watchedTag, lease, std::move(first)});
    }
    if (!leases.empty() && notice_)
        notice_({Notice::Kind::Watching, operation_, file, LeaseWatchSeconds, path_});
    std::size_t changed = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(LeaseWatchSeconds);
    while (changed < leases.size() && std::chrono::steady_clock::now() < until) {
        StopIfRequested(operation_, file);
        std::this_thread::sleep_for(WatchStep);
        for (Watched& lease : leases) {
            if (!lease.changed && ReadLease(lease.path) != lease.first) {
                lease.changed = true;
                ++changed;
            }
        }
    }
    for (const Watched& lease : leases)
        watched_[lease.tag] = lease.changed ? Writer::Alive : Writer::Gone;
    return watched_.at(tag);
}

OperationError RunRecord::BusyWith(const std::string& file, const std::string& path, const RunId& run) const
{
    OperationError error(operation_, Action::Open, file, Fault::Busy, path);
    if (watched_.contains(TagOf(run)))
        error.SetEvidence(Evidence{Evidence::Kind::Renewed, {}, LeaseWatchSeconds, 0});
    return error;
}

RunRecord::Candidates RunRecord::FindCandidates(
    const std::vector<std::string>& names, const std::string& file, std::optional<FileIdentity> output)
{
    Candidates found;
    const std::string kind = operation_ == Operation::Join ? ".zorvaku-join" : ".zorvaku-split";
    const std::string own = BaseName(path_);

    for (const std::string& name : names) {
        if (name[0] != '.' || name.find(".zorvaku-") == std::string::npos)
            continue;
        const std::string path = Joined(directory_, name);
        if (name == own) {
            found.records.insert(found.records.begin(), path);
            continue;
        }
        // Beyond this record's own name (see TakeKilled), another user's
        // file is that user's business: never read, taken or waited for, so
        // that nothing another user puts here decides this run.
        if (!IsThisUsers(path))
            continue;
        if (operation_ == Operation::Join && name.ends_with(kind)) {
            if (LeadsTo(path, output))
                found.records.push_back(path);  // a record under another name of the output
            continue;
        }
        // A claim (of this record, or of a join's under another name of its
        // output; a claim of any other file is another matter), or a record
        // its run was taking out of its name to remove it when it ended
        // (that run never said it was done): either is the record still.
        const auto made = ReadMadeName(name);
        if (!made || (made->state != ClaimState && made->state != EndingState) || !made->stem.ends_with(kind)
            || (made->stem != own && !LeadsTo(path, output)))
            continue;
        if (Decide(made->run, file) == Writer::Alive)
            throw BusyWith(file, path, made->run);
        found.claims.push_back(path);
    }
    return found;
}

std::optional<RunRecord::KilledRecord> RunRecord::ReadKilledRecord(const std::string& path, const std::string& file)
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
    std::optional<std::string> text = ReadBounded(fd.Get(), static_cast<std::uint64_t>(status.st_size), err);
    if (text)
        record = ParseRecord(*text);
    else if (err != 0)
        throw OperationError(operation_, Action::Read, path, err);
    const bool ofThisKind =
        record && (operation_ == Operation::Join ? std::holds_alternative<JoinFacts>(record->facts)
                                                 : std::holds_alternative<SplitFacts>(record->facts));
    if (!ofThisKind)
        refuse(Fault::RecordUnreadable, Evidence{});
    if (const RunId run = RunIdOf(record->writer); Decide(run, file) == Writer::Alive)
        throw BusyWith(file, path, run);
    return KilledRecord{std::move(fd), std::move(record->facts), std::move(*text)};
}

bool RunRecord::Claim(const std::string& from, KilledRecord& found, const std::string& file)
{
    const std::string claim = path_ + "." + ThisRunsTag() + "." + std::string(ClaimState);
    std::string scratch = ScratchFor(found.text);
    StartLease();  // a claim of this run's is told alive by it
    // Another file under the name since (a live run's record, put there by
    // the run that took this one): not renamed away from its run even for a
    // moment, where the system can tell.
    if (!StillAt(found.fd.Get(), from))
        return false;
    if (const int err = MoveToOwnName(from, claim); err == ENOENT)
        return false;  // another run took it first
    else if (err != 0)
        throw OperationError(operation_, Action::Write, from, err);
    if (!HoldsRead(found.fd.Get(), claim, found.text, scratch)) {
        // Another file came under from since it was read: it goes back, and
        // whoever put it there is at work on these files.
        if (RenameNoReplace(claim, from) != 0)
            throw OperationError(operation_, Action::Open, file, Fault::Busy, claim);
        return false;
    }
    taken_ = std::move(found.fd);
    takenText_ = std::move(found.text);
    takenFrom_ = from;
    claimPath_ = claim;
    return true;
}

void RunRecord::ReleaseTaken() noexcept
{
    try {
        std::string scratch = ScratchFor(takenText_);
        if (taken_.IsOpen() && HoldsRead(taken_.Get(), claimPath_, takenText_, scratch))
            RenameNoReplace(claimPath_, takenFrom_);
    } catch (...) {
        // The memory ran out: the claim stays, a gone run's, which the next run takes.
    }
    taken_.Reset();
}

std::optional<RecordFacts> RunRecord::TakeKilled(
    const std::string& file, std::optional<FileIdentity> output, const NoticeFn& notice)
{
    notice_ = notice;
    // A record renamed or replaced between the look and the claim is looked
    // at again; one that keeps changing is another run's.
    for (int attempt = 0; attempt < 16; ++attempt) {
        int err = 0;
        names_ = NamesIn(directory_, err);
        const std::vector<std::string>& names = names_;
        if (attempt == 0)
            RemoveHalfMade(names, file);
        const Candidates beside = FindCandidates(names, file, output);
        std::vector<std::string> candidates = beside.claims;
        for (const std::string& record : beside.records) {
            struct stat status;
            if (record == path_ && ::lstat(record.c_str(), &status) == 0 && S_ISREG(status.st_mode)
                && status.st_uid != ::geteuid()) {
                othersUnderName_ = true;  // another user's: left alone, and this run makes no record
                continue;
            }
            candidates.insert(record == path_ ? candidates.begin() : candidates.end(), record);
        }
        bool lost = false;
        for (const std::string& candidate : candidates) {
            std::optional<KilledRecord> found = ReadKilledRecord(candidate, file);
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
    std::string scratch = ScratchFor(takenText_);
    if (!taken_.IsOpen() || !HoldsRead(taken_.Get(), claimPath_, takenText_, scratch))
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
    if (first && othersUnderName_)
        return false;
    StartLease();
    // The text is made before the fresh file, so that nothing is left half
    // made when the memory runs out making it.
    std::string text = RecordText({ThisProcess(), facts});
    const std::string freshPath = path_ + "." + ThisRunsTag() + "." + std::string(FreshState);
    // The name Remove takes the record out under, and the buffer it reads
    // the record back into, are made before the record stands, so that
    // removing it, which a take-back does, needs no memory.
    if (leaving_.empty())
        leaving_ = path_ + "." + ThisRunsTag() + "." + std::string(EndingState);
    if (removeScratch_.size() < text.size() + 1)
        removeScratch_.assign(text.size() + 1, '\0');
    int err = 0;
    Action failed = Action::Create;
    Descriptor fresh = WriteFresh(freshPath, text, err, failed);
    if (!fresh.IsOpen()) {
        if (first && failed != Action::Sync)
            return false;  // no record can be made here: the run goes on without one
        throw OperationError(operation_, failed, path_, err);
    }
    try {
        // A record another run renamed a moment ago, to claim it, is waited
        // for before the run takes itself for taken over.
        if (!first)
            ConfirmOwn();
        // The lease's renewal looks at the version in place only before or
        // after it changes, never between the rename and the note of it.
        std::lock_guard lock(own_->mutex);
        PutInPlace(freshPath, first);
        own_->Hold(fresh.Get(), text);
        held_ = std::move(fresh);
        heldText_ = std::move(text);
    } catch (...) {
        ::unlink(freshPath.c_str());
        throw;
    }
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
    const auto takenOver = [&] {
        own_->lost = true;
        return OperationError(operation_, Action::Write, file_, Fault::TakenOver, path_);
    };
    std::string scratch = ScratchFor(heldText_);
    int err = 0;
    if (first) {
        // Where no record is: a record that came meanwhile is another run's.
        if ((err = RenameNoReplace(freshPath, path_)) == EEXIST)
            throw OperationError(operation_, Action::Open, file_, Fault::Busy, path_);
    } else if (!HoldsRead(held_.Get(), path_, heldText_, scratch)) {
        throw takenOver();  // another run took it
    } else if ((err = ExchangeNames(freshPath, path_)) == 0) {
        // Over this run's own version alone: what the swap took out of
        // place must be it, or it goes back.
        if (!HoldsRead(held_.Get(), freshPath, heldText_, scratch)) {
            ExchangeNames(freshPath, path_);
            throw takenOver();
        }
        ::unlink(freshPath.c_str());
    } else if (err == EINVAL || err == ENOSYS || err == EOPNOTSUPP) {
        err = ::rename(freshPath.c_str(), path_.c_str()) == 0 ? 0 : errno;  // no swap here: looked at just before
    }
    if (err != 0)
        throw OperationError(operation_, Action::Write, path_, err);
}

void RunRecord::ConfirmOwn() const
{
    if (!own_->lost && !takenOut_) {  // taken out of its name by Remove, it was proved this run's
        const auto until = std::chrono::steady_clock::now() + PutBackGrace;
        for (RecordOwnership::Seen seen;;) {
            {
                std::lock_guard lock(own_->mutex);
                seen = own_->Look();
            }
            if (seen == RecordOwnership::Seen::Own)
                return;
            if (seen == RecordOwnership::Seen::Gone || std::chrono::steady_clock::now() >= until)
                break;
            std::this_thread::sleep_for(PutBackStep);
        }
        own_->lost = true;
    }
    if (own_->lost)
        throw OperationError(operation_, Action::Write, file_, Fault::TakenOver, path_);
}

bool RunRecord::StillOwn() const noexcept
{
    try {
        ConfirmOwn();
        return true;
    } catch (const OperationError& error) {
        return error.fault() != Fault::TakenOver;
    } catch (...) {
        return !own_->lost;  // the memory ran out making the error
    }
}

void RunRecord::Remove()
{
    if (held_.IsOpen()) {
        const auto takenOver = [&] {
            own_->lost = true;
            return OperationError(operation_, Action::Open, file_, Fault::TakenOver, path_);
        };
        if (!takenOut_) {
            // Taken out of its name first, to a name of this run's own, and
            // only then removed, once it proves to be this run's: a record
            // another run put there meanwhile goes back, and this run has not
            // ended well. From here the record leaves its name by this run's
            // hand, which the lease's renewal no longer looks at.
            ConfirmOwn();
            int held;
            {
                std::lock_guard lock(own_->mutex);
                held = std::exchange(own_->fd, -1);
            }
            if (const int err = MoveToOwnName(path_, leaving_); err == ENOENT) {
                throw takenOver();  // under another name, or under none
            } else if (err != 0) {
                std::lock_guard lock(own_->mutex);
                own_->fd = held;
                throw OperationError(operation_, Action::Remove, path_, err);
            }
            if (!HoldsRead(held_.Get(), leaving_, heldText_, removeScratch_)) {
                RenameNoReplace(leaving_, path_);
                throw takenOver();
            }
            takenOut_ = true;
        }
        // The lease goes first, so that the directory's sync below takes
        // both away: a power cut after it leaves neither.
        lease_.reset();
        if (::unlink(leaving_.c_str()) != 0 && errno != ENOENT)
            throw OperationError(operation_, Action::Remove, leaving_, errno);
        held_.Reset();
        takenOut_ = false;
    }
    lease_.reset();  // nothing of this run's is left here to be told alive
    if (const int err = SyncDirectory(directory_))
        throw OperationError(operation_, Action::Sync, directory_, err);
    written_ = false;
}

void RunRecord::StartLease()
{
    if (!lease_)
        lease_ = std::make_unique<Lease>(Joined(directory_, LeaseName(ThisRunsTag())), own_);
}

RunRecord::~RunRecord()
{
    ReleaseTaken();
}

RunRecord::RunRecord(RunRecord&&) noexcept = default;
RunRecord& RunRecord::operator=(RunRecord&&) noexcept = default;

}  // namespace zorvaku
