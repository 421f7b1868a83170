#include "phone.h"

#include <stdexcept>

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMimeDatabase>
#include <QUuid>

#include <supabase/http.h>

namespace {
QString nowUtc() {
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

QString newId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

std::invalid_argument usage(const QString& text) {
    return std::invalid_argument(text.toStdString());
}
} // namespace

MiPhone::MiPhone(QUrl server, QString key, QObject* parent) : QObject(parent) {
    supabase::ClientOptions options;
    options.url = std::move(server);
    options.key = std::move(key);
    options.autoRefresh = false; // one command, well inside a token's life
    client_ = std::make_unique<supabase::Client>(std::move(options));
}

QString MiPhone::_userId() const {
    const auto user = client_->auth().user();
    return user ? user->id : QString();
}

QCoro::Task<> MiPhone::signIn(QString who) {
    supabase::detail::HttpRequest request;
    request.method = "POST";
    request.url = client_->endpoint(QStringLiteral("/_dev/session"));
    request.headers = {{"Content-Type", "application/json"}};
    request.body = QJsonDocument(QJsonObject{{QStringLiteral("user"), who}}).toJson(QJsonDocument::Compact);
    const auto response = co_await client_->send(std::move(request));
    if (!response.ok())
        throw supabase::Error::fromReply(response.status, response.body);
    const auto session = supabase::Session::fromJson(response.json().toObject(), QDateTime::currentSecsSinceEpoch());
    if (!session)
        throw supabase::Error(supabase::Error::Kind::Decode, QStringLiteral("/_dev/session gave no session"));
    co_await client_->auth().adoptSession(*session);
}

QCoro::Task<QString> MiPhone::_coupleId() {
    const auto row = co_await client_->from(QStringLiteral("couple_members"))
                         .select(QStringLiteral("couple_id"))
                         .eq(QStringLiteral("user_id"), _userId())
                         .limit(1)
                         .maybeSingle()
                         .execute();
    const auto id = row.toObject().value(QStringLiteral("couple_id")).toString();
    if (id.isEmpty())
        throw usage(QStringLiteral("this user has no couple; seed the server first"));
    co_return id;
}

QCoro::Task<QString> MiPhone::_insertMessage(QJsonObject row) {
    const auto couple = co_await _coupleId();
    row.insert(QStringLiteral("couple_id"), couple);
    row.insert(QStringLiteral("sender_id"), _userId());
    row.insert(QStringLiteral("client_id"), newId());
    const auto created =
        co_await client_->from(QStringLiteral("messages")).insert(row).select(QStringLiteral("id")).single().execute();
    co_return created.toObject().value(QStringLiteral("id")).toString();
}

QCoro::Task<QString> MiPhone::_photo(QString file) {
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        throw usage(QStringLiteral("cannot read %1").arg(file));
    const auto data = in.readAll();
    QImageReader reader(file);
    const auto size = reader.size();
    const auto mime = QMimeDatabase().mimeTypeForFile(file).name();
    const auto couple = co_await _coupleId();
    const auto path = QStringLiteral("%1/%2/%3.%4")
                          .arg(couple, QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy")), newId(),
                               QFileInfo(file).suffix().toLower());
    co_await client_->upload(QStringLiteral("chat-media"), path, data, mime.toLatin1());
    const QJsonObject message{{QStringLiteral("type"), QStringLiteral("image")}};
    const auto messageId = co_await _insertMessage(message);
    QJsonObject media{{QStringLiteral("message_id"), messageId},
                      {QStringLiteral("couple_id"), couple},
                      {QStringLiteral("storage_path"), path},
                      {QStringLiteral("mime_type"), mime}};
    if (size.isValid()) {
        media.insert(QStringLiteral("width"), size.width());
        media.insert(QStringLiteral("height"), size.height());
    }
    co_await client_->from(QStringLiteral("message_media")).insert(media).execute();
    co_return messageId;
}

QCoro::Task<QString> MiPhone::_stickers() {
    // The ids a sticker message carries, as the apps name them: the pack id,
    // "/", the file name without its ".png".
    const auto rows = co_await client_->from(QStringLiteral("mi_sticker_packs"))
                          .select(QStringLiteral("id,name,stickers"))
                          .eq(QStringLiteral("active"), QStringLiteral("true"))
                          .order(QStringLiteral("sort"), true, false)
                          .execute();
    QStringList lines;
    for (const auto& row : rows.toArray()) {
        const auto pack = row.toObject();
        const auto packId = pack.value(QStringLiteral("id")).toString();
        for (const auto& sticker : pack.value(QStringLiteral("stickers")).toArray()) {
            auto file = sticker.toObject().value(QStringLiteral("file")).toString();
            if (file.isEmpty())
                continue;
            if (file.endsWith(QStringLiteral(".png")))
                file.chop(4);
            const auto label = sticker.toObject().value(QStringLiteral("label")).toString();
            lines += label.isEmpty() ? packId + QLatin1Char('/') + file
                                     : packId + QLatin1Char('/') + file + QLatin1Char('\t') + label;
        }
    }
    if (lines.isEmpty())
        throw usage(QStringLiteral("the server has no active sticker packs; seed it first"));
    co_return lines.join(QLatin1Char('\n'));
}

QCoro::Task<QString> MiPhone::_react(QString messageId, QString emoji) {
    // As the app does: one reaction per member and message; the same emoji again takes it back.
    const auto existing = co_await client_->from(QStringLiteral("message_reactions"))
                              .select(QStringLiteral("id,emoji"))
                              .eq(QStringLiteral("message_id"), messageId)
                              .eq(QStringLiteral("user_id"), _userId())
                              .maybeSingle()
                              .execute();
    const auto row = existing.toObject();
    const auto id = row.value(QStringLiteral("id")).toString();
    if (!id.isEmpty() && row.value(QStringLiteral("emoji")).toString() == emoji) {
        co_await client_->from(QStringLiteral("message_reactions")).remove().eq(QStringLiteral("id"), id).execute();
        co_return QStringLiteral("removed");
    }
    if (!id.isEmpty()) {
        const QJsonObject change{{QStringLiteral("emoji"), emoji}};
        co_await client_->from(QStringLiteral("message_reactions"))
            .update(change)
            .eq(QStringLiteral("id"), id)
            .execute();
        co_return id;
    }
    const auto couple = co_await _coupleId();
    const QJsonObject reaction{{QStringLiteral("message_id"), messageId},
                               {QStringLiteral("couple_id"), couple},
                               {QStringLiteral("user_id"), _userId()},
                               {QStringLiteral("emoji"), emoji}};
    const auto created = co_await client_->from(QStringLiteral("message_reactions"))
                             .insert(reaction)
                             .select(QStringLiteral("id"))
                             .single()
                             .execute();
    co_return created.toObject().value(QStringLiteral("id")).toString();
}

QCoro::Task<QString> MiPhone::_look(QStringList pairs) {
    const auto current = co_await client_->from(QStringLiteral("profiles"))
                             .select(QStringLiteral("appearance"))
                             .eq(QStringLiteral("id"), _userId())
                             .maybeSingle()
                             .execute();
    auto appearance = current.toObject().value(QStringLiteral("appearance")).toObject();
    for (const auto& pair : pairs) {
        const auto equals = pair.indexOf(QLatin1Char('='));
        if (equals <= 0)
            throw usage(QStringLiteral("look takes KEY=VALUE pairs, got %1").arg(pair));
        const auto key = pair.left(equals);
        const auto text = pair.mid(equals + 1);
        // Every key of the look holds a text; an empty value removes the key.
        if (text.isEmpty())
            appearance.remove(key);
        else
            appearance.insert(key, text);
    }
    const QJsonObject change{{QStringLiteral("appearance"), appearance}, {QStringLiteral("updated_at"), nowUtc()}};
    co_await client_->from(QStringLiteral("profiles")).update(change).eq(QStringLiteral("id"), _userId()).execute();
    co_return QString::fromUtf8(QJsonDocument(appearance).toJson(QJsonDocument::Compact));
}

QCoro::Task<QString> MiPhone::run(QStringList command) {
    const auto name = command.value(0);
    const auto args = command.mid(1);
    auto need = [&](qsizetype count, const char* form) {
        if (args.size() < count)
            throw usage(QStringLiteral("usage: mireo_phone %1").arg(QString::fromUtf8(form)));
    };
    if (name == QStringLiteral("link")) {
        need(1, "link CODE");
        const QJsonObject body{{QStringLiteral("action"), QStringLiteral("confirm")},
                               {QStringLiteral("code"), args[0]}};
        co_await client_->invoke(QStringLiteral("desktop-login"), body);
        co_return QStringLiteral("ok");
    }
    if (name == QStringLiteral("say")) {
        need(1, "say TEXT");
        const QJsonObject row{{QStringLiteral("type"), QStringLiteral("text")},
                              {QStringLiteral("body"), args.join(QLatin1Char(' '))}};
        auto id = co_await _insertMessage(row);
        co_return id;
    }
    if (name == QStringLiteral("photo")) {
        need(1, "photo FILE…");
        // Every file is checked before the first is sent: a typo sends nothing.
        for (const auto& file : args)
            if (!QFileInfo(file).isFile() || !QFileInfo(file).isReadable())
                throw usage(QStringLiteral("cannot read %1").arg(file));
        QStringList ids;
        for (const auto& file : args)
            ids += co_await _photo(file);
        co_return ids.join(QLatin1Char('\n'));
    }
    if (name == QStringLiteral("stickers")) {
        auto list = co_await _stickers();
        co_return list;
    }
    if (name == QStringLiteral("sticker")) {
        need(1, "sticker ID");
        const QJsonObject row{{QStringLiteral("type"), QStringLiteral("sticker")},
                              {QStringLiteral("metadata"), QJsonObject{{QStringLiteral("sticker"), args[0]}}}};
        auto id = co_await _insertMessage(row);
        co_return id;
    }
    if (name == QStringLiteral("react")) {
        need(2, "react MESSAGE_ID EMOJI");
        auto result = co_await _react(args[0], args[1]);
        co_return result;
    }
    if (name == QStringLiteral("read")) {
        const auto couple = co_await _coupleId();
        const QJsonObject mark{{QStringLiteral("couple_id"), couple},
                               {QStringLiteral("user_id"), _userId()},
                               {QStringLiteral("read_at"), nowUtc()}};
        co_await client_->from(QStringLiteral("message_reads"))
            .upsert(mark, QStringLiteral("couple_id,user_id"))
            .execute();
        co_return QStringLiteral("ok");
    }
    if (name == QStringLiteral("edit")) {
        need(2, "edit MESSAGE_ID TEXT");
        const QJsonObject change{{QStringLiteral("body"), args.mid(1).join(QLatin1Char(' '))},
                                 {QStringLiteral("edited_at"), nowUtc()}};
        const auto rows = co_await client_->from(QStringLiteral("messages"))
                              .update(change)
                              .eq(QStringLiteral("id"), args[0])
                              .select(QStringLiteral("id"))
                              .execute();
        if (rows.toArray().isEmpty())
            throw usage(QStringLiteral("no message %1").arg(args[0]));
        co_return QStringLiteral("ok");
    }
    if (name == QStringLiteral("delete")) {
        need(1, "delete MESSAGE_ID");
        const QJsonObject change{{QStringLiteral("deleted_at"), nowUtc()}};
        const auto rows = co_await client_->from(QStringLiteral("messages"))
                              .update(change)
                              .eq(QStringLiteral("id"), args[0])
                              .select(QStringLiteral("id"))
                              .execute();
        if (rows.toArray().isEmpty())
            throw usage(QStringLiteral("no message %1").arg(args[0]));
        co_return QStringLiteral("ok");
    }
    if (name == QStringLiteral("look")) {
        need(1, "look KEY=VALUE…");
        auto result = co_await _look(args);
        co_return result;
    }
    if (name == QStringLiteral("assistant")) {
        need(1, "assistant on|off [NAME]");
        if (args[0] != QStringLiteral("on") && args[0] != QStringLiteral("off"))
            throw usage(QStringLiteral("usage: mireo_phone assistant on|off [NAME]"));
        QJsonObject values{{QStringLiteral("ai_enabled"), args[0] == QStringLiteral("on")}};
        if (args.size() > 1)
            values.insert(QStringLiteral("ai_persona"),
                          QJsonObject{{QStringLiteral("name"), args.mid(1).join(QLatin1Char(' '))}});
        const auto couple = co_await _coupleId();
        co_await client_->from(QStringLiteral("couples")).update(values).eq(QStringLiteral("id"), couple).execute();
        co_return QStringLiteral("ok");
    }
    throw usage(QStringLiteral("unknown command '%1'").arg(name));
}
