#pragma once

#include "dev_context.h"

// Server functions: "desktop-login" (start, claim, confirm) and "ai-assistant".
namespace MiFunctionRoutes {
[[nodiscard]] MiHttpReply handle(MiDevContext& ctx, const MiHttpRequest& req);
} // namespace MiFunctionRoutes
