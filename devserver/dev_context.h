#pragma once

#include "database.h"
#include "http_types.h"
#include "jwt.h"
#include "row_rules.h"

#include <QHash>
#include <QObject>

#include <functional>
#include <map>

class MiRealtimeHub;

struct MiDevConfig {
    QString anonKey;
    qint64 accessTokenTtl = 3600;
    qint64 linkCodeTtl = 120;
    bool devApi = false;
    QString baseUrl; // http://127.0.0.1:<port>, known once listening
};

// Faults that the dev API injects.
struct MiFaults {
    bool refuseJoins = false;
    int delayMs = 0;
    QString failPath;
    int failStatus = 500;
    int failCount = 0;
    bool malformedNextMessage = false;
    // Requests carried out whose reply is then lost: a 503 after loseDelayMs.
    QString losePath;
    QByteArray loseMethod; // empty: any
    int loseCount = 0;
    int loseDelayMs = 0;
};

// One request the server answered outside the dev API, as it arrived.
struct MiRequestRecord {
    QByteArray method;
    QByteArray rawPath;
};

struct MiLinkCode {
    QString code;
    QByteArray secretHash; // lower-case hex SHA-256 of the desktop's secret
    qint64 createdMicros = 0;
    QString confirmedBy; // user id once the phone confirmed
};

// What every route handler shares: the store, the signing key, the settings.
class MiDevContext : public QObject {
    Q_OBJECT
  public:
    MiDevContext(MiDatabase& db, QByteArray jwtSecret, MiDevConfig config, QObject* parent = nullptr);

    MiDatabase& db;
    const MiJwt jwt;
    MiDevConfig config;
    MiFaults faults;
    QHash<QString, MiLinkCode> linkCodes;
    // The latest requests, oldest first, so tests can see what a client asked for.
    QList<MiRequestRecord> requestLog;
    static constexpr qsizetype kRequestLogSize = 2000;
    MiRealtimeHub* hub = nullptr;

    struct Auth {
        enum class Kind { Anonymous, User, Expired, Invalid } kind = Kind::Anonymous;
        MiCaller caller;
        qint64 expiredFor = 0;
    };
    // The caller behind a bearer token: the project key (or nothing) is anonymous.
    [[nodiscard]] Auth authenticate(const QString& bearer) const;
    [[nodiscard]] MiCaller callerFor(const QString& userId, const QString& sessionId) const;

    // A full GoTrue session for the user: access token, new refresh token, user.
    QJsonObject issueSession(const QString& userId, const QString& sessionId);
    [[nodiscard]] QJsonObject userObject(const QString& userId) const;
    QString newRefreshToken(const QString& userId, const QString& sessionId);

    void dropExpiredLinkCodes();

    // Replies held back by `faults.delayMs`: each goes out when its delay
    // ends, or earlier when a test lets them all go.
    void holdReply(int delayMs, std::function<void()> send);
    int releaseHeldReplies();
    [[nodiscard]] int heldReplies() const { return int(held_.size()); }

  private:
    std::map<quint64, std::function<void()>> held_;
    quint64 nextHeld_ = 0;
};
