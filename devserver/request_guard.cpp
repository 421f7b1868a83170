/*
 * Watches the raw bytes of each accepted TCP connection ahead of Qt HttpServer's reader, and
 * enforces header and body size limits. MiGuardedTcpServer attaches a MiRequestGuard as a child of
 * each new socket. The guard peeks without consuming and follows each request through the Head,
 * Body, Chunked and Refused states. When a header or body is too large, it writes its own HTTP
 * response, discards further input and disconnects after a linger. requestDone moves a guard out
 * of Chunked back to reading heads.
 */
#include "request_guard.h"

#include "rest_routes.h"

#include <QJsonObject>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <limits>

using namespace Qt::StringLiterals;

namespace {
// How long a refused connection is drained before it is cut: a client that is
// still sending reads the refusal instead of a reset.
constexpr int kLingerMs = 2000;

// Only 413 and 431 reach _refuse from this file; any other status would be labelled Bad Request.
QByteArray reasonPhrase(int status) {
    switch (status) {
    case 413:
        return "Payload Too Large";
    case 431:
        return "Request Header Fields Too Large";
    default:
        return "Bad Request";
    }
}
} // namespace

namespace MiBodyLimit {

// Object uploads get kUpload, but signing paths under /storage/v1/object/sign/ do not; every other
// path gets kJson.
qint64 forPath(const QString& path) {
    const bool upload = path.startsWith(u"/storage/v1/object/"_s) && !path.startsWith(u"/storage/v1/object/sign/"_s);
    return upload ? kUpload : kJson;
}

// REST paths get a PostgREST-shaped PGRST413 error that states the limit; all other paths get a
// storage-style JSON body.
MiHttpReply tooLarge(const QString& path) {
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

// The guard's Qt parent is the socket, so it is destroyed along with the socket.
QTcpSocket* MiGuardedTcpServer::nextPendingConnection() {
    QTcpSocket* socket = QTcpServer::nextPendingConnection();
    // Connected before Qt HttpServer connects its own reader, so it runs first.
    if (socket)
        new MiRequestGuard(socket);
    return socket;
}

// Only direct children of the socket are searched for the guard.
void MiGuardedTcpServer::requestDone(QTcpSocket* socket) {
    if (auto* guard = socket->findChild<MiRequestGuard*>(QString(), Qt::FindDirectChildrenOnly))
        guard->requestDone();
}

MiRequestGuard::MiRequestGuard(QTcpSocket* socket) : QObject(socket), socket_(socket) {
    connect(socket, &QTcpSocket::readyRead, this, &MiRequestGuard::_onReadyRead);
}

// Chunk boundaries are not parsed, so the end of a chunked body cannot be seen from the bytes;
// counting stops only here.
void MiRequestGuard::requestDone() {
    if (state_ == State::Chunked)
        state_ = State::Head;
}

void MiRequestGuard::_onReadyRead() {
    // Qt reads everything on each readyRead, so what is unread now is new.
    QByteArray data = socket_->peek(socket_->bytesAvailable());
    while (!data.isEmpty()) {
        switch (state_) {
        case State::Refused:
            return;
        case State::Chunked:
            // Counts raw bytes, chunk framing included, against limit_, across every later
            // readyRead.
            remaining_ += data.size();
            if (remaining_ > limit_)
                _refuse(MiBodyLimit::tooLarge(path_));
            return;
        case State::Body: {
            // With Content-Length 10 and 25 bytes arriving, 10 are taken, the state returns to
            // Head, and the other 15 are read as the next request's head.
            const qint64 take = std::min<qint64>(remaining_, data.size());
            remaining_ -= take;
            data.remove(0, take);
            if (remaining_ == 0)
                state_ = State::Head;
            break;
        }
        case State::Head: {
            // before marks where the new data starts inside head_. If head_ held 100 bytes and the
            // terminator ends at 120, the body starts at data index 24.
            const qsizetype before = head_.size();
            head_ += data;
            const qsizetype end = head_.indexOf("\r\n\r\n");
            // Refused when no terminator has been found and head_ is already over the cap, or when
            // the terminator lies beyond the cap.
            if ((end < 0 && head_.size() > kMaxHeaderBytes) || end > kMaxHeaderBytes) {
                _refuse(MiHttpReply::json(431, QJsonObject{{u"message"_s, u"Request header fields too large"_s}}));
                return;
            }
            if (end < 0)
                return;
            const QList<QByteArray> lines = head_.left(end).split('\n');
            data = data.mid(end + 4 - before);
            head_.clear();
            const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
            // The path is percent-decoded and its query string removed, so the body limit is
            // chosen from the decoded path.
            path_ = QUrl::fromPercentEncoding(requestLine.value(1).split('?').value(0));
            limit_ = MiBodyLimit::forPath(path_);
            qint64 length = 0;
            bool chunked = false;
            for (const QByteArray& line : lines.mid(1)) {
                const qsizetype colon = line.indexOf(':');
                const QByteArray name = line.left(colon).trimmed().toLower();
                const QByteArray value = line.mid(colon + 1).trimmed();
                // Lines without a colon, or with one at the very start, are skipped.
                if (colon <= 0)
                    continue;
                if (name == "content-length") {
                    bool ok = false;
                    length = value.toLongLong(&ok);
                    // An unparsable or negative Content-Length becomes the maximum qint64, which
                    // exceeds every limit and is refused.
                    if (!ok || length < 0)
                        length = std::numeric_limits<qint64>::max();
                } else if (name == "transfer-encoding" && value.toLower().contains("chunked")) {
                    chunked = true;
                }
            }
            if (length > limit_) {
                _refuse(MiBodyLimit::tooLarge(path_));
                return;
            }
            if (chunked) {
                state_ = State::Chunked;
                remaining_ = 0;
            } else {
                state_ = State::Body;
                remaining_ = length;
                if (remaining_ == 0)
                    state_ = State::Head;
            }
            break;
        }
        }
    }
}

// Setting Refused makes every later _onReadyRead return at once.
void MiRequestGuard::_refuse(const MiHttpReply& reply) {
    state_ = State::Refused;
    // Qt's parser gets nothing more; what it already buffered is dropped unread.
    disconnect(socket_, &QTcpSocket::readyRead, nullptr, nullptr);
    // A read transaction still open on the socket is committed before the buffered bytes are
    // skipped.
    if (socket_->isTransactionStarted())
        socket_->commitTransaction();
    socket_->skip(socket_->bytesAvailable());

    // The reply's own headers are written as given. CORS and Connection: close are always added,
    // and Content-Length comes from the body size.
    QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
    for (const auto& [k, v] : reply.headers)
        out += k + ": " + v + "\r\n";
    out += "Access-Control-Allow-Origin: *\r\nConnection: close\r\nContent-Length: " +
           QByteArray::number(reply.body.size()) + "\r\n\r\n" + reply.body;
    socket_->write(out);

    // A QPointer, because the socket may be deleted before the lambda or the timer runs.
    QPointer<QTcpSocket> socket = socket_;
    connect(socket_, &QTcpSocket::readyRead, this, [socket] {
        if (socket)
            socket->skip(socket->bytesAvailable());
    });
    // The timer's context is the socket, so it does not fire once the socket is destroyed.
    QTimer::singleShot(kLingerMs, socket_, [socket] {
        if (socket)
            socket->disconnectFromHost();
    });
}
