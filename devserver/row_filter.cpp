/*
 * Turns parsed filters and and/or trees into compiled forms checked against a table's schema. It
 * then evaluates them in one of two ways: in C++ on JSON rows, or, where the result is the same,
 * as SQL text with bound values. miCompileFilter and miCompileLogic run first, and their output
 * feeds both miLogicMatches and miSqlLogic. In C++ a comparison with a null or absent column is
 * unknown, and unknown passes through or, and and not as in SQL, ending as no match at the top. A
 * filter refused by the SQL path leaves no partial text or values behind, so the caller can
 * evaluate it per row instead.
 */
#include "row_filter.h"

#include "database.h"
#include "timestamp.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {
// Wraps the value in a one-element array, since QJsonDocument holds only arrays or objects, then
// strips the brackets: 5 gives "5" and the string a gives "\"a\"", keeping its quotes.
QString jsonText(const QJsonValue& v) {
    return QString::fromUtf8(QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
}
} // namespace

// Three-way comparison by column type, giving negative, zero or positive. Timestamps that fail to
// parse count as 0, ints compare as doubles, false sorts before true, and JSON compares by compact
// text. Every other type compares in QString code-unit order, which is case-sensitive.
int miCompareValues(MiColumnType type, const QJsonValue& a, const QJsonValue& b) {
    switch (type) {
    case MiColumnType::Timestamp: {
        const qint64 x = MiTimestamp::parse(a.toString()).value_or(0);
        const qint64 y = MiTimestamp::parse(b.toString()).value_or(0);
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    case MiColumnType::Int:
        return a.toDouble() < b.toDouble() ? -1 : (a.toDouble() > b.toDouble() ? 1 : 0);
    case MiColumnType::Bool:
        return int(a.toBool()) - int(b.toBool());
    case MiColumnType::Json:
        return jsonText(a).compare(jsonText(b));
    default:
        return a.toString().compare(b.toString());
    }
}

namespace {
// A filter's truth on a row; none for SQL's unknown (a comparison with NULL).
std::optional<bool> filterTruth(const MiCompiledFilter& f, const QJsonObject& row) {
    // Only is may test NULL. Any other operator on a null or absent column yields unknown rather
    // than false, so a NOT above it cannot turn it into true.
    const QJsonValue v = row.value(f.column->name);
    if (f.filter.op != u"is"_s && (v.isNull() || v.isUndefined()))
        return std::nullopt;
    return miFilterMatches(f, row);
}

std::optional<bool> logicTruth(const MiCompiledLogic& t, const QJsonObject& row) {
    // or: true wins, then unknown; and: false wins, then unknown.
    bool unknown = false;
    bool decided = false;
    // A member equal to t.any settles the tree: true settles an or, false settles an and. An
    // unknown member is only remembered, since it matters only if nothing settles. For example,
    // and over (true, unknown) gives unknown, while and over (unknown, false) gives false.
    auto take = [&](std::optional<bool> member) {
        if (!member)
            unknown = true;
        else if (*member == t.any)
            decided = true;
    };
    for (const auto& f : t.filters) {
        take(filterTruth(f, row));
        if (decided)
            break;
    }
    // Subtrees are visited only while nothing has settled, the same short cut the filter loop
    // takes.
    for (qsizetype i = 0; !decided && i < t.trees.size(); ++i)
        take(logicTruth(t.trees[i], row));
    std::optional<bool> r;
    // With no members at all the result is !any, so an empty or is false and an empty and is true.
    // Negation flips only a known result, so unknown survives NOT.
    if (decided)
        r = t.any;
    else if (!unknown)
        r = !t.any;
    if (r && t.negate)
        r = !*r;
    return r;
}
} // namespace

bool miLogicMatches(const MiCompiledLogic& tree, const QJsonObject& row) {
    // An unknown result at the top counts as no match.
    return logicTruth(tree, row).value_or(false);
}

// Compiles filters first, then subtrees, and returns the first error met. The compiled tree keeps
// the same order and the same any/negate flags.
std::variant<MiCompiledLogic, MiApiError> miCompileLogic(const MiTable& table, const MiLogicTree& tree) {
    MiCompiledLogic out;
    out.any = tree.any;
    out.negate = tree.negate;
    for (const auto& f : tree.filters) {
        auto cf = miCompileFilter(table, f);
        if (auto* e = std::get_if<MiApiError>(&cf))
            return *e;
        out.filters.append(std::get<MiCompiledFilter>(cf));
    }
    for (const auto& sub : tree.trees) {
        auto ct = miCompileLogic(table, sub);
        if (auto* e = std::get_if<MiApiError>(&ct))
            return *e;
        out.trees.append(std::get<MiCompiledLogic>(ct));
    }
    return out;
}

bool miSqlLogic(const MiCompiledLogic& tree, QStringList& conditions, QVariantList& values) {
    // Members and values are collected in locals first, so a failure anywhere below leaves the
    // caller's conditions and values untouched. Values are appended in the same order as their ?
    // marks in the joined text: filters, then subtrees.
    QStringList members;
    QVariantList bound;
    for (const auto& f : tree.filters)
        if (!miSqlCondition(f, members, bound))
            return false;
    for (const auto& sub : tree.trees)
        if (!miSqlLogic(sub, members, bound))
            return false;
    const QString joined = u'(' + members.join(tree.any ? u" OR "_s : u" AND "_s) + u')';
    conditions.append(tree.negate ? u"NOT "_s + joined : joined);
    values.append(bound);
    return true;
}

bool miFilterMatches(const MiCompiledFilter& f, const QJsonObject& row) {
    const QJsonValue v = row.value(f.column->name);
    const QString& op = f.filter.op;
    // is works on null directly. null and unknown both match a null or absent value, while true
    // and false need an actual JSON bool, so a null is neither true nor false here.
    if (op == u"is"_s) {
        bool r = false;
        const QString& k = f.filter.value;
        if (k == u"null"_s || k == u"unknown"_s)
            r = v.isNull() || v.isUndefined();
        else if (k == u"not_null"_s)
            r = !(v.isNull() || v.isUndefined());
        else if (k == u"true"_s)
            r = v.isBool() && v.toBool();
        else
            r = v.isBool() && !v.toBool();
        return f.filter.negate ? !r : r;
    }
    if (v.isNull() || v.isUndefined())
        return false; // SQL: a comparison with NULL is never true, negated or not
    bool r = false;
    // in matches when the value equals any compiled list entry under the column's comparison; an
    // empty list matches nothing.
    if (op == u"in"_s) {
        r = std::any_of(f.list.begin(), f.list.end(),
                        [&](const QJsonValue& x) { return miCompareValues(f.column->type, v, x) == 0; });
    } else if (op == u"like"_s || op == u"ilike"_s) {
        // Non-string values are matched through their compact JSON text. The last argument tells
        // miLikeMatch whether this is ilike.
        r = miLikeMatch(v.isString() ? v.toString() : jsonText(v), f.filter.value, op == u"ilike"_s);
    } else {
        // c is the sign from miCompareValues. For example, a stored 3 against a filter of 5 gives
        // -1, which satisfies lt, lte and neq.
        const int c = miCompareValues(f.column->type, v, f.value);
        if (op == u"eq"_s)
            r = c == 0;
        else if (op == u"neq"_s)
            r = c != 0;
        else if (op == u"lt"_s)
            r = c < 0;
        else if (op == u"lte"_s)
            r = c <= 0;
        else if (op == u"gt"_s)
            r = c > 0;
        else
            r = c >= 0;
    }
    return f.filter.negate ? !r : r;
}

// An unknown column gives a 400. is, like and ilike keep their operand as raw text, because
// miFilterMatches and miSqlCondition read it from f.filter.value. in normalizes each list string
// to the column's type and fails on the first bad one.
std::variant<MiCompiledFilter, MiApiError> miCompileFilter(const MiTable& t, const MiFilter& f) {
    MiCompiledFilter cf;
    cf.filter = f;
    cf.column = t.column(f.column);
    if (!cf.column)
        return MiApiError{400, u"42703"_s, u"column %1.%2 does not exist"_s.arg(t.name, f.column), {}, {}};
    if (f.op == u"is"_s || f.op == u"like"_s || f.op == u"ilike"_s)
        return cf;
    if (f.op == u"in"_s) {
        for (const QString& s : f.list) {
            QJsonValue v = s;
            if (auto e = MiDatabase::normalize(t, *cf.column, v))
                return *e;
            cf.list.append(v);
        }
        return cf;
    }
    QJsonValue v = f.value;
    if (cf.column->type == MiColumnType::Json) {
        // JSON operands are parsed inside brackets so bare scalars such as 5, true or "x" are
        // accepted. Exactly one element is required, so 1,2 parses to two elements and is
        // rejected.
        const QJsonDocument d = QJsonDocument::fromJson(u"[%1]"_s.arg(f.value).toUtf8());
        if (!d.isArray() || d.array().size() != 1)
            return MiApiError{400,
                              u"22P02"_s,
                              u"invalid input syntax for type json"_s,
                              u"Token \"%1\" is invalid."_s.arg(f.value),
                              {}};
        v = d.array().first();
    } else if (auto e = MiDatabase::normalize(t, *cf.column, v)) {
        return *e;
    }
    cf.value = v;
    return cf;
}

// Every false return happens before anything is appended. JSON columns and like/ilike are refused
// outright. is true/false has an SQL form only for Bool columns, written IS 1 or IS 0.
bool miSqlCondition(const MiCompiledFilter& f, QStringList& conditions, QVariantList& values) {
    const MiColumn& c = *f.column;
    const QString& op = f.filter.op;
    // JSON is compared by its text here and by value in C++; like/ilike fold
    // case beyond ASCII in C++ only. Those stay in C++.
    if (c.type == MiColumnType::Json || op == u"like"_s || op == u"ilike"_s)
        return false;
    QString sql;
    if (op == u"is"_s) {
        const QString& k = f.filter.value;
        if (k == u"null"_s || k == u"unknown"_s)
            sql = c.name + u" IS NULL"_s;
        else if (k == u"not_null"_s)
            sql = c.name + u" IS NOT NULL"_s;
        else if (c.type == MiColumnType::Bool)
            sql = c.name + (k == u"true"_s ? u" IS 1"_s : u" IS 0"_s);
        else
            return false;
        conditions.append(f.filter.negate ? u"NOT ("_s + sql + u')' : sql);
        return true;
    }
    if (op == u"in"_s) {
        QStringList marks;
        for (const auto& v : f.list) {
            marks.append(u"?"_s);
            values.append(MiDatabase::sqlValue(c, v));
        }
        // An empty list becomes the constant 0, a condition no row satisfies, which matches the
        // C++ result for an empty in.
        sql = marks.isEmpty() ? u"0"_s : c.name + u" IN ("_s + marks.join(u", "_s) + u')';
    } else {
        static const QHash<QString, QString> kOps = {{u"eq"_s, u"="_s},   {u"neq"_s, u"<>"_s}, {u"lt"_s, u"<"_s},
                                                     {u"lte"_s, u"<="_s}, {u"gt"_s, u">"_s},   {u"gte"_s, u">="_s}};
        // Column names come from the schema and operators from this fixed table; only operands
        // travel as bound values.
        sql = c.name + u' ' + kOps.value(op) + u" ?"_s;
        values.append(MiDatabase::sqlValue(c, f.value));
    }
    // NOT over a comparison with NULL stays NULL in SQL, as in Postgres: no row.
    conditions.append(f.filter.negate ? u"NOT ("_s + sql + u')' : u'(' + sql + u')');
    return true;
}
