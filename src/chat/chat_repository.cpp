/*
 * Carries out the conversation's backend requests through a supabase client. History reads are
 * keyset pages built from PostgREST filters, and each reply goes through _parse, which skips rows
 * that do not build but still records where the page begins and ends. Sends insert a row and
 * return its stored id, and pictures are uploaded to or removed from a storage bucket. Some
 * methods swallow every failure and return an empty value, while others let supabase::Error reach
 * the caller. The only state is a per-repository cache of signed URLs that mediaUrl reads and
 * fills.
 */
#include "chat_repository.h"

#include <QDateTime>
#include <QJsonArray>
#include <QLoggingCategory>
#include <cstddef>

#include <supabase/client.h>

#include "core/supabase.h"

namespace {
Q_LOGGING_CATEGORY(lcChat, "mireo.chat")

const QString kMessages = QStringLiteral("messages");
// Embeds each message's media and reaction rows, so one request yields whole messages for
// MiMessage::fromMap.
const QString kMessageSelect = QStringLiteral("*,message_media(*),message_reactions(*)");
const QString kCreatedAt = QStringLiteral("created_at");
const QString kId = QStringLiteral("id");

// Rows on the far side of `key` in the order (created_at, id): PostgREST's
// logic tree for a keyset page. Times and uuids hold no "," or ")".
QString beyond(const MiMessageKey& key, const char* op) {
    const QString at = key.createdAt.toIso();
    return QStringLiteral("created_at.%1.%2,and(created_at.eq.%2,id.%1.%3)").arg(QLatin1String(op), at, key.id);
}

// Reads the raw JSON rather than a built message, so a row that fromMap rejects can still mark a
// page end. Returns none when either field is missing or not a string, or when the time does not
// parse.
std::optional<MiMessageKey> keyOfRow(const QJsonValue& row) {
    const auto object = row.toObject();
    const auto at = object.value(kCreatedAt);
    const auto id = object.value(kId);
    if (!at.isString() || !id.isString())
        return std::nullopt;
    const auto instant = MiInstant::parse(at.toString());
    if (!instant)
        return std::nullopt;
    return MiMessageKey{*instant, id.toString()};
}
// Replaced this long before the server's expiry, so a picture that starts
// loading with it still gets through.
constexpr qint64 kSignedUrlMarginMs = qint64{5} * 60 * 1000;

// Unlike _parse, this is strict: a non-object row throws, and a decode error from fromMap is not
// caught, so one bad row fails the whole search or media list.
QList<MiMessagePtr> parseAll(const QJsonValue& rows) {
    QList<MiMessagePtr> out;
    const auto array = rows.toArray();
    out.reserve(array.size());
    for (const auto& row : array) {
        if (!row.isObject())
            throw MiDecodeError("a row that is not an object");
        out.append(MiMessage::fromMap(row.toObject()));
    }
    return out;
}
} // namespace

// Each repository wraps the client read from supabaseProvider; its signed-URL cache lives as long
// as this shared instance.
const state::Provider<std::shared_ptr<MiChatRepository>> chatRepositoryProvider{
    "chatRepositoryProvider",
    [](const state::Ref& ref) { return std::make_shared<MiChatRepository>(ref.read(supabaseProvider)); }};

// Example: "50%_a*" becomes "50\%\_a_". The "%" and "_" each get a backslash first, and the "*"
// turns into an unescaped "_" that matches any single character.
QString miEscapeLike(const QString& text) {
    QString out;
    out.reserve(text.size() + 4);
    for (const QChar c : text) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('%') || c == QLatin1Char('_'))
            out += QLatin1Char('\\');
        out += c == QLatin1Char('*') ? QLatin1Char('_') : c;
    }
    return out;
}

MiChatRepository::MiChatRepository(supabase::Client* client) : client_(client) {}

// page.rows counts every array element, including skipped ones, so a caller can tell a short page
// from a page that merely had bad rows.
MiMessagePage MiChatRepository::_parse(const QJsonValue& rows) {
    MiMessagePage page;
    const auto array = rows.toArray();
    page.rows = array.size();
    page.messages.reserve(array.size());
    for (const auto& row : array) {
        try {
            page.messages.append(MiMessage::fromMap(row.toObject()));
        } catch (const MiDecodeError& e) { // one bad row must not hide the page
            // The reason names the field, never its value: rows are private.
            qCWarning(lcChat) << "skipped a message row:" << e.what();
        }
    }
    // An end row that does not build still places the page; failing that,
    // the nearest message that did.
    if (!array.isEmpty()) {
        // The ends come from the raw rows first, so paging moves past an undecodable end row
        // instead of fetching it again.
        page.first = keyOfRow(array.first());
        page.last = keyOfRow(array.last());
    }
    // Fallback, for example when the last raw row lacks an id: page.last then comes from the last
    // message that did build.
    if (!page.first && !page.messages.isEmpty())
        page.first = miKeyOf(*page.messages.first());
    if (!page.last && !page.messages.isEmpty())
        page.last = miKeyOf(*page.messages.last());
    return page;
}

// Sorts by created_at descending, then id descending, which matches the "lt" filter, so passing
// page.last as the next `before` continues without gaps. Only this fetch sets a timeout.
QCoro::Task<MiMessagePage> MiChatRepository::fetchPage(std::optional<MiMessageKey> before) {
    auto query = client_->from(kMessages);
    query.select(kMessageSelect);
    if (before)
        query.orFilter(beyond(*before, "lt"));
    query.order(kCreatedAt, false).order(kId, false, std::nullopt).limit(kPageSize).timeout(kPageTimeout);
    const auto rows = co_await query.execute();
    co_return _parse(rows);
}

// A strict comparison on time alone, capped at kPageSize: when more than 40 rows are newer than
// `time`, only the newest 40 arrive.
QCoro::Task<MiMessagePage> MiChatRepository::fetchSince(MiInstant time) {
    auto query = client_->from(kMessages);
    query.select(kMessageSelect).gt(kCreatedAt, time.toIso());
    query.order(kCreatedAt, false).order(kId, false, std::nullopt).limit(kPageSize);
    const auto rows = co_await query.execute();
    co_return _parse(rows);
}

// Ascending order, so page.last is the newest row of the reply. Without a key the walk starts at
// the oldest row of the conversation.
QCoro::Task<MiMessagePage> MiChatRepository::fetchAfter(std::optional<MiMessageKey> after) {
    auto query = client_->from(kMessages);
    query.select(kMessageSelect);
    if (after)
        query.orFilter(beyond(*after, "gt"));
    query.order(kCreatedAt, true, std::nullopt).order(kId, true, std::nullopt).limit(kPageSize);
    const auto rows = co_await query.execute();
    co_return _parse(rows);
}

// Every failure, including a decode error, gives a null pointer, exactly as a missing row does.
QCoro::Task<MiMessagePtr> MiChatRepository::fetchOne(QString messageId) {
    try {
        auto query = client_->from(kMessages);
        query.select(kMessageSelect).eq(QStringLiteral("id"), messageId).maybeSingle();
        const auto row = co_await query.execute();
        if (!row.isObject())
            co_return MiMessagePtr{};
        co_return MiMessage::fromMap(row.toObject());
    } catch (...) {
        co_return MiMessagePtr{};
    }
}

// Takes the newest row with this client id. A row that does not decode is skipped by _parse and so
// also yields a null pointer.
QCoro::Task<MiMessagePtr> MiChatRepository::fetchByClientId(QString clientId) {
    auto query = client_->from(kMessages);
    query.select(kMessageSelect).eq(QStringLiteral("client_id"), clientId).order(kCreatedAt, false).limit(1);
    const auto rows = co_await query.execute();
    const auto page = _parse(rows);
    co_return page.messages.isEmpty() ? MiMessagePtr{} : page.messages.first();
}

// Asks the server to return only the inserted row's id. Errors propagate, and a reply without a
// string id gives none.
QCoro::Task<std::optional<QString>> MiChatRepository::_insert(QJsonObject row) {
    auto query = client_->from(kMessages);
    query.insert(row).select(QStringLiteral("id")).single();
    const auto stored = co_await query.execute();
    const auto id = stored.toObject().value(QStringLiteral("id"));
    co_return id.isString() ? std::optional<QString>(id.toString()) : std::nullopt;
}

// `trio` adds metadata {"trio": true}; otherwise the row carries no metadata.
QCoro::Task<std::optional<QString>> MiChatRepository::sendText(QString body, QString clientId, QString coupleId,
                                                               QString senderId, bool trio) {
    QJsonObject row{{QStringLiteral("couple_id"), coupleId},
                    {QStringLiteral("sender_id"), senderId},
                    {QStringLiteral("type"), QStringLiteral("text")},
                    {QStringLiteral("body"), body},
                    {QStringLiteral("client_id"), clientId}};
    if (trio)
        row.insert(QStringLiteral("metadata"), QJsonObject{{QStringLiteral("trio"), true}});
    co_return co_await _insert(row);
}

QCoro::Task<std::optional<QString>> MiChatRepository::sendSticker(QString clientId, QString coupleId, QString senderId,
                                                                  QString stickerId) {
    const QJsonObject row{{QStringLiteral("couple_id"), coupleId},
                          {QStringLiteral("sender_id"), senderId},
                          {QStringLiteral("type"), QStringLiteral("sticker")},
                          {QStringLiteral("client_id"), clientId},
                          {QStringLiteral("metadata"), QJsonObject{{QStringLiteral("sticker"), stickerId}}}};
    co_return co_await _insert(row);
}

QCoro::Task<std::optional<QString>> MiChatRepository::sendImage(QString clientId, QString coupleId, QString senderId) {
    const QJsonObject row{{QStringLiteral("couple_id"), coupleId},
                          {QStringLiteral("sender_id"), senderId},
                          {QStringLiteral("type"), QStringLiteral("image")},
                          {QStringLiteral("client_id"), clientId}};
    co_return co_await _insert(row);
}

QCoro::Task<> MiChatRepository::uploadPhoto(QString path, QByteArray jpeg,
                                            std::function<void(qint64 sent, qint64 total)> progress) {
    try {
        co_await client_->upload(kBucket, path, std::move(jpeg), "image/jpeg", std::move(progress));
    } catch (const supabase::Error& e) {
        // Storage answers 400 or 409 with the logical status in the body.
        const auto body = e.body().toObject();
        // The duplicate is recognised by the HTTP status 409, a "409" statusCode in the body, or
        // the error "Duplicate". Any other failure is rethrown.
        const bool duplicate = e.kind() == supabase::Error::Kind::Http &&
                               (e.status() == 409 || body.value(QStringLiteral("statusCode")).toString() == u"409" ||
                                body.value(QStringLiteral("error")).toString() == u"Duplicate");
        if (!duplicate)
            throw;
    }
}

// An empty list sends no request. Width and height are written only when both are known.
QCoro::Task<> MiChatRepository::addMedia(QString messageId, QString coupleId, QList<MiMedia> media) {
    if (media.isEmpty())
        co_return;
    QJsonArray rows;
    for (const auto& m : media) {
        QJsonObject row{{QStringLiteral("message_id"), messageId},
                        {QStringLiteral("couple_id"), coupleId},
                        {QStringLiteral("storage_path"), m.storagePath},
                        {QStringLiteral("mime_type"), QStringLiteral("image/jpeg")}};
        if (m.width && m.height) {
            row.insert(QStringLiteral("width"), *m.width);
            row.insert(QStringLiteral("height"), *m.height);
        }
        rows.append(row);
    }
    auto query = client_->from(QStringLiteral("message_media"));
    query.insert(rows);
    co_await query.execute();
}

// "force" is always sent as true. Failures are ignored, since any reply arrives as an ordinary
// message.
QCoro::Task<> MiChatRepository::askAssistant(QString messageId) {
    try {
        // Built before the await: GCC 12 rejects braced temporaries inside it.
        const QJsonObject body{{QStringLiteral("message_id"), messageId}, {QStringLiteral("force"), true}};
        co_await client_->invoke(QStringLiteral("ai-assistant"), body);
    } catch (...) { // the answer, if any, arrives like any other message
    }
}

QCoro::Task<> MiChatRepository::markRead(MiInstant time, QString coupleId, QString userId) {
    try {
        auto query = client_->from(QStringLiteral("message_reads"));
        // Upserting on (couple_id, user_id) keeps one row per user per couple and overwrites its
        // read_at. The time is the caller's, not the server's.
        query.upsert(QJsonObject{{QStringLiteral("couple_id"), coupleId},
                                 {QStringLiteral("user_id"), userId},
                                 {QStringLiteral("read_at"), time.toIso()}},
                     QStringLiteral("couple_id,user_id"));
        co_await query.execute();
    } catch (...) {
    }
}

// Returns the read_at of the first row whose user is not `userId` and whose read_at is set.
// Request failures and an unparsable time give none.
QCoro::Task<std::optional<MiInstant>> MiChatRepository::partnerReadAt(QString coupleId, QString userId) {
    try {
        auto query = client_->from(QStringLiteral("message_reads"));
        query.select(QStringLiteral("user_id,read_at")).eq(QStringLiteral("couple_id"), coupleId);
        const auto rows = co_await query.execute();
        for (const auto& row : rows.toArray()) {
            const auto object = row.toObject();
            if (object.value(QStringLiteral("user_id")).toString() == userId)
                continue;
            const auto readAt = object.value(QStringLiteral("read_at"));
            if (readAt.isNull() || readAt.isUndefined())
                continue;
            co_return MiInstant::parse(readAt.toString());
        }
    } catch (...) {
    }
    co_return std::nullopt;
}

// Keeps one reaction per user per message: the same emoji removes it, a different one replaces it,
// and none present inserts one. The lookup and the change are separate requests, and every failure
// is swallowed.
QCoro::Task<> MiChatRepository::toggleReaction(QString emoji, QString messageId, QString userId) {
    try {
        const QString table = QStringLiteral("message_reactions");
        auto find = client_->from(table);
        find.select(QStringLiteral("id,emoji"))
            .eq(QStringLiteral("message_id"), messageId)
            .eq(QStringLiteral("user_id"), userId)
            .maybeSingle();
        const auto existing = co_await find.execute();
        if (existing.isObject()) {
            const auto row = existing.toObject();
            const QString id = row.value(QStringLiteral("id")).toString();
            auto change = client_->from(table);
            change.eq(QStringLiteral("id"), id);
            if (row.value(QStringLiteral("emoji")).toString() == emoji)
                change.remove();
            else
                change.update(QJsonObject{{QStringLiteral("emoji"), emoji}});
            co_await change.execute();
            co_return;
        }
        auto add = client_->from(table);
        add.insert(QJsonObject{{QStringLiteral("message_id"), messageId},
                               {QStringLiteral("user_id"), userId},
                               {QStringLiteral("emoji"), emoji}});
        co_await add.execute();
    } catch (...) {
    }
}

QCoro::Task<> MiChatRepository::removePhoto(QString path) {
    try {
        co_await client_->removeObject(kBucket, path);
    } catch (const supabase::Error& e) {
        const auto body = e.body().toObject();
        // A 404, either as the status or as a "404" statusCode in the body, means the object is
        // already gone; other failures are rethrown.
        const bool gone = e.kind() == supabase::Error::Kind::Http &&
                          (e.status() == 404 || body.value(QStringLiteral("statusCode")).toString() == u"404");
        if (!gone)
            throw;
    }
}

// A soft delete: it only sets deleted_at, using this computer's clock.
QCoro::Task<> MiChatRepository::remove(QString messageId) {
    auto query = client_->from(kMessages);
    query.update(QJsonObject{{QStringLiteral("deleted_at"), MiInstant::now().toIso()}})
        .eq(QStringLiteral("id"), messageId);
    co_await query.execute();
}

// Blank text returns nothing without a request. Otherwise the escaped text is wrapped in "%" for a
// case-insensitive contains match over undeleted rows, newest 30 first.
QCoro::Task<QList<MiMessagePtr>> MiChatRepository::search(QString text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        co_return {};
    auto query = client_->from(kMessages);
    query.select(kMessageSelect)
        .ilike(QStringLiteral("body"), QLatin1Char('%') + miEscapeLike(trimmed) + QLatin1Char('%'))
        .is(QStringLiteral("deleted_at"), QStringLiteral("null"))
        .order(kCreatedAt, false)
        .limit(kSearchLimit);
    const auto rows = co_await query.execute();
    co_return parseAll(rows);
}

// kMediaLimit caps messages, not pictures. Each picture without expiredAt becomes one item, paired
// with its message's type.
QCoro::Task<QList<MiMediaItem>> MiChatRepository::fetchMedia() {
    auto query = client_->from(kMessages);
    query.select(kMessageSelect)
        .in(QStringLiteral("type"), {QStringLiteral("image"), QStringLiteral("video")})
        .is(QStringLiteral("deleted_at"), QStringLiteral("null"))
        .order(kCreatedAt, false)
        .limit(kMediaLimit);
    const auto rows = co_await query.execute();
    QList<MiMediaItem> items;
    for (const auto& message : parseAll(rows))
        for (const auto& media : message->media)
            if (!media.expiredAt)
                items.append({media, message->type});
    co_return items;
}

// An empty path returns none without a request. A cached URL is reused while its validUntilMs is
// still ahead of now.
QCoro::Task<std::optional<QString>> MiChatRepository::mediaUrl(QString path) {
    if (path.isEmpty())
        co_return std::nullopt;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (auto cached = signedUrls_.constFind(path); cached != signedUrls_.constEnd() && cached->validUntilMs > now)
        co_return cached->url;
    try {
        const QString url = co_await client_->createSignedUrl(kBucket, path, kSignedUrlSeconds);
        if (url.isEmpty())
            co_return std::nullopt;
        // With 3600 s and a 5-minute margin, a URL is reused for 3,600,000 − 300,000 = 3,300,000
        // ms, that is 55 minutes. An empty URL or a failure is never cached.
        signedUrls_.insert(path, {url, now + kSignedUrlSeconds * 1000LL - kSignedUrlMarginMs});
        co_return url;
    } catch (...) {
        co_return std::nullopt;
    }
}
