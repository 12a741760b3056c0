// The window in the user's language: every text it shows comes through the
// language catalogue, and the English ones fit the form's controls.

#include <QAbstractButton>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include "fileops/words/catalogue.h"
#include "tests/formfixture.h"

using namespace zorvaku;
using namespace zorvaku::test;

namespace {

// The texts a person meets on the window's controls now, each with where
// it shows: captions, the strip, the title, the names a screen reader says
// and the tooltips of the strip and the bar. The lists' rows and the output
// name are the user's names, not the program's texts.
QList<QPair<QString, QString>> TextsShown(QWidget& window)
{
    QList<QPair<QString, QString>> texts{{"title", window.windowTitle()}};
    for (QWidget* control : window.findChildren<QWidget*>()) {
        const QString name = control->objectName();
        if (auto* label = qobject_cast<QLabel*>(control))
            texts.append({name + " text", label->text()});
        if (auto* button = qobject_cast<QAbstractButton*>(control))
            texts.append({name + " text", button->text()});
        if (qobject_cast<QLabel*>(control) || qobject_cast<QProgressBar*>(control))
            texts.append({name + " tooltip", control->toolTip()});
        texts.append({name + " accessible name", control->accessibleName()});
        texts.append({name + " accessible description", control->accessibleDescription()});
    }
    return texts;
}

class LanguageTest : public QObject {
    Q_OBJECT

private slots:
    // In the pseudo-language, whose catalogue wraps every text in markers,
    // nothing the window shows lies outside them: after it is built, with
    // the join prompt open, after a split, a restore check and a failed
    // join, and in the error box.
    void everyTextOfTheWindowGoesThroughTheCatalogue()
    {
        const InLanguage pseudo("qps");
        FormFixture f;
        WriteFile(f.dir / "a", "aaa");
        WriteFile(f.dir / "b", "bb");
        WriteFile(f.dir / "x", Pattern(1500000));
        TForm1& form = f.Start();
        const auto check = [&](const char* when) {
            for (const auto& [where, text] : TextsShown(form)) {
                QVERIFY2(OutsideCatalogue(text.toStdString()).empty(),
                    qPrintable(QString("%1, %2: %3").arg(when, where, text)));
            }
        };
        check("built");
        f.Pick("x");
        f.Click("Button4");
        check("after a split");
        f.DoubleClickRow("ListBox1", 0);
        f.Pick("0x");
        f.Pick("1x");
        QTRY_VERIFY(form.findChild<QLabel*>("Status")->isVisible());
        f.Click("Button3");
        check("with the join prompt open, the pieces checked");
        f.DoubleClickRow("ListBox1", 1);
        f.DoubleClickRow("ListBox1", 0);
        f.JoinWithTheSecondFileGone();
        check("after a failed join");
        QCOMPARE(f.errors.size(), 1);
        QVERIFY2(OutsideCatalogue(f.errors[0].toStdString()).empty(), qPrintable(f.errors[0]));
    }

    // The English captions fit their controls as the form lays them out:
    // a button's text within the button, a label within the window.
    void englishTextsFitTheirControls()
    {
        const InLanguage english("en");
        FormFixture f;
        TForm1& form = f.Start();
        QCOMPARE(form.Button1->text(), QStringLiteral("Close"));
        for (QPushButton* button : {form.Button1, form.Button2, form.Button3, form.Button4}) {
            QVERIFY2(button->sizeHint().width() <= button->width(),
                qPrintable(button->objectName() + ": " + button->text()));
        }
        for (QLabel* label : {form.Label1, form.Label2}) {
            QVERIFY2(label->fontMetrics().horizontalAdvance(label->text()) <= label->width()
                    && label->geometry().right() < form.width(),
                qPrintable(label->objectName() + ": " + label->text()));
        }
    }

    // A split and a failed join, in English from the window to the box.
    void aSplitAndAnErrorInEnglish()
    {
        const InLanguage english("en");
        FormFixture f;
        WriteFile(f.dir / "a", "aaa");
        WriteFile(f.dir / "b", "bb");
        WriteFile(f.dir / "x", Pattern(1500000));
        TForm1& form = f.Start();
        f.Pick("x");
        f.Click("Button4");
        QCOMPARE(form.findChild<QLabel*>("Status")->accessibleName(),
            "Split “" + QString::fromStdString(f.Path("x"))
                + "” (1,500,000 bytes) into 2 pieces  Wrote the sha256 of each piece and of the whole file to “x.sha256”");
        f.DoubleClickRow("ListBox1", 0);
        f.JoinWithTheSecondFileGone();
        QCOMPARE(f.errors, QStringList{"Cannot join: cannot open “" + QString::fromStdString(f.Path("b"))
                                      + "” (no such file or folder)."});
    }
};

}  // namespace

QTEST_MAIN(LanguageTest)
#include "language_test.moc"
