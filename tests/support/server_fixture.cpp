/*
 * Runs the development server as a child process and talks to it synchronously for tests. start()
 * launches it on port 0 and learns the real port from its first line of standard output. request()
 * and its get/post wrappers block on a network reply, while raw() writes bytes over a plain socket
 * and parses the answer itself. The _dev endpoints seed data and issue sessions, and client()
 * builds a supabase client signed in through one. The destructor calls stop(), which kills a
 * still-running process.
 */
#include "server_fixture.h"

#include "await.h"
#include "jwt.h"

#include <QNetworkReply>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {
constexpr int kStartTimeoutMs = 15000;
constexpr int kReplyTimeoutMs = 15000;
} // namespace

MiServerFixture::~MiServerFixture() {
    stop();
}

void MiServerFixture::stop() {
    if (_process.state() != QProcess::NotRunning) {
        _process.kill();
        // Waits up to 5 seconds so the process is reaped before its QProcess goes away.
        _process.waitForFinished(5000);
    }
}

bool MiServerFixture::start(const QStringList& extraArgs) {
    _process.setProgram(QStringLiteral(MIREO_DEVSERVER_PATH));
    QStringList args{u"--port"_s, u"0"_s};
    // Only without --data are --memory and the shared kSecret added; a --data run gets just the
    // port and the caller's arguments.
    if (!extraArgs.contains(u"--data"_s))
        args << u"--memory"_s << u"--jwt-secret"_s << QString::fromLatin1(kSecret);
    _process.setArguments(args + extraArgs);
    _process.setProcessChannelMode(QProcess::SeparateChannels);
    _process.start();
    if (!_process.waitForStarted(kStartTimeoutMs))
        return false;
    QByteArray out;
    QElapsedTimer timer;
    timer.start();
    // Reads until a full line or the timeout; a process that exits before writing one fails the
    // start.
    while (!out.contains('\n') && timer.elapsed() < kStartTimeoutMs) {
        if (!_process.waitForReadyRead(500) && _process.state() == QProcess::NotRunning)
            return false;
        out += _process.readAllStandardOutput();
    }
    // Kept so output() can return the startup lines along with later output.
    _output += out;
    const QByteArray line = out.left(out.indexOf('\n'));
    if (!line.startsWith("listening on http://127.0.0.1:"))
        return false;
    _port = line.mid(line.lastIndexOf(':') + 1).toUShort();
    return _port != 0;
}

QByteArray MiServerFixture::output() {
    _output += _process.readAllStandardOutput();
    _output += _process.readAllStandardError();
    return _output;
}

QString MiServerFixture::base() const {
    return u"http://127.0.0.1:%1"_s.arg(_port);
}

QJsonValue MiServerFixture::Response::json() const {
    const QJsonDocument d = QJsonDocument::fromJson(body);
    // A body that is neither an array nor an object, including one that does not parse, gives
    // Undefined.
    if (d.isArray())
        return d.array();
    if (d.isObject())
        return d.object();
    return QJsonValue::Undefined;
}

QByteArray MiServerFixture::Response::header(const QByteArray& name) const {
    for (const auto& [k, v] : headers)
        if (k.compare(name, Qt::CaseInsensitive) == 0)
            return v;
    return {};
}

MiServerFixture::Response MiServerFixture::request(const QByteArray& method, const QString& pathAndQuery,
                                                   const QByteArray& body, const QString& bearer,
                                                   const Headers& headers, bool withKey) {
    // StrictMode rejects a malformed address instead of repairing it, and fromEncoded sends the
    // caller's percent escapes as written.
    QNetworkRequest req(QUrl::fromEncoded((base() + pathAndQuery).toUtf8(), QUrl::StrictMode));
    if (withKey)
        req.setRawHeader("apikey", kKey);
    if (!bearer.isEmpty())
        req.setRawHeader("Authorization", "Bearer " + bearer.toLatin1());
    // POST and PATCH always get a JSON content type, even with an empty body.
    if (!body.isEmpty() || method == "POST" || method == "PATCH")
        req.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
    for (const auto& [k, v] : headers)
        req.setRawHeader(k, v);
    QNetworkReply* reply = _nam.sendCustomRequest(req, method, body);
    QSignalSpy done(reply, &QNetworkReply::finished);
    // The spy is attached before isFinished() is checked, so a reply that finishes in between is
    // still caught. On timeout, the reply is read as it stands, and the status is 0 when none
    // arrived.
    if (!reply->isFinished())
        done.wait(kReplyTimeoutMs);
    Response r;
    r.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    r.body = reply->readAll();
    r.headers = reply->rawHeaderPairs();
    // deleteLater() frees the reply once the event loop runs again.
    reply->deleteLater();
    return r;
}

MiServerFixture::Response MiServerFixture::get(const QString& pathAndQuery, const QString& bearer,
                                               const Headers& headers) {
    return request("GET", pathAndQuery, {}, bearer, headers);
}

MiServerFixture::Response MiServerFixture::post(const QString& pathAndQuery, const QJsonValue& body,
                                                const QString& bearer, const Headers& headers) {
    return request("POST", pathAndQuery, jsonBytes(body), bearer, headers);
}

MiServerFixture::Response MiServerFixture::raw(const QByteArray& requestText) {
    QTcpSocket socket;
    socket.connectToHost(u"127.0.0.1"_s, _port);
    Response r;
    // A failed connect returns a Response with only its defaults.
    if (!socket.waitForConnected(kReplyTimeoutMs))
        return r;
    socket.write(requestText);
    QByteArray data;
    QElapsedTimer timer;
    timer.start();
    // Read until the whole body announced by Content-Length is in.
    while (timer.elapsed() < kReplyTimeoutMs) {
        socket.waitForReadyRead(200);
        data += socket.readAll();
        const qsizetype end = data.indexOf("\r\n\r\n");
        // No full header block yet; keep reading.
        if (end < 0)
            continue;
        const QList<QByteArray> lines = data.left(end).split('\n');
        qsizetype length = 0;
        for (const QByteArray& l : lines.mid(1)) {
            const QByteArray t = l.trimmed();
            const qsizetype colon = t.indexOf(':');
            if (colon > 0)
                r.headers.append({t.left(colon).trimmed(), t.mid(colon + 1).trimmed()});
            // Content-Length is matched case-insensitively; 15 is the length of "content-length:".
            if (t.toLower().startsWith("content-length:"))
                length = t.mid(15).trimmed().toLongLong();
        }
        // With Content-Length 5 and only 3 body bytes in, this fails. The headers are then cleared
        // because the next pass parses them again from the top.
        if (data.size() - end - 4 >= length) {
            r.status = lines.first().split(' ').value(1).toInt();
            r.body = data.mid(end + 4, length);
            return r;
        }
        r.headers.clear();
    }
    // On timeout the result has no status or body.
    return r;
}

QJsonObject MiServerFixture::seed() {
    return post(u"/_dev/seed"_s, QJsonObject(), {}).object();
}

QJsonObject MiServerFixture::session(const QString& user) {
    return post(u"/_dev/session"_s, QJsonObject{{u"user"_s, user}}, {}).object();
}

QJsonObject MiServerFixture::dev(const QString& name, const QJsonObject& body) {
    return post(u"/_dev/"_s + name, body, {}).object();
}

std::unique_ptr<supabase::Client> MiServerFixture::client(const QString& who, supabase::ClientOptions options) {
    options.url = url();
    options.key = QString::fromLatin1(kKey);
    // autoRefresh is switched off whatever the caller passed.
    options.autoRefresh = false;
    auto client = std::make_unique<supabase::Client>(options);
    mitest::await(client->auth().initialize());
    // An empty `who` leaves the client signed out; a session reply that does not parse throws.
    if (!who.isEmpty()) {
        auto session = supabase::Session::fromJson(this->session(who), QDateTime::currentSecsSinceEpoch());
        if (!session)
            throw std::runtime_error("no development session");
        mitest::await(client->auth().adoptSession(*session));
    }
    return client;
}

QString MiServerFixture::token(const QJsonObject& session) {
    return session.value(u"access_token"_s).toString();
}

QString MiServerFixture::mint(const QJsonObject& claims, const QByteArray& secret) {
    return MiJwt(secret).sign(claims);
}
