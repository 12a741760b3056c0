#include "toolkit/errorbox.h"

#include <exception>

#include <QApplication>
#include <QMessageBox>

#include "fileops/words/catalogue.h"
#include "fileops/words/operationerror.h"
#include "toolkit/application.h"

namespace zorvaku {

namespace {
// The test's recorder, when one watches; otherwise the box is shown.
ErrorBoxRecorder Recorder;
}  // namespace

void ShowErrorBox(const QString& message)
{
    const QString text = QString::fromStdString(Fill(Tr("%1."), {message.toStdString()}));
    if (Recorder) {
        Recorder(text);
        return;
    }
    QMessageBox box(QMessageBox::Critical, ApplicationTitle(), text, QMessageBox::Ok,
        QApplication::activeWindow());
    box.setObjectName(QStringLiteral("ErrorBox"));
    box.exec();
}

void SetErrorBoxRecorder(ErrorBoxRecorder recorder)
{
    Recorder = std::move(recorder);
}

void ShowCurrentException() noexcept
{
    try {
        try {
            throw;
        } catch (const OperationError& error) {
            // A stop request ended the work, which has put its files back:
            // no box, since the program ends next, as it was asked to.
            if (error.fault() != Fault::Stopped)
                ShowErrorBox(QString::fromStdString(ErrorText(error)));
        } catch (const FilesRefused& refused) {
            ShowErrorBox(QString::fromStdString(RefusedText(refused.refused())));
        } catch (...) {
            ShowErrorBox(QString::fromUtf8(Tr("不明なエラーが発生しました")));
        }
    } catch (...) {
        // Showing the box itself failed (out of memory): nothing more can be shown.
    }
}

}  // namespace zorvaku
