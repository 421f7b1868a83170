/*
 * Tests ui::ImageCache against a local HTTP stub that serves generated PNGs, bad bytes, 404s or no
 * reply at all. The tests cover one download shared by concurrent requests whose URLs differ only
 * in the query string, and later hits from memory and from a reopened disk cache. They also cover
 * least-recently-used eviction by bytes and callbacks dropped for destroyed requesters, with the
 * download stopped once nobody waits. Failures, time-outs and destroying the cache must each
 * answer with a null image. Result records what a callback delivered; the stub's hold and release
 * keep a request open while further loads arrive.
 */
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <ui/image_cache.h>

#include "http_stub.h"

namespace {

// /img/<w>x<h>/<name> answers a PNG of that size, /broken answers bytes that
// are no picture, /missing a 404, /hang nothing at all.
class TinyHttp : public MiHttpStub {
  public:
    TinyHttp() : MiHttpStub(&answer) {}

  private:
    // /hang gets no reply. Paths that picture answers get a PNG, and every other path falls
    // through to the /broken bytes or a 404.
    static std::optional<Reply> answer(const Request& request) {
        const QString path = request.path();
        if (path == QLatin1String("/hang"))
            return std::nullopt;
        if (auto picture = MiHttpStub::picture(request, QColor(0x33, 0x99, 0xcc)))
            return picture;
        if (path == QLatin1String("/broken"))
            return Reply{200, "this is not a picture", "image/png", true};
        return Reply{404, {}, "image/png", true};
    }
};

// The callback captures this, so a Result must outlive the delivery; each test keeps it on the
// stack until it is checked.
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
    // With keyWithoutQuery, "?token=one" and "?token=two" name the same entry, which is what lets
    // the signed URLs share one download.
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
            // Holding keeps the first download open, so the second and third loads arrive while it
            // is pending.
            http.hold = true;
            QSignalSpy requested(&http, &MiHttpStub::requested);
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
            // Three loads, one request on the wire.
            QCOMPARE(http.requests.size(), 1);

            Result fromMemory;
            cache.load(http.url(QStringLiteral("/img/30x20/a.png?token=three")), &requester, fromMemory.callback());
            QVERIFY(!fromMemory.called); // never synchronously
            QTRY_VERIFY(fromMemory.called);
            QCOMPARE(fromMemory.image.size(), QSize(30, 20));
            QCOMPARE(http.requests.size(), 1);
        }
        // The first cache was destroyed when its scope ended; a new one on the same directory
        // finds the picture on disk.
        ui::ImageCache reopened(options(dir));
        const QImage fromDisk = QCoro::waitFor(reopened.image(http.url(QStringLiteral("/img/30x20/a.png?token=4"))));
        QCOMPARE(fromDisk.size(), QSize(30, 20));
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
        QEXPECT_FAIL("", "Qt 6.8: a reopened disk cache fetches the picture again; open", Continue);
#endif
        QCOMPARE(http.requests.size(), 1);
    }

    // The memory cache holds at most its byte budget and drops the least
    // recently used picture first.
    void evictsLeastRecentlyUsedByBytes() {
        TinyHttp http;
        QTemporaryDir dir;
        ui::ImageCache::Options o = options(dir);
        // ARGB32 takes 4 bytes a pixel, so oneImage is 40000 and the budget is 100000: two
        // pictures fit and a third forces an eviction.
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
        // cached() refreshes recency, so 2 becomes the least recent and is the one dropped when 3
        // arrives.
        QVERIFY(!cache.cached(url(1)).isNull()); // 1 is now the most recent
        loadOne(3);
        QVERIFY(cache.memoryBytes() <= o.memoryBytes);
        QVERIFY(!cache.cached(url(1)).isNull());
        QVERIFY(cache.cached(url(2)).isNull());
        QVERIFY(!cache.cached(url(3)).isNull());

        cache.release(url(3));
        QVERIFY(cache.cached(url(3)).isNull());
        // Releasing 3 leaves only picture 1 in memory.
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
        QSignalSpy requested(&http, &MiHttpStub::requested);
        const QUrl shared = http.url(QStringLiteral("/img/10x10/shared.png"));

        // On the heap so that it can be deleted while the download is held; stays still waits, so
        // the download goes on.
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
        // Deleting the only requester removes the pending download at once, before the stub has
        // answered.
        QCOMPARE(cache.pendingCount(), 0);
        http.release();
        // Time for the released stub to answer; no callback may fire for the deleted requester.
        QTest::qWait(50);
        QVERIFY(!aloneResult.called);

        // A new load of the cancelled URL downloads it again and delivers normally.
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
        // The short time-out lets the /hang row finish well within QTRY's default wait.
        o.timeout = std::chrono::milliseconds(300);
        ui::ImageCache cache(o);
        Result r;
        cache.load(http.url(path), this, r.callback());
        QTRY_VERIFY(r.called);
        QVERIFY(r.image.isNull());
        // A failure leaves nothing pending and caches no bytes.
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
        // Destroying the cache answers the pending /hang load right away, so r is already called
        // on the next line without any wait.
        cache.reset();
        QVERIFY(r.called);
        QVERIFY(r.image.isNull());
    }
};

QTEST_MAIN(ImageCacheTest)
#include "tst_image_cache.moc"
