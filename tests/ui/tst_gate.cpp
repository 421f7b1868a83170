/*
 * Tests MiGate, which picks the Loading, SignIn, PinSetup or Chat page from the auth state, the
 * PIN-set check and the lock state, and lays a lock overlay over the chat. Each test builds a
 * state::Container with providers overridden, always including a null tray. It then reads page(),
 * lockShown() and which providers the container has started. ChatStage gives a shown, active gate
 * over an empty loaded conversation for the input tests. The lock-at-start test uses the fake
 * platform's preferences and a PIN written through the lock store before the gate is built.
 */
#include <QApplication>
#include <QCoroTask>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTest>

#include <state/state.h>

#include "activate.h"
#include "auth/auth_providers.h"
#include "chat/chat_providers.h"
#include "chat/chat_screen.h"
#include "chat/widgets/composer.h"
#include "chat/widgets/media_drawer.h"
#include "chat/widgets/message_bubble.h"
#include "core/platform_provider.h"
#include "fake_platform.h"
#include "gate.h"
#include "lock/lock_providers.h"
#include "lock/lock_store.h"
#include "lock/tray.h"
#include "notify/notifier.h"
#include "session/session_providers.h"
#include "settings/pc_settings.h"

using Auth = state::AsyncValue<supabase::AuthState>;
using PinSet = state::AsyncValue<bool>;
// Registered so that these types can be QTest data columns and be read back with QFETCH.
Q_DECLARE_METATYPE(Auth)
Q_DECLARE_METATYPE(PinSet)
Q_DECLARE_METATYPE(MiGate::Page)

namespace {
// A session with fixed tokens and a user id is enough for the gate to treat the user as signed in.
supabase::AuthState signedIn() {
    supabase::Session session;
    session.accessToken = QStringLiteral("a");
    session.refreshToken = QStringLiteral("r");
    session.user.id = QStringLiteral("00000000-0000-4000-8000-000000000001");
    return {supabase::AuthChangeEvent::SignedIn, session};
}
supabase::AuthState signedOut() {
    return {supabase::AuthChangeEvent::SignedOut, std::nullopt};
}
// The exception stored in the error states of Auth and PinSet rows.
std::exception_ptr failure() {
    return std::make_exception_ptr(std::runtime_error("auth stream failed"));
}

/// A conversation without a backend: loaded and empty.
class EmptyChat : public ChatNotifier {
  public:
    // Data is ready at once with no backend, so the chat screen can reach its conversation page.
    QCoro::Task<MiChatState> build(state::Ref) override { co_return MiChatState{}; }
};

/// The gate in a shown, active window over a signed-in user with a PIN and a
/// loaded conversation, so that its composer can take text.
struct ChatStage {
    // The tray is null so no system tray starts, and partner and couple are empty data so the
    // conversation loads without a server.
    state::Container c{
        {authStateProvider.overrideWithValue(Auth::data(signedIn())),
         pinSetProvider.overrideWithValue(PinSet::data(true)), trayProvider.overrideWithValue(nullptr),
         chatProvider.overrideWith([] { return std::make_unique<EmptyChat>(); }),
         partnerProvider.overrideWithValue(std::nullopt),
         myCoupleProvider.overrideWithValue(state::AsyncValue<std::optional<MiCouple>>::data(std::nullopt))}};
    // Declared after c, so it is built after the container and destroyed before it.
    MiGate gate{c};

    ChatStage() {
        gate.resize(480, 640);
        gate.show();
        // The result is not checked here; theLockedChatTakesNoInput waits for the active window
        // itself.
        mitest::activate(&gate);
    }
    // Null whenever the gate's page widget is not a chat screen.
    [[nodiscard]] MiChatScreen* chat() const { return qobject_cast<MiChatScreen*>(gate.pageWidget()); }
};

/// The platform's stores, for what is read at start.
using Platform = MiFakePlatform;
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
        // The last column holds whether the gate has started the chat notifier and the tray, read
        // through contains.
        QTest::addColumn<bool>("startsNotifierAndTray");

        const auto pinTrue = PinSet::data(true);
        QTest::newRow("auth loading") << Auth::loading() << pinTrue << false << MiGate::Page::Loading << false << false;
        QTest::newRow("auth error") << Auth::error(failure()) << pinTrue << false << MiGate::Page::SignIn << false
                                    << false;
        // A session followed by an error still falls back to SignIn, as a plain error does.
        QTest::newRow("error after a session") << Auth::data(signedIn()).withError(failure()) << pinTrue << false
                                               << MiGate::Page::SignIn << false << false;
        QTest::newRow("no session") << Auth::data(signedOut()) << pinTrue << false << MiGate::Page::SignIn << false
                                    << false;
        // A lock without a session shows SignIn and no overlay: the lock only covers the chat.
        QTest::newRow("locked but signed out")
            << Auth::data(signedOut()) << pinTrue << true << MiGate::Page::SignIn << false << false;
        QTest::newRow("no pin stored") << Auth::data(signedIn()) << PinSet::data(false) << false
                                       << MiGate::Page::PinSetup << false << true;
        QTest::newRow("no pin, locked") << Auth::data(signedIn()) << PinSet::data(false) << true
                                        << MiGate::Page::PinSetup << false << true;
        // A PIN check that is still running or has failed shows the chat; only a known false leads
        // to PinSetup.
        QTest::newRow("pin check running")
            << Auth::data(signedIn()) << PinSet::loading() << false << MiGate::Page::Chat << false << true;
        QTest::newRow("pin check failed")
            << Auth::data(signedIn()) << PinSet::error(failure()) << false << MiGate::Page::Chat << false << true;
        QTest::newRow("pin set") << Auth::data(signedIn()) << pinTrue << false << MiGate::Page::Chat << false << true;
        QTest::newRow("pin set, locked") << Auth::data(signedIn()) << pinTrue << true << MiGate::Page::Chat << true
                                         << true;
        // Data turned loading keeps its signed-in session, so a refresh does not leave the chat.
        QTest::newRow("refreshing keeps the user")
            << Auth::data(signedIn()).toLoading() << pinTrue << false << MiGate::Page::Chat << false << true;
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
        // Locked before the gate is built, so that its first decision already sees the lock.
        if (locked)
            c.notifier(lockedProvider).lock();
        MiGate gate(c);
        QCOMPARE(gate.page(), page);
        QCOMPARE(gate.lockShown(), lockShown);
        // Neither provider is read by the test itself, so contains shows whether the gate started
        // them; the table expects this in every row with a session and in none without.
        QCOMPARE(c.contains(chatNotifyProvider), startsNotifierAndTray);
        QCOMPARE(c.contains(trayProvider), startsNotifierAndTray);
    }

    void lockingLaysTheUnlockScreenOverTheSameChat() {
        state::Container c({authStateProvider.overrideWithValue(Auth::data(signedIn())),
                            pinSetProvider.overrideWithValue(PinSet::data(true)),
                            trayProvider.overrideWithValue(nullptr)});
        MiGate gate(c);
        gate.resize(420, 760);
        auto* chat = gate.pageWidget();
        QCOMPARE(gate.page(), MiGate::Page::Chat);

        // The overlay covers the whole gate while the page widget stays the same object, so the
        // chat keeps its state under the lock.
        c.notifier(lockedProvider).lock();
        QTRY_VERIFY(gate.lockShown());
        QCOMPARE(gate.pageWidget(), chat);
        QCOMPARE(gate.lockOverlay()->geometry(), gate.rect());

        c.notifier(lockedProvider).unlock();
        QTRY_VERIFY(!gate.lockShown());
        QCOMPARE(gate.pageWidget(), chat);
    }

    // Keys as the keyboard sends them, through the window to whatever has the
    // focus: none of them may reach the chat under the lock.
    void theLockedChatTakesNoInput() {
        ChatStage s;
        QVERIFY(QTest::qWaitForWindowActive(&s.gate));
        QTRY_COMPARE(s.chat()->page(), MiChatScreen::Page::conversation);
        auto* field = s.chat()->composer()->field();
        field->setPlainText(QStringLiteral("draft"));
        field->setFocus();
        QTRY_VERIFY(field->hasFocus());
        // The gallery is open over it: it goes out of reach with the chat.
        QPointer<MiMediaDrawer> drawer = miShowMediaDrawer(s.chat(), s.c);
        QTRY_VERIFY(drawer->hasFocus());

        // And a reaction picker, a popup window above everything.
        QPointer<MiReactPicker> picker = new MiReactPicker([](const QString&) {}, s.chat());
        picker->popupAt(s.gate.mapToGlobal(QPoint(100, 100)));
        QVERIFY(QTest::qWaitForWindowExposed(picker));

        s.c.notifier(lockedProvider).lock();
        QVERIFY(s.gate.lockShown()); // at once, not a turn later
        QVERIFY(!picker || !picker->isVisible());
        QWidget* lock = s.gate.lockOverlay();
        QCOMPARE(QApplication::focusWidget(), lock);

        QWindow* window = s.gate.windowHandle();
        // Tab and Backtab would move focus, Ctrl+F would open the search bar, and Escape would
        // close the drawer; the checks after the loop confirm that none of these took effect.
        const QList<std::pair<Qt::Key, Qt::KeyboardModifiers>> keys{
            {Qt::Key_Tab, Qt::NoModifier},    {Qt::Key_Backtab, Qt::ShiftModifier}, {Qt::Key_Tab, Qt::NoModifier},
            {Qt::Key_F, Qt::ControlModifier}, {Qt::Key_X, Qt::NoModifier},          {Qt::Key_Return, Qt::NoModifier},
            {Qt::Key_Escape, Qt::NoModifier}, {Qt::Key_C, Qt::ControlModifier},     {Qt::Key_V, Qt::ControlModifier}};
        for (const auto& [key, modifiers] : keys) {
            QTest::keyClick(window, key, modifiers);
            // Processing events lets any posted focus change happen before focus is compared.
            QCoreApplication::processEvents();
            QCOMPARE(QApplication::focusWidget(), lock);
        }
        // A click where the composer lies lands on the lock screen.
        const QPoint composerAt = field->mapTo(&s.gate, field->rect().center());
        QTest::mouseClick(window, Qt::LeftButton, {}, composerAt);
        QCOMPARE(QApplication::focusWidget(), lock);
        // The focus cannot be moved there by a program either.
        field->setFocus();
        QCOMPARE(QApplication::focusWidget(), lock);

        QCOMPARE(field->toPlainText(), QStringLiteral("draft"));
        QVERIFY(!s.chat()->searchBar());
        QVERIFY(drawer && drawer->isOpen()); // Escape did not reach it

        // Unlocked, everything is as it was, the focus included.
        s.c.notifier(lockedProvider).unlock();
        QVERIFY(!s.gate.lockShown());
        // Focus returns to the drawer, which held it when the lock came.
        QTRY_VERIFY(drawer->hasFocus());
        QTest::keyClick(window, Qt::Key_Escape);
        // Escape now reaches the drawer, which is deleted, and focus falls back to the composer
        // with the draft unchanged.
        QTRY_VERIFY(!drawer);
        QTRY_VERIFY(field->hasFocus());
        QCOMPARE(field->toPlainText(), QStringLiteral("draft"));
    }

    // Off by default: every launch starts unlocked. On, a launch over a stored
    // PIN starts locked before anything of the chat is shown; without a PIN
    // the setup comes, and no unlock after it.
    void lockAtStartNeedsTheSwitchAndAPin_data() {
        QTest::addColumn<bool>("switchOn");
        QTest::addColumn<bool>("pinStored");
        QTest::addColumn<bool>("startsLocked");
        QTest::newRow("switch off") << false << true << false;
        QTest::newRow("switch on") << true << true << true;
        QTest::newRow("switch on, no PIN") << true << false << false;
    }
    void lockAtStartNeedsTheSwitchAndAPin() {
        QFETCH(bool, switchOn);
        QFETCH(bool, pinStored);
        QFETCH(bool, startsLocked);
        // The fake platform's preferences hold the switch; the container reads them through
        // platformProvider.
        Platform p;
        if (switchOn)
            p.preferences.values.insert(PcSettingsNotifier::kLockAtStartKey, true);
        state::Container c({platformProvider.overrideWithValue(&p.services),
                            authStateProvider.overrideWithValue(Auth::data(signedIn())),
                            trayProvider.overrideWithValue(nullptr)});
        // The PIN is written and awaited before the gate exists, so the gate's first PIN check can
        // find it.
        if (pinStored)
            QCoro::waitFor(c.read(lockStoreProvider)->set(QStringLiteral("1234")));
        MiGate gate(c);
        if (switchOn && pinStored)
            QVERIFY(gate.page() != MiGate::Page::Chat || gate.lockShown()); // never the bare chat
        QTRY_VERIFY(c.read(pinSetProvider).isData());
        QTRY_COMPARE(gate.page(), pinStored ? MiGate::Page::Chat : MiGate::Page::PinSetup);
        QCOMPARE(gate.lockShown(), startsLocked);
        QCOMPARE(c.read(lockedProvider), startsLocked);
        if (pinStored)
            return;
        // The setup saves a PIN: the chat follows, not a request for that PIN.
        QCoro::waitFor(c.read(lockStoreProvider)->set(QStringLiteral("1234")));
        // Invalidating makes pinSetProvider check again and find the PIN just saved; the
        // lock-at-start switch does not lock at this point.
        c.invalidate(pinSetProvider);
        QTRY_COMPARE(gate.page(), MiGate::Page::Chat);
        QVERIFY(!gate.lockShown());
    }

    void followsSignInAndSignOut() {
        std::function<void(supabase::AuthState)> push;
        // The stream is first built when the gate reads auth, and that is when push is set; pushes
        // are only made after the gate exists.
        state::Container c({authStateProvider.overrideWith([&push](const state::StreamRef<supabase::AuthState>& ref) {
                                push = [ref](supabase::AuthState s) { ref.push(std::move(s)); };
                            }),
                            pinSetProvider.overrideWithValue(PinSet::data(true)),
                            trayProvider.overrideWithValue(nullptr)});
        MiGate gate(c);
        QCOMPARE(gate.page(), MiGate::Page::Loading);
        // An initial session without a user ends loading and shows SignIn.
        push({supabase::AuthChangeEvent::InitialSession, std::nullopt});
        QTRY_COMPARE(gate.page(), MiGate::Page::SignIn);
        push(signedIn());
        QTRY_COMPARE(gate.page(), MiGate::Page::Chat);
        c.notifier(lockedProvider).lock();
        QTRY_VERIFY(gate.lockShown());
        // Signing out drops both the chat and its lock overlay.
        push(signedOut());
        QTRY_COMPARE(gate.page(), MiGate::Page::SignIn);
        QVERIFY(!gate.lockShown());
        // The tray, started when the user signed in, stays in the container.
        QVERIFY(c.contains(trayProvider)); // lives on after sign-out
    }
};

QTEST_MAIN(GateTest)
#include "tst_gate.moc"
