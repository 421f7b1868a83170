#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <ui/qr_view.h>

// The rendered code must read back with a real decoder, as a phone camera
// would; a renderer that scales modules unevenly or drops the quiet zone fails.
class QrViewTest : public QObject {
    Q_OBJECT
  private slots:
    void rendersACodeThatDecodesBack_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("link code") << QStringLiteral("483920");
        QTest::newRow("letters") << QStringLiteral("MIREO-7K2Q");
        QTest::newRow("long") << QString(120, QLatin1Char('7'));
    }

    void rendersACodeThatDecodesBack() {
        QFETCH(QString, text);
        ui::QrView view;
        view.setText(text);
        QCOMPARE(view.size(), QSize(148, 148));
        QVERIFY(!view.modules().isEmpty());

        QImage image(view.size(), QImage::Format_RGB32);
        image.fill(Qt::gray);
        view.render(&image);
        QCOMPARE(image.pixelColor(74, 2), QColor(Qt::white));
        // Top-left finder pattern: a dark module just inside the quiet zone.
        const int n = static_cast<int>(view.modules().size());
        const int module = (148 - 20) / n;
        const int origin = (148 - module * n) / 2;
        QCOMPARE(image.pixelColor(origin + module / 2, origin + module / 2), QColor(0x11, 0x11, 0x11));

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("code.png"));
        // Scaled up with whole pixels so the decoder sees clean edges.
        QVERIFY(image.scaled(image.size() * 3).save(path));
        QProcess zbar;
        zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), path});
        QVERIFY(zbar.waitForFinished(10000));
        QCOMPARE(QString::fromUtf8(zbar.readAllStandardOutput()).trimmed(), text);
    }
};

QTEST_MAIN(QrViewTest)
#include "tst_qr_view.moc"
