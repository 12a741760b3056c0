#pragma once

#include <algorithm>

#include <QColor>
#include <QImage>
#include <QList>
#include <QMap>
#include <QRect>

// Pixels of the window as drawn, for the tests that look at it from inside
// the program and from outside it: QtGui only.
namespace zorvaku::test {

// The colours of the window (Green) and of its controls' fields.
inline const QColor Green(0, 128, 0), Red(255, 0, 0), Yellow(255, 255, 0), Aqua(0, 255, 255), Lime(0, 255, 0);

// Where the window's controls lie in its client area.
inline const QRect DriveComboBox1(16, 24, 153, 18), DirectoryListBox1(16, 56, 153, 297),
    FileListBox1(176, 24, 153, 329), ListBox1(336, 24, 377, 329), Edit1(16, 400, 321, 20),
    Button1(592, 368, 121, 25), Button2(448, 400, 129, 25), Button3(448, 368, 129, 25), Button4(592, 400, 121, 25);

// How many pixels of image have each colour (alpha left out).
inline QMap<QRgb, int> ColourCounts(const QImage& image)
{
    QMap<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ++counts[image.pixel(x, y) & 0xFFFFFF];
    return counts;
}

// The colour of the most pixels of image.
inline QColor Dominant(const QImage& image)
{
    const QMap<QRgb, int> counts = ColourCounts(image);
    return QColor(std::max_element(counts.begin(), counts.end()).key());
}

// How many pixels of image are not background.
inline int Ink(const QImage& image, const QColor& background)
{
    int ink = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ink += image.pixelColor(x, y) != background;
    return ink;
}

// The rows of image from top to bottom (-1: its last row), in order, that
// hold a pixel other than background.
inline QList<int> InkRows(const QImage& image, const QColor& background, int top = 0, int bottom = -1)
{
    QList<int> rows;
    for (int y = top; y <= (bottom < 0 ? image.height() - 1 : bottom); ++y) {
        if (Ink(image.copy(0, y, image.width(), 1), background) > 0)
            rows << y;
    }
    return rows;
}

}  // namespace zorvaku::test
