#pragma once

#include <QDateTime>
#include <QTimeZone>
#include <QtGlobal>

// UTC and fixed-offset date-times without the Qt::TimeSpec forms Qt 6.9
// deprecates. Before Qt 6.5 those forms are the only cheap ones: a QTimeZone
// there is a full zone object, slow to make and to convert through.
namespace MiTimeZones {

[[nodiscard]] inline QDateTime utcFromMSecs(qint64 ms) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    return QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::UTC);
#else
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
#endif
}

[[nodiscard]] inline QDateTime utc(QDate date, QTime time) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    return QDateTime(date, time, QTimeZone::UTC);
#else
    return QDateTime(date, time, Qt::UTC);
#endif
}

// `ms` shown at `offsetSeconds` ahead of UTC.
[[nodiscard]] inline QDateTime atOffsetFromMSecs(qint64 ms, int offsetSeconds) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    return QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::fromSecondsAheadOfUtc(offsetSeconds));
#else
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::OffsetFromUTC, offsetSeconds);
#endif
}

} // namespace MiTimeZones
