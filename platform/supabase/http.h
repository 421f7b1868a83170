#pragma once

// Internal to the client: one HTTP exchange as a coroutine.
#include <chrono>
#include <functional>
#include <utility>

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <QCoroTask>

class QNetworkAccessManager;
class QNetworkReply;

namespace supabase::detail {

using Header = std::pair<QByteArray, QByteArray>;

struct HttpRequest {
    QByteArray method = "GET";
    QUrl url;
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
    /// Abandon the request with a time-out error after this long; none when negative.
    std::chrono::milliseconds timeout{-1};
    /// Told the bytes of the body sent so far and their total, while it goes.
    std::function<void(qint64 sent, qint64 total)> uploadProgress;
};

struct HttpResponse {
    int status = 0;
    QByteArray body;
    QList<std::pair<QByteArray, QByteArray>> headers;

    [[nodiscard]] bool ok() const { return status >= 200 && status < 300; }
    /// The header's value (case-insensitive name), empty if absent.
    [[nodiscard]] QByteArray header(const QByteArray& name) const;
    /// The body as JSON: null when empty; throws a decode error when it is not JSON.
    [[nodiscard]] QJsonValue json() const;
};

/// Keeps the replies its owner started. Destroying it aborts them, so the
/// coroutines awaiting them finish (with a network error) instead of
/// waiting forever. They resume from the event loop, once the owner is gone,
/// so they must check their QPointer to it.
class RequestScope : public QObject {
    Q_OBJECT
  public:
    using QObject::QObject;
    ~RequestScope() override;

    void track(QNetworkReply* reply);
    void forget(QNetworkReply* reply);

  private:
    QList<QPointer<QNetworkReply>> replies_;
};

/// Sends one request. Throws supabase::Error of kind Network or Timeout when
/// no reply arrives; an error status is returned, not thrown.
QCoro::Task<HttpResponse> send(QNetworkAccessManager* nam, QPointer<RequestScope> scope, HttpRequest request);

} // namespace supabase::detail
