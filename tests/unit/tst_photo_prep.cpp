// Reading pictures to send: refusals before any decode, orientation, size and
// what is left of the original file's metadata.
#include <QBuffer>
#include <QCoroTask>
#include <QImageReader>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QtEndian>

#include "chat/photo_prep.h"

namespace {
QByteArray encode(const QImage& image, const char* format, int quality = -1) {
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, quality);
    return out;
}

QImage filled(QSize size, QColor color) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    return image;
}

void putU16(QByteArray& out, quint16 v) {
    out.append(char(v >> 8)).append(char(v & 0xFF));
}
void putU32(QByteArray& out, quint32 v) {
    putU16(out, quint16(v >> 16));
    putU16(out, quint16(v & 0xFFFF));
}

// A JPEG with an Exif block that says "turn 90° clockwise to show" and
// carries a GPS directory, as a phone camera writes it.
QByteArray jpegWithExif(const QImage& image) {
    QByteArray tiff("MM\x00\x2A", 4);
    putU32(tiff, 8); // IFD0 right after the header
    putU16(tiff, 2);
    putU16(tiff, 0x0112); // Orientation, SHORT, 1: 6
    putU16(tiff, 3);
    putU32(tiff, 1);
    putU16(tiff, 6);
    putU16(tiff, 0);
    putU16(tiff, 0x8825); // GPS directory, LONG, 1: its offset
    putU16(tiff, 4);
    putU32(tiff, 1);
    putU32(tiff, 8 + 2 + 2 * 12 + 4);
    putU32(tiff, 0);
    putU16(tiff, 1);
    putU16(tiff, 0x0002); // GPSLatitude as text would not matter; any tag marks the place
    putU16(tiff, 2);
    putU32(tiff, 4);
    tiff.append("37N", 4);
    putU32(tiff, 0);
    QByteArray app1("\xFF\xE1", 2);
    putU16(app1, quint16(2 + 6 + tiff.size()));
    app1.append("Exif\x00\x00", 6).append(tiff);
    QByteArray jpeg = encode(image, "JPEG", 95);
    return jpeg.left(2) + app1 + jpeg.mid(2);
}

MiPreparedPhoto prepared(const MiPhotoSource& source) {
    auto result = MiPhotoPrep::prepare(source);
    if (auto* refusal = std::get_if<QString>(&result))
        qFatal("refused: %s", qPrintable(*refusal));
    return std::get<MiPreparedPhoto>(std::move(result));
}

QImage decodedPlain(const QByteArray& jpeg) {
    QByteArray copy = jpeg;
    QBuffer buffer(&copy);
    QImageReader reader(&buffer);
    reader.setAutoTransform(false); // what is stored, not what a tag would make of it
    return reader.read();
}
} // namespace

class PhotoPrepTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;

    QString write(const QString& name, const QByteArray& bytes) {
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::WriteOnly))
            return {};
        file.write(bytes);
        return file.fileName();
    }

  private slots:
    void refusals_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("refusal");
        QVERIFY(dir.isValid());

        // Sparse: 50 MB and one byte on the disk's word, never read.
        const QString big = write(QStringLiteral("big.jpg"), encode(filled({8, 8}, Qt::red), "JPEG"));
        QVERIFY(QFile::resize(big, MiPhotoPrep::kMaxBytes + 1));
        QTest::newRow("over 50 MB") << big << MiPhotoPrep::kTooBig.arg(QStringLiteral("big.jpg"));
        const QString wide =
            write(QStringLiteral("wide.png"), encode(filled({MiPhotoPrep::kMaxSide + 1, 2}, Qt::red), "PNG"));
        QTest::newRow("wider than 12,000") << wide << MiPhotoPrep::kTooLarge.arg(QStringLiteral("wide.png"));
        const QString tall =
            write(QStringLiteral("tall.png"), encode(filled({2, MiPhotoPrep::kMaxSide + 1}, Qt::red), "PNG"));
        QTest::newRow("taller than 12,000") << tall << MiPhotoPrep::kTooLarge.arg(QStringLiteral("tall.png"));
        const QString text = write(QStringLiteral("note.jpg"), "these are words, not a picture");
        QTest::newRow("text named .jpg") << text << MiPhotoPrep::kNotImage.arg(QStringLiteral("note.jpg"));
        const QString svg =
            write(QStringLiteral("art.svg"), "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'>"
                                             "<rect width='10' height='10'/></svg>");
        QTest::newRow("vector picture") << svg << MiPhotoPrep::kNotImage.arg(QStringLiteral("art.svg"));
        QTest::newRow("missing file") << dir.filePath(QStringLiteral("gone.png"))
                                      << MiPhotoPrep::kUnreadable.arg(QStringLiteral("gone.png"));
    }

    void refusals() {
        QFETCH(QString, path);
        QFETCH(QString, refusal);
        const auto result = MiPhotoPrep::prepare(MiPhotoSource::file(path));
        QVERIFY(std::holds_alternative<QString>(result));
        QCOMPARE(std::get<QString>(result), refusal);
    }

    void elevenPicturesAreRefusedAndOneBadPictureStopsTheBatch() {
        const QByteArray png = encode(filled({4, 4}, Qt::red), "PNG");
        QList<MiPhotoSource> eleven(MiPhotoPrep::kMaxPhotos + 1, MiPhotoSource::bytes(png));
        auto batch = QCoro::waitFor(MiPhotoPrep::prepareAll(eleven));
        QCOMPARE(std::get<QString>(batch), MiPhotoPrep::kTooMany);

        QList<MiPhotoSource> ten(MiPhotoPrep::kMaxPhotos, MiPhotoSource::bytes(png));
        batch = QCoro::waitFor(MiPhotoPrep::prepareAll(ten));
        QCOMPARE(std::get<QList<MiPreparedPhoto>>(batch).size(), MiPhotoPrep::kMaxPhotos);

        ten[3] = MiPhotoSource::bytes("not a picture");
        batch = QCoro::waitFor(MiPhotoPrep::prepareAll(ten));
        QCOMPARE(std::get<QString>(batch), MiPhotoPrep::kNotImage.arg(MiPhotoPrep::kPastedName));
    }

    void exifOrientationIsAppliedAndNoMetadataIsKept() {
        // Stored 40×20, left red and right blue; shown upright it is 20×40, red on top.
        QImage stored(40, 20, QImage::Format_RGB32);
        stored.fill(Qt::blue);
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 20; ++x)
                stored.setPixel(x, y, qRgb(255, 0, 0));
        const QByteArray original = jpegWithExif(stored);
        QVERIFY(original.contains("Exif"));
        QCOMPARE(QImageReader(write(QStringLiteral("camera.jpg"), original)).transformation(),
                 QImageIOHandler::TransformationRotate90);

        const auto photo = prepared(MiPhotoSource::file(dir.filePath(QStringLiteral("camera.jpg"))));
        QCOMPARE(photo.size, QSize(20, 40));
        QVERIFY(photo.jpeg.startsWith("\xFF\xD8"));
        QVERIFY(!photo.jpeg.contains("Exif"));
        QVERIFY(!photo.jpeg.contains("37N"));
        const QImage upright = decodedPlain(photo.jpeg);
        QCOMPARE(upright.size(), QSize(20, 40));
        QVERIFY(qRed(upright.pixel(10, 5)) > 200 && qBlue(upright.pixel(10, 5)) < 60);
        QVERIFY(qBlue(upright.pixel(10, 35)) > 200 && qRed(upright.pixel(10, 35)) < 60);

        // Text a PNG carries (a place name, an author) does not reach the JPEG.
        QImage tagged = filled({30, 30}, Qt::green);
        tagged.setText(QStringLiteral("Comment"), QStringLiteral("secret-place-37N"));
        const QByteArray png = encode(tagged, "PNG");
        QVERIFY(png.contains("secret-place-37N"));
        const auto clean = prepared(MiPhotoSource::bytes(png));
        QVERIFY(!clean.jpeg.contains("secret-place"));
        QVERIFY(!clean.jpeg.contains("Comment"));
    }

    void largePicturesShrinkToTheLongSideAsJpeg_data() {
        QTest::addColumn<QByteArray>("format");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QSize>("sent");
        QTest::newRow("wide PNG") << QByteArray("PNG") << QSize(5120, 1000) << QSize(2560, 500);
        QTest::newRow("tall JPEG, decoded small") << QByteArray("JPEG") << QSize(300, 6000) << QSize(128, 2560);
        QTest::newRow("12,000 wide is still taken") << QByteArray("PNG") << QSize(12000, 3) << QSize(2560, 1);
        QTest::newRow("small stays") << QByteArray("PNG") << QSize(640, 480) << QSize(640, 480);
    }

    void largePicturesShrinkToTheLongSideAsJpeg() {
        QFETCH(QByteArray, format);
        QFETCH(QSize, size);
        QFETCH(QSize, sent);
        QImage image(size, QImage::Format_ARGB32);
        image.fill(QColor(0, 0, 255, 0)); // transparent: lands on white
        const auto photo = prepared(MiPhotoSource::bytes(encode(image, format.constData())));
        QCOMPARE(photo.size, sent);
        QVERIFY(photo.jpeg.startsWith("\xFF\xD8"));
        const QImage back = decodedPlain(photo.jpeg);
        QCOMPARE(back.size(), sent);
        if (format == "PNG")
            QVERIFY(qRed(back.pixel(0, 0)) > 240 && qGreen(back.pixel(0, 0)) > 240);
        QVERIFY(std::max(photo.preview.width(), photo.preview.height()) <= MiPhotoPrep::kPreviewSide);
    }

    void droppedOrPastedDataGivesItsPictures() {
        QMimeData files;
        files.setUrls(
            {QUrl::fromLocalFile(QStringLiteral("/tmp/a.png")), QUrl(QStringLiteral("https://x.test/b.png"))});
        auto sources = MiPhotoPrep::sourcesOf(&files);
        QCOMPARE(sources.size(), 1);
        QCOMPARE(sources.first().filePath, QStringLiteral("/tmp/a.png"));
        QVERIFY(MiPhotoPrep::carriesPhotos(&files));

        QMimeData screenshot;
        screenshot.setData(QStringLiteral("image/png"), "png bytes");
        QCOMPARE(MiPhotoPrep::sourcesOf(&screenshot).first().data, QByteArray("png bytes"));
        QVERIFY(MiPhotoPrep::carriesPhotos(&screenshot));

        QMimeData cells; // a spreadsheet's copy: its text and a picture of it
        cells.setText(QStringLiteral("1\t2"));
        cells.setData(QStringLiteral("image/png"), "png bytes");
        QVERIFY(MiPhotoPrep::sourcesOf(&cells).isEmpty());
        QVERIFY(!MiPhotoPrep::carriesPhotos(&cells));

        QMimeData web;
        web.setUrls({QUrl(QStringLiteral("https://x.test/"))});
        QVERIFY(MiPhotoPrep::sourcesOf(&web).isEmpty());
        QVERIFY(!MiPhotoPrep::carriesPhotos(&web));
    }
};

QTEST_GUILESS_MAIN(PhotoPrepTest)
#include "tst_photo_prep.moc"
