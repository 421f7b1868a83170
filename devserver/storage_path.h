#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace MiStorageRoutes {
// Object path from raw, percent-encoded segments; nullopt for traversal,
// empty or dot segments, encoded slashes, control characters.
[[nodiscard]] std::optional<QString> safeObjectPath(const QList<QByteArray>& rawSegments);
} // namespace MiStorageRoutes
