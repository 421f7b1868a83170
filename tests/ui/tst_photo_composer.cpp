// Pictures reaching the composer as a user gives them: pasted with the
// keyboard, dropped, or refused with a notice above the field.
#include <QAbstractButton>
#include <QBuffer>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTest>

#include <QCoroTimer>

#include <state/state.h>

#include "chat/widgets/composer.h"
#include "chat/widgets/photo_drop.h"
#include "session/session_providers.h"

namespace {
// Encodes a solid red RGB32 image of the given size as PNG bytes, so a test knows exactly what
// size the decoder must report.
QByteArray pngOf(QSize size) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return out;
}

// Declaration order matters here: the container is built before the composer that takes it, and
// the composer's callbacks append to `texts` and `batches` on this fixture.
struct Fixture {
    // The couple provider resolves to no couple, so the composer never needs a server.
    state::Container container{{myCoupleProvider.overrideWith(
        [](state::Ref) -> QCoro::Task<std::optional<MiCouple>> { co_return std::nullopt; })}};
    QStringList texts;
    QList<QList<MiPreparedPhoto>> batches;
    MiComposer composer{container, [this](const QString& t, bool) { texts.append(t); }, {}};

    Fixture() {
        // Every prepared batch is recorded as one list entry, so `batches.size()` counts sends.
        composer.setPhotosCallback([this](QList<MiPreparedPhoto> photos) { batches.append(photos); });
        composer.resize(500, 120);
        composer.show();
        // The window has to be exposed and the field focused for Ctrl+V key clicks to reach the
        // field.
        QVERIFY(QTest::qWaitForWindowExposed(&composer));
        composer.field()->setFocus();
    }
};
} // namespace

class PhotoComposerTest : public QObject {
    Q_OBJECT
  private slots:
    void pastingAScreenshotSendsItAndPastingTextStaysText() {
        Fixture f;
        // The clipboard takes ownership of the mime data, so it is allocated with new and never
        // deleted here.
        auto* shot = new QMimeData;
        shot->setData(QStringLiteral("image/png"), pngOf({300, 200}));
        QGuiApplication::clipboard()->setMimeData(shot);
        QTest::keyClick(f.composer.field(), Qt::Key_V, Qt::ControlModifier);
        QTRY_COMPARE(f.batches.size(), 1);
        QCOMPARE(f.batches.first().size(), 1);
        QCOMPARE(f.batches.first().first().size, QSize(300, 200));
        // A pasted picture becomes a batch and puts no text into the field.
        QVERIFY(f.composer.field()->toPlainText().isEmpty());
        // The picture button is enabled again once preparing has finished.
        QVERIFY(f.composer.pictureButton()->isEnabled());

        QGuiApplication::clipboard()->setText(QStringLiteral("그냥 글"));
        QTest::keyClick(f.composer.field(), Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(f.composer.field()->toPlainText(), QStringLiteral("그냥 글"));
        // The short wait gives any asynchronous preparing a chance to show up as a second batch.
        // The count must still be one.
        QTest::qWait(50);
        QCOMPARE(f.batches.size(), 1);
    }

    void refusalsAreShownAndNothingIsSent_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("notice");
        // Eleven 4×4 pictures must produce kTooMany. The single-item notices are filled with
        // kPastedName because these sources are raw bytes.
        QTest::newRow("eleven pictures") << 11 << pngOf({4, 4}) << MiPhotoPrep::kTooMany;
        QTest::newRow("not a picture") << 1 << QByteArray("plain words")
                                       << MiPhotoPrep::kNotImage.arg(MiPhotoPrep::kPastedName);
        // One pixel wider than kMaxSide, and only 1 pixel high, so width alone trips the limit.
        QTest::newRow("too large") << 1 << pngOf({MiPhotoPrep::kMaxSide + 1, 1})
                                   << MiPhotoPrep::kTooLarge.arg(MiPhotoPrep::kPastedName);
    }

    void refusalsAreShownAndNothingIsSent() {
        QFETCH(int, count);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, notice);
        Fixture f;
        // The sources go to sendPhotos directly, skipping the clipboard. The test then waits for
        // the notice and checks that nothing was handed on and the preparing flag is clear.
        f.composer.sendPhotos(QList<MiPhotoSource>(count, MiPhotoSource::bytes(bytes)));
        QTRY_COMPARE(f.composer.notice(), notice);
        QVERIFY(f.batches.isEmpty());
        QVERIFY(!f.composer.preparingPhotos());
    }

    // However preparing ends, the picture button comes back: a picture whose
    // header is fine but whose data is cut off, and a decoder that throws.
    void aFailedOrThrowingDecodeGivesTheButtonBack_data() {
        QTest::addColumn<bool>("throws");
        QTest::newRow("cut-off picture") << false;
        QTest::newRow("decoder throws") << true;
    }
    void aFailedOrThrowingDecodeGivesTheButtonBack() {
        QFETCH(bool, throws);
        Fixture f;
        // The replacement preparer sleeps 10 ms before throwing, so the failure arrives
        // asynchronously, as a real decode would.
        if (throws)
            f.composer.setPhotoPreparer([](QList<MiPhotoSource>) -> QCoro::Task<MiPhotoBatch> {
                co_await QCoro::sleepFor(std::chrono::milliseconds(10));
                throw std::bad_alloc();
            });
        const QByteArray whole = pngOf({400, 300});
        auto* shot = new QMimeData;
        // Keeping the first half keeps the PNG header but cuts off the image data. With the real
        // preparer this fails to decode.
        shot->setData(QStringLiteral("image/png"), whole.left(whole.size() / 2));
        QGuiApplication::clipboard()->setMimeData(shot);
        QTest::keyClick(f.composer.field(), Qt::Key_V, Qt::ControlModifier);
        // Both rows, the cut-off picture and the throwing preparer, must end with the same
        // unreadable notice.
        QTRY_COMPARE(f.composer.notice(), MiPhotoPrep::kUnreadable.arg(MiPhotoPrep::kPastedName));
        QVERIFY(f.composer.pictureButton()->isEnabled());
        QVERIFY(!f.composer.preparingPhotos());
        QVERIFY(f.batches.isEmpty());

        // And the next picture goes.
        f.composer.setPhotoPreparer(&MiPhotoPrep::prepareAll);
        f.composer.sendPhotos({MiPhotoSource::bytes(whole)});
        QTRY_COMPARE(f.batches.size(), 1);
    }

    void aDropOfPicturesShowsTheHintAndHandsThemOn() {
        QWidget host;
        host.resize(400, 300);
        QList<MiPhotoSource> dropped;
        // The drop target is tested on a plain host widget. The callback keeps the last list of
        // sources it was handed.
        auto* target = new MiPhotoDropTarget(&host, [&](QList<MiPhotoSource> s) { dropped = s; });
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));

        QMimeData text;
        text.setText(QStringLiteral("글만"));
        // A text-only drag must be refused, and the hint stays hidden.
        QDragEnterEvent textEnter(QPoint(50, 50), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&host, &textEnter);
        QVERIFY(!textEnter.isAccepted());
        QVERIFY(!target->hint()->isVisible());

        QMimeData files;
        files.setUrls(
            {QUrl::fromLocalFile(QStringLiteral("/tmp/one.png")), QUrl::fromLocalFile(QStringLiteral("/tmp/two.jpg"))});
        QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&host, &enter);
        QVERIFY(enter.isAccepted());
        QVERIFY(target->hint()->isVisible());
        // While a picture drag hovers, the hint covers the whole host.
        QCOMPARE(target->hint()->geometry(), host.rect());

        QDropEvent drop(QPointF(50, 50), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&host, &drop);
        // The drop hides the hint again and hands over one source per URL.
        QVERIFY(!target->hint()->isVisible());
        QCOMPARE(dropped.size(), 2);
        QCOMPARE(dropped[1].filePath, QStringLiteral("/tmp/two.jpg"));
    }
};

QTEST_MAIN(PhotoComposerTest)
#include "tst_photo_composer.moc"
