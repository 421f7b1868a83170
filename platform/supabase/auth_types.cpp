#include "auth_types.h"

#include <QJsonDocument>

namespace supabase {

namespace {
// A whole number of seconds within [0, Session::kMaxSeconds].
std::optional<qint64> seconds(const QJsonValue& value) {
    if (!value.isDouble())
        return std::nullopt;
    const double v = value.toDouble();
    if (!(v >= 0 && v <= double(Session::kMaxSeconds)))
        return std::nullopt;
    return static_cast<qint64>(v); // in range: the fraction is cut
}
} // namespace

std::optional<User> User::fromJson(const QJsonObject& json) {
    const auto id = json.value(QLatin1String("id"));
    if (!id.isString() || id.toString().isEmpty())
        return std::nullopt;
    return User{id.toString(), json};
}

std::optional<Session> Session::fromJson(const QJsonObject& json, qint64 now) {
    const auto access = json.value(QLatin1String("access_token"));
    const auto refresh = json.value(QLatin1String("refresh_token"));
    const auto expiresIn = json.value(QLatin1String("expires_in"));
    const auto expiresAt = json.value(QLatin1String("expires_at"));
    if (!access.isString() || access.toString().isEmpty() || !refresh.isString() || refresh.toString().isEmpty())
        return std::nullopt;
    if (!expiresAt.isDouble() && !expiresIn.isDouble())
        return std::nullopt;
    const auto in = expiresIn.isDouble() ? seconds(expiresIn) : std::optional<qint64>(0);
    const auto at = expiresAt.isDouble() ? seconds(expiresAt) : std::optional<qint64>(now + in.value_or(0));
    if (!in || !at || *at > kMaxSeconds)
        return std::nullopt;
    auto user = User::fromJson(json.value(QLatin1String("user")).toObject());
    if (!user)
        return std::nullopt;
    Session session;
    session.accessToken = access.toString();
    session.refreshToken = refresh.toString();
    if (json.value(QLatin1String("token_type")).isString())
        session.tokenType = json.value(QLatin1String("token_type")).toString();
    session.expiresIn = *in;
    session.expiresAt = *at;
    session.user = std::move(*user);
    return session;
}

std::optional<Session> Session::fromStored(const QByteArray& text, qint64 now) {
    const auto doc = QJsonDocument::fromJson(text);
    if (!doc.isObject() || !doc.object().value(QLatin1String("expires_at")).isDouble())
        return std::nullopt;
    return fromJson(doc.object(), now);
}

QJsonObject Session::toJson() const {
    return QJsonObject{
        {QStringLiteral("access_token"), accessToken},
        {QStringLiteral("token_type"), tokenType},
        {QStringLiteral("expires_in"), expiresIn},
        {QStringLiteral("expires_at"), expiresAt},
        {QStringLiteral("refresh_token"), refreshToken},
        {QStringLiteral("user"), user.raw.isEmpty() ? QJsonObject{{QStringLiteral("id"), user.id}} : user.raw},
    };
}

} // namespace supabase
