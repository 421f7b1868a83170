// The development server's two hot paths as the app meets them: the newest
// page of 40 messages with their embeds over 10,000 messages, and the delay
// from an insert to the realtime event at a subscribed client.
#include <algorithm>
#include <cstdio>
#include <vector>

#include <QCoreApplication>
#include <QCoroTask>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QJsonArray>

#include <supabase/client.h>

#include <QCoroNetworkReply>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTimer>

#include "bench_table.h"

namespace {
constexpr int kMessages = 10'000;
constexpr int kBatch = 500;
constexpr int kPageRuns = 60;
constexpr int kDeliveryRuns = 40;

double median(std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}
double percentile95(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, v.size() * 95 / 100)];
}
const QByteArray kKey = "sb_publishable_mireoLocalDevelopmentKey_000000";

// Runs the event loop until done() holds, waking on every event. QTest::qWaitFor
// sleeps 10 ms between rounds, and the delays measured here would be rounded up
// to those sleeps.
template <typename Done> bool waitUntil(Done done, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    QTimer wake;
    wake.start(timeoutMs);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    return done();
}

// Just enough of a server fixture: start it, post JSON to it.
struct Server {
    QProcess process;
    QString base;
    QNetworkAccessManager nam;

    bool start() {
        process.start(QStringLiteral(MIREO_DEVSERVER_PATH), {QStringLiteral("--memory"), QStringLiteral("--dev-api"),
                                                             QStringLiteral("--port"), QStringLiteral("0")});
        if (!process.waitForStarted(10000) || !process.waitForReadyRead(10000))
            return false;
        const QByteArray line = process.readLine().trimmed();
        base = QString::fromLatin1(line.mid(line.indexOf("http://")));
        return line.startsWith("listening on");
    }
    ~Server() {
        process.kill();
        process.waitForFinished(3000);
    }
    QNetworkReply* send(const QString& path, const QJsonValue& body, const QString& token) {
        QNetworkRequest request(QUrl(base + path));
        request.setRawHeader("apikey", kKey);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        if (!token.isEmpty())
            request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
        const QByteArray bytes = body.isArray() ? QJsonDocument(body.toArray()).toJson(QJsonDocument::Compact)
                                                : QJsonDocument(body.toObject()).toJson(QJsonDocument::Compact);
        return nam.post(request, bytes);
    }
    QJsonValue post(const QString& path, const QJsonValue& body, const QString& token = {}) {
        QNetworkReply* reply = send(path, body, token);
        (void)waitUntil([reply] { return reply->isFinished(); }, 30000);
        const QJsonDocument doc = QJsonDocument::fromJson(reply->readAll());
        reply->deleteLater();
        return doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object());
    }
    QJsonObject session(const QString& who) {
        return post(QStringLiteral("/_dev/session"), QJsonObject{{QStringLiteral("user"), who}}).toObject();
    }
};

QString token(const QJsonObject& session) {
    return session.value(QStringLiteral("access_token")).toString();
}

void print(const char* name, double ms, double goal) {
    benchRow(name, ms, "ms", goal);
}
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    Server server;
    if (!server.start()) {
        std::fprintf(stderr, "the development server did not start\n");
        return 1;
    }
    const QJsonObject ids = server.post(QStringLiteral("/_dev/seed"), QJsonObject()).toObject();
    const QString couple = ids.value(QStringLiteral("couple_id")).toString();
    const QString partner = ids.value(QStringLiteral("partner")).toString();
    const QString partnerToken = ::token(server.session(QStringLiteral("partner")));
    for (int start = 0; start < kMessages; start += kBatch) {
        QJsonArray rows;
        for (int i = start; i < start + kBatch; ++i)
            rows.append(QJsonObject{{QStringLiteral("couple_id"), couple},
                                    {QStringLiteral("sender_id"), partner},
                                    {QStringLiteral("type"), QStringLiteral("text")},
                                    {QStringLiteral("body"), QStringLiteral("벤치 메시지 %1").arg(i)}});
        server.post(QStringLiteral("/rest/v1/messages"), rows, partnerToken);
    }

    supabase::ClientOptions options;
    options.url = QUrl(server.base);
    options.key = QString::fromLatin1(kKey);
    supabase::Client client(options);
    const QJsonObject me = server.session(QStringLiteral("me"));
    QCoro::waitFor(client.auth().setSession(me.value(QStringLiteral("refresh_token")).toString()));

    std::vector<double> page;
    for (int i = 0; i < kPageRuns; ++i) {
        auto query = client.from(QStringLiteral("messages"));
        query.select(QStringLiteral("*,message_media(*),message_reactions(*)"))
            .order(QStringLiteral("created_at"), false)
            .limit(40);
        QElapsedTimer t;
        t.start();
        const auto rows = QCoro::waitFor(query.execute());
        page.push_back(t.nsecsElapsed() / 1e6);
        if (rows.toArray().size() != 40)
            return 1;
    }

    QElapsedTimer sent;
    std::vector<double> delivery;
    bool joined = false;
    auto* channel = client.channel(QStringLiteral("bench"));
    channel->onPostgresChanges(QStringLiteral("INSERT"), QStringLiteral("public"), QStringLiteral("messages"),
                               QStringLiteral("couple_id=eq.") + couple,
                               [&](const supabase::PostgresChange&) { delivery.push_back(sent.nsecsElapsed() / 1e6); });
    channel->subscribe(
        [&](supabase::Channel::Status s, const QString&) { joined = s == supabase::Channel::Status::Subscribed; });
    if (!waitUntil([&] { return joined; }, 10000))
        return 1;
    for (int i = 0; i < kDeliveryRuns; ++i) {
        const std::size_t before = delivery.size();
        sent.start();
        // The clock runs from the send; the insert's own reply is awaited only
        // afterwards, so that the runs do not overlap.
        QNetworkReply* reply = server.send(QStringLiteral("/rest/v1/messages"),
                                           QJsonObject{{QStringLiteral("couple_id"), couple},
                                                       {QStringLiteral("sender_id"), partner},
                                                       {QStringLiteral("type"), QStringLiteral("text")},
                                                       {QStringLiteral("body"), QStringLiteral("지금 보내요")}},
                                           partnerToken);
        (void)waitUntil([&] { return delivery.size() > before; }, 5000);
        (void)waitUntil([reply] { return reply->isFinished(); }, 5000);
        reply->deleteLater();
    }

    print("server: page of 40 with embeds over 10,000 (median)", median(page), 5.0);
    print("server: insert to realtime event (median)", median(delivery), 10.0);
    benchRow("server: insert to realtime event (95th percentile)", percentile95(delivery), "ms", -1);
    return 0;
}
