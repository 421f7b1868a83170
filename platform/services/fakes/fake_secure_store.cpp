/*
 * Implements an in-memory keychain for tests. Each operation logs its key, waits delayMs through a
 * single-shot timer, and may then fail by one of several switches before touching `values`.
 */
#include "fake_secure_store.h"

#include <QCoroTimer>
#include <QTimer>

#include "../service_error.h"

namespace services::fakes {

QCoro::Task<> FakeSecureStore::_pause() const {
    if (delayMs <= 0)
        co_return;
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(delayMs);
    co_await timer;
}

bool FakeSecureStore::_failsNow() {
    if (fail)
        return true;
    // failNext counts down: with failNext 2, the next two operations throw and the third works.
    if (failNext > 0) {
        --failNext;
        return true;
    }
    return false;
}

QCoro::Task<std::optional<QString>> FakeSecureStore::read(QString key) {
    log->add(QStringLiteral("secure.read ") + key);
    co_await _pause();
    if (_failsNow())
        throw ServiceError("keychain unavailable");
    auto it = values.find(key);
    co_return it == values.end() ? std::nullopt : std::optional<QString>(*it);
}

QCoro::Task<> FakeSecureStore::write(QString key, QString value) {
    log->add(QStringLiteral("secure.write ") + key);
    co_await _pause();
    // Counts writes only, and even writes that another switch fails. With failWrite 2, the first
    // write passes (2→1) and the second throws (1→0).
    const bool numbered = failWrite > 0 && --failWrite == 0;
    if (_failsNow() || numbered)
        throw ServiceError("keychain unavailable");
    values.insert(key, value);
    co_return;
}

QCoro::Task<> FakeSecureStore::remove(QString key) {
    log->add(QStringLiteral("secure.remove ") + key);
    co_await _pause();
    if (_failsNow() || failRemoves)
        throw ServiceError("keychain refused the delete");
    values.remove(key);
}

} // namespace services::fakes
