/*
 * Tests the sign-in screen against a FakeLinker installed through linkRepositoryProvider. Its
 * start returns queued sessions, builds a fresh code, or throws, and its waitFor polls every 20 ms
 * until keepGoing turns false or outcome is set. The screen should request one code when built,
 * count down from the session time, and offer a retry on expiry or failure. It should also stop
 * older polls once a newer code arrives or the screen is destroyed, which the fake's counters for
 * starts, running waits and polls reveal.
 */
#include <QCoroTimer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <state/state.h>
#include <ui/busy_indicator.h>

#include "auth/link_repository.h"
#include "auth/sign_in_screen.h"

namespace {
// A linker whose answers the test decides.
class FakeLinker : public MiLinker {
  public:
    // A nullopt entry makes start answer with no session.
    QList<std::optional<MiLinkSession>> starts; ///< consumed in order; empty → a fresh code
    bool startThrows = false;
    int startCalls = 0;
    int waiting = 0;
    int claims = 0;
    std::optional<bool> outcome; ///< set to end every running wait

    QCoro::Task<std::optional<MiLinkSession>> start() override {
        // The call is counted before any throw, so failed starts count too.
        ++startCalls;
        if (startThrows)
            throw std::runtime_error("offline");
        if (!starts.isEmpty())
            co_return starts.takeFirst();
        // The fresh code appends the call count, so the second call yields "48392", and the
        // session time is now.
        co_return MiLinkSession{QStringLiteral("4839%1").arg(startCalls), QStringLiteral("s"),
                                QDateTime::currentDateTime()};
    }
    QCoro::Task<bool> waitFor(MiLinkSession, std::function<bool()> keepGoing) override {
        // waiting counts the waits in progress: raised on entry and lowered on each of the two
        // exits.
        ++waiting;
        for (;;) {
            if (!keepGoing()) {
                --waiting;
                co_return false;
            }
            // A single-shot 20 ms timer yields to the event loop between polls, and claims counts
            // each poll after its pause.
            QTimer pause;
            pause.setSingleShot(true);
            pause.start(20);
            co_await pause;
            ++claims;
            // outcome is read only after a pause, so even a preset outcome takes one poll to end
            // the wait.
            if (outcome) {
                --waiting;
                const bool result = *outcome;
                co_return result;
            }
        }
    }
};

struct Fixture {
    std::shared_ptr<FakeLinker> linker = std::make_shared<FakeLinker>();
    state::Container container{{linkRepositoryProvider.overrideWithValue(linker)}};
};
} // namespace

class SignInScreenTest : public QObject {
    Q_OBJECT
  private slots:
    void mountingRequestsOneCodeAndCountsDown() {
        Fixture f;
        // The session began 1.5 s ago; with two minutes to live, 118.5 s remain, so the countdown
        // reads 1:58 and then 1:57 within 2.5 s.
        f.linker->starts = {MiLinkSession{QStringLiteral("58210473"), QStringLiteral("s"),
                                          QDateTime::currentDateTime().addMSecs(-1500)}};
        MiSignInScreen screen(f.container);
        QTRY_COMPARE(screen.cardContent(), QStringLiteral("code"));
        QCOMPARE(f.linker->startCalls, 1);
        QCOMPARE(screen.hintText(), QStringLiteral("휴대폰 미레온 → 더보기 → PC 로그인"));
        QCOMPARE(screen.countdownText(), QStringLiteral("1:58 남음"));
        QTRY_COMPARE_WITH_TIMEOUT(screen.countdownText(), QStringLiteral("1:57 남음"), 2500);
        // Counting down must not request another code.
        QCOMPARE(f.linker->startCalls, 1);
    }

    void theSpinnerHasItsSizeAndStroke() {
        Fixture f;
        MiSignInScreen screen(f.container);
        const auto* spinner = screen.findChild<ui::BusyIndicator*>();
        QVERIFY(spinner);
        QCOMPARE(spinner->size(), QSize(24, 24));
        QCOMPARE(spinner->strokeWidth(), 2.4);
    }

    void anExpiredCodeOffersANewOne() {
        Fixture f;
        // Setting outcome before the screen exists makes the first wait end without a link at its
        // first poll.
        f.linker->outcome = false; // the wait ends without a link
        f.linker->starts = {
            MiLinkSession{QStringLiteral("11112222"), QStringLiteral("s"), QDateTime::currentDateTime().addSecs(-300)}};
        MiSignInScreen screen(f.container);
        QTRY_VERIFY(screen.expired());
        QCOMPARE(screen.cardContent(), QStringLiteral("retry"));
        QCOMPARE(screen.retryButton()->text(), QStringLiteral("새 코드 받기"));
        QCOMPARE(screen.hintText(), QStringLiteral("잠시만요"));
        // Expiry is not an error, so errorText stays empty.
        QVERIFY(!screen.errorText());

        // With outcome cleared, the next wait keeps polling.
        f.linker->outcome.reset();
        screen.retryButton()->click();
        // The click clears expired and calls start before returning.
        QVERIFY(!screen.expired());
        QCOMPARE(f.linker->startCalls, 2);
        QTRY_COMPARE(screen.cardContent(), QStringLiteral("code"));
        // A fresh code starts again from two minutes.
        QVERIFY(screen.countdownText() == QStringLiteral("2:00 남음") ||
                screen.countdownText() == QStringLiteral("1:59 남음"));
    }

    void aFailedStartShowsTheFailureAndRetry() {
        // A reply without a code and a thrown exception must both end in the same failure state
        // with a retry.
        for (const bool throws : {false, true}) {
            Fixture f;
            f.linker->startThrows = throws;
            // When throws is true this queue is never read, since start throws first.
            f.linker->starts = {std::nullopt}; // a reply without a code
            MiSignInScreen screen(f.container);
            QTRY_VERIFY(!screen.loading());
            QCOMPARE(screen.cardContent(), QStringLiteral("retry"));
            QCOMPARE(screen.retryButton()->text(), QStringLiteral("다시 시도"));
            QCOMPARE(screen.errorText(), std::optional<QString>(MiSignInScreen::kFailureText));
            QCOMPARE(screen.hintText(), QStringLiteral("잠시만요"));
        }
    }

    void aNewerCodeAndLeavingEndTheOlderPolling() {
        Fixture f;
        auto* screen = new MiSignInScreen(f.container);
        // The first code's poll must have begun.
        QTRY_COMPARE(f.linker->waiting, 1);
        screen->_open(); // a newer code replaces the first
        QTRY_COMPARE(f.linker->startCalls, 2);
        // After the newer code exactly one wait still runs, so the first wait must stop through
        // keepGoing.
        QTRY_COMPARE(f.linker->waiting, 1);
        delete screen;
        QTRY_COMPARE(f.linker->waiting, 0);
        const int claims = f.linker->claims;
        // After every wait has ended, 100 ms, five poll periods, must pass with no further polls.
        QTest::qWait(100);
        QCOMPARE(f.linker->claims, claims);
    }
};

QTEST_MAIN(SignInScreenTest)
#include "tst_sign_in_screen.moc"
