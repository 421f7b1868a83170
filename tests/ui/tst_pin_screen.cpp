/*
 * Tests the PIN screen in its setup, unlock and change modes against a fake platform. Fixture
 * inherits MiFakePlatform, so a test can make its secure store and preferences slow or failing.
 * Its container points the platform provider at those services and the PIN clock at the fixture's
 * `now`, which tests move by hand before calling _tick. Digits arrive as key events through
 * type(), which waits for the screen's settled signal whenever a digit completes an entry, so each
 * check sees the step logic's result. The stored PIN, the lock state and the pause are read back
 * through providers.
 */
#include <QAbstractButton>
#include <QApplication>
#include <QCoroTask>
#include <QKeyEvent>
#include <QSignalSpy>
#include <QTest>

#include <state/state.h>

#include "core/platform_provider.h"
#include "fake_platform.h"
#include "lock/lock_providers.h"
#include "lock/lock_store.h"
#include "lock/pin_screen.h"

using Step = MiPinScreen::Step;

namespace {
struct Fixture : MiFakePlatform {
    // Milliseconds, moved forward only by tests. The pause text changes only when _tick is called
    // after a move.
    qint64 now = 1'700'000'000'000; ///< the clock the PIN pause reads
    // `now` is declared first, so it exists before the container whose clock override reads it
    // through `this`.
    state::Container container{overrides()};

    // Blocks until the store has saved the PIN, so the screen built next finds it.
    void storePin(const QString& pin) { QCoro::waitFor(container.read(lockStoreProvider)->set(pin)); }
    // A function and not a one-off value, so a second container can be built over the same fake
    // services and clock, as the restart test does.
    std::vector<state::Override> overrides() {
        return {platformProvider.overrideWithValue(&services),
                pinClockProvider.overrideWithValue([this] { return now; })};
    }
};

// Key-downs as the keyboard sends them; each digit waits for the step logic
// when it completes an entry.
void type(MiPinScreen& screen, const QString& digits) {
    for (const QChar d : digits) {
        // Decided before the key is sent. Only the digit that fills the last place completes an
        // entry, and only while the screen is not busy, since a busy screen ignores the digit and
        // no settled signal would come.
        const bool completes = screen.entryLength() == MiPinScreen::kDigits - 1 && !screen.busy();
        // The spy is made before the key, so a settled signal emitted during the key click is
        // still counted.
        QSignalSpy settled(&screen, &MiPinScreen::settled);
        QTest::keyClick(&screen, d.toLatin1());
        if (completes)
            QTRY_VERIFY(settled.count() == 1);
    }
}
} // namespace

class PinScreenTest : public QObject {
    Q_OBJECT
  private slots:
    // The first entry moves to the again step with an empty entry. A matching second entry stores
    // the PIN, which pinSetProvider and the store's verify then confirm.
    void setupSavesTheSamePinTwice() {
        Fixture f;
        MiPinScreen screen(f.container, MiPinMode::setup);
        QCOMPARE(screen._title(), QStringLiteral("새 비밀번호 넉 자를 정하세요"));
        QCOMPARE(screen._hint().size(), 2);
        type(screen, QStringLiteral("2580"));
        QCOMPARE(screen.step(), Step::again);
        QCOMPARE(screen._title(), QStringLiteral("한 번 더 입력하세요"));
        QCOMPARE(screen.entryLength(), 0);
        type(screen, QStringLiteral("2580"));
        QVERIFY(!screen.errorText());
        QTRY_VERIFY(f.container.read(pinSetProvider).isData() && f.container.read(pinSetProvider).value());
        QVERIFY(QCoro::waitFor(f.container.read(lockStoreProvider)->verify(QStringLiteral("2580"))));
    }

    void setupWithTwoDifferentPinsStartsOver() {
        Fixture f;
        MiPinScreen screen(f.container, MiPinMode::setup);
        type(screen, QStringLiteral("1111"));
        type(screen, QStringLiteral("2222"));
        // A different second entry sends the screen back to the fresh step with the mismatch
        // message and an empty entry.
        QCOMPARE(screen.step(), Step::fresh);
        QCOMPARE(screen._title(), QStringLiteral("새 비밀번호 넉 자를 정하세요"));
        QCOMPARE(screen.errorText(), std::optional<QString>(MiPinScreen::kMismatch));
        QCOMPARE(screen.entryLength(), 0);
    }

    void aWrongUnlockClearsAndTheNextDigitHidesTheMessage() {
        Fixture f;
        f.storePin(QStringLiteral("1234"));
        f.container.notifier(lockedProvider).lock();
        MiPinScreen screen(f.container, MiPinMode::unlock);
        QVERIFY(screen._hint().isEmpty());
        // A wrong PIN keeps the lock and clears the entry.
        type(screen, QStringLiteral("4321"));
        QCOMPARE(screen.errorText(), std::optional<QString>(MiPinScreen::kWrong));
        QCOMPARE(screen.entryLength(), 0);
        QVERIFY(f.container.read(lockedProvider));
        // One more digit hides the message. That digit then joins "234" to make the right PIN, and
        // the lock opens.
        type(screen, QStringLiteral("1"));
        QVERIFY(!screen.errorText());
        type(screen, QStringLiteral("234"));
        QVERIFY(!f.container.read(lockedProvider));
    }

    void changeModeKeepsTheCurrentStepOnAWrongPin() {
        Fixture f;
        f.storePin(QStringLiteral("1234"));
        bool done = false;
        // The callback passed to the screen sets `done` only once the new PIN has been entered
        // twice.
        MiPinScreen screen(f.container, MiPinMode::change, [&] { done = true; });
        QCOMPARE(screen._title(), QStringLiteral("지금 비밀번호를 입력하세요"));
        type(screen, QStringLiteral("0000"));
        // In change mode a wrong current PIN keeps the screen on the current step.
        QCOMPARE(screen.step(), Step::current);
        QCOMPARE(screen.errorText(), std::optional<QString>(MiPinScreen::kWrong));
        type(screen, QStringLiteral("1234"));
        QCOMPARE(screen.step(), Step::fresh);
        type(screen, QStringLiteral("5678"));
        type(screen, QStringLiteral("5678"));
        QVERIFY(done);
        QVERIFY(QCoro::waitFor(f.container.read(lockStoreProvider)->verify(QStringLiteral("5678"))));
    }

    void onlySingleDigitKeyDownsCountAndBusyIgnoresInput() {
        Fixture f;
        f.storePin(QStringLiteral("1234"));
        // Each secure-store call takes 150 ms, which keeps a check pending long enough to type
        // into a busy screen.
        f.secureStore.delayMs = 150;
        MiPinScreen screen(f.container, MiPinMode::unlock);

        QTest::keyClick(&screen, Qt::Key_Backspace); // nothing to remove
        QCOMPARE(screen.entryLength(), 0);
        // A keypad digit, an auto-repeated press and a key release must all add nothing.
        QKeyEvent keypad(QEvent::KeyPress, Qt::Key_1, Qt::KeypadModifier, QStringLiteral("KP_1"));
        QApplication::sendEvent(&screen, &keypad);
        QKeyEvent repeat(QEvent::KeyPress, Qt::Key_1, Qt::NoModifier, QStringLiteral("1"), true);
        QApplication::sendEvent(&screen, &repeat);
        QKeyEvent up(QEvent::KeyRelease, Qt::Key_1, Qt::NoModifier, QStringLiteral("1"));
        QApplication::sendEvent(&screen, &up);
        QCOMPARE(screen.entryLength(), 0);

        QTest::keyClicks(&screen, QStringLiteral("12"));
        QTest::keyClick(&screen, Qt::Key_Backspace);
        QCOMPARE(screen.entryLength(), 1);
        QTest::keyClicks(&screen, QStringLiteral("999"));
        // "1" and "999" make 1999, a full entry, so the check is now running.
        QVERIFY(screen.busy()); // checking 1999
        QTest::keyClicks(&screen, QStringLiteral("7"));
        QTest::keyClick(&screen, Qt::Key_Backspace);
        // The "7" and the Backspace sent while busy are both ignored, so the entry stays at four.
        QCOMPARE(screen.entryLength(), 4);
        QTRY_VERIFY(!screen.busy());
        QCOMPARE(screen.errorText(), std::optional<QString>(MiPinScreen::kWrong));
    }

    // Wrong PINs up to kFreeTries start a 30-second pause. The pause blocks every input, counts
    // down with the clock, survives a new container over the same services, and is cleared by the
    // right PIN.
    void fiveWrongPinsPauseEntryEvenAcrossARestart() {
        Fixture f;
        f.storePin(QStringLiteral("1234"));
        f.container.notifier(lockedProvider).lock();
        {
            MiPinScreen screen(f.container, MiPinMode::unlock);
            // Starting at 1 gives kFreeTries − 1 wrong tries, each with only the wrong-PIN
            // message. The try after the loop is the one that starts the pause.
            for (int i = 1; i < MiPinThrottle::kFreeTries; ++i) {
                type(screen, QStringLiteral("0000"));
                QCOMPARE(screen.errorText(), std::optional<QString>(MiPinScreen::kWrong));
                QVERIFY(!screen.waitText());
            }
            type(screen, QStringLiteral("0000"));
            QCOMPARE(screen.waitText(), std::optional<QString>(QStringLiteral("잠시 후 다시 입력해 주세요 · 0:30")));

            // Neither the keyboard nor the keypad takes digits now, not even the right ones.
            QTest::keyClicks(&screen, QStringLiteral("1234"));
            for (auto* key : screen.findChildren<QAbstractButton*>())
                if (key->text() == QStringLiteral("1"))
                    key->click();
            QCOMPARE(screen.entryLength(), 0);
            QVERIFY(!screen.busy());
            QVERIFY(f.container.read(lockedProvider));

            // 12 000 ms on the fake clock turns 0:30 into 0:18 once _tick makes the screen read
            // the clock again.
            f.now += 12'000;
            screen._tick();
            QCOMPARE(screen.waitText(), std::optional<QString>(QStringLiteral("잠시 후 다시 입력해 주세요 · 0:18")));
        }

        // Quitting and starting again does not end the pause.
        state::Container relaunched(f.overrides());
        // The new container stands for a restart. Only the fake services and the clock carry over,
        // and the lock has to be set again here.
        relaunched.notifier(lockedProvider).lock();
        MiPinScreen screen(relaunched, MiPinMode::unlock);
        // QTRY is needed because the new screen has to read the pause back before it shows the
        // wait text.
        QTRY_VERIFY(screen.waitText());
        QCOMPARE(screen.waitText(), std::optional<QString>(QStringLiteral("잠시 후 다시 입력해 주세요 · 0:18")));
        // 18 000 more milliseconds reach the end of the 30-second pause, so both the wait text and
        // the error are gone.
        f.now += 18'000;
        screen._tick();
        QVERIFY(!screen.waitText());
        QVERIFY(!screen.errorText());
        type(screen, QStringLiteral("1234"));
        QVERIFY(!relaunched.read(lockedProvider));
        // The right PIN ended the count.
        QCOMPARE(QCoro::waitFor(relaunched.read(lockStoreProvider)->throttle(f.now)), MiPinThrottle{});
    }

    void wrongCurrentPinsInChangeModeCountToo() {
        Fixture f;
        f.storePin(QStringLiteral("1234"));
        MiPinScreen screen(f.container, MiPinMode::change);
        // All kFreeTries tries are wrong current PINs, so change mode starts the same pause as
        // unlock mode.
        for (int i = 0; i < MiPinThrottle::kFreeTries; ++i)
            type(screen, QStringLiteral("9999"));
        QVERIFY(screen.waitText());
        QCOMPARE(screen.step(), Step::current);
        // The full 30 000 ms ends the pause, and the right current PIN then moves on to the fresh
        // step.
        f.now += 30'000;
        screen._tick();
        type(screen, QStringLiteral("1234"));
        QCOMPARE(screen.step(), Step::fresh);
    }

    void aFailedSaveKeepsTheStepAndSaysSo() {
        Fixture f;
        // Both the secure store and the preference writes fail, so the save after the second entry
        // cannot succeed.
        f.secureStore.fail = true;
        f.preferences.failWrites = true;
        MiPinScreen screen(f.container, MiPinMode::setup);
        type(screen, QStringLiteral("1357"));
        type(screen, QStringLiteral("1357"));
        QCOMPARE(screen.errorText(), std::optional<QString>(MiPinScreen::kSaveFailed));
        // The screen stays on the again step with an empty entry and is not busy, so the second
        // entry can be typed again.
        QCOMPARE(screen.step(), Step::again);
        QCOMPARE(screen.entryLength(), 0);
        QVERIFY(!screen.busy());
    }

    void resultsAfterTheScreenIsGoneChangeNothing() {
        Fixture f;
        f.storePin(QStringLiteral("1234"));
        // A 100 ms store delay keeps the unlock check pending while the screen is deleted.
        f.secureStore.delayMs = 100;
        f.container.notifier(lockedProvider).lock();
        auto* screen = new MiPinScreen(f.container, MiPinMode::unlock);
        QTest::keyClicks(screen, QStringLiteral("1234"));
        delete screen;
        // The wait is longer than the store's delay, so the result has arrived. The lock must
        // still hold, because the result came after the screen was gone.
        QTest::qWait(400);
        QVERIFY(f.container.read(lockedProvider));
    }
};

QTEST_MAIN(PinScreenTest)
#include "tst_pin_screen.moc"
