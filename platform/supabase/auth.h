#pragma once

#include <functional>
#include <optional>

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <QCoroTask>

#include "auth_types.h"
#include "error.h"
#include "options.h"

class QNetworkAccessManager;

namespace supabase {

namespace detail {
class RequestScope;
struct HttpResponse;
} // namespace detail

/// The auth session of one client: persistence, refresh and the event stream.
class Auth : public QObject {
    Q_OBJECT
  public:
    Auth(ClientOptions options, QNetworkAccessManager* nam, QObject* parent = nullptr);
    ~Auth() override;

    /// "sb-" + the first label of the project host + "-auth-token".
    [[nodiscard]] static QString storageKey(const QUrl& projectUrl);
    [[nodiscard]] QString storageKey() const { return storageKey(options_.url); }

    /// Loads the stored session without the network and emits InitialSession
    /// (with it, or none when there is none or it is unusable; an unusable one
    /// is removed). Later calls do nothing.
    QCoro::Task<> initialize();
    /// Refreshes a stored session that has expired or is about to. Failures
    /// are logged: a rejected refresh of an expired token signs out, anything
    /// else keeps the session.
    QCoro::Task<> recover();

    [[nodiscard]] const std::optional<Session>& session() const { return session_; }
    [[nodiscard]] std::optional<User> user() const;
    /// The latest event, replayed to every new listener.
    [[nodiscard]] const std::optional<AuthState>& latest() const { return latest_; }

    /// The access token for a request, refreshed first when it expires within
    /// the margin (half the token's lifetime when that is shorter); none
    /// without a session. Concurrent callers share one refresh.
    QCoro::Task<std::optional<QString>> accessToken();
    /// Exchanges a refresh token (from the desktop link) for a session, keeps
    /// and stores it and emits TokenRefreshed.
    QCoro::Task<Session> setSession(QString refreshToken);
    /// Takes a complete session (e.g. from a development sign-in), stores it
    /// and emits SignedIn.
    QCoro::Task<> adoptSession(Session session);
    /// Refreshes the current session now (rotating the refresh token) and
    /// emits TokenRefreshed.
    QCoro::Task<Session> refreshSession();
    /// Local sign-out: the session leaves memory and the store and SignedOut
    /// is emitted before any request; then /logout?scope=local is asked,
    /// whatever it answers.
    QCoro::Task<> signOut();

    /// Calls `callback` with the latest event at once (if there is one) and
    /// then with every event, until `context` is destroyed or the returned
    /// connection is disconnected.
    QMetaObject::Connection onAuthStateChange(QObject* context, const std::function<void(const AuthState&)>& callback);

  signals:
    void stateChanged(const supabase::AuthState& state);
    /// Internal: an in-flight refresh has settled.
    void refreshSettled();

  private:
    QCoro::Task<Session> _refreshWith(QString refreshToken, bool forSetSession);
    QCoro::Task<Session> _requestRefresh(QString refreshToken);
    QCoro::Task<detail::HttpResponse> _post(QString path, QByteArray body, std::optional<QString> bearer);
    void _emitState(AuthChangeEvent event);
    /// Whether the session's access token is due for a refresh on demand.
    [[nodiscard]] bool _expiresSoon() const;
    void _persist();
    QCoro::Task<> _persistLoop();
    QCoro::Task<std::optional<QString>> _readStored();
    void _onTick();
    QCoro::Task<> _refreshInBackground();

    const ClientOptions options_;
    QNetworkAccessManager* nam_;
    detail::RequestScope* scope_;
    QTimer ticker_;
    std::optional<Session> session_;
    std::optional<AuthState> latest_;
    bool initialized_ = false;
    bool refreshing_ = false;
    std::optional<Error> refreshFailure_;
    bool persisting_ = false;
    bool persistAgain_ = false;
};

} // namespace supabase
