#pragma once

#include "dev_context.h"
#include "realtime_hub.h"

#include <QTcpServer>
#include <QWebSocketServer>

class MiHttpConnection;

// One port for everything: REST, auth, storage, functions, the dev API, and the
// realtime WebSocket upgrade.
class MiDevServer : public QObject {
    Q_OBJECT
  public:
    MiDevServer(MiDevContext& ctx, QObject* parent = nullptr);

    // The port bound (a free one for 0), or 0 when it cannot listen.
    quint16 listen(const QHostAddress& address, quint16 port);
    [[nodiscard]] MiHttpReply dispatch(const MiHttpRequest& req);

  private:
    void _accept();
    void _serve(MiHttpConnection* connection, const MiHttpRequest& req);
    void _upgrade(MiHttpConnection* connection, const MiHttpRequest& req);
    [[nodiscard]] MiHttpReply _route(const MiHttpRequest& req);

    MiDevContext& ctx_;
    MiRealtimeHub hub_;
    QWebSocketServer websockets_;
    QTcpServer tcp_;
};
