#pragma once

#include "dev_context.h"

// Development-only endpoints under /_dev/: reset, seed, sign-in as a seeded
// user, settings, fault injection and the live link codes.
namespace MiDevRoutes {
[[nodiscard]] MiHttpReply handle(MiDevContext& ctx, const MiHttpRequest& req);
} // namespace MiDevRoutes
