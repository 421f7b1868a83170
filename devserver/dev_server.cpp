#include "dev_server.h"

#include "auth_routes.h"
#include "dev_routes.h"
#include "function_routes.h"
#include "request_guard.h"
#include "rest_routes.h"
#include "storage_routes.h"

#include <algorithm>

#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonObject>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>

#include <optional>

using namespace Qt::StringLiterals;

namespace {

// A statement failed while the request ran: the reply says so in the shape of
// the API that was asked, never as a success.
MiHttpReply databaseError(const QString& path, const QString& failure) {
    if (path.startsWith(u"/storage/v1/"_s))
        return MiHttpReply::json(500, QJsonObject{{u"statusCode"_s, u"500"_s},
                                                  {u"code"_s, u"DatabaseError"_s},
                                                  {u"error"_s, u"internal"_s},
                                                  {u"message"_s, failure}});
    if (path.startsWith(u"/auth/v1/"_s))
        return MiHttpReply::json(500, QJsonObject{{u"code"_s, 500},
                                                  {u"error_code"_s, u"unexpected_failure"_s},
                                                  {u"msg"_s, u"Database error: "_s + failure}});
    return MiRestRoutes::error({500, u"XX000"_s, failure, {}, {}});
}

QByteArray methodName(QHttpServerRequest::Method m) {
    switch (m) {
    case QHttpServerRequest::Method::Get:
        return "GET";
    case QHttpServerRequest::Method::Put:
        return "PUT";
    case QHttpServerRequest::Method::Delete:
        return "DELETE";
    case QHttpServerRequest::Method::Post:
        return "POST";
    case QHttpServerRequest::Method::Head:
        return "HEAD";
    case QHttpServerRequest::Method::Options:
        return "OPTIONS";
    case QHttpServerRequest::Method::Patch:
        return "PATCH";
    default:
        return "OTHER";
    }
}

} // namespace

MiDevServer::MiDevServer(MiDevContext& ctx, QObject* parent) : QAbstractHttpServer(parent), ctx_(ctx), hub_(ctx, this) {
    ctx.hub = &hub_;
    connect(this, &QAbstractHttpServer::newWebSocketConnection, this, [this] {
        while (hasPendingWebSocketConnections())
            hub_.accept(nextPendingWebSocketConnection());
    });
}

quint16 MiDevServer::listenGuarded(const QHostAddress& address, quint16 port) {
    auto* server = new MiGuardedTcpServer(this);
    if (!server->listen(address, port)) {
        delete server;
        return 0;
    }
    bind(server);
    return server->serverPort();
}

MiHttpReply MiDevServer::dispatch(const MiHttpRequest& req) {
    const QString& path = req.path;
    if (path.startsWith(u"/_dev/"_s)) {
        if (!ctx_.config.devApi)
            return MiHttpReply::json(404, QJsonObject{{u"error"_s, u"not found"_s}});
        // Browsers send Origin with every cross-site request; tools and tests
        // send none. A page open in the browser must not reset or sign in.
        if (!req.header("origin").isNull())
            return MiHttpReply::json(403, QJsonObject{{u"error"_s, u"the dev API refuses requests from web pages"_s}});
    } else {
        if (ctx_.requestLog.size() >= MiDevContext::kRequestLogSize)
            ctx_.requestLog.removeFirst();
        ctx_.requestLog.append({req.method, req.rawPath});
    }
    if (req.method == "OPTIONS")
        return MiHttpReply::empty(204);
    (void)ctx_.db.takeFailure();
    // A request's writes are kept together or not at all, and realtime hears
    // of them only once they are kept.
    std::optional<MiDatabase::Transaction> transaction;
    if (req.method != "GET" && req.method != "HEAD")
        transaction.emplace(ctx_.db);
    MiHttpReply reply = _route(req);
    if (const auto failure = ctx_.db.takeFailure())
        return reply.status < 500 ? databaseError(path, *failure) : reply;
    if (transaction && reply.status < 400) {
        if (auto e = transaction->commit())
            return databaseError(path, e->message);
    }
    return reply;
}

MiHttpReply MiDevServer::_route(const MiHttpRequest& req) {
    const QString& path = req.path;
    if (ctx_.faults.failCount > 0 && path.startsWith(ctx_.faults.failPath) && !path.startsWith(u"/_dev/"_s)) {
        --ctx_.faults.failCount;
        return MiHttpReply::json(ctx_.faults.failStatus,
                                 QJsonObject{{u"code"_s, u"DEV_FAULT"_s},
                                             {u"message"_s, u"failure injected by the development server"_s},
                                             {u"details"_s, QJsonValue::Null},
                                             {u"hint"_s, QJsonValue::Null}});
    }
    const bool open = path.startsWith(u"/storage/v1/"_s) && MiStorageRoutes::isOpenRoute(req);
    if (!open && QString::fromLatin1(req.header("apikey")) != ctx_.config.anonKey) {
        const bool missing = req.header("apikey").isEmpty();
        return MiHttpReply::json(
            401, QJsonObject{{u"message"_s, missing ? u"No API key found in request"_s : u"Invalid API key"_s},
                             {u"hint"_s, missing ? u"No `apikey` request header or url param was found."_s
                                                 : u"Double check the provided API key."_s}});
    }
    // The guard refuses most of these unread; this catches what it cannot
    // frame, such as a body that grew past its announced length.
    if (req.body.size() > MiBodyLimit::forPath(path))
        return MiBodyLimit::tooLarge(path);
    if (path.startsWith(u"/rest/v1/"_s))
        return MiRestRoutes::handle(ctx_, req);
    if (path.startsWith(u"/auth/v1/"_s))
        return MiAuthRoutes::handle(ctx_, req);
    if (path.startsWith(u"/storage/v1/"_s))
        return MiStorageRoutes::handle(ctx_, req);
    if (path.startsWith(u"/functions/v1/"_s))
        return MiFunctionRoutes::handle(ctx_, req);
    if (path.startsWith(u"/_dev/"_s))
        return MiDevRoutes::handle(ctx_, req);
    if (path == u"/realtime/v1/websocket"_s)
        return MiHttpReply::json(400, QJsonObject{{u"error"_s, u"WebSocket upgrade expected"_s}});
    return MiHttpReply::json(404, QJsonObject{{u"message"_s, u"no Route matched with those values"_s}});
}

bool MiDevServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
    // Replies and realtime frames are small and latency-bound: without this, Nagle
    // holds a frame back until the peer acknowledges the one before it.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    MiGuardedTcpServer::requestDone(socket);
    // Qt 6.4 upgrades a WebSocket request only when this returns true without
    // answering; returning false sends it to missingHandler, which refuses it.
    if (request.value("upgrade").compare("websocket", Qt::CaseInsensitive) == 0)
        return _websocketAllowed(request);
    MiHttpRequest req;
    req.method = methodName(request.method());
    req.rawPath = request.url().path(QUrl::FullyEncoded).toUtf8();
    req.path = request.url().path(QUrl::FullyDecoded);
    req.rawQuery = request.url().query(QUrl::FullyEncoded).toUtf8();
    for (const auto& h : request.headers())
        req.headers.append({h.first, h.second});
    req.body = request.body();

    MiHttpReply reply = dispatch(req);
    auto responder = makeResponder(request, socket);
    const bool dev = req.path.startsWith(u"/_dev/"_s);
    const bool preflight = req.method == "OPTIONS";
    int delay = dev ? 0 : ctx_.faults.delayMs;
    MiFaults& f = ctx_.faults;
    if (f.loseCount > 0 && !dev && req.path.startsWith(f.losePath) &&
        (f.loseMethod.isEmpty() || f.loseMethod == req.method)) {
        // Done, but the client never learns it: what a reply lost on the way looks like.
        --f.loseCount;
        reply = MiHttpReply::json(503, QJsonObject{{u"message"_s, u"reply lost by the development server"_s}});
        delay = std::max(delay, f.loseDelayMs);
    }
    if (delay <= 0) {
        _write(responder, reply, !dev, preflight);
        return true;
    }
    // The responder keeps a pointer to the socket: answer only if it is still there.
    auto held = std::make_shared<QHttpServerResponder>(std::move(responder));
    ctx_.holdReply(delay,
                   [self = QPointer<MiDevServer>(this), held, reply, preflight, guard = QPointer<QTcpSocket>(socket)] {
                       if (self && guard)
                           self->_write(*held, reply, true, preflight);
                   });
    return true;
}

void MiDevServer::_write(QHttpServerResponder& responder, const MiHttpReply& reply, bool cors, bool preflight) {
    responder.writeStatusLine(static_cast<QHttpServerResponder::StatusCode>(reply.status));
    for (const auto& [k, v] : reply.headers)
        responder.writeHeader(k, v);
    if (!cors) {
        responder.writeHeader("Content-Length", QByteArray::number(reply.body.size()));
        responder.writeBody(reply.body);
        return;
    }
    responder.writeHeader("Access-Control-Allow-Origin", "*");
    // What a browser may send is its preflight's question only; every reply
    // carries the rest (Qt's HTTP client reads a header one byte at a time).
    if (preflight) {
        responder.writeHeader("Access-Control-Allow-Headers",
                              "apikey, authorization, x-client-info, content-type, accept-profile, content-profile, "
                              "prefer, range, x-supabase-api-version, x-retry-count, x-upsert, x-region");
        responder.writeHeader("Access-Control-Allow-Methods", "GET, POST, PUT, PATCH, DELETE, OPTIONS, HEAD");
    }
    responder.writeHeader("Access-Control-Expose-Headers", "Content-Range, X-Supabase-Api-Version, x-relay-error");
    responder.writeHeader("Content-Length", QByteArray::number(reply.body.size()));
    responder.writeBody(reply.body);
}

bool MiDevServer::_websocketAllowed(const QHttpServerRequest& request) const {
    if (request.url().path() != u"/realtime/v1/websocket"_s)
        return false;
    QString key = QUrlQuery(request.url()).queryItemValue(u"apikey"_s, QUrl::FullyDecoded);
    if (key.isEmpty())
        key = QString::fromLatin1(request.value("x-api-key"));
    return key == ctx_.config.anonKey;
}

void MiDevServer::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) {
    MiGuardedTcpServer::requestDone(socket);
    auto responder = makeResponder(request, socket);
    if (request.value("upgrade").compare("websocket", Qt::CaseInsensitive) == 0 &&
        request.url().path() == u"/realtime/v1/websocket"_s) {
        const bool missing =
            QUrlQuery(request.url()).queryItemValue(u"apikey"_s).isEmpty() && request.value("x-api-key").isEmpty();
        _write(responder, MiHttpReply::json(401, QJsonObject{{u"error"_s, missing ? u"API key is missing"_s
                                                                                  : u"Invalid API key"_s}}));
        return;
    }
    _write(responder, MiHttpReply::json(404, QJsonObject{{u"message"_s, u"not found"_s}}));
}
