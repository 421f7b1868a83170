#pragma once

#include <chrono>
#include <functional>

#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QUrl>

#include <QCoroTask>

#include "auth.h"
#include "auth_types.h"
#include "error.h"
#include "options.h"
#include "postgrest.h"
#include "realtime.h"

class QNetworkAccessManager;

namespace supabase {

namespace detail {
class RequestScope;
struct HttpRequest;
struct HttpResponse;
} // namespace detail

/// One Supabase project: auth, tables, realtime, storage and functions.
/// Everything runs on the thread that created it. Requests it starts are
/// aborted when it is destroyed.
class Client : public QObject {
    Q_OBJECT
  public:
    explicit Client(ClientOptions options, QObject* parent = nullptr);
    ~Client() override;

    [[nodiscard]] const ClientOptions& options() const { return options_; }
    [[nodiscard]] Auth& auth() { return *auth_; }
    [[nodiscard]] Realtime& realtime() { return *realtime_; }

    /// A PostgREST query on `table` (see Query).
    [[nodiscard]] Query from(QString table);

    /// A new channel named `name` (topic "realtime:" + name); bind listeners,
    /// then subscribe(). The realtime client owns it.
    Channel* channel(const QString& name) { return realtime_->channel(name); }
    /// Leaves and deletes the channel; its status callback hears Closed at once.
    void removeChannel(Channel* channel) { realtime_->removeChannel(channel); }

    /// A signed URL of `path` in `bucket`, valid for `expiresIn` seconds: the
    /// storage base URL followed by the server's "signedURL".
    QCoro::Task<QString> createSignedUrl(QString bucket, QString path, int expiresIn);
    /// Stores `data` as `path` in `bucket` (POST /storage/v1/object/…); fails
    /// when the object exists. `progress` hears the bytes sent and their total.
    QCoro::Task<> upload(QString bucket, QString path, QByteArray data, QByteArray mimeType,
                         std::function<void(qint64 sent, qint64 total)> progress = {});
    /// Deletes the object `path` of `bucket` (DELETE /storage/v1/object/…);
    /// any status outside 200–299 throws, 404 included.
    QCoro::Task<> removeObject(QString bucket, QString path);
    /// POSTs `body` to the server function `name`. The decoded JSON reply (or
    /// its text when not JSON); any status outside 200–299 throws.
    QCoro::Task<QJsonValue> invoke(QString name, QJsonObject body,
                                   std::chrono::milliseconds timeout = std::chrono::milliseconds(-1));

    /// Sends a request under the project with `apikey` and the bearer (the
    /// access token, or the key when signed out and `keyAsBearer`).
    QCoro::Task<detail::HttpResponse> send(detail::HttpRequest request, bool keyAsBearer = true);

    /// Base URLs below the project URL, e.g. "/rest/v1".
    [[nodiscard]] QUrl endpoint(const QString& path) const;

  signals:
    /// A request was answered with a success status: the backend is
    /// reachable (again), so lookups that failed may retry now.
    void requestSucceeded();

  private:
    const ClientOptions options_;
    QNetworkAccessManager* nam_;
    Auth* auth_;
    Realtime* realtime_;
    detail::RequestScope* scope_;
};

} // namespace supabase
