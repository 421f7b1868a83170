#pragma once

#include <QCoroTask>
#include <QPointer>

#include <state/state.h>
#include <supabase/client.h>

namespace services {
struct PlatformServices;
}

/// The backend client. Start-up provides it when it mounts the root; reading
/// this provider in a container that was not given it is a programming error.
extern const state::Provider<supabase::Client*> supabaseProvider;

/// Creates the client with the build's project URL and key, the schema
/// `public`, automatic refresh, and the platform's stores for the session
/// (none: the session lives in memory only). `owner` owns it.
[[nodiscard]] supabase::Client* miCreateSupabase(services::PlatformServices* platform, QObject* owner);

/// Makes the stored session the client's initial one (no network; the auth
/// stream has its first event when this returns) and starts, without
/// waiting, the recovery that refreshes it when it has expired.
QCoro::Task<> miInitSupabase(QPointer<supabase::Client> client);
