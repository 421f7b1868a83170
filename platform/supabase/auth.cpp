#include "auth.h"

#include <algorithm>
#include <cmath>

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QUrlQuery>

#include <QCoroSignal>
#include <QCoroTimer>

#include <services/preferences.h>
#include <services/secure_store.h>
#include <services/service_error.h>

#include "http.h"

Q_LOGGING_CATEGORY(lcAuth, "mireo.supabase.auth")

namespace supabase {

namespace {
constexpr auto kApiVersion = "2024-01-01";
constexpr int kTickThreshold = 3;
constexpr auto kRetryBudget = 30s;
constexpr auto kFirstRetry = 200ms;
// Long enough for a refresh with all its retries.
constexpr auto kRefreshWait = 60s;

qint64 nowSeconds() {
    return QDateTime::currentSecsSinceEpoch();
}

// The expiry of a stored session's text; -1 when it has none.
qint64 storedExpiry(const QString& text) {
    const auto expiresAt = QJsonDocument::fromJson(text.toUtf8()).object().value(QLatin1String("expires_at"));
    return expiresAt.isDouble() ? expiresAt.toInteger() : -1;
}
// A stale copy goes; one that cannot go is blanked when it would otherwise
// sign the user back in. A stale session beside a newer one in the keychain
// loses on its expiry.
void removeStoredCopy(services::Preferences& preferences, const QString& key, bool signedOut) {
    try {
        preferences.remove(key);
    } catch (const services::ServiceError&) {
        if (!signedOut)
            throw;
        preferences.setString(key, QString());
    }
}
} // namespace

Auth::Auth(ClientOptions options, QNetworkAccessManager* nam, QObject* parent)
    : QObject(parent), options_(std::move(options)), nam_(nam), scope_(new detail::RequestScope(this)) {
    ticker_.setInterval(options_.refreshTick);
    connect(&ticker_, &QTimer::timeout, this, &Auth::_onTick);
}

Auth::~Auth() = default;

QString Auth::storageKey(const QUrl& projectUrl) {
    const auto host = projectUrl.host();
    return QStringLiteral("sb-") + host.section(QLatin1Char('.'), 0, 0) + QStringLiteral("-auth-token");
}

std::optional<User> Auth::user() const {
    if (!session_)
        return std::nullopt;
    return session_->user;
}

QMetaObject::Connection Auth::onAuthStateChange(QObject* context,
                                                const std::function<void(const AuthState&)>& callback) {
    Q_ASSERT(context);
    auto connection = connect(this, &Auth::stateChanged, context, callback);
    if (latest_)
        callback(*latest_);
    return connection;
}

void Auth::_emitState(AuthChangeEvent event) {
    latest_ = AuthState{event, session_};
    // Copy: a listener may sign out or refresh and replace latest_.
    const auto state = *latest_;
    emit stateChanged(state);
}

// The keychain holds the session; the preferences hold one only when a save
// found the keychain failing, so either may be the newer: the later expiry
// wins. An empty value in the preferences is a sign-out the keychain could
// not take.
QCoro::Task<std::optional<QString>> Auth::_readStored() {
    QPointer<Auth> self(this);
    const auto key = storageKey();
    std::optional<QString> inKeychain;
    if (options_.secureStore) {
        try {
            auto read = co_await options_.secureStore->read(key);
            inKeychain = std::move(read);
        } catch (const services::ServiceError& e) {
            qCWarning(lcAuth) << "secure store unavailable, reading preferences:" << e.what();
        }
        if (!self)
            co_return std::nullopt;
    }
    const auto inFile = options_.preferences ? options_.preferences->string(key) : std::nullopt;
    if (inFile && inFile->isEmpty())
        co_return std::nullopt;
    if (inKeychain && inKeychain->isEmpty())
        inKeychain.reset();
    if (!inKeychain || !inFile)
        co_return inKeychain ? inKeychain : inFile;
    co_return storedExpiry(*inFile) > storedExpiry(*inKeychain) ? inFile : inKeychain;
}

QCoro::Task<> Auth::initialize() {
    if (initialized_)
        co_return;
    initialized_ = true;
    QPointer<Auth> self(this);
    const auto stored = co_await _readStored();
    if (!self)
        co_return;
    if (stored) {
        session_ = Session::fromStored(stored->toUtf8(), nowSeconds());
        if (!session_) {
            qCWarning(lcAuth) << "stored session is unusable; removing it";
            _persist();
        }
    }
    _emitState(AuthChangeEvent::InitialSession);
    if (options_.autoRefresh)
        ticker_.start();
}

QCoro::Task<> Auth::recover() {
    QPointer<Auth> self(this);
    if (!session_ || !_expiresSoon())
        co_return;
    try {
        co_await _refreshWith(session_->refreshToken, false);
    } catch (const Error& e) {
        if (self)
            qCWarning(lcAuth) << "recovering the stored session failed:" << e.what();
    }
}

bool Auth::_expiresSoon() const {
    // A token that lives shorter than twice the margin would count as
    // expiring the moment it arrives, and every request would refresh it
    // again: such a token is refreshed once half its life is gone.
    auto margin = qint64(options_.expiryMargin.count());
    if (session_->expiresIn > 0)
        margin = std::min(margin, std::max<qint64>(1, session_->expiresIn / 2));
    return session_->expiresWithin(nowSeconds(), margin);
}

void Auth::_onTick() {
    if (!session_ || refreshing_)
        return;
    const auto leftMs = session_->expiresAt * 1000 - QDateTime::currentMSecsSinceEpoch();
    const auto ticks = static_cast<qint64>(std::floor(double(leftMs) / double(options_.refreshTick.count())));
    if (ticks <= kTickThreshold)
        _refreshInBackground();
}

QCoro::Task<> Auth::_refreshInBackground() {
    QPointer<Auth> self(this);
    if (!session_)
        co_return;
    try {
        co_await _refreshWith(session_->refreshToken, false);
    } catch (const Error& e) {
        if (self)
            qCWarning(lcAuth) << "automatic refresh failed:" << e.what();
    }
}

QCoro::Task<std::optional<QString>> Auth::accessToken() {
    QPointer<Auth> self(this);
    if (!session_)
        co_return std::nullopt;
    if (_expiresSoon()) {
        try {
            co_await _refreshWith(session_->refreshToken, false);
        } catch (const Error&) {
            // The request goes on with what is left; it fails on its own if the token is dead.
        }
        if (!self)
            co_return std::nullopt;
    }
    if (!session_)
        co_return std::nullopt;
    // A copy: GCC 12 moves from a member named in co_return.
    QString token = session_->accessToken;
    co_return token;
}

QCoro::Task<Session> Auth::setSession(QString refreshToken) {
    if (refreshToken.isEmpty())
        throw Error(Error::Kind::SessionMissing, QStringLiteral("no refresh token"));
    auto result = co_await _refreshWith(std::move(refreshToken), true);
    co_return result;
}

QCoro::Task<Session> Auth::refreshSession() {
    if (!session_)
        throw Error(Error::Kind::SessionMissing, QStringLiteral("no session to refresh"));
    auto result = co_await _refreshWith(session_->refreshToken, false);
    co_return result;
}

QCoro::Task<> Auth::adoptSession(Session session) {
    session_ = std::move(session);
    _persist();
    _emitState(AuthChangeEvent::SignedIn);
    co_return;
}

QCoro::Task<Session> Auth::_refreshWith(QString refreshToken, bool forSetSession) {
    QPointer<Auth> self(this);
    // One refresh at a time: later callers share the outcome of the running one.
    if (refreshing_ && !forSetSession) {
        const auto settled = co_await qCoro(this, &Auth::refreshSettled, kRefreshWait);
        if (!self)
            throw Error(Error::Kind::Network, QStringLiteral("client is gone"));
        if (!settled)
            throw Error(Error::Kind::Timeout, QStringLiteral("refresh did not settle"));
        if (refreshFailure_)
            throw *refreshFailure_;
        if (!session_)
            throw Error(Error::Kind::SessionMissing, QStringLiteral("signed out during refresh"));
        Session current = *session_;
        co_return current;
    }

    refreshing_ = true;
    refreshFailure_.reset();
    std::optional<Session> fresh;
    std::optional<Error> failure;
    try {
        auto refreshed = co_await _requestRefresh(refreshToken);
        fresh = std::move(refreshed);
    } catch (const Error& e) {
        failure = e;
    }
    if (!self)
        throw failure ? *failure : Error(Error::Kind::Network, QStringLiteral("client is gone"));
    refreshing_ = false;

    // A sign-out (or another session) while the request ran wins over its answer.
    if (fresh && !forSetSession && (!session_ || session_->refreshToken != refreshToken)) {
        emit refreshSettled();
        throw Error(Error::Kind::SessionMissing, QStringLiteral("signed out during refresh"));
    }
    if (fresh) {
        session_ = *fresh;
        _persist();
        _emitState(AuthChangeEvent::TokenRefreshed);
        if (self)
            emit refreshSettled();
        co_return *fresh;
    }

    refreshFailure_ = failure;
    // A rejected refresh ends the session only once its access token is past
    // its expiry; retryable failures never do. A failed link exchange leaves
    // the current session alone.
    if (!forSetSession && !failure->isRetryable() && session_ && session_->refreshToken == refreshToken &&
        session_->expiresAt <= nowSeconds()) {
        session_.reset();
        _persist();
        _emitState(AuthChangeEvent::SignedOut);
    }
    if (self)
        emit refreshSettled();
    throw *failure;
}

QCoro::Task<Session> Auth::_requestRefresh(QString refreshToken) {
    QPointer<Auth> self(this);
    const auto body =
        QJsonDocument(QJsonObject{{QStringLiteral("refresh_token"), refreshToken}}).toJson(QJsonDocument::Compact);
    const auto started = std::chrono::steady_clock::now();
    auto delay = std::chrono::milliseconds(kFirstRetry);
    for (;;) {
        std::optional<Error> failure;
        try {
            const auto response = co_await _post(QStringLiteral("token?grant_type=refresh_token"), body, std::nullopt);
            if (!response.ok())
                throw Error::fromReply(response.status, response.body);
            auto session = Session::fromJson(response.json().toObject(), nowSeconds());
            if (!session)
                throw Error(Error::Kind::Decode, QStringLiteral("refresh reply is not a session"), response.status);
            co_return *session;
        } catch (const Error& e) {
            failure = e;
        }
        const auto elapsed = std::chrono::steady_clock::now() - started;
        if (!failure->isRetryable() || failure->kind() == Error::Kind::Decode || elapsed + delay > kRetryBudget)
            throw *failure;
        co_await QCoro::sleepFor(delay);
        if (!self)
            throw *failure;
        delay *= 2;
    }
}

QCoro::Task<detail::HttpResponse> Auth::_post(QString path, QByteArray body, std::optional<QString> bearer) {
    const auto question = path.indexOf(QLatin1Char('?'));
    auto url = projectEndpoint(options_.url, QStringLiteral("/auth/v1/") + path.left(question));
    if (question >= 0)
        url.setQuery(path.mid(question + 1));
    detail::HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.body = std::move(body);
    const auto key = options_.key.toUtf8();
    request.headers = {
        {"apikey", key},
        {"Authorization", "Bearer " + (bearer ? bearer->toUtf8() : key)},
        {"X-Supabase-Api-Version", kApiVersion},
        {"Content-Type", "application/json;charset=UTF-8"},
        {"Accept", "application/json"},
    };
    auto result = co_await detail::send(nam_, scope_, std::move(request));
    co_return result;
}

QCoro::Task<> Auth::signOut() {
    QPointer<Auth> self(this);
    const auto token = session_ ? std::optional<QString>(session_->accessToken) : std::nullopt;
    session_.reset();
    _persist();
    _emitState(AuthChangeEvent::SignedOut);
    if (!self || !token)
        co_return;
    try {
        // Only this device: the phone stays signed in. The answer changes nothing.
        co_await _post(QStringLiteral("logout?scope=local"), {}, token);
    } catch (const Error& e) {
        if (self)
            qCInfo(lcAuth) << "remote sign-out failed:" << e.what();
    }
}

void Auth::_persist() {
    if (persisting_) {
        persistAgain_ = true;
        return;
    }
    _persistLoop();
}

QCoro::Task<> Auth::_persistLoop() {
    QPointer<Auth> self(this);
    persisting_ = true;
    do {
        persistAgain_ = false;
        const auto key = storageKey();
        const auto value = session_ ? std::optional<QString>(QString::fromUtf8(
                                          QJsonDocument(session_->toJson()).toJson(QJsonDocument::Compact)))
                                    : std::nullopt;
        // Whether the keychain now holds this value, or no session at all.
        bool inKeychain = false;
        if (options_.secureStore) {
            try {
                if (value)
                    co_await options_.secureStore->write(key, *value);
                else
                    co_await options_.secureStore->remove(key);
                inKeychain = true;
            } catch (const services::ServiceError& e) {
                qCWarning(lcAuth) << "secure store refused the session; using preferences:" << e.what();
            }
            if (!self)
                co_return;
            if (!value && !inKeychain) {
                // Blanked instead, so the next launch does not come back signed in.
                try {
                    const QString blank;
                    co_await options_.secureStore->write(key, blank);
                    inKeychain = true;
                } catch (const services::ServiceError& e) {
                    qCWarning(lcAuth) << "secure store refused the session; using preferences:" << e.what();
                }
                if (!self)
                    co_return;
            }
        }
        if (options_.preferences) {
            auto& preferences = *options_.preferences;
            try {
                if (value && !inKeychain)
                    preferences.setString(key, *value);
                else if (!value && options_.secureStore && !inKeychain)
                    preferences.setString(key, QString()); // outranks the copy the keychain kept
                else if (preferences.string(key))
                    removeStoredCopy(preferences, key, !value);
            } catch (const services::ServiceError& e) {
                qCWarning(lcAuth) << "preferences refused the session:" << e.what();
            }
        }
    } while (persistAgain_);
    persisting_ = false;
}

} // namespace supabase
