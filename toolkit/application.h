#pragma once

#include <optional>
#include <string>
#include <vector>

#include <QApplication>
#include <QWidget>

namespace zorvaku {

// The application's title, "Zorvaku": the caption of the error box.
QString ApplicationTitle();

// The program's application object: Qt's, whose message loop ends when the
// main window closes.
class Application {
public:
    // Hands the command line to Qt, which takes out its own options
    // (-style, -platform, -display, ...); Arguments() is what is left. The
    // working directory, which the window lists first, is read ahead on a
    // thread of its own while Qt starts (see ReadDirectoryAhead), and the
    // language of every text is chosen (see ChooseLanguage). Where Qt
    // cannot start, says why in one line on standard error (that there is
    // no display, where the environment names none) and ends the process
    // with status 1.
    Application(int argc, char** argv);
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // The arguments Qt left, the program's name not among them, as bytes.
    std::vector<std::string> Arguments() const;

    // Shows mainForm and runs the message loop until it closes.
    void Run(QWidget& mainForm);

private:
    // Gives the process a character set of UTF-8 when its locale has none (a
    // program started without LANG): the window's texts are Japanese, and
    // Qt writes the title for older window managers (WM_NAME) in the
    // locale's character set. Runs first, before any other thread starts:
    // it may set the environment.
    static void UseUtf8Characters();

    int argc_;
    std::vector<char*> argv_;  // Qt's copy: it takes out what it reads
    std::optional<QApplication> qt_;  // made once the reading ahead has begun
};

}  // namespace zorvaku
