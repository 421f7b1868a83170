#pragma once

#include <QMap>

#include "../secure_store.h"
#include "call_log.h"

namespace services::fakes {

/// In-memory keychain; `fail` makes every operation throw, as a missing
/// keychain does.
class FakeSecureStore : public SecureStore {
  public:
    explicit FakeSecureStore(CallLog* log = nullptr) : log(log ? log : &ownLog) {}

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;

    CallLog ownLog;
    CallLog* log;
    QMap<QString, QString> values;
    bool fail = false;
    int delayMs = 0; ///< every operation answers this much later

  private:
    QCoro::Task<> pause() const;
};

} // namespace services::fakes
