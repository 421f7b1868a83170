#include <QTest>

#include <state/state.h>

#include "auth/auth_providers.h"
#include "gate.h"
#include "lock/lock_providers.h"
#include "lock/tray.h"
#include "notify/notifier.h"

using Auth = state::AsyncValue<supabase::AuthState>;
using PinSet = state::AsyncValue<bool>;
Q_DECLARE_METATYPE(Auth)
Q_DECLARE_METATYPE(PinSet)
Q_DECLARE_METATYPE(MiGate::Page)

namespace {
supabase::AuthState signedIn() {
    supabase::Session session;
    session.accessToken = QStringLiteral("a");
    session.refreshToken = QStringLiteral("r");
    session.user.id = QStringLiteral("00000000-0000-4000-8000-000000000001");
    return {supabase::AuthChangeEvent::SignedIn, session};
}
supabase::AuthState signedOut() { return {supabase::AuthChangeEvent::SignedOut, std::nullopt}; }
std::exception_ptr failure() { return std::make_exception_ptr(std::runtime_error("auth stream failed")); }
} // namespace

class GateTest : public QObject {
    Q_OBJECT
  private slots:
    void decidesFromAuthPinAndLock_data() {
        QTest::addColumn<Auth>("auth");
        QTest::addColumn<PinSet>("pinSet");
        QTest::addColumn<bool>("locked");
        QTest::addColumn<MiGate::Page>("page");
        QTest::addColumn<bool>("lockShown");
        QTest::addColumn<bool>("startsNotifierAndTray");

        const auto pinTrue = PinSet::data(true);
        QTest::newRow("auth loading") << Auth::loading() << pinTrue << false << MiGate::Page::Loading << false
                                      << false;
        QTest::newRow("auth error") << Auth::error(failure()) << pinTrue << false << MiGate::Page::SignIn << false
                                    << false;
        QTest::newRow("error after a session") << Auth::data(signedIn()).withError(failure()) << pinTrue << false
                                               << MiGate::Page::SignIn << false << false;
        QTest::newRow("no session") << Auth::data(signedOut()) << pinTrue << false << MiGate::Page::SignIn << false
                                    << false;
        QTest::newRow("locked but signed out") << Auth::data(signedOut()) << pinTrue << true << MiGate::Page::SignIn
                                               << false << false;
        QTest::newRow("no pin stored") << Auth::data(signedIn()) << PinSet::data(false) << false
                                       << MiGate::Page::PinSetup << false << true;
        QTest::newRow("no pin, locked") << Auth::data(signedIn()) << PinSet::data(false) << true
                                        << MiGate::Page::PinSetup << false << true;
        QTest::newRow("pin check running") << Auth::data(signedIn()) << PinSet::loading() << false
                                           << MiGate::Page::Chat << false << true;
        QTest::newRow("pin check failed") << Auth::data(signedIn()) << PinSet::error(failure()) << false
                                          << MiGate::Page::Chat << false << true;
        QTest::newRow("pin set") << Auth::data(signedIn()) << pinTrue << false << MiGate::Page::Chat << false
                                 << true;
        QTest::newRow("pin set, locked") << Auth::data(signedIn()) << pinTrue << true << MiGate::Page::Chat << true
                                         << true;
        QTest::newRow("refreshing keeps the user") << Auth::data(signedIn()).toLoading() << pinTrue << false
                                                   << MiGate::Page::Chat << false << true;
    }

    void decidesFromAuthPinAndLock() {
        QFETCH(Auth, auth);
        QFETCH(PinSet, pinSet);
        QFETCH(bool, locked);
        QFETCH(MiGate::Page, page);
        QFETCH(bool, lockShown);
        QFETCH(bool, startsNotifierAndTray);

        state::Container c({authStateProvider.overrideWithValue(auth), pinSetProvider.overrideWithValue(pinSet),
                            trayProvider.overrideWithValue(nullptr)});
        if (locked)
            c.notifier(lockedProvider).lock();
        MiGate gate(c);
        QCOMPARE(gate.page(), page);
        QCOMPARE(gate.lockShown(), lockShown);
        QCOMPARE(c.contains(chatNotifyProvider), startsNotifierAndTray);
        QCOMPARE(c.contains(trayProvider), startsNotifierAndTray);
    }

    void lockingLaysTheUnlockScreenOverTheSameChat() {
        state::Container c({authStateProvider.overrideWithValue(Auth::data(signedIn())),
                            pinSetProvider.overrideWithValue(PinSet::data(true)), trayProvider.overrideWithValue(nullptr)});
        MiGate gate(c);
        gate.resize(420, 760);
        auto* chat = gate.pageWidget();
        QCOMPARE(gate.page(), MiGate::Page::Chat);

        c.notifier(lockedProvider).lock();
        QTRY_VERIFY(gate.lockShown());
        QCOMPARE(gate.pageWidget(), chat);
        QCOMPARE(gate.lockOverlay()->geometry(), gate.rect());

        c.notifier(lockedProvider).unlock();
        QTRY_VERIFY(!gate.lockShown());
        QCOMPARE(gate.pageWidget(), chat);
    }

    void followsSignInAndSignOut() {
        std::function<void(supabase::AuthState)> push;
        state::Container c({authStateProvider.overrideWith([&push](const state::StreamRef<supabase::AuthState>& ref) {
                                push = [ref](supabase::AuthState s) { ref.push(std::move(s)); };
                            }),
                            pinSetProvider.overrideWithValue(PinSet::data(true)), trayProvider.overrideWithValue(nullptr)});
        MiGate gate(c);
        QCOMPARE(gate.page(), MiGate::Page::Loading);
        push({supabase::AuthChangeEvent::InitialSession, std::nullopt});
        QTRY_COMPARE(gate.page(), MiGate::Page::SignIn);
        push(signedIn());
        QTRY_COMPARE(gate.page(), MiGate::Page::Chat);
        c.notifier(lockedProvider).lock();
        QTRY_VERIFY(gate.lockShown());
        push(signedOut());
        QTRY_COMPARE(gate.page(), MiGate::Page::SignIn);
        QVERIFY(!gate.lockShown());
        QVERIFY(c.contains(trayProvider)); // lives on after sign-out
    }
};

QTEST_MAIN(GateTest)
#include "tst_gate.moc"
