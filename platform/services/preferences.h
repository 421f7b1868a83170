#pragma once

#include <optional>

#include <QString>
#include <QStringList>

namespace services {

/// The platform's plain preferences store. Reads of a missing key, or of a
/// value of another type, give none. Writes throw ServiceError on failure.
class Preferences {
  public:
    virtual ~Preferences() = default;

    [[nodiscard]] virtual std::optional<QString> string(const QString& key) const = 0;
    [[nodiscard]] virtual std::optional<QStringList> stringList(const QString& key) const = 0;
    [[nodiscard]] virtual std::optional<bool> boolean(const QString& key) const = 0;
    virtual void setString(const QString& key, const QString& value) = 0;
    virtual void setStringList(const QString& key, const QStringList& value) = 0;
    virtual void setBoolean(const QString& key, bool value) = 0;
    virtual void remove(const QString& key) = 0;
};

} // namespace services
