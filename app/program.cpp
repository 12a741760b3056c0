#include "app/program.h"

#include <QIcon>

#include "toolkit/errorbox.h"

namespace zorvaku {

Program::Program(const char* programName)
    : application_(programName)
    , stopSignals_([this] { return form_ && form_->Working(); })
{
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/zorvaku.png")));
    try {
        form_ = std::make_unique<TForm1>(&application_);
    } catch (...) {
        ShowCurrentException();
        return;
    }
    Form1 = form_.get();
}

Program::~Program()
{
    Form1 = nullptr;
}

void Program::Run()
{
    if (form_)
        application_.Run(*form_);
}

}  // namespace zorvaku
