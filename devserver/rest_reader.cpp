#include "rest_reader.h"

#include "row_rules.h"

#include <QJsonDocument>
#include <QSet>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// Far below SQLite's limit on bound values per statement.
constexpr qsizetype kKeysPerQuery = 500;

MiApiError columnMissing(const MiTable& t, const QString& column) {
    return {400, u"42703"_s, u"column %1.%2 does not exist"_s.arg(t.name, column), {}, {}};
}

QString subPath(const QString& path, const MiSelectItem& item) {
    return path.isEmpty() ? item.outputName() : path + u'.' + item.outputName();
}

// Past this a cost only says "too much"; the sums can then never overflow.
constexpr qint64 kCostCap = qint64(1) << 60;

// The bytes of a value in compact JSON, without making the text: strings
// count their UTF-8 length, escapes aside.
qint64 jsonBytes(const QJsonValue& v) {
    switch (v.type()) {
    case QJsonValue::String: {
        qint64 n = 2;
        for (const QChar c : v.toString())
            n += c.unicode() < 0x80 ? 1 : c.unicode() < 0x800 || c.isSurrogate() ? 2 : 3;
        return n;
    }
    case QJsonValue::Double:
        return 24;
    case QJsonValue::Bool:
        return 5;
    case QJsonValue::Array:
        return QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact).size();
    case QJsonValue::Object:
        return QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact).size();
    default:
        return 4;
    }
}

qint64 fieldBytes(const QString& name, const QJsonValue& v) {
    return name.size() + 4 + jsonBytes(v);
}

// Groups rows by a key column; the keys here are uuids, but any JSON value works.
QString keyText(const QJsonValue& v) {
    if (v.isString())
        return v.toString();
    return QString::fromUtf8(QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact));
}

} // namespace

void MiRestReader::Cost::add(const Cost& other) {
    rows = std::min(rows + other.rows, kCostCap);
    bytes = std::min(bytes + other.bytes, kCostCap);
}

MiRestReader::MiRestReader(MiDevContext& ctx, const MiCaller& caller, const MiQuery& query)
    : ctx_(ctx), caller_(caller), query_(query) {}

std::variant<MiRestReader::Relation, MiApiError> MiRestReader::_resolveRelation(const MiTable& parent,
                                                                                const MiSelectItem& item) {
    const MiTable* child = MiSchema::table(item.name);
    if (child) {
        for (const auto& fk : MiSchema::foreignKeys()) {
            if (!item.hint.isEmpty() && fk.column != item.hint)
                continue;
            if (fk.table == child->name && fk.refTable == parent.name)
                return Relation{child, fk.refColumn, fk.column, true};
            if (fk.table == parent.name && fk.refTable == child->name)
                return Relation{child, fk.column, fk.refColumn, false};
        }
    }
    return MiApiError{
        400,
        u"PGRST200"_s,
        u"Could not find a relationship between '%1' and '%2' in the schema cache"_s.arg(parent.name, item.name),
        u"Searched for a foreign key relationship between '%1' and '%2' in the schema 'public', but no matches were found."_s
            .arg(parent.name, item.name),
        {}};
}

std::optional<MiApiError> MiRestReader::validate(const MiTable& table) {
    if (auto e = _validateItems(table, query_.select, QString()))
        return e;
    tables_.insert(QString(), &table);
    return _validateFiltersAndOrders();
}

std::optional<MiApiError> MiRestReader::_validateItems(const MiTable& t, const QList<MiSelectItem>& items,
                                                       const QString& path) {
    for (const auto& item : items) {
        if (item.kind == MiSelectItem::Kind::Column && !t.column(item.name))
            return columnMissing(t, item.name);
        if (item.kind == MiSelectItem::Kind::Embed) {
            auto rel = _resolveRelation(t, item);
            if (auto* e = std::get_if<MiApiError>(&rel))
                return *e;
            const QString sub = subPath(path, item);
            if (auto e = _validateItems(*std::get<Relation>(rel).table, item.children, sub))
                return e;
            tables_.insert(sub, std::get<Relation>(rel).table);
        }
    }
    return std::nullopt;
}

std::optional<MiApiError> MiRestReader::_validateFiltersAndOrders() {
    for (const auto& f : query_.filters) {
        const QString fp = f.path.join(u'.');
        if (!tables_.contains(fp))
            return MiApiError{400,
                              u"PGRST108"_s,
                              u"'%1' is not an embedded resource in this request"_s.arg(fp),
                              {},
                              u"Verify that '%1' is included in the 'select' query parameter."_s.arg(fp)};
        auto cf = miCompileFilter(*tables_.value(fp), f);
        if (auto* e = std::get_if<MiApiError>(&cf))
            return *e;
        filters_[fp].append(std::get<MiCompiledFilter>(cf));
    }
    for (const auto& [path, tree] : query_.logic) {
        if (!tables_.contains(path))
            return MiApiError{
                400, u"PGRST108"_s, u"'%1' is not an embedded resource in this request"_s.arg(path), {}, {}};
        auto compiled = miCompileLogic(*tables_.value(path), tree);
        if (auto* e = std::get_if<MiApiError>(&compiled))
            return *e;
        logic_[path].append(std::get<MiCompiledLogic>(compiled));
    }
    for (auto it = query_.orders.cbegin(); it != query_.orders.cend(); ++it) {
        const MiTable* ot = tables_.value(it.key());
        if (!ot)
            return MiApiError{
                400, u"PGRST108"_s, u"'%1' is not an embedded resource in this request"_s.arg(it.key()), {}, {}};
        for (const auto& o : it.value())
            if (!ot->column(o.column))
                return columnMissing(*ot, o.column);
    }
    return std::nullopt;
}

QList<QJsonObject> MiRestReader::select(const MiTable& table, bool paged) {
    return _select(table, QString(), {}, paged);
}

bool MiRestReader::hasInnerEmbed() const {
    return std::any_of(query_.select.begin(), query_.select.end(),
                       [](const MiSelectItem& i) { return i.kind == MiSelectItem::Kind::Embed && i.inner; });
}

// The couple rule as SQL, so the scan reads only the caller's rows; true when
// SQL alone then decides which rows are visible. canRead stays the authority.
bool MiRestReader::_narrowToCaller(const MiTable& t, MiDatabase::Scan& scan) const {
    bool scoped = t.name == u"mi_sticker_packs"_s && caller_.signedIn;
    if (caller_.signedIn && !caller_.coupleId.isEmpty()) {
        if (t.name == u"couples"_s)
            scan.where.append({u"id"_s, caller_.coupleId});
        else if (t.column(u"couple_id"_s))
            scan.where.append({u"couple_id"_s, caller_.coupleId});
        scoped = scoped || t.name == u"couples"_s || t.column(u"couple_id"_s);
    }
    return scoped;
}

QString MiRestReader::_orderBy(const MiTable& t, const QString& path) const {
    QStringList terms;
    for (const auto& o : query_.orders.value(path)) {
        // Postgres puts NULLs first in a descending order unless told otherwise.
        const bool nullsFirst = o.nullsFirst.value_or(o.descending);
        terms.append(t.column(o.column)->name + (o.descending ? u" DESC"_s : u" ASC"_s) +
                     (nullsFirst ? u" NULLS FIRST"_s : u" NULLS LAST"_s));
    }
    return terms.join(u", "_s);
}

QList<QJsonObject> MiRestReader::_page(QList<QJsonObject> rows, const QString& path) const {
    const qint64 offset = query_.offsets.value(path, 0);
    const auto limit = query_.limits.constFind(path);
    if (offset == 0 && limit == query_.limits.cend())
        return rows;
    return rows.mid(std::min<qint64>(offset, rows.size()), limit == query_.limits.cend() ? -1 : *limit);
}

QList<QJsonObject> MiRestReader::_select(const MiTable& t, const QString& path, MiDatabase::Scan scan, bool paged) {
    const bool scoped = _narrowToCaller(t, scan);
    QList<MiCompiledFilter> residual;
    for (const auto& f : filters_.value(path))
        if (!miSqlCondition(f, scan.conditions, scan.values))
            residual.append(f);
    QList<MiCompiledLogic> residualLogic;
    for (const auto& tree : logic_.value(path))
        if (!miSqlLogic(tree, scan.conditions, scan.values))
            residualLogic.append(tree);
    scan.orderBy = _orderBy(t, path);
    // Paging goes to SQL only when SQL alone decides which rows are seen.
    const bool pagedInSql = paged && scoped && residual.isEmpty() && residualLogic.isEmpty();
    if (pagedInSql) {
        scan.offset = query_.offsets.value(path, 0);
        scan.limit = query_.limits.value(path, -1);
    }
    QList<QJsonObject> out;
    for (const auto& row : ctx_.db.rows(t, scan)) {
        if (!MiRowRules::canRead(t, row, caller_))
            continue;
        const bool matches = std::all_of(residual.cbegin(), residual.cend(),
                                         [&row](const MiCompiledFilter& f) { return miFilterMatches(f, row); }) &&
                             std::all_of(residualLogic.cbegin(), residualLogic.cend(),
                                         [&row](const MiCompiledLogic& l) { return miLogicMatches(l, row); });
        if (matches)
            out.append(row);
    }
    return paged && !pagedInSql ? _page(std::move(out), path) : out;
}

// The embedded rows of many parents in one query per chunk of keys, grouped by
// key. The embed's own limit and offset apply to each parent's group, as in
// PostgREST's lateral join.
QHash<QString, QList<QJsonObject>> MiRestReader::_children(const Relation& rel, const QString& path,
                                                           const QList<QJsonValue>& keys) {
    QHash<QString, QList<QJsonObject>> groups;
    const MiColumn& remote = *rel.table->column(rel.remoteColumn);
    for (qsizetype start = 0; start < keys.size(); start += kKeysPerQuery) {
        MiDatabase::Scan scan;
        QStringList marks;
        for (const QJsonValue& key : keys.mid(start, kKeysPerQuery)) {
            marks.append(u"?"_s);
            scan.values.append(MiDatabase::sqlValue(remote, key));
        }
        scan.conditions.append(remote.name + u" IN ("_s + marks.join(u", "_s) + u')');
        for (auto& row : _select(*rel.table, path, std::move(scan), false))
            groups[keyText(row.value(remote.name))].append(std::move(row));
    }
    for (auto& group : groups)
        group = _page(std::move(group), path);
    return groups;
}

MiRestReader::Rendered MiRestReader::_render(const MiTable& t, const QList<QJsonObject>& rows,
                                             const QList<MiSelectItem>& items, const QString& path,
                                             QList<Cost>& costs) {
    Rendered out(rows.size(), QJsonObject());
    costs = QList<Cost>(rows.size());
    for (const auto& item : items) {
        if (item.kind == MiSelectItem::Kind::Embed) {
            _renderEmbed(t, rows, item, path, out, costs);
            continue;
        }
        for (qsizetype i = 0; i < rows.size(); ++i) {
            if (!out[i])
                continue;
            if (item.kind == MiSelectItem::Kind::Star) {
                for (const auto& c : t.columns)
                    costs[i].add({0, fieldBytes(c.name, rows[i].value(c.name))});
            } else {
                costs[i].add({0, fieldBytes(item.outputName(), rows[i].value(item.name))});
            }
            if (item.kind == MiSelectItem::Kind::Star && out[i]->isEmpty() && rows[i].size() == t.columns.size()) {
                out[i] = rows[i]; // the stored row as it is: shared, not copied key by key
            } else if (item.kind == MiSelectItem::Kind::Star) {
                for (const auto& c : t.columns)
                    out[i]->insert(c.name, rows[i].value(c.name));
            } else {
                out[i]->insert(item.outputName(), rows[i].value(item.name));
            }
        }
    }
    return out;
}

void MiRestReader::_renderEmbed(const MiTable& t, const QList<QJsonObject>& rows, const MiSelectItem& item,
                                const QString& path, Rendered& out, QList<Cost>& costs) {
    const Relation rel = std::get<Relation>(_resolveRelation(t, item));
    const QString sub = subPath(path, item);
    QList<QJsonValue> keys;
    QSet<QString> seen;
    for (const auto& row : rows) {
        const QJsonValue key = row.value(rel.localColumn);
        if (!key.isNull() && !key.isUndefined() && !seen.contains(keyText(key))) {
            seen.insert(keyText(key));
            keys.append(key);
        }
    }
    // Every child belongs to one group, so all of them render in one pass.
    const auto groups = _children(rel, sub, keys);
    QList<QJsonObject> flat;
    QHash<QString, std::pair<qsizetype, qsizetype>> spans; // key → [first, end) in flat
    for (auto it = groups.cbegin(); it != groups.cend(); ++it) {
        spans.insert(it.key(), {flat.size(), flat.size() + it->size()});
        flat.append(*it);
    }
    QList<Cost> childCosts;
    const Rendered rendered = _render(*rel.table, flat, item.children, sub, childCosts);
    QHash<QString, QJsonArray> arrays;
    QHash<QString, Cost> arrayCosts;
    for (auto it = spans.cbegin(); it != spans.cend(); ++it) {
        QJsonArray& array = arrays[it.key()];
        Cost& cost = arrayCosts[it.key()];
        cost = {0, 2};
        for (qsizetype i = it->first; i < it->second; ++i) {
            if (rendered[i]) {
                array.append(*rendered[i]);
                cost.add(childCosts[i]);
            }
        }
    }
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (!out[i])
            continue;
        const QJsonValue key = rows[i].value(rel.localColumn);
        const QJsonArray array = key.isNull() || key.isUndefined() ? QJsonArray() : arrays.value(keyText(key));
        if (item.inner && array.isEmpty()) {
            out[i] = std::nullopt;
            continue;
        }
        costs[i].add({0, item.outputName().size() + 4});
        if (!array.isEmpty())
            costs[i].add(arrayCosts.value(keyText(key)));
        if (rel.many)
            out[i]->insert(item.outputName(), array);
        else
            out[i]->insert(item.outputName(), array.isEmpty() ? QJsonValue(QJsonValue::Null) : array.first());
    }
}

std::variant<QJsonArray, MiApiError> MiRestReader::renderAll(const MiTable& t, const QList<QJsonObject>& rows,
                                                             qint64 offset, qint64 limit, qint64* kept) {
    QList<Cost> costs;
    Rendered rendered = _render(t, rows, query_.select, QString(), costs);
    Cost total{0, 2};
    qint64 seen = 0;
    for (qsizetype i = 0; i < rendered.size(); ++i) {
        if (!rendered[i])
            continue;
        const qint64 at = seen++;
        if (at < offset || (limit >= 0 && at >= offset + limit))
            rendered[i] = std::nullopt;
        else
            total.add(costs[i]);
    }
    if (kept)
        *kept = seen;
    if (total.rows > kMaxRows || total.bytes > kMaxBytes)
        return MiApiError{
            500, u"54000"_s,
            u"The response would hold more than %1 rows or %2 MiB"_s.arg(kMaxRows).arg(kMaxBytes >> 20),
            u"It holds at least %1 rows, embedded ones counted, and about %2 bytes."_s.arg(total.rows).arg(total.bytes),
            u"Embed fewer resources, or add a limit to the request and to its embeds."_s};
    QJsonArray out;
    for (const auto& r : rendered)
        if (r)
            out.append(*r);
    return out;
}
