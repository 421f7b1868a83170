#include <QBuffer>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <ui/image_cache.h>

namespace {

// A loopback HTTP/1.1 responder: /img/<w>x<h>/<name> answers a PNG of that
// size, /broken answers bytes that are no picture, /missing a 404, /hang
// nothing at all. With `hold` set, answers wait for release().
class TinyHttp : public QObject {
    Q_OBJECT
  public:
    TinyHttp() {
        QVERIFY(server_.listen(QHostAddress::LocalHost));
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                socket->setParent(this);
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onRead(socket); });
            }
        });
    }
    QUrl url(const QString& path) const {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(server_.serverPort()).arg(path));
    }
    void release() {
        hold = false;
        const auto held = std::exchange(held_, {});
        for (const auto& [socket, path] : held)
            if (socket)
                answer(socket, path);
    }
    int requests = 0;
    bool hold = false;

  signals:
    void requested(const QString& path);

  private:
    void onRead(QTcpSocket* socket) {
        QByteArray& buffer = buffers_[socket];
        buffer += socket->readAll();
        if (!buffer.contains("\r\n\r\n"))
            return;
        const QString path = QString::fromLatin1(buffer.split(' ').value(1)).section(QLatin1Char('?'), 0, 0);
        buffers_.remove(socket);
        ++requests;
        emit requested(path);
        if (hold)
            held_.append({QPointer<QTcpSocket>(socket), path});
        else
            answer(socket, path);
    }
    static void answer(QTcpSocket* socket, const QString& path) {
        if (path == QLatin1String("/hang"))
            return;
        QByteArray status = "200 OK";
        QByteArray body;
        if (path.startsWith(QLatin1String("/img/"))) {
            const QStringList size = path.section(QLatin1Char('/'), 2, 2).split(QLatin1Char('x'));
            QImage image(size.value(0).toInt(), size.value(1).toInt(), QImage::Format_ARGB32);
            image.fill(QColor(0x33, 0x99, 0xcc));
            QBuffer out(&body);
            out.open(QIODevice::WriteOnly);
            image.save(&out, "PNG");
        } else if (path == QLatin1String("/broken")) {
            body = "this is not a picture";
        } else {
            status = "404 Not Found";
        }
        socket->write("HTTP/1.1 " + status + "\r\nContent-Type: image/png\r\nContent-Length: " +
                      QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        socket->disconnectFromHost();
    }

    QTcpServer server_;
    QHash<QTcpSocket*, QByteArray> buffers_;
    QList<std::pair<QPointer<QTcpSocket>, QString>> held_;
};

struct Result {
    bool called = false;
    QImage image;
    ui::ImageCache::Callback callback() {
        return [this](const QImage& image) {
            called = true;
            this->image = image;
        };
    }
};

ui::ImageCache::Options options(const QTemporaryDir& dir) {
    ui::ImageCache::Options o;
    o.diskDirectory = dir.path();
    o.key = &ui::ImageCache::keyWithoutQuery;
    return o;
}

} // namespace

class ImageCacheTest : public QObject {
    Q_OBJECT
  private slots:
    // Requests for one picture while its download runs, even under a fresh
    // signed token, share that download; later ones are served from memory,
    // and a new cache on the same directory from disk.
    void coalescesRequestsForOnePicture() {
        TinyHttp http;
        QTemporaryDir dir;
        {
            ui::ImageCache cache(options(dir));
            http.hold = true;
            QSignalSpy requested(&http, &TinyHttp::requested);
            QObject requester;
            Result a, b, c;
            cache.load(http.url(QStringLiteral("/img/30x20/a.png?token=one")), &requester, a.callback());
            QVERIFY(requested.wait(5000));
            cache.load(http.url(QStringLiteral("/img/30x20/a.png?token=two")), &requester, b.callback());
            cache.load(http.url(QStringLiteral("/img/30x20/a.png?token=one")), &requester, c.callback());
            http.release();
            QTRY_VERIFY(a.called && b.called && c.called);
            for (const Result* r : {&a, &b, &c})
                QCOMPARE(r->image.size(), QSize(30, 20));
            QCOMPARE(http.requests, 1);

            Result fromMemory;
            cache.load(http.url(QStringLiteral("/img/30x20/a.png?token=three")), &requester, fromMemory.callback());
            QVERIFY(!fromMemory.called); // never synchronously
            QTRY_VERIFY(fromMemory.called);
            QCOMPARE(fromMemory.image.size(), QSize(30, 20));
            QCOMPARE(http.requests, 1);
        }
        ui::ImageCache reopened(options(dir));
        const QImage fromDisk = QCoro::waitFor(reopened.image(http.url(QStringLiteral("/img/30x20/a.png?token=4"))));
        QCOMPARE(fromDisk.size(), QSize(30, 20));
        QCOMPARE(http.requests, 1);
    }

    // The memory cache holds at most its byte budget and drops the least
    // recently used picture first.
    void evictsLeastRecentlyUsedByBytes() {
        TinyHttp http;
        QTemporaryDir dir;
        ui::ImageCache::Options o = options(dir);
        const qint64 oneImage = QImage(100, 100, QImage::Format_ARGB32).sizeInBytes();
        o.memoryBytes = 2 * oneImage + oneImage / 2; // room for two
        ui::ImageCache cache(o);
        auto url = [&](int i) { return http.url(QStringLiteral("/img/100x100/%1.png").arg(i)); };
        auto loadOne = [&](int i) {
            Result r;
            cache.load(url(i), this, r.callback());
            QTRY_VERIFY(r.called);
            QVERIFY(!r.image.isNull());
        };
        loadOne(1);
        loadOne(2);
        QVERIFY(!cache.cached(url(1)).isNull()); // 1 is now the most recent
        loadOne(3);
        QVERIFY(cache.memoryBytes() <= o.memoryBytes);
        QVERIFY(!cache.cached(url(1)).isNull());
        QVERIFY(cache.cached(url(2)).isNull());
        QVERIFY(!cache.cached(url(3)).isNull());

        cache.release(url(3));
        QVERIFY(cache.cached(url(3)).isNull());
        QCOMPARE(cache.memoryBytes(), oneImage);
    }

    // A requester that goes away gets nothing and, as the last one waiting,
    // stops the download; the others still get the picture, and the cache
    // keeps working.
    void survivesTheRequestersDestruction() {
        TinyHttp http;
        QTemporaryDir dir;
        ui::ImageCache cache(options(dir));
        http.hold = true;
        QSignalSpy requested(&http, &TinyHttp::requested);
        const QUrl shared = http.url(QStringLiteral("/img/10x10/shared.png"));

        auto* gone = new QObject;
        QObject stays;
        Result goneResult, staysResult;
        cache.load(shared, gone, goneResult.callback());
        cache.load(shared, &stays, staysResult.callback());
        QVERIFY(requested.wait(5000));
        delete gone;
        http.release();
        QTRY_VERIFY(staysResult.called);
        QCOMPARE(staysResult.image.size(), QSize(10, 10));
        QVERIFY(!goneResult.called);

        http.hold = true;
        auto* alone = new QObject;
        Result aloneResult;
        cache.load(http.url(QStringLiteral("/img/10x10/alone.png")), alone, aloneResult.callback());
        QVERIFY(requested.wait(5000));
        QCOMPARE(cache.pendingCount(), 1);
        delete alone;
        QCOMPARE(cache.pendingCount(), 0);
        http.release();
        QTest::qWait(50);
        QVERIFY(!aloneResult.called);

        Result again;
        cache.load(http.url(QStringLiteral("/img/10x10/alone.png")), &stays, again.callback());
        QTRY_VERIFY(again.called);
        QCOMPARE(again.image.size(), QSize(10, 10));
    }

    void failuresDeliverANullImage_data() {
        QTest::addColumn<QString>("path");
        QTest::newRow("not a picture") << QStringLiteral("/broken");
        QTest::newRow("404") << QStringLiteral("/missing");
        QTest::newRow("no answer within the time-out") << QStringLiteral("/hang");
    }
    void failuresDeliverANullImage() {
        QFETCH(QString, path);
        TinyHttp http;
        QTemporaryDir dir;
        ui::ImageCache::Options o = options(dir);
        o.timeout = std::chrono::milliseconds(300);
        ui::ImageCache cache(o);
        Result r;
        cache.load(http.url(path), this, r.callback());
        QTRY_VERIFY(r.called);
        QVERIFY(r.image.isNull());
        QCOMPARE(cache.pendingCount(), 0);
        QCOMPARE(cache.memoryBytes(), 0);
    }

    // Whoever still waits when the cache goes away is told, so an awaiting
    // coroutine does not hang for ever.
    void destroyingTheCacheAnswersWaiters() {
        TinyHttp http;
        QTemporaryDir dir;
        auto cache = std::make_unique<ui::ImageCache>(options(dir));
        Result r;
        cache->load(http.url(QStringLiteral("/hang")), this, r.callback());
        cache.reset();
        QVERIFY(r.called);
        QVERIFY(r.image.isNull());
    }
};

QTEST_MAIN(ImageCacheTest)
#include "tst_image_cache.moc"
