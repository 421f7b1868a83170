#pragma once

#include <chrono>

#include <QObject>
#include <QPointer>

#include <state/state.h>

namespace supabase {
class Client;
}

/// Tries a failed lookup again: after 2 s, doubling up to 60 s, and at once
/// when another backend request succeeds (the network is back). One per
/// lookup, so each backs off on its own.
class MiLookupRetry : public QObject {
    Q_OBJECT
  public:
    static constexpr std::chrono::milliseconds kFirstDelay{2000};
    static constexpr std::chrono::milliseconds kMaxDelay{60000};

    explicit MiLookupRetry(supabase::Client* client, std::chrono::milliseconds firstDelay = kFirstDelay,
                           std::chrono::milliseconds maxDelay = kMaxDelay);

    /// The pause before the retry that follows `failures` failures in a row.
    [[nodiscard]] std::chrono::milliseconds delayAfter(int failures) const;

    /// The computation of `ref` failed: it is invalidated after the pause, or
    /// sooner when a request succeeds. A recomputation for another reason
    /// cancels the retry.
    void failed(const state::Ref& ref);
    /// The lookup succeeded: the next failure starts from the first pause.
    void succeeded() { failures_ = 0; }

  private:
    QPointer<supabase::Client> client_;
    const std::chrono::milliseconds firstDelay_;
    const std::chrono::milliseconds maxDelay_;
    int failures_ = 0;
};
