/*
 * Tests point a client at url() and queue replies with reply() before the call that needs them.
 * Each socket's bytes gather in buffers_ until the headers and the Content-Length body are
 * complete. onRead then records the request and takes replies_ first in, first out. If replies_ is
 * empty, it parks the socket in held_ for release().
 */
#pragma once

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QHash>
#include <QTcpServer>
#include <QUrl>
#include <QTcpSocket>

// A loopback HTTP/1.1 responder for tests: records each request and answers
// with the next canned reply, or holds the connection open when none is left.
class MiniServer : public QObject {
    Q_OBJECT
  public:
    struct Request {
        QByteArray method;
        QByteArray target;
        QList<std::pair<QByteArray, QByteArray>> headers;
        QByteArray body;
        // Case-insensitive lookup where the first matching header wins; a missing header gives an
        // empty array.
        [[nodiscard]] QByteArray header(const QByteArray& name) const {
            for (const auto& [key, value] : headers)
                if (key.compare(name, Qt::CaseInsensitive) == 0)
                    return value;
            return {};
        }
    };

    MiniServer() {
        // Port 0 lets the OS choose a free port, which url() reads back.
        server_.listen(QHostAddress::LocalHost, 0);
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (auto* socket = server_.nextPendingConnection()) {
                socket->setParent(this);
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onRead(socket); });
            }
        });
    }

    [[nodiscard]] QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort())); }

    void reply(int status, QByteArray body) { replies_.append({status, std::move(body)}); }
    /// Answers the oldest request that is still waiting for a reply.
    void release(int status, const QByteArray& body) {
        while (!held_.isEmpty()) {
            // A destroyed socket reads as null through QPointer and is skipped, so the oldest live
            // socket gets the reply; with none left, the reply is dropped.
            auto socket = held_.takeFirst();
            if (socket) {
                write(socket, status, body);
                return;
            }
        }
    }

    QList<Request> requests;

  private:
    void onRead(QTcpSocket* socket) {
        auto& buffer = buffers_[socket];
        buffer += socket->readAll();
        // Nothing is parsed until the blank line ending the headers arrives; partial data waits in
        // the buffer for the next readyRead.
        const auto end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        Request request;
        const auto lines = buffer.left(end).split('\n');
        const auto first = lines.first().trimmed().split(' ');
        request.method = first.value(0);
        request.target = first.value(1);
        qsizetype length = 0;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const auto colon = lines[i].indexOf(':');
            const auto name = lines[i].left(colon).trimmed();
            const auto value = lines[i].mid(colon + 1).trimmed();
            request.headers.append({name, value});
            if (name.compare("content-length", Qt::CaseInsensitive) == 0)
                length = value.toLongLong();
        }
        // Example: headers ending at index 100 with Content-Length 5 need 109 buffered bytes; with
        // fewer, parsing waits for more data.
        if (buffer.size() < end + 4 + length)
            return;
        request.body = buffer.mid(end + 4, length);
        // Only the consumed request is removed, so any bytes that follow stay buffered.
        buffer.remove(0, end + 4 + length);
        requests.append(request);
        if (replies_.isEmpty()) {
            held_.append(socket); // the client sees no reply until release()
            return;
        }
        const auto [status, body] = replies_.takeFirst();
        write(socket, status, body);
    }

    static void write(QTcpSocket* socket, int status, const QByteArray& body) {
        socket->write("HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Type: application/json\r\n" +
                      "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    }

    QTcpServer server_;
    QList<std::pair<int, QByteArray>> replies_;
    QHash<QTcpSocket*, QByteArray> buffers_;
    // QPointer, because a held socket may be destroyed before release() reaches it.
    QList<QPointer<QTcpSocket>> held_;
};
