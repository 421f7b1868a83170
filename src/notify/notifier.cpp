#include "notifier.h"

// Temporary until notifications land: nothing to listen to yet.
const state::Provider<std::monostate> chatNotifyProvider{"chatNotifyProvider",
                                                         [](const state::Ref&) { return std::monostate{}; }};
