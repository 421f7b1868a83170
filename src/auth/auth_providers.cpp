#include "auth_providers.h"

#include "core/supabase.h"

// The client's stream replays its latest event, so this gets the current
// state at once however late it starts.
const state::StreamProvider<supabase::AuthState> authStateProvider{
    "authStateProvider", [](const state::StreamRef<supabase::AuthState>& ref) {
        auto* client = ref.read(supabaseProvider);
        auto& auth = client->auth();
        const auto connection =
            auth.onAuthStateChange(&auth, [ref](const supabase::AuthState& state) { ref.push(state); });
        ref.onDispose([connection] { QObject::disconnect(connection); });
    }};

const state::Provider<std::optional<supabase::User>> currentUserProvider{
    "currentUserProvider", [](const state::Ref& ref) -> std::optional<supabase::User> {
        const auto auth = ref.watch(authStateProvider);
        const auto* event = auth.valueOrNull();
        if (!event || !event->session)
            return std::nullopt;
        return event->session->user;
    }};

// Equal values notify nobody, so a token refresh for the same user, whose
// record differs in its sign-in stamps, stops here.
const state::Provider<std::optional<QString>> currentUserIdProvider{
    "currentUserIdProvider", [](const state::Ref& ref) -> std::optional<QString> {
        const auto user = ref.watch(currentUserProvider);
        return user ? std::optional<QString>(user->id) : std::nullopt;
    }};
