#pragma once

#include <memory>

#include <QFont>
#include <QHash>
#include <QRectF>
#include <QString>
#include <QTextLayout>

class QPainter;

/// One line of text shaped once and drawn where QPainter::drawText(rect,
/// alignment, text) draws it, so that painting shapes nothing.
class MiShapedText {
  public:
    MiShapedText() = default;
    MiShapedText(const QString& text, const QFont& font);

    [[nodiscard]] bool isEmpty() const { return !layout_; }
    /// The advance of the line, as QFontMetricsF::horizontalAdvance measures it.
    [[nodiscard]] qreal width() const { return width_; }
    /// Draws the line in `rect`, vertically centred, aligned left, right or centre.
    void draw(QPainter& painter, const QRectF& rect, Qt::Alignment align) const;

  private:
    std::shared_ptr<const QTextLayout> layout_; // shared by copies, never changed
    qreal width_ = 0;
};

/// Lines many rows show alike (times, status words), shaped once per font.
/// Widths outlive the lines: measuring a row far from the viewport again
/// shapes nothing, while only the lines being painted stay shaped.
class MiShapedTextCache {
  public:
    /// The line for `text`, shaped the first time it is asked for.
    [[nodiscard]] MiShapedText line(const QString& text, const QFont& font);
    /// The width of that line.
    [[nodiscard]] qreal width(const QString& text, const QFont& font);

  private:
    static constexpr int kMaxLines = 256;   // more than a window of rows shows
    static constexpr int kMaxWidths = 4096; // a day of minutes and more

    void _useFont(const QFont& font);

    QFont font_;
    QHash<QString, MiShapedText> lines_; // in font_
    QHash<QString, qreal> widths_;       // in font_
};
