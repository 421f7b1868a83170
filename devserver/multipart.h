#pragma once

#include <QByteArray>
#include <QPair>

#include <optional>

// The first part of a multipart form that carries a file, as storage-js sends
// a Blob: its content type and bytes; nullopt when the form holds none.
[[nodiscard]] std::optional<QPair<QByteArray, QByteArray>> miFileFromMultipart(const QByteArray& contentType,
                                                                               const QByteArray& body);
