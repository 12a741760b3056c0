#include <QAccessible>
#include <QDir>
#include <QFileInfo>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressBar>
#include <QUrl>

#include "fileops/checks/pieces.h"
#include "fileops/split.h"
#include "fileops/system/paths.h"
#include "tests/formfixture.h"
#include "tests/pixels.h"
#include "toolkit/directorylistbox.h"
#include "toolkit/drivecombobox.h"
#include "toolkit/stopsignals.h"

using namespace zorvaku;
using namespace zorvaku::test;

// The window reached other ways than by the mouse on its lists: files named
// on the command line or dropped from a file manager, the keyboard, a
// cancel in the middle of the work, a screen reader's names, a dark palette.
class WindowInputTest : public QObject {
    Q_OBJECT

private:
    // The join list's rows, each as the path it lists relative to the
    // fixture's directory ("a", "sub/b"), for short tables.
    static QStringList Listed(const FormFixture& f)
    {
        QStringList rows;
        for (int i = 0; i < TheJoinList.FileCount; ++i)
            rows << QString::fromStdString(TheJoinList.FileSlots[i]).remove(QString::fromStdString(f.dir.path() + "/"));
        return rows;
    }

    // Sends a drop of paths (made into file URLs) onto the window, as a file
    // manager does: the drag enters, then is dropped. Whether the window
    // took the drag.
    static bool Drop(QWidget& form, const QStringList& paths)
    {
        QMimeData data;
        QList<QUrl> urls;
        for (const QString& path : paths)
            urls << QUrl::fromLocalFile(path);
        data.setUrls(urls);
        return Drop(form, data);
    }
    static bool Drop(QWidget& form, QMimeData& data)
    {
        QDragEnterEvent enter(QPoint(400, 200), Qt::CopyAction, &data, Qt::LeftButton, {});
        QCoreApplication::sendEvent(&form, &enter);
        if (!enter.isAccepted())
            return false;
        QDropEvent drop(QPointF(400, 200), Qt::CopyAction, &data, Qt::LeftButton, {});
        QCoreApplication::sendEvent(&form, &drop);
        return true;
    }

private slots:
    // FILE arguments and drops share one rule: each regular file listed in
    // the order given, the rest named in one box, the others kept. The
    // `from` column says which way they came.
    void filesFromOutsideAreListedAsPicked_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QStringList>("given");
        QTest::addColumn<QStringList>("listed");
        QTest::addColumn<QStringList>("refused");  // a piece of the box's line for each refused file, in order
        for (const QString from : {"arguments", "drop"}) {
            const QByteArray row = from.toUtf8() + ": ";
            QTest::newRow(row + "in the order given") << from << QStringList{"c", "a", "b"} << QStringList{"c", "a", "b"}
                                                      << QStringList{};
            QTest::newRow(row + "a missing file between")
                << from << QStringList{"a", "missing", "b"} << QStringList{"a", "b"}
                << QStringList{"「missing」を結合リストに入れられません（ファイルまたはディレクトリがありません）"};
            QTest::newRow(row + "a folder") << from << QStringList{"sub", "a"} << QStringList{"a"}
                                            << QStringList{"「sub」を結合リストに入れられません（ディレクトリです）"};
            QTest::newRow(row + "a file in a folder") << from << QStringList{"sub/d", "a"} << QStringList{"sub/d", "a"}
                                                      << QStringList{};
        }
        // A relative argument is taken from the directory the program starts in.
        QTest::newRow("arguments: relative names") << "relative" << QStringList{"./b", "sub/d"}
                                                   << QStringList{"./b", "sub/d"} << QStringList{};
    }

    void filesFromOutsideAreListedAsPicked()
    {
        QFETCH(QString, from);
        QFETCH(QStringList, given);
        QFETCH(QStringList, listed);
        QFETCH(QStringList, refused);
        FormFixture f;
        for (const char* name : {"a", "b", "c"})
            WriteFile(f.Path(name), name);
        ::mkdir(f.Path("sub").c_str(), 0755);
        WriteFile(f.Path("sub/d"), "d");
        TForm1& form = f.Start();
        QStringList paths;
        for (const QString& name : given)
            paths << (from == "relative" ? name : QString::fromStdString(f.dir.path()) + "/" + name);
        if (from == "drop") {
            QVERIFY(Drop(form, paths));
        } else {
            std::vector<std::string> arguments;
            for (const QString& path : paths)
                arguments.push_back(path.toStdString());
            RunGuarded([&] { form.AddFilesFromOutside(arguments); });
        }
        QCOMPARE(Listed(f), listed);
        QCOMPARE(f.errors.size(), refused.isEmpty() ? 0 : 1);
        const QStringList lines = refused.isEmpty() ? QStringList() : f.errors.first().split('\n');
        QCOMPARE(lines.size(), refused.size());
        for (int i = 0; i < refused.size(); ++i)
            QVERIFY2(lines[i].contains(refused[i].replace("「", "「" + QString::fromStdString(f.dir.path()) + "/")),
                qPrintable(lines[i]));
        // The panel opens where the first file lies, for a split beside it.
        const QString shown = QString::fromStdString(f.Find<TFileListBox>("FileListBox1")->Directory());
        QCOMPARE(QDir(shown).canonicalPath(), QFileInfo(QString::fromStdString(TheJoinList.FileSlots[0])).canonicalPath());
        QCOMPARE(f.Find<QPushButton>("Button3")->isVisible(), listed.size() >= 2);
        QCOMPARE(f.Find<QPushButton>("Button4")->isVisible(), listed.size() == 1);
    }

    // A shell's * over a split's pieces, or a drop of them, sorts 10x before
    // 2x: they are listed in piece order and the strip says so, with the
    // check of the whole run. Any other set keeps the order given.
    void piecesFromOutsideAreListedInPieceOrder_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QStringList>("given");
        QTest::addColumn<QStringList>("listed");
        QTest::addColumn<QString>("strip");
        const QStringList star{"0x", "10x", "11x", "1x", "2x", "3x", "4x", "5x", "6x", "7x", "8x", "9x"};
        QStringList ordered;
        for (int i = 0; i <= 11; ++i)
            ordered << QString::number(i) + "x";
        for (const QString from : {"arguments", "drop"}) {
            const QByteArray row = from.toUtf8() + ": ";
            QTest::newRow(row + "a shell's * of the pieces") << from << star << ordered
                                                            << "「0x」～「11x」: 分割ファイル 12 個、11,000,005 バイト。"
                                                               "番号順にそろっています。番号順に並べ替えました";
            QTest::newRow(row + "in order already") << from << ordered << ordered
                                                    << "「0x」～「11x」: 分割ファイル 12 個、11,000,005 バイト。番号順にそろっています";
        }
        // Pieces with gaps, and the original among them: in piece order,
        // the first one missing named, the original last.
        QTest::newRow("one missing") << "arguments" << QStringList{"0x", "10x", "11x", "1x"}
                                     << QStringList{"0x", "1x", "10x", "11x"}
                                     << "「2x」がありません。このまま結合すると元のファイルに戻りません。番号順に並べ替えました";
        QTest::newRow("the original among them") << "drop" << (QStringList{"x"} + star) << (ordered + QStringList{"x"})
                                                 << "「x」は分割ファイルではなく、分割する前のファイルです";
        QTest::newRow("another file among them") << "arguments" << QStringList{"0x", "10x", "1x", "other"}
                                                 << QStringList{"0x", "10x", "1x", "other"}
                                                 << "「other」は「x」の分割ファイルではありません";
    }

    void piecesFromOutsideAreListedInPieceOrder()
    {
        QFETCH(QString, from);
        QFETCH(QStringList, given);
        QFETCH(QStringList, listed);
        QFETCH(QString, strip);
        FormFixture f;
        for (int i = 0; i <= 11; ++i)
            WriteFile(f.Path(std::to_string(i) + "x"), i == 11 ? Pattern(5) : Pattern(PieceSize));
        WriteFile(f.Path("other"), "o");
        WriteFile(f.Path("x"), Pattern(11000005));
        TForm1& form = f.Start();
        QStringList paths;
        for (const QString& name : given)
            paths << QString::fromStdString(f.dir.path()) + "/" + name;
        if (from == "drop") {
            QVERIFY(Drop(form, paths));
        } else {
            std::vector<std::string> arguments;
            for (const QString& path : paths)
                arguments.push_back(path.toStdString());
            RunGuarded([&] { form.AddFilesFromOutside(arguments); });
        }
        QCOMPARE(Listed(f), listed);
        auto* shown = f.Find<QLabel>("Status");
        if (strip.isEmpty()) {
            QTest::qWait(20);
            QVERIFY(!shown->isVisible());
        } else {
            QTRY_VERIFY(shown->isVisible());
            QVERIFY2(shown->accessibleName().startsWith(strip), qPrintable(shown->accessibleName()));
        }
        QCOMPARE(f.errors, QStringList());
    }

    // Ten thousand files from outside are all listed, with no box.
    void tenThousandFilesFromOutsideAreAllListed()
    {
        FormFixture f;
        std::vector<std::string> paths;
        for (int i = 0; i < 10000; ++i) {
            std::string name = "f";  // appended, not "f" + …: GCC 12 at -O3 wrongly warns of overlap there
            name += std::to_string(i);
            paths.push_back(f.Path(name));
            WriteFile(paths.back(), "x");
        }
        TForm1& form = f.Start();
        RunGuarded([&] { form.AddFilesFromOutside(paths); });
        QCOMPARE(TheJoinList.FileCount, 10000);
        QCOMPARE(f.Rows().size(), 10000);
        QCOMPARE(f.Rows().last(), f.Row(9999, "f9999"));
        QCOMPARE(f.errors, QStringList());
    }

    void aDroppedNameThatIsNotUtf8IsListedAsItsBytes()
    {
        FormFixture f;
        const std::string name = "\x82\xa0\xff.bin";  // neither UTF-8 nor CP932 whole
        WriteFile(f.Path(name), "x");
        TForm1& form = f.Start();
        QMimeData data;
        data.setUrls({QUrl::fromEncoded("file://" + QByteArray::fromStdString(f.Path(name)).toPercentEncoding("/"))});
        QVERIFY(Drop(form, data));
        QCOMPARE(f.errors, QStringList());
        QCOMPARE(TheJoinList.FileCount, 1);
        QVERIFY(TheJoinList.FileSlots[0] == f.Path(name));

        // A file of another machine is not this machine's file of that path.
        data.setUrls({QUrl("file://elsewhere" + QString::fromStdString(f.Path("a")))});
        WriteFile(f.Path("a"), "a");
        QVERIFY(!Drop(form, data));
        QCOMPARE(TheJoinList.FileCount, 1);
        QCOMPARE(f.errors, QStringList());
    }

    // Escape or the cancel button in the middle of a join or a split: the
    // work is taken back whole, the program goes on with the list and the
    // prompt as they were, the strip says so, and OK or 分割実行 again
    // finishes the work.
    void aCancelTakesTheWorkBackAndTheProgramGoesOn_data()
    {
        QTest::addColumn<bool>("split");
        QTest::addColumn<bool>("escape");
        QTest::newRow("join, cancel button") << false << false;
        QTest::newRow("join, Escape") << false << true;
        QTest::newRow("split, cancel button") << true << false;
        QTest::newRow("split, Escape") << true << true;
    }

    void aCancelTakesTheWorkBackAndTheProgramGoesOn()
    {
        QFETCH(bool, split);
        QFETCH(bool, escape);
        FormFixture f;
        QList<int> ended;
        SetStopRecorder([&](int signal) { ended << signal; });
        const std::string head = "head", b = Pattern(12 * MiB + 3, 2), c = Pattern(5 * MiB, 3);
        WriteFile(f.Path("a"), head);
        WriteFile(f.Path("b"), b);
        WriteFile(f.Path("c"), c);
        TForm1& form = f.Start();
        auto* cancel = f.Find<QPushButton>("Cancel");
        auto* strip = f.Find<QLabel>("Status");
        QVERIFY(!cancel->isVisible());
        int reports = 0;
        f.OnProgress([&] {
            if (++reports != 1)  // as the first file starts
                return;
            QVERIFY(cancel->isVisible());
            if (escape)
                QTest::keyClick(f.Find("ListBox1"), Qt::Key_Escape);
            else
                QTest::mouseClick(cancel, Qt::LeftButton);
        });
        if (split) {
            f.Pick("b");
        } else {
            for (const char* name : {"a", "b", "c"})
                f.Pick(name);
            f.Click("Button3");
        }
        const QStringList rows = f.Rows();
        f.Click(split ? "Button4" : "Button2");
        QVERIFY(reports >= 1);
        QCOMPARE(ended, QList<int>());
        QCOMPARE(f.errors, QStringList());
        QVERIFY(form.isVisible() && !cancel->isVisible());
        QVERIFY(strip->isVisible());
        QVERIFY2(strip->accessibleName().contains("中止しました"), qPrintable(strip->accessibleName()));
        if (split) {
            QVERIFY(!Exists(f.Path("0b")));
            QCOMPARE(f.Rows(), rows + QStringList{"b"});
        } else {
            QVERIFY(ReadFile(f.Path("a")) == head);
            QCOMPARE(f.Rows(), rows);
            QCOMPARE(Listed(f), (QStringList{"a", "b", "c"}));
            QVERIFY(f.Find("Button2")->isVisible() && f.Find("Edit1")->isVisible());
        }

        reports = 2;  // no second cancel
        f.Click(split ? "Button4" : "Button2");
        QCOMPARE(f.errors, QStringList());
        if (split) {
            std::string joined;
            for (std::int64_t k = 0; k < PiecesOf(b.size()); ++k)
                joined += ReadFile(f.Path(PieceName(k, "b")));
            QVERIFY(joined == b);
        } else {
            QVERIFY(ReadFile(f.Path("a")) == head + b + c);
        }
        QVERIFY(!strip->accessibleName().contains("中止"));
        SetStopRecorder(nullptr);
    }

    // A cancel after another program appended to the output: nothing is cut
    // away, the box says why, and the strip does not claim the output is back.
    void aCancelThatCannotTakeBackSaysSo()
    {
        FormFixture f;
        const std::string b = Pattern(12 * MiB, 2);
        WriteFile(f.Path("a"), "head");
        WriteFile(f.Path("b"), b);
        WriteFile(f.Path("c"), "c");
        f.Start();
        int reports = 0;
        f.OnProgress([&] {
            if (++reports != 2)  // bytes of b have been appended by then, at the latest as c starts
                return;
            AppendFile(f.Path("a"), "OTHER");
            QTest::mouseClick(f.Find<QPushButton>("Cancel"), Qt::LeftButton);
        });
        for (const char* name : {"a", "b", "c"})
            f.Pick(name);
        f.Click("Button3");
        f.Click("Button2");
        QVERIFY(ReadFile(f.Path("a")).find("OTHER") != std::string::npos);
        QCOMPARE(f.errors.size(), 1);
        QVERIFY2(f.errors[0].contains("他のプログラムが書き込んだ分もあるため、そのままにしました"), qPrintable(f.errors[0]));
        const QString strip = f.Find<QLabel>("Status")->accessibleName();
        QVERIFY2(strip.contains("元に戻せないもの") && !strip.contains("結合前の長さに戻し"), qPrintable(strip));
        QCOMPARE(Listed(f), (QStringList{"a", "b", "c"}));
    }

    // Delete and BackSpace on a selected row of the join list do what a
    // double-click on it does; with no row selected, nothing.
    void keysRemoveARowAsTheDoubleClickDoes_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("row");
        QTest::newRow("double-click") << "double-click" << 1;
        QTest::newRow("Delete") << "Delete" << 1;
        QTest::newRow("BackSpace") << "BackSpace" << 1;
        QTest::newRow("Delete, no row selected") << "Delete" << -1;
    }

    void keysRemoveARowAsTheDoubleClickDoes()
    {
        QFETCH(QString, how);
        QFETCH(int, row);
        FormFixture f;
        for (const char* name : {"a", "b", "c"})
            WriteFile(f.Path(name), name);
        f.Start();
        for (const char* name : {"a", "b", "c"})
            f.Pick(name);
        auto* list = f.Find<TListBox>("ListBox1");
        if (how == "double-click") {
            f.DoubleClickRow("ListBox1", row);
        } else {
            if (row >= 0)
                f.ClickRow("ListBox1", row);
            list->setFocus();
            QTest::keyClick(list, how == "Delete" ? Qt::Key_Delete : Qt::Key_Backspace);
        }
        QCOMPARE(Listed(f), row < 0 ? (QStringList{"a", "b", "c"}) : (QStringList{"a", "c"}));
        QCOMPARE(f.Rows().size(), row < 0 ? 3 : 2);
        QCOMPARE(f.errors, QStringList());
    }

    // After Delete or BackSpace the cursor stays where the row was: on the
    // row that took its place, or on the new last row, so that the next key
    // goes on from there. The keys are pressed on a list of a, b, c, d after
    // a click on the row given.
    void theCursorStaysWhereTheRemovedRowWas_data()
    {
        QTest::addColumn<int>("clicked");
        QTest::addColumn<QList<int>>("keys");
        QTest::addColumn<QStringList>("listed");
        QTest::newRow("Delete, End, Delete: the last two go") << 3 << QList<int>{Qt::Key_Delete, Qt::Key_End, Qt::Key_Delete}
                                                             << QStringList{"a", "b"};
        QTest::newRow("Delete twice in the middle") << 1 << QList<int>{Qt::Key_Delete, Qt::Key_Delete} << QStringList{"a", "d"};
        QTest::newRow("BackSpace twice at the top") << 0 << QList<int>{Qt::Key_Backspace, Qt::Key_Backspace}
                                                    << QStringList{"c", "d"};
        QTest::newRow("Delete, Up, Delete") << 2 << QList<int>{Qt::Key_Delete, Qt::Key_Up, Qt::Key_Delete}
                                            << QStringList{"a", "d"};
        QTest::newRow("Delete past the last file") << 0
                                                   << QList<int>{Qt::Key_Delete, Qt::Key_Delete, Qt::Key_Delete,
                                                          Qt::Key_Delete, Qt::Key_Delete}
                                                   << QStringList{};
    }

    void theCursorStaysWhereTheRemovedRowWas()
    {
        QFETCH(int, clicked);
        QFETCH(QList<int>, keys);
        QFETCH(QStringList, listed);
        FormFixture f;
        for (const char* name : {"a", "b", "c", "d"})
            WriteFile(f.Path(name), name);
        f.Start();
        for (const char* name : {"a", "b", "c", "d"})
            f.Pick(name);
        auto* list = f.Find<TListBox>("ListBox1");
        f.ClickRow("ListBox1", clicked);
        list->setFocus();
        for (const int key : keys)
            QTest::keyClick(list, Qt::Key(key));
        QCOMPARE(Listed(f), listed);
        QCOMPARE(f.errors, QStringList());
    }

    // Return and Enter press the button that has the focus, and in the
    // output name they press OK.
    void returnPressesTheFocusedButton_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("key");
        QTest::newRow("結合実行, Return") << "Button3" << int(Qt::Key_Return);
        QTest::newRow("ＯＫ, Return") << "Button2" << int(Qt::Key_Return);
        QTest::newRow("ＯＫ, Enter") << "Button2" << int(Qt::Key_Enter);
        QTest::newRow("分割実行, Return") << "Button4" << int(Qt::Key_Return);
        QTest::newRow("閉じる, Return") << "Button1" << int(Qt::Key_Return);
        QTest::newRow("the output name, Return") << "Edit1" << int(Qt::Key_Return);
        QTest::newRow("the output name, Enter") << "Edit1" << int(Qt::Key_Enter);
    }

    void returnPressesTheFocusedButton()
    {
        QFETCH(QString, button);
        QFETCH(int, key);
        FormFixture f;
        WriteFile(f.Path("a"), "A");
        WriteFile(f.Path("b"), "B");
        TForm1& form = f.Start();
        f.Pick("a");
        if (button != "Button4")
            f.Pick("b");
        if (button == "Button2" || button == "Edit1")
            f.Click("Button3");
        QWidget* pressed = f.Find(button.toLatin1());
        pressed->setFocus();
        QTest::keyClick(pressed, Qt::Key(key));
        if (button == "Button3")
            QVERIFY(f.Find("Edit1")->isVisible());
        else if (button == "Button2" || button == "Edit1")
            QCOMPARE(ReadFile(f.Path("a")), std::string("AB"));
        else if (button == "Button4")
            QCOMPARE(ReadFile(f.Path("0a")), std::string("A"));
        else
            QVERIFY(!form.isVisible());
        QCOMPARE(f.errors, QStringList());
    }

    // The control that has the keyboard focus, a list, a field or a button,
    // shows a black frame two pixels wide around it; the others show none.
    void theFocusShowsAsABlackFrameOnEveryControl()
    {
        FormFixture f;
        WriteFile(f.Path("a"), "a");
        WriteFile(f.Path("b"), "b");
        TForm1& form = f.Start();
        f.Pick("a");
        f.Pick("b");
        f.Click("Button3");
        form.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        // Of the ring two pixels wide around control, in the window, how
        // many pixels are black, and how many there are.
        const auto ringAround = [&form](QWidget* control) {
            const QImage shown = form.grab().toImage();
            const QRect inside = control->geometry();
            const QRect outside = inside.adjusted(-2, -2, 2, 2);
            int black = 0, all = 0;
            for (int y = outside.top(); y <= outside.bottom(); ++y) {
                for (int x = outside.left(); x <= outside.right(); ++x) {
                    if (inside.contains(x, y))
                        continue;
                    ++all;
                    black += shown.pixelColor(x, y) == QColor(Qt::black);
                }
            }
            return std::pair{black, all};
        };
        const char* controls[] = {"DriveComboBox1", "DirectoryListBox1", "FileListBox1", "ListBox1", "Edit1", "Button1",
            "Button2", "Button3"};
        for (const char* focused : controls) {
            f.Find(focused)->setFocus();
            QTRY_VERIFY(f.Find(focused)->hasFocus());
            for (const char* name : controls) {
                const auto [black, all] = ringAround(f.Find(name));
                const QString seen = QString("%1 with %2 focused: %3 of %4 black").arg(name, focused).arg(black).arg(all);
                QVERIFY2(name == std::string(focused) ? black == all : black == 0, qPrintable(seen));
            }
        }
    }

    // What a screen reader says for each control, and the label it reads
    // with a field.
    void everyControlHasANameAndTheLabelsTheirFields()
    {
        FormFixture f;
        f.Start();
        const std::pair<const char*, QString> names[] = {
            {"DirectoryListBox1", "フォルダ"},
            {"FileListBox1", "フォルダ内のファイル"},
            {"ListBox1", "結合するファイル"},
            {"Edit1", "結合後のファイル名"},
            {"Button1", "閉じる"},
            {"Button2", "OK"},
            {"Button3", "結合実行"},
            {"Button4", "分割実行"},
            {"Progress", "進み具合"},
            {"Cancel", "中止"},
            {"Status", ""},  // its name is what it says: nothing yet
            {"Doing", ""},   // the same, under the progress bar
        };
        for (const auto& [control, name] : names) {
            QAccessibleInterface* shown = QAccessible::queryAccessibleInterface(f.Find(control));
            QVERIFY(shown);
            QCOMPARE(shown->text(QAccessible::Name), name);
        }
        // A combo box's name is its value on Linux, the drive on show; it says what it is in its description.
        QCOMPARE(QAccessible::queryAccessibleInterface(f.Find("DriveComboBox1"))->text(QAccessible::Description),
            "ドライブ");
        // Each label says which field it names (a list view tells no
        // relations of its own; the label does).
        f.Find("Label2")->show();
        for (const auto& [field, label] : {std::pair{"ListBox1", "Label1"}, std::pair{"Edit1", "Label2"}}) {
            QAccessibleInterface* shown = QAccessible::queryAccessibleInterface(f.Find(label));
            QStringList fields;
            for (const auto& [other, relation] : shown->relations(QAccessible::Labelled))
                fields << other->object()->objectName();
            QCOMPARE(fields, QStringList{field});
        }
    }

    // A screen reader hears what the strip says, whole, as its name (that
    // the change reaches it is seen on the desktop, on the accessibility
    // bus); a text too long for one line shows whole on more. The window
    // is a frame.
    void aScreenReaderHearsTheStripWholeAsItsName()
    {
        FormFixture f;
        for (int i = 0; i < 3; ++i)
            WriteFile(f.Path(std::to_string(i) + "x"), i < 2 ? Pattern(PieceSize) : "end");
        const std::string longName = std::string(120, 'n');
        WriteFile(f.Path(longName), "n");
        TForm1& form = f.Start();
        QCOMPARE(QAccessible::queryAccessibleInterface(&form)->role(), QAccessible::Window);
        auto* strip = f.Find<QLabel>("Status");
        const auto heard = [&] { return QAccessible::queryAccessibleInterface(strip)->text(QAccessible::Name); };
        for (const char* piece : {"0x", "1x", "2x"})
            f.Pick(piece);
        QTRY_VERIFY(strip->isVisible());
        QVERIFY2(heard().startsWith("「0x」～「2x」: 分割ファイル 3 個"), qPrintable(heard()));
        QCOMPARE(strip->text(), heard());
        QCOMPARE(strip->toolTip(), QString());

        f.Click("Button3");
        f.Find<QLineEdit>("Edit1")->setText(QString::fromStdString(f.Path(longName)));
        f.Click("Button2");
        QVERIFY(heard().endsWith("」に結合しました"));
        QVERIFY(heard().contains(QString::fromStdString(longName)));
        QVERIFY(strip->text().contains('\n'));
        QCOMPARE(strip->text().remove('\n'), heard());
        QCOMPARE(strip->toolTip(), QString());
    }

    // A screen reader's user acts on the controls through the accessibility
    // bus, which the input hold does not stop: while a join or split runs, a
    // press of 分割実行, OK or 結合実行 and a file selected in the file list
    // are dropped, as a click would be, so that no second work starts inside
    // the first and the list the work reads stays as it is.
    void aScreenReadersActionsAreDroppedWhileWorking_data()
    {
        QTest::addColumn<bool>("split");
        QTest::newRow("during a split") << true;
        QTest::newRow("during a join") << false;
    }

    void aScreenReadersActionsAreDroppedWhileWorking()
    {
        QFETCH(bool, split);
        FormFixture f;
        const std::string big = Pattern(3 * MiB + 5, 4);
        WriteFile(f.Path("a"), "head");
        WriteFile(f.Path("big"), big);
        WriteFile(f.Path("c"), "c");
        f.Start();
        if (split) {
            f.Pick("big");
        } else {
            f.Pick("a");
            f.Pick("big");
            f.Click("Button3");
        }
        const QStringList rows = f.Rows();
        int reports = 0;
        f.OnProgress([&] {
            if (++reports != 1)
                return;
            for (const char* button : {"Button4", "Button2", "Button3"}) {
                QAccessibleInterface* pressed = QAccessible::queryAccessibleInterface(f.Find(button));
                pressed->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
            }
            auto* files = f.Find<TFileListBox>("FileListBox1");
            QAccessible::queryAccessibleInterface(files)->tableInterface()->selectRow(2);  // c
            QCOMPARE(QString::fromStdString(files->FileName()), QString::fromStdString(f.Path("c")));
        });
        f.Click(split ? "Button4" : "Button2");
        QVERIFY(reports >= 1);
        QCOMPARE(f.errors, QStringList());
        if (split) {
            QCOMPARE(f.Rows(), rows + QStringList{"big"});
            QVERIFY(ReadFile(f.Path("0big")) + ReadFile(f.Path("1big")) + ReadFile(f.Path("2big")) + ReadFile(f.Path("3big")) == big);
            QVERIFY(!Exists(f.Path("4big")));
        } else {
            QCOMPARE(f.Rows(), rows);
            QVERIFY(ReadFile(f.Path("a")) == "head" + big);
        }
        QCOMPARE(TheJoinList.FileCount, split ? 1 : 2);
    }

    // Under a dark palette (light text, dark fields) each field keeps its
    // colour and its rows show in black, the selected one in white on dark blue.
    void theFieldsKeepTheirColoursAndBlackTextInADarkPalette()
    {
        const QPalette before = QApplication::palette();
        QPalette dark = before;
        for (const QPalette::ColorRole role : {QPalette::Window, QPalette::Base, QPalette::Button})
            dark.setColor(role, QColor(40, 40, 40));
        for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
            dark.setColor(role, QColor(240, 240, 240));
        dark.setColor(QPalette::Highlight, QColor(200, 200, 200));
        QApplication::setPalette(dark);
        const auto restore = qScopeGuard([&] { QApplication::setPalette(before); });
        FormFixture f;
        for (const char* name : {"a", "b"})
            WriteFile(f.Path(name), "x");
        f.Start();
        f.Pick("a");
        f.Pick("b");
        for (const auto& [name, colour] : {std::pair{"FileListBox1", Aqua}, std::pair{"ListBox1", Lime},
                 std::pair{"DirectoryListBox1", Yellow}}) {
            auto* view = f.Find<QAbstractItemView>(name);
            view->clearSelection();
            QCOMPARE(view->palette().color(QPalette::Base), colour);
            QCOMPARE(view->palette().color(QPalette::Text), QColor(Qt::black));
            QCoreApplication::processEvents();  // the rows are laid out
            const QImage shown = view->viewport()->grab().toImage();
            const QRect first = view->visualRect(view->model()->index(0, 0));
            int darkInk = 0, lightInk = 0;
            for (int y = first.top(); y <= first.bottom(); ++y) {
                const int text = first.left() + (colour == Yellow ? 24 : 0);  // right of a folder's icon
                for (int x = text; x < std::min(first.right(), shown.width()); ++x) {
                    const QColor pixel = shown.pixelColor(x, y);
                    darkInk += pixel.lightness() < 80;
                    lightInk += pixel != colour && pixel.lightness() > 200 && pixel.saturation() < 40;
                }
            }
            QVERIFY2(darkInk > 3, name);  // even a "/" leaves that much
            QVERIFY2(lightInk == 0, name);
        }
        QCOMPARE(f.Find("ListBox1")->palette().color(QPalette::HighlightedText), QColor(Qt::white));
        QCOMPARE(f.Find("ListBox1")->palette().color(QPalette::Highlight), QColor(0, 0, 128));
    }
};

QTEST_MAIN(WindowInputTest)
#include "windowinput_test.moc"
