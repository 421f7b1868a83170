#include "platform_provider.h"

#include <stdexcept>

const state::Provider<services::PlatformServices*> platformProvider{
    "platformProvider", [](const state::Ref&) -> services::PlatformServices* {
        throw std::logic_error("platform services are provided by start-up");
    }};
