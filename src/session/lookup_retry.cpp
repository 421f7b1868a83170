#include "lookup_retry.h"

#include <algorithm>

#include <QTimer>

#include <supabase/client.h>

MiLookupRetry::MiLookupRetry(supabase::Client* client, std::chrono::milliseconds firstDelay,
                             std::chrono::milliseconds maxDelay)
    : client_(client), firstDelay_(firstDelay), maxDelay_(maxDelay) {}

std::chrono::milliseconds MiLookupRetry::delayAfter(int failures) const {
    auto delay = firstDelay_;
    for (int i = 1; i < failures && delay < maxDelay_; ++i)
        delay *= 2;
    return std::min(delay, maxDelay_);
}

void MiLookupRetry::failed(const state::Ref& ref) {
    // The timer is also the context of the success connection: deleting it
    // ends both ways of retrying.
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    const QPointer<QTimer> guard(timer);
    const auto retry = [guard, ref] {
        if (!guard)
            return;
        guard->deleteLater();
        ref.invalidateSelf(); // a no-op once the computation was replaced
    };
    connect(timer, &QTimer::timeout, timer, retry);
    // Queued: the request that succeeded finishes before the lookup runs again.
    if (client_)
        connect(client_, &supabase::Client::requestSucceeded, timer, retry, Qt::QueuedConnection);
    ref.onDispose([guard] {
        if (guard)
            guard->deleteLater();
    });
    timer->start(delayAfter(++failures_));
}
