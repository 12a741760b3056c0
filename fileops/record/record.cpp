#include "fileops/record/record.h"

#include <algorithm>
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
//     namespace, pid, start), or where it cannot be looked up (another
//     machine or pid namespace, pid 1, a /proc not its namespace's) by
//     watching its lease for LeaseWatchSeconds: changed is alive, unchanged
//     or missing is gone;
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
//     record.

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

std::uint64_t Hash32(std::string_view text)
{
    return Fnv1a(text) & 0xFFFFFFFFu;
}

RunId RunIdOf(const RecordWriter& writer)
{
    return {Hash32(writer.machine), Hash32(writer.boot), Hash32(std::to_string(writer.pidNamespace)), writer.pid,
        writer.named ? writer.started : 0};
}

// The run of this process.
const RunId& ThisRun()
{
    static const RunId& self = *new RunId(RunIdOf(ThisProcess()));  // never destroyed, as ThisRunsTag
    return self;
}

// What can be told from here of run, by looking it up: gone when it ran in
// an earlier boot of this machine, or is not the process of its pid and
// start in this pid namespace; alive when it is; unknown where it cannot be
// looked up. Pid 1 is never looked up: the host's init writes no record,
// and a run that is its namespace's init is told by its lease like any run
// of another namespace. Throws as StartedAt.
Writer LookUp(const RunId& run, Operation operation)
{
    const RunId& self = ThisRun();
    if (run.machine != self.machine)
        return Writer::Unknown;
    if (run.boot != self.boot)
        return Writer::Gone;  // this machine has started again since
    if (run.space != self.space || run.started == 0 || self.started == 0 || run.pid == 1)
        return Writer::Unknown;
    return StartedAt(run.pid, operation) == run.started ? Writer::Alive : Writer::Gone;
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

// What the lease at path holds now; none when there is none.
std::optional<std::string> LeaseCount(const std::string& path)
{
    int err = 0;
    const Descriptor fd = OpenRegularNoFollow(path, err);
    if (!fd.IsOpen())
        return std::nullopt;
    char text[64];
    const std::size_t got = FullReadAt(fd.Get(), text, sizeof text, 0, err);
    return std::string(text, got);
}

// The thread that renews the leases of the runs of this process, one for
// all of them, started with the first and never ended (as ThisRunsTag, it
// outlives the program's other statics on the way out of exit()). It
// waits while no run holds a lease. Each lease is made once its run has
// held it for RenewEvery and written afresh every RenewEvery from then on;
// closing a duplicate of it hands the change on as a close would (a
// network share's server shows it only then).
class LeaseRenewer {
public:
    static LeaseRenewer& Get()
    {
        static LeaseRenewer& renewer = *new LeaseRenewer;
        return renewer;
    }

    // Starts renewing the lease at path; its number for Drop. Throws
    // std::bad_alloc, and then renews nothing: the thread is started before
    // the lease is added, so that nothing is left added, unknown to any
    // run, to be renewed for as long as the process lives.
    std::uint64_t Add(const std::string& path)
    {
        std::lock_guard lock(mutex_);
        if (!started_) {
            std::thread thread;
            started_ = StartThread(thread, [this] { Renew(); }) == 0;
            if (started_)
                thread.detach();
        }
        Lease lease{path, {}, false, std::chrono::steady_clock::now(), 0};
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
        if (lease->second.made)
            ::unlink(lease->second.path.c_str());
        leases_.erase(lease);
    }

private:
    struct Lease {
        std::string path;
        Descriptor fd;
        bool made;
        std::chrono::steady_clock::time_point since;
        unsigned long long count;
    };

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
                if (!lease.fd.IsOpen()) {
                    FileIdentity identity;
                    int err = 0;
                    lease.fd = CreateNew(lease.path, identity, err, 0644);
                    lease.made = lease.fd.IsOpen();
                    if (!lease.made) {
                        lease.since = std::chrono::steady_clock::time_point::max();  // none can be made here
                        continue;
                    }
                }
                char text[24];
                const int length = std::snprintf(text, sizeof text, "%020llu\n", ++lease.count);
                (void)!::pwrite(lease.fd.Get(), text, static_cast<std::size_t>(length), 0);
                if (const int copy = ::fcntl(lease.fd.Get(), F_DUPFD_CLOEXEC, 0); copy >= 0)
                    CloseDescriptor(copy);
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
// rerun that cannot look the run up (another machine, another pid
// namespace) sees it alive by the count changing. A run shorter than
// RenewEvery makes none. The count is what changes; clocks decide nothing.
// Where no thread can renew it or the file cannot be made, the run has no
// lease, and such a rerun takes it as gone.
class RunRecord::Lease {
public:
    explicit Lease(const std::string& path)
        : number_(LeaseRenewer::Get().Add(path))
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
        // "pid:[<inode>]": the namespace this process's pids are counted in.
        char space[64] = {};
        if (::readlink("/proc/self/ns/pid", space, sizeof space - 1) > 0) {
            if (const char* open = std::strchr(space, '['))
                writer.pidNamespace = std::strtoull(open + 1, nullptr, 10);
        }
        writer.pid = static_cast<std::uint64_t>(::getpid());
        // /proc names this process by the pid its own namespace gives it
        // only where it was mounted for that namespace.
        char self[32] = {};
        writer.named = ::readlink("/proc/self", self, sizeof self - 1) > 0 && std::to_string(writer.pid) == self
            && writer.pidNamespace != 0;
        writer.started = writer.named ? StartedAt(writer.pid, Operation::Join).value_or(0) : 0;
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
{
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
        if (!made || (made->state != FreshState && made->state != LeaseState) || made->tag == ThisRunsTag()
            || Decide(made->run, file) != Writer::Gone)
            continue;
        // Another user's is not this run's to remove.
        if (const std::string path = Joined(directory_, name); IsThisUsers(path))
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
    if (notice_)
        notice_({Notice::Kind::Watching, operation_, file, LeaseWatchSeconds, path_});
    const std::string lease = Joined(directory_, LeaseName(tag));
    const std::optional<std::string> first = LeaseCount(lease);
    Writer writer = Writer::Gone;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(LeaseWatchSeconds);
    while (writer == Writer::Gone && std::chrono::steady_clock::now() < until) {
        StopIfRequested(operation_, file);
        std::this_thread::sleep_for(WatchStep);
        if (LeaseCount(lease) != first)
            writer = Writer::Alive;
    }
    watched_[tag] = writer;
    return writer;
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
        if (IsThisUsers(path))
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
        const std::vector<std::string> names = NamesIn(directory_, err);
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
        PutInPlace(freshPath, first);
    } catch (...) {
        ::unlink(freshPath.c_str());
        throw;
    }
    held_ = std::move(fresh);
    heldText_ = std::move(text);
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
    std::string scratch = ScratchFor(heldText_);
    int err = 0;
    if (first) {
        // Where no record is: a record that came meanwhile is another run's.
        if ((err = RenameNoReplace(freshPath, path_)) == EEXIST)
            throw busy();
    } else if (!HoldsRead(held_.Get(), path_, heldText_, scratch)) {
        throw busy();  // another run took it
    } else if ((err = ExchangeNames(freshPath, path_)) == 0) {
        // Over this run's own version alone: what the swap took out of
        // place must be it, or it goes back.
        if (!HoldsRead(held_.Get(), freshPath, heldText_, scratch)) {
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
        std::string& scratch = removeScratch_;
        if (const int err = MoveToOwnName(path_, leaving); err != 0) {
            if (err != ENOENT)
                throw OperationError(operation_, Action::Remove, path_, err);
            struct stat held;
            if (::fstat(held_.Get(), &held) != 0 || held.st_nlink > 0)
                throw OperationError(operation_, Action::Open, file_, Fault::Busy, path_);  // under another name
        } else if (!HoldsRead(held_.Get(), leaving, heldText_, scratch)) {
            RenameNoReplace(leaving, path_);
            throw OperationError(operation_, Action::Open, file_, Fault::Busy, path_);
        } else {
            // The lease goes first, so that the directory's sync below
            // takes both away: a power cut after it leaves neither.
            lease_.reset();
            if (::unlink(leaving.c_str()) != 0 && errno != ENOENT)
                throw OperationError(operation_, Action::Remove, leaving, errno);
        }
    }
    lease_.reset();  // nothing of this run's is left here to be told alive
    if (const int err = SyncDirectory(directory_))
        throw OperationError(operation_, Action::Sync, directory_, err);
    held_.Reset();
    written_ = false;
}

void RunRecord::StartLease()
{
    if (!lease_)
        lease_ = std::make_unique<Lease>(Joined(directory_, LeaseName(ThisRunsTag())));
}

RunRecord::~RunRecord()
{
    ReleaseTaken();
}

RunRecord::RunRecord(RunRecord&&) noexcept = default;
RunRecord& RunRecord::operator=(RunRecord&&) noexcept = default;

}  // namespace zorvaku
