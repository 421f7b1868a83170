#include "supabase.h"

#include <stdexcept>

#include <services/platform_services.h>

const state::Provider<supabase::Client*> supabaseProvider{
    "supabaseProvider", [](const state::Ref&) -> supabase::Client* {
        throw std::logic_error("the backend client is provided by start-up");
    }};

supabase::Client* miCreateSupabase(services::PlatformServices* platform, QObject* owner) {
    supabase::ClientOptions options;
    options.url = QUrl(QStringLiteral(MIREO_SUPABASE_URL));
    options.key = QStringLiteral(MIREO_SUPABASE_KEY);
    options.schema = QStringLiteral("public");
    options.autoRefresh = true;
    if (platform) {
        options.secureStore = &platform->secureStore;
        options.preferences = &platform->preferences;
    }
    return new supabase::Client(std::move(options), owner);
}

QCoro::Task<> miInitSupabase(QPointer<supabase::Client> client) {
    if (!client)
        co_return;
    co_await client->auth().initialize();
    if (!client)
        co_return;
    // Not awaited: start-up goes on; its failures are logged by the client.
    client->auth().recover();
}
