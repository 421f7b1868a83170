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

// A logic tree with its filters compiled.
struct MiCompiledLogic {
    bool any = true;
    bool negate = false;
    QList<MiCompiledFilter> filters;
    QList<MiCompiledLogic> trees;
};

[[nodiscard]] std::variant<MiCompiledFilter, MiApiError> miCompileFilter(const MiTable& table, const MiFilter& filter);
[[nodiscard]] std::variant<MiCompiledLogic, MiApiError> miCompileLogic(const MiTable& table, const MiLogicTree& tree);
// True only where SQL's three-valued logic gives true: a comparison with
// NULL is unknown, and NOT keeps it unknown.
[[nodiscard]] bool miLogicMatches(const MiCompiledLogic& tree, const QJsonObject& row);
[[nodiscard]] bool miFilterMatches(const MiCompiledFilter& filter, const QJsonObject& row);
[[nodiscard]] int miCompareValues(MiColumnType type, const QJsonValue& a, const QJsonValue& b);
// The same filter as an SQL condition over the column's (schema) name with bound
// values, when SQL means exactly the same; false leaves it to miFilterMatches.
[[nodiscard]] bool miSqlCondition(const MiCompiledFilter& filter, QStringList& conditions, QVariantList& values);
// The same for a logic tree: false (nothing added) unless every filter in it has one.
[[nodiscard]] bool miSqlLogic(const MiCompiledLogic& tree, QStringList& conditions, QVariantList& values);
