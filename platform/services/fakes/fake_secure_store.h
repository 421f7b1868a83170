#pragma once

#include <QMap>

#include "../secure_store.h"
#include "call_log.h"

namespace services::fakes {

/// In-memory keychain; `fail` makes every operation throw, as a missing
/// keychain does. The other knobs make it fail the way a flaky one does.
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
    int failNext = 0;         ///< this many of the next operations throw, then it works again
    int failWrite = 0;        ///< the write with this number (1 is the next one) throws
    bool failRemoves = false; ///< deletes throw; reads and writes work
    int delayMs = 0;          ///< every operation answers this much later

  private:
    QCoro::Task<> _pause() const;
    [[nodiscard]] bool _failsNow();
};

} // namespace services::fakes
