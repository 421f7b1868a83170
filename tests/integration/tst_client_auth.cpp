#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <services/fakes/fake_preferences.h>
#include <services/fakes/fake_secure_store.h>

#include "await.h"
#include "server_fixture.h"

using mitest::await;
using mitest::errorOf;
using supabase::AuthChangeEvent;
using supabase::AuthState;
using supabase::Error;

namespace {
QString s(const char* text) {
    return QString::fromUtf8(text);
}

QString newSecret() {
    QByteArray bytes(32, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(bytes.data()), 8);
    return QString::fromLatin1(bytes.toHex());
}

QString digest(const QString& secret) {
    return QString::fromLatin1(QCryptographicHash::hash(secret.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// Runs mireo_phone against the server; its output and exit code.
std::pair<int, QString> phone(const QUrl& server, QStringList args) {
    QProcess process;
    process.start(QStringLiteral(MIREO_PHONE_PATH), QStringList{s("--server"), server.toString()} + args);
    if (!process.waitForFinished(30000))
        return {-1, QString()};
    if (process.exitCode() != 0)
        qWarning() << "mireo_phone" << args << "said" << process.readAllStandardError().left(2000);
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()).trimmed()};
}
} // namespace

class ClientAuthTest : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase() {
        server_ = std::make_unique<MiServerFixture>();
        QVERIFY(server_->start());
        seed_ = server_->seed();
    }
    void cleanupTestCase() { server_.reset(); }

    void refreshRotatesAndTheOldTokenIsRefused() {
        auto me = server_->client(s("me"));
        QList<AuthState> events;
        QObject context;
        me->auth().onAuthStateChange(&context, [&events](const AuthState& state) { events.append(state); });
        const auto before = *me->auth().session();

        const auto after = await(me->auth().refreshSession());
        QVERIFY(after.refreshToken != before.refreshToken);
        QCOMPARE(after.user.id, before.user.id);
        QCOMPARE(events.last().event, AuthChangeEvent::TokenRefreshed);
        QCOMPARE(me->auth().session()->refreshToken, after.refreshToken);

        // Another client presenting the used token is refused; this one keeps its session.
        auto thief = server_->client(QString());
        const auto reused = errorOf(thief->auth().setSession(before.refreshToken));
        QCOMPARE(reused.status(), 400);
        QVERIFY(reused.code().startsWith(s("refresh_token")));
        QVERIFY(!thief->auth().session());
        QCOMPARE(me->auth().session()->refreshToken, after.refreshToken);
        const auto rows = await(me->from(s("couple_members")).select(s("couple_id")).execute()).toArray();
        QVERIFY(!rows.isEmpty());
    }

    // The project URL as someone may well write it, with a trailing slash:
    // auth, tables and realtime all find their paths.
    void aProjectUrlWithATrailingSlashReachesEveryService() {
        supabase::ClientOptions options;
        options.url = QUrl(server_->url().toString() + s("/"));
        options.key = QString::fromLatin1(MiServerFixture::kKey);
        options.autoRefresh = false;
        supabase::Client client(options);
        await(client.auth().initialize());
        await(client.auth().adoptSession(*supabase::Session::fromJson(server_->session(s("me")), 0)));

        const auto before = client.auth().session()->refreshToken;
        QVERIFY(await(client.auth().refreshSession()).refreshToken != before);
        QVERIFY(!await(client.from(s("couple_members")).select(s("couple_id")).execute()).toArray().isEmpty());
        bool joined = false;
        auto* channel = client.channel(s("chat:") + seed_.value(s("couple_id")).toString());
        channel->subscribe([&joined](supabase::Channel::Status status, const QString&) {
            joined = joined || status == supabase::Channel::Status::Subscribed;
        });
        QTRY_VERIFY(joined);
        client.removeChannel(channel);

        const auto refresh = client.auth().session()->refreshToken;
        await(client.auth().signOut());
        // The server heard the sign-out: the session's refresh token is dead.
        auto other = server_->client(QString());
        QCOMPARE(errorOf(other->auth().setSession(refresh)).status(), 400);
    }

    void signOutEndsOnlyThisSession() {
        auto desktop = server_->client(s("me"));
        auto phoneClient = server_->client(s("me"));
        const auto refresh = desktop->auth().session()->refreshToken;
        QList<AuthState> events;
        QObject context;
        desktop->auth().onAuthStateChange(&context, [&events](const AuthState& state) { events.append(state); });

        auto task = desktop->auth().signOut();
        QCOMPARE(events.last().event, AuthChangeEvent::SignedOut); // before the server answered
        QVERIFY(!desktop->auth().session());
        await(std::move(task));

        auto other = server_->client(QString());
        QCOMPARE(errorOf(other->auth().setSession(refresh)).status(), 400);
        await(phoneClient->auth().refreshSession()); // the phone stays signed in
        // Signed out, the key is the bearer again and the couple's rows are hidden.
        QCOMPARE(await(desktop->from(s("messages")).select(s("id")).execute()).toArray().size(), 0);
    }

    void anExpiredStoredSessionIsRecovered() {
        services::fakes::FakeSecureStore secure;
        auto stored = server_->session(s("partner"));
        stored.insert(s("expires_at"), QDateTime::currentSecsSinceEpoch() - 5);
        secure.values.insert(supabase::Auth::storageKey(server_->url()),
                             QString::fromUtf8(QJsonDocument(stored).toJson()));

        supabase::ClientOptions options;
        options.url = server_->url();
        options.key = QString::fromLatin1(MiServerFixture::kKey);
        options.secureStore = &secure;
        supabase::Client client(options);
        QList<AuthState> events;
        QObject context;
        client.auth().onAuthStateChange(&context, [&events](const AuthState& state) { events.append(state); });
        await(client.auth().initialize());
        QCOMPARE(events.size(), 1);
        QCOMPARE(events[0].event, AuthChangeEvent::InitialSession);
        QCOMPARE(events[0].session->refreshToken, stored.value(s("refresh_token")).toString());

        await(client.auth().recover());
        QCOMPARE(events.size(), 2);
        QCOMPARE(events[1].event, AuthChangeEvent::TokenRefreshed);
        QVERIFY(events[1].session->expiresAt > QDateTime::currentSecsSinceEpoch());
        const auto saved = QJsonDocument::fromJson(secure.values.value(client.auth().storageKey()).toUtf8()).object();
        QCOMPARE(saved.value(s("refresh_token")).toString(), events[1].session->refreshToken);
    }

    void desktopLoginStartConfirmClaim() {
        auto desktop = server_->client(QString());
        QList<AuthState> events;
        QObject context;
        desktop->auth().onAuthStateChange(&context, [&events](const AuthState& state) { events.append(state); });

        const auto secret = newSecret();
        const QJsonObject start{{s("action"), s("start")}, {s("secret_hash"), digest(secret)}};
        const auto code = await(desktop->invoke(s("desktop-login"), start)).toObject().value(s("code")).toString();
        QVERIFY(!code.isEmpty());

        const QJsonObject claim{{s("action"), s("claim")}, {s("secret"), secret}};
        QCOMPARE(await(desktop->invoke(s("desktop-login"), claim)).toObject().value(s("pending")).toBool(), true);

        // The phone confirms as "나".
        const auto [exitCode, printed] = phone(server_->url(), {s("link"), code});
        QCOMPARE(exitCode, 0);
        QCOMPARE(printed, s("ok"));

        const auto granted = await(desktop->invoke(s("desktop-login"), claim)).toObject();
        const auto refresh = granted.value(s("refresh_token")).toString();
        QVERIFY(!refresh.isEmpty());
        const auto session = await(desktop->auth().setSession(refresh));
        QCOMPARE(session.user.id, seed_.value(s("me")).toString());
        QCOMPARE(events.last().event, AuthChangeEvent::TokenRefreshed);
        QCOMPARE(events.last().session->user.id, session.user.id);

        // Claimed once: the same secret gets nothing more, and an unknown code fails the phone.
        const auto again = errorOf(desktop->invoke(s("desktop-login"), claim));
        QCOMPARE(again.kind(), Error::Kind::Http);
        QCOMPARE(phone(server_->url(), {s("link"), s("000000")}).first, 1);
    }

    void thePhoneSpeaksAsThePartner() {
        const auto [exitCode, id] = phone(server_->url(), {s("say"), s("폰에서 + 안녕")});
        QCOMPARE(exitCode, 0);
        auto me = server_->client(s("me"));
        const auto row =
            await(me->from(s("messages")).select(s("sender_id,body")).eq(s("id"), id).single().execute()).toObject();
        QCOMPARE(row.value(s("sender_id")).toString(), seed_.value(s("partner")).toString());
        QCOMPARE(row.value(s("body")).toString(), s("폰에서 + 안녕"));

        QCOMPARE(phone(server_->url(), {s("react"), id, s("❤️")}).first, 0);
        QCOMPARE(phone(server_->url(), {s("edit"), id, s("고침")}).first, 0);
        QCOMPARE(phone(server_->url(), {s("delete"), id}).first, 0);
        const auto after = await(me->from(s("messages"))
                                     .select(s("body,edited_at,deleted_at,message_reactions(emoji)"))
                                     .eq(s("id"), id)
                                     .single()
                                     .execute())
                               .toObject();
        QCOMPARE(after.value(s("body")).toString(), s("고침"));
        QVERIFY(!after.value(s("edited_at")).isNull());
        QVERIFY(!after.value(s("deleted_at")).isNull());
        QCOMPARE(after.value(s("message_reactions")).toArray().size(), 1);

        // A photo: the file goes to storage, the message row points at it.
        QTemporaryDir dir;
        const auto file = dir.filePath(s("사진 1.png"));
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write("not a real picture");
        out.close();
        const auto [photoExit, photoId] = phone(server_->url(), {s("photo"), file});
        QCOMPARE(photoExit, 0);
        const auto photo = await(me->from(s("messages"))
                                     .select(s("type,message_media(storage_path,mime_type)"))
                                     .eq(s("id"), photoId)
                                     .single()
                                     .execute())
                               .toObject();
        QCOMPARE(photo.value(s("type")).toString(), s("image"));
        const auto media = photo.value(s("message_media")).toArray();
        QCOMPARE(media.size(), 1);
        const auto path = media[0].toObject().value(s("storage_path")).toString();
        QVERIFY(path.startsWith(seed_.value(s("couple_id")).toString() + s("/")));
        const auto url = await(me->createSignedUrl(s("chat-media"), path, 60));
        QVERIFY(!url.isEmpty());

        // The look is kept as texts on the acting user's profile; the assistant on the couple.
        QCOMPARE(phone(server_->url(), {s("--as"), s("me"), s("look"), s("accent=rose"), s("font=cute_all")}).first, 0);
        const auto profile = await(me->from(s("profiles"))
                                       .select(s("appearance"))
                                       .eq(s("id"), seed_.value(s("me")).toString())
                                       .single()
                                       .execute())
                                 .toObject();
        const auto look = profile.value(s("appearance")).toObject();
        QCOMPARE(look.value(s("accent")).toString(), s("rose"));
        QCOMPARE(look.value(s("font")).toString(), s("cute_all"));
        QCOMPARE(phone(server_->url(), {s("assistant"), s("on"), s("모모")}).first, 0);
        const auto couple =
            await(me->from(s("couples")).select(s("ai_enabled,ai_persona")).single().execute()).toObject();
        QCOMPARE(couple.value(s("ai_enabled")).toBool(), true);
        QCOMPARE(couple.value(s("ai_persona")).toObject().value(s("name")).toString(), s("모모"));
    }

    void thePhoneListsStickersAndSendsSeveralPhotos() {
        // The ids listed are the catalog's, and `sticker` takes them.
        const auto [listExit, listed] = phone(server_->url(), {s("stickers")});
        QCOMPARE(listExit, 0);
        auto me = server_->client(s("me"));
        const auto packs = await(me->from(s("mi_sticker_packs"))
                                     .select(s("id,stickers"))
                                     .eq(s("active"), s("true"))
                                     .order(s("sort"), true, false)
                                     .execute())
                               .toArray();
        QStringList expected;
        for (const auto& pack : packs)
            for (const auto& sticker : pack.toObject().value(s("stickers")).toArray())
                expected += pack.toObject().value(s("id")).toString() + s("/") +
                            sticker.toObject().value(s("file")).toString().chopped(4);
        QVERIFY(!expected.isEmpty());
        QStringList ids;
        for (const auto& line : listed.split(QLatin1Char('\n')))
            ids += line.section(QLatin1Char('\t'), 0, 0);
        QCOMPARE(ids, expected);
        const auto [stickerExit, stickerId] = phone(server_->url(), {s("sticker"), ids.last()});
        QCOMPARE(stickerExit, 0);
        const auto sticker =
            await(me->from(s("messages")).select(s("metadata")).eq(s("id"), stickerId).single().execute());
        QCOMPARE(sticker.toObject().value(s("metadata")).toObject().value(s("sticker")).toString(), ids.last());

        QTemporaryDir dir;
        QStringList files;
        for (const auto* name : {"하나.png", "둘.png"}) {
            files += dir.filePath(QString::fromUtf8(name));
            QFile out(files.last());
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write("not a real picture");
        }
        auto imageCount = [&] {
            return await(me->from(s("messages")).select(s("id")).eq(s("type"), s("image")).execute()).toArray().size();
        };
        const auto before = imageCount();
        // One unreadable file among them: nothing is sent.
        QCOMPARE(phone(server_->url(), {s("photo"), files[0], dir.filePath(s("없음.png"))}).first, 1);
        QCOMPARE(imageCount(), before);
        const auto [photoExit, photoIds] = phone(server_->url(), {s("photo"), files[0], files[1]});
        QCOMPARE(photoExit, 0);
        QCOMPARE(photoIds.split(QLatin1Char('\n')).size(), 2);
        QCOMPARE(imageCount(), before + 2);
    }

    void thePhonesUsageLinesAreUtf8() {
        QProcess process;
        process.start(QStringLiteral(MIREO_PHONE_PATH), {s("--server"), server_->url().toString(), s("look")});
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.exitCode(), 1);
        QCOMPARE(QString::fromUtf8(process.readAllStandardError()).trimmed(),
                 s("mireo_phone: usage: mireo_phone look KEY=VALUE…"));
    }

  private:
    std::unique_ptr<MiServerFixture> server_;
    QJsonObject seed_;
};

QTEST_GUILESS_MAIN(ClientAuthTest)
#include "tst_client_auth.moc"
