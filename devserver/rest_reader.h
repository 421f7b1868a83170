#pragma once

#include "dev_context.h"
#include "query_parser.h"
#include "row_filter.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>

#include <optional>

// The read side of one REST request: checks every name of the select, filters
// and orders against the schema, then reads the rows the caller may see and
// renders them with their embedded resources. Each embed costs one query per
// level for all parents together, never one per parent row.
class MiRestReader {
  public:
    MiRestReader(MiDevContext& ctx, const MiCaller& caller, const MiQuery& query);

    [[nodiscard]] std::optional<MiApiError> validate(const MiTable& table);
    // Visible rows of the request's table, filtered and ordered; paged when asked to.
    [[nodiscard]] QList<QJsonObject> select(const MiTable& table, bool paged = false);
    // The rows as the select asks for them; an !inner embed with nothing drops its row.
    // Embeds multiply: a reply that would pass kMaxRows rows (embedded ones
    // counted) or about kMaxBytes is an error, found before any text is made.
    // offset and limit page the rows that remain; *kept is how many remained before paging.
    [[nodiscard]] std::variant<QJsonArray, MiApiError> renderAll(const MiTable& table, const QList<QJsonObject>& rows,
                                                                 qint64 offset = 0, qint64 limit = -1,
                                                                 qint64* kept = nullptr);
    static constexpr qint64 kMaxRows = 100000;
    static constexpr qint64 kMaxBytes = qint64(64) << 20;
    [[nodiscard]] bool hasInnerEmbed() const;

  private:
    struct Relation {
        const MiTable* table = nullptr;
        QString localColumn;  // on the parent
        QString remoteColumn; // on the embedded table
        bool many = false;
    };
    // nullopt stands for a row that an !inner embed drops.
    using Rendered = QList<std::optional<QJsonObject>>;
    // What one rendered row weighs with everything embedded in it. Embedded
    // arrays are shared between parents in memory, but not in the reply's text.
    struct Cost {
        qint64 rows = 1;
        qint64 bytes = 2;
        void add(const Cost& other);
    };

    static std::variant<Relation, MiApiError> _resolveRelation(const MiTable& parent, const MiSelectItem& item);
    std::optional<MiApiError> _validateItems(const MiTable& table, const QList<MiSelectItem>& items,
                                             const QString& path);
    std::optional<MiApiError> _validateFiltersAndOrders();

    QList<QJsonObject> _select(const MiTable& table, const QString& path, MiDatabase::Scan scan, bool paged);
    [[nodiscard]] bool _narrowToCaller(const MiTable& table, MiDatabase::Scan& scan) const;
    [[nodiscard]] QString _orderBy(const MiTable& table, const QString& path) const;
    [[nodiscard]] QList<QJsonObject> _page(QList<QJsonObject> rows, const QString& path) const;
    QHash<QString, QList<QJsonObject>> _children(const Relation& rel, const QString& path,
                                                 const QList<QJsonValue>& keys);

    Rendered _render(const MiTable& table, const QList<QJsonObject>& rows, const QList<MiSelectItem>& items,
                     const QString& path, QList<Cost>& costs);
    void _renderEmbed(const MiTable& table, const QList<QJsonObject>& rows, const MiSelectItem& item,
                      const QString& path, Rendered& out, QList<Cost>& costs);

    MiDevContext& ctx_;
    const MiCaller& caller_;
    const MiQuery& query_;
    QHash<QString, const MiTable*> tables_; // by embed path; "" is the request's table
    QHash<QString, QList<MiCompiledFilter>> filters_;
    QHash<QString, QList<MiCompiledLogic>> logic_;
};
