/*
 * Drives a TForm1 through FormFixture, with real directories made under the fixture's directory,
 * and checks the directory list, file list and drive combo box. Each test also checks the order of
 * change events that EventLog records, the process working directory and the messages collected in
 * f.errors. Tests that need extra drives give the combo box a volume reader in the Start callback,
 * so the drives are plain directories. The last tests measure text directly through
 * ElidedKeepingTail and TextWidths, and the final one mounts real tmpfs volumes.
 */
#include <cmath>

#include <QLineEdit>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QSignalSpy>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fileops/system/paths.h"
#include "selection/listing.h"
#include "selection/workingdirectory.h"
#include "tests/formfixture.h"
#include "tests/pixels.h"
#include "toolkit/bytes.h"
#include "toolkit/controls.h"
#include "toolkit/directorylistbox.h"
#include "toolkit/drivecombobox.h"

using namespace zorvaku;
using namespace zorvaku::test;

// The browsing panel in the window: which events a directory open and a
// drive pick raise, in which order, and that the working directory is always
// the directory on show.
class BrowsingTest : public QObject {
    Q_OBJECT

private:
    // Records the panel's change events, after the window's own handler of
    // each has run: "file:<full file name>", "dir", "drive".
    struct EventLog {
        // Connects to the three Change signals with each widget as the context object, so a
        // connection ends when its widget is destroyed. The file entry reads FileName() when the
        // signal fires, so a change with no file picked logs a bare "file:". Tests call Watch from
        // the Start callback so that the events of the first show are caught.
        void Watch(TForm1& form)
        {
            connect(form.FileListBox1, &TFileListBox::Change, form.FileListBox1,
                [this, &form] { events << "file:" + QString::fromStdString(form.FileListBox1->FileName()); });
            connect(form.DirectoryListBox1, &TDirectoryListBox::Change, form.DirectoryListBox1, [this] { events << "dir"; });
            connect(form.DriveComboBox1, &TDriveComboBox::Change, form.DriveComboBox1, [this] { events << "drive"; });
        }
        // Hands back every event since the last call and leaves the log empty, so each check sees
        // only what its own step raised. Tests call it once without checking to drop the startup
        // events.
        QStringList Take() { return std::exchange(events, {}); }
        QStringList events;
    };

    // The row of the directory list that shows text.
    static int DirRow(const TForm1& form, const QString& text)
    {
        // Returns -1 when no row has exactly that text, as QStringList::indexOf does.
        return DirRows(form).indexOf(text);
    }

    // The highlighted row of the directory list.
    static int CurrentDirRow(const TForm1& form)
    {
        // Returns -1 when nothing is highlighted.
        return form.DirectoryListBox1->currentIndex().row();
    }

    static QModelIndex DirIndex(const TForm1& form, int row)
    {
        return form.DirectoryListBox1->model()->index(row, 0);
    }

    // Reads every row's display text in order through the model, not through the widget's
    // painting.
    static QStringList DirRows(const TForm1& form)
    {
        QStringList rows;
        for (int i = 0; i < form.DirectoryListBox1->model()->rowCount(); ++i)
            rows << DirIndex(form, i).data().toString();
        return rows;
    }

    static QStringList Files(const TForm1& form)
    {
        QStringList rows;
        for (int i = 0; i < form.FileListBox1->model()->rowCount(); ++i)
            rows << form.FileListBox1->model()->index(i, 0).data().toString();
        return rows;
    }

    // Volumes made of directories under f.dir: the root, "ram" (a RAM disk) and "stick".
    static std::vector<Volume> FakeVolumes(const FormFixture& f)
    {
        // Three volumes, so combo rows 0, 1 and 2 are root, ram and stick. The ram entry's "RAM"
        // is what shows as " [RAM]" in its row text. The directories themselves are not made here;
        // a test that leaves "stick" uncreated uses it as a drive with no medium.
        return {{"/", DriveType::Fixed, {}, {}}, {f.dir / "ram", DriveType::RamDisk, "RAM", {}},
            {f.dir / "stick", DriveType::Removable, {}, {}}};
    }

private slots:
    // With no file picked the first show logs "file:" then "drive" and no "dir". The list
    // highlights the row holding the base name of the start directory.
    void theFirstShowRaisesTheDriveAndFileEventsOnly()
    {
        FormFixture f;
        EventLog log;
        TForm1& form = f.Start([&](TForm1& form) { log.Watch(form); });
        QCOMPARE(log.Take(), QStringList({"file:", "drive"}));
        QCOMPARE(WorkingDirectory(), f.dir.path());
        QCOMPARE(form.DirectoryListBox1->Directory(), f.dir.path());
        QCOMPARE(form.DirectoryListBox1->currentIndex().data().toString(), QString::fromStdString(BaseName(f.dir.path())));
        QVERIFY(form.DriveComboBox1->currentIndex() >= 0);
        QCOMPARE(f.errors, QStringList());
    }

    // Rows are "/" first, then every further level of f.dir's path by base name, then the
    // subdirectories. The expected order puts "Alpha" before "beta", so the sort ignores case, and
    // ".hidden" is left out. The glyph checks need the root, the current directory and its first
    // subdirectory to have three different icons.
    void directoryRowsLevelsThenSubdirectories()
    {
        FormFixture f;
        for (const char* name : {"beta", "Alpha", ".hidden"})
            ::mkdir(f.Path(name).c_str(), 0755);
        TForm1& form = f.Start();
        QStringList expected{"/"};
        for (const std::string& level : DirectoryLevels(f.dir.path()))
            if (level != "/")
                expected << QString::fromStdString(BaseName(level));
        expected << "Alpha" << "beta";
        QCOMPARE(DirRows(form), expected);
        // A row is 16 pixels high, the same size passed to FontForRows below.
        QCOMPARE(form.DirectoryListBox1->sizeHintForRow(0), 16);
        const auto glyph = [&](int row) { return DirIndex(form, row).data(Qt::DecorationRole).value<QIcon>(); };
        QVERIFY(!glyph(0).isNull());
        QVERIFY(glyph(0).cacheKey() != glyph(CurrentDirRow(form)).cacheKey());
        QVERIFY(glyph(CurrentDirRow(form)).cacheKey() != glyph(CurrentDirRow(form) + 1).cacheKey());
    }

    // Builds two nested levels with long names, then two subdirectories under the deeper one, one
    // of them wider than the list.
    void everyDirectoryRowCanBeScrolledToItsEndAndHasItsTextAsTooltip()
    {
        FormFixture f;
        std::string deep = f.dir.path();
        for (const char* name : {"a directory with a rather long name", "and below it another one as long"}) {
            deep.append("/").append(name);
            ::mkdir(deep.c_str(), 0755);
        }
        ::mkdir((deep + "/the deepest subdirectory, longer than the list is wide").c_str(), 0755);
        ::mkdir((deep + "/short").c_str(), 0755);
        TForm1& form = f.Start();
        auto* list = form.DirectoryListBox1;
        // Opens through the list's own method, not a click, so no event log is needed.
        list->OpenDirectory(deep);  // rows rebuilt, wider than at the start
        QScrollBar* scroll = list->horizontalScrollBar();
        // At the scroll maximum each row's visual rect is at its rightmost position, which is
        // where a cut-off tail would show.
        scroll->setValue(scroll->maximum());
        // Mirrors the list's row font and icon size, so the plain delegate measures the width each
        // row needs for its glyph and text.
        QStyleOptionViewItem option;
        option.initFrom(list);
        option.font = FontForRows(list->font(), 16);
        option.decorationSize = list->iconSize();
        const QStyledItemDelegate plain;  // the width the style needs for a row's glyph and whole text
        // The first subdirectory row comes right after the highlighted row. Rows up to it are
        // indented one step per row, and every subdirectory shares its indent. For example, with
        // the current row at 4, row 2 is indented 16 pixels and rows 5 and 6 are each indented 40.
        const int subdirectories = CurrentDirRow(form) + 1;
        for (int row = 0; row < list->model()->rowCount(); ++row) {
            const QModelIndex index = DirIndex(form, row);
            const int indent = 8 * std::min(row, subdirectories);  // a level per row down to the subdirectories
            const QRect shown = list->visualRect(index);  // scrolled fully right
            // The row's start plus indent plus needed width must not pass the rect's right edge,
            // so no row's end is cut when scrolled fully right. The row text labels a failure.
            QVERIFY2(shown.left() + indent + plain.sizeHint(option, index).width() <= shown.right() + 1,
                qPrintable(index.data().toString()));
            QVERIFY(shown.right() < list->viewport()->width());
            QCOMPARE(index.data(Qt::ToolTipRole), index.data());
        }
    }

    // A double click on a subdirectory logs "file:" then "dir". The working directory, the file
    // list's directory, its contents and the highlight all follow it.
    void openingADirectoryRaisesFileThenDirAndMovesTheWorkingDirectory()
    {
        FormFixture f;
        ::mkdir(f.Path("sub").c_str(), 0755);
        WriteFile(f.Path("sub/inner.txt"), "x");
        EventLog log;
        TForm1& form = f.Start([&](TForm1& form) { log.Watch(form); });
        // Drops the events of the first show.
        log.Take();

        f.DoubleClickRow("DirectoryListBox1", DirRow(form, "sub"));
        QCOMPARE(log.Take(), QStringList({"file:", "dir"}));
        QCOMPARE(WorkingDirectory(), f.Path("sub"));
        QCOMPARE(form.FileListBox1->Directory(), f.Path("sub"));
        QCOMPARE(Files(form), QStringList{"inner.txt"});
        QCOMPARE(form.DirectoryListBox1->currentIndex().data().toString(), QStringLiteral("sub"));

        // The row of the directory on show opens nothing.
        f.DoubleClickRow("DirectoryListBox1", CurrentDirRow(form));
        QCOMPARE(log.Take(), QStringList());

        // Enter opens the highlighted row; clicks and arrow keys only move the highlight.
        const int parent = CurrentDirRow(form) - 1;
        f.ClickRow("DirectoryListBox1", parent);
        QTest::keyClick(form.DirectoryListBox1, Qt::Key_Up);
        QTest::keyClick(form.DirectoryListBox1, Qt::Key_Down);
        QCOMPARE(log.Take(), QStringList());
        QCOMPARE(WorkingDirectory(), f.Path("sub"));
        // After Up then Down the highlight is back on the parent row, so Return opens f.dir.
        QTest::keyClick(form.DirectoryListBox1, Qt::Key_Return);
        QCOMPARE(log.Take(), QStringList({"file:", "dir"}));
        QCOMPARE(WorkingDirectory(), f.dir.path());
        QCOMPARE(f.errors, QStringList());
    }

    // The directory is removed after the rows are listed. Opening it must give exactly one error
    // naming it, and no event, working directory change or row rebuild.
    void aDirectoryThatCannotBeEnteredChangesNothing()
    {
        FormFixture f;
        ::mkdir(f.Path("gone").c_str(), 0755);
        EventLog log;
        TForm1& form = f.Start([&](TForm1& form) { log.Watch(form); });
        log.Take();
        // Taken before the rmdir, so the comparison shows the failed open did not rebuild the
        // rows.
        const QStringList rowsBefore = DirRows(form);
        ::rmdir(f.Path("gone").c_str());

        f.DoubleClickRow("DirectoryListBox1", DirRow(form, "gone"));
        QCOMPARE(f.errors.size(), 1);
        QVERIFY(f.errors[0].startsWith("移動できません"));
        QVERIFY(f.errors[0].contains("gone"));
        QCOMPARE(log.Take(), QStringList());
        QCOMPARE(WorkingDirectory(), f.dir.path());
        QCOMPARE(form.DirectoryListBox1->Directory(), f.dir.path());
        QCOMPARE(DirRows(form), rowsBefore);
    }

    // A file written after "sub" was entered does not appear until the list goes to the parent and
    // back again.
    void theListsAreRefreshedOnlyByEnteringAgain()
    {
        FormFixture f;
        ::mkdir(f.Path("sub").c_str(), 0755);
        TForm1& form = f.Start();
        f.DoubleClickRow("DirectoryListBox1", DirRow(form, "sub"));
        WriteFile(f.Path("sub/late.txt"), "x");
        QCOMPARE(Files(form), QStringList());
        f.DoubleClickRow("DirectoryListBox1", CurrentDirRow(form) - 1);
        f.DoubleClickRow("DirectoryListBox1", DirRow(form, "sub"));
        QCOMPARE(Files(form), QStringList{"late.txt"});
    }

    // A split and a join whose output name carries no directory both write into the directory
    // browsed to, not the one the source file sits in.
    void aSplitAndABareOutputNameLandInTheDirectoryBrowsedTo()
    {
        FormFixture f;
        ::mkdir(f.Path("target").c_str(), 0755);
        // With 1,500,000 input bytes the split below gives a 1,000,000-byte first piece and a
        // 500,000-byte second one.
        WriteFile(f.Path("data.bin"), Pattern(1500000));
        WriteFile(f.Path("tail.bin"), "tail");
        TForm1& form = f.Start();
        f.Pick("data.bin");
        f.DoubleClickRow("DirectoryListBox1", DirRow(form, "target"));
        f.Click("Button4");
        QCOMPARE(FileSize(f.Path("target/0data.bin")), 1000000u);
        QCOMPARE(FileSize(f.Path("target/1data.bin")), 500000u);
        QVERIFY(Exists(f.Path("target/data.bin.sha256")));
        // Nothing of the split lands beside the source in f.dir.
        QVERIFY(!Exists(f.Path("0data.bin")) && !Exists(f.Path("data.bin.sha256")));
        // The list is read again after the split.
        QCOMPARE(Files(form), (QStringList{"0data.bin", "1data.bin", "data.bin.sha256"}));

        f.DoubleClickRow("DirectoryListBox1", CurrentDirRow(form) - 1);
        f.Pick("tail.bin");
        f.DoubleClickRow("DirectoryListBox1", DirRow(form, "target"));
        f.Click("Button3");
        f.Find<QLineEdit>("Edit1")->setText("joined.bin");
        f.Click("Button2");
        // The joined file holds the split input's 1,500,000 bytes followed by tail.bin's bytes.
        QVERIFY(ReadFile(f.Path("target/joined.bin")) == Pattern(1500000) + "tail");
        QCOMPARE(f.errors, QStringList());
    }

    // Starts in ram/work with the three fake volumes. The start row is ram rather than root,
    // although root also holds that directory. A pick logs "file:", "dir", "drive"; picking the
    // shown drive again logs nothing. Each drive returns to the directory it was left in, or to
    // its root once that directory is gone.
    void aDrivePickRaisesFileDirThenDriveAndRemembersEachDrivesDirectory()
    {
        FormFixture f;
        for (const char* path : {"ram", "ram/work", "stick", "stick/deep"})
            ::mkdir(f.Path(path).c_str(), 0755);
        WriteFile(f.Path("stick/on-stick.txt"), "x");
        EventLog log;
        TForm1& form = f.Start(
            [&](TForm1& form) {
                // Installed alongside Watch, so both are in place before the first show fills the
                // combo box and raises its events.
                form.DriveComboBox1->SetVolumeReader([&] { return FakeVolumes(f); });
                log.Watch(form);
            },
            f.Path("ram/work"));
        QCOMPARE(log.Take(), QStringList({"file:", "drive"}));
        auto* drives = form.DriveComboBox1;
        QCOMPARE(drives->count(), 3);
        QCOMPARE(drives->itemText(1), QString::fromStdString(f.Path("ram") + " [RAM]"));
        QCOMPARE(drives->currentIndex(), 1);
        QCOMPARE(drives->Drive(), f.Path("ram"));

        drives->setCurrentIndex(2);
        // setCurrentIndex alone does not emit activated, so the signal is raised by hand as a real
        // pick raises it.
        emit drives->activated(2);  // as a pick by mouse or keyboard ends
        QCOMPARE(log.Take(), QStringList({"file:", "dir", "drive"}));
        QCOMPARE(WorkingDirectory(), f.Path("stick"));
        QCOMPARE(Files(form), QStringList{"on-stick.txt"});

        // The drive on show again: nothing at all.
        emit drives->activated(2);
        QCOMPARE(log.Take(), QStringList());

        f.DoubleClickRow("DirectoryListBox1", DirRow(form, "deep"));
        log.Take();
        drives->setCurrentIndex(1);
        emit drives->activated(1);
        // Ram was left at ram/work before the switch to stick, and stick at stick/deep.
        QCOMPARE(WorkingDirectory(), f.Path("ram/work"));  // back where the ram drive was left
        drives->setCurrentIndex(2);
        emit drives->activated(2);
        QCOMPARE(WorkingDirectory(), f.Path("stick/deep"));

        // A drive's directory that is gone: its root instead.
        ::rmdir(f.Path("ram/work").c_str());
        drives->setCurrentIndex(1);
        emit drives->activated(1);
        QCOMPARE(WorkingDirectory(), f.Path("ram"));
        QCOMPARE(f.errors, QStringList());
    }

    // Picking a drive with no medium gives one error naming it and no events. The combo keeps the
    // failed row while the lists stay on ram. Activating that row again does nothing more, and a
    // pick of root afterwards works as usual.
    void aFailedDrivePickKeepsItsRowAndTheLists()
    {
        FormFixture f;
        ::mkdir(f.Path("ram").c_str(), 0755);  // "stick" is missing: no medium
        EventLog log;
        TForm1& form = f.Start(
            [&](TForm1& form) {
                form.DriveComboBox1->SetVolumeReader([&] { return FakeVolumes(f); });
                log.Watch(form);
            },
            f.Path("ram"));
        log.Take();
        auto* drives = form.DriveComboBox1;
        // A Down key on a closed QComboBox moves to the next row and emits activated.
        QTest::keyClick(drives, Qt::Key_Down);  // from ram to stick, by keyboard
        QCOMPARE(f.errors.size(), 1);
        QVERIFY(f.errors[0].contains("stick"));
        QCOMPARE(log.Take(), QStringList());
        QCOMPARE(drives->currentIndex(), 2);
        QCOMPARE(WorkingDirectory(), f.Path("ram"));
        QCOMPARE(form.DirectoryListBox1->Directory(), f.Path("ram"));

        emit drives->activated(2);  // the same row again: nothing
        QCOMPARE(f.errors.size(), 1);
        QCOMPARE(log.Take(), QStringList());

        drives->setCurrentIndex(0);
        emit drives->activated(0);
        QCOMPARE(log.Take(), QStringList({"file:", "dir", "drive"}));
        QCOMPARE(WorkingDirectory(), std::string("/"));
    }

    // Two RAM-disk volumes sit under one long parent, so their row texts differ only at the end.
    // Cutting the middle must keep the endings visible, so the two grabs differ. The widget
    // tooltip follows the current drive, each row keeps its whole path as its own tooltip, and a
    // RAM-disk row is painted on a red field.
    void aLongDriveRowIsCutInTheMiddleOnARedFieldAndShownWholeInItsTooltip()
    {
        FormFixture f;
        const std::string parent = f.dir / "a-long-parent-directory-wider-than-the-field";
        for (const std::string& path : {parent, parent + "/VOLUME_A", parent + "/VOLUME_B"})
            ::mkdir(path.c_str(), 0755);
        TForm1& form = f.Start(
            [&](TForm1& form) {
                form.DriveComboBox1->SetVolumeReader([&] {
                    return std::vector<Volume>{{"/", DriveType::Fixed, {}, {}},
                        {parent + "/VOLUME_A", DriveType::RamDisk, {}, {}},
                        {parent + "/VOLUME_B", DriveType::RamDisk, {}, {}}};
                });
            },
            parent + "/VOLUME_A");
        auto* drives = form.DriveComboBox1;
        const QImage onA = drives->grab().toImage();
        drives->setCurrentIndex(2);
        emit drives->activated(2);
        const QImage onB = drives->grab().toImage();
        QVERIFY2(onA != onB, "the two volumes look the same");
        QCOMPARE(drives->toolTip(), QString::fromStdString(parent + "/VOLUME_B"));
        QCOMPARE(drives->itemData(1, Qt::ToolTipRole).toString(), QString::fromStdString(parent + "/VOLUME_A"));

        // The field is red, exactly: the colour of the most pixels, a third of them at least.
        QMap<QRgb, int> colours = ColourCounts(onB);
        // max_element over a QMap compares the mapped counts, so key() is the colour with the most
        // pixels.
        QCOMPARE(std::max_element(colours.begin(), colours.end()).key(), 0xFF0000u);
        QVERIFY(colours[0xFF0000] * 3 > onB.width() * onB.height());
    }

    // tailFrom is the index where the kept tail begins. In
    // "/media/user/a-long-parent-directory/VOLUME_A", index 35 is the slash before "VOLUME_A":
    // "/media" takes 6 characters, "/user" 5 and "/a-long-parent-directory" 24. In the last row
    // the tail itself is wider than 100, so only the end of it survives.
    void aTextTooWideKeepsItsTailAndLosesItsMiddle_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("tailFrom");
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("ends");  // how the shown text ends; "" when it is the text itself
        QTest::newRow("fits") << "/mnt/a" << 4 << 200 << "";
        QTest::newRow("the last component kept") << "/media/user/a-long-parent-directory/VOLUME_A" << 35 << 120
                                                 << "…/VOLUME_A";
        QTest::newRow("with its label") << "/mnt/some-long-parent-directory/disk [DATA]" << 31 << 120
                                        << "…/disk [DATA]";
        QTest::newRow("a tail too long itself") << "/a/an-extremely-long-last-component-of-the-path" << 2 << 100
                                                << "path";
    }

    // A text that fits must come back unchanged. Otherwise the result must hold an ellipsis, end
    // with the expected tail, keep the text's first two characters and fit the width.
    void aTextTooWideKeepsItsTailAndLosesItsMiddle()
    {
        QFETCH(QString, text);
        QFETCH(int, tailFrom);
        QFETCH(int, width);
        QFETCH(QString, ends);
        const QFontMetrics metrics(WindowFont());
        const QString shown = ElidedKeepingTail(text, tailFrom, metrics, width);
        if (ends.isEmpty()) {
            QCOMPARE(shown, text);
            return;
        }
        QVERIFY2(shown.endsWith(ends) && shown.contains("…"), qPrintable(shown));
        QVERIFY(shown.startsWith(text.left(2)));
        QVERIFY(metrics.horizontalAdvance(shown) <= width);
    }

    // A name is measured as the text that shows it, whether it shows as its
    // own bytes or decoded or escaped: the advances Qt gives the text's
    // characters, added up and rounded up.
    void aNameIsAsWideAsTheTextThatShowsIt_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::newRow("ASCII") << QByteArray("12345piece.dat");
        QTest::newRow("every printable ASCII byte")
            << QByteArray(" !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~");
        QTest::newRow("a tab") << QByteArray("a\tb");
        QTest::newRow("UTF-8") << QByteArray("\xe3\x81\x82\xe3\x81\x84.txt");
        QTest::newRow("CP932") << QByteArray("\x82\xa0\x82\xa2");
        QTest::newRow("escaped") << QByteArray("bad\xff\\name");
        // Four UTF-8 bytes become a surrogate pair in QString, which the loop below measures as
        // one unit.
        QTest::newRow("past the BMP") << QByteArray("\xf0\x9f\x98\x80 x");
        QTest::newRow("empty") << QByteArray("");
    }

    // The expected width adds the advance of each character of the shown text, then rounds up
    // once. Both the byte form and the decoded form must give that width; an empty name gives 0.
    void aNameIsAsWideAsTheTextThatShowsIt()
    {
        QFETCH(QByteArray, name);
        const QFont font = FontForRows(WindowFont(), 16);
        const std::string_view bytes(name.constData(), static_cast<std::size_t>(name.size()));
        const QString text = ShowBytes(bytes);
        const QFontMetricsF metrics(font);
        qreal advances = 0;
        for (qsizetype i = 0; i < text.size(); ++i) {
            // The pair needs a following character, so a high surrogate at the very end is
            // measured on its own.
            const bool pair = text[i].isHighSurrogate() && i + 1 < text.size();
            advances += pair ? metrics.horizontalAdvance(text.mid(i, 2)) : metrics.horizontalAdvance(text[i]);
            i += pair ? 1 : 0;
        }
        TextWidths widths(font);
        QCOMPARE(widths.OfName(bytes), static_cast<int>(std::ceil(advances)));
        QCOMPARE(widths.Of(text), static_cast<int>(std::ceil(advances)));
    }

    // Mounts two real tmpfs volumes and checks that the combo box lists them as drives and that a
    // pick enters the second and lists its file.
    void realRamDisksAreDrives()
    {
        FormFixture f;
        // chdir("/") comes first because umount fails on a mount that is still the working
        // directory.
        const auto unmount = qScopeGuard([&] {  // also the first, when the second cannot be mounted
            ::chdir("/");
            ::umount(f.Path("one").c_str());
            ::umount(f.Path("two").c_str());
        });
        for (const char* name : {"one", "two"}) {
            ::mkdir(f.Path(name).c_str(), 0755);
            // Mounting needs privileges, so where it is refused the test goes through
            // ZORVAKU_QSKIP_OR_FAIL.
            if (::mount("zorvaku-test", f.Path(name).c_str(), "tmpfs", 0, "size=1m") != 0)
                ZORVAKU_QSKIP_OR_FAIL("mounting a tmpfs is not permitted here");
        }
        WriteFile(f.Path("two/on-two"), "x");
        TForm1& form = f.Start({}, f.Path("one"));
        auto* drives = form.DriveComboBox1;
        const int two = drives->findText(QString::fromStdString(f.Path("two")));
        QVERIFY(two >= 0);
        QCOMPARE(drives->Drive(), f.Path("one"));
        drives->setCurrentIndex(two);
        emit drives->activated(two);
        QCOMPARE(WorkingDirectory(), f.Path("two"));
        QCOMPARE(Files(form), QStringList{"on-two"});
        // The form is destroyed and Form1 cleared here, before the scope guard unmounts at the end
        // of the scope.
        delete Form1;
        Form1 = nullptr;
    }
};

// QTEST_MAIN runs every private slot as a test. The moc include is needed because the Q_OBJECT
// class is declared in this .cpp.
QTEST_MAIN(BrowsingTest)
#include "browsing_test.moc"
