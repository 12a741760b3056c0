#include "toolkit/controls.h"

#include <cmath>

#include <QAbstractScrollArea>
#include <QComboBox>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLineEdit>
#include <QTextLayout>

#include "toolkit/bytes.h"

namespace zorvaku {

QFont FontForRows(const QFont& font, int height)
{
    QFont fitted = font;
    for (int size = QFontInfo(font).pixelSize(); size > 1; --size) {
        fitted.setPixelSize(size);
        const QFontMetricsF metrics(fitted);
        if (std::ceil(metrics.ascent()) + std::ceil(metrics.descent()) <= height)
            break;
    }
    return fitted;
}

QSize FixedHeightDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    return {QStyledItemDelegate::sizeHint(option, index).width(), height_};
}

void FixedHeightDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const
{
    QStyledItemDelegate::initStyleOption(option, index);
    option->fontMetrics = RowMetrics(option->font);
    option->font = fitted_;
}

const QFontMetrics& FixedHeightDelegate::RowMetrics(const QFont& font) const
{
    if (!cached_ || font != given_) {
        given_ = font;
        fitted_ = FontForRows(font, height_);
        fittedMetrics_ = QFontMetrics(fitted_);
        cached_ = true;
    }
    return fittedMetrics_;
}

void SetItemHeight(QAbstractItemView* view, int pixels)
{
    view->setItemDelegate(new FixedHeightDelegate(pixels, view));
}

void SetColour(QWidget* control, const QColor& colour)
{
    // The text on it is black and a selection dark blue with white text,
    // whatever the desktop's palette: a dark theme's light text would not
    // show on the light fields.
    QPalette palette = control->palette();
    if (qobject_cast<QAbstractScrollArea*>(control) || qobject_cast<QLineEdit*>(control)
        || qobject_cast<QComboBox*>(control)) {
        palette.setColor(QPalette::Base, colour);
        palette.setColor(QPalette::Text, Qt::black);
        palette.setColor(QPalette::Highlight, QColor(0, 0, 128));
        palette.setColor(QPalette::HighlightedText, Qt::white);
        if (qobject_cast<QComboBox*>(control))
            palette.setColor(QPalette::ButtonText, Qt::black);
    } else {
        // A window's or label's colour is its background; its children's
        // fields keep their own.
        palette.setColor(QPalette::Window, colour);
        palette.setColor(QPalette::WindowText, Qt::black);
        control->setAutoFillBackground(true);
    }
    control->setPalette(palette);
}

QFont WindowFont()
{
    // First the font the window was drawn for, then IPAPGothic, which is made
    // to the same metrics, then other Japanese Gothic faces.
    static const QStringList Preferred{QStringLiteral("ＭＳ Ｐゴシック"), QStringLiteral("MS PGothic"),
        QStringLiteral("IPAPGothic"), QStringLiteral("IPAGothic"), QStringLiteral("IPAexGothic"),
        QStringLiteral("Noto Sans CJK JP"), QStringLiteral("VL PGothic"), QStringLiteral("TakaoPGothic")};
    QFont font;
    QStringList families;
    for (const QString& family : Preferred) {
        if (QFontDatabase::hasFamily(family))
            families << family;
    }
    // Any font that writes Japanese, should none of those be installed.
    const QStringList japanese = QFontDatabase::families(QFontDatabase::Japanese);
    if (!japanese.isEmpty())
        families << japanese.first();
    if (!families.isEmpty())
        font.setFamilies(families);
    font.setPixelSize(12);
    return font;
}

QString ElidedKeepingTail(const QString& text, qsizetype tailFrom, const QFontMetrics& metrics, int width)
{
    if (metrics.horizontalAdvance(text) <= width)
        return text;
    const QString tail = QStringLiteral("…") + text.mid(tailFrom);
    const int room = width - metrics.horizontalAdvance(tail);
    if (tailFrom <= 0 || room < 0)
        return metrics.elidedText(text, Qt::ElideMiddle, width);
    QString head = text.left(tailFrom);
    while (!head.isEmpty() && metrics.horizontalAdvance(head) > room)
        head.chop(head.size() >= 2 && head.back().isLowSurrogate() ? 2 : 1);
    return head + tail;
}

namespace {

// text laid out in lines no wider than width pixels in font, broken as wrap says.
std::vector<QTextLine> LaidOut(QTextLayout& layout, QTextOption::WrapMode wrap, int width)
{
    QTextOption option;
    option.setWrapMode(wrap);
    layout.setTextOption(option);
    std::vector<QTextLine> lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(std::max(width, 1));
        lines.push_back(line);
    }
    layout.endLayout();
    return lines;
}

}  // namespace

QStringList WrappedLines(const QString& text, const QFont& font, int width, int maxLines)
{
    maxLines = std::max(maxLines, 1);
    QTextLayout layout(text, font);
    // Between words where that fits; where it does not, a word too long for
    // the rest of its line (a path) is broken there rather than leave room
    // unused, so that as much as can be shows.
    std::vector<QTextLine> lines = LaidOut(layout, QTextOption::WrapAtWordBoundaryOrAnywhere, width);
    if (static_cast<int>(lines.size()) > maxLines)
        lines = LaidOut(layout, QTextOption::WrapAnywhere, width);
    QStringList shown;
    for (const QTextLine& line : lines) {
        if (static_cast<int>(shown.size()) + 1 == maxLines && lines.size() > static_cast<std::size_t>(maxLines)) {
            // The last line there is room for: the rest of the text, cut to fit.
            shown << QFontMetrics(font).elidedText(text.mid(line.textStart()), Qt::ElideRight, width);
            break;
        }
        shown << text.mid(line.textStart(), line.textLength());
    }
    return shown;
}

TextWidths::TextWidths(const QFont& font)
    : metrics_(font)
    , advances_(0x10000, -1)
{
}

int TextWidths::Of(const QString& text)
{
    std::int64_t width = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate() && i + 1 < text.size()) {
            width += Sixtyfourths(metrics_.horizontalAdvance(text.mid(i, 2)));  // rare: measured each time
            ++i;
            continue;
        }
        width += AdvanceOf(c.unicode());
    }
    return Pixels(width);
}

int TextWidths::OfName(std::string_view bytes)
{
    std::int64_t width = 0;
    for (const char byte : bytes) {
        const auto code = static_cast<unsigned char>(byte);
        if (code >= 0x80 || ShownEscaped(code))
            return Of(ShowBytes(bytes));
        width += AdvanceOf(code);
    }
    return Pixels(width);
}

std::int32_t TextWidths::Sixtyfourths(qreal pixels)
{
    // Qt measures text in whole 64ths of a pixel: the advances add up in
    // whole 64ths to exactly their sum in pixels, by quicker integer sums.
    return static_cast<std::int32_t>(qRound64(pixels * 64));
}

int TextWidths::Pixels(std::int64_t sixtyfourths)
{
    return static_cast<int>(std::ceil(static_cast<double>(sixtyfourths) / 64));
}

}  // namespace zorvaku
