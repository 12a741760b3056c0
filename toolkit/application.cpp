#include "toolkit/application.h"

#include <clocale>
#include <cstring>

#include <langinfo.h>

#include "selection/listing.h"
#include "selection/workingdirectory.h"

namespace zorvaku {

QString ApplicationTitle()
{
    return QStringLiteral("Zorvaku");
}

Application::Application(const char* programName)
    : argv_{const_cast<char*>(programName), nullptr}
{
    UseUtf8Characters();
    ReadDirectoryAhead(WorkingDirectory());
    qt_.emplace(argc_, argv_);
    // No display name is set: on X11, Qt appends it to every window's title
    // in _NET_WM_NAME, and the main window's caption is its own.
    QApplication::setApplicationName(QStringLiteral("zorvaku"));
    // The desktop id: the menu entry, metainfo and icons are installed under it.
    QGuiApplication::setDesktopFileName(QStringLiteral("example.zorvaku.Zorvaku"));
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
