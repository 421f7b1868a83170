#pragma once

#include <optional>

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
};

struct Session {
    QString accessToken;
    QString refreshToken;
    QString tokenType = QStringLiteral("bearer");
    qint64 expiresIn = 0;
    qint64 expiresAt = 0; ///< seconds since the epoch
    User user;
    bool operator==(const Session&) const = default;
};

/// One event of the auth state stream: what happened and the session after it.
struct AuthState {
    AuthChangeEvent event = AuthChangeEvent::InitialSession;
    std::optional<Session> session;
    bool operator==(const AuthState&) const = default;
};

} // namespace supabase
