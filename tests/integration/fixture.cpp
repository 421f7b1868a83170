#include "fixture.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>

#include <supabase/http.h>

namespace it {

QCoro::Task<bool> asBool(QCoro::Task<> task) {
    co_await std::move(task);
    co_return true;
}

DevServer::DevServer() {
    process_.setProcessChannelMode(QProcess::SeparateChannels);
    process_.start(QStringLiteral(MIREO_DEVSERVER_PATH),
                   {QStringLiteral("--memory"), QStringLiteral("--dev-api"), QStringLiteral("--port"), QStringLiteral("0")});
    static const QRegularExpression ready(QStringLiteral("^listening on (http://127\\.0\\.0\\.1:\\d+)$"));
    QByteArray out;
    const bool started = QTest::qWaitFor(
        [&] {
            out += process_.readAllStandardOutput();
            for (const auto& line : out.split('\n')) {
                const auto match = ready.match(QString::fromUtf8(line.trimmed()));
                if (match.hasMatch()) {
                    url = QUrl(match.captured(1));
                    return true;
                }
            }
            return process_.state() == QProcess::NotRunning;
        },
        15000);
    if (!started || !url.isValid()) {
        qWarning() << "mireo_devserver did not start:" << process_.readAllStandardError();
        return;
    }
    seed = dev(QStringLiteral("seed")).toObject();
}

DevServer::~DevServer() {
    if (process_.state() != QProcess::NotRunning) {
        process_.terminate();
        if (!process_.waitForFinished(5000))
            process_.kill();
    }
}

QJsonValue DevServer::dev(const QString& name, const QJsonObject& body) {
    QNetworkAccessManager nam;
    QNetworkRequest request(QUrl(url.toString() + QStringLiteral("/_dev/") + name));
    request.setRawHeader("apikey", kKey);
    request.setRawHeader("Content-Type", "application/json");
    auto* reply = nam.post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
    if (!QTest::qWaitFor([reply] { return reply->isFinished(); }, 10000))
        qWarning() << "development route" << name << "did not answer";
    const auto data = reply->readAll();
    reply->deleteLater();
    return QJsonDocument::fromJson(data).object();
}

QJsonObject DevServer::session(const QString& who) {
    return dev(QStringLiteral("session"), QJsonObject{{QStringLiteral("user"), who}}).toObject();
}

std::unique_ptr<supabase::Client> DevServer::client(const QString& who, supabase::ClientOptions options) {
    options.url = url;
    options.key = QString::fromLatin1(kKey);
    options.autoRefresh = false;
    auto client = std::make_unique<supabase::Client>(options);
    await(client->auth().initialize());
    if (!who.isEmpty()) {
        auto session = supabase::Session::fromJson(this->session(who), QDateTime::currentSecsSinceEpoch());
        if (!session)
            throw std::runtime_error("no development session");
        await(client->auth().adoptSession(*session));
    }
    return client;
}

} // namespace it
