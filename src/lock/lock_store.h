#pragma once

#include <optional>

#include <QCoroTask>
#include <QString>

#include "lock/pin_throttle.h"

namespace services {
class Preferences;
class SecureStore;
} // namespace services

/// The outcome of one PIN typed on the lock.
struct MiPinAttempt {
    bool ok = false;
    /// Set while wrong PINs have paused entry: the end of the pause, in ms
    /// since the epoch. A PIN typed during a pause is not checked at all.
    std::optional<qint64> pausedUntil;
};

/// Keeps a salted digest of the PIN (never the PIN) in the keychain, with
/// the preferences store as the fallback when the keychain fails. Salt and
/// digest are one value, so they are always written and read together from
/// one place; beside them lies the count of wrong PINs.
class MiLockStore {
  public:
    /// Holds the salt and the digest together. Older installs kept the
    /// digest alone here and the salt under kSaltKey; they are still read,
    /// and rewritten in the new form.
    static inline const QString kHashKey = QStringLiteral("lock_pin_hash");
    static inline const QString kSaltKey = QStringLiteral("lock_pin_salt");
    static inline const QString kThrottleKey = QStringLiteral("lock_pin_throttle");
    static inline const QString kFallbackPrefix = QStringLiteral("lock_");

    MiLockStore(services::SecureStore& secureStore, services::Preferences& preferences);

    /// Throws when the PIN could be kept nowhere.
    QCoro::Task<> set(QString pin);
    QCoro::Task<bool> verify(QString pin);
    QCoro::Task<bool> isSet();
    QCoro::Task<> clear();

    /// Checks a PIN typed on the lock, unless wrong ones have paused entry,
    /// and counts it: a wrong one may start a pause, a right one ends the count.
    QCoro::Task<MiPinAttempt> attempt(QString pin, qint64 nowMs);
    /// The wrong PINs so far and the end of their pause.
    QCoro::Task<MiPinThrottle> throttle(qint64 nowMs);

    [[nodiscard]] static QString _digest(const QString& pin, const QString& salt);

  private:
    struct Pin {
        QString salt;
        QString digest;
        bool oldForm = false;
    };

    struct Copies {
        std::optional<QString> keychain;
        std::optional<QString> file;
    };

    QCoro::Task<std::optional<Pin>> _readPin();
    QCoro::Task<> _writePin(Pin pin);
    /// Writes `value` whole into the keychain, or into the preferences when
    /// the keychain fails; the other place keeps no older copy.
    QCoro::Task<> _write(QString key, QString value);
    /// The keychain's value, or the preferences' when the keychain has none.
    QCoro::Task<std::optional<QString>> _read(QString key);
    /// What each place holds under `key`; none for a failed read or a blank.
    QCoro::Task<Copies> _readBoth(QString key);
    /// Removes `key` from both places; what cannot be removed is blanked.
    QCoro::Task<> _remove(QString key);
    QCoro::Task<> _forgetInKeychain(QString key);
    void _forgetInPreferences(const QString& key, const std::optional<QString>& replacement = std::nullopt);

    services::SecureStore& secureStore_;
    services::Preferences& preferences_;
};
