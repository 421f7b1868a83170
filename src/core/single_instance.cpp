#include "single_instance.h"

#include <QCoroAbstractSocket>
#include <QCoroIODevice>
#include <QHostAddress>
#include <QPointer>
#include <QStringDecoder>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <services/window_manager.h>

namespace {
const QByteArray kShowMessage = QByteArrayLiteral("mi-show");
constexpr int kConnectTimeoutMs = 2000;
// Anything longer than the message is not ours; stop reading it.
constexpr qsizetype kMaxMessageBytes = 256;
} // namespace

MiSingleInstance::MiSingleInstance(services::WindowManager& windowManager, quint16 port, QObject* parent)
    : QObject(parent), windowManager_(windowManager), port_(port) {}

QCoro::Task<bool> MiSingleInstance::claim() {
    auto* server = new QTcpServer(this);
    if (server->listen(QHostAddress::LocalHost, port_)) {
        server_ = server;
        connect(server_, &QTcpServer::newConnection, this, &MiSingleInstance::_accept);
        co_return true;
    }
    delete server;

    // The port is taken: most likely by the first copy. Ask it to come forward.
    QTcpSocket socket;
    auto coSocket = qCoro(socket);
    // GCC 12 miscompiles co_await inside a condition: await into a variable first.
    const bool connected =
        co_await coSocket.connectToHost(QStringLiteral("127.0.0.1"), port_, QIODevice::ReadWrite,
                                        QAbstractSocket::IPv4Protocol, std::chrono::milliseconds(kConnectTimeoutMs));
    if (!connected)
        co_return true;
    if (socket.write(kShowMessage) != kShowMessage.size())
        co_return true;
    socket.flush();
    while (socket.bytesToWrite() > 0) {
        const auto written = co_await coSocket.waitForBytesWritten(std::chrono::milliseconds(kConnectTimeoutMs));
        if (!written || *written <= 0)
            co_return true;
    }
    socket.disconnectFromHost();
    co_return false;
}

void MiSingleInstance::_accept() {
    while (server_->hasPendingConnections())
        _handle(server_->nextPendingConnection());
}

void MiSingleInstance::_handle(QTcpSocket* socket) {
    // The socket is a child of the server; every path below ends it once.
    struct Reading {
        QByteArray received;
        bool over = false;
    };
    auto reading = std::make_shared<Reading>();
    auto finish = [socket, reading] {
        if (reading->over)
            return;
        reading->over = true;
        socket->abort();
        socket->deleteLater();
    };
    connect(socket, &QTcpSocket::readyRead, socket, [socket, reading, finish] {
        reading->received.append(socket->readAll());
        if (reading->received.size() > kMaxMessageBytes)
            finish();
    });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket, reading, finish] {
        if (reading->over)
            return;
        reading->received.append(socket->readAll());
        finish();
        QStringDecoder decoder(QStringDecoder::Utf8);
        const QString text = decoder.decode(reading->received);
        if (decoder.hasError() || text.trimmed() != QString::fromLatin1(kShowMessage))
            return;
        try {
            windowManager_.show();
            windowManager_.focus();
        } catch (...) { // a window that cannot come forward stays where it is
        }
    });
    connect(socket, &QTcpSocket::errorOccurred, socket, [finish](QAbstractSocket::SocketError error) {
        if (error != QAbstractSocket::RemoteHostClosedError)
            finish();
    });
    QTimer::singleShot(kReadTimeoutMs, socket, finish);
}
