#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include <QAbstractItemView>
#include <QColor>
#include <QFont>
#include <QStyledItemDelegate>

namespace zorvaku {

// font at the largest pixel size, up to its own, whose ascent and descent,
// each rounded up to whole pixels, together fit in rows of height pixels, so
// that no glyph of a row, from the accents above to the underscore below, is
// cut off wherever the baseline falls.
QFont FontForRows(const QFont& font, int height);

// Draws rows as the style does, every row the same given height, in the
// view's font made to fit that height (see FontForRows).
class FixedHeightDelegate : public QStyledItemDelegate {
public:
    FixedHeightDelegate(int height, QObject* parent)
        : QStyledItemDelegate(parent)
        , height_(height)
    {
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
    // The metrics of font made to fit the rows. The fitted font is kept for
    // the font it was made from, since every row painted asks for it.
    const QFontMetrics& RowMetrics(const QFont& font) const;

private:
    int height_;
    mutable QFont given_;                       // the font fitted_ was made from
    mutable QFont fitted_;                      // FontForRows(given_, height_)
    mutable QFontMetrics fittedMetrics_{QFont()};
    mutable bool cached_ = false;               // fitted_ has been made
};

// Gives every row of view the height pixels.
void SetItemHeight(QAbstractItemView* view, int pixels);

// Sets the colour of control's face: the field of a list, combo box or edit,
// the background of anything else; the text on it black, a selection in
// white on dark blue, in every theme.
void SetColour(QWidget* control, const QColor& colour);

// The window's font: the Japanese proportional Gothic at 12 pixels, or the
// nearest font the system has.
QFont WindowFont();

// text cut in the middle to fit width pixels: its head, "…", and its tail
// from tailFrom on kept whole; where even the tail does not fit, cut in the
// middle as a whole. A text that fits stays as it is.
QString ElidedKeepingTail(const QString& text, qsizetype tailFrom, const QFontMetrics& metrics, int width);

// text laid out in lines no wider than width pixels in font, at most
// maxLines of them (one at least): broken between words as the text's
// script allows, or, where that would need more lines, anywhere, so that
// no room is left unused; the last line cut at its end with "…" only where
// even so the text needs more. Uncut, the lines put end to end give the
// text back.
QStringList WrappedLines(const QString& text, const QFont& font, int width, int maxLines);

// The widths of texts in one font, quick enough for a hundred thousand
// names: the exact advances of the characters added up and rounded up
// (kerning left out, which moves the end of a text by a pixel or so).
class TextWidths {
public:
    explicit TextWidths(const QFont& font);
    int Of(const QString& text);
    // Of the text that shows the file name bytes (see ShowBytes). A name of
    // ASCII bytes alone, the usual case, shows as those bytes, and is
    // measured from them without making the text (a backslash shows as
    // an escape).
    int OfName(std::string_view bytes);

private:
    // The advance of UTF-16 code unit c, in 64ths of a pixel.
    std::int32_t AdvanceOf(char16_t c)
    {
        std::int32_t& advance = advances_[c];
        if (advance < 0)
            advance = Sixtyfourths(metrics_.horizontalAdvance(QChar(c)));
        return advance;
    }
    static std::int32_t Sixtyfourths(qreal pixels);
    static int Pixels(std::int64_t sixtyfourths);

    QFontMetricsF metrics_;
    std::vector<std::int32_t> advances_;  // per UTF-16 code unit, in 64ths of a pixel; negative until measured
};

}  // namespace zorvaku
