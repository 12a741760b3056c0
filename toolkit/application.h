#pragma once

#include <optional>

#include <QApplication>
#include <QWidget>

namespace zorvaku {

// The application's title, "Zorvaku": the caption of the error box.
QString ApplicationTitle();

// The program's application object: Qt's, whose message loop ends when the
// main window closes.
class Application {
public:
    // The command line is not read: Qt gets the program's name alone. The
    // working directory, which the window lists first, is read ahead on a
    // thread of its own while Qt starts (see ReadDirectoryAhead).
    explicit Application(const char* programName);
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // Shows mainForm and runs the message loop until it closes.
    void Run(QWidget& mainForm);

private:
    // Gives the process a character set of UTF-8 when its locale has none (a
    // program started without LANG): the window's texts are Japanese, and
    // Qt writes the title for older window managers (WM_NAME) in the
    // locale's character set. Runs first, before any other thread starts:
    // it may set the environment.
    static void UseUtf8Characters();

    int argc_ = 1;
    char* argv_[2];
    std::optional<QApplication> qt_;  // made once the reading ahead has begun
};

}  // namespace zorvaku
