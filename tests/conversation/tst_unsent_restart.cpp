// What the user has not sent yet outlives the app against a real development
// server: a photo message cut off between its row and its picture rows is
// finished after a restart, or withdrawn from the server when the user
// deletes the failed copy; the composer's draft comes back; signing out
// removes all of it from this computer.
#include <QCoroTask>
#include <QDir>
#include <QJsonArray>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTest>

#include <state/state.h>
#include <supabase/client.h>

#include "app_fixture.h"
#include "auth/auth_repository.h"
#include "await.h"
#include "chat/chat_providers.h"
#include "chat/chat_screen.h"
#include "chat/photo_prep.h"
#include "chat/unsent_store.h"
#include "chat/widgets/composer.h"
#include "chat/widgets/message_menu.h"
#include "core/pending_writes.h"
#include "http_stub.h"

using namespace std::chrono_literals;

namespace {
MiPreparedPhoto photoOf(QSize size, QColor color) {
    return std::get<MiPreparedPhoto>(MiPhotoPrep::prepare(MiPhotoSource::bytes(MiHttpStub::png(size, color))));
}
} // namespace

class UnsentRestartTest : public QObject, MiAppFixture {
    Q_OBJECT

    std::unique_ptr<MiChatScreen> screen;

    void failPath(const QString& path, int count) {
        fault({{QStringLiteral("fail"), QJsonObject{{QStringLiteral("path"), path},
                                                    {QStringLiteral("status"), 500},
                                                    {QStringLiteral("count"), count}}}});
    }
    // The app with its chat page, started fresh or again on the last run's data.
    void open(bool again) {
        screen.reset();
        if (again)
            restartApp();
        else
            startApp();
        screen = std::make_unique<MiChatScreen>(*container);
        screen->resize(700, 480);
        screen->show();
        QVERIFY(QTest::qWaitFor([this] { return container->read(chatProvider).isData(); }, 10000));
    }
    // Quit or crash: nothing is flushed, the app is simply gone.
    void kill() {
        screen.reset();
        stopApp();
    }
    ChatNotifier& notifier() { return container->notifier(chatProvider); }
    MiMessagePtr shown(const QString& clientId) {
        const auto value = container->read(chatProvider);
        if (const auto* chat = value.valueOrNull())
            for (const auto& m : chat->messages)
                if (m->clientId == clientId)
                    return m;
        return nullptr;
    }
    QJsonArray storedAsPartner(const QString& clientId) {
        return server
            .get(QStringLiteral("/rest/v1/messages?select=*,message_media(*)&client_id=eq.") + clientId, partnerToken)
            .array();
    }
    int fileStatus(const QString& path) {
        return server.get(QStringLiteral("/storage/v1/object/chat-media/") + path, partnerToken).status;
    }
    QString userFolder() { return MiUnsentStore(dataFolder()).folderOf(meId()); }
    QStringList keptPictures() { return QDir(userFolder() + QStringLiteral("/pictures")).entryList(QDir::Files); }

  private slots:
    void initTestCase() { QVERIFY(start()); }

    void cleanup() {
        failPath({}, 0);
        fault({{QStringLiteral("lose_reply"), QJsonObject{{QStringLiteral("path"), QString()}}},
               {QStringLiteral("release_held"), true}});
        kill();
    }

    void aPhotoCutOffAfterItsRowIsFinishedAfterARestart() {
        open(false);
        // The row is written but its reply never comes: the app ends while
        // the message is on its way, before its picture rows.
        fault({{QStringLiteral("lose_reply"), QJsonObject{{QStringLiteral("path"), QStringLiteral("/rest/v1/messages")},
                                                          {QStringLiteral("method"), QStringLiteral("POST")},
                                                          {QStringLiteral("count"), 1},
                                                          {QStringLiteral("delay_ms"), 60000}}}});
        notifier().sendPhotos({photoOf({60, 40}, Qt::red), photoOf({40, 60}, Qt::blue)});
        const QString clientId = *container->read(chatProvider).valueOrNull()->messages.first()->clientId;
        QVERIFY(QTest::qWaitFor([&] { return storedAsPartner(clientId).size() == 1; }, 10000));
        QCOMPARE(storedAsPartner(clientId).first().toObject().value(QStringLiteral("message_media")).toArray().size(),
                 0);
        QCOMPARE(keptPictures().size(), 2); // the bytes, whatever their source was
        kill();

        open(true);
        const auto copy = shown(clientId);
        QVERIFY(copy);
        QVERIFY(QTest::qWaitFor(
            [&] {
                const auto m = shown(clientId);
                return m && m->sendState == MiSendState::sent && m->media.size() == 2;
            },
            10000));
        const auto rows = storedAsPartner(clientId);
        QCOMPARE(rows.size(), 1); // the same message, finished
        const auto media = rows.first().toObject().value(QStringLiteral("message_media")).toArray();
        QCOMPARE(media.size(), 2);
        for (const auto& m : media)
            QCOMPARE(fileStatus(m.toObject().value(QStringLiteral("storage_path")).toString()), 200);
        // Done: nothing is kept any more.
        QVERIFY(QTest::qWaitFor([&] { return !QFile::exists(userFolder() + QStringLiteral("/outbox.json")); }, 5000));
        QVERIFY(keptPictures().isEmpty());
    }

    void deletingAFailedPhotoAfterARestartWithdrawsItFromTheServer() {
        open(false);
        failPath(QStringLiteral("/rest/v1/message_media"), 1000);
        mitest::await(notifier().sendPhotos({photoOf({30, 30}, Qt::green)}));
        const auto failed = container->read(chatProvider).valueOrNull()->messages.first();
        QCOMPARE(failed->sendState, MiSendState::failed);
        const QString clientId = *failed->clientId;
        const QString path = failed->media.first().storagePath;
        QCOMPARE(storedAsPartner(clientId).size(), 1); // a row with no picture
        QCOMPARE(fileStatus(path), 200);
        kill();

        open(true);
        auto copy = shown(clientId);
        QVERIFY(copy);
        QCOMPARE(copy->sendState, MiSendState::failed); // shown as it was, not a stored empty photo
        QVERIFY(!notifier().localPicture(path).isNull());

        // "삭제" from the failed copy's menu, first while the server refuses
        // to mark the row: the copy stays, and the user is told.
        failPath(QStringLiteral("/rest/v1/messages"), 1000);
        QString told;
        auto choose = [&](const QString& action) {
            miOpenMessageMenu(screen.get(), *container, shown(clientId), screen->mapToGlobal(QPoint(50, 50)),
                              [&](const QString& notice) { told = notice; });
            QMenu* menu = nullptr;
            QVERIFY(QTest::qWaitFor(
                [&] { return (menu = screen->findChild<QMenu*>(QStringLiteral("miFailedMenu"))) != nullptr; }, 2000));
            for (auto* a : menu->actions())
                if (a->text() == action)
                    a->trigger();
            menu->close();
        };
        choose(QStringLiteral("삭제"));
        QVERIFY(QTest::qWaitFor([&] { return !told.isEmpty(); }, 10000));
        QVERIFY(shown(clientId));
        QCOMPARE(shown(clientId)->sendState, MiSendState::failed);
        QCOMPARE(fileStatus(path), 200);

        failPath({}, 0);
        told.clear();
        QTest::qWait(50); // the closed menu is gone
        choose(QStringLiteral("삭제"));
        QVERIFY(QTest::qWaitFor([&] { return fileStatus(path) != 200; }, 10000));
        QVERIFY(told.isEmpty());
        const auto rows = storedAsPartner(clientId);
        QCOMPARE(rows.size(), 1);
        QVERIFY(!rows.first().toObject().value(QStringLiteral("deleted_at")).isNull()); // withdrawn
        QVERIFY(QTest::qWaitFor(
            [&] {
                const auto m = shown(clientId);
                return !m || m->deletedAt.has_value();
            },
            10000));
        QVERIFY(!QFile::exists(userFolder() + QStringLiteral("/outbox.json")));
        QVERIFY(keptPictures().isEmpty());
    }

    void theDraftComesBackAndSigningOutRemovesWhatWasKept() {
        open(false);
        auto* field = screen->composer()->field();
        field->setFocus();
        QTest::keyClicks(field, QStringLiteral("see you at 7"));
        // A failed text is kept too.
        failPath(QStringLiteral("/rest/v1/messages"), 1000);
        mitest::await(notifier().send(QStringLiteral("못 간 글"), false));
        failPath({}, 0);
        // Quitting waits for the app's writes, the draft's among them.
        QVERIFY(mitest::await(container->read(pendingWritesProvider)->settle(5s)));
        kill();

        open(true);
        QCOMPARE(screen->composer()->field()->toPlainText(), QStringLiteral("see you at 7"));
        const auto kept = container->read(chatProvider).valueOrNull()->messages.first();
        QCOMPARE(kept->body, QStringLiteral("못 간 글"));
        QCOMPARE(kept->sendState, MiSendState::failed);
        QVERIFY(QDir(userFolder()).exists());

        mitest::await(container->read(authRepositoryProvider)->signOut());
        QTest::qWait(100);
        QVERIFY(!QDir(userFolder()).exists());
        kill();
        open(true);
        QVERIFY(screen->composer()->field()->toPlainText().isEmpty());
        QVERIFY(!shown(*kept->clientId));
    }
};

QTEST_MAIN(UnsentRestartTest)
#include "tst_unsent_restart.moc"
