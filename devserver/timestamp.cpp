#include "timestamp.h"

#include <QDate>
#include <QDateTime>
#include <QRegularExpression>
#include <QTimeZone>

#include <chrono>

using namespace Qt::StringLiterals;

namespace MiTimestamp {

qint64 nowMicros() {
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

qint64 nextMicros() {
    static qint64 last = 0;
    qint64 now = nowMicros();
    if (now <= last)
        now = last + 1;
    last = now;
    return now;
}

QDateTime toUtcDateTime(qint64 micros) {
    const qint64 ms = micros / 1000 - (micros % 1000 < 0 ? 1 : 0);
    // Qt 6.9 deprecates the time-spec form; before 6.5 it is the only light one.
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    return QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::UTC);
#else
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
#endif
}

QString format(qint64 micros) {
    qint64 secs = micros / 1000000;
    qint64 frac = micros % 1000000;
    if (frac < 0) {
        frac += 1000000;
        --secs;
    }
    const QDateTime dt = toUtcDateTime(secs * 1000000);
    QString out = dt.toString(u"yyyy-MM-ddTHH:mm:ss"_s);
    if (frac != 0) {
        QString f = QString::number(frac).rightJustified(6, u'0');
        while (f.endsWith(u'0'))
            f.chop(1);
        out += u'.' + f;
    }
    return out + u"+00:00"_s;
}

std::optional<qint64> parse(const QString& text) {
    static const QRegularExpression re(
        uR"(^(\d{4})-(\d{2})-(\d{2})[T ](\d{2}):(\d{2})(?::(\d{2})(?:\.(\d{1,9}))?)?\s*(Z|z|[+-]\d{2}(?::?\d{2})?)?$)"_s);
    const auto m = re.match(text.trimmed());
    if (!m.hasMatch())
        return std::nullopt;
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    const int h = m.captured(4).toInt(), mi = m.captured(5).toInt(), s = m.captured(6).toInt();
    if (!date.isValid() || h > 23 || mi > 59 || s > 60)
        return std::nullopt;
    qint64 frac = 0;
    if (m.hasCaptured(7)) {
        QString f = m.captured(7).left(6).leftJustified(6, u'0');
        frac = f.toLongLong();
    }
    qint64 offsetSecs = 0;
    const QString tz = m.captured(8);
    if (!tz.isEmpty() && tz != u"Z"_s && tz != u"z"_s) {
        const int sign = tz.startsWith(u'-') ? -1 : 1;
        QString digits = tz.mid(1);
        digits.remove(u':');
        const int oh = digits.left(2).toInt();
        const int om = digits.size() >= 4 ? digits.mid(2, 2).toInt() : 0;
        if (oh > 15 || om > 59)
            return std::nullopt;
        offsetSecs = qint64(sign) * (qint64(oh) * 3600 + qint64(om) * 60);
    }
    const qint64 days = QDate(1970, 1, 1).daysTo(date);
    const qint64 secs = days * 86400 + qint64(h) * 3600 + qint64(mi) * 60 + s - offsetSecs;
    return secs * 1000000 + frac;
}

} // namespace MiTimestamp
