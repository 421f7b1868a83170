// The cached pieces a bubble paints from must paint what drawing them
// afresh paints: the pre-shaped lines, the shadow's nine-patch.
#include <QApplication>
#include <QPainter>
#include <QTest>

#include "chat/widgets/bubble_painting.h"
#include "chat/widgets/shaped_text.h"
#include "theme/mi_font.h"
#include "theme/mi_theme.h"

namespace {

// Both images of a comparison start from the same opaque background, so antialiased edges blend
// into identical pixels and any difference comes from the drawing alone.
QImage canvas(QSize size) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(0xF7, 0xF3, 0xEE));
    return image;
}

/// The largest difference of any channel between two images of one size.
int maxDifference(const QImage& a, const QImage& b) {
    int worst = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            // Takes the worst of all four channels over every pixel, so 0 means the images are the
            // same pixel for pixel; the loops run over a's size, so b must be at least as large.
            worst = std::max({worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                              std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
        }
    return worst;
}

} // namespace

class BubblePiecesTest : public QObject {
    Q_OBJECT
  private slots:
    // Runs once before every test, so both drawing paths below shape text with the same loaded
    // fonts.
    void initTestCase() { MiFont::loadShipped(); }

    void shapedLineDrawsWhereDrawTextDraws() {
        const QFont font = MiType::micro().toFont(MiTheme::fallback().families);
        for (const QString& text : {QStringLiteral("오후 1:07"), QStringLiteral("읽음"), QStringLiteral("❤️ 2")})
            for (const Qt::Alignment align : {Qt::AlignLeft, Qt::AlignRight, Qt::AlignHCenter}) {
                // The box starts at x 3.5, so fractional positions are covered as well; its height
                // is the micro type's line spacing.
                const QRectF box(3.5, 4, 97, MiType::micro().lineSpacing());
                QImage direct = canvas(QSize(110, 30));
                QImage shaped = canvas(QSize(110, 30));
                {
                    QPainter p(&direct);
                    p.setFont(font);
                    p.setPen(Qt::black);
                    p.drawText(box, align | Qt::AlignVCenter, text);
                }
                {
                    QPainter p(&shaped);
                    p.setPen(Qt::black);
                    // The painter gets no font and no AlignVCenter here: the font goes to
                    // MiShapedText and only the horizontal alignment is passed, so draw must
                    // centre the line vertically itself to match drawText.
                    MiShapedText(text, font).draw(p, box, align);
                }
                QCOMPARE(maxDifference(direct, shaped), 0);
                // The width must equal QFontMetricsF's horizontalAdvance exactly, so a layout that
                // measures with the shaped text agrees with one that measures the string.
                QCOMPARE(MiShapedText(text, font).width(), QFontMetricsF(font).horizontalAdvance(text));
            }
    }

    void shadowPiecesMatchTheLayeredShadow() {
        // The pieces are composed once, so the layers may round up to three steps
        // (of 255, one per layer) differently; more is a piece out of place.
        for (const QColor shadow : {QColor::fromRgba(0x33000000), QColor::fromRgba(0x0A161B26)})
            for (const QSize size : {QSize(80, 44), QSize(230, 44), QSize(300, 68), QSize(260, 190)})
                for (const bool tail : {false, true}) {
                    // False takes the partner's corners; with the tail one corner has radius 10
                    // instead of 24, as cornersTurnOnTheSendersSideOfTheTail checks.
                    const MiBubbleCorners corners = miBubbleRadius(false, tail);
                    const QRect rect(QPoint(10, 7), size);
                    // The canvas is 20 px larger each way and the bubble sits at (10, 7), which
                    // leaves a margin where shadow drawn outside the bubble stays inside the
                    // image.
                    QImage layered = canvas(size + QSize(20, 20));
                    QImage pieces = canvas(size + QSize(20, 20));
                    {
                        QPainter p(&layered);
                        p.setRenderHint(QPainter::Antialiasing);
                        miPaintShadow(p, miBubblePath(QRectF(rect), corners), shadow, 3, 3);
                    }
                    {
                        QPainter p(&pieces);
                        p.setRenderHint(QPainter::Antialiasing);
                        // Same colour and the same two 3 arguments as the layered call, so the
                        // only thing that differs is painting from the cached pieces.
                        miPaintBubbleShadow(p, rect, corners, shadow, 3, 3, false);
                    }
                    const int difference = maxDifference(layered, pieces);
                    // The message names the size, the tail and the measured difference, so a
                    // failure shows which of the 16 combinations (2 colours, 4 sizes, 2 tails)
                    // went over the limit.
                    QVERIFY2(difference <= 3, qPrintable(QStringLiteral("%1x%2 tail %3: %4")
                                                             .arg(size.width())
                                                             .arg(size.height())
                                                             .arg(tail)
                                                             .arg(difference)));
                }
    }
};

QTEST_MAIN(BubblePiecesTest)
#include "tst_bubble_pieces.moc"
