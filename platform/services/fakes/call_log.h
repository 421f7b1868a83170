#pragma once

#include <QStringList>

namespace services::fakes {

/// One ordered record of calls, shareable between fakes so a test can check
/// the order across services.
struct CallLog {
    QStringList calls;
    void add(const QString& call) { calls.append(call); }
    [[nodiscard]] int count(const QString& call) const { return static_cast<int>(calls.count(call)); }
};

} // namespace services::fakes
