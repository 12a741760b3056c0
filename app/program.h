#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/mainwindow.h"
#include "toolkit/application.h"
#include "toolkit/stopsignals.h"

namespace zorvaku {

// The program as it starts: Qt's application object with the window icon,
// the stop signals watched (a logout, Ctrl+C or closed terminal never leaves
// a join or split half-done), and the main window made and set as Form1,
// with the files the command line names listed. When the window cannot be
// made, the error box says why and there is no window to run.
class Program {
public:
    // Qt takes its options out of argc and argv; what is left is read as
    // files (see ReadCommandLine).
    Program(int argc, char** argv);
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // The main window; null when it could not be made.
    TForm1* Form() const { return form_.get(); }
    // Shows the main window and runs the message loop until it closes; the
    // files the command line named that could not be listed are named in
    // the error box once the window shows. The exit status: 0; 1 when the
    // window could not be made (the error box has said why); 2 for a
    // command line that cannot be read (said on standard error, with no
    // window).
    int Run();

private:
    Application application_;
    std::unique_ptr<TForm1> form_;
    std::vector<std::string> files_;  // the command line's, not yet listed
    std::string badOption_;           // an option that is neither Qt's nor ours
    StopSignals stopSignals_;
};

}  // namespace zorvaku
