#include "lock_store.h"

#include <array>

#include <QCryptographicHash>
#include <QRandomGenerator>

#include <services/preferences.h>
#include <services/secure_store.h>

namespace {
constexpr int kSaltBytes = 16;

// Compares every character so the time taken tells nothing about where
// two digests differ.
bool sameText(const QString& a, const QString& b) {
    if (a.size() != b.size())
        return false;
    char16_t difference = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        difference |= a[i].unicode() ^ b[i].unicode();
    return difference == 0;
}
} // namespace

MiLockStore::MiLockStore(services::SecureStore& secureStore, services::Preferences& preferences)
    : secureStore_(secureStore), preferences_(preferences) {}

QString MiLockStore::_digest(const QString& pin, const QString& salt) {
    const QByteArray input = (salt + QLatin1Char(':') + pin).toUtf8();
    return QString::fromLatin1(QCryptographicHash::hash(input, QCryptographicHash::Sha256).toHex());
}

QCoro::Task<> MiLockStore::set(QString pin) {
    std::array<quint32, kSaltBytes / 4> words{};
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    const QString salt = QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(words.data()), kSaltBytes).toHex());
    co_await _write(kSaltKey, salt);
    co_await _write(kHashKey, _digest(pin, salt));
}

QCoro::Task<bool> MiLockStore::verify(QString pin) {
    const auto salt = co_await _read(kSaltKey);
    const auto digest = co_await _read(kHashKey);
    if (!salt || !digest)
        co_return false;
    co_return sameText(_digest(pin, *salt), *digest);
}

QCoro::Task<bool> MiLockStore::isSet() {
    const auto digest = co_await _read(kHashKey);
    co_return digest.has_value();
}

QCoro::Task<> MiLockStore::clear() {
    for (const auto& key : {kHashKey, kSaltKey}) {
        try {
            co_await secureStore_.remove(key);
        } catch (...) { // the preferences copy goes regardless
        }
        try {
            preferences_.remove(kFallbackPrefix + key);
        } catch (...) {
        }
    }
}

QCoro::Task<> MiLockStore::_write(QString key, QString value) {
    bool stored = false;
    try {
        co_await secureStore_.write(key, value);
        stored = true;
    } catch (...) {
    }
    if (stored)
        co_return;
    try {
        preferences_.setString(kFallbackPrefix + key, value);
    } catch (...) { // nowhere left to keep it; the PIN screen sees isSet false
    }
}

QCoro::Task<std::optional<QString>> MiLockStore::_read(QString key) {
    std::optional<QString> value;
    try {
        value = co_await secureStore_.read(key);
    } catch (...) {
    }
    if (value)
        co_return value;
    co_return preferences_.string(kFallbackPrefix + key);
}
