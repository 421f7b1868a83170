#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

// The PostgREST query-string grammar the clients use, parsed into plain data.
// Nothing here knows the schema: names are checked against it later.

struct MiSelectItem {
    enum class Kind { Star, Column, Embed };
    Kind kind = Kind::Column;
    QString name;
    QString alias;
    QString hint; // rel!hint(...)
    bool inner = false;
    QList<MiSelectItem> children;

    [[nodiscard]] QString outputName() const { return alias.isEmpty() ? name : alias; }
};

struct MiFilter {
    QStringList path; // embed names leading to the column; empty for the top table
    QString column;
    bool negate = false;
    QString op;       // eq neq lt lte gt gte like ilike in is
    QString value;    // verbatim rest for simple operators, keyword for "is"
    QStringList list; // elements of in.(...)
};

// A logic tree: or=(a.eq.1,and(b.gt.2,c.is.null)), not.and=(…). Its
// members are filters of the table it belongs to and nested trees.
struct MiLogicTree {
    bool any = true; // or; false for and
    bool negate = false;
    QList<MiFilter> filters;
    QList<MiLogicTree> trees;
};

struct MiOrder {
    QString column;
    bool descending = false;
    std::optional<bool> nullsFirst;
};

struct MiQuery {
    QList<MiSelectItem> select; // defaults to *
    bool selectGiven = false;
    QList<MiFilter> filters;
    QList<QPair<QString, MiLogicTree>> logic; // by embed path joined by '.', "" for the top table
    QHash<QString, QList<MiOrder>> orders;    // key: embed path joined by '.', "" for the top table
    QHash<QString, qint64> limits;
    QHash<QString, qint64> offsets;
    QStringList onConflict;
    QStringList columns;
};

// A request error in PostgREST's shape: {code, message, details, hint}.
struct MiApiError {
    int status = 400;
    QString code;
    QString message;
    QString details; // empty → null
    QString hint;    // empty → null
};

// Form-urlencoded decoding as PostgREST does it: '+' is a space.
[[nodiscard]] QString miDecodeQueryComponent(const QByteArray& raw);
[[nodiscard]] QList<QPair<QString, QString>> miSplitQuery(const QByteArray& rawQuery);

[[nodiscard]] std::variant<QList<MiSelectItem>, MiApiError> miParseSelect(const QString& text);
[[nodiscard]] std::variant<MiFilter, MiApiError> miParseFilter(const QString& key, const QString& value);
[[nodiscard]] std::variant<QList<MiOrder>, MiApiError> miParseOrder(const QString& text);
// `value` of the key "or" or "and": a parenthesised list of filters and trees.
[[nodiscard]] std::variant<MiLogicTree, MiApiError> miParseLogicTree(bool any, bool negate, const QString& value);
[[nodiscard]] std::variant<MiQuery, MiApiError> miParseQuery(const QByteArray& rawQuery);

// Like/ilike pattern matching with PostgREST's rules: '*' and '%' match any run,
// '_' any one character, a backslash makes the next character literal.
[[nodiscard]] bool miLikeMatch(const QString& text, const QString& pattern, bool caseInsensitive);
