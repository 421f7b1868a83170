#include "phoenix_frame.h"

#include <QJsonArray>
#include <QJsonDocument>

using namespace Qt::StringLiterals;

std::optional<MiPhoenixFrame> miParsePhoenixFrame(const QByteArray& text) {
    const QJsonDocument doc = QJsonDocument::fromJson(text);
    MiPhoenixFrame f;
    QJsonValue topic, event, payload;
    if (doc.isArray() && doc.array().size() == 5) {
        const QJsonArray a = doc.array();
        f.joinRef = a[0];
        f.ref = a[1];
        topic = a[2];
        event = a[3];
        payload = a[4];
    } else if (doc.isObject()) {
        const QJsonObject o = doc.object();
        f.joinRef = o.value(u"join_ref"_s);
        f.ref = o.value(u"ref"_s);
        topic = o.value(u"topic"_s);
        event = o.value(u"event"_s);
        payload = o.value(u"payload"_s);
    } else {
        return std::nullopt;
    }
    if (!topic.isString() || !event.isString() || topic.toString().isEmpty() || event.toString().isEmpty())
        return std::nullopt;
    // Refs are strings or null; anything else is echoed as null.
    if (!f.joinRef.isString())
        f.joinRef = QJsonValue::Null;
    if (!f.ref.isString())
        f.ref = QJsonValue::Null;
    f.topic = topic.toString();
    f.event = event.toString();
    f.payload = payload.toObject();
    return f;
}

QByteArray miEncodePhoenixFrame(const MiPhoenixFrame& f, bool arrays) {
    if (arrays)
        return QJsonDocument(QJsonArray{f.joinRef, f.ref, f.topic, f.event, f.payload}).toJson(QJsonDocument::Compact);
    // vsn 1.0.0 replies carry no join_ref.
    return QJsonDocument(
               QJsonObject{{u"topic"_s, f.topic}, {u"event"_s, f.event}, {u"payload"_s, f.payload}, {u"ref"_s, f.ref}})
        .toJson(QJsonDocument::Compact);
}
