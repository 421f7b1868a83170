#include "dev_server.h"

#include "auth_routes.h"
#include "body_limit.h"
#include "dev_routes.h"
#include "function_routes.h"
#include "http_connection.h"
#include "rest_routes.h"
#include "storage_routes.h"

#include <QJsonObject>
#include <QPointer>
#include <QTcpSocket>
#include <QUrlQuery>

#include <algorithm>
#include <memory>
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

// Every reply outside the dev API may be read by a web page.
MiHttpReply withCors(MiHttpReply reply, bool preflight) {
    reply.headers.emplaceBack("Access-Control-Allow-Origin", "*");
    // What a browser may send is its preflight's question only; every reply
    // carries the rest (Qt's HTTP client reads a header one byte at a time).
    if (preflight) {
        reply.headers.emplaceBack(
            "Access-Control-Allow-Headers",
            "apikey, authorization, x-client-info, content-type, accept-profile, content-profile, "
            "prefer, range, x-supabase-api-version, x-retry-count, x-upsert, x-region");
        reply.headers.emplaceBack("Access-Control-Allow-Methods", "GET, POST, PUT, PATCH, DELETE, OPTIONS, HEAD");
    }
    reply.headers.emplaceBack("Access-Control-Expose-Headers", "Content-Range, X-Supabase-Api-Version, x-relay-error");
    return reply;
}

} // namespace

MiDevServer::MiDevServer(MiDevContext& ctx, QObject* parent)
    : QObject(parent), ctx_(ctx), hub_(ctx, this),
      websockets_(u"mireo_devserver"_s, QWebSocketServer::NonSecureMode, this), tcp_(this) {
    ctx.hub = &hub_;
    connect(&websockets_, &QWebSocketServer::newConnection, this, [this] {
        while (websockets_.hasPendingConnections())
            hub_.accept(std::unique_ptr<QWebSocket>(websockets_.nextPendingConnection()));
    });
    connect(&tcp_, &QTcpServer::newConnection, this, &MiDevServer::_accept);
}

quint16 MiDevServer::listen(const QHostAddress& address, quint16 port) {
    return tcp_.listen(address, port) ? tcp_.serverPort() : 0;
}

void MiDevServer::_accept() {
    while (QTcpSocket* socket = tcp_.nextPendingConnection()) {
        // Replies and realtime frames are small and latency-bound: without this, Nagle
        // holds a frame back until the peer acknowledges the one before it.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        auto* connection = new MiHttpConnection(socket);
        connect(connection, &MiHttpConnection::requestReady, this,
                [this, connection](const MiHttpRequest& req) { _serve(connection, req); });
        connect(connection, &MiHttpConnection::upgradeRequested, this,
                [this, connection](const MiHttpRequest& req) { _upgrade(connection, req); });
    }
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
    // The connection refuses these before reading them; dispatch() checks
    // again for callers that hand it a request themselves.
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

void MiDevServer::_serve(MiHttpConnection* connection, const MiHttpRequest& req) {
    MiHttpReply reply = dispatch(req);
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
        connection->reply(dev ? reply : withCors(reply, preflight));
        return;
    }
    // Answered only if the client is still there when the delay is over.
    ctx_.holdReply(delay, [connection = QPointer<MiHttpConnection>(connection), reply = withCors(reply, preflight)] {
        if (connection)
            connection->reply(reply);
    });
}

void MiDevServer::_upgrade(MiHttpConnection* connection, const MiHttpRequest& req) {
    if (req.path != u"/realtime/v1/websocket"_s) {
        connection->reply(withCors(MiHttpReply::json(404, QJsonObject{{u"message"_s, u"not found"_s}}), false));
        return;
    }
    const QUrlQuery query(QString::fromUtf8(req.rawQuery));
    QString key = query.queryItemValue(u"apikey"_s, QUrl::FullyDecoded);
    if (key.isEmpty())
        key = QString::fromLatin1(req.header("x-api-key"));
    if (key == ctx_.config.anonKey) {
        // The WebSocket server reads the handshake, still unread, from the socket itself.
        websockets_.handleConnection(connection->handOver());
        return;
    }
    const bool missing = query.queryItemValue(u"apikey"_s).isEmpty() && req.header("x-api-key").isEmpty();
    connection->reply(withCors(
        MiHttpReply::json(401, QJsonObject{{u"error"_s, missing ? u"API key is missing"_s : u"Invalid API key"_s}}),
        false));
}
