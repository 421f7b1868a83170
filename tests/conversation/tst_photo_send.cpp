// Sending pictures against a real development server: the files land in the
// couple's folder of the bucket, the rows are the phone's, the partner sees a
// photo message, and a failed upload is marked failed and sent again.
#include <QBuffer>
#include <QCoroTask>
#include <QImageReader>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTest>

#include <state/state.h>
#include <supabase/client.h>
#include <ui/image_cache.h>

#include "app_fixture.h"
#include "await.h"
#include "chat/chat_providers.h"
#include "chat/chat_repository.h"
#include "chat/photo_prep.h"
#include "core/platform_provider.h"
#include "core/supabase.h"
#include "http_stub.h"
#include "notify/notifier.h"

namespace {
// A prepared picture of `size` in one colour, as the composer hands it over.
MiPreparedPhoto photoOf(QSize size, QColor color) {
    auto prepared = MiPhotoPrep::prepare(MiPhotoSource::bytes(MiHttpStub::png(size, color)));
    return std::get<MiPreparedPhoto>(prepared);
}
} // namespace

class PhotoSendTest : public QObject, MiAppFixture {
    Q_OBJECT

    void failPath(const QString& path, int count) {
        fault({{QStringLiteral("fail"), QJsonObject{{QStringLiteral("path"), path},
                                                    {QStringLiteral("status"), 500},
                                                    {QStringLiteral("count"), count}}}});
    }
    ChatNotifier& notifier() { return container->notifier(chatProvider); }
    MiMessagePtr newest() {
        const auto value = container->read(chatProvider);
        const auto* state = value.valueOrNull();
        return state && !state->messages.isEmpty() ? state->messages.first() : nullptr;
    }
    // The stored rows of a client id, with their media, as the partner reads them.
    QJsonArray storedAsPartner(const QString& clientId) {
        return server
            .get(QStringLiteral("/rest/v1/messages?select=*,message_media(*)&client_id=eq.") + clientId, partnerToken)
            .array();
    }
    QByteArray download(const QString& path) {
        const auto reply = server.get(QStringLiteral("/storage/v1/object/chat-media/") + path, meToken);
        return reply.status == 200 ? reply.body : QByteArray();
    }

  private slots:
    void initTestCase() { QVERIFY(start()); }

    void init() {
        startApp();
        (void)container->read(chatProvider);
        QVERIFY(QTest::qWaitFor([this] { return container->read(chatProvider).isData(); }, 10000));
    }

    void cleanup() {
        failPath({}, 0);
        stopApp();
    }

    void picturesAreStoredInTheCouplesFolderWithThePhonesRows() {
        const auto wide = photoOf({800, 600}, Qt::red);
        const auto tall = photoOf({300, 500}, Qt::blue);
        auto sending = notifier().sendPhotos({wide, tall});

        // At once, from local data: the copy carries both pictures and their sizes.
        const auto copy = newest();
        QVERIFY(copy && copy->sendState == MiSendState::sending);
        QCOMPARE(copy->type, MiMessageType::image);
        QCOMPARE(copy->media.size(), 2);
        QCOMPARE(notifier().localPicture(copy->media[0].storagePath).isNull(), false);
        QVERIFY(notifier().uploadProgress(copy->media[0].storagePath).has_value());

        QVERIFY(QTest::qWaitFor([this] { return newest()->sendState == MiSendState::sent; }, 10000));
        const auto sent = newest();
        QCOMPARE(sent->clientId, copy->clientId);
        QCOMPARE(sent->media.size(), 2);
        QVERIFY(notifier().localPicture(copy->media[0].storagePath).isNull()); // released once stored

        const auto rows = storedAsPartner(*copy->clientId);
        QCOMPARE(rows.size(), 1);
        const auto row = rows.first().toObject();
        QCOMPARE(row.value(QStringLiteral("type")).toString(), QStringLiteral("image"));
        QVERIFY(row.value(QStringLiteral("body")).isNull());
        QCOMPARE(row.value(QStringLiteral("sender_id")).toString(), ids.value(QStringLiteral("me")).toString());
        const auto media = row.value(QStringLiteral("message_media")).toArray();
        QCOMPARE(media.size(), 2);
        const QList<QSize> sizes{{800, 600}, {300, 500}};
        QSet<QString> paths;
        for (const auto& value : media) {
            const auto m = value.toObject();
            const QString path = m.value(QStringLiteral("storage_path")).toString();
            paths.insert(path);
            QVERIFY2(path.startsWith(coupleId() + QLatin1Char('/')) && path.endsWith(QStringLiteral(".jpg")),
                     qPrintable(path));
            QCOMPARE(m.value(QStringLiteral("mime_type")).toString(), QStringLiteral("image/jpeg"));
            QCOMPARE(m.value(QStringLiteral("couple_id")).toString(), coupleId());
            const QSize size(m.value(QStringLiteral("width")).toInt(), m.value(QStringLiteral("height")).toInt());
            QVERIFY(sizes.contains(size));
            // The file read back is the JPEG that was sent, of the recorded size.
            QByteArray bytes = download(path);
            QVERIFY(bytes.startsWith("\xFF\xD8"));
            QBuffer buffer(&bytes);
            QImageReader reader(&buffer);
            QCOMPARE(reader.size(), size);
        }
        QCOMPARE(paths.size(), 2);

        // The partner's app: an ordinary photo message in the thread (once
        // caught up, whatever the realtime push found), the gallery, the notification.
        auto partner = std::make_unique<supabase::Client>(client->options());
        const auto session = server.session(QStringLiteral("partner"));
        mitest::await(partner->auth().setSession(session.value(QStringLiteral("refresh_token")).toString()));
        MiFakePlatform partnerPlatform;
        state::Container partnerApp(
            std::vector<state::Override>{platformProvider.overrideWithValue(&partnerPlatform.services),
                                         supabaseProvider.overrideWithValue(partner.get())});
        (void)partnerApp.read(chatProvider);
        QVERIFY(QTest::qWaitFor([&] { return partnerApp.read(chatProvider).isData(); }, 10000));
        mitest::await(partnerApp.notifier(chatProvider)._catchUp());
        MiMessagePtr seen;
        const auto partnerChat = partnerApp.read(chatProvider); // kept: the loop reads into it
        for (const auto& m : partnerChat.valueOrNull()->messages)
            if (m->clientId == copy->clientId)
                seen = m;
        QVERIFY(seen);
        QCOMPARE(seen->type, MiMessageType::image);
        QCOMPARE(seen->media.size(), 2);
        QCOMPARE(miPreview(*seen), QStringLiteral("사진을 보냈어요"));
        MiChatRepository repo(partner.get());
        const auto gallery = mitest::await(repo.fetchMedia());
        QSet<QString> listed;
        for (const auto& item : gallery)
            listed.insert(item.media.storagePath);
        QVERIFY(listed.contains(paths));
    }

    void aFailedUploadMarksTheMessageFailedAndSendsAgain() {
        failPath(QStringLiteral("/storage/v1/object/chat-media"), 100);
        mitest::await(notifier().sendPhotos({photoOf({64, 48}, Qt::green)}));
        const auto failed = newest();
        QCOMPARE(failed->sendState, MiSendState::failed);
        QVERIFY(storedAsPartner(*failed->clientId).isEmpty()); // no row points at a missing file
        // Still shown from here, without a progress ring.
        QVERIFY(!notifier().localPicture(failed->media[0].storagePath).isNull());
        QVERIFY(!notifier().uploadProgress(failed->media[0].storagePath));

        failPath({}, 0);
        mitest::await(notifier().resend(failed));
        QVERIFY(QTest::qWaitFor([this] { return newest()->sendState == MiSendState::sent; }, 10000));
        const auto rows = storedAsPartner(*failed->clientId);
        QCOMPARE(rows.size(), 1);
        const auto media = rows.first().toObject().value(QStringLiteral("message_media")).toArray();
        QCOMPARE(media.size(), 1);
        QCOMPARE(media.first().toObject().value(QStringLiteral("storage_path")).toString(),
                 failed->media[0].storagePath);
        QVERIFY(!download(failed->media[0].storagePath).isEmpty());
    }

    void aResendAfterTheMediaRowsFailedCompletesTheSameMessage() {
        // The files and the message land; the media rows do not.
        failPath(QStringLiteral("/rest/v1/message_media"), 100);
        mitest::await(notifier().sendPhotos({photoOf({40, 40}, Qt::yellow), photoOf({50, 40}, Qt::cyan)}));
        const auto failed = newest();
        QCOMPARE(failed->sendState, MiSendState::failed);
        QCOMPARE(storedAsPartner(*failed->clientId).size(), 1);
        // Its own stored row, still without pictures, does not replace the copy.
        mitest::await(notifier()._catchUp());
        QCOMPARE(newest()->sendState, MiSendState::failed);

        failPath({}, 0);
        mitest::await(notifier().resend(newest()));
        QVERIFY(QTest::qWaitFor([this] { return newest()->sendState == MiSendState::sent; }, 10000));
        const auto rows = storedAsPartner(*failed->clientId);
        QCOMPARE(rows.size(), 1); // the same message, not a second one
        QCOMPARE(rows.first().toObject().value(QStringLiteral("message_media")).toArray().size(), 2);
        QCOMPARE(newest()->media.size(), 2);
    }

    // Preparing a small picture once set the decode limit of the whole
    // process to its size, and every larger picture after it failed.
    void thePartnersLargePhotoShowsAfterASmallOneWasSent() {
        auto prepared =
            mitest::await(MiPhotoPrep::prepareAll({MiPhotoSource::bytes(MiHttpStub::png({300, 300}, Qt::yellow))}));
        QVERIFY(std::holds_alternative<QList<MiPreparedPhoto>>(prepared));
        mitest::await(notifier().sendPhotos(std::get<QList<MiPreparedPhoto>>(std::move(prepared))));
        QCOMPARE(newest()->sendState, MiSendState::sent);

        QImage large(2560, 1920, QImage::Format_RGB32);
        large.fill(Qt::darkCyan);
        const QString path = coupleId() + QStringLiteral("/partner-large.png");
        QVERIFY(!partner().sendPhoto(path, large).isEmpty());
        mitest::await(notifier()._catchUp());
        QCOMPARE(newest()->media.value(0).storagePath, path);

        QTemporaryDir cacheDir;
        ui::ImageCache::Options options;
        options.diskDirectory = cacheDir.path();
        ui::ImageCache images(std::move(options));
        const auto url = mitest::await(MiChatRepository(client.get()).mediaUrl(path));
        QVERIFY(url);
        const QImage shown = mitest::await(images.image(QUrl(*url)));
        QCOMPARE(shown.size(), large.size());
        // Again from the disk cache: the file was kept, not thrown away as damaged.
        images.clearMemory();
        QCOMPARE(mitest::await(images.image(QUrl(*url))).size(), large.size());
    }

    void aDiscardedFailedPhotoLeavesNothingBehind() {
        failPath(QStringLiteral("/storage/v1/object/chat-media"), 100);
        mitest::await(notifier().sendPhotos({photoOf({30, 30}, Qt::magenta)}));
        const auto failed = newest();
        QCOMPARE(failed->sendState, MiSendState::failed);
        notifier().discard(failed);
        QVERIFY(newest() != failed);
        QVERIFY(notifier().localPicture(failed->media[0].storagePath).isNull());
    }
};

QTEST_MAIN(PhotoSendTest)
#include "tst_photo_send.moc"
