#pragma once

#include "http_types.h"

// How large a request body may be, by path, and the reply that refuses one.
namespace MiBodyLimit {
inline constexpr qint64 kJson = 1 << 20;
inline constexpr qint64 kUpload = 20 << 20;
[[nodiscard]] qint64 forPath(const QString& path);
[[nodiscard]] MiHttpReply tooLarge(const QString& path);
} // namespace MiBodyLimit
