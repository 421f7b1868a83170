#include "rest_routes.h"

#include "rest_reader.h"
#include "row_filter.h"
#include "timestamp.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

struct Prefer {
    QString returnMode = u"minimal"_s;
    QString resolution;
    QString count;
};

Prefer parsePrefer(const MiHttpRequest& req) {
    Prefer p;
    for (const auto& [k, v] : req.headers) {
        if (k.compare("prefer", Qt::CaseInsensitive) != 0)
            continue;
        for (const QByteArray& part : v.split(',')) {
            const QString item = QString::fromLatin1(part.trimmed());
            const QString key = item.section(u'=', 0, 0);
            const QString value = item.section(u'=', 1);
            if (key == u"return"_s)
                p.returnMode = value;
            else if (key == u"resolution"_s && (value == u"merge-duplicates"_s || value == u"ignore-duplicates"_s))
                p.resolution = value;
            else if (key == u"count"_s)
                p.count = value;
        }
    }
    return p;
}

MiApiError rlsError(const MiTable& t, const MiCaller& c) {
    return {c.signedIn ? 403 : 401,
            u"42501"_s,
            u"new row violates row-level security policy for table \"%1\""_s.arg(t.name),
            {},
            {}};
}

bool wantsObject(const MiHttpRequest& req) {
    return req.header("accept").contains("application/vnd.pgrst.object+json");
}

QByteArray contentRange(qsizetype offset, qsizetype n, qint64 total) {
    const QByteArray totalText = total < 0 ? QByteArray("*") : QByteArray::number(total);
    if (n == 0)
        return "*/" + totalText;
    return QByteArray::number(offset) + '-' + QByteArray::number(offset + n - 1) + '/' + totalText;
}

MiHttpReply rowsReply(int status, const QJsonArray& rows, const MiHttpRequest& req, qsizetype offset, qint64 total) {
    if (wantsObject(req)) {
        if (rows.size() != 1)
            return MiRestRoutes::error({406,
                                        u"PGRST116"_s,
                                        u"Cannot coerce the result to a single JSON object"_s,
                                        u"The result contains %1 rows"_s.arg(rows.size()),
                                        {}});
        auto r = MiHttpReply::json(status, rows.first());
        r.withHeader("Content-Type", "application/vnd.pgrst.object+json; charset=utf-8");
        r.withHeader("Content-Range", contentRange(offset, 1, total));
        return r;
    }
    auto r = MiHttpReply::json(status, rows);
    r.withHeader("Content-Range", contentRange(offset, rows.size(), total));
    return r;
}

// Media and reactions belong to a message of the caller's couple: couple_id is
// filled from the message, as a trigger would, and must agree with it.
bool attachToMessage(MiDevContext& ctx, const MiTable& t, QJsonObject& row, const MiCaller& caller) {
    if (t.name != u"message_media"_s && t.name != u"message_reactions"_s)
        return true;
    const MiTable& messages = *MiSchema::table(u"messages"_s);
    const auto message = ctx.db.rowByKey(messages, row.value(u"message_id"_s));
    if (!message || !MiRowRules::canRead(messages, *message, caller))
        return false;
    if (!row.contains(u"couple_id"_s))
        row.insert(u"couple_id"_s, message->value(u"couple_id"_s));
    return row.value(u"couple_id"_s) == message->value(u"couple_id"_s);
}

std::variant<QJsonObject, MiApiError> bodyRow(const MiTable& t, const QJsonObject& in, const QStringList& columns) {
    QJsonObject out;
    for (auto it = in.begin(); it != in.end(); ++it) {
        if (!columns.isEmpty() && !columns.contains(it.key()))
            continue;
        const MiColumn* c = t.column(it.key());
        if (!c)
            return MiApiError{400,
                              u"PGRST204"_s,
                              u"Could not find the '%1' column of '%2' in the schema cache"_s.arg(it.key(), t.name),
                              {},
                              {}};
        QJsonValue v = it.value();
        if (auto e = MiDatabase::normalize(t, *c, v))
            return *e;
        out.insert(c->name, v);
    }
    if (t.name == u"messages"_s && out.value(u"type"_s).isString()) {
        static const QStringList kTypes = {u"text"_s,    u"image"_s,    u"video"_s,  u"audio"_s,
                                           u"sticker"_s, u"location"_s, u"system"_s, u"ai"_s};
        if (!kTypes.contains(out.value(u"type"_s).toString()))
            return MiApiError{400,
                              u"23514"_s,
                              u"new row for relation \"messages\" violates check constraint \"messages_type_check\""_s,
                              {},
                              {}};
    }
    return out;
}

MiHttpReply handleWrite(MiDevContext& ctx, const MiHttpRequest& req, const MiTable& t, const MiQuery& query,
                        const MiCaller& caller) {
    const Prefer prefer = parsePrefer(req);
    MiRestReader reader(ctx, caller, query);
    if (auto e = reader.validate(t))
        return MiRestRoutes::error(*e);
    for (const auto& c : query.columns)
        if (!t.column(c))
            return MiRestRoutes::error({400,
                                        u"PGRST204"_s,
                                        u"Could not find the '%1' column of '%2' in the schema cache"_s.arg(c, t.name),
                                        {},
                                        {}});
    QList<QJsonObject> written;
    bool inserted = false;
    // PostgREST runs a request in one transaction: a failure keeps none of it.
    MiDatabase::Transaction transaction(ctx.db);

    if (req.method == "POST" || req.method == "PATCH") {
        QJsonParseError perr;
        const QJsonDocument doc = QJsonDocument::fromJson(req.body, &perr);
        if (perr.error != QJsonParseError::NoError || doc.isNull())
            return MiRestRoutes::error({400, u"PGRST102"_s, u"Empty or invalid json"_s, {}, {}});
        QList<QJsonObject> objects;
        if (doc.isObject()) {
            objects.append(doc.object());
        } else if (req.method == "POST") {
            for (const auto& v : doc.array()) {
                if (!v.isObject())
                    return MiRestRoutes::error({400, u"PGRST102"_s, u"All object keys must match"_s, {}, {}});
                objects.append(v.toObject());
            }
        } else {
            return MiRestRoutes::error({400, u"PGRST102"_s, u"Empty or invalid json"_s, {}, {}});
        }
        QList<QJsonObject> rows;
        for (const auto& o : objects) {
            auto r = bodyRow(t, o, query.columns);
            if (auto* e = std::get_if<MiApiError>(&r))
                return MiRestRoutes::error(*e);
            rows.append(std::get<QJsonObject>(r));
        }

        if (req.method == "POST") {
            QStringList key = query.onConflict.isEmpty() ? QStringList{t.primaryKey} : query.onConflict;
            const bool upsert = !prefer.resolution.isEmpty();
            if (upsert && key != QStringList{t.primaryKey} && !t.uniqueKeys.contains(key))
                return MiRestRoutes::error(
                    {400,
                     u"42P10"_s,
                     u"there is no unique or exclusion constraint matching the ON CONFLICT columns"_s,
                     {},
                     {}});
            // First decide every row, so that a refusal changes nothing.
            struct Plan {
                QJsonObject row;
                std::optional<QJsonObject> existing;
            };
            QList<Plan> plans;
            for (auto row : rows) {
                if (!attachToMessage(ctx, t, row, caller))
                    return MiRestRoutes::error(rlsError(t, caller));
                Plan p{row, std::nullopt};
                if (upsert)
                    p.existing = ctx.db.conflictingRow(t, row, key);
                if (p.existing) {
                    if (prefer.resolution == u"ignore-duplicates"_s) {
                        continue;
                    }
                    QJsonObject merged = *p.existing;
                    for (auto it = row.begin(); it != row.end(); ++it)
                        merged.insert(it.key(), it.value());
                    if (!MiRowRules::canRead(t, *p.existing, caller) ||
                        !MiRowRules::canUpdate(t, *p.existing, merged, caller))
                        return MiRestRoutes::error(rlsError(t, caller));
                    p.row = merged;
                } else if (!MiRowRules::canInsert(t, row, caller)) {
                    return MiRestRoutes::error(rlsError(t, caller));
                }
                plans.append(p);
            }
            for (auto& p : plans) {
                if (p.existing) {
                    if (auto e = ctx.db.update(t, *p.existing, p.row))
                        return MiRestRoutes::error(*e);
                    written.append(ctx.db.rowByKey(t, p.row.value(t.primaryKey)).value_or(p.row));
                } else {
                    if (auto e = ctx.db.insert(t, p.row))
                        return MiRestRoutes::error(*e);
                    inserted = true;
                    written.append(p.row);
                }
            }
        } else {
            const QJsonObject changes = rows.first();
            const auto targets = reader.select(t);
            QList<QPair<QJsonObject, QJsonObject>> plans;
            for (const auto& old : targets) {
                QJsonObject merged = old;
                for (auto it = changes.begin(); it != changes.end(); ++it)
                    merged.insert(it.key(), it.value());
                if (!MiRowRules::canUpdate(t, old, merged, caller))
                    return MiRestRoutes::error(rlsError(t, caller));
                plans.append({old, merged});
            }
            for (const auto& [old, merged] : plans) {
                if (auto e = ctx.db.update(t, old, merged))
                    return MiRestRoutes::error(*e);
                written.append(ctx.db.rowByKey(t, merged.value(t.primaryKey)).value_or(merged));
            }
        }
    } else { // DELETE
        for (const auto& row : reader.select(t)) {
            if (!MiRowRules::canDelete(t, row, caller))
                continue;
            if (t.name == u"messages"_s) {
                for (const auto& childName : {u"message_media"_s, u"message_reactions"_s}) {
                    const MiTable& child = *MiSchema::table(childName);
                    for (const auto& c : ctx.db.rows(child, {{u"message_id"_s, row.value(u"id"_s)}}))
                        if (auto e = ctx.db.remove(child, c))
                            return MiRestRoutes::error(*e);
                }
            }
            if (auto e = ctx.db.remove(t, row))
                return MiRestRoutes::error(*e);
            written.append(row);
        }
    }

    const int okStatus = req.method == "POST" ? (inserted || written.isEmpty() ? 201 : 200) : 200;
    MiHttpReply r = MiHttpReply::empty(req.method == "POST" ? okStatus : 204);
    if (prefer.returnMode == u"representation"_s) {
        auto rendered = reader.renderAll(t, written);
        if (auto* e = std::get_if<MiApiError>(&rendered))
            return MiRestRoutes::error(*e);
        r = rowsReply(okStatus, std::get<QJsonArray>(rendered), req, 0, -1);
    }
    if (r.status >= 400)
        return r;
    if (auto e = transaction.commit())
        return MiRestRoutes::error(*e);
    // PostgREST reports no range for inserts.
    r.withHeader("Content-Range", req.method == "POST" ? QByteArray("*/*") : contentRange(0, written.size(), -1));
    QStringList applied;
    if (req.method == "POST" && !prefer.resolution.isEmpty())
        applied.append(u"resolution="_s + prefer.resolution);
    if (prefer.returnMode == u"representation"_s)
        applied.append(u"return=representation"_s);
    if (!applied.isEmpty())
        r.withHeader("Preference-Applied", applied.join(u", "_s).toLatin1());
    return r;
}

} // namespace

namespace MiRestRoutes {

MiHttpReply error(const MiApiError& e) {
    auto nullable = [](const QString& s) { return s.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(s); };
    auto r = MiHttpReply::json(e.status, QJsonObject{{u"code"_s, e.code},
                                                     {u"details"_s, nullable(e.details)},
                                                     {u"hint"_s, nullable(e.hint)},
                                                     {u"message"_s, e.message}});
    r.withHeader("Proxy-Status", "PostgREST; error=" + e.code.toLatin1());
    return r;
}

MiHttpReply handle(MiDevContext& ctx, const MiHttpRequest& req) {
    const auto auth = ctx.authenticate(req.bearer());
    if (auth.kind == MiDevContext::Auth::Kind::Expired)
        return error({401, u"PGRST303"_s, u"JWT expired"_s, {}, {}})
            .withHeader("WWW-Authenticate", R"(Bearer error="invalid_token", error_description="JWT expired")");
    if (auth.kind == MiDevContext::Auth::Kind::Invalid)
        return error({401, u"PGRST301"_s, u"JWT cryptographic operation failed"_s, {}, {}})
            .withHeader("WWW-Authenticate",
                        R"(Bearer error="invalid_token", error_description="JWT cryptographic operation failed")");

    for (const QByteArray& name : {QByteArray("accept-profile"), QByteArray("content-profile")}) {
        const QByteArray profile = req.header(name);
        if (!profile.isEmpty() && profile != "public")
            return error({406, u"PGRST106"_s, u"The schema must be one of the following: public"_s, {}, {}});
    }

    const QString name = req.path.mid(QStringLiteral("/rest/v1/").size());
    const MiTable* table = MiSchema::table(name);
    if (!table)
        return error(
            {404, u"PGRST205"_s, u"Could not find the table 'public.%1' in the schema cache"_s.arg(name), {}, {}});

    auto parsed = miParseQuery(req.rawQuery);
    if (auto* e = std::get_if<MiApiError>(&parsed))
        return error(*e);
    const MiQuery query = std::get<MiQuery>(parsed);

    if (req.method == "POST" || req.method == "PATCH" || req.method == "DELETE")
        return handleWrite(ctx, req, *table, query, auth.caller);
    if (req.method != "GET" && req.method != "HEAD")
        return error(
            {405, u"PGRST117"_s, u"Unsupported HTTP method: %1"_s.arg(QString::fromLatin1(req.method)), {}, {}});

    MiRestReader reader(ctx, auth.caller, query);
    if (auto e = reader.validate(*table))
        return error(*e);
    const bool counted = !parsePrefer(req).count.isEmpty();
    const qint64 offset = query.offsets.value(QString(), 0);
    QJsonArray rows;
    qint64 total = -1;
    if (reader.hasInnerEmbed() || counted) {
        // !inner drops parents before paging, as the SQL join would; a count
        // needs every row. Both page here.
        const QList<QJsonObject> all = reader.select(*table);
        qint64 kept = 0;
        auto rendered = reader.renderAll(*table, all, offset, query.limits.value(QString(), -1), &kept);
        if (auto* e = std::get_if<MiApiError>(&rendered))
            return error(*e);
        rows = std::get<QJsonArray>(std::move(rendered));
        total = counted ? kept : -1;
    } else {
        auto rendered = reader.renderAll(*table, reader.select(*table, true));
        if (auto* e = std::get_if<MiApiError>(&rendered))
            return error(*e);
        rows = std::get<QJsonArray>(std::move(rendered));
    }
    if (table->name == u"messages"_s && ctx.faults.malformedNextMessage && !rows.isEmpty()) {
        ctx.faults.malformedNextMessage = false;
        QJsonObject first = rows.first().toObject();
        first.insert(u"id"_s, QJsonValue::Null);
        rows.replace(0, first);
    }
    auto reply = rowsReply(200, rows, req, offset, total);
    if (req.method == "HEAD")
        reply.body.clear();
    return reply;
}

} // namespace MiRestRoutes
