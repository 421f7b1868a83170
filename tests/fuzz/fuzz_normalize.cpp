// Row values from request bodies, normalised per column as the REST routes
// do: the first byte picks the table, the rest is a JSON object. A normalised
// value normalises to itself, and binds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <QJsonDocument>
#include <QJsonObject>

#include "database.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    const QList<MiTable>& tables = MiSchema::tables();
    const MiTable& table = tables.at(data[0] % tables.size());
    const QByteArray raw(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
    const QJsonDocument doc = QJsonDocument::fromJson(raw);
    if (!doc.isObject())
        return 0;
    const QJsonObject row = doc.object();
    for (auto it = row.begin(); it != row.end(); ++it) {
        // Keys that name no column are tried against each column in turn.
        const MiColumn* named = table.column(it.key());
        for (const MiColumn& column : table.columns) {
            if (named && named != &column)
                continue;
            QJsonValue value = it.value();
            if (MiDatabase::normalize(table, column, value))
                continue;
            QJsonValue again = value;
            if (MiDatabase::normalize(table, column, again) || again != value)
                std::abort();
            (void)MiDatabase::sqlValue(column, value);
        }
    }
    return 0;
}
