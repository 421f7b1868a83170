#include "http.h"

#include <coroutine>
#include <memory>

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QScopeGuard>
#include <QTimer>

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

void RequestScope::forget(QNetworkReply* reply) {
    replies_.removeAll(reply);
}

namespace {
// Waits for a reply to finish, time out or disappear, and always resumes from
// the event loop through the application object. Resuming from inside the
// reply's own signal would run the rest of the request in the middle of the
// client's destructor (abort() emits synchronously), and a resumption queued
// on the reply itself is dropped when the access manager deletes its replies
// first, leaving the coroutine suspended for ever.
class ReplyDone {
  public:
    ReplyDone(QNetworkReply* reply, std::chrono::milliseconds timeout)
        : wait_(std::make_shared<Wait>(reply, timeout)) {}

    [[nodiscard]] bool await_ready() const noexcept { return !wait_->reply || wait_->reply->isFinished(); }
    void await_suspend(std::coroutine_handle<> waiting) { wait_->start(waiting); }
    /// False when the time ran out first.
    [[nodiscard]] bool await_resume() const noexcept { return wait_->completed; }

  private:
    // Shared: QCoro's promise copies the awaiter, while the connections
    // need one stable address.
    struct Wait {
        Wait(QNetworkReply* r, std::chrono::milliseconds t) : reply(r), timeout(t) {}
        Wait(const Wait&) = delete;
        Wait& operator=(const Wait&) = delete;
        ~Wait() { disconnectAll(); }

        void start(std::coroutine_handle<> h) {
            waiting = h;
            finished = QObject::connect(reply, &QNetworkReply::finished, [this] { done(true); });
            destroyed = QObject::connect(reply, &QObject::destroyed, [this] { done(true); });
            if (timeout.count() >= 0) {
                timer = std::make_unique<QTimer>();
                timer->setSingleShot(true);
                QObject::connect(timer.get(), &QTimer::timeout, [this] { done(false); });
                timer->start(timeout);
            }
        }

        void done(bool inTime) {
            if (!waiting)
                return;
            completed = inTime;
            disconnectAll();
            const auto h = std::exchange(waiting, {});
            if (auto* app = QCoreApplication::instance())
                QMetaObject::invokeMethod(
                    app, [h] { h.resume(); }, Qt::QueuedConnection);
            else
                h.resume();
        }

        void disconnectAll() {
            QObject::disconnect(finished);
            QObject::disconnect(destroyed);
            if (timer)
                timer->stop();
        }

        QPointer<QNetworkReply> reply;
        std::chrono::milliseconds timeout;
        std::coroutine_handle<> waiting;
        QMetaObject::Connection finished;
        QMetaObject::Connection destroyed;
        std::unique_ptr<QTimer> timer;
        bool completed = true;
    };
    std::shared_ptr<Wait> wait_;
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
    QPointer<QNetworkReply> reply(raw);
    // The access manager may have deleted the reply already when this ends.
    const auto release = qScopeGuard([reply] {
        if (reply)
            reply->deleteLater();
    });
    scope->track(raw);
    if (request.uploadProgress)
        QObject::connect(raw, &QNetworkReply::uploadProgress, raw, request.uploadProgress);

    ReplyDone replyDone(raw, request.timeout);
    const bool finished = co_await replyDone;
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
