#include <QCoroTask>
#include <QCryptographicHash>
#include <QTest>

#include <services/fakes/fake_notifications.h>
#include <services/fakes/fake_preferences.h>
#include <services/fakes/fake_secure_store.h>
#include <services/fakes/fake_tray.h>
#include <services/fakes/fake_window_manager.h>
#include <services/platform_services.h>
#include <state/state.h>

#include "core/platform_provider.h"
#include "lock/lock_providers.h"
#include "lock/lock_store.h"
#include "settings/pc_settings.h"

using namespace services::fakes;

namespace {
struct Platform {
    FakeWindowManager window;
    FakePreferences preferences;
    FakeSecureStore secureStore;
    FakeTray tray;
    FakeNotifications notifications;
    services::PlatformServices services{window, preferences, secureStore, tray, notifications};
};
} // namespace

class LockStoreTest : public QObject {
    Q_OBJECT
  private slots:
    void setStoresASaltedDigestThatVerifies_data() {
        QTest::addColumn<bool>("keychainFails");
        QTest::newRow("keychain") << false;
        QTest::newRow("preferences fallback") << true;
    }
    void setStoresASaltedDigestThatVerifies() {
        QFETCH(bool, keychainFails);
        Platform p;
        p.secureStore.fail = keychainFails;
        MiLockStore store(p.secureStore, p.preferences);
        auto stored = [&](const QString& key) {
            return keychainFails ? p.preferences.values.value(QStringLiteral("lock_") + key).toString()
                                 : p.secureStore.values.value(key);
        };

        QVERIFY(!QCoro::waitFor(store.isSet()));
        QVERIFY(!QCoro::waitFor(store.verify(QStringLiteral("1234"))));

        QCoro::waitFor(store.set(QStringLiteral("1234")));
        const QString salt1 = stored(MiLockStore::kSaltKey);
        const QString hash1 = stored(MiLockStore::kHashKey);
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(salt1).hasMatch());
        QCOMPARE(hash1, QString::fromLatin1(QCryptographicHash::hash((salt1 + QStringLiteral(":1234")).toUtf8(),
                                                                     QCryptographicHash::Sha256)
                                                .toHex()));
        QVERIFY(QCoro::waitFor(store.isSet()));
        QVERIFY(QCoro::waitFor(store.verify(QStringLiteral("1234"))));
        QVERIFY(!QCoro::waitFor(store.verify(QStringLiteral("1235"))));

        QCoro::waitFor(store.set(QStringLiteral("1234")));
        QVERIFY(stored(MiLockStore::kSaltKey) != salt1);
        QVERIFY(stored(MiLockStore::kHashKey) != hash1);
        QVERIFY(QCoro::waitFor(store.verify(QStringLiteral("1234"))));

        // The salt enters as its lower-case text: an upper-case copy no longer matches.
        if (!keychainFails) {
            p.secureStore.values[MiLockStore::kSaltKey] = stored(MiLockStore::kSaltKey).toUpper();
            QVERIFY(!QCoro::waitFor(store.verify(QStringLiteral("1234"))));
        }

        QCoro::waitFor(store.clear());
        QVERIFY(!QCoro::waitFor(store.isSet()));
        QVERIFY(!QCoro::waitFor(store.verify(QStringLiteral("1234"))));
        QVERIFY(p.secureStore.values.isEmpty());
        QVERIFY(p.preferences.values.isEmpty());
    }

    void aPinSavedInEitherPlaceIsFound() {
        Platform p;
        MiLockStore store(p.secureStore, p.preferences);
        p.secureStore.fail = true;
        QCoro::waitFor(store.set(QStringLiteral("0000")));
        p.secureStore.fail = false; // the keychain is back but empty
        QVERIFY(QCoro::waitFor(store.verify(QStringLiteral("0000"))));
    }

    void pinSetFollowsTheStoreWhenInvalidated() {
        Platform p;
        state::Container c({platformProvider.overrideWithValue(&p.services)});
        QTRY_VERIFY(c.read(pinSetProvider).isData());
        QVERIFY(!c.read(pinSetProvider).value());
        QCoro::waitFor(c.read(lockStoreProvider)->set(QStringLiteral("4321")));
        c.invalidate(pinSetProvider);
        QTRY_VERIFY(c.read(pinSetProvider).isData());
        QVERIFY(c.read(pinSetProvider).value());
    }

    void lockingTwiceChangesNothing() {
        state::Container c;
        int changes = 0;
        auto sub = c.subscribe(lockedProvider, [&](bool) { ++changes; });
        c.notifier(lockedProvider).unlock();
        QCOMPARE(changes, 0);
        c.notifier(lockedProvider).lock();
        c.notifier(lockedProvider).lock();
        QCOMPARE(changes, 1);
    }

    void pcSettingsReadAndWriteTheirTwoKeys() {
        Platform p;
        {
            state::Container c({platformProvider.overrideWithValue(&p.services)});
            QCOMPARE(c.read(pcSettingsProvider), (MiPcSettings{true, true}));
            c.notifier(pcSettingsProvider).setNotify(false);
            QCOMPARE(c.read(pcSettingsProvider), (MiPcSettings{false, true}));
        }
        QCOMPARE(p.preferences.values.value(QStringLiteral("pc_notify")), QVariant(false));
        QVERIFY(!p.preferences.values.contains(QStringLiteral("pc_notify_body")));
        // The next start reads the switch back before anyone sees defaults.
        state::Container again({platformProvider.overrideWithValue(&p.services)});
        QCOMPARE(again.read(pcSettingsProvider), (MiPcSettings{false, true}));
        again.notifier(pcSettingsProvider).setNotifyBody(false);
        QCOMPARE(again.read(pcSettingsProvider), (MiPcSettings{false, false}));

        p.preferences.failWrites = true; // a lost write still changes the value now
        again.notifier(pcSettingsProvider).setNotify(true);
        QCOMPARE(again.read(pcSettingsProvider), (MiPcSettings{true, false}));
    }
};

QTEST_GUILESS_MAIN(LockStoreTest)
#include "tst_lock_store.moc"
