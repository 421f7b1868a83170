#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <QCoroTask>
#include <QDateTime>
#include <QJsonObject>
#include <QPointer>

#include <state/state.h>

namespace supabase {
class Client;
}

/// One pending link: the code shown to the user and the secret that only
/// this machine knows.
struct MiLinkSession {
    QString code;
    QString secret;
    QDateTime issuedAt;

    static constexpr std::chrono::seconds kLifetime{120};
    /// Time left before the code expires; never below zero.
    [[nodiscard]] std::chrono::milliseconds left(const QDateTime& now = QDateTime::currentDateTime()) const;
};

/// Links this computer from the phone: ask for a code, then wait until the
/// phone has confirmed it and collect a session.
class MiLinker {
  public:
    virtual ~MiLinker() = default;
    virtual QCoro::Task<std::optional<MiLinkSession>> start() = 0;
    /// True once the client holds a session; false when the code expired or
    /// `keepGoing` stopped answering true.
    virtual QCoro::Task<bool> waitFor(MiLinkSession session, std::function<bool()> keepGoing) = 0;
};

class MiLinkRepository : public MiLinker {
  public:
    static constexpr std::chrono::milliseconds kPollInterval{1200};
    /// A claim that hangs longer is given up, so the wait ends soon after the
    /// code expired instead of after the transfer time-out.
    static constexpr std::chrono::milliseconds kClaimTimeout{10000};

    explicit MiLinkRepository(supabase::Client* client, std::chrono::milliseconds pollInterval = kPollInterval,
                              std::chrono::milliseconds claimTimeout = kClaimTimeout);

    QCoro::Task<std::optional<MiLinkSession>> start() override;
    QCoro::Task<bool> waitFor(MiLinkSession session, std::function<bool()> keepGoing) override;

    /// 32 secure random bytes as 64 lower-case hex characters.
    [[nodiscard]] static QString newSecret();
    /// SHA-256 of the secret's text, lower-case hex.
    [[nodiscard]] static QString digest(const QString& secret);

  private:
    QCoro::Task<QJsonValue> _call(QJsonObject body, std::chrono::milliseconds timeout = std::chrono::milliseconds(-1));

    QPointer<supabase::Client> client_;
    std::chrono::milliseconds pollInterval_;
    std::chrono::milliseconds claimTimeout_;
};

extern const state::Provider<std::shared_ptr<MiLinker>> linkRepositoryProvider;
