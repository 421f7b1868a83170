#include "qt_preferences.h"

#include <QFile>

#include <services/service_error.h>

QtPreferences::QtPreferences() = default;

std::optional<QString> QtPreferences::string(const QString& key) const {
    const QVariant v = settings_.value(key);
    if (!v.isValid() || v.typeId() != QMetaType::QString)
        return std::nullopt;
    return v.toString();
}

std::optional<QStringList> QtPreferences::stringList(const QString& key) const {
    const QVariant v = settings_.value(key);
    if (!v.isValid())
        return std::nullopt;
    // INI-style back ends read a one-element list back as a plain string.
    if (v.typeId() == QMetaType::QString)
        return QStringList{v.toString()};
    if (v.typeId() != QMetaType::QStringList && v.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    return v.toStringList();
}

std::optional<bool> QtPreferences::boolean(const QString& key) const {
    const QVariant v = settings_.value(key);
    if (!v.isValid())
        return std::nullopt;
    if (v.typeId() == QMetaType::Bool)
        return v.toBool();
    // Text back ends store booleans as "true"/"false".
    const QString text = v.toString();
    if (text == QStringLiteral("true"))
        return true;
    if (text == QStringLiteral("false"))
        return false;
    return std::nullopt;
}

void QtPreferences::_check() {
    settings_.sync();
    if (settings_.status() != QSettings::NoError)
        throw services::ServiceError("preferences could not be written");
    // Without a keychain the session and the PIN's digest land here: the
    // file is the user's alone. Rewrites keep the permissions.
    const QString file = settings_.fileName();
    if (QFile::exists(file))
        QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

void QtPreferences::setString(const QString& key, const QString& value) {
    settings_.setValue(key, value);
    _check();
}

void QtPreferences::setStringList(const QString& key, const QStringList& value) {
    settings_.setValue(key, value);
    _check();
}

void QtPreferences::setBoolean(const QString& key, bool value) {
    settings_.setValue(key, value);
    _check();
}

void QtPreferences::remove(const QString& key) {
    settings_.remove(key);
    _check();
}
