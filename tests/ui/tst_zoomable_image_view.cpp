/*
 * Drives ZoomableImageView through its public surface: fitting a picture into the view, zooming by
 * wheel, pinch, double click and keys, and panning by drag. Most zoom checks convert a view point
 * to picture pixels with picturePoint before and after the zoom and require the same answer, so
 * any zoom that lets the anchored point drift fails. The other expectations are exact view
 * rectangles worked out from the view and picture sizes.
 */
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QTest>
#include <QWheelEvent>

#include <ui/zoomable_image_view.h>

namespace {

// Where a view point lands on the picture, in picture pixels.
QPointF picturePoint(const ui::ZoomableImageView& view, const QPointF& at) {
    // Inverts the linear map from picture to view: with a 400×300 view showing an 800×600 picture
    // at (0,0,400,300), view point (120,90) gives picture point (240,180).
    const QRectF r = view.imageRect();
    return {(at.x() - r.left()) * view.image().width() / r.width(),
            (at.y() - r.top()) * view.image().height() / r.height()};
}

void wheel(ui::ZoomableImageView& view, const QPointF& at, int notches) {
    // One notch is 120 units of vertical angle delta, the usual wheel step, and a negative count
    // turns the wheel the other way; the pixel delta is left empty.
    QWheelEvent event(at, view.mapToGlobal(at), QPoint(), QPoint(0, 120 * notches), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&view, &event);
}

void compareClose(const QPointF& a, const QPointF& b) {
    // A hundredth of a pixel absorbs floating-point error in the inverse mapping while still
    // catching any real drift of the anchored point.
    QVERIFY2(QLineF(a, b).length() < 0.01,
             qPrintable(QStringLiteral("(%1, %2) vs (%3, %4)").arg(a.x()).arg(a.y()).arg(b.x()).arg(b.y())));
}

} // namespace

class ZoomableImageViewTest : public QObject {
    Q_OBJECT
  private slots:
    void fitsThePicture_data() {
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<QRectF>("expected");
        // In the 300×300 view a 400×200 picture scales by 0.75 to 300×150 and is centred
        // vertically: top = (300 − 150) / 2 = 75.
        QTest::newRow("wide") << QSize(400, 200) << QRectF(0, 75, 300, 150);
        // 100×400 scales by 0.75 to 75×300 and is centred horizontally: left = (300 − 75) / 2 =
        // 112.5.
        QTest::newRow("tall") << QSize(100, 400) << QRectF(112.5, 0, 75, 300);
        // A 30×30 picture is scaled up tenfold to fill the view rather than drawn at its own size.
        QTest::newRow("small is enlarged") << QSize(30, 30) << QRectF(0, 0, 300, 300);
    }
    void fitsThePicture() {
        QFETCH(QSize, picture);
        QFETCH(QRectF, expected);
        ui::ZoomableImageView view;
        view.resize(300, 300);
        QImage image(picture, QImage::Format_RGB32);
        image.fill(Qt::red);
        view.setImage(image);
        QCOMPARE(view.imageRect(), expected);
        QImage frame(view.size(), QImage::Format_RGB32);
        view.render(&frame);
        QCOMPARE(frame.pixelColor(expected.center().toPoint()), QColor(Qt::red));
        // The corner pixel (1,1) is red only when the fitted rectangle covers it, as in the square
        // row; otherwise it shows the black background.
        QCOMPARE(frame.pixelColor(1, 1), expected.contains(1, 1) ? QColor(Qt::red) : QColor(Qt::black));
    }

    // Every way of zooming keeps the picture point under the pointer where
    // it was, and stays within 1× to 4×.
    void zoomKeepsThePointUnderThePointer() {
        ui::ZoomableImageView view;
        view.resize(400, 300);
        view.setImage(QImage(800, 600, QImage::Format_RGB32));
        const QPointF at(120, 90);
        const QPointF under = picturePoint(view, at);

        wheel(view, at, 2);
        // Only a range is checked, so the step per notch may change as long as two notches stay
        // inside it.
        QVERIFY(view.zoom() > 1.3 && view.zoom() < 1.5);
        compareClose(picturePoint(view, at), under);

        // Forty notches overshoot the maximum, so this checks the clamp.
        wheel(view, at, 40);
        QCOMPARE(view.zoom(), ui::ZoomableImageView::kMaxZoom);
        compareClose(picturePoint(view, at), under);

        QNativeGestureEvent pinch(Qt::ZoomNativeGesture, QPointingDevice::primaryPointingDevice(), 2, at, at,
                                  view.mapToGlobal(at), -0.5, QPointF());
        QCoreApplication::sendEvent(&view, &pinch);
        // From the 4× maximum a pinch value of −0.5 scales by 1 + (−0.5), giving exactly 2×.
        QCOMPARE(view.zoom(), 2.0);
        compareClose(picturePoint(view, at), under);

        wheel(view, at, -40);
        QCOMPARE(view.zoom(), ui::ZoomableImageView::kMinZoom);
        // Back at the minimum the fit is exact again: no pan offset left over from zooming
        // survives.
        QCOMPARE(view.imageRect(), QRectF(0, 0, 400, 300));

        // A double click zooms in around the clicked point; a second double click goes straight
        // back to the fitted minimum.
        QTest::mouseDClick(&view, Qt::LeftButton, {}, at.toPoint());
        QCOMPARE(view.zoom(), ui::ZoomableImageView::kDoubleClickZoom);
        compareClose(picturePoint(view, at), under);
        QTest::mouseDClick(&view, Qt::LeftButton, {}, at.toPoint());
        QCOMPARE(view.zoom(), ui::ZoomableImageView::kMinZoom);
        QCOMPARE(view.imageRect(), QRectF(0, 0, 400, 300));

        const QPointF centre(200, 150);
        const QPointF underCentre = picturePoint(view, centre);
        // Keys carry no pointer position, so they zoom around the view centre (200,150); each Plus
        // multiplies by 1.25 and Minus divides by it.
        QTest::keyClick(&view, Qt::Key_Plus);
        QTest::keyClick(&view, Qt::Key_Plus);
        QCOMPARE(view.zoom(), 1.25 * 1.25);
        compareClose(picturePoint(view, centre), underCentre);
        QTest::keyClick(&view, Qt::Key_Minus);
        QCOMPARE(view.zoom(), 1.25);
        // Key 0 returns to the fitted picture from any zoom.
        QTest::keyClick(&view, Qt::Key_0);
        QCOMPARE(view.imageRect(), QRectF(0, 0, 400, 300));
    }

    // Dragging pans a zoomed picture but never uncovers the view's edge.
    void dragPansWithinTheEdges() {
        ui::ZoomableImageView view;
        view.resize(400, 300);
        view.setImage(QImage(800, 600, QImage::Format_RGB32));
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));

        auto drag = [&](QPoint from, QPoint by) {
            QTest::mousePress(&view, Qt::LeftButton, {}, from);
            // A hand-built move is used so its buttons state can say LeftButton is held, as a drag
            // needs; the move's own button is NoButton, as for any move.
            QMouseEvent move(QEvent::MouseMove, from + by, view.mapToGlobal(from + by), Qt::NoButton, Qt::LeftButton,
                             Qt::NoModifier);
            QCoreApplication::sendEvent(&view, &move);
            QTest::mouseRelease(&view, Qt::LeftButton, {}, from + by);
        };
        drag({200, 150}, {50, 0});
        QCOMPARE(view.imageRect(), QRectF(0, 0, 400, 300)); // at 1× nothing moves

        view.setZoom(2, QPointF(200, 150));
        // Zooming to 2× around the centre keeps picture point (400,300) at (200,150): left = 200 −
        // 400 = −200, top = 150 − 300 = −150.
        QCOMPARE(view.imageRect(), QRectF(-200, -150, 800, 600));
        drag({200, 150}, {50, -20});
        // The offset follows the drag one to one: (−200 + 50, −150 − 20) = (−150, −170).
        QCOMPARE(view.imageRect(), QRectF(-150, -170, 800, 600));
        drag({200, 150}, {5000, 5000});
        // A huge drag clamps the offset at 0, so the picture's left and top edges meet the view's.
        QCOMPARE(view.imageRect(), QRectF(0, 0, 800, 600));
        drag({200, 150}, {-5000, -5000});
        // The opposite drag clamps at view size minus picture size: 400 − 800 = −400 and 300 − 600
        // = −300.
        QCOMPARE(view.imageRect(), QRectF(-400, -300, 800, 600));
    }
};

QTEST_MAIN(ZoomableImageViewTest)
#include "tst_zoomable_image_view.moc"
