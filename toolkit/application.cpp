#include "toolkit/application.h"

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <cstring>

#include <langinfo.h>
#include <unistd.h>

#include "fileops/words/catalogue.h"
#include "selection/listing.h"
#include "selection/workingdirectory.h"

namespace zorvaku {

QString ApplicationTitle()
{
    return QStringLiteral("Zorvaku");
}

namespace {

// Qt's messages while it starts: a platform that cannot start is fatal to
// Qt, which would abort with a core dump. That one is said in one line
// instead, and the process ends with status 1; the rest are kept and
// passed on once Qt has started.
std::vector<std::pair<QtMsgType, QString>> HeldMessages;
QtMessageHandler QtsOwnHandler = nullptr;
// Qt is to start on a display the environment names, as it does unless a
// platform is chosen (-platform, QT_QPA_PLATFORM): where there is none,
// that is what its start fails for.
bool OnTheEnvironmentsDisplay = true;

void WhileStarting(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type != QtFatalMsg) {
        HeldMessages.emplace_back(type, message);
        return;
    }
    (void)context;
    const bool noDisplay = OnTheEnvironmentsDisplay && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY");
    if (!noDisplay) {
        // What Qt said on its way there names what it could not find.
        for (const auto& [heldType, held] : HeldMessages)
            std::fprintf(stderr, "%s\n", qPrintable(held));
    }
    const std::string said = noDisplay
        ? Tr("zorvaku: ウィンドウを表示するディスプレイがありません。デスクトップで起動するか、仮想のディスプレイで起動してください（xvfb-run zorvaku）")
        : Fill(Tr("zorvaku: ウィンドウを表示できません: %1"), {message.toStdString()});
    std::fprintf(stderr, "%s\n", said.c_str());
    std::fflush(stderr);
    ::_exit(1);
}

// Whether Qt is told which platform to start on, by the command line or
// the environment.
bool PlatformChosen(int argc, char** argv)
{
    if (const char* platform = std::getenv("QT_QPA_PLATFORM"); platform && *platform)
        return true;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0)
            break;
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0)
            return true;
    }
    return false;
}

}  // namespace

Application::Application(int argc, char** argv)
    : argc_(argc)
    , argv_(argv, argv + argc)
{
    argv_.push_back(nullptr);
    UseUtf8Characters();
    ChooseLanguage();
    ReadDirectoryAhead(WorkingDirectory());
    OnTheEnvironmentsDisplay = !PlatformChosen(argc, argv);
    QtsOwnHandler = qInstallMessageHandler(WhileStarting);
    qt_.emplace(argc_, argv_.data());
    qInstallMessageHandler(QtsOwnHandler);
    ChooseLanguage();  // again: Qt has set the process's locale as it started
    for (const auto& [type, message] : std::exchange(HeldMessages, {}))
        QtsOwnHandler ? QtsOwnHandler(type, QMessageLogContext(), message)
                      : void(std::fprintf(stderr, "%s\n", qPrintable(message)));
    // No display name is set: on X11, Qt appends it to every window's title
    // in _NET_WM_NAME, and the main window's caption is its own.
    QApplication::setApplicationName(QStringLiteral("zorvaku"));
    // The desktop id: the menu entry, metainfo and icons are installed under it.
    QGuiApplication::setDesktopFileName(QStringLiteral("example.zorvaku.Zorvaku"));
}

std::vector<std::string> Application::Arguments() const
{
    return std::vector<std::string>(argv_.begin() + std::min(argc_, 1), argv_.begin() + argc_);
}

void Application::UseUtf8Characters()
{
    std::setlocale(LC_ALL, "");
    if (std::strcmp(::nl_langinfo(CODESET), "UTF-8") == 0)
        return;
    ::setenv("LC_CTYPE", "C.UTF-8", 1);  // for what Qt and Xlib read from the environment themselves
    std::setlocale(LC_CTYPE, "C.UTF-8");
}

void Application::Run(QWidget& mainForm)
{
    mainForm.show();
    QApplication::exec();
}

}  // namespace zorvaku
