#include "http.h"

#include <memory>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <QCoroNetworkReply>

#include "error.h"

namespace supabase::detail {

QByteArray HttpResponse::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

QJsonValue HttpResponse::json() const {
    if (body.trimmed().isEmpty())
        return QJsonValue::Null;
    QJsonParseError parseError{};
    const auto doc = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        throw Error(Error::Kind::Decode, QStringLiteral("reply is not JSON: ") + parseError.errorString(), status);
    if (doc.isObject())
        return doc.object();
    if (doc.isArray())
        return doc.array();
    // A bare scalar ("null", "3"): Qt exposes it through a wrapping array.
    const auto wrapped = QJsonDocument::fromJson("[" + body + "]");
    return wrapped.array().first();
}

RequestScope::~RequestScope() {
    // Take the list first: forget() must not touch it while it is walked.
    const auto replies = std::exchange(replies_, {});
    for (const auto& reply : replies) {
        if (reply && reply->isRunning())
            reply->abort();
    }
}

void RequestScope::track(QNetworkReply* reply) {
    replies_.removeAll(nullptr);
    replies_.append(reply);
}

void RequestScope::forget(QNetworkReply* reply) { replies_.removeAll(reply); }

namespace {
struct DeleteLater {
    void operator()(QNetworkReply* reply) const {
        if (reply)
            reply->deleteLater();
    }
};
} // namespace

QCoro::Task<HttpResponse> send(QNetworkAccessManager* nam, QPointer<RequestScope> scope, HttpRequest request) {
    if (!nam || !scope)
        throw Error(Error::Kind::Network, QStringLiteral("client is gone"));
    QNetworkRequest req(request.url);
    for (const auto& [name, value] : request.headers)
        req.setRawHeader(name, value);
    req.setAttribute(QNetworkRequest::Http2AllowedAttribute, true);

    QNetworkReply* raw = nullptr;
    if (request.method == "GET")
        raw = nam->get(req);
    else if (request.method == "POST")
        raw = nam->post(req, request.body);
    else
        raw = nam->sendCustomRequest(req, request.method, request.body);
    std::unique_ptr<QNetworkReply, DeleteLater> owned(raw);
    QPointer<QNetworkReply> reply(raw);
    scope->track(raw);

    const bool finished = co_await qCoro(*raw).waitForFinished(request.timeout);
    if (scope && reply)
        scope->forget(reply);
    if (!reply)
        throw Error(Error::Kind::Network, QStringLiteral("request aborted"));
    if (!finished) {
        reply->abort();
        throw Error(Error::Kind::Timeout, QStringLiteral("no reply within %1 ms").arg(request.timeout.count()));
    }

    HttpResponse response;
    response.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (response.status == 0) {
        const auto message = reply->error() == QNetworkReply::OperationCanceledError ? QStringLiteral("request aborted")
                                                                                      : reply->errorString();
        throw Error(Error::Kind::Network, message);
    }
    response.body = reply->readAll();
    for (const auto& pair : reply->rawHeaderPairs())
        response.headers.append({pair.first, pair.second});
    co_return response;
}

} // namespace supabase::detail
