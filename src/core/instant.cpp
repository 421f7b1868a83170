#include "instant.h"

#include "time_zones.h"

#include <array>
#include <chrono>
#include <limits>

#include <QRegularExpression>
#include <QTimeZone>

namespace {
const QRegularExpression kIso(QStringLiteral(
    R"(^(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2})(?:[.,](\d+))?)?)?\s*(Z|z|[+-]\d{2}(?::?\d{2})?)?$)"));

qint64 floorDiv(qint64 a, qint64 b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

int systemOffsetAt(qint64 ms) {
    return MiTimeZones::utcFromMSecs(ms).toLocalTime().offsetFromUtc();
}

// Asking Qt for local time consults the system zone each time (tzset, which
// looks at /etc/localtime), and a thread shows thousands of times from a few
// days. So the offset of a whole UTC day is kept when it is the same at its
// first and last millisecond, and everything is forgotten after a minute so
// that a change of the system zone shows soon.
class DayOffsets {
  public:
    std::optional<int> offsetAt(qint64 ms) {
        constexpr qint64 kDayMs = 86'400'000;
        const auto now = std::chrono::steady_clock::now();
        if (now - filled_ > std::chrono::minutes(1)) {
            entries_.fill({});
            filled_ = now;
        }
        const qint64 day = floorDiv(ms, kDayMs);
        constexpr auto kSlots = qint64(std::tuple_size_v<decltype(entries_)>);
        Entry& entry = entries_[std::size_t(day - floorDiv(day, kSlots) * kSlots)];
        if (entry.day != day) {
            const int first = systemOffsetAt(day * kDayMs);
            const int last = systemOffsetAt(day * kDayMs + kDayMs - 1);
            entry = {day, first == last ? first : kVaries};
        }
        if (entry.offset == kVaries)
            return std::nullopt;
        return entry.offset;
    }

  private:
    static constexpr int kVaries = std::numeric_limits<int>::min();
    struct Entry {
        qint64 day = std::numeric_limits<qint64>::min();
        int offset = 0;
    };
    std::array<Entry, 64> entries_{};
    std::chrono::steady_clock::time_point filled_{};
};
} // namespace

std::optional<MiInstant> MiInstant::parse(const QString& text) {
    const auto m = kIso.match(text.trimmed());
    if (!m.hasMatch())
        return std::nullopt;
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    const int hour = m.captured(4).isEmpty() ? 0 : m.captured(4).toInt();
    const int minute = m.captured(5).isEmpty() ? 0 : m.captured(5).toInt();
    const int second = m.captured(6).isEmpty() ? 0 : m.captured(6).toInt();
    const QTime time(hour, minute, second);
    if (!date.isValid() || !time.isValid())
        return std::nullopt;

    QString fraction = m.captured(7).left(6);
    while (fraction.size() < 6)
        fraction.append(QLatin1Char('0'));
    const qint64 fractionMicros = fraction.toLongLong();

    const QString zone = m.captured(8);
    qint64 baseMs = 0;
    if (zone.isEmpty()) {
        baseMs = QDateTime(date, time).toMSecsSinceEpoch(); // local time
    } else {
        baseMs = MiTimeZones::utc(date, time).toMSecsSinceEpoch();
        if (zone != QStringLiteral("Z") && zone != QStringLiteral("z")) {
            const int sign = zone.startsWith(QLatin1Char('-')) ? -1 : 1;
            const QString digits = zone.mid(1).remove(QLatin1Char(':'));
            const int offsetMinutes = digits.left(2).toInt() * 60 + (digits.size() > 2 ? digits.mid(2, 2).toInt() : 0);
            baseMs -= sign * qint64(offsetMinutes) * 60 * 1000;
        }
    }
    return MiInstant(baseMs * 1000 + fractionMicros);
}

QDateTime MiInstant::toUtc() const {
    return MiTimeZones::utcFromMSecs(floorDiv(micros_, 1000));
}

QDateTime MiInstant::toLocal() const {
    thread_local DayOffsets offsets;
    const qint64 ms = floorDiv(micros_, 1000);
    if (const auto offset = offsets.offsetAt(ms))
        return MiTimeZones::atOffsetFromMSecs(ms, *offset);
    return toUtc().toLocalTime(); // a day the clocks change
}

QString MiInstant::toIso() const {
    const qint64 seconds = floorDiv(micros_, 1000000);
    const qint64 fraction = micros_ - seconds * 1000000;
    QString text = MiTimeZones::utcFromMSecs(seconds * 1000).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    if (fraction != 0)
        text += QStringLiteral(".%1").arg(fraction, 6, 10, QLatin1Char('0'));
    return text + QLatin1Char('Z');
}
