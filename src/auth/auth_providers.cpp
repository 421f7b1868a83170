#include "auth_providers.h"

// Until the backend client exists, the stream announces one initial state
// without a session, as a first launch does.
const state::StreamProvider<supabase::AuthState> authStateProvider{
    "authStateProvider", [](const state::StreamRef<supabase::AuthState>& ref) {
        ref.push(supabase::AuthState{supabase::AuthChangeEvent::InitialSession, std::nullopt});
    }};

const state::Provider<std::optional<supabase::User>> currentUserProvider{
    "currentUserProvider", [](const state::Ref& ref) -> std::optional<supabase::User> {
        const auto auth = ref.watch(authStateProvider);
        const auto* event = auth.valueOrNull();
        if (!event || !event->session)
            return std::nullopt;
        return event->session->user;
    }};
