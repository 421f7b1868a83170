// The client's handling of incoming realtime frames, through its public API:
// a Realtime with one subscribed channel talks to a loopback WebSocket server
// that answers joins and heartbeats, and each input is one text frame from
// that server. A ping after the frame tells when the client has handled it
// (frames are read in order).
#include <QCoreApplication>
#include <QEventLoop>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <cstddef>
#include <cstdint>

#include "realtime.h"

using namespace std::chrono_literals;

namespace {

struct Harness {
    QWebSocketServer server{QStringLiteral("fuzz"), QWebSocketServer::NonSecureMode};
    QPointer<QWebSocket> peer;
    std::unique_ptr<supabase::Realtime> realtime;
    QPointer<supabase::Channel> channel;
    qint64 changes = 0;

    Harness() {
        if (!server.listen(QHostAddress::LocalHost))
            qFatal("cannot listen");
        QObject::connect(&server, &QWebSocketServer::newConnection, &server, [this] {
            while (auto* socket = server.nextPendingConnection()) {
                peer = socket;
                QObject::connect(socket, &QWebSocket::textMessageReceived, socket,
                                 [socket](const QString& text) { answer(socket, text); });
            }
        });
        supabase::RealtimeOptions options;
        options.retryDelays = {1ms}; // rejoin at once after a frame errored the channel
        realtime = std::make_unique<supabase::Realtime>(
            QUrl(QStringLiteral("ws://127.0.0.1:%1/realtime/v1/websocket").arg(server.serverPort())),
            QStringLiteral("key"), options);
    }

    // Joins are accepted with server ids for every binding; heartbeats answered.
    static void answer(QWebSocket* socket, const QString& text) {
        const auto frame = QJsonDocument::fromJson(text.toUtf8()).object();
        const auto event = frame.value(QStringLiteral("event")).toString();
        QJsonObject response;
        if (event == QStringLiteral("phx_join")) {
            QJsonArray changes;
            qint64 id = 1;
            for (const auto& binding : frame.value(QStringLiteral("payload"))
                                           .toObject()
                                           .value(QStringLiteral("config"))
                                           .toObject()
                                           .value(QStringLiteral("postgres_changes"))
                                           .toArray()) {
                auto entry = binding.toObject();
                entry.insert(QStringLiteral("id"), id++);
                changes.append(entry);
            }
            response.insert(QStringLiteral("postgres_changes"), changes);
        } else if (event != QStringLiteral("heartbeat")) {
            return;
        }
        const QJsonObject reply{
            {QStringLiteral("topic"), frame.value(QStringLiteral("topic"))},
            {QStringLiteral("event"), QStringLiteral("phx_reply")},
            {QStringLiteral("ref"), frame.value(QStringLiteral("ref"))},
            {QStringLiteral("join_ref"), frame.value(QStringLiteral("join_ref"))},
            {QStringLiteral("payload"),
             QJsonObject{{QStringLiteral("status"), QStringLiteral("ok")}, {QStringLiteral("response"), response}}}};
        socket->sendTextMessage(QString::fromUtf8(QJsonDocument(reply).toJson(QJsonDocument::Compact)));
    }

    // A channel removed by a frame (phx_close, a binding mismatch) is made again.
    void ensureChannel() {
        if (channel)
            return;
        channel = realtime->channel(QStringLiteral("fuzz"));
        channel->onPostgresChanges(QStringLiteral("*"), QStringLiteral("public"), QStringLiteral("messages"),
                                   QStringLiteral("couple_id=eq.1"), [this](const supabase::PostgresChange& c) {
                                       changes += c.record.size() + c.oldRecord.size() + c.eventType.size();
                                   });
        channel->onPostgresChanges(QStringLiteral("INSERT"), QStringLiteral("public"), QStringLiteral("message_reads"),
                                   {}, [this](const supabase::PostgresChange&) { ++changes; });
        channel->subscribe();
        waitFor([this] { return !channel || channel->state() == supabase::Channel::State::Joined; }, 2000);
    }

    template <typename F> void waitFor(F done, int ms) {
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (done())
                loop.quit();
        });
        poll.start(0);
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec();
    }

    void deliver(const QString& text) {
        ensureChannel();
        if (!peer)
            return;
        bool ponged = false;
        const auto connection = QObject::connect(peer, &QWebSocket::pong, peer, [&] { ponged = true; });
        peer->sendTextMessage(text);
        peer->ping();
        waitFor([&] { return ponged || !peer; }, 2000);
        if (peer)
            QObject::disconnect(connection);
    }
};

Harness* harness = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    qputenv("QT_LOGGING_RULES", "*=false"); // the client warns on every frame it ignores
    static QCoreApplication app(*argc, *argv);
    harness = new Harness;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    harness->deliver(QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    return 0;
}
