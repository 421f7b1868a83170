/*
 * Plays one of the couple's phones against the development server, writing rows through its REST
 * and storage endpoints with that user's token. insert() stamps each message row with the couple
 * and sender, asks for the created row back as one object and returns its id; say() and
 * sendPhoto() build on it. react() and read() report only whether the status was below 300.
 */
#include "phone.h"

#include <QBuffer>
#include <QDebug>
#include <QJsonObject>

#include "server_fixture.h"

using namespace Qt::StringLiterals;

namespace {
// Makes PostgREST return the inserted row as a single JSON object rather than an array, so its id
// can be read straight from object().
const MiServerFixture::Headers kOneRowBack{{"Prefer", "return=representation"},
                                           {"Accept", "application/vnd.pgrst.object+json"}};
} // namespace

MiPhone::MiPhone(MiServerFixture& server, QString userId, QString coupleId, QString token)
    : server_(server), userId_(std::move(userId)), coupleId_(std::move(coupleId)), token_(std::move(token)) {}

QString MiPhone::say(const QString& text, const QString& type) {
    return insert(QJsonObject{{u"type"_s, type}, {u"body"_s, text}});
}

QString MiPhone::insert(QJsonObject row) {
    row.insert(u"couple_id"_s, coupleId_);
    row.insert(u"sender_id"_s, userId_);
    // A reply without an id field gives an empty string.
    return server_.post(u"/rest/v1/messages?select=id"_s, row, token_, kOneRowBack).object().value(u"id"_s).toString();
}

bool MiPhone::react(const QString& messageId, const QString& emoji) {
    return server_
               .post(u"/rest/v1/message_reactions"_s,
                     QJsonObject{{u"message_id"_s, messageId},
                                 {u"user_id"_s, userId_},
                                 {u"couple_id"_s, coupleId_},
                                 {u"emoji"_s, emoji}},
                     token_)
               .status < 300;
}

bool MiPhone::read(const QString& readAt) {
    return server_
               .post(u"/rest/v1/message_reads?on_conflict=couple_id,user_id"_s,
                     QJsonObject{{u"couple_id"_s, coupleId_}, {u"user_id"_s, userId_}, {u"read_at"_s, readAt}}, token_,
                     {{"Prefer", "resolution=merge-duplicates"}})
               .status < 300;
}

QString MiPhone::sendPhoto(const QString& path, const QImage& picture) {
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    const auto up = server_.request("POST", u"/storage/v1/object/chat-media/"_s + path, png, token_,
                                    {{"Content-Type", "image/png"}, {"x-upsert", "true"}});
    if (up.status >= 300) {
        qWarning() << "upload refused:" << up.body;
        return {};
    }
    // The message row is written only after the upload succeeds, so a refused upload leaves no
    // message. A refused media row still leaves an image message without pictures.
    const QString id = insert(QJsonObject{{u"type"_s, u"image"_s}});
    const auto media = server_.post(u"/rest/v1/message_media"_s,
                                    QJsonObject{{u"message_id"_s, id},
                                                {u"couple_id"_s, coupleId_},
                                                {u"storage_path"_s, path},
                                                {u"width"_s, picture.width()},
                                                {u"height"_s, picture.height()}},
                                    token_);
    if (media.status >= 300) {
        qWarning() << "picture row refused:" << media.body;
        return {};
    }
    return id;
}
