// The sticker catalog and sticker pictures against a real development server:
// the demo packs in catalog order, a failed read as an empty catalog, and a
// picture fetched once and then served from the app's cache.
#include <QTemporaryDir>
#include <QTest>

#include <state/state.h>
#include <supabase/client.h>
#include <ui/image_cache.h>

#include "app_fixture.h"
#include "chat/sticker_providers.h"
#include "chat/widgets/sticker_image.h"
#include "core/image_cache_provider.h"

class StickerCatalogTest : public QObject, MiAppFixture {
    Q_OBJECT

    QTemporaryDir cacheDir;

    void startApp() {
        ui::ImageCache::Options cacheOptions;
        cacheOptions.diskDirectory = cacheDir.path();
        MiAppFixture::startApp(
            {imageCacheProvider.overrideWithValue(std::make_shared<ui::ImageCache>(std::move(cacheOptions)))});
    }
    MiStickerPacks packs() {
        (void)container->read(stickerPacksProvider);
        if (!QTest::qWaitFor([this] { return container->read(stickerPacksProvider).isData(); }, 10000))
            return {{QStringLiteral("timed out"), {}, {}}};
        return container->read(stickerPacksProvider).value();
    }

  private slots:
    void initTestCase() { QVERIFY(start()); }
    void cleanup() {
        container.reset();
        client.reset();
    }

    void readsTheDemoPacksInCatalogOrder() {
        startApp();
        const auto got = packs();
        QStringList ids;
        QStringList names;
        for (const auto& p : got) {
            ids << p.id;
            names << p.name;
        }
        QCOMPARE(ids, (QStringList{QStringLiteral("mimi"), QStringLiteral("cloud")}));
        QCOMPARE(names, (QStringList{QStringLiteral("미미 토끼"), QStringLiteral("구름이")}));
        QCOMPARE(got[0].stickers.size(), 5);
        QCOMPARE(got[0].stickers[0].id, QStringLiteral("mimi/heart"));
        QCOMPARE(got[0].stickers[0].url,
                 server.base() + QStringLiteral("/storage/v1/object/public/stickers/mimi/heart.png"));
        QCOMPARE(miStickerById(QStringLiteral("cloud/ok"), got)->url,
                 server.base() + QStringLiteral("/storage/v1/object/public/stickers/cloud/ok.png"));
    }

    // Never an error: the drawer then shows its empty text, not "loading".
    void aFailedReadIsAnEmptyCatalog() {
        startApp();
        const auto armed =
            server.post(QStringLiteral("/_dev/fault"),
                        QJsonObject{{QStringLiteral("fail"),
                                     QJsonObject{{QStringLiteral("path"), QStringLiteral("/rest/v1/mi_sticker_packs")},
                                                 {QStringLiteral("status"), 500},
                                                 {QStringLiteral("count"), 1}}}},
                        {});
        QCOMPARE(armed.status, 200);
        QVERIFY(packs().isEmpty());
        // Kept for the run: no second read follows.
        QTest::qWait(50);
        QVERIFY(container->read(stickerPacksProvider).value().isEmpty());
    }

    void aPictureIsFetchedOnceThenServedFromTheCache() {
        startApp();
        const auto got = packs();
        QVERIFY(!got.isEmpty());
        const MiSticker heart = got[0].stickers[0];
        const auto images = container->read(imageCacheProvider);
        MiStickerImage first(heart, 128, images);
        QVERIFY(!first.hasImage());
        QCOMPARE(first.sizeHint(), QSize(128, 128)); // the square keeps the place
        QTRY_VERIFY(first.hasImage());
        QCOMPARE(first.sizeHint().width(), 128);
        // Already decoded: the next view of the same sticker needs no fetch.
        MiStickerImage second(heart, std::nullopt, images);
        QVERIFY(second.hasImage());
        QCOMPARE(images->pendingCount(), 0);

        MiStickerImage missing({QStringLiteral("mimi/none"), heart.url + QStringLiteral("x")}, std::nullopt, images);
        QCOMPARE(missing.sizeHint(), QSize(0, 0)); // no room without a size
        QTRY_COMPARE(images->pendingCount(), 0);
        QVERIFY(!missing.hasImage());
    }
};

QTEST_MAIN(StickerCatalogTest)
#include "tst_sticker_catalog.moc"
