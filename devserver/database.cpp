/*
 * Keeps the development server's data in SQLite through Qt SQL: the schema's tables, plus auth
 * users, sessions, refresh-token hashes, storage objects and key-value metadata. Table rows travel
 * as JSON objects, converted per column type on the way in (toSql) and out (fromSql), and writes
 * are checked for not-null and unique keys with Postgres error codes before they run. Every
 * insert, update and delete is announced through changed(); inside a Transaction the announcements
 * wait for a successful commit. SQL failures are logged, the first one is kept until
 * takeFailure(), and failNext() can make coming statements fail on purpose.
 */
#include "database.h"

#include "timestamp.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QUuid>

#include <algorithm>
#include <cmath>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

// Timestamps are stored as integer microseconds and booleans as 0 or 1; every other type, JSON
// included, is stored as text.
QString sqlType(MiColumnType t) {
    switch (t) {
    case MiColumnType::Timestamp:
    case MiColumnType::Bool:
    case MiColumnType::Int:
        return u"INTEGER"_s;
    default:
        return u"TEXT"_s;
    }
}

// Null and undefined both become SQL NULL, and a timestamp that does not parse becomes NULL as
// well. Integers are clamped to ±9e18 before the cast, which keeps them inside the qint64 range of
// about ±9.22e18.
QVariant toSql(const MiColumn& c, const QJsonValue& v) {
    if (v.isNull() || v.isUndefined())
        return QVariant();
    switch (c.type) {
    case MiColumnType::Timestamp: {
        const auto micros = MiTimestamp::parse(v.toString());
        return micros ? QVariant::fromValue(*micros) : QVariant();
    }
    case MiColumnType::Bool:
        return QVariant::fromValue(v.toBool() ? 1 : 0);
    case MiColumnType::Int:
        return QVariant::fromValue(static_cast<qint64>(std::clamp(v.toDouble(), -9e18, 9e18)));
    case MiColumnType::Json:
        if (v.isObject())
            return QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
        if (v.isArray())
            return QString::fromUtf8(QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact));
        // Scalars are wrapped so that they survive the text column.
        return QString::fromUtf8(QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact)).prepend(u'!');
    default:
        return v.toString();
    }
}

// Mirrors toSql column by column. Integers come back as doubles because JSON numbers are doubles,
// and timestamps come back formatted by MiTimestamp rather than as the stored count.
QJsonValue fromSql(const MiColumn& c, const QVariant& v) {
    if (v.isNull())
        return QJsonValue::Null;
    switch (c.type) {
    case MiColumnType::Timestamp:
        return MiTimestamp::format(v.toLongLong());
    case MiColumnType::Bool:
        return v.toLongLong() != 0;
    case MiColumnType::Int:
        return static_cast<double>(v.toLongLong());
    case MiColumnType::Json: {
        QString text = v.toString();
        if (text.startsWith(u'!'))
            return QJsonDocument::fromJson(text.mid(1).toUtf8()).array().at(0);
        const QJsonDocument d = QJsonDocument::fromJson(text.toUtf8());
        return d.isObject() ? QJsonValue(d.object()) : QJsonValue(d.array());
    }
    default:
        return v.toString();
    }
}

// The primary key gives <table>_pkey; any other key joins its column names, so a key of couple_id
// and user_id on couple_members gives couple_members_couple_id_user_id_key.
QString constraintName(const MiTable& t, const QStringList& key) {
    if (key == QStringList{t.primaryKey})
        return t.name + u"_pkey"_s;
    return t.name + u'_' + key.join(u'_') + u"_key"_s;
}

} // namespace

// A fresh UUID in the connection name keeps several instances in one process from sharing Qt's
// named connection. The metatype registration lets MiChange travel through queued signal
// connections.
MiDatabase::MiDatabase(QObject* parent)
    : QObject(parent), connection_(u"mireo-devserver-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces)) {
    qRegisterMetaType<MiChange>();
}

// Qt only removes a connection cleanly once no query or handle refers to it, so the cached
// statements go first, then the handle is closed and emptied, and only then is the name removed.
MiDatabase::~MiDatabase() {
    statements_.clear();
    db_.close();
    db_ = QSqlDatabase();
    QSqlDatabase::removeDatabase(connection_);
}

// Values bind by position in the order given, one per '?'.
bool MiDatabase::_exec(const QString& sql, const QVariantList& values) const {
    QSqlQuery q(db_);
    q.prepare(sql);
    for (const auto& v : values)
        q.addBindValue(v);
    return _run(q);
}

// An armed failure matches any statement when its verb is empty, otherwise only a statement whose
// text starts with the verb, ignoring case. For example, failNext(1, "INSERT") fails the next
// insert and lets selects through. A matched statement is not executed, and it is reported as a
// disk I/O error.
bool MiDatabase::_run(QSqlQuery& q) const {
    if (injected_.count > 0 &&
        (injected_.verb.isEmpty() || q.lastQuery().startsWith(injected_.verb, Qt::CaseInsensitive))) {
        --injected_.count;
        _recordFailure(u"disk I/O error"_s);
        return false;
    }
    if (q.exec())
        return true;
    _recordFailure(q.lastError().text());
    return false;
}

// Every failure is logged, but only the first one is kept until takeFailure() or the next commit
// reads it.
void MiDatabase::_recordFailure(const QString& text) const {
    qWarning("devserver: SQL failed: %s", qPrintable(text));
    if (!failure_)
        failure_ = text;
}

// Returns the kept failure and clears it, so the next failure can be recorded.
std::optional<QString> MiDatabase::takeFailure() {
    return std::exchange(failure_, std::nullopt);
}

// A negative count is treated as zero, which disarms any failure still pending.
void MiDatabase::failNext(int count, const QString& verb) {
    injected_.count = std::max(0, count);
    injected_.verb = verb;
}

// Reports the first recorded failure text as a 500 with code XX000, or a generic text when none
// was kept.
MiApiError MiDatabase::_writeFailed() const {
    return {500, u"XX000"_s, failure_.value_or(u"the database refused the write"_s), {}, {}};
}

// Inside a transaction the change is held back, so listeners never see a row that a later rollback
// removes.
void MiDatabase::_announce(const MiChange& change) {
    if (inTransaction_)
        pending_.append(change);
    else
        Q_EMIT changed(change);
}

// An inner Transaction leaves open_ false, so its commit and its destructor never end the outer
// one. If BEGIN fails, the failure is recorded and the object stays closed, so its commit reports
// the error.
MiDatabase::Transaction::Transaction(MiDatabase& db) : db_(db) {
    // Nested use joins the outer transaction.
    if (db_.inTransaction_)
        return;
    if (!db_.db_.transaction()) {
        db_._recordFailure(db_.db_.lastError().text());
        return;
    }
    open_ = true;
    db_.inTransaction_ = true;
}

// A transaction destroyed without commit() rolls back and drops every change it held back.
MiDatabase::Transaction::~Transaction() {
    if (!open_)
        return;
    db_.db_.rollback();
    db_.inTransaction_ = false;
    db_.pending_.clear();
}

// A closed transaction (a nested one or one whose BEGIN failed) only reports whether a failure has
// been recorded so far; it neither commits nor clears anything. An open one takes the held changes
// before committing, so a failed commit drops them.
std::optional<MiApiError> MiDatabase::Transaction::commit() {
    if (!open_)
        return db_.failure_ ? std::optional(db_._writeFailed()) : std::nullopt;
    open_ = false;
    db_.inTransaction_ = false;
    const QList<MiChange> changes = std::exchange(db_.pending_, {});
    // A statement that failed inside leaves nothing behind, as in Postgres.
    if (db_.failure_ || !db_.db_.commit()) {
        if (!db_.failure_)
            db_._recordFailure(db_.db_.lastError().text());
        db_.db_.rollback();
        return db_._writeFailed();
    }
    // The held changes are emitted only after COMMIT succeeded, in the order they were made.
    for (const MiChange& c : changes)
        Q_EMIT db_.changed(c);
    return std::nullopt;
}

// An empty path opens a private in-memory database. Every CREATE uses IF NOT EXISTS, so reopening
// an existing file keeps its tables and data. Each schema column becomes a SQL column of the type
// sqlType gives, and the primary-key column is declared PRIMARY KEY.
bool MiDatabase::open(const QString& path, QString* error) {
    db_ = QSqlDatabase::addDatabase(u"QSQLITE"_s, connection_);
    db_.setDatabaseName(path.isEmpty() ? u":memory:"_s : path);
    if (!db_.open()) {
        if (error)
            *error = db_.lastError().text();
        return false;
    }
    _exec(u"PRAGMA journal_mode=WAL"_s);
    for (const MiTable& t : MiSchema::tables()) {
        QStringList cols;
        for (const auto& c : t.columns)
            cols.append(c.name + u' ' + sqlType(c.type) + (c.name == t.primaryKey ? u" PRIMARY KEY"_s : QString()));
        _exec(u"CREATE TABLE IF NOT EXISTS %1 (%2)"_s.arg(t.name, cols.join(u", "_s)));
        // Single-column indexes are added only for those of these three columns that the table
        // actually has.
        for (const QString& indexed : {u"couple_id"_s, u"message_id"_s, u"user_id"_s})
            if (t.column(indexed))
                _exec(u"CREATE INDEX IF NOT EXISTS %1_%2_idx ON %1 (%2)"_s.arg(t.name, indexed));
        // A couple's newest rows first, read straight off the index instead of
        // sorting the whole couple: the history page. The index also keeps the
        // rowid tie-break of the scan in order.
        if (t.column(u"couple_id"_s) && t.column(u"created_at"_s))
            _exec(u"CREATE INDEX IF NOT EXISTS %1_couple_id_created_at_idx ON %1 (couple_id, created_at DESC)"_s.arg(
                t.name));
    }
    // The auth, storage and metadata tables are fixed here and are not part of MiSchema, so they
    // have no JSON conversion and no change announcements.
    _exec(
        u"CREATE TABLE IF NOT EXISTS auth_users (id TEXT PRIMARY KEY, email TEXT, display_name TEXT, created_at INTEGER)"_s);
    _exec(u"CREATE TABLE IF NOT EXISTS auth_sessions (id TEXT PRIMARY KEY, user_id TEXT, created_at INTEGER)"_s);
    _exec(
        u"CREATE TABLE IF NOT EXISTS auth_refresh_tokens (token_hash BLOB PRIMARY KEY, session_id TEXT, user_id TEXT, revoked INTEGER, created_at INTEGER)"_s);
    _exec(
        u"CREATE TABLE IF NOT EXISTS storage_objects (bucket TEXT, path TEXT, mime TEXT, data BLOB, created_at INTEGER, PRIMARY KEY (bucket, path))"_s);
    _exec(u"CREATE TABLE IF NOT EXISTS dev_meta (key TEXT PRIMARY KEY, value TEXT)"_s);
    return true;
}

// Column i of the result is read as table column i, which holds because every table SELECT lists
// columnNames() in schema order.
QJsonObject MiDatabase::_rowFromQuery(const MiTable& table, const QSqlQuery& q) const {
    QJsonObject row;
    for (int i = 0; i < table.columns.size(); ++i)
        row.insert(table.columns[i].name, fromSql(table.columns[i], q.value(i)));
    return row;
}

// Plain equality filters only; with no order, limit or offset the rows come back in rowid order.
QList<QJsonObject> MiDatabase::rows(const MiTable& table, const Where& where) const {
    Scan scan;
    scan.where = where;
    return rows(table, scan);
}

QVariant MiDatabase::sqlValue(const MiColumn& column, const QJsonValue& value) {
    return toSql(column, value);
}

// A filter on a column the table lacks returns an empty list without running any query. Filter
// placeholders come first, then the scan's own conditions and values, then LIMIT and OFFSET, which
// keeps the '?' marks and the bound values in the same order.
QList<QJsonObject> MiDatabase::rows(const MiTable& table, const Scan& scan) const {
    QStringList conditions;
    QVariantList values;
    for (const auto& [name, value] : scan.where) {
        const MiColumn* c = table.column(name);
        if (!c)
            return {};
        // Equality with NULL is never true in SQL, so a null filter value is written as IS NULL.
        if (value.isNull()) {
            conditions.append(c->name + u" IS NULL"_s);
        } else {
            conditions.append(c->name + u" = ?"_s);
            values.append(toSql(*c, value));
        }
    }
    conditions.append(scan.conditions);
    values.append(scan.values);
    QString sql = u"SELECT %1 FROM %2"_s.arg(table.columnNames().join(u", "_s), table.name);
    if (!conditions.isEmpty())
        sql += u" WHERE "_s + conditions.join(u" AND "_s);
    // rowid is always the last sort key, so rows that tie on orderBy come back in insertion order
    // and paging stays stable.
    sql += u" ORDER BY "_s + (scan.orderBy.isEmpty() ? u"rowid"_s : scan.orderBy + u", rowid"_s);
    // LIMIT is added whenever an offset is set, even with limit -1, which SQLite reads as no upper
    // bound; for example limit -1 with offset 20 skips 20 rows and returns the rest.
    if (scan.limit >= 0 || scan.offset > 0) {
        sql += u" LIMIT ? OFFSET ?"_s;
        values.append(QVariant::fromValue(scan.limit));
        values.append(QVariant::fromValue(scan.offset));
    }
    QSqlQuery& q = _statement(sql);
    // Cached statements keep their earlier bindings, so every value is rebound by index.
    for (int i = 0; i < values.size(); ++i)
        q.bindValue(i, values[i]);
    QList<QJsonObject> out;
    if (!_run(q))
        return out;
    while (q.next())
        out.append(_rowFromQuery(table, q));
    // Resets the statement, so that it holds no read transaction while cached.
    q.finish();
    return out;
}

// Statements are cached by their SQL text. When 64 are held, the whole cache is emptied rather
// than evicting one. Forward-only queries let Qt skip buffering rows it will not revisit.
QSqlQuery& MiDatabase::_statement(const QString& sql) const {
    // IN lists make one text per length; a small cache covers the usual requests.
    constexpr qsizetype kMaxStatements = 64;
    auto found = statements_.find(sql);
    if (found != statements_.end())
        return *found;
    if (statements_.size() >= kMaxStatements)
        statements_.clear();
    QSqlQuery q(db_);
    q.setForwardOnly(true);
    if (!q.prepare(sql))
        _recordFailure(q.lastError().text());
    return *statements_.emplace(sql, std::move(q));
}

// Looks up by the primary-key column; a missing row gives nullopt.
std::optional<QJsonObject> MiDatabase::rowByKey(const MiTable& table, const QJsonValue& key) const {
    const auto found = rows(table, {{table.primaryKey, key}});
    if (found.isEmpty())
        return std::nullopt;
    return found.first();
}

// Brings v to the canonical JSON form for its column type in place, or returns the Postgres
// input-syntax error without changing it. Null and undefined both normalize to null and always
// pass, leaving not-null to insert and update.
std::optional<MiApiError> MiDatabase::normalize(const MiTable& table, const MiColumn& c, QJsonValue& v) {
    auto invalid = [&](const QString& type) {
        // Strings are shown raw; any other value is shown as its compact JSON with the array
        // brackets cut off, so 12 shows as 12 and true as true.
        QString shown =
            v.isString()
                ? v.toString()
                : QString::fromUtf8(QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
        return MiApiError{400, u"22P02"_s, u"invalid input syntax for type %1: \"%2\""_s.arg(type, shown), {}, {}};
    };
    Q_UNUSED(table);
    if (v.isNull() || v.isUndefined()) {
        v = QJsonValue::Null;
        return std::nullopt;
    }
    switch (c.type) {
    case MiColumnType::Uuid: {
        // Only the 36-character form passes, which refuses the braced form; accepted UUIDs are
        // lowercased so comparisons and lookups match.
        if (!v.isString() || QUuid::fromString(v.toString()).isNull() || v.toString().size() != 36)
            return invalid(u"uuid"_s);
        v = v.toString().toLower();
        return std::nullopt;
    }
    case MiColumnType::Text:
        // Numbers and booleans are stored as their text, so 3 becomes "3" and true becomes "true";
        // objects and arrays are refused.
        if (v.isDouble())
            v = QString::number(v.toDouble());
        else if (v.isBool())
            v = v.toBool() ? u"true"_s : u"false"_s;
        else if (!v.isString())
            return invalid(u"text"_s);
        return std::nullopt;
    case MiColumnType::Timestamp: {
        const auto micros = v.isString() ? MiTimestamp::parse(v.toString()) : std::nullopt;
        if (!micros)
            return MiApiError{400,
                              u"22007"_s,
                              u"invalid input syntax for type timestamp with time zone: \"%1\""_s.arg(v.toString()),
                              {},
                              {}};
        // Reformatting makes every stored timestamp read the same way whatever form it arrived in.
        v = MiTimestamp::format(*micros);
        return std::nullopt;
    }
    case MiColumnType::Bool:
        if (v.isString()) {
            const QString s = v.toString().toLower();
            // Matching ignores case, so "TRUE", "t" and "False" are accepted; numbers are refused.
            if (s == u"true"_s || s == u"t"_s)
                v = true;
            else if (s == u"false"_s || s == u"f"_s)
                v = false;
            else
                return invalid(u"boolean"_s);
        } else if (!v.isBool()) {
            return invalid(u"boolean"_s);
        }
        return std::nullopt;
    case MiColumnType::Int: {
        double d = 0;
        bool ok = false;
        if (v.isDouble()) {
            d = v.toDouble();
            ok = true;
        } else if (v.isString()) {
            // Strings must be whole integers, so "1.5" fails here while the number 1.5 fails the
            // truncation test below.
            d = double(v.toString().toLongLong(&ok));
        }
        // The range is that of a 32-bit integer: 2147483647 passes and 2147483648 fails, and 3.0
        // passes as 3.
        if (!ok || d > 2147483647.0 || d < -2147483648.0 || d != std::trunc(d))
            return invalid(u"integer"_s);
        v = d;
        return std::nullopt;
    }
    // Any JSON value is accepted as it stands.
    case MiColumnType::Json:
        return std::nullopt;
    }
    return std::nullopt;
}

// Finds a stored row with the same values in every column of key. A key column that is null or
// absent in row means no conflict, so several rows may share a null in a unique column.
std::optional<QJsonObject> MiDatabase::conflictingRow(const MiTable& table, const QJsonObject& row,
                                                      const QStringList& key) const {
    Where where;
    for (const auto& col : key) {
        const QJsonValue v = row.value(col);
        if (v.isNull() || v.isUndefined())
            return std::nullopt; // NULLs never conflict
        where.append({col, v});
    }
    const auto found = rows(table, where);
    if (found.isEmpty())
        return std::nullopt;
    return found.first();
}

// Fills each column that is absent or undefined with its default; a column given as explicit null
// keeps the null and then fails the not-null check. Then checks not-null, then the primary key,
// then each unique key in turn, reporting the first conflict found. On success row is replaced by
// the stored row and an INSERT change is announced.
std::optional<MiApiError> MiDatabase::insert(const MiTable& table, QJsonObject& row) {
    for (const auto& c : table.columns) {
        if (row.contains(c.name) && !row.value(c.name).isUndefined())
            continue;
        switch (c.defaultValue) {
        case MiColumn::Default::Uuid:
            row.insert(c.name, QUuid::createUuid().toString(QUuid::WithoutBraces));
            break;
        case MiColumn::Default::Now:
            // The clock offset is added only to default creation times, not to the times stamped
            // on changes.
            row.insert(c.name, MiTimestamp::format(MiTimestamp::nextMicros() + clockOffsetMicros_));
            break;
        case MiColumn::Default::False:
            row.insert(c.name, false);
            break;
        case MiColumn::Default::True:
            row.insert(c.name, true);
            break;
        case MiColumn::Default::None:
            row.insert(c.name, QJsonValue::Null);
            break;
        }
    }
    for (const auto& c : table.columns)
        if (c.notNull && row.value(c.name).isNull())
            return MiApiError{400,
                              u"23502"_s,
                              u"null value in column \"%1\" of relation \"%2\" violates not-null constraint"_s.arg(
                                  c.name, table.name),
                              u"Failing row contains (…)."_s,
                              {}};
    QList<QStringList> keys{QStringList{table.primaryKey}};
    keys.append(table.uniqueKeys);
    // Unique checks run as separate selects before the write, so the reported constraint and key
    // values come from here rather than from SQLite.
    for (const auto& key : keys) {
        if (conflictingRow(table, row, key)) {
            QStringList vals;
            for (const auto& k : key)
                vals.append(row.value(k).toVariant().toString());
            return MiApiError{
                409,
                u"23505"_s,
                u"duplicate key value violates unique constraint \"%1\""_s.arg(constraintName(table, key)),
                u"Key (%1)=(%2) already exists."_s.arg(key.join(u", "_s), vals.join(u", "_s)),
                {}};
        }
    }
    QStringList marks;
    QVariantList values;
    for (const auto& c : table.columns) {
        marks.append(u"?"_s);
        values.append(toSql(c, row.value(c.name)));
    }
    // Every column is written, defaulted ones included, in schema order.
    if (!_exec(u"INSERT INTO %1 (%2) VALUES (%3)"_s.arg(table.name, table.columnNames().join(u", "_s),
                                                        marks.join(u", "_s)),
               values))
        return _writeFailed();
    // Re-read so the event carries exactly what a later select returns.
    const auto stored = rowByKey(table, row.value(table.primaryKey));
    if (stored)
        row = *stored;
    _announce({table.name, u"INSERT"_s, row, {}, MiTimestamp::nowMicros()});
    return std::nullopt;
}

// newRow must be the full row, since every column is rewritten and an absent one becomes null. A
// key match against the row being updated is not a conflict; only another row with a different
// primary key is. The row is found by its old primary key, so the key itself may change.
std::optional<MiApiError> MiDatabase::update(const MiTable& table, const QJsonObject& oldRow,
                                             const QJsonObject& newRow) {
    for (const auto& c : table.columns)
        if (c.notNull && newRow.value(c.name).isNull())
            return MiApiError{400,
                              u"23502"_s,
                              u"null value in column \"%1\" of relation \"%2\" violates not-null constraint"_s.arg(
                                  c.name, table.name),
                              {},
                              {}};
    QList<QStringList> keys{QStringList{table.primaryKey}};
    keys.append(table.uniqueKeys);
    for (const auto& key : keys) {
        const auto other = conflictingRow(table, newRow, key);
        if (other && other->value(table.primaryKey) != oldRow.value(table.primaryKey))
            return MiApiError{
                409,
                u"23505"_s,
                u"duplicate key value violates unique constraint \"%1\""_s.arg(constraintName(table, key)),
                {},
                {}};
    }
    QStringList sets;
    QVariantList values;
    for (const auto& c : table.columns) {
        sets.append(c.name + u" = ?"_s);
        values.append(toSql(c, newRow.value(c.name)));
    }
    values.append(toSql(*table.column(table.primaryKey), oldRow.value(table.primaryKey)));
    if (!_exec(u"UPDATE %1 SET %2 WHERE %3 = ?"_s.arg(table.name, sets.join(u", "_s), table.primaryKey), values))
        return _writeFailed();
    const auto stored = rowByKey(table, newRow.value(table.primaryKey));
    // When the re-read finds nothing, the change carries newRow as given.
    _announce({table.name, u"UPDATE"_s, stored.value_or(newRow), oldRow, MiTimestamp::nowMicros()});
    return std::nullopt;
}

// Deletes by primary key only and announces a DELETE whose old row is the row passed in.
std::optional<MiApiError> MiDatabase::remove(const MiTable& table, const QJsonObject& row) {
    if (!_exec(u"DELETE FROM %1 WHERE %2 = ?"_s.arg(table.name, table.primaryKey),
               {toSql(*table.column(table.primaryKey), row.value(table.primaryKey))}))
        return _writeFailed();
    _announce({table.name, u"DELETE"_s, {}, row, MiTimestamp::nowMicros()});
    return std::nullopt;
}

// Empties every table but keeps the tables themselves, and announces no changes.
void MiDatabase::clearAll() {
    for (const MiTable& t : MiSchema::tables())
        _exec(u"DELETE FROM %1"_s.arg(t.name));
    for (const auto& name :
         {u"auth_users"_s, u"auth_sessions"_s, u"auth_refresh_tokens"_s, u"storage_objects"_s, u"dev_meta"_s})
        _exec(u"DELETE FROM %1"_s.arg(name));
}

// INSERT OR REPLACE overwrites a user with the same id, and its creation time restarts.
void MiDatabase::putUser(const QString& id, const QString& email, const QString& displayName) {
    _exec(u"INSERT OR REPLACE INTO auth_users (id, email, display_name, created_at) VALUES (?, ?, ?, ?)"_s,
          {id, email, displayName, MiTimestamp::nowMicros()});
}

// An unknown id and a failed query both give nullopt.
std::optional<QJsonObject> MiDatabase::user(const QString& id) const {
    QSqlQuery q(db_);
    q.prepare(u"SELECT id, email, display_name, created_at FROM auth_users WHERE id = ?"_s);
    q.addBindValue(id);
    if (!_run(q) || !q.next())
        return std::nullopt;
    return QJsonObject{{u"id"_s, q.value(0).toString()},
                       {u"email"_s, q.value(1).toString()},
                       {u"display_name"_s, q.value(2).toString()},
                       {u"created_at"_s, MiTimestamp::format(q.value(3).toLongLong())}};
}

// Returns a fresh random UUID as the session id.
QString MiDatabase::createSession(const QString& userId) {
    QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    _exec(u"INSERT INTO auth_sessions (id, user_id, created_at) VALUES (?, ?, ?)"_s,
          {id, userId, MiTimestamp::nowMicros()});
    return id;
}

bool MiDatabase::sessionExists(const QString& sessionId) const {
    QSqlQuery q(db_);
    q.prepare(u"SELECT 1 FROM auth_sessions WHERE id = ?"_s);
    q.addBindValue(sessionId);
    return _run(q) && q.next();
}

// With onlyId, only that session is deleted, and only if it belongs to userId; its refresh tokens
// are revoked. Otherwise every session of the user except exceptId goes; with an empty exceptId,
// "id != ''" matches every non-empty id, so all of them go.
void MiDatabase::deleteSessions(const QString& userId, const QString& onlyId, const QString& exceptId) {
    if (!onlyId.isEmpty()) {
        _exec(u"DELETE FROM auth_sessions WHERE id = ? AND user_id = ?"_s, {onlyId, userId});
        _exec(u"UPDATE auth_refresh_tokens SET revoked = 1 WHERE session_id = ?"_s, {onlyId});
        return;
    }
    _exec(u"DELETE FROM auth_sessions WHERE user_id = ? AND id != ?"_s, {userId, exceptId});
    _exec(u"UPDATE auth_refresh_tokens SET revoked = 1 WHERE user_id = ? AND session_id != ?"_s, {userId, exceptId});
}

// Tokens are stored by hash and start unrevoked.
void MiDatabase::storeRefreshToken(const QByteArray& hash, const QString& sessionId, const QString& userId) {
    _exec(
        u"INSERT INTO auth_refresh_tokens (token_hash, session_id, user_id, revoked, created_at) VALUES (?, ?, ?, 0, ?)"_s,
        {hash, sessionId, userId, MiTimestamp::nowMicros()});
}

// revoked is stored as 0 or 1 and read back as a bool.
std::optional<MiRefreshToken> MiDatabase::refreshToken(const QByteArray& hash) const {
    QSqlQuery q(db_);
    q.prepare(u"SELECT session_id, user_id, revoked FROM auth_refresh_tokens WHERE token_hash = ?"_s);
    q.addBindValue(hash);
    if (!_run(q) || !q.next())
        return std::nullopt;
    return MiRefreshToken{q.value(0).toString(), q.value(1).toString(), q.value(2).toInt() != 0};
}

void MiDatabase::revokeRefreshToken(const QByteArray& hash) {
    _exec(u"UPDATE auth_refresh_tokens SET revoked = 1 WHERE token_hash = ?"_s, {hash});
}

// The bucket and path together are the key, so storing to the same path again replaces the object
// and its time.
void MiDatabase::putObject(const QString& bucket, const QString& path, const QString& mimeType,
                           const QByteArray& data) {
    _exec(u"INSERT OR REPLACE INTO storage_objects (bucket, path, mime, data, created_at) VALUES (?, ?, ?, ?, ?)"_s,
          {bucket, path, mimeType, data, MiTimestamp::nowMicros()});
}

std::optional<MiStoredObject> MiDatabase::object(const QString& bucket, const QString& path) const {
    QSqlQuery q(db_);
    q.prepare(u"SELECT mime, data, created_at FROM storage_objects WHERE bucket = ? AND path = ?"_s);
    q.addBindValue(bucket);
    q.addBindValue(path);
    if (!_run(q) || !q.next())
        return std::nullopt;
    return MiStoredObject{q.value(0).toString(), q.value(1).toByteArray(), q.value(2).toLongLong()};
}

// True only when a row was actually deleted, so a missing object reads as false.
bool MiDatabase::removeObject(const QString& bucket, const QString& path) {
    QSqlQuery q(db_);
    q.prepare(u"DELETE FROM storage_objects WHERE bucket = ? AND path = ?"_s);
    q.addBindValue(bucket);
    q.addBindValue(path);
    return _run(q) && q.numRowsAffected() > 0;
}

// A missing key gives an empty string, so it cannot be told apart from a key stored as empty.
QString MiDatabase::meta(const QString& key) const {
    QSqlQuery q(db_);
    q.prepare(u"SELECT value FROM dev_meta WHERE key = ?"_s);
    q.addBindValue(key);
    if (!_run(q) || !q.next())
        return {};
    return q.value(0).toString();
}

void MiDatabase::setMeta(const QString& key, const QString& value) {
    _exec(u"INSERT OR REPLACE INTO dev_meta (key, value) VALUES (?, ?)"_s, {key, value});
}

// The first membership in rowid order wins; an empty user id skips the query.
QString MiDatabase::coupleOf(const QString& userId) const {
    if (userId.isEmpty())
        return {};
    const auto found = rows(*MiSchema::table(u"couple_members"_s), {{u"user_id"_s, userId}});
    return found.isEmpty() ? QString() : found.first().value(u"couple_id"_s).toString();
}

// Members come back in the order they were added; an empty couple id gives an empty list.
QStringList MiDatabase::membersOf(const QString& coupleId) const {
    QStringList out;
    if (coupleId.isEmpty())
        return out;
    for (const auto& r : rows(*MiSchema::table(u"couple_members"_s), {{u"couple_id"_s, coupleId}}))
        out.append(r.value(u"user_id"_s).toString());
    return out;
}
