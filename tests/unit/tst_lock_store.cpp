/*
 * Exercises MiLockStore's PIN handling against a fake platform whose keychain can be made to fail
 * on every call, on the next call, on a given write or on every delete, with preferences as the
 * fallback place. The PIN is kept as one compact JSON value holding a hex salt and a SHA-256
 * digest of salt, colon and PIN, and the tests read it back raw to check that format. The
 * throttling tests build a fresh store for every call, so the failure count has to persist in
 * storage as it would between launches. The closing tests reach PIN, lock and PC settings state
 * through state::Container providers.
 */
#include <QCoroTask>
#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <state/state.h>

#include "core/platform_provider.h"
#include "fake_platform.h"
#include "lock/lock_providers.h"
#include "lock/lock_store.h"
#include "settings/pc_settings.h"

namespace {
bool verify(MiLockStore& store, const char* pin) {
    // Blocks on the coroutine until the check finishes, so tests read as plain sequential code.
    return QCoro::waitFor(store.verify(QString::fromLatin1(pin)));
}

using Platform = MiFakePlatform;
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
        // Salt and digest, stored together as one value.
        auto stored = [&](const QString& field) {
            // The fallback writes to preferences under the keychain key plus a lock_ prefix, hence
            // the doubled lock_lock_ name.
            const QString pair = keychainFails
                                     ? p.preferences.values.value(QStringLiteral("lock_lock_pin_hash")).toString()
                                     : p.secureStore.values.value(QStringLiteral("lock_pin_hash"));
            return QJsonDocument::fromJson(pair.toUtf8()).object().value(field).toString();
        };
        const QString kSalt = QStringLiteral("salt");
        const QString kHash = QStringLiteral("hash");

        QVERIFY(!QCoro::waitFor(store.isSet()));
        QVERIFY(!QCoro::waitFor(store.verify(QStringLiteral("1234"))));

        QCoro::waitFor(store.set(QStringLiteral("1234")));
        const QString salt1 = stored(kSalt);
        const QString hash1 = stored(kHash);
        // 32 lower-case hex characters, the text of 16 bytes.
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(salt1).hasMatch());
        // The digest worked by hand: SHA-256 over the UTF-8 of the salt followed by ":1234", as
        // lower-case hex from toHex.
        QCOMPARE(hash1, QString::fromLatin1(QCryptographicHash::hash((salt1 + QStringLiteral(":1234")).toUtf8(),
                                                                     QCryptographicHash::Sha256)
                                                .toHex()));
        QVERIFY(QCoro::waitFor(store.isSet()));
        QVERIFY(QCoro::waitFor(store.verify(QStringLiteral("1234"))));
        QVERIFY(!QCoro::waitFor(store.verify(QStringLiteral("1235"))));

        // Setting the same PIN again draws a new salt, so both stored fields change.
        QCoro::waitFor(store.set(QStringLiteral("1234")));
        QVERIFY(stored(kSalt) != salt1);
        QVERIFY(stored(kHash) != hash1);
        QVERIFY(QCoro::waitFor(store.verify(QStringLiteral("1234"))));

        // The salt enters as its lower-case text: an upper-case copy no longer matches.
        if (!keychainFails) {
            // Rewrites the keychain value with the salt upper-cased and the digest untouched;
            // verify hashes the salt text as stored, so the result no longer matches.
            p.secureStore.values[MiLockStore::kHashKey] =
                QString::fromUtf8(QJsonDocument(QJsonObject{{kSalt, stored(kSalt).toUpper()}, {kHash, stored(kHash)}})
                                      .toJson(QJsonDocument::Compact));
            QVERIFY(!QCoro::waitFor(store.verify(QStringLiteral("1234"))));
        }

        QCoro::waitFor(store.clear());
        QVERIFY(!QCoro::waitFor(store.isSet()));
        QVERIFY(!QCoro::waitFor(store.verify(QStringLiteral("1234"))));
        // Clear removes the PIN from both places, not only from the one last written.
        QVERIFY(p.secureStore.values.isEmpty());
        QVERIFY(p.preferences.values.isEmpty());
    }

    void aPinSavedInEitherPlaceIsFound() {
        Platform p;
        MiLockStore store(p.secureStore, p.preferences);
        p.secureStore.fail = true;
        QCoro::waitFor(store.set(QStringLiteral("0000")));
        // Verify falls back to preferences when the keychain answers but holds nothing.
        p.secureStore.fail = false; // the keychain is back but empty
        QVERIFY(QCoro::waitFor(store.verify(QStringLiteral("0000"))));
    }

    void aChangedPinIsWholeWhereverTheKeychainFails_data() {
        QTest::addColumn<QString>("fault");
        QTest::newRow("fails once") << QStringLiteral("once");
        QTest::newRow("fails on the second write") << QStringLiteral("second");
        QTest::newRow("fails on every delete") << QStringLiteral("delete");
        QTest::newRow("fails for good") << QStringLiteral("always");
    }
    void aChangedPinIsWholeWhereverTheKeychainFails() {
        QFETCH(QString, fault);
        Platform p;
        MiLockStore store(p.secureStore, p.preferences);
        QCoro::waitFor(store.set(QStringLiteral("1111")));
        // Each row sets exactly one fault: failNext fails the next call, failWrite the second
        // write, failRemoves every delete, and fail every call.
        p.secureStore.failNext = fault == QStringLiteral("once") ? 1 : 0;
        p.secureStore.failWrite = fault == QStringLiteral("second") ? 2 : 0;
        p.secureStore.failRemoves = fault == QStringLiteral("delete");
        p.secureStore.fail = fault == QStringLiteral("always");
        QCoro::waitFor(store.set(QStringLiteral("2222")));
        // The old PIN must not survive in either place, or the fallback lookup could still accept
        // it.
        QVERIFY(verify(store, "2222"));
        QVERIFY(!verify(store, "1111"));
        // Once the keychain answers again, the new PIN is still the one.
        p.secureStore.fail = false;
        p.secureStore.failRemoves = false;
        // With the keychain answering again it is consulted first, so a leftover copy there would
        // show up here.
        QVERIFY(verify(store, "2222"));
        QVERIFY(!verify(store, "1111"));
    }

    void anOldPinLeftInTheFileNeverUnlocks() {
        Platform p;
        MiLockStore store(p.secureStore, p.preferences);
        p.secureStore.fail = true;
        QCoro::waitFor(store.set(QStringLiteral("1111"))); // into the file
        p.secureStore.fail = false;
        QCoro::waitFor(store.set(QStringLiteral("2222"))); // into the keychain
        // A successful keychain write removes the file copy, leaving nothing older to fall back
        // to.
        QVERIFY(p.preferences.values.isEmpty());
        p.secureStore.fail = true; // the keychain breaks later
        QVERIFY(!verify(store, "1111"));
    }

    void clearForgetsWhatTheKeychainWillNotDelete() {
        Platform p;
        MiLockStore store(p.secureStore, p.preferences);
        QCoro::waitFor(store.set(QStringLiteral("1234")));
        p.secureStore.failRemoves = true;
        QCoro::waitFor(store.clear());
        p.secureStore.failRemoves = false;
        // A clear whose deletes failed must still leave the old PIN unusable once deletes work
        // again.
        QVERIFY(!QCoro::waitFor(store.isSet()));
        QVERIFY(!verify(store, "1234"));
    }

    void aPinStoredInTheOldFormStillUnlocksAndIsRewritten_data() {
        QTest::addColumn<QString>("saltPlace");
        QTest::addColumn<QString>("hashPlace");
        QTest::newRow("keychain") << QStringLiteral("keychain") << QStringLiteral("keychain");
        QTest::newRow("preferences") << QStringLiteral("file") << QStringLiteral("file");
        QTest::newRow("split between them") << QStringLiteral("keychain") << QStringLiteral("file");
    }
    void aPinStoredInTheOldFormStillUnlocksAndIsRewritten() {
        QFETCH(QString, saltPlace);
        QFETCH(QString, hashPlace);
        Platform p;
        // A fixed 32-character hex salt, so the migrated value can be compared against it.
        const QString salt = QStringLiteral("00112233445566778899aabbccddeeff");
        auto put = [&](const QString& place, const QString& key, const QString& value) {
            if (place == QStringLiteral("keychain"))
                p.secureStore.values.insert(key, value);
            else
                p.preferences.values.insert(QStringLiteral("lock_") + key, value);
        };
        put(saltPlace, QStringLiteral("lock_pin_salt"), salt);
        // The old form keeps the salt and the raw digest as two separate values, possibly in
        // different places; _digest builds the digest the store checks against.
        put(hashPlace, QStringLiteral("lock_pin_hash"), MiLockStore::_digest(QStringLiteral("2468"), salt));

        MiLockStore store(p.secureStore, p.preferences);
        QVERIFY(QCoro::waitFor(store.isSet()));
        // A wrong PIN is rejected by the old form before the right one is tried.
        QVERIFY(!verify(store, "1357"));
        QVERIFY(verify(store, "2468"));
        // Now one value in the keychain, and nothing of the old form anywhere.
        QCOMPARE(p.secureStore.values.keys(), QStringList{QStringLiteral("lock_pin_hash")});
        QVERIFY(p.preferences.values.isEmpty());
        const auto pair =
            QJsonDocument::fromJson(p.secureStore.values.value(QStringLiteral("lock_pin_hash")).toUtf8()).object();
        // Migration keeps the original salt rather than drawing a new one, so the existing digest
        // stays valid.
        QCOMPARE(pair.value(QStringLiteral("salt")).toString(), salt);
        QVERIFY(verify(store, "2468"));
    }

    void wrongPinsPauseEntryAndTheCountOutlivesTheApp() {
        Platform p;
        qint64 now = 1'700'000'000'000;
        auto attempt = [&](const char* pin) {
            // A new store for each attempt, so the count and the pause can only come from what the
            // previous store saved.
            return QCoro::waitFor(MiLockStore(p.secureStore, p.preferences).attempt(QString::fromLatin1(pin), now));
        };
        QCoro::waitFor(MiLockStore(p.secureStore, p.preferences).set(QStringLiteral("1234")));
        // The first kFreeTries − 1 failures cost nothing; the one after them starts a pause.
        for (int i = 1; i < MiPinThrottle::kFreeTries; ++i) {
            const auto wrong = attempt("0000");
            QVERIFY(!wrong.ok && !wrong.pausedUntil);
        }
        // With the table below, kFreeTries is 5: four free failures, then the fifth earns
        // pauseFor(5) = 30,000 ms.
        QCOMPARE(attempt("0000").pausedUntil, std::optional<qint64>(now + 30'000));
        // During the pause not even the right PIN is checked.
        now += 29'999;
        const auto early = attempt("1234");
        QVERIFY(!early.ok);
        // At 29,999 ms into the 30,000 ms pause, 1 ms remains.
        QCOMPARE(early.pausedUntil, std::optional<qint64>(now + 1));
        now += 1;
        // The pause is over, and the sixth failure doubles it to 60 s.
        QCOMPARE(attempt("0000").pausedUntil, std::optional<qint64>(now + 60'000));
        // A fresh store (the next launch) sees the same count and pause.
        auto kept = QCoro::waitFor(MiLockStore(p.secureStore, p.preferences).throttle(now));
        // Count 6 = four free failures + the one that paused + the last one; the attempt made
        // during the pause added nothing.
        QCOMPARE(kept, (MiPinThrottle{6, now + 60'000}));
        now += 60'000;
        // The right PIN after the pause unlocks and resets the throttle, deleting its stored key.
        QVERIFY(attempt("1234").ok);
        QCOMPARE(QCoro::waitFor(MiLockStore(p.secureStore, p.preferences).throttle(now)), MiPinThrottle{});
        QVERIFY(!p.secureStore.values.contains(MiLockStore::kThrottleKey));
    }

    void thePauseDoublesUpToItsCap() {
        // Below five failures there is no pause; from 30 s at five it doubles per failure (7 gives
        // 120 s, 9 gives 480 s) until the next step, 960 s, would pass the 900 s cap.
        const QList<std::pair<int, qint64>> table{{4, 0},       {5, 30'000},   {6, 60'000},   {7, 120'000},
                                                  {9, 480'000}, {10, 900'000}, {11, 900'000}, {1000, 900'000}};
        for (const auto& [failures, pause] : table)
            QCOMPARE(MiPinThrottle::pauseFor(failures), pause);
        // A clock set back an hour shortens the pause to what it was earned as.
        MiPinThrottle throttle{5, 1'000'000};
        // now = −2,600,000 ms, so untilMs − now would be 3,630,000 ms; remainingMs instead caps it
        // at pauseFor(5) = 30,000.
        const qint64 setBack = 1'000'000 - 3'600'000;
        QCOMPARE(throttle.remainingMs(setBack), 30'000);
        // settle reports a change and rebases untilMs on the set-back clock.
        QVERIFY(throttle.settle(setBack));
        QCOMPARE(throttle.untilMs, setBack + 30'000);
        // A round trip through JSON keeps both fields.
        QCOMPARE(MiPinThrottle::fromJson(throttle.toJson()), std::optional<MiPinThrottle>(throttle));
        QCOMPARE(miPinWaitText(30'000), QStringLiteral("잠시 후 다시 입력해 주세요 · 0:30"));
        // 840,001 ms shows as 14:01: a partial second counts as a whole one.
        QCOMPARE(miPinWaitText(14 * 60'000 + 1), QStringLiteral("잠시 후 다시 입력해 주세요 · 14:01"));
    }

    void pinSetFollowsTheStoreWhenInvalidated() {
        Platform p;
        state::Container c({platformProvider.overrideWithValue(&p.services)});
        // The provider loads asynchronously; wait until it holds data.
        QTRY_VERIFY(c.read(pinSetProvider).isData());
        QVERIFY(!c.read(pinSetProvider).value());
        QCoro::waitFor(c.read(lockStoreProvider)->set(QStringLiteral("4321")));
        // Invalidating makes the provider read the store again and pick up the new PIN.
        c.invalidate(pinSetProvider);
        QTRY_VERIFY(c.read(pinSetProvider).isData());
        QVERIFY(c.read(pinSetProvider).value());
    }

    void lockingTwiceChangesNothing() {
        state::Container c;
        int changes = 0;
        auto sub = c.subscribe(lockedProvider, [&](bool) { ++changes; });
        // The initial state is unlocked, so unlock changes nothing and the subscriber is not
        // called.
        c.notifier(lockedProvider).unlock();
        QCOMPARE(changes, 0);
        c.notifier(lockedProvider).lock();
        c.notifier(lockedProvider).lock();
        // A second lock is not a change, so the subscriber fires once in all.
        QCOMPARE(changes, 1);
    }

    void pcSettingsReadAndWriteTheirTwoKeys() {
        Platform p;
        {
            state::Container c({platformProvider.overrideWithValue(&p.services)});
            // With nothing stored, both switches default to on.
            QCOMPARE(c.read(pcSettingsProvider), (MiPcSettings{true, true}));
            c.notifier(pcSettingsProvider).setNotify(false);
            QCOMPARE(c.read(pcSettingsProvider), (MiPcSettings{false, true}));
        }
        // Only the changed switch is written; pc_notify_body stays absent while untouched.
        QCOMPARE(p.preferences.values.value(QStringLiteral("pc_notify")), QVariant(false));
        QVERIFY(!p.preferences.values.contains(QStringLiteral("pc_notify_body")));
        // The next start reads the switch back before anyone sees defaults.
        state::Container again({platformProvider.overrideWithValue(&p.services)});
        // A new container reads the saved switch back.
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
