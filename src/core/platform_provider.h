#pragma once

#include <state/state.h>

namespace services {
struct PlatformServices;
}

/// The host's plug-ins. Start-up provides them when it mounts the root;
/// reading this provider in a container that was not given them is a
/// programming error.
extern const state::Provider<services::PlatformServices*> platformProvider;
