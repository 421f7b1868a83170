#include "postgrest.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include "client.h"
#include "http.h"

namespace supabase {

namespace postgrest {

QString encode(const QString& value) {
    return QString::fromLatin1(QUrl::toPercentEncoding(value, "*"));
}

QString quoteList(const QStringList& values) {
    QStringList quoted;
    QSet<QString> seen;
    for (const auto& value : values) {
        if (seen.contains(value))
            continue;
        seen.insert(value);
        auto escaped = value;
        escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('"'), QStringLiteral("\\\""));
        quoted.append(QLatin1Char('"') + escaped + QLatin1Char('"'));
    }
    return quoted.join(QLatin1Char(','));
}

QString cleanSelect(const QString& columns) {
    QString cleaned;
    bool quoted = false;
    for (const QChar c : columns) {
        if (c == QLatin1Char('"'))
            quoted = !quoted;
        if (c.isSpace() && !quoted)
            continue;
        cleaned.append(c);
    }
    return cleaned;
}

} // namespace postgrest

Query::Query(Client* client, QString table) : client_(client), table_(std::move(table)) {}

Query& Query::select(const QString& columns) {
    select_ = postgrest::cleanSelect(columns);
    return *this;
}

Query& Query::filter(QString column, const QString& op, const QString& value) {
    params_.append({std::move(column), op + QLatin1Char('.') + value});
    return *this;
}

Query& Query::orFilter(const QString& filters) {
    params_.append({QStringLiteral("or"), QLatin1Char('(') + filters + QLatin1Char(')')});
    return *this;
}

Query& Query::in(QString column, const QStringList& values) {
    return filter(std::move(column), QStringLiteral("in"),
                  QLatin1Char('(') + postgrest::quoteList(values) + QLatin1Char(')'));
}

Query& Query::order(const QString& column, bool ascending, std::optional<bool> nullsFirst) {
    auto term = column + (ascending ? QStringLiteral(".asc") : QStringLiteral(".desc"));
    if (nullsFirst)
        term += *nullsFirst ? QStringLiteral(".nullsfirst") : QStringLiteral(".nullslast");
    order_.append(term);
    return *this;
}

Query& Query::limit(int count) {
    limit_ = count;
    return *this;
}

Query& Query::single() {
    expect_ = Expect::Single;
    return *this;
}

Query& Query::maybeSingle() {
    expect_ = Expect::MaybeSingle;
    return *this;
}

Query& Query::insert(QJsonValue rows) {
    kind_ = Kind::Insert;
    body_ = std::move(rows);
    return *this;
}

Query& Query::upsert(QJsonValue rows, QString onConflict, bool ignoreDuplicates) {
    kind_ = Kind::Upsert;
    body_ = std::move(rows);
    onConflict_ = std::move(onConflict);
    ignoreDuplicates_ = ignoreDuplicates;
    return *this;
}

Query& Query::update(QJsonObject values) {
    kind_ = Kind::Update;
    body_ = std::move(values);
    return *this;
}

Query& Query::remove() {
    kind_ = Kind::Delete;
    body_ = QJsonValue();
    return *this;
}

Query& Query::timeout(std::chrono::milliseconds limit) {
    timeout_ = limit;
    return *this;
}

QUrl Query::url() const {
    QList<std::pair<QString, QString>> params;
    if (select_)
        params.append({QStringLiteral("select"), *select_});
    if ((kind_ == Kind::Insert || kind_ == Kind::Upsert) && body_.isArray()) {
        // postgrest-js names the union of the rows' keys, so missing keys become null.
        QStringList columns;
        for (const auto& row : body_.toArray()) {
            for (const auto& key : row.toObject().keys()) {
                if (!columns.contains(key))
                    columns.append(key);
            }
        }
        for (auto& column : columns)
            column = QLatin1Char('"') + column + QLatin1Char('"');
        params.append({QStringLiteral("columns"), columns.join(QLatin1Char(','))});
    }
    if (kind_ == Kind::Upsert && !onConflict_.isEmpty())
        params.append({QStringLiteral("on_conflict"), onConflict_});
    params.append(params_);
    if (!order_.isEmpty())
        params.append({QStringLiteral("order"), order_.join(QLatin1Char(','))});
    if (limit_)
        params.append({QStringLiteral("limit"), QString::number(*limit_)});

    QStringList pairs;
    for (const auto& [key, value] : params)
        pairs.append(postgrest::encode(key) + QLatin1Char('=') + postgrest::encode(value));
    auto url = client_ ? client_->endpoint(QStringLiteral("/rest/v1/") + table_) : QUrl();
    if (!pairs.isEmpty())
        url.setQuery(pairs.join(QLatin1Char('&')), QUrl::StrictMode);
    return url;
}

QByteArray Query::prefer() const {
    QByteArrayList prefer;
    if (kind_ == Kind::Upsert)
        prefer.append(ignoreDuplicates_ ? "resolution=ignore-duplicates" : "resolution=merge-duplicates");
    if (kind_ != Kind::Select && select_)
        prefer.append("return=representation");
    return prefer.join(", ");
}

detail::HttpRequest Query::_request() const {
    detail::HttpRequest request;
    request.url = url();
    request.timeout = timeout_;
    const auto schema = client_ ? client_->options().schema.toUtf8() : QByteArray("public");
    switch (kind_) {
    case Kind::Select:
        request.method = "GET";
        break;
    case Kind::Insert:
    case Kind::Upsert:
        request.method = "POST";
        break;
    case Kind::Update:
        request.method = "PATCH";
        break;
    case Kind::Delete:
        request.method = "DELETE";
        break;
    }
    if (kind_ == Kind::Select) {
        request.headers.append(detail::Header{"Accept-Profile", schema});
    } else {
        request.headers.append(detail::Header{"Content-Profile", schema});
        request.headers.append(detail::Header{"Content-Type", "application/json"});
        if (body_.isObject() || body_.isArray())
            request.body = body_.isObject() ? QJsonDocument(body_.toObject()).toJson(QJsonDocument::Compact)
                                            : QJsonDocument(body_.toArray()).toJson(QJsonDocument::Compact);
    }
    request.headers.append(detail::Header{"Accept", expect_ == Expect::Single
                                                        ? QByteArray("application/vnd.pgrst.object+json")
                                                        : QByteArray("application/json")});
    if (const auto p = prefer(); !p.isEmpty())
        request.headers.append(detail::Header{"Prefer", p});
    return request;
}

QCoro::Task<QJsonValue> Query::execute() const {
    return _run(*this);
}

QCoro::Task<QJsonValue> Query::_run(Query query) {
    if (!query.client_)
        throw Error(Error::Kind::Network, QStringLiteral("client is gone"));
    const auto response = co_await query.client_->send(query._request());
    if (!response.ok())
        throw Error::fromReply(response.status, response.body);
    auto data = response.json();
    if (query.expect_ == Expect::MaybeSingle && data.isArray()) {
        const auto rows = data.toArray();
        if (rows.size() > 1) {
            const auto body = QJsonObject{
                {QStringLiteral("code"), QStringLiteral("PGRST116")},
                {QStringLiteral("details"),
                 QStringLiteral("Results contain %1 rows, application/vnd.pgrst.object+json requires 1 row")
                     .arg(rows.size())},
                {QStringLiteral("hint"), QJsonValue::Null},
                {QStringLiteral("message"), QStringLiteral("JSON object requested, multiple (or no) rows returned")},
            };
            throw Error::fromReply(406, QJsonDocument(body).toJson(QJsonDocument::Compact));
        }
        co_return rows.isEmpty() ? QJsonValue(QJsonValue::Null) : rows.first();
    }
    if (query.expect_ == Expect::Single && !data.isObject())
        throw Error(Error::Kind::Decode, QStringLiteral("expected one object"), response.status);
    co_return data;
}

} // namespace supabase
