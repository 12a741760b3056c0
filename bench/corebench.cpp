// Times the join against `cat A B >> out` and the split against
// `split -b 1000000` on the same files in the page cache, in pairs that
// alternate which goes first, and prints the median of the per-round ratios
// (below 1.0: Zorvaku is faster) and this process's peak memory. Machines
// are shared and noisy: read the ratios, not the speeds.
//
// By default the files lie on a RAM disk: a tmpfs mounted for the run when
// the benchmark runs as root, else /dev/shm where it is a tmpfs, else the
// temporary directory. --dir puts them on the disk of one's choice. The
// first line says which was used.
//
//   zorvaku_bench [--mib TOTAL] [--rounds N] [--dir PARENT] [--progress on|off]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <linux/magic.h>

#include "fileops/join.h"
#include "fileops/operationerror.h"
#include "fileops/split.h"

namespace fs = std::filesystem;

namespace {

// Writes a file of size bytes of changing content, one MiB at a time.
void MakeFile(const std::string& path, std::uint64_t size, unsigned seed)
{
    std::vector<char> chunk(1 << 20);
    std::uint32_t state = seed;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (std::uint64_t done = 0; done < size;) {
        for (auto& byte : chunk) {
            state = state * 1664525u + 1013904223u;
            byte = static_cast<char>(state >> 24);
        }
        const std::uint64_t take = std::min<std::uint64_t>(chunk.size(), size - done);
        out.write(chunk.data(), static_cast<std::streamsize>(take));
        done += take;
    }
    if (!out.flush())
        throw std::runtime_error("cannot write " + path);
}

std::string Quoted(const std::string& text)
{
    return "'" + text + "'";
}

void Run(const std::string& command)
{
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("failed: " + command);
}

// Seconds that work took, after the dirty pages of earlier rounds are written.
double Time(const std::function<void()>& work)
{
    ::sync();
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

bool IsTmpfs(const std::string& path)
{
    struct statfs status;
    return ::statfs(path.c_str(), &status) == 0 && status.f_type == TMPFS_MAGIC;
}

// Where the benchmark's files go, and what that is; unmounts a RAM disk it
// mounted and removes what the run made, however the run ends.
class Place {
public:
    Place(const std::string& chosen, std::uint64_t bytesNeeded)
    {
        std::string parent = chosen;
        if (parent.empty()) {
            const std::string mountPoint = (fs::temp_directory_path() / ("zorvaku-ramdisk-" + std::to_string(::getpid()))).string();
            fs::create_directories(mountPoint);
            const std::string options = "size=" + std::to_string(bytesNeeded / (1 << 20) + 64) + "m";
            if (::mount("zorvaku-bench", mountPoint.c_str(), "tmpfs", 0, options.c_str()) == 0) {
                mounted_ = mountPoint;
                parent = mountPoint;
                kind_ = "RAM disk (tmpfs mounted for the run)";
            } else {
                fs::remove(mountPoint);
                parent = IsTmpfs("/dev/shm") ? "/dev/shm" : fs::temp_directory_path().string();
            }
        }
        if (kind_.empty())
            kind_ = IsTmpfs(parent) ? "RAM disk (tmpfs at " + parent + ")" : "disk (" + parent + ")";
        dir_ = fs::path(parent) / ("zorvaku-bench-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    ~Place()
    {
        std::error_code ignored;
        fs::current_path(fs::temp_directory_path(), ignored);
        fs::remove_all(dir_, ignored);
        if (!mounted_.empty()) {
            ::umount2(mounted_.c_str(), MNT_DETACH);
            fs::remove(mounted_, ignored);
        }
    }
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;

    const fs::path& Dir() const { return dir_; }
    const std::string& Kind() const { return kind_; }

private:
    fs::path dir_;
    std::string mounted_;
    std::string kind_;
};

// The median of ours[i] / theirs[i] over the rounds, and the medians of the
// times themselves, as a line.
void Report(const char* ours, const char* theirs, std::uint64_t bytes, const std::vector<double>& ourTimes,
    const std::vector<double>& theirTimes)
{
    std::vector<double> ratios;
    for (std::size_t i = 0; i < ourTimes.size(); ++i)
        ratios.push_back(ourTimes[i] / theirTimes[i]);
    std::printf("%s: %.0f MB/s  %s: %.0f MB/s  ratio (median of %zu rounds): %.3f  [%.3f .. %.3f]\n", ours,
        bytes / Median(ourTimes) / 1e6, theirs, bytes / Median(theirTimes) / 1e6, ratios.size(), Median(ratios),
        *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()));
}

int Bench(std::uint64_t mib, int rounds, const std::string& chosenDir, bool withProgress)
{
    const std::uint64_t total = mib << 20;
    // The sources, the join's and cat's outputs and both sets of pieces.
    const Place place(chosenDir, 5 * total);
    const fs::path& dir = place.Dir();
    fs::create_directories(dir / "ours");
    fs::create_directories(dir / "theirs");
    const std::string a = (dir / "a.bin").string(), b = (dir / "b.bin").string();
    MakeFile(a, total / 2, 1);
    MakeFile(b, total - total / 2, 2);
    Run("cat " + Quoted(a) + " " + Quoted(b) + " > /dev/null");  // into the page cache

    const std::string ourOut = (dir / "ours.out").string(), theirOut = (dir / "theirs.out").string();
    // A receiver of progress, as the window attaches one, so that the cost of
    // measuring progress is part of what is timed.
    long reports = 0;
    zorvaku::ProgressFn progress;
    if (withProgress)
        progress = [&reports](const zorvaku::Progress&) { ++reports; };
    std::vector<double> join, cat, split, splitB;
    for (int round = 0; round < rounds; ++round) {
        const auto ourJoin = [&] {
            std::vector<std::string> slots{a, b};
            zorvaku::JoinFiles(slots, ourOut, progress);
        };
        const auto theirJoin = [&] { Run("cat " + Quoted(a) + " " + Quoted(b) + " >> " + Quoted(theirOut)); };
        const auto ourSplit = [&] {
            fs::current_path(dir / "ours");
            zorvaku::SplitFile(a, progress);
            zorvaku::SplitFile(b, progress);
        };
        const auto theirSplit = [&] {
            Run("cd " + Quoted((dir / "theirs").string()) + " && split -b 1000000 " + Quoted(a)
                + " a. && split -b 1000000 " + Quoted(b) + " b.");
        };
        // Alternate which goes first, so that neither always meets the other's writeback.
        if (round % 2 == 0) {
            join.push_back(Time(ourJoin));
            cat.push_back(Time(theirJoin));
            split.push_back(Time(ourSplit));
            splitB.push_back(Time(theirSplit));
        } else {
            cat.push_back(Time(theirJoin));
            join.push_back(Time(ourJoin));
            splitB.push_back(Time(theirSplit));
            split.push_back(Time(ourSplit));
        }
        fs::current_path(dir);
        fs::remove(ourOut);
        fs::remove(theirOut);
        for (const char* side : {"ours", "theirs"}) {
            fs::remove_all(dir / side);
            fs::create_directories(dir / side);
        }
    }

    std::printf("files on: %s\n", place.Kind().c_str());
    std::printf("data: %llu MiB in two files, %d rounds\n", static_cast<unsigned long long>(mib), rounds);
    Report("join", "cat", total, join, cat);
    Report("split", "split-b", total, split, splitB);
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("peak memory: %.1f MiB  progress reports: %ld\n", usage.ru_maxrss / 1024.0, reports);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    std::uint64_t mib = 1024;
    int rounds = 9;
    bool withProgress = true;
    std::string dir;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--mib")
            mib = std::strtoull(argv[i + 1], nullptr, 10);
        else if (option == "--rounds")
            rounds = std::max(1, std::atoi(argv[i + 1]));
        else if (option == "--dir")
            dir = argv[i + 1];
        else if (option == "--progress")
            withProgress = std::string(argv[i + 1]) != "off";
    }
    try {
        return Bench(mib, rounds, dir, withProgress);
    } catch (const std::exception& error) {
        // A full disk and the like: said, and what the run made is gone.
        std::fprintf(stderr, "zorvaku_bench: %s\n", error.what());
        return 1;
    }
}
