#include "tracked_secure_store.h"

#include "core/pending_writes.h"

MiTrackedSecureStore::MiTrackedSecureStore(services::SecureStore& inner, MiPendingWrites& pending)
    : inner_(inner), pending_(&pending) {}

QCoro::Task<std::optional<QString>> MiTrackedSecureStore::read(QString key) {
    auto value = co_await inner_.read(std::move(key));
    co_return value;
}

QCoro::Task<> MiTrackedSecureStore::write(QString key, QString value) {
    const auto hold = MiPendingWrites::Hold(pending_.data());
    co_await inner_.write(std::move(key), std::move(value));
}

QCoro::Task<> MiTrackedSecureStore::remove(QString key) {
    const auto hold = MiPendingWrites::Hold(pending_.data());
    co_await inner_.remove(std::move(key));
}
