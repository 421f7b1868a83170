#pragma once

#include "dev_context.h"
#include "realtime_hub.h"

#include <QAbstractHttpServer>

#include <memory>

class QTcpSocket;

// One port for everything: REST, auth, storage, functions, the dev API, and the
// realtime WebSocket upgrade.
class MiDevServer : public QAbstractHttpServer {
    Q_OBJECT
  public:
    MiDevServer(MiDevContext& ctx, QObject* parent = nullptr);

    // Listens through MiGuardedTcpServer, so oversized bodies are refused unread.
    quint16 listenGuarded(const QHostAddress& address, quint16 port);
    [[nodiscard]] MiHttpReply dispatch(const MiHttpRequest& req);

  protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

  private:
    void _write(QHttpServerResponder& responder, const MiHttpReply& reply, bool cors = true, bool preflight = false);
    [[nodiscard]] MiHttpReply _route(const MiHttpRequest& req);
    [[nodiscard]] bool _websocketAllowed(const QHttpServerRequest& request) const;

    MiDevContext& ctx_;
    MiRealtimeHub hub_;
};
