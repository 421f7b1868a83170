#include "client.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>

#include "http.h"
#include "storage_path.h"

namespace supabase {

namespace {
// Paths come from rows: one that is not plainly an object of the bucket is
// never put into a request.
void requireObjectPath(const QString& path) {
    if (!isObjectPath(path))
        throw Error(Error::Kind::Refused, QStringLiteral("not an object path"));
}

QCoro::Task<std::optional<QString>> noToken() {
    co_return std::nullopt;
}
} // namespace

Client::Client(ClientOptions options, QObject* parent) : QObject(parent), options_(std::move(options)) {
    nam_ = new QNetworkAccessManager(); // released in the destructor, see there
    nam_->setTransferTimeout(int(options_.transferTimeout.count()));
    auth_ = new Auth(options_, nam_, this);
    auto socketUrl = endpoint(QStringLiteral("/realtime/v1/websocket"));
    socketUrl.setScheme(socketUrl.scheme() == QStringLiteral("https") ? QStringLiteral("wss") : QStringLiteral("ws"));
    realtime_ = new Realtime(socketUrl, options_.key, options_.realtime, this);
    scope_ = new detail::RequestScope(this);

    // Every join asks the session for its token, so a join after the token
    // expired (a start with an old stored session, a wake from sleep) waits
    // for the refresh instead of being refused.
    realtime_->setTokenSource([auth = QPointer<Auth>(auth_)] { return auth ? auth->accessToken() : noToken(); });
    // Joined channels follow the session's token; signed out they use the key.
    connect(auth_, &Auth::stateChanged, this, [this](const AuthState& state) {
        realtime_->setAuth(state.session ? state.session->accessToken : QString());
    });
}

Client::~Client() {
    delete realtime_;
    delete auth_;
    delete scope_; // aborts the remaining requests
    // Aborted requests resume their coroutines through queued signals, after
    // this; their replies, and so the access manager, must still exist then.
    nam_->setParent(QCoreApplication::instance());
    nam_->deleteLater();
}

QUrl Client::endpoint(const QString& path) const {
    return projectEndpoint(options_.url, path);
}

Query Client::from(QString table) {
    return Query(this, std::move(table));
}

QCoro::Task<detail::HttpResponse> Client::send(detail::HttpRequest request, bool keyAsBearer) {
    QPointer<Client> self(this);
    const auto token = co_await auth_->accessToken();
    if (!self)
        throw Error(Error::Kind::Network, QStringLiteral("client is gone"));
    const auto key = options_.key.toUtf8();
    request.headers.prepend({"apikey", key});
    if (token)
        request.headers.append(detail::Header{"Authorization", "Bearer " + token->toUtf8()});
    else if (keyAsBearer)
        request.headers.append(detail::Header{"Authorization", "Bearer " + key});
    auto result = co_await detail::send(nam_, scope_, std::move(request));
    if (self && result.ok())
        emit requestSucceeded();
    co_return result;
}

QCoro::Task<QString> Client::createSignedUrl(QString bucket, QString path, int expiresIn) {
    requireObjectPath(path);
    QPointer<Client> self(this);
    const auto objectPath = encodeObjectPath(bucket) + QLatin1Char('/') + encodeObjectPath(path);
    detail::HttpRequest request;
    request.method = "POST";
    request.url =
        QUrl::fromEncoded(endpoint(QStringLiteral("/storage/v1/object/sign/")).toEncoded() + objectPath.toLatin1());
    request.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
    request.body = QJsonDocument(QJsonObject{{QStringLiteral("expiresIn"), expiresIn}}).toJson(QJsonDocument::Compact);
    const auto response = co_await send(std::move(request));
    if (!self)
        throw Error(Error::Kind::Network, QStringLiteral("client is gone"));
    if (!response.ok())
        throw Error::fromReply(response.status, response.body);
    const auto url = signedUrlFromReply(endpoint(QStringLiteral("/storage/v1")), bucket, response.body);
    if (!url)
        throw Error(Error::Kind::Decode, QStringLiteral("reply has no signedURL of the bucket"), response.status);
    co_return url->toString(QUrl::FullyEncoded);
}

QCoro::Task<> Client::upload(QString bucket, QString path, QByteArray data, QByteArray mimeType,
                             std::function<void(qint64 sent, qint64 total)> progress) {
    requireObjectPath(path);
    QPointer<Client> self(this);
    const auto objectPath = encodeObjectPath(bucket) + QLatin1Char('/') + encodeObjectPath(path);
    detail::HttpRequest request;
    request.method = "POST";
    request.url =
        QUrl::fromEncoded(endpoint(QStringLiteral("/storage/v1/object/")).toEncoded() + objectPath.toLatin1());
    request.headers = {{"Content-Type", mimeType}};
    request.body = std::move(data);
    request.uploadProgress = std::move(progress);
    const auto response = co_await send(std::move(request));
    if (!self)
        throw Error(Error::Kind::Network, QStringLiteral("client is gone"));
    if (!response.ok())
        throw Error::fromReply(response.status, response.body);
}

QCoro::Task<> Client::removeObject(QString bucket, QString path) {
    requireObjectPath(path);
    QPointer<Client> self(this);
    const auto objectPath = encodeObjectPath(bucket) + QLatin1Char('/') + encodeObjectPath(path);
    detail::HttpRequest request;
    request.method = "DELETE";
    request.url =
        QUrl::fromEncoded(endpoint(QStringLiteral("/storage/v1/object/")).toEncoded() + objectPath.toLatin1());
    const auto response = co_await send(std::move(request));
    if (!self)
        throw Error(Error::Kind::Network, QStringLiteral("client is gone"));
    if (!response.ok())
        throw Error::fromReply(response.status, response.body);
}

QCoro::Task<QJsonValue> Client::invoke(QString name, QJsonObject body, std::chrono::milliseconds timeout) {
    QPointer<Client> self(this);
    detail::HttpRequest request;
    request.method = "POST";
    request.url = endpoint(QStringLiteral("/functions/v1/") + name);
    request.headers = {{"Content-Type", "application/json"}};
    request.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    request.timeout = timeout;
    // A new-format key is never a bearer for functions.
    const bool legacyKey = !options_.key.startsWith(QStringLiteral("sb_"));
    const auto response = co_await send(std::move(request), legacyKey);
    if (!self)
        throw Error(Error::Kind::Network, QStringLiteral("client is gone"));
    if (!response.ok())
        throw Error::fromReply(response.status, response.body);
    const auto contentType = response.header("Content-Type").split(';').first().trimmed().toLower();
    if (contentType == "application/json")
        co_return response.json();
    co_return QJsonValue(QString::fromUtf8(response.body));
}

} // namespace supabase
