#include "link_repository.h"

#include <array>

#include <QCoroTimer>
#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QTimer>

#include <supabase/client.h>

#include "core/supabase.h"

namespace {
const QString kFunction = QStringLiteral("desktop-login");
constexpr int kSecretBytes = 32;
} // namespace

const state::Provider<std::shared_ptr<MiLinker>> linkRepositoryProvider{
    "linkRepositoryProvider", [](const state::Ref& ref) -> std::shared_ptr<MiLinker> {
        return std::make_shared<MiLinkRepository>(ref.read(supabaseProvider));
    }};

std::chrono::milliseconds MiLinkSession::left(const QDateTime& now) const {
    const qint64 ms = now.msecsTo(issuedAt.addSecs(kLifetime.count()));
    return std::chrono::milliseconds(qMax<qint64>(0, ms));
}

MiLinkRepository::MiLinkRepository(supabase::Client* client, std::chrono::milliseconds pollInterval,
                                   std::chrono::milliseconds claimTimeout)
    : client_(client), pollInterval_(pollInterval), claimTimeout_(claimTimeout) {}

QString MiLinkRepository::newSecret() {
    std::array<quint32, kSecretBytes / 4> words{};
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(words.data()), kSecretBytes).toHex());
}

QString MiLinkRepository::digest(const QString& secret) {
    return QString::fromLatin1(QCryptographicHash::hash(secret.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QCoro::Task<QJsonValue> MiLinkRepository::_call(QJsonObject body, std::chrono::milliseconds timeout) {
    if (!client_)
        throw std::runtime_error("backend client is gone");
    auto reply = co_await client_->invoke(kFunction, body, timeout);
    co_return reply;
}

QCoro::Task<std::optional<MiLinkSession>> MiLinkRepository::start() {
    const QString secret = newSecret();
    const QJsonObject body{{QStringLiteral("action"), QStringLiteral("start")},
                           {QStringLiteral("secret_hash"), digest(secret)}};
    const auto reply = co_await _call(body);
    const auto code = reply.toObject().value(QStringLiteral("code"));
    if (!reply.isObject() || !code.isString())
        co_return std::nullopt;
    co_return MiLinkSession{code.toString(), secret, QDateTime::currentDateTime()};
}

QCoro::Task<bool> MiLinkRepository::waitFor(MiLinkSession session, std::function<bool()> keepGoing) {
    const QDateTime deadline = session.issuedAt.addSecs(MiLinkSession::kLifetime.count());
    const QJsonObject claim{{QStringLiteral("action"), QStringLiteral("claim")},
                            {QStringLiteral("secret"), session.secret}};
    while (QDateTime::currentDateTime() < deadline) {
        if (!keepGoing || !keepGoing())
            co_return false;
        QTimer pause;
        pause.setSingleShot(true);
        pause.start(pollInterval_);
        co_await pause;

        QJsonValue reply;
        try {
            reply = co_await _call(claim, claimTimeout_);
        } catch (...) {
            // A failed claim counts as "not yet": the network may come back
            // before the code runs out, and the deadline still ends the wait.
            continue;
        }
        const auto object = reply.toObject();
        if (!reply.isObject() || object.value(QStringLiteral("pending")).toBool())
            continue;
        const auto token = object.value(QStringLiteral("refresh_token"));
        if (!token.isString())
            continue;
        if (!client_)
            co_return false;
        try {
            co_await client_->auth().setSession(token.toString());
        } catch (...) {
            // The code is spent (it can be claimed once); the screen offers a new one.
            co_return false;
        }
        co_return true;
    }
    co_return false;
}
