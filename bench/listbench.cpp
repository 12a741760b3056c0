// Three measures of the browsing panel on big directories, each against a
// baseline in the same run. Machines are shared and noisy: read the ratios,
// not the seconds.
//
// 1. Listing a directory of N empty files into the file list (offscreen,
//    shown and painted) against `ls -1v` on the same directory.
// 2. Starting the program (a process that builds the main window, shows it
//    and paints it once it is on the screen, then ends) in a directory of N
//    files and in one of N subdirectories, against starting it in an empty
//    directory; the rounds alternate the order, and each ratio is the median
//    of the per-round ratios. The window opens on the display when there is
//    one (DISPLAY, QT_QPA_PLATFORM), offscreen otherwise.
// 3. The file list of those N files following its folder: one file made or
//    removed, then the list read again with its selection and place kept,
//    against `ls -1v` in the same round (median of the rounds' ratios); and
//    the time from the change to the list showing it.
//
//   zorvaku_listbench [--files N] [--rounds R] [--dir PARENT]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QWindow>

#include "app/program.h"
#include "bench/median.h"
#include "toolkit/browsingpanel.h"
#include "toolkit/filelistbox.h"

extern char** environ;

namespace fs = std::filesystem;
using zorvaku::bench::Median;

namespace {

double Seconds(const std::function<void()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The child's part of a start: the program's start-up in directory, up to a
// painted window, offscreen.
int StartWindowIn(const char* programName, const std::string& directory)
{
    if (::chdir(directory.c_str()) != 0)
        return 1;
    char* arguments[] = {const_cast<char*>(programName), nullptr};
    zorvaku::Program program(1, arguments);
    if (!program.Form())
        return 1;
    zorvaku::TForm1& form = *program.Form();
    form.show();
    // Until the window is on the screen and painted, as a person sees it
    // appear: on a display, the window manager maps it first.
    QElapsedTimer waited;
    waited.start();
    while (!(form.windowHandle() && form.windowHandle()->isExposed()) && waited.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    form.repaint();
    QCoreApplication::processEvents();
    return 0;
}

// Seconds a child process of this program takes to start the window in directory.
double TimeStartIn(const std::string& self, const std::string& directory)
{
    const char* argv[] = {self.c_str(), "--start", directory.c_str(), nullptr};
    return Seconds([&] {
        pid_t child = 0;
        int status = 0;
        if (::posix_spawn(&child, self.c_str(), nullptr, nullptr, const_cast<char**>(argv), environ) != 0
            || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "starting the window in %s failed\n", directory.c_str());
            std::exit(1);
        }
    });
}

void Make(const fs::path& dir, int count, bool directories)
{
    fs::create_directories(dir);
    for (int i = 0; i < count; ++i) {
        const std::string name = (dir / (std::to_string(i) + "piece.dat")).string();
        if (directories)
            ::mkdir(name.c_str(), 0755);
        else
            ::close(::open(name.c_str(), O_WRONLY | O_CREAT, 0644));
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM") && !qEnvironmentVariableIsSet("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc == 3 && std::string(argv[1]) == "--start")
        return StartWindowIn(argv[0], argv[2]);

    int files = 100000;
    int rounds = 5;
    std::string parent = fs::temp_directory_path().string();
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::string(argv[i]) == "--files")
            files = std::atoi(argv[i + 1]);
        else if (std::string(argv[i]) == "--rounds")
            rounds = std::max(1, std::atoi(argv[i + 1]));
        else if (std::string(argv[i]) == "--dir")
            parent = argv[i + 1];
    }
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const fs::path root = fs::path(parent) / ("zorvaku-listbench-" + std::to_string(::getpid()));
    const fs::path empty = root / "empty", withFiles = root / "files", withSubdirectories = root / "subdirectories";
    Make(empty, 0, false);
    Make(withFiles, files, false);
    Make(withSubdirectories, files, true);
    const std::string ls = "ls -1v '" + withFiles.string() + "' > /dev/null";
    if (std::system(ls.c_str()) != 0)  // warm the directory cache for both
        return 1;

    {
        int qtArgc = 1;
        QApplication app(qtArgc, argv);
        double ours = 1e9, theirs = 1e9;
        for (int round = 0; round < 3; ++round) {
            zorvaku::TFileListBox list;
            list.resize(153, 329);
            list.show();
            ours = std::min(ours, Seconds([&] {
                list.Enter(withFiles.string());
                list.repaint();
                QCoreApplication::processEvents();
            }));
            if (list.model()->rowCount() != files)
                return 1;
            theirs = std::min(theirs, Seconds([&] {
                if (std::system(ls.c_str()) != 0)
                    std::exit(1);
            }));
        }
        std::printf("list%dk: %.3f s  ls-1v: %.3f s  ratio: %.2f\n", files / 1000, ours, theirs, ours / theirs);

        // The list follows its folder: one file made or removed by another
        // program, then the list read again into the shown list, keeping its
        // selection and place, against ls -1v in the same round; and how long
        // after the change the list shows it, through the event loop.
        zorvaku::TFileListBox list;
        zorvaku::BrowsingPanel panel;
        panel.Link(nullptr, nullptr, &list);
        list.resize(153, 329);
        list.show();
        list.Enter(withFiles.string());
        list.SelectRow(files / 2);
        const std::string changed = (withFiles / "changed.dat").string();
        const auto toggle = [&] {
            if (::unlink(changed.c_str()) != 0)
                ::close(::open(changed.c_str(), O_WRONLY | O_CREAT, 0644));
        };
        std::vector<double> relist, ls1v, ratio, shown;
        for (int round = 0; round < std::max(rounds, 5); ++round) {
            toggle();
            const double r = Seconds([&] {
                panel.FollowDirectory();
                list.repaint();
            });
            const double l = Seconds([&] {
                if (std::system(ls.c_str()) != 0)
                    std::exit(1);
            });
            QCoreApplication::processEvents();  // what the watch tells of that change: nothing new to show
            relist.push_back(r);
            ls1v.push_back(l);
            ratio.push_back(r / l);
            const int before = list.model()->rowCount();
            toggle();
            shown.push_back(Seconds([&] {
                QElapsedTimer waited;
                waited.start();
                while (list.model()->rowCount() == before && waited.elapsed() < 5000)
                    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
            }));
            if (list.model()->rowCount() == before)
                return 1;
        }
        ::unlink(changed.c_str());
        std::printf("relist%dk after one change: %.3f s  ls-1v: %.3f s  ratio (median of %zu rounds): %.2f  "
                    "shown %.3f s after the change\n",
            files / 1000, Median(relist), Median(ls1v), ratio.size(), Median(ratio), Median(shown));
    }

    TimeStartIn(self, empty.string());  // the first start loads what later ones find cached
    std::vector<double> inEmpty, inFiles, inSubdirectories, filesRatio, subdirectoriesRatio;
    for (int round = 0; round < rounds; ++round) {
        double e = 0, f = 0, d = 0;
        if (round % 2 == 0) {
            e = TimeStartIn(self, empty.string());
            f = TimeStartIn(self, withFiles.string());
            d = TimeStartIn(self, withSubdirectories.string());
        } else {
            d = TimeStartIn(self, withSubdirectories.string());
            f = TimeStartIn(self, withFiles.string());
            e = TimeStartIn(self, empty.string());
        }
        inEmpty.push_back(e);
        inFiles.push_back(f);
        inSubdirectories.push_back(d);
        filesRatio.push_back(f / e);
        subdirectoriesRatio.push_back(d / e);
    }
    fs::remove_all(root);
    std::printf("start (%s), %d rounds, medians: empty %.3f s  %dk files %.3f s (%.2f x empty)  "
                "%dk subdirectories %.3f s (%.2f x empty)\n",
        qEnvironmentVariableIsSet("QT_QPA_PLATFORM") ? qgetenv("QT_QPA_PLATFORM").constData() : "display",
        rounds, Median(inEmpty), files / 1000, Median(inFiles), Median(filesRatio), files / 1000,
        Median(inSubdirectories), Median(subdirectoriesRatio));
    return 0;
}
