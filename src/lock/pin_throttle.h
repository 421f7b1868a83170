#pragma once

#include <functional>
#include <optional>

#include <QJsonObject>
#include <QString>

#include <state/state.h>

/// Wrong PINs in a row and the pause they have earned. After the free tries
/// every further wrong PIN pauses entry, twice as long each time, up to a cap.
struct MiPinThrottle {
    static constexpr int kFreeTries = 5;
    static constexpr qint64 kFirstPauseMs = 30'000;
    static constexpr qint64 kLongestPauseMs = qint64{15} * 60'000;

    int failures = 0;
    qint64 untilMs = 0; ///< end of the pause, in ms since the epoch; 0 for none

    /// The pause that `failures` wrong PINs in a row earn.
    [[nodiscard]] static qint64 pauseFor(int failures);
    /// One more wrong PIN at `nowMs`.
    [[nodiscard]] MiPinThrottle failed(qint64 nowMs) const;
    /// What is left of the pause. A clock set back never makes it longer
    /// than the pause itself.
    [[nodiscard]] qint64 remainingMs(qint64 nowMs) const;
    /// Moves the end of the pause back when the clock was set back; true
    /// when it changed.
    bool settle(qint64 nowMs);

    [[nodiscard]] QJsonObject toJson() const;
    /// None for an object that is not a throttle.
    [[nodiscard]] static std::optional<MiPinThrottle> fromJson(const QJsonObject& json);

    bool operator==(const MiPinThrottle&) const = default;
};

/// The wall clock of the PIN pause, in ms since the epoch; tests set their own.
using MiClock = std::function<qint64()>;
extern const state::Provider<MiClock> pinClockProvider;

/// "잠시 후 다시 입력해 주세요 · 0:30": the wait shown while entry is paused.
[[nodiscard]] QString miPinWaitText(qint64 remainingMs);
