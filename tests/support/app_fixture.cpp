/*
 * Drives the app under test against the development server. start() brings the server up, seeds
 * the couple and builds both phones with their tokens; startApp() or restartApp() then signs in a
 * fresh client and mounts a state container over it. The container points at the client, so every
 * teardown resets the container before the client. The data folder is made on first use and
 * dropped on each sign-in, so only restartApp(), which carries it across, lets a run see the last
 * run's unsent messages.
 */
#include "app_fixture.h"

#include <QTest>

#include "await.h"
#include "chat/unsent_store.h"
#include "core/platform_provider.h"
#include "core/supabase.h"

using namespace Qt::StringLiterals;

bool MiAppFixture::start() {
    if (!server.start())
        return false;
    // The seed's ids feed meId(), partnerId() and coupleId(), so it must come before the phones
    // are built.
    ids = server.seed();
    meToken = MiServerFixture::token(server.session(u"me"_s));
    partnerToken = MiServerFixture::token(server.session(u"partner"_s));
    me_ = std::make_unique<MiPhone>(server, meId(), coupleId(), meToken);
    partner_ = std::make_unique<MiPhone>(server, partnerId(), coupleId(), partnerToken);
    // A seed reply without couple_id counts as a failed start even though the server is running.
    return !coupleId().isEmpty();
}

void MiAppFixture::startApp(std::vector<state::Override> overrides) {
    signIn();
    mount(std::move(overrides));
}

void MiAppFixture::restartApp(std::vector<state::Override> overrides) {
    // signIn() drops data_, so the folder is moved out first and put back before mount() builds
    // the unsent store on it.
    auto kept = std::move(data_);
    signIn();
    data_ = std::move(kept);
    mount(std::move(overrides));
}

QString MiAppFixture::dataFolder() {
    // Created on first use; because signIn() resets it, each fresh run gets a new empty folder.
    if (!data_)
        data_ = std::make_unique<QTemporaryDir>();
    return data_->path();
}

void MiAppFixture::signIn(supabase::ClientOptions options) {
    // The old container and client go first, so nothing still points at the client being replaced.
    stopApp();
    data_.reset();
    options.url = server.url();
    options.key = QString::fromLatin1(MiServerFixture::kKey);
    client = std::make_unique<supabase::Client>(options);
    const auto session = server.session(u"me"_s);
    // Blocks until the client has taken the session from its refresh token; a failure is rethrown
    // by await().
    mitest::await(client->auth().setSession(session.value(u"refresh_token"_s).toString()));
}

void MiAppFixture::mount(std::vector<state::Override> overrides, services::PlatformServices* services) {
    // The old container is gone before the new one reads its providers.
    container.reset();
    // Appended after the test's own overrides.
    overrides.push_back(platformProvider.overrideWithValue(services ? services : &platform.services));
    overrides.push_back(supabaseProvider.overrideWithValue(client.get()));
    // Never the user's own data folder, and none left over from another test.
    overrides.push_back(unsentStoreProvider.overrideWithValue(std::make_shared<MiUnsentStore>(dataFolder())));
    container = std::make_unique<state::Container>(std::move(overrides));
}

void MiAppFixture::stopApp() {
    container.reset();
    client.reset();
}

void MiAppFixture::fault(const QJsonObject& body) {
    // QCOMPARE returns only from this helper on failure, so the calling test carries on unless it
    // checks for the failure itself.
    QCOMPARE(server.post(u"/_dev/fault"_s, body, {}).status, 200);
}

void MiAppFixture::clearMessages() {
    const auto gone = server.request("DELETE", u"/rest/v1/messages?couple_id=eq."_s + coupleId(), {}, meToken);
    // On a status of 300 or more, the server's body is shown as the failure message.
    QVERIFY2(gone.status < 300, gone.body.constData());
}
