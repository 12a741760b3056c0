#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <unistd.h>

#include <QAbstractItemModelTester>
#include <QAbstractItemView>
#include <QProgressBar>
#include <QPushButton>
#include <QStringList>
#include <QTest>

#include "app/mainwindow.h"
#include "selection/joinlist.h"
#include "tests/testsupport.h"
#include "toolkit/errorbox.h"
#include "toolkit/filelistbox.h"
#include "toolkit/listbox.h"

namespace zorvaku::test {

// A main window started in a fresh temporary directory, as the program starts
// in the directory it is run from, with the error box replaced by a recorder.
// It puts the working directory and the join list back when it goes.
class FormFixture {
public:
    FormFixture()
    {
        TheJoinList = JoinList{};
        SetErrorBoxRecorder([this](const QString& text) { errors << text; });
    }
    ~FormFixture()
    {
        delete Form1;
        Form1 = nullptr;
        SetErrorBoxRecorder(nullptr);
    }

    // Builds the window (Form1) in `start` (`dir` when empty), lets
    // beforeShow prepare it, and shows it, which lists `start`.
    TForm1& Start(const std::function<void(TForm1&)>& beforeShow = {}, const std::string& start = {})
    {
        inDir.emplace(start.empty() ? dir.path() : start);
        Form1 = new TForm1;
        CheckModels();
        if (beforeShow)
            beforeShow(*Form1);
        Form1->show();
        return *Form1;
    }

    template <typename Control = QWidget>
    Control* Find(const char* name) const
    {
        auto* control = Form1->findChild<Control*>(QLatin1String(name));
        if (!control)
            qFatal("no control named %s", name);
        return control;
    }

    // Clicks the file list's row that shows name.
    void Pick(const QString& name)
    {
        auto* files = Find<TFileListBox>("FileListBox1");
        const QModelIndexList hits = files->model()->match(files->model()->index(0, 0), Qt::DisplayRole, name, 1,
            Qt::MatchExactly);
        QVERIFY2(!hits.isEmpty(), qPrintable("not in the file list: " + name));
        ClickRow("FileListBox1", hits.first().row());
    }

    // The join that fails: lists the files a and b of the directory shown,
    // removes b, and presses 結合実行 and OK, so that the join onto a fails
    // opening b, with a left as it was.
    void JoinWithTheSecondFileGone()
    {
        Pick("a");
        Pick("b");
        ::unlink(Path("b").c_str());
        Click("Button3");
        Click("Button2");
    }

    // Scrolls row `row` of the list named list into view and clicks its
    // middle; the point clicked, in the list's viewport.
    QPoint ClickRow(const char* list, int row) const
    {
        auto* view = Find<QAbstractItemView>(list);
        const QModelIndex index = view->model()->index(row, 0);
        view->scrollTo(index);
        const QPoint at = view->visualRect(index).center();
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
        return at;
    }

    // Double-clicks row `row` of the list named list as a person does: a
    // click, then the double click at the same point.
    void DoubleClickRow(const char* list, int row) const
    {
        const QPoint at = ClickRow(list, row);
        QTest::mouseDClick(Find<QAbstractItemView>(list)->viewport(), Qt::LeftButton, {}, at);
    }

    void Click(const char* button) { QTest::mouseClick(Find<QPushButton>(button), Qt::LeftButton); }

    // Runs step as the progress bar moves, while a join or split runs: at
    // each report that reaches another tenth, the value a screen reader
    // hears (a report of 0 at the start of the work among them), with the
    // bar's text already the report's.
    void OnProgress(const std::function<void()>& step)
    {
        auto* bar = Find<QProgressBar>("Progress");
        QObject::connect(bar, &QProgressBar::valueChanged, bar, [step] { step(); });
    }

    QStringList Rows() const
    {
        QStringList rows;
        const QAbstractItemModel* list = Find<TListBox>("ListBox1")->model();
        for (int i = 0; i < list->rowCount(); ++i)
            rows << list->index(i, 0).data().toString();
        return rows;
    }

    // Has the models of the window's three lists checked against Qt's rules
    // for item models (QAbstractItemModelTester) at every change for as long
    // as they live, so that each test of the window also tests the models as
    // the window changes their rows.
    void CheckModels() const
    {
        for (const char* list : {"DirectoryListBox1", "FileListBox1", "ListBox1"}) {
            QAbstractItemModel* model = Find<QAbstractItemView>(list)->model();
            new QAbstractItemModelTester(model, QAbstractItemModelTester::FailureReportingMode::QtTest, model);
        }
    }

    // dir / name, as the file list's full file name gives it.
    std::string Path(const std::string& name) const { return dir / name; }
    QString Row(int i, const std::string& name) const { return QString::number(i) + ": " + QString::fromStdString(dir / name); }

    TempDir dir;
    QStringList errors;  // texts the error box would have shown

private:
    std::optional<InDirectory> inDir;
};

}  // namespace zorvaku::test
