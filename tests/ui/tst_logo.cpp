#include <QFile>
#include <QGraphicsDropShadowEffect>
#include <QTest>
#include <QVBoxLayout>

#include <state/state.h>

#include "auth/auth_providers.h"
#include "desktop_app.h"
#include "theme/appearance.h"
#include "widgets/mi_logo.h"
#include "widgets/mi_mark.h"
#include "widgets/png_asset.h"

class LogoTest : public QObject {
    Q_OBJECT
  private slots:
    void geometryAtTheSignInSize() {
        MiLogo logo(88, true);
        QCOMPARE(logo.cornerRadius(), 19.8);
        QCOMPARE(logo.shadowOffset(), QPointF(0, 6.16));
        QCOMPARE(logo.shadowBlurRadius(), 19.36);
        QCOMPARE(logo.markRect().size(), QSizeF(88, 88));
        QCOMPARE(logo.nameRect().top() - logo.markRect().bottom(), 26.4);
        QVERIFY(logo.width() >= 88 + 2 * 19.36);        // room for the mark's shadow at the sides
        QVERIFY(logo.markRect().top() >= 19.36 - 6.16); // and above it
        QVERIFY(logo.height() >= logo.nameRect().bottom());
        // The shadow is the mark's alone; the name casts none.
        QVERIFY(!logo.graphicsEffect());
        QCOMPARE(logo.shadowEffect()->offset(), QPointF(0, 6.16));
    }

    void withoutTheNameOnlyTheRoundedMark() {
        MiLogo logo(64, false);
        QCOMPARE(logo.size(), QSize(64, 64));
        QCOMPARE(logo.sizeHint(), QSize(64, 64));
        QVERIFY(logo.nameRect().isEmpty());
        QCOMPARE(logo.shadowEffect(), logo.graphicsEffect());
        QCOMPARE(logo.shadowEffect()->blurRadius(), 0.22 * 64);

        logo.setGraphicsEffect(nullptr); // look at the clipped mark alone
        QImage image(logo.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        logo.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        QCOMPARE(image.pixelColor(0, 0).alpha(), 0);    // outside the rounded corner
        QCOMPARE(image.pixelColor(32, 2).alpha(), 255); // the mark fills the rest
        QCOMPARE(image.pixelColor(2, 32).alpha(), 255);
    }

    void theShadowTakesTheThemesColour() {
        MiLook look;
        look.mode = MiBrightnessMode::dark;
        state::Container c({authStateProvider.overrideWithValue(state::AsyncValue<supabase::AuthState>::data(
                                {supabase::AuthChangeEvent::InitialSession, std::nullopt})),
                            lookProvider.overrideWithValue(state::AsyncValue<MiLook>::data(look))});
        MiDesktopApp app(c);
        auto* logo = new MiLogo(88, true);
        app.layout()->addWidget(logo);
        QCOMPARE(logo->shadowEffect()->color().rgba(), 0x66000000u);

        MiLogo alone(88, false);
        QCOMPARE(alone.shadowEffect()->color().rgba(), 0x14161B26u);
    }

    // Read by Qt's own PNG reader: asking every installed image plugin first
    // would load them all, with their libraries, before the first frame.
    void theMarkIsReadWithoutImagePlugins() {
        QCOMPARE(miPngAsset(QStringLiteral(":/icon/mireo_mark.png")).isNull(), false);
        MiLogo logo(64, false);
        QImage image(logo.size(), QImage::Format_ARGB32_Premultiplied);
        logo.render(&image);
#ifdef Q_OS_LINUX
        QFile maps(QStringLiteral("/proc/self/maps"));
        QVERIFY(maps.open(QIODevice::ReadOnly));
        QVERIFY2(!maps.readAll().contains("/imageformats/"), "an image plugin was loaded");
#endif
    }

    // The smallest copy that covers the drawn size is decoded, not the 512 px picture.
    void theMarkComesInTheSizeDrawn() {
        QCOMPARE(miMarkPixmap(88).width(), 128);
        QCOMPARE(miMarkPixmap(176).width(), 256);
        QCOMPARE(miMarkPixmap(300).width(), 512);
        QCOMPARE(miMarkPixmap(128).toImage().pixelColor(64, 64), miMarkPixmap(512).toImage().pixelColor(256, 256));
    }

    // The window system is sent every size of a window icon; the 512 px mark
    // alone would be a megabyte for each window.
    void theWindowIconHoldsSmallSizesOnly() {
        const QList<QSize> sizes = miMarkIcon().availableSizes();
        QVERIFY(sizes.contains(QSize(16, 16)));
        QVERIFY(sizes.contains(QSize(128, 128)));
        for (const QSize& size : sizes)
            QVERIFY2(size.width() <= 128, qPrintable(QStringLiteral("%1 px").arg(size.width())));
    }
};

QTEST_MAIN(LogoTest)
#include "tst_logo.moc"
