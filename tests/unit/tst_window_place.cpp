/*
 * Tests MiWindowPlace, which stores the window's bounds in preferences under kKey as four decimal
 * strings (left, top, width, height) and reads them back with saved(). The tests drive it with
 * fake window-manager and preference objects: after start(), they emit the window's resized or
 * moved signals and count preference writes. Writes are delayed by kWriteDelayMs after the last
 * signal, so the tests wait in real time and depend on the event loop that QTEST_GUILESS_MAIN
 * provides.
 */
#include <QElapsedTimer>
#include <QTest>

#include <services/fakes/fake_preferences.h>
#include <services/fakes/fake_window_manager.h>

#include "core/window_place.h"

using services::fakes::FakePreferences;
using services::fakes::FakeWindowManager;

class WindowPlaceTest : public QObject {
    Q_OBJECT
  private slots:
    void savedAcceptsOnlyPlausibleRectangles_data() {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<bool>("accepted");
        // saved() expects a QVariant holding a list of strings.
        auto list = [](const QStringList& l) { return QVariant(l); };
        // The "missing" row leaves the key absent instead of storing an invalid QVariant.
        QTest::newRow("missing") << QVariant() << false;
        QTest::newRow("three entries") << list({QStringLiteral("10"), QStringLiteral("10"), QStringLiteral("400")})
                                       << false;
        QTest::newRow("five entries") << list({QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("400"),
                                               QStringLiteral("500"), QStringLiteral("6")})
                                      << false;
        QTest::newRow("non-numeric") << list({QStringLiteral("10"), QStringLiteral("top"), QStringLiteral("400"),
                                              QStringLiteral("500")})
                                     << false;
        QTest::newRow("infinite") << list({QStringLiteral("10"), QStringLiteral("10"), QStringLiteral("inf"),
                                           QStringLiteral("500")})
                                  << false;
        // The limits the rows pin down: exactly four finite numbers, width at least 300, height at
        // least 400, left and top at least -2000.
        QTest::newRow("width 299") << list({QStringLiteral("0.0"), QStringLiteral("0.0"), QStringLiteral("299.0"),
                                            QStringLiteral("500.0")})
                                   << false;
        QTest::newRow("width 300") << list({QStringLiteral("0.0"), QStringLiteral("0.0"), QStringLiteral("300.0"),
                                            QStringLiteral("500.0")})
                                   << true;
        // Width is the lowest accepted 300 here, so the height alone is what fails.
        QTest::newRow("height 399") << list({QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("300"),
                                             QStringLiteral("399")})
                                    << false;
        QTest::newRow("left -2001") << list({QStringLiteral("-2001"), QStringLiteral("0"), QStringLiteral("420"),
                                             QStringLiteral("760")})
                                    << false;
        QTest::newRow("left -2000") << list({QStringLiteral("-2000"), QStringLiteral("0"), QStringLiteral("420"),
                                             QStringLiteral("760")})
                                    << true;
        QTest::newRow("top -2001") << list({QStringLiteral("0"), QStringLiteral("-2001"), QStringLiteral("420"),
                                            QStringLiteral("760")})
                                   << false;
        // Fractional values are accepted, and decimal strings such as "120.0" parse as plain
        // numbers.
        QTest::newRow("fractions") << list({QStringLiteral("120.0"), QStringLiteral("87.5"), QStringLiteral("420.0"),
                                            QStringLiteral("760.0")})
                                   << true;
    }

    void savedAcceptsOnlyPlausibleRectangles() {
        QFETCH(QVariant, stored);
        QFETCH(bool, accepted);
        FakePreferences prefs;
        if (stored.isValid())
            prefs.values.insert(MiWindowPlace::kKey, stored);
        const auto rect = MiWindowPlace::saved(prefs);
        QCOMPARE(rect.has_value(), accepted);
        if (accepted)
            QCOMPARE(rect->size(), QSizeF(stored.toStringList()[2].toDouble(), stored.toStringList()[3].toDouble()));
    }

    void aBurstOfResizesWritesOnce600msAfterTheLast() {
        FakeWindowManager window;
        FakePreferences prefs;
        window.visible = true;
        window.currentBounds = QRectF(120, 87.5, 500, 700);
        MiWindowPlace place(window, prefs);
        // start() is called before any signal is emitted.
        place.start();

        QElapsedTimer sinceLast;
        // Ten resizes 100 ms apart: each comes well inside the delay, so no write can land during
        // the burst.
        for (int i = 0; i < 10; ++i) {
            emit window.resized();
            // The timer restarts after every emit, so it measures from the last resize only.
            sinceLast.start();
            QTest::qWait(100);
        }
        // About a second has passed since the first resize, and still nothing has been written.
        QCOMPARE(prefs.writes, 0);
        // Polls for up to 3000 ms until exactly one write appears.
        QTRY_COMPARE_WITH_TIMEOUT(prefs.writes, 1, 3000);
        // The single write lands at least kWriteDelayMs after the last resize, so the delay
        // restarts on each event instead of running from the first one.
        QVERIFY(sinceLast.elapsed() >= MiWindowPlace::kWriteDelayMs);
        // Each value is written with at least one decimal: 120 → "120.0", 87.5 → "87.5".
        QCOMPARE(prefs.values.value(MiWindowPlace::kKey).toStringList(),
                 (QStringList{QStringLiteral("120.0"), QStringLiteral("87.5"), QStringLiteral("500.0"),
                              QStringLiteral("700.0")}));
        // Waiting past another full delay shows that the burst caused only one write.
        QTest::qWait(MiWindowPlace::kWriteDelayMs + 100);
        QCOMPARE(prefs.writes, 1);
        // What was written reads back through saved() as the same rectangle.
        QCOMPARE(MiWindowPlace::saved(prefs), std::optional<QRectF>(QRectF(120, 87.5, 500, 700)));
    }

    void aHiddenOrMinimisedWindowStoresNothing() {
        // hidden = true gives a window that is not visible; hidden = false gives one that is
        // visible but minimised; neither may be stored.
        for (const bool hidden : {true, false}) {
            FakeWindowManager window;
            FakePreferences prefs;
            window.visible = !hidden;
            window.minimized = !hidden;
            MiWindowPlace place(window, prefs);
            place.start();
            emit window.moved();
            // The delay plus a 150 ms margin, enough for a write that had been scheduled to
            // happen.
            QTest::qWait(MiWindowPlace::kWriteDelayMs + 150);
            QCOMPARE(prefs.writes, 0);
        }
    }

    // Failing window queries, and then failing writes, must leave the write count at 0 and let the
    // test run on.
    void aFailingWindowOrStoreIsSwallowed() {
        FakeWindowManager window;
        FakePreferences prefs;
        window.visible = true;
        // The window queries fail first, with writes working.
        window.failQueries = true;
        MiWindowPlace place(window, prefs);
        place.start();
        emit window.moved();
        QTest::qWait(MiWindowPlace::kWriteDelayMs + 150);
        QCOMPARE(prefs.writes, 0);

        window.failQueries = false;
        // Then the queries work but writes fail.
        prefs.failWrites = true;
        emit window.moved();
        QTest::qWait(MiWindowPlace::kWriteDelayMs + 150);
        QCOMPARE(prefs.writes, 0);
    }
};

// A QCoreApplication event loop is enough for the timers and qWait; no GUI is created.
QTEST_GUILESS_MAIN(WindowPlaceTest)
#include "tst_window_place.moc"
