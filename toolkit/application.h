#pragma once

#include <QApplication>
#include <QWidget>

namespace zorvaku {

// The application's title, "Zorvaku": the caption of the error box.
QString ApplicationTitle();

// The program's application object: Qt's, whose message loop ends when the
// main window closes.
class Application {
public:
    // The command line is not read: Qt gets the program's name alone.
    explicit Application(const char* programName);
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // Shows mainForm and runs the message loop until it closes.
    void Run(QWidget& mainForm);

private:
    int argc_ = 1;
    char* argv_[2];
    QApplication qt_;
};

}  // namespace zorvaku
