#pragma once

#include "query_parser.h"
#include "schema.h"

#include <QJsonObject>
#include <QJsonValue>

#include <variant>

// A filter checked against the schema, its operands already in the column's
// representation; evaluated in C++ so no outside text ever reaches SQL.
struct MiCompiledFilter {
    const MiColumn *column = nullptr;
    MiFilter filter;
    QJsonValue value;
    QList<QJsonValue> list;
};

[[nodiscard]] std::variant<MiCompiledFilter, MiApiError> miCompileFilter(const MiTable &table, const MiFilter &filter);
[[nodiscard]] bool miFilterMatches(const MiCompiledFilter &filter, const QJsonObject &row);
[[nodiscard]] int miCompareValues(MiColumnType type, const QJsonValue &a, const QJsonValue &b);
