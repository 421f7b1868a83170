#pragma once

#include "query_parser.h"
#include "schema.h"

#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <optional>

// One row change, as realtime reports it.
struct MiChange {
    QString table;
    QString type; // INSERT UPDATE DELETE
    QJsonObject record;
    QJsonObject oldRecord;
    qint64 commitMicros = 0;
};

struct MiStoredObject {
    QString mimeType;
    QByteArray data;
    qint64 createdMicros = 0;
};

struct MiRefreshToken {
    QString sessionId;
    QString userId;
    bool revoked = false;
};

// SQLite through Qt Sql. Identifiers come from the schema only; every value is
// bound. Rows cross this boundary as JSON objects in PostgREST's representation.
class MiDatabase : public QObject {
    Q_OBJECT
  public:
    explicit MiDatabase(QObject* parent = nullptr);
    ~MiDatabase() override;

    // An empty path opens a private in-memory database.
    bool open(const QString& path, QString* error);

    using Where = QList<QPair<QString, QJsonValue>>;
    [[nodiscard]] QList<QJsonObject> rows(const MiTable& table, const Where& where = {}) const;

    // A narrowed scan: conditions are SQL over schema column names with "?" for
    // every value; orderBy names schema columns only.
    struct Scan {
        Where where;
        QStringList conditions;
        QVariantList values;
        QString orderBy;
        qint64 limit = -1;
        qint64 offset = 0;
    };
    [[nodiscard]] QList<QJsonObject> rows(const MiTable& table, const Scan& scan) const;
    // The value as the column stores it, for binding.
    [[nodiscard]] static QVariant sqlValue(const MiColumn& column, const QJsonValue& value);
    [[nodiscard]] std::optional<QJsonObject> rowByKey(const MiTable& table, const QJsonValue& key) const;

    // Turns a JSON value from outside into the column's representation, or an
    // error such as 22P02 (invalid input syntax).
    [[nodiscard]] static std::optional<MiApiError> normalize(const MiTable& table, const MiColumn& column,
                                                             QJsonValue& value);
    // Fills defaults and checks not-null and uniqueness.
    [[nodiscard]] std::optional<MiApiError> insert(const MiTable& table, QJsonObject& row);
    [[nodiscard]] std::optional<MiApiError> update(const MiTable& table, const QJsonObject& oldRow,
                                                   const QJsonObject& newRow);
    [[nodiscard]] std::optional<MiApiError> remove(const MiTable& table, const QJsonObject& row);
    // Empties every table, the auth and storage data included.
    void clearAll();

    [[nodiscard]] std::optional<QJsonObject> conflictingRow(const MiTable& table, const QJsonObject& row,
                                                            const QStringList& key) const;

    // Auth and storage data that the REST API never exposes.
    void putUser(const QString& id, const QString& email, const QString& displayName);
    [[nodiscard]] std::optional<QJsonObject> user(const QString& id) const;
    QString createSession(const QString& userId);
    [[nodiscard]] bool sessionExists(const QString& sessionId) const;
    void deleteSessions(const QString& userId, const QString& onlyId, const QString& exceptId);
    void storeRefreshToken(const QByteArray& hash, const QString& sessionId, const QString& userId);
    [[nodiscard]] std::optional<MiRefreshToken> refreshToken(const QByteArray& hash) const;
    void revokeRefreshToken(const QByteArray& hash);

    void putObject(const QString& bucket, const QString& path, const QString& mimeType, const QByteArray& data);
    [[nodiscard]] std::optional<MiStoredObject> object(const QString& bucket, const QString& path) const;
    /// False when there was no such object.
    bool removeObject(const QString& bucket, const QString& path);

    [[nodiscard]] QString meta(const QString& key) const;
    void setMeta(const QString& key, const QString& value);

    // The couple of a user, or empty.
    [[nodiscard]] QString coupleOf(const QString& userId) const;
    [[nodiscard]] QStringList membersOf(const QString& coupleId) const;

    // The writes of one request as one: their changes are announced after the
    // commit, and none of them when the request fails. Without commit() the
    // destructor rolls back.
    class Transaction {
      public:
        explicit Transaction(MiDatabase& db);
        ~Transaction();
        Transaction(const Transaction&) = delete;
        Transaction& operator=(const Transaction&) = delete;
        [[nodiscard]] std::optional<MiApiError> commit();

      private:
        MiDatabase& db_;
        bool open_ = false;
    };

    // The first SQL failure since the last call, if any; the call clears it.
    [[nodiscard]] std::optional<QString> takeFailure();
    // A development fault: the next `count` statements whose SQL starts with
    // `verb` (every statement when empty) fail as a broken disk makes them fail.
    void failNext(int count, const QString& verb);
    [[nodiscard]] int failuresPending() const { return injected_.count; }
    [[nodiscard]] QString failingVerb() const { return injected_.verb; }
    // A development fault: rows stamped by the server (a defaulted timestamp)
    // get the clock moved by this much, as a server clock that runs behind
    // or ahead of the computers would stamp them.
    void setClockOffset(qint64 micros) { clockOffsetMicros_ = micros; }
    [[nodiscard]] qint64 clockOffset() const { return clockOffsetMicros_; }

  Q_SIGNALS:
    void changed(const MiChange& change);

  private:
    [[nodiscard]] QJsonObject _rowFromQuery(const MiTable& table, const QSqlQuery& q) const;
    bool _exec(const QString& sql, const QVariantList& values = {}) const;
    // Runs a prepared query; a failure is logged and kept for takeFailure().
    bool _run(QSqlQuery& q) const;
    void _recordFailure(const QString& text) const;
    [[nodiscard]] MiApiError _writeFailed() const;
    void _announce(const MiChange& change);
    // A read prepared once per distinct SQL text: parsing is most of what a
    // small query costs. The reference is good until the next call.
    QSqlQuery& _statement(const QString& sql) const;

    QString connection_;
    QSqlDatabase db_;
    mutable QHash<QString, QSqlQuery> statements_;
    mutable std::optional<QString> failure_;
    mutable struct {
        int count = 0;
        QString verb;
    } injected_;
    qint64 clockOffsetMicros_ = 0;
    bool inTransaction_ = false;
    QList<MiChange> pending_;
};

Q_DECLARE_METATYPE(MiChange)
