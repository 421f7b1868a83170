/*
 * Declares the realtime hub, a QObject that owns the accepted WebSocket clients. Each client keeps
 * its joined channels keyed by topic, and each channel holds its postgres_changes bindings and the
 * token state that decides what it may receive.
 */
#pragma once

#include "database.h"
#include "query_parser.h"
#include "row_rules.h"

#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWebSocket>

#include <memory>
#include <optional>

class MiDevContext;

// Phoenix channels over WebSocket (vsn 1.0.0 objects and 2.0.0 arrays) with
// postgres_changes: every change made through the server is pushed to the
// bindings it matches, only to subscribers whose token may read the row.
class MiRealtimeHub : public QObject {
    Q_OBJECT
  public:
    explicit MiRealtimeHub(MiDevContext& ctx, QObject* parent = nullptr);

    void accept(std::unique_ptr<QWebSocket> socket);
    void dropAll();
    [[nodiscard]] int clientCount() const { return int(clients_.size()); }

  private:
    struct Binding {
        qint64 id = 0;
        QString event;
        QString schema;
        QString table;
        // Set only when the filter parsed and compiled against the bound table. broken marks a
        // filter that failed, and it blocks every delivery for that binding.
        std::optional<MiFilter> filter;
        bool broken = false;
    };
    struct Channel {
        QString topic;
        // The join ref of the current join; pushes with a different string join ref are stale.
        QString joinRef;
        QList<Binding> bindings;
        // True only for an authenticated JWT; exp is in seconds since the epoch.
        bool hasUser = false;
        QString userId;
        QString sessionId;
        qint64 exp = 0;
        QString token;
        bool broadcastSelf = false;
    };
    struct Client {
        // Becomes null once the socket is deleted, which turns _send into a no-op.
        QPointer<QWebSocket> socket;
        bool v2 = false;
        QHash<QString, Channel> channels;
        qint64 lastSeenMs = 0;
    };

    void _onMessage(QWebSocket* socket, const QString& text);
    void _onChange(const MiChange& change);
    void _sweep();
    void _send(Client& c, const QJsonValue& joinRef, const QJsonValue& ref, const QString& topic, const QString& event,
               const QJsonObject& payload);
    void _reply(Client& c, const QJsonValue& joinRef, const QJsonValue& ref, const QString& topic,
                const QString& status, const QJsonObject& response);
    void _closeChannel(Client& c, const QString& topic, const QString& systemError);
    void _join(Client& c, const QJsonValue& joinRef, const QJsonValue& ref, const QString& topic,
               const QJsonObject& payload);

    struct TokenCheck {
        bool ok = false;
        bool user = false;
        QString userId, sessionId, reason;
        qint64 exp = 0;
    };
    [[nodiscard]] TokenCheck _checkToken(const QString& token) const;

    MiDevContext& ctx_;
    // Shared pointers let loops over copied values() keep each Client alive while handlers remove
    // entries.
    QHash<QWebSocket*, std::shared_ptr<Client>> clients_;
    QTimer sweepTimer_;
};
