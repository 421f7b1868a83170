/*
 * Helpers on the request and reply value types: header lookup, query and bearer extraction, and
 * reply builders that set status, headers and body.
 */
#include "http_types.h"

#include "query_parser.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace Qt::StringLiterals;

// Case-insensitive match; the first matching field wins, and a missing field gives an empty array.
QByteArray MiHttpRequest::header(const QByteArray& name) const {
    for (const auto& [k, v] : headers)
        if (k.compare(name, Qt::CaseInsensitive) == 0)
            return v;
    return {};
}

QString MiHttpRequest::queryValue(const QString& name) const {
    QString found;
    // The last occurrence wins, so a=1&a=2 gives 2.
    for (const auto& [k, v] : miSplitQuery(rawQuery))
        if (k == name)
            found = v;
    return found;
}

QString MiHttpRequest::bearer() const {
    const QByteArray auth = header("authorization");
    // The scheme matches in any case, and the token is trimmed.
    if (auth.size() > 7 && auth.left(7).compare("bearer ", Qt::CaseInsensitive) == 0)
        return QString::fromLatin1(auth.mid(7).trimmed());
    return {};
}

MiHttpReply MiHttpReply::json(int status, const QJsonValue& value) {
    MiHttpReply r;
    r.status = status;
    if (value.isArray())
        r.body = QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    else if (value.isObject())
        r.body = QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    else
        r.body = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact).mid(1).chopped(1);
    r.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json; charset=utf-8")));
    return r;
}

MiHttpReply MiHttpReply::empty(int status) {
    MiHttpReply r;
    r.status = status;
    return r;
}

MiHttpReply& MiHttpReply::withHeader(const QByteArray& name, const QByteArray& value) {
    // Replaces the first field with this name in any case; otherwise appends a new field.
    for (auto& h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0) {
            h.second = value;
            return *this;
        }
    }
    headers.append(qMakePair(name, value));
    return *this;
}
