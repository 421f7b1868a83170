#pragma once

#include <optional>

#include <QByteArray>
#include <QJsonObject>
#include <QString>

namespace supabase {

/// Kinds of auth state change, as the Supabase clients name them.
enum class AuthChangeEvent {
    InitialSession,
    SignedIn,
    SignedOut,
    TokenRefreshed,
    UserUpdated,
    PasswordRecovery,
};

/// The backend's user record; `raw` keeps every field the server sent.
struct User {
    QString id;
    QJsonObject raw;
    bool operator==(const User&) const = default;

    /// None unless `json` has a text "id".
    [[nodiscard]] static std::optional<User> fromJson(const QJsonObject& json);
};

/// An auth session as the refresh grant returns it and as it is stored.
struct Session {
    QString accessToken;
    QString refreshToken;
    QString tokenType = QStringLiteral("bearer");
    qint64 expiresIn = 0;
    qint64 expiresAt = 0; ///< seconds since the epoch
    User user;
    bool operator==(const Session&) const = default;

    /// Reads a token response or a stored session. None unless it holds an
    /// access token, a refresh token, an expiry and a user with an id. A
    /// missing `expires_at` is computed from `expires_in` and `now` (seconds).
    /// An expiry outside [0, kMaxSeconds] is refused, so that every
    /// computation with it stays in range.
    [[nodiscard]] static std::optional<Session> fromJson(const QJsonObject& json, qint64 now);
    /// The stored form as text; it must carry its own `expires_at`, as
    /// auth-js requires.
    [[nodiscard]] static std::optional<Session> fromStored(const QByteArray& text, qint64 now);
    static constexpr qint64 kMaxSeconds = 253402300799; ///< 9999-12-31T23:59:59Z
    /// The stored form: `access_token`, `refresh_token`, `token_type`,
    /// `expires_in`, `expires_at` and the full `user`.
    [[nodiscard]] QJsonObject toJson() const;
    /// Whether the access token expires within `marginSeconds` of `now`.
    [[nodiscard]] bool expiresWithin(qint64 now, qint64 marginSeconds) const { return expiresAt - now < marginSeconds; }
};

/// One event of the auth state stream: what happened and the session after it.
struct AuthState {
    AuthChangeEvent event = AuthChangeEvent::InitialSession;
    std::optional<Session> session;
    bool operator==(const AuthState&) const = default;
};

} // namespace supabase
