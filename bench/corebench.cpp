// Times the join against `cat A B >> out`, the joins of 100 and of 1500
// pieces of 1,000,000 bytes (what a split makes, and the program's main use:
// 1500 pieces are a file of 1.5 GB restored in one step) against `cat` of
// the same pieces, the split without its checksum file against `split -b
// 1000000`, and the split with its checksum file against `split -b` followed
// by `sha256sum` of the file and of every piece, on the same files in the
// page cache, in pairs that alternate which goes first, and prints the
// median of the per-round ratios (below 1.0: Zorvaku is faster) and this
// process's peak memory. Machines are shared and noisy: read the ratios,
// not the speeds.
//
// By default the files lie on a RAM disk: a tmpfs mounted for the run when
// the benchmark runs as root, else /dev/shm where it is a tmpfs, else the
// temporary directory. --dir puts them on the disk of one's choice. The
// first line says which was used.
//
// --durable times what a careful user would run instead: the join against
// cat followed by a sync of its output, the split against split -b followed
// by a sync of its pieces and their directory (for the split with its
// checksum file too), as the program itself ends only once its bytes are on
// the disk. Its files lie on a real disk
// (/var/tmp, unless --dir says otherwise), where a sync costs what the disk
// costs. It also times a join of one byte onto one byte, over and over: what
// a run costs beyond its bytes (its record, its locks and its syncs).
//
// Where the program is built too, the work without a window is timed as
// whole processes, each pair started from a shell alike: `zorvaku --join`
// of the 1500 pieces against `cat` of them; the same join with the split's
// own checksum file beside the pieces (each piece and the whole checked as
// it is joined) against `cat` followed by `sha256sum -c` of the pieces; and
// `zorvaku --check` of the pieces against `sha256sum -c` of them.
//
//   zorvaku_bench [--mib TOTAL] [--rounds N] [--dir PARENT] [--progress on|off] [--durable]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <linux/magic.h>

#include "bench/median.h"
#include "fileops/join.h"
#include "fileops/split.h"
#include "fileops/words/operationerror.h"

namespace fs = std::filesystem;
using zorvaku::bench::Median;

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

bool IsTmpfs(const std::string& path)
{
    struct statfs status;
    return ::statfs(path.c_str(), &status) == 0 && status.f_type == TMPFS_MAGIC;
}

// Where the benchmark's files go, and what that is; unmounts a RAM disk it
// mounted and removes what the run made, however the run ends.
class Place {
public:
    Place(const std::string& chosen, std::uint64_t bytesNeeded, bool onDisk)
    {
        std::string parent = chosen.empty() && onDisk ? "/var/tmp" : chosen;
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


// What one run of the benchmark is asked to do.
struct Options {
    std::uint64_t mib = 1024;
    int rounds = 9;
    std::string dir;
    bool progress = true;
    bool durable = false;
};

// The time one join of one byte onto one byte takes, median over many: all
// a run costs beyond moving its bytes.
double RunCost(const fs::path& dir)
{
    const std::string out = (dir / "tiny.out").string(), in = (dir / "tiny.in").string();
    MakeFile(in, 1, 3);
    std::vector<double> times;
    for (int run = 0; run < 200; ++run) {
        MakeFile(out, 1, 4);
        std::vector<std::string> slots{in};
        const auto start = std::chrono::steady_clock::now();
        zorvaku::JoinFiles(slots, out);
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return Median(times);
}

// The pieces the joins of many pieces join: how many, the first of them
// for the smaller join, and the bytes of each.
constexpr int ManyPieces = 100;
constexpr int RestorePieces = 1500;
constexpr std::uint64_t PieceBytes = 1000000;

#ifdef ZORVAKU_PROGRAM
// The whole-process pairs of the program's --join over pieces, plain and
// checked piece by piece against the split's own checksum file, and its
// --check, against cat, cat then sha256sum -c, and sha256sum -c; rounds of
// each, alternating which goes first.
void WholeProcessJoins(const fs::path& dir, const std::vector<std::string>& pieces, const std::string& quoted, int rounds)
{
    // The same pieces under a second name, beside their checksum file as
    // the split writes it: a line for each piece, then the whole.
    const fs::path checkedDir = dir / "checked";
    fs::create_directories(checkedDir);
    std::string checkedQuoted, names;
    for (const std::string& piece : pieces) {
        const fs::path link = checkedDir / fs::path(piece).filename();
        fs::create_hard_link(piece, link);
        checkedQuoted += ' ' + Quoted(link.string());
        names += ' ' + Quoted(fs::path(piece).filename().string());
    }
    const std::string in = "cd " + Quoted(checkedDir.string()) + " && ";
    Run(in + "sha256sum" + names + " > p.sha256 && cat" + names + " | sha256sum | sed 's/ -$/ p/' >> p.sha256");
    const std::string program = Quoted(ZORVAKU_PROGRAM);
    const std::string ours = Quoted((dir / "whole-ours.out").string()), theirs = Quoted((dir / "whole-theirs.out").string());
    std::vector<double> join, cat, checked, catSum, check, sumCheck;
    for (int round = 0; round < rounds; ++round) {
        const auto ourJoin = [&] { Run(program + " --join " + ours + quoted + " > /dev/null"); };
        const auto theirJoin = [&] { Run("cat" + quoted + " > " + theirs); };
        const auto ourChecked = [&] { Run(program + " --join " + ours + checkedQuoted + " > /dev/null"); };
        const auto theirChecked = [&] {
            Run("cat" + quoted + " > " + theirs + " && " + in + "sha256sum -c --quiet --ignore-missing p.sha256");
        };
        const auto ourCheck = [&] { Run(program + " --check" + checkedQuoted + " > /dev/null"); };
        const auto theirCheck = [&] { Run(in + "sha256sum -c --quiet --ignore-missing p.sha256"); };
        const auto clear = [&] { Run("rm -f " + ours + " " + theirs); };
        if (round % 2 == 0) {
            join.push_back(Time(ourJoin)); clear();
            cat.push_back(Time(theirJoin)); clear();
            checked.push_back(Time(ourChecked)); clear();
            catSum.push_back(Time(theirChecked)); clear();
            check.push_back(Time(ourCheck));
            sumCheck.push_back(Time(theirCheck));
        } else {
            cat.push_back(Time(theirJoin)); clear();
            join.push_back(Time(ourJoin)); clear();
            catSum.push_back(Time(theirChecked)); clear();
            checked.push_back(Time(ourChecked)); clear();
            sumCheck.push_back(Time(theirCheck));
            check.push_back(Time(ourCheck));
        }
    }
    const std::uint64_t bytes = pieces.size() * PieceBytes;
    Report("join checked piece by piece (zorvaku --join of 1500 pieces and p.sha256, whole process)",
        "cat then sha256sum -c of the pieces", bytes, checked, catSum);
    Report("zorvaku --join of 1500 pieces (whole process)", "cat", bytes, join, cat);
    Report("zorvaku --check of 1500 pieces and p.sha256 (whole process)", "sha256sum -c", bytes, check, sumCheck);
    fs::remove_all(checkedDir);
}
#endif

int Bench(const Options& options)
{
    const std::uint64_t total = options.mib << 20;
    // The sources, the join's and cat's outputs and both sets of pieces; the
    // many pieces and both joins of each number of them.
    const Place place(
        options.dir, 7 * total + 3 * RestorePieces * PieceBytes + 2 * ManyPieces * PieceBytes, options.durable);
    const fs::path& dir = place.Dir();
    const char* const sides[] = {"ours", "theirs", "ours-sums", "theirs-sums"};
    for (const char* side : sides)
        fs::create_directories(dir / side);
    const std::string a = (dir / "a.bin").string(), b = (dir / "b.bin").string();
    MakeFile(a, total / 2, 1);
    MakeFile(b, total - total / 2, 2);
    fs::create_directories(dir / "pieces");
    std::vector<std::string> allPieces, pieces;
    std::string allQuoted, piecesQuoted;
    for (int piece = 0; piece < RestorePieces; ++piece) {
        allPieces.push_back((dir / "pieces" / (std::to_string(piece) + "p")).string());
        MakeFile(allPieces.back(), PieceBytes, 10 + static_cast<unsigned>(piece));
        allQuoted += ' ';
        allQuoted += Quoted(allPieces.back());
        if (piece < ManyPieces) {
            pieces.push_back(allPieces.back());
            piecesQuoted += ' ';
            piecesQuoted += Quoted(allPieces.back());
        }
    }
    Run("cat " + Quoted(a) + " " + Quoted(b) + allQuoted + " > /dev/null");  // into the page cache

    const std::string ourOut = (dir / "ours.out").string(), theirOut = (dir / "theirs.out").string();
    const std::string ourPiecesOut = (dir / "ours-pieces.out").string(),
                      theirPiecesOut = (dir / "theirs-pieces.out").string();
    const std::string ourAllOut = (dir / "ours-all.out").string(), theirAllOut = (dir / "theirs-all.out").string();
    // What cat and split leave to be synced, in the durable runs.
    const std::string syncJoin = options.durable ? " && sync " + Quoted(theirOut) : "";
    const std::string syncPiecesJoin = options.durable ? " && sync " + Quoted(theirPiecesOut) : "";
    const std::string syncAllJoin = options.durable ? " && sync " + Quoted(theirAllOut) : "";
    const std::string syncSplit = options.durable ? " && sync a.* b.* ." : "";
    // What split -b leaves to hash beside it, for the checksum file the
    // split writes: the file and every piece (in the durable runs, the
    // pieces synced instead, as the split's checksum file costs its hashing
    // beside the copy and its one sync).
    const std::string hashSplit =
        options.durable ? syncSplit : " && sha256sum " + Quoted(a) + " " + Quoted(b) + " a.* b.* > /dev/null";
    // A receiver of progress, as the window attaches one, so that the cost of
    // measuring progress is part of what is timed.
    long reports = 0;
    zorvaku::ProgressFn progress;
    if (options.progress)
        progress = [&reports](const zorvaku::Progress&) { ++reports; };
    std::vector<double> join, cat, joinPieces, catPieces, joinAll, catAll, split, splitB, splitSums, splitBSums;
    for (int round = 0; round < options.rounds; ++round) {
        const auto ourJoin = [&] {
            std::vector<std::string> slots{a, b};
            zorvaku::JoinFiles(slots, ourOut, progress);
        };
        const auto theirJoin = [&] {
            Run("cat " + Quoted(a) + " " + Quoted(b) + " >> " + Quoted(theirOut) + syncJoin);
        };
        const auto ourPiecesJoin = [&] {
            std::vector<std::string> slots = pieces;
            zorvaku::JoinFiles(slots, ourPiecesOut, progress);
        };
        const auto theirPiecesJoin = [&] {
            Run("cat" + piecesQuoted + " >> " + Quoted(theirPiecesOut) + syncPiecesJoin);
        };
        const auto ourRestore = [&] {
            std::vector<std::string> slots = allPieces;
            zorvaku::JoinFiles(slots, ourAllOut, progress);
        };
        const auto theirRestore = [&] { Run("cat" + allQuoted + " >> " + Quoted(theirAllOut) + syncAllJoin); };
        const auto ourSplit = [&] {
            fs::current_path(dir / "ours");
            zorvaku::SplitFile(a, progress, {}, zorvaku::SplitOptions{false});
            zorvaku::SplitFile(b, progress, {}, zorvaku::SplitOptions{false});
        };
        const auto theirSplit = [&] {
            Run("cd " + Quoted((dir / "theirs").string()) + " && split -b 1000000 " + Quoted(a)
                + " a. && split -b 1000000 " + Quoted(b) + " b." + syncSplit);
        };
        const auto ourSplitSums = [&] {
            fs::current_path(dir / "ours-sums");
            zorvaku::SplitFile(a, progress);
            zorvaku::SplitFile(b, progress);
        };
        const auto theirSplitSums = [&] {
            Run("cd " + Quoted((dir / "theirs-sums").string()) + " && split -b 1000000 " + Quoted(a)
                + " a. && split -b 1000000 " + Quoted(b) + " b." + hashSplit);
        };
        // Alternate which goes first, so that neither always meets the other's writeback.
        if (round % 2 == 0) {
            join.push_back(Time(ourJoin));
            cat.push_back(Time(theirJoin));
            joinPieces.push_back(Time(ourPiecesJoin));
            catPieces.push_back(Time(theirPiecesJoin));
            joinAll.push_back(Time(ourRestore));
            catAll.push_back(Time(theirRestore));
            split.push_back(Time(ourSplit));
            splitB.push_back(Time(theirSplit));
            splitSums.push_back(Time(ourSplitSums));
            splitBSums.push_back(Time(theirSplitSums));
        } else {
            cat.push_back(Time(theirJoin));
            join.push_back(Time(ourJoin));
            catPieces.push_back(Time(theirPiecesJoin));
            joinPieces.push_back(Time(ourPiecesJoin));
            catAll.push_back(Time(theirRestore));
            joinAll.push_back(Time(ourRestore));
            splitB.push_back(Time(theirSplit));
            split.push_back(Time(ourSplit));
            splitBSums.push_back(Time(theirSplitSums));
            splitSums.push_back(Time(ourSplitSums));
        }
        fs::current_path(dir);
        for (const std::string& out : {ourOut, theirOut, ourPiecesOut, theirPiecesOut, ourAllOut, theirAllOut})
            fs::remove(out);
        for (const char* side : sides) {
            fs::remove_all(dir / side);
            fs::create_directories(dir / side);
        }
    }

    std::printf("files on: %s%s\n", place.Kind().c_str(), options.durable ? ", every run synced" : "");
    std::printf("data: %llu MiB in two files, %d rounds\n", static_cast<unsigned long long>(options.mib),
        options.rounds);
    Report("join", options.durable ? "cat+sync" : "cat", total, join, cat);
    Report("join of 100 pieces", options.durable ? "cat+sync" : "cat", ManyPieces * PieceBytes, joinPieces, catPieces);
    Report("join of 1500 pieces", options.durable ? "cat+sync" : "cat", RestorePieces * PieceBytes, joinAll, catAll);
    Report("split without its checksum file", options.durable ? "split-b+sync" : "split-b", total, split, splitB);
    Report("split with its checksum file", options.durable ? "split-b+sync" : "split-b then sha256sum of the file and every piece",
        total, splitSums, splitBSums);
#ifdef ZORVAKU_PROGRAM
    if (!options.durable)
        WholeProcessJoins(dir, allPieces, allQuoted, options.rounds);
#endif
    if (options.durable)
        std::printf("a join of one byte onto one byte (record, locks, syncs): %.2f ms\n", RunCost(dir) * 1e3);
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("peak memory: %.1f MiB  progress reports: %ld\n", usage.ru_maxrss / 1024.0, reports);
    return 0;
}

constexpr const char* Usage =
    "usage: zorvaku_bench [--mib TOTAL] [--rounds N] [--dir PARENT] [--progress on|off] [--durable]\n"
    "Times the join of two files and of 100 and 1500 pieces against cat, and the split without and with\n"
    "its checksum file against split -b (with sha256sum of the file and every piece) on the same files\n"
    "(a RAM disk unless --dir names a place; --durable: each synced, on /var/tmp unless --dir names a place).\n";

// The options of the command line; none, after saying why, when they are
// not understood.
std::optional<Options> ParseOptions(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        const bool valued = option == "--mib" || option == "--rounds" || option == "--dir" || option == "--progress";
        if (valued && i + 1 == argc) {
            std::fprintf(stderr, "zorvaku_bench: %s needs a value\n%s", option.c_str(), Usage);
            return std::nullopt;
        }
        if (option == "--mib")
            options.mib = std::strtoull(argv[++i], nullptr, 10);
        else if (option == "--rounds")
            options.rounds = std::max(1, std::atoi(argv[++i]));
        else if (option == "--dir")
            options.dir = argv[++i];
        else if (option == "--progress")
            options.progress = std::string(argv[++i]) != "off";
        else if (option == "--durable")
            options.durable = true;
        else {
            std::fprintf(stderr, "zorvaku_bench: unknown option %s\n%s", option.c_str(), Usage);
            return std::nullopt;
        }
    }
    if (options.mib == 0) {
        std::fprintf(stderr, "zorvaku_bench: --mib takes a number of MiB above 0\n");
        return std::nullopt;
    }
    return options;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        std::fputs(Usage, stdout);
        return 0;
    }
    const auto options = ParseOptions(argc, argv);
    if (!options)
        return 2;
    try {
        return Bench(*options);
    } catch (const zorvaku::OperationError& error) {
        // A full disk and the like: said, and what the run made is gone.
        std::fprintf(stderr, "zorvaku_bench: %s\n", zorvaku::ErrorText(error).c_str());
        return 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "zorvaku_bench: %s\n", error.what());
        return 1;
    }
}
