#pragma once

#include <optional>

#include <QByteArray>
#include <QString>
#include <QUrl>

namespace supabase {

/// Whether `path` names an object inside a bucket and nothing else: relative,
/// slash-separated, with no empty, "." or ".." segment, no backslash, no
/// scheme and no control character. Paths come from rows other people
/// write; anything else could address a file outside the bucket or another
/// endpoint altogether.
[[nodiscard]] bool isObjectPath(const QString& path);

/// `path` with each segment percent-encoded and the slashes kept.
[[nodiscard]] QString encodeObjectPath(const QString& path);

/// The address a signed-URL reply gives for an object of `bucket`: the
/// storage base URL (`storageBase`, ending in "/storage/v1") followed by the
/// reply's "signedURL", encoded as encodeURI would. None unless that is a
/// signing path of an object in `bucket`, so a reply cannot send the picture
/// loader anywhere else.
[[nodiscard]] std::optional<QUrl> signedUrlFromReply(const QUrl& storageBase, const QString& bucket,
                                                     const QByteArray& body);

} // namespace supabase
