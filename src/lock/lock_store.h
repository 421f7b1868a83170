#pragma once

#include <QCoroTask>
#include <QString>

namespace services {
class Preferences;
class SecureStore;
} // namespace services

/// Keeps a salted digest of the PIN (never the PIN) in the keychain, with
/// the preferences store as the fallback when the keychain fails.
class MiLockStore {
  public:
    static inline const QString kSaltKey = QStringLiteral("lock_pin_salt");
    static inline const QString kHashKey = QStringLiteral("lock_pin_hash");
    static inline const QString kFallbackPrefix = QStringLiteral("lock_");

    MiLockStore(services::SecureStore& secureStore, services::Preferences& preferences);

    QCoro::Task<> set(QString pin);
    QCoro::Task<bool> verify(QString pin);
    QCoro::Task<bool> isSet();
    QCoro::Task<> clear();

    [[nodiscard]] static QString _digest(const QString& pin, const QString& salt);

  private:
    QCoro::Task<> _write(QString key, QString value);
    QCoro::Task<std::optional<QString>> _read(QString key);

    services::SecureStore& secureStore_;
    services::Preferences& preferences_;
};
