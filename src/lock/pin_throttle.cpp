#include "pin_throttle.h"

#include <algorithm>

#include <QDateTime>

namespace {
const QString kFailures = QStringLiteral("failures");
const QString kUntil = QStringLiteral("until");
} // namespace

qint64 MiPinThrottle::pauseFor(int failures) {
    if (failures < kFreeTries)
        return 0;
    qint64 pause = kFirstPauseMs;
    for (int i = kFreeTries; i < failures && pause < kLongestPauseMs; ++i)
        pause *= 2;
    return std::min(pause, kLongestPauseMs);
}

MiPinThrottle MiPinThrottle::failed(qint64 nowMs) const {
    MiPinThrottle next{failures + 1, 0};
    if (const auto pause = pauseFor(next.failures); pause > 0)
        next.untilMs = nowMs + pause;
    return next;
}

qint64 MiPinThrottle::remainingMs(qint64 nowMs) const {
    return std::clamp<qint64>(untilMs - nowMs, 0, pauseFor(failures));
}

bool MiPinThrottle::settle(qint64 nowMs) {
    const qint64 latest = nowMs + pauseFor(failures);
    if (untilMs <= latest)
        return false;
    untilMs = latest;
    return true;
}

QJsonObject MiPinThrottle::toJson() const {
    return QJsonObject{{kFailures, failures}, {kUntil, untilMs}};
}

std::optional<MiPinThrottle> MiPinThrottle::fromJson(const QJsonObject& json) {
    const auto failures = json.value(kFailures);
    const auto until = json.value(kUntil);
    if (!failures.isDouble() || !until.isDouble() || failures.toInt() < 0)
        return std::nullopt;
    return MiPinThrottle{failures.toInt(), until.toInteger()};
}

const state::Provider<MiClock> pinClockProvider{"pinClockProvider", [](const state::Ref&) -> MiClock {
                                                    return [] { return QDateTime::currentMSecsSinceEpoch(); };
                                                }};

QString miPinWaitText(qint64 remainingMs) {
    const qint64 seconds = (remainingMs + 999) / 1000;
    return QStringLiteral("잠시 후 다시 입력해 주세요 · %1:%2")
        .arg(seconds / 60)
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}
