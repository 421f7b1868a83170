// The storage service's reply to a signing request: whatever it holds, the
// address it gives is a signing address of an object in the bucket on the
// project's own server, or there is none.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "storage_path.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto body = QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    static const QUrl base(QStringLiteral("http://127.0.0.1:54321/storage/v1"));
    static const QString bucket = QStringLiteral("chat-media");
    const auto url = supabase::signedUrlFromReply(base, bucket, body);
    if (!url)
        return 0;
    if (!url->isValid() || url->scheme() != base.scheme() || url->host() != base.host() || url->port() != base.port() ||
        !url->userInfo().isEmpty() || url->hasFragment())
        std::abort();
    const QString prefix = QStringLiteral("/storage/v1/object/sign/chat-media/");
    const QString path = url->path(QUrl::FullyDecoded);
    if (!path.startsWith(prefix) || !supabase::isObjectPath(path.mid(prefix.size())))
        std::abort();
    // What goes on the wire has no segment a server would resolve.
    for (const auto& segment : url->path(QUrl::FullyEncoded).split(QLatin1Char('/')))
        if (segment == QLatin1String(".") || segment == QLatin1String("..") || segment.contains(QLatin1Char('\\')))
            std::abort();
    return 0;
}
