#include <QJsonArray>
#include <QJsonDocument>
#include <QScopeGuard>
#include <QTest>

#include "chat/models.h"
#include "core/instant.h"
#include "core/time_zones.h"

namespace {
QJsonObject row(const char* json) {
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

QJsonObject base() {
    return row(R"({"id":"m1","couple_id":"c1","sender_id":"u1","type":"text",
                  "created_at":"2024-03-01T15:00:00+00:00","body":"안녕"})");
}

MiMessage at(const QString& iso, std::optional<QString> sender = QStringLiteral("u1"),
             MiMessageType type = MiMessageType::text, bool trio = false) {
    MiMessage m;
    m.createdAt = *MiInstant::parse(iso);
    m.senderId = std::move(sender);
    m.type = type;
    if (trio)
        m.metadata.insert(QStringLiteral("trio"), true);
    return m;
}
} // namespace

class ModelsTest : public QObject {
    Q_OBJECT
  private slots:
    void instantsKeepMicrosecondsAndOffsets_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("iso");
        QTest::newRow("utc offset") << "2024-03-01T15:00:00+00:00"
                                    << "2024-03-01T15:00:00Z";
        QTest::newRow("micros") << "2024-03-01T15:00:00.123456+00:00"
                                << "2024-03-01T15:00:00.123456Z";
        QTest::newRow("short fraction") << "2024-03-01T15:00:00.5Z"
                                        << "2024-03-01T15:00:00.500000Z";
        QTest::newRow("nanos cut") << "2024-03-01T15:00:00.1234569Z"
                                   << "2024-03-01T15:00:00.123456Z";
        QTest::newRow("seoul") << "2024-03-02T00:00:00+09:00"
                               << "2024-03-01T15:00:00Z";
        QTest::newRow("compact offset") << "2024-03-01T10:30:00-0430"
                                        << "2024-03-01T15:00:00Z";
        QTest::newRow("space, hour offset") << "2024-03-01 16:00:00.000001+01"
                                            << "2024-03-01T15:00:00.000001Z";
        QTest::newRow("before 1970") << "1969-12-31T23:59:59.999999Z"
                                     << "1969-12-31T23:59:59.999999Z";
    }
    void instantsKeepMicrosecondsAndOffsets() {
        QFETCH(QString, text);
        QFETCH(QString, iso);
        const auto instant = MiInstant::parse(text);
        QVERIFY(instant);
        QCOMPARE(instant->toIso(), iso);
        QCOMPARE(MiInstant::parse(iso), instant);
    }

    void twoMessagesInOneMillisecondStayApart() {
        const auto a = *MiInstant::parse(QStringLiteral("2024-03-01T15:00:00.123401Z"));
        const auto b = *MiInstant::parse(QStringLiteral("2024-03-01T15:00:00.123402Z"));
        QVERIFY(a < b);
        QCOMPARE(b.micros() - a.micros(), 1);
    }

    void invalidInstantsAreRefused() {
        for (const char* bad : {"", "yesterday", "2024-13-01T00:00:00Z", "2024-02-30T00:00:00Z", "2024-03-01T25:00:00Z",
                                "2024-03-01T15:00:00+0x:00"})
            QVERIFY2(!MiInstant::parse(QString::fromLatin1(bad)), bad);
    }

    void aRowBecomesAMessage() {
        auto r = base();
        r.insert(QStringLiteral("metadata"), row(R"({"trio":true,"sticker":"s1"})"));
        r.insert(QStringLiteral("message_media"),
                 QJsonDocument::fromJson(R"([{"id":"x","storage_path":null,"width":640.9,"height":480,
                                             "duration_ms":null,"thumb_path":"t.jpg",
                                             "expired_at":"2024-03-02T00:00:00Z"}])")
                     .array());
        r.insert(QStringLiteral("message_reactions"),
                 QJsonDocument::fromJson(R"([{"id":"r1","user_id":"u2","emoji":"❤️"},{"id":"r2","emoji":null}])")
                     .array());
        const auto m = MiMessage::fromMap(r);
        QCOMPARE(m->id, QStringLiteral("m1"));
        QCOMPARE(m->createdAt.toUtc(), MiTimeZones::utc(QDate(2024, 3, 1), QTime(15, 0)));
        QCOMPARE(m->sendState, MiSendState::sent);
        QVERIFY(m->withAssistant());
        QVERIFY(m->hasMedia());
        QCOMPARE(m->media[0].storagePath, QString());
        QCOMPARE(m->media[0].width, std::optional<qint64>(640));
        QCOMPARE(m->media[0].thumbPath, std::optional<QString>(QStringLiteral("t.jpg")));
        QVERIFY(m->media[0].expiredAt);
        QCOMPARE(m->reactions.size(), 2);
        QCOMPARE(m->reactions[1].emoji, QString());
    }

    void typesAndFlagsFallBack_data() {
        QTest::addColumn<QJsonValue>("type");
        QTest::addColumn<QJsonValue>("metadata");
        QTest::addColumn<MiMessageType>("expectedType");
        QTest::addColumn<bool>("trio");
        QTest::newRow("missing type") << QJsonValue(QJsonValue::Undefined) << QJsonValue(QJsonValue::Undefined)
                                      << MiMessageType::text << false;
        QTest::newRow("capitalised") << QJsonValue(QStringLiteral("Image")) << QJsonValue(QJsonValue::Null)
                                     << MiMessageType::text << false;
        QTest::newRow("ai") << QJsonValue(QStringLiteral("ai")) << QJsonValue(row(R"({"trio":"true"})"))
                            << MiMessageType::ai << false;
        QTest::newRow("sticker") << QJsonValue(QStringLiteral("sticker")) << QJsonValue(row(R"({"trio":1})"))
                                 << MiMessageType::sticker << false;
    }
    void typesAndFlagsFallBack() {
        QFETCH(QJsonValue, type);
        QFETCH(QJsonValue, metadata);
        QFETCH(MiMessageType, expectedType);
        QFETCH(bool, trio);
        auto r = base();
        r.remove(QStringLiteral("type"));
        if (!type.isUndefined())
            r.insert(QStringLiteral("type"), type);
        if (!metadata.isUndefined())
            r.insert(QStringLiteral("metadata"), metadata);
        const auto m = MiMessage::fromMap(r);
        QCOMPARE(m->type, expectedType);
        QCOMPARE(m->withAssistant(), trio);
        QVERIFY(m->media.isEmpty());
    }

    void numbersOutOfRangeAreClamped_data() {
        QTest::addColumn<QByteArray>("media");
        QTest::addColumn<qint64>("width");
        QTest::addColumn<qint64>("height");
        QTest::addColumn<qint64>("duration");
        QTest::newRow("huge") << QByteArray(R"({"width":1e30,"height":1e300,"duration_ms":1e30})")
                              << MiMedia::kMaxPixels << MiMedia::kMaxPixels << MiMedia::kMaxDurationMs;
        QTest::newRow("negative") << QByteArray(R"({"width":-640,"height":-1e30,"duration_ms":-0.5})") << 0LL << 0LL
                                  << 0LL;
        QTest::newRow("just inside") << QByteArray(R"({"width":999999.9,"height":1,"duration_ms":86400000})")
                                     << 999999LL << 1LL << MiMedia::kMaxDurationMs;
        QTest::newRow("beyond a 64-bit integer")
            << QByteArray(R"({"width":9.3e18,"height":-9.3e18,"duration_ms":1.8e19})") << MiMedia::kMaxPixels << 0LL
            << MiMedia::kMaxDurationMs;
    }
    void numbersOutOfRangeAreClamped() {
        QFETCH(QByteArray, media);
        QFETCH(qint64, width);
        QFETCH(qint64, height);
        QFETCH(qint64, duration);
        auto element = QJsonDocument::fromJson(media).object();
        QVERIFY(!element.isEmpty());
        element.insert(QStringLiteral("id"), QStringLiteral("x"));
        auto r = base();
        r.insert(QStringLiteral("message_media"), QJsonArray{element});
        const auto m = MiMessage::fromMap(r);
        QCOMPARE(m->media[0].width, std::optional<qint64>(width));
        QCOMPARE(m->media[0].height, std::optional<qint64>(height));
        QCOMPARE(m->media[0].durationMs, std::optional<qint64>(duration));
    }

    void aBadValueFailsTheWholeMessage_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonValue>("value");
        QTest::newRow("numeric id") << "id" << QJsonValue(7);
        QTest::newRow("no created_at") << "created_at" << QJsonValue(QJsonValue::Undefined);
        QTest::newRow("bad created_at") << "created_at" << QJsonValue(QStringLiteral("soon"));
        QTest::newRow("no couple") << "couple_id" << QJsonValue(QJsonValue::Null);
        QTest::newRow("numeric body") << "body" << QJsonValue(1);
        QTest::newRow("metadata list") << "metadata" << QJsonValue(QJsonArray());
        QTest::newRow("media not objects") << "message_media" << QJsonValue(QJsonArray{1});
        QTest::newRow("media without id") << "message_media" << QJsonValue(QJsonArray{QJsonObject()});
        QTest::newRow("text width") << "message_media" << QJsonValue(QJsonArray{row(R"({"id":"x","width":"640"})")});
    }
    void aBadValueFailsTheWholeMessage() {
        QFETCH(QString, key);
        QFETCH(QJsonValue, value);
        auto r = base();
        r.remove(key);
        if (!value.isUndefined())
            r.insert(key, value);
        QVERIFY_THROWS_EXCEPTION(MiDecodeError, MiMessage::fromMap(r));
    }

    void isMineNeedsASender() {
        const auto m = at(QStringLiteral("2024-03-01T10:00:00Z"), std::nullopt);
        QVERIFY(!m.isMine(QString()));
        QVERIFY(!m.isMine(QStringLiteral("u1")));
        QVERIFY(at(QStringLiteral("2024-03-01T10:00:00Z")).isMine(QStringLiteral("u1")));
    }

    void groupsByTruncatedMinutes() {
        const auto a = at(QStringLiteral("2024-03-01T10:00:00Z"));
        QVERIFY(miSameGroup(a, at(QStringLiteral("2024-03-01T10:02:59.999999Z"))));
        QVERIFY(miSameGroup(at(QStringLiteral("2024-03-01T10:02:59Z")), a));
        QVERIFY(!miSameGroup(a, at(QStringLiteral("2024-03-01T10:03:00Z"))));
        QVERIFY(!miSameGroup(at(QStringLiteral("2024-03-01T10:03:00Z")), a));
        QVERIFY(!miSameGroup(a, at(QStringLiteral("2024-03-01T10:00:00Z"), std::nullopt, MiMessageType::ai)));
        QVERIFY(!miSameGroup(a, at(QStringLiteral("2024-03-01T10:00:00Z"), QStringLiteral("u1"),
                                   MiMessageType::ai))); // same sender, but one is the assistant's
        QVERIFY(!miSameGroup(
            a, at(QStringLiteral("2024-03-01T10:01:00Z"), QStringLiteral("u1"), MiMessageType::text, true)));
        QVERIFY(!miSameGroup(a, at(QStringLiteral("2024-03-01T10:01:00Z"), QStringLiteral("u2"))));
        QVERIFY(miSameGroup(at(QStringLiteral("2024-03-01T10:00:00Z"), std::nullopt, MiMessageType::ai),
                            at(QStringLiteral("2024-03-01T10:01:00Z"), std::nullopt, MiMessageType::text)));
    }

    void newDayFollowsTheLocalCalendar() {
        auto local = [](int day, int h, int m) {
            MiMessage msg;
            msg.createdAt = MiInstant::fromDateTime(QDateTime(QDate(2024, 3, day), QTime(h, m)));
            return msg;
        };
        QVERIFY(miNewDay(local(1, 23, 59), local(2, 0, 1)));
        QVERIFY(!miNewDay(local(1, 0, 0), local(1, 23, 59)));
    }

    // Local times are worked out from a remembered offset per day; across the
    // days the clocks change they must still be the system's own. Each zone
    // is tried on days of its own, as the remembered offsets last a minute.
    void localTimeFollowsTheZoneAcrossClockChanges_data() {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QString>("day"); // a UTC day with a clock change in it
        QTest::newRow("Berlin, spring") << QByteArray("Europe/Berlin") << QStringLiteral("2024-03-31");
        QTest::newRow("Berlin, autumn") << QByteArray("Europe/Berlin") << QStringLiteral("2024-10-27");
        QTest::newRow("New York, autumn") << QByteArray("America/New_York") << QStringLiteral("2024-11-03");
        QTest::newRow("Lord Howe, half an hour") << QByteArray("Australia/Lord_Howe") << QStringLiteral("2024-04-06");
        QTest::newRow("Seoul, no change") << QByteArray("Asia/Seoul") << QStringLiteral("2024-06-01");
    }

    void localTimeFollowsTheZoneAcrossClockChanges() {
        QFETCH(QByteArray, zone);
        QFETCH(QString, day);
        const bool hadZone = qEnvironmentVariableIsSet("TZ");
        const QByteArray before = qgetenv("TZ");
        const auto restore = qScopeGuard([&] { hadZone ? qputenv("TZ", before) : qunsetenv("TZ"); });
        qputenv("TZ", zone);
        const auto start = *MiInstant::parse(day + QStringLiteral("T00:00:00Z"));
        // From two days before to two days after, every 7.5 minutes.
        for (qint64 step = -2 * 192; step < 3 * 192; ++step) {
            const auto instant = MiInstant::fromMicros(start.micros() + step * 450'000'000);
            const QDateTime expected = instant.toUtc().toLocalTime();
            const QDateTime local = instant.toLocal();
            QCOMPARE(local.date(), expected.date());
            QCOMPARE(local.time(), expected.time());
            QCOMPARE(local.offsetFromUtc(), expected.offsetFromUtc());
        }
    }
};

QTEST_GUILESS_MAIN(ModelsTest)
#include "tst_models.moc"
