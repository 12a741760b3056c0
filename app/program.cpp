/*
 * Builds the program from its command line and runs it. The constructor keeps either an
 * unrecognised option or the named files, and makes the main window, publishing it as Form1. Run
 * then reports the option and quits, or lists the files and enters the message loop.
 */
#include "app/program.h"

#include <cstdio>
#include <exception>

#include <QIcon>
#include <QTimer>

#include "command/commandline.h"
#include "fileops/words/catalogue.h"
#include "toolkit/errorbox.h"

namespace zorvaku {

Program::Program(int argc, char** argv)
    : application_(argc, argv)
    , stopSignals_([this] { return form_ && form_->Working(); })
{
    const CommandLine line = ReadCommandLine(application_.Arguments());
    if (line.want != CommandLine::Want::Window) {
        badOption_ = line.option;  // --help and --version were answered before Qt started
        return;
    }
    files_ = line.files;
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/zorvaku.png")));
    try {
        form_ = std::make_unique<TForm1>();
    } catch (...) {
        ShowCurrentException();
        return;
    }
    Form1 = form_.get();
}

Program::~Program()
{
    // Runs before the members are destroyed, so Form1 never points at a destroyed window.
    Form1 = nullptr;
}

int Program::Run()
{
    if (!badOption_.empty()) {
        std::fprintf(stderr, "%s\n",
            Fill(Tr("zorvaku: 「%1」というオプションはありません（zorvaku --help で一覧を表示します）"), {badOption_}).c_str());
        return 2;
    }
    if (!form_)
        return 1;  // the error box has said why
    if (!files_.empty()) {
        // Listed before the window shows; what was refused is said once it shows.
        std::exception_ptr refused;
        try {
            form_->AddFilesFromOutside(files_);
        } catch (...) {
            refused = std::current_exception();
        }
        // A zero-delay timer fires only inside the message loop, so the error box appears after
        // the window shows.
        if (refused)
            QTimer::singleShot(0, form_.get(), [refused] { RunGuarded([&] { std::rethrow_exception(refused); }); });
    }
    application_.Run(*form_);
    return 0;
}

}  // namespace zorvaku
