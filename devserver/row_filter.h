#pragma once

#include "query_parser.h"
#include "schema.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QVariantList>

#include <variant>

// A filter checked against the schema, its operands already in the column's
// representation; evaluated in C++ so no outside text ever reaches SQL.
struct MiCompiledFilter {
    const MiColumn* column = nullptr;
    MiFilter filter;
    QJsonValue value;
    QList<QJsonValue> list;
};

[[nodiscard]] std::variant<MiCompiledFilter, MiApiError> miCompileFilter(const MiTable& table, const MiFilter& filter);
[[nodiscard]] bool miFilterMatches(const MiCompiledFilter& filter, const QJsonObject& row);
[[nodiscard]] int miCompareValues(MiColumnType type, const QJsonValue& a, const QJsonValue& b);
// The same filter as an SQL condition over the column's (schema) name with bound
// values, when SQL means exactly the same; false leaves it to miFilterMatches.
[[nodiscard]] bool miSqlCondition(const MiCompiledFilter& filter, QStringList& conditions, QVariantList& values);
