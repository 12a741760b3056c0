#include <functional>

#include <QDeadlineTimer>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QScreen>
#include <QTest>

#include "tests/pixels.h"
#include "tests/testsupport.h"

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
    explicit Program(const std::vector<std::string>& files = {}, const std::vector<std::string>& directories = {})
    {
        for (const std::string& name : files)
            WriteFile(dir / name, "x");
        for (const std::string& name : directories)
            QDir().mkpath(QString::fromStdString(dir / name));
        process_.setWorkingDirectory(QString::fromStdString(dir.path()));
        process_.start(QStringLiteral(ZORVAKU_PROGRAM), {});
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

    // Clicks at point of the client area, then moves the pointer off the window.
    void Click(const QPoint& point)
    {
        const QPoint at = Client().topLeft() + point;
        Output("xdotool", {"mousemove", "--sync", QString::number(at.x()), QString::number(at.y()), "click", "1"});
        Output("xdotool", {"mousemove", "--sync", "1000", "750"});
    }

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

    void twoShiftJisNamesLookDifferent()
    {
        Program program({"\x82\xa0\x82\xa2.txt", "\x82\xa9\x82\xab.txt"});  // あい.txt and かき.txt
        QVERIFY2(!program.Window().isEmpty(), "the window did not show");
        const QImage client = program.SettledClient();
        const QImage ai = Rows(client, FileListBox1, Aqua, 0, 0), kaki = Rows(client, FileListBox1, Aqua, 1, 1);
        QVERIFY(Ink(ai, Aqua) > 0 && Ink(kaki, Aqua) > 0);
        QVERIFY2(ai != kaki, "the two names look the same");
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
