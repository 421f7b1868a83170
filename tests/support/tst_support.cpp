// The shared test helpers themselves: a failing task's error reaches the
// test instead of hanging it, and the HTTP stub answers in the order given.
#include <QCoroNetworkReply>
#include <QCoroTimer>
#include <QNetworkAccessManager>
#include <QTest>

#include "await.h"
#include "http_stub.h"

using namespace std::chrono_literals;

namespace {
// Sleeps before throwing, so the exception leaves the task only after it has suspended and resumed
// on a later turn of the event loop; the test then checks that await passes on an error raised
// there.
QCoro::Task<int> failsLater() {
    co_await QCoro::sleepFor(10ms);
    throw std::logic_error("broken on purpose");
}
QCoro::Task<QByteArray> get(QNetworkAccessManager* nam, QUrl url) {
    auto* reply = co_await nam->get(QNetworkRequest(url));
    reply->deleteLater();
    // Joins the status and the body with a space, for example "200 first", so each step of the
    // stub test is a single comparison; deleteLater only schedules deletion, so reading the reply
    // afterwards on this turn still works.
    co_return QByteArray::number(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt()) + ' ' +
        reply->readAll();
}
} // namespace

class SupportTest : public QObject {
    Q_OBJECT
  private slots:
    void awaitRethrowsWhatTheTaskThrows() {
        QVERIFY_THROWS_EXCEPTION(std::logic_error, mitest::await(failsLater()));
        QCOMPARE(QString::fromLatin1(mitest::errorOf<std::logic_error>(failsLater()).what()),
                 QStringLiteral("broken on purpose"));
    }

    void theStubAnswersCannedRepliesInOrderThenHoldsUntilReleased() {
        MiHttpStub stub;
        stub.reply(200, "first");
        stub.reply(503, "second");
        QNetworkAccessManager nam;
        QCOMPARE(mitest::await(get(&nam, stub.url(QStringLiteral("/a?x=1")))), QByteArray("200 first"));
        QCOMPARE(mitest::await(get(&nam, stub.url(QStringLiteral("/b")))), QByteArray("503 second"));
        QCOMPARE(stub.requests.size(), 2);
        QCOMPARE(stub.requests[0].target, QByteArray("/a?x=1"));
        QCOMPARE(stub.requests[0].path(), QStringLiteral("/a"));

        // The stub has no canned reply left, so it holds this request. The task is started but not
        // awaited, QTRY_COMPARE spins the loop until the stub has recorded the third request, and
        // only then does release answer it with the status and body given.
        auto held = get(&nam, stub.url(QStringLiteral("/c")));
        QTRY_COMPARE(stub.requests.size(), 3);
        stub.release(201, "late");
        QCOMPARE(mitest::await(std::move(held)), QByteArray("201 late"));
    }
};

QTEST_MAIN(SupportTest)
#include "tst_support.moc"
