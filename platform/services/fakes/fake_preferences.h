/*
 * Declares preferences for tests kept in `values`, a map tests may also fill or inspect directly.
 * Every access is logged to a CallLog, either a shared one or the fake's own.
 */
#pragma once

#include <QMap>
#include <QVariant>

#include "../preferences.h"
#include "call_log.h"

namespace services::fakes {

/// In-memory preferences; `failWrites` makes writes throw.
class FakePreferences : public Preferences {
  public:
    explicit FakePreferences(CallLog* log = nullptr) : log(log ? log : &ownLog) {}

    [[nodiscard]] std::optional<QString> string(const QString& key) const override;
    [[nodiscard]] std::optional<QStringList> stringList(const QString& key) const override;
    [[nodiscard]] std::optional<bool> boolean(const QString& key) const override;
    void setString(const QString& key, const QString& value) override;
    void setStringList(const QString& key, const QStringList& value) override;
    void setBoolean(const QString& key, bool value) override;
    void remove(const QString& key) override;

    CallLog ownLog;
    CallLog* log;
    QMap<QString, QVariant> values;
    // The number of set calls that succeeded; removals do not count.
    int writes = 0;
    bool failWrites = false;

  private:
    void _write(const QString& key, const QVariant& value);
};

} // namespace services::fakes
