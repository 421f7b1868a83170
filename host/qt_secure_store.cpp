/*
 * Reads, writes and deletes text entries in the platform keychain through QtKeychain jobs, all
 * under one service name. Each method builds its job on its own coroutine frame and runs it
 * through run(), which waits at most ten seconds for finished. The job's error is then turned into
 * a ServiceError, except that a missing entry gives an empty optional on read and is ignored on
 * remove.
 */
#include "qt_secure_store.h"

#include <chrono>

#include <QCoroSignal>
#include <qt6keychain/keychain.h>

#include <services/service_error.h>

namespace {
// A keychain that never answers (a locked collection nobody unlocks) must
// not hold start-up forever; the callers fall back to the preferences.
constexpr std::chrono::seconds kTimeout{10};

QCoro::Task<> run(QKeychain::Job& job) {
    // Auto-delete is off because the job lives in the caller's frame and is read after it
    // finishes.
    job.setAutoDelete(false);
    job.start();
    const auto finished = co_await qCoro(&job, &QKeychain::Job::finished, kTimeout);
    if (!finished)
        throw services::ServiceError("keychain did not answer");
}
} // namespace

QtSecureStore::QtSecureStore(QString service) : service_(std::move(service)) {}

QCoro::Task<std::optional<QString>> QtSecureStore::read(QString key) {
    QKeychain::ReadPasswordJob job(service_);
    job.setKey(key);
    co_await run(job);
    if (job.error() == QKeychain::EntryNotFound)
        co_return std::nullopt;
    if (job.error() != QKeychain::NoError)
        throw services::ServiceError(job.errorString().toStdString());
    co_return job.textData();
}

QCoro::Task<> QtSecureStore::write(QString key, QString value) {
    QKeychain::WritePasswordJob job(service_);
    job.setKey(key);
    job.setTextData(value);
    co_await run(job);
    if (job.error() != QKeychain::NoError)
        throw services::ServiceError(job.errorString().toStdString());
}

QCoro::Task<> QtSecureStore::remove(QString key) {
    QKeychain::DeletePasswordJob job(service_);
    job.setKey(key);
    co_await run(job);
    if (job.error() != QKeychain::NoError && job.error() != QKeychain::EntryNotFound)
        throw services::ServiceError(job.errorString().toStdString());
}
