/*
 * Chooses how large a request body may be from its path, 20 MiB for storage object uploads and 1
 * MiB for everything else, and builds the 413 reply that refuses a larger one.
 */
#include "body_limit.h"

#include "rest_routes.h"

#include <QJsonObject>

using namespace Qt::StringLiterals;

namespace MiBodyLimit {

qint64 forPath(const QString& path) {
    // Signing URLs sits under the object prefix but carries a small JSON body, so it keeps the
    // JSON limit.
    const bool upload = path.startsWith(u"/storage/v1/object/"_s) && !path.startsWith(u"/storage/v1/object/sign/"_s);
    return upload ? kUpload : kJson;
}

MiHttpReply tooLarge(const QString& path) {
    // REST paths get the PostgREST error layout with the limit in its message; other paths get the
    // storage layout.
    if (path.startsWith(u"/rest/v1/"_s))
        return MiRestRoutes::error({413,
                                    u"PGRST413"_s,
                                    u"Payload Too Large"_s,
                                    u"The request body is larger than %1 bytes"_s.arg(forPath(path)),
                                    {}});
    return MiHttpReply::json(413, QJsonObject{{u"statusCode"_s, u"413"_s},
                                              {u"error"_s, u"Payload too large"_s},
                                              {u"message"_s, u"The object exceeded the maximum allowed size"_s}});
}

} // namespace MiBodyLimit
