#pragma once

#include <memory>

#include "app/mainwindow.h"
#include "toolkit/application.h"
#include "toolkit/stopsignals.h"

namespace zorvaku {

// The program as it starts: Qt's application object with the window icon,
// the stop signals watched (a logout, Ctrl+C or closed terminal never leaves
// a join or split half-done), and the main window made and set as Form1.
// When the window cannot be made, the error box says why and there is no
// window to run.
class Program {
public:
    explicit Program(const char* programName);
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // The main window; null when it could not be made.
    TForm1* Form() const { return form_.get(); }
    // Shows the main window and runs the message loop until it closes.
    void Run();

private:
    Application application_;
    std::unique_ptr<TForm1> form_;
    StopSignals stopSignals_;
};

}  // namespace zorvaku
