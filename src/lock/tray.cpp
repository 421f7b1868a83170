#include "tray.h"

// Temporary until the tray lands: nothing to create yet.
const state::Provider<std::monostate> trayProvider{"trayProvider",
                                                   [](const state::Ref&) { return std::monostate{}; }};
