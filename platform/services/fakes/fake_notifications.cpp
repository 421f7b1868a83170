/*
 * Each call is logged first, even when `fail` makes it throw, so tests see attempts as well as
 * successes.
 */
#include "fake_notifications.h"

#include "../service_error.h"

namespace services::fakes {

QCoro::Task<> FakeNotifications::initialize() {
    log->add(QStringLiteral("notifications.initialize"));
    if (fail)
        throw ServiceError("notifications unavailable");
    // Counts only initializations that succeeded.
    ++initializations;
    co_return;
}

QCoro::Task<> FakeNotifications::show(int id, QString title, QString body) {
    log->add(QStringLiteral("notifications.show"));
    if (fail)
        throw ServiceError("notifications unavailable");
    shown.append({id, std::move(title), std::move(body)});
    co_return;
}

} // namespace services::fakes
