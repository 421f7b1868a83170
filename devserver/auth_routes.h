#pragma once

#include "dev_context.h"

// GoTrue's subset: the refresh-token grant, the user and logout.
namespace MiAuthRoutes {
[[nodiscard]] MiHttpReply handle(MiDevContext& ctx, const MiHttpRequest& req);
// An auth error in the format the request's X-Supabase-Api-Version asks for.
[[nodiscard]] MiHttpReply error(const MiHttpRequest& req, int status, const QString& code, const QString& message);
} // namespace MiAuthRoutes
