#pragma once

#include <QString>

#include <services/secure_store.h>

/// The platform keychain through QtKeychain (Keychain on macOS, Credential
/// Manager on Windows, Secret Service on Linux).
class QtSecureStore : public services::SecureStore {
  public:
    explicit QtSecureStore(QString service);

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;

  private:
    QString service_;
};
