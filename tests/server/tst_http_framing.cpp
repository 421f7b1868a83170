// The server's HTTP/1.1 framing over raw sockets: pipelining, keep-alive and
// close, HEAD, chunked and Expect bodies, WebSocket upgrades, and clients that
// leave while a reply is held.
#include "server_fixture.h"

#include <QElapsedTimer>
#include <QTcpSocket>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Shared ceiling in milliseconds for connecting, writing and waiting for answers. It is also
// next()'s default budget and closedByServer()'s limit.
constexpr int kTimeoutMs = 10000;

// One HTTP answer cut from the stream. Status 0 stands for "no answer arrived in time", which is
// also what exchanges() expects when a connection must stay quiet.
struct Answer {
    int status = 0;
    // In the rows of exchanges_data() this is the piece to look for. In what next() returns it is
    // the whole body sliced off the buffer.
    QByteArray bodyHas;    // a piece the body must contain
    bool headOnly = false; // the answer to HEAD: no body follows its Content-Length
};

// A raw connection that reads answers one after another off the stream.
class Wire {
  public:
    // Connecting starts asynchronously here. Callers must pass connected() before sending, and
    // every test checks it first.
    explicit Wire(quint16 port) { socket_.connectToHost(u"127.0.0.1"_s, port); }

    bool connected() { return socket_.waitForConnected(kTimeoutMs); }
    // Blocks until the bytes are flushed or the timeout passes. The caller's pause after send()
    // then separates writes in time as well as in calls.
    void send(const QByteArray& bytes) {
        socket_.write(bytes);
        socket_.waitForBytesWritten(kTimeoutMs);
    }
    // Drops the connection at once, without a graceful close. clientsLeavingWhileRepliesAreHeld()
    // uses this to leave while a request or its reply is pending.
    void abort() { socket_.abort(); }
    [[nodiscard]] bool open() const { return socket_.state() == QAbstractSocket::ConnectedState; }

    // The next answer, or status 0 when none comes in time.
    Answer next(bool headOnly = false, int timeoutMs = kTimeoutMs) {
        // Answers already pipelined into buffer_ are returned without touching the socket.
        // Otherwise the loop polls the socket in 200 ms steps until a whole answer can be cut or
        // timeoutMs runs out.
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < timeoutMs) {
            if (const auto answer = _take(headOnly))
                return *answer;
            // No data came and the socket has closed. The last bytes are read and parsed once
            // more, so a reply followed directly by a close is still seen; if even that yields
            // nothing, the result is status 0.
            if (!socket_.waitForReadyRead(200) && socket_.state() != QAbstractSocket::ConnectedState) {
                buffer_ += socket_.readAll();
                if (const auto answer = _take(headOnly))
                    return *answer;
                return {};
            }
            // Reached after data arrived, or after a 200 ms poll that found the socket still open.
            // The next pass retries _take() on the grown buffer.
            buffer_ += socket_.readAll();
        }
        return {};
    }

    // Whether the server closes the connection, with nothing more sent.
    bool closedByServer() {
        // Reads until the server disconnects or kTimeoutMs passes. Anything read on the way lands
        // in buffer_ and counts against the result.
        QElapsedTimer timer;
        timer.start();
        while (socket_.state() == QAbstractSocket::ConnectedState && timer.elapsed() < kTimeoutMs) {
            socket_.waitForReadyRead(200);
            buffer_ += socket_.readAll();
        }
        // buffer_ also keeps leftovers from earlier next() calls. An unread answer therefore makes
        // this false as surely as new data does.
        return socket_.state() != QAbstractSocket::ConnectedState && buffer_.isEmpty();
    }

  private:
    // Removes one complete answer, head and body, from the front of buffer_. While either part is
    // incomplete, buffer_ is left as it is and nullopt tells next() to read more.
    std::optional<Answer> _take(bool headOnly) {
        const qsizetype end = buffer_.indexOf("\r\n\r\n");
        if (end < 0)
            return std::nullopt;
        // Lines keep their trailing '\r'. For "HTTP/1.1 404 Not Found\r" the second
        // space-separated field is "404".
        const QList<QByteArray> lines = buffer_.left(end).split('\n');
        Answer answer{lines.first().split(' ').value(1).toInt(), {}, headOnly};
        qsizetype length = 0;
        // "content-length:" is 15 characters, so mid(15) is the value; trimmed() drops the space
        // and the '\r'. An answer without this header is taken as having an empty body.
        for (const QByteArray& line : lines.mid(1))
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        // Interim answers and the switch to WebSocket carry no body.
        if (headOnly || answer.status < 200)
            length = 0;
        // Example: a head ending at end = 30 with Content-Length 12 needs 30 + 4 + 12 = 46 bytes
        // buffered before the answer counts as complete.
        if (buffer_.size() < end + 4 + length)
            return std::nullopt;
        answer.bodyHas = buffer_.mid(end + 4, length);
        // Removing exactly head plus body leaves the next pipelined answer at the front of buffer_
        // for the following call.
        buffer_.remove(0, end + 4 + length);
        return answer;
    }

    QTcpSocket socket_;
    // Bytes read but not yet consumed. They persist across next() and closedByServer() on the same
    // Wire.
    QByteArray buffer_;
};

// Appends " HTTP/1.1", Host and the fixture's apikey to the request line, then the caller's
// headers, each already ending in "\r\n". Content-Length is added only for a non-empty body,
// followed by the blank line and the body.
QByteArray request(const QByteArray& line, const QByteArray& headers = {}, const QByteArray& body = {}) {
    QByteArray out = line + " HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: " + MiServerFixture::kKey + "\r\n" + headers;
    if (!body.isEmpty())
        out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    return out + "\r\n" + body;
}

// Posted to /_dev/session. The rows expect an answer containing "access_token".
const QByteArray kSessionBody = R"({"user":"me"})";
// Handshake headers only. The request line that comes before them decides which path the upgrade
// targets.
const QByteArray kUpgrade = "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
                            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";

} // namespace

// Needed so QList<Answer> can be a QTest data column and go through QFETCH.
Q_DECLARE_METATYPE(QList<Answer>)

class TestHttpFraming : public QObject {
    Q_OBJECT
    MiServerFixture server;

  private Q_SLOTS:
    // Every row needs a running, seeded server; a failure here ends the whole test case.
    void initTestCase() {
        QVERIFY(server.start());
        QVERIFY(!server.seed().isEmpty());
    }

    // `writes` go out one by one; an empty one waits for the next answer first.
    void exchanges_data() {
        // Each entry in writes is sent separately. closed says whether the server must hang up
        // after the last expected answer.
        QTest::addColumn<QByteArrayList>("writes");
        QTest::addColumn<QList<Answer>>("answers");
        QTest::addColumn<bool>("closed");

        // The same kind of request as request() builds, but without the apikey header, so a 401 is
        // expected.
        const QByteArray noKey = "GET /rest/v1/messages HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        // Four requests go in one write. The answers must come back in the order sent, including
        // OPTIONS's body-less 204.
        QTest::newRow("pipelined requests are answered in order")
            << QByteArrayList{noKey + request("GET /nowhere") + request("OPTIONS /rest/v1/messages") +
                              request("POST /_dev/session", {}, kSessionBody)}
            << QList<Answer>{{401, "No API key"}, {404, "no Route"}, {204, {}}, {200, "access_token"}} << false;
        QTest::newRow("a HEAD answer has no body")
            << QByteArrayList{"HEAD /rest/v1/messages HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" + request("GET /nowhere")}
            << QList<Answer>{{401, {}, true}, {404, "no Route"}} << false;
        // The body is 13 bytes; with the blank line's 4 bytes that makes 17, so the last 20 bytes
        // start 3 bytes into the Content-Length line. The server must hold a half-received head
        // until the rest arrives.
        QTest::newRow("head and body split anywhere")
            << QByteArrayList{request("POST /_dev/session", {}, kSessionBody).chopped(20),
                              request("POST /_dev/session", {}, kSessionBody).right(20)}
            << QList<Answer>{{200, "access_token"}} << false;
        // Chunks of 5 and 8 bytes together form kSessionBody. The ";note=x" extension and the
        // trailer after the 0 chunk must be skipped, and the GET that follows must still be
        // parsed.
        QTest::newRow("chunked body with extensions and a trailer")
            << QByteArrayList{request("POST /_dev/session", "Transfer-Encoding: chunked\r\n") +
                                  "5;note=x\r\n{\"use\r\n8\r\nr\":\"me\"}\r\n0\r\nX-Check: 1\r\n\r\n",
                              request("GET /nowhere")}
            << QList<Answer>{{200, "access_token"}, {404, "no Route"}} << false;
        // Only a size line is sent, never the data. The 413 must come from the announced size
        // alone, and the server then closes.
        QTest::newRow("a chunk announced over the limit is refused unread")
            << QByteArrayList{request("POST /rest/v1/messages", "Transfer-Encoding: chunked\r\n") + "100001\r\n"}
            << QList<Answer>{{413, "PGRST413"}} << true;
        // "zz" is not a hexadecimal chunk size, so the request is refused and the connection is
        // closed.
        QTest::newRow("a malformed chunk size")
            << QByteArrayList{request("POST /_dev/session", "Transfer-Encoding: chunked\r\n") + "zz\r\n"}
            << QList<Answer>{{400, {}}} << true;
        // chopped() removes the body but keeps its Content-Length. The empty middle write waits
        // for the interim 100 before the body is sent, and the 200 is read afterwards.
        QTest::newRow("Expect: 100-continue")
            << QByteArrayList{request("POST /_dev/session", "Expect: 100-continue\r\n", kSessionBody)
                                  .chopped(kSessionBody.size()),
                              {},
                              kSessionBody}
            << QList<Answer>{{100, {}}, {200, "access_token"}} << false;
        // The second request sits in the same write but must never be answered, because the first
        // one asked to close.
        QTest::newRow("Connection: close ends the connection")
            << QByteArrayList{request("GET /nowhere", "Connection: close\r\n") + request("GET /nowhere")}
            << QList<Answer>{{404, "no Route"}} << true;
        // replace() swaps only the request line's version, the one place "HTTP/1.1" appears in
        // request()'s output.
        QTest::newRow("HTTP/1.0 closes unless asked to keep alive")
            << QByteArrayList{request("GET /nowhere").replace("HTTP/1.1", "HTTP/1.0")} << QList<Answer>{{404, {}}}
            << true;
        // Only the first request is HTTP/1.0 with keep-alive. The second, plain HTTP/1.1 one must
        // still be answered on the same connection.
        QTest::newRow("HTTP/1.0 keep-alive")
            << QByteArrayList{request("GET /nowhere", "Connection: keep-alive\r\n").replace("HTTP/1.1", "HTTP/1.0") +
                              request("GET /nowhere")}
            << QList<Answer>{{404, {}}, {404, {}}} << false;
        // Without a recognisable request line the server answers 400 and closes.
        QTest::newRow("a malformed request line")
            << QByteArrayList{"NOT HTTP AT ALL\r\n\r\n"} << QList<Answer>{{400, {}}} << true;
        // The key comes in the query string, as WebSocket clients send it. A refused upgrade must
        // leave the connection usable for the following plain request.
        QTest::newRow("an upgrade with a wrong key keeps the connection")
            << QByteArrayList{"GET /realtime/v1/websocket?apikey=wrong HTTP/1.1\r\nHost: 127.0.0.1\r\n" + kUpgrade +
                              "\r\n" + request("GET /nowhere")}
            << QList<Answer>{{401, "Invalid API key"}, {404, "no Route"}} << false;
        // Upgrade headers on a REST path are answered like an ordinary request that is not found,
        // and the connection stays open.
        QTest::newRow("an upgrade elsewhere")
            << QByteArrayList{request("GET /rest/v1/messages", kUpgrade)} << QList<Answer>{{404, "not found"}} << false;
        // A 101 after an earlier answer on the same connection. After it, exchanges() expects
        // silence for 300 ms rather than more HTTP.
        QTest::newRow("an upgrade after a request on the same connection")
            << QByteArrayList{request("GET /nowhere") +
                              request("GET /realtime/v1/websocket?apikey="_ba + MiServerFixture::kKey + "&vsn=1.0.0",
                                      kUpgrade)}
            << QList<Answer>{{404, "no Route"}, {101, {}}} << false;
    }
    // Non-empty writes are sent, each followed by a 50 ms pause. An empty write reads one answer
    // in place and checks only its status. The remaining answers are read after all writes and
    // checked for both status and body piece, then the connection is checked for closing or
    // silence.
    void exchanges() {
        QFETCH(QByteArrayList, writes);
        QFETCH(QList<Answer>, answers);
        QFETCH(bool, closed);
        Wire wire(server.port());
        QVERIFY(wire.connected());
        qsizetype read = 0;
        for (const QByteArray& bytes : writes) {
            if (!bytes.isEmpty()) {
                wire.send(bytes);
                QTest::qWait(50); // apart, so that the server sees them apart
                continue;
            }
            // Interim answers read here are checked by status only. read keeps the count so the
            // later loop starts at the right expected answer.
            const Answer got = wire.next();
            QCOMPARE(got.status, answers.value(read).status);
            ++read;
        }
        for (; read < answers.size(); ++read) {
            const Answer& want = answers[read];
            // For HEAD, want.headOnly tells the reader not to wait for the body that
            // Content-Length announces.
            const Answer got = wire.next(want.headOnly);
            QCOMPARE(got.status, want.status);
            QVERIFY2(got.bodyHas.contains(want.bodyHas), got.bodyHas.constData());
        }
        if (closed)
            QVERIFY(wire.closedByServer());
        else
            QVERIFY(wire.next(false, 300).status == 0 && wire.open()); // nothing more, and still open
    }

    // Replies held by the fault API go to the clients still there; those that
    // left mid-request or mid-wait are skipped, and the server carries on.
    void clientsLeavingWhileRepliesAreHeld() {
        // Sets a 60 s reply delay through the fault API and checks it took effect. Replies then
        // stay held until they are released below.
        QCOMPARE(server.dev(u"fault"_s, QJsonObject{{u"delay_ms"_s, 60000}})[u"delay_ms"_s].toInt(), 60000);
        Wire staying(server.port()), leaving(server.port()), midBody(server.port());
        QVERIFY(staying.connected() && leaving.connected() && midBody.connected());
        staying.send(request("GET /nowhere"));
        leaving.send(request("GET /nowhere"));
        // Cut 3 bytes short, so this request is never complete and produces no held reply; that is
        // why only 2 are expected next.
        midBody.send(request("POST /_dev/session", {}, kSessionBody).chopped(3));
        // Polls until both complete GET requests have their replies held.
        QTRY_COMPARE(server.dev(u"fault"_s)[u"held_replies"_s].toInt(), 2);
        leaving.abort();
        midBody.abort();
        // Gives the server time to notice both aborts before the replies are released.
        QTest::qWait(100);
        // Releases the held replies and turns the delay off in one call. The answer reports none
        // left held.
        const QJsonObject released = server.dev(u"fault"_s, QJsonObject{{u"release_held"_s, true}, {u"delay_ms"_s, 0}});
        QCOMPARE(released[u"held_replies"_s].toInt(), 0);
        QCOMPARE(staying.next().status, 404);
        // A fresh request after the release shows the server still serves normally.
        QCOMPARE(server.get(u"/nowhere"_s, {}).status, 404);
    }
};

QTEST_GUILESS_MAIN(TestHttpFraming)
#include "tst_http_framing.moc"
