#pragma once

#include <chrono>
#include <concepts>
#include <optional>
#include <utility>

#include <QJsonValue>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QUrl>

#include <QCoroTask>

namespace supabase {

class Client;

namespace detail {
struct HttpRequest;
}

/// A PostgREST request on one table, built step by step and sent by
/// execute(). Every value is percent-encoded; `in` lists quote each element.
/// Example: client.from("messages").select("*,message_media(*)")
///              .lt("created_at", t).order("created_at", false).limit(40).execute()
class Query {
  public:
    enum class Kind { Select, Insert, Upsert, Update, Delete };
    enum class Expect { Many, Single, MaybeSingle };

    Query(Client* client, QString table);

    /// Columns to return; whitespace outside double quotes is removed. On a
    /// write this asks for the written rows back (return=representation).
    Query& select(const QString& columns = QStringLiteral("*"));

    Query& eq(QString column, const QString& value) { return filter(std::move(column), QStringLiteral("eq"), value); }
    Query& neq(QString column, const QString& value) { return filter(std::move(column), QStringLiteral("neq"), value); }
    Query& lt(QString column, const QString& value) { return filter(std::move(column), QStringLiteral("lt"), value); }
    Query& gt(QString column, const QString& value) { return filter(std::move(column), QStringLiteral("gt"), value); }
    /// A case-insensitive LIKE; `*` and `%` are wildcards, a backslash escapes.
    Query& ilike(QString column, const QString& pattern) {
        return filter(std::move(column), QStringLiteral("ilike"), pattern);
    }
    /// `is` takes "null", "true" or "false".
    Query& is(QString column, const QString& value) { return filter(std::move(column), QStringLiteral("is"), value); }
    Query& in(QString column, const QStringList& values);
    template <std::integral N> Query& eq(QString column, N value) {
        return eq(std::move(column), QString::number(value));
    }
    template <std::integral N> Query& neq(QString column, N value) {
        return neq(std::move(column), QString::number(value));
    }
    /// Any operator, value sent as given (encoded).
    Query& filter(QString column, const QString& op, const QString& value);
    /// Rows that match any of `filters`, PostgREST's logic tree without its
    /// parentheses: "a.lt.1,and(a.eq.1,b.lt.2)". Values holding "," or ")"
    /// must be double-quoted by the caller.
    Query& orFilter(const QString& filters);

    /// Appends to the ordering; `nullsFirst` none leaves the nulls suffix out.
    Query& order(const QString& column, bool ascending = true, std::optional<bool> nullsFirst = false);
    Query& limit(int count);

    /// Exactly one row as an object; otherwise a 406 error (PGRST116).
    Query& single();
    /// One row as an object, or null for none; more rows are a 406 error.
    Query& maybeSingle();

    /// An object or an array of objects.
    Query& insert(QJsonValue rows);
    /// Insert, or merge into the row that conflicts on `onConflict` (a comma
    /// list of columns; the primary key when empty).
    Query& upsert(QJsonValue rows, QString onConflict = {}, bool ignoreDuplicates = false);
    Query& update(QJsonObject values);
    Query& remove();

    /// Abandons the request with a time-out error after `limit`.
    Query& timeout(std::chrono::milliseconds limit);

    /// The request URL as it goes on the wire.
    [[nodiscard]] QUrl url() const;
    /// The Prefer header, empty when none.
    [[nodiscard]] QByteArray prefer() const;

    /// Sends the request. Result: the rows (array), the object (single), the
    /// object or null (maybeSingle), or null for a write without select.
    /// Throws supabase::Error.
    [[nodiscard]] QCoro::Task<QJsonValue> execute() const;

  private:
    static QCoro::Task<QJsonValue> _run(Query query);
    [[nodiscard]] detail::HttpRequest _request() const;

    QPointer<Client> client_;
    QString table_;
    Kind kind_ = Kind::Select;
    Expect expect_ = Expect::Many;
    std::optional<QString> select_;
    QList<std::pair<QString, QString>> params_;
    QStringList order_;
    std::optional<int> limit_;
    QString onConflict_;
    bool ignoreDuplicates_ = false;
    QJsonValue body_;
    std::chrono::milliseconds timeout_{-1};
};

namespace postgrest {
/// Percent-encodes everything but A–Z a–z 0–9 - . _ ~ *, so `+` and `,` are
/// never taken for a space or a separator.
[[nodiscard]] QString encode(const QString& value);
/// `"a","b\"c"`: each element double-quoted, `"` and `\` backslash-escaped.
[[nodiscard]] QString quoteList(const QStringList& values);
/// Removes whitespace outside double-quoted parts, as postgrest-js does.
[[nodiscard]] QString cleanSelect(const QString& columns);
} // namespace postgrest

} // namespace supabase
