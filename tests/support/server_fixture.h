#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QUrl>

#include <memory>

#include <supabase/client.h>

// A real mireo_devserver process on a free loopback port, raw HTTP to it, and
// clients of the Supabase library signed in through its development routes.
class MiServerFixture : public QObject {
    Q_OBJECT
  public:
    static constexpr auto kKey = "sb_publishable_mireoLocalDevelopmentKey_000000";
    static constexpr auto kSecret = "test-secret-for-the-devserver-tests-0123456789";

    ~MiServerFixture() override;

    // --port 0 --jwt-secret kSecret plus extraArgs, and --memory unless they name --data.
    bool start(const QStringList& extraArgs = {QStringLiteral("--dev-api")});
    void stop();
    // Everything the process wrote to stdout and stderr so far.
    [[nodiscard]] QByteArray output();
    [[nodiscard]] quint16 port() const { return _port; }
    [[nodiscard]] QString base() const;
    [[nodiscard]] QUrl url() const { return QUrl(base()); }

    struct Response {
        int status = 0;
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers;
        [[nodiscard]] QJsonValue json() const;
        [[nodiscard]] QJsonObject object() const { return json().toObject(); }
        [[nodiscard]] QJsonArray array() const { return json().toArray(); }
        [[nodiscard]] QByteArray header(const QByteArray& name) const;
    };
    using Headers = QList<QPair<QByteArray, QByteArray>>;

    // pathAndQuery is sent as written (already percent-encoded).
    Response request(const QByteArray& method, const QString& pathAndQuery, const QByteArray& body = {},
                     const QString& bearer = {}, const Headers& headers = {}, bool withKey = true);
    Response get(const QString& pathAndQuery, const QString& bearer, const Headers& headers = {});
    Response post(const QString& pathAndQuery, const QJsonValue& body, const QString& bearer,
                  const Headers& headers = {});
    // Bytes written to the socket exactly, for paths an HTTP client would normalise.
    Response raw(const QByteArray& requestText);

    QJsonObject seed();
    QJsonObject session(const QString& user);
    // POST /_dev/<name> with `body`; the reply's JSON object.
    QJsonObject dev(const QString& name, const QJsonObject& body = {});
    // A client of this server that does not refresh by itself; signed in with
    // a development session of `who` ("me", "partner", "other") unless empty.
    std::unique_ptr<supabase::Client> client(const QString& who, supabase::ClientOptions options = {});
    [[nodiscard]] static QString token(const QJsonObject& session);
    // A token signed with the server's secret (or another), with the claims given.
    [[nodiscard]] static QString mint(const QJsonObject& claims, const QByteArray& secret = kSecret);

  private:
    QProcess _process;
    QByteArray _output;
    quint16 _port = 0;
    QNetworkAccessManager _nam;
};

inline QByteArray jsonBytes(const QJsonValue& v) {
    if (v.isArray())
        return QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact);
    return QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact);
}
