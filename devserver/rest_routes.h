#pragma once

#include "dev_context.h"

// PostgREST's subset under /rest/v1: reads with embedding, filters, ordering and
// paging; inserts, upserts, updates and deletes; all under the row rules.
namespace MiRestRoutes {
[[nodiscard]] MiHttpReply handle(MiDevContext& ctx, const MiHttpRequest& req);
[[nodiscard]] MiHttpReply error(const MiApiError& e);
} // namespace MiRestRoutes
