// The host's answers to what the system asks of the app as a whole, sent
// as the real events: a quit request (⌘Q, the app menu's Quit, a logout),
// SIGTERM, an activation (a Dock click on macOS), the close keys.
#include <csignal>

#include <QKeySequence>
#include <QSignalSpy>
#include <QTest>

#include "app_events.h"
#include "app_menu.h"
#include "chat/widgets/bar_button.h"
#include "core/pending_writes.h"
#include "fake_platform.h"
#include "host_window.h"
#include "lock/lock_providers.h"
#include "lock/lock_store.h"
#include "lock/tray.h"
#include "main.h"
#include "qt_translation.h"
#include "qt_window_manager.h"

namespace {
// The real window and its manager, every other service a fake; start-up
// runs without claiming the port or a backend, and the tray is started as
// sign-in starts it.
struct Fixture : MiFakePlatform {
    HostWindow hostWindow;
    QtWindowManager windows{hostWindow};
    services::PlatformServices host{windows, preferences, secureStore, tray, notifications};
    MiStartup startup{host};
    HostAppEvents events;
    QSignalSpy closeRequested{&hostWindow, &HostWindow::closeRequested};
    QSignalSpy closed{&hostWindow, &HostWindow::closed};

    explicit Fixture(bool reopenOnActivate = HostAppEvents::kReopenOnActivate)
        : events(
              windows, [this] { startup.quit(); }, reopenOnActivate) {
        QObject::connect(&hostWindow, &HostWindow::closed, &startup, [this] { startup.quit(); });
        startup.steps().claim = []() -> QCoro::Task<bool> { co_return true; };
        startup.steps().initBackend = []() -> QCoro::Task<> { co_return; };
        bool done = false;
        auto run = [](MiStartup* s, bool* flag) -> QCoro::Task<> {
            co_await s->main();
            *flag = true;
        };
        run(&startup, &done);
        QTRY_VERIFY(done);
        (void)startup.container()->read(trayProvider);
    }

    // A PIN write on its way to the keychain when the quit comes.
    void writeInFlight() {
        secureStore.delayMs = 400;
        startup.container()->read(lockStoreProvider)->set(QStringLiteral("1234"));
        QCOMPARE(startup.pendingWrites().count(), 1);
    }

    bool locked() { return startup.container()->read(lockedProvider); }

    // Quit the app's way: hidden at once, closed for good once the write
    // has landed, never turned into a hide to the menu bar.
    void expectQuitAfterTheWrite() {
        QTRY_VERIFY(!hostWindow.isVisible());
        QVERIFY(!secureStore.values.contains(MiLockStore::kHashKey));
        QTRY_COMPARE(closed.count(), 1);
        QVERIFY(secureStore.values.contains(MiLockStore::kHashKey));
        QCOMPARE(closeRequested.count(), 0);
        QVERIFY(!locked());
    }
};
} // namespace

class HostAppTest : public QObject {
    Q_OBJECT
  private slots:
    // Qt would close every window on a quit request; the window that hides
    // to the menu bar refuses, and the quit (a logout with it) is cancelled.
    void aQuitRequestQuitsOnceTheWritesLand() {
        Fixture f;
        QVERIFY(f.hostWindow.isVisible() && f.hostWindow.preventClose());
        f.writeInFlight();
        QEvent quit(QEvent::Quit);
        QCoreApplication::sendEvent(qApp, &quit);
        QVERIFY(quit.isAccepted());
        f.expectQuitAfterTheWrite();
    }

    void sigtermQuitsOnceTheWritesLand() {
        Fixture f;
        f.writeInFlight();
        QCOMPARE(std::raise(SIGTERM), 0);
        f.expectQuitAfterTheWrite();
    }

    // On macOS a Dock click arrives as the application turning active, even
    // when it already was; it brings back the window hidden to the menu bar.
    void anActivationBringsTheHiddenWindowBackWhereItMeansReopen_data() {
        QTest::addColumn<bool>("reopen");
        QTest::newRow("macOS") << true;
        QTest::newRow("elsewhere") << false;
    }

    void anActivationBringsTheHiddenWindowBackWhereItMeansReopen() {
        QFETCH(bool, reopen);
        Fixture f(reopen);
        f.hostWindow.close();
        QVERIFY(!f.hostWindow.isVisible());
        QApplicationStateChangeEvent active(Qt::ApplicationActive);
        QCoreApplication::sendEvent(qApp, &active);
        QCOMPARE(f.hostWindow.isVisible(), reopen);
        QVERIFY(f.locked()); // what comes back is the unlock screen
        QCOMPARE(f.closed.count(), 0);
    }

    // ⌘W, and Ctrl+W on Linux, do what the close button does.
    void theCloseKeyHidesToTheMenuBar() {
        Fixture f;
        f.hostWindow.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&f.hostWindow));
        QTest::keyClick(&f.hostWindow, Qt::Key_W, Qt::ControlModifier);
        QVERIFY(!f.hostWindow.isVisible());
        QVERIFY(f.locked());
        QCOMPARE(f.closeRequested.count(), 1);
        QCOMPARE(f.closed.count(), 0);
    }

    // "설정" in the app menu presses the chat's gear, only where the user
    // could: under the unlock screen the gear is disabled and the window
    // only comes forward.
    void theAppMenusSettingsPressTheGearWhereItCanBePressed() {
        HostWindow window;
        services::fakes::FakeWindowManager windows;
        auto* gear = new MiBarButton(MiBarButton::Icon::settings, QStringLiteral("설정"));
        window.setContent(gear);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QSignalSpy pressed(gear, &QAbstractButton::clicked);
        HostAppMenu menu(window, windows);
        QCOMPARE(menu.preferences()->menuRole(), QAction::PreferencesRole);
        QCOMPARE(menu.about()->menuRole(), QAction::AboutRole);
        QCOMPARE(menu.about()->text(), QStringLiteral("미레온 정보"));

        menu.preferences()->trigger();
        QCOMPARE(pressed.count(), 1);
        QVERIFY(windows.visible && windows.focused);

        gear->setEnabled(false);
        windows.hide();
        menu.preferences()->trigger();
        QCOMPARE(pressed.count(), 1);
        QVERIFY(windows.visible);
    }

    // Qt names the app menu's Hide and Quit from the translation in place
    // when the menu bar is set up.
    void qtsOwnTextsAreKorean() {
        QVERIFY(hostInstallQtTranslation(qApp));
        const QString quit = QCoreApplication::translate("MAC_APPLICATION_MENU", "Quit %1");
        QVERIFY2(quit != QStringLiteral("Quit %1") && quit.contains(QStringLiteral("%1")), qPrintable(quit));
    }
};

QTEST_MAIN(HostAppTest)
#include "tst_host_app.moc"
