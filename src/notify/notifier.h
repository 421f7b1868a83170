#pragma once

#include <variant>

#include <state/state.h>

/// Watches the conversation and raises desktop notifications; no value of
/// its own. The gate watches it once a user is signed in.
extern const state::Provider<std::monostate> chatNotifyProvider;
