#include "fileops/record.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zorvaku {

namespace {

// Slack on written-until for file systems whose times are coarse (FAT keeps
// two seconds) or come from another machine's clock (a network share).
constexpr std::chrono::seconds TimeSlack{2};

// Record names keep at most this much of the file's name, so that the
// record's own name stays within what file systems take.
constexpr std::size_t NameKept = 200;

// What the first lines of a record say, for a person who finds one.
constexpr const char* Heading[] = {
    "# Zorvaku の作業記録: 結合または分割の途中です。Zorvaku が動いていないなら中断されたもので、",
    "# 同じ結合・分割をもう一度行うと、中断された分を取り除いてからやり直します。",
    "# Zorvaku's record of a join or split under way; if Zorvaku is not running it was cut short,",
    "# and running the same join or split again takes back what it wrote and does it afresh.",
};

std::chrono::nanoseconds TimeOf(const struct timespec& time)
{
    return std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec);
}

std::chrono::nanoseconds Now()
{
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    return TimeOf(now);
}

// The directory part of path, with its separator ("" for a bare name).
std::string DirectoryOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string NameOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return (slash == std::string::npos ? path : path.substr(slash + 1)).substr(0, NameKept);
}

// fsync of a directory, so that a name made in it is on disk.
void StoreDirectory(const std::string& directory)
{
    const int fd = ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);  // some file systems cannot sync a directory; the record itself is synced
        ::close(fd);
    }
}

}  // namespace

RunRecord::RunRecord(std::string path, Operation operation)
    : path_(std::move(path))
    , operation_(operation)
{
}

RunRecord RunRecord::ForJoin(const std::string& output)
{
    return RunRecord(DirectoryOf(output) + "." + NameOf(output) + ".zorvaku-join", Operation::Join);
}

RunRecord RunRecord::ForSplit(const std::string& baseName)
{
    return RunRecord("." + NameOf(baseName) + ".zorvaku-split", Operation::Split);
}

std::optional<std::map<std::string, std::string>> RunRecord::Find(const std::string& file) const
{
    FILE* in = std::fopen(path_.c_str(), "re");
    if (!in) {
        if (errno == ENOENT)
            return std::nullopt;
        throw OperationError(operation_, Action::Read, path_, errno);
    }
    std::map<std::string, std::string> facts;
    char* line = nullptr;
    std::size_t capacity = 0;
    for (ssize_t length; (length = ::getline(&line, &capacity, in)) > 0;) {
        std::string text(line, static_cast<std::size_t>(length));
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        const std::size_t colon = text.find(": ");
        if (text.empty() || text[0] == '#' || colon == std::string::npos)
            continue;
        facts[text.substr(0, colon)] = text.substr(colon + 2);
    }
    std::free(line);
    std::fclose(in);
    if (facts["kind"] != Kind() || facts["written-until"].empty())
        throw OperationError(operation_, Action::Read, file, Fault::RecordUnreadable, path_);
    return facts;
}

std::uint64_t RunRecord::Number(const std::map<std::string, std::string>& facts, const std::string& key)
{
    const auto found = facts.find(key);
    return found == facts.end() ? 0 : std::strtoull(found->second.c_str(), nullptr, 10);
}

void RunRecord::RemoveEarlier() const
{
    if (::unlink(path_.c_str()) != 0 && errno != ENOENT)
        throw OperationError(operation_, Action::Write, path_, errno);
}

bool RunRecord::IsAbout(const std::map<std::string, std::string>& facts, FileIdentity file)
{
    return Number(facts, "device") == file.device && Number(facts, "inode") == file.inode;
}

bool RunRecord::Create(FileIdentity about, std::map<std::string, std::string> facts, int written) noexcept
{
    facts_ = std::move(facts);
    facts_["kind"] = Kind();
    facts_["device"] = std::to_string(about.device);
    facts_["inode"] = std::to_string(about.inode);
    if (!Update(written))
        return false;
    StoreDirectory(DirectoryOf(path_));
    return true;
}

bool RunRecord::Update(int written) noexcept
{
    // The run's writes until the next update are made by then at the latest,
    // by the file's own clock (its last modification) and by this machine's.
    struct stat status;
    const auto modified = written >= 0 && ::fstat(written, &status) == 0 ? ModifiedAt(status) : std::chrono::nanoseconds{};
    const auto until = std::max(modified, Now()) + 2 * UpdateInterval + TimeSlack;
    facts_["written-until"] = std::to_string(until.count());

    std::string text;
    for (const char* line : Heading)
        text += std::string(line) + "\n";
    for (const auto& [key, value] : facts_)
        text += key + ": " + value + "\n";
    // written-until is nanoseconds since 1970 for the program; for a person:
    const std::time_t seconds = std::chrono::duration_cast<std::chrono::seconds>(until).count();
    std::tm utc{};
    char readable[64];
    if (::gmtime_r(&seconds, &utc) && std::strftime(readable, sizeof readable, "%Y-%m-%d %H:%M:%S UTC", &utc))
        text += std::string("# written-until: ") + readable + "\n";

    // Written whole beside the record, then put in its place, so that the
    // record on disk is always a whole one. Only the first is synced: a
    // later one lost to a power cut leaves an earlier time, which is safe.
    const std::string fresh = path_ + ".new";
    const int fd = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool whole = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size())
        && (created_ || ::fsync(fd) == 0);
    ::close(fd);
    if (!whole || ::rename(fresh.c_str(), path_.c_str()) != 0) {
        ::unlink(fresh.c_str());
        return false;
    }
    created_ = true;
    nextUpdate_ = std::chrono::steady_clock::now() + UpdateInterval;
    return true;
}

void RunRecord::Remove() noexcept
{
    if (created_)
        ::unlink(path_.c_str());
    created_ = false;
}

std::chrono::nanoseconds RunRecord::WrittenUntil(const std::map<std::string, std::string>& facts)
{
    const auto found = facts.find("written-until");
    return std::chrono::nanoseconds(found == facts.end() ? 0 : std::strtoll(found->second.c_str(), nullptr, 10));
}

std::optional<std::chrono::nanoseconds> RunRecord::ModifiedAt(const std::string& path)
{
    struct stat status;
    if (::lstat(path.c_str(), &status) != 0)
        return std::nullopt;
    return ModifiedAt(status);
}

std::chrono::nanoseconds RunRecord::ModifiedAt(const struct stat& status)
{
    return TimeOf(status.st_mtim);
}

}  // namespace zorvaku
