#pragma once

#include <optional>

#include <state/state.h>
#include <supabase/auth_types.h>

/// The backend client's stream of auth state events.
extern const state::StreamProvider<supabase::AuthState> authStateProvider;
/// The signed-in user, or none; recomputed on every auth event.
extern const state::Provider<std::optional<supabase::User>> currentUserProvider;
