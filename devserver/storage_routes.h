#pragma once

#include "dev_context.h"
#include "storage_path.h"

#include <optional>

// The storage subset: signed URLs of the private "chat-media" bucket, their
// download, uploads by a signed-in member, and the public "stickers" bucket.
namespace MiStorageRoutes {
inline constexpr auto kChatBucket = "chat-media";
inline constexpr auto kStickerBucket = "stickers";

[[nodiscard]] MiHttpReply handle(MiDevContext& ctx, const MiHttpRequest& req);
// True for the routes that need no apikey: signed and public downloads.
[[nodiscard]] bool isOpenRoute(const MiHttpRequest& req);
} // namespace MiStorageRoutes
