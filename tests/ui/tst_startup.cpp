/*
 * Runs MiStartup::main on the fake platform with its start-up steps wrapped so each call is logged
 * beside the fake window's calls. The tests check the order of calls, the window options, a saved
 * placement, preference writes, a PIN write finishing before quit, and the path of a second copy.
 * claim returns the fixture's mayRun and initBackend is replaced outright, while saved,
 * startPlacement and mountRoot still run their own step after logging.
 */
#include <QFontInfo>
#include <QTest>

#include "core/pending_writes.h"
#include "core/window_place.h"
#include "desktop_app.h"
#include "fake_platform.h"
#include "gate.h"
#include "lock/lock_providers.h"
#include "lock/lock_store.h"
#include "main.h"
#include "theme/mi_font.h"

namespace {
// Fakes sharing one call log, and start-up steps that record themselves in
// it while still doing their real work where it is harmless in a test.
struct Fixture : MiFakePlatform {
    MiStartup startup{services};

    // mayRun false stands for a second copy that loses the claim.
    explicit Fixture(bool mayRun = true) {
        auto& steps = startup.steps();
        steps.claim = [this, mayRun]() -> QCoro::Task<bool> {
            log.add(QStringLiteral("claim"));
            co_return mayRun;
        };
        // The wrapper captures the step it replaces by value so it can call it without recursing
        // into itself.
        auto saved = steps.saved;
        steps.saved = [this, saved] {
            log.add(QStringLiteral("saved"));
            return saved();
        };
        auto placement = steps.startPlacement;
        steps.startPlacement = [this, placement] {
            log.add(QStringLiteral("placement.start"));
            placement();
        };
        // The backend step only logs and skips any real back-end start.
        steps.initBackend = [this]() -> QCoro::Task<> {
            log.add(QStringLiteral("backend"));
            co_return;
        };
        auto mount = steps.mountRoot;
        steps.mountRoot = [this, mount] {
            log.add(QStringLiteral("mount"));
            mount();
        };
    }

    void run() {
        bool done = false;
        // The flag comes in as a parameter, copied into the coroutine frame, not as a capture of
        // the short-lived lambda.
        auto task = [](MiStartup* s, bool* flag) -> QCoro::Task<> {
            co_await s->main();
            *flag = true;
        };
        task(&startup, &done);
        // Spins the event loop until main has finished.
        QTRY_VERIFY(done);
    }

    // Entries starting with "preferences." are dropped, so the list shows only window calls and
    // start-up steps.
    [[nodiscard]] QStringList steps() const {
        QStringList out;
        for (const auto& call : log.calls)
            if (!call.startsWith(QStringLiteral("preferences.")))
                out << call;
        return out;
    }
};
} // namespace

class StartupTest : public QObject {
    Q_OBJECT
  private slots:
    void aFirstLaunchOpensCentredAtTheDefaultSize() {
        Fixture f;
        f.run();
        QCOMPARE(f.steps(), (QStringList{
                                QStringLiteral("window.ensureInitialized"),
                                QStringLiteral("claim"),
                                QStringLiteral("saved"),
                                QStringLiteral("window.waitUntilReadyToShow"),
                                QStringLiteral("window.show"),
                                QStringLiteral("window.focus"),
                                QStringLiteral("placement.start"),
                                QStringLiteral("backend"),
                                QStringLiteral("mount"),
                                QStringLiteral("window.setContent"),
                            }));
        // Without a saved rectangle the window is centred at 420×760 with a 340×480 minimum;
        // appliedOptions must have been set by then.
        const auto& options = *f.window.appliedOptions;
        QCOMPARE(options.size, std::optional<QSizeF>(QSizeF(420, 760)));
        QVERIFY(options.center);
        QCOMPARE(options.minimumSize, std::optional<QSizeF>(QSizeF(340, 480)));
        QCOMPARE(options.title, QStringLiteral("미레온"));
        QCOMPARE(options.titleBarStyle, services::WindowOptions::TitleBarStyle::Normal);

        // The mounted root shows the gate; without a stored session, sign-in.
        // The shipped fonts, read beside the earlier steps, are in place by then.
        auto* app = qobject_cast<MiDesktopApp*>(f.window.content.get());
        QVERIFY(app);
        QVERIFY(!MiFont::fileFamilies(MiFont::fallback()).isEmpty());
        QCOMPARE(QFontInfo(app->font()).family(), MiFont::fallback().family);
        // QTRY is used because the gate picks its page asynchronously.
        QTRY_COMPARE(app->gate()->page(), MiGate::Page::SignIn);
    }

    void aSavedRectangleIsAppliedBeforeShowingAndNotCentred() {
        Fixture f;
        // The saved place is four strings, x, y, width and height, so 100, 50, 500, 600 becomes
        // the bounds and size with no centring.
        f.preferences.values.insert(MiWindowPlace::kKey, QStringList{QStringLiteral("100.0"), QStringLiteral("50.0"),
                                                                     QStringLiteral("500.0"), QStringLiteral("600.0")});
        f.run();
        QVERIFY(!f.window.appliedOptions->center);
        QCOMPARE(f.window.appliedOptions->size, std::optional<QSizeF>(QSizeF(500, 600)));
        QCOMPARE(f.window.currentBounds, QRectF(100, 50, 500, 600));
        const auto steps = f.steps();
        // setBounds must come before show, so the window never appears at the default place.
        QVERIFY(steps.indexOf(QStringLiteral("window.setBounds")) < steps.indexOf(QStringLiteral("window.show")));
    }

    void theAppliedPlacementIsNotWrittenBack() {
        Fixture f;
        f.run();
        // Waiting 100 ms past the write delay shows that the placement applied at start-up is
        // never written.
        QTest::qWait(MiWindowPlace::kWriteDelayMs + 100);
        QCOMPARE(f.preferences.writes, 0);
        // A move after start-up produces exactly one write within 3 s.
        emit f.window.moved(); // a move after start-up is remembered
        QTRY_COMPARE_WITH_TIMEOUT(f.preferences.writes, 1, 3000);
    }

    void aCloseThatQuitsLetsAPinWriteLandFirst() {
        Fixture f;
        f.run();
        // Secure-store writes are slowed by 200 ms so the PIN write is still pending at quit.
        f.secureStore.delayMs = 200;
        // The returned task is dropped; pendingWrites must track the write regardless.
        f.startup.container()->read(lockStoreProvider)->set(QStringLiteral("1234"));
        QCOMPARE(f.startup.pendingWrites().count(), 1);
        f.startup.quit(); // what the host does when a close goes through
        // quit must not destroy the window at once; it waits for the pending write, after which
        // the hash key is stored.
        QVERIFY(!f.window.destroyed);
        QTRY_VERIFY(f.window.destroyed);
        QVERIFY(f.secureStore.values.contains(MiLockStore::kHashKey));
    }

    void aSecondCopyDestroysItsWindowAndRunsNothingElse() {
        Fixture f(false);
        f.run();
        // Losing the claim leaves only ensureInitialized, claim and destroy, and no content is
        // set.
        QCOMPARE(f.steps(), (QStringList{QStringLiteral("window.ensureInitialized"), QStringLiteral("claim"),
                                         QStringLiteral("window.destroy")}));
        QVERIFY(f.window.destroyed);
        QVERIFY(!f.window.content);
    }
};

QTEST_MAIN(StartupTest)
#include "tst_startup.moc"
