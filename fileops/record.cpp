#include "fileops/record.h"

#include <climits>
#include <cstdlib>
#include <random>

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <unistd.h>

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
    const std::string hash = "~" + NameHash(name);
    std::size_t keep = room - hash.size();
    for (int back = 0; back < 3 && keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80; ++back)
        --keep;
    return "." + name.substr(0, keep) + hash + suffix;
}

// The directory part of path and the name after it: "a/b" gives "a", "b";
// "/b" gives "/", "b"; "b" gives "", "b".
std::pair<std::string, std::string> SplitPath(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return {"", path};
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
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

}  // namespace

RunRecord::RunRecord(std::string directory, std::string name, std::string file, Operation operation)
    : directory_(std::move(directory))
    , path_(Joined(directory_, name))
    , file_(std::move(file))
    , operation_(operation)
{
}

RunRecord RunRecord::ForJoin(const std::string& output)
{
    std::string target = output;
    struct stat status;
    if (::lstat(output.c_str(), &status) == 0 && S_ISLNK(status.st_mode)) {
        if (char* real = ::realpath(output.c_str(), nullptr)) {
            target = real;
            std::free(real);
        }
    }
    auto [directory, name] = SplitPath(target);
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
    // A record replaced or removed between the open and the lock is looked
    // at again; one that keeps changing is another run's.
    for (int attempt = 0; attempt < 8; ++attempt) {
        int err = 0;
        Descriptor fd = OpenRegularNoFollow(path_, err);
        if (!fd.IsOpen() && err == ENOENT)
            return std::nullopt;
        if (!fd.IsOpen() && err == 0)
            throw OperationError(operation_, Action::Read, file, Fault::RecordUnreadable, path_);
        if (!fd.IsOpen())
            throw OperationError(operation_, Action::Read, path_, err);
        if (Retrying([&] { return ::flock(fd.Get(), LOCK_EX | LOCK_NB); }) != 0) {
            if (errno == EWOULDBLOCK)
                throw OperationError(operation_, Action::Open, file, Fault::Busy, path_);
            throw OperationError(operation_, Action::Read, path_, errno);  // no telling whose it is
        }
        struct stat held, named;
        if (::fstat(fd.Get(), &held) == 0 && held.st_nlink > 0 && ::lstat(path_.c_str(), &named) == 0
            && IdentityOf(held) == IdentityOf(named)) {
            auto facts = Read(fd.Get(), file);
            held_ = std::move(fd);
            return facts;
        }
    }
    throw OperationError(operation_, Action::Open, file, Fault::Busy, path_);
}

std::optional<RecordFacts> RunRecord::Read(int fd, const std::string& file) const
{
    const std::int64_t length = LengthOf(fd);
    if (length < 0)
        throw OperationError(operation_, Action::Read, path_, errno);
    std::optional<RecordFacts> facts;
    if (static_cast<std::uint64_t>(length) <= RecordMaxSize) {
        std::string text(static_cast<std::size_t>(length), '\0');
        int err = 0;
        text.resize(FullReadAt(fd, text.data(), text.size(), 0, err));
        if (err != 0)
            throw OperationError(operation_, Action::Read, path_, err);
        facts = ParseRecord(text);
    }
    const bool ofThisKind =
        facts && (operation_ == Operation::Join ? std::holds_alternative<JoinFacts>(*facts)
                                                : std::holds_alternative<SplitFacts>(*facts));
    if (!ofThisKind)
        throw OperationError(operation_, Action::Read, file, Fault::RecordUnreadable, path_);
    return facts;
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
        err = FullWrite(fresh.Get(), RecordText(facts), written);
    if (err != 0) {
        if (fresh.IsOpen())
            dropFresh();
        if (first)
            Remove();  // a killed run's record held here says nothing true any more
        return cannot(fresh.IsOpen() ? Action::Write : Action::Create, path_, err);
    }
    if ((err = SyncData(fresh.Get())) != 0) {
        dropFresh();
        throw OperationError(operation_, Action::Sync, path_, err);
    }

    // In place: over the record this run holds, or where none is.
    if (held_.IsOpen())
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
    written_ = true;
    if ((err = SyncDirectory(directory_)) != 0)
        throw OperationError(operation_, Action::Sync, directory_, err);
    return true;
}

void RunRecord::Remove()
{
    if (!held_.IsOpen())
        return;
    // Only the record this run holds: a file someone put in its place stays.
    struct stat held, named;
    if (::fstat(held_.Get(), &held) == 0 && ::lstat(path_.c_str(), &named) == 0
        && IdentityOf(held) == IdentityOf(named) && ::unlink(path_.c_str()) != 0 && errno != ENOENT)
        throw OperationError(operation_, Action::Remove, path_, errno);
    if (const int err = SyncDirectory(directory_))
        throw OperationError(operation_, Action::Sync, directory_, err);
    held_.Reset();
    written_ = false;
}

}  // namespace zorvaku
