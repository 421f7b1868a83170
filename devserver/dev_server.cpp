#include "dev_server.h"

#include "auth_routes.h"
#include "dev_routes.h"
#include "function_routes.h"
#include "rest_routes.h"
#include "storage_routes.h"

#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonObject>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>

using namespace Qt::StringLiterals;

namespace {
constexpr qsizetype kMaxJsonBody = 1 << 20;
constexpr qsizetype kMaxUploadBody = 20 << 20;

QByteArray methodName(QHttpServerRequest::Method m)
{
    switch (m) {
    case QHttpServerRequest::Method::Get: return "GET";
    case QHttpServerRequest::Method::Put: return "PUT";
    case QHttpServerRequest::Method::Delete: return "DELETE";
    case QHttpServerRequest::Method::Post: return "POST";
    case QHttpServerRequest::Method::Head: return "HEAD";
    case QHttpServerRequest::Method::Options: return "OPTIONS";
    case QHttpServerRequest::Method::Patch: return "PATCH";
    default: return "OTHER";
    }
}

} // namespace

MiDevServer::MiDevServer(MiDevContext &ctx, QObject *parent)
    : QAbstractHttpServer(parent)
    , _ctx(ctx)
    , _hub(ctx, this)
{
    ctx.hub = &_hub;
    connect(this, &QAbstractHttpServer::newWebSocketConnection, this, [this] {
        while (hasPendingWebSocketConnections())
            _hub.accept(nextPendingWebSocketConnection());
    });
}

MiHttpReply MiDevServer::dispatch(const MiHttpRequest &req)
{
    if (req.method == "OPTIONS")
        return MiHttpReply::empty(204);
    const QString &path = req.path;
    if (path.startsWith(u"/_dev/"_s)) {
        if (!_ctx.config.devApi)
            return MiHttpReply::json(404, QJsonObject{{u"error"_s, u"not found"_s}});
    }
    if (_ctx.faults.failCount > 0 && path.startsWith(_ctx.faults.failPath) && !path.startsWith(u"/_dev/"_s)) {
        --_ctx.faults.failCount;
        return MiHttpReply::json(_ctx.faults.failStatus,
                                 QJsonObject{{u"code"_s, u"DEV_FAULT"_s},
                                             {u"message"_s, u"failure injected by the development server"_s},
                                             {u"details"_s, QJsonValue::Null},
                                             {u"hint"_s, QJsonValue::Null}});
    }
    const bool open = path.startsWith(u"/storage/v1/"_s) && MiStorageRoutes::isOpenRoute(req);
    if (!open && QString::fromLatin1(req.header("apikey")) != _ctx.config.anonKey) {
        const bool missing = req.header("apikey").isEmpty();
        return MiHttpReply::json(401, QJsonObject{{u"message"_s, missing ? u"No API key found in request"_s
                                                                         : u"Invalid API key"_s},
                                                  {u"hint"_s, missing ? u"No `apikey` request header or url param was found."_s
                                                                      : u"Double check the provided API key."_s}});
    }
    const bool upload = path.startsWith(u"/storage/v1/object/"_s) && !path.startsWith(u"/storage/v1/object/sign/"_s);
    if (req.body.size() > (upload ? kMaxUploadBody : kMaxJsonBody)) {
        if (path.startsWith(u"/rest/v1/"_s))
            return MiRestRoutes::error({413, u"PGRST413"_s, u"Payload Too Large"_s,
                                        u"The request body is larger than %1 bytes"_s.arg(kMaxJsonBody), {}});
        return MiHttpReply::json(413, QJsonObject{{u"statusCode"_s, u"413"_s},
                                                  {u"error"_s, u"Payload too large"_s},
                                                  {u"message"_s, u"The object exceeded the maximum allowed size"_s}});
    }
    if (path.startsWith(u"/rest/v1/"_s))
        return MiRestRoutes::handle(_ctx, req);
    if (path.startsWith(u"/auth/v1/"_s))
        return MiAuthRoutes::handle(_ctx, req);
    if (path.startsWith(u"/storage/v1/"_s))
        return MiStorageRoutes::handle(_ctx, req);
    if (path.startsWith(u"/functions/v1/"_s))
        return MiFunctionRoutes::handle(_ctx, req);
    if (path.startsWith(u"/_dev/"_s))
        return MiDevRoutes::handle(_ctx, req);
    if (path == u"/realtime/v1/websocket"_s)
        return MiHttpReply::json(400, QJsonObject{{u"error"_s, u"WebSocket upgrade expected"_s}});
    return MiHttpReply::json(404, QJsonObject{{u"message"_s, u"no Route matched with those values"_s}});
}

bool MiDevServer::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket)
{
    // Replies and realtime frames are small and latency-bound: without this, Nagle
    // holds a frame back until the peer acknowledges the one before it.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // Qt 6.4 upgrades a WebSocket request only when this returns true without
    // answering; returning false sends it to missingHandler, which refuses it.
    if (request.value("upgrade").compare("websocket", Qt::CaseInsensitive) == 0)
        return websocketAllowed(request);
    MiHttpRequest req;
    req.method = methodName(request.method());
    req.rawPath = request.url().path(QUrl::FullyEncoded).toUtf8();
    req.path = request.url().path(QUrl::FullyDecoded);
    req.rawQuery = request.url().query(QUrl::FullyEncoded).toUtf8();
    for (const auto &h : request.headers())
        req.headers.append({h.first, h.second});
    req.body = request.body();

    const MiHttpReply reply = dispatch(req);
    auto responder = makeResponder(request, socket);
    const int delay = req.path.startsWith(u"/_dev/"_s) ? 0 : _ctx.faults.delayMs;
    if (delay <= 0) {
        write(responder, reply);
        return true;
    }
    // The responder keeps a pointer to the socket: answer only if it is still there.
    auto held = std::make_shared<QHttpServerResponder>(std::move(responder));
    _ctx.holdReply(delay, [self = QPointer<MiDevServer>(this), held, reply, guard = QPointer<QTcpSocket>(socket)] {
        if (self && guard)
            self->write(*held, reply);
    });
    return true;
}

void MiDevServer::write(QHttpServerResponder &responder, const MiHttpReply &reply)
{
    responder.writeStatusLine(static_cast<QHttpServerResponder::StatusCode>(reply.status));
    for (const auto &[k, v] : reply.headers)
        responder.writeHeader(k, v);
    responder.writeHeader("Access-Control-Allow-Origin", "*");
    responder.writeHeader("Access-Control-Allow-Headers",
                          "apikey, authorization, x-client-info, content-type, accept-profile, content-profile, "
                          "prefer, range, x-supabase-api-version, x-retry-count, x-upsert, x-region");
    responder.writeHeader("Access-Control-Allow-Methods", "GET, POST, PUT, PATCH, DELETE, OPTIONS, HEAD");
    responder.writeHeader("Access-Control-Expose-Headers", "Content-Range, X-Supabase-Api-Version, x-relay-error");
    responder.writeHeader("Content-Length", QByteArray::number(reply.body.size()));
    responder.writeBody(reply.body);
}

bool MiDevServer::websocketAllowed(const QHttpServerRequest &request) const
{
    if (request.url().path() != u"/realtime/v1/websocket"_s)
        return false;
    QString key = QUrlQuery(request.url()).queryItemValue(u"apikey"_s, QUrl::FullyDecoded);
    if (key.isEmpty())
        key = QString::fromLatin1(request.value("x-api-key"));
    return key == _ctx.config.anonKey;
}

void MiDevServer::missingHandler(const QHttpServerRequest &request, QTcpSocket *socket)
{
    auto responder = makeResponder(request, socket);
    if (request.value("upgrade").compare("websocket", Qt::CaseInsensitive) == 0
        && request.url().path() == u"/realtime/v1/websocket"_s) {
        const bool missing = QUrlQuery(request.url()).queryItemValue(u"apikey"_s).isEmpty()
            && request.value("x-api-key").isEmpty();
        write(responder, MiHttpReply::json(401, QJsonObject{{u"error"_s, missing ? u"API key is missing"_s
                                                                                 : u"Invalid API key"_s}}));
        return;
    }
    write(responder, MiHttpReply::json(404, QJsonObject{{u"message"_s, u"not found"_s}}));
}
