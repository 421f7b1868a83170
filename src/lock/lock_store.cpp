#include "lock_store.h"

#include <array>

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>

#include <services/preferences.h>
#include <services/secure_store.h>

namespace {
constexpr int kSaltBytes = 16;
const QString kSaltField = QStringLiteral("salt");
const QString kHashField = QStringLiteral("hash");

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

std::optional<QString> nonEmpty(std::optional<QString> value) {
    if (value && value->isEmpty())
        return std::nullopt;
    return value;
}

const QString kAtField = QStringLiteral("at");

// A value written whole: a JSON object stamped with the time it was written.
QString recordText(QJsonObject record) {
    record.insert(kAtField, QDateTime::currentMSecsSinceEpoch());
    return QString::fromUtf8(QJsonDocument(record).toJson(QJsonDocument::Compact));
}

std::optional<QJsonObject> parseRecord(const std::optional<QString>& text) {
    if (!text)
        return std::nullopt;
    const auto doc = QJsonDocument::fromJson(text->toUtf8());
    if (!doc.isObject())
        return std::nullopt;
    return doc.object();
}

// A keychain that refused a write and its delete may come back later with
// the copy it kept: the later of two copies wins. The file holds a copy
// beside the keychain's only after such a refusal, so on a tie it is the newer.
std::optional<QJsonObject> newer(std::optional<QJsonObject> inKeychain, std::optional<QJsonObject> inFile) {
    if (!inKeychain || !inFile)
        return inKeychain ? inKeychain : inFile;
    const auto at = [](const QJsonObject& o) { return o.value(kAtField).toInteger(); };
    return at(*inFile) >= at(*inKeychain) ? inFile : inKeychain;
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
    const QString salt =
        QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(words.data()), kSaltBytes).toHex());
    // Named first, as every argument below: GCC 12 mishandles temporaries
    // that live across a co_await.
    Pin fresh{salt, _digest(pin, salt)};
    co_await _writePin(std::move(fresh));
}

QCoro::Task<bool> MiLockStore::verify(QString pin) {
    const auto stored = co_await _readPin();
    if (!stored)
        co_return false;
    const bool ok = sameText(_digest(pin, stored->salt), stored->digest);
    if (stored->oldForm) {
        try {
            co_await _writePin(*stored);
        } catch (...) { // stays in the old form, which still reads
        }
    }
    co_return ok;
}

QCoro::Task<bool> MiLockStore::isSet() {
    const auto stored = co_await _readPin();
    if (stored && stored->oldForm) {
        try {
            co_await _writePin(*stored);
        } catch (...) {
        }
    }
    co_return stored.has_value();
}

QCoro::Task<> MiLockStore::clear() {
    const QStringList keys{kHashKey, kSaltKey, kThrottleKey};
    for (const auto& key : keys)
        co_await _remove(key);
}

QCoro::Task<MiPinThrottle> MiLockStore::throttle(qint64 nowMs) {
    const auto copies = co_await _readBoth(kThrottleKey);
    const auto record = newer(parseRecord(copies.keychain), parseRecord(copies.file));
    auto throttle = record ? MiPinThrottle::fromJson(*record).value_or(MiPinThrottle{}) : MiPinThrottle{};
    if (throttle.settle(nowMs)) {
        try {
            const QString text = recordText(throttle.toJson());
            co_await _write(kThrottleKey, text);
        } catch (...) {
        }
    }
    co_return throttle;
}

QCoro::Task<MiPinAttempt> MiLockStore::attempt(QString pin, qint64 nowMs) {
    auto throttle = co_await this->throttle(nowMs);
    if (throttle.remainingMs(nowMs) > 0)
        co_return MiPinAttempt{false, throttle.untilMs};
    const bool ok = co_await verify(pin);
    if (ok) {
        if (throttle.failures > 0)
            co_await _remove(kThrottleKey);
        co_return MiPinAttempt{true, std::nullopt};
    }
    throttle = throttle.failed(nowMs);
    try {
        const QString text = recordText(throttle.toJson());
        co_await _write(kThrottleKey, text);
    } catch (...) { // the pause still holds while this screen lives
    }
    co_return MiPinAttempt{false, throttle.untilMs > nowMs ? std::optional<qint64>(throttle.untilMs) : std::nullopt};
}

QCoro::Task<std::optional<MiLockStore::Pin>> MiLockStore::_readPin() {
    const auto copies = co_await _readBoth(kHashKey);
    const auto keychainRecord = parseRecord(copies.keychain);
    const auto fileRecord = parseRecord(copies.file);
    if (const auto record = newer(keychainRecord, fileRecord)) {
        const auto salt = record->value(kSaltField).toString();
        const auto digest = record->value(kHashField).toString();
        if (salt.isEmpty() || digest.isEmpty())
            co_return std::nullopt;
        co_return Pin{salt, digest};
    }
    // The old form: the digest alone, its salt under a key of its own.
    const auto digest = copies.keychain ? copies.keychain : copies.file;
    if (!digest)
        co_return std::nullopt;
    const auto salt = co_await _read(kSaltKey);
    if (!salt)
        co_return std::nullopt;
    co_return Pin{*salt, *digest, true};
}

QCoro::Task<> MiLockStore::_writePin(Pin pin) {
    QJsonObject pair;
    pair.insert(kSaltField, pin.salt);
    pair.insert(kHashField, pin.digest);
    const QString text = recordText(pair);
    co_await _write(kHashKey, text);
    co_await _remove(kSaltKey); // left by the old form
}

QCoro::Task<MiLockStore::Copies> MiLockStore::_readBoth(QString key) {
    Copies copies;
    try {
        auto read = co_await secureStore_.read(key);
        copies.keychain = nonEmpty(std::move(read));
    } catch (...) {
    }
    copies.file = nonEmpty(preferences_.string(kFallbackPrefix + key));
    co_return copies;
}

QCoro::Task<> MiLockStore::_write(QString key, QString value) {
    const QString fallbackKey = kFallbackPrefix + key;
    bool inKeychain = false;
    try {
        co_await secureStore_.write(key, value);
        inKeychain = true;
    } catch (...) {
    }
    if (inKeychain) {
        // An older copy in the file would answer once the keychain fails.
        if (preferences_.string(fallbackKey))
            _forgetInPreferences(fallbackKey, value);
        co_return;
    }
    preferences_.setString(fallbackKey, value); // throws: nowhere left to keep it
    // A keychain that answers again must not bring back what this replaced.
    co_await _forgetInKeychain(key);
}

QCoro::Task<std::optional<QString>> MiLockStore::_read(QString key) {
    std::optional<QString> value;
    try {
        auto read = co_await secureStore_.read(key);
        value = nonEmpty(std::move(read));
    } catch (...) {
    }
    if (value)
        co_return value;
    co_return nonEmpty(preferences_.string(kFallbackPrefix + key));
}

QCoro::Task<> MiLockStore::_remove(QString key) {
    co_await _forgetInKeychain(key);
    const QString fallbackKey = kFallbackPrefix + key;
    if (preferences_.string(fallbackKey))
        _forgetInPreferences(fallbackKey);
}

QCoro::Task<> MiLockStore::_forgetInKeychain(QString key) {
    bool removed = false;
    try {
        co_await secureStore_.remove(key);
        removed = true;
    } catch (...) {
    }
    if (removed)
        co_return;
    try {
        const QString blank;
        co_await secureStore_.write(key, blank);
    } catch (...) { // a keychain refusing everything reads nothing either
    }
}

void MiLockStore::_forgetInPreferences(const QString& key, const std::optional<QString>& replacement) {
    try {
        preferences_.remove(key);
        return;
    } catch (...) {
    }
    try {
        preferences_.setString(key, replacement.value_or(QString()));
    } catch (...) {
    }
}
