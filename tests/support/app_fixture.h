#pragma once

#include <memory>
#include <vector>

#include <QJsonObject>
#include <QTemporaryDir>

#include <state/state.h>
#include <supabase/client.h>

#include "fake_platform.h"
#include "phone.h"
#include "server_fixture.h"

/// The app as an integration test drives it: a development server with the
/// demo couple, the app's client signed in as "나", its state container over
/// fake platform services, and the two phones of the couple.
class MiAppFixture {
  public:
    /// Starts the server and seeds it; false when it did not come up.
    [[nodiscard]] bool start();

    /// A fresh app run: signIn(), then mount() with `overrides`, over an
    /// empty data folder.
    void startApp(std::vector<state::Override> overrides = {});
    /// The app started again on the data folder of the last run, as after a
    /// quit or a crash; the last run is torn down without any flush.
    void restartApp(std::vector<state::Override> overrides = {});
    /// The folder the app keeps its unsent messages and draft in.
    [[nodiscard]] QString dataFolder();
    /// Ends the last run and makes a client signed in as "나" with a session
    /// issued now; the container comes with mount().
    void signIn(supabase::ClientOptions options = {});
    /// The state container over the client and `services` (the fakes when
    /// none), `overrides` first.
    void mount(std::vector<state::Override> overrides = {}, services::PlatformServices* services = nullptr);
    /// Ends the run: the container before the client it points at.
    void stopApp();

    /// POST /_dev/fault with `body`.
    void fault(const QJsonObject& body);
    /// Deletes every message of the couple.
    void clearMessages();

    [[nodiscard]] QString coupleId() const { return ids.value(QStringLiteral("couple_id")).toString(); }
    [[nodiscard]] QString meId() const { return ids.value(QStringLiteral("me")).toString(); }
    [[nodiscard]] QString partnerId() const { return ids.value(QStringLiteral("partner")).toString(); }
    [[nodiscard]] MiPhone& partner() { return *partner_; }
    [[nodiscard]] MiPhone& me() { return *me_; }

    MiServerFixture server;
    MiFakePlatform platform;
    QJsonObject ids; ///< the seed: me, partner, couple_id, other_couple_id, other_user
    QString meToken;
    QString partnerToken;
    std::unique_ptr<supabase::Client> client;
    std::unique_ptr<state::Container> container;

  private:
    std::unique_ptr<QTemporaryDir> data_;
    std::unique_ptr<MiPhone> me_;
    std::unique_ptr<MiPhone> partner_;
};
