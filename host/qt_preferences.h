/*
 * Declares preferences kept in a default-constructed QSettings. Setters write through and check at
 * once; getters return nothing for missing keys.
 */
#pragma once

#include <QSettings>

#include <services/preferences.h>

/// Preferences in the platform's own store (a plist on macOS).
class QtPreferences : public services::Preferences {
  public:
    QtPreferences();

    [[nodiscard]] std::optional<QString> string(const QString& key) const override;
    [[nodiscard]] std::optional<QStringList> stringList(const QString& key) const override;
    [[nodiscard]] std::optional<bool> boolean(const QString& key) const override;
    void setString(const QString& key, const QString& value) override;
    void setStringList(const QString& key, const QStringList& value) override;
    void setBoolean(const QString& key, bool value) override;
    void remove(const QString& key) override;

  private:
    // Syncs to disk and throws ServiceError when the store reports an error. Every setter and
    // remove() calls it.
    void _check();
    mutable QSettings settings_;
};
