#pragma once

#include "http_types.h"

#include <QPointer>
#include <QTcpServer>

class QTcpSocket;

// How large a request body may be, by path, and the reply that refuses one.
namespace MiBodyLimit {
inline constexpr qint64 kJson = 1 << 20;
inline constexpr qint64 kUpload = 20 << 20;
[[nodiscard]] qint64 forPath(const QString& path);
[[nodiscard]] MiHttpReply tooLarge(const QString& path);
} // namespace MiBodyLimit

// A listening socket whose connections are watched before Qt HttpServer reads
// them. Qt 6.4 hands a request to the server only once its whole body is in
// memory, and offers no hook that sees the headers first; so the guard reads
// each connection's bytes ahead of Qt (peeking, never taking them), and a
// Content-Length over the path's limit is refused while the body is still
// unread. A chunked body has no length: it is counted as it arrives and
// refused once it passes the limit.
class MiGuardedTcpServer : public QTcpServer {
    Q_OBJECT
  public:
    using QTcpServer::QTcpServer;

    QTcpSocket* nextPendingConnection() override;
    // Qt handed a complete request on the socket to the server.
    static void requestDone(QTcpSocket* socket);
};

// One connection's framing as far as the limits need it.
class MiRequestGuard : public QObject {
    Q_OBJECT
  public:
    static constexpr qsizetype kMaxHeaderBytes = 64 << 10;

    explicit MiRequestGuard(QTcpSocket* socket);
    void requestDone();

  private:
    void _onReadyRead();
    // Answers, drops what Qt buffered, and discards the rest of the body.
    void _refuse(const MiHttpReply& reply);

    enum class State { Head, Body, Chunked, Refused } state_ = State::Head;
    QTcpSocket* socket_;
    QByteArray head_;
    QString path_;
    qint64 remaining_ = 0;
    qint64 limit_ = 0;
};
