#include <csignal>

#include <QAccessible>
#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QStyleHints>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QTimer>

#include "fileops/checks/checksum.h"
#include "fileops/record/recordtext.h"
#include "fileops/split.h"
#include "tests/formfixture.h"
#include "tests/pixels.h"
#include "toolkit/controls.h"
#include "toolkit/directorylistbox.h"
#include "toolkit/drivecombobox.h"
#include "toolkit/progressbar.h"
#include "toolkit/stopsignals.h"

using namespace zorvaku;
using namespace zorvaku::test;

// The main window as a user meets it: its layout, what shows when, and the
// join and split run from its buttons on real files.
class MainWindowTest : public QObject {
    Q_OBJECT

private:
    // Which of the controls that come and go are visible: the join prompt
    // (Edit1, Label2 and Button2 together), Button3, Button4.
    static QString Visibility(const FormFixture& f)
    {
        const bool edit = f.Find("Edit1")->isVisible(), label = f.Find("Label2")->isVisible(),
                   ok = f.Find("Button2")->isVisible();
        QString prompt = edit && label && ok ? "prompt" : !edit && !label && !ok ? "-" : "prompt?";
        return prompt + " " + (f.Find("Button3")->isVisible() ? "join" : "-") + " "
            + (f.Find("Button4")->isVisible() ? "split" : "-");
    }

    // Runs the steps of a script on the window: pick:X clicks file X,
    // shift-click:X clicks it with Shift held, key:K and shift:K press key K
    // (End, Home, PageDown, PageUp, Down) on the file list, plainly or with
    // Shift, join-prompt clicks Button3, ok clicks Button2, split clicks
    // Button4, remove:R double-clicks row R of the join list, relist lists
    // the directory again, delete:X deletes file X.
    static void RunSteps(FormFixture& f, const QStringList& steps)
    {
        static const QMap<QString, Qt::Key> keys{{"End", Qt::Key_End}, {"Home", Qt::Key_Home},
            {"PageDown", Qt::Key_PageDown}, {"PageUp", Qt::Key_PageUp}, {"Down", Qt::Key_Down}};
        auto* files = f.Find<TFileListBox>("FileListBox1");
        for (const QString& step : steps) {
            const QString argument = step.section(':', 1);
            if (step.startsWith("pick:")) {
                f.Pick(argument);
            } else if (step.startsWith("shift-click:")) {
                const QModelIndexList hits = files->model()->match(files->model()->index(0, 0), Qt::DisplayRole, argument, 1,
                    Qt::MatchExactly);
                QVERIFY2(!hits.isEmpty(), qPrintable("not in the file list: " + argument));
                files->scrollTo(hits.first());
                QTest::mouseClick(files->viewport(), Qt::LeftButton, Qt::ShiftModifier, files->visualRect(hits.first()).center());
            } else if (step.startsWith("key:") || step.startsWith("shift:")) {
                files->setFocus();
                QTest::keyClick(files, keys.value(argument), step.startsWith("shift:") ? Qt::ShiftModifier : Qt::NoModifier);
            } else if (step == "join-prompt") {
                f.Click("Button3");
            } else if (step == "ok") {
                f.Click("Button2");
            } else if (step == "split") {
                f.Click("Button4");
            } else if (step.startsWith("delete:")) {
                ::unlink(f.Path(argument.toStdString()).c_str());
            } else if (step.startsWith("remove:")) {
                f.DoubleClickRow("ListBox1", argument.toInt());
            } else if (step == "relist") {
                f.Find<TFileListBox>("FileListBox1")->Enter(f.dir.path());
            } else {
                QFAIL(qPrintable("no such step: " + step));
            }
        }
    }

    // The cursor shapes of the busy set, then of the controls outside it.
    static QString Cursors(const FormFixture& f)
    {
        QString shapes;
        for (const char* name : {"ListBox1", "Button1", "Button2", "Button3", "Button4", "FileListBox1"})
            shapes += f.Find(name)->cursor().shape() == Qt::WaitCursor ? "W" : ".";
        shapes += Form1->cursor().shape() == Qt::WaitCursor ? "W" : ".";
        shapes += " ";
        for (const char* name : {"DriveComboBox1", "DirectoryListBox1", "Edit1", "Label1"})
            shapes += f.Find(name)->cursor().shape() == Qt::WaitCursor ? "W" : ".";
        return shapes;
    }

private slots:
    void layoutIsAsDrawn()
    {
        FormFixture f;
        TForm1& form = f.Start();
        QCOMPARE(form.windowTitle(), QStringLiteral("Zorvaku（分割機能付き）"));
        QCOMPARE(form.pos(), QPoint(28, 104));
        QCOMPARE(form.frameGeometry().size(), QSize(738, 478));
        QCOMPARE(form.palette().color(QPalette::Window), Green);
        QCOMPARE(form.windowIcon().pixmap(32).size(), QSize(32, 32));
        // The window's font, 12 pixels high, is one that writes Japanese,
        // whichever of them this system has.
        QCOMPARE(form.font(), WindowFont());
        const QFontInfo font(form.font());
        QCOMPARE(font.pixelSize(), 12);
        QVERIFY2(QFontDatabase::writingSystems(font.family()).contains(QFontDatabase::Japanese),
            qPrintable(font.family() + " writes no Japanese"));

        struct Placed {
            const char* name;
            QRect geometry;
            QColor colour;  // the field's colour; invalid: as the style draws it
        };
        const Placed controls[] = {
            {"DriveComboBox1", DriveComboBox1, Red},
            {"DirectoryListBox1", DirectoryListBox1, Yellow},
            {"FileListBox1", FileListBox1, Aqua},
            {"ListBox1", ListBox1, Lime},
            {"Button1", Button1, {}},
            {"Button2", Button2, {}},
            {"Edit1", Edit1, QColor(Qt::white)},
            {"Button3", Button3, {}},
            {"Button4", Button4, {}},
        };
        for (const Placed& c : controls) {
            QCOMPARE(f.Find(c.name)->geometry(), c.geometry);
            if (c.colour.isValid())
                QCOMPARE(f.Find(c.name)->palette().color(QPalette::Base), c.colour);
        }
        const std::pair<const char*, QString> captions[] = {
            {"Button1", "閉じる"}, {"Button2", "Ｏ　　　Ｋ"}, {"Button3", "結合実行"}, {"Button4", "分割実行"}};
        for (const auto& [name, caption] : captions)
            QCOMPARE(f.Find<QPushButton>(name)->text(), caption);

        // Labels are as wide as their whole text needs.
        for (const auto& [name, left, top] : {std::tuple{"Label1", 336, 8}, std::tuple{"Label2", 16, 384}}) {
            auto* label = f.Find<QLabel>(name);
            QCOMPARE(label->pos(), QPoint(left, top));
            QVERIFY(label->width() >= label->fontMetrics().horizontalAdvance(label->text()));
        }
        QCOMPARE(f.Find<QLabel>("Label1")->text(), QStringLiteral("結合するファイル（ダブルクリック＝取り消し）"));
        QCOMPARE(f.Find<QLabel>("Label2")->text(), QStringLiteral("結合後のファイル名（デフォルトは先頭のファイル名）"));

        // Tab order: the nine controls that take focus, in their order.
        QStringList order;
        QWidget* w = f.Find("DriveComboBox1");
        const QStringList focusable{"DriveComboBox1", "DirectoryListBox1", "FileListBox1", "ListBox1", "Button1",
            "Button2", "Edit1", "Button3", "Button4"};
        do {
            if (focusable.contains(w->objectName()) && !order.contains(w->objectName()))
                order << w->objectName();
            w = w->nextInFocusChain();
        } while (w != f.Find("DriveComboBox1"));
        QCOMPARE(order, focusable);

        WriteFile(f.Path("a"), "x");
        f.Find<TFileListBox>("FileListBox1")->Enter(f.dir.path());
        f.Pick("a");
        QCOMPARE(f.Find<TListBox>("ListBox1")->sizeHintForRow(0), 12);
        QCOMPARE(f.Find<TFileListBox>("FileListBox1")->sizeHintForRow(0), 12);
    }

    void rowsShowEveryGlyphWithinTheirTwelvePixels()
    {
        FormFixture f;
        const QString tall = "ぎÉgjpqy_漢（あ）";
        WriteFile(f.Path("________"), "x");
        WriteFile(f.Path(tall.toStdString()), "x");
        f.Start();
        auto* files = f.Find<TFileListBox>("FileListBox1");
        const QImage shown = files->viewport()->grab().toImage();
        const QColor aqua(0, 255, 255);
        const QRect underscores = files->visualRect(files->model()->index(0, 0));
        const QRect tallRow = files->visualRect(files->model()->index(1, 0));
        QCOMPARE(underscores.height(), 12);
        QVERIFY2(!InkRows(shown, aqua, underscores.top(), underscores.bottom()).isEmpty(), "the underscores leave no ink");

        // The tall glyphs, drawn free in the rows' font, against the same in their row.
        QImage free(200, 40, QImage::Format_RGB32);
        free.fill(aqua);
        QPainter painter(&free);
        painter.setFont(FontForRows(files->font(), 12));
        painter.drawText(2, 20, tall);
        painter.end();
        QCOMPARE(InkRows(shown, aqua, tallRow.top(), tallRow.bottom()).size(), InkRows(free, aqua).size());
        QCOMPARE(InkRows(shown, aqua, tallRow.bottom() + 1), QList<int>());
        QCOMPARE(files->model()->index(1, 0).data(Qt::ToolTipRole).toString(), tall);
    }

    void visibilityFollowsTheJoinList_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("visible");
        // The steps as RunSteps reads them.
        QTest::newRow("just shown") << QStringList{} << "- - -";
        QTest::newRow("one file") << QStringList{"pick:a"} << "- - split";
        QTest::newRow("two files") << QStringList{"pick:a", "pick:b"} << "- join -";
        QTest::newRow("prompt opened") << QStringList{"pick:a", "pick:b", "join-prompt"} << "prompt join -";
        QTest::newRow("prompt needs two files") << QStringList{"pick:a", "join-prompt"} << "- - split";
        QTest::newRow("remove leaves one") << QStringList{"pick:a", "pick:b", "join-prompt", "remove:1"} << "- - split";
        QTest::newRow("remove leaves none") << QStringList{"pick:a", "remove:0"} << "- - -";
        QTest::newRow("prompt stays through adds") << QStringList{"pick:a", "pick:b", "join-prompt", "pick:c"}
                                                   << "prompt join -";
        QTest::newRow("prompt stays while two remain")
            << QStringList{"pick:a", "pick:b", "pick:c", "join-prompt", "remove:0"} << "prompt join -";
        QTest::newRow("relisting changes nothing") << QStringList{"pick:a", "pick:b", "relist"} << "- join -";
        QTest::newRow("a join changes nothing") << QStringList{"pick:a", "pick:b", "join-prompt", "ok"}
                                                << "prompt join -";
        QTest::newRow("add after joining onto the first")
            << QStringList{"pick:a", "pick:b", "join-prompt", "ok", "pick:c"} << "prompt join split";
    }

    void visibilityFollowsTheJoinList()
    {
        QFETCH(QStringList, steps);
        QFETCH(QString, visible);
        FormFixture f;
        for (const char* name : {"a", "b", "c"})
            WriteFile(f.Path(name), name);
        f.Start();
        RunSteps(f, steps);
        QCOMPARE(Visibility(f), visible);
        QVERIFY(f.Find("Label1")->isVisible() && f.Find("ListBox1")->isVisible() && f.Find("Button1")->isVisible());
        QCOMPARE(f.errors, QStringList());
    }

    void pickingByClickAndArrowKeysAndRemovingByDoubleClick()
    {
        FormFixture f;
        for (const char* name : {"a", "b", "c", "d"})
            WriteFile(f.Path(name), name);
        f.Start();
        f.Pick("a");
        f.Pick("c");
        f.Pick("a");
        QCOMPARE(f.Rows(), QStringList({f.Row(0, "a"), f.Row(1, "c"), f.Row(2, "a")}));
        auto* list = f.Find<TListBox>("ListBox1");
        f.ClickRow("ListBox1", 2);

        auto* files = f.Find<TFileListBox>("FileListBox1");
        files->setFocus();
        QTest::keyClick(files, Qt::Key_Down);  // from a: b, c, d
        QTest::keyClick(files, Qt::Key_Down);
        QTest::keyClick(files, Qt::Key_Down);
        QCOMPARE(f.Rows().mid(3), QStringList({f.Row(3, "b"), f.Row(4, "c"), f.Row(5, "d")}));
        QCOMPARE(TheJoinList.FileCount, 6);
        QCOMPARE(list->SelectedRow(), 2);  // rows added below leave the selection where it was
        QCOMPARE(list->model()->index(5, 0).data(Qt::ToolTipRole).toString(), f.Row(5, "d"));

        f.DoubleClickRow("ListBox1", 1);
        QCOMPARE(f.Rows(),
            QStringList({f.Row(0, "a"), f.Row(1, "a"), f.Row(2, "b"), f.Row(3, "c"), f.Row(4, "d")}));
        QCOMPARE(TheJoinList.FileCount, 5);
        QVERIFY(Slot(TheJoinList, 5).empty());
    }

    // A double-click takes away the row clicked, and only that: a split's
    // row with the bare name goes alone, whatever was picked after it, and a
    // file's row takes its file away, whatever split rows stand before it.
    // A screen reader is told as many rows as show. Rows: "0:a" the row of
    // file a in slot 0, "+a" a split's bare name.
    void aDoubleClickRemovesTheRowClicked_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("rows");
        const QStringList splitThenPick{"pick:clip.bin", "split", "pick:1clip.bin"};
        const QStringList twoSplitsThenPick{"pick:clip.bin", "split", "delete:0clip.bin", "split", "pick:1clip.bin"};
        QTest::newRow("a split's row, a file picked after it") << splitThenPick + QStringList{"remove:1"}
                                                              << QStringList{"0:clip.bin", "1:1clip.bin"};
        QTest::newRow("the file picked after a split's row") << splitThenPick + QStringList{"remove:2"}
                                                             << QStringList{"0:clip.bin"};
        QTest::newRow("two splits: one of their rows") << twoSplitsThenPick + QStringList{"remove:2"}
                                                       << QStringList{"0:clip.bin", "+clip.bin", "1:1clip.bin"};
        QTest::newRow("two splits: the file picked after them") << twoSplitsThenPick + QStringList{"remove:3"}
                                                                << QStringList{"0:clip.bin"};
        QTest::newRow("two splits: the file split") << twoSplitsThenPick + QStringList{"remove:0"}
                                                    << QStringList{"0:1clip.bin"};
        QTest::newRow("two splits, nothing removed") << twoSplitsThenPick
                                                     << QStringList{"0:clip.bin", "+clip.bin", "+clip.bin", "1:1clip.bin"};
    }

    void aDoubleClickRemovesTheRowClicked()
    {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, rows);
        FormFixture f;
        WriteFile(f.Path("clip.bin"), "clip");
        WriteFile(f.Path("1clip.bin"), "one");
        f.Start();
        RunSteps(f, steps);
        QStringList shown;
        for (const QString& row : rows)
            shown << (row.startsWith('+') ? row.mid(1) : f.Row(row.section(':', 0, 0).toInt(), row.section(':', 1).toStdString()));
        QCOMPARE(f.Rows(), shown);
        QCOMPARE(QAccessible::queryAccessibleInterface(f.Find("ListBox1"))->childCount(), shown.size());
        QCOMPARE(f.errors, QStringList());
    }

    // With Shift, a click, End, Home or PageDown lists every file passed
    // over, in the order passed, as arrow steps do: a split's pieces are
    // listed by a click on the first and Shift and a click on the last, and
    // the strip tells, before OK, whether they are whole. Plain clicks and
    // keys pick one file each.
    void shiftPicksEveryFilePassedOver_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("listed");
        QTest::addColumn<QString>("strip");  // its start; "" when hidden
        const QString whole = "「0x」～「11x」: 分割ファイル 12 個、11,000,003 バイト";
        QStringList pieces;
        for (int i = 0; i <= 11; ++i)
            pieces << QString::number(i) + "x";
        QTest::newRow("a click, then Shift and a click on the last piece") << QStringList{"pick:0x", "shift-click:11x"}
                                                                         << pieces << whole;
        QTest::newRow("upwards: in the order passed") << QStringList{"pick:5x", "shift-click:2x"}
                                                      << QStringList{"5x", "4x", "3x", "2x"}
                                                      << "「5x」が「4x」より前に並んでいます";
        QTest::newRow("Shift+End") << QStringList{"pick:9x", "shift:End"} << QStringList{"9x", "10x", "11x", "a", "b"}
                                   << "「a」は「x」の分割ファイルではありません";
        QTest::newRow("Shift+Home") << QStringList{"pick:2x", "shift:Home"} << QStringList{"2x", "1x", "0x"}
                                    << "「2x」が「1x」より前";
        QTest::newRow("Shift+PageDown past the last row") << QStringList{"pick:0x", "shift:PageDown"}
                                                          << pieces + QStringList{"a", "b"}
                                                          << "「a」は「x」の分割ファイルではありません";
        QTest::newRow("one stopped short of the last") << QStringList{"pick:0x", "shift-click:10x"} << pieces.mid(0, 11)
                                                       << "「11x」もありますが、リストに入っていません";
        QTest::newRow("Shift and a click on the selected file") << QStringList{"pick:3x", "shift-click:3x"}
                                                                << QStringList{"3x"} << "";
        QTest::newRow("Shift and a click with none selected") << QStringList{"shift-click:4x"} << QStringList{"4x"} << "";
        QTest::newRow("a plain click after") << QStringList{"pick:0x", "shift-click:1x", "pick:a"}
                                             << QStringList{"0x", "1x", "a"} << "「a」は「x」の分割ファイルではありません";
        QTest::newRow("plain End picks the last file alone") << QStringList{"pick:0x", "key:End"} << QStringList{"0x", "b"}
                                                              << "";
        QTest::newRow("arrow steps") << QStringList{"pick:0x", "key:Down", "shift:Down"} << QStringList{"0x", "1x", "2x"}
                                     << "「3x」もありますが";
    }

    void shiftPicksEveryFilePassedOver()
    {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, listed);
        QFETCH(QString, strip);
        FormFixture f;
        for (int i = 0; i <= 11; ++i)
            WriteFile(f.Path(std::to_string(i) + "x"), i == 11 ? "end" : Pattern(PieceSize));
        WriteFile(f.Path("a"), "a");
        WriteFile(f.Path("b"), "b");
        f.Start();
        RunSteps(f, steps);
        QStringList rows;
        for (int i = 0; i < listed.size(); ++i)
            rows << f.Row(i, listed[i].toStdString());
        QCOMPARE(f.Rows(), rows);
        auto* shown = f.Find<QLabel>("Status");
        if (strip.isEmpty()) {
            QTest::qWait(20);
            QVERIFY2(!shown->isVisible(), qPrintable(shown->accessibleName()));
        } else {
            QTRY_VERIFY(shown->isVisible());
            QVERIFY2(shown->accessibleName().startsWith(strip), qPrintable(shown->accessibleName()));
        }
        QCOMPARE(f.errors, QStringList());
    }

    void typingInTheOutputNameIsOverwrittenByTheNextPick()
    {
        FormFixture f;
        for (const char* name : {"a", "b", "c"})
            WriteFile(f.Path(name), name);
        f.Start();
        f.Pick("a");
        f.Pick("b");
        f.Click("Button3");
        auto* edit = f.Find<QLineEdit>("Edit1");
        QCOMPARE(edit->text(), QString::fromStdString(f.Path("a")));
        QTest::keyClicks(edit, "typed");
        f.Pick("c");
        QCOMPARE(edit->text(), QString::fromStdString(f.Path("a")));
    }

    void joinThroughTheButtonsOntoTheFirstFileOrATypedName()
    {
        FormFixture f;
        WriteFile(f.Path("a"), "AAA");
        WriteFile(f.Path("b"), Pattern(45000));
        WriteFile(f.Path("c"), "CC");
        f.Start();
        f.Pick("a");
        f.Pick("b");
        f.Pick("c");
        f.Click("Button3");
        f.Click("Button2");
        QVERIFY(ReadFile(f.Path("a")) == "AAA" + Pattern(45000) + "CC");
        QCOMPARE(f.Rows(), QStringList({f.Row(0, "a"), f.Row(1, "b"), f.Row(2, "c")}));
        f.Click("Button2");  // at once again: nothing more is appended, and the strip says so
        QCOMPARE(FileSize(f.Path("a")), 3u + 45000u + 2u);
        QVERIFY2(f.Find<QLabel>("Status")->accessibleName().startsWith("結合するファイルが残っていません"),
            qPrintable(f.Find<QLabel>("Status")->accessibleName()));

        // A bare name typed as the output is created in the working directory.
        f.DoubleClickRow("ListBox1", 0);
        f.Pick("b");
        f.Pick("c");
        f.Click("Button3");
        f.Find<QLineEdit>("Edit1")->setText("joined.out");
        f.Click("Button2");
        QVERIFY(ReadFile(f.Path("joined.out")) == Pattern(45000) + "CC");
        QCOMPARE(f.errors, QStringList());
    }

    void namesThatAreNotUtf8ShowApartAndAreJoinedInPlace()
    {
        FormFixture f;
        const std::string ai = "\x82\xa0\x82\xa2.txt", kaki = "\x82\xa9\x82\xab.txt";  // Shift-JIS
        const std::string odd = "\xff\xfe.bin";  // neither UTF-8 nor CP932
        WriteFile(f.Path(ai), "head");
        WriteFile(f.Path(kaki), "-");
        WriteFile(f.Path(odd), "tail");
        f.Start();
        f.Pick("\\[CP932]あい.txt");
        f.Pick("\\xFF\\xFE.bin");
        QCOMPARE(f.Rows(), QStringList({f.Row(0, "\\[CP932]あい.txt"), f.Row(1, "\\xFF\\xFE.bin")}));
        f.Pick("\\[CP932]かき.txt");
        f.DoubleClickRow("ListBox1", 2);
        f.Click("Button3");
        QCOMPARE(f.Find<QLineEdit>("Edit1")->text(), QString::fromStdString(f.Path("\\[CP932]あい.txt")));
        f.Click("Button2");
        QCOMPARE(f.errors, QStringList());
        QCOMPARE(ReadFile(f.Path(ai)), std::string("headtail"));
        QCOMPARE(ReadFile(f.Path(kaki)), std::string("-"));
    }

    void splitThroughTheButtonIntoTheWorkingDirectory()
    {
        FormFixture f;
        const std::string data = Pattern(2500000);
        WriteFile(f.Path("big.dat"), data);
        f.Start();
        f.Pick("big.dat");
        f.Click("Button4");
        QCOMPARE(f.Rows(), QStringList({f.Row(0, "big.dat"), "big.dat"}));
        QCOMPARE(FileSize(f.Path("0big.dat")), 1000000u);
        QCOMPARE(FileSize(f.Path("1big.dat")), 1000000u);
        QVERIFY(ReadFile(f.Path("2big.dat")) == data.substr(2000000));
        QVERIFY(!Exists(f.Path("3big.dat")));
        QCOMPARE(Visibility(f), QStringLiteral("- - split"));
        QCOMPARE(f.errors, QStringList());
    }

    void busyCursorOnTheSevenControlsWhileWorkingAndNeverLeftBehind()
    {
        FormFixture f;
        WriteFile(f.Path("a"), Pattern(3000000));
        WriteFile(f.Path("b"), Pattern(10));
        f.Start();
        QStringList during;
        f.OnProgress([&] { during << Cursors(f); });

        f.Pick("a");
        f.Click("Button4");
        f.Pick("b");
        f.Click("Button3");
        f.Click("Button2");
        QVERIFY(!during.isEmpty());
        during.removeDuplicates();
        QCOMPARE(during, QStringList{"WWWWWWW ...."});
        QCOMPARE(Cursors(f), QStringLiteral("....... ...."));
        for (const char* name : {"ListBox1", "Button1", "FileListBox1"})
            QVERIFY2(!f.Find(name)->testAttribute(Qt::WA_SetCursor), name);

        // A join that fails still ends with the normal cursor.
        f.DoubleClickRow("ListBox1", 0);
        f.JoinWithTheSecondFileGone();
        QCOMPARE(f.errors.size(), 1);
        QCOMPARE(Cursors(f), QStringLiteral("....... ...."));
    }

    void anErrorReachesTheBoxAndTheProgramGoesOn()
    {
        FormFixture f;
        WriteFile(f.Path("a"), "A");
        WriteFile(f.Path("b"), "B");
        WriteFile(f.Path("c"), "C");
        f.Start();
        f.JoinWithTheSecondFileGone();
        QCOMPARE(f.errors.size(), 1);
        QVERIFY(f.errors[0].startsWith("結合できません"));
        QVERIFY(f.errors[0].contains(QString::fromStdString(f.Path("b"))));
        QVERIFY(f.errors[0].endsWith("）."));
        QCOMPARE(ReadFile(f.Path("a")), std::string("A"));

        // Nothing was undone and nothing is stuck: the user carries on.
        WriteFile(f.Path("b"), "B");
        f.Click("Button2");
        QCOMPARE(ReadFile(f.Path("a")), std::string("AB"));
        f.Pick("c");
        QCOMPARE(f.Rows().last(), f.Row(2, "c"));
        QCOMPARE(f.errors.size(), 1);
    }

    void theErrorBoxIsAModalStopBoxWithOneOkButton()
    {
        FormFixture f;
        WriteFile(f.Path("a"), "A");
        f.Start();
        SetErrorBoxRecorder(nullptr);
        QString seen;
        QTimer answer;  // answers the box once it is up
        connect(&answer, &QTimer::timeout, this, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            answer.stop();
            seen = box->windowTitle() + "|" + box->text();
            QCOMPARE(box->icon(), QMessageBox::Critical);
            QCOMPARE(box->buttons().size(), 1);
            QCOMPARE(box->standardButton(box->buttons().first()), QMessageBox::Ok);
            box->buttons().first()->click();
        });
        answer.start(10);
        f.Pick("a");
        ::unlink(f.Path("a").c_str());
        f.Click("Button4");
        QVERIFY(seen.startsWith("Zorvaku|分割できません"));
        QVERIFY(seen.endsWith("."));
        QVERIFY(!Exists(f.Path("0a")));
    }

    // A killed join's bytes taken back before the join shows in the strip
    // under the bar while the join runs, after what the join is to do, and
    // in the strip after it, without a box, until the next join or split.
    void whatARerunTookBackShowsInTheStrip()
    {
        FormFixture f;
        const std::string head = "head", b = Pattern(1500000, 2);
        WriteFile(f.Path("a"), head + b.substr(0, 700000));  // what a killed join of b onto a left
        WriteFile(f.Path("b"), b);
        WriteFile(f.Path(".a.zorvaku-join"), KilledRunsRecord(JoinFacts{f.Path("a"), head.size(), {{f.Path("b"), b.size()}}}));
        f.Start();
        auto* bar = f.Find<QProgressBar>("Progress");
        auto* strip = f.Find<QLabel>("Status");
        const QString tookBack = "中断されていた以前の結合の分 700,000 バイトを「" + QString::fromStdString(f.Path("a"))
            + "」の末尾から取り除きました";
        QStringList seen;
        auto* doing = f.Find<QLabel>("Doing");
        f.OnProgress([&] { seen << bar->text() + "|" + (doing->isVisible() ? doing->accessibleName() : QString()); });
        f.Pick("a");
        f.Pick("b");
        f.Click("Button3");
        f.Click("Button2");
        QCOMPARE(f.errors, QStringList());
        QVERIFY(ReadFile(f.Path("a")) == head + b);
        QVERIFY(!seen.isEmpty());
        QCOMPARE(seen.first(), "0%  " + QString::fromStdString(f.Path("b")) + "|1 個のファイル（1,500,000 バイト）を「"
                + QString::fromStdString(f.Path("a")) + "」に結合しています…　" + tookBack);
        QVERIFY(strip->isVisible());
        QCOMPARE(strip->accessibleName(), tookBack + "　1 個のファイル（1,500,000 バイト）を「" + QString::fromStdString(f.Path("a"))
                + "」に結合しました");

        f.DoubleClickRow("ListBox1", 1);
        QVERIFY(!strip->isVisible());  // the next action ends what the strip said
        f.Click("Button4");
        QCOMPARE(strip->accessibleName(), "「" + QString::fromStdString(f.Path("a"))
                + "」（1,500,004 バイト）を 2 個の分割ファイルに分割しました　分割ファイルそれぞれと元のファイルの sha256 を「a.sha256」に書きました");
    }

    // 結合実行 hands the keys to the name: the focus on Edit1 with all of its
    // text selected, so that what is typed replaces it and Return joins.
    void theJoinPromptTakesTheKeys_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("output");  // the file joined onto
        QTest::addColumn<QString>("content");  // what it holds after
        QTest::newRow("Return keeps the first file") << "" << "a" << "ab";
        QTest::newRow("a name typed over the first") << "restored" << "restored" << "ab";
    }

    void theJoinPromptTakesTheKeys()
    {
        QFETCH(QString, typed);
        QFETCH(QString, output);
        QFETCH(QString, content);
        FormFixture f;
        WriteFile(f.Path("a"), "a");
        WriteFile(f.Path("b"), "b");
        TForm1& form = f.Start();
        form.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        f.Pick("a");
        f.Pick("b");
        f.Click("Button3");
        auto* edit = f.Find<QLineEdit>("Edit1");
        QCOMPARE(QApplication::focusWidget(), edit);
        QCOMPARE(edit->selectedText(), QString::fromStdString(f.Path("a")));
        QTest::keyClicks(QApplication::focusWidget(), typed);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QCOMPARE(f.errors, QStringList());
        QCOMPARE(QString::fromStdString(ReadFile(f.Path(output.toStdString()))), content);
    }

    // Tab (or Shift+Tab) into the join list puts the cursor on a row, the
    // one selected or else the current or first one, so that Delete takes a
    // row away at once; a click into it is a pick and selects nothing more.
    void tabIntoTheJoinListPutsTheCursorOnARow_data()
    {
        QTest::addColumn<QString>("from");        // the control the focus leaves
        QTest::addColumn<int>("selected");        // the row selected before; -1: none
        QTest::addColumn<QStringList>("after");   // the rows left after Delete
        QTest::newRow("Tab from the file list") << "FileListBox1" << -1 << QStringList{"b", "c"};
        QTest::newRow("Shift+Tab from 閉じる") << "Button1" << -1 << QStringList{"b", "c"};
        QTest::newRow("a row selected stays the one") << "FileListBox1" << 1 << QStringList{"a", "c"};
    }

    void tabIntoTheJoinListPutsTheCursorOnARow()
    {
        QFETCH(QString, from);
        QFETCH(int, selected);
        QFETCH(QStringList, after);
        FormFixture f;
        for (const char* name : {"a", "b", "c"})
            WriteFile(f.Path(name), name);
        TForm1& form = f.Start();
        form.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        for (const char* name : {"a", "b", "c"})
            f.Pick(name);
        auto* list = f.Find<TListBox>("ListBox1");
        list->clearSelection();
        list->setCurrentIndex({});
        if (selected >= 0)
            list->SelectRow(selected);
        QWidget* start = f.Find(from.toLatin1().constData());
        start->setFocus();
        QTest::keyClick(start, Qt::Key_Tab, from == "Button1" ? Qt::ShiftModifier : Qt::NoModifier);
        QCOMPARE(QApplication::focusWidget(), list);
        QVERIFY(list->SelectedRow() >= 0);
        QTest::keyClick(list, Qt::Key_Delete);
        QStringList rows;
        for (const QString& name : after)
            rows << f.Row(static_cast<int>(rows.size()), name.toStdString());
        QCOMPARE(f.Rows(), rows);
    }

    // The strip below the buttons shows its text whole on as many lines as
    // the window has room for, the width of a widened window too; only what
    // even they cannot hold is cut, at its end with an ellipsis, and is then
    // whole in the tooltip. A screen reader hears it whole (name and
    // description). The form's controls keep their places and sizes.
    void theStripShowsItsTextWholeOnTheLinesThereAre_data()
    {
        QTest::addColumn<QSize>("client");    // the window's inside: 736 x 453 is 738 x 478 in a thin frame
        QTest::addColumn<int>("nameLength");  // of the file joined onto, whose name the strip says
        QTest::addColumn<int>("lines");       // shown
        QTest::addColumn<bool>("cut");
        QTest::newRow("one line") << QSize(736, 453) << 1 << 1 << false;
        QTest::newRow("two lines") << QSize(736, 453) << 120 << 2 << false;
        QTest::newRow("more than two lines hold") << QSize(736, 453) << 250 << 2 << true;
        QTest::newRow("a widened window holds it") << QSize(1248, 453) << 250 << 2 << false;
        QTest::newRow("a taller window holds it") << QSize(736, 600) << 250 << 4 << false;
    }

    void theStripShowsItsTextWholeOnTheLinesThereAre()
    {
        QFETCH(QSize, client);
        QFETCH(int, nameLength);
        QFETCH(int, lines);
        QFETCH(bool, cut);
        FormFixture f;
        const std::string name(static_cast<std::size_t>(nameLength), 'n');
        WriteFile(f.Path(name), "x");
        WriteFile(f.Path("m"), "y");
        TForm1& form = f.Start();
        // The form's controls (the strip and its neighbours below the buttons aside).
        const auto controls = [&form] {
            QMap<QString, QRect> placed;
            for (QWidget* control : form.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
                if (!QStringList{"", "Status", "Doing", "Progress", "Cancel"}.contains(control->objectName()))
                    placed[control->objectName()] = control->geometry();
            }
            return placed;
        };
        const QMap<QString, QRect> laidOut = controls();
        QCOMPARE(laidOut.size(), 11);
        form.resize(client);
        f.Pick(QString::fromStdString(name));
        f.Pick("m");
        f.Click("Button3");
        f.Click("Button2");
        auto* strip = f.Find<QLabel>("Status");
        const QString whole = strip->accessibleName();
        QVERIFY(whole.endsWith("結合しました"));
        QCOMPARE(strip->accessibleDescription(), whole);
        QCOMPARE(strip->pos(), QPoint(16, 427));
        QVERIFY(strip->geometry().right() <= client.width() - 1 && strip->geometry().bottom() <= client.height() - 1);
        const QStringList shown = strip->text().split('\n');
        QCOMPARE(shown.size(), lines);
        for (const QString& line : shown)
            QVERIFY2(strip->fontMetrics().horizontalAdvance(line.trimmed()) <= strip->width(), qPrintable(line));
        QVERIFY(strip->fontMetrics().lineSpacing() * (lines - 1) + strip->fontMetrics().height() <= strip->height());
        if (cut) {
            QVERIFY2(shown.last().endsWith(QChar(0x2026)), qPrintable(strip->text()));
            QVERIFY(whole.startsWith(shown.join(QString()).chopped(1)));
            QCOMPARE(strip->toolTip(), whole);
        } else {
            QCOMPARE(shown.join(QString()), whole);
            QCOMPARE(strip->toolTip(), QString());
        }
        QCOMPARE(controls(), laidOut);
    }

    // The bar's value and text as pure functions: all of it for nothing to
    // copy, exact past 4 GiB and near the top of 64 bits, and a '%' in a
    // name shown as it is. A screen reader hears the tenth reached.
    void progressValueAndText_data()
    {
        QTest::addColumn<quint64>("done");
        QTest::addColumn<quint64>("total");
        QTest::addColumn<QString>("what");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("heard");
        QTest::newRow("nothing to copy is all done") << Q_UINT64_C(0) << Q_UINT64_C(0) << "a" << "100%  a" << 1000;
        QTest::newRow("the start") << Q_UINT64_C(0) << Q_UINT64_C(10) << "a" << "0%  a" << 0;
        QTest::newRow("the end") << Q_UINT64_C(10) << Q_UINT64_C(10) << "a" << "100%  a" << 1000;
        QTest::newRow("a tenth short of half") << Q_UINT64_C(4999) << Q_UINT64_C(10000) << "a" << "49%  a" << 400;
        QTest::newRow("past 4 GiB") << Q_UINT64_C(3) * 1024 * 1024 * 1024 << Q_UINT64_C(6) * 1024 * 1024 * 1024 << "a"
                                    << "50%  a" << 500;
        QTest::newRow("near 2^64") << Q_UINT64_C(0xFFFFFFFFFFFFFFFC) / 4 << Q_UINT64_C(0xFFFFFFFFFFFFFFFC) << "a"
                                   << "25%  a" << 200;
        QTest::newRow("placeholders in a name") << Q_UINT64_C(1) << Q_UINT64_C(2) << "%v%p%m%%.dat" << "50%  %v%p%m%%.dat"
                                                << 500;
    }

    void progressValueAndText()
    {
        QFETCH(quint64, done);
        QFETCH(quint64, total);
        QFETCH(QString, what);
        QFETCH(QString, text);
        QFETCH(int, heard);
        QCOMPARE(ProgressText(ProgressValue(done, total), what), text);
        TProgressBar bar(nullptr);
        bar.SetSteps(ProgressValue(done, total));
        bar.SetWhat(what);
        QCOMPARE(bar.text(), text);
        QCOMPARE(bar.value(), heard);
        QCOMPARE(HeardValue(ProgressValue(done, total)), heard);
    }

    // The bar shows the file being read, and the strip under it, from the
    // start, what the work is to do; after the work the strip says how it
    // ended.
    void progressShowsWhileWorkingReachesAllAndHides()
    {
        FormFixture f;
        WriteFile(f.Path("a"), Pattern(2500000));
        WriteFile(f.Path("b"), Pattern(1500000));
        f.Start();
        auto* bar = f.Find<QProgressBar>("Progress");
        auto* strip = f.Find<QLabel>("Status");
        auto* doing = f.Find<QLabel>("Doing");
        QVERIFY(!bar->isVisible());
        QStringList seen;  // value and text of the bar at every report
        QStringList said;  // the line's under the bar at every report
        f.OnProgress([&] {
            QVERIFY(bar->isVisible());
            QVERIFY(!strip->isVisible());
            seen << QString::number(bar->value()) + " " + bar->text();
            said << (doing->isVisible() && doing->geometry().top() >= bar->geometry().bottom() ? doing->accessibleName() : "");
        });
        f.Pick("a");
        f.Pick("b");
        f.Click("Button3");
        f.Click("Button2");
        QVERIFY(seen.size() >= 2);
        QCOMPARE(seen.first(), "0 0%  " + QString::fromStdString(f.Path("b")));
        QVERIFY(seen.last().startsWith("1000 100%"));
        said.removeDuplicates();
        QCOMPARE(said, QStringList{"1 個のファイル（1,500,000 バイト）を「" + QString::fromStdString(f.Path("a")) + "」に結合しています…"});
        QVERIFY(!bar->isVisible() && !doing->isVisible());
        QVERIFY(strip->accessibleName().endsWith("に結合しました"));

        seen.clear();
        said.clear();
        f.DoubleClickRow("ListBox1", 0);  // the join left one file listed; now none
        f.Pick("a");
        f.Click("Button4");
        QVERIFY(seen.size() >= 2);
        QCOMPARE(seen.first(), "0 0%  " + QString::fromStdString(f.Path("a")));
        QVERIFY(seen.last().startsWith("1000 100%"));
        said.removeDuplicates();
        QCOMPARE(said, QStringList{"「" + QString::fromStdString(f.Path("a")) + "」（4,000,000 バイト）を 5 個の分割ファイルに分割しています…"});
        QVERIFY(!bar->isVisible());
        QCOMPARE(strip->accessibleName(), "「" + QString::fromStdString(f.Path("a"))
                + "」（4,000,000 バイト）を 5 個の分割ファイルに分割しました　分割ファイルそれぞれと元のファイルの sha256 を「a.sha256」に書きました");
    }

    void noInputIsHandledWhileWorkingNorAfter()
    {
        FormFixture f;
        WriteFile(f.Path("big.dat"), Pattern(2500000));
        TForm1& form = f.Start();
        f.Pick("big.dat");
        bool clicked = false;
        f.OnProgress([&] {
            if (std::exchange(clicked, true))
                return;
            f.Click("Button4");  // an impatient second split
            f.Click("Button1");  // and Close
            QTest::keyClick(f.Find("ListBox1"), Qt::Key_Delete);
            f.DoubleClickRow("ListBox1", 0);
        });
        f.Click("Button4");
        QVERIFY(clicked);
        QCoreApplication::processEvents();
        QVERIFY(form.isVisible());
        QCOMPARE(FileSize(f.Path("0big.dat")), 1000000u);  // one split: nothing doubled
        QCOMPARE(FileSize(f.Path("2big.dat")), 500000u);
        QCOMPARE(f.Rows(), QStringList({f.Row(0, "big.dat"), "big.dat"}));
    }

    void aCloseRequestWaitsForTheEndOfTheWork()
    {
        FormFixture f;
        WriteFile(f.Path("big.dat"), Pattern(2500000));
        TForm1& form = f.Start();
        f.Pick("big.dat");
        QStringList states;  // is the window open at each report?
        f.OnProgress([&] {
            if (states.isEmpty())
                form.close();  // as the window's close box asks
            states << (form.isVisible() ? "open" : "closed");
        });
        f.Click("Button4");
        QVERIFY(states.size() >= 2);
        QCOMPARE(states.count("closed"), 0);
        QVERIFY(!form.isVisible());
        QCOMPARE(FileSize(f.Path("2big.dat")), 500000u);  // the split ran to its end first
    }

    // Two clicks on 分割実行 as the window system delivers a double-click,
    // `gap` ms apart: the first splits, and the second must not split again,
    // whether it comes during the work or after it. Only a click after the
    // double-click interval is one of its own, and the split refuses then,
    // as the pieces are there.
    void theSecondClickOfADoubleClickDoesNothing_data()
    {
        QTest::addColumn<int>("gap");
        QTest::addColumn<bool>("secondIsAClick");
        const int interval = QGuiApplication::styleHints()->mouseDoubleClickInterval();
        QTest::newRow("30 ms") << 30 << false;
        QTest::newRow("120 ms") << 120 << false;
        QTest::newRow("at the end of the interval") << interval << false;
        QTest::newRow("after the interval") << interval + 300 << true;
    }

    void theSecondClickOfADoubleClickDoesNothing()
    {
        QFETCH(int, gap);
        QFETCH(bool, secondIsAClick);
        FormFixture f;
        const std::string data = Pattern(3000000, 9);
        WriteFile(f.Path("X"), data);
        TForm1& form = f.Start();
        f.Pick("X");
        QWindow* window = form.windowHandle();
        const QPoint at = f.Find("Button4")->mapTo(&form, f.Find("Button4")->rect().center());
        const auto click = [&](int time) {
            qt_handleMouseEvent(window, at, window->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                QEvent::MouseButtonPress, {}, time);
            qt_handleMouseEvent(window, at, window->mapToGlobal(at), Qt::NoButton, Qt::LeftButton,
                QEvent::MouseButtonRelease, {}, time + 10);
            QCoreApplication::processEvents();
        };
        const int start = QTest::lastMouseTimestamp + 100000;
        click(start);
        click(start + gap);
        QTest::lastMouseTimestamp = start + gap + 100000;

        for (const char* piece : {"0X", "1X", "2X"})
            QCOMPARE(FileSize(f.Path(piece)), 1000000u);
        QVERIFY(ReadFile(f.Path("0X")) + ReadFile(f.Path("1X")) + ReadFile(f.Path("2X")) == data);
        if (secondIsAClick) {
            QCOMPARE(f.errors.size(), 1);
            QVERIFY(f.errors[0].contains("「0X」"));
        } else {
            QCOMPARE(f.errors, QStringList());
        }
    }

    // SIGTERM (a logout) in the middle of a split: the split stops within a
    // copy buffer, removes the pieces it made and the program ends, with no
    // box. Outside the work, the program ends at once.
    void aStopSignalEndsTheWorkCleanlyAndThenTheProgram()
    {
        FormFixture f;
        WriteFile(f.Path("big.dat"), Pattern(5000000));
        WriteFile(f.Path("other"), "kept");
        TForm1& form = f.Start();
        QList<int> ended;
        SetStopRecorder([&](int signal) { ended << signal; });
        const auto noRecorder = qScopeGuard([] { SetStopRecorder(nullptr); });
        StopSignals stopSignals([&form] { return form.Working(); });
        f.Pick("big.dat");
        bool raised = false;
        f.OnProgress([&] {
            if (!std::exchange(raised, true))
                std::raise(SIGTERM);  // as the split starts: piece 0 is there to be removed
        });
        f.Click("Button4");
        QVERIFY(raised);
        QCOMPARE(ended, QList<int>{SIGTERM});
        QCOMPARE(f.errors, QStringList());
        for (const char* piece : {"0big.dat", "1big.dat", "2big.dat"})
            QVERIFY2(!Exists(f.Path(piece)), piece);
        QCOMPARE(ReadFile(f.Path("other")), std::string("kept"));

        ended.clear();
        std::raise(SIGHUP);
        QTRY_COMPARE(ended, QList<int>{SIGHUP});
    }

    // Another program makes, removes or renames files and subdirectories in
    // the directory on show: within a second they come and go in both lists,
    // the selected file stays selected and the rows on screen stay there,
    // and nothing is picked by it.
    void theListsFollowTheirFolder_data()
    {
        QTest::addColumn<QString>("change");    // make:N, remove:N, rename:N>M, mkdir:N, rmdir:N, from outside
        QTest::addColumn<QString>("from");      // the file scrolled to the top before it (f99: as far as it goes)
        QTest::addColumn<QString>("shows");     // a name that comes; dir: in the directory list
        QTest::addColumn<QString>("leaves");    // a name that goes
        QTest::addColumn<QString>("selected");  // the file selected after it; "": none
        QTest::addColumn<QString>("top");       // the file first on screen after it; "=": the one before
        QTest::newRow("a file made above") << "make:a0" << "f40" << "a0" << "" << "f50" << "f40";
        QTest::newRow("a file made below") << "make:g" << "f40" << "g" << "" << "f50" << "f40";
        QTest::newRow("a file removed above") << "remove:f10" << "f40" << "" << "f10" << "f50" << "f40";
        QTest::newRow("the top file removed") << "remove:f40" << "f40" << "" << "f40" << "f50" << "f41";
        QTest::newRow("the selected file removed") << "remove:f50" << "f40" << "" << "f50" << "" << "f40";
        QTest::newRow("a file renamed") << "rename:f10>zz" << "f40" << "zz" << "f10" << "f50" << "f40";
        QTest::newRow("the selected file renamed") << "rename:f50>zz" << "f40" << "zz" << "f50" << "" << "f40";
        // The list grows past the range its scroll bar had.
        QTest::newRow("a file made above the last screen") << "make:a0" << "f99" << "a0" << "" << "f50" << "=";
        QTest::newRow("a subdirectory made") << "mkdir:sub2" << "f40" << "dir:sub2" << "" << "f50" << "f40";
        QTest::newRow("a subdirectory removed") << "rmdir:sub" << "f40" << "" << "dir:sub" << "f50" << "f40";
    }

    void theListsFollowTheirFolder()
    {
        QFETCH(QString, change);
        QFETCH(QString, from);
        QFETCH(QString, shows);
        QFETCH(QString, leaves);
        QFETCH(QString, selected);
        QFETCH(QString, top);
        FormFixture f;
        for (int i = 0; i < 100; ++i)
            WriteFile(f.Path(QString::asprintf("f%02d", i).toStdString()), "x");
        ::mkdir(f.Path("sub").c_str(), 0755);
        f.Start();
        auto* files = f.Find<TFileListBox>("FileListBox1");
        const auto topName = [files] { return files->model()->index(files->TopRow(), 0).data().toString(); };
        f.Pick("f50");
        files->ScrollToTop(from.mid(1).toInt());
        if (top == "=")
            top = topName();
        const QStringList picked = f.Rows();

        const QString what = change.section(':', 0, 0), name = change.section(':', 1).section('>', 0, 0);
        const std::string path = f.Path(name.toStdString());
        if (what == "make")
            WriteFile(path, "x");
        else if (what == "remove")
            ::unlink(path.c_str());
        else if (what == "rename")
            std::rename(path.c_str(), f.Path(change.section('>', 1).toStdString()).c_str());
        else if (what == "mkdir")
            ::mkdir(path.c_str(), 0755);
        else if (what == "rmdir")
            ::rmdir(path.c_str());
        const auto shown = [&f](const QString& row) {
            const bool directory = row.startsWith("dir:");
            const QAbstractItemModel* list =
                f.Find<QAbstractItemView>(directory ? "DirectoryListBox1" : "FileListBox1")->model();
            return !list->match(list->index(0, 0), Qt::DisplayRole, directory ? row.mid(4) : row, 1, Qt::MatchExactly)
                        .isEmpty();
        };
        if (!shows.isEmpty())
            QTRY_VERIFY_WITH_TIMEOUT(shown(shows), 1000);
        if (!leaves.isEmpty())
            QTRY_VERIFY_WITH_TIMEOUT(!shown(leaves), 1000);

        QCOMPARE(QString::fromStdString(files->FileName()), selected.isEmpty() ? "" : QString::fromStdString(f.Path(selected.toStdString())));
        QCOMPARE(topName(), top);
        QCOMPARE(f.Rows(), picked);
        QCOMPARE(f.errors, QStringList());
    }

    // Opening another directory moves the watch there: a file made there
    // shows, and the directory left behind is no longer read.
    void theWatchMovesWithTheDirectoryOnShow()
    {
        FormFixture f;
        ::mkdir(f.Path("sub").c_str(), 0755);
        WriteFile(f.Path("sub/a"), "x");
        f.Start();
        auto* files = f.Find<TFileListBox>("FileListBox1");
        f.Find<TDirectoryListBox>("DirectoryListBox1")->OpenDirectory(f.Path("sub"));
        QCOMPARE(files->model()->rowCount(), 1);
        WriteFile(f.Path("sub/b"), "x");
        QTRY_COMPARE_WITH_TIMEOUT(files->model()->rowCount(), 2, 1000);
        QCOMPARE(files->model()->index(1, 0).data().toString(), QStringLiteral("b"));
        QCOMPARE(f.errors, QStringList());
    }

    // The file the pieces were cut from, moved away in a shell and picked
    // before the list has followed, is named missing, not as the original.
    void aListedFileMovedAwayIsNamedMissing()
    {
        FormFixture f;
        WriteFile(f.Path("0x"), Pattern(PieceSize));
        WriteFile(f.Path("1x"), "7");
        WriteFile(f.Path("x"), "the original");
        f.Start();
        f.Pick("0x");
        f.Pick("1x");
        TempDir away;
        std::rename(f.Path("x").c_str(), (away / "x").c_str());
        f.Pick("x");
        auto* strip = f.Find<QLabel>("Status");
        QTRY_COMPARE(strip->accessibleName(), QStringLiteral("「x」がありません。このまま結合すると元のファイルに戻りません"));
        auto* files = f.Find<TFileListBox>("FileListBox1");
        QTRY_COMPARE_WITH_TIMEOUT(files->model()->rowCount(), 2, 1000);
    }

    // A restore whose checksum file finds a piece that is not the one sent
    // (its checksum file picked too, as a Shift range reaches it): one
    // error box naming that piece, no success under it, nothing of the
    // join left and the list as it was, so that OK, once the piece is sent
    // again, restores the file.
    void aRestoreThatFailsItsContentCheckIsOneClearFailure()
    {
        FormFixture f;
        const std::string whole = Pattern(2 * PieceSize + 500, 7);
        std::string sums;
        for (int piece = 0; piece < 3; ++piece) {
            const std::string bytes = whole.substr(static_cast<std::size_t>(piece) * PieceSize, PieceSize);
            WriteFile(f.Path(std::to_string(piece) + "x"), bytes);
            ContentHash hash(HashAlgorithm::Sha256);
            hash.Add(bytes);
            sums += hash.HexDigest() + "  " + std::to_string(piece) + "x\n";
        }
        WriteFile(f.Path("x.sha256"), sums);
        const std::string sent = ReadFile(f.Path("1x"));
        std::string damaged = sent;
        damaged[4321] ^= 1;
        WriteFile(f.Path("1x"), damaged);
        f.Start();
        for (const char* name : {"0x", "1x", "2x", "x.sha256"})
            f.Pick(name);
        const std::vector<std::string> listed = TheJoinList.FileSlots;
        f.Click("Button3");
        f.Find<QLineEdit>("Edit1")->setText(QString::fromStdString(f.Path("restored")));
        f.Click("Button2");
        QCOMPARE(f.errors.size(), 1);
        QVERIFY2(f.errors[0].contains("「" + QString::fromStdString(f.Path("1x")) + "」は送られたときの分割ファイルではありません"),
            qPrintable(f.errors[0]));
        QVERIFY2(!f.errors[0].contains(QString::fromStdString(f.Path("2x"))), qPrintable(f.errors[0]));
        auto* strip = f.Find<QLabel>("Status");
        QVERIFY2(!strip->accessibleName().contains("結合しました"), qPrintable(strip->accessibleName()));
        QVERIFY(!Exists(f.Path("restored")));
        QCOMPARE(TheJoinList.FileSlots, listed);

        WriteFile(f.Path("1x"), sent);
        f.Click("Button2");
        QCOMPARE(f.errors.size(), 1);
        QVERIFY(ReadFile(f.Path("restored")) == whole);
        QVERIFY2(strip->accessibleName().startsWith("3 個のファイル（2,000,500 バイト）を「" + QString::fromStdString(f.Path("restored"))
                     + "」に結合しました　内容は「" + QString::fromStdString(f.Path("x.sha256")) + "」にある sha256 と一致しました"),
            qPrintable(strip->accessibleName()));
    }

    // A set that fails the restore check, joined as the user asked: the
    // outcome, in the strip and for a screen reader, says it is not the
    // restored file, and why.
    void aJoinOfASetThatFailsTheRestoreCheckSaysSo()
    {
        FormFixture f;
        WriteFile(f.Path("0clip.bin"), Pattern(PieceSize));
        WriteFile(f.Path("2clip.bin"), Pattern(500000));
        f.Start();
        f.Pick("0clip.bin");
        f.Pick("2clip.bin");
        f.Click("Button3");
        f.Find<QLineEdit>("Edit1")->setText(QString::fromStdString(f.Path("restored.bin")));
        f.Click("Button2");
        QCOMPARE(f.errors, QStringList());
        QCOMPARE(f.Find<QLabel>("Status")->accessibleName(),
            "2 個のファイルを、並んでいるとおりに「" + QString::fromStdString(f.Path("restored.bin"))
                + "」に結合しました。元のファイルには戻っていません（「1clip.bin」がありません）");
        QCOMPARE(FileSize(f.Path("restored.bin")), PieceSize + 500000);
    }

    // A window starts with an empty join list, whatever the list held
    // before: its slots, rows and count are one list.
    void aNewWindowStartsWithAnEmptyJoinList()
    {
        FormFixture f;
        WriteFile(f.Path("a"), "a");
        TheJoinList.FileSlots = {"/before/x"};
        TheJoinList.Rows = {"0: /before/x"};
        TheJoinList.FileCount = 1;
        f.Start();
        QCOMPARE(f.Rows(), QStringList());
        f.Pick("a");
        QCOMPARE(f.Rows(), QStringList{f.Row(0, "a")});
        QCOMPARE(TheJoinList.FileSlots, std::vector<std::string>{f.Path("a")});
    }

    void closeButtonEndsTheProgram()
    {
        FormFixture f;
        TForm1& form = f.Start();
        QVERIFY(form.isVisible());
        f.Click("Button1");
        QVERIFY(!form.isVisible());
    }
};

QTEST_MAIN(MainWindowTest)
#include "mainwindow_test.moc"
