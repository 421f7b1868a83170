#pragma once

#include <compare>
#include <optional>

#include <QDateTime>
#include <QString>

/// An instant with the microsecond precision Postgres stores. QDateTime keeps
/// only milliseconds; truncating would make `created_at=lt.<oldest>` skip a
/// message stored within the same millisecond.
class MiInstant {
  public:
    MiInstant() = default;
    static MiInstant fromMicros(qint64 micros) { return MiInstant(micros); }
    static MiInstant fromDateTime(const QDateTime& dateTime) { return MiInstant(dateTime.toMSecsSinceEpoch() * 1000); }
    static MiInstant now() { return fromDateTime(QDateTime::currentDateTimeUtc()); }

    /// ISO 8601 with any offset ("Z", "+09:00", "+0900", "+09") and any
    /// number of fraction digits; without an offset the text is local time.
    static std::optional<MiInstant> parse(const QString& text);

    [[nodiscard]] qint64 micros() const { return micros_; }
    [[nodiscard]] QDateTime toLocal() const;
    [[nodiscard]] QDateTime toUtc() const;
    /// UTC with a trailing "Z", microseconds only when there are any.
    [[nodiscard]] QString toIso() const;

    // clang-tidy 14 takes the defaulted <=> for a literal 0 compared with a pointer.
    auto operator<=>(const MiInstant&) const = default; // NOLINT(modernize-use-nullptr)

  private:
    explicit MiInstant(qint64 micros) : micros_(micros) {}
    qint64 micros_ = 0;
};
