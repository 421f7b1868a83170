#pragma once

#include <variant>

#include <state/state.h>

/// Creates the menu-bar icon on first read; the gate watches it once a user
/// is signed in.
extern const state::Provider<std::monostate> trayProvider;
