#pragma once

#include <QDateTime>
#include <QString>
#include <QtGlobal>
#include <optional>

// Instants as UTC microseconds since the epoch: Postgres keeps microseconds,
// and truncating to milliseconds would make `created_at=lt.<ts>` skip rows.
namespace MiTimestamp {
[[nodiscard]] qint64 nowMicros();
// A strictly increasing clock, so rows written in one burst keep their order.
[[nodiscard]] qint64 nextMicros();
// As Postgres writes timestamptz in JSON: 2026-12-14T05:12:27.123456+00:00,
// trailing zeros of the fraction dropped.
[[nodiscard]] QString format(qint64 micros);
// The instant in UTC, to the millisecond, for Qt's date formatting.
[[nodiscard]] QDateTime toUtcDateTime(qint64 micros);
// ISO 8601 with "T" or a space, any number of fraction digits, "Z" or an offset.
[[nodiscard]] std::optional<qint64> parse(const QString& text);
} // namespace MiTimestamp
