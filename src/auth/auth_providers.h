#pragma once

#include <optional>

#include <state/state.h>
#include <supabase/auth_types.h>

/// The backend client's stream of auth state events.
extern const state::StreamProvider<supabase::AuthState> authStateProvider;
/// The signed-in user, or none; recomputed on every auth event.
extern const state::Provider<std::optional<supabase::User>> currentUserProvider;
/// The signed-in user's id, or none; changes only when another user signs in
/// or out. What belongs to the user watches this, not the whole record.
extern const state::Provider<std::optional<QString>> currentUserIdProvider;
