/*
 * Serves loopback HTTP for tests. Each connection's bytes are buffered per socket and split into
 * requests once the headers and the Content-Length body are in. Each request is recorded, then
 * answered by a queued reply or by the handler, or parked in held_. Parked requests hold a
 * QPointer to their socket, so release() skips a connection that closed meanwhile. Sockets are
 * parented to the stub, and their buffers are dropped when they are destroyed.
 */
#include "http_stub.h"

#include <QBuffer>
#include <QImage>

QByteArray MiHttpStub::Request::header(const QByteArray& name) const {
    // Names compare case-insensitively and the first match wins; a missing header yields an empty
    // array.
    for (const auto& [key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

QString MiHttpStub::Request::path() const {
    // Keeps everything before the first '?', so a target without a query is returned whole.
    return QString::fromLatin1(target).section(QLatin1Char('?'), 0, 0);
}

MiHttpStub::MiHttpStub(Handler handler) : handler_(std::move(handler)) {
    // Port 0 lets the system pick a free port, which url() reads back.
    server_.listen(QHostAddress::LocalHost, 0);
    connect(&server_, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = server_.nextPendingConnection()) {
            socket->setParent(this);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onRead(socket); });
            connect(socket, &QObject::destroyed, this, [this, socket] { buffers_.remove(socket); });
        }
    });
}

QUrl MiHttpStub::url(const QString& pathAndQuery) const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(server_.serverPort()).arg(pathAndQuery));
}

void MiHttpStub::reply(int status, QByteArray body) {
    replies_.append({status, std::move(body)});
}

void MiHttpStub::release(const Reply& reply) {
    // Held entries are taken oldest first, and those whose socket is gone are discarded. Only the
    // first live one is answered; with none live, the reply goes nowhere.
    while (!held_.isEmpty()) {
        const auto [socket, request] = held_.takeFirst();
        if (socket) {
            write(socket, reply);
            return;
        }
    }
}

void MiHttpStub::release() {
    hold = false;
    // held_ is swapped out first because answer() may park a request again when neither a queued
    // reply nor the handler answers it.
    const auto held = std::exchange(held_, {});
    for (const auto& [socket, request] : held)
        if (socket)
            answer(socket, request);
}

QByteArray MiHttpStub::png(QSize size, QColor colour) {
    QImage image(size, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer out(&bytes);
    out.open(QIODevice::WriteOnly);
    image.save(&out, "PNG");
    return bytes;
}

std::optional<MiHttpStub::Reply> MiHttpStub::picture(const Request& request, QColor colour) {
    const QString path = request.path();
    if (!path.startsWith(QLatin1String("/img/")))
        return std::nullopt;
    // For /img/40x30/a.png, section 2 is "40x30", giving a 40 by 30 picture; a missing or
    // non-numeric part becomes 0.
    const QStringList size = path.section(QLatin1Char('/'), 2, 2).split(QLatin1Char('x'));
    // close is set, so each picture ends its connection.
    return Reply{200, png(QSize(size.value(0).toInt(), size.value(1).toInt()), colour), "image/png", true};
}

void MiHttpStub::onRead(QTcpSocket* socket) {
    QByteArray& buffer = buffers_[socket];
    buffer += socket->readAll();
    // More than one request may have arrived on a kept-open connection.
    for (;;) {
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
        // The headers are in but the body is not; the bytes stay buffered for the next readyRead.
        if (buffer.size() < end + 4 + length)
            return;
        request.body = buffer.mid(end + 4, length);
        // Only this request's bytes are removed, leaving a pipelined next request for the loop.
        buffer.remove(0, end + 4 + length);
        requests.append(request);
        emit requested(request.path());
        // While hold is set, every request is parked, even with replies queued; release() later
        // feeds them through answer(), queue first.
        if (hold)
            held_.append({QPointer<QTcpSocket>(socket), request});
        else
            answer(socket, request);
    }
}

void MiHttpStub::answer(QTcpSocket* socket, const Request& request) {
    // Queued replies take priority over the handler and are used in the order reply() added them.
    if (!replies_.isEmpty()) {
        write(socket, replies_.takeFirst());
        return;
    }
    if (handler_) {
        if (const auto reply = handler_(request)) {
            write(socket, *reply);
            return;
        }
    }
    held_.append({QPointer<QTcpSocket>(socket), request});
}

void MiHttpStub::write(QTcpSocket* socket, const Reply& reply) {
    // The reason phrase is always "X"; Content-Length is the body size, so a keep-alive client can
    // find where the reply ends.
    socket->write("HTTP/1.1 " + QByteArray::number(reply.status) + " X\r\nContent-Type: " + reply.contentType +
                  "\r\nContent-Length: " + QByteArray::number(reply.body.size()) +
                  (reply.close ? "\r\nConnection: close" : "") + "\r\n\r\n" + reply.body);
    if (reply.close)
        socket->disconnectFromHost();
}
