#pragma once

#include "http_types.h"

#include <QObject>

class QTcpSocket;

// One client connection's HTTP/1.1 framing. A request is read only once the
// one before it is answered, so pipelined requests are answered in order
// however long a reply is held. A head over kMaxHeaderBytes, or a body over
// its path's limit, is refused before the rest is read. A WebSocket upgrade
// is offered with its head still unread in the socket, so that a WebSocket
// server can take the socket over and read the handshake itself.
class MiHttpConnection : public QObject {
    Q_OBJECT
  public:
    static constexpr qsizetype kMaxHeaderBytes = 64 << 10;

    // Becomes a child of `socket`, and deletes the socket once the peer is gone.
    explicit MiHttpConnection(QTcpSocket* socket);

    // Answers the request handed out last; ignored when there is none.
    void reply(const MiHttpReply& reply);
    // Lets go of the socket, the upgrade's head unread in it, and deletes itself later.
    [[nodiscard]] QTcpSocket* handOver();

  Q_SIGNALS:
    // A whole request; reply() answers it, now or later.
    void requestReady(const MiHttpRequest& request);
    // A bodiless `Upgrade: websocket` request; handOver() or reply() answers it.
    void upgradeRequested(const MiHttpRequest& request);

  private:
    enum class State { Head, Body, ChunkSize, ChunkData, ChunkEnd, Trailer, Answering, Draining, Closed };

    void _read();
    // Each step takes what it can from the socket; false when it must wait for more.
    bool _readHead();
    bool _readBody();
    bool _readChunkSize();
    bool _readChunkEnd();
    bool _readTrailer();
    void _deliver();
    // Answers and closes, dropping everything sent until then.
    void _refuse(const MiHttpReply& reply);
    void _write(const MiHttpReply& reply, bool close);

    QTcpSocket* socket_;
    State state_ = State::Head;
    MiHttpRequest request_;
    bool headOnly_ = false;
    bool keepAlive_ = true;
    bool http10_ = false;
    bool reading_ = false;
    qint64 limit_ = 0;
    qint64 remaining_ = 0; // of the body, the chunk, or the trailer's allowance
};
