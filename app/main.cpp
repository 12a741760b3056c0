// The program's entry: builds the main window and runs the message loop
// until the window closes. The command line is not read.

#include <memory>

#include "app/mainwindow.h"
#include "toolkit/application.h"
#include "toolkit/errorbox.h"
#include "toolkit/stopsignals.h"

int main(int, char** argv)
{
    zorvaku::Application application(argv[0]);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/zorvaku.png")));
    std::unique_ptr<zorvaku::TForm1> form;
    // A logout, Ctrl+C or closed terminal never leaves a join or split half-done.
    const zorvaku::StopSignals stopSignals([&form] { return form && form->Working(); });
    try {
        form = std::make_unique<zorvaku::TForm1>(&application);
    } catch (...) {
        zorvaku::ShowCurrentException();
        return 0;
    }
    zorvaku::Form1 = form.get();
    application.Run(*form);
    zorvaku::Form1 = nullptr;
    return 0;
}
