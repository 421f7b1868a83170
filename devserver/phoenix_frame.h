#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

// One Phoenix message as either serializer carries it: vsn 1.0.0 objects
// {topic, event, payload, ref, join_ref} or vsn 2.0.0 arrays
// [join_ref, ref, topic, event, payload].
struct MiPhoenixFrame {
    QJsonValue joinRef = QJsonValue::Null;
    QJsonValue ref = QJsonValue::Null;
    QString topic;
    QString event;
    QJsonObject payload;
};

// nullopt for text that is neither form, or lacks a topic or an event.
[[nodiscard]] std::optional<MiPhoenixFrame> miParsePhoenixFrame(const QByteArray& text);
[[nodiscard]] QByteArray miEncodePhoenixFrame(const MiPhoenixFrame& frame, bool arrays);
