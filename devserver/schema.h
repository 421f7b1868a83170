#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// The tables the server exposes through /rest/v1 and their relationships. Every
// table or column name that reaches SQL comes from here, never from a request.
enum class MiColumnType { Uuid, Text, Timestamp, Json, Bool, Int };

struct MiColumn {
    QString name;
    MiColumnType type = MiColumnType::Text;
    bool notNull = false;
    // Filled in on insert when the row does not carry the column.
    enum class Default { None, Uuid, Now, False, True } defaultValue = Default::None;
};

struct MiTable {
    QString name;
    QList<MiColumn> columns;
    QString primaryKey;
    QList<QStringList> uniqueKeys; // besides the primary key

    [[nodiscard]] const MiColumn* column(const QString& name) const;
    [[nodiscard]] QStringList columnNames() const;
};

// A foreign key: table.column references refTable.refColumn.
struct MiForeignKey {
    QString table;
    QString column;
    QString refTable;
    QString refColumn;
};

namespace MiSchema {
[[nodiscard]] const QList<MiTable>& tables();
[[nodiscard]] const MiTable* table(const QString& name);
[[nodiscard]] const QList<MiForeignKey>& foreignKeys();
[[nodiscard]] QString pgTypeName(MiColumnType t);
} // namespace MiSchema
