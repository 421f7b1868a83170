/*
 * Builds the fixed table catalog once and answers lookups over it. buildTables lists each table as
 * its name, its columns (name, type, not-null flag, default), its primary key and any extra unique
 * keys. tables() keeps that list in a function-local static, so the MiTable and MiColumn pointers
 * returned by table() and column() stay valid for the life of the program. foreignKeys lists the
 * references between tables, and pgTypeName maps each column type to a Postgres type name.
 */
#include "schema.h"

using namespace Qt::StringLiterals;

namespace {

using T = MiColumnType;
using D = MiColumn::Default;

QList<MiTable> buildTables() {
    QList<MiTable> t;
    t.append({u"couples"_s,
              {{u"id"_s, T::Uuid, true, D::Uuid},
               {u"created_at"_s, T::Timestamp, true, D::Now},
               {u"started_at"_s, T::Timestamp},
               {u"ai_enabled"_s, T::Bool, true, D::False},
               {u"ai_persona"_s, T::Json}},
              u"id"_s,
              {}});
    // The unique key on user_id lets a user belong to at most one couple.
    t.append({u"couple_members"_s,
              {{u"id"_s, T::Uuid, true, D::Uuid},
               {u"couple_id"_s, T::Uuid, true},
               {u"user_id"_s, T::Uuid, true},
               {u"joined_at"_s, T::Timestamp, true, D::Now}},
              u"id"_s,
              {{u"user_id"_s}}});
    // The id has no default, so an insert must carry it.
    t.append({u"profiles"_s,
              {{u"id"_s, T::Uuid, true},
               {u"nickname"_s, T::Text},
               {u"avatar_path"_s, T::Text},
               {u"appearance"_s, T::Json},
               {u"created_at"_s, T::Timestamp, true, D::Now},
               {u"updated_at"_s, T::Timestamp, true, D::Now}},
              u"id"_s,
              {}});
    t.append({u"messages"_s,
              {{u"id"_s, T::Uuid, true, D::Uuid},
               {u"couple_id"_s, T::Uuid, true},
               {u"sender_id"_s, T::Uuid},
               {u"type"_s, T::Text, true},
               {u"body"_s, T::Text},
               {u"reply_to"_s, T::Uuid},
               {u"client_id"_s, T::Text},
               {u"metadata"_s, T::Json},
               {u"created_at"_s, T::Timestamp, true, D::Now},
               {u"edited_at"_s, T::Timestamp},
               {u"deleted_at"_s, T::Timestamp}},
              u"id"_s,
              {}});
    t.append({u"message_media"_s,
              {{u"id"_s, T::Uuid, true, D::Uuid},
               {u"message_id"_s, T::Uuid, true},
               {u"couple_id"_s, T::Uuid, true},
               {u"storage_path"_s, T::Text},
               {u"width"_s, T::Int},
               {u"height"_s, T::Int},
               {u"blurhash"_s, T::Text},
               {u"duration_ms"_s, T::Int},
               {u"mime_type"_s, T::Text},
               {u"expired_at"_s, T::Timestamp},
               {u"thumb_path"_s, T::Text},
               {u"created_at"_s, T::Timestamp, true, D::Now}},
              u"id"_s,
              {}});
    // The unique pair (message_id, user_id) allows one reaction per user per message.
    t.append({u"message_reactions"_s,
              {{u"id"_s, T::Uuid, true, D::Uuid},
               {u"message_id"_s, T::Uuid, true},
               {u"couple_id"_s, T::Uuid, true},
               {u"user_id"_s, T::Uuid, true},
               {u"emoji"_s, T::Text, true},
               {u"created_at"_s, T::Timestamp, true, D::Now}},
              u"id"_s,
              {{u"message_id"_s, u"user_id"_s}}});
    // The unique pair (couple_id, user_id) allows one read row per user per couple.
    t.append({u"message_reads"_s,
              {{u"id"_s, T::Uuid, true, D::Uuid},
               {u"couple_id"_s, T::Uuid, true},
               {u"user_id"_s, T::Uuid, true},
               {u"read_at"_s, T::Timestamp},
               {u"updated_at"_s, T::Timestamp, true, D::Now}},
              u"id"_s,
              {{u"couple_id"_s, u"user_id"_s}}});
    // The id is text with no default, so each pack row must supply its own.
    t.append({u"mi_sticker_packs"_s,
              {{u"id"_s, T::Text, true},
               {u"name"_s, T::Text},
               {u"base_url"_s, T::Text},
               {u"stickers"_s, T::Json},
               {u"active"_s, T::Bool, true, D::True},
               {u"sort"_s, T::Int},
               {u"created_at"_s, T::Timestamp, true, D::Now}},
              u"id"_s,
              {}});
    return t;
}

} // namespace

// Linear search that returns the first match, as a pointer into columns, or nullptr for an unknown
// name.
const MiColumn* MiTable::column(const QString& n) const {
    for (const auto& c : columns)
        if (c.name == n)
            return &c;
    return nullptr;
}

QStringList MiTable::columnNames() const {
    QStringList out;
    for (const auto& c : columns)
        out.append(c.name);
    return out;
}

namespace MiSchema {

const QList<MiTable>& tables() {
    // Built on the first call; C++ runs this initialization once, even with concurrent callers.
    static const QList<MiTable> all = buildTables();
    return all;
}

// Returns nullptr for an unknown name.
const MiTable* table(const QString& name) {
    for (const auto& t : tables())
        if (t.name == name)
            return &t;
    return nullptr;
}

const QList<MiForeignKey>& foreignKeys() {
    static const QList<MiForeignKey> keys = {
        {u"couple_members"_s, u"couple_id"_s, u"couples"_s, u"id"_s},
        {u"couple_members"_s, u"user_id"_s, u"profiles"_s, u"id"_s},
        {u"messages"_s, u"couple_id"_s, u"couples"_s, u"id"_s},
        {u"messages"_s, u"sender_id"_s, u"profiles"_s, u"id"_s},
        {u"message_media"_s, u"message_id"_s, u"messages"_s, u"id"_s},
        {u"message_reactions"_s, u"message_id"_s, u"messages"_s, u"id"_s},
        {u"message_reactions"_s, u"user_id"_s, u"profiles"_s, u"id"_s},
        {u"message_reads"_s, u"couple_id"_s, u"couples"_s, u"id"_s},
        {u"message_reads"_s, u"user_id"_s, u"profiles"_s, u"id"_s},
    };
    return keys;
}

QString pgTypeName(MiColumnType t) {
    switch (t) {
    case MiColumnType::Uuid:
        return u"uuid"_s;
    case MiColumnType::Text:
        return u"text"_s;
    case MiColumnType::Timestamp:
        return u"timestamptz"_s;
    case MiColumnType::Json:
        return u"jsonb"_s;
    case MiColumnType::Bool:
        return u"bool"_s;
    case MiColumnType::Int:
        return u"int4"_s;
    }
    // Reached only for a value outside the listed enumerators.
    return u"text"_s;
}

} // namespace MiSchema
