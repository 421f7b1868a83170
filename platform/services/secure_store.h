#pragma once

#include <optional>

#include <QCoroTask>
#include <QString>

namespace services {

/// The platform keychain. Every operation throws ServiceError when the
/// keychain is unavailable or refuses; callers fall back to Preferences.
class SecureStore {
  public:
    virtual ~SecureStore() = default;

    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    virtual QCoro::Task<> write(QString key, QString value) = 0;
    virtual QCoro::Task<> remove(QString key) = 0;
};

} // namespace services
