#include "fileops/record.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <unistd.h>

#include "fileops/paths.h"

namespace zorvaku {

namespace {

// The longest name a file system takes, in bytes (FAT and exFAT count
// UTF-16 units, of which a byte is never fewer).
constexpr std::size_t NameMax = 255;
// What a fresh version's name adds to the record's: "." 8 hex digits ".new".
constexpr std::size_t FreshExtra = 13;

// The hash that tells apart two long names cut to the same start.
std::string NameHash(const std::string& name)
{
    std::uint64_t hash = 0xcbf29ce484222325u;
    for (const char byte : name) {
        hash ^= static_cast<unsigned char>(byte);
        hash *= 0x100000001b3u;
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

// The record's name for a file named name: "." name suffix, or, where that
// and a fresh version's name would be too long, the start of name cut
// before a UTF-8 character (never inside one), "~" and a hash of the whole.
std::string RecordName(const std::string& name, const std::string& suffix)
{
    const std::size_t room = NameMax - FreshExtra - suffix.size() - 1;
    if (name.size() <= room)
        return "." + name + suffix;
    // Appended piece by piece: GCC 12 at -O2 warns, wrongly, of overlapping
    // copies (-Wrestrict) where a literal goes before a temporary string.
    std::string hash = "~";
    hash += NameHash(name);
    std::size_t keep = room - hash.size();
    for (int back = 0; back < 3 && keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80; ++back)
        --keep;
    std::string record = ".";
    record.append(name, 0, keep);
    record += hash;
    record += suffix;
    return record;
}

// The directory part of path and the name after it: "a/b" gives "a", "b";
// "/b" gives "/", "b"; "b" gives "", "b".
std::pair<std::string, std::string> SplitPath(const std::string& path)
{
    std::string name = BaseName(path, PlatformPaths);
    if (name.size() == path.size())
        return {"", std::move(name)};
    const std::size_t slash = path.size() - name.size() - 1;
    return {slash == 0 ? "/" : path.substr(0, slash), std::move(name)};
}

std::string WorkingDirectory()
{
    char buffer[PATH_MAX];
    return ::getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string(".");
}

// directory made absolute, through its links where it exists.
std::string AbsoluteDirectory(const std::string& directory)
{
    if (char* real = ::realpath(directory.empty() ? "." : directory.c_str(), nullptr)) {
        std::string resolved(real);
        std::free(real);
        return resolved;
    }
    if (!directory.empty() && directory[0] == '/')
        return directory;
    return WorkingDirectory() + (directory.empty() ? "" : "/" + directory);
}

std::string Joined(const std::string& directory, const std::string& name)
{
    return directory == "/" ? "/" + name : directory + "/" + name;
}

// Eight random hex digits, for a fresh version's name.
std::string RandomTag()
{
    static std::mt19937 generator{std::random_device{}()};
    char text[9];
    std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(generator()));
    return text;
}

// Puts the file fresh in place as the record path, where no record is:
// never over something that is there meanwhile. Returns 0, EEXIST when
// something is there, or the errno.
int InstallFirst(const std::string& fresh, const std::string& path)
{
    if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno == EEXIST)
        return EEXIST;
    // A file system without RENAME_NOREPLACE (NFS, some FUSE): a hard link
    // fails as well when the name is taken.
    if (::link(fresh.c_str(), path.c_str()) == 0) {
        ::unlink(fresh.c_str());
        return 0;
    }
    if (errno == EEXIST)
        return EEXIST;
    // Nor links (FAT, exFAT): a look and a rename, which another run could
    // only beat in the moment between them.
    struct stat status;
    if (::lstat(path.c_str(), &status) == 0)
        return EEXIST;
    return ::rename(fresh.c_str(), path.c_str()) == 0 ? 0 : errno;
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

// The first line of a small file, as the system gives it; "" when there is none.
std::string FirstLine(const char* path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// When process pid started, in clock ticks since the boot; none when no
// such process is running here.
std::optional<std::uint64_t> StartedAt(std::uint64_t pid)
{
    const std::string stat = FirstLine(("/proc/" + std::to_string(pid) + "/stat").c_str());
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

// What the record file open in fd, of size bytes, holds: all of it, when it
// is no longer than a record that starts as it starts can be (see
// RecordSizeBound); none when it is longer, and then no more than its head
// is read. err: the errno of a read that failed.
std::optional<std::string> ReadBounded(int fd, std::uint64_t size, int& err)
{
    std::string text(static_cast<std::size_t>(std::min<std::uint64_t>(size, RecordHeadMax)), '\0');
    text.resize(FullReadAt(fd, text.data(), text.size(), 0, err));
    if (err != 0 || size > RecordSizeBound(text))
        return std::nullopt;
    const std::size_t head = text.size();
    text.resize(static_cast<std::size_t>(size));
    text.resize(head + FullReadAt(fd, text.data() + head, text.size() - head, head, err));
    return err == 0 ? std::optional(std::move(text)) : std::nullopt;
}

// What the writer of a record found unlocked is doing.
enum class Writer { Gone, Alive, Elsewhere };

Writer WriterOf(const RecordWriter& writer)
{
    const RecordWriter& self = ThisProcess();
    if (writer.host != self.host)
        return Writer::Elsewhere;
    if (writer.boot != self.boot)
        return Writer::Gone;  // this machine has started again since
    return StartedAt(writer.pid) == writer.started ? Writer::Alive : Writer::Gone;
}

}  // namespace

const RecordWriter& ThisProcess()
{
    static const RecordWriter self = [] {
        char host[256] = {};
        ::gethostname(host, sizeof host - 1);
        const auto pid = static_cast<std::uint64_t>(::getpid());
        return RecordWriter{host, FirstLine("/proc/sys/kernel/random/boot_id"), pid, StartedAt(pid).value_or(0)};
    }();
    return self;
}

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
    return RunRecord(directory, RecordName(name, ".zorvaku-join"), std::move(file), Operation::Join);
}

RunRecord RunRecord::ForSplit(const std::string& baseName)
{
    const std::string directory = AbsoluteDirectory("");
    return RunRecord(directory, RecordName(baseName, ".zorvaku-split"), baseName, Operation::Split);
}

std::optional<RecordFacts> RunRecord::Acquire(const std::string& file)
{
    return AcquireAt(path_, file);
}

std::optional<RecordFacts> RunRecord::AcquireAt(const std::string& path, const std::string& file)
{
    // A record replaced or removed between the open and the lock is looked
    // at again; one that keeps changing is another run's.
    for (int attempt = 0; attempt < 8; ++attempt) {
        int err = 0;
        Descriptor fd = OpenRegularNoFollow(path, err);
        if (!fd.IsOpen() && err == ENOENT)
            return std::nullopt;
        if (!fd.IsOpen() && err == 0)
            throw OperationError(operation_, Action::Read, file, Fault::RecordUnreadable, path);
        if (!fd.IsOpen())
            throw OperationError(operation_, Action::Read, path, err);
        if (Retrying([&] { return ::flock(fd.Get(), LOCK_EX | LOCK_NB); }) != 0) {
            if (errno == EWOULDBLOCK)
                throw OperationError(operation_, Action::Open, file, Fault::Busy, path);
            throw OperationError(operation_, Action::Read, path, errno);  // no telling whose it is
        }
        struct stat held, named;
        if (::fstat(fd.Get(), &held) == 0 && held.st_nlink > 0 && ::lstat(path.c_str(), &named) == 0
            && IdentityOf(held) == IdentityOf(named)) {
            auto facts = Read(fd.Get(), path, file);
            held_ = std::move(fd);
            heldPath_ = path;
            return facts;
        }
    }
    throw OperationError(operation_, Action::Open, file, Fault::Busy, path);
}

std::optional<RecordFacts> RunRecord::Read(int fd, const std::string& path, const std::string& file) const
{
    const auto refuse = [&](Fault fault, Evidence evidence) {
        OperationError error(operation_, fault == Fault::Busy ? Action::Open : Action::Read, file, fault, path);
        error.SetEvidence(std::move(evidence));
        throw error;
    };
    struct stat status;
    if (::fstat(fd, &status) != 0)
        throw OperationError(operation_, Action::Read, path, errno);
    if (status.st_uid != ::geteuid())
        refuse(Fault::RecordUnreadable, Evidence{Evidence::Kind::OtherUser, {}, status.st_uid, 0});
    std::optional<RecordContents> record;
    int err = 0;
    if (const auto text = ReadBounded(fd, static_cast<std::uint64_t>(status.st_size), err))
        record = ParseRecord(*text);
    else if (err != 0)
        throw OperationError(operation_, Action::Read, path, err);
    const bool ofThisKind =
        record && (operation_ == Operation::Join ? std::holds_alternative<JoinFacts>(record->facts)
                                                 : std::holds_alternative<SplitFacts>(record->facts));
    if (!ofThisKind)
        refuse(Fault::RecordUnreadable, Evidence{});
    switch (WriterOf(record->writer)) {
    case Writer::Alive:
        refuse(Fault::Busy, Evidence{});
        break;
    case Writer::Elsewhere:
        refuse(Fault::Busy, Evidence{Evidence::Kind::OtherMachine, record->writer.host, 0, 0});
        break;
    case Writer::Gone:
        break;
    }
    return std::move(record->facts);
}

std::optional<RecordFacts> RunRecord::LookAround(const std::string& file, std::optional<FileIdentity> output)
{
    DIR* directory = ::opendir(directory_.c_str());
    if (!directory)
        return std::nullopt;
    const std::string kind = operation_ == Operation::Join ? ".zorvaku-join" : ".zorvaku-split";
    std::vector<std::string> records, leftovers;
    for (const dirent* entry; (entry = ::readdir(directory));) {
        const std::string name = entry->d_name;
        if (name[0] != '.' || name.find(kind) == std::string::npos)
            continue;
        if (name.size() > kind.size() && name.compare(name.size() - kind.size(), kind.size(), kind) == 0)
            records.push_back(Joined(directory_, name));
        else if (name.size() > 4 && name.compare(name.size() - 4, 4, ".new") == 0)
            leftovers.push_back(Joined(directory_, name));
    }
    ::closedir(directory);

    // A fresh version whose run was killed before it put it in place: a
    // whole record of this user's that nobody holds is only a copy of what
    // that run said, and goes.
    for (const std::string& leftover : leftovers) {
        int err = 0;
        const Descriptor fd = OpenRegularNoFollow(leftover, err);
        if (!fd.IsOpen() || Retrying([&] { return ::flock(fd.Get(), LOCK_EX | LOCK_NB); }) != 0)
            continue;
        try {
            Read(fd.Get(), leftover, file);
            ::unlink(leftover.c_str());
        } catch (const OperationError&) {
            // not provably a leftover of a killed run: it stays
        }
    }

    // A killed join's record under another name of the output: its output
    // leads now to the same file. The identity only finds the record; what
    // it lets cut is proved by the bytes.
    if (!output)
        return std::nullopt;
    for (const std::string& other : records) {
        int err = 0;
        const Descriptor fd = OpenRegularNoFollow(other, err);
        struct stat status;
        if (!fd.IsOpen() || other == path_ || ::fstat(fd.Get(), &status) != 0)
            continue;
        const auto text = ReadBounded(fd.Get(), static_cast<std::uint64_t>(status.st_size), err);
        const auto record = text ? ParseRecord(*text) : std::nullopt;
        const auto* join = record ? std::get_if<JoinFacts>(&record->facts) : nullptr;
        if (join && IdentityAt(join->output, true) == output)
            return AcquireAt(other, file);
    }
    return std::nullopt;
}

bool RunRecord::Write(const RecordFacts& facts)
{
    const bool first = !written_;
    const auto cannot = [&](Action action, const std::string& file, int err) {
        if (first)
            return false;
        throw OperationError(operation_, action, file, err);
    };

    // A fresh name of this run's own: O_EXCL and O_NOFOLLOW, so that nothing
    // that is there (a user's file, a link) is ever written over.
    std::string freshPath;
    Descriptor fresh;
    for (int attempt = 0; attempt < 16 && !fresh.IsOpen(); ++attempt) {
        freshPath = path_ + "." + RandomTag() + ".new";
        fresh.Reset(Retrying([&] {
            return ::open(freshPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        }));
        if (!fresh.IsOpen() && errno != EEXIST)
            break;
    }
    const auto dropFresh = [&] { ::unlink(freshPath.c_str()); };
    int err = fresh.IsOpen() ? 0 : errno;
    if (err == 0 && Retrying([&] { return ::flock(fresh.Get(), LOCK_EX | LOCK_NB); }) != 0)
        err = errno;
    std::uint64_t written = 0;
    if (err == 0)
        err = FullWrite(fresh.Get(), RecordText({ThisProcess(), facts}), written);
    if (err != 0) {
        if (fresh.IsOpen())
            dropFresh();
        return cannot(fresh.IsOpen() ? Action::Write : Action::Create, path_, err);
    }
    if ((err = SyncData(fresh.Get())) != 0) {
        dropFresh();
        throw OperationError(operation_, Action::Sync, path_, err);
    }

    // In place: over this run's own earlier version, or where none is.
    if (written_)
        err = ::rename(freshPath.c_str(), path_.c_str()) == 0 ? 0 : errno;
    else if ((err = InstallFirst(freshPath, path_)) == EEXIST) {
        dropFresh();
        throw OperationError(operation_, Action::Open, file_, Fault::Busy, path_);
    }
    if (err != 0) {
        dropFresh();
        throw OperationError(operation_, Action::Write, path_, err);
    }
    held_ = std::move(fresh);
    heldPath_ = path_;
    written_ = true;
    if ((err = SyncDirectory(directory_)) != 0)
        throw OperationError(operation_, Action::Sync, directory_, err);
    return true;
}

void RunRecord::Remove()
{
    if (held_.IsOpen()) {
        // Only the record this run holds: a file someone put in its place stays.
        struct stat held, named;
        if (::fstat(held_.Get(), &held) == 0 && ::lstat(heldPath_.c_str(), &named) == 0
            && IdentityOf(held) == IdentityOf(named) && ::unlink(heldPath_.c_str()) != 0 && errno != ENOENT)
            throw OperationError(operation_, Action::Remove, heldPath_, errno);
    }
    if (const int err = SyncDirectory(directory_))
        throw OperationError(operation_, Action::Sync, directory_, err);
    held_.Reset();
    written_ = false;
}

}  // namespace zorvaku
