#pragma once

#include <QPointer>

#include <services/secure_store.h>

class MiPendingWrites;

/// The keychain, with every write and delete counted as in flight until the
/// keychain answers.
class MiTrackedSecureStore : public services::SecureStore {
  public:
    MiTrackedSecureStore(services::SecureStore& inner, MiPendingWrites& pending);

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;

  private:
    services::SecureStore& inner_;
    QPointer<MiPendingWrites> pending_;
};
