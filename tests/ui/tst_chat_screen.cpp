/*
 * Drives MiChatScreen through a state::Container whose chat provider is replaced by FakeChat,
 * which builds from the globals gBuild and gState, while the current user, partner and couple
 * providers hold fixed values. Each test sets those globals before it constructs a Fixture,
 * because FakeChat reads them whenever the provider builds; init resets them before every test.
 * After that, changes go through Fixture::setState, which replaces the notifier's state and runs
 * the event loop twice so the screen can rebuild. The tests check the page shown, grouping and day
 * lines, scroll position in the virtualised ui::IndexedListView, menus and pickers, and the
 * bubble's own labelling and layout rules.
 */
#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QCoroTimer>
#include <QGuiApplication>
#include <QMenu>
#include <QTest>

#include <state/state.h>
#include <ui/indexed_list_view.h>

#include "auth/auth_providers.h"
#include "chat/chat_providers.h"
#include "chat/chat_screen.h"
#include "chat/widgets/composer.h"
#include "chat/widgets/media_drawer.h"
#include "chat/widgets/message_bubble.h"
#include "lock/lock_providers.h"
#include "notify/unread.h"
#include "session/session_providers.h"
#include "settings/settings_sheet.h"

// Registers MiSendState as a meta-type so statusLine_data can use it as a column type.
Q_DECLARE_METATYPE(MiSendState)

namespace {
const QString kMe = QStringLiteral("me");
const QString kPartner = QStringLiteral("partner");

// data builds from gState, fail throws from build, and hang sleeps an hour, which keeps the screen
// loading for the whole test.
enum class Build { data, fail, hang };
Build gBuild = Build::data;
// Read by FakeChat::build when the provider builds; each test sets it before making a Fixture.
MiChatState gState;

/// The conversation state without a backend: whatever gState holds.
class FakeChat : public ChatNotifier {
  public:
    QCoro::Task<MiChatState> build(state::Ref) override {
        if (gBuild == Build::hang)
            co_await QCoro::sleepFor(std::chrono::hours(1));
        if (gBuild == Build::fail)
            throw std::runtime_error("first page failed");
        // Returns a copy of gState as it is when build runs; later changes reach the screen
        // through Fixture::setState, not through this global.
        MiChatState s = gState;
        co_return s;
    }
};

QDateTime at(int day, int hour, int minute) {
    // Every test date is in March 2024; day 5 is a Tuesday and day 6 a Wednesday, which the
    // expected day-line texts rely on.
    return QDateTime(QDate(2024, 3, day), QTime(hour, minute));
}

MiMessagePtr message(const QString& id, const std::optional<QString>& sender, const QDateTime& when,
                     const QString& body = QStringLiteral("안녕"), MiSendState sendState = MiSendState::sent) {
    auto m = std::make_shared<MiMessage>();
    m->id = id;
    m->senderId = sender;
    m->createdAt = MiInstant::fromDateTime(when);
    m->body = body;
    m->sendState = sendState;
    return m;
}

/// `count` alternating messages a minute apart, newest first.
QList<MiMessagePtr> history(int count, int firstMinute = 0) {
    QList<MiMessagePtr> out;
    // Counts down from the oldest index so the list comes out newest first. Consecutive messages
    // are 10 minutes apart, counted from 08:00 on day 5: count 3 gives minutes 20, 10, 0 with ids
    // m20, m10, m0, and odd i (m10) is mine. history(5, -100) gives minutes -60 down to -100, all
    // before 08:00.
    for (int i = count - 1; i >= 0; --i) {
        const int minute = firstMinute + i * 10;
        out.append(message(QStringLiteral("m%1").arg(minute), i % 2 ? kMe : kPartner, at(5, 8, 0).addSecs(minute * 60),
                           QStringLiteral("말 %1").arg(minute)));
    }
    return out;
}

MiChatState chatWith(QList<MiMessagePtr> messages, bool hasMore = false) {
    MiChatState s;
    s.messages = std::move(messages);
    // hasMore marks that older pages exist; only then does the screen ask for more history near
    // the oldest row.
    s.hasMore = hasMore;
    return s;
}

supabase::User me() {
    supabase::User u;
    u.id = kMe;
    return u;
}

struct Fixture {
    // By default the partner has a profile, there is no couple and the screen is 700 by 480; tests
    // that need other widths or couple data pass them here.
    explicit Fixture(std::optional<MiProfile> partner = MiProfile{kPartner, QStringLiteral("지민")},
                     std::optional<MiCouple> couple = std::nullopt, QSize size = {700, 480})
        : container({chatProvider.overrideWith([] { return std::make_unique<FakeChat>(); }),
                     currentUserProvider.overrideWithValue(me()), partnerProvider.overrideWithValue(partner),
                     myCoupleProvider.overrideWithValue(state::AsyncValue<std::optional<MiCouple>>::data(couple))}) {
        // The screen reads from the container given here, so it must not outlive it.
        screen = std::make_unique<MiChatScreen>(container);
        screen->resize(size);
        screen->show();
    }
    // Resets the screen explicitly, so it is destroyed while the container it reads from still
    // exists.
    ~Fixture() { screen.reset(); }

    void setState(MiChatState next) {
        container.notifier(chatProvider).setState(state::AsyncValue<MiChatState>::data(std::move(next)));
        QCoreApplication::processEvents(); // the screen rebuilds on the next turn
        // Both passes run before setState returns, so a test can check the screen right after it
        // without waiting.
        QCoreApplication::processEvents();
    }
    ui::IndexedListView* list() const { return screen->listView(); }
    // value() reads the data of the provider's AsyncValue; the tests call it only once the
    // conversation page is showing.
    MiChatState current() { return container.read(chatProvider).value(); }

    state::Container container;
    std::unique_ptr<MiChatScreen> screen;
};
} // namespace

class ChatScreenTest : public QObject {
    Q_OBJECT
  private slots:
    void init() {
        // Every test starts with a screen that builds successfully into an empty conversation
        // unless it sets the globals itself.
        gBuild = Build::data;
        gState = MiChatState{};
    }

    void showsTheConversationsState_data() {
        QTest::addColumn<int>("build");
        QTest::addColumn<int>("messages");
        QTest::addColumn<int>("page");
        QTest::addColumn<bool>("empty");
        // hang keeps the screen loading and fail shows the error page; on both pages neither the
        // top bar nor the composer is visible.
        QTest::newRow("loading") << int(Build::hang) << 0 << int(MiChatScreen::Page::loading) << false;
        QTest::newRow("failed") << int(Build::fail) << 0 << int(MiChatScreen::Page::error) << false;
        QTest::newRow("empty") << int(Build::data) << 0 << int(MiChatScreen::Page::conversation) << true;
        QTest::newRow("messages") << int(Build::data) << 3 << int(MiChatScreen::Page::conversation) << false;
    }
    void showsTheConversationsState() {
        QFETCH(int, build);
        QFETCH(int, messages);
        QFETCH(int, page);
        QFETCH(bool, empty);
        gBuild = static_cast<Build>(build);
        gState = chatWith(history(messages));
        Fixture f;
        // Waits first, so FakeChat can finish or throw before QTRY_COMPARE starts polling the
        // page.
        QTest::qWait(20);
        QTRY_COMPARE(int(f.screen->page()), page);
        if (f.screen->page() == MiChatScreen::Page::conversation) {
            QCOMPARE(f.screen->showsEmpty(), empty);
            QVERIFY(f.screen->topBar()->isVisible());
            QVERIFY(f.screen->composer()->isVisible());
            // Exactly one row per message: with hasMore false no spinner row is added, and an
            // empty thread has no rows at all.
            QCOMPARE(f.list()->rows()->count(), messages);
        } else {
            QVERIFY(!f.screen->topBar()->isVisible());
            QVERIFY(!f.screen->composer()->isVisible());
        }
    }

    // Rows released far off-screen are made again when they come back; they
    // used to come back unlaid-out and paint nothing.
    void rowsScrolledFarAwayAndBackAreDrawnAgain() {
        // Three hundred rows, so scrolling to row 299 moves far past the rows shown at first,
        // which the list may release.
        gState = chatWith(history(300));
        Fixture f;
        QTRY_COMPARE(f.screen->page(), MiChatScreen::Page::conversation);
        QTest::qWait(50);
        const auto drawn = [&f] { return f.list()->viewport()->grab().toImage(); };
        const QImage before = drawn();
        // Lays out every row first, so the scroll below measures real heights; the viewport
        // grabbed after scrolling away and back must equal the first grab pixel for pixel.
        f.list()->layoutPendingRows();
        f.list()->scrollToIndex(299, 1.0, false);
        QTest::qWait(50);
        f.list()->scrollToBottom(false);
        QTest::qWait(50);
        QCOMPARE(drawn(), before);
    }

    // The gate builds the screen in containers without a backend.
    void aContainerWithoutBackendShowsTheFailure() {
        // A container with no overrides has no FakeChat, so the chat provider's build fails and
        // the screen must still reach its error page.
        state::Container bare;
        MiChatScreen screen(bare);
        screen.show();
        QTRY_COMPARE(screen.page(), MiChatScreen::Page::error);
    }

    void topBarShowsThePartnerOnlyWhenNarrow_data() {
        QTest::addColumn<bool>("partner");
        QTest::addColumn<bool>("couple");
        QTest::addColumn<int>("width");
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<bool>("wide");
        // 759 is the widest narrow size and 760 the narrowest wide one, so the two rows pin the
        // threshold; the texts are the avatar letter, the name and the days together.
        QTest::newRow("narrow, partner, 100 days")
            << true << true << 759
            << QStringList{QStringLiteral("지"), QStringLiteral("지민"), QStringLiteral("100일째 함께")} << false;
        // Without a partner profile the avatar shows "?" and the name a placeholder; without a
        // couple the days line has no count.
        QTest::newRow("no profile, no couple")
            << false << false << 600
            << QStringList{QStringLiteral("?"), QStringLiteral("연결 중…"), QStringLiteral("함께")} << false;
        QTest::newRow("exactly 760 is wide")
            << true << true << 760
            << QStringList{QStringLiteral("지"), QStringLiteral("지민"), QStringLiteral("100일째 함께")} << true;
    }
    void topBarShowsThePartnerOnlyWhenNarrow() {
        QFETCH(bool, partner);
        QFETCH(bool, couple);
        QFETCH(int, width);
        QFETCH(QStringList, texts);
        QFETCH(bool, wide);
        std::optional<MiCouple> c;
        if (couple) {
            c = MiCouple{};
            // The couple started 99 days and 1 ms ago (99 × 24 × 3600 × 10^6 µs plus 1000 µs),
            // which the bar counts as the 100th day.
            c->startedAt = MiInstant::fromMicros(MiInstant::now().micros() - 99LL * 24 * 3600 * 1000 * 1000 - 1000);
        }
        std::optional<MiProfile> p;
        if (partner)
            p = MiProfile{kPartner, QStringLiteral("지민")};
        Fixture f(p, c, QSize(width, 500));
        QTRY_COMPARE(f.screen->page(), MiChatScreen::Page::conversation);
        QCOMPARE(f.screen->isWide(), wide);
        QCOMPARE(f.screen->topBarTexts(), texts);
        const auto buttons = f.screen->topBar()->findChildren<QAbstractButton*>();
        QStringList tips;
        for (auto* b : buttons)
            tips << b->toolTip();
        // The four tooltips are compared in the order findChildren returns the buttons.
        QCOMPARE(tips, (QStringList{QStringLiteral("대화 검색"), QStringLiteral("사진과 영상"),
                                    QStringLiteral("미레온 잠그기"), QStringLiteral("설정")}));
    }

    void barButtonsLockAndOpenTheSettings() {
        Fixture f;
        QTRY_COMPARE(f.screen->page(), MiChatScreen::Page::conversation);
        // Clicks every button in the top bar whose tooltip matches, so a wrong tooltip clicks
        // nothing and the checks after it fail.
        auto click = [&](const QString& tip) {
            for (auto* b : f.screen->topBar()->findChildren<QAbstractButton*>())
                if (b->toolTip() == tip)
                    b->click();
        };
        click(QStringLiteral("설정"));
        QTRY_VERIFY(f.screen->findChild<MiSettingsDialog*>());
        f.screen->findChild<MiSettingsDialog*>()->reject();
        QTRY_VERIFY(!f.screen->findChild<MiSettingsDialog*>());
        click(QStringLiteral("미레온 잠그기"));
        // Checked with no wait: the lock button must set lockedProvider during the click.
        QVERIFY(f.container.read(lockedProvider));
    }

    void photosButtonOpensTheDrawerOverTheScreen() {
        Fixture f;
        QTRY_COMPARE(f.screen->page(), MiChatScreen::Page::conversation);
        f.screen->activateWindow();
        // The window must be active so that focusWidget below reports real keyboard focus.
        QVERIFY(QTest::qWaitForWindowActive(f.screen.get()));
        for (auto* b : f.screen->topBar()->findChildren<QAbstractButton*>())
            if (b->toolTip() == QStringLiteral("사진과 영상"))
                b->click();
        QPointer<MiMediaDrawer> drawer = f.screen->findChild<MiMediaDrawer*>();
        QVERIFY(drawer && drawer->isOpen());
        // The drawer covers the whole screen, the same rect.
        QCOMPARE(drawer->geometry(), f.screen->rect());
        // The screen's own shortcuts do not act beneath the drawer.
        QCOMPARE(QApplication::focusWidget(), drawer.data());
        // Ctrl+F opens the screen's search bar elsewhere; sent while the drawer holds focus, it
        // must open nothing.
        QTest::keyClick(drawer, Qt::Key_F, Qt::ControlModifier);
        QVERIFY(!f.screen->searchBar());
        QTest::keyClick(drawer, Qt::Key_Escape);
        // The QPointer turns null once the drawer is deleted, which Escape causes.
        QTRY_VERIFY(!drawer);
        // The focus goes back to where it was.
        QCOMPARE(QApplication::focusWidget(), f.screen->composer()->field());
    }

    // Rows, newest first:
    //  0: mine 00:03 (day 6)       tail
    //  1: partner 00:01 (day 6)    tail, day line (new day although within the group's minutes)
    //  2: partner 23:59 (day 5)    not a tail: the day line does not break the group
    //  3: partner 23:57 (day 5)    not a tail, day line (oldest loaded)
    void groupsMessagesAndDrawsDayLines() {
        auto mine = message(QStringLiteral("d"), kMe, at(6, 0, 3));
        gState = chatWith({mine, message(QStringLiteral("c"), kPartner, at(6, 0, 1)),
                           message(QStringLiteral("b"), kPartner, at(5, 23, 59)),
                           message(QStringLiteral("a"), kPartner, at(5, 23, 57))});
        gState.partnerReadAt = mine->createdAt; // equal counts as read
        Fixture f;
        QTRY_COMPARE(f.screen->page(), MiChatScreen::Page::conversation);
        struct Expect {
            bool mine, tail;
            std::optional<QString> day;
        };
        // Row 0's day is nullopt because it shares day 6 with row 1; row 3, the oldest loaded,
        // always gets a day line.
        const QList<Expect> rows{{true, true, std::nullopt},
                                 {false, true, QStringLiteral("2024년 3월 6일 수요일")},
                                 {false, false, std::nullopt},
                                 {false, false, QStringLiteral("2024년 3월 5일 화요일")}};
        for (int i = 0; i < rows.size(); ++i) {
            const auto* b = f.screen->bubbleAt(i);
            QVERIFY(b);
            QCOMPARE(b->mine(), rows[i].mine);
            QCOMPARE(b->tail(), rows[i].tail);
            QCOMPARE(b->showsMeta(), rows[i].tail);
            // A tail row leaves 8 px below it and a row inside a group 2 px.
            QCOMPARE(b->gapBelow(), rows[i].tail ? 8 : 2);
            QCOMPARE(f.screen->dayLineAt(i), rows[i].day);
        }
        // Row 0 reads as read because partnerReadAt equals its createdAt.
        QCOMPARE(f.screen->bubbleAt(0)->statusText(), QStringLiteral("읽음"));

        // A newer message of mine joins the group: the old tail loses its time.
        auto next = gState;
        // Message e at 00:04 is newer than the partner's read time of 00:03, so the new tail has
        // no read status.
        next.messages.prepend(message(QStringLiteral("e"), kMe, at(6, 0, 4)));
        f.setState(next);
        QTRY_COMPARE(f.list()->rows()->count(), 5);
        QVERIFY(f.screen->bubbleAt(0)->tail());
        QVERIFY(!f.screen->bubbleAt(1)->tail());
        QVERIFY(!f.screen->bubbleAt(1)->showsMeta());
        QCOMPARE(f.screen->bubbleAt(0)->statusText(), QString()); // sent after the partner's read time
    }

    void asksForOlderHistoryNearTheOldestMessage() {
        gState = chatWith(history(10), true);
        // Only 250 px high, so just the newest rows fit and rows 4 and up start out of view.
        Fixture f(MiProfile{kPartner, QStringLiteral("지민")}, std::nullopt, QSize(700, 250));
        QTRY_COMPARE(f.screen->page(), MiChatScreen::Page::conversation);
        QTRY_VERIFY(f.list()->visibleIndices().last >= 0);
        QVERIFY2(f.list()->visibleIndices().last < 4, "the fixture must show only the newest rows");
        QVERIFY(!f.current().loadingMore);

        // Checked with no wait after the scroll: bringing row 4, near the oldest, into view must
        // set loadingMore during the scroll itself.
        f.list()->scrollToIndex(4, 0.9, false);
        QVERIFY(f.list()->visibleIndices().last >= 4);
        QVERIFY(f.current().loadingMore);
        // Ten messages plus the spinner row shown at the top while the older page loads.
        QTRY_COMPARE(f.list()->rows()->count(), 11); // the spinner on top
    }

    void scrollingThroughAThousandMessagesCreatesNoWidgets() {
        gState = chatWith(history(1000));
        Fixture f;
        QTRY_COMPARE(f.screen->page(), MiChatScreen::Page::conversation);
        QTRY_COMPARE(f.list()->rows()->count(), 1000);
        // Counted before scrolling: rows are painted, not built as widgets, so the count must not
        // grow over the 40 jumps below.
        const auto widgets = f.screen->findChildren<QWidget*>().size();
        for (int i = 0; i < 1000; i += 25) {
            f.list()->scrollToIndex(i, 0.5, false);
            f.list()->viewport()->repaint();
        }
        // The largest offset shows the top of the list, and with it index 999, the oldest message.
        f.list()->setScrollOffset(f.list()->maxScrollOffset());
        f.list()->viewport()->repaint();
        QCOMPARE(f.list()->visibleIndices().last, 999);
        QCOMPARE(f.screen->findChildren<QWidget*>().size(), widgets);
    }

    // A new message repaints the thread, not the top bar above it: the screen
    // sets the bar again for every change, and only what differs is redrawn.
    void aNewMessageLeavesTheTopBarAlone() {
        gState = chatWith(history(20));
        MiCouple couple;
        // The couple started nine days ago, so the bar shows a days text that the new message must
        // not make it paint again.
        couple.startedAt = MiInstant::fromMicros(MiInstant::now().micros() - 9LL * 24 * 3600 * 1000 * 1000);
        Fixture f(MiProfile{kPartner, QStringLiteral("지민")}, couple, QSize(800, 500));
        QTRY_COMPARE(f.screen->page(), MiChatScreen::Page::conversation);
        QVERIFY(QTest::qWaitForWindowExposed(f.screen.get()));
        QCoreApplication::processEvents();

        struct PaintCount : QObject {
            int count = 0;
            // Counts Paint events on each child of the bar; returning false lets every event
            // through unchanged.
            bool eventFilter(QObject*, QEvent* e) override {
                count += e->type() == QEvent::Paint ? 1 : 0;
                return false;
            }
        } bar;
        for (auto* w : f.screen->topBar()->findChildren<QWidget*>())
            w->installEventFilter(&bar);
        auto next = f.current();
        next.messages.prepend(message(QStringLiteral("new"), kPartner, at(6, 9, 0), QStringLiteral("새 말")));
        f.setState(next);
        QTRY_COMPARE(f.list()->rows()->count(), 21);
        // Gives pending paints time to happen, so a repaint of the bar would be counted before the
        // check.
        QTest::qWait(50);
        QCOMPARE(bar.count, 0);
        QCOMPARE(f.screen->topBarTexts().value(1), QStringLiteral("지민"));
    }

    void aMessageReplacedMidThreadIsLaidOutAgain() {
        auto messages = history(100);
        gState = chatWith(messages);
        Fixture f;
        QTRY_COMPARE(f.list()->rows()->count(), 100);
        f.list()->scrollToIndex(50, 0.5, false);
        const int before = f.list()->rowHeight(50);

        // A new object with one more reaction, so the row must be laid out again and grow taller;
        // the height is checked right after setState.
        auto reacted = std::make_shared<MiMessage>(*messages[50]); // a new object, as a reaction brings
        reacted->reactions = {MiReaction{QStringLiteral("❤️")}};
        messages[50] = reacted;
        f.setState(chatWith(messages));
        QVERIFY(f.list()->rowHeight(50) > before);
    }

    void keepsTheReadingPositionWhileScrolledUp() {
        gState = chatWith(history(30));
        Fixture f;
        QTRY_COMPARE(f.screen->page(), MiChatScreen::Page::conversation);
        // Scrolls 300 px up from the newest rows; the watched row is the one after the first
        // visible row, tracked by id and screen position.
        f.list()->setScrollOffset(300);
        const int watched = f.list()->visibleIndices().first + 1;
        const QString id = f.current().messages[watched]->id;
        const int top = f.list()->rowRect(watched).top();

        auto next = f.current();
        // Prepending makes the new message index 0, so the watched message moves to watched + 1
        // and must stay at the same y.
        next.messages.prepend(message(QStringLiteral("new"), kPartner, at(5, 23, 0)));
        f.setState(next);
        QTRY_COMPARE(f.list()->rows()->count(), 31);
        QCOMPARE(f.current().messages[watched + 1]->id, id);
        QCOMPARE(f.list()->rowRect(watched + 1).top(), top);

        // An older page appended on top moves nothing either.
        next = f.current();
        // history(5, -100) gives five messages before 08:00 on day 5, older than all the others,
        // so they are appended at the oldest end.
        next.messages.append(history(5, -100));
        f.setState(next);
        QTRY_COMPARE(f.list()->rows()->count(), 36);
        QCOMPARE(f.list()->rowRect(watched + 1).top(), top);

        // At the bottom a new message comes into view.
        f.list()->scrollToBottom(false);
        next = f.current();
        next.messages.prepend(message(QStringLiteral("newer"), kPartner, at(5, 23, 5)));
        f.setState(next);
        QTRY_COMPARE(f.list()->rows()->count(), 37);
        // At the bottom the list follows the new message instead of holding its position, so index
        // 0 is the first visible row.
        QVERIFY(f.list()->isAtBottom());
        QCOMPARE(f.list()->visibleIndices().first, 0);
    }

    // The unread count learns from the thread whether the newest message is
    // in view: scrolled up into the history it is not.
    void tellsTheUnreadCountWhetherTheNewestIsInView() {
        gState = chatWith(history(30));
        Fixture f;
        QTRY_COMPARE(f.screen->page(), MiChatScreen::Page::conversation);
        // The unread notifier is the same one the screen updates, so scrolling changes
        // newestInView seen here.
        auto& unread = f.container.notifier(unreadProvider);
        f.list()->setScrollOffset(300);
        QTRY_VERIFY(!unread.newestInView());
        f.list()->scrollToBottom(false);
        QTRY_VERIFY(unread.newestInView());
    }

    void optimisticMessageReplacedInPlace() {
        gState = chatWith(history(5));
        Fixture f;
        QTRY_COMPARE(f.screen->page(), MiChatScreen::Page::conversation);
        auto pending =
            message(QStringLiteral("pending:1"), kMe, at(5, 9, 0), QStringLiteral("보낼 말"), MiSendState::sending);
        // The pending copy and the stored one share clientId c1 while id changes from pending:1 to
        // s1; the row count staying at 6 shows the row was replaced, not added.
        std::const_pointer_cast<MiMessage>(pending)->clientId = QStringLiteral("c1");
        auto next = f.current();
        next.messages.prepend(pending);
        f.setState(next);
        QTRY_COMPARE(f.screen->bubbleAt(0)->statusText(), QStringLiteral("보내는 중"));
        auto stored = std::make_shared<MiMessage>(*pending);
        stored->id = QStringLiteral("s1");
        stored->sendState = MiSendState::failed;
        next.messages[0] = stored;
        f.setState(next);
        QTRY_COMPARE(f.screen->bubbleAt(0)->statusText(), QStringLiteral("실패"));
        QCOMPARE(f.list()->rows()->count(), 6);
    }

    void jumpScrollsToTheMessageAndLightsItUpOnce() {
        gState = chatWith(history(30));
        Fixture f;
        QTRY_COMPARE(f.screen->page(), MiChatScreen::Page::conversation);
        const auto target = f.current().messages[25];
        // The task is kept in jump so it goes on running; its highlight is set to the target, then
        // cleared within the 4000 ms allowed below.
        auto jump = f.screen->_jumpTo(target);
        QTRY_COMPARE(f.container.read(miHighlightProvider), std::optional<QString>(target->id));
        const auto visible = f.list()->visibleIndices();
        QVERIFY(visible.first <= 25 && 25 <= visible.last);
        QTRY_COMPARE_WITH_TIMEOUT(f.container.read(miHighlightProvider), std::optional<QString>(), 4000);

        // A later jump's highlight survives the earlier jump's clearing.
        auto& highlight = f.container.notifier(miHighlightProvider);
        highlight.set(QStringLiteral("later"));
        // clearIf clears only when the highlight holds that id; with "later" held, clearing the
        // old target's id changes nothing.
        highlight.clearIf(target->id);
        QCOMPARE(f.container.read(miHighlightProvider), std::optional<QString>(QStringLiteral("later")));
    }

    void jumpToAnUnreachableMessageEndsWithoutScrolling() {
        // hasMore is false, so the screen has no older page to load.
        gState = chatWith(history(30)); // no older history
        Fixture f;
        QTRY_COMPARE(f.screen->page(), MiChatScreen::Page::conversation);
        const int offset = f.list()->scrollOffset();
        // Message far is not in the loaded history, so the jump finishes without scrolling and
        // without setting a highlight.
        QCoro::waitFor(f.screen->_jumpTo(message(QStringLiteral("far"), kPartner, at(1, 8, 0))));
        QCOMPARE(f.list()->scrollOffset(), offset);
        QCOMPARE(f.container.read(miHighlightProvider), std::optional<QString>());
    }

    void rightClickOnABubbleOpensTheReactionPicker() {
        gState = chatWith(history(3));
        auto deleted = message(QStringLiteral("gone"), kPartner, at(5, 9, 0));
        // The deleted message becomes row 0; a right click on it must not open the picker.
        std::const_pointer_cast<MiMessage>(deleted)->deletedAt = deleted->createdAt;
        gState.messages.prepend(deleted);
        Fixture f;
        QTRY_COMPARE(f.screen->page(), MiChatScreen::Page::conversation);
        QTRY_VERIFY(f.list()->visibleIndices().last >= 1);
        auto rightClick = [&](int index, bool onBubble) {
            const QRect row = f.list()->rowRect(index);
            const auto* b = f.screen->bubbleAt(index);
            // On the bubble: 26 px in from the row's left, at the middle of the body above the gap
            // below it, where the partner's bubble sits. Beside it: the middle of the viewport
            // just above the row's bottom.
            const QPoint local =
                onBubble ? row.topLeft() + QPoint(26, row.height() - b->bodyRect().height() / 2 - b->gapBelow())
                         : QPoint(f.list()->viewport()->width() / 2, row.bottom() - 1);
            QContextMenuEvent event(QContextMenuEvent::Mouse, local, f.list()->viewport()->mapToGlobal(local));
            QCoreApplication::sendEvent(f.list()->viewport(), &event);
            auto* picker = f.screen->findChild<MiReactPicker*>();
            const bool opened = picker && picker->isVisible();
            // Closes the picker, so each call starts with none open and the next check sees only
            // its own picker.
            if (picker)
                picker->close();
            QCoreApplication::processEvents();
            return opened;
        };
        // A long press on the bubble opens it too.
        {
            const QRect row = f.list()->rowRect(1);
            const auto* b = f.screen->bubbleAt(1);
            const QPoint on = row.topLeft() + QPoint(26, row.height() - b->bodyRect().height() / 2 - b->gapBelow());
            // The press is held until the picker exists, so it is the long press, not the release,
            // that opens it.
            QTest::mousePress(f.list()->viewport(), Qt::LeftButton, {}, on);
            QTRY_VERIFY(f.screen->findChild<MiReactPicker*>());
            QTest::mouseRelease(f.list()->viewport(), Qt::LeftButton, {}, on);
            f.screen->findChild<MiReactPicker*>()->close();
            QTRY_VERIFY(!f.screen->findChild<MiReactPicker*>());
        }
        QVERIFY(!rightClick(0, true));  // deleted: no picker
        QVERIFY(rightClick(1, true));   // the partner's bubble on the left
        QVERIFY(!rightClick(1, false)); // beside the bubble
    }

    // A failed message offers to be sent again or removed: a click on its
    // failed mark and a right click on it open the same menu.
    void aFailedMessageOpensItsResendMenu() {
        gState = chatWith(history(2));
        auto failed =
            message(QStringLiteral("pending:k"), kMe, at(5, 9, 0), QStringLiteral("못 간 말"), MiSendState::failed);
        std::const_pointer_cast<MiMessage>(failed)->clientId = QStringLiteral("k");
        gState.messages.prepend(failed);
        Fixture f;
        QTRY_COMPARE(f.screen->page(), MiChatScreen::Page::conversation);
        QTRY_VERIFY(f.list()->visibleIndices().last >= 0);
        const auto* b = f.screen->bubbleAt(0);
        QCOMPARE(b->statusText(), QStringLiteral("실패"));
        const QRect row = f.list()->rowRect(0);
        // The meta rect is in bubble coordinates; moving it by the row's corner and 16 px in x
        // gives viewport coordinates, the same 16 px used for the bubble below.
        const QRect mark = b->metaRect().translated(row.topLeft() + QPoint(16, 0));
        auto menuTexts = [&] {
            QStringList texts;
            // Looks the menu up by its object name and closes it after reading, so the second
            // check starts with no menu open.
            auto* menu = f.screen->findChild<QMenu*>(QStringLiteral("miFailedMenu"));
            if (menu && menu->isVisible())
                for (auto* action : menu->actions())
                    texts << action->text();
            if (menu)
                menu->close();
            QCoreApplication::processEvents();
            return texts;
        };
        const QStringList offered{QStringLiteral("다시 보내기"), QStringLiteral("삭제")};
        QTest::mouseClick(f.list()->viewport(), Qt::LeftButton, {}, mark.center());
        QCOMPARE(menuTexts(), offered);
        QTRY_VERIFY(!f.screen->findChild<QMenu*>(QStringLiteral("miFailedMenu")));

        const QPoint onBubble = row.topLeft() + QPoint(16 + b->bodyRect().center().x(), b->bodyRect().center().y());
        QContextMenuEvent event(QContextMenuEvent::Mouse, onBubble, f.list()->viewport()->mapToGlobal(onBubble));
        QCoreApplication::sendEvent(f.list()->viewport(), &event);
        QCOMPARE(menuTexts(), offered);
        // The failed message has no stored id, so the right click offers only the failed menu and
        // no reaction picker.
        QVERIFY(!f.screen->findChild<MiReactPicker*>()); // nothing stored to react to
    }

    void draggingOverABubbleSelectsItsTextForCopying() {
        gState = chatWith({message(QStringLiteral("a"), kPartner, at(5, 9, 0), QStringLiteral("안녕 반가워"))});
        Fixture f;
        QTRY_COMPARE(f.screen->page(), MiChatScreen::Page::conversation);
        QTRY_VERIFY(f.list()->visibleIndices().last >= 0);
        const auto* b = f.screen->bubbleAt(0);
        const QRect row = f.list()->rowRect(0);
        const int y = row.bottom() - b->gapBelow() - b->bodyRect().height() / 2;
        // Starts 1 px inside the text's horizontal padding and ends 40 px past the bubble's right
        // edge, so the drag covers the whole text.
        const QPoint start(16 + b->bodyRect().left() + MiMessageBubble::kPadH + 1, y);
        const QPoint end(16 + b->bodyRect().right() + 40, y);
        auto* viewport = f.list()->viewport();
        QTest::mousePress(viewport, Qt::LeftButton, {}, start);
        QTest::mouseMove(viewport, end);
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, end);
        QCOMPARE(f.screen->selectedText(), QStringLiteral("안녕 반가워"));
        // Ctrl+C goes to the list, not to the viewport, and puts the selected text on the
        // clipboard.
        QTest::keyClick(f.list(), Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("안녕 반가워"));

        // A click elsewhere drops the selection.
        QTest::mouseClick(viewport, Qt::LeftButton, {}, start);
        QCOMPARE(f.screen->selectedText(), QString());
    }

    void pickerHandsOnlyAChosenEmoji() {
        QStringList picked;
        QWidget host;
        auto* picker = new MiReactPicker([&](const QString& e) { picked << e; }, &host);
        picker->popupAt(QPoint(200, 200));
        QVERIFY(QTest::qWaitForWindowExposed(picker));
        // Escape closes the picker without a choice, so the callback must not run.
        QTest::keyClick(picker, Qt::Key_Escape);
        QVERIFY(picked.isEmpty());

        picker = new MiReactPicker([&](const QString& e) { picked << e; }, &host);
        picker->popupAt(QPoint(200, 200));
        QVERIFY(QTest::qWaitForWindowExposed(picker));
        // The guard turns null once the picker is deleted after a pick, which QTRY_VERIFY waits
        // for.
        QPointer<MiReactPicker> guard(picker);
        for (int i = 0; i < 5; ++i)
            QCOMPARE(picker->button(i)->toolTip(), kMiReactions[i]);
        QTest::mouseClick(picker->button(1), Qt::LeftButton);
        // button(1) is the second entry in kMiReactions, whose tooltip is checked above, and the
        // callback gets exactly that one emoji.
        QCOMPARE(picked, QStringList{QStringLiteral("😂")});
        QTRY_VERIFY(!guard);
    }

    // ---- the bubble's own rules ----

    void timeAndDayLabels_data() {
        QTest::addColumn<QTime>("time");
        QTest::addColumn<QString>("label");
        // Midnight and noon both read 12, on the morning and afternoon sides, and hours after noon
        // count from 1.
        QTest::newRow("00:05") << QTime(0, 5) << QStringLiteral("오전 12:05");
        QTest::newRow("00:00") << QTime(0, 0) << QStringLiteral("오전 12:00");
        QTest::newRow("11:59") << QTime(11, 59) << QStringLiteral("오전 11:59");
        QTest::newRow("12:00") << QTime(12, 0) << QStringLiteral("오후 12:00");
        QTest::newRow("13:07") << QTime(13, 7) << QStringLiteral("오후 1:07");
    }
    void timeAndDayLabels() {
        QFETCH(QTime, time);
        QFETCH(QString, label);
        QCOMPARE(miTimeLabel(MiInstant::fromDateTime(QDateTime(QDate(2024, 3, 5), time))), label);
        QCOMPARE(miDayLabel(QDate(2024, 3, 5)), QStringLiteral("2024년 3월 5일 화요일"));
        QCOMPARE(miDayLabel(QDate(2024, 3, 10)), QStringLiteral("2024년 3월 10일 일요일"));
    }

    void cornersTurnOnTheSendersSideOfTheTail() {
        // The tail turns a different corner to radius 10 for mine than for the partner's; without
        // a tail every corner is 24.
        QCOMPARE(miBubbleRadius(true, true), (MiBubbleCorners{24, 24, 10, 24}));
        QCOMPARE(miBubbleRadius(true, false), (MiBubbleCorners{24, 24, 24, 24}));
        QCOMPARE(miBubbleRadius(false, true), (MiBubbleCorners{24, 24, 24, 10}));
        QCOMPARE(miBubbleRadius(false, false), (MiBubbleCorners{24, 24, 24, 24}));
    }

    void reactionChipsCountInFirstSeenOrder() {
        // Repeats of one emoji merge into a single chip with its count, in the order first seen;
        // an emoji seen once has no count.
        const QList<MiReaction> reactions{{kMiReactions[0]}, {QStringLiteral("👍")}, {kMiReactions[0]}};
        QCOMPARE(miReactionChips(reactions),
                 (QStringList{kMiReactions[0] + QStringLiteral(" 2"), QStringLiteral("👍")}));
    }

    void statusLine_data() {
        QTest::addColumn<MiSendState>("sendState");
        QTest::addColumn<bool>("read");
        QTest::addColumn<QString>("status");
        QTest::newRow("sending") << MiSendState::sending << false << QStringLiteral("보내는 중");
        QTest::newRow("failed although read later") << MiSendState::failed << true << QStringLiteral("실패");
        QTest::newRow("sent, unread: time alone") << MiSendState::sent << false << QString();
        QTest::newRow("sent and read") << MiSendState::sent << true << QStringLiteral("읽음");
    }
    void statusLine() {
        QFETCH(MiSendState, sendState);
        QFETCH(bool, read);
        QFETCH(QString, status);
        // The last argument carries the read flag; theirs is built with it set and still shows no
        // status.
        MiMessageBubble mine(message(QStringLiteral("x"), kMe, at(5, 12, 0), QStringLiteral("x"), sendState), true,
                             true, true, read);
        QCOMPARE(mine.statusText(), status);
        QCOMPARE(mine.timeText(), QStringLiteral("오후 12:00"));
        MiMessageBubble theirs(message(QStringLiteral("y"), kPartner, at(5, 12, 0)), false, true, true, true);
        QCOMPARE(theirs.statusText(), QString());
    }

    void formsOfAMessage() {
        const auto& theme = MiTheme::fallback();
        // Deleted while it still has reactions and media; the deleted form must hide the meta, the
        // chips and the reaction rect all the same.
        auto deleted = std::make_shared<MiMessage>(*message(QStringLiteral("a"), kPartner, at(5, 9, 0)));
        deleted->deletedAt = deleted->createdAt;
        deleted->reactions = {{kMiReactions[0]}};
        deleted->media = {MiMedia{}};
        MiMessageBubble gone(deleted, false, true, true, false);
        gone.layout(600, theme, QStringLiteral("비서"));
        QCOMPARE(gone.form(), MiMessageBubble::Form::deleted);
        QVERIFY(!gone.showsMeta());
        QVERIFY(gone.chips().isEmpty());
        QVERIFY(gone.reactRect().isEmpty());

        auto ai = std::make_shared<MiMessage>(*message(QStringLiteral("b"), kPartner, at(5, 9, 0)));
        ai->type = MiMessageType::ai;
        QCOMPARE(MiMessageBubble::formOf(*ai), MiMessageBubble::Form::assistant);
        auto noSender = message(QStringLiteral("c"), std::nullopt, at(5, 9, 0));
        // Both the ai type and a missing sender give the assistant form.
        QCOMPARE(MiMessageBubble::formOf(*noSender), MiMessageBubble::Form::assistant);

        auto photo = std::make_shared<MiMessage>(*message(QStringLiteral("d"), kMe, at(5, 9, 0), QString()));
        photo->type = MiMessageType::image;
        photo->media = {MiMedia{QStringLiteral("p.jpg"), 400, 300, {}, {}, {}}};
        MiMessageBubble picture(photo, true, true, true, false);
        // layout returns the height, so a caption under the same photo must make the bubble
        // taller.
        const int withoutText = picture.layout(600, theme, QString());
        QCOMPARE(picture.form(), MiMessageBubble::Form::bubble);
        QVERIFY(!picture.showsText());
        auto captioned = std::make_shared<MiMessage>(*photo);
        captioned->body = QStringLiteral("사진이야");
        MiMessageBubble withCaption(captioned, true, true, true, false);
        QVERIFY(withCaption.layout(600, theme, QString()) > withoutText);

        // A 2000-character body laid out at width 1200 must stay within kMaxWidth and, being mine,
        // end at x 1199, one less than the width.
        MiMessageBubble wide(message(QStringLiteral("e"), kMe, at(5, 9, 0), QString(2000, QLatin1Char('a'))), true,
                             true, true, false);
        wide.layout(1200, theme, QString());
        QVERIFY(wide.bodyRect().width() <= MiMessageBubble::kMaxWidth);
        QCOMPARE(wide.bodyRect().right(), 1199); // mine: against the right edge
    }
};

QTEST_MAIN(ChatScreenTest)
#include "tst_chat_screen.moc"
