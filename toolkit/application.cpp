#include "toolkit/application.h"

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <utility>
#include <cstring>

#include <langinfo.h>
#include <unistd.h>

#include "selection/listing.h"
#include "selection/workingdirectory.h"

namespace zorvaku {

QString ApplicationTitle()
{
    return QStringLiteral("Zorvaku");
}

namespace {

// Qt's messages while it starts: a platform that cannot start is fatal to
// Qt, which would abort with a core dump and advice meant for whoever
// packaged it. That one is said in one line instead, and the process ends
// with status 1; the rest are kept and passed on once Qt has started.
std::vector<std::pair<QtMsgType, QString>> HeldMessages;
QtMessageHandler QtsOwnHandler = nullptr;

void WhileStarting(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type != QtFatalMsg) {
        HeldMessages.emplace_back(type, message);
        return;
    }
    (void)context;
    std::fputs("zorvaku: no display to show the window on: run it on a desktop, or on a virtual one "
               "(xvfb-run zorvaku)\n",
        stderr);
    std::fflush(stderr);
    ::_exit(1);
}

}  // namespace

Application::Application(int argc, char** argv)
    : argc_(argc)
    , argv_(argv, argv + argc)
{
    argv_.push_back(nullptr);
    UseUtf8Characters();
    ReadDirectoryAhead(WorkingDirectory());
    QtsOwnHandler = qInstallMessageHandler(WhileStarting);
    qt_.emplace(argc_, argv_.data());
    qInstallMessageHandler(QtsOwnHandler);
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
