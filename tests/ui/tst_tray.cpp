/*
 * Checks how MiTray ties the tray icon, the window and the lock state together, using fake tray
 * and window-manager objects that share one call log. The close button locks and hides the window
 * rather than closing it, the menu items open, lock and quit the app, and without a tray the close
 * button really quits. Quitting tears down the tray and window first and only exits once pending
 * keychain writes have landed, or once kQuitWait has passed. The last two tests check the count
 * badge drawn onto the icon, both in colour and as a template that keeps only alpha.
 */
#include <QImage>
#include <QTest>

#include <services/fakes/fake_secure_store.h>
#include <services/fakes/fake_tray.h>
#include <services/fakes/fake_window_manager.h>
#include <state/state.h>

#include "core/pending_writes.h"
#include "core/tracked_secure_store.h"
#include "lock/lock_providers.h"
#include "lock/tray.h"
#include "lock/tray_badge.h"
#include "theme/mi_theme.h"

using namespace services::fakes;

namespace {
// Every test builds one of these: the fakes record into log, and MiTray is started against them
// with an exit callback that appends to exits, so a quit can be watched without the process
// ending.
struct Fixture {
    CallLog log;
    FakeTray tray{&log};
    FakeWindowManager window{&log};
    state::Container container;
    QList<int> exits;
    std::unique_ptr<MiTray> miTray;

    // With available false the fake tray reports no tray, which is the no-tray case the last menu
    // test needs.
    explicit Fixture(bool available = true) {
        tray.available = available;
        window.visible = true;
        miTray = std::make_unique<MiTray>(tray, window, container, [this](int code) { exits << code; });
        miTray->start();
    }
    // Reads lockedProvider from the same container MiTray writes to.
    bool locked() { return container.read(lockedProvider); }
};
} // namespace

class TrayTest : public QObject {
    Q_OBJECT
  private slots:
    void startInstallsTheIconAndMenuAndPreventsClosing() {
        Fixture f;
        // While the tray is running, closing the window must not destroy it.
        QVERIFY(f.window.preventClose);
        QCOMPARE(f.tray.iconPath, MiTray::kIconPath);
        QVERIFY(f.tray.iconIsTemplate);
        QCOMPARE(f.tray.toolTip, QStringLiteral("미레온"));
        QCOMPARE(f.tray.menu.size(), 4);
        QCOMPARE(f.tray.menu[0].label, QStringLiteral("미레온 열기"));
        QCOMPARE(f.tray.menu[1].label, QStringLiteral("미레온 잠그기"));
        // The disabled entry at index 2 is a separator between lock and quit.
        QVERIFY(f.tray.menu[2].separator && !f.tray.menu[2].enabled);
        QCOMPARE(f.tray.menu[3].label, QStringLiteral("완전히 끝내기"));
        // The icon file is 36 pixels high.
        QCOMPARE(QImage(MiTray::kIconPath).height(), 36); // 18 high at twice the density
    }

    void closingLocksAndHidesAndOpenShowsItAgain() {
        Fixture f;
        // Closing locks the app and hides the window, but the window is not destroyed.
        f.window.pressClose();
        QVERIFY(f.locked());
        QVERIFY(!f.window.visible);
        QVERIFY(!f.window.destroyed);

        emit f.tray.menuItemClicked(QStringLiteral("open"));
        QVERIFY(f.window.visible && f.window.focused);
        // Showing the window again does not unlock it.
        QVERIFY(f.locked()); // the unlock screen is what shows
    }

    void lockOnAHiddenWindowShowsItLocked() {
        Fixture f;
        // The window is hidden first, so the lock item has to show and focus it.
        f.window.hide();
        emit f.tray.menuItemClicked(QStringLiteral("lock"));
        QVERIFY(f.locked());
        QVERIFY(f.window.visible && f.window.focused);
    }

    void iconClicksAndUnknownItems() {
        Fixture f;
        f.window.hide();
        // An item id the tray does not handle leaves the window hidden.
        emit f.tray.menuItemClicked(QStringLiteral("settings"));
        QVERIFY(!f.window.visible);
        emit f.tray.leftButtonDown();
        QVERIFY(f.window.visible);
        emit f.tray.rightButtonDown();
        // A right click pops up the menu exactly once, according to the call log.
        QCOMPARE(f.log.count(QStringLiteral("tray.popUpMenu")), 1);
    }

    void quitEndsTheProcessEvenWhenTheIconFails() {
        Fixture f;
        f.tray.fail = true;
        // With the fake tray set to fail, quitting still destroys the window at once.
        emit f.tray.menuItemClicked(QStringLiteral("quit"));
        QVERIFY(f.window.destroyed);
        // The exit callback is not called synchronously; code 0 arrives within 3 seconds.
        QVERIFY(f.exits.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(f.exits, QList<int>{0}, 3000);
    }

    void quitLetsAKeychainWriteLandFirst() {
        Fixture f;
        auto pending = f.container.read(pendingWritesProvider);
        FakeSecureStore slow;
        slow.delayMs = 300;
        MiTrackedSecureStore keychain(slow, *pending);
        // The write takes 300 ms, and MiTrackedSecureStore records it in the container's pending
        // writes while it runs.
        keychain.write(QStringLiteral("sb-ref-auth-token"), QStringLiteral("{}"));

        emit f.tray.menuItemClicked(QStringLiteral("quit"));
        QVERIFY(!f.window.visible);
        QVERIFY(f.tray.destroyed);
        // Quit hides the window and removes the tray at once, but does not destroy the window
        // until the write has finished.
        QVERIFY(!f.window.destroyed); // the write is still on its way
        QTRY_VERIFY(f.window.destroyed);
        QVERIFY(slow.values.contains(QStringLiteral("sb-ref-auth-token")));
        QTRY_COMPARE(f.exits, QList<int>{0});
    }

    void quitWaitsNoLongerThanItsLimit() {
        Fixture f;
        auto pending = f.container.read(pendingWritesProvider);
        // hold() adds a pending entry that is never released, so quit can only go on once its time
        // limit runs out.
        const auto stuck = pending->hold(); // a write that never answers
        emit f.tray.menuItemClicked(QStringLiteral("quit"));
        QVERIFY(!f.window.destroyed);
        // The window is destroyed within twice kQuitWait, even though the write never finishes.
        QTRY_VERIFY_WITH_TIMEOUT(f.window.destroyed, 2 * MiTray::kQuitWait.count());
        QTRY_COMPARE(f.exits, QList<int>{0});
    }

    void withoutATrayTheCloseButtonQuits() {
        Fixture f(false);
        // Without a tray there is nothing to hide into, so closing is not prevented and no icon is
        // set.
        QVERIFY(!f.window.preventClose);
        QVERIFY(f.tray.iconPath.isEmpty());
        f.window.pressClose();
        QVERIFY(f.window.destroyed);
        // Here closing destroys the window without locking first.
        QVERIFY(!f.locked());
    }

    // The badge sits in the top-right corner in the accent colour, grows for
    // "99+" and leaves the rest of the icon alone; no count, no badge.
    void theBadgeShowsTheCount() {
        const QImage icon(MiTray::kIconPath);
        const auto& theme = miTheme(nullptr);
        // A count of 0 returns an image equal to the icon.
        QCOMPARE(miTrayBadge(icon, 0, theme), icon);
        // Counts the accent-coloured pixels on the row one tenth of the way down; a wider badge
        // gives a longer run.
        const auto discWidth = [&](const QImage& image) { // of the accent run along the disc's top
            const int y = image.height() / 10;
            int run = 0;
            for (int x = 0; x < image.width(); ++x)
                if (image.pixelColor(x, y).rgb() == QColor(theme.colors.accent).rgb())
                    ++run;
            return run;
        };
        const QImage three = miTrayBadge(icon, 3, theme);
        const QImage many = miTrayBadge(icon, 120, theme);
        QCOMPARE(three.size(), icon.size());
        QVERIFY(discWidth(three) > 0);
        // 120 gives a wider disc than 3, because the badge text gets longer.
        QVERIFY(discWidth(many) > discWidth(three));
        // The bottom-left pixel is unchanged, so the badge stays in its corner.
        QCOMPARE(three.pixelColor(0, icon.height() - 1), icon.pixelColor(0, icon.height() - 1));
    }

    // The menu bar draws a template from its alpha alone: the disc is
    // opaque, the number a hole in it, and the icon away from the disc is
    // left as it was.
    void theTemplateBadgeReadsFromItsAlphaAlone() {
        const QImage icon(MiTray::kIconPath);
        const auto& theme = miTheme(nullptr);
        QCOMPARE(miTrayTemplateBadge(icon, 0, theme), icon);
        const QImage badge = miTrayTemplateBadge(icon, 8, theme);
        QCOMPARE(badge.size(), icon.size());
        // The test takes the disc to be 62% of the icon height and to fill that much square at the
        // top-right; the scan keeps 2 pixels in from each edge of that square.
        const int discHeight = qRound(icon.height() * 0.62);
        int opaque = 0;
        int holes = 0;
        const int y = discHeight / 2; // through the number's middle
        for (int x = icon.width() - discHeight + 2; x < icon.width() - 2; ++x) {
            const int alpha = badge.pixelColor(x, y).alpha();
            opaque += alpha == 255;
            holes += alpha == 0;
        }
        QVERIFY(opaque > 0);
        // Along the middle row both fully opaque pixels (the disc) and fully clear ones (the digit
        // cut out of it) must appear.
        QVERIFY(holes > 0);
        QCOMPARE(badge.pixelColor(0, icon.height() - 1), icon.pixelColor(0, icon.height() - 1));
    }
};

QTEST_MAIN(TrayTest)
#include "tst_tray.moc"
