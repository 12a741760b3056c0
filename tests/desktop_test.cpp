#include <algorithm>
#include <functional>

#include <sys/stat.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QStandardPaths>
#include <QTest>

#include "fileops/split.h"
#include "tests/pixels.h"
#include "tests/testsupport.h"

using namespace zorvaku;
using namespace zorvaku::test;

namespace {

// The standard output of program run with arguments; "" when it fails.
QString Output(const QString& program, const QStringList& arguments)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("LC_ALL", "C.UTF-8");  // xprop writes the titles as they are, in UTF-8
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return {};
    return QString::fromUtf8(process.readAllStandardOutput());
}

// Whether condition came true within ms milliseconds, asked every 50.
bool WaitFor(const std::function<bool()>& condition, int ms = 10000)
{
    const QDeadlineTimer deadline(ms);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(50);
    }
    return true;
}

// The program, started in a fresh directory as a person starts it there,
// and its main window as the X server holds it. The program ends with the object.
class Program {
public:
    // Starts the program in a directory holding an empty file of each of
    // files and a subdirectory of each of directories.
    // With arguments, and the environment changed by environment ("NAME=value").
    explicit Program(const std::vector<std::string>& files = {}, const std::vector<std::string>& directories = {},
        const QStringList& arguments = {}, const QStringList& environment = {})
    {
        for (const std::string& name : files)
            WriteFile(dir / name, "x");
        for (const std::string& name : directories)
            QDir().mkpath(QString::fromStdString(dir / name));
        process_.setWorkingDirectory(QString::fromStdString(dir.path()));
        QProcessEnvironment changed = QProcessEnvironment::systemEnvironment();
        for (const QString& setting : environment)
            changed.insert(setting.section('=', 0, 0), setting.section('=', 1));
        process_.setProcessEnvironment(changed);
        process_.start(QStringLiteral(ZORVAKU_PROGRAM), arguments);
        process_.waitForStarted();
    }
    ~Program()
    {
        process_.kill();
        process_.waitForFinished();
    }

    // The X window of the main window once it shows; "" when it does not within 10 s.
    QString Window()
    {
        if (window_.isEmpty()) {
            const QString pid = QString::number(process_.processId());
            WaitFor([&] {
                window_ = Output("xdotool", {"search", "--onlyvisible", "--pid", pid}).section('\n', 0, 0);
                return !window_.isEmpty();
            });
        }
        return window_;
    }

    // A property of the window, as text: WM_NAME, _NET_WM_NAME, _NET_FRAME_EXTENTS …
    QString Property(const QString& name)
    {
        const QString line = Output("xprop", {"-id", Window(), "-notype", name}).trimmed();
        const QString value = line.section(" = ", 1);
        return value.startsWith('"') ? value.mid(1, value.size() - 2) : value;
    }

    // The client area on the screen, as the X server has it.
    QRect Client()
    {
        const QString info = Output("xwininfo", {"-id", Window()});
        const auto field = [&](const QString& label) {
            return info.section(label + ":", 1).section('\n', 0, 0).trimmed().toInt();
        };
        return {field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height")};
    }

    // The frame around the client area, as the window manager gives it.
    QMargins Frame()
    {
        const QStringList sides = Property("_NET_FRAME_EXTENTS").split(", ");  // left, right, top, bottom
        return sides.size() == 4 ? QMargins(sides[0].toInt(), sides[2].toInt(), sides[1].toInt(), sides[3].toInt())
                                 : QMargins();
    }

    // What the screen shows of the client area once it has stopped changing:
    // the same place and the same pixels in three looks 150 ms apart, so that
    // a program held up by a busy machine is not caught between a move and
    // its paint.
    QImage SettledClient()
    {
        QImage shown;
        QRect where;
        int unchanged = 0;
        WaitFor([&] {
            QTest::qWait(150);
            const QRect client = Client();
            const QImage now = Grab(client);
            unchanged = !now.isNull() && now == shown && client == where ? unchanged + 1 : 0;
            shown = now;
            where = client;
            return unchanged >= 2;
        });
        return shown;
    }

    // Clicks at point of the client area, with the keys held (xdotool's
    // names: "shift"), then moves the pointer off the window.
    void Click(const QPoint& point, const QStringList& held = {})
    {
        const QPoint at = Client().topLeft() + point;
        QStringList steps{"mousemove", "--sync", QString::number(at.x()), QString::number(at.y())};
        for (const QString& key : held)
            steps << "keydown" << key;
        steps << "click" << "1";
        for (const QString& key : held)
            steps << "keyup" << key;
        Output("xdotool", steps);
        Output("xdotool", {"mousemove", "--sync", "1000", "750"});
    }

    // Presses keys on the window, each as xdotool names it ("Delete",
    // "ctrl+a", "Return"), and types text.
    void Keys(const QStringList& keys)
    {
        for (const QString& key : keys)
            Output("xdotool", {"key", "--window", Window(), key});
    }
    void Type(const QString& text) { Output("xdotool", {"type", "--window", Window(), text}); }


    QString Pid() const { return QString::number(process_.processId()); }

    static QImage Grab(const QRect& area)
    {
        return QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
    }

    TempDir dir;

private:
    QProcess process_;
    QString window_;
};

// The top of the rows of the list at area, whose field is colour: the first
// line of that colour below its frame, near its right side, where no text is.
int RowsTop(const QImage& client, const QRect& area, const QColor& colour)
{
    const int x = area.right() - 20;
    int top = area.top();
    while (top < area.bottom() && client.pixelColor(x, top) != colour)
        ++top;
    return top;
}

// Rows first to last (12 pixels each) of the list at area, inside its frame.
QImage Rows(const QImage& client, const QRect& area, const QColor& colour, int first, int last)
{
    return client.copy(area.left() + 3, RowsTop(client, area, colour) + 12 * first, area.width() - 6,
        12 * (last - first + 1));
}

// Whether the test command asks for every test to run: a test that cannot
// run here fails then instead of skipping.
bool AllRequired()
{
    return qEnvironmentVariableIsSet("ZORVAKU_REQUIRE_ALL_TESTS");
}

// What program printed, its exit status and whether it ended by itself, run
// with arguments in directory, its environment changed by environment
// ("NAME=value", or "-NAME" to remove one), for at most ms milliseconds.
struct Ran {
    QString out, err;
    int status = -1;
    bool exited = false;
};
Ran RunProgram(const QString& program, const QStringList& arguments, const QStringList& environment = {},
    const QString& directory = {}, int ms = 60000)
{
    QProcess process;
    QProcessEnvironment changed = QProcessEnvironment::systemEnvironment();
    for (const QString& setting : environment) {
        if (setting.startsWith('-'))
            changed.remove(setting.mid(1));
        else
            changed.insert(setting.section('=', 0, 0), setting.section('=', 1));
    }
    process.setProcessEnvironment(changed);
    if (!directory.isEmpty())
        process.setWorkingDirectory(directory);
    process.start(program, arguments);
    Ran ran;
    if (!process.waitForFinished(ms)) {
        process.kill();
        process.waitForFinished();
    } else {
        ran.exited = process.exitStatus() == QProcess::NormalExit;
        ran.status = process.exitCode();
    }
    ran.out = QString::fromUtf8(process.readAllStandardOutput());
    ran.err = QString::fromUtf8(process.readAllStandardError());
    return ran;
}

}  // namespace

// The real program on an X server with a window manager, as a person sees
// it: the window's properties as the X server holds them, and the pixels on
// the screen. One test per thing seen; tests/desktop/ondesktop.sh gives each
// its own display.
class DesktopTest : public QObject {
    Q_OBJECT

private slots:
    void theTitleBarShowsTheCaptionAlone()
    {
        Program program;
        QVERIFY2(!program.Window().isEmpty(), "the window did not show");
        QCOMPARE(program.Property("WM_NAME"), QStringLiteral("Zorvaku（分割機能付き）"));
        QCOMPARE(program.Property("_NET_WM_NAME"), QStringLiteral("Zorvaku（分割機能付き）"));
    }

    void theFramedWindowIs738By478At28And104()
    {
        Program program;
        QVERIFY2(!program.Window().isEmpty(), "the window did not show");
        QRect outer;
        WaitFor([&] {
            outer = program.Client().marginsAdded(program.Frame());
            return outer == QRect(28, 104, 738, 478);
        }, 5000);
        QVERIFY2(!program.Frame().isNull(), "the window manager put no frame around the window");
        QCOMPARE(outer, QRect(28, 104, 738, 478));
    }

    void eachControlShowsItsColour()
    {
        Program program;
        QVERIFY2(!program.Window().isEmpty(), "the window did not show");
        const QImage client = program.SettledClient();
        const std::tuple<const char*, QRect, QColor> controls[] = {
            {"Form1", {2, 2, 12, 440}, Green},  // the window's left margin
            {"DriveComboBox1", DriveComboBox1, Red},
            {"DirectoryListBox1", DirectoryListBox1, Yellow},
            {"FileListBox1", FileListBox1, Aqua},
            {"ListBox1", ListBox1, Lime},
        };
        for (const auto& [name, area, colour] : controls) {
            const QColor shown = Dominant(client.copy(area));
            QVERIFY2(shown == colour, qPrintable(QStringLiteral("%1 is %2, %3, %4").arg(name).arg(shown.red())
                                                     .arg(shown.green()).arg(shown.blue())));
        }
    }

    void aNameOfUnderscoresShowsInItsRow()
    {
        Program program({"________"});
        QVERIFY2(!program.Window().isEmpty(), "the window did not show");
        const QImage client = program.SettledClient();
        QVERIFY2(Ink(Rows(client, FileListBox1, Aqua, 0, 0), Aqua) > 0, "the underscores leave no ink in their row");
        QCOMPARE(Ink(Rows(client, FileListBox1, Aqua, 1, 20), Aqua), 0);
    }

    // Two names decoded from CP932; a name decoded from CP932 against the
    // UTF-8 name it decodes to; a name holding the byte 0xFF against one
    // spelled with the text \xFF.
    void namesThatDifferLookDifferent_data()
    {
        QTest::addColumn<QByteArray>("one");
        QTest::addColumn<QByteArray>("other");
        QTest::newRow("あい.txt and かき.txt in CP932") << QByteArray("\x82\xa0\x82\xa2.txt")
                                                   << QByteArray("\x82\xa9\x82\xab.txt");
        QTest::newRow("表.bin in UTF-8 and in CP932") << QByteArray("表.bin") << QByteArray("\x95\x5c.bin");
        QTest::newRow("the byte 0xFF and the text \\xFF") << QByteArray("\xff.bin") << QByteArray("\\xFF.bin");
    }

    void namesThatDifferLookDifferent()
    {
        QFETCH(QByteArray, one);
        QFETCH(QByteArray, other);
        Program program({one.toStdString(), other.toStdString()});
        QVERIFY2(!program.Window().isEmpty(), "the window did not show");
        const QImage client = program.SettledClient();
        const QImage first = Rows(client, FileListBox1, Aqua, 0, 0), second = Rows(client, FileListBox1, Aqua, 1, 1);
        QVERIFY(Ink(first, Aqua) > 0 && Ink(second, Aqua) > 0);
        QVERIFY2(first != second, "the two names look the same");
    }

    // In a dark desktop theme the fields keep their colours and the names
    // on them show in black.
    void namesShowOnEachListInADarkTheme()
    {
        Program program({"memo.txt", "note.txt"}, {"アルバム"}, {}, {"QT_QPA_PLATFORMTHEME=gtk3", "GTK_THEME=Adwaita:dark"});
        QVERIFY2(!program.Window().isEmpty(), "the window did not show");
        QImage client = program.SettledClient();
        program.Click({FileListBox1.left() + 30, RowsTop(client, FileListBox1, Aqua) + 6});  // memo.txt listed
        program.Click({FileListBox1.left() + 30, RowsTop(client, FileListBox1, Aqua) + 30});  // nothing selected there
        client = program.SettledClient();
        // The theme took: the buttons are dark.
        QVERIFY2(Dominant(client.copy(Button1)).lightness() < 100, "the dark theme is not in effect");
        for (const auto& [name, area, colour] : {std::tuple{"DirectoryListBox1", DirectoryListBox1, Yellow},
                 std::tuple{"FileListBox1", FileListBox1, Aqua}, std::tuple{"ListBox1", ListBox1, Lime}}) {
            QCOMPARE(Dominant(client.copy(area)), colour);
            int dark = 0, light = 0;
            for (int row = 0; row < 6; ++row) {
                const QImage shown = Rows(client, area, colour, row, row);
                if (Dominant(shown) != colour)
                    continue;  // the selected row: white on dark blue
                for (int y = 0; y < shown.height(); ++y) {
                    for (int x = colour == Yellow ? 40 : 0; x < shown.width(); ++x) {  // right of a folder's icon
                        const QColor pixel = shown.pixelColor(x, y);
                        dark += pixel.lightness() < 80;
                        light += pixel != colour && pixel.lightness() > 200 && pixel.saturation() < 40;
                    }
                }
            }
            QVERIFY2(dark > 10 && light == 0, qPrintable(QStringLiteral("%1: %2 dark and %3 light pixels of text")
                                                            .arg(name).arg(dark).arg(light)));
        }
    }

    // What a screen reader is told (AT-SPI, on a session bus of the test's
    // own): a name for every control, the labels tied to their fields, the
    // files named on the command line listed in order with a Qt option
    // among them, and the box that names the one refused.
    void aScreenReaderHearsANameForEveryControl()
    {
        TempDir dir;
        WriteFile(dir / "a", "a");
        WriteFile(dir / "b", "b");
        const Ran ran = RunProgram("dbus-run-session",
            {"--", "/usr/bin/python3", QStringLiteral(ZORVAKU_SOURCE "/tests/desktop/accessibletree.py"), "2",
                QStringLiteral(ZORVAKU_PROGRAM), "-style", "fusion", "b", "missing", "a"},
            {}, QString::fromStdString(dir.path()));
        if (ran.status != 0 && !AllRequired() && ran.err.contains("No such file"))
            QSKIP(qPrintable("no accessibility bus here: " + ran.err.left(200)));
        QVERIFY2(ran.exited && ran.status == 0, qPrintable(ran.err.right(600)));
        QStringList tree;
        for (const QString& line : ran.out.split('\n', Qt::SkipEmptyParts))
            tree << line.trimmed();
        const QString d = QString::fromStdString(dir.path());
        const QStringList expected{
            "frame|Zorvaku（分割機能付き）||",
            "label|結合するファイル（ダブルクリック＝取り消し）||結合するファイル",
            "label|結合後のファイル名（デフォルトは先頭のファイル名）||結合後のファイル名",
            "list|フォルダ||",
            "list|フォルダ内のファイル||",
            "list|結合するファイル||",
            "list item|0: " + d + "/b||",
            "list item|1: " + d + "/a||",
            "push button|閉じる||",
            "push button|OK||",
            "text|結合後のファイル名||",
            "push button|結合実行||",
            "push button|分割実行||",
            "progress bar|進み具合||",
            "push button|中止||",
            "alert|Zorvaku||",
            "label|追加できません: 「" + d + "/missing」を結合リストに入れられません（ファイルまたはディレクトリがありません）.||",
        };
        for (const QString& line : expected)
            QVERIFY2(tree.contains(line), qPrintable("not told: " + line + "\n" + tree.join('\n')));
        QVERIFY(tree.indexOf("list item|0: " + d + "/b||") + 1 == tree.indexOf("list item|1: " + d + "/a||"));
        QVERIFY2(std::any_of(tree.begin(), tree.end(), [](const QString& line) {
            return line.startsWith("combo box|") && line.endsWith("|ドライブ|");
        }), "the drive selector says nothing of what it is");
    }

    // A screen reader's user hears the outcome: a split's pieces named in a
    // shell's order are listed in piece order, the strip's check of them is
    // its name, and when OK is pressed through the accessibility bus, what
    // the join is to do and then its outcome reach the screen reader as
    // changes of names.
    void aScreenReaderHearsTheOutcome()
    {
        TempDir dir;
        QStringList pieces;
        std::string whole;
        for (const int piece : {0, 1, 10, 11, 2, 3, 4, 5, 6, 7, 8, 9}) {  // as a shell's * gives them
            pieces << QString::number(piece) + "x";
            WriteFile(dir / (std::to_string(piece) + "x"), piece == 11 ? "end" : Pattern(PieceSize, piece));
        }
        for (int piece = 0; piece <= 11; ++piece)
            whole += ReadFile(dir / (std::to_string(piece) + "x"));
        QStringList arguments{"--", "/usr/bin/python3", QStringLiteral(ZORVAKU_SOURCE "/tests/desktop/accessibletree.py"), "1",
            "--press", "結合実行", "--press", "OK", QStringLiteral(ZORVAKU_PROGRAM)};
        const Ran ran = RunProgram("dbus-run-session", arguments + pieces, {}, QString::fromStdString(dir.path()));
        if (ran.status != 0 && !AllRequired() && ran.err.contains("No such file"))
            QSKIP(qPrintable("no accessibility bus here: " + ran.err.left(200)));
        QVERIFY2(ran.exited && ran.status == 0, qPrintable(ran.err.right(600)));
        QStringList told;
        for (const QString& line : ran.out.split('\n', Qt::SkipEmptyParts))
            told << line.trimmed();
        const QString d = QString::fromStdString(dir.path());
        const QString check = "「0x」～「11x」: 分割ファイル 12 個、11,000,003 バイト。番号順にそろっています。"
                              "番号順に並べ替えました";
        QVERIFY2(told.contains("notification|" + check + "|" + check + "|"), qPrintable(told.join('\n')));
        QVERIFY2(told.indexOf("list item|2: " + d + "/2x||") + 1 == told.indexOf("list item|3: " + d + "/3x||"),
            qPrintable(told.join('\n')));
        const QString joining = "event|notification|11 個のファイル（10,000,003 バイト）を「" + d + "/0x」に結合しています…";
        const QString joined = "event|notification|11 個のファイル（10,000,003 バイト）を「" + d + "/0x」に結合しました";
        QVERIFY2(told.contains(joined), qPrintable(told.join('\n')));
        QVERIFY2(told.contains(joining) && told.indexOf(joining) < told.indexOf(joined), qPrintable(told.join('\n')));
        QVERIFY(ReadFile(dir / "0x") == whole);
    }

    // What the screen reader Orca says (tests/desktop/orcaheard.py), in
    // English, without the user moving the focus, in order: the restore
    // check of the files listed, what a split is to do as it starts, tenths
    // of its progress as it runs (the window answers the screen reader
    // while it copies) and its outcome, or a cancel (Escape), and the error
    // box's text; and the progress bar tells of its changes while a split
    // runs.
    void theScreenReaderSaysWhatHappens_data()
    {
        QTest::addColumn<QString>("scene");
        QTest::addColumn<QStringList>("steps");      // orcaheard.py's
        QTest::addColumn<QStringList>("arguments");  // the program's, in the test's directory
        QTest::addColumn<QStringList>("heard");      // what Orca says, in order, with D for the directory
        QTest::newRow("restore check") << "pieces" << QStringList{} << QStringList{"1x", "0x"}
                                       << QStringList{"notification Whole and in order: 2 pieces, 1,000,500 bytes, “0x” to “1x”."
                                                      " Put in piece order."};
        // "N percent." for any tenth: a split this quick passes some over.
        // The bar full before Orca's silence is taken for the end: the
        // split hashes its pieces for its checksum file on the way.
        QTest::newRow("split") << "big" << QStringList{"press:Split", "done"} << QStringList{"big"}
                               << QStringList{"notification Splitting “D/big” (300,000,000 bytes) into 301 pieces…",
                                      "N percent.",
                                      "notification Split “D/big” (300,000,000 bytes) into 301 pieces Wrote the sha256 of each "
                                      "piece and of the whole file to “big.sha256”"};
        QTest::newRow("cancel") << "huge" << QStringList{"press:Split", "escape:2"} << QStringList{"big"}
                                << QStringList{"notification Splitting “D/big” (3,000,000,000 bytes) into 3,001 pieces…",
                                       "notification Split of “D/big” cancelled. The pieces made were deleted."};
        QTest::newRow("error") << "pair" << QStringList{"remove:D/b", "press:Join", "press:OK"} << QStringList{"a", "b"}
                               << QStringList{"Cannot join: cannot open “D/b” (no such file or folder)."};
    }

    void theScreenReaderSaysWhatHappens()
    {
        QFETCH(QString, scene);
        QFETCH(QStringList, steps);
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, heard);
        if (QStandardPaths::findExecutable("orca").isEmpty()) {
            if (AllRequired())
                QFAIL("Orca is not installed (scripts/install-packages screenreader)");
            QSKIP("Orca is not installed (scripts/install-packages screenreader)");
        }
        TempDir dir, work;
        const QString d = QString::fromStdString(dir.path());
        if (scene == "pieces") {
            WriteFile(dir / "0x", Pattern(PieceSize));
            WriteFile(dir / "1x", Pattern(500));
        } else if (scene == "pair") {
            WriteFile(dir / "a", "a");
            WriteFile(dir / "b", "b");
        } else {
            // Holes, which read as zeros at once: what takes the time is the writing.
            WriteFile(dir / "big", "");
            QVERIFY(::truncate((dir / "big").c_str(), scene == "big" ? 300000000 : 3000000000LL) == 0);
        }
        QStringList command{"--", "/usr/bin/python3", QStringLiteral(ZORVAKU_SOURCE "/tests/desktop/orcaheard.py"),
            QString::fromStdString(work.path())};
        for (const QString& step : steps)
            command << QString(step).replace("D/", d + "/");
        command << "--" << QStringLiteral(ZORVAKU_PROGRAM);
        for (const QString& argument : arguments)
            command << d + "/" + argument;
        const Ran ran = RunProgram("dbus-run-session", command, {"LANG=en_US.UTF-8", "-LC_ALL", "-LANGUAGE"}, d, 110000);
        QVERIFY2(ran.exited && ran.status == 0, qPrintable(ran.err.right(800)));
        QStringList said, values;
        for (const QString& line : ran.out.split('\n', Qt::SkipEmptyParts)) {
            if (line.startsWith("said|"))
                said << line.mid(5);
            else if (line.startsWith("value|"))
                values << line.mid(6);
        }
        qsizetype at = -1;
        for (const QString& words : heard) {
            const qsizetype next = words == "N percent."
                ? said.indexOf(QRegularExpression("^[1-9]0 percent\\.$"), at + 1)
                : said.indexOf(QString(words).replace("D/", d + "/"), at + 1);
            QVERIFY2(next > at, qPrintable("not said in its place: " + words + "\n" + said.join('\n')));
            at = next;
        }
        if (scene == "pair")
            QVERIFY2(said.contains("alert Zorvaku."), qPrintable(said.join('\n')));
        // A change of the bar's value told at each tenth at least (the
        // core reports each: ProgressMeterTest), up to all of it. The events
        // carry no value, and the value asked for comes at the program's
        // next pause in the copy.
        if (scene == "big")
            QVERIFY2(values.size() >= 10 && values.last() == "1000", qPrintable(values.join(' ')));
    }

    // A split file restored with one join, as a person does it with the
    // mouse and the keys: a click on the first piece, Shift and a click on
    // the last, 結合実行, a new name typed, and Return. Then, with four more
    // files listed, on the join list from its last row: Delete, End and
    // Delete take off the last two files, and OK joins what is left.
    void aSplitFileIsRestoredWithOneJoinAndTheKeysKeepTheirPlace()
    {
        std::vector<std::string> names;
        for (int piece = 0; piece <= 11; ++piece)
            names.push_back(std::to_string(piece) + "x");
        Program program(names, {}, {});
        std::string whole;
        for (int piece = 0; piece <= 11; ++piece) {
            const std::string bytes = piece == 11 ? "end" : Pattern(PieceSize, static_cast<unsigned>(piece));
            WriteFile(program.dir / names[piece], bytes);
            whole += bytes;
        }
        for (const char* name : {"a", "b", "c", "d"})
            WriteFile(program.dir / name, name);
        QVERIFY2(!program.Window().isEmpty(), "the window did not show");
        // Where rows lie, seen while none is selected.
        const QImage shown = program.SettledClient();
        const int filesTop = RowsTop(shown, FileListBox1, Aqua), listedTop = RowsTop(shown, ListBox1, Lime);
        const auto rowOf = [](const QRect& list, int top, int row) { return QPoint(list.left() + 30, top + 12 * row + 6); };
        program.Click(rowOf(FileListBox1, filesTop, 0));
        program.Click(rowOf(FileListBox1, filesTop, 11), {"shift"});
        program.Click(Button3.center());
        program.Click(Edit1.center());
        program.Keys({"ctrl+a"});
        program.Type(QString::fromStdString(program.dir / "restored"));
        program.Keys({"Return"});
        QVERIFY2(WaitFor([&] { return Exists(program.dir / "restored") && FileSize(program.dir / "restored") == whole.size(); }),
            "no file restored");
        QVERIFY(ReadFile(program.dir / "restored") == whole);

        for (int row = 12; row <= 15; ++row)  // a, b, c, d, listed behind the pieces' emptied slots
            program.Click(rowOf(FileListBox1, filesTop, row));
        program.Click(rowOf(ListBox1, listedTop, 15));
        program.Keys({"Delete", "End", "Delete"});
        program.Click(Button2.center());
        QVERIFY2(WaitFor([&] { return ReadFile(program.dir / "a") == "ab"; }), qPrintable(QString::fromStdString(
            ReadFile(program.dir / "a") + " " + ReadFile(program.dir / "b") + " " + ReadFile(program.dir / "c"))));
    }

    // Under a Wayland compositor, with no X server in reach, the window
    // maps: Qt's Wayland plugin makes a toplevel with the caption and
    // commits a buffer to it once the compositor has configured it.
    void theWindowMapsUnderWayland()
    {
        if (QStandardPaths::findExecutable("weston").isEmpty()) {
            if (AllRequired())
                QFAIL("weston is not installed (scripts/install-packages desktop installs it)");
            QSKIP("weston is not installed (scripts/install-packages desktop installs it)");
        }
        TempDir runtime;
        ::chmod(runtime.path().c_str(), 0700);
        QProcess weston;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime.path()));
        weston.setProcessEnvironment(environment);
        weston.start("weston", {"--backend=headless-backend.so", "--socket=zorvaku-test", "--idle-time=0"});
        QVERIFY(weston.waitForStarted());
        const auto stop = qScopeGuard([&] {
            weston.kill();
            weston.waitForFinished();
        });
        QVERIFY2(WaitFor([&] { return Exists(runtime / "zorvaku-test"); }), qPrintable(weston.readAllStandardError()));
        TempDir dir;
        QProcess program;
        environment.insert("WAYLAND_DISPLAY", "zorvaku-test");
        environment.insert("QT_QPA_PLATFORM", "wayland");
        environment.insert("WAYLAND_DEBUG", "1");
        environment.remove("DISPLAY");
        program.setProcessEnvironment(environment);
        program.setWorkingDirectory(QString::fromStdString(dir.path()));
        program.start(QStringLiteral(ZORVAKU_PROGRAM), {});
        QVERIFY(program.waitForStarted());
        QString said;
        const auto mapped = [&] {
            said += QString::fromUtf8(program.readAllStandardError());
            const qsizetype configured = said.indexOf(QRegularExpression("xdg_surface@\\d+\\.ack_configure"));
            return said.contains("set_title(\"Zorvaku（分割機能付き）\")") && configured >= 0
                && said.indexOf(QRegularExpression("wl_surface@\\d+\\.attach\\(wl_buffer@"), configured) >= 0;
        };
        const bool shown = WaitFor(mapped, 20000);
        program.kill();
        program.waitForFinished();
        QVERIFY2(shown, qPrintable(said.right(1500)));
    }

    // Where Qt cannot start: one line on standard error, status 1, no
    // crash. With no display at all, it says so and how to get one, in the
    // user's language; on a display with a platform Qt has not, Qt's own
    // reason, never that there is no display.
    void whereTheWindowCannotStartItSaysWhyInOneLine_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("environment");
        QTest::addColumn<QStringList>("said");
        QTest::addColumn<QString>("notSaid");
        const QStringList noDisplay{"-DISPLAY", "-WAYLAND_DISPLAY", "-QT_QPA_PLATFORM"};
        QTest::newRow("no display") << QStringList{"a"} << noDisplay + QStringList{"LANG=en_US.UTF-8"}
                                    << QStringList{"no display", "xvfb-run"} << "";
        QTest::newRow("no display, in Japanese") << QStringList{"a"} << noDisplay + QStringList{"-LANG", "-LC_ALL", "-LANGUAGE"}
                                                 << QStringList{"ディスプレイがありません", "xvfb-run"} << "";
        QTest::newRow("a platform Qt has not") << QStringList{"-platform", "bogus", "a"}
                                               << QStringList{"LANG=en_US.UTF-8"} << QStringList{"bogus"}
                                               << "no display";
    }

    void whereTheWindowCannotStartItSaysWhyInOneLine()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, environment);
        QFETCH(QStringList, said);
        QFETCH(QString, notSaid);
        TempDir dir;
        const Ran ran = RunProgram(QStringLiteral(ZORVAKU_PROGRAM), arguments,
            environment + QStringList{"XDG_RUNTIME_DIR=" + QString::fromStdString(dir.path())},
            QString::fromStdString(dir.path()), 20000);
        QVERIFY2(ran.exited, "it crashed");
        QCOMPARE(ran.status, 1);
        const QStringList lines = ran.err.split('\n', Qt::SkipEmptyParts);
        QVERIFY2(lines.size() == 1 || !notSaid.isEmpty(), qPrintable(ran.err));  // Qt's own reason may take lines
        for (const QString& words : said)
            QVERIFY2(ran.err.contains(words), qPrintable(ran.err));
        QVERIFY2(notSaid.isEmpty() || !ran.err.contains(notSaid), qPrintable(ran.err));
        QCOMPARE(ran.err.count(QStringLiteral("zorvaku:")), 1);
    }

    // The command line answered without a window, in the user's language:
    // --help and --version on standard output with status 0, an unknown
    // option in one line with status 2.
    void theCommandLineIsAnsweredWithoutAWindow_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("language");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        QTest::newRow("--help") << QStringList{"--help"} << "en_US.UTF-8" << 0
                                << "Usage: zorvaku [Qt options] [--] [FILE...]" << "";
        QTest::newRow("--help in Japanese") << QStringList{"--help"} << "ja_JP.UTF-8" << 0
                                            << "使い方: zorvaku [Qt のオプション] [--] [ファイル...]" << "";
        QTest::newRow("--help without a display") << QStringList{"-display", ":99", "--help"} << "en_US.UTF-8" << 0
                                                  << "Usage: zorvaku" << "";
        QTest::newRow("--version") << QStringList{"--version"} << "C" << 0 << "zorvaku 0." << "";
        QTest::newRow("unknown") << QStringList{"-style", "fusion", "--bogus", "a"} << "en_US.UTF-8" << 2 << ""
                                 << "zorvaku: unknown option '--bogus'";
    }

    void theCommandLineIsAnsweredWithoutAWindow()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, language);
        QFETCH(int, status);
        QFETCH(QString, out);
        QFETCH(QString, err);
        const Ran ran = RunProgram(QStringLiteral(ZORVAKU_PROGRAM), arguments, {"-LC_ALL", "-LANGUAGE", "LANG=" + language}, {}, 20000);
        QVERIFY(ran.exited);
        QCOMPARE(ran.status, status);
        QVERIFY2(out.isEmpty() ? ran.out.isEmpty() : ran.out.startsWith(out), qPrintable("[" + ran.out + "]" + ran.err));
        if (!err.isEmpty()) {
            QVERIFY2(ran.err.contains(err), qPrintable(ran.err));
            QCOMPARE(ran.err.count(QStringLiteral("zorvaku:")), 1);
        }
    }

    // The English window at 96 dpi and at 1.5 times, with the join prompt
    // open, saved beside the README's picture (english-1x.png,
    // english-1.5x.png): no caption is cut, so no button's caption reaches
    // the edges inside its bevel, and no label runs past the window.
    void theEnglishWindowShowsEveryCaptionWhole_data()
    {
        QTest::addColumn<QString>("scale");
        QTest::newRow("96 dpi") << "1";
        QTest::newRow("1.5 times") << "1.5";
    }

    void theEnglishWindowShowsEveryCaptionWhole()
    {
        QFETCH(QString, scale);
        const double factor = scale.toDouble();
        Program program({"a", "b"}, {}, {"a", "b"}, {"LANG=en_US.UTF-8", "LC_ALL=", "LANGUAGE=", "QT_SCALE_FACTOR=" + scale});
        QVERIFY2(!program.Window().isEmpty(), "the window did not show");
        QVERIFY(program.Property("_NET_WM_NAME").contains("Zorvaku (join and split)"));
        const auto scaled = [factor](const QRect& r) {
            return QRect(qRound(r.left() * factor), qRound(r.top() * factor), qRound(r.width() * factor),
                qRound(r.height() * factor));
        };
        program.SettledClient();
        program.Click(scaled(Button3).center());  // the join prompt: every control shows
        const QImage client = program.SettledClient();
        const QString path = QFileInfo(qEnvironmentVariable("ZORVAKU_SCREENSHOT", "screenshot.png")).dir().filePath(
            "english-" + scale + "x.png");
        QVERIFY2(client.save(path), qPrintable(path));
        qInfo("the English window at %s times is in %s", qPrintable(scale), qPrintable(path));

        // Ink: the dark grey pixels of text, in a column from top to bottom
        // (the window's dark green is no ink).
        const auto inkIn = [&client](int x, int top, int bottom) {
            int ink = 0;
            for (int y = top; y <= bottom; ++y) {
                const QColor pixel = client.pixelColor(x, y);
                ink += pixel.lightness() < 90 && pixel.saturation() < 60;
            }
            return ink;
        };
        // The buttons on show with two files listed (分割実行 is hidden).
        for (const QRect& button : {Button1, Button2, Button3}) {
            const QRect inside = scaled(button).marginsRemoved(QMargins(4, 4, 4, 4) * factor);
            for (const int x : {inside.left(), inside.left() + 1, inside.right() - 1, inside.right()})
                QVERIFY2(inkIn(x, inside.top(), inside.bottom()) == 0,
                    qPrintable(QStringLiteral("a caption reaches the edge of the button at %1, %2 (%3)")
                                   .arg(button.left()).arg(button.top()).arg(path)));
        }
        // The labels' rows: Label1 above the join list, Label2 above Edit1;
        // the last column of the window carries no text.
        for (const int top : {8, 384})
            QVERIFY2(inkIn(client.width() - 1, qRound(top * factor), qRound((top + 14) * factor)) == 0,
                qPrintable("a label runs past the window: " + path));
    }

    // The strip below the buttons shows the longest texts of the restore
    // check (a piece of the wrong size) and of the checksum check (a
    // checksum file passed over, named with its folder) whole on two lines, in
    // English and in Japanese, at 96 dpi and at 1.5 times, saved beside the
    // README's picture (strip-LANGUAGE-SCENE-SCALEx.png): its second line
    // holds text, and a pointer resting on it brings up no tooltip, which
    // shows only for a text cut short.
    void theStripShowsTheLongestChecksWhole_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("scene");
        QTest::addColumn<QString>("scale");
        for (const char* language : {"en", "ja"}) {
            for (const char* scene : {"restore", "checksum"}) {
                for (const char* scale : {"1", "1.5"})
                    QTest::newRow(QByteArray(language) + " " + scene + " " + scale) << language << scene << scale;
            }
        }
    }

    void theStripShowsTheLongestChecksWhole()
    {
        QFETCH(QString, language);
        QFETCH(QString, scene);
        QFETCH(QString, scale);
        const double factor = scale.toDouble();
        TempDir files;
        const std::string& folder = files.path();
        const std::string name = "北海道旅行_2024年夏.mp4";
        QStringList arguments;
        for (int piece = 0; piece < 3; ++piece) {
            const std::string path = folder + "/" + std::to_string(piece) + name;
            // In the restore scene piece 1 is short: the wrong size.
            WriteFile(path, piece == 2 ? "end" : Pattern(scene == "restore" && piece == 1 ? 999424 : PieceSize));
            arguments << QString::fromStdString(path);
        }
        if (scene == "checksum")
            WriteFile(folder + "/" + name + ".sha256", "not a checksum\n");
        Program program({}, {}, arguments,
            {"LANG=" + QString(language == "en" ? "en_US.UTF-8" : "ja_JP.UTF-8"), "LC_ALL=", "LANGUAGE=",
                "QT_SCALE_FACTOR=" + scale});
        QVERIFY2(!program.Window().isEmpty(), "the window did not show");
        QImage client;
        // The strip's two lines, 13 pixels each from its top at 427.
        const auto line = [&](int row) {
            const int top = qRound((427 + 13 * row) * factor), bottom = qRound((427 + 13 * (row + 1)) * factor) - 1;
            return client.copy(qRound(16 * factor), top, qRound(697 * factor), bottom - top + 1);
        };
        // Seen once the window is painted down to the strip.
        WaitFor([&] {
            client = program.SettledClient();
            return Dominant(line(0)) == Green && Dominant(line(1)) == Green;
        });
        const QString path = QFileInfo(qEnvironmentVariable("ZORVAKU_SCREENSHOT", "screenshot.png"))
                                 .dir()
                                 .filePath("strip-" + language + "-" + scene + "-" + scale + "x.png");
        QVERIFY2(client.save(path), qPrintable(path));
        qInfo("the strip is in %s", qPrintable(path));
        // Text: pixels darker than the window's green, black blended with it.
        const auto text = [](const QImage& image) {
            int ink = 0;
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x) {
                    const QColor pixel = image.pixelColor(x, y);
                    ink += pixel.green() < 100 && pixel.red() < 100 && pixel.blue() < 100;
                }
            }
            return ink;
        };
        QVERIFY2(Dominant(line(1)) == Green, qPrintable("the strip is not on show: " + path));
        QVERIFY2(text(line(0)) > 0, qPrintable("the strip shows nothing: " + path));
        QVERIFY2(text(line(1)) > 0, qPrintable("the strip's second line is empty: " + path));

        const QString window = program.Window();
        Output("xdotool", {"mousemove", "--sync", QString::number(program.Client().left() + qRound(300 * factor)),
                              QString::number(program.Client().top() + qRound(433 * factor))});
        QTest::qWait(1500);  // a tooltip shows within 700 ms of the pointer's rest
        const QStringList shown = Output("xdotool", {"search", "--onlyvisible", "--pid", program.Pid()})
                                      .split('\n', Qt::SkipEmptyParts);
        QVERIFY2(shown == QStringList{window}, qPrintable("a tooltip shows the whole text: " + path));
    }

    // Takes the README's picture: three pieces listed and the join prompt open.
    void theReadmePicture()
    {
        Program program({"0旅行.mp4", "1旅行.mp4", "2旅行.mp4", "memo.txt"}, {"アルバム", "backup"});
        QVERIFY2(!program.Window().isEmpty(), "the window did not show");
        const int rowsTop = RowsTop(program.SettledClient(), FileListBox1, Aqua);
        for (int row = 0; row < 3; ++row) {
            program.Click({FileListBox1.left() + 30, rowsTop + 12 * row + 6});
            program.SettledClient();
        }
        program.Click(Button3.center());  // Button3 opens the join prompt
        const QImage client = program.SettledClient();
        QCOMPARE(Dominant(client.copy(Edit1)), QColor(Qt::white));
        QVERIFY2(Ink(Rows(client, ListBox1, Lime, 2, 2), Lime) > 0, "the third file is not listed");
        QCOMPARE(Ink(Rows(client, ListBox1, Lime, 3, 20), Lime), 0);

        const QImage picture = Program::Grab(program.Client().marginsAdded(program.Frame()));
        const QString path = qEnvironmentVariable("ZORVAKU_SCREENSHOT", QStringLiteral("screenshot.png"));
        QVERIFY2(picture.save(path), qPrintable(path));
        qInfo("the picture is in %s", qPrintable(path));
    }
};

QTEST_MAIN(DesktopTest)
#include "desktop_test.moc"
