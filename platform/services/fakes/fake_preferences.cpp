/*
 * Implements in-memory preferences for tests over a QVariant map. Every read, write and removal is
 * logged with its key before anything else. The setters share _write, which throws before the map
 * changes when failWrites is set.
 */
#include "fake_preferences.h"

#include "../service_error.h"

namespace services::fakes {

std::optional<QString> FakePreferences::string(const QString& key) const {
    log->add(QStringLiteral("preferences.read ") + key);
    auto it = values.find(key);
    // A value comes back only under the exact type it was stored with. For example, a list stored
    // with setStringList reads as nullopt through string(), and a plain string does not read as a
    // one-element list.
    if (it == values.end() || it->typeId() != QMetaType::QString)
        return std::nullopt;
    return it->toString();
}

std::optional<QStringList> FakePreferences::stringList(const QString& key) const {
    log->add(QStringLiteral("preferences.read ") + key);
    auto it = values.find(key);
    if (it == values.end() || it->typeId() != QMetaType::QStringList)
        return std::nullopt;
    return it->toStringList();
}

std::optional<bool> FakePreferences::boolean(const QString& key) const {
    log->add(QStringLiteral("preferences.read ") + key);
    auto it = values.find(key);
    if (it == values.end() || it->typeId() != QMetaType::Bool)
        return std::nullopt;
    return it->toBool();
}

void FakePreferences::_write(const QString& key, const QVariant& value) {
    log->add(QStringLiteral("preferences.write ") + key);
    if (failWrites)
        throw ServiceError("preferences refused the write");
    values.insert(key, value);
    // Counts successful stores only; removals and refused writes leave it as it is.
    ++writes;
}

void FakePreferences::setString(const QString& key, const QString& value) {
    _write(key, value);
}
void FakePreferences::setStringList(const QString& key, const QStringList& value) {
    _write(key, value);
}
void FakePreferences::setBoolean(const QString& key, bool value) {
    _write(key, value);
}

void FakePreferences::remove(const QString& key) {
    log->add(QStringLiteral("preferences.remove ") + key);
    if (failWrites)
        throw ServiceError("preferences refused the removal");
    values.remove(key);
}

} // namespace services::fakes
